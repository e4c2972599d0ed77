#include "core/headless.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

#include "app/cmdline.h"
#include "app/logging.h"
#include "core/appcore.h"
#include "core/headlesslines.h"
#include "device/chainscan.h"
#include "device/discovery.h"
#include "device/portnames.h"
#include "device/serialcomms.h"
#include "lens/connectionrules.h"
#include "lens/devicesession.h"
#include "lens/lenssession.h"
#include "lens/searchoptions.h"
#include "lens/uarttest.h"
#include "update/firmwareupdate.h"

namespace TOVLensController {

namespace {

void Status(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// What the bench reads: the results of the UART test on stdout.
void Result(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// The core's client without a window: a status line for each change of the
// connection, the lens and the logs. Once the run is told to stop, what the
// work that gives up does to the connection and the lens is not news: no
// line says the device or the lens went when it was the run that ended.
//
// Nobody presses "Find TOV Device" on a bench: with a port named (-p), a
// search that leaves no adapter connected (nothing there yet, an adapter
// lost while it was identified or its library uploaded) watches that port as
// the window does after a failed Find, and the search runs again when an
// adapter answers there. A connected adapter that is lost is looked for by
// the engine, as with the window.
class HeadlessRun::Client : public CoreClient {
public:
    explicit Client(HeadlessRun& run) : m_run(run) {}

    // Handles what is pending and returns without waiting for more. AppCore::Pump counts its depth
    // around this call, so a stop arriving here is put off until the call has returned.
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
    void StartUpSearchEnded(const std::string&) override {
        // "-scanchain" with nothing found: no tree to print, the run is over.
        if (ScanChainRun() && !m_run.m_core->Device().Connected()) EndRunLater();
        AppCore& core = *m_run.m_core;
        if (m_run.m_uartSeconds > 0 && !core.StopRequested()) {
            if (core.Device().Connected()) return RunUartTest();
            SearchEnded();
            Status("no UART test: no device found");
            core.RequestStop();
            return;
        }
        SearchEnded();
    }
    // The watched port answers: the search runs again, as the window's Find would.
    void SearchAgain() override {
        m_run.m_core->SearchWithSettings(m_run.m_core->CommandLine(), false,
                                         [this](const std::string&) { SearchEnded(); });
    }
    void ChainScanProgress(const chainscan::ScanProgress& p) override {
        std::string ports;
        for (int port : p.path) ports += (ports.empty() ? "" : ".") + std::to_string(port);
        Status("chain scan: depth " + std::to_string(p.depth) + (ports.empty() ? "" : " through port " + ports));
    }
    void ChainScanEnded(const chainscan::ScanOutcome& outcome, bool ran) override {
        // The tree on stdout, one adapter a line, indented by its depth.
        for (const chainscan::ScannedAdapter& a : outcome.adapters)
            std::fprintf(stdout, "%s\n", chainscan::TreeLine(a).c_str());
        std::fflush(stdout);
        if (!ran)
            Status("chain scan not run");
        else if (outcome.end == chainscan::ScanOutcome::End::RootWithoutPortQuery)
            Status("chain scan: the adapter found cannot tell its port (no \"qp\")");
        else if (outcome.end == chainscan::ScanOutcome::End::Stopped)
            Status("chain scan stopped");
        if (ScanChainRun()) EndRunLater();
    }
    // Nobody to ask: the scale stored for the lens stays, as the window's
    // "No" would keep it.
    bool ConfirmReplaceStoredScale() override {
        Status("focus scale: one is stored for this lens already; kept (no one to ask without a window)");
        return false;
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

    // The command line's write of the adapter's settings: what is written,
    // then the message the window would show in a box, or that it is done.
    void CommandLineConfigurationStarting(const ConfigureFormSettings& s) override {
        Status("writing configurations: baud " + std::to_string(s.baud_rate) + ", verbose " +
               (s.verbose_mode ? "on" : "off") + ", legacy " + (s.legacy_mode ? "on" : "off"));
    }
    void ShowConfigurationResult(ConfigurationResult result) override {
        const std::optional<ConfigurationMessage> message = ConfigurationErrorMessage(ResultCode(result));
        if (message)
            Status("configuration: " + std::string(message->caption) + ": " + std::string(message->text));
        else
            Status("configurations written");
    }
    void ShowConfigurationWarning() override {
        Status(std::string(kModeWarningCaption) + ": " + std::string(kModeWarningText));
    }

    void ShowIdentity(const DeviceIdentity& id, int parts) override {
        if (id.connected && !m_connected) {
            Status("found LC-540 on " + id.port + " at " + id.baud);
            // The lens is detected anew after every find: its line follows
            // again even when it is the lens of before.
            m_lastLensLine.clear();
        }
        if (!id.connected && m_connected && !m_run.m_core->StopRequested()) Status("device lost");
        if (id.connected && !m_connected) m_libraryLineSaid = false;
        m_connected = id.connected;
        using Library = DeviceIdentity::Library;
        if ((parts & DeviceSessionHost::UnitText) && id.connected && id.library != Library::Unknown) {
            m_library = id.library;
            if (m_libraryLineDue) {
                m_libraryLineDue = false;
                m_libraryLineSaid = true;
                if (id.library == Library::Runs)
                    Status("library now running: " + id.libraryText);
                else
                    Status("no library runs after the upload: " + id.libraryText);
            } else if (id.library != Library::Runs && !m_libraryLineSaid) {
                m_libraryLineSaid = true;
                Status(id.library == Library::Invalid
                           ? "no valid library: the adapter's library answers ERR17; upload one with -ff FILE"
                           : "no valid library: the adapter stays in its bootloader; upload one with -ff FILE");
            }
        }
        if (!id.connected) m_libraryLineDue = false;
    }
    void SetTitle(const std::string&) override {}
    void ShowLegacyOnlyMessage() override {
        Status("only legacy devices were found; V4 or later lens controllers are supported");
    }

private:
    // "-uarttest SECONDS": the test for that long, its totals and summary on
    // stdout, then the end of the run; its exit status says whether it passed.
    void RunUartTest() {
        const int seconds = m_run.m_uartSeconds;
        if (seconds <= 0 || m_uartStarted) return;
        m_uartStarted = true;
        UartTestControl& test = m_run.m_core->UartTest();
        QObject::connect(&test, &UartTestControl::Stopped, &m_run, [this, &test](const QString& summary) {
            const UartTestState& s = test.State();
            Result("UART test: " + std::to_string(s.total) + " tests, " + std::to_string(s.fails01) +
                   " UART 0/1 failures, " + std::to_string(s.fails23) + " UART 2/3 failures");
            Result(summary.toStdString());
            const bool passed = s.reports > 0 && s.fails01 == 0 && s.fails23 == 0;
            if (s.reports == 0) Status("the adapter reported no UART test counts");
            m_run.m_exitCode = passed ? 0 : 2;
            m_run.m_core->RequestStop();
        });
        Status("UART test for " + std::to_string(seconds) + " s");
        test.Start();
        QTimer::singleShot(seconds * 1000, &m_run, [this, &test] {
            if (!test.Stop()) {
                Status("no UART test summary: the device is not connected");
                m_run.m_core->RequestStop();
            }
        });
    }

    // What a search that left nothing connected found out, and the watch of
    // the port it was given.
    void SearchEnded() {
        AppCore& core = *m_run.m_core;
        if (core.Device().Connected() || core.StopRequested()) return;
        const SearchResult last = core.Device().LastSearch();
        // A legacy adapter has its own line; a search that did not run
        // (one was running, the run is ending) has nothing to say.
        if (last.outcome != SearchResult::Outcome::NotFound) return;
        const discovery::SearchOptions options = SearchOptionsFromCommandLine(core.CommandLine());
        const std::vector<int> rates = options.baud != -1                               ? std::vector<int>{options.baud}
                                       : core.Settings().applied.checkExtendedBaudRates ? discovery::ExtendedBaudRates()
                                                                                        : discovery::NormalBaudRates();
        Status(NoDeviceLine(last, rates));
        if (!options.portGiven || last.givenPort.empty()) return;
        // At every rate of the search: an adapter left in its bootloader by
        // a cut upload may come back at another one than it was found at.
        core.Engine().WatchPort(GetPortDevicePath(last.givenPort), rates);
    }

    bool ScanChainRun() const { return InArguments(m_run.m_args, "scanchain"); }
    void EndRunLater() {
        QMetaObject::invokeMethod(
            &m_run, [run = &m_run] { run->m_core->RequestStop(); }, Qt::QueuedConnection);
    }

    void ShowLens(const LensState& s) {
        // The work that gives up when the run ends leaves the lens unknown:
        // that is no news about the lens.
        if (m_run.m_core->StopRequested()) return;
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
                if (text.empty()) return;
                line = "lens " + text;
                break;
            case LensState::Phase::Error:
                if (text.empty()) return;
                // The lens cannot be asked through a library that is not
                // valid: the adapter's line has said so, and the lens's error
                // is its echo.
                line = m_library == DeviceIdentity::Library::Invalid
                           ? "lens not detected: the adapter has no valid library"
                           : "lens error: " + text;
                break;
        }
        if (line == m_lastLensLine) return;
        m_lastLensLine = line;
        Status(line);
    }

    HeadlessRun& m_run;
    bool m_connected = false;
    bool m_libraryLineDue = false;   // a successful upload awaits the identification's verdict
    bool m_libraryLineSaid = false;  // since the last found line
    DeviceIdentity::Library m_library = DeviceIdentity::Library::Unknown;
    bool m_uartStarted = false;
    std::string m_lastLensLine;
    QMetaObject::Connection m_progress;
    QElapsedTimer m_sinceProgressLine;
};

HeadlessRun::HeadlessRun(const std::vector<std::string>& args)
    : m_args(args),
      m_uartSeconds(GetIntegerArg(args, "uarttest")),
      // A UART test that does not get to its end has not passed.
      m_exitCode(m_uartSeconds > 0 ? 2 : 0),
      m_client(std::make_unique<Client>(*this)),
      m_core(std::make_unique<AppCore>(*m_client)) {
    connect(m_core.get(), &AppCore::Finished, this, &HeadlessRun::Finished);
}

// Does nothing when an ordered stop has already run it. Otherwise it runs here, while client and
// core both still exist, because shut-down calls the client's hooks and may pump events.
HeadlessRun::~HeadlessRun() { m_core->ShutDown(); }

void HeadlessRun::Start() { m_core->Start(m_args); }

void HeadlessRun::RequestStop() { m_core->RequestStop(AppCore::StopCause::Termination); }

}  // namespace TOVLensController
