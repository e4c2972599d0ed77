#pragma once
// Command-line readers. Options are written "-name" or "/name"; names are
// case-sensitive. Values may be attached ("-b9600") or follow as the next
// argument ("-b 9600"); a following argument that itself starts with "-" or
// "/" is never taken as a value.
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

// Options that never take a value.
bool IsFlagOption(std::string_view name);

// Decimal 32-bit integer with optional surrounding blanks and a leading sign.
std::optional<int> ParseDecimalInt(std::string_view text);
