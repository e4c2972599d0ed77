#include "device/configuration.h"

#include <algorithm>

std::size_t BaudRateChoice(int32_t baud) {
    const auto* at = std::find(kConfigurableBaudRates.begin(), kConfigurableBaudRates.end(), baud);
    if (at == kConfigurableBaudRates.end())
        at = std::find(kConfigurableBaudRates.begin(), kConfigurableBaudRates.end(), kFallbackBaudRate);
    return static_cast<std::size_t>(at - kConfigurableBaudRates.begin());
}

bool BaudChangeAsked(const ConfigureFormSettings& settings, int32_t portBaud) { return settings.baud_rate != portBaud; }

ConfigurationResult InterfaceRefusal(std::string_view portAnswer, bool baudChangeAsked) {
    if (!baudChangeAsked) return ConfigurationResult::Written;
    // Both tests look at the whole answer, one after the other, so an answer
    // with a "4" and a "0" ends as the Bluetooth refusal.
    ConfigurationResult result = ConfigurationResult::Written;
    if (portAnswer.find('4') != std::string_view::npos) result = ConfigurationResult::UsbInterface;
    if (portAnswer.find('0') != std::string_view::npos) result = ConfigurationResult::BluetoothInterface;
    return result;
}

bool SaysBaudRefused(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.find("ERR6") != std::string::npos; });
}

std::optional<ConfigurationMessage> ConfigurationErrorMessage(int32_t code) {
    switch (static_cast<ConfigurationResult>(code)) {
        case ConfigurationResult::NoBootloader:
            return ConfigurationMessage{"There was a problem trying to enter the bootloader. Settings not updated.",
                                        "Communications Error"};
        case ConfigurationResult::UsbInterface:
            return ConfigurationMessage{"Baud rate cannot be set for the USB interface.", "Information"};
        case ConfigurationResult::BaudRefused:
            return ConfigurationMessage{"This baud rate is unsupported.", "Settings Error"};
        case ConfigurationResult::BluetoothInterface:
            return ConfigurationMessage{"Baud rate cannot be set for the Bluetooth interface.", "Information"};
        case ConfigurationResult::Written:
            break;
    }
    return std::nullopt;
}

bool NeedsModeWarning(const ConfigureFormSettings& settings) { return settings.verbose_mode || settings.legacy_mode; }

ConfigurationRecovery RecoveryAfter(ConfigurationResult result) {
    ConfigurationRecovery r;
    switch (result) {
        case ConfigurationResult::NoBootloader:
            r.detectLensOnly = true;
            break;
        case ConfigurationResult::UsbInterface:
        case ConfigurationResult::BaudRefused:
            r.identifyAgain = true;
            break;
        default:
            r.showPortBaud = r.identifyAgain = true;
            break;
    }
    return r;
}
