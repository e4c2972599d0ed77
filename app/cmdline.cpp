#include "app/cmdline.h"

#include "app/controlsettings.h"

#include <algorithm>
#include <array>

#include <optional>
#include "app/hostport.h"

namespace {

// Does `a` have the form of an option? It begins with "-" or "/"; but an
// argument that begins with "/" and holds a second "/" is a path (no option
// name holds "/"), so "-p /dev/ttyUSB0" reads as Linux users type it while
// "/b9600" stays an option.
bool StartsWithLead(std::string_view a) {
    if (a.empty()) return false;
    if (a.front() == '-') return true;
    return a.front() == '/' && a.find('/', 1) == std::string_view::npos;
}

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
    static constexpr std::array<std::string_view, 8> flags{"ddebug", "noautodetect", "recovery",     "v",
                                                           "l",      "headless",     "checkupdates", "scanchain"};
    for (auto f : flags)
        if (f == name) return true;
    return false;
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

namespace {

enum class ValueKind {
    None,          // a flag
    Text,          // any text, may be left out
    RequiredText,  // any text, needed
    Folder,        // a folder, needed (without one, files land in the current folder)
    Baud,          // one of the adapter's baud rates
    Latency,       // an integer from 1 to 19999
    Positive,      // an integer above 0
    Port,          // a port number or a device name, needed (without one no port is searched)
    HostPort,      // an address and a UDP port, HOST:PORT (app/hostport.h)
    Listen,        // [ADDRESS:]PORT of the control server, needed
};

struct OptionInfo {
    std::string_view name;
    ValueKind kind;
    std::string_view usage;  // synopsis, a tab, what it does
};

// Every option of the program, in the order "--help" lists them.
constexpr std::array<OptionInfo, 23> kOptions{{
    {"headless", ValueKind::None, "-headless\trun without a window: status lines on stderr, SIGINT/SIGTERM end it"},
    {"p", ValueKind::Port, "-p N|NAME\tsearch only port number N, or the device NAME (ttyUSB0, pts/3, /dev/x)"},
    {"b", ValueKind::Baud, "-b RATE\ttry only this baud rate (230400, 115200, 57600, 38400, 19200, 9600)"},
    {"noautodetect", ValueKind::None, "-noautodetect\tno device search at start-up"},
    {"recovery", ValueKind::None, "-recovery\tput or keep the adapter in its bootloader"},
    {"addlatency", ValueKind::Latency, "-addlatency MS\tadd MS (1-19999) to every wait for the adapter"},
    {"logdir", ValueKind::Folder, "-logdir DIR\tfolder of the log files (default: see the manual page)"},
    {"logfile", ValueKind::Text, "-logfile [NAME]\twrite the manufacturing log (tov_manufacturing_log.txt)"},
    {"debugfile", ValueKind::Text, "-debugfile [NAME]\twrite the debug log (tov_debuglog.txt)"},
    {"ddebug", ValueKind::None, "-ddebug\tkeep the debug log off until Ctrl+Shift+D"},
    {"comfile", ValueKind::RequiredText, "-comfile FILE\trun one device search per line of FILE"},
    {"distance", ValueKind::RequiredText, "-distance FILE\tsimulated focus scale, one stop per line"},
    {"ff", ValueKind::RequiredText, "-ff FILE\tupload this library image to the device found"},
    {"v", ValueKind::None, "-v\tconfigure the device found with verbose mode on"},
    {"l", ValueKind::None, "-l\tconfigure the device found with legacy mode on"},
    {"sb", ValueKind::Positive, "-sb RATE\tconfigure the device found with this default baud rate"},
    {"checkupdates", ValueKind::None,
     "-checkupdates\tno window, no adapter: newer versions on the update server; exit 0 none, 1 some, 2 failed"},
    {"library", ValueKind::RequiredText, "-library NAME\twith -checkupdates: the library the adapter runs"},
    {"uarttest", ValueKind::Positive,
     "-uarttest SECONDS\twith -headless: run the adapter's UART test that long after the search, then exit"},
    {"scanchain", ValueKind::None,
     "-scanchain\tafter the search, scan the adapters chained behind the one found (with -headless: print them and "
     "exit)"},
    {"freed", ValueKind::HostPort,
     "-freed HOST:PORT\tsend the lens's focus and zoom as FreeD packets over UDP to HOST:PORT"},
    {"control", ValueKind::Listen,
     "-control [ADDR:]PORT\tcontrol API (WebSocket) on PORT of 127.0.0.1, or of ADDR; the token file says how "
     "to reach it"},
    {"osc", ValueKind::Listen,
     "-osc [ADDR:]PORT\tthe control API over OSC (UDP) on PORT of 127.0.0.1, or of ADDR, beside the control server"},
}};

// The option an argument names: among those it begins with, the longest
// name (so "-sb5" is "sb", "-logfilex" is "logfile"); flags only whole.
const OptionInfo* OptionNamedBy(std::string_view a) {
    if (!StartsWithLead(a)) return nullptr;
    const OptionInfo* best = nullptr;
    for (const OptionInfo& o : kOptions) {
        if (!Matches(a, o.name)) continue;
        if (!best || o.name.size() > best->name.size()) best = &o;
    }
    return best;
}

// Why `value` does not suit the option, or "" when it does.
std::string ValueProblem(const OptionInfo& o, const std::string& value) {
    const std::optional<int> n = ParseDecimalInt(value);
    switch (o.kind) {
        case ValueKind::Baud:
            for (int rate : kAdapterBaudRates)
                if (n == rate) return "";
            // The search then tries the usual rates (lens/searchoptions.cpp).
            return std::string(n ? "is not a baud rate of the adapter (230400, 115200, 57600, 38400, 19200, 9600)"
                                 : "is not a whole number") +
                   "; it is ignored and the usual rates are tried";
        case ValueKind::Positive:
            return n && *n > 0 ? "" : "is not a whole number above 0";
        case ValueKind::Latency:
            return n && *n >= 1 && *n <= 19999 ? "" : "is not a whole number from 1 to 19999";
        case ValueKind::HostPort:
            return ParseHostPort(value) ? ""
                                        : "is not an address and port (192.168.1.20:40000, [::1]:40000); no "
                                          "FreeD packets are sent";
        case ValueKind::Listen:
            return ParseListenAddress(value) ? ""
                                             : std::string("is not PORT or ADDRESS:PORT (a port from 0 to 65535); ") +
                                                   (o.name == "osc" ? "OSC stays off" : "the control server stays off");
        default:
            return "";
    }
}

// What the run does instead when the option has no value, for the warning.
std::string MissingValueEffect(const OptionInfo& o) {
    switch (o.kind) {
        case ValueKind::Port:
            return "; no port is searched";
        case ValueKind::Folder:
            return "; the log files go to the current folder";
        case ValueKind::HostPort:
            return "; no FreeD packets are sent";
        case ValueKind::Listen:
            return o.name == "osc" ? "; OSC stays off" : "; the control server stays off";
        default:
            return "";
    }
}

}  // namespace

const std::array<int, 6> kAdapterBaudRates{230400, 115200, 57600, 38400, 19200, 9600};

EarlyRequest EarlyRequestOf(const CommandLineArgs& args) {
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") return EarlyRequest::Help;
        if (a == "--version") return EarlyRequest::Version;
    }
    return EarlyRequest::None;
}

