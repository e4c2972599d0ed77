// Device search over the system's serial ports and baud rates, and the
// identification of the adapter that answered.
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "device/commands.h"
#include "device/discovery.h"
#include "device/portlocks.h"
#include "device/portnames.h"
#include "device/serialcomms.h"
#include "device/serialtransport.h"

namespace {

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// One entry of the search list: the decorated name (matched against the
// ignore list) and the name shown in events and results; the device path
// follows from the name (GetPortDevicePath).
struct SearchPort {
    std::string decoratedName;
    std::string portName;
};

}  // namespace

namespace discovery {

const std::vector<int>& NormalBaudRates() {
    static const std::vector<int> rates = {115200, 19200};
    return rates;
}

const std::vector<int>& ExtendedBaudRates() {
    static const std::vector<int> rates = {230400, 115200, 57600, 38400, 19200, 9600};
    return rates;
}

int VersionQueryTimeout(int attempt) {
    if (attempt <= 2) return 400;
    if (attempt <= 4) return 800;
    return 2000;
}

int SettleSleepMs(int attempt) { return attempt * 500 - 100; }

AnswerKind ClassifyVersionAnswer(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (Contains(line, commands::kVersionPrefix)) return AnswerKind::Adapter;
        if (Contains(line, commands::kLegacyBanner)) return AnswerKind::Legacy;
    }
    return AnswerKind::Nothing;
}

int ParseLibraryRevision(std::string_view answer) { return commands::ParseLibraryVersion(answer).value_or(-1); }

std::string PortSkipReason(const std::string& devicePath, const PortLockPaths& paths) {
    if (IsSystemConsole(devicePath, paths)) return "an active system console";
    if (const int pid = LiveUucpLockOwner(devicePath, paths.lockDir))
        return "in use by another program (process " + std::to_string(pid) + ", " +
               UucpLockFilePath(devicePath, paths.lockDir) + ")";
    return {};
}

std::string DescribeOpenError(const std::string& error) {
    std::string lower;
    for (char c : error) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (Contains(lower, "permission denied") && !Contains(lower, "dialout"))
        return error + " (the user must be a member of the dialout group to use serial ports)";
    return error;
}

}  // namespace discovery

// Sleeps without leaving the window frozen: on the UI thread pending events
// are processed between the short sleeps.
void SerialComms::SleepProcessingEvents(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || m_shuttingDown) break;
        PumpOrSleep(static_cast<int>(left < 10 ? left : 10));
    }
}

