#pragma once
// The chain scan's rules. Adapters can be chained port to port: each has
// five ports, 0 to 4, one of which leads back towards the computer, and an
// adapter forwards ("routes") commands out of another port to the adapter
// there. The scan walks that tree depth first from the adapter on the
// computer's port and logs the identity of every adapter it reaches. Here
// are the ports it tries, how deep it goes, the routing that reaches an
// adapter and the lines it writes; the walk itself is a sequence over the
// wire session built from them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chainscan {

// Every depth the scan addresses is below this; the adapter on the
// computer's port is at depth 0.
inline constexpr int kDepthLimit = 10;
inline constexpr int kPortCount = 5;

// Whether the scan looks behind the adapter at `depth`: the adapters there
// would be at depth + 1, which must stay below the limit.
bool ScansBehind(int depth);

// The commands that make the adapter at the end of `path` the addressed one,
// starting from the computer's adapter with no routing: `path[i]` is the
// port of the adapter at depth i that leads to the next one, so the adapter
// reached is at depth path.size().
std::vector<std::string> RouteCommands(const std::vector<int>& path);

// What identification found out about one adapter, as the scan logs it.
struct Identity {
    std::string hwrev;      // the hardware version answer
    std::string swrev;      // the bootloader's version; "Error" when none came
    std::string serialnum;  // the serial number answer
    bool nolibrary = true;  // no valid library runs
    std::string library;    // the library's name line; empty when no library runs

    bool operator==(const Identity&) const = default;
};

// Whether nothing at all answered identification: no hardware version, no
// serial number and no bootloader version. There is no adapter behind the
// port then, and the scan leaves that branch at once.
bool NothingAnswered(const Identity& identity);

// The five log lines of one adapter, in order, each beginning with its
// depth: ":hw:", ":sw:", ":sn:", ":lb:" (True or False), ":ln:".
std::vector<std::string> IdentityLines(int depth, const Identity& identity);

// The scan's notes in the log.
inline constexpr std::string_view kScanningAllText = "(Scanning all devices...)";
inline constexpr std::string_view kRootWithoutPortQueryText = "(QP command not supported at root device)";
inline constexpr std::string_view kFinishedText = "(Finished scanning)";
std::string ScanningFromText(int port, int depth);   // "(Scanning from port P at depth D)"
std::string NoDeviceFoundText(int port, int depth);  // "(No device found on port P at depth D)"
std::string PortQueryNotSupportedText(int depth);    // "(QP command not supported at depth D)"
std::string ExitingText(int depth);                  // "(Exiting ScanDeviceChain at depth D)"
std::string NotScanningCurrentPortText(int port);    // "(Not scanning current port P)"
std::string RoutingNotSupportedText(int depth);      // "(RT not supported at depth D)"
std::string AboutToScanText(int port, int depth);    // "(About to scan port P at depth D)"

// One adapter the scan reached: its depth, the ports that lead to it from
// the computer's adapter (RouteCommands' path; empty for that one) and its
// identity.
struct ScannedAdapter {
    int depth = 0;
    std::vector<int> path;
    Identity identity;

    bool operator==(const ScannedAdapter&) const = default;
};

// The adapter as one line of a printed tree: two spaces per depth, then the
// depth, the port path ("-" for the computer's adapter, else its ports
// joined by "."), and "hw:", "sw:", "sn:" and "ln:" with the identity
// ("0 - hw:4.2 sw:45 sn:20417 ln:Canon LC-540 Library v18",
// "    2 3.1 hw:...").
std::string TreeLine(const ScannedAdapter& adapter);

}  // namespace chainscan
