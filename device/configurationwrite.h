#pragma once
// Writing the adapter's own settings as one sequence over the wire, with the
// rules of device/configuration.h: into the bootloader, the interface it is
// reached through, the baud change with its check at the new rate and the
// way back to the old one, then the modes, "wc" and the working mode again.
// It is written against ConfigurationLink, the exchanges it needs, so that it
// runs as one operation on the device's runner (which implements the link
// over the wire session) and can be tried against the simulator.
#include <string>
#include <vector>

#include "device/commands.h"
#include "device/configuration.h"

class ConfigurationLink {
public:
    virtual ~ConfigurationLink() = default;
    // Brings the adapter into its bootloader (as an upload does); false when
    // it never got there.
    virtual bool EnterBootloader() = 0;
    // Sends `command` and returns the first answer line that fits `form`;
    // "" when none came within `timeoutMs`.
    virtual std::string AskLine(const std::string& command, commands::AnswerForm form, int timeoutMs) = 0;
    // Sends `command` and waits up to `timeoutMs` for a line beginning with
    // one of `prefixes`; every line received meanwhile.
    virtual std::vector<std::string> AskUntil(const std::string& command, const std::vector<std::string>& prefixes,
                                              int timeoutMs) = 0;
    // The rate the port runs at, and a switch of the port to another.
    virtual int32_t PortBaud() = 0;
    virtual void SetPortBaud(int32_t baud) = 0;
};

// How long the adapter gets to accept or refuse a rate before the port
// follows it: its "OK" still comes at the old rate, so the port must not
// switch before that answer (or the refusal) is in.
inline constexpr int kBaudAnswerMs = 1000;

// The write. The adapter is left in its bootloader; the caller identifies it
// again (which starts its library).
ConfigurationResult WriteConfigurations(ConfigurationLink& link, const ConfigureFormSettings& settings);