SearchResult SerialComms::DetectLensController(const discovery::SearchOptions& options) {
    SearchResult result;
    // Only one search at a time; a second one (for instance started from a
    // window event processed during this search's waits) changes nothing.
    bool expected = false;
    if (!m_inDetectionRoutine.compare_exchange_strong(expected, true)) return result;

    m_portShouldBeOpen = false;
    // A re-opened port is checked against the unit identified after this search.
    SetUnitSerialNumber({});

    std::vector<int> bauds = options.extendedBaudRates ? discovery::ExtendedBaudRates() : discovery::NormalBaudRates();

    const std::string& portOption = options.port;
    // A "p" whose value is missing or empty (an unset shell variable) limits
    // the search all the same: to no port, never to every port.
    const bool portGiven = options.portGiven || !portOption.empty();
    // A "p" that names a device, or has no value, needs no system list
    // (listing may open ports).
    const bool namesDevice =
        portGiven && (portOption.empty() || portOption.find_first_not_of("0123456789") != std::string::npos);
    const std::vector<std::string> listed = namesDevice ? std::vector<std::string>{} : ListSerialPorts();
    std::vector<SearchPort> ports;
    const int baudOption = options.baud;
    const bool recovery = options.recovery;
    std::string givenPortName;
    std::string reason;
    if (portGiven && portOption.empty()) {
        reason = "no port was given";
        Log("(No port is searched: the port option has no value)", 2);
    } else if (portGiven) {
        const PortOptionChoice choice = ResolvePortOption(portOption, listed);
        givenPortName = choice.portName;
        if (choice.valid)
            ports.push_back({choice.decoratedName, choice.portName});
        else
            Log("(No serial port numbered " + portOption + " is listed)", 2);
    } else {
        for (const auto& name : listed) ports.push_back({name, GetPortNameFromDecoratedName(name)});
    }
    if (baudOption != -1) bauds = {baudOption};

    m_lensConnected = false;

    if (IsPortOpen()) ClosePort();

    bool found = false;
    bool legacy = false;
    std::string foundPort;
    int foundBaud = 0;
    // Why nothing answered, when the search knows (`reason`, above): no port
    // given, the reason the given port could not be opened (or is another
    // program's), or, in a search over every listed port that opened none of
    // them, a refused permission.
    bool anyOpened = false;
    bool permissionDenied = false;
    const PortLockPaths lockPaths = CurrentPortLockPaths();

    for (const auto& port : ports) {
        if (found || legacy || m_shuttingDown) break;
        if (!portGiven) {
            bool ignored = false;
            for (const auto& name : options.portsToIgnore) ignored = ignored || name == port.decoratedName;
            if (ignored) continue;
        }
        if (port.portName.empty()) continue;
        const std::string path = GetPortDevicePath(port.portName);
        // A console or another program's port is never written to by a search
        // of its own; a port the user named is still tried.
        if (const std::string skip = discovery::PortSkipReason(path, lockPaths); !skip.empty()) {
            if (!portGiven) {
                Log("(Skipping port " + port.portName + ": " + skip + ")", 2);
                continue;
            }
            reason = skip;
        }
        for (const int baud : bauds) {
            if (found || legacy || m_shuttingDown) break;
            try {
                SetPortName(path, port.portName);
                std::string error;
                if (!SetBaudRate(baud, &error)) {
                    Log("Error while setting baud rate " + std::to_string(baud) + ": " + error, 2);
                    continue;
                }
                SetDtr(true);
                // Opened before the port is announced: a port that another
                // program holds is left out of a full search without a trace
                // in the window.
                bool opened = IsPortOpen();
                SerialTransport::OpenFailure failure = SerialTransport::OpenFailure::None;
                if (!opened) {
                    error.clear();
                    opened = OpenPort(&error);
                    if (!opened) failure = m_serialPort->lastOpenFailure();
                }
                if (!opened && !portGiven && failure == SerialTransport::OpenFailure::InUse) {
                    Log("(Skipping port " + port.portName + ": " + OpenFailureReason(failure) + ")", 2);
                    break;
                }
                Log("(Checking port " + port.portName + " at baud " + std::to_string(baud) + ")", 2);
                RaiseSerialEvent(EVT_TRYING_PORT, port.portName + ":" + std::to_string(baud));
                if (!opened) {
                    // Nothing can answer on a port that did not open, at any
                    // rate: no attempts, no waits.
                    Log("Error while opening serial port: " + discovery::DescribeOpenError(error), 2);
                    permissionDenied = permissionDenied || failure == SerialTransport::OpenFailure::PermissionDenied;
                    if (portGiven) reason = *OpenFailureReason(failure) ? OpenFailureReason(failure) : error;
                    break;
                }
                anyOpened = true;

                for (int attempt = 1; attempt <= 5 && !m_shuttingDown; ++attempt) {
                    RaiseSerialEvent(EVT_DETECT_ATTEMPT, std::to_string(attempt));
                    SendCommand(commands::RouteEscape(0), 0);
                    if (recovery) SendCommand(commands::EnterBootloader(), 0);
                    SendCommand(commands::WorkingResponseMode(), 0);
                    SendCommand(commands::UartTestStop(), 0);
                    SendCommand(commands::VersionQuery(), discovery::VersionQueryTimeout(attempt));

                    discovery::AnswerKind kind = discovery::AnswerKind::Nothing;
                    if (!ReturnedLines().empty()) {
                        // The first burst may be only part of the answer (or the
                        // acknowledgement of an earlier command); give the rest time.
                        SleepProcessingEvents(discovery::SettleSleepMs(attempt));
                        kind = discovery::ClassifyVersionAnswer(ReturnedLines());
                    }
                    if (kind == discovery::AnswerKind::Adapter) {
                        found = true;
                        foundPort = port.portName;
                        foundBaud = baud;
                        break;
                    }
                    if (kind == discovery::AnswerKind::Legacy) {
                        RaiseSerialEvent(EVT_LEGACY_DEVICE, port.portName + ":" + std::to_string(baud));
                        legacy = true;
                        break;
                    }
                    WaitUntilReceiverIdle(discovery::kReceiverIdleTimeoutMs);
                }
                if (!found) {
                    WaitUntilReceiverIdle(discovery::kReceiverIdleTimeoutMs);
                    ClosePort();
                }
            } catch (const std::exception& e) {
                Log(std::string("Error while checking port ") + port.portName + ": " + e.what(), 2);
            }
        }
    }
    if (!portGiven && !anyOpened && permissionDenied)
        reason = OpenFailureReason(SerialTransport::OpenFailure::PermissionDenied);

    if (found || legacy) m_portShouldBeOpen = true;

    if (m_shuttingDown) {
        // The running mark stays: no search may start on an engine that is ending.
        m_portShouldBeOpen = false;
        return result;
    }

    m_inDetectionRoutine = false;
    if (found) {
        result.outcome = SearchResult::Outcome::Found;
        result.port = foundPort;
        result.baud = std::to_string(foundBaud);
    } else if (legacy) {
        result.outcome = SearchResult::Outcome::LegacyOnly;
    } else {
        result.outcome = SearchResult::Outcome::NotFound;
        if (portGiven) result.givenPort = givenPortName;
        result.givenBaud = baudOption;
        result.reason = reason;
    }
    return result;
}

