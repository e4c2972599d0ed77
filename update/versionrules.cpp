/*
 * Reads version texts and orders them by two separate rules. Program versions fold into a single
 * number, and malformed text throws. Library names are cut down to their last word, which yields
 * numbers and letters on two independent paths; CompareLibraryVersions looks at the numbers first
 * and at the letters when those tie, and an unreadable name is an ordinary result.
 */
#include "update/versionrules.h"

#include "base/numbers.h"

#ifndef TOV_APP_VERSION
#error "TOV_APP_VERSION must come from the build"
#endif

namespace {

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece, so
// the result has at least one element. The pieces are views into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// The version word of a library name: its last blank-separated piece.
std::string_view VersionWord(std::string_view name) {
    auto at = name.rfind(' ');
    return at == std::string_view::npos ? name : name.substr(at + 1);
}

template <typename Pred>
std::string_view TrimBothEnds(std::string_view s, Pred strip) {
    while (!s.empty() && strip(s.front())) s.remove_prefix(1);
    while (!s.empty() && strip(s.back())) s.remove_suffix(1);
    return s;
}

// Length in bytes of the UTF-8 sequence that starts `s`, so that "the first
// character" of a word is a whole character even when it is not ASCII.
std::size_t FirstCharacterLength(std::string_view s) {
    if (s.empty()) return 0;
    auto lead = static_cast<unsigned char>(s.front());
    std::size_t n = 1;
    if (lead >= 0xF0)
        n = 4;
    else if (lead >= 0xE0)
        n = 3;
    else if (lead >= 0xC0)
        n = 2;
    // A sequence cut off at the end of the word counts only the bytes there, which keeps
    // remove_prefix within bounds.
    return n <= s.size() ? n : s.size();
}

struct Components {
    std::int32_t major = 0, minor = 0, build = 0;
};

Components ToComponents(const std::vector<std::int32_t>& numbers) {
    // A bare library number such as 18 or 105 counts hundreds as the major
    // part on top of 1: 18 -> 1.18, 105 -> 2.5.
    if (numbers.size() == 1) return {numbers[0] / 100 + 1, numbers[0] % 100, 0};
    // Needs two numbers or more; a third is the build, which otherwise stays 0, and further ones
    // are ignored: {2, 13} becomes 2.13.0.
    Components c;
    c.major = numbers[0];
    c.minor = numbers[1];
    if (numbers.size() > 2) c.build = numbers[2];
    return c;
}

int Sign(std::int64_t d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

}  // namespace

VersionFormatError::VersionFormatError(const std::string& versionText)
    : std::runtime_error("malformed version text \"" + versionText + "\""), m_versionText(versionText) {}

std::string ApplicationVersionFromBuildVersion(std::string_view buildVersion) {
    auto parts = Split(buildVersion, '.');
    std::string out;
    for (std::size_t i = 0; i < 3; ++i) {
        int n = 0;
        // A missing or unreadable part reads as 0 here instead of raising an error.
        if (i < parts.size()) n = ParseDecimalInt(parts[i]).value_or(0);
        if (i) out += '.';
        out += std::to_string(n);
    }
    return out;
}

std::string GetApplicationVersion() { return ApplicationVersionFromBuildVersion(TOV_APP_VERSION); }

std::uint32_t GetVersionValue(std::string_view version) {
    // "1.1.12" runs through 1, then 101, then 10112.
    std::uint32_t value = 0;
    for (auto part : Split(version, '.')) {
        auto n = ParseDecimalInt(part);
        if (!n) throw VersionFormatError(std::string(version));
        // Unsigned arithmetic wraps modulo 2^32, which is the intended fold.
        value = value * 100u + static_cast<std::uint32_t>(*n);
    }
    return value;
}

int CompareVersions(std::string_view a, std::string_view b) {
    auto va = GetVersionValue(a);
    auto vb = GetVersionValue(b);
    return va > vb ? 1 : (va < vb ? -1 : 0);
}

std::optional<std::vector<std::int32_t>> GetLibraryNumberVersionFromName(std::string_view name) {
    static constexpr std::string_view symbols = "!@#$%^&*";
    // "v2.13b" loses v and b and leaves "2.13"; a letter between digits stays and is left to the
    // parser.
    auto word = TrimBothEnds(
        VersionWord(name), [](char c) { return (c >= 'a' && c <= 'z') || symbols.find(c) != std::string_view::npos; });
    std::vector<std::int32_t> numbers;
    for (auto piece : Split(word, '.')) {
        auto n = ParseDecimalInt(piece);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    return numbers;
}

std::string GetLibraryLetterVersionFromName(std::string_view name) {
    auto word = VersionWord(name);
    // The first character goes whatever it is: "v2.13b" becomes "2.13b", then "b" once digits and
    // dots are trimmed; "18b" becomes "8b", then "b".
    word.remove_prefix(FirstCharacterLength(word));
    return std::string(TrimBothEnds(word, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }));
}

int CompareLibraryVersions(std::string_view a, std::string_view b) {
    auto na = GetLibraryNumberVersionFromName(a);
    auto nb = GetLibraryNumberVersionFromName(b);
    // Two unreadable names compare equal.
    if (!na) return nb ? -1 : 0;
    if (!nb) return 1;
    auto ca = ToComponents(*na);
    auto cb = ToComponents(*nb);
    // Widened to 64 bits because the difference of two 32-bit numbers can overflow.
    if (ca.major != cb.major) return Sign(std::int64_t(ca.major) - cb.major);
    if (ca.minor != cb.minor) return Sign(std::int64_t(ca.minor) - cb.minor);
    if (ca.build != cb.build) return Sign(std::int64_t(ca.build) - cb.build);

    auto la = GetLibraryLetterVersionFromName(a);
    auto lb = GetLibraryLetterVersionFromName(b);
    if (la == lb) return 0;
    // With equal numbers a lettered version is the newer one: 2.13b comes after 2.13.
    if (lb.empty()) return 1;
    if (la.empty()) return -1;
    // Only the first letter orders two lettered versions; "19yz" equals "19y".
    auto fa = std::string_view(la).substr(0, FirstCharacterLength(la));
    auto fb = std::string_view(lb).substr(0, FirstCharacterLength(lb));
    return Sign(fa.compare(fb));
}

std::string ReplaceSpacesWithUnderscores(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c == ' ') c = '_';
    return out;
}
