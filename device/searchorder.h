#pragma once
// The order of a device search as values: which ports it covers (the
// system's list, or the ports the command line names), the port and rate of
// the adapter found last time, tried before everything else, and which
// port's outcome decides once the ports have been probed side by side.
// Nothing here opens a port.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery {

// One entry of the search list: the decorated name (matched against the
// ignore list) and the name shown in events and results; the device path
// follows from the name (GetPortDevicePath).
struct SearchPort {
    std::string decoratedName;
    std::string portName;
};

// The port option's value as a list: the items between commas, blanks around
// them dropped, empty items left out ("ttyUSB0, ttyUSB1" -> ttyUSB0, ttyUSB1).
std::vector<std::string> SplitPortList(std::string_view value);

// Where the adapter was found last time: its port by a name that survives
// re-plugging (GetStablePortName) and its rate.
struct LastDevice {
    std::string port;
    int baud = 0;
    bool operator==(const LastDevice&) const = default;
};

// One port's share of a search: the rates it is tried at, in order.
struct PortTurns {
    SearchPort port;
    std::vector<int> bauds;
};

// What a search tries: `first` alone (the last device's port at its rate,
// when that port is among `ports` and that rate among the rates), then every
// port of `ports` with its rates; the last device's port there without the
// rate already tried (left out when it has none left).
struct SearchPlan {
    std::optional<PortTurns> first;
    std::vector<PortTurns> ports;
};

// `samePort` says whether a list entry is the port named by LastDevice::port.
SearchPlan PlanSearch(const std::vector<SearchPort>& ports, const std::vector<int>& bauds,
                      const std::optional<LastDevice>& last,
                      const std::function<bool(const SearchPort& entry, const std::string& lastPort)>& samePort);

// How far the probe of one port has come.
enum class PortVerdict {
    Pending,   // still being probed
    Nothing,   // done: nothing there that ends the search
    Decisive,  // done: an adapter (or a legacy one, or one answering too late) ends the search here
};
inline constexpr int kNoPortDecided = -1;  // every port done, none decisive
inline constexpr int kStillUndecided = -2;
// The port whose outcome a search one port after the other would have ended
// with: the first decisive one with every port before it done. Later ports
// may still be pending; they no longer matter.
int DecidingPort(const std::vector<PortVerdict>& verdicts);

// The name a port is remembered by: the /dev/serial/by-id link that leads to
// the same device as `devicePath` when there is one (it names the adapter's
// USB interface, not the order it was plugged in), else `portName`.
std::string GetStablePortName(const std::string& devicePath, const std::string& portName,
                              const std::string& byIdDir = "/dev/serial/by-id");

// True when the port `portName` (opened at `devicePath`) is the one
// remembered as `remembered`: the same text, or names that lead to the same
// device node.
bool IsRememberedPort(const std::string& portName, const std::string& devicePath, const std::string& remembered);

}  // namespace discovery
