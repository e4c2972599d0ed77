#include "lens/devicesession.h"

#include "app/cmdline.h"
#include "device/commands.h"
#include "device/identification.h"
#include "device/portnames.h"
#include "device/portsearch.h"
#include "device/searchresult.h"
#include "lens/connectionrules.h"
#include "lens/searchoptions.h"

namespace TOVLensController {

namespace {

constexpr int kUnitText = DeviceSessionHost::UnitText;
constexpr int kConnection = DeviceSessionHost::Connection;
constexpr int kRevisions = DeviceSessionHost::Revisions;

// Where the unit was found.
void ClearConnection(DeviceIdentity& id) {
    id.port.clear();
    id.baud.clear();
}

// What identification found out about the unit.
void ClearRevisions(DeviceIdentity& id) {
    id.hwRev.clear();
    id.bootloaderRev.clear();
    id.serialNumber.clear();
}

// Runs a reaction whose failure must not reach the event source.
void IgnoringFailures(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {}
}

}  // namespace

Answer SerialCommsLink::Ask(const std::string& command, int timeout) { return m_engine().Ask(command, timeout); }
Answer SerialCommsLink::AskLine(const std::string& command, int timeout) {
    return m_engine().AskLine(command, timeout);
}
Answer SerialCommsLink::WaitFor(const std::string& prefix, int timeout) { return m_engine().WaitFor(prefix, timeout); }
Answer SerialCommsLink::WaitFor(const std::vector<std::string>& prefixes, int timeout) {
    return m_engine().WaitFor(prefixes, timeout);
}
void SerialCommsLink::SendCommandWithNoResponse(const std::string& command, bool allow_logging) {
    m_engine().SendCommandWithNoResponse(command, allow_logging);
}
void SerialCommsLink::WaitUntilReceiverIdle(int timeout) { m_engine().WaitUntilReceiverIdle(timeout); }
void SerialCommsLink::SleepProcessingEvents(int ms) { m_engine().SleepProcessingEvents(ms); }
long long SerialCommsLink::WaitExtensionMs() const { return m_engine().WaitExtensionMs(); }
SearchResult SerialCommsLink::DetectLensController(const discovery::SearchOptions& options) {
    return discovery::SearchPorts(m_engine(), options);
}
void SerialCommsLink::GetBasicInfo(s_controllerInfo& info, bool recovery_mode) {
    identification::GetBasicInfo(m_engine(), info, recovery_mode);
}
std::string SerialCommsLink::GetLibraryString() { return identification::GetLibraryString(m_engine()); }
int SerialCommsLink::GetBaud() { return m_engine().GetBaud(); }
void SerialCommsLink::ClosePort() { m_engine().ClosePort(); }
bool SerialCommsLink::IsPortOpen() { return m_engine().IsPortOpen(); }
bool SerialCommsLink::DeviceFound() { return m_engine().DeviceFound(); }
void SerialCommsLink::ForgetDevice() { m_engine().ForgetDevice(); }
void SerialCommsLink::WatchForUnit() { m_engine().WatchForUnit(); }
void SerialCommsLink::WatchPort(const std::string& path, const std::vector<int>& bauds) {
    m_engine().WatchPort(path, bauds);
}

std::string DeviceIdentity::LibraryName() const { return connected ? LibraryBaseName(libraryText) : std::string(); }
std::string DeviceIdentity::LibraryLetterVersion() const {
    return connected ? TOVLensController::LibraryLetterVersion(libraryText) : std::string();
}

DeviceSession::DeviceSession(std::unique_ptr<DeviceLink> link, std::unique_ptr<DeviceSessionHost> host)
    : m_linkOwned(std::move(link)), m_hostOwned(std::move(host)), m_link(*m_linkOwned), m_host(*m_hostOwned) {}

void DeviceSession::Update(int parts, const std::function<void(DeviceIdentity&)>& change) {
    DeviceIdentity shown;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        change(m_identity);
        shown = m_identity;
    }
    if (parts != 0) m_host.ShowIdentity(shown, parts);
}

