#pragma once
// The application core: the engine, the device connection, the lens session
// with its poll, and the focus, aperture and zoom controllers, wired to each
// other here (a new search forgets the lens, a removed lens forgets its
// readings, a lost device stops the poll). It runs on QCoreApplication; the
// window and the headless runner are its clients (core/coreclient.h), and
// they see the controllers' state through the controllers' change signals.
//
// Threads: the core lives on the main thread. The engine's threads reach it
// through DeviceSession::HandleSerialEvent, the poll's tick runs on the poll
// thread and hands what it shows over to the main thread.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/appsettings.h"
#include "core/coreclient.h"
#include "core/runlogs.h"
#include "core/userhold.h"
#include "device/configuration.h"
#include "device/searchorder.h"

class CommandChannel;
class DeviceRunner;
class OperationContext;
class SerialComms;
class SerialTransport;
class FocusControl;
class ApertureControl;
class ZoomControl;
class FocusScaleControl;
class PresetControl;
class FirmwareUpdate;

namespace TOVLensController {

struct DeviceIdentity;
class AccessoryPorts;
class UartTestControl;
class CollimationControl;
class DeviceSession;
class LensSession;
class LineHandOver;
class SerialCommsLink;

// The lens list's file name, beside the program or in the installed data folder.
QString LensListFileName();

class AppCore : public QObject {
    Q_OBJECT
public:
    explicit AppCore(CoreClient& client);
    ~AppCore() override;
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    SerialComms& Engine() { return *m_engine; }
    // The adapter's runner: device work runs there as operations, one at a
    // time, and the window's intents are written there without waiting.
    DeviceRunner& Runner() { return *m_runner; }
    // Received lines queued for the main thread (counts for tests).
    LineHandOver& Lines() { return *m_lines; }
    // Commands to whichever engine the core has now (a controller's channel).
    CommandChannel& Channel();
    DeviceSession& Device() { return *m_device; }
    const DeviceSession& Device() const { return *m_device; }
    // Null until CreateLensSession.
    LensSession* Lens() const { return m_lens.get(); }
    FocusControl& Focus() { return *m_focus; }
    const FocusControl& Focus() const { return *m_focus; }
    ApertureControl& Aperture() { return *m_aperture; }
    ZoomControl& Zoom() { return *m_zoom; }
    // The focus scale (learning, stored scales, the distance read-out) and
    // the focus and aperture presets.
    FocusScaleControl& FocusScale() { return *m_focusScale; }
    const FocusScaleControl& FocusScale() const { return *m_focusScale; }
    PresetControl& Presets() { return *m_presets; }
    // The accessory ports RA0 and RA1 and the master mode.
    AccessoryPorts& Ports() { return *m_ports; }
    // The adapter's UART self-test and its counts.
    UartTestControl& UartTest() { return *m_uartTest; }
    // The collimation procedure.
    CollimationControl& Collimation() { return *m_collimation; }
    // The library update (the window's, and the command line's "ff").
    FirmwareUpdate& Firmware() { return *m_firmware; }
    // The sliders the user holds now (the window sets it): commands from
    // the control API wait their turn behind the user's hand.
    UserHold& Hold() { return m_hold; }
    const UserHold& Hold() const { return m_hold; }
    // The window's library update (a chosen file, or the update checker's
    // download) for the platform of the unit identified now: started on
    // the runner, its steps told by Firmware()'s state. False when one runs.
    bool UpdateLibrary(const std::string& path, const std::string& bytes);

    // ---- the run: start-up and shut-down, for the window and the headless run alike
    // Start-up from the event loop, once it runs: the added latency, the logs,
    // the engine and the lens session, the settings, then the command-file
    // batch or the automatic search. The client's own steps are its hooks
    // (core/coreclient.h). StartUpFinished tells its end.
    void Start(const std::vector<std::string>& args);
    // The same, now (a stop asked for before it ran leaves it undone).
    void StartUp(const std::vector<std::string>& args);
    bool StartUpDone() const { return m_startUpDone; }
    // Who asks the run to end: the log line of a stop during an upload says so.
    enum class StopCause { Close, Termination };
    // A close or a termination signal: the end begins and this returns at
    // once. The runner's work is cancelled (the engine's waits give up; an
    // upload after the block in flight), the library features go off as its
    // last operation and the engine's threads end there; the main thread
    // keeps its event loop meanwhile. When the runner tells it is done, the
    // run ends (ShutDown); Finished tells it.
    void RequestStop(StopCause cause = StopCause::Close);
    bool StopRequested() const { return m_stopRequested; }
    // The end of the run, once: the client's last look, the settings written,
    // the adapter's library features off, the lens stopped, the engine ended,
    // the last line of the debug log, both logs closed. Without RequestStop
    // before (a destructor), it waits for the runner's end.
    void ShutDown();
    bool ShutDownDone() const { return m_shutDownDone; }
    // The command line the run started with.
    const std::vector<std::string>& CommandLine() const { return m_args; }

