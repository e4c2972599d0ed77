#pragma once
// Version texts and firmware library names: how the program names and orders
// its own releases and the adapter's libraries. Pure functions, no state.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Raised when a dotted version text has an empty part or a part that is not
// a decimal integer. The update checker catches exactly this type to tell a
// corrupt version file on the server from other failures.
class VersionFormatError : public std::runtime_error {
public:
    explicit VersionFormatError(const std::string& versionText);
    const std::string& VersionText() const { return m_versionText; }

private:
    std::string m_versionText;
};

// The program's version as shown to the user: major.minor.build, taken from
// the build's four-part version number (the fourth part is never shown).
std::string GetApplicationVersion();
// The same rule for any four-part build version ("1.1.12.0" -> "1.1.12");
// missing parts read as 0.
std::string ApplicationVersionFromBuildVersion(std::string_view buildVersion);

// Folds a dotted version into one number: value = value * 100 + part for each
// part from the left, modulo 2^32. Throws VersionFormatError.
std::uint32_t GetVersionValue(std::string_view version);
// 1, 0 or -1 as the value of a is greater than, equal to or less than the
// value of b (unsigned). Throws VersionFormatError.
int CompareVersions(std::string_view a, std::string_view b);

// The numbers of a library name's version word ("... v2.13b" -> {2, 13});
// none when the word cannot be read.
std::optional<std::vector<std::int32_t>> GetLibraryNumberVersionFromName(std::string_view name);
// The letters after the number part of the version word ("... v2.13b" -> "b");
// empty when there are none.
std::string GetLibraryLetterVersionFromName(std::string_view name);
// 1 when library a is newer than b, 0 when the same, -1 when older. A name
// whose version cannot be read is older than every readable one.
int CompareLibraryVersions(std::string_view a, std::string_view b);

// Every blank becomes "_"; other white space stays.
std::string ReplaceSpacesWithUnderscores(std::string_view text);
