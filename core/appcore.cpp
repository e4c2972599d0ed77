#include "core/appcore.h"

#include "core/lenswiring.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <chrono>
#include <thread>

#include "base/numbers.h"
#include "core/handover.h"
#include "core/linehandover.h"
#include "device/devicerunner.h"
#include "device/enginescanlink.h"
#include "device/portnames.h"
#include "device/searchorder.h"
#include "device/serialcomms.h"
#include "device/serialtransport.h"
#include "lens/accessoryports.h"
#include "lens/aperturecontrol.h"
#include "lens/collimation.h"
#include "lens/connectionrules.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/focusrangeread.h"
#include "lens/focusscale.h"
#include "lens/lenscontrolhost.h"
#include "lens/lenssession.h"
#include "lens/presets.h"
#include "lens/uarttest.h"
#include "lens/zoomcontrol.h"
#include "update/firmwareupdate.h"

namespace TOVLensController {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

const QString kLensListName = LensListFileName();

// The operation that device work on this thread belongs to: host calls made
// from it reach the main thread through it (AppCore::OnMain).
thread_local OperationContext* t_operation = nullptr;

}  // namespace

// For the length of an operation's body on the runner: its host calls go
// through `ctx`, and a cancel tells the engine's waits to give up (a cancel
// comes with the end of the run) - but for a library transfer's: it stops
// after the answer to its block in flight, and the operation that ran it
// tells the engine once it has (RunCommandLineActions).
AppCore::CurrentOperation::CurrentOperation(AppCore& core, OperationContext& ctx) {
    t_operation = &ctx;
    ctx.OnCancel([&core] {
        if (!core.m_firmware->TransferRunning()) core.m_engine->RequestShutDown();
    });
}

AppCore::CurrentOperation::~CurrentOperation() { t_operation = nullptr; }

void AppCore::OnMain(const std::function<void()>& work) {
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    if (t_operation) {
        t_operation->OnClient(work);
        return;
    }
    RunOnMainThread(work);
}

void AppCore::Show(std::function<void()> work) {
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    PostToThreadOf(this, std::move(work));
}

QString LensListFileName() { return QStringLiteral("Canon EF Lens List.txt"); }

// The device session's host: what it shows goes to the client, what it asks
// of the lens goes to the lens session here.
class AppCore::DeviceWiring : public DeviceSessionHost {
public:
    explicit DeviceWiring(AppCore& core) : c(core) {}

    // The session's device work runs on the runner: what it shows is queued
    // to the main thread in order, what it changes or asks there is waited
    // for (AppCore::Show, AppCore::OnMain).
    void RunOnMainThread(const std::function<void()>& work) override { c.OnMain(work); }
    void PostToMainThread(std::function<void()> work) override { c.Show(std::move(work)); }
    void Repaint() override {
        c.Show([core = &c] { core->m_client.Repaint(); });
    }
    void ShowIdentity(const DeviceIdentity& identity, int parts) override {
        c.Show([core = &c, identity, parts] {
            core->m_client.ShowIdentity(identity, parts);
            emit core->IdentityShown(identity);
        });
    }
    void SetTitle(const std::string& title) override {
        c.Show([core = &c, title] { core->m_client.SetTitle(title); });
    }
    void ShowConnectionState(const ConnectionState& state) override {
        c.Show([core = &c, state] { core->SetConnectionState(state); });
    }
    // A message the user closes: the search goes on once it is closed.
    void ShowLegacyOnlyMessage() override {
        c.OnMain([core = &c] { core->m_client.ShowLegacyOnlyMessage(); });
    }

    void ForgetLens() override {
        c.OnMain([core = &c] { core->ForgetLens(); });
    }
    void ClearLensReadouts() override {
        c.Show([core = &c] {
            if (core->m_lens) core->m_lens->ClearLensText();
            core->m_zoom->ClearFocalLength();
        });
    }
    void StopLensProcessing() override {
        c.OnMain([core = &c] {
            if (core->m_lens) core->m_lens->StopLensProcessing();
        });
    }
    // On the runner the detection runs at once, inside the search.
    void DetectLens() override { c.m_lens->DoLensDetect(); }
    void SetPollRateForBaud(int baud) override {
        c.OnMain([core = &c, baud] { core->m_lens->CreateBackgroundTimerForBaud(baud); });
    }
    void HandOverLine(const std::string& line) override {
        // A line of no report's form (a command's answer, which the engine
        // also queues, or noise) means nothing to the dispatcher: it does
        // not wake the main thread.
        if (ReportFormsOf(line, false).empty()) return;
        c.m_lines->Push(line);
    }

