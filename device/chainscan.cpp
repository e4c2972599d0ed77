/*
 * Holds the rules and texts for walking a chain of adapters: how deep to go, which commands lead
 * to an adapter, whether anything answered there, and how the result is written out. The functions
 * keep no state and send nothing themselves; they work from the path, depth and identity they are
 * given.
 */
#include "device/chainscan.h"

#include "device/commands.h"

#include <algorithm>

namespace chainscan {

// The limit is exclusive and applies to the next level: were it 4, depth 2 would still scan behind
// itself and depth 3 would not.
bool ScansBehind(int depth) { return depth + 1 < kDepthLimit; }

// The index in the path is the depth of the hop, so {2, 5} gives port 2 at depth 0, then port 5 at
// depth 1. An empty path gives no commands.
std::vector<std::string> RouteCommands(const std::vector<int>& path) {
    std::vector<std::string> out;
    out.reserve(path.size());
    for (std::size_t depth = 0; depth < path.size(); ++depth)
        out.push_back(commands::Route(path[depth], static_cast<int>(depth)));
    return out;
}

// A software revision of "Error" counts as no answer, while the library fields are not looked at.
bool NothingAnswered(const Identity& identity) {
    return identity.hwrev.empty() && identity.serialnum.empty() &&
           (identity.swrev.empty() || identity.swrev == "Error");
}

std::vector<std::string> IdentityLines(int depth, const Identity& identity) {
    const std::string d = std::to_string(depth);
    return {d + ":hw:" + identity.hwrev, d + ":sw:" + identity.swrev, d + ":sn:" + identity.serialnum,
            d + ":lb:" + (identity.nolibrary ? "True" : "False"), d + ":ln:" + identity.library};
}

namespace {
std::string PortAtDepth(const char* what, int port, int depth) {
    return std::string("(") + what + " port " + std::to_string(port) + " at depth " + std::to_string(depth) + ")";
}
std::string AtDepth(const char* what, int depth) {
    return std::string("(") + what + " at depth " + std::to_string(depth) + ")";
}
}  // namespace

std::string ScanningFromText(int port, int depth) { return PortAtDepth("Scanning from", port, depth); }
std::string NoDeviceFoundText(int port, int depth) { return PortAtDepth("No device found on", port, depth); }
std::string PortQueryNotSupportedText(int depth) { return AtDepth("QP command not supported", depth); }
std::string ExitingText(int depth) { return AtDepth("Exiting ScanDeviceChain", depth); }
std::string NotScanningCurrentPortText(int port) { return "(Not scanning current port " + std::to_string(port) + ")"; }
std::string RoutingNotSupportedText(int depth) { return AtDepth("RT not supported", depth); }
std::string AboutToScanText(int port, int depth) { return PortAtDepth("About to scan", port, depth); }

std::string TreeLine(const ScannedAdapter& adapter) {
    std::string path;
    for (const int p : adapter.path) path += (path.empty() ? "" : ".") + std::to_string(p);
    if (path.empty()) path = "-";
    const Identity& id = adapter.identity;
    // The indent is clamped because a negative depth cast to size_t would ask for a huge string.
    // Path {2, 5} at depth 2 starts with four spaces, then "2 2.5 hw:".
    return std::string(static_cast<std::size_t>(std::max(adapter.depth, 0)) * 2, ' ') + std::to_string(adapter.depth) +
           " " + path + " hw:" + id.hwrev + " sw:" + id.swrev + " sn:" + id.serialnum + " ln:" + id.library;
}

}  // namespace chainscan
