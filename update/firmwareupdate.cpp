#include "update/firmwareupdate.h"

#include "device/devicerunner.h"
#include "device/serialcomms.h"
#include "update/manufacturingrecord.h"

#include <QDateTime>

std::optional<std::string> UploadErrorText(UploadResult result) {
    switch (result) {
        case UploadResult::Success:
        case UploadResult::Stopped:
            return std::nullopt;
        case UploadResult::NoBootloader:
            return "There was a problem trying to enter the bootloader. Firmware not updated.";
        case UploadResult::StartRefused:
            return "There was a problem trying to start the download. Firmware not updated.";
        case UploadResult::NoImage:
            return "There was a problem trying to open the file. Firmware not updated.";
        case UploadResult::TooManyRefusals:
            return "There were too many errors while trying to download the firmware. Update unsuccessful.";
        case UploadResult::WrongLength:
            return "This does not appear to be a valid library update file. Firmware not updated.";
        case UploadResult::Unexpected:
            return "Unexpected response received from lens controller. Firmware not updated.";
        case UploadResult::Cancelled:
            return "The device has canceled the transfer.";
        case UploadResult::ErrorTimeout:
            return "Timeout during library download. Firmware not updated.";
        case UploadResult::ErrorGeneric:
            return "Generic error during upload.";
        case UploadResult::ErrorOverlap:
            return "Can't program image - this image overlaps with the current application.";
        case UploadResult::ErrorBadImage:
        case UploadResult::ErrorBadAuth:
            return "Invalid image.";
        case UploadResult::ErrorErase:
            return "FLASH erase error.";
        case UploadResult::ErrorProgram:
            return "FLASH program error.";
        case UploadResult::ErrorVerify:
            return "FLASH verification failed.";
        case UploadResult::ErrorMissingData:
            return "Insufficent data in file.";
        case UploadResult::ErrorMemory:
            return "Data won't fit into memory.";
        default:
            return "There was an error during library download. Update unsuccessful.";
    }
}

UploadRecovery RecoveryAfter(UploadResult result) {
    UploadRecovery r;
    switch (result) {
        case UploadResult::Success:
        case UploadResult::TooManyRefusals:
            r.identifyAgain = r.testingText = r.learnFocusRange = r.initializeAperture = true;
            break;
        case UploadResult::StartRefused:
            r.learnFocusRange = true;
            r.enableMiscControls = true;
            break;
        case UploadResult::NoBootloader:
        case UploadResult::NoImage:
        case UploadResult::WrongLength:
            // Nothing reached the adapter's flash: it runs its old library.
            r.enableMiscControls = true;
            break;
        // Stopped falls in here too, but Update returns before it asks for a plan in that case.
        default:
            // The transfer began: the adapter may sit in its bootloader.
            r.identifyAgain = r.learnFocusRange = r.initializeAperture = true;
            break;
    }
    return r;
}

std::string UploadRecord(const std::string& serial, const std::string& port, UploadResult result, int errorCount,
                         const std::vector<std::string>& args) {
    return ManufacturingRecordText({QDateTime::currentDateTime(), serial, port, ResultCode(result), errorCount, args});
}

FirmwareUpdate::FirmwareUpdate(std::function<SerialComms&()> engine, DeviceRunner& runner, FirmwareUpdateHost& host,
                               QObject* parent)
    : QObject(parent), m_engine(std::move(engine)), m_runner(runner), m_host(host) {
    qRegisterMetaType<FirmwareUpdate::State>();
}

FirmwareUpdate::~FirmwareUpdate() {
    // Its end would reach this object: it is told nothing any more.
    if (m_operation) m_operation->Cancel();
}

void FirmwareUpdate::SetPhase(Phase phase) {
    m_state.phase = phase;
    // The last percentage stays readable through Recovering and Idle; it is cleared when the next
    // upload starts.
    if (phase == Phase::Uploading) m_state.progress = 0;
    emit StateChanged(m_state);
}

void FirmwareUpdate::SetProgress(int percent) {
    // Drops a queued percentage that arrives after the upload has ended, and repeats of the same
    // number.
    if (m_state.phase != Phase::Uploading || percent == m_state.progress) return;
    m_state.progress = percent;
    emit StateChanged(m_state);
}

void FirmwareUpdate::SetResult(const Outcome& outcome) {
    m_state.lastResult = outcome.result;
    m_state.lastErrorCount = outcome.errorCount;
}

