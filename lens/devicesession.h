#pragma once
// The device connection's controller: the device search and its progress,
// identification of the adapter found, the library features it offers, the
// engine's events, and the identity the other concerns read.
//
// DeviceSession holds the connection's state and decides; it reaches the
// engine through DeviceLink and everything around it (what is shown, the lens
// side, the main thread) through DeviceSessionHost, which the application
// core implements, so it touches no widget. The identity is a value behind a
// lock: any thread reads it without going through the main thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/commandchannel.h"
#include "device/discovery.h"
#include "device/identification.h"
#include "device/serialcomms.h"
#include "lens/connectionrules.h"

namespace TOVLensController {

// What the connection needs of the engine beyond sending commands:
// the search and the identity queries.
class DeviceLink : public CommandChannel {
public:
    virtual SearchResult DetectLensController(const discovery::SearchOptions& options) = 0;
    virtual void GetBasicInfo(s_controllerInfo& info, bool recovery_mode) = 0;
    virtual std::string GetLibraryString() = 0;
    virtual int GetBaud() = 0;
    virtual void ClosePort() = 0;
    virtual bool IsPortOpen() = 0;
    // A search found a device that has not been given up since.
    virtual bool DeviceFound() = 0;
    // Gives the found device up: the port stays closed.
    virtual void ForgetDevice() = 0;
    // The unit stopped answering: the engine keeps asking its port for it
    // and reports when it (or another unit) answers.
    virtual void WatchForUnit() = 0;
    // A search of this one port found nothing: the engine keeps trying it
    // at `bauds` and reports an adapter that answers there.
    virtual void WatchPort(const std::string& path, const std::vector<int>& bauds) = 0;
};

// DeviceLink over the serial engine. `engine` names the engine at each call,
// so a host that replaces its engine keeps one link.
class SerialCommsLink : public DeviceLink {
public:
    explicit SerialCommsLink(std::function<SerialComms&()> engine) : m_engine(std::move(engine)) {}

    Answer Ask(const std::string& command, int timeout) override;
    Answer AskLine(const std::string& command, int timeout) override;
    Answer WaitFor(const std::string& prefix, int timeout) override;
    Answer WaitFor(const std::vector<std::string>& prefixes, int timeout) override;
    void SendCommandWithNoResponse(const std::string& command, bool allow_logging) override;
    void WaitUntilReceiverIdle(int timeout) override;
    void SleepProcessingEvents(int ms) override;
    long long WaitExtensionMs() const override;
    SearchResult DetectLensController(const discovery::SearchOptions& options) override;
    void GetBasicInfo(s_controllerInfo& info, bool recovery_mode) override;
    std::string GetLibraryString() override;
    int GetBaud() override;
    void ClosePort() override;
    bool IsPortOpen() override;
    bool DeviceFound() override;
    void ForgetDevice() override;
    void WatchForUnit() override;
    void WatchPort(const std::string& path, const std::vector<int>& bauds) override;

private:
    std::function<SerialComms&()> m_engine;
};

// The adapter as it is shown. Each text is exactly what its status box in
// the window shows; `libraryText` is the "Detected Unit" box, which holds a status
// text ("Looking...", "No TOV Device Found", ...) while no library is named.
struct DeviceIdentity {
    bool connected = false;  // a device was found and has not been lost since
    std::string port;        // "On Port"; follows the search while it runs
    std::string baud;        // "Baud Rate"
    std::string hwRev;
    std::string bootloaderRev;
    std::string serialNumber;
    std::string libraryText;
    int libraryRevision = -1;  // from the identification; -1 until a device is identified
    // What the identification found running: Unknown until it has read the
    // library; Invalid for a library that answers ERR17 (treated as running:
    // the lens is still asked); None when the adapter stays in its bootloader.
    enum class Library { Unknown, Runs, Invalid, None };
    Library library = Library::Unknown;
    bool newPlatform = false;         // the newer hardware platform
    bool newLibraryFeatures = false;  // spontaneous reporting, the lens-check poll, the aperture speed

    // The library's name without its version ("Canon LC-540 Library") and its
    // letter version ("y"); empty without a device, when the unit box holds a
    // status text rather than a library name.
    std::string LibraryName() const;
    std::string LibraryLetterVersion() const;
};

// What the device session needs around it: the main thread, a place that
// shows the connection, and the lens side that a new or lost device changes.
// The session's device work (search, identification) runs on the thread of
// the device's work, the adapter's runner: the host takes each call to the
// main thread itself, queued for what is only shown, waited for where the
// session needs the call done (or its answer) before it goes on.
class DeviceSessionHost {
public:
    virtual ~DeviceSessionHost() = default;

    // Any thread: runs `work` on the main thread and waits for it (directly
    // when already there); a failure of `work` reaches the caller.
    virtual void RunOnMainThread(const std::function<void()>& work) = 0;
    // Any thread: queues `work` for the main thread and returns at once, so
    // that a thread the engine joins never waits for the main thread.
    virtual void PostToMainThread(std::function<void()> work) = 0;
    virtual void Repaint() = 0;

    // Shows the identity's texts: only the parts named change on screen.
    enum Parts { UnitText = 1, Connection = 2, Revisions = 4 };
    virtual void ShowIdentity(const DeviceIdentity& identity, int parts) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    // The connection's state changed (queued to the main thread in order):
    // the window derives from it which controls are usable.
    virtual void ShowConnectionState(const ConnectionState& state) = 0;
    virtual void ShowLegacyOnlyMessage() = 0;

