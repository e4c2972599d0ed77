/*
 * Turns adapter answers and lens list lines into the values the lens session acts on. In a
 * detection the split focal range and status feed MakeLensLookup, whose result DetectLensType
 * compares with the list; ComposedLensDescription names the lens when no line fits. For received
 * lines, ReportFormsOf picks the forms and ReportLogText words their log entries. Nothing is
 * remembered between calls, and only reading the list file reaches outside the arguments.
 */
#include "lens/lensrules.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "base/numbers.h"

namespace TOVLensController {

namespace {

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

// ---- text helpers --------------------------------------------------------

bool TestFloatingPointEquivalency(double a, double b, double t) {
    // The comparison below is already false for a NaN; this states the rule openly. Two equal
    // infinities also fail, because their difference is NaN.
    if (std::isnan(a) || std::isnan(b)) return false;
    return std::fabs(a - b) <= t;
}

std::string ShortestDecimal(double v) {
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double,
    // and fixed rules out an exponent. A value too long for the buffer, such as 1e100, fails and
    // gives "0".
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    std::string s(buf, end);
    return s == "-0" ? "0" : s;
}

// ---- the lens list ---------------------------------------------------------

std::vector<std::string> SplitLensList(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        std::string line(text.substr(start, end - start));
        // Every line is stored, even an empty one, so the list is empty only while the first line
        // is handled. "a\r\n\nb\n" gives "a", "" and "b".
        if (lines.empty() && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // Needed for a last line without a line feed: npos + 1 wraps to 0 and the loop would start
        // over from the beginning.
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    return lines;
}

std::optional<std::vector<std::string>> ReadLensListLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file sets the fail bit on the string stream, not on the file, so it gives an empty
    // list rather than nullopt.
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return SplitLensList(text.str());
}

std::string FocalLengthKey(std::string_view min, std::string_view max) {
    // The ends are compared as text. Two empty ends, as after an error answer, count as equal and
    // give " mm".
    if (min == max) return " " + std::string(min) + "mm";
    return std::string(min) + "-" + std::string(max) + "mm";
}

bool LineMatchesAperture(std::string_view line, double aperture) {
    const std::size_t f = line.find("f/");
    // Whatever cannot be read counts as a match, so a line is dropped only when a readable
    // f-number disagrees.
    if (f == std::string_view::npos) return true;
    const std::size_t start = f + 2;
    const std::size_t space = line.find(' ', start);
    if (space == std::string_view::npos) return true;
    const std::string_view token = line.substr(start, space - start);
    const std::size_t dash = token.find('-');
    if (dash == std::string_view::npos) {
        const auto v = ParseDecimalFraction(token);
        return !v || TestFloatingPointEquivalency(*v, aperture);
    }
    const auto lo = ParseDecimalFraction(token.substr(0, dash));
    const auto hi = ParseDecimalFraction(token.substr(dash + 1));
    if (!lo || !hi) return true;
    // Unlike the single f-number, a range has no tolerance at its ends. "f/4-5.6 " accepts 4 and
    // 5.6 but not 3.5.
    return *lo <= aperture && aperture <= *hi;
}

std::vector<LensCandidate> DetectLensType(std::string_view min, std::string_view max, double aperture,
                                          const std::vector<std::string>& lines) {
    const std::string key = FocalLengthKey(min, max);
    std::vector<LensCandidate> found;
    for (const std::string& line : lines) {
        if (!Contains(line, key)) continue;
        // The exact comparison with 0 works because LensLookup starts at 0 and keeps it when the
        // widest aperture cannot be read.
        if (aperture != 0 && !LineMatchesAperture(line, aperture)) continue;
        const std::size_t sep = line.find("::");
        LensCandidate c;
        // Without "::" sep is npos, and substr then takes the whole line.
        c.name = line.substr(0, sep);
        c.allowCollimation = Contains(line, "c:1");
        // The guard matters: npos + 2 wraps to 1, which would return the line from its second
        // character as parameters.
        if (sep != std::string::npos) c.parameters = line.substr(sep + 2);
        found.push_back(std::move(c));
    }
    return found;
}

LensLookup MakeLensLookup(std::string_view min, std::string_view max, std::string_view widest) {
    LensLookup l;
    l.min = commands::WithoutMillimetres(min);
    l.max = commands::WithoutMillimetres(max);
    if (auto timesTen = commands::ParseFNumberField(widest)) {
        // A lens at f/4 that reports its widest aperture one step off still reads as f/4.
        if (*timesTen == 41) timesTen = 40;
        // Dividing by 10.0 keeps the fraction: 28 becomes 2.8.
        l.aperture = *timesTen / 10.0;
    }
    return l;
}

std::string ComposedLensDescription(const LensLookup& lookup) {
    // The session uses this text as the key of stored focus scales and presets, so a change of
    // format would no longer find those saved under the old one.
    return lookup.min + "-" + lookup.max + "mm f/" + ShortestDecimal(lookup.aperture);
}

// ---- detection answers -----------------------------------------------------

namespace {
// The lens is not ready yet: none attached, or one waking up.
bool LensNotReadyYet(std::string_view answer) {
    // The whole answer must equal one of the two errors. Any other error ends the asking at once
    // and is left to DetectOnce.
    return answer == commands::ErrorAnswer(commands::kErrLensBusy) ||
           answer == commands::ErrorAnswer(commands::kErrNoLens);
}
}  // namespace

bool FocalAnswerNeedsRetry(std::string_view answer) {
    return answer.empty() || LensNotReadyYet(answer) || Contains(answer, commands::kLensWord);
}

bool StatusAnswerNeedsRetry(std::string_view answer) {
    return answer.empty() || LensNotReadyYet(answer) || answer == commands::kStatusUnknown;
}

FocalRangeReading SplitFocalRange(std::string_view answer) {
    if (const auto range = commands::ParseFocalRange(answer)) return {range->wide, range->tele};
    // Without a comma (an empty or error answer) both ends are the whole text.
    return {std::string(answer), std::string(answer)};
}

StatusReading SplitStatusLine(std::string_view line) {
    // Focal length comes first here, while the LensReady and LensReading events take the aperture
    // first. All are strings, so a swap would compile.
    if (const auto parts = commands::ParseLensStatus(line)) return {parts->focal, parts->aperture};
    // Without a comma (an error answer) both readings are the whole text.
    return {std::string(line), std::string(line)};
}

// ---- poll rate -------------------------------------------------------------

PollRate PollRateForBaud(int baud, bool newLibraryFeatures) {
    // Factor 10 means 1000 ms. The session gives up once the count exceeds the maximum, so three
    // misses are tolerated and the fourth ends the poll.
    if (newLibraryFeatures) return {10, 3};
    switch (baud) {
        case 9600:
            return {2, 10};
        case 19200:
        case 38400:
        case 57600:
        case 115200:
        case 230400:
            return {1, 10};
        default:
            // Any rate not listed, slower or faster, is polled every 400 ms.
            return {4, 10};
    }
}

// ---- the dispatcher ----------------------------------------------------------

bool StopsWhileGathering(ReportForm form) {
    return form == ReportForm::LearnComplete || form == ReportForm::Aperture || form == ReportForm::LensStatus;
}

std::vector<ReportForm> ReportFormsOf(std::string_view line, bool gatheringDistanceStops) {
    struct Test {
        std::string_view text;
        ReportForm form;
    };
    // The order is the dispatch order, and the three forms that StopsWhileGathering names must
    // stay last, since the loop breaks at the first of them instead of skipping it. A "ut:roll"
    // line also contains "ut:", so it yields UartTest and then UartRoll.
    static constexpr Test kTests[] = {
        {commands::kLensDisconnected, ReportForm::LensDisconnected},
        {commands::kLensConnected, ReportForm::LensConnected},
        {commands::kUartPrefix, ReportForm::UartTest},
        {commands::kUartRollOver, ReportForm::UartRoll},
        {commands::kDistanceStopPrefix, ReportForm::DistanceStop},
        {commands::kFocusPrefix, ReportForm::Focus},
        {commands::kFlagsPrefix, ReportForm::Flags},
        {commands::kLearnDone, ReportForm::LearnComplete},
        {commands::kAperturePrefix, ReportForm::Aperture},
        {commands::kLensStatusPrefix, ReportForm::LensStatus},
    };
    std::vector<ReportForm> forms;
    for (const Test& t : kTests) {
        // SpontaneousResponseHandler passes false and makes this test itself before each form,
        // because acting on an earlier form can change whether a collection is running.
        if (gatheringDistanceStops && StopsWhileGathering(t.form)) break;
        if (Contains(line, t.text)) forms.push_back(t.form);
    }
    return forms;
}

std::string ReportLogText(ReportForm form, std::string_view line) {
    // The copy is needed because a string_view cannot be joined to a string with + here.
    const std::string l(line);
    switch (form) {
        case ReportForm::LensDisconnected:
            return "(Got lens disconnected message)";
        case ReportForm::LensConnected:
            return "(Got lens connected message)";
        case ReportForm::DistanceStop:
            return "(Got distance stop " + l + ")";
        case ReportForm::Focus:
            return "(Got focus update " + l + ")";
        case ReportForm::Flags:
            return "(Got flags update " + l + ")";
        case ReportForm::LearnComplete:
            return "(Got focus stops complete)";
        case ReportForm::Aperture:
            return "(Got aperture update " + l + ")";
        case ReportForm::LensStatus:
            return "(Got lens update " + l + ")";
        // The empty text returned for these two makes the session skip the log entry but still
        // deliver the report.
        case ReportForm::UartTest:
        case ReportForm::UartRoll:
            break;
    }
    return {};
}

// ---- flags word ----------------------------------------------------------------

FlagsView DecodeFlags(std::uint32_t flags) {
    FlagsView v;
    using namespace commands;
    v.ra0High = (flags & kFlagRA0High) != 0;
    v.ra1High = (flags & kFlagRA1High) != 0;
    // The input bit wins over the level. With both set, ra0 is Input while ra0High stays true, so
    // the level label can still follow the pin.
    v.ra0 = (flags & kFlagRA0Input) ? PortSelection::Input : v.ra0High ? PortSelection::High : PortSelection::Low;
    v.ra1 = (flags & kFlagRA1Input) ? PortSelection::Input : v.ra1High ? PortSelection::High : PortSelection::Low;
    // This is the bare bit; ApplyFlags ignores it while the lens is in error.
    v.manualFocus = (flags & kFlagManualFocus) != 0;
    return v;
}

}  // namespace TOVLensController