void FirmwareUpdate::RequestStop() {
    // The flag is set before the lock is taken. If RunUpload has not yet published its uploader,
    // it will find the flag when it does; if it has, m_running is set and the request goes
    // straight to it. Either way the stop is not lost.
    m_stopRequested = true;
    std::lock_guard<std::mutex> g(m_runningLock);
    if (m_running) m_running->RequestStop();
}

FirmwareUpdate::Outcome FirmwareUpdate::Transfer(OperationContext& ctx, const std::string& path,
                                                 const std::string& bytes, bool newPlatform) {
    Outcome outcome;
    // Set before the cancel is looked at: a cancel from now on leaves the
    // engine's waits to the transfer, which stops at a block's answer.
    m_transferRunning = true;
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{m_transferRunning};
    auto uploader = std::make_shared<XmodemUploader>(m_engine());
    // Progress comes from the runner; the state belongs to this object's thread.
    uploader->SetProgressHandler([this, &ctx](int percent) { ctx.Post([this, percent] { SetProgress(percent); }); });
    {
        std::lock_guard<std::mutex> g(m_runningLock);
        m_running = uploader;
    }
    // The hook may outlive this frame on the cancelling thread: it holds the uploader.
    ctx.OnCancel([uploader] { uploader->RequestStop(); });
    if (ctx.Cancelled() || m_stopRequested.load()) {
        // Asked to stop before the first byte: the adapter is not touched.
        std::lock_guard<std::mutex> g(m_runningLock);
        m_running.reset();
        return outcome;
    }
    outcome.result = path.empty() ? uploader->UploadImage(bytes, newPlatform) : uploader->UploadFile(path, newPlatform);
    outcome.errorCount = uploader->LastXModemErrorCount();
    std::lock_guard<std::mutex> g(m_runningLock);
    m_running.reset();
    return outcome;
}

FirmwareUpdate::Outcome FirmwareUpdate::UploadHere(OperationContext& ctx, const std::string& path, bool newPlatform) {
    m_stopRequested = false;
    ctx.Post([this] { SetPhase(Phase::Uploading); });
    const Outcome outcome = Transfer(ctx, path, {}, newPlatform);
    ctx.Post([this, outcome] {
        SetResult(outcome);
        SetPhase(Phase::Idle);
    });
    return outcome;
}

bool FirmwareUpdate::Update(const std::string& path, const std::string& bytes, bool newPlatform) {
    if (Busy()) return false;
    m_stopRequested = false;
    m_host.QuietLensControls();
    SetPhase(Phase::Uploading);
    auto outcome = std::make_shared<Outcome>();
    m_operation = m_runner.Submit(
        "library upload",
        [this, outcome, path, bytes, newPlatform](OperationContext& ctx) {
            *outcome = Transfer(ctx, path, bytes, newPlatform);
        },
        [this, outcome](bool finished) { UploadEnded(*outcome, finished); });
    return true;
}

void FirmwareUpdate::UploadEnded(const Outcome& outcome, bool finished) {
    m_operation.reset();
    SetResult(outcome);
    SetPhase(Phase::Recovering);
    if (outcome.result == UploadResult::Stopped || !finished) {
        // The program is ending: the adapter stays in its bootloader, and the
        // next search starts its library again; nothing is shown or asked.
        if (outcome.result == UploadResult::Stopped)
            m_engine().Log("(Library update stopped: the adapter is left in its bootloader)", 2);
        SetPhase(Phase::Idle);
        return;
    }
    Recover(outcome);
}

void FirmwareUpdate::Recover(const Outcome& outcome) {
    m_host.SetDetectingLensController(true);
    m_host.ShowUploadError(outcome.result);
    const UploadRecovery plan = RecoveryAfter(outcome.result);
    if (plan.testingText) m_host.ShowLibraryText(std::string(kTestingLibraryUpdateText));
    if (plan.learnFocusRange || plan.initializeAperture)
        m_host.RequireRelearn(plan.learnFocusRange, plan.initializeAperture);
    if (plan.enableMiscControls) m_host.EnableMiscControls();
    const auto done = [this](bool) {
        m_operation.reset();
        m_host.SetDetectingLensController(false);
        SetPhase(Phase::Idle);
    };
    if (!plan.identifyAgain) {
        m_host.DetectLens();
        done(true);
        return;
    }
    // The window's thread goes on meanwhile; a stop of the program cancels it.
    m_operation = m_runner.Submit(
        "identification after an upload", [this](OperationContext& ctx) { m_host.IdentifyAgain(ctx); }, done);
}
