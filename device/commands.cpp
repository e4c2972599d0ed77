#include "device/commands.h"

#include <cstdio>

#include "base/numbers.h"
#include "device/protocol.h"

namespace commands {

namespace {

// substr cuts the count to what is there, so a line shorter than the prefix compares unequal
// instead of reading past its end.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string Decimal(long long v) { return std::to_string(v); }

// Pads to four digits but does not cut: 0x2A gives "002A", while a value above 0xFFFF comes out
// longer.
std::string Hex4Upper(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

// The hexadecimal value after a report's two-character prefix.
std::optional<uint64_t> HexAfter(std::string_view line, std::string_view prefix) {
    if (!StartsWith(line, prefix)) return std::nullopt;
    return ParseHex(line.substr(prefix.size()));
}

// Narrows to int without wrapping: an empty value stays empty, and one outside the 32-bit range,
// such as 3000000000, becomes nullopt.
std::optional<int> Int(std::optional<long long> v) {
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<int>(*v);
}

// Empty fields are kept and there is at least one part: "a::b" gives "a", "" and "b", and an empty
// text gives one empty part. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

// ---- builders ----------------------------------------------------------------------

std::string VersionQuery() { return "\rvs"; }
std::string VersionQueryAfterBaudChange() { return "\r\r\r\rvs"; }
std::string LibraryNameQuery() { return "\r\r" + std::string(name::kLibraryName) + " 1"; }
std::string BootloaderVersionQuery() { return "bv"; }
std::string HardwareVersionQuery() { return "hv"; }
std::string SerialNumberQuery() { return std::string(name::kSerialNumber) + " 1"; }
std::string EnterBootloader() { return "\rex"; }
std::string StartLibrary() { return "\rbl"; }
std::string WorkingResponseMode() { return "\r" + ResponseMode(false, false); }

// The second digit is the reverse of its argument: 1 when the legacy set is not wanted.
// ResponseMode(false, false), as WorkingResponseMode sends it, therefore ends in "0,1".
std::string ResponseMode(bool verbose, bool legacyCommandSet) {
    return std::string(name::kResponseMode) + " " + (verbose ? "1" : "0") + "," + (legacyCommandSet ? "0" : "1");
}

// The rate goes out in hundreds of baud: 115200 is sent as 1152. The integer division drops what
// is below a hundred.
std::string SetBaud(int baud) { return "\r" + std::string(name::kBaud) + Decimal(baud / 100); }
std::string WriteConfiguration() { return "wc"; }
std::string QueryPort() { return "qp"; }
std::string Route(int port, int depth) { return std::string(name::kRoute) + Decimal(port) + "," + Decimal(depth); }
std::string RouteEscape(int depth) { return "\r" + std::string(name::kRouteEscape) + Decimal(depth); }
std::string XmodemStart(std::string_view serialNumber) {
    return std::string(name::kXmodem) + std::string(serialNumber);
}

// The image number follows the command name directly and a space parts it from the length: image 2
// of 4096 bytes ends in "2 4096".
std::string FirmwareUpdateStart(int imageNumber, std::size_t length) {
    return std::string(name::kFirmwareUpdate) + Decimal(imageNumber) + " " + std::to_string(length);
}

std::string UartTestStart() { return "\r" + std::string(name::kUartTestStart) + ",0"; }
std::string UartTestStop() { return "\rtu0"; }

std::string LensPresentQuery() { return "lp"; }
std::string FocalRangeQuery() { return "dz"; }
std::string LensStatusQuery() { return "ls"; }
std::string KeepAlive() { return "lc"; }
std::string ApertureSpeed(int speed) { return "\r" + std::string(name::kSetting) + "9," + Decimal(speed); }
std::string SelectReports() { return "\r" + std::string(name::kSelectReports) + "29"; }
std::string SelectNoReports() { return "\r" + std::string(name::kSelectReports) + "0"; }
std::string ReportingOn() { return "sr1"; }
std::string ReportingOff() { return "\rsr0"; }
std::string ReportState() { return "\rgs"; }
std::string ReportStateAfterSync() { return "gs"; }
std::string FocusPosition(unsigned position) { return TovProtocol::PositionCommand(name::kFocus, position); }
std::string ZoomPosition(unsigned position) { return TovProtocol::PositionCommand(name::kZoom, position); }
std::string FocusRangeQuery() { return "\rfp"; }
std::string FocusPositionQuery() { return "fp"; }
std::string LearnFocusRange() { return "la"; }
std::string LearnCurrentFocus() { return "la3"; }
std::string LearnFocusRangeForReport() { return "\rla"; }
std::string MoveAperture(int position) { return std::string(name::kAperture) + Decimal(position); }
std::string InitializeAperture() { return "in"; }
std::string ReadFocusScale() { return "\rds1"; }
std::string StopFocusScale() { return "ds0"; }
std::string SetAccessoryPort(int port, int setting) {
    return std::string(name::kAccessoryPort) + Decimal(port) + "," + Decimal(setting);
}
std::string MasterMode(bool on) { return on ? "\rmm1" : "\rmm0"; }
std::string ZoomPositionQuery() { return "id"; }
std::string LensChallengeQuery() { return "gu"; }
// The response is written in decimal, although the challenge is read as hexadecimal: 0x1A2B goes
// out as 6699.
std::string LensChallengeResponse(unsigned response) {
    return std::string(name::kChallengeResponse) + Decimal(response);
}

// Gives the bare command for comparing, whatever CRs lead it: "\r\r\r\rvs" becomes "vs". The
// result is a view into the caller's text, so that text has to stay alive while the view is used.
std::string_view Word(std::string_view command) {
    while (!command.empty() && command.front() == '\r') command.remove_prefix(1);
    return command;
}

// ---- answer builders ----------------------------------------------------------------

std::string ErrorAnswer(int code) { return "ERR" + Decimal(code); }

// ParseVersionAnswer takes the platform from the third and fourth characters and expects the 'v'
// right after them, so only a two-character platform can be read back.
std::string VersionAnswer(std::string_view platform, std::string_view version) {
    return std::string(kVersionPrefix) + std::string(platform) + "v" + std::string(version);
}

std::string BootloaderVersionAnswer(std::string_view version) {
    return std::string(kBootloaderVersionPrefix) + std::string(version);
}

std::string UartReport(long long total, long long fails01, long long fails23) {
    return std::string(kUartPrefix) + Decimal(total) + ":" + Decimal(fails01) + ":" + Decimal(fails23);
}

std::string UploadError(int number, std::string_view word) {
    return std::string(kUploadErrorPrefix) + Decimal(number) + ":" + std::string(word);
}

std::string FocalRangeAnswer(int wideMm, int teleMm) { return Decimal(wideMm) + "mm," + Decimal(teleMm) + "mm"; }

// The single spaces matter: GetField ends each value at the next space, so ParseFocusRange depends
// on them to tell the three numbers apart.
std::string FocusRangeAnswer(int fmin, int fmax, int current) {
    return "fmin:" + Decimal(fmin) + " fmax:" + Decimal(fmax) + " current:" + Decimal(current);
}

std::string ZoomPositionAnswer(int focalMm, unsigned zoom) { return Decimal(focalMm) + "mm," + Hex4Upper(zoom); }
std::string ChallengeAnswer(uint16_t challenge) { return std::string(kChallengePrefix) + Hex4Upper(challenge); }
std::string LensIdAnswer(uint16_t maskedId) { return std::string(kLensIdPrefix) + Hex4Upper(maskedId); }
std::string FocusScaleError(int code) { return std::string(kDistanceStopPrefix) + ErrorAnswer(code); }

// ---- parsers --------------------------------------------------------------------------

int GetErrorCode(std::string_view answer) {
    // "ERR" may stand anywhere in the answer, and blanks around the number are ignored: "ERR 12\r"
    // gives 12. Without "ERR" the result is 0, which callers read as no error.
    const std::size_t at = answer.find("ERR");
    if (at == std::string_view::npos) return 0;
    std::string_view rest = answer.substr(at + 3);
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!rest.empty() && white(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && white(rest.back())) rest.remove_suffix(1);
    // An error whose number cannot be read gives -1, which keeps it apart from the 0 of an answer
    // without an error.
    return ParseDecimalInt(rest).value_or(-1);
}

std::optional<VersionAnswerParts> ParseVersionAnswer(std::string_view line) {
    // The length is tested before line[4] is read. "s:C2v18" splits into platform "C2" and version
    // "18"; the version stays text and may be empty, as nothing here checks its characters.
    if (!StartsWith(line, kVersionPrefix) || line.size() < 5 || line[4] != 'v') return std::nullopt;
    VersionAnswerParts parts;
    parts.platform = std::string(line.substr(2, 2));
    parts.version = std::string(line.substr(5));
    // The platform "BE" alone marks the line as coming from the bootloader; ParseLibraryVersion
    // does not accept that platform.
    parts.bootloader = parts.platform == "BE";
    return parts;
}

std::optional<int> ParseLibraryVersion(std::string_view line) {
    // Only the three library platforms count, and the number begins at the sixth character:
    // "s:C2v18" gives 18. The length test keeps substr(5) from throwing on a line of four
    // characters.
    if (!(StartsWith(line, "s:C2") || StartsWith(line, "s:CB") || StartsWith(line, "s:B1")) || line.size() < 5)
        return std::nullopt;
    return ParseDecimalInt(line.substr(5));
}

std::optional<std::string> ParseBootloaderVersion(std::string_view line) {
    if (!StartsWith(line, kBootloaderVersionPrefix)) return std::nullopt;
    return std::string(line.substr(kBootloaderVersionPrefix.size()));
}

bool MentionsLibraryVersion(std::string_view line) {
    // Searched anywhere in the line, so a version that follows other text is still noticed;
    // ParseLibraryVersion wants it at the very start.
    for (const std::string_view platform : {"s:C2v", "s:CBv", "s:B1v"})
        if (line.find(platform) != std::string_view::npos) return true;
    return false;
}

bool MentionsBootloaderVersion(std::string_view line) {
    return line.find(kBootloaderVersionPrefix) != std::string_view::npos;
}

std::vector<std::string> LibraryStartAnswers() {
    return {std::string(kLibraryStarted), std::string(kNoLibraryFound), std::string(kInBootloader),
            std::string(kLibraryBanner), ErrorAnswer(kErrNoLibrary)};
}

std::vector<std::string> LensPresentAnswers() { return {std::string(kLensAbsent), std::string(kLensPresent)}; }

bool SaysLensPresent(std::string_view answer) { return answer.find(kLensPresent) != std::string_view::npos; }

std::optional<std::string> ParseLibraryName(std::string_view line) {
    // Takes any text that is neither empty nor an error. The closer look at what a name may
    // contain is in LibraryNameForm.
    if (line.empty() || StartsWith(line, "ERR")) return std::nullopt;
    return std::string(line);
}

std::optional<LensStatusParts> ParseLensStatus(std::string_view line) {
    // Split at the first comma only: the aperture part keeps its own commas, which
    // ParseApertureFields needs to find its three fields.
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view focal = line.substr(0, comma);
    // The prefix is optional; the focal length comes out the same with or without it.
    if (StartsWith(focal, kLensStatusPrefix)) focal.remove_prefix(kLensStatusPrefix.size());
    return LensStatusParts{std::string(focal), std::string(line.substr(comma + 1))};
}

std::optional<int> ParseFNumberField(std::string_view field) {
    if (!StartsWith(field, kApertureField)) return std::nullopt;
    return Int(ParseDecimal(field.substr(kApertureField.size()), DecimalSign::None));
}

// Reads widest, steps and narrowest in that order and stops at the first one missing or
// unreadable. Those read before it are kept and the rest stay empty, so a caller can still use
// part of a damaged reading.
ApertureFields ParseApertureFields(std::string_view aperture) {
    ApertureFields r;
    const std::size_t first = aperture.find(',');
    if (first == std::string_view::npos) return r;
    r.widestTimesTen = ParseFNumberField(aperture.substr(0, first));
    if (!r.widestTimesTen) return r;
    const std::size_t second = aperture.find(',', first + 1);
    if (second == std::string_view::npos) return r;
    // The text strictly between the two commas: with commas at 4 and 7 it starts at 5 and is 7 - 4
    // - 1 = 2 characters long.
    r.steps = Int(ParseDecimal(aperture.substr(first + 1, second - first - 1), DecimalSign::None));
    if (!r.steps) return r;
    r.narrowestTimesTen = ParseFNumberField(aperture.substr(second + 1));
    return r;
}

std::optional<ApertureRange> ParseApertureRange(std::string_view aperture) {
    const ApertureFields f = ParseApertureFields(aperture);
    // All or nothing, unlike ParseApertureFields: one missing field makes the whole range nullopt,
    // so the values below can be taken without a further test.
    if (!f.widestTimesTen || !f.steps || !f.narrowestTimesTen) return std::nullopt;
    return ApertureRange{*f.widestTimesTen, *f.steps, *f.narrowestTimesTen};
}

std::string WidestApertureField(std::string_view aperture) {
    // Without a comma find returns npos, which substr takes as "up to the end", so the whole text
    // is returned.
    return std::string(aperture.substr(0, aperture.find(',')));
}

std::optional<int> ParseFocalLengthMm(std::string_view focal) {
    // Only the leading digits count, so a zoom range gives its short end: "24-105mm" reads as 24.
    std::size_t digits = 0;
    while (digits < focal.size() && focal[digits] >= '0' && focal[digits] <= '9') ++digits;
    return Int(ParseDecimal(focal.substr(0, digits), DecimalSign::None));
}

std::string WithoutMillimetres(std::string_view focal) {
    std::string out;
    // Removes the unit wherever it occurs, not just at the end: "24mm-105mm" becomes "24-105".
    // Near the end substr yields a shorter piece, which cannot match and is copied as it is.
    for (std::size_t i = 0; i < focal.size();) {
        if (focal.substr(i, kMillimetres.size()) == kMillimetres) {
            i += kMillimetres.size();
        } else {
            out += focal[i++];
        }
    }
    return out;
}

std::optional<int> ParseFocusReport(std::string_view line) {
    const auto v = HexAfter(line, kFocusPrefix);
    // A value beyond 16 bits is refused rather than cut: "12345" after the prefix is nullopt, not
    // 0x2345.
    if (!v || *v > 0xFFFF) return std::nullopt;
    return static_cast<int>(*v);
}

std::optional<ApertureReading> ParseApertureReport(std::string_view line) {
    if (!StartsWith(line, kAperturePrefix)) return std::nullopt;
    // A lone "?" is a valid report without a value, so it gives a reading marked false. It is
    // tested before the hexadecimal parse to keep it apart from nullopt, which means the line is
    // no readable aperture report.
    if (line.substr(kAperturePrefix.size()) == "?") return ApertureReading{false, 0};
    const auto v = HexAfter(line, kAperturePrefix);
    if (!v || *v > 0xFFFF) return std::nullopt;
    return ApertureReading{true, static_cast<int>(*v)};
}

std::optional<uint32_t> ParseFlagsReport(std::string_view line) {
    const auto v = HexAfter(line, kFlagsPrefix);
    // HexAfter returns 64 bits; anything above 32 is refused before the cast could drop its upper
    // part.
    if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

std::optional<DistanceStopLineParts> ParseDistanceStop(std::string_view line) {
    if (!StartsWith(line, kDistanceStopPrefix)) return std::nullopt;
    const std::string_view rest = line.substr(kDistanceStopPrefix.size());
    DistanceStopLineParts parts;
    // "DONE" and "ERR" are handled before the split, because neither has the three fields asked
    // for below and both would be turned down there.
    if (rest == "DONE") {
        parts.kind = DistanceStopLineParts::Kind::Done;
        return parts;
    }
    if (StartsWith(rest, "ERR")) {
        const auto code = Int(ParseDecimal(rest.substr(3), DecimalSign::None));
        if (!code) return std::nullopt;
        parts.kind = DistanceStopLineParts::Kind::Error;
        parts.error = *code;
        return parts;
    }
    const auto fields = Split(rest, ':');
    // Exactly three hexadecimal fields of at most 16 bits each: "0064:00C8:1A2B" gives distances
    // 100 and 200 and position 6699. One bad field rejects the whole line, so no half-read stop is
    // returned.
    if (fields.size() != 3) return std::nullopt;
    int values[3];
    for (int i = 0; i < 3; ++i) {
        const auto v = ParseHex(fields[i]);
        if (!v || *v > 0xFFFF) return std::nullopt;
        values[i] = static_cast<int>(*v);
    }
    parts.distance1 = values[0];
    parts.distance2 = values[1];
    parts.position = values[2];
    return parts;
}

std::optional<UartCounts> ParseUartReport(std::string_view line) {
    const std::size_t at = line.find(kUartPrefix);
    if (at == std::string_view::npos) return std::nullopt;
    // The fields after the first ":" of the line.
    const auto fields = Split(line, ':');
    UartCounts counts;
    std::optional<int>* targets[] = {&counts.total, &counts.fails01, &counts.fails23};
    // Field 0 is the text before the first colon, hence the i + 1. The first missing or unreadable
    // count ends the loop and those before it are kept: "x:100:2" sets total to 100 and fails01 to
    // 2 and leaves fails23 empty.
    for (std::size_t i = 0; i < 3; ++i) {
        if (i + 1 >= fields.size()) break;
        const auto v = Int(ParseDecimal(fields[i + 1]));
        if (!v) break;
        *targets[i] = v;
    }
    return counts;
}

bool IsUartRollOver(std::string_view line) { return line.find(kUartRollOver) != std::string_view::npos; }

std::optional<UploadErrorParts> ParseUploadError(std::string_view line) {
    const std::size_t at = line.find(kUploadErrorPrefix);
    if (at == std::string_view::npos) return std::nullopt;
    // Split returns at least one part, so fields[0] exists even when nothing follows the prefix.
    // The word is optional and ends at the next colon.
    const auto fields = Split(line.substr(at + kUploadErrorPrefix.size()), ':');
    UploadErrorParts parts;
    parts.number = ParseDecimalInt(fields[0]);
    if (fields.size() >= 2) parts.word = std::string(fields[1]);
    return parts;
}

// Returns what stands between the key and the next space, or the end of the text: "fmax:" in
// "fmin:10 fmax:900" gives "900". A missing key and an empty value both give "", so callers cannot
// tell them apart.
std::string GetField(std::string_view key, std::string_view text) {
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    const std::size_t end = text.find(' ', at);
    const std::size_t start = at + key.size();
    if (end == std::string_view::npos) return std::string(text.substr(start));
    // The search for the space began at the key itself, so a key containing a space would put
    // `end` before `start`; the unsigned difference would then wrap to a huge length.
    return end > start ? std::string(text.substr(start, end - start)) : std::string();
}

std::optional<FocusRange> ParseFocusRange(std::string_view line) {
    // The marker alone decides whether this is a range line. Each number is then looked up by its
    // own key, so the order of the fields does not matter.
    if (line.find(kFocusRangeMarker) == std::string_view::npos) return std::nullopt;
    FocusRange range;
    range.fmin = ParseDecimalInt(GetField("fmin:", line));
    range.fmax = ParseDecimalInt(GetField("fmax:", line));
    range.current = ParseDecimalInt(GetField("current:", line));
    return range;
}

std::optional<FocalRange> ParseFocalRange(std::string_view line) {
    const std::size_t comma = line.find(',');
    // Both halves stay text with their unit: "24mm,105mm" gives "24mm" and "105mm". An error is
    // refused even if it holds a comma.
    if (comma == std::string_view::npos || StartsWith(line, "ERR")) return std::nullopt;
    return FocalRange{std::string(line.substr(0, comma)), std::string(line.substr(comma + 1))};
}

bool IsLearnDone(std::string_view line) { return line.find(kLearnDone) != std::string_view::npos; }

std::optional<uint16_t> ParseChallengeAnswer(std::string_view line) {
    // An error answer is no value, though "ERR10" would read as 0 after its
    // first four characters: a lens ID of 0 would be a wrong result.
    if (line.size() <= 4 || StartsWith(line, "ERR")) return std::nullopt;
    const auto v = ParseHex(line.substr(4));
    if (!v) return std::nullopt;
    // Keeps the low 16 bits of a longer value, where the report parsers above refuse one:
    // "chl:12345" gives 0x2345.
    return static_cast<uint16_t>(*v & 0xFFFF);
}

std::optional<int> ParsePortAnswer(std::string_view line) { return Int(ParseDecimal(line, DecimalSign::None)); }

// ---- answer forms --------------------------------------------------------------------

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An empty text is no number. The forms below rely on this to refuse a prefix or a unit with no
// digits beside it.
bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsDigit(c)) return false;
    return true;
}

bool VersionAnswerForm(std::string_view line) {
    // Any two-character platform code: those known today are letters and digits.
    return StartsWith(line, kVersionPrefix) && line.size() > 5 && (IsLetter(line[2]) || IsDigit(line[2])) &&
           (IsLetter(line[3]) || IsDigit(line[3])) && line[4] == 'v' && AllDigits(line.substr(5));
}

// The lines the adapter sends on its own or as the fixed answers of other
// commands: never an identity or a name, whatever characters they are made of.
bool IsFixedAdapterLine(std::string_view line) {
    for (const std::string_view fixed : {kOk, kInBootloader, kNoLibraryFound, kDone, kLibraryBanner})
        if (StartsWith(line, fixed)) return true;
    for (const std::string_view anywhere : {kLensConnected, kLensDisconnected, kLegacyBanner})
        if (line.find(anywhere) != std::string_view::npos) return true;
    return false;
}

// An identity the adapter reports as it has it (hardware version, serial
// number, bootloader version): letters, digits, ".", "-", "_" and blanks, with
// at least one letter or digit ("4.2b", "A0042", "HW 5 rev-C"). Everything
// with another character is something else: a version answer or a report
// (":"), a lens answer (","), a line of noise, bytes the link could not carry.
bool IdentityForm(std::string_view line) {
    bool letterOrDigit = false;
    for (char c : line) {
        if (IsLetter(c) || IsDigit(c))
            letterOrDigit = true;
        else if (c != '.' && c != '-' && c != '_' && c != ' ')
            return false;
    }
    if (!letterOrDigit || IsFixedAdapterLine(line)) return false;
    // An error answer, also one whose number the line does not carry.
    if (StartsWith(line, kErrorPrefix)) {
        const std::string_view rest = line.substr(kErrorPrefix.size());
        if (rest.empty() || IsDigit(rest.front()) || rest.front() == ' ') return false;
    }
    return true;
}

// The name line: printable text with letters and the digits of its version
// ("Canon LC-540 Library v18", "TOV_LC540_C2_V18A"). Reports and the other
// fixed lines of the adapter are not names, nor is anything with bytes the
// link could not carry (read as "?").
bool LibraryNameForm(std::string_view line) {
    bool letter = false;
    bool digit = false;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u > 126 || c == '?' || c == ':') return false;
        letter = letter || IsLetter(c);
        digit = digit || IsDigit(c);
    }
    // The library's own start-up line names it too.
    if (!StartsWith(line, kLibraryBanner) && IsFixedAdapterLine(line)) return false;
    return letter && digit;
}

