/*
 * Splits the trimmed text into host and port, then checks the port before the host. Brackets alone
 * decide the address family, and a failed step returns none.
 */
#include "app/hostport.h"

#include <arpa/inet.h>

#include "base/numbers.h"

namespace {

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<HostPort> ParseHostPort(std::string_view text) {
    text = Trimmed(text);
    HostPort out;
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        // The bounds test comes before the index, so "[::1]" with nothing after the bracket is
        // refused without reading past the end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        out.ipv6 = true;
    } else {
        // An IPv6 address without brackets has more than one colon: its port
        // could not be told from its last group.
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const std::optional<long long> n = ParseDecimal(port, DecimalSign::None);
    if (!n || *n < 1 || *n > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(*n);
    // Matched exactly, in lower case; it returns before inet_pton, which takes numeric addresses
    // only.
    if (!out.ipv6 && host == "localhost") {
        out.host = "127.0.0.1";
        return out;
    }
    out.host = std::string(host);
    unsigned char buffer[16];
    // Only the verdict counts: the bytes are dropped and the host stays as typed. An empty host,
    // as in ":80", fails here.
    if (inet_pton(out.ipv6 ? AF_INET6 : AF_INET, out.host.c_str(), buffer) != 1) return std::nullopt;
    return out;
}
