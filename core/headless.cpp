#include "core/headless.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/cmdline.h"
#include "app/logging.h"
#include "core/appcore.h"
#include "core/commandfile.h"
#include "core/enginelog.h"
#include "core/logpaths.h"
#include "device/commands.h"
#include "device/serialcomms.h"
#include "lens/devicesession.h"
#include "lens/lenssession.h"
#include "update/firmwareupdate.h"

namespace TOVLensController {

namespace {

void Status(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The aperture speed the window uses when no settings say otherwise.
constexpr int kDefaultApertureSpeed = 2;

}  // namespace

// The core's client without a window: the logs, and a status line for each
// change of the connection.
class HeadlessRun::Client : public CoreClient {
public:
    explicit Client(HeadlessRun& run) : m_run(run) {}

    AppCore* core = nullptr;
    LogFile debugLog;
    std::atomic<bool> debugLogOn{false};
    LogFile mfgLog;

    void RunOnMainThread(const std::function<void()>& work) override {
        if (QThread::currentThread() == qApp->thread()) {
            work();
            return;
        }
        if (!QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection))
            throw std::runtime_error("could not hand work over to the main thread");
    }
    void ProcessEvents() override { Pump(); }
    void Pump() {
        ++m_run.m_pumpDepth;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        --m_run.m_pumpDepth;
    }
    void Log(const std::string& text, int level) override { DebugPrintWithLogging(text, level, &debugLog, debugLogOn); }
    void TimeOfDayCheck() override {
        if (!debugLogOn) return;
        const QDateTime now = QDateTime::currentDateTime();
        {
            std::lock_guard<std::mutex> g(m_lastLogTimeLock);
            if (!TimeOfDayLineDue(m_lastLogTime, now)) return;
            m_lastLogTime = now;
        }
        Log("-------------------- Time Of Day: " + LogDateTimeNow() + " --------------------", 0);
        debugLog.Flush();
    }
    void MarkDatedLine() {
        std::lock_guard<std::mutex> g(m_lastLogTimeLock);
        m_lastLogTime = QDateTime::currentDateTime();
    }
    int ApertureSpeed() const override { return core ? core->Settings().applied.apertureSpeed : kDefaultApertureSpeed; }
    std::string RunCommandLineActions(const std::vector<std::string>& args, bool new_platform) override {
        return m_run.RunCommandLineActions(args, new_platform);
    }

    void ShowIdentity(const DeviceIdentity& id, int) override {
        if (id.connected && !m_connected) Status("found LC-540 on " + id.port + " at " + id.baud);
        if (!id.connected && m_connected) Status("device lost");
        m_connected = id.connected;
    }
    void SetTitle(const std::string&) override {}
    void ShowLegacyOnlyMessage() override {
        Status("only legacy devices were found; V4 or later lens controllers are supported");
    }

