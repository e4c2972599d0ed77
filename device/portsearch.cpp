// The device search over the ports, side by side, and its hand-over to the
// engine.
#include "device/portsearch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/portlocks.h"
#include "device/portnames.h"
#include "device/portprobe.h"
#include "device/searchorder.h"
#include "device/serialcomms.h"

namespace discovery {

namespace {

using Clock = std::chrono::steady_clock;

// Marks the search running and leaves the engine as a search starts; the
// probes open the ports themselves, the engine's own included. False while
// a search runs or the engine is ending.
bool BeginPortSearch(SerialComms& engine) {
    if (engine.ShutdownRequested() || !engine.BeginSearch()) return false;
    if (engine.IsPortOpen()) engine.ClosePort();
    return true;
}

// What the probe found, handed to the engine: an adapter's port is opened
// at its rate and kept as the found device's, its waits extended by how
// late it answered; a legacy adapter's is only named, for the checker to
// open again. False when the engine is ending or the port does not open.
bool EndPortSearch(SerialComms& engine, const std::optional<ProbeOutcome>& found, const std::string& portName,
                   std::string* error) {
    bool keep = false;
    if (found && !engine.ShutdownRequested()) {
        engine.SetPortName(GetPortDevicePath(portName), portName);
        keep = engine.SetBaudRate(found->baud, error);
        engine.SetDtr(true);
        if (found->kind == ProbeOutcome::Kind::Adapter) {
            keep = keep && engine.OpenPort(error);
            if (keep)
                engine.SetLinkLatency(found->latencyMs);
            else
                engine.Log("Error while opening serial port: " + (error ? *error : std::string()), 2);
        }
    }
    return engine.EndSearch(keep) && (!found || keep);
}

// The probes of one phase of a search and what they have got to.
class ProbeRun {
public:
    ProbeRun(SerialComms& engine, std::vector<PortTurns> ports, const ProbeSettings& base,
             std::function<bool()> stopped)
        : m_engine(engine),
          m_ports(std::move(ports)),
          m_base(base),
          m_stopped(std::move(stopped)),
          m_verdicts(m_ports.size(), PortVerdict::Pending),
          m_outcomes(m_ports.size()),
          m_progress(m_ports.size(), {0, -1}) {}

