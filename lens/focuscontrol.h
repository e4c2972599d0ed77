#pragma once
// The focus section: every change of the focus slider goes to the adapter at
// once as an absolute position; the keyboard step; the lens's focus range;
// focus-range learning and "Sync Focus"; the adapter's focus reports.
//
// The state other concerns also set (a lens removal asks for learning, a
// search forgets the range) stays in the window; the controller works on it
// through State.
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
    struct State {
        int* lastFocusValue = nullptr;       // -1: none sent or reported
        QString* focusRange = nullptr;       // last focus-range answer
        bool* needToLearnStops = nullptr;    // learn before the next move
        bool* disableFocusUpdate = nullptr;  // the program moves the slider
        bool* doingFocusSync = nullptr;      // a "Sync Focus" runs
        int* fineFocusStep = nullptr;        // slider units per fine step
    };
    // Keyboard moves of the focus shortcuts.
    enum class Move { InFine, InCoarse, OutFine, OutCoarse };

    FocusControl(CommandChannel& channel, LensControlHost& host, Widgets widgets, State state);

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
    void SendPosition(int value);

    CommandChannel& m_channel;
    LensControlHost& m_host;
    Widgets m_w;
    State m_s;
};