    void ShowLens(const LensState& s) {
        std::string line;
        const std::string text = s.lensText.toStdString();
        if (text.empty() || text == "Communicating With Lens...")
            return;
        else if (text == "No Lens Present.")
            line = "no lens";
        else
            line = "lens " + text;
        if (line == m_lastLensLine) return;
        m_lastLensLine = line;
        Status(line);
    }
    void ForgetLensLine() { m_lastLensLine.clear(); }

private:
    HeadlessRun& m_run;
    bool m_connected = false;
    std::string m_lastLensLine;
    std::mutex m_lastLogTimeLock;
    QDateTime m_lastLogTime;
};

HeadlessRun::HeadlessRun(const std::vector<std::string>& args)
    : m_args(args), m_client(std::make_unique<Client>(*this)) {}

HeadlessRun::~HeadlessRun() { ShutDown(); }

void HeadlessRun::Start() {
    QMetaObject::invokeMethod(
        this, [this] { RunStartUp(); }, Qt::QueuedConnection);
}

void HeadlessRun::RunStartUp() {
    if (m_stopRequested) {
        FinishWhenIdle();
        return;
    }
    m_startUpRunning = true;
    Client& c = *m_client;
    m_core = std::make_unique<AppCore>(c);
    c.core = m_core.get();
    AppCore& core = *m_core;

    const int latency = GetIntegerArg(m_args, "addlatency");
    core.Engine().SetTimeoutExtension(latency >= 1 && latency <= 19999 ? static_cast<uint32_t>(latency) : 0);

    const QString logDirectory = LogDirectoryFor(m_args, QCoreApplication::applicationDirPath());

    OpenManufacturingLog(logDirectory);

    core.SetCommandLine(m_args);
    core.StartEngine([this] { m_client->Pump(); });
    core.CreateLensSession();
    connect(core.Lens(), &LensSession::StateChanged, this, [this](const LensState& s) { m_client->ShowLens(s); });

    if (InArguments(m_args, "debugfile") && !InArguments(m_args, "ddebug")) {
        const QString path = DebugLogPathFor(m_args, logDirectory);
        QString error;
        if (OpenDebugLog(c.debugLog, path, kDebugLogSizeLimit, &error)) {
            c.debugLogOn = true;
            Status("debug log " + path.toStdString());
        } else {
            Status("cannot open the debug log " + path.toStdString() + ": " + error.toStdString());
        }
    }
    SetLoggingParameters(core.Engine(), c.debugLogOn, &c.debugLog, c.mfgLog.IsOpen(), &c.mfgLog);
    if (c.debugLogOn) {
        c.Log(DatedStarLine("New Debug Session"), 0);
        c.MarkDatedLine();
    }

    // The window's settings, read the same way: its automatic search, extended
    // baud rates and ports to ignore hold here too.
    const AppCore::StoredSettings& stored = core.LoadSettings();
    m_settingsRead = true;
    if (!stored.unreadableWarning.empty()) {
        c.Log(stored.unreadableWarning, 0);
        Status(stored.unreadableWarning);
    }

    if (!m_stopRequested) {
        if (InArguments(m_args, "comfile"))
            RunCommandFile(GetStringArg(m_args, "comfile"));
        else if (!GetBooleanForKey(&stored.dictionary, QString::fromLatin1(SettingKey::AutoSearchOnStart)))
            Status("no search: the automatic search at start-up is off in the settings");
        else if (!InArguments(m_args, "noautodetect")) {
            const std::string result = core.SearchWithSettings(m_args);
            if (!core.Device().Connected() && !m_stopRequested) Status("no device: " + result);
        }
    }
    m_startUpRunning = false;
    if (m_stopRequested) FinishWhenIdle();
}

void HeadlessRun::OpenManufacturingLog(const QString& logDirectory) {
    if (!InArguments(m_args, "logfile")) return;
    const QString path = ManufacturingLogPathFor(m_args, logDirectory);
    QString error;
    if (OpenLogCreatingFolder(m_client->mfgLog, path, &error))
        Status("manufacturing log " + path.toStdString());
    else
        Status("cannot open the manufacturing log " + path.toStdString() + ": " + error.toStdString());
}

std::string HeadlessRun::RunCommandLineActions(const std::vector<std::string>& args, bool newPlatform) {
    std::string result = "Error - test not performed";
    const std::string file = InArguments(args, "ff") ? GetStringArg(args, "ff") : std::string();
    if (!file.empty() && !m_stopRequested) {
        Client& c = *m_client;
        FirmwareUpdate& flow = m_core->Firmware();
        const bool mfgLog = c.mfgLog.IsOpen();
        std::string serial;
        if (mfgLog) serial = m_core->Engine().SendCommandWithSingleLineResponse(commands::SerialNumberQuery(), 1000);
        Status("updating library from " + file);
        // A slow line gives a percent every few blocks: one line a second is
        // enough to see it move.
        QElapsedTimer sinceLine;
        const auto progress = connect(&flow, &FirmwareUpdate::StateChanged, this, [&](const FirmwareUpdate::State& s) {
            if (s.phase != FirmwareUpdate::Phase::Uploading) return;
            if (sinceLine.isValid() && sinceLine.elapsed() < 1000) return;
            sinceLine.start();
            Status("upload " + std::to_string(s.progress) + "%");
        });
        const UploadResult r = flow.Upload(file, {}, newPlatform);
        disconnect(progress);
        const int errorCount = flow.CurrentState().lastErrorCount;
        if (r == UploadResult::Success)
            Status("library uploaded (" + std::to_string(errorCount) + " blocks sent again)");
        else if (r == UploadResult::Stopped)
            Status("library upload stopped; the adapter stays in its bootloader");
        else
            Status("library upload failed (" + std::to_string(ResultCode(r)) +
                   "): " + UploadErrorText(r).value_or(std::string()));
        if (mfgLog) {
            result = UploadRecord(serial, m_core->Engine().GetPortName(), r, errorCount, args);
            std::string line = result;
            std::replace(line.begin(), line.end(), ',', '\t');
            c.mfgLog.WriteLine(line);
            c.mfgLog.Flush();
        }
        // A stop that waited for the upload: the search that ran it must end
        // before it identifies the adapter, which would start its library.
        if (m_stopRequested) m_core->RequestEngineShutDown();
    }
    if (InArguments(args, "v") || InArguments(args, "l") || InArguments(args, "sb"))
        m_client->Log("(Device configuration from the command line not available in this build)", 2);
    return result;
}

void HeadlessRun::RunCommandFile(const std::string& path) {
    struct Steps : CommandFileSteps {
        HeadlessRun& r;
        explicit Steps(HeadlessRun& run) : r(run) {}
        std::string Search(const std::vector<std::string>& args) override { return r.m_core->SearchWithSettings(args); }
        void ClosePort() override {
            r.m_core->Engine().ClosePort();
            r.m_client->ForgetLensLine();
        }
        void Post(const QString& text) override { Status("comfile: " + text.toStdString()); }
        void Log(const std::string& text, int level) override { r.m_client->Log(text, level); }
        bool StopRequested() const override { return r.m_stopRequested; }
        void AfterLine() override { r.m_client->Pump(); }
    } steps(*this);
    TOVLensController::RunCommandFile(QString::fromStdString(path), steps);
}

void HeadlessRun::RequestStop() {
    if (m_stopRequested) return;
    m_stopRequested = true;
    if (m_core && m_core->Firmware().Busy()) {
        // The upload ends after the block in flight has been answered; the
        // engine goes on until then (see RunCommandLineActions).
        m_client->Log("(Termination during a library upload: it stops after the current block)", 2);
        m_core->Firmware().RequestStop();
    } else if (m_core && (m_startUpRunning || m_pumpDepth > 0 || m_core->Device().Detecting()))
        m_core->RequestEngineShutDown();
    FinishWhenIdle();
}

void HeadlessRun::FinishWhenIdle() {
    // Work on the stack goes on using the core when it returns: the shut-down
    // waits for it to unwind.
    if (m_startUpRunning || m_pumpDepth > 0 ||
        (m_core && (m_core->Device().Detecting() || m_core->Firmware().Busy()))) {
        QTimer::singleShot(10, this, [this] { FinishWhenIdle(); });
        return;
    }
    ShutDown();
    emit Finished();
}

void HeadlessRun::ShutDown() {
    if (m_done) return;
    m_done = true;
    if (!m_core) return;
    Client& c = *m_client;
    const auto pump = [this] { m_client->Pump(); };
    try {
        // An adapter that answers does so within milliseconds; one that has
        // gone silent must not hold the exit.
        m_core->Device().DeactivateLibraryFeatures(400);
        m_core->StopLens(pump);
    } catch (...) {}
    m_core->ShutDownEngine();
    // Handed back as the window does: a setting this run did not change is
    // not written, so the file stays as it was.
    if (m_settingsRead) {
        QString error;
        if (!m_core->SaveSettings(m_core->Settings().dictionary, &error))
            Status("Warning: the settings cannot be saved: " + error.toStdString());
    }
    DebugPrintWithLogging(DatedStarLine("Application Terminated"), 0, &c.debugLog, c.debugLogOn);
    if (c.debugLogOn) {
        c.debugLogOn = false;
        c.debugLog.Flush();
        c.debugLog.Close();
    }
    c.mfgLog.Close();
}

}  // namespace TOVLensController