    // Probes the ports (all at once, or one after the other) until the one
    // that decides is known, or the search is stopped; returns its index,
    // or kNoPortDecided.
    int Run(ProbeOrder order) {
        std::vector<std::thread> threads;
        if (order == ProbeOrder::SideBySide) {
            for (size_t i = 0; i < m_ports.size(); ++i) threads.emplace_back([this, i] { Probe(i); });
        } else {
            threads.emplace_back([this] {
                for (size_t i = 0; i < m_ports.size(); ++i) {
                    Probe(i);
                    std::lock_guard lock(m_lock);
                    if (m_verdicts[i] == PortVerdict::Decisive || m_stopped()) {
                        // The ports after it are never tried.
                        for (size_t j = i + 1; j < m_ports.size(); ++j) m_verdicts[j] = PortVerdict::Nothing;
                        break;
                    }
                }
            });
        }
        int decided = kStillUndecided;
        int shownPort = -1;
        std::pair<int, int> shown{0, -1};
        std::unique_lock lock(m_lock);
        for (;;) {
            decided = DecidingPort(m_verdicts);
            if (decided != kStillUndecided || m_stopped()) break;
            // The window follows the first port still being probed: its
            // outcome is the next that counts.
            const int lead = static_cast<int>(std::find(m_verdicts.begin(), m_verdicts.end(), PortVerdict::Pending) -
                                              m_verdicts.begin());
            const std::pair<int, int> now = m_progress[static_cast<size_t>(lead)];
            if (now.second >= 0 && (lead != shownPort || now != shown)) {
                const bool newTurn = lead != shownPort || now.first != shown.first || now.second == 0;
                const std::string name = m_ports[static_cast<size_t>(lead)].port.portName;
                shownPort = lead;
                shown = now;
                lock.unlock();
                if (newTurn) m_engine.RaiseSerialEvent(LinkEvent::TryingPort, name + ":" + std::to_string(now.first));
                if (now.second > 0) m_engine.RaiseSerialEvent(LinkEvent::DetectAttempt, std::to_string(now.second));
                lock.lock();
                continue;
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        // The ports after the deciding one no longer matter.
        m_stopAfter = decided >= 0 ? decided : -1;
        lock.unlock();
        for (auto& t : threads) t.join();
        return decided >= 0 ? decided : kNoPortDecided;
    }

    const PortTurns& Port(size_t i) const { return m_ports[i]; }
    const ProbeOutcome& Outcome(size_t i) const { return m_outcomes[i]; }
    size_t Size() const { return m_ports.size(); }

private:
    void Probe(size_t i) {
        ProbeSettings settings = m_base;
        settings.stopped = [this, i] { return m_stopped() || static_cast<int>(i) > m_stopAfter.load(); };
        settings.progress = [this, i](int baud, int attempt) {
            {
                std::lock_guard lock(m_lock);
                m_progress[i] = {baud, attempt};
            }
            m_changed.notify_all();
        };
        ProbeOutcome outcome = ProbePort(m_ports[i], settings);
        {
            std::lock_guard lock(m_lock);
            m_verdicts[i] = outcome.kind == ProbeOutcome::Kind::Nothing ? PortVerdict::Nothing : PortVerdict::Decisive;
            m_outcomes[i] = std::move(outcome);
        }
        m_changed.notify_all();
    }

    SerialComms& m_engine;
    const std::vector<PortTurns> m_ports;
    const ProbeSettings m_base;
    const std::function<bool()> m_stopped;
    std::atomic<int> m_stopAfter{INT_MAX};
    std::mutex m_lock;  // the three vectors below
    std::condition_variable m_changed;
    std::vector<PortVerdict> m_verdicts;
    std::vector<ProbeOutcome> m_outcomes;
    std::vector<std::pair<int, int>> m_progress;  // (baud, attempt), attempt -1 before the first rate
};

}  // namespace

SearchResult SearchPorts(SerialComms& engine, const SearchOptions& options, const PortSearchSetup& setup) {
    SearchResult result;
    if (!BeginPortSearch(engine)) return result;
    const auto stopped = [&engine, &options] {
        return engine.ShutdownRequested() || (options.stopRequested && options.stopRequested());
    };

    std::vector<int> bauds = options.extendedBaudRates ? ExtendedBaudRates() : NormalBaudRates();
    const std::vector<std::string> items = SplitPortList(options.port);
    // A "p" whose value is missing or empty (an unset shell variable) limits
    // the search all the same: to no port, never to every port.
    const bool portGiven = options.portGiven || !options.port.empty();
    // Several ports named are searched as the system's list would be; the
    // one port named is tried whatever stands in its way, and watched.
    const bool namedPort = portGiven && items.size() == 1;
    // A "p" that names devices only needs no system list (listing may open ports).
    const bool numberGiven = std::any_of(items.begin(), items.end(), [](const std::string& item) {
        return item.find_first_not_of("0123456789") == std::string::npos;
    });
    const std::vector<std::string> listed = portGiven && !numberGiven ? std::vector<std::string>{} : ListSerialPorts();
    std::vector<SearchPort> ports;
    std::string givenPortName;
    std::string reason;
    if (portGiven && items.empty()) {
        reason = "no port was given";
        engine.Log("(No port is searched: the port option has no value)", 2);
    } else if (portGiven) {
        for (const std::string& item : items) {
            const PortOptionChoice choice = ResolvePortOption(item, listed);
            if (namedPort) givenPortName = choice.portName;
            if (choice.valid)
                ports.push_back({choice.decoratedName, choice.portName});
            else
                engine.Log("(No serial port numbered " + item + " is listed)", 2);
        }
    } else {
        for (const auto& name : listed) ports.push_back({name, GetPortNameFromDecoratedName(name)});
    }
    if (options.baud != -1) bauds = {options.baud};

    // The ports probed: not the ignored ones, nor a console or another
    // program's port, unless it is the one port named.
    const PortLockPaths lockPaths = CurrentPortLockPaths();
    std::vector<SearchPort> searched;
    for (const SearchPort& port : ports) {
        if (!namedPort && std::find(options.portsToIgnore.begin(), options.portsToIgnore.end(), port.decoratedName) !=
                              options.portsToIgnore.end())
            continue;
        if (port.portName.empty()) continue;
        if (const std::string skip = PortSkipReason(GetPortDevicePath(port.portName), lockPaths); !skip.empty()) {
            if (!namedPort) {
                engine.Log("(Skipping port " + port.portName + ": " + skip + ")", 2);
                continue;
            }
            reason = skip;
        }
        searched.push_back(port);
    }

    const SearchPlan plan =
        PlanSearch(searched, bauds, options.lastDevice, [](const SearchPort& entry, const std::string& last) {
            return IsRememberedPort(entry.portName, GetPortDevicePath(entry.portName), last);
        });

    ProbeSettings base;
    base.recovery = options.recovery;
    base.namedPort = namedPort;
    base.extensionMs = engine.ExtensionMs();
    base.log = [&engine](const std::string& line, int level) { engine.Log(line, level); };
    base.seconds = [&engine] { return engine.BaseTimerSeconds(); };
    base.makeTransport = setup.makeTransport;

    bool anyOpened = false;
    bool permissionDenied = false;
    std::optional<ProbeOutcome> decisive;
    std::string decisivePort;
    const auto takeIn = [&](ProbeRun& run, int decided) {
        for (size_t i = 0; i < run.Size(); ++i) {
            const ProbeOutcome& o = run.Outcome(i);
            anyOpened = anyOpened || o.opened;
            permissionDenied = permissionDenied || o.failure == SerialTransport::OpenFailure::PermissionDenied;
            if (namedPort && !o.opened && (o.failure != SerialTransport::OpenFailure::None || !o.openError.empty()))
                reason = *OpenFailureReason(o.failure) ? OpenFailureReason(o.failure) : o.openError;
        }
        if (decided >= 0) {
            decisive = run.Outcome(static_cast<size_t>(decided));
            decisivePort = run.Port(static_cast<size_t>(decided)).port.portName;
        }
    };
    if (plan.first) {
        engine.Log("(Trying the last device's port " + plan.first->port.portName + " at baud " +
                       std::to_string(plan.first->bauds.front()) + " first)",
                   2);
        ProbeRun first(engine, {*plan.first}, base, stopped);
        takeIn(first, first.Run(ProbeOrder::OneAfterAnother));
    }
    if (!decisive && !stopped() && !plan.ports.empty()) {
        ProbeRun rest(engine, plan.ports, base, stopped);
        takeIn(rest, rest.Run(setup.order));
    }
    if (!namedPort && !anyOpened && permissionDenied)
        reason = OpenFailureReason(SerialTransport::OpenFailure::PermissionDenied);

    const bool found = decisive && decisive->kind == ProbeOutcome::Kind::Adapter;
    const bool legacy = decisive && decisive->kind == ProbeOutcome::Kind::Legacy;
    if (legacy && !stopped())
        engine.RaiseSerialEvent(LinkEvent::LegacyDevice, decisivePort + ":" + std::to_string(decisive->baud));
    if (decisive && decisive->kind == ProbeOutcome::Kind::LateAdapter) reason = decisive->reason;
    const bool userStop = !engine.ShutdownRequested() && stopped();
    if (userStop) {
        engine.Log("(The search was stopped)", 2);
        reason = "the search was stopped";
    }

    std::optional<ProbeOutcome> hand;
    if ((found || legacy) && !userStop) hand = decisive;
    std::string openError;
    const bool handed = EndPortSearch(engine, hand, decisivePort, &openError);
    if (engine.ShutdownRequested()) return result;
    if (hand && handed && found) {
        result.outcome = SearchResult::Outcome::Found;
        result.port = decisivePort;
        result.baud = std::to_string(decisive->baud);
        result.versionAnswer = decisive->versionAnswer;
    } else if (hand && handed && legacy) {
        result.outcome = SearchResult::Outcome::LegacyOnly;
    } else {
        result.outcome = SearchResult::Outcome::NotFound;
        if (hand && !handed) reason = DescribeOpenError(openError);
        if (portGiven && namedPort) result.givenPort = givenPortName;
        result.givenBaud = options.baud;
        result.reason = reason;
    }
    return result;
}

}  // namespace discovery