    bool ZoomShown() const override {
        bool shown = false;
        c.OnMain([&] { shown = c.m_client.ZoomShown(); });
        return shown;
    }
    void LayOutSections(bool show_zoom) override {
        c.Show([core = &c, show_zoom] { core->m_client.LayOutSections(show_zoom); });
    }
    // Inside the search, on the runner.
    std::string RunCommandLineActions(const std::vector<std::string>& args, bool new_platform) override {
        if (!t_operation) return "Error - test not performed";
        const std::string record = c.RunCommandLineActions(*t_operation, args, new_platform);
        // The settings after the upload, here on the runner; the label and
        // the progress bar go once both are done.
        c.RunCommandLineConfiguration(args);
        c.Show([core = &c] { core->m_client.CommandLineActionsEnded(); });
        return record;
    }
    void RunChainScan(std::function<void()> ended) override { c.RunChainScan(std::move(ended)); }
    void ReidentifyLater() override {
        QMetaObject::invokeMethod(
            &c,
            [core = &c]() {
                // A search that runs meanwhile identifies on its own.
                if (core->SearchRunning() || core->m_stopRequested) return;
                core->m_runner->Submit("identification", [core, args = core->m_args](OperationContext& ctx) {
                    const CurrentOperation current(*core, ctx);
                    core->m_device->ReidentifyReturnedDevice(args);
                });
            },
            Qt::QueuedConnection);
    }

    void SearchAgainLater() override {
        QMetaObject::invokeMethod(
            &c,
            [core = &c]() {
                try {
                    // Not when something was found meanwhile, or a search runs.
                    if (!core->m_device->Connected() && !core->SearchRunning() && !core->m_device->Detecting() &&
                        !core->m_client.SearchRunning())
                        core->m_client.SearchAgain();
                } catch (...) {}
            },
            Qt::QueuedConnection);
    }

private:
    AppCore& c;
};

// What the focus, aperture and zoom controllers need around them.
class AppCore::ControlWiring : public LensControlHost {
public:
    explicit ControlWiring(AppCore& core) : c(core) {}

    bool DeviceConnected() const override { return c.m_device->Connected(); }
    bool LensError() const override { return c.m_lens && c.m_lens->LensError(); }
    bool DetectingLens() const override { return c.m_lens && c.m_lens->DetectingLens(); }
    void DetectLens() override {
        if (c.m_lens) c.m_lens->DoLensDetect();
    }
    int LibraryRevision() const override { return c.m_device->Identity().libraryRevision; }
    bool NewLibraryFeatures() const override { return c.m_device->NewLibraryFeatures(); }
    void RestartBackgroundQueryStopwatch() override {
        if (c.m_lens) c.m_lens->RestartBackgroundQueryStopwatch();
    }
    void HoldOffBackgroundQueries() override {
        if (c.m_lens) c.m_lens->HoldOffBackgroundQueries();
    }
    void RestartBackgroundQueries() override {
        if (c.m_lens) c.m_lens->RestartBackgroundQueries();
    }
    bool HasSimulatedFocusScale() const override { return c.m_simulatedDistanceStops.has_value(); }
    void BuildSimulatedFocusScale() override {
        c.m_focusScale->BuildFromLines(*c.m_simulatedDistanceStops);
        // The file's scale brings its own focus range: the lens need not learn
        // one first, and the next move does not build the scale again.
        c.m_focus->SetNeedToLearnStops(false);
    }
    void UpdateDistanceReadout(int focusValue) override {
        c.m_focusScale->ShowDistanceAt(focusValue, c.m_settings.applied.metricUnits);
    }
    void RefreshAperturePresetMark() override { c.m_presets->RefreshAperture(); }
    void QueueIntent(DeviceRunner::IntentKind kind, const std::string& command, bool log) override {
        c.m_runner->Intent(kind, command, log);
    }
    void RunExchange(const std::string& name, std::function<void()> body,
                     std::function<void(bool finished)> ended) override {
        c.m_runner->Submit(
            name,
            [core = &c, body = std::move(body)](OperationContext& ctx) {
                // A cancel (the end of the run) ends the exchange's waits at once.
                const CurrentOperation current(*core, ctx);
                body();
            },
            std::move(ended));
    }
    void Log(const std::string& line, int level) override { c.Log(line, level); }

private:
    AppCore& c;
};

