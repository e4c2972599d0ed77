#include "lens/connectionrules.h"

#include <optional>
#include <vector>

#include "base/numbers.h"
#include "update/versionrules.h"

namespace TOVLensController {

namespace {

// Compares characters directly, so the result depends on no locale and a negative char is
// harmless, which std::isdigit does not promise.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits at every single blank, keeping empty words, so that two blanks in a
// row give an empty word between them.
std::vector<std::string_view> SplitAtBlanks(std::string_view text) {
    // The words are views into `text` and live no longer than it does. At least one word is
    // returned, even for empty text, so callers may use back() without a check.
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = text.find(' ', start);
        if (blank == std::string_view::npos) {
            words.push_back(text.substr(start));
            return words;
        }
        words.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
}

std::string NoDeviceFoundWithDetail(std::optional<std::string_view> detail) {
    std::string text(kNoDeviceFoundText);
    // An empty detail still gets its brackets; only a missing one leaves them out.
    // SearchProblemText looks for these brackets, so the two must change together.
    if (detail) {
        text += "   (";
        text += *detail;
        text += " )";
    }
    return text;
}

}  // namespace

std::string LibraryBaseName(std::string_view libraryText) {
    const auto words = SplitAtBlanks(libraryText);
    std::string name;
    // Joins every word but the last with single blanks, and since empty words were kept, double
    // blanks survive. A text of one word gives an empty name.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (i > 0) name += ' ';
        name += words[i];
    }
    return name;
}

std::string LibraryLetterVersion(std::string_view libraryText) {
    const auto words = SplitAtBlanks(libraryText);
    // Works on the last word: "V18b" loses its first character, then the digits at both ends, and
    // leaves "b"; "V18" leaves nothing. A trailing blank makes the last word empty and ends here.
    std::string_view word = words.back();
    if (word.empty()) return {};
    word.remove_prefix(1);
    while (!word.empty() && IsDigit(word.front())) word.remove_prefix(1);
    while (!word.empty() && IsDigit(word.back())) word.remove_suffix(1);
    return std::string(word);
}

// Values 1 to 9 pass unchanged; anything below gives 1 and anything from 10 up gives 50.
int LibraryApertureSpeed(int aperture_speed) {
    if (aperture_speed < 1) return 1;
    if (aperture_speed >= 10) return 50;
    return aperture_speed;
}

// Without a colon find returns npos, and substr then takes the whole text as the port.
std::string PortFromPortBaud(std::string_view text) { return std::string(text.substr(0, text.find(':'))); }

// Splits at the first colon, as PortFromPortBaud does: "COM3:115200" gives "115200". Without a
// colon there is no baud part and the result is empty.
std::string BaudFromPortBaud(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    return std::string(text.substr(colon + 1));
}

SearchOutcome ClassifySearchResult(std::string_view result) {
    switch (ReadSearchResult(result).outcome) {
        case SearchResult::Outcome::NotFound:
            return SearchOutcome::None;
        case SearchResult::Outcome::LegacyOnly:
            return SearchOutcome::LegacyOnly;
        case SearchResult::Outcome::NotRun:
            return SearchOutcome::Error;
        case SearchResult::Outcome::Found:
            break;
    }
    return SearchOutcome::Found;
}

std::string NoDeviceFoundText(const SearchResult& result) {
    const std::optional<std::string> detail = SearchResultDetail(result);
    // The view points into the local `detail`, which lives until the text has been built.
    return NoDeviceFoundWithDetail(detail ? std::optional<std::string_view>(*detail) : std::nullopt);
}

std::string NoDeviceFoundText(std::string_view searchResult) {
    const std::size_t colon = searchResult.find(':');
    if (colon == std::string_view::npos) return NoDeviceFoundWithDetail(std::nullopt);
    // Everything after the first colon is the detail, later colons included; a result ending in
    // its only colon gives an empty detail, not a missing one.
    return NoDeviceFoundWithDetail(searchResult.substr(colon + 1));
}

