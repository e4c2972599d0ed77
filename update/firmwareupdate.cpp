#include "update/firmwareupdate.h"

#include "device/serialcomms.h"
#include "update/manufacturingrecord.h"

#include <QDateTime>
#include <QEventLoop>
#include <QMetaObject>
#include <thread>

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

FirmwareUpdate::FirmwareUpdate(std::function<SerialComms&()> engine, FirmwareUpdateHost& host, QObject* parent)
    : QObject(parent), m_engine(std::move(engine)), m_host(host) {
    qRegisterMetaType<FirmwareUpdate::State>();
}

FirmwareUpdate::~FirmwareUpdate() = default;

void FirmwareUpdate::SetPhase(Phase phase) {
    m_state.phase = phase;
    if (phase == Phase::Uploading) m_state.progress = 0;
    emit StateChanged(m_state);
}

void FirmwareUpdate::SetProgress(int percent) {
    if (m_state.phase != Phase::Uploading || percent == m_state.progress) return;
    m_state.progress = percent;
    emit StateChanged(m_state);
}

void FirmwareUpdate::RequestStop() {
    m_stopRequested = true;
    std::lock_guard<std::mutex> g(m_runningLock);
    if (m_running) m_running->RequestStop();
}

UploadResult FirmwareUpdate::Upload(const std::string& path, const std::string& bytes, bool newPlatform) {
    if (Busy()) return UploadResult::NoImage;
    m_stopRequested = false;
    SetPhase(Phase::Uploading);
    const UploadResult result = RunUpload(path, bytes, newPlatform);
    SetPhase(Phase::Idle);
    return result;
}

UploadResult FirmwareUpdate::RunUpload(const std::string& path, const std::string& bytes, bool newPlatform) {
    XmodemUploader uploader(m_engine());
    // Progress comes from the worker; the state belongs to this thread.
    uploader.SetProgressHandler([this](int percent) {
        QMetaObject::invokeMethod(
            this, [this, percent] { SetProgress(percent); }, Qt::QueuedConnection);
    });
    {
        std::lock_guard<std::mutex> g(m_runningLock);
        m_running = &uploader;
        if (m_stopRequested.load()) uploader.RequestStop();
    }
    UploadResult result = UploadResult::NoImage;
    QEventLoop loop;
    std::thread worker([&] {
        result = path.empty() ? uploader.UploadImage(bytes, newPlatform) : uploader.UploadFile(path, newPlatform);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    {
        std::lock_guard<std::mutex> g(m_runningLock);
        m_running = nullptr;
    }
    m_state.lastResult = result;
    m_state.lastErrorCount = uploader.LastXModemErrorCount();
    return result;
}

UploadResult FirmwareUpdate::Update(const std::string& path, const std::string& bytes, bool newPlatform) {
    if (Busy()) return UploadResult::NoImage;
    m_stopRequested = false;
    m_host.QuietLensControls();
    SetPhase(Phase::Uploading);
    const UploadResult result = RunUpload(path, bytes, newPlatform);
    SetPhase(Phase::Recovering);
    if (result == UploadResult::Stopped) {
        // The program is ending: the adapter stays in its bootloader, and the
        // next search starts its library again.
        m_engine().Log("(Library update stopped: the adapter is left in its bootloader)", 2);
        SetPhase(Phase::Idle);
        return result;
    }
    m_host.SetDetectingLensController(true);
    m_host.ShowUploadError(result);
    const UploadRecovery plan = RecoveryAfter(result);
    if (plan.testingText) m_host.ShowLibraryText(std::string(kTestingLibraryUpdateText));
    if (plan.learnFocusRange || plan.initializeAperture)
        m_host.RequireRelearn(plan.learnFocusRange, plan.initializeAperture);
    if (plan.enableMiscControls) m_host.EnableMiscControls();
    if (plan.identifyAgain)
        m_host.IdentifyAgain();
    else
        m_host.DetectLens();
    m_host.SetDetectingLensController(false);
    SetPhase(Phase::Idle);
    return result;
}