// "24mm" (or a range, "24-105mm"): decimal focal lengths and the unit.
bool FocalLengthForm(std::string_view s, bool rangeAllowed) {
    if (s.size() <= kMillimetres.size() || s.substr(s.size() - kMillimetres.size()) != kMillimetres) return false;
    s.remove_suffix(kMillimetres.size());
    // Where no range is allowed the dash is not looked for, and AllDigits then refuses "24-105".
    // With a range, both sides of the dash need digits, so "24-mm" fails.
    const size_t dash = rangeAllowed ? s.find('-') : std::string_view::npos;
    if (dash == std::string_view::npos) return AllDigits(s);
    return AllDigits(s.substr(0, dash)) && AllDigits(s.substr(dash + 1));
}

bool FocalRangeForm(std::string_view line) {
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return false;
    // A second comma ends up in the right half and fails its digit test, so exactly two lengths
    // are accepted.
    return FocalLengthForm(line.substr(0, comma), false) && FocalLengthForm(line.substr(comma + 1), false);
}

bool LensStatusForm(std::string_view line) {
    // The answer may come in the form of the lens report ("@:70mm,f40,24,f220").
    if (StartsWith(line, kLensStatusPrefix)) line.remove_prefix(kLensStatusPrefix.size());
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return false;
    // The aperture reading is read field by field later; here it only has to
    // begin like one.
    const std::string_view aperture = line.substr(comma + 1);
    return FocalLengthForm(line.substr(0, comma), true) && aperture.size() > kApertureField.size() &&
           StartsWith(aperture, kApertureField) && IsDigit(aperture[kApertureField.size()]);
}