std::string CommandLineUsage(std::string_view programName) {
    std::string text = "Usage: " + std::string(programName) + " [options]\n";
    text += "Options begin with \"-\" or \"/\"; a value follows or is attached (-b 9600, -b9600).\n";
    auto line = [&text](std::string_view usage) {
        const size_t tab = usage.find('\t');
        std::string synopsis(usage.substr(0, tab));
        synopsis.resize(std::max<size_t>(synopsis.size() + 1, 19), ' ');
        text += "  " + synopsis + std::string(usage.substr(tab + 1)) + "\n";
    };
    for (const OptionInfo& o : kOptions) line(o.usage);
    line("-h, --help\tthis text");
    line("--version\tthe program's version");
    return text;
}

std::vector<std::string> CommandLineWarnings(const CommandLineArgs& args) {
    std::vector<std::string> out;
    auto warn = [&out](const std::string& argument, const std::string& why) {
        out.push_back("warning: " + argument + ": " + why);
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!StartsWithLead(a)) continue;  // a value, read with its option
        const OptionInfo* o = OptionNamedBy(a);
        if (!o) {
            // Left behind by the option before it, which then has no value.
            const OptionInfo* before = i > 0 ? OptionNamedBy(args[i - 1]) : nullptr;
            if (a.front() == '/' && before && before->kind != ValueKind::None &&
                args[i - 1].size() == before->name.size() + 1) {
                warn(args[i - 1] + " " + a, "a value that begins with \"/\" must be attached (" + args[i - 1] + a +
                                                "); " + args[i - 1] + " has no value");
            } else {
                warn(a, "unknown option (see --help)");
            }
            continue;
        }
        if (o->kind == ValueKind::None) continue;
        std::string value;
        std::string written = a;  // the argument, with a detached value
        bool hasValue = false;
        if (a.size() > o->name.size() + 1) {
            value = a.substr(o->name.size() + 1);
            hasValue = true;
        } else if (i + 1 < args.size() && !StartsWithLead(args[i + 1])) {
            value = args[++i];
            written += " " + value;
            hasValue = true;
        }
        if (!hasValue) {
            // A detached value beginning with "/" is reported on its own.
            const bool slashNext = i + 1 < args.size() && !args[i + 1].empty() && args[i + 1].front() == '/' &&
                                   !OptionNamedBy(args[i + 1]);
            if (o->kind != ValueKind::Text && !slashNext) warn(a, "needs a value" + MissingValueEffect(*o));
            continue;
        }
        if (value.empty()) {
            // An unset shell variable: as good as no value, said so.
            if (o->kind != ValueKind::Text) warn(written + "\"\"", "the value is empty" + MissingValueEffect(*o));
            continue;
        }
        const std::string why = ValueProblem(*o, value);
        if (!why.empty()) warn(written, "\"" + value + "\" " + why);
    }
    return out;
}