    // ---- the logs
    RunLogs& Logs() { return *m_logs; }
    const RunLogs& Logs() const { return *m_logs; }
    // Any thread: a line of the debug log.
    void Log(const std::string& text, int level);
    // The debug log on (the command line's name in the logs' folder) or off,
    // each with its session line.
    void SetDebugging(bool on);

    // ---- building blocks of the sequence (tests drive them one by one)
    // The engine's threads; `pump` runs the main thread's events while the
    // engine waits on it.
    void StartEngine(const std::function<void()>& pump);
    // The lens session, its poll not started.
    void CreateLensSession();
    // The command line the device connection re-identifies with.
    void SetCommandLine(const std::vector<std::string>& args) { m_args = args; }
    // Stops the poll; no tick starts after this.
    void StopLens();
    // Ends the engine after a last wait for its answers.
    void ShutDownEngine();
    // Tells the engine's waits to give up at once (a close while one runs).
    void RequestEngineShutDown();
    // Runs the main thread's events while work waits, counted: a stop asked
    // for in here is put off until the work has returned.
    void Pump();
    // Any thread: runs `work` on the main thread and waits for it; throws
    // when it cannot be handed over (the program is going away).
    void RunOnMainThread(const std::function<void()>& work);
    // What a host call made by device work needs of the main thread: `work`
    // runs there, directly when already there. From an operation on the
    // runner it waits for it through the operation (and gives up, `work`
    // not run, when the operation is cancelled); from any other thread it
    // is handed over and waited for.
    void OnMain(const std::function<void()>& work);
    // What is only shown: queued to the main thread in order with the
    // other work the runner hands over; directly when already there.
    void Show(std::function<void()> work);

    // ---- the device search: an operation on the runner
    // Gets a search's result text on the main thread.
    using SearchDone = std::function<void(const std::string& result)>;
    // Starts a search and the identification of what it finds on the
    // runner and returns at once; `done` hears the result on the main
    // thread once the search, the identification and the lens detection
    // have run. A search asked for while one runs (or the command-file
    // batch) is refused: `done` hears kAlreadyDetectingResult at once.
    // `manual`: the user's search (DeviceSession::Detect).
    void Search(const std::vector<std::string>& args, bool extended_baud_rates,
                const std::optional<std::vector<std::string>>& ports_to_ignore, bool manual = false,
                SearchDone done = {});
    // A search or the command-file batch has been started and not ended yet
    // (main thread).
    bool SearchRunning() const { return m_searchesRunning > 0; }
    // Ends the running search within a few milliseconds, nothing found
    // (Esc or the window's Stop); nothing happens while none runs.
    void StopSearch();
    // What a search tries first: the port and rate the adapter was last
    // found at, when the settings have one and want it tried first.
    std::optional<discovery::LastDevice> SearchFirst() const;
    // The lens list read at every detection; empty: the one beside the program.
    void SetLensListPath(const QString& path) { m_lensListPath = path; }
    std::string LensListPath() const;
    // ---- the chain scan: an operation on the runner, started by
    // DeviceSession::ScanAllDevices; the client hears its progress and end
    // Ends it at its next exchange, routing cut back to the first adapter.
    void StopChainScan();
    bool ChainScanRunning() const { return m_chainScanStop != nullptr; }

    // After a search found the adapter, before its identification: what the
    // command line asks of it (the library upload "-ff"); the manufacturing
    // log's record of the upload, or "Error - test not performed". On the
    // runner, inside the search's operation; the client hears of it queued.
    std::string RunCommandLineActions(OperationContext& ctx, const std::vector<std::string>& args, bool newPlatform);

    // ---- the device configuration: an operation on the runner
    // The menu's write of `settings` (the dialog closed with OK), started
    // here and run on the runner: the lens stopped, the client's warning
    // when verbose output or the legacy command set is chosen, the write
    // under the wire session and its message, then the way back by result
    // (the lens detected again, or the baud box, the focus range and the
    // iris marked to be learned again and the adapter identified again),
    // and the poll's rate for the port's rate. False when it cannot start
    // now: no adapter, or a search, a scan, an upload or another write runs.
    bool ConfigureDevice(const ConfigureFormSettings& settings);
    bool ConfigurationRunning() const { return m_configuring; }

