#include "core/headless.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

#include "app/logging.h"
#include "core/appcore.h"
#include "lens/connectionrules.h"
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
        if (m_run.m_core->Device().Connected() || m_run.m_core->StopRequested()) return;
        Status("no device: " + result);
        // Why, when the search knows (a port that is not there, held by
        // another program, not ours to open): the window's text for it.
        if (const auto problem = SearchProblemText(m_run.m_core->Device().Identity().libraryText)) Status(*problem);
    }
    void PostCommandFileResult(const QString& text) override { Status("comfile: " + text.toStdString()); }
    void CommandFilePortClosed() override { m_lastLensLine.clear(); }
    void CommandLineUploadStarting(const std::string& file) override {
        Status("updating library from " + file);
        // A slow line gives a percent every few blocks: one line a second is
        // enough to see it move.
        m_sinceProgressLine.invalidate();
        m_progress = QObject::connect(&m_run.m_core->Firmware(), &FirmwareUpdate::StateChanged, &m_run,
                                      [this](const FirmwareUpdate::State& s) {
                                          if (s.phase != FirmwareUpdate::Phase::Uploading) return;
                                          if (m_sinceProgressLine.isValid() && m_sinceProgressLine.elapsed() < 1000)
                                              return;
                                          m_sinceProgressLine.start();
                                          Status("upload " + std::to_string(s.progress) + "%");
                                      });
    }
    void CommandLineUploadEnded(UploadResult r, int blocksSentAgain) override {
        QObject::disconnect(m_progress);
        // The identification that follows says what the adapter runs now.
        m_libraryLineDue = r == UploadResult::Success;
        if (r == UploadResult::Success)
            Status("library uploaded (" + std::to_string(blocksSentAgain) + " blocks sent again)");
        else if (r == UploadResult::Stopped)
            Status("library upload stopped; the adapter stays in its bootloader");
        else
            Status("library upload failed (" + std::to_string(ResultCode(r)) +
                   "): " + UploadErrorText(r).value_or(std::string()));
    }

    void ShowIdentity(const DeviceIdentity& id, int parts) override {
        if (id.connected && !m_connected) {
            Status("found LC-540 on " + id.port + " at " + id.baud);
            // The lens is detected anew after every find: its line follows
            // again even when it is the lens of before.
            m_lastLensLine.clear();
        }
        if (!id.connected && m_connected) Status("device lost");
        m_connected = id.connected;
        if (m_libraryLineDue && (parts & DeviceSessionHost::UnitText) && id.connected) {
            m_libraryLineDue = false;
            if (id.libraryText == kStayingInBootloaderText)
                Status("no library runs after the upload: " + id.libraryText);
            else
                Status("library now running: " + id.libraryText);
        }
        if (!id.connected) m_libraryLineDue = false;
    }
    void SetTitle(const std::string&) override {}
    void ShowLegacyOnlyMessage() override {
        Status("only legacy devices were found; V4 or later lens controllers are supported");
    }

private:
    void ShowLens(const LensState& s) {
        std::string line;
        const std::string text = s.lensText.toStdString();
        switch (s.phase) {
            case LensState::Phase::Unknown:
            case LensState::Phase::Communicating:
                return;
            case LensState::Phase::NoLens:
                line = "no lens";
                break;
            case LensState::Phase::Named:
            case LensState::Phase::Error:
                if (text.empty()) return;
                line = "lens " + text;
                break;
        }
        if (line == m_lastLensLine) return;
        m_lastLensLine = line;
        Status(line);
    }

    HeadlessRun& m_run;
    bool m_connected = false;
    bool m_libraryLineDue = false;  // a successful upload awaits the identification's verdict
    std::string m_lastLensLine;
    QMetaObject::Connection m_progress;
    QElapsedTimer m_sinceProgressLine;
};

HeadlessRun::HeadlessRun(const std::vector<std::string>& args)
    : m_args(args), m_client(std::make_unique<Client>(*this)), m_core(std::make_unique<AppCore>(*m_client)) {
    connect(m_core.get(), &AppCore::Finished, this, &HeadlessRun::Finished);
}

HeadlessRun::~HeadlessRun() { m_core->ShutDown(); }

void HeadlessRun::Start() { m_core->Start(m_args); }

void HeadlessRun::RequestStop() { m_core->RequestStop(AppCore::StopCause::Termination); }

}  // namespace TOVLensController
