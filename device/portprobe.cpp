// One port's probe: the attempts of a device search over a transport of its
// own, read on the probing thread itself (no receive thread: a probe only
// ever waits for its own answers).
#include "device/portprobe.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/commands.h"
#include "device/discovery.h"
#include "device/portnames.h"
#include "device/posixserialtransport.h"
#include "device/trafficlog.h"

namespace discovery {

namespace {

using Clock = std::chrono::steady_clock;

// Every wait is cut into slices this long, so a stop is seen at once.
constexpr int kSliceMs = 10;

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The port's line link for one probe: sends a command and collects the
// lines that come after it, as the engine does for a search's send.
class ProbeLink {
public:
    ProbeLink(SerialTransport& transport, const std::string& portName, const ProbeSettings& settings)
        : m_port(transport), m_prefix("(" + portName + ") "), m_s(settings) {}

    bool Stopped() const { return m_s.stopped && m_s.stopped(); }
    void Log(const std::string& line, int level) const {
        if (m_s.log) m_s.log(m_prefix + line, level);
    }
    double Seconds() const { return m_s.seconds ? m_s.seconds() : 0.0; }

    // Lines received since the last send, and when each came (ms on the
    // turn's clock).
    const std::vector<std::string>& Lines() const { return m_lines; }
    const std::vector<long long>& LineTimes() const { return m_times; }

    void StartTurn() {
        m_turnStart = Clock::now();
        m_lines.clear();
        m_times.clear();
    }
    long long SinceTurnStart() const { return MsSince(m_turnStart); }

    // Sends `command` + CR and waits for the first lines of an answer, at
    // most timeout + the extension; timeout 0 waits for nothing.
    void Send(const std::string& command, int timeout) {
        // What came for the previous command belongs to it.
        ReadAvailable(Clock::now() + std::chrono::milliseconds(LineTimeoutMs()));
        m_lines.clear();
        m_times.clear();
        Log("Sending Command: " + command, 1);
        if (m_port.isOpen()) {
            Log(trafficlog::TransmitLine(command, Seconds()), 1);
            if (!m_port.write(command + "\r", 500)) Log("(Writing to the port failed)", 2);
        }
        const long long waitLimit = timeout + m_s.extensionMs;
        if (waitLimit <= 0) return;
        const auto deadline = Clock::now() + std::chrono::milliseconds(waitLimit);
        while (m_lines.empty() && m_port.isOpen() && !Stopped()) {
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            if (WaitForBytes(static_cast<int>(std::min<long long>(left, kSliceMs)))) ReadAvailable(deadline);
        }
        if (m_lines.empty() && timeout > 0 && !Stopped()) Log(m_port.isOpen() ? "(Timeout)" : "(Port lost)", 2);
    }

    // Collects the lines that come until `endMs` on the turn's clock.
    void WatchUntil(long long endMs) {
        for (;;) {
            const long long left = endMs - SinceTurnStart();
            if (left <= 0 || Stopped() || !m_port.isOpen()) break;
            if (WaitForBytes(static_cast<int>(std::min<long long>(left, kSliceMs))))
                ReadAvailable(Clock::now() + std::chrono::milliseconds(std::max<long long>(left, 0)));
        }
    }

    // Takes the rest of an answer that is still coming, at most `timeout`
    // + the extension; a stream of lines is not waited out.
    void WaitUntilIdle(int timeout) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout + m_s.extensionMs);
        ReadAvailable(deadline);
    }

private:
    long long LineTimeoutMs() const { return m_s.extensionMs + 200; }

    // True when bytes wait; false after the slice, a stop or a lost port.
    bool WaitForBytes(int ms) {
        if (m_port.bytesWaiting() > 0 && m_pendingPartial == false) return true;
        const auto status = m_port.waitForData(ms);
        if (status == SerialTransport::WaitStatus::Data) {
            m_pendingPartial = false;
            return true;
        }
        if (status == SerialTransport::WaitStatus::Hangup) {
            Log("(The port hung up)", 2);
            m_port.close();
        }
        return false;
    }

    // Reads every whole line that has come, no longer than until `deadline`
    // for the end of a line that has begun.
    void ReadAvailable(Clock::time_point deadline) {
        while (m_port.isOpen() && m_port.bytesWaiting() > 0 && !Stopped()) {
            std::string raw;
            const auto lineDeadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(LineTimeoutMs()));
            bool whole = false;
            for (;;) {
                const long long left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(lineDeadline - Clock::now()).count();
                const auto status =
                    m_port.readLine(raw, '\r', static_cast<int>(std::clamp<long long>(left, 0, kSliceMs)));
                if (status == SerialTransport::ReadStatus::Ok) {
                    whole = true;
                    break;
                }
                if (status == SerialTransport::ReadStatus::Error || left <= 0 || Stopped()) break;
            }
            if (!whole) {
                // The start of a line whose end has not come: it stays
                // buffered, and only new bytes wake the next wait.
                m_pendingPartial = true;
                return;
            }
            Take(raw);
        }
    }

    void Take(std::string raw) {
        std::erase(raw, '\n');
        // The link is 7-bit ASCII.
        for (char& c : raw)
            if (static_cast<unsigned char>(c) > 127) c = '?';
        Log(trafficlog::ReceiveLine(raw, Seconds()), 1);
        std::string line;
        for (char c : raw)
            if (c != '\r' && c != '\n' && c != '>') line.push_back(c);
        if (line.empty()) return;
        Log("Received: " + line, 1);
        m_lines.push_back(line);
        m_times.push_back(SinceTurnStart());
    }

    SerialTransport& m_port;
    const std::string m_prefix;
    const ProbeSettings& m_s;
    Clock::time_point m_turnStart = Clock::now();
    std::vector<std::string> m_lines;
    std::vector<long long> m_times;
    bool m_pendingPartial = false;
};

