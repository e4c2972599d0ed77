/*
 * Carries a configuration write's commands over the engine and brings the adapter into its
 * bootloader first. Exchanges either take one answer of a given form or send without waiting and
 * then collect lines up to a prefix. Missing answers come back as empty values, not as errors.
 */
#include "device/engineconfigurationlink.h"

#include "device/serialcomms.h"

namespace {

// A bootloader answers its version at once; a library takes its time to
// hand over after "ex".
constexpr int kVersionFirstMs = 200;
constexpr int kInBootloaderMs = 5000;
constexpr int kWorkingModeMs = 50;
constexpr int kVersionAfterMs = 1000;

// With rfind limited to position 0, only a match at the very start counts.
bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

bool EngineConfigurationLink::EnterBootloader() {
    // Already there (a write after a write, a unit kept in its bootloader):
    // nothing to leave.
    const std::string version =
        m_engine.Ask(commands::VersionQuery(), commands::AnswerForm::Version, kVersionFirstMs).value_or("");
    if (StartsWith(version, commands::kBootloaderVersionPrefix)) return true;
    m_engine.Ask(commands::EnterBootloader(), 0);
    // The results of this wait and the next are ignored; they only pace the sequence, and the
    // version answer below decides.
    m_engine.WaitFor(std::string(commands::kInBootloader), kInBootloaderMs);
    m_engine.Ask(commands::WorkingResponseMode(), 0);
    m_engine.WaitFor(std::string(commands::kOk), kWorkingModeMs);
    m_engine.Ask(commands::VersionQuery(), 0);
    const Answer answer = m_engine.WaitFor(std::string(commands::kVersionPrefix), kVersionAfterMs);
    // Other lines may have been collected too, so each is checked.
    for (const std::string& line : answer.lines)
        if (StartsWith(line, commands::kBootloaderVersionPrefix)) return true;
    return false;
}

// No answer and an empty one look the same to the caller.
std::string EngineConfigurationLink::AskLine(const std::string& command, commands::AnswerForm form, int timeoutMs) {
    return m_engine.Ask(command, form, timeoutMs).value_or("");
}

std::vector<std::string> EngineConfigurationLink::AskUntil(const std::string& command,
                                                           const std::vector<std::string>& prefixes, int timeoutMs) {
    m_engine.Ask(command, 0);
    // Only the lines are passed on, so the caller must look for its prefix in them.
    return m_engine.WaitFor(prefixes, timeoutMs).lines;
}

int32_t EngineConfigurationLink::PortBaud() { return m_engine.GetBaud(); }

void EngineConfigurationLink::SetPortBaud(int32_t baud) {
    std::string error;
    // A failure is only logged; the caller gets no result.
    if (!m_engine.SetBaudRate(baud, &error))
        m_engine.Log("(The port could not be set to " + std::to_string(baud) + " baud: " + error + ")", 2);
}
