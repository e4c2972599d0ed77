#pragma once
// The adapter's command set as the program speaks it: one builder for every
// command text the program sends, one parser for every answer and report line
// it reads, and the fixed answer texts that the adapter (or its simulator)
// sends back. Everything that goes on the wire is spelt here, so that the
// program, the simulator and the test adapters cannot drift apart.
//
// Builders return the text handed to the engine's send operations; the
// engine appends the final CR. Most commands start with a CR of their own so
// that the adapter drops any partial input; the adapter side sees the text
// without those CRs (Word() gives it). Parsers are pure: a line that is not of
// their form, or whose numbers do not read, gives nullopt.
//
// The position check digit, the f-number scale and the report lines that the
// simulator writes live in device/protocol.h, which this builds on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace commands {

// ---- identification and maintenance ------------------------------------------

std::string VersionQuery();                 // "\rvs"
std::string VersionQueryAfterBaudChange();  // "\r\r\r\rvs": the first CRs may be lost to the rate switch
std::string LibraryNameQuery();             // "\r\rlv 1"
std::string BootloaderVersionQuery();       // "bv" (libraries 18 and later)
std::string HardwareVersionQuery();         // "hv"
std::string SerialNumberQuery();            // "sn 1"
std::string EnterBootloader();              // "\rex": leave the library
std::string StartLibrary();                 // "\rbl": the bootloader starts the library
std::string WorkingResponseMode();          // "\rrm 0,1": verbose off, normal command set
// "rm " + verbose digit + "," + command-set digit (0 legacy, 1 normal): the
// mode the adapter stores. ResponseMode(false, false) is "rm 0,1".
std::string ResponseMode(bool verbose, bool legacyCommandSet);
// "\rbr" + the rate divided by 100 (9600 -> "\rbr96", 115200 -> "\rbr1152").
std::string SetBaud(int baud);
std::string WriteConfiguration();        // "wc"
std::string QueryPort();                 // "qp": the adapter port this link comes in on
std::string Route(int port, int depth);  // "rt" + port + "," + depth
std::string RouteEscape(int depth);      // "\rrouteesc," + depth; 0 talks to the first adapter
// Upload start, older platform: "xm" + the serial number, nothing between.
std::string XmodemStart(std::string_view serialNumber);
// Upload start, newer platform: "fupdate " + image number + " " + length.
std::string FirmwareUpdateStart(int imageNumber, std::size_t length);
std::string UartTestStart();  // "\rtu1,0"
std::string UartTestStop();   // "\rtu0"

// ---- lens control ----------------------------------------------------------------

std::string LensPresentQuery();        // "lp"
std::string FocalRangeQuery();         // "dz"
std::string LensStatusQuery();         // "ls"
std::string KeepAlive();               // "lc": the newer libraries' poll
std::string ApertureSpeed(int speed);  // "\rse9," + speed
std::string SelectReports();           // "\rsm29": focus, aperture, lens, flags
std::string SelectNoReports();         // "\rsm0"
std::string ReportingOn();             // "sr1"
std::string ReportingOff();            // "\rsr0"
std::string ReportState();             // "\rgs": current state as report lines
std::string ReportStateAfterSync();    // "gs": the same, sent right after "la3"
// "eh" + at least four lower-case hex digits + "," + check digit.
std::string FocusPosition(unsigned position);
// "zh", the same encoding.
std::string ZoomPosition(unsigned position);
std::string FocusRangeQuery();                         // "\rfp"
std::string FocusPositionQuery();                      // "fp" (collimation)
std::string LearnFocusRange();                         // "la"
std::string LearnCurrentFocus();                       // "la3"
std::string LearnFocusRangeForReport();                // "\rla"
std::string MoveAperture(int position);                // "ma" + position in decimal
std::string InitializeAperture();                      // "in"
std::string ReadFocusScale();                          // "\rds1" (sent again: cancel)
std::string SetAccessoryPort(int port, int setting);   // "sg" + port + "," + setting
std::string MasterMode(bool on);                       // "\rmm1", "\rmm0"
std::string ZoomPositionQuery();                       // "id"
std::string LensChallengeQuery();                      // "gu"
std::string LensChallengeResponse(unsigned response);  // "x2" + response in decimal
// "ds0": the adapter also ends a focus-scale read on this; the program itself
// cancels with a second ReadFocusScale().
std::string StopFocusScale();