    // An engine on `transport`, wired as start-up wires its own (tests).
    void ReplaceEngine(std::unique_ptr<SerialTransport> transport, const std::function<void()>& pump);

    // ---- the settings store: read and written the same way for the window
    // and a run without one
    struct StoredSettings {
        SettingsDictionary dictionary;
        AppSettings applied;
        // None: no list was ever stored.
        std::optional<QStringList> portsToIgnore;
        // Said once a run (empty when the file read cleanly): lines that could
        // not be read, and that the file cannot be written.
        std::string unreadableWarning;
        QString writeProblem;
    };
    // Reads the store; the search afterwards uses its extended baud rates and
    // its ports to ignore. A file with unreadable lines, or one that cannot
    // be written, is said once a run (the log and the client's hooks).
    const StoredSettings& LoadSettings();
    const StoredSettings& Settings() const { return m_settings; }
    // A key of the dictionary written at the end of the run.
    void ChangeSetting(const QString& key, const QString& value);
    // After a successful search: where the adapter was found goes to the
    // store at once (only when it changed), for the next search to try first.
    void RememberLastDevice(const discovery::LastDevice& device);
    // The extended baud rates for this run's searches (the window's menu).
    void SetExtendedBaudSearch(bool on) { m_settings.applied.checkExtendedBaudRates = on; }
    // The preferences tested: the aperture speed brought into its range and
    // sent when the connected library has the newer features.
    void TestSettings();
    // The focus scale given by file on the command line ("-distance"); none without one.
    const std::optional<QStringList>& SimulatedDistanceStops() const { return m_simulatedDistanceStops; }
    // The loaded settings' search: extended baud rates and ports to ignore.
    void SearchWithSettings(const std::vector<std::string>& args, bool manual = false, SearchDone done = {});
    std::optional<std::vector<std::string>> PortsToIgnore() const;
    // What the preferences dialog starts from: the settings and the ports to
    // ignore as the store holds them now (not this run's own changes, such
    // as the extended baud rates of the hidden menu item).
    Preferences StoredPreferences() const;
    // The preferences dialog has closed with `edited`, opened with `opened`
    // (the same value when it was cancelled). The settings that differ, and
    // the port list when it differs, are written through the store (nothing
    // else: with no difference the file is not touched); then the whole
    // value is applied: the searches' extended baud rates and ports to
    // ignore, the shortcuts, the units (SettingsApplied), the aperture speed
    // brought into its range and sent to a connected adapter. False when the
    // write failed (said once a run, as at shut-down).
    bool ApplyPreferences(const Preferences& opened, const Preferences& edited);
    // Hands `dictionary` back to the store and writes it: only keys whose
    // value changed reach the file (and those of `writeAlways`, whatever
    // they hold), and with no change it is not touched. False with the
    // reason in `error` when the write failed.
    bool SaveSettings(const SettingsDictionary& dictionary, QString* error, const QStringList& writeAlways = {});

    // ---- rules that tie the concerns together
    // A new search: the lens, its readings and its poll are forgotten.
    void ForgetLens();
    // A lens was removed: the next lens starts by learning its focus range
    // and initialising its iris, and no reading of the old one counts.
    void ForgetLensReadings();
    // After a detection the next lens status is shown even if it repeats.
    void RemoveApertureLabels();
    // A lens status reading: compared on the caller's thread, shown on the main thread.
    void ShowLensReading(const QString& aperture, const QString& focal);
    void HandleZoomControlEnable();
    // The device connection's state as the window and other clients see it:
    // the session's, with the core's own quieting of the lens controls
    // during a library update. Main thread.
    const ConnectionState& Connection() const { return m_connection; }
    // The device session published `state` (main thread).
    void SetConnectionState(const ConnectionState& state);
    // A library update quiets the lens controls until it has ended.
    void SetLensControlsQuiet(bool quiet);

signals:
    // Connection() changed.
    void ConnectionChanged(const ConnectionState& state);
    // Start-up has run (or stopped early for a stop).
    void StartUpFinished();
    // The run has ended (RequestStop); the process may exit.
    void Finished();
    // For clients besides the window (the control API), on the main thread:
    // the lens session exists now; the identity the client was just shown;
    // a step of the chain scan.
    void LensSessionCreated(LensSession& lens);
    void IdentityShown(const DeviceIdentity& identity);
    void ChainScanProgressed(const chainscan::ScanProgress& progress);
    // The chain scan has ended, having identified `adapters`; a device
    // configuration started (true) or ended.
    void ChainScanFinished(int adapters);
    void ConfigurationRunningChanged(bool running);
    // The settings were read or applied again: Settings().applied holds them.
    void SettingsChanged();

private:
    class DeviceWiring;
    class LensWiring;
    class ControlWiring;
    class ScaleWiring;
    class FirmwareWiring;
    class RunnerWiring;
    struct CurrentOperation {
        CurrentOperation(AppCore& core, OperationContext& ctx);
        ~CurrentOperation();
        CurrentOperation(const CurrentOperation&) = delete;
        CurrentOperation& operator=(const CurrentOperation&) = delete;
    };

