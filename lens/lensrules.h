#pragma once
// Rules of lens detection, polling and the device-message dispatcher that
// need neither a widget nor a port: the text helpers the lens code shares,
// naming a lens from the lens list, the poll rate, which report forms a
// received line carries and what a flags word means for the window.
// LensSession is the glue around these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/commands.h"

namespace TOVLensController {

// ---- text helpers --------------------------------------------------------

// The value of `key` in a text of space-separated fields (the command
// layer's reader): GetField("fmax:", "fmin:12 fmax:345 x") == "345".
using commands::GetField;
// |a - b| <= t; false when either is not a number.
bool TestFloatingPointEquivalency(double a, double b, double t = 0.001);
// Shortest plain decimal form of a number: 4 -> "4", 2.8 -> "2.8", 0 -> "0".
std::string ShortestDecimal(double v);

// ---- the lens list ---------------------------------------------------------

// One line of the lens list that matches the attached lens.
struct LensCandidate {
    std::string name;         // text before "::" (the whole line without one)
    bool allowCollimation{};  // the line contains "c:1"
    std::string parameters;   // text after "::", or ""
};

// Lines of the lens list file, read as UTF-8 (a byte-order mark and CR line
// ends are dropped); nullopt when the file cannot be read.
std::optional<std::vector<std::string>> ReadLensListLines(const std::string& path);
// The same for the file's text: split at every line feed, a final one ending
// the last line rather than starting an empty one.
std::vector<std::string> SplitLensList(std::string_view text);

// The focal-length key of a line: " 50mm" for a prime (so that 150mm does not
// match), "24-105mm" for a zoom. `min` and `max` come without "mm".
std::string FocalLengthKey(std::string_view min, std::string_view max);
// The aperture test of a line: the token after the line's first "f/" up to
// the next space is one f-number (equal within 0.001) or a range "a-b"
// (a <= aperture <= b). A token that cannot be read passes.
bool LineMatchesAperture(std::string_view line, double aperture);
// Matching lines in file order. `aperture` 0 means unknown: only the focal
// length counts.
std::vector<LensCandidate> DetectLensType(std::string_view min, std::string_view max, double aperture,
                                          const std::vector<std::string>& lines);

// What the lens name decision looks up: the focal lengths without "mm" and
// the widest aperture as a number (0 when unknown). `widest` is the status
// answer's widest-aperture field (commands::WidestApertureField: "f40" for
// f/4; "f41" is read as f/4).
struct LensLookup {
    std::string min, max;
    double aperture = 0;
};
LensLookup MakeLensLookup(std::string_view min, std::string_view max, std::string_view widest);
// The name of a lens the list does not know: "24-105mm f/4", "50-50mm f/1.8",
// "35-35mm f/0" when the aperture is unknown.
std::string ComposedLensDescription(const LensLookup& lookup);

// ---- detection answers -----------------------------------------------------

// The focal-length query is asked again while the answer is empty, "ERR21"
// (no lens yet), "ERR22" (lens waking up) or mentions "Lens" (an attach or
// removal line got in first).
bool FocalAnswerNeedsRetry(std::string_view answer);
// The status query is asked again while the answer is empty, "ERR21", "ERR22" or "0".
bool StatusAnswerNeedsRetry(std::string_view answer);
// The focal range answer's two ends ("24mm,105mm": "24mm" and "105mm"),
// read by the command layer; an answer without a comma gives its whole text
// for both.
struct FocalRangeReading {
    std::string wide;
    std::string tele;
};
FocalRangeReading SplitFocalRange(std::string_view answer);
// A lens status line ("@:24mm,f40,20,f220" or the same without "@:"): the
// focal-length reading before the first comma and the aperture reading, all
// after it.
struct StatusReading {
    std::string focal;
    std::string aperture;
};
StatusReading SplitStatusLine(std::string_view line);

// ---- poll rate -------------------------------------------------------------

struct PollRate {
    int factor = 1;           // interval in units of 100 ms
    int maxMissedPolls = 10;  // unanswered polls in a row that are still tolerated
    int IntervalMs() const { return factor * 100; }
};
// Libraries with the newer features only need a keep-alive once a second;
// older ones are polled for the lens status as fast as the line allows.
PollRate PollRateForBaud(int baud, bool newLibraryFeatures);
// A focus-scale collection still running after more ticks than this is abandoned.
inline constexpr int kMaxGatheringTicks = 120;
// No poll goes out sooner than this after the user's last command.
inline constexpr int kPollHoldOffMs = 200;
// Answer time of a poll.
inline constexpr int kPollResponseMs = 200;

// ---- the dispatcher ----------------------------------------------------------

// The report forms of a received line, in the order the dispatcher tests
// them. Each test asks whether the line contains the form's text.
enum class ReportForm {
    LensDisconnected,  // "Lens Disconnected"
    LensConnected,     // "Lens Connected"
    UartTest,          // "ut:" total ":" fails 0/1 ":" fails 2/3, decimal
    UartRoll,          // "ut:roll": the adapter's test counter wrapped
    DistanceStop,      // "$:" one stop of a focus-scale collection
    Focus,             // "%:" focus position, hex
    Flags,             // "#:" flags word, hex
    LearnComplete,     // "DONE:LA"
    Aperture,          // "&:" aperture in eighth stops, hex, or "?"
    LensStatus,        // "@:" focal length "," aperture
};
// Forms that are not acted on while a focus scale is being gathered: they
// would move the lens state under the collection.
bool StopsWhileGathering(ReportForm form);
// Every form `line` matches, in dispatch order. While a focus scale is being
// gathered only the forms up to the flags report count.
std::vector<ReportForm> ReportFormsOf(std::string_view line, bool gatheringDistanceStops);
// What the debug log says before the form's action; "" for forms that log nothing.
std::string ReportLogText(ReportForm form, std::string_view line);
// What "ut:roll" adds to the test totalizer.
inline constexpr int kUartRollIncrement = 65500;

// ---- flags word ----------------------------------------------------------------

enum class PortSelection { Low, High, Input };
struct FlagsView {
    PortSelection ra0 = PortSelection::Low, ra1 = PortSelection::Low;
    bool ra0High = false, ra1High = false;  // level labels
    bool manualFocus = false;
};
FlagsView DecodeFlags(std::uint32_t flags);

}  // namespace TOVLensController