// The command as the adapter receives it: without the CRs it begins with.
std::string_view Word(std::string_view command);

// ---- command names (the adapter's side) ----------------------------------------

// What a command with arguments begins with once its leading CRs are gone:
// the adapter tells such commands apart by these, the builders above start
// with them.
namespace name {
inline constexpr std::string_view kSerialNumber = "sn";
inline constexpr std::string_view kLibraryName = "lv";
inline constexpr std::string_view kResponseMode = "rm";
inline constexpr std::string_view kBaud = "br";
inline constexpr std::string_view kRoute = "rt";
inline constexpr std::string_view kRouteEscape = "routeesc,";
inline constexpr std::string_view kXmodem = "xm";
inline constexpr std::string_view kFirmwareUpdate = "fupdate ";
inline constexpr std::string_view kUartTestStart = "tu1";
inline constexpr std::string_view kSelectReports = "sm";
inline constexpr std::string_view kSetting = "se";  // "se9,": the aperture speed
inline constexpr std::string_view kAccessoryPort = "sg";
inline constexpr std::string_view kFocus = "eh";
inline constexpr std::string_view kZoom = "zh";
inline constexpr std::string_view kAperture = "ma";
inline constexpr std::string_view kChallengeResponse = "x2";
}  // namespace name

// ---- fixed answer texts --------------------------------------------------------

inline constexpr std::string_view kOk = "OK";
inline constexpr std::string_view kInBootloader = "In bootloader";
inline constexpr std::string_view kNoLibraryFound = "No library found";
inline constexpr std::string_view kLibraryStarted = "r!";                 // the bootloader hands over
inline constexpr std::string_view kLibraryBanner = "Canon LC-540";        // start of the library's start-up line
inline constexpr std::string_view kLegacyBanner = "LC-540 Lens Adapter";  // part of an old adapter's banner
inline constexpr std::string_view kLensConnected = "Lens Connected";
inline constexpr std::string_view kLensDisconnected = "Lens Disconnected";
inline constexpr std::string_view kLensWord = "Lens";    // in both the attach and the removal line
inline constexpr std::string_view kErrorPrefix = "ERR";  // every error answer begins with it
inline constexpr std::string_view kStatusUnknown = "0";  // the status query before the lens has a reading
inline constexpr std::string_view kLensPresent = "1";    // "lp" (and "lc"): a lens is attached
inline constexpr std::string_view kLensAbsent = "0";     // "lp" (and "lc"): no lens
inline constexpr std::string_view kLearnDone = "DONE:LA";
inline constexpr std::string_view kDone = "DONE";  // prefix of every learn-complete line
inline constexpr std::string_view kFocusScaleDone = "$:DONE";
inline constexpr std::string_view kUartRollOver = "ut:roll";
inline constexpr std::string_view kVersionPrefix = "s:";
inline constexpr std::string_view kBootloaderVersionPrefix = "s:BEv";
inline constexpr std::string_view kUploadErrorPrefix = "Error:";
inline constexpr std::string_view kFocusRangeMarker = "fmin:";
inline constexpr std::string_view kChallengePrefix = "chl:";  // the "gu" answer
inline constexpr std::string_view kLensIdPrefix = "lid:";     // the "x2" answer
inline constexpr std::string_view kMillimetres = "mm";        // after every focal length in an answer
inline constexpr std::string_view kApertureField = "f";       // before the f-number in tenths ("f40")