// When version answers came among the lines from `from` on.
std::vector<long long> VersionTimes(const ProbeLink& link, size_t from) {
    std::vector<long long> seen;
    for (size_t i = from; i < link.Lines().size(); ++i)
        if (Contains(link.Lines()[i], commands::kVersionPrefix)) seen.push_back(link.LineTimes()[i]);
    return seen;
}

}  // namespace

ProbeOutcome ProbePort(const PortTurns& turns, const ProbeSettings& settings) {
    ProbeOutcome outcome;
    const std::string& name = turns.port.portName;
    const std::string path = GetPortDevicePath(name);
    std::unique_ptr<SerialTransport> transport =
        settings.makeTransport ? settings.makeTransport() : std::make_unique<PosixSerialTransport>();
    ProbeLink link(*transport, name, settings);
    const auto progress = [&](int baud, int attempt) {
        if (settings.progress) settings.progress(baud, attempt);
    };

    for (const int baud : turns.bauds) {
        if (outcome.kind != ProbeOutcome::Kind::Nothing || link.Stopped()) break;
        try {
            std::string error;
            if (!transport->setBaudRate(baud, &error)) {
                link.Log("Error while setting baud rate " + std::to_string(baud) + ": " + error, 2);
                continue;
            }
            transport->setDtr(true);
            // Opened before the port is announced: a port that another
            // program holds is left out of a search over a list without a
            // trace in the window.
            const bool opened = transport->open(path, &error);
            const SerialTransport::OpenFailure failure =
                opened ? SerialTransport::OpenFailure::None : transport->lastOpenFailure();
            if (!opened && !settings.namedPort && failure == SerialTransport::OpenFailure::InUse) {
                link.Log("(Skipping port " + name + ": " + OpenFailureReason(failure) + ")", 2);
                outcome.inUse = true;
                break;
            }
            link.Log("(Checking port " + name + " at baud " + std::to_string(baud) + ")", 2);
            progress(baud, 0);
            if (!opened) {
                // Nothing can answer on a port that did not open, at any
                // rate: no attempts, no waits.
                link.Log("Error while opening serial port: " + DescribeOpenError(error), 2);
                outcome.failure = failure;
                outcome.openError = error;
                break;
            }
            outcome.opened = true;

            link.StartTurn();
            // When each attempt's version query went out.
            std::vector<long long> versionSentMs;
            for (int attempt = 1; attempt <= 5 && !link.Stopped(); ++attempt) {
                progress(baud, attempt);
                link.Send(commands::RouteEscape(0), 0);
                if (settings.recovery) link.Send(commands::EnterBootloader(), 0);
                link.Send(commands::WorkingResponseMode(), 0);
                link.Send(commands::UartTestStop(), 0);
                versionSentMs.push_back(link.SinceTurnStart());
                link.Send(commands::VersionQuery(), VersionQueryTimeout(attempt));

                AnswerKind kind = AnswerKind::Nothing;
                long long answeredAfterMs = -1;
                if (!link.Lines().empty()) {
                    // The first burst may be only part of the answer (or the
                    // acknowledgement of an earlier command); the rest is
                    // given time, and when version answers came tells how
                    // late this adapter answers.
                    link.WatchUntil(link.SinceTurnStart() + SettleSleepMs(attempt));
                    kind = ClassifyVersionAnswer(link.Lines());
                    std::vector<long long> seen = VersionTimes(link, 0);
                    if (kind == AnswerKind::Adapter && !seen.empty()) {
                        // It may have been an earlier attempt's answer, late:
                        // the ones still due come before the link is used.
                        link.WatchUntil(AnswersDueByMs(versionSentMs, seen.front()));
                        answeredAfterMs = AnswerDelayMs(versionSentMs, VersionTimes(link, 0));
                    }
                }
                if (kind == AnswerKind::Adapter) {
                    outcome.kind = ProbeOutcome::Kind::Adapter;
                    outcome.baud = baud;
                    outcome.versionAnswer = VersionAnswerOf(link.Lines());
                    outcome.latencyMs = LatencyExtensionMs(answeredAfterMs);
                    break;
                }
                if (kind == AnswerKind::Legacy) {
                    outcome.kind = ProbeOutcome::Kind::Legacy;
                    outcome.baud = baud;
                    break;
                }
                link.WaitUntilIdle(kReceiverIdleTimeoutMs);
            }
            if (outcome.kind == ProbeOutcome::Kind::Nothing && settings.namedPort && !link.Stopped() &&
                !versionSentMs.empty()) {
                // An adapter on the named port that answers later than every
                // attempt waited: found too late to be used, but the user
                // learns why and what helps.
                const size_t before = link.Lines().size();
                link.WatchUntil(link.SinceTurnStart() + kLateAnswerListenMs);
                const std::vector<long long> late = VersionTimes(link, before);
                if (!late.empty()) {
                    const long long lateMs = late.front() - versionSentMs.front();
                    outcome.reason = LateAnswerReason(lateMs);
                    link.Log("(The adapter answered " + std::to_string(lateMs) +
                                 " ms after the first version query, too late for the search)",
                             2);
                    outcome.kind = ProbeOutcome::Kind::LateAdapter;
                    outcome.baud = baud;
                }
            }
            if (outcome.kind != ProbeOutcome::Kind::Adapter) link.WaitUntilIdle(kReceiverIdleTimeoutMs);
        } catch (const std::exception& e) {
            link.Log(std::string("Error while checking port ") + name + ": " + e.what(), 2);
        }
        // Closed after every rate, and after a find too: whoever uses the
        // adapter opens it again at the rate it answered at.
        transport->close();
    }
    return outcome;
}

}  // namespace discovery
