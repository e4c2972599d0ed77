#pragma once
// The focus section: every move of the focus slider goes to the adapter's
// runner at once as an absolute position (a newer one replaces one not yet
// written); the keyboard step; the lens's focus range;
// focus-range learning and "Sync Focus"; the adapter's focus reports.
//
// The controller owns what the section shows (FocusState) and tells every
// change through StateChanged; the window draws it and turns the user's
// actions into the calls below. A report moves the state without sending
// anything back. Other concerns change the decisions only through the calls
// below (a lens removal asks for learning, a search forgets the range).
#include <QObject>
#include <QString>

#include <string_view>

class CommandChannel;
class LensControlHost;

// What the focus section shows.
struct FocusState {
    int position = 0;  // the slider's position
    int minimum = 0;
    int maximum = 16383;
    int fineStep = 1;                        // slider units per fine step (the arrow keys' step)
    QString stepText = QStringLiteral("1");  // the step box, as corrected
    bool allowControl = true;                // "Allow Control"
    bool operator==(const FocusState&) const = default;
};

class FocusControl : public QObject {
    Q_OBJECT
public:
    // Keyboard moves of the focus shortcuts.
    enum class Move { InFine, InCoarse, OutFine, OutCoarse };

    FocusControl(CommandChannel& channel, LensControlHost& host);

    const FocusState& State() const { return m_view; }

    // ---- intents (the slider, the step box, the check box, shortcuts)
    // The slider was placed at `position` without a move (nothing is sent).
    void Place(int position);
    // The user moved the slider to `position`: it goes to the adapter when allowed.
    void MoveTo(int position);
    void Shortcut(Move move);
    void SetAllowControl(bool allow);
    // The step box's text; a text out of range is corrected in the state.
    void SetStepText(const QString& text);
    // The slider's range (set once by the window's layout).
    void SetRange(int minimum, int maximum);

    // Start values of the decisions, as at start-up.
    void Reset();
    // The lens's position is unknown (a new lens, or one that came back).
    void ForgetPosition() { m_s.lastFocusValue = -1; }
    // The lens's range is unknown: the next move learns it first.
    void ForgetRange();
    // True: the next move learns the range first; false: the range is known
    // (learned, or a focus scale that needs no learning).
    void SetNeedToLearnStops(bool need) {
        m_s.needToLearnStops = need;
        m_s.learnRequested = false;
    }

    // Slider position last sent or reported; -1: none.
    int LastValue() const { return m_s.lastFocusValue; }
    // The adapter's last focus-range answer, as it came.
    const QString& FocusRange() const { return m_s.focusRange; }
    // A focus scale from a file brings a range of its own ("fmax:" only).
    void SetFocusRange(const QString& focusRange) { m_s.focusRange = focusRange; }
    bool NeedToLearnStops() const { return m_s.needToLearnStops; }
    // A "Sync Focus" waits for its report.
    bool DoingFocusSync() const { return m_s.doingFocusSync; }
    // Slider units per fine step.
    int FineFocusStep() const { return m_view.fineStep; }

    // Sends the slider's position when allowed (queued to the runner); keeps
    // the distance read-out current.
    void Update();
    // Recomputes the fine step from the step box's text and the focus range.
    void StepSizeManagement();
    // Starts the adapter's focus-range learning (an exchange on the runner);
    // it ends with "DONE:LA".
    void LearnFocusStops();
    // "DONE:LA": after learning, the range is read on the runner and the lens
    // goes back to the slider's position.
    void HandleLearnComplete();
    // A learn that another concern starts (a report reading the lens): its
    // "DONE:LA", whenever it is handed over, is that concern's, and this
    // control sends nothing in the middle of the other's exchange. Release
    // gives the claim back when no "DONE" came for it after all.
    void ClaimLearnComplete() { ++m_s.learnCompletesClaimed; }
    void ReleaseLearnComplete() {
        if (m_s.learnCompletesClaimed > 0) --m_s.learnCompletesClaimed;
    }
    // Re-reads the lens's position (an exchange on the runner); the answer
    // arrives as a focus report.
    void SyncFocus();
    // "%:" report: the slider follows without sending anything back.
    void HandleReport(std::string_view line);
    void HandleReport(int position);

signals:
    void StateChanged(const FocusState& state);

private:
    friend struct LensControlTestAccess;  // tests/support/lenscontroltestaccess.h

    // `step`: a key's relative step, never merged with another position.
    void MoveTo(int position, bool step);
    void Update(bool step);
    void SendPosition(int value, bool step);
    void ApplyStepText(const QString& text);
    void SetView(const FocusState& view);

    struct Decisions {
        int lastFocusValue = -1;
        QString focusRange;
        bool needToLearnStops = true;
        bool learnRequested = false;      // learning has been asked for since the range became unknown
        bool disableFocusUpdate = false;  // a report moves the slider
        bool doingFocusSync = false;
        int learnCompletesClaimed = 0;
    };

    CommandChannel& m_channel;
    LensControlHost& m_host;
    FocusState m_view;
    Decisions m_s;
};