    void SubscribeEngine();
    // The runner's writer of intents (on the runner thread).
    void WriteIntent(const std::string& command, bool log);
    // True when the run's work goes on on the runner (the automatic search,
    // the batch): its end finishes start-up.
    bool RunStartUpSteps(const std::vector<std::string>& args);
    void OpenManufacturingLog();
    void ReadSimulatedDistanceStops(const QString& path);
    void RunCommandFile(const QString& path);
    void SaveSettingsAtShutDown();
    void WarnSettingsCannotBeSaved(const QString& why);
    // The first half of the end (RequestStop); FinishWhenUnwound the rest,
    // once the runner is done and no work of this thread is on the stack.
    void BeginShutDown();
    void FinishWhenUnwound();
    void FinishStartUp();
    void RunChainScan(std::function<void()> ended);
    // On the runner, inside an operation: the write under the wire session
    // (NoBootloader when the wire cannot be had: nothing was written).
    ConfigurationResult WriteConfigurationsNow(const ConfigureFormSettings& settings);
    // On the runner, inside the search: the command line's "v", "l" and
    // "sb", written after its upload and shown as the dialog's write is.
    void RunCommandLineConfiguration(const std::vector<std::string>& args);

    CoreClient& m_client;
    // Before everything that logs, and gone after it.
    std::unique_ptr<RunLogs> m_logs;
    std::unique_ptr<SerialComms> m_engine;
    std::unique_ptr<RunnerWiring> m_runnerWiring;
    // Received lines on their way to the lens session's dispatcher.
    std::unique_ptr<LineHandOver> m_lines;
    std::unique_ptr<DeviceRunner> m_runner;
    int m_serialEventToken = 0;
    std::unique_ptr<ControlWiring> m_controlWiring;
    std::unique_ptr<LensWiring> m_lensWiring;
    std::unique_ptr<SerialCommsLink> m_channel;
    std::unique_ptr<DeviceSession> m_device;
    std::unique_ptr<FocusControl> m_focus;
    std::unique_ptr<ApertureControl> m_aperture;
    std::unique_ptr<ZoomControl> m_zoom;
    std::unique_ptr<ScaleWiring> m_scaleWiring;
    std::unique_ptr<FocusScaleControl> m_focusScale;
    std::unique_ptr<PresetControl> m_presets;
    std::unique_ptr<AccessoryPorts> m_ports;
    std::unique_ptr<UartTestControl> m_uartTest;
    std::unique_ptr<CollimationControl> m_collimation;
    std::unique_ptr<LensSession> m_lens;
    std::unique_ptr<FirmwareWiring> m_firmwareWiring;
    std::unique_ptr<FirmwareUpdate> m_firmware;
    UserHold m_hold;
    // While the adapter or the lens is detected again after an upload.
    bool m_firmwareDetecting = false;
    ConnectionState m_connection;
    std::vector<std::string> m_args;
    QString m_lensListPath;
    StoredSettings m_settings;
    std::optional<QStringList> m_simulatedDistanceStops;

    // The run.
    bool m_startUpRunning = false;
    bool m_startUpDone = false;
    // Read by the command-file batch on the runner.
    std::atomic<bool> m_stopRequested{false};
    // The running chain scan's stop (main thread sets it, the runner reads it).
    std::shared_ptr<std::atomic<bool>> m_chainScanStop;
    // A write of the menu's runs (main thread).
    bool m_configuring = false;
    // Searches and batches started and not ended (main thread).
    int m_searchesRunning = 0;
    bool m_shutDownDone = false;
    bool m_settingsRead = false;
    bool m_settingsUnreadableSaid = false;
    bool m_settingsCannotBeSavedSaid = false;
    // Depth of Pump: work waiting with its frames on the stack.
    int m_pumpDepth = 0;
    // The start-up's steps are on the stack (a message box of theirs).
    bool m_inStartUpSteps = false;
    bool m_shutDownBegun = false;
    // The runner has run its last operation (main thread).
    bool m_runnerEnded = false;
};

}  // namespace TOVLensController