// Space-separated fields, each "name:value" one named by a word, among which
// "fmin:" and "fmax:" carry decimal integers ("fmin:250 fmax:8442
// current:8392"), read as the range's reader reads them. A report that
// happens to hold such fields ("#:fmin:125 ...") begins with a field whose
// name is not a word, and is no range.
bool FocusRangeForm(std::string_view line) {
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u > 126 || c == '?') return false;
    }
    // The UART test's line and the adapter's fixed lines are words with a colon too.
    if (StartsWith(line, kUartPrefix) || IsFixedAdapterLine(line)) return false;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        const std::string_view field = line.substr(start, end - start);
        if (!field.empty()) {
            const size_t colon = field.find(':');
            if (colon == 0) return false;
            if (colon != std::string_view::npos)
                for (char c : field.substr(0, colon))
                    if (!IsLetter(c)) return false;
        }
        start = end + 1;
    }
    return ParseDecimalInt(GetField("fmin:", line)).has_value() && ParseDecimalInt(GetField("fmax:", line)).has_value();
}

// `prefix` and one or more hexadecimal digits, nothing else.
bool PrefixedHex(std::string_view line, std::string_view prefix) {
    return StartsWith(line, prefix) && ParseHex(line.substr(prefix.size())).has_value();
}

}  // namespace