DeviceIdentity DeviceSession::Identity() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_identity;
}

SearchResult DeviceSession::LastSearch() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastSearch;
}

bool DeviceSession::Connected() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_identity.connected;
}

ConnectionState DeviceSession::State() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

void DeviceSession::Publish(const std::function<void(ConnectionState&)>& change) {
    ConnectionState now;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ConnectionState next = m_state;
        change(next);
        if (next == m_state) return;
        m_state = next;
        now = next;
    }
    m_host.ShowConnectionState(now);
}

bool DeviceSession::NewLibraryFeatures() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_identity.newLibraryFeatures;
}

std::string DeviceSession::Detect(const std::vector<std::string>& args, bool extended_baud_rates,
                                  const std::optional<std::vector<std::string>>& ports_to_ignore, bool manual) {
    // A search can be asked for again while one runs, through the events that
    // the running search's waits process.
    if (m_detecting) return std::string(kAlreadyDetectingResult);

    std::string result(kDeviceNotDetectedResult);
    m_detecting = true;
    struct ClearDetecting {
        std::atomic<bool>& flag;
        ~ClearDetecting() { flag = false; }
    } clearDetecting{m_detecting};

    // Nothing of the previous device survives a new search. The library
    // features belong to the device that offered them: kept after a search
    // that finds nothing, they would make shut-down switch off reporting on a
    // device that is not there and wait for its answer.
    m_host.ForgetLens();
    Update(0, [](DeviceIdentity& id) {
        id.connected = false;
        id.newLibraryFeatures = false;
    });

    Publish([](ConnectionState& s) {
        s.phase = ConnectionState::Phase::Searching;
        s.identified = false;
        s.libraryRuns = false;
    });
    Update(0, [](DeviceIdentity& id) {
        id.libraryRevision = -1;
        id.library = DeviceIdentity::Library::Unknown;
    });

    Update(kConnection | kRevisions, [](DeviceIdentity& id) {
        ClearConnection(id);
        ClearRevisions(id);
    });
    m_host.ClearLensReadouts();
    Update(kUnitText, [](DeviceIdentity& id) { id.libraryText = std::string(kLookingText); });
    m_host.SetTitle(std::string(kWindowTitle));
    m_host.Repaint();

    discovery::SearchOptions options = SearchOptionsFromCommandLine(args);
    options.extendedBaudRates = extended_baud_rates;
    if (ports_to_ignore) options.portsToIgnore = *ports_to_ignore;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        options.lastDevice = m_searchFirst;
    }
    options.stopRequested = [this] { return m_stopSearch.load(); };
    const SearchResult search = m_link.DetectLensController(options);
    // A stop counts for the search it ended.
    m_stopSearch = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lastSearch = search;
    }

    switch (search.outcome) {
        case SearchResult::Outcome::NotFound:
            Update(kUnitText, [&](DeviceIdentity& id) { id.libraryText = NoDeviceFoundText(search); });
            Publish([](ConnectionState& s) { s.phase = ConnectionState::Phase::NoDevice; });
            Update(kConnection, ClearConnection);
            m_host.Repaint();
            if (manual && !search.givenPort.empty()) {
                const std::vector<int> bauds = search.givenBaud != -1 ? std::vector<int>{search.givenBaud}
                                               : extended_baud_rates  ? discovery::ExtendedBaudRates()
                                                                      : discovery::NormalBaudRates();
                m_link.WatchPort(GetPortDevicePath(search.givenPort), bauds);
            }
            break;
        case SearchResult::Outcome::LegacyOnly:
            Publish([](ConnectionState& s) { s.phase = ConnectionState::Phase::NoDevice; });
            m_host.ShowLegacyOnlyMessage();
            break;
        case SearchResult::Outcome::NotRun:
            Publish([](ConnectionState& s) { s.phase = ConnectionState::Phase::NoDevice; });
            break;
        case SearchResult::Outcome::Found: {
            Update(kConnection, [&](DeviceIdentity& id) {
                id.connected = true;
                id.port = search.port;
                id.baud = search.baud;
            });
            m_host.SetTitle(FoundDeviceTitle(search.port, search.baud));
            if (CommandLineActionsNeeded(args)) {
                Update(kUnitText, [](DeviceIdentity& id) { id.libraryText = std::string(kPerformingActionsText); });
                // The actions run before the identification below: the
                // platform that decides the form of an upload is the one of
                // the adapter that has just answered, told by its answer to
                // the search, never the one of a device identified earlier
                // (none at the first search of the run).
                result = m_host.RunCommandLineActions(args, NewPlatformFromVersionAnswer(search.versionAnswer));
            }
            Publish([](ConnectionState& s) { s.phase = ConnectionState::Phase::Connected; });
            Identify(args);
            if (m_link.DeviceFound()) m_host.SetPollRateForBaud(m_link.GetBaud());
            break;
        }
    }
    return result;
}

