#include "app/cmdline.h"

#include <array>
#include <charconv>

namespace {

bool StartsWithLead(std::string_view a) { return !a.empty() && (a.front() == '-' || a.front() == '/'); }

// Does argument `a` name option `name`? Flags must match exactly so that,
// for instance, the flag "l" is never found inside "-logdir".
bool Matches(std::string_view a, std::string_view name) {
    if (!StartsWithLead(a)) return false;
    std::string_view rest = a.substr(1);
    if (IsFlagOption(name)) return rest == name;
    return rest.substr(0, name.size()) == name;
}

enum class Lookup { Found, NoValue };

// Walks the arguments the way every reader does: the first occurrence that
// carries a value decides; an occurrence whose would-be value starts with a
// lead character is skipped; an occurrence at the very end has no value.
Lookup FindValue(const CommandLineArgs& args, std::string_view name, std::string& value) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!Matches(a, name)) continue;
        if (a.size() > name.size() + 1) {
            value = a.substr(name.size() + 1);
            return Lookup::Found;
        }
        if (i + 1 >= args.size()) return Lookup::NoValue;
        if (StartsWithLead(args[i + 1])) continue;
        value = args[i + 1];
        return Lookup::Found;
    }
    return Lookup::NoValue;
}

}  // namespace

bool IsFlagOption(std::string_view name) {
    static constexpr std::array<std::string_view, 5> flags{"ddebug", "noautodetect", "recovery", "v", "l"};
    for (auto f : flags)
        if (f == name) return true;
    return false;
}

std::optional<int> ParseDecimalInt(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    int v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

bool InArguments(const CommandLineArgs& args, std::string_view s) {
    for (const auto& a : args)
        if (Matches(a, s)) return true;
    return false;
}

int GetIntegerArg(const CommandLineArgs& args, std::string_view cmdswitch) {
    std::string value;
    if (FindValue(args, cmdswitch, value) != Lookup::Found) return -1;
    return ParseDecimalInt(value).value_or(-1);
}

std::string GetStringArg(const CommandLineArgs& args, std::string_view cmdswitch) {
    std::string value;
    if (FindValue(args, cmdswitch, value) != Lookup::Found) return {};
    return value;
}

bool CommandLineActionsNeeded(const CommandLineArgs& args) {
    return InArguments(args, "ff") || InArguments(args, "v") || InArguments(args, "l") || InArguments(args, "sb");
}
