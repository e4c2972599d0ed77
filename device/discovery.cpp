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

SearchResult Search(SerialComms& engine, const SearchOptions& options) {
    SearchResult result;
    // Only one search at a time; a second one (for instance started from a
    // window event processed during this search's waits) changes nothing.
    if (!engine.BeginSearch()) return result;

    std::vector<int> bauds = options.extendedBaudRates ? ExtendedBaudRates() : NormalBaudRates();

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
        engine.Log("(No port is searched: the port option has no value)", 2);
    } else if (portGiven) {
        const PortOptionChoice choice = ResolvePortOption(portOption, listed);
        givenPortName = choice.portName;
        if (choice.valid)
            ports.push_back({choice.decoratedName, choice.portName});
        else
            engine.Log("(No serial port numbered " + portOption + " is listed)", 2);
    } else {
        for (const auto& name : listed) ports.push_back({name, GetPortNameFromDecoratedName(name)});
    }
    if (baudOption != -1) bauds = {baudOption};

    if (engine.IsPortOpen()) engine.ClosePort();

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
        if (found || legacy || lateAdapter || engine.ShutdownRequested()) break;
        if (!portGiven) {
            bool ignored = false;
            for (const auto& name : options.portsToIgnore) ignored = ignored || name == port.decoratedName;
            if (ignored) continue;
        }
        if (port.portName.empty()) continue;
        const std::string path = GetPortDevicePath(port.portName);
        // A console or another program's port is never written to by a search
        // of its own; a port the user named is still tried.
        if (const std::string skip = PortSkipReason(path, lockPaths); !skip.empty()) {
            if (!portGiven) {
                engine.Log("(Skipping port " + port.portName + ": " + skip + ")", 2);
                continue;
            }
            reason = skip;
        }
        for (const int baud : bauds) {
            if (found || legacy || lateAdapter || engine.ShutdownRequested()) break;
            try {
                engine.SetPortName(path, port.portName);
                std::string error;
                if (!engine.SetBaudRate(baud, &error)) {
                    engine.Log("Error while setting baud rate " + std::to_string(baud) + ": " + error, 2);
                    continue;
                }
                engine.SetDtr(true);
                // Opened before the port is announced: a port that another
                // program holds is left out of a full search without a trace
                // in the window.
                bool opened = engine.IsPortOpen();
                SerialTransport::OpenFailure failure = SerialTransport::OpenFailure::None;
                if (!opened) {
                    error.clear();
                    opened = engine.OpenPort(&error);
                    if (!opened) failure = engine.LastOpenFailure();
                }
                if (!opened && !portGiven && failure == SerialTransport::OpenFailure::InUse) {
                    engine.Log("(Skipping port " + port.portName + ": " + OpenFailureReason(failure) + ")", 2);
                    break;
                }
                engine.Log("(Checking port " + port.portName + " at baud " + std::to_string(baud) + ")", 2);
                engine.RaiseSerialEvent(LinkEvent::TryingPort, port.portName + ":" + std::to_string(baud));
                if (!opened) {
                    // Nothing can answer on a port that did not open, at any
                    // rate: no attempts, no waits.
                    engine.Log("Error while opening serial port: " + DescribeOpenError(error), 2);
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
                    const std::vector<std::string> lines = engine.Listen(0).lines;
                    const long long now = sinceTurnStart();
                    for (; looked < lines.size(); ++looked)
                        if (Contains(lines[looked], commands::kVersionPrefix)) versionSeenMs.push_back(now);
                };
                const auto watchUntil = [&](long long endMs) {
                    for (;;) {
                        lookForVersionAnswers();
                        const long long left = endMs - sinceTurnStart();
                        if (left <= 0 || engine.ShutdownRequested()) break;
                        engine.SleepProcessingEvents(static_cast<int>(std::min<long long>(left, 10)));
                    }
                    lookForVersionAnswers();
                };

                for (int attempt = 1; attempt <= 5 && !engine.ShutdownRequested(); ++attempt) {
                    engine.RaiseSerialEvent(LinkEvent::DetectAttempt, std::to_string(attempt));
                    engine.Ask(commands::RouteEscape(0), 0);
                    if (recovery) engine.Ask(commands::EnterBootloader(), 0);
                    engine.Ask(commands::WorkingResponseMode(), 0);
                    engine.Ask(commands::UartTestStop(), 0);
                    versionSentMs.push_back(sinceTurnStart());
                    versionSeenMs.clear();
                    looked = 0;
                    engine.Ask(commands::VersionQuery(), VersionQueryTimeout(attempt));

                    AnswerKind kind = AnswerKind::Nothing;
                    long long answeredAfterMs = -1;
                    if (!engine.Listen(0).lines.empty()) {
                        // The first burst may be only part of the answer (or the
                        // acknowledgement of an earlier command); give the rest
                        // time, and note when version answers came: that is how
                        // late this adapter answers.
                        watchUntil(sinceTurnStart() + SettleSleepMs(attempt));
                        kind = ClassifyVersionAnswer(engine.Listen(0).lines);
                        if (kind == AnswerKind::Adapter && !versionSeenMs.empty()) {
                            // It may have been an earlier attempt's answer, late:
                            // the ones still due come before the link is used.
                            watchUntil(AnswersDueByMs(versionSentMs, versionSeenMs.front()));
                            answeredAfterMs = AnswerDelayMs(versionSentMs, versionSeenMs);
                        }
                    }
                    if (kind == AnswerKind::Adapter) {
                        found = true;
                        foundPort = port.portName;
                        foundBaud = baud;
                        foundVersion = VersionAnswerOf(engine.Listen(0).lines);
                        engine.SetLinkLatency(LatencyExtensionMs(answeredAfterMs));
                        break;
                    }
                    if (kind == AnswerKind::Legacy) {
                        engine.RaiseSerialEvent(LinkEvent::LegacyDevice, port.portName + ":" + std::to_string(baud));
                        legacy = true;
                        break;
                    }
                    engine.WaitUntilReceiverIdle(kReceiverIdleTimeoutMs);
                }
                if (!found && !legacy && portGiven && !engine.ShutdownRequested() && !versionSentMs.empty()) {
                    // An adapter on the named port that answers later than
                    // every attempt waited: found too late to be used, but the
                    // user learns why and what helps.
                    versionSeenMs.clear();
                    watchUntil(sinceTurnStart() + kLateAnswerListenMs);
                    if (!versionSeenMs.empty()) {
                        const long long lateMs = versionSeenMs.front() - versionSentMs.front();
                        reason = LateAnswerReason(lateMs);
                        engine.Log("(The adapter answered " + std::to_string(lateMs) +
                                       " ms after the first version query, too late for the search)",
                                   2);
                        lateAdapter = true;
                    }
                }
                if (!found) {
                    engine.WaitUntilReceiverIdle(kReceiverIdleTimeoutMs);
                    engine.ClosePort();
                }
            } catch (const std::exception& e) {
                engine.Log(std::string("Error while checking port ") + port.portName + ": " + e.what(), 2);
            }
        }
    }
    if (!portGiven && !anyOpened && permissionDenied)
        reason = OpenFailureReason(SerialTransport::OpenFailure::PermissionDenied);

    // An engine that is ending keeps its running mark: no search may start
    // on it, and this one has no result.
    if (!engine.EndSearch(found || legacy)) return result;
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

}  // namespace discovery