void DeviceSession::PrepareSearch(std::optional<discovery::LastDevice> first) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_searchFirst = std::move(first);
    m_stopSearch = false;
}

void DeviceSession::Identify(const std::vector<std::string>& args) { Identify(args, false); }

void DeviceSession::Identify(const std::vector<std::string>& args, bool returned) {
    const bool recovery = InArguments(args, "recovery");
    s_controllerInfo info;
    m_link.GetBasicInfo(info, recovery);
    // A device that went away during the queries has left a half-filled
    // identity: the search failed, and nothing of it is shown or offered.
    if (!m_link.IsPortOpen()) {
        EndIdentificationOfLostDevice();
        return;
    }
    // One that stopped answering has left none: the same, without any of
    // the bootloader's consequences (no library, a firmware update).
    if (info.noanswer && returned) {
        // Not a search's result: the unit had been found, was lost and came
        // back, and may have fallen silent again or answer later than its
        // identification waited. The engine keeps asking for it; its next
        // answer is checked and timed anew, and identifies it again.
        Update(0, [](DeviceIdentity& id) { id.connected = false; });
        ShowUnitGone(kLostCommunicationsText, ConnectionState::Phase::Lost);
        m_link.WatchForUnit();
        return;
    }
    if (info.noanswer) {
        EndIdentificationOfLostDevice(kStoppedAnsweringReason);
        return;
    }

    Update(kRevisions, [&](DeviceIdentity& id) {
        id.hwRev = info.hwrev;
        id.bootloaderRev = info.swrev;
        id.serialNumber = info.serialnum;
        id.libraryRevision = info.libraryrevision;
    });

    const std::string library = info.nolibrary ? std::string() : m_link.GetLibraryString();
    if (!m_link.IsPortOpen()) {
        EndIdentificationOfLostDevice();
        return;
    }
    const UnitFeatureDecision d = DecideUnitFeatures(info.nolibrary, info.swrev, library);

    Update(kUnitText, [&](DeviceIdentity& id) {
        id.libraryText = d.libraryBoxText;
        using Library = DeviceIdentity::Library;
        id.library = !d.libraryRuns ? Library::None : d.libraryValid ? Library::Runs : Library::Invalid;
    });
    Publish([&](ConnectionState& s) {
        s.identified = true;
        s.libraryRuns = d.libraryRuns;
    });

    // The zoom section is part of the newer platform's window. Rebuilding the
    // sections expands all of them; going back to the short form only happens
    // when a device of the older platform follows one of the newer.
    const bool hadZoom = m_host.ZoomShown();
    Update(0, [&](DeviceIdentity& id) { id.newPlatform = d.newPlatform; });
    if (d.showZoom || hadZoom) m_host.LayOutSections(d.showZoom);
    if (d.enableNewLibraryFeatures)
        Update(0, [&](DeviceIdentity& id) { id.newLibraryFeatures = *d.enableNewLibraryFeatures; });

    // An adapter staying in its bootloader has no lens to detect; the window
    // stays usable for a firmware update.
    if (!d.libraryRuns) return;

    m_host.DetectLens();

    Publish([&](ConnectionState& s) {
        if (d.showDistanceStops) s.distanceStopsShown = d.showDistanceStops;
        if (d.showMaster) s.masterShown = d.showMaster;
    });
}