// Wants digits right after the prefix and nothing else, so "ERR" alone or "ERR 5" is not an error
// answer here, although GetErrorCode looks for "ERR" anywhere and skips blanks.
bool IsErrorAnswer(std::string_view line) {
    return StartsWith(line, kErrorPrefix) && AllDigits(line.substr(kErrorPrefix.size()));
}

bool FitsAnswerForm(AnswerForm form, std::string_view line) {
    switch (form) {
        case AnswerForm::Version:
            return VersionAnswerForm(line);
        case AnswerForm::Revision:
        case AnswerForm::SerialNumber:
            return IdentityForm(line);
        case AnswerForm::LibraryName:
            return IsErrorAnswer(line) || LibraryNameForm(line);
        case AnswerForm::LensPresent:
            return IsErrorAnswer(line) || line == kLensPresent || line == kLensAbsent;
        case AnswerForm::FocalRange:
            return IsErrorAnswer(line) || FocalRangeForm(line);
        case AnswerForm::LensStatus:
            return IsErrorAnswer(line) || line == kStatusUnknown || LensStatusForm(line);
        case AnswerForm::FocusRange:
            return IsErrorAnswer(line) || FocusRangeForm(line);
        case AnswerForm::Acknowledge:
            return IsErrorAnswer(line) || line == kOk;
        case AnswerForm::Challenge:
            return IsErrorAnswer(line) || PrefixedHex(line, kChallengePrefix);
        case AnswerForm::LensId:
            return IsErrorAnswer(line) || PrefixedHex(line, kLensIdPrefix);
        case AnswerForm::Port:
            return IsErrorAnswer(line) || (AllDigits(line) && ParsePortAnswer(line).has_value());
        case AnswerForm::ZoomPosition:
            return IsErrorAnswer(line) ||
                   (!line.empty() && IsDigit(line.front()) && line.find(':') == std::string_view::npos);
    }
    return false;
}

