#pragma once
// The focus section: every change of the focus slider goes to the adapter at
// once as an absolute position; the keyboard step; the lens's focus range;
// focus-range learning and "Sync Focus"; the adapter's focus reports.
//
// Other concerns change this state only through the calls below (a lens
// removal asks for learning, a search forgets the range).
#include <QString>

#include <string_view>

class CommandChannel;
class CustomCheckBox;
class CustomTrackBar;
class LensControlHost;
class QLineEdit;

class FocusControl {
public:
    struct Widgets {
        CustomTrackBar* trkFocus = nullptr;
        CustomCheckBox* chkEnableFocus = nullptr;
        QLineEdit* txtFocusStep = nullptr;
    };
    // Keyboard moves of the focus shortcuts.
    enum class Move { InFine, InCoarse, OutFine, OutCoarse };

    FocusControl(CommandChannel& channel, LensControlHost& host, Widgets widgets);

    // Start values, as at start-up.
    void Reset();
    // The lens's position is unknown (a new lens, or one that came back).
    void ForgetPosition() { m_s.lastFocusValue = -1; }
    // The lens's range is unknown: the next move learns it first.
    void ForgetRange();
    // True: the next move learns the range first; false: the range is known
    // (learned, or a focus scale that needs no learning).
    void SetNeedToLearnStops(bool need) { m_s.needToLearnStops = need; }

    // Slider position last sent or reported; -1: none.
    int LastValue() const { return m_s.lastFocusValue; }
    // The adapter's last focus-range answer, as it came.
    const QString& FocusRange() const { return m_s.focusRange; }
    bool NeedToLearnStops() const { return m_s.needToLearnStops; }
    // A "Sync Focus" waits for its report.
    bool DoingFocusSync() const { return m_s.doingFocusSync; }
    // Slider units per fine step.
    int FineFocusStep() const { return m_s.fineFocusStep; }

    // Sends the slider's position when allowed; keeps the distance read-out current.
    void Update();
    // Recomputes the fine step and the slider's arrow-key step from the step box.
    void StepSizeManagement();
    // Asks the adapter for the lens's focus range (up to 20 times).
    void GetFocusRange();
    // Starts the adapter's focus-range learning; it ends with "DONE:LA".
    void LearnFocusStops();
    // "DONE:LA": after learning, the lens goes back to the slider's position.
    void HandleLearnComplete();
    // Re-reads the lens's position; the answer arrives as a focus report.
    void SyncFocus();
    // "%:" report: the slider follows without sending anything back.
    void HandleReport(std::string_view line);
    // "Allow Control" changed.
    void AllowChanged();
    void Shortcut(Move move);

private:
    friend struct LensControlTestAccess;  // tests/support/lenscontroltestaccess.h

    void SendPosition(int value);

    struct State {
        int lastFocusValue = -1;
        QString focusRange;
        bool needToLearnStops = true;
        bool disableFocusUpdate = false;  // the program moves the slider
        bool doingFocusSync = false;
        int fineFocusStep = 1;
    };

    CommandChannel& m_channel;
    LensControlHost& m_host;
    Widgets m_w;
    State m_s;
};