void SerialComms::GetLibraryNumericalVersion(s_controllerInfo& info) {
    // The waits only give the adapter time to answer; their results do not matter.
    SendCommand(commands::UartTestStop(), 0);
    WaitForResponse(std::string(commands::kOk), 50);
    SendCommand(commands::WorkingResponseMode(), 0);
    WaitForResponse(std::string(commands::kOk), 50);
    WaitForResponse(std::string(commands::kDone), 50);
    const std::string answer = SendCommandWithSingleLineResponse(commands::VersionQuery(), 200);
    info.libraryrevision = discovery::ParseLibraryRevision(answer);
}

void SerialComms::GetBasicInfo(s_controllerInfo& info, bool recovery_mode) {
    info.nolibrary = false;
    info.nodevice = false;

    GetLibraryNumericalVersion(info);

    // Libraries before 18 cannot report the bootloader's version themselves, so
    // the adapter is taken into its bootloader and asked there.
    bool inBootloader = false;
    if (info.libraryrevision < 18) {
        SendCommandWithSingleLineResponse(commands::UartTestStop(), 50);
        std::string answer = SendCommandWithSingleLineResponse(commands::VersionQuery(), 200);
        if (!commands::ParseBootloaderVersion(answer)) {
            SendCommand(commands::EnterBootloader(), 5000);
            WaitForResponse(std::string(commands::kInBootloader), 1000);
            SendCommand(commands::WorkingResponseMode(), 0);
            WaitForResponse(std::string(commands::kOk), 50);
            answer = SendCommandWithSingleLineResponse(commands::VersionQuery(), 200);
        }
        info.swrev = commands::ParseBootloaderVersion(answer).value_or("Error");
        if (info.libraryrevision == -1) info.nolibrary = true;
        inBootloader = true;
    } else {
        info.swrev = SendCommandWithSingleLineResponse(commands::BootloaderVersionQuery(), 50);
    }

    info.hwrev = SendCommandWithSingleLineResponse(commands::HardwareVersionQuery(), 50);
    info.serialnum = SendCommandWithSingleLineResponse(commands::SerialNumberQuery(), 50);
    SetUnitSerialNumber(info.serialnum);

    if (recovery_mode) {
        if (!inBootloader) SendCommandWithNoResponse(commands::EnterBootloader());
        info.nolibrary = true;
        return;
    }

    if (!inBootloader) return;

    // Start the library again from the bootloader.
    SendCommand(commands::StartLibrary(), 0);
    info.nolibrary = true;
    if (WaitForResponses(commands::LibraryStartAnswers(), 5000)) {
        info.nolibrary = false;
    } else {
        if (InResponses(std::string(commands::kNoLibraryFound)) || InResponses(std::string(commands::kInBootloader)) ||
            InResponses(commands::ErrorAnswer(commands::kErrNoLibrary)))
            return;
        SendCommandWithSingleLineResponse(commands::VersionQuery(), 0);
        WaitForResponse(std::string(commands::kVersionPrefix), 2000);
        for (const auto& line : ReturnedLines()) {
            if (commands::MentionsBootloaderVersion(line)) info.nolibrary = true;
            if (commands::MentionsLibraryVersion(line)) info.nolibrary = false;
        }
    }
    if (!info.nolibrary) GetLibraryNumericalVersion(info);
}

std::string SerialComms::GetLibraryString() {
    return SendCommandWithSingleLineResponse(commands::LibraryNameQuery(), 2000);
}