std::vector<std::string> AnswerFormStarts(AnswerForm form) {
    std::vector<std::string> starts;
    const auto digits = [&] {
        for (char c = '0'; c <= '9'; ++c) starts.emplace_back(1, c);
    };
    switch (form) {
        case AnswerForm::Version:
            return {std::string(kVersionPrefix)};
        case AnswerForm::Revision:
        case AnswerForm::SerialNumber:
        case AnswerForm::LibraryName:
            for (char c = 'A'; c <= 'Z'; ++c) starts.emplace_back(1, c);
            for (char c = 'a'; c <= 'z'; ++c) starts.emplace_back(1, c);
            digits();
            // An identity may begin with any of its characters ("-A1", " 42").
            if (form != AnswerForm::LibraryName)
                for (const char* c : {".", "-", "_", " "}) starts.emplace_back(c);
            return starts;
        case AnswerForm::LensPresent:
            return {std::string(kLensAbsent), std::string(kLensPresent), std::string(kErrorPrefix)};
        case AnswerForm::FocalRange:
        case AnswerForm::LensStatus:
            digits();
            starts.emplace_back(kErrorPrefix);
            if (form == AnswerForm::LensStatus) starts.emplace_back(kLensStatusPrefix);
            return starts;
        case AnswerForm::FocusRange:
            for (char c = 'A'; c <= 'Z'; ++c) starts.emplace_back(1, c);
            for (char c = 'a'; c <= 'z'; ++c) starts.emplace_back(1, c);
            return starts;
        case AnswerForm::Acknowledge:
            return {std::string(kOk), std::string(kErrorPrefix)};
        case AnswerForm::Challenge:
            return {std::string(kChallengePrefix), std::string(kErrorPrefix)};
        case AnswerForm::LensId:
            return {std::string(kLensIdPrefix), std::string(kErrorPrefix)};
        case AnswerForm::Port:
        case AnswerForm::ZoomPosition:
            digits();
            starts.emplace_back(kErrorPrefix);
            return starts;
    }
    return starts;
}

