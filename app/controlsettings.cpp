/*
 * Turns the command line or the preferences into the address and port for the control server and
 * for its OSC transport. Both choosers look at the arguments first and parse the text found there;
 * preference values go out as stored, without that parsing.
 */
#include "app/controlsettings.h"

#include "app/cmdline.h"
#include "base/numbers.h"

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    std::string host(kDefaultControlAddress);
    std::string_view port = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find("]:");
        // With "[::1]:8080" close is 4, so the host is "::1" and the port text starts at 6;
        // "[]:80" gives 1 and is refused.
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        // One colon: ADDRESS:PORT; more would be a bare IPv6 address, which needs brackets.
        if (text.find(':') != colon || colon == 0) return std::nullopt;
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    const std::optional<int> n = ParseDecimalInt(std::string(port));
    // Signs are refused by character, because "-0" would pass the range test.
    if (!n || *n < 0 || *n > 65535 || port.empty() || port.front() == '+' || port.front() == '-') return std::nullopt;
    for (char c : host)
        if (c == ' ' || c == '/') return std::nullopt;
    return ListenAddress{QString::fromStdString(host), *n};
}

std::optional<ListenAddress> ControlListenAddress(const std::vector<std::string>& args, const AppSettings& settings) {
    // A malformed value yields none; it does not fall back to the preferences.
    if (InArguments(args, "control")) return ParseListenAddress(GetStringArg(args, "control"));
    if (!settings.controlServer) return std::nullopt;
    return ListenAddress{settings.controlAddress, settings.controlPort};
}

std::optional<ListenAddress> OscListenAddress(const std::vector<std::string>& args, const AppSettings& settings) {
    if (InArguments(args, "osc")) return ParseListenAddress(GetStringArg(args, "osc"));
    if (!settings.controlOsc) return std::nullopt;
    return ListenAddress{settings.controlAddress, settings.controlOscPort};
}
