/*
 * Turns a device search into plain values and keeps no state between calls. A port list is split
 * into names, PlanSearch puts the last device's port and rate ahead of the rest, and DecidingPort
 * reads the probes' verdicts in list order. Port names are compared by the node their links end
 * at, so different names of one device match.
 */
#include "device/searchorder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "device/portnames.h"

namespace discovery {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The device a name leads to after its links; empty when there is none.
std::string DeviceBehind(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    return ec ? std::string() : resolved.string();
}

}  // namespace

std::vector<std::string> SplitPortList(std::string_view value) {
    std::vector<std::string> items;
    size_t from = 0;
    for (;;) {
        // "a," takes a second round with `from` at the end: the item is empty, no comma follows,
        // and the loop ends with just "a".
        const size_t comma = value.find(',', from);
        std::string_view item =
            value.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
        while (!item.empty() && IsBlank(item.back())) item.remove_suffix(1);
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return items;
}

SearchPlan PlanSearch(const std::vector<SearchPort>& ports, const std::vector<int>& bauds,
                      const std::optional<LastDevice>& last,
                      const std::function<bool(const SearchPort& entry, const std::string& lastPort)>& samePort) {
    SearchPlan plan;
    // Also guarantees that the erase below finds its rate, as each port starts with a copy of
    // `bauds`.
    const bool rateSearched = last && std::find(bauds.begin(), bauds.end(), last->baud) != bauds.end();
    for (const SearchPort& port : ports) {
        PortTurns turns{port, bauds};
        // Only the first entry that is that port: a list that names it twice
        // still tries it first once.
        if (rateSearched && !plan.first && samePort(port, last->port)) {
            plan.first = PortTurns{port, {last->baud}};
            // With rates {9600, 115200} and last rate 9600, `first` gets {9600} and this entry
            // keeps {115200}.
            turns.bauds.erase(std::find(turns.bauds.begin(), turns.bauds.end(), last->baud));
            if (turns.bauds.empty()) continue;
        }
        plan.ports.push_back(std::move(turns));
    }
    return plan;
}

int DecidingPort(const std::vector<PortVerdict>& verdicts) {
    for (size_t i = 0; i < verdicts.size(); ++i) {
        // A pending port hides later ones: {Nothing, Pending, Decisive} is undecided, {Nothing,
        // Decisive, Pending} gives 1.
        if (verdicts[i] == PortVerdict::Pending) return kStillUndecided;
        if (verdicts[i] == PortVerdict::Decisive) return static_cast<int>(i);
    }
    return kNoPortDecided;
}

std::string GetStablePortName(const std::string& devicePath, const std::string& portName, const std::string& byIdDir) {
    const std::string device = DeviceBehind(devicePath);
    // Without this, a dangling link, which also resolves to empty, would match below.
    if (device.empty()) return portName;
    std::error_code ec;
    std::vector<std::string> links;
    // A directory that is missing or can't be read ends the loop through `ec` instead of throwing.
    for (std::filesystem::directory_iterator it(byIdDir, ec), end; !ec && it != end; it.increment(ec))
        if (DeviceBehind(it->path().string()) == device) links.push_back(it->path().string());
    if (links.empty()) return portName;
    // One device can have several links (an interface number in each); the
    // same one is chosen every time.
    std::sort(links.begin(), links.end());
    return links.front();
}

bool IsRememberedPort(const std::string& portName, const std::string& devicePath, const std::string& remembered) {
    if (remembered.empty()) return false;
    // Matches by text even when the device node is gone.
    if (portName == remembered) return true;
    const std::string device = DeviceBehind(devicePath);
    // Two names that both fail to resolve must not count as equal.
    return !device.empty() && device == DeviceBehind(GetPortDevicePath(remembered));
}

}  // namespace discovery
