#pragma once
// The aperture section: the slider in quarter stops from the widest aperture,
// its f-number labels, the throttled aperture commands, "Initialize" and the
// adapter's aperture reports.
//
// The controller owns what the section shows (ApertureState, the labels as
// texts and which one is highlighted) and tells every change through
// StateChanged; the window draws it. The throttle level is shared with the
// poll, whose ticks drain it from the timer's thread. Other concerns change
// the state only through the calls below.
#include <QObject>
#include <QString>

#include <atomic>
#include <string_view>
#include <vector>

#include "lens/aperturerules.h"

class CommandChannel;
class LensControlHost;

// What the aperture section shows.
struct ApertureState {
    int position = 0;  // the slider's position, quarter stops from the widest
    int maximum = 10;  // the slider's last position
    bool allowControl = true;
    QString widestText;     // under position 0
    QString narrowestText;  // under the last position
    // The labelled scale: `stops` positions, labels for positions 1 .. stops-1.
    int stops = 0;
    std::vector<QString> labels;
    int highlighted = -1;  // the label drawn larger (1 .. stops-1); -1: none
    QString current;       // the f-number of the selected position; empty: none
    bool operator==(const ApertureState&) const = default;
};

class ApertureControl : public QObject {
    Q_OBJECT
public:
    ApertureControl(CommandChannel& channel, LensControlHost& host);
    ~ApertureControl() override;

    const ApertureState& State() const { return m_view; }

    // ---- intents
    // The slider was placed at `position` without a move (nothing is sent).
    void Place(int position);
    // The user moved the slider (Scroll), and released the mouse or key.
    void MoveTo(int position);
    void Released();
    void SetAllowControl(bool allow);
    // "Initialize": the motor is initialised and the slider goes to 0.
    void Initialize();
    // Shortcuts: one position towards the widest (-1) or narrowest (+1).
    void StepBy(int delta);
    // The slider's last position as the window's layout sets it.
    void SetMaximum(int maximum);

    // Start values of the decisions, as at start-up.
    void Reset();
    // A new lens: its motor is initialised before the next move.
    void RequireInitialize() { m_s.needToInitialize = true; }
    // No label counts as highlighted any more.
    void ForgetHighlight() { m_view.highlighted = -1; }
    // Any thread: a poll tick lowers the throttle (ApertureThrottle::Drain).
    void DrainThrottle() { ApertureThrottle::Drain(m_throttle); }

    // Sends the slider's position when allowed and the throttle has room
    // (through the runner; the motor's initialisation first when due).
    void Update();

    // A lens status reading, field by field: what could be read is shown.
    void ShowReading(const ApertureReading& reading);
    void CreateLabels(int n, double narrowest);
    void RemoveLabels();
    void Highlight(int position);
    QString CurrentApertureString() const { return m_view.current; }
    // "&:" report.
    void HandleReport(std::string_view line);
    void HandleReport(const ApertureReport& report);

    int NumberOfStops() const { return m_view.stops; }

signals:
    void StateChanged(const ApertureState& state);

private:
    friend struct LensControlTestAccess;  // tests/support/lenscontroltestaccess.h

    void SetView(const ApertureState& view);
    // `step`: a key's relative step, never merged with another position.
    void Update(bool step);
    void InitializeMotor();
    // The f-number `v` shows for `position`; empty where it shows none.
    static QString TextOf(const ApertureState& v, int position);

    struct Decisions {
        bool needToInitialize = true;  // send "in" before the next move
        bool disableUpdate = false;    // a report moves the slider
        int selectedAperture = 0;      // position last highlighted
    };

    CommandChannel& m_channel;
    LensControlHost& m_host;
    ApertureState m_view;
    Decisions m_s;
    // Raised by the commands on the window thread, drained by the poll's
    // ticks on the timer's thread (see ApertureThrottle).
    std::atomic<int> m_throttle{0};
};