std::optional<std::string> SearchProblemText(std::string_view unitText) {
    // substr shortens itself to the text's length, so a text shorter than the prefix just compares
    // unequal.
    if (unitText.substr(0, kNoDeviceFoundText.size()) != kNoDeviceFoundText) return std::nullopt;
    std::string_view detail = unitText.substr(kNoDeviceFoundText.size());
    const std::size_t open = detail.find('(');
    // The last closing bracket is taken, so a detail with brackets of its own stays whole.
    const std::size_t close = detail.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
    detail = detail.substr(open + 1, close - open - 1);
    while (!detail.empty() && detail.front() == ' ') detail.remove_prefix(1);
    while (!detail.empty() && detail.back() == ' ') detail.remove_suffix(1);
    // Empty brackets or blanks alone tell the user nothing and count as no problem text.
    if (detail.empty()) return std::nullopt;
    std::string text(kNoDeviceFoundText);
    text += ": ";
    text += detail;
    if (detail.find("dialout") != std::string_view::npos)
        text += ". Serial ports belong to the group dialout: run  sudo usermod -aG dialout $USER  and log in again.";
    return text;
}

std::string FoundDeviceTitle(std::string_view port, std::string_view baud) {
    std::string title(kWindowTitle);
    title += " - ";
    title += port;
    title += ", ";
    title += baud;
    title += " Baud";
    return title;
}

bool NewPlatformFromVersionAnswer(std::string_view versionAnswer) {
    const auto parts = commands::ParseVersionAnswer(versionAnswer);
    if (!parts) return false;
    const std::optional<int> number = ParseDecimalInt(parts->version);
    if (!number) return false;
    return *number >= (parts->bootloader ? kNewPlatformBootloaderRevision : kNewPlatformLibraryNumber);
}

UnitFeatureDecision DecideUnitFeatures(bool no_library, std::string_view swrev, std::string_view library_text) {
    UnitFeatureDecision d;
    if (no_library) {
        // Staying in the bootloader: only the platform can be told, from the
        // bootloader's own revision. An unreadable revision ("Error") counts
        // as the older platform.
        d.libraryBoxText = std::string(kStayingInBootloaderText);
        const std::optional<int> rev = ParseDecimalInt(swrev);
        d.newPlatform = rev && *rev >= kNewPlatformBootloaderRevision;
        d.showZoom = d.newPlatform;
        return d;
    }

    d.libraryRuns = true;
    // ERR17 is the library's "no valid library" answer; the adapter is still
    // treated as running one, so lens detection goes ahead.
    const bool noValidLibrary =
        library_text.find(commands::ErrorAnswer(commands::kErrNoLibrary)) != std::string_view::npos;
    d.libraryBoxText = noValidLibrary ? std::string(kStayingInBootloaderText) : std::string(library_text);
    d.libraryValid = !noValidLibrary;

    const bool atLeast18 = CompareLibraryVersions(d.libraryBoxText, kNewFeaturesLibrary) >= 0;
    const auto numbers = GetLibraryNumberVersionFromName(library_text);
    if (numbers && numbers->size() > 1) {
        // Dotted versions only exist on the newer platform, which has every
        // newer feature and a power-zoom section.
        d.newPlatform = true;
        d.showZoom = true;
        d.enableNewLibraryFeatures = true;
    } else {
        d.enableNewLibraryFeatures = atLeast18;
    }
    d.showDistanceStops = atLeast18;
    d.showMaster = CompareLibraryVersions(d.libraryBoxText, kMasterModeLibrary) >= 0;
    return d;
}

DeviceControls DeviceControlsFor(const ConnectionState& state) {
    using Phase = ConnectionState::Phase;
    DeviceControls c;
    switch (state.phase) {
        case Phase::NoDevice:
        case Phase::Searching:
        case Phase::Lost:
        case Phase::LinkError:
            // Nothing that would send to a unit stays usable without one:
            // what it sent would go nowhere.
            break;
        case Phase::Connected:
            c.functions = true;
            c.deviceMenus = true;
            c.scanAllDevices = true;
            c.zoom = true;
            // The accessory ports need the library, which only the
            // identification can tell.
            c.misc = state.identified && state.libraryRuns && !state.lensControlsQuiet;
            break;
        case Phase::Scanning:
            // The scan routes the wire to other adapters: no search, no
            // command to the first adapter; the scan's button is its Stop.
            c.deviceMenus = true;
            c.scanAllDevices = true;
            c.zoom = true;
            c.findDevice = false;
            break;
    }
    return c;
}

}  // namespace TOVLensController
