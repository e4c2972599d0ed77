#pragma once
// The search's probe of one port: its rates in order, five attempts at each
// with the version query, over a transport of its own, so that several ports
// can be probed at once without the engine. The bytes and waits are those of
// a search one port after the other; the engine is handed only the port and
// rate that answered (device/portsearch.h).
#include <functional>
#include <memory>
#include <string>

#include "device/searchorder.h"
#include "device/serialtransport.h"

namespace discovery {

struct ProbeOutcome {
    enum class Kind {
        Nothing,      // no rate brought an answer that ends the search
        Adapter,      // an adapter answered at `baud`
        Legacy,       // a legacy adapter answered at `baud`
        LateAdapter,  // the named port's adapter answered, but later than every attempt waited
    };
    Kind kind = Kind::Nothing;
    int baud = 0;
    // Adapter: its version answer from "s:" on, and how much later than a
    // local adapter it answers (LatencyExtensionMs).
    std::string versionAnswer;
    int latencyMs = 0;
    // The port opened at some rate; why it did not, when it did not.
    bool opened = false;
    SerialTransport::OpenFailure failure = SerialTransport::OpenFailure::None;
    std::string openError;
    // A port of a list that another program holds: left alone, never announced.
    bool inUse = false;
    // LateAdapter: what the user is told.
    std::string reason;
};

struct ProbeSettings {
    bool recovery = false;  // "\rex" in every attempt
    // The one port the user named: tried even when another program holds it,
    // and listened to after its attempts for an answer that came too late.
    bool namedPort = false;
    // Added to every wait ("-addlatency").
    long long extensionMs = 0;
    // Debug log lines (thread-safe; the port's lines carry its name) and
    // the clock of their time stamps, in seconds.
    std::function<void(const std::string& line, int level)> log;
    std::function<double()> seconds;
    // The search is to end now: every wait returns within a few milliseconds.
    std::function<bool()> stopped;
    // Progress: a rate is being tried (attempt 0), then each attempt (1..5).
    std::function<void(int baud, int attempt)> progress;
    // The port's transport; none: the system's serial ports.
    std::function<std::unique_ptr<SerialTransport>()> makeTransport;
};

// Tries `turns.port` at each of `turns.bauds` until one ends the search (or
// the search is stopped). The port is closed again when it returns, also
// after a find.
ProbeOutcome ProbePort(const PortTurns& turns, const ProbeSettings& settings);

}  // namespace discovery
