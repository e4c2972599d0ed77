// The run's start-up and shut-down, one sequence for the window and the
// headless run: the client's own steps are its hooks (core/coreclient.h).
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "app/appsettings.h"
#include "app/cmdline.h"
#include "core/appcore.h"
#include "core/commandfile.h"
#include "core/enginelog.h"
#include "core/handover.h"
#include "core/linehandover.h"
#include "core/logpaths.h"
#include "device/devicerunner.h"
#include "device/serialcomms.h"
#include "lens/aperturecontrol.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/lenssession.h"
#include "update/firmwareupdate.h"

namespace TOVLensController {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void AppCore::Start(const std::vector<std::string>& args) {
    // From the event loop, so that the window is on screen and a close or a
    // termination signal is seen at any moment of start-up.
    QMetaObject::invokeMethod(
        this, [this, args] { StartUp(args); }, Qt::QueuedConnection);
}

void AppCore::StartUp(const std::vector<std::string>& args) {
    if (m_stopRequested || m_shutDownDone) return;
    m_startUpRunning = true;
    bool goesOn = false;
    // A message box of a step (a log that cannot be opened) runs the
    // window's events: a stop that comes meanwhile ends the run once the
    // steps have returned.
    m_inStartUpSteps = true;
    try {
        goesOn = RunStartUpSteps(args);
    } catch (const std::exception& e) {
        Log(std::string("Start-up: ") + e.what(), 2);
        std::fprintf(stderr, "tov-device-interface: start-up failed: %s\n", e.what());
    }
    m_inStartUpSteps = false;
    if (!goesOn) FinishStartUp();
    FinishWhenUnwound();
}

void AppCore::FinishStartUp() {
    m_startUpRunning = false;
    m_startUpDone = true;
    emit StartUpFinished();
}

bool AppCore::RunStartUpSteps(const std::vector<std::string>& args) {
    m_args = args;

    // 1. Extra device latency, an option the engine is given.
    const int latency = GetIntegerArg(args, "addlatency");
    m_engine->SetTimeoutExtension(latency >= 1 && latency <= 19999 ? static_cast<uint32_t>(latency) : 0);

    // 2. Start values.
    m_settings.applied = AppSettings{};
    m_focus->Reset();
    m_aperture->Reset();
    m_simulatedDistanceStops.reset();
    m_client.ResetForStartUp();

    // 3. The logs' folder and the manufacturing log.
    m_logs->SetDirectory(LogDirectoryFor(args, QCoreApplication::applicationDirPath()));
    OpenManufacturingLog();
    // A message box above waits for its answer; a stop meanwhile ends start-up.
    if (m_stopRequested) return false;

    // 4. The engine's threads and its events; the lens session with its poll
    // thread, the poll not started.
    StartEngine([this] { Pump(); });
    CreateLensSession();
    m_client.LensSessionCreated(*m_lens);
    m_focus->SetRange(0, 16383);

    // 5. The debug log, and the logs handed to the engine.
    if (InArguments(args, "debugfile") && !InArguments(args, "ddebug")) SetDebugging(true);
    SetLoggingParameters(*m_engine, m_logs->DebugOn(), &m_logs->DebugFile(), m_logs->ManufacturingOn(),
                         &m_logs->ManufacturingFile());
    if (m_stopRequested) return false;

    // 6. The settings, and what the client takes from them.
    LoadSettings();
    m_client.SettingsRead();

    // 7. A focus scale given by file.
    if (InArguments(args, "distance")) ReadSimulatedDistanceStops(Q(GetStringArg(args, "distance")));

    // 8. The command-file batch instead of the automatic search; both run
    // with the window on screen.
    if (m_stopRequested) return false;
    if (InArguments(args, "comfile")) {
        m_client.BeforeStartUpWork();
        RunCommandFile(Q(GetStringArg(args, "comfile")));
        return true;
    }
    if (!m_settings.applied.autoSearchOnStart) {
        m_client.NoAutomaticSearch();
        return false;
    }
    m_client.BeforeStartUpWork();
    if (InArguments(args, "noautodetect")) return false;
    // Start-up ends with the search, on the runner.
    SearchWithSettings(args, false, [this, args](const std::string& result) {
        m_client.StartUpSearchEnded(result);
        // "-scanchain": the tree behind the adapter found, once it is found.
        if (InArguments(args, "scanchain") && m_device->Connected() && !m_stopRequested) m_device->ScanAllDevices();
        FinishStartUp();
    });
    return true;
}

void AppCore::OpenManufacturingLog() {
    if (!InArguments(m_args, "logfile")) return;
    const QString path = ManufacturingLogPathFor(m_args, m_logs->Directory());
    QString error;
    if (m_logs->OpenManufacturing(path, &error)) {
        m_client.ManufacturingLogOpened(path);
        return;
    }
    // Also on the debug output channel, for a run nobody watches.
    Log((QStringLiteral("Unable to open manufacturing log file - ") + error).toStdString(), 0);
    m_client.LogCannotBeOpened(RunLog::Manufacturing, path, error);
}

void AppCore::SetDebugging(bool on) {
    if (!m_logs->DebugOn() && on) {
        const QString path = DebugLogPathFor(m_args, m_logs->Directory());
        QString error;
        if (!m_logs->OpenDebug(path, &error)) {
            // Also on the debug output channel, for a run nobody watches.
            Log((QStringLiteral("Unable to open debug log file - ") + error).toStdString(), 0);
            m_client.LogCannotBeOpened(RunLog::Debug, path, error);
        }
    } else if (m_logs->DebugOn() && !on) {
        Log(DatedStarLine("Debug Session Closed"), 0);
        m_logs->MarkDatedLine();
        // The engine stops writing first, so no line of another thread can
        // reach the file while it closes; later ones are dropped by LogFile.
        SetLoggingParameters(*m_engine, false, &m_logs->DebugFile(), m_logs->ManufacturingOn(),
                             &m_logs->ManufacturingFile());
        m_logs->CloseDebug();
    }
    SetLoggingParameters(*m_engine, m_logs->DebugOn(), &m_logs->DebugFile(), m_logs->ManufacturingOn(),
                         &m_logs->ManufacturingFile());
    if (m_logs->DebugOn()) {
        Log(DatedStarLine("New Debug Session"), 0);
        m_logs->MarkDatedLine();
    }
    m_client.DebugLogSwitched(m_logs->DebugOn(), m_logs->DebugPath());
}

void AppCore::Log(const std::string& text, int level) { m_logs->Write(text, level); }

void AppCore::ReadSimulatedDistanceStops(const QString& path) {
    // The list exists even when the file cannot be read; it keeps what was read.
    m_simulatedDistanceStops = QStringList();
    // No name: nothing to read (and the toolkit would print a message of its own).
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    QTextStream in(&file);
    while (!in.atEnd() && in.status() == QTextStream::Ok) m_simulatedDistanceStops->append(in.readLine());
}

void AppCore::RunCommandFile(const QString& path) {
    m_client.CommandFileStarting();
    // The batch is one operation: its lines' searches run one after the
    // other on the runner, their results are shown as they come.
    ++m_searchesRunning;
    const bool extendedBauds = m_settings.applied.checkExtendedBaudRates;
    const std::optional<std::vector<std::string>> portsToIgnore = PortsToIgnore();
    m_runner->Submit(
        "command file",
        [this, path, extendedBauds, portsToIgnore](OperationContext& ctx) {
            const CurrentOperation current(*this, ctx);
            struct Steps : CommandFileSteps {
                AppCore& c;
                OperationContext& op;
                bool extended;
                std::optional<std::vector<std::string>> ignored;
                Steps(AppCore& core, OperationContext& o, bool e, std::optional<std::vector<std::string>> i)
                    : c(core), op(o), extended(e), ignored(std::move(i)) {}
                std::string Search(const std::vector<std::string>& args) override {
                    return c.m_device->Detect(args, extended, ignored);
                }
                void ClosePort() override {
                    c.m_engine->ClosePort();
                    c.Show([core = &c] { core->m_client.CommandFilePortClosed(); });
                }
                void Post(const QString& text) override {
                    c.Show([core = &c, text] { core->m_client.PostCommandFileResult(text); });
                }
                void Log(const std::string& text, int level) override { c.Log(text, level); }
                bool StopRequested() const override { return c.m_stopRequested || op.Cancelled(); }
                // The operator reads the record while the next line runs.
                void AfterLine() override { c.m_logs->ManufacturingFile().Flush(); }
            } steps(*this, ctx, extendedBauds, portsToIgnore);
            TOVLensController::RunCommandFile(path, steps);
        },
        [this](bool) {
            --m_searchesRunning;
            FinishStartUp();
        });
}

void AppCore::RunOnMainThread(const std::function<void()>& work) {
    if (!RunOnThreadOf(this, work)) throw std::runtime_error("could not hand work over to the main thread");
}

void AppCore::Pump() {
    ++m_pumpDepth;
    m_client.ProcessEvents();
    --m_pumpDepth;
    // The end waits for no wait of this thread: it comes from the event loop
    // once the wait that ran this has returned.
    if (m_pumpDepth == 0 && m_runnerEnded && !m_shutDownDone)
        QMetaObject::invokeMethod(
            this, [this] { FinishWhenUnwound(); }, Qt::QueuedConnection);
}

void AppCore::RequestStop(StopCause cause) {
    if (m_shutDownDone || m_stopRequested) return;
    m_stopRequested = true;
    const bool workRuns =
        m_startUpRunning || m_pumpDepth > 0 || SearchRunning() || m_device->Detecting() || m_runner->Busy();
    // The runner's work first: it sees the stop before its next exchange
    // finds the engine refusing to send (a chain scan then cuts its routing
    // back rather than running on through its refused commands).
    m_runner->CancelAll();
    if (m_firmware->TransferRunning()) {
        // An upload ends after the block in flight has been answered and
        // leaves the adapter in its bootloader; the engine goes on until then.
        Log(cause == StopCause::Close ? "(Closing during a library upload: it stops after the current block)"
                                      : "(Termination during a library upload: it stops after the current block)",
            2);
    } else if (workRuns) {
        // Every wait and a running search return at once: a matter of
        // milliseconds. What waits on the runner for the main thread has
        // given up with the runner's cancel above.
        m_engine->RequestShutDown();
    }
    BeginShutDown();
}

void AppCore::BeginShutDown() {
    if (m_shutDownBegun) return;
    m_shutDownBegun = true;
    m_stopRequested = true;
    try {
        SaveSettingsAtShutDown();
        // Reporting off is the last thing the adapter hears, also when the
        // poll lost it: its reports may still be flowing. The runner's work
        // is cancelled (an upload after its block in flight) and the library
        // features go off as its last operation. An adapter that answers does
        // so within milliseconds; one that has gone silent must not keep the
        // process from ending within a second. The engine's threads end
        // there too: the main thread keeps its events running meanwhile (a
        // handler of the engine's may be waiting for it), and finishes when
        // the runner tells it is done.
        m_engine->BeginEnding();
        m_runner->BeginShutDown(
            [this](OperationContext&) {
                m_device->DeactivateLibraryFeatures(400);
                m_engine->RequestShutDown();
                m_engine->ShutDown();
            },
            [this] {
                m_runnerEnded = true;
                FinishWhenUnwound();
            });
    } catch (const std::exception& e) {
        Log(std::string("Shut-down: ") + e.what(), 2);
        m_runnerEnded = true;
        FinishWhenUnwound();
    } catch (...) {
        Log("Shut-down: unknown failure", 2);
        m_runnerEnded = true;
        FinishWhenUnwound();
    }
}

void AppCore::FinishWhenUnwound() {
    if (!m_runnerEnded || m_shutDownDone) return;
    // Work of this thread still on the stack (a wait that runs the events,
    // the start-up's steps) is let return first; each calls this again.
    if (m_pumpDepth > 0 || m_inStartUpSteps) return;
    ShutDown();
    emit Finished();
}

void AppCore::ShutDown() {
    if (m_shutDownDone) return;
    m_shutDownDone = true;
    m_stopRequested = true;

    // First phase: any failure ends this phase only. Begun already when
    // the run was asked to stop; otherwise (the core destroyed without a
    // stop) the runner's end is waited for here.
    try {
        if (!m_shutDownBegun) {
            m_shutDownBegun = true;
            SaveSettingsAtShutDown();
            m_engine->BeginEnding();
            m_runner->ShutDown([this](OperationContext&) { m_device->DeactivateLibraryFeatures(400); });
        } else {
            m_runner->ShutDown();  // ended: only joined
        }
        StopLens();
    } catch (const std::exception& e) {
        Log(std::string("Shut-down: ") + e.what(), 2);
    } catch (...) {
        Log("Shut-down: unknown failure", 2);
    }

    // Second phase: always runs. Lines still on their way are not handled:
    // the lens is stopped and the engine ends.
    try {
        m_lines->Stop();
        ShutDownEngine();
    } catch (...) {}
    Log(DatedStarLine("Application Terminated"), 0);
    m_logs->CloseAll();
}

void AppCore::SaveSettingsAtShutDown() {
    SettingsDictionary dictionary = m_settings.dictionary;
    m_client.BeforeShutDown(dictionary);
    // Before start-up has read the settings there is nothing of this run to
    // keep, and the defaults must not replace what is stored.
    if (!m_settingsRead) return;
    // The next run starts from the last good file; the user is told (once a
    // run) that this one's changes are lost. The window's placement is
    // written every time, so the file always says where the window was,
    // even for a run that left it where the defaults put it.
    QString error;
    if (!SaveSettings(dictionary, &error, m_client.SettingsWrittenAtShutDown())) WarnSettingsCannotBeSaved(error);
}

void AppCore::WarnSettingsCannotBeSaved(const QString& why) {
    if (m_settingsCannotBeSavedSaid) return;
    m_settingsCannotBeSavedSaid = true;
    const QString text =
        QStringLiteral("Warning: the settings cannot be saved: %1; changes made in this run will not be kept").arg(why);
    Log(text.toStdString(), 0);
    m_client.SettingsCannotBeSaved(text);
}

void AppCore::ChangeSetting(const QString& key, const QString& value) {
    ::ChangeSetting(&m_settings.dictionary, key, value);
}

void AppCore::TestSettings() {
    m_settings.applied.apertureSpeed = ClampApertureSpeed(m_settings.applied.apertureSpeed);
    // Sends the speed when the connected library has the newer features; the
    // last command's "OK" is waited for on the runner, not here.
    if (!m_device->NewLibraryFeatures()) return;
    m_runner->Submit("library features", [this, speed = m_settings.applied.apertureSpeed](OperationContext& ctx) {
        const CurrentOperation current(*this, ctx);
        m_device->ActivateLibraryFeatures(speed);
    });
}

}  // namespace TOVLensController