    // The lens side: everything of the previous device's lens goes (lens
    // processing, aperture and focus-scale labels, presets, lens flags).
    virtual void ForgetLens() = 0;
    // Empties the lens and focal-length boxes.
    virtual void ClearLensReadouts() = 0;
    virtual void StopLensProcessing() = 0;
    virtual void DetectLens() = 0;
    virtual void SetPollRateForBaud(int baud) = 0;
    // Any thread, never waits: the line reaches the lens session's
    // dispatcher on the main thread, in the order received.
    virtual void HandOverLine(const std::string& line) = 0;

    // True when the zoom section is shown; LayOutSections rebuilds
    // the sections with or without it and expands all of them.
    virtual bool ZoomShown() const = 0;
    virtual void LayOutSections(bool show_zoom) = 0;

    // Command-line actions and the chain scan, run by their own concerns.
    virtual std::string RunCommandLineActions(const std::vector<std::string>& args, bool new_platform) = 0;
    // Starts the chain scan and returns; `ended` runs on the main thread
    // once it has ended (also when it could not start).
    virtual void RunChainScan(std::function<void()> ended) = 0;
    // Asks the main thread to identify a returned device once it is
    // free (not waited for: the delivery thread must stay free to collect
    // the identification's answers).
    virtual void ReidentifyLater() = 0;
    // Asks the main thread to run the user's search again once it is
    // free: an adapter answers on the port it named.
    virtual void SearchAgainLater() = 0;
};

class DeviceSession {
public:
    DeviceSession(std::unique_ptr<DeviceLink> link, std::unique_ptr<DeviceSessionHost> host);

    // Runs one device search and identifies the device found, on the
    // calling thread (the runner's, in the program). The result is a
    // text: "Error - already in detecting lens controller" while a search runs,
    // the command-line actions' result when they ran, otherwise
    // "Error - device not detected".
    // `manual`: the user asked for it; when it names one port and nothing
    // answers there, the port is watched and searched again once an adapter
    // answers on it.
    std::string Detect(const std::vector<std::string>& args, bool extended_baud_rates,
                       const std::optional<std::vector<std::string>>& ports_to_ignore, bool manual = false);
    // What the next searches take along: the port and rate to try first
    // (none: the usual order). Clears a stop asked for before.
    void PrepareSearch(std::optional<discovery::LastDevice> first);
    // Stops the search that runs (or the next one, when none runs yet): it
    // ends within a few milliseconds with nothing found. Any thread.
    void StopSearch() { m_stopSearch = true; }
    // Identification of the device just found (also after a firmware update
    // or a configuration changed it).
    void Identify(const std::vector<std::string>& args);
    // The engine's event callback; runs on the raising thread.
    void HandleSerialEvent(LinkEvent serial_event, const std::string& additional_info);
    // The serial link failed: on the main thread.
    void HandleSerialError();
    // The device went away (or stopped answering) while it was being
    // identified: a failed search, for `reason`.
    void EndIdentificationOfLostDevice(std::string_view reason = kLostDuringIdentificationReason);
    // The engine re-opened the port and the same unit answered. One that
    // falls silent again while it is identified is shown lost and asked for
    // again, as after the poll lost it: it comes back once it answers.
    void ReidentifyReturnedDevice(const std::vector<std::string>& args);
    // The re-opened port held something else: the device is gone.
    void ShowDeviceLost();
    // The poll lost the device; from any thread, done when it returns. The
    // engine goes on asking for it, and the same unit is identified again
    // when it answers.
    void DeviceLost();
    // The library's spontaneous reporting on and off (only for a library with
    // the newer features).
    void ActivateLibraryFeatures(int aperture_speed);
    // `answer_wait_ms`: how long to wait for the adapter's "OK"; shut-down
    // waits less, so a silent adapter cannot hold the exit past a second.
    void DeactivateLibraryFeatures(int answer_wait_ms = 1000);
    // The port runs at `baud` now (a configuration moved the adapter to
    // another rate): the baud box and the title say so. Any thread.
    void ShowPortBaud(int baud);
    // Starts the chain scan (main thread), excluding a device search until
    // it has ended; the search and the sections are off meanwhile. Nothing
    // happens while a search or a scan runs.
    void ScanAllDevices();

    // The identity now; any thread.
    DeviceIdentity Identity() const;
    // How the last search ended, as a value: what the search found, or,
    // when the adapter it found went away or fell silent while it was
    // identified, a NotFound on the port and rate it was found at with that
    // reason. Any thread.
    SearchResult LastSearch() const;
    bool Connected() const;
    // The connection's state as last published; any thread.
    ConnectionState State() const;
    bool NewLibraryFeatures() const;
    // A search (or the chain scan) runs; any thread.
    bool Detecting() const { return m_detecting.load(); }

private:
    // `returned`: the unit came back after a loss (ReidentifyReturnedDevice).
    void Identify(const std::vector<std::string>& args, bool returned);
    // Every control that sends off, the revisions cleared, `text` in the
    // unit box, and a title that names no unit.
    void ShowUnitGone(std::string_view text, ConnectionState::Phase phase);
    // Changes the connection's state and publishes it when it changed.
    void Publish(const std::function<void(ConnectionState&)>& change);
    // Changes the identity under the lock, then shows the parts named.
    void Update(int parts, const std::function<void(DeviceIdentity&)>& change);

    std::unique_ptr<DeviceLink> m_linkOwned;
    std::unique_ptr<DeviceSessionHost> m_hostOwned;
    DeviceLink& m_link;
    DeviceSessionHost& m_host;
    std::atomic<bool> m_detecting{false};
    std::atomic<bool> m_stopSearch{false};
    std::optional<discovery::LastDevice> m_searchFirst;  // guarded by m_lock
    SearchResult m_lastSearch;
    mutable std::mutex m_lock;  // guards m_identity, m_lastSearch, m_state and m_searchFirst; never held while
                                // calling out
    DeviceIdentity m_identity;
    ConnectionState m_state;
};

}  // namespace TOVLensController
