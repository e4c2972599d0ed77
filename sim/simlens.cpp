/*
 * Models a lens behind the simulated adapter, turning attachments, hand movements and commands
 * into timed moves and the text lines that result. A lens description comes from the built-in set,
 * a list file or a typed name, and Attach brings it into range before anything else uses it. From
 * then on Advance carries the state forward: it finishes moves, learning and scale output that are
 * due, and commands run it first so that they act on current positions. NextWakeUs tells the
 * caller when the next Tick is worth making. Lines are appended to the caller's vector in the
 * order they arise; nothing is sent from here.
 */
#include "sim/simlens.h"

#include "base/numbers.h"
#include "device/commands.h"
#include "device/protocol.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace {

using namespace TovProtocol;

// Top of the focus slider, which is spread over the encoder range of whichever lens is attached.
// Zoom positions have their own, wider scale below.
constexpr int kSliderMax = 16383;
constexpr int kZoomMax = 65535;

// Motor speeds of the model.
constexpr int64_t kFocusBaseUs = 30'000;  // settle time of every focus move
// Added to the base time in proportion to the distance: a move over half the slider takes about 30
// + 200 ms.
constexpr int64_t kFocusFullTravelUs = 400'000;
constexpr int64_t kZoomBaseUs = 20'000;
constexpr int64_t kZoomFullTravelUs = 2'000'000;
constexpr int64_t kIrisBaseUs = 10'000;
// Time for one eighth of a stop at speed 1; the aperture command divides it by the set speed.
constexpr int64_t kIrisEighthUsAtSpeed1 = 40'000;

// The cast matters: std::tolower is undefined for negative values, which a plain char can hold for
// non-ASCII bytes in lens names.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Digits only; at most nine of them, so that every value fits an int.
std::optional<int> ParseDigits(const std::string& s) {
    if (s.size() > 9) return std::nullopt;
    const auto v = ParseDecimal(s, DecimalSign::None);
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
}

// The command word the adapter sees for one of the program's commands.
bool Is(const std::string& cmd, const std::string& command) { return cmd == commands::Word(command); }
// A command of that name with an argument after it (two-letter names only).
bool Takes(const std::string& cmd, std::string_view name) { return cmd.size() > 2 && cmd.rfind(name, 0) == 0; }

// "a,b" with two decimal numbers.
std::optional<std::pair<int, int>> ParseDecimalPair(const std::string& s) {
    // A second comma stays in the second part and makes the whole text fail, since that part has
    // to be digits.
    const std::size_t comma = s.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto a = ParseDigits(s.substr(0, comma));
    const auto b = ParseDigits(s.substr(comma + 1));
    if (!a || !b) return std::nullopt;
    return std::make_pair(*a, *b);
}

// "a-b" with two decimal numbers.
std::optional<std::pair<int, int>> ParseDecimalRange(const std::string& s) {
    const std::size_t dash = s.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const auto a = ParseDigits(s.substr(0, dash));
    const auto b = ParseDigits(s.substr(dash + 1));
    if (!a || !b) return std::nullopt;
    return std::make_pair(*a, *b);
}

// Leading number of a text ("2.8L" -> 2.8); nullopt when it does not begin with one.
std::optional<double> LeadingNumber(const std::string& s, std::size_t* used = nullptr) {
    // Takes the longest run of digits and dots and reports its length in used. For "3.5-5.6" the
    // run is "3.5" and used is 3, the index of the dash.
    std::size_t i = 0;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    const auto v = ParseLeadingDecimalFraction(std::string_view(s).substr(0, i));
    // Zero counts as no number, so "fn:0" leaves the default f-number in place.
    if (!v || *v <= 0) return std::nullopt;
    if (used) *used = i;
    return v;
}

// Looks up one "key:value" field among space-separated ones: in "st:18 fr:250-8442" the key "fr:"
// gives "250-8442". A missing field and an empty one both return an empty string.
std::string FieldValue(const std::string& params, const std::string& key) {
    std::size_t pos = 0;
    while ((pos = params.find(key, pos)) != std::string::npos) {
        // The key has to start a word, otherwise "fr:" would also match inside a longer key that
        // ends in the same letters.
        if (pos == 0 || params[pos - 1] == ' ') {
            const std::size_t start = pos + key.size();
            const std::size_t end = params.find(' ', start);
            return params.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        pos += key.size();
    }
    return {};
}

// Distance marks a lens scale typically carries, in centimetres.
const int kScaleMarksCm[] = {20, 25, 30, 35, 40, 45, 50, 60, 70, 80, 100, 120, 150, 200, 300, 500, 1000, 2000};

std::vector<SimFocusStop> GenerateScale(int closestCm, int focusMin, int focusMax) {
    // The focus encoder runs roughly linear in dioptres: closest focus at the
    // encoder's near end, infinity a little before its far end.
    std::vector<SimFocusStop> stops;
    // Infinity lies 50 counts before the far end, but at least one count past focusMin, so the
    // span stays positive on a very short range.
    const int infinityEncoder = std::max(focusMin + 1, focusMax - 50);
    const double span = infinityEncoder - focusMin;
    // For a lens of 35 cm and 112 to 4712, infinity is at 4662 and the span is 4550. The 70 cm
    // mark then gets 112 + 4550 * 0.5 = 2387.
    auto encoderFor = [&](int cm) { return focusMin + int(std::lround(span * (1.0 - double(closestCm) / cm))); };
    stops.push_back({closestCm, focusMin});
    for (int cm : kScaleMarksCm) {
        // A nearer mark would give a negative fraction and land before focusMin; an equal one
        // would repeat the first stop.
        if (cm <= closestCm) continue;
        // Marks crowd together towards infinity; the far ones are printed only
        // for lenses that focus close enough to need them.
        if (cm >= 1000 && closestCm > 100) continue;
        stops.push_back({cm, encoderFor(cm)});
    }
    stops.push_back({kInfinityCm, infinityEncoder});
    return stops;
}

}  // namespace

