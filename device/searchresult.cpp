/*
 * Converts a device search's outcome to one line of text and back. Writer and reader share the
 * literals below, so changing one changes both directions, though texts saved earlier with the old
 * wording would no longer be read the same way. A "None" text carries its optional parts in a
 * fixed order, port, rate, reason, and the reader consumes them from the front in that order. The
 * detail for a window is cut from the finished text, not built from the fields.
 */
#include "device/searchresult.h"

#include <cctype>

namespace {

constexpr std::string_view kNone = "None";
constexpr std::string_view kLegacyOnly = "Legacy only";
constexpr std::string_view kError = "Error";
constexpr std::string_view kOnPort = ": On Port ";
constexpr std::string_view kAt = " At ";
constexpr std::string_view kBaud = " Baud";
constexpr std::string_view kReason = ": ";

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Length of " At <digits> Baud" at the start of `s`, 0 when it is not there.
std::size_t RatePartLength(std::string_view s, int* baud) {
    if (!StartsWith(s, kAt)) return 0;
    std::size_t i = kAt.size();
    long long value = 0;
    // The bound stops the loop after nine significant digits, so the value is at most 999999999
    // and fits an int. A longer number leaves a digit where " Baud" must follow and is rejected
    // below.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && value < 100000000) {
        value = value * 10 + (s[i] - '0');
        ++i;
    }
    if (i == kAt.size() || !StartsWith(s.substr(i), kBaud)) return 0;
    if (baud) *baud = static_cast<int>(value);
    return i + kBaud.size();
}

void ReadNotFound(std::string_view rest, SearchResult& r) {
    // Tested before the reason, because ": On Port " itself starts with the reason's ": ".
    if (StartsWith(rest, kOnPort)) {
        rest.remove_prefix(kOnPort.size());
        // The port name ends where the rate or the reason begins.
        std::size_t end = rest.size();
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // For "ttyUSB7: no such device" the scan stops at index 7. A colon without a space
            // after it, or " At " without digits and " Baud", stays in the name.
            if (RatePartLength(rest.substr(i), nullptr) > 0 || StartsWith(rest.substr(i), kReason)) {
                end = i;
                break;
            }
        }
        r.givenPort = std::string(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // givenBaud is written only on a full match, so without a rate it keeps its -1.
    if (const std::size_t n = RatePartLength(rest, &r.givenBaud)) rest.remove_prefix(n);
    if (StartsWith(rest, kReason)) r.reason = std::string(rest.substr(kReason.size()));
}

}  // namespace

std::string SearchResultText(const SearchResult& result) {
    switch (result.outcome) {
        case SearchResult::Outcome::Found:
            return result.baud.empty() ? result.port : result.port + ":" + result.baud;
        case SearchResult::Outcome::LegacyOnly:
            return std::string(kLegacyOnly);
        case SearchResult::Outcome::NotFound: {
            std::string text(kNone);
            if (!result.givenPort.empty()) text += std::string(kOnPort) + result.givenPort;
            if (result.givenBaud != -1)
                text += std::string(kAt) + std::to_string(result.givenBaud) + std::string(kBaud);
            if (!result.reason.empty()) text += std::string(kReason) + result.reason;
            return text;
        }
        case SearchResult::Outcome::NotRun:
            break;
    }
    return std::string(kError);
}

SearchResult ReadSearchResult(std::string_view text) {
    SearchResult r;
    // Only the search's own "not found" texts begin with it; a found port's
    // path may hold the word anywhere ("/dev/serial/None/...").
    if (StartsWith(text, kNone)) {
        r.outcome = SearchResult::Outcome::NotFound;
        ReadNotFound(text.substr(kNone.size()), r);
    } else if (text.find(kLegacyOnly) != std::string_view::npos) {
        r.outcome = SearchResult::Outcome::LegacyOnly;
    } else if (text.find(kError) != std::string_view::npos) {
        r.outcome = SearchResult::Outcome::NotRun;
    } else {
        r.outcome = SearchResult::Outcome::Found;
        const std::size_t colon = text.find(':');
        // Without a colon, substr gets npos as its length and takes the whole text.
        r.port = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) r.baud = std::string(text.substr(colon + 1));
    }
    return r;
}

std::optional<std::string> SearchResultDetail(const SearchResult& result) {
    if (result.outcome != SearchResult::Outcome::NotFound) return std::nullopt;
    const std::string text = SearchResultText(result);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // The space after the colon is kept: "None At 9600 Baud: busy" gives " busy", without the
    // rate.
    return text.substr(colon + 1);
}