// What the focus scale and the presets need around them.
class AppCore::ScaleWiring : public FocusScaleHost, public PresetHost {
public:
    explicit ScaleWiring(AppCore& core) : c(core) {}

    bool DeviceConnected() const override { return c.m_device->Connected(); }
    bool LensError() const override { return c.m_lens && c.m_lens->LensError(); }
    bool DetectingLens() const override { return c.m_lens && c.m_lens->DetectingLens(); }
    void DetectLens() override {
        if (c.m_lens) c.m_lens->DoLensDetect();
    }
    void HoldOffBackgroundQueries() override {
        if (c.m_lens) c.m_lens->HoldOffBackgroundQueries();
    }
    void RestartBackgroundQueries() override {
        if (c.m_lens) c.m_lens->RestartBackgroundQueries();
    }
    // On the runner, inside the focus scale's operation.
    QString ReadFocusRange() override {
        return Q(ReadFocusRangeFromLens(*c.m_channel,
                                        [core = &c](const std::string& text, int level) { core->Log(text, level); }));
    }
    void SetFocusRange(const QString& focusRange) override { c.m_focus->SetFocusRange(focusRange); }
    int LastFocusValue() const override { return c.m_focus->LastValue(); }
    int FocusSliderValue() const override { return c.m_focus->State().position; }
    QString CurrentLensName() const override { return c.m_lens ? Q(c.m_lens->CurrentLensName()) : QString(); }
    bool MetricUnits() const override { return c.m_settings.applied.metricUnits; }
    bool ConfirmReplaceStoredScale() override { return c.m_client.ConfirmReplaceStoredScale(); }
    void Log(const std::string& line, int level) override { c.Log(line, level); }

    // The serial number the identity shows: presets are kept per adapter.
    QString SerialNumber() const override { return Q(c.m_device->Identity().serialNumber); }
    int ApertureSliderValue() const override { return c.m_aperture->State().position; }
    void MoveFocusTo(int position) override { c.m_focus->MoveTo(position); }
    void MoveApertureTo(int position) override {
        c.m_aperture->Place(position);
        c.m_aperture->Update();
        c.m_aperture->Highlight(position);
    }

private:
    AppCore& c;
};

// The library update's steps that belong to the other concerns: the lens
// and its controls are the core's, the texts and the message box the client's.
class AppCore::FirmwareWiring : public FirmwareUpdateHost {
public:
    explicit FirmwareWiring(AppCore& core) : c(core) {}

    void QuietLensControls() override {
        if (c.m_lens) c.m_lens->StopLensProcessing();
        c.RemoveApertureLabels();
        c.m_focusScale->Remove();
        c.m_presets->HideButtons();
        c.SetLensControlsQuiet(true);
    }
    void SetDetectingLensController(bool detecting) override { c.m_firmwareDetecting = detecting; }
    void ShowUploadError(UploadResult result) override { c.m_client.ShowUploadError(result); }
    void ShowLibraryText(const std::string& text) override { c.m_client.ShowLibraryText(text); }
    void RequireRelearn(bool focusRange, bool aperture) override {
        if (focusRange) c.m_focus->ForgetRange();
        if (aperture) c.m_aperture->RequireInitialize();
    }
    void EnableMiscControls() override { c.SetLensControlsQuiet(false); }
    void DetectLens() override {
        if (c.m_lens) c.m_lens->DoLensDetect();
    }
    void IdentifyAgain(OperationContext& ctx) override {
        const CurrentOperation current(c, ctx);
        c.m_device->Identify(c.m_args);
    }

private:
    AppCore& c;
};

// The runner's results and progress reach the core's thread queued, in order.
class AppCore::RunnerWiring : public RunnerClient {
public:
    explicit RunnerWiring(AppCore& core) : c(core) {}
    void Post(std::function<void()> work) override { PostToThreadOf(&c, std::move(work)); }

private:
    AppCore& c;
};

