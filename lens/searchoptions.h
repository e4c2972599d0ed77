#pragma once
// The device search's options as the command line gives them.
#include "app/cmdline.h"
#include "device/discovery.h"

// "p" (port), "b" (baud rate, -1 when absent, unreadable or not one of the
// adapter's rates) and "recovery";
// the window adds its own settings (extended rates, ports to ignore).
discovery::SearchOptions SearchOptionsFromCommandLine(const CommandLineArgs& args);
