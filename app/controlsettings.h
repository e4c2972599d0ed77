#pragma once
// Where the control server listens: "-control [ADDRESS:]PORT" on the command
// line, else the preferences' ControlServer, ControlPort and ControlAddress.
// Pure; table-tested in tests/app/test_controlsettings.cpp.
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/appsettings.h"

struct ListenAddress {
    QString host;  // an address as typed: "127.0.0.1", "::1", "0.0.0.0"
    int port = 0;  // 0: any free port (the token file names the one taken)
    bool operator==(const ListenAddress&) const = default;
};

// "PORT", "ADDRESS:PORT" or "[IPV6]:PORT" with a port from 0 to 65535; a
// port alone listens on 127.0.0.1. None for anything else.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// What the run listens on: the command line's "-control" wins over the
// preferences for the whole run; none when the server is off.
std::optional<ListenAddress> ControlListenAddress(const std::vector<std::string>& args, const AppSettings& settings);

// Where its OSC transport listens: the command line's "-osc [ADDRESS:]PORT"
// for the run, else the preferences' ControlOsc on ControlOscPort of the
// control server's ControlAddress; none when it is off. It serves only
// while the control server listens (the same dispatcher and token).
std::optional<ListenAddress> OscListenAddress(const std::vector<std::string>& args, const AppSettings& settings);