void DeviceSession::HandleSerialEvent(LinkEvent serial_event, const std::string& additional_info) {
    switch (serial_event) {
        // The search's progress, raised on the searcher's thread: shown
        // without holding up the search.
        case LinkEvent::DetectAttempt:
            Update(kUnitText,
                   [&](DeviceIdentity& id) { id.libraryText = std::string(kLookingAttemptText) + additional_info; });
            break;
        case LinkEvent::Spontaneous:
            // Queued for the main thread: the delivery thread goes on at once.
            IgnoringFailures([&]() { m_host.HandOverLine(additional_info); });
            break;
        case LinkEvent::LegacyDevice:
            Update(kUnitText, [&](DeviceIdentity& id) {
                id.libraryText = std::string(kLegacyDevicePrefix) + PortFromPortBaud(additional_info);
            });
            break;
        case LinkEvent::TryingPort:
            Update(kConnection, [&](DeviceIdentity& id) {
                id.port = PortFromPortBaud(additional_info);
                id.baud = BaudFromPortBaud(additional_info);
            });
            break;
        case LinkEvent::LensDisconnected:
        case LinkEvent::LensConnected:
            // The same lines also arrive as spontaneous lines; the dispatcher
            // handles them there.
            break;
        case LinkEvent::DeviceReturned:
            m_host.ReidentifyLater();
            break;
        case LinkEvent::DeviceAppeared:
            m_host.SearchAgainLater();
            break;
        case LinkEvent::DeviceLost:
            Update(0, [](DeviceIdentity& id) { id.connected = false; });
            // Queued: the link's event thread never waits for the main
            // thread (a shut-down joins it from there).
            IgnoringFailures(
                [&]() { m_host.PostToMainThread([this]() { IgnoringFailures([this]() { ShowDeviceLost(); }); }); });
            break;
        case LinkEvent::SerialError:
            Update(0, [](DeviceIdentity& id) { id.connected = false; });
            IgnoringFailures(
                [&]() { m_host.PostToMainThread([this]() { IgnoringFailures([this]() { HandleSerialError(); }); }); });
            break;
        default:
            break;
    }
}

void DeviceSession::EndIdentificationOfLostDevice(std::string_view reason) {
    m_link.ForgetDevice();
    // Where it was found, for a client that names the port it lost.
    DeviceIdentity was;
    Update(0, [&was](DeviceIdentity& id) {
        was = id;
        id.connected = false;
        id.library = DeviceIdentity::Library::Unknown;
    });
    SearchResult lostHere;
    lostHere.outcome = SearchResult::Outcome::NotFound;
    lostHere.givenPort = was.port;
    lostHere.givenBaud = ParseDecimalInt(was.baud).value_or(-1);
    lostHere.reason = std::string(reason);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lastSearch = lostHere;
    }
    m_host.StopLensProcessing();
    Publish([](ConnectionState& s) {
        s.phase = ConnectionState::Phase::NoDevice;
        s.identified = false;
        s.libraryRuns = false;
    });
    Update(kConnection | kRevisions, [](DeviceIdentity& id) {
        ClearConnection(id);
        ClearRevisions(id);
    });
    SearchResult lost;
    lost.outcome = SearchResult::Outcome::NotFound;
    lost.reason = std::string(reason);
    Update(kUnitText, [&](DeviceIdentity& id) { id.libraryText = NoDeviceFoundText(lost); });
    m_host.SetTitle(std::string(kWindowTitle));
}