// Takes the earliest line that fits and passes over those before it; nullopt when none does, or
// when there are no lines.
std::optional<std::string> FirstFitting(AnswerForm form, const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        if (FitsAnswerForm(form, line)) return line;
    return std::nullopt;
}

std::string_view AnswerFormName(AnswerForm form) {
    switch (form) {
        case AnswerForm::Version:
            return "vs";
        case AnswerForm::Revision:
            return "bv/hv";
        case AnswerForm::SerialNumber:
            return "sn 1";
        case AnswerForm::LibraryName:
            return "lv 1";
        case AnswerForm::LensPresent:
            return "lp";
        case AnswerForm::FocalRange:
            return "dz";
        case AnswerForm::LensStatus:
            return "ls";
        case AnswerForm::FocusRange:
            return "fp";
        case AnswerForm::Acknowledge:
            return "OK";
        case AnswerForm::Challenge:
            return "gu";
        case AnswerForm::LensId:
            return "x2";
        case AnswerForm::Port:
            return "qp";
        case AnswerForm::ZoomPosition:
            return "id";
    }
    return "";
}

// Compares the whole text, leading CR included: "\rsr0" matches but "sr0" does not, so a caller
// must pass the command as the builders made it, not the result of Word.
bool IsShutDownCommand(std::string_view command) { return command == SelectNoReports() || command == ReportingOff(); }

}  // namespace commands
