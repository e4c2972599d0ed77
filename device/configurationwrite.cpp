#include "device/configurationwrite.h"

namespace {

using commands::AnswerForm;

constexpr int kPortQueryMs = 1000;
constexpr int kRateCheckMs = 1000;
constexpr int kModeMs = 1000;
constexpr int kStoreMs = 2000;

const std::vector<std::string>& RateAnswers() {
    static const std::vector<std::string> answers{std::string(commands::kOk), std::string(commands::kErrorPrefix)};
    return answers;
}

bool AnyBootloaderVersion(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (commands::MentionsBootloaderVersion(line)) return true;
    return false;
}

}  // namespace

ConfigurationResult WriteConfigurations(ConfigurationLink& link, const ConfigureFormSettings& settings) {
    const int32_t oldBaud = link.PortBaud();
    if (!link.EnterBootloader()) return ConfigurationResult::NoBootloader;

    const bool baudChange = BaudChangeAsked(settings, oldBaud);
    const std::string port = link.AskLine(commands::QueryPort(), AnswerForm::Port, kPortQueryMs);
    ConfigurationResult result = InterfaceRefusal(port, baudChange);

    if (result == ConfigurationResult::Written && baudChange) {
        bool answersAtNewRate = false;
        if (SaysBaudRefused(link.AskUntil(commands::SetBaud(settings.baud_rate), RateAnswers(), kBaudAnswerMs))) {
            result = ConfigurationResult::BaudRefused;
        } else {
            link.SetPortBaud(settings.baud_rate);
            answersAtNewRate =
                AnyBootloaderVersion(link.AskUntil(commands::VersionQueryAfterBaudChange(),
                                                   {std::string(commands::kBootloaderVersionPrefix)}, kRateCheckMs));
        }
        if (!answersAtNewRate) {
            // Back to where the adapter was: the port at the old rate and the
            // old rate sent again, in case the adapter took the new one but
            // cannot be heard there.
            link.SetPortBaud(oldBaud);
            if (SaysBaudRefused(link.AskUntil(commands::SetBaud(oldBaud), RateAnswers(), kBaudAnswerMs)))
                result = ConfigurationResult::BaudRefused;
        }
    }

    // The modes are written whatever became of the rate.
    link.AskUntil(commands::ResponseMode(settings.verbose_mode, settings.legacy_mode), {std::string(commands::kOk)},
                  kModeMs);
    link.AskUntil(commands::WriteConfiguration(), {std::string(commands::kOk)}, kStoreMs);
    link.AskUntil(commands::ResponseMode(false, false), {std::string(commands::kOk)}, kModeMs);
    return result;
}