AppCore::AppCore(CoreClient& client)
    : m_client(client),
      m_logs(std::make_unique<RunLogs>()),
      m_engine(std::make_unique<SerialComms>()),
      m_runnerWiring(std::make_unique<RunnerWiring>(*this)),
      m_lines(std::make_unique<LineHandOver>(
          *this,
          [this](const std::string& line) {
              // Lines can arrive from the moment the engine runs, before the session exists.
              if (m_lens) m_lens->SpontaneousResponseHandler(line);
          },
          [this](const std::string& text, int level) { Log(text, level); })),
      m_runner(std::make_unique<DeviceRunner>(
          *m_runnerWiring, [this](const std::string& command, bool log) { WriteIntent(command, log); })),
      m_controlWiring(std::make_unique<ControlWiring>(*this)),
      m_lensWiring(std::make_unique<LensWiring>(*this)) {
    m_device = std::make_unique<DeviceSession>(
        std::make_unique<SerialCommsLink>([this]() -> SerialComms& { return *m_engine; }),
        std::make_unique<DeviceWiring>(*this));
    // The controllers reach whichever engine the core has now.
    m_channel = std::make_unique<SerialCommsLink>([this]() -> SerialComms& { return *m_engine; });
    m_focus = std::make_unique<FocusControl>(*m_channel, *m_controlWiring);
    m_aperture = std::make_unique<ApertureControl>(*m_channel, *m_controlWiring);
    // The zoom controller holds neither of the others: a lens reading is
    // shown across the three by ShowLensReading.
    m_zoom = std::make_unique<ZoomControl>(*m_controlWiring);
    m_scaleWiring = std::make_unique<ScaleWiring>(*this);
    m_focusScale = std::make_unique<FocusScaleControl>(*m_channel, *m_runner, *m_scaleWiring);
    m_lensWiring->ConnectConcerns();
    m_presets = std::make_unique<PresetControl>(*m_scaleWiring);
    m_ports = std::make_unique<AccessoryPorts>(*m_channel, *m_runner);
    m_uartTest = std::make_unique<UartTestControl>(
        *m_channel, *m_runner,
        UartTestControl::Host{[this] { return m_device->Connected(); },
                              [this] { return m_device->Identity().serialNumber; },
                              [this](const std::string& text, int level) { Log(text, level); }});
    m_collimation = std::make_unique<CollimationControl>(
        *m_channel, *m_runner,
        CollimationControl::Host{
            [this] { return m_lens && m_lens->State().collimationEnabled; },
            [this] {
                // The chosen candidate's parameters; the first when the chooser is not shown.
                if (!m_lens || m_lens->Candidates().empty()) return std::string();
                const LensState& s = m_lens->State();
                const int i = s.chooserShown && s.chosen >= 0 ? s.chosen : 0;
                return i < static_cast<int>(m_lens->Candidates().size()) ? m_lens->Candidates()[i].parameters
                                                                         : std::string();
            },
            [this] {
                if (!m_lens) return std::pair<std::string, std::string>();
                return std::pair<std::string, std::string>(m_lens->LensMinZoom(), m_lens->LensMaxZoom());
            },
            [this] {
                m_focus->LearnFocusStops();
                m_focus->SetNeedToLearnStops(false);
            },
            [this](const std::string& text, int level) { Log(text, level); }});
    m_firmwareWiring = std::make_unique<FirmwareWiring>(*this);
    m_firmware =
        std::make_unique<FirmwareUpdate>([this]() -> SerialComms& { return *m_engine; }, *m_runner, *m_firmwareWiring);
}

AppCore::~AppCore() {
    // Operations use the sessions and the engine: the runner ends before them.
    m_runner->ShutDown();
    // The poll's ticks ran on the runner, which has ended.
    m_lens.reset();
}

CommandChannel& AppCore::Channel() { return *m_channel; }

void AppCore::WriteIntent(const std::string& command, bool log) {
    // An intent is the user's command: the poll holds off from the moment it
    // goes out (armed before the command lock is taken, which the poll
    // decides under), however long it waited in the runner's queue.
    if (m_lens) m_lens->RestartBackgroundQueryStopwatch();
    // The position commands of a drag are noted at level 5 only.
    if (!log) Log("Tx>>>:" + command, 5);
    m_engine->SendCommandWithNoResponse(command, log);
    // The write returns once the bytes are in the port's buffer, long before
    // a slow line has carried them. The runner counts the wire as busy for
    // that time, so that a drag's newer positions replace each other here
    // instead of queuing up in the buffer (at 9600 baud a backlog of seconds).
    const int baud = m_engine->GetBaud();
    if (baud > 0) {
        constexpr long long kBitsPerByte = 10;                               // start, 8 data bits, stop
        const long long bytes = static_cast<long long>(command.size()) + 1;  // its CR
        std::this_thread::sleep_for(std::chrono::microseconds(bytes * kBitsPerByte * 1000000 / baud));
    }
}

