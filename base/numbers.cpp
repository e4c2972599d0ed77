/*
 * Turns text into integers and fractions with std::from_chars, and reports text it refuses as an
 * empty optional or false. ParseDecimal holds the decimal integer rules; the other integer readers
 * trim or cut the text first, or pass it on unchanged, and rely on its verdict. The two fraction
 * readers share one helper and differ in whether text may follow the number. No state is kept
 * between calls.
 */
#include "base/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// The fixed-point number at the start of `text`, and where it ends.
std::optional<double> FractionAtStart(std::string_view text, const char** end) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    double v = 0;
    // The fixed format leaves an exponent unread: "1e5" gives 1 with the end at 'e'.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    // Infinity and not-a-number spelt out are words, not decimal numbers.
    if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
    *end = ptr;
    return v;
}

}  // namespace

std::optional<long long> ParseDecimal(std::string_view text, DecimalSign sign) {
    bool negative = false;
    if (sign == DecimalSign::Allowed && !text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Also catches a lone sign, which is empty by now.
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Read the magnitude unsigned so that the most negative value fits too.
    unsigned long long magnitude = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The text is all digits here, so this fails only when the magnitude exceeds 64 bits.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    // 9223372036854775808 passes only with a minus sign.
    if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return static_cast<long long>(magnitude);
    // Negating that magnitude as a long long would overflow, so the minimum is returned directly.
    return magnitude == kMax + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
}

std::optional<int> ParseDecimalInt(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    const auto v = ParseDecimal(text);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*v);
}

std::optional<long long> ParseLeadingDecimal(std::string_view text, DecimalSign sign) {
    // Starts at 1 past a sign, otherwise at 0.
    std::size_t n = sign == DecimalSign::Allowed && !text.empty() && (text.front() == '+' || text.front() == '-');
    const std::size_t signLength = n;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == signLength) return std::nullopt;
    // "+5x" passes on "+5"; a digit run too long to fit fails and is not cut short.
    return ParseDecimal(text.substr(0, n), sign);
}

std::optional<double> ParseDecimalFraction(std::string_view text) {
    const char* end = nullptr;
    const auto v = FractionAtStart(text, &end);
    // `end` is set only on success, so `v` is tested first.
    if (!v || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> ParseLeadingDecimalFraction(std::string_view text) {
    const char* end = nullptr;
    return FractionAtStart(text, &end);
}

std::optional<std::uint64_t> ParseHex(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    // "0x1F" stops at the 'x' and is refused here.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

bool ReadNumber(std::string_view text, long long& v, int base) {
    if (base == 16) {
        const auto hex = ParseHex(text);
        // Larger values would turn negative in the cast.
        if (!hex || *hex > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return false;
        v = static_cast<long long>(*hex);
        return true;
    }
    const auto dec = ParseDecimal(text);
    // On failure `v` keeps its old value.
    if (dec) v = *dec;
    return dec.has_value();
}
