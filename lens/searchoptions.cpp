#include "lens/searchoptions.h"

#include <algorithm>

discovery::SearchOptions SearchOptionsFromCommandLine(const CommandLineArgs& args) {
    discovery::SearchOptions options;
    options.port = GetStringArg(args, "p");
    options.portGiven = InArguments(args, "p");
    // A rate the adapter cannot run at is warned about at start-up and left
    // out here: the search tries the usual rates, as the warning says.
    const int baud = GetIntegerArg(args, "b");
    const bool adapterRate =
        std::find(kAdapterBaudRates.begin(), kAdapterBaudRates.end(), baud) != kAdapterBaudRates.end();
    options.baud = adapterRate ? baud : -1;
    options.recovery = InArguments(args, "recovery");
    return options;
}
