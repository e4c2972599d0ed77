// Device search over the system's serial ports and baud rates, and the
// identification of the adapter that answered.
#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "device/answerwait.h"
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

int LatencyExtensionMs(long long answeredAfterMs) {
    if (answeredAfterMs <= kAnswerTimeAllowanceMs) return 0;
    // Rounded up to whole 10 ms: the figure is read in slices of that size.
    return static_cast<int>((answeredAfterMs + 9) / 10 * 10);
}

long long AnswerDelayMs(const std::vector<long long>& sentMs, const std::vector<long long>& seenMs) {
    if (sentMs.empty() || seenMs.empty()) return -1;
    return std::max(0LL, seenMs.back() - sentMs.back());
}

long long AnswersDueByMs(const std::vector<long long>& sentMs, long long firstSeenMs) {
    if (sentMs.empty()) return firstSeenMs;
    const long long slowest = std::max(0LL, firstSeenMs - sentMs.front());
    // Answers come a few milliseconds apart however late the link is.
    return sentMs.back() + slowest + 50 + slowest / 10;
}

std::string LateAnswerReason(long long lateMs) {
    return "the adapter answers " + std::to_string(lateMs) + " ms late; try -addlatency";
}

AnswerKind ClassifyVersionAnswer(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (Contains(line, commands::kVersionPrefix)) return AnswerKind::Adapter;
        if (Contains(line, commands::kLegacyBanner)) return AnswerKind::Legacy;
    }
    return AnswerKind::Nothing;
}