void AppCore::SubscribeEngine() {
    m_serialEventToken = m_engine->SubscribeSerialEvent([this](LinkEvent code, const std::string& text) {
        // The lens session hears of an attach or removal line on the
        // delivery thread, before the line reaches its dispatcher, so a
        // detection asking on the window thread stops at once. A port is
        // opened only after the lens session exists.
        if (code == LinkEvent::LensConnected || code == LinkEvent::LensDisconnected) {
            if (m_lens) m_lens->SetAdapterLensPresent(code == LinkEvent::LensConnected);
        }
        m_device->HandleSerialEvent(code, text);
    });
}

void AppCore::StartEngine(const std::function<void()>& pump) {
    m_engine->Initialize(pump);
    SubscribeEngine();
}

void AppCore::ReplaceEngine(std::unique_ptr<SerialTransport> transport, const std::function<void()>& pump) {
    m_engine->UnsubscribeSerialEvent(m_serialEventToken);
    m_engine->ShutDown();
    const uint32_t extension = m_engine->TimeoutExtension();  // the program's option stays
    m_engine = std::make_unique<SerialComms>(std::move(transport));
    m_engine->SetTimeoutExtension(extension);
    // The new engine has heard no attach line yet.
    if (m_lens) m_lens->SetAdapterLensPresent(false);
    StartEngine(pump);
}

void AppCore::CreateLensSession() {
    if (m_lens) return;
    m_lens = std::make_unique<LensSession>(*m_lensWiring);
    // Each concern takes what the session tells and the reports it owns
    // (core/lenswiring.cpp).
    m_lensWiring->Subscribe(*m_lens);
    emit LensSessionCreated(*m_lens);
}

void AppCore::StopLens() {
    if (!m_lens) return;
    m_lens->StopLensProcessing();
    // A tick that runs now finishes on the runner; none starts after this.
    m_lens->ReleaseLensPollTimer();
}

void AppCore::RequestEngineShutDown() { m_engine->RequestShutDown(); }

void AppCore::ShutDownEngine() {
    // Told first, so that a receive pass still waiting for the rest of a line
    // ends now; the threads are ended whatever the wait did.
    try {
        m_engine->RequestShutDown();
        m_engine->WaitUntilReceiverIdle(5000);
    } catch (...) {}
    m_engine->ShutDown();
    m_engine->UnsubscribeSerialEvent(m_serialEventToken);
}

void AppCore::Search(const std::vector<std::string>& args, bool extended_baud_rates,
                     const std::optional<std::vector<std::string>>& ports_to_ignore, bool manual, SearchDone done) {
    // A second search is refused while one runs, as the device session
    // refuses one inside its own.
    if (SearchRunning() || m_device->Detecting()) {
        if (done) done(std::string(kAlreadyDetectingResult));
        return;
    }
    ++m_searchesRunning;
    m_device->PrepareSearch(SearchFirst());
    m_client.SearchStateChanged(true);
    auto result = std::make_shared<std::string>(kDeviceNotDetectedResult);
    auto found = std::make_shared<std::optional<discovery::LastDevice>>();
    m_runner->Submit(
        "device search",
        [this, args, extended_baud_rates, ports_to_ignore, manual, result, found](OperationContext& ctx) {
            const CurrentOperation current(*this, ctx);
            *result = m_device->Detect(args, extended_baud_rates, ports_to_ignore, manual);
            const SearchResult search = m_device->LastSearch();
            const std::optional<int> baud = ParseDecimalInt(search.baud);
            // Its name is looked up here, off the main thread: it reads the
            // system's device links.
            if (search.outcome == SearchResult::Outcome::Found && m_device->Connected() && baud)
                *found = discovery::LastDevice{
                    discovery::GetStablePortName(GetPortDevicePath(search.port), search.port), *baud};
        },
        [this, result, found, done = std::move(done)](bool) {
            --m_searchesRunning;
            if (*found) RememberLastDevice(**found);
            if (!SearchRunning()) m_client.SearchStateChanged(false);
            if (done) done(*result);
        });
}

void AppCore::StopSearch() {
    if (SearchRunning()) m_device->StopSearch();
}

