#pragma once
// The aperture section: the slider in quarter stops from the widest aperture,
// its f-number labels, the throttled aperture commands, "Initialize" and the
// adapter's aperture reports.
//
// The throttle level is shared with the poll, whose ticks drain it from the
// timer's thread. Other concerns change the state only through the calls
// below.
#include <QString>

#include <atomic>
#include <string_view>
#include <vector>

#include "lens/aperturerules.h"

class CommandChannel;
class CustomCheckBox;
class CustomTrackBar;
class LensControlHost;
class QLabel;
class QWidget;

class ApertureControl {
public:
    struct Widgets {
        QWidget* group = nullptr;  // parent of the labels
        CustomTrackBar* trkAperture = nullptr;
        QLabel* lblMaxAperture = nullptr;
        QLabel* lblMinAperture = nullptr;
        CustomCheckBox* chkAllowAperture = nullptr;
    };
    // `scale`: the window's designed-pixel scale.
    ApertureControl(CommandChannel& channel, LensControlHost& host, Widgets widgets, double scale);
    ~ApertureControl();

    // Start values, as at start-up.
    void Reset();
    // A new lens: its motor is initialised before the next move.
    void RequireInitialize() { m_s.needToInitialize = true; }
    // No label counts as highlighted any more.
    void ForgetHighlight() { m_s.lastHighlightedLabel = -1; }
    // Any thread: a poll tick lowers the throttle (ApertureThrottle::Drain).
    void DrainThrottle() { ApertureThrottle::Drain(m_throttle); }

    // Sends the slider's position when allowed and the throttle has room.
    void Update();
    // The slider's user moves: Scroll, and the release of mouse or key.
    void Scroll();
    void Released();
    void AllowChanged();
    // "Initialize": the motor is initialised and the slider goes to 0.
    void Initialize();
    // Shortcuts: one position towards the widest (-1) or narrowest (+1).
    void StepBy(int delta);

    void CreateLabels(int n, double narrowest);
    void RemoveLabels();
    void Highlight(int position);
    void RestoreMinLabel();
    QString CurrentApertureString() const;
    // "&:" report.
    void HandleReport(std::string_view line);

    const std::vector<QLabel*>& Labels() const { return m_labels; }
    int NumberOfStops() const { return m_oldNumberOfApertureStops; }

private:
    friend struct LensControlTestAccess;  // tests/support/lenscontroltestaccess.h

    void PlaceLabels();

    struct State {
        bool needToInitialize = true;             // send "in" before the next move
        bool disableUpdate = false;               // the program moves the slider
        int lastHighlightedLabel = -1;            // -1: none
        int selectedAperture = 0;                 // position last highlighted
        bool lastApertureLabelWasShrunk = false;  // narrowest label stepped aside
    };

    CommandChannel& m_channel;
    LensControlHost& m_host;
    Widgets m_w;
    State m_s;
    // Raised by the commands on the window thread, drained by the poll's
    // ticks on the timer's thread (see ApertureThrottle).
    std::atomic<int> m_throttle{0};
    double m_scale;
    std::vector<QLabel*> m_labels;
    int m_oldNumberOfApertureStops = 0;
};