void DeviceSession::ReidentifyReturnedDevice(const std::vector<std::string>& args) {
    // The engine has confirmed the unit by its serial number; a search that
    // runs meanwhile identifies on its own.
    if (m_detecting) return;
    Update(0, [](DeviceIdentity& id) { id.connected = true; });
    Publish([](ConnectionState& s) {
        s.phase = ConnectionState::Phase::Connected;
        s.identified = false;
    });
    Identify(args, true);
    if (Connected()) m_host.SetPollRateForBaud(m_link.GetBaud());
}

void DeviceSession::ShowUnitGone(std::string_view text, ConnectionState::Phase phase) {
    m_host.StopLensProcessing();
    // Identifying the unit again makes it usable again.
    Publish([phase](ConnectionState& s) { s.phase = phase; });
    Update(kRevisions, ClearRevisions);
    Update(kUnitText, [text](DeviceIdentity& id) { id.libraryText = std::string(text); });
    // The title named the unit and its lens as connected.
    m_host.SetTitle(std::string(kWindowTitle));
}

void DeviceSession::ShowDeviceLost() {
    Update(0, [](DeviceIdentity& id) { id.connected = false; });
    ShowUnitGone(kLostCommunicationsText, ConnectionState::Phase::Lost);
}

void DeviceSession::HandleSerialError() {
    ShowUnitGone(kCommunicationsErrorText, ConnectionState::Phase::LinkError);
    // The user finds the device again with "Find TOV Device".
    m_link.ClosePort();
}

void DeviceSession::DeviceLost() {
    m_host.RunOnMainThread([this]() {
        Update(0, [](DeviceIdentity& id) { id.connected = false; });
        ShowUnitGone(kLostCommunicationsText, ConnectionState::Phase::Lost);
        m_link.WatchForUnit();
    });
}

void DeviceSession::ActivateLibraryFeatures(int aperture_speed) {
    if (!NewLibraryFeatures()) return;
    const int speed = LibraryApertureSpeed(aperture_speed);
    m_link.SendCommandWithNoResponse(commands::MasterMode(false), true);
    m_link.SendCommandWithNoResponse(commands::ApertureSpeed(speed), true);
    m_link.SendCommandWithNoResponse(commands::SelectReports(), true);
    m_link.SendCommandWithNoResponse(commands::ReportState(), true);
    m_link.SendCommandWithNoResponse(commands::ReportingOn(), true);
    // The answer only paces what follows; a library that stays silent here
    // still runs.
    m_link.WaitFor(std::string(commands::kOk), 1000);
}

void DeviceSession::DeactivateLibraryFeatures(int answer_wait_ms) {
    if (!NewLibraryFeatures()) return;
    // Each command waits for its own acknowledgement: with one wait for both,
    // the second "OK" can come after the next command has gone out and be
    // taken for its answer (a lens query then reads "no lens"). The two
    // waits share the time given, so a silent adapter holds no one longer.
    m_link.Ask(commands::SelectNoReports(), answer_wait_ms / 2);
    m_link.Ask(commands::ReportingOff(), answer_wait_ms - answer_wait_ms / 2);
}

void DeviceSession::ShowPortBaud(int baud) {
    std::string port;
    bool connected = false;
    Update(kConnection, [&](DeviceIdentity& id) {
        id.baud = std::to_string(baud);
        port = id.port;
        connected = id.connected;
    });
    if (connected) m_host.SetTitle(FoundDeviceTitle(port, std::to_string(baud)));
}

void DeviceSession::ScanAllDevices() {
    // A device search and the chain scan exclude each other.
    if (m_detecting.exchange(true)) return;
    m_host.StopLensProcessing();
    const ConnectionState::Phase before = State().phase;
    Publish([](ConnectionState& s) { s.phase = ConnectionState::Phase::Scanning; });
    auto ended = [this, before] {
        Publish([before](ConnectionState& s) { s.phase = before; });
        m_detecting = false;
    };
    try {
        m_host.RunChainScan(ended);
    } catch (...) {
        ended();
    }
}

}  // namespace TOVLensController
