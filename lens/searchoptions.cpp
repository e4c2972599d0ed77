/*
 * Builds the device search's options from the parsed command line, leaving the other fields at
 * their defaults.
 */
#include "lens/searchoptions.h"

discovery::SearchOptions SearchOptionsFromCommandLine(const CommandLineArgs& args) {
    discovery::SearchOptions options;
    options.port = GetStringArg(args, "p");
    options.portGiven = InArguments(args, "p");
    options.baud = GetIntegerArg(args, "b");
    options.recovery = InArguments(args, "recovery");
    return options;
}