std::string VersionAnswerOf(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        if (const auto at = line.find(commands::kVersionPrefix); at != std::string::npos) return line.substr(at);
    return {};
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

    StopWatchingPort();
    m_portShouldBeOpen = false;
    m_watchUnit = false;
    // A re-opened port is checked against the unit identified after this search.
    SetUnitSerialNumber({});
    // The waits of this search are the prescribed ones; the adapter found
    // sets its own extension.
    SetLinkLatency(0);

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

    if (IsPortOpen()) ClosePort();

    bool found = false;
    bool legacy = false;
    // Heard only after the attempts: no other rate is tried.
    bool lateAdapter = false;
    std::string foundPort;
    std::string foundVersion;
    int foundBaud = 0;
    // Why nothing answered, when the search knows (`reason`, above): no port
    // given, the reason the given port could not be opened (or is another
    // program's), or, in a search over every listed port that opened none of
    // them, a refused permission.
    bool anyOpened = false;
    bool permissionDenied = false;
    const PortLockPaths lockPaths = CurrentPortLockPaths();

    for (const auto& port : ports) {
        if (found || legacy || lateAdapter || m_shuttingDown) break;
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
            if (found || legacy || lateAdapter || m_shuttingDown) break;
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
                RaiseSerialEvent(LinkEvent::TryingPort, port.portName + ":" + std::to_string(baud));
                if (!opened) {
                    // Nothing can answer on a port that did not open, at any
                    // rate: no attempts, no waits.
                    Log("Error while opening serial port: " + discovery::DescribeOpenError(error), 2);
                    permissionDenied = permissionDenied || failure == SerialTransport::OpenFailure::PermissionDenied;
                    if (portGiven) reason = *OpenFailureReason(failure) ? OpenFailureReason(failure) : error;
                    break;
                }
                anyOpened = true;

                // When each attempt's version query went out and when version
                // answers were seen, in milliseconds since this turn began.
                const auto turnStart = std::chrono::steady_clock::now();
                const auto sinceTurnStart = [&] {
                    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 turnStart)
                        .count();
                };
                std::vector<long long> versionSentMs;
                std::vector<long long> versionSeenMs;
                size_t looked = 0;
                // Notes the version answers among the lines that came since the
                // last look (the lines are those since the last query).
                const auto lookForVersionAnswers = [&] {
                    const std::vector<std::string> lines = ReturnedLines();
                    const long long now = sinceTurnStart();
                    for (; looked < lines.size(); ++looked)
                        if (Contains(lines[looked], commands::kVersionPrefix)) versionSeenMs.push_back(now);
                };
                const auto watchUntil = [&](long long endMs) {
                    for (;;) {
                        lookForVersionAnswers();
                        const long long left = endMs - sinceTurnStart();
                        if (left <= 0 || m_shuttingDown) break;
                        SleepProcessingEvents(static_cast<int>(std::min<long long>(left, 10)));
                    }
                    lookForVersionAnswers();
                };

                for (int attempt = 1; attempt <= 5 && !m_shuttingDown; ++attempt) {
                    RaiseSerialEvent(LinkEvent::DetectAttempt, std::to_string(attempt));
                    SendCommand(commands::RouteEscape(0), 0);
                    if (recovery) SendCommand(commands::EnterBootloader(), 0);
                    SendCommand(commands::WorkingResponseMode(), 0);
                    SendCommand(commands::UartTestStop(), 0);
                    versionSentMs.push_back(sinceTurnStart());
                    versionSeenMs.clear();
                    looked = 0;
                    SendCommand(commands::VersionQuery(), discovery::VersionQueryTimeout(attempt));

                    discovery::AnswerKind kind = discovery::AnswerKind::Nothing;
                    long long answeredAfterMs = -1;
                    if (!ReturnedLines().empty()) {
                        // The first burst may be only part of the answer (or the
                        // acknowledgement of an earlier command); give the rest
                        // time, and note when version answers came: that is how
                        // late this adapter answers.
                        watchUntil(sinceTurnStart() + discovery::SettleSleepMs(attempt));
                        kind = discovery::ClassifyVersionAnswer(ReturnedLines());
                        if (kind == discovery::AnswerKind::Adapter && !versionSeenMs.empty()) {
                            // It may have been an earlier attempt's answer, late:
                            // the ones still due come before the link is used.
                            watchUntil(discovery::AnswersDueByMs(versionSentMs, versionSeenMs.front()));
                            answeredAfterMs = discovery::AnswerDelayMs(versionSentMs, versionSeenMs);
                        }
                    }
                    if (kind == discovery::AnswerKind::Adapter) {
                        found = true;
                        foundPort = port.portName;
                        foundBaud = baud;
                        foundVersion = discovery::VersionAnswerOf(ReturnedLines());
                        SetLinkLatency(discovery::LatencyExtensionMs(answeredAfterMs));
                        break;
                    }
                    if (kind == discovery::AnswerKind::Legacy) {
                        RaiseSerialEvent(LinkEvent::LegacyDevice, port.portName + ":" + std::to_string(baud));
                        legacy = true;
                        break;
                    }
                    WaitUntilReceiverIdle(discovery::kReceiverIdleTimeoutMs);
                }
                if (!found && !legacy && portGiven && !m_shuttingDown && !versionSentMs.empty()) {
                    // An adapter on the named port that answers later than
                    // every attempt waited: found too late to be used, but the
                    // user learns why and what helps.
                    versionSeenMs.clear();
                    watchUntil(sinceTurnStart() + discovery::kLateAnswerListenMs);
                    if (!versionSeenMs.empty()) {
                        const long long lateMs = versionSeenMs.front() - versionSentMs.front();
                        reason = discovery::LateAnswerReason(lateMs);
                        Log("(The adapter answered " + std::to_string(lateMs) +
                                " ms after the first version query, too late for the search)",
                            2);
                        lateAdapter = true;
                    }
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
        result.versionAnswer = foundVersion;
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

AnswerWaitOptions SerialComms::IdentificationWaits() {
    AnswerWaitOptions options;
    options.log = [this](const std::string& line, int level) { Log(line, level); };
    options.cancelled = [this] { return m_shuttingDown.load(); };
    return options;
}

std::optional<std::string> SerialComms::Ask(const std::string& command, commands::AnswerForm form, int timeout) {
    return AskForAnswer(*this, command, form, timeout, IdentificationWaits());
}

void SerialComms::Resynchronise() {
    // The adapter answers in order: once the acknowledgement of this command
    // has come, whatever an earlier command still had to say has come before
    // it, and the next command's lines are its own.
    SendCommand(commands::WorkingResponseMode(), 0);
    WaitForAnyAnswer({std::string(commands::kOk)}, 50);
}

std::optional<std::string> SerialComms::AskTwice(const std::string& command, commands::AnswerForm form, int timeout) {
    if (auto answer = Ask(command, form, timeout)) return answer;
    if (m_shuttingDown.load()) return std::nullopt;
    // A lost line (or one that came too late) is asked for once more, after
    // the late one, if any, has been put behind.
    Log("No answer to " + std::string(commands::Word(command)) + ", asking once more", 2);
    Resynchronise();
    return Ask(command, form, timeout);
}

bool SerialComms::WaitForAnyAnswer(const std::vector<std::string>& prefixes, int timeout) {
    // A wait also ends with a receive pass that brought some other line (a
    // late answer of an earlier query on a slow link): the time left is
    // waited for again, the lines collected so far still count. So does an
    // answer that came before the wait began: the send before it waits the
    // connection's extension too, which on a link measured as slow (or with
    // the user's extra wait) is longer than a quick answer takes.
    const auto start = std::chrono::steady_clock::now();
    const long long limit = static_cast<long long>(timeout);
    for (;;) {
        const long long elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (WaitForPrefixes(prefixes, static_cast<int>(std::max<long long>(limit - elapsed, 0)), true)) return true;
        if (m_shuttingDown.load() || !IsPortOpen() ||
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() >=
                limit)
            return false;
    }
}

bool SerialComms::GetLibraryNumericalVersion(s_controllerInfo& info) {
    // The waits only give the adapter time to answer; their results do not
    // matter. On a late link the answer comes during the send's own wait,
    // which is then time enough.
    SendCommand(commands::UartTestStop(), 0);
    WaitForAnyAnswer({std::string(commands::kOk)}, 50);
    SendCommand(commands::WorkingResponseMode(), 0);
    WaitForAnyAnswer({std::string(commands::kOk)}, 50);
    WaitForResponse(std::string(commands::kDone), 50);
    const std::optional<std::string> answer = AskTwice(commands::VersionQuery(), commands::AnswerForm::Version, 200);
    if (!answer) return false;
    info.libraryrevision = discovery::ParseLibraryRevision(*answer);
    return true;
}

void SerialComms::GetBasicInfo(s_controllerInfo& info, bool recovery_mode) {
    info.nolibrary = false;
    info.nodevice = false;
    info.noanswer = false;

    // Without a version answer nothing is known about what runs on the
    // adapter, least of all that its library is too old: it is left alone.
    if (!GetLibraryNumericalVersion(info)) {
        Log("The adapter stopped answering during identification", 2);
        info.noanswer = true;
        return;
    }

    // Libraries before 18 cannot report the bootloader's version themselves, so
    // the adapter is taken into its bootloader and asked there. It only goes
    // there when a version answer has said that such a library runs.
    bool inBootloader = false;
    bool enteredBootloader = false;
    if (info.libraryrevision < 18) {
        AskLine(commands::UartTestStop(), 50);
        std::optional<std::string> answer = Ask(commands::VersionQuery(), commands::AnswerForm::Version, 200);
        const bool libraryRuns =
            answer ? !commands::ParseBootloaderVersion(*answer).has_value() : info.libraryrevision != -1;
        if (libraryRuns) {
            SendCommand(commands::EnterBootloader(), 5000);
            WaitForAnyAnswer({std::string(commands::kInBootloader)}, 1000);
            SendCommand(commands::WorkingResponseMode(), 0);
            WaitForAnyAnswer({std::string(commands::kOk)}, 50);
            answer = AskTwice(commands::VersionQuery(), commands::AnswerForm::Version, 200);
            enteredBootloader = true;
        } else if (!answer) {
            answer = AskTwice(commands::VersionQuery(), commands::AnswerForm::Version, 200);
        }
        info.swrev = answer ? commands::ParseBootloaderVersion(*answer).value_or("Error") : "Error";
        if (info.libraryrevision == -1) info.nolibrary = true;
        inBootloader = true;
    } else {
        info.swrev = AskTwice(commands::BootloaderVersionQuery(), commands::AnswerForm::Revision, 50).value_or("");
    }

    const std::optional<std::string> hwrev =
        AskTwice(commands::HardwareVersionQuery(), commands::AnswerForm::Revision, 50);
    const std::optional<std::string> serial =
        AskTwice(commands::SerialNumberQuery(), commands::AnswerForm::SerialNumber, 50);
    info.hwrev = hwrev.value_or("");
    info.serialnum = serial.value_or("");
    SetUnitSerialNumber(info.serialnum);
    if (!hwrev && !serial) {
        // It answered its version and then nothing more: it has stopped.
        // A library it was taken out of is started again on the way out.
        Log("The adapter stopped answering during identification", 2);
        if (enteredBootloader) SendCommandWithNoResponse(commands::StartLibrary());
        info.noanswer = true;
        return;
    }

    if (recovery_mode) {
        if (!inBootloader) SendCommandWithNoResponse(commands::EnterBootloader());
        info.nolibrary = true;
        return;
    }

    if (!inBootloader) return;

    // Start the library again from the bootloader.
    SendCommand(commands::StartLibrary(), 0);
    info.nolibrary = true;
    if (WaitForAnyAnswer(commands::LibraryStartAnswers(), 5000)) {
        info.nolibrary = false;
    } else {
        if (InResponses(std::string(commands::kNoLibraryFound)) || InResponses(std::string(commands::kInBootloader)) ||
            InResponses(commands::ErrorAnswer(commands::kErrNoLibrary)))
            return;
        AskLine(commands::VersionQuery(), 0);
        const Answer version = WaitFor(std::string(commands::kVersionPrefix), 2000);
        for (const auto& line : version.lines) {
            if (commands::MentionsBootloaderVersion(line)) info.nolibrary = true;
            if (commands::MentionsLibraryVersion(line)) info.nolibrary = false;
        }
    }
    if (!info.nolibrary) GetLibraryNumericalVersion(info);
}

std::string SerialComms::GetLibraryString() {
    return Ask(commands::LibraryNameQuery(), commands::AnswerForm::LibraryName, 2000).value_or("");
}
