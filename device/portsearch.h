#pragma once
// The device search over the ports: the port and rate the adapter was found
// at last time first, then every port of the search probed side by side, each
// with its own transport (device/portprobe.h) and each getting the attempts
// and rates that a search one port after the other gives it. The result is
// the one that search would have ended with: the first port in list order
// that answered. The engine is then handed that port, opens it at its rate
// and keeps it as the found device's.
#include <functional>
#include <memory>

#include "device/discovery.h"
#include "device/searchresult.h"
#include "device/serialtransport.h"

class SerialComms;

namespace discovery {

enum class ProbeOrder {
    SideBySide,       // every port at once (the program's search)
    OneAfterAnother,  // one port at a time, in list order (for comparison)
};

struct PortSearchSetup {
    ProbeOrder order = ProbeOrder::SideBySide;
    // The probes' transports; none: the system's serial ports.
    std::function<std::unique_ptr<SerialTransport>()> makeTransport;
};

// Searches the ports and rates of `options` (SearchOptions::stopRequested
// ends it within a few milliseconds, as does the engine's shut-down). Raises
// the engine's TryingPort, DetectAttempt and LegacyDevice events on the
// calling thread, for the first port in list order still being probed.
// NotRun while another search runs or the engine is ending.
SearchResult SearchPorts(SerialComms& engine, const SearchOptions& options, const PortSearchSetup& setup = {});

}  // namespace discovery
