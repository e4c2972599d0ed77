#pragma once
// "HOST:PORT" as the user writes a network peer on the command line or in
// the preferences: an IPv4 address, an IPv6 address in brackets
// ("[::1]:40000") or "localhost", a colon, and a port from 1 to 65535.
// Names other than localhost are not looked up: what is sent where never
// waits for a name server. Pure function, std only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct HostPort {
    std::string host;  // the address as written, without brackets; "localhost" as 127.0.0.1
    std::uint16_t port = 0;
    bool ipv6 = false;
    bool operator==(const HostPort&) const = default;
};

// None when the text is not of the form above (blanks around it allowed).
std::optional<HostPort> ParseHostPort(std::string_view text);
