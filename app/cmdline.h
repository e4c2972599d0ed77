#pragma once
// Command-line readers. Options are written "-name" or "/name"; names are
// case-sensitive. Values may be attached ("-b9600") or follow as the next
// argument ("-b 9600"); a following argument that itself starts with "-" or
// "/" is never taken as a value, except a path: an argument that begins with
// "/" and holds a second "/" ("/dev/ttyUSB0") is never an option.
#include "base/numbers.h"  // ParseDecimalInt, read by the option getters

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using CommandLineArgs = std::vector<std::string>;

// True when an argument names the option `s` (given without its lead
// character). Flags match only the bare "-s" or "/s".
bool InArguments(const CommandLineArgs& args, std::string_view s);

// The option's value as a 32-bit integer; -1 when the option is absent, has
// no value, or its value is not a decimal integer.
int GetIntegerArg(const CommandLineArgs& args, std::string_view cmdswitch);

// The option's value as text; empty when the option is absent or has no value.
std::string GetStringArg(const CommandLineArgs& args, std::string_view cmdswitch);

// True when any option that configures the device after a search is present
// ("ff", "v", "l", "sb").
bool CommandLineActionsNeeded(const CommandLineArgs& args);

// The rates the adapter runs at, fastest first; "-b" warns about others.
extern const std::array<int, 6> kAdapterBaudRates;

// Options that never take a value.
bool IsFlagOption(std::string_view name);

// What the program is asked to do before anything else.
enum class EarlyRequest {
    None,     // run the program
    Help,     // "-h" or "--help": print CommandLineUsage() and exit 0
    Version,  // "--version": print the version and exit 0
};
EarlyRequest EarlyRequestOf(const CommandLineArgs& args);

// One line per option, for "--help".
std::string CommandLineUsage(std::string_view programName);

// One line per argument that the readers will pass over or read otherwise than
// its writer meant: an option that does not exist, a value that does not
// parse or lies outside the option's range, a value that is missing or empty,
// and a detached value that begins with "/" and holds no second "/" (which
// the readers take for an option, leaving the one before it without its
// value). Each line names the argument.
// The run goes on as the readers decide; these lines only say so.
std::vector<std::string> CommandLineWarnings(const CommandLineArgs& args);
