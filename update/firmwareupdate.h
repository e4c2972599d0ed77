#pragma once
// Replacing the adapter's library from the window (a file the user picks, or
// a library just downloaded) or from the command line: quieting the window,
// the upload as an operation on the device runner, the outcome and bringing
// the window back. Qt Core only: the window binds its controls to the state
// and runs the steps that touch other concerns through FirmwareUpdateHost;
// the command line and -headless use the same calls. The state belongs to
// the thread that made this object (the main thread); the runner hands its
// progress and result over to it as values.
#include "device/xmodemupload.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DeviceRunner;
class Operation;
class OperationContext;
class SerialComms;

// The caption of every upload message box.
inline constexpr std::string_view kUploadErrorCaption = "Upload Error";
// The library box while the adapter is identified after an upload.
inline constexpr std::string_view kTestingLibraryUpdateText = "Testing Library Update...";
// The label over the progress bar while the window uploads.
inline constexpr std::string_view kUpdatingFirmwareText = "Updating Firmware...";
// ... and while the command line does.
inline constexpr std::string_view kUpdatingLibraryText = "Updating library...";

// What the user is told about an upload's result; nothing for success (and
// for a stop the program asked for itself: it is logged, nobody waits for it).
std::optional<std::string> UploadErrorText(UploadResult result);

// How the window comes back after an upload, by its result.
struct UploadRecovery {
    // The adapter is identified again from scratch (it may sit in its
    // bootloader); otherwise it still runs its old library and only the lens
    // is detected again.
    bool identifyAgain = false;
    // The library box reads "Testing Library Update..." meanwhile.
    bool testingText = false;
    bool learnFocusRange = false;     // before the focus is next used
    bool initializeAperture = false;  // before the aperture is next used
    bool enableMiscControls = false;  // the "Miscellaneous" group, before the lens detection
};
UploadRecovery RecoveryAfter(UploadResult result);

// The manufacturing log's record of a command-line upload ("Time: ...,Serial
// #: ...,Port:...,XModem Error Code: ...,XModem Error Count: ...,Command
// Line: ..."); the log file itself has tabs where the record has commas.
std::string UploadRecord(const std::string& serial, const std::string& port, UploadResult result, int errorCount,
                         const std::vector<std::string>& args);

// The window's side of the flow: the steps that belong to other concerns.
class FirmwareUpdateHost {
public:
    virtual ~FirmwareUpdateHost() = default;
    // Before the upload: the lens poll stops; the aperture and focus-scale
    // labels and the preset buttons go; the "Miscellaneous" group is disabled.
    virtual void QuietLensControls() = 0;
    // Keeps lens attach and removal lines from starting detections of their
    // own while the adapter or the lens is detected again.
    virtual void SetDetectingLensController(bool detecting) = 0;
    // The outcome, for every result that has a text (modal on the window).
    virtual void ShowUploadError(UploadResult result) = 0;
    virtual void ShowLibraryText(const std::string& text) = 0;
    virtual void RequireRelearn(bool focusRange, bool aperture) = 0;
    virtual void EnableMiscControls() = 0;
    // Asks for a lens detection (it runs on the device runner of its own accord).
    virtual void DetectLens() = 0;
    // The identification on the saved command line (a "recovery" option
    // keeps the adapter in its bootloader). Runs on the device runner, as
    // the body of the operation `ctx`.
    virtual void IdentifyAgain(OperationContext& ctx) = 0;
};

class FirmwareUpdate : public QObject {
    Q_OBJECT
public:
    enum class Phase {
        Idle,
        Uploading,   // the window's update and search controls are disabled
        Recovering,  // the outcome is shown and the adapter or lens detected
                     // again; only the search controls are still disabled
    };
    struct State {
        Phase phase = Phase::Idle;
        int progress = 0;  // percentage of the image sent
        UploadResult lastResult = UploadResult::Success;
        int lastErrorCount = 0;  // refused blocks of the last upload
    };

    // What an upload returned.
    struct Outcome {
        UploadResult result = UploadResult::Stopped;
        int errorCount = 0;  // refused blocks
    };

    // `engine` gives the engine in use at the time of each upload (a test
    // may replace the program's engine after this is made); the uploads run
    // on `runner`, whose client is this object's thread.
    FirmwareUpdate(std::function<SerialComms&()> engine, DeviceRunner& runner, FirmwareUpdateHost& host,
                   QObject* parent = nullptr);
    ~FirmwareUpdate() override;

    // The window's update (an image file, or the bytes of a downloaded
    // library when `path` is empty): quiets the window now and returns; the
    // upload runs on the runner, then the outcome is shown and the window
    // brought back (the identification again on the runner). StateChanged
    // tells each step; the phase is Idle again once all of it is done.
    // False, with nothing done, while an update runs.
    bool Update(const std::string& path, const std::string& bytes, bool newPlatform);
    // The upload alone (the command line's "ff"), on the calling thread,
    // which is the runner's, inside the operation `ctx` (the search that
    // found the adapter). The state is handed to this object's thread. A
    // cancel of `ctx` ends it after the block in flight; cancelled before it
    // began, the adapter is not touched (Stopped).
    Outcome UploadHere(OperationContext& ctx, const std::string& path, bool newPlatform);

    // From any thread (closing the window, SIGTERM): the upload ends after
    // the answer to the block in flight, the adapter stays in its
    // bootloader, and no outcome is shown and nothing is detected again.
    void RequestStop();
    // An update's flow runs (this object's thread).
    bool Busy() const { return m_state.phase != Phase::Idle; }
    // Any thread: a transfer is on the wire now. Nothing may cut the
    // engine's waits under it: it ends at a block's answer of its own.
    bool TransferRunning() const { return m_transferRunning.load(); }
    const State& CurrentState() const { return m_state; }

signals:
    void StateChanged(const FirmwareUpdate::State& state);

private:
    // The transfer, on the runner inside `ctx`.
    Outcome Transfer(OperationContext& ctx, const std::string& path, const std::string& bytes, bool newPlatform);
    void UploadEnded(const Outcome& outcome, bool finished);
    void Recover(const Outcome& outcome);
    void SetPhase(Phase phase);
    void SetProgress(int percent);
    void SetResult(const Outcome& outcome);

    std::function<SerialComms&()> m_engine;
    DeviceRunner& m_runner;
    FirmwareUpdateHost& m_host;
    State m_state;
    // The window's update on the runner (this object's thread).
    std::shared_ptr<Operation> m_operation;
    std::atomic<bool> m_transferRunning{false};
    std::atomic<bool> m_stopRequested{false};
    // The uploader while a transfer runs; guarded by m_runningLock.
    std::shared_ptr<XmodemUploader> m_running;
    std::mutex m_runningLock;
};

Q_DECLARE_METATYPE(FirmwareUpdate::State)
