#pragma once
// The configuration write's link over the engine: its exchanges as the
// engine's sends and waits on the thread that holds the wire session (the
// device runner), the port's rate as the engine's, and the way into the
// bootloader that an upload takes too.
#include <string>
#include <vector>

#include "device/configurationwrite.h"

class SerialComms;

class EngineConfigurationLink : public ConfigurationLink {
public:
    explicit EngineConfigurationLink(SerialComms& engine) : m_engine(engine) {}

    bool EnterBootloader() override;
    std::string AskLine(const std::string& command, commands::AnswerForm form, int timeoutMs) override;
    std::vector<std::string> AskUntil(const std::string& command, const std::vector<std::string>& prefixes,
                                      int timeoutMs) override;
    int32_t PortBaud() override;
    void SetPortBaud(int32_t baud) override;

private:
    SerialComms& m_engine;
};
