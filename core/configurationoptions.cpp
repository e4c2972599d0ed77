/*
 * Builds the settings to write from the command line, with the port's current rate as the starting
 * value.
 */
#include "core/configurationoptions.h"

std::optional<ConfigureFormSettings> CommandLineConfiguration(const CommandLineArgs& args, int32_t portBaud) {
    ConfigureFormSettings settings;
    settings.baud_rate = portBaud;
    settings.verbose_mode = InArguments(args, "v");
    settings.legacy_mode = InArguments(args, "l");
    bool asked = settings.verbose_mode || settings.legacy_mode;
    const int rate = GetIntegerArg(args, "sb");
    // With 0 or less, portBaud stays and this option alone causes no write.
    if (rate > 0) {
        settings.baud_rate = rate;
        asked = true;
    }
    if (!asked) return std::nullopt;
    return settings;
}