// Report prefixes.
inline constexpr std::string_view kLensStatusPrefix = "@:";
inline constexpr std::string_view kFocusPrefix = "%:";
inline constexpr std::string_view kAperturePrefix = "&:";
inline constexpr std::string_view kFlagsPrefix = "#:";

// Bits of the "#:" flags word.
inline constexpr uint32_t kFlagRA0Input = 0x1;      // accessory port RA0 is an input
inline constexpr uint32_t kFlagRA1Input = 0x2;      // accessory port RA1 is an input
inline constexpr uint32_t kFlagRA0High = 0x4;       // RA0 is high
inline constexpr uint32_t kFlagRA1High = 0x8;       // RA1 is high
inline constexpr uint32_t kFlagManualFocus = 0x20;  // the lens's focus switch is at manual
inline constexpr uint32_t kFlagMaster = 0x40;       // the adapter is the chain's master
inline constexpr uint32_t kFlagPowerZoom = 0x2000;  // the lens's power zoom may be driven
inline constexpr std::string_view kDistanceStopPrefix = "$:";
inline constexpr std::string_view kUartPrefix = "ut:";

// Error numbers the program acts on.
inline constexpr int kErrLensComm = 3;             // the lens does not answer the adapter
inline constexpr int kErrBadBaud = 6;              // "\rbr" with a rate the adapter cannot take
inline constexpr int kErrNoLibrary = 17;           // the bootloader has no library to start
inline constexpr int kErrNoLens = 21;              // a lens command with no lens attached
inline constexpr int kErrLensBusy = 22;            // the lens is waking up, learning or in manual focus
inline constexpr int kErrNoFocusScale = 25;        // "$:ERR25": the lens has no focus scale
inline constexpr int kErrSlowFocusScaleOnly = 26;  // "$:ERR26"

// ---- answer builders (the adapter's side) ----------------------------------------

std::string ErrorAnswer(int code);  // "ERR" + code
// "s:" + platform code + "v" + version: "s:C2v18", the bootloader's "s:BEv52".
std::string VersionAnswer(std::string_view platform, std::string_view version);
std::string BootloaderVersionAnswer(std::string_view version);                  // "s:BEv" + version
std::string UartReport(long long total, long long fails01, long long fails23);  // "ut:" a ":" b ":" c
std::string UploadError(int number, std::string_view word);                     // "Error:" n ":" word
std::string FocalRangeAnswer(int wideMm, int teleMm);                           // "24mm,105mm"
std::string FocusRangeAnswer(int fmin, int fmax, int current);                  // "fmin:250 fmax:8442 current:8392"
std::string ZoomPositionAnswer(int focalMm, unsigned zoom);                     // "50mm,0000"
std::string ChallengeAnswer(uint16_t challenge);                                // "chl:" + 4 upper-case hex digits
std::string LensIdAnswer(uint16_t maskedId);                                    // "lid:" + 4 upper-case hex digits
std::string FocusScaleError(int code);                                          // "$:ERR25"

// ---- parsers -------------------------------------------------------------------------

// The number after the first "ERR" of an answer: 0 when there is no "ERR", -1
// when what follows is not a decimal integer (white space around it allowed).
int GetErrorCode(std::string_view answer);

// A version answer: "s:", a two-character platform code, "v", the version.
struct VersionAnswerParts {
    std::string platform;  // "BE" bootloader; "C2", "CB", "B1" libraries
    std::string version;   // the text after the first five characters
    bool bootloader = false;
};
std::optional<VersionAnswerParts> ParseVersionAnswer(std::string_view line);
// A library's version number from its version answer ("s:C2v18" -> 18);
// nullopt for the bootloader's answer, other platforms or no number.
std::optional<int> ParseLibraryVersion(std::string_view line);

// The bootloader's version from its version answer ("s:BEv52" -> "52");
// nullopt when the answer is not the bootloader's.
std::optional<std::string> ParseBootloaderVersion(std::string_view line);
// Whether a line holds a library's version answer ("s:C2v", "s:CBv" or
// "s:B1v" anywhere in it), or the bootloader's ("s:BEv").
bool MentionsLibraryVersion(std::string_view line);
bool MentionsBootloaderVersion(std::string_view line);
// The lines with which the bootloader ends "\rbl": the library started
// ("r!", its banner), no library, still in the bootloader, invalid library.
std::vector<std::string> LibraryStartAnswers();

