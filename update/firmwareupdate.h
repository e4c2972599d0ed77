#pragma once
// Replacing the adapter's library from the window (a file the user picks, or
// a library just downloaded) or from the command line: quieting the window,
// the upload on a worker thread, the outcome and bringing the window back.
// Qt Core only: the window binds its controls to the state and runs the
// steps that touch other concerns through FirmwareUpdateHost; the command
// line and -headless use the same calls.
#include "device/xmodemupload.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    virtual void DetectLens() = 0;
    // The identification on the saved command line (a "recovery" option
    // keeps the adapter in its bootloader).
    virtual void IdentifyAgain() = 0;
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

    // `engine` gives the engine in use at the time of each upload (a test
    // may replace the program's engine after this is made).
    FirmwareUpdate(std::function<SerialComms&()> engine, FirmwareUpdateHost& host, QObject* parent = nullptr);
    ~FirmwareUpdate() override;

    // The window's update (an image file, or the bytes of a downloaded
    // library when `path` is empty): quiets the window, uploads, shows the
    // outcome and brings the window back. Returns once all that is done; the
    // upload runs on a worker thread while this thread processes its events.
    UploadResult Update(const std::string& path, const std::string& bytes, bool newPlatform);
    // The upload alone (the command line's "ff"), on a worker thread while
    // this thread processes its events.
    UploadResult Upload(const std::string& path, const std::string& bytes, bool newPlatform);

    // From any thread (closing the window, SIGTERM): the upload ends after
    // the answer to the block in flight, the adapter stays in its
    // bootloader, and no outcome is shown and nothing is detected again.
    void RequestStop();
    bool Busy() const { return m_state.phase != Phase::Idle; }
    const State& CurrentState() const { return m_state; }

signals:
    void StateChanged(const FirmwareUpdate::State& state);

private:
    UploadResult RunUpload(const std::string& path, const std::string& bytes, bool newPlatform);
    void SetPhase(Phase phase);
    void SetProgress(int percent);

    std::function<SerialComms&()> m_engine;
    FirmwareUpdateHost& m_host;
    State m_state;
    std::atomic<bool> m_stopRequested{false};
    XmodemUploader* m_running = nullptr;  // while an upload runs; guarded by m_runningLock
    std::mutex m_runningLock;
};

Q_DECLARE_METATYPE(FirmwareUpdate::State)