void AppCore::RunChainScan(std::function<void()> ended) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_chainScanStop = stop;
    struct Result {
        chainscan::ScanOutcome outcome;
        bool ran = false;
    };
    auto result = std::make_shared<Result>();
    m_runner->Submit(
        "chain scan",
        [this, stop, result](OperationContext& ctx) {
            // Not a CurrentOperation: the user's stop ends the walk at its
            // next exchange and leaves the engine running. A cancel comes
            // with the end of the run, which has told the engine's waits to
            // give up already; the walk's last command still goes out.
            WireSession wire = m_engine->TakeWireSession();
            if (!wire) return;
            // The found adapter stays the one a re-opened port is checked against.
            const std::string unit = m_engine->UnitSerialNumber();
            EngineScanLink link(
                *m_engine, [stop, &ctx] { return stop->load() || ctx.Cancelled(); },
                [this, &ctx](const chainscan::ScanProgress& p) {
                    ctx.Post([this, p] {
                        m_client.ChainScanProgress(p);
                        emit ChainScanProgressed(p);
                    });
                });
            result->outcome = chainscan::ScanAllDevices(link);
            result->ran = true;
            m_engine->SetUnitSerialNumber(unit);
        },
        [this, stop, result, ended = std::move(ended)](bool) {
            if (m_chainScanStop == stop) m_chainScanStop.reset();
            ended();
            m_client.ChainScanEnded(result->outcome, result->ran);
            emit ChainScanFinished(int(result->outcome.adapters.size()));
        });
}

void AppCore::StopChainScan() {
    if (m_chainScanStop) *m_chainScanStop = true;
}

std::string AppCore::LensListPath() const {
    if (!m_lensListPath.isEmpty()) return m_lensListPath.toStdString();
    // Beside the program, else in the installed data folder.
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + QLatin1Char('/') + kLensListName,
                                     dir + QStringLiteral("/../share/tov-device-interface/") + kLensListName,
                                     QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                            QStringLiteral("tov-device-interface/") + kLensListName)})
        if (!candidate.isEmpty() && QFileInfo::exists(candidate)) return candidate.toStdString();
    return (dir + QLatin1Char('/') + kLensListName).toStdString();
}

void AppCore::SetConnectionState(const ConnectionState& state) {
    ConnectionState next = state;
    next.lensControlsQuiet = m_connection.lensControlsQuiet;
    // An adapter that stays in its bootloader has no lens to collimate;
    // whether collimation is offered is the lens session's to say.
    if (next.identified && !next.libraryRuns && m_lens) m_lens->DisableCollimation();
    if (next == m_connection) return;
    m_connection = next;
    m_client.ShowConnectionState(m_connection);
    emit ConnectionChanged(m_connection);
}

void AppCore::SetLensControlsQuiet(bool quiet) {
    if (m_connection.lensControlsQuiet == quiet) return;
    m_connection.lensControlsQuiet = quiet;
    m_client.ShowConnectionState(m_connection);
    emit ConnectionChanged(m_connection);
}

void AppCore::ForgetLens() {
    if (m_lens) m_lens->StopLensProcessing();
    RemoveApertureLabels();
    m_focusScale->Remove();
    m_presets->HideButtons();
    m_focus->ForgetRange();
    m_aperture->RequireInitialize();
    if (m_lens) m_lens->ForgetLensConnected();
}

void AppCore::ForgetLensReadings() {
    m_focus->ForgetRange();
    m_aperture->RequireInitialize();
    m_zoom->ForgetReadings();
}

void AppCore::RemoveApertureLabels() {
    m_zoom->ForgetReadings();
    m_aperture->RemoveLabels();
}

void AppCore::ShowLensReading(const QString& aperture, const QString& focal) {
    // The comparison runs on the caller's thread (the poll's, or the main
    // one); only a new reading costs the main thread any work.
    if (!m_zoom->TakeReadings(aperture, focal)) return;
    // Queued, in order with the rest the runner hands over: the poll goes on.
    Show([this, aperture, focal] {
        ::ShowLensReading(*m_zoom, *m_aperture, *m_focus, *m_controlWiring, aperture, focal);
    });
}

bool AppCore::UpdateLibrary(const std::string& path, const std::string& bytes) {
    // An image is built for one platform; the unit says which it is.
    return m_firmware->Update(path, bytes, m_device->Identity().newPlatform);
}

void AppCore::HandleZoomControlEnable() {
    if (!m_lens) return;
    m_zoom->HandleEnable(Q(m_lens->LensMinZoom()), Q(m_lens->LensMaxZoom()), m_lens->Flags());
}

}  // namespace TOVLensController