// The two answers of the lens-present query, and whether an answer says a
// lens is attached: it holds "1" anywhere (an empty answer is no lens).
std::vector<std::string> LensPresentAnswers();
bool SaysLensPresent(std::string_view answer);

// The library name answer, or nullopt when it is empty or an error answer
// ("ERR17": the bootloader runs and has no library).
std::optional<std::string> ParseLibraryName(std::string_view line);

// A lens status line ("ls" answer or "@:" report) split at its first comma:
// the focal-length reading before it (without a leading "@:") and the aperture
// reading after it. Nullopt without a comma.
struct LensStatusParts {
    std::string focal;     // "70mm" or "24-105mm" style text
    std::string aperture;  // "f28,24,f220"
};
std::optional<LensStatusParts> ParseLensStatus(std::string_view line);
// The aperture reading's three fields: "f" + widest f x10, steps, "f" + narrowest f x10.
struct ApertureRange {
    int widestTimesTen = 0;
    int steps = 0;
    int narrowestTimesTen = 0;
};
std::optional<ApertureRange> ParseApertureRange(std::string_view aperture);
// The same fields read one after the other, each up to the next comma (the
// narrowest: the rest of the text): reading stops at the first field that is
// missing or does not read, and the ones before it stay. A text without a
// comma is no aperture reading and gives nothing.
struct ApertureFields {
    std::optional<int> widestTimesTen;
    std::optional<int> steps;
    std::optional<int> narrowestTimesTen;
};
ApertureFields ParseApertureFields(std::string_view aperture);
// The widest-aperture field: the reading's text before its first comma, the
// whole text when there is none.
std::string WidestApertureField(std::string_view aperture);
// One f-number field: "f" + the f-number times ten in decimal ("f28" -> 28).
std::optional<int> ParseFNumberField(std::string_view field);
// The leading decimal number of a focal-length reading ("70mm" -> 70).
std::optional<int> ParseFocalLengthMm(std::string_view focal);
// A focal length as a text without its unit: every "mm" taken out ("24mm"
// -> "24"). The lens list is searched with these texts as they come.
std::string WithoutMillimetres(std::string_view focal);

// "%:" + focus position, hexadecimal.
std::optional<int> ParseFocusReport(std::string_view line);
// "&:" + eighth stops, hexadecimal; "&:?" while the iris is not initialised.
struct ApertureReading {
    bool initialised = false;
    int eighths = 0;  // from the widest aperture; 0 when not initialised
};
std::optional<ApertureReading> ParseApertureReport(std::string_view line);
// "#:" + flags word, hexadecimal.
std::optional<uint32_t> ParseFlagsReport(std::string_view line);

// A focus-scale line: "$:" d1 ":" d2 ":" position (hexadecimal), "$:DONE",
// or "$:ERR25" / "$:ERR26".
struct DistanceStopLineParts {
    enum class Kind { Stop, Done, Error };
    Kind kind = Kind::Stop;
    int distance1 = 0;  // centimetres, 65535 infinity
    int distance2 = 0;
    int position = 0;  // focus encoder
    int error = 0;     // Kind::Error: the error number
};
std::optional<DistanceStopLineParts> ParseDistanceStop(std::string_view line);

// "ut:" total ":" failures of UARTs 0/1 ":" failures of UARTs 2/3, decimal.
// Fields are read left to right and reading stops at the first that is
// missing or not a number: the ones before it stay. Nullopt without "ut:".
struct UartCounts {
    std::optional<int> total;
    std::optional<int> fails01;
    std::optional<int> fails23;
};
std::optional<UartCounts> ParseUartReport(std::string_view line);
bool IsUartRollOver(std::string_view line);

