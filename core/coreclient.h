#pragma once
// What the application core needs from the program around it: the window, or
// the headless runner. The core owns the engine, the device and lens sessions,
// the focus, aperture and zoom controllers, the logs and the settings, and
// runs the start-up and shut-down sequence; a client shows what they do and
// runs the main thread's work.
//
// Everything here is called on the main thread unless it says otherwise. The
// calls with a default body are the window's own (its layout, its menus, its
// message boxes) or belong to concerns still to come (collimation, UART
// test): a client without a window leaves them as they are.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/appsettings.h"
#include "device/chainwalk.h"
#include "device/configuration.h"
#include "device/xmodemsender.h"
#include "lens/devicesession.h"

namespace TOVLensController {

class LensSession;

// The run's two logs, as the client is told about them.
enum class RunLog { Debug, Manufacturing };

class CoreClient {
public:
    virtual ~CoreClient() = default;

    // ---- threads
    // Lets the main thread's pending events run.
    virtual void ProcessEvents() = 0;

    // ---- start-up and shut-down (AppCore::StartUp, AppCore::ShutDown), in order
    // The run's start values, before the logs open.
    virtual void ResetForStartUp() {}
    // A log could not be opened (the run goes on without it); `error` in words
    // for the user. Start-up stops here when a stop was asked for meanwhile.
    virtual void LogCannotBeOpened(RunLog log, const QString& path, const QString& error) {
        (void)log;
        (void)path;
        (void)error;
    }
    virtual void ManufacturingLogOpened(const QString& path) { (void)path; }
    // The lens session exists, its poll not started.
    virtual void LensSessionCreated(LensSession& lens) { (void)lens; }
    // The debug log was switched on (at start-up or later) or off.
    virtual void DebugLogSwitched(bool on, const QString& path) {
        (void)on;
        (void)path;
    }
    // Said once a run: lines of the settings file could not be read.
    virtual void SettingsUnreadable(const std::string& warning) { (void)warning; }
    // Said once a run: this run's settings will not be kept (`text` says why).
    virtual void SettingsCannotBeSaved(const QString& text) { (void)text; }
    // The settings are read: the client takes what it shows from them.
    virtual void SettingsRead() {}
    // The settings were applied again (the preferences dialog has closed):
    // the client shows the units and what else it takes from them anew.
    virtual void SettingsApplied() {}
    // The command-file batch or the automatic search is about to run.
    virtual void BeforeStartUpWork() {}
    // The automatic search is switched off in the settings.
    virtual void NoAutomaticSearch() {}
    // The automatic search has returned with `result`.
    virtual void StartUpSearchEnded(const std::string& result) { (void)result; }
    // The batch's operator view: before the first line, and each line's result.
    virtual void CommandFileStarting() {}
    virtual void PostCommandFileResult(const QString& text) { (void)text; }
    // The batch closed the port after a line.
    virtual void CommandFilePortClosed() {}
    // Shut-down: the client's last look before the settings are written
    // (the window records where it is).
    virtual void BeforeShutDown(SettingsDictionary& settings) { (void)settings; }
    // Keys that shut-down writes whatever they hold, even their default or
    // what the file already says: the window's placement. A run without a
    // window has none and leaves a file it did not change as it is.
    virtual QStringList SettingsWrittenAtShutDown() const { return {}; }

    // ---- the device connection shown (DeviceSessionHost's display part)
    virtual void ShowIdentity(const DeviceIdentity& identity, int parts) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void ShowLegacyOnlyMessage() = 0;
    virtual void Repaint() {}
    // The device connection's state changed: the window derives from it
    // which controls are usable (DeviceControlsFor).
    virtual void ShowConnectionState(const ConnectionState& state) { (void)state; }
    virtual bool ZoomShown() const { return false; }
    virtual void LayOutSections(bool show_zoom) { (void)show_zoom; }
    // After a lens detection: the sections as the lens needs them.
    virtual void LayOutWindow() {}
    // The client runs a search of its own (the library update looks for the
    // unit again): lens lines wait for it as for the device connection's.
    virtual bool SearchRunning() const { return false; }
    // A search started (true) or has ended (false): while it runs the client
    // offers a stop (AppCore::StopSearch).
    virtual void SearchStateChanged(bool running) { (void)running; }

    // ---- the library update: what only the window shows
    // The outcome of the window's update, for every result that has a text.
    virtual void ShowUploadError(UploadResult result) { (void)result; }
    // The library box while the adapter is identified after an upload.
    virtual void ShowLibraryText(const std::string& text) { (void)text; }

    // ---- the command line's library upload (AppCore::RunCommandLineActions)
    // The upload of `file` starts; its progress is the update flow's state
    // (AppCore::Firmware).
    virtual void CommandLineUploadStarting(const std::string& file) { (void)file; }
    // It has returned with `result`, `blocksSentAgain` blocks repeated.
    virtual void CommandLineUploadEnded(UploadResult result, int blocksSentAgain) {
        (void)result;
        (void)blocksSentAgain;
    }
    // The command line's actions are done, with or without an upload.
    virtual void CommandLineActionsEnded() {}

    // ---- the device configuration (AppCore::ConfigureDevice, and the command
    // line's "v", "l" and "sb" after its upload)
    // Verbose output or the legacy command set is about to be written, which
    // this program does not talk to: the user is told (kModeWarningText).
    // The write waits until this returns.
    virtual void ShowConfigurationWarning() {}
    // The command line's write of `settings` starts (kWritingConfigurationsText).
    virtual void CommandLineConfigurationStarting(const ConfigureFormSettings& settings) { (void)settings; }
    // A write has ended with `result`: its message (ConfigurationErrorMessage)
    // where it has one. What follows waits until this returns.
    virtual void ShowConfigurationResult(ConfigurationResult result) { (void)result; }
    // The menu's configuration has started or, its way back included, ended.
    virtual void ConfigurationRunningChanged(bool running) { (void)running; }

    // ---- the chain scan (DeviceSession::ScanAllDevices, AppCore::StopChainScan)
    // Where it is: the adapter it turns to next and its depth.
    virtual void ChainScanProgress(const chainscan::ScanProgress& progress) { (void)progress; }
    // It has ended: every adapter it reached, in the order reached, and how
    // it ended. `ran` is false when it never started (the run was ending,
    // or the wire could not be had).
    virtual void ChainScanEnded(const chainscan::ScanOutcome& outcome, bool ran) {
        (void)outcome;
        (void)ran;
    }

    // ---- concerns still to come: their window parts
    // An adapter answers now on the one port that the user's failed search
    // named: the user's search runs again.
    virtual void SearchAgain() {}

    // ---- the focus scale: what only the client can do
    // A focus scale is stored for the lens already: true to replace it. A
    // client that cannot ask keeps the stored one.
    virtual bool ConfirmReplaceStoredScale() { return false; }
};

}  // namespace TOVLensController
