#pragma once
// The command line's device configuration after a search has found the
// adapter: "-v" asks for verbose output, "-l" for the legacy command set,
// "-sb RATE" (above 0) for a default rate to store. Any of them asks for a
// write; what is not asked for keeps the working mode's value and the rate
// the port runs at.
#include <cstdint>
#include <optional>

#include "app/cmdline.h"
#include "device/configuration.h"

// The settings to write, or nothing when the command line asks for none.
std::optional<ConfigureFormSettings> CommandLineConfiguration(const CommandLineArgs& args, int32_t portBaud);
