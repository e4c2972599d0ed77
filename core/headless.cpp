#include "core/headless.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "app/cmdline.h"
#include "app/logging.h"
#include "core/appcore.h"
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

}  // namespace

// The core's client without a window: a status line for each change of the
// connection, the lens and the logs.
class HeadlessRun::Client : public CoreClient {
public:
    explicit Client(HeadlessRun& run) : m_run(run) {}

    void RunOnMainThread(const std::function<void()>& work) override {
        if (QThread::currentThread() == qApp->thread()) {
            work();
            return;
        }
        if (!QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection))
            throw std::runtime_error("could not hand work over to the main thread");
    }
    void ProcessEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

    void ManufacturingLogOpened(const QString& path) override { Status("manufacturing log " + path.toStdString()); }
    void LogCannotBeOpened(RunLog log, const QString& path, const QString& error) override {
        Status(std::string(log == RunLog::Debug ? "cannot open the debug log " : "cannot open the manufacturing log ") +
               path.toStdString() + ": " + error.toStdString());
    }
    void DebugLogSwitched(bool on, const QString& path) override {
        if (on) Status("debug log " + path.toStdString());
    }
    void LensSessionCreated(LensSession& lens) override {
        QObject::connect(&lens, &LensSession::StateChanged, &m_run, [this](const LensState& s) { ShowLens(s); });
    }
    void SettingsUnreadable(const std::string& warning) override { Status(warning); }
    void SettingsCannotBeSaved(const QString& text) override { Status(text.toStdString()); }
    void NoAutomaticSearch() override { Status("no search: the automatic search at start-up is off in the settings"); }
    void StartUpSearchEnded(const std::string& result) override {
        if (!m_run.m_core->Device().Connected() && !m_run.m_core->StopRequested()) Status("no device: " + result);
    }
    void PostCommandFileResult(const QString& text) override { Status("comfile: " + text.toStdString()); }
    void CommandFilePortClosed() override { m_lastLensLine.clear(); }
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

private:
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

    HeadlessRun& m_run;
    bool m_connected = false;
    std::string m_lastLensLine;
};

HeadlessRun::HeadlessRun(const std::vector<std::string>& args)
    : m_args(args), m_client(std::make_unique<Client>(*this)), m_core(std::make_unique<AppCore>(*m_client)) {
    connect(m_core.get(), &AppCore::Finished, this, &HeadlessRun::Finished);
}

HeadlessRun::~HeadlessRun() { m_core->ShutDown(); }

void HeadlessRun::Start() { m_core->Start(m_args); }

void HeadlessRun::RequestStop() { m_core->RequestStop(AppCore::StopCause::Termination); }

std::string HeadlessRun::RunCommandLineActions(const std::vector<std::string>& args, bool newPlatform) {
    std::string result = "Error - test not performed";
    const std::string file = InArguments(args, "ff") ? GetStringArg(args, "ff") : std::string();
    if (!file.empty() && !m_core->StopRequested()) {
        FirmwareUpdate& flow = m_core->Firmware();
        LogFile& record = m_core->Logs().ManufacturingFile();
        const bool mfgLog = record.IsOpen();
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
            record.WriteLine(line);
            record.Flush();
        }
    }
    if (InArguments(args, "v") || InArguments(args, "l") || InArguments(args, "sb"))
        m_core->Log("(Device configuration from the command line not available in this build)", 2);
    return result;
}

}  // namespace TOVLensController