SimLens::SimLens() = default;

// 300 ms plus 0.1 ms per encoder count: a range of 4600 counts takes 760 ms. A negative count is
// treated as zero.
int64_t SimLens::LearnDurationUs(int focusCounts) { return 300'000 + int64_t(std::max(0, focusCounts)) * 100; }

// The order is fixed by the aliases in BuiltInLens, which pair up by index. Fields left unset
// here, such as the aperture steps and the focus scale, are filled in by Normalized on attaching.
std::vector<SimLensSpec> SimLens::BuiltInLenses() {
    std::vector<SimLensSpec> lenses;

    SimLensSpec prime;
    prime.name = "Canon EF 50mm f/1.8 STM";
    prime.focalMinMm = prime.focalMaxMm = 50;
    prime.widestF = 1.8;
    prime.narrowestF = 22;
    prime.focusMin = 112;
    prime.focusMax = 4712;
    prime.closestFocusCm = 35;
    prime.lensId = 0x0031;
    lenses.push_back(prime);

    SimLensSpec zoom;
    zoom.name = "Canon EF 24-105mm f/4 L IS USM";
    zoom.focalMinMm = 24;
    zoom.focalMaxMm = 105;
    zoom.widestF = 4.0;
    zoom.narrowestF = 22;
    zoom.focusMin = 250;
    zoom.focusMax = 250 + 8192;
    zoom.closestFocusCm = 45;
    zoom.lensId = 0x00A6;
    lenses.push_back(zoom);

    SimLensSpec pz;
    pz.name = "Canon EF-S 18-135mm f/3.5-5.6 IS USM";
    pz.focalMinMm = 18;
    pz.focalMaxMm = 135;
    pz.widestF = 3.5;
    // The one built-in lens whose widest aperture changes with the zoom; it exercises the shifting
    // range in StatusText.
    pz.widestFTele = 5.6;
    pz.narrowestF = 22;
    pz.focusMin = 80;
    pz.focusMax = 6080;
    // Raises the power-zoom flag and lets zoom commands through, which the manual zoom above
    // refuses.
    pz.powerZoom = true;
    pz.closestFocusCm = 39;
    pz.lensId = 0x0119;
    lenses.push_back(pz);

    SimLensSpec noscale;
    noscale.name = "Canon EF 28mm f/2.8 IS USM";
    noscale.focalMinMm = noscale.focalMaxMm = 28;
    noscale.widestF = 2.8;
    noscale.narrowestF = 22;
    noscale.focusMin = 40;
    noscale.focusMax = 3040;
    noscale.closestFocusCm = 30;
    // Makes a request for the focus scale fail with kErrNoFocusScale.
    noscale.hasFocusScale = false;
    noscale.lensId = 0x0016;
    lenses.push_back(noscale);

    SimLensSpec macro;
    macro.name = "Canon EF 100mm f/2.8 Macro USM";
    macro.focalMinMm = macro.focalMaxMm = 100;
    macro.widestF = 2.8;
    macro.narrowestF = 32;
    macro.focusMin = 300;
    macro.focusMax = 12300;
    macro.closestFocusCm = 31;
    // A scale exists, but a request for it is refused with kErrSlowFocusScaleOnly.
    macro.slowScaleOnly = true;
    macro.lensId = 0x0053;
    lenses.push_back(macro);

    return lenses;
}

// Tries the alias, then the full name, then a part of the name, all without regard to case. The
// order matters: "zoom" is the 24-105mm by its alias, and no partial match gets a chance to decide
// otherwise.
std::optional<SimLensSpec> SimLens::BuiltInLens(const std::string& name) {
    static const char* const kAliases[] = {"prime", "zoom", "powerzoom", "noscale", "slowscale"};
    const auto lenses = BuiltInLenses();
    const std::string want = Lower(name);
    for (std::size_t i = 0; i < lenses.size() && i < std::size(kAliases); ++i)
        if (want == kAliases[i]) return lenses[i];
    for (const auto& l : lenses)
        if (Lower(l.name) == want) return l;
    // The first hit in list order wins, so "f/2.8" gives the 28mm and not the macro. An empty text
    // is excluded because find would match it in every name.
    for (const auto& l : lenses)
        if (!want.empty() && Lower(l.name).find(want) != std::string::npos) return l;
    return std::nullopt;
}

// Builds a description from "name::params". Focal length and aperture must be in the name, or the
// result is nullopt; everything else has a default that the parameters may replace.
std::optional<SimLensSpec> SimLens::FromLensListLine(const std::string& rawLine) {
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Without a separator sep is npos, and substr(0, npos) then takes the whole line as the name.
    const std::size_t sep = line.find("::");
    const std::string name = line.substr(0, sep);
    const std::string params = sep == std::string::npos ? std::string() : line.substr(sep + 2);

    SimLensSpec lensSpec;
    lensSpec.name = name;
    while (!lensSpec.name.empty() && lensSpec.name.back() == ' ') lensSpec.name.pop_back();

    // Focal length: "50mm" or "24-105mm".
    bool haveFocal = false;
    for (std::size_t mm = name.find("mm"); mm != std::string::npos && !haveFocal; mm = name.find("mm", mm + 1)) {
        // Walks back from "mm" over digits and dashes, so "24-105mm" yields the token "24-105".
        std::size_t b = mm;
        while (b > 0 && (std::isdigit(static_cast<unsigned char>(name[b - 1])) || name[b - 1] == '-')) --b;
        const std::string token = name.substr(b, mm - b);
        // An "mm" inside an ordinary word leaves an empty token, and one starting with a dash is
        // no range; the search goes on with the next "mm".
        if (token.empty() || !std::isdigit(static_cast<unsigned char>(token[0]))) continue;
        const std::size_t dash = token.find('-');
        const auto lo = ParseDigits(token.substr(0, dash));
        const auto hi = dash == std::string::npos ? lo : ParseDigits(token.substr(dash + 1));
        // A zero length or a falling range is rejected, and the loop tries the next "mm".
        if (lo && hi && *lo > 0 && *hi >= *lo) {
            lensSpec.focalMinMm = *lo;
            lensSpec.focalMaxMm = *hi;
            haveFocal = true;
        }
    }
    if (!haveFocal) return std::nullopt;

    // Widest aperture: the first "f/", one number or "wide-tele".
    const std::size_t f = name.find("f/");
    if (f == std::string::npos) return std::nullopt;
    std::size_t used = 0;
    const std::string ap = name.substr(f + 2);
    const auto wide = LeadingNumber(ap, &used);
    if (!wide) return std::nullopt;
    lensSpec.widestF = *wide;
    // In "3.5-5.6 IS" used is 3, where the dash stands, so 5.6 becomes the aperture at the long
    // end. If no number follows, the lens keeps a single widest aperture.
    if (used < ap.size() && ap[used] == '-') {
        if (const auto tele = LeadingNumber(ap.substr(used + 1))) lensSpec.widestFTele = *tele;
    }

    // Defaults that fit the focal range; the parameter text may override them.
    const double slowest = std::max(lensSpec.widestF, lensSpec.widestFTele);
    lensSpec.narrowestF = (slowest >= 4.5 || lensSpec.focalMaxMm >= 300) ? 32 : 22;
    // 30 counts per millimetre on top of 3000: 50 mm gives 4500 counts, so encoder limits of 100
    // and 4600.
    const int counts = std::clamp(3000 + lensSpec.focalMaxMm * 30, 3000, 16000);
    lensSpec.focusMin = 100;
    lensSpec.focusMax = lensSpec.focusMin + counts;
    // Rounds the focal length up to a multiple of 5 and uses it as centimetres: 52 mm gives 56 / 5
    // * 5 = 55 cm. The result is held between 25 and 300.
    lensSpec.closestFocusCm = std::clamp((lensSpec.focalMaxMm + 4) / 5 * 5, 25, 300);
    // Derived from the name alone, so the same lens gets the same ID each time: 50 mm f/1.8 gives
    // 1550 + 350 + 18 = 1918.
    lensSpec.lensId =
        uint16_t((lensSpec.focalMinMm * 31 + lensSpec.focalMaxMm * 7 + int(lensSpec.widestF * 10)) & 0xFFFF);

    // Here and below a field that is missing or doesn't parse leaves the default from above
    // untouched.
    if (const auto v = LeadingNumber(FieldValue(params, "fn:"))) lensSpec.narrowestF = *v;
    if (const auto v = ParseDigits(FieldValue(params, "st:")); v && *v > 0) lensSpec.apertureSteps = *v;
    // Focus encoder: a count ("fr:8192") or the two limits ("fr:250-8442").
    const std::string fr = FieldValue(params, "fr:");
    // The range form is tried first. "fr:250-8442" sets both limits, while "fr:8192" keeps
    // focusMin at 100 and gives 8292. A range in falling order fits neither form and changes
    // nothing.
    if (const auto range = ParseDecimalRange(fr); range && range->second > range->first) {
        lensSpec.focusMin = range->first;
        lensSpec.focusMax = range->second;
    } else if (const auto v = ParseDigits(fr); v && *v > 0) {
        lensSpec.focusMax = lensSpec.focusMin + *v;
    }
    if (const std::string id = FieldValue(params, "id:"); !id.empty()) {
        // An ID that doesn't fit 16 bits is ignored instead of being cut down to another lens's
        // number.
        if (const auto v = ParseHex(id); v && *v <= 0xFFFF) lensSpec.lensId = uint16_t(*v);
    }
    if (const auto v = ParseDigits(FieldValue(params, "mf:")); v && *v > 0) lensSpec.closestFocusCm = *v;
    // Power zoom needs a real zoom range, whatever the field says.
    lensSpec.powerZoom = FieldValue(params, "pz:") == "1" && lensSpec.focalMaxMm > lensSpec.focalMinMm;
    const std::string fs = FieldValue(params, "fs:");
    if (fs == "0") lensSpec.hasFocusScale = false;
    if (fs == "slow") lensSpec.slowScaleOnly = true;
    return lensSpec;
}

// Compares names without regard to case or trailing blanks. An exact match wins even after an
// earlier partial one, which is why the first partial hit is merely remembered until the file
// ends.
std::optional<SimLensSpec> SimLens::FromLensList(const std::string& listPath, const std::string& name) {
    std::ifstream in(listPath);
    // An empty name is refused up front, since it would match the first line as a partial hit.
    if (!in || name.empty()) return std::nullopt;
    const std::string want = Lower(name);
    std::optional<std::string> partial;
    std::string line;
    while (std::getline(in, line)) {
        const std::string display = Lower(line.substr(0, line.find("::")));
        std::string trimmed = display;
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\r')) trimmed.pop_back();
        if (trimmed == want) return FromLensListLine(line);
        if (!partial && display.find(want) != std::string::npos) partial = line;
    }
    if (partial) return FromLensListLine(*partial);
    return std::nullopt;
}

std::optional<SimLensSpec> SimLens::Resolve(const std::string& arg, const std::string& listPath) {
    if (arg.empty()) return std::nullopt;
    // A text with "::" is a complete list line and skips both lookups. Otherwise built-in lenses
    // come before the list file, and a name found in neither is parsed by itself, so "50mm f/1.4"
    // still makes a lens.
    if (arg.find("::") == std::string::npos) {
        if (auto builtIn = BuiltInLens(arg)) return builtIn;
        if (!listPath.empty())
            if (auto listed = FromLensList(listPath, arg)) return listed;
    }
    return FromLensListLine(arg);
}

// Brings a description within the limits the rest of the class counts on: rising focal and encoder
// ranges, at least one aperture step and ordered f-numbers. Each bound uses fields corrected
// before it, so the order of the lines matters.
SimLensSpec SimLens::Normalized(SimLensSpec s) {
    s.focalMinMm = std::max(1, s.focalMinMm);
    s.focalMaxMm = std::max(s.focalMinMm, s.focalMaxMm);
    if (s.focalMaxMm == s.focalMinMm) s.powerZoom = false;
    s.widestF = std::clamp(s.widestF, 1.0, 32.0);
    // Zero means that the widest aperture doesn't change with the zoom, so it must not be clamped
    // up to a real value.
    if (s.widestFTele != 0) s.widestFTele = std::clamp(s.widestFTele, s.widestF, 32.0);
    // std::clamp needs its lower bound below the upper one; it is at most 32 * 1.5 = 48 here,
    // under 91.
    s.narrowestF = std::clamp(s.narrowestF, std::max(s.widestF, s.widestFTele) * 1.5, 91.0);
    if (s.apertureSteps <= 0) {
        // Iris indexes count eighths of a stop: a span of 57 makes 29 steps.
        const int span = IrisIndexFromFNumber(s.narrowestF) - IrisIndexFromFNumber(s.widestF);
        s.apertureSteps = (span + 1) / 2;  // quarter stops, a half step counting as a whole
    }
    s.focusMin = std::clamp(s.focusMin, 0, 60000);
    // Keeps at least 100 counts of travel, so spans computed from the two limits are never zero.
    s.focusMax = std::clamp(s.focusMax, s.focusMin + 100, 65000);
    s.closestFocusCm = std::clamp(s.closestFocusCm, 10, 5000);
    // Runs last because it needs the final limits. A scale that came with the description is kept.
    if (s.hasFocusScale && s.focusScale.empty()) s.focusScale = GenerateScale(s.closestFocusCm, s.focusMin, s.focusMax);
    return s;
}

// ---- state helpers -----------------------------------------------------------

std::string SimLens::Err(int code) const { return commands::ErrorAnswer(code); }

// Returns 0 when the lens can answer, otherwise the error code. A missing lens is reported ahead
// of a failing one, and that ahead of one still waking up.
int SimLens::LensNotReady(int64_t nowUs) const {
    if (!m_attached) return commands::kErrNoLens;
    if (m_lensError) return commands::kErrLensComm;
    if (nowUs - m_attachUs < kWakeUpUs) return commands::kErrLensBusy;
    return 0;
}

// Computed from the state on each call, so no stored word has to be kept in step. An override
// replaces the whole word, including the port bits.
uint32_t SimLens::Flags() const {
    if (m_flagsOverride) return *m_flagsOverride;
    uint32_t f = 0;
    for (int p = 0; p < 2; ++p) {
        // Port state 2 is an input and takes its level from m_inputLevel; 1 drives the pin high
        // and 0 low.
        const bool input = m_port[p] == 2;
        const bool high = input ? m_inputLevel[p] : m_port[p] == 1;
        if (input) f |= p == 0 ? kFlagRA0Input : kFlagRA1Input;
        if (high) f |= p == 0 ? kFlagRA0High : kFlagRA1High;
    }
    if (m_attached && m_manualFocus) f |= kFlagManualFocus;
    if (m_master) f |= kFlagMaster;
    if (m_attached && m_spec.powerZoom) f |= kFlagPowerZoom;
    return f;
}

// For unsolicited reports: it needs reporting on and the bit selected. Answers to commands are
// pushed directly and don't pass through here.
void SimLens::Report(int bit, const std::string& line, std::vector<std::string>& out) const {
    if (m_reporting && (m_reportMask & bit)) out.push_back(line);
}

void SimLens::ReportFlags(std::vector<std::string>& out) const { Report(kReportFlags, FlagsReport(Flags()), out); }

// The caller reads Flags() before its change and passes it in. While an override is set, changes
// beneath it leave the word equal and report nothing.
void SimLens::ChangeFlags(uint32_t before, std::vector<std::string>& out) const {
    if (Flags() != before) ReportFlags(out);
}

// Linear between the two ends: a 24-105mm at zoom 32768 gives 24 + lround(40.5006) = 65. A fixed
// lens has span 0 and keeps its one value.
int SimLens::FocalNow() const {
    const int span = m_spec.focalMaxMm - m_spec.focalMinMm;
    return m_spec.focalMinMm + int(std::lround(double(span) * m_zoomPos / kZoomMax));
}

std::string SimLens::StatusText() const {
    // A variable-aperture zoom keeps its iris blades' range: wide open and
    // fully stopped down shift together with the focal length, so the number
    // of steps stays the same.
    const double t = double(m_zoomPos) / kZoomMax;
    const int wideIdx = IrisIndexFromFNumber(m_spec.widestF);
    const int narrowIdx = IrisIndexFromFNumber(m_spec.narrowestF);
    const double wideTeleF = m_spec.widestFTele != 0 ? m_spec.widestFTele : m_spec.widestF;
    const int wideTele = IrisIndexFromFNumber(wideTeleF);
    // With 10 eighths between the wide and the long end and the zoom halfway, both limits move by
    // 5. A lens without a separate value for the long end gets a shift of 0.
    const int shift = int(std::lround((wideTele - wideIdx) * t));
    // The nominal f-numbers where the lens is at them, the scale's values in between.
    const double wideF = shift == 0                    ? m_spec.widestF
                         : wideIdx + shift == wideTele ? wideTeleF
                                                       : FNumberFromIrisIndex(wideIdx + shift);
    const double narrowF = shift == 0 ? m_spec.narrowestF : FNumberFromIrisIndex(narrowIdx + shift);
    return LensStatusText(FocalNow(), FNumberTimesTen(wideF), m_spec.apertureSteps, FNumberTimesTen(narrowF));
}

// Maps slider 0 to focusMin and the slider's top to focusMax, rounding in between.
int SimLens::EncoderFromSlider(int pos) const {
    const double span = m_spec.focusMax - m_spec.focusMin;
    return m_spec.focusMin + int(std::lround(span * pos / kSliderMax));
}

std::string SimLens::FocusRangeText() const {
    return commands::FocusRangeAnswer(m_spec.focusMin, m_spec.focusMax, EncoderFromSlider(m_focusPos));
}

// Replaces any move in progress but leaves the stored position alone, so the caller has to pass
// the present position as from.
void SimLens::StartMove(Move& m, int from, int to, int64_t durationUs, int64_t nowUs) {
    m.active = true;
    m.from = from;
    m.to = to;
    m.startUs = nowUs;
    m.endUs = nowUs + durationUs;
}

// An inactive move returns its target, not the lens position, so callers check active and fall
// back on the stored position.
int SimLens::MovePosition(const Move& m, int64_t nowUs) const {
    if (!m.active || nowUs >= m.endUs) return m.to;
    // Past this test nowUs lies strictly between start and end, so the division below has a
    // positive divisor.
    if (nowUs <= m.startUs) return m.from;
    const double t = double(nowUs - m.startUs) / double(m.endUs - m.startUs);
    return m.from + int(std::lround((m.to - m.from) * t));
}

// ---- attach, detach, switches ---------------------------------------------------

void SimLens::Attach(const SimLensSpec& lensSpec, int64_t nowUs, std::vector<std::string>& out) {
    // A swap thus yields the disconnect line before the new connect line, and no move or scale
    // output of the old lens carries on.
    if (m_attached) Detach(nowUs, out);
    const uint32_t before = Flags();
    // The lens's own state is reset from here on. Reporting, report mask, port states, aperture
    // speed, manual-focus switch and lens error carry over to the new lens.
    m_spec = Normalized(lensSpec);
    m_attached = true;
    m_attachUs = nowUs;
    m_learned = false;
    m_focusPos = kSliderMax;  // a lens left at infinity
    m_focusMove = {};
    // Aperture commands are refused until the aperture has been initialised on this lens.
    m_irisReady = false;
    m_iris = 0;
    m_irisMove = {};
    m_zoomPos = 0;
    m_zoomMove = {};
    m_learnDoneUs = -1;
    m_scaleLines.clear();
    m_scaleNextUs = -1;
    m_challenge.reset();
    // Empty means not yet announced: it makes NextWakeUs plan the end of the wake-up time and
    // Advance report the status then.
    m_lastStatus.clear();
    m_lastStatusReportUs = -1;
    // Pushed directly, so it appears even with reporting off, and ahead of a flags report.
    out.push_back(std::string(commands::kLensConnected));
    ChangeFlags(before, out);
}

void SimLens::Detach(int64_t /*nowUs*/, std::vector<std::string>& out) {
    if (!m_attached) return;
    const uint32_t before = Flags();
    // The manual-focus and power-zoom bits depend on this, so clearing it may change the flags
    // word compared at the end.
    m_attached = false;
    m_focusMove = {};
    m_irisMove = {};
    m_zoomMove = {};
    m_learnDoneUs = -1;
    m_scaleLines.clear();
    m_scaleNextUs = -1;
    m_challenge.reset();
    out.push_back(std::string(commands::kLensDisconnected));
    ChangeFlags(before, out);
}

void SimLens::SetManualFocus(bool on, int64_t nowUs, std::vector<std::string>& out) {
    // Settles what is due before the switch changes, so a move that has already ended still
    // reports its arrival.
    Advance(nowUs, out);
    const uint32_t before = Flags();
    m_manualFocus = on;
    if (on) m_focusMove.active = false;  // the motor lets go of the ring
    ChangeFlags(before, out);
}

void SimLens::SetFlagsOverride(std::optional<uint32_t> flags, int64_t nowUs, std::vector<std::string>& out) {
    Advance(nowUs, out);
    const uint32_t before = Flags();
    m_flagsOverride = flags;
    // Compares the words as they appear from outside: forcing the value the flags already have
    // causes no report.
    ChangeFlags(before, out);
}

void SimLens::SetFocusByHand(int position, int64_t nowUs, std::vector<std::string>& out) {
    Advance(nowUs, out);
    if (!m_attached) return;
    // A hand on the ring ends a motor move without its arrival report; the position report below
    // takes its place.
    m_focusMove = {};
    m_focusPos = std::clamp(position, 0, kSliderMax);
    Report(kReportFocus, FocusReport(m_focusPos), out);
}

void SimLens::SetZoomByHand(int position, int64_t nowUs, std::vector<std::string>& out) {
    Advance(nowUs, out);
    if (!m_attached || m_spec.focalMaxMm == m_spec.focalMinMm) return;
    m_zoomMove = {};
    m_zoomPos = std::clamp(position, 0, kZoomMax);
    // The zoom has no position report of its own. Running Advance again compares the status text
    // with the new zoom and reports it if it changed.
    Advance(nowUs, out);
}

// ---- time -------------------------------------------------------------------------

int64_t SimLens::NextWakeUs() const {
    // Stays -1 when nothing is pending. Unset deadlines are also -1, and consider skips them.
    int64_t next = -1;
    auto consider = [&next](int64_t t) {
        if (t >= 0 && (next < 0 || t < next)) next = t;
    };
    if (m_focusMove.active) consider(m_focusMove.endUs);
    if (m_irisMove.active) consider(m_irisMove.endUs);
    // A zoom move reports focal-length changes on the way.
    if (m_zoomMove.active) consider(std::min(m_zoomMove.endUs, m_zoomMove.startUs + 10'000));
    // Until the lens has been announced, the end of its wake-up time is an event too.
    if (m_attached && m_lastStatus.empty()) consider(m_attachUs + kWakeUpUs);
    consider(m_learnDoneUs);
    consider(m_scaleNextUs);
    return next;
}

void SimLens::Tick(int64_t nowUs, std::vector<std::string>& out) { Advance(nowUs, out); }

// Brings the state up to nowUs and emits what fell due. The zoom is moved before the status is
// built, so that the text shows the current focal length. Without a lens it does nothing.
void SimLens::Advance(int64_t nowUs, std::vector<std::string>& out) {
    if (!m_attached) return;
    if (m_focusMove.active && nowUs >= m_focusMove.endUs) {
        m_focusMove.active = false;
        m_focusPos = m_focusMove.to;
        Report(kReportFocus, FocusReport(m_focusPos), out);
    }
    if (m_irisMove.active && nowUs >= m_irisMove.endUs) {
        m_irisMove.active = false;
        m_iris = m_irisMove.to;
        Report(kReportAperture, ApertureReport(m_iris), out);
    }
    if (m_zoomMove.active) {
        // A running zoom is cut into pieces: the rest of the way starts at the present position
        // and time, while endUs stays. The arrival time therefore holds, and NextWakeUs gets a
        // fresh 10 ms step.
        m_zoomPos = MovePosition(m_zoomMove, nowUs);
        if (nowUs >= m_zoomMove.endUs)
            m_zoomMove.active = false;
        else
            m_zoomMove.startUs = nowUs, m_zoomMove.from = m_zoomPos;
    }
    // Once the lens has woken up, every change of its status (zoom, and with
    // it the aperture range) is reported; the first one announces the lens.
    if (nowUs - m_attachUs >= kWakeUpUs && !m_lensError) {
        // While the zoom runs, at most one report per kZoomReportUs keeps a slow
        // line from filling up; the reading where it stops always goes out.
        const std::string status = StatusText();
        const bool throttled =
            m_zoomMove.active && m_lastStatusReportUs >= 0 && nowUs - m_lastStatusReportUs < kZoomReportUs;
        // A held-back change isn't stored in m_lastStatus, so the next call compares again. At the
        // end of the zoom the move is already inactive here, which lets the final reading through.
        if (status != m_lastStatus && !throttled) {
            Report(kReportLens, LensStatusReport(status), out);
            // Stored even if Report suppressed the line, so switching reporting on later doesn't
            // bring it up again.
            m_lastStatus = status;
            m_lastStatusReportUs = nowUs;
        }
    }
    // Learning is answered here and not when requested, whatever the report selection.
    if (m_learnDoneUs >= 0 && nowUs >= m_learnDoneUs) {
        m_learnDoneUs = -1;
        m_learned = true;
        out.push_back(std::string(commands::kLearnDone));
    }
    // A loop, because a late call may find several lines due.
    while (m_scaleNextUs >= 0 && nowUs >= m_scaleNextUs) {
        out.push_back(m_scaleLines[m_scaleNext++]);
        if (m_scaleNext >= m_scaleLines.size()) {
            m_scaleLines.clear();
            m_scaleNextUs = -1;
        } else {
            // Counts on from the planned time rather than from nowUs, so late calls don't stretch
            // the schedule.
            m_scaleNextUs += kScaleLineUs;
        }
    }
}

// ---- commands -------------------------------------------------------------------

bool SimLens::HandleCommand(const std::string& cmd, int64_t nowUs, std::vector<std::string>& out) {
    // Reports already due come before the answer, and the answer reflects positions at nowUs.
    Advance(nowUs, out);

    // Adapter-side settings that work with or without a lens.
    if (Is(cmd, commands::ReportingOn()) || Is(cmd, commands::ReportingOff())) {
        m_reporting = Is(cmd, commands::ReportingOn());
        out.push_back(std::string(commands::kOk));
        return true;
    }
    if (Takes(cmd, commands::name::kSelectReports)) {
        const auto v = ParseDigits(cmd.substr(2));
        // The mask is one byte; 256 and above are refused and the old selection stays.
        if (!v || *v > 255) {
            out.push_back(Err(kErrBadArgument));
            return true;
        }
        m_reportMask = *v;
        out.push_back(std::string(commands::kOk));
        return true;
    }
    if (Takes(cmd, commands::name::kSetting)) {
        const auto v = ParseDecimalPair(cmd.substr(2));
        // Setting 9 with a value from 1 to 50 is the one accepted pair. The lower limit also keeps
        // the divisor in the aperture timing from being zero.
        if (!v || v->first != 9 || v->second < 1 || v->second > 50) {
            out.push_back(Err(kErrBadArgument));
            return true;
        }
        m_apertureSpeed = v->second;
        out.push_back(std::string(commands::kOk));
        return true;
    }
    if (Is(cmd, commands::MasterMode(true)) || Is(cmd, commands::MasterMode(false))) {
        const uint32_t before = Flags();
        m_master = Is(cmd, commands::MasterMode(true));
        // The ok goes out before the flags report that the change may cause.
        out.push_back(std::string(commands::kOk));
        ChangeFlags(before, out);
        return true;
    }
    if (Takes(cmd, commands::name::kAccessoryPort)) {
        const auto v = ParseDecimalPair(cmd.substr(2));
        // ParseDigits accepts no sign, so the upper limits are enough to keep the index within the
        // two ports.
        if (!v || v->first > 1 || v->second > 2) {
            out.push_back(Err(kErrBadArgument));
            return true;
        }
        const uint32_t before = Flags();
        m_port[v->first] = v->second;
        out.push_back(std::string(commands::kOk));
        ChangeFlags(before, out);
        return true;
    }
    if (Is(cmd, commands::ReportStateAfterSync())) {
        // The whole current state, whatever the report selection.
        if (m_attached) {
            out.push_back(FocusReport(m_focusPos));
            // An aperture not yet initialised is passed on as -1 instead of a position.
            out.push_back(ApertureReport(m_irisReady ? m_iris : -1));
            // Remembered as already told, so Advance won't report the same status again.
            m_lastStatus = StatusText();
            out.push_back(LensStatusReport(m_lastStatus));
        }
        out.push_back(FlagsReport(Flags()));
        return true;
    }
    if (Is(cmd, commands::LensPresentQuery())) {
        out.emplace_back(m_attached ? commands::kLensPresent : commands::kLensAbsent);
        return true;
    }
    if (Is(cmd, commands::KeepAlive())) {
        out.emplace_back(m_attached ? commands::kLensPresent : commands::kLensAbsent);
        return true;
    }
    return HandleLensQuery(cmd, nowUs, out);
}

bool SimLens::HandleLensQuery(const std::string& cmd, int64_t nowUs, std::vector<std::string>& out) {
    using namespace commands;
    // A gate for the branches below: a command that is missing here returns false and never
    // reaches its branch, so a new one has to be added in both places.
    const std::string exact[] = {FocalRangeQuery(),   LensStatusQuery(),    FocusPositionQuery(), LearnFocusRange(),
                                 LearnCurrentFocus(), InitializeAperture(), ZoomPositionQuery(),  LensChallengeQuery(),
                                 ReadFocusScale(),    StopFocusScale()};
    bool known = false;
    for (const auto& e : exact)
        if (Is(cmd, e)) known = true;
    for (const auto p : {name::kFocus, name::kZoom, name::kAperture, name::kChallengeResponse})
        if (Takes(cmd, p)) known = true;
    if (!known) return false;

    // Checked after the name is recognised: a lens command without a usable lens gets an error,
    // while an unknown one still returns false.
    if (const int notReady = LensNotReady(nowUs)) {
        out.push_back(Err(notReady));
        return true;
    }

    const std::string op = cmd.substr(0, 2);
    const std::string arg = cmd.substr(2);

    if (Is(cmd, commands::FocalRangeQuery())) {
        out.push_back(commands::FocalRangeAnswer(m_spec.focalMinMm, m_spec.focalMaxMm));
    } else if (Is(cmd, commands::LensStatusQuery())) {
        // The host learns the status from this answer, so it is stored to keep Advance from
        // repeating it.
        m_lastStatus = StatusText();
        out.push_back(m_statusAnswerPrefixed ? std::string(commands::kLensStatusPrefix) + m_lastStatus : m_lastStatus);
    } else if (Is(cmd, commands::FocusPositionQuery())) {
        out.push_back(FocusRangeText());
    } else if (Is(cmd, commands::ZoomPositionQuery())) {
        out.push_back(commands::ZoomPositionAnswer(FocalNow(), unsigned(m_zoomPos)));
    } else if (Is(cmd, commands::LearnFocusRange()) || Is(cmd, commands::LearnCurrentFocus())) {
        if (m_learnDoneUs >= 0) return true;  // already learning: the running pass answers
        // Fixes the focus where it is on the way before the move is dropped, otherwise it would
        // fall back to the starting point.
        if (m_focusMove.active) m_focusPos = MovePosition(m_focusMove, nowUs);
        m_focusMove = {};
        // In manual focus the motor cannot sweep; the known range stands.
        const bool sweep = Is(cmd, commands::LearnFocusRange()) && !m_manualFocus;
        // No answer yet; Advance pushes the done line at this time. With a range of 4600 counts a
        // sweep takes 760 ms.
        m_learnDoneUs = nowUs + (sweep ? LearnDurationUs(m_spec.focusMax - m_spec.focusMin) : kLearnCurrentUs);
    } else if (op == name::kFocus) {
        unsigned v = 0;
        const auto parsed = ParsePositionArgument(arg, &v);
        // A wrong check digit comes before a bad value, and both before a busy lens. Manual focus
        // and a learning pass each count as busy.
        if (parsed == PositionParse::BadCheckDigit)
            out.push_back(Err(kErrCheckDigit));
        else if (parsed != PositionParse::Ok || v > unsigned(kSliderMax))
            out.push_back(Err(kErrBadArgument));
        else if (m_manualFocus || m_learnDoneUs >= 0)
            out.push_back(Err(commands::kErrLensBusy));
        else {
            const int from = MovePosition(m_focusMove, nowUs);
            // The value from MovePosition holds just for an active move. Taking it as the start
            // lets a new command redirect a moving lens without a jump.
            const int start = m_focusMove.active ? from : m_focusPos;
            m_focusPos = start;
            // The product can pass 32 bits, and the int64_t constant keeps it whole. End to end
            // takes 430 ms. Nothing is pushed on success; the focus report follows on arrival.
            const int64_t us = kFocusBaseUs + kFocusFullTravelUs * std::abs(int(v) - start) / kSliderMax;
            StartMove(m_focusMove, start, int(v), us, nowUs);
        }
    } else if (op == name::kZoom) {
        unsigned v = 0;
        const auto parsed = ParsePositionArgument(arg, &v);
        // The power-zoom test below wants both the flag and the lens. An override that clears the
        // bit blocks zooming, but one that sets it can't give the ability to a lens without it.
        if (parsed == PositionParse::BadCheckDigit)
            out.push_back(Err(kErrCheckDigit));
        else if (parsed != PositionParse::Ok)
            out.push_back(Err(kErrBadArgument));
        else if (!(Flags() & kFlagPowerZoom) || !m_spec.powerZoom)
            out.push_back(Err(kErrNoPowerZoom));
        else {
            // m_zoomPos is current even during a move, because HandleCommand ran Advance first.
            const int64_t us = kZoomBaseUs + kZoomFullTravelUs * std::abs(int(v) - m_zoomPos) / kZoomMax;
            StartMove(m_zoomMove, m_zoomPos, int(v), us, nowUs);
        }
    } else if (op == name::kAperture) {
        const auto v = ParseDigits(arg);
        if (!v)
            out.push_back(Err(kErrBadArgument));
        else if (!m_irisReady)
            out.push_back(Err(kErrIrisNotReady));
        else {
            // Positions past the narrowest stop stop down fully.
            const int target = std::min(*v, m_spec.apertureSteps) * 2;
            const int from = m_irisMove.active ? MovePosition(m_irisMove, nowUs) : m_iris;
            m_iris = from;
            // 8 eighths at speed 4 take 10000 + 40000 * 8 / 4 = 90000 microseconds.
            const int64_t us = kIrisBaseUs + kIrisEighthUsAtSpeed1 * std::abs(target - from) / m_apertureSpeed;
            StartMove(m_irisMove, from, target, us, nowUs);
            out.push_back(std::string(commands::kOk));
        }
    } else if (Is(cmd, commands::InitializeAperture())) {
        // Opens the aperture at once, without a timed move, and drops one in progress so that it
        // can't overwrite the position later.
        m_irisMove = {};
        m_irisReady = true;
        m_iris = 0;
        out.push_back(std::string(commands::kOk));
        Report(kReportAperture, ApertureReport(m_iris), out);
    } else if (Is(cmd, commands::ReadFocusScale()) || Is(cmd, commands::StopFocusScale())) {
        // The stop command answers ok even when no output is running.
        if (!m_scaleLines.empty() || Is(cmd, commands::StopFocusScale())) {
            // A second request cancels a collection in progress.
            m_scaleLines.clear();
            m_scaleNextUs = -1;
            out.push_back(std::string(commands::kOk));
        } else if (!m_spec.hasFocusScale) {
            out.push_back(commands::FocusScaleError(commands::kErrNoFocusScale));
        } else if (m_spec.slowScaleOnly) {
            out.push_back(commands::FocusScaleError(commands::kErrSlowFocusScaleOnly));
        } else {
            out.push_back(std::string(commands::kOk));
            for (const auto& s : m_spec.focusScale) {
                const int d = s.distanceCm >= kInfinityCm ? kInfinityCm : s.distanceCm;
                m_scaleLines.push_back(DistanceStopLine(d, d, s.encoder));
            }
            // Queued behind the stops, so the end marker follows the last of them at the same
            // spacing.
            m_scaleLines.push_back(std::string(commands::kFocusScaleDone));
            m_scaleNext = 0;
            m_scaleNextUs = nowUs + kScaleLineUs;
        }
    } else if (Is(cmd, commands::LensChallengeQuery())) {
        // A fresh challenge from the time of the request.
        uint16_t c = uint16_t((nowUs / 7) ^ (nowUs >> 16) ^ 0xA5C3);
        // Keeps the challenge between 1 and 65535.
        if (c == 0) c = 1;
        m_challenge = c;
        out.push_back(commands::ChallengeAnswer(c));
    } else if (op == name::kChallengeResponse) {
        const auto response = ParseDigits(arg);
        // A response without a challenge, an unreadable one and a wrong one all get the same
        // error.
        if (!m_challenge || !response || *response != ChallengeAlgorithm(*m_challenge)) {
            out.push_back(Err(kErrBadResponse));
        } else {
            // The ID goes out masked with the challenge, so the mask has to be applied before the
            // challenge is cleared below.
            out.push_back(commands::LensIdAnswer(MaskLensId(m_spec.lensId, *m_challenge)));
        }
        // Cleared after a right or a wrong response: each challenge allows one try, and another
        // needs a new request.
        m_challenge.reset();
    }
    return true;
}