// "Error:" n ":" word, anywhere in the line: the fields after the first
// "Error:" split at every ":". Nullopt without "Error:".
struct UploadErrorParts {
    std::optional<int> number;
    std::optional<std::string> word;  // nullopt when there is no second field
};
std::optional<UploadErrorParts> ParseUploadError(std::string_view line);

// The value of `key` in a text of space-separated "key:value" fields: from
// just after the key to the next space or the end; "" when the key is absent.
std::string GetField(std::string_view key, std::string_view text);

// The focus range answer: "fmin:", "fmax:" and "current:" fields, decimal.
struct FocusRange {
    std::optional<int> fmin;
    std::optional<int> fmax;
    std::optional<int> current;
};
std::optional<FocusRange> ParseFocusRange(std::string_view line);

// The focal range answer "24mm,105mm": the wide and tele ends as texts.
struct FocalRange {
    std::string wide;
    std::string tele;
};
std::optional<FocalRange> ParseFocalRange(std::string_view line);

// "DONE:LA": focus learning has ended.
bool IsLearnDone(std::string_view line);

// The hexadecimal number after an answer's first four characters, low 16
// bits: the "gu" challenge ("chl:1A2B") and the "x2" lens ID ("lid:00A6").
// Nullopt for an error answer ("ERR10").
std::optional<uint16_t> ParseChallengeAnswer(std::string_view line);

// The "qp" answer: the port number in decimal.
std::optional<int> ParsePortAnswer(std::string_view line);

// ---- answer forms --------------------------------------------------------------------

// What the answer of a query looks like. Whatever else arrives while the
// query waits (a late answer of an earlier command, a report, noise on the
// line) is not its answer, however early it came.
enum class AnswerForm {
    Version,  // "vs": "s:" + two-character platform code + "v" + decimal digits
    // "bv", "hv", "sn 1": the identity as the adapter has it, letters, digits,
    // ".", "-", "_" and blanks ("45", "4.2b", "A0042"); never an error answer,
    // "OK", a version answer, a report or another fixed line of the adapter.
    Revision,
    SerialNumber,
    LibraryName,  // "lv 1": printable text with letters and digits, no ":" (no report); or an error answer
    LensPresent,  // "lp", "lc": "0" or "1"; or an error answer
    FocalRange,   // "dz": "24mm,105mm" (a prime: both the same); or an error answer
    // "ls": focal length in mm, "," and the aperture reading, also with the
    // report's "@:" before it; "0" before a reading; or an error answer.
    LensStatus,
    FocusRange,   // "fp": "key:value" fields with decimal "fmin:" and "fmax:"; or an error answer
    Acknowledge,  // "OK"; or an error answer
    Challenge,    // "gu": "chl:" + hexadecimal digits; or an error answer
    LensId,       // "x2": "lid:" + hexadecimal digits; or an error answer
    Port,         // "qp": the port number in decimal digits; or an error answer
    // "id": the zoom position as the lens has it, the focal length first
    // ("105mm,FFFF"), no ":" (a report such as "@:105mm,..." is not it); or
    // an error answer.
    ZoomPosition,
};
// "ERR" followed by decimal digits, nothing else.
bool IsErrorAnswer(std::string_view line);
bool FitsAnswerForm(AnswerForm form, std::string_view line);
// What a line of `form` can begin with: a wait for the answer may end at
// such a line (the line itself is then checked with FitsAnswerForm).
std::vector<std::string> AnswerFormStarts(AnswerForm form);
// The first of `lines` that fits `form`, nullopt when none does.
std::optional<std::string> FirstFitting(AnswerForm form, const std::vector<std::string>& lines);
// The query that `form` answers, for log lines ("vs", "sn 1").
std::string_view AnswerFormName(AnswerForm form);

// The commands that switch the library's reporting off: the only ones that
// still go to the adapter once the program is ending.
bool IsShutDownCommand(std::string_view command);

}  // namespace commands
