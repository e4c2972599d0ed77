// The command layer's answer readers on any line an adapter (or noise on the
// line) may send: none may crash or read out of bounds, a line the adapter
// sends of its own accord is never taken for a query's answer, and an answer
// the command layer builds itself must read back as what it was built from.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/commands.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

constexpr commands::AnswerForm kForms[] = {
    commands::AnswerForm::Version,     commands::AnswerForm::Revision,     commands::AnswerForm::SerialNumber,
    commands::AnswerForm::LibraryName, commands::AnswerForm::LensPresent,  commands::AnswerForm::FocalRange,
    commands::AnswerForm::LensStatus,  commands::AnswerForm::FocusRange,   commands::AnswerForm::Acknowledge,
    commands::AnswerForm::Port,        commands::AnswerForm::ZoomPosition,
};

// Reports, attach and removal lines and the UART test's lines.
bool IsSpontaneous(std::string_view line) {
    using namespace commands;
    for (const std::string_view prefix : {kFocusPrefix, kAperturePrefix, kFlagsPrefix, kLensStatusPrefix,
                                          kDistanceStopPrefix, kUartPrefix, kLensConnected, kLensDisconnected})
        if (line.substr(0, prefix.size()) == prefix) return true;
    return false;
}

void CheckAnswerForms(std::string_view line) {
    using namespace commands;
    const bool spontaneous = IsSpontaneous(line);
    for (const AnswerForm form : kForms) {
        const bool fits = FitsAnswerForm(form, line);
        // The lens status answer alone may come in its report's form.
        const bool statusReport = form == AnswerForm::LensStatus && line.substr(0, 2) == kLensStatusPrefix;
        Require(!(fits && spontaneous && !statusReport));
        (void)AnswerFormName(form);
    }
    // A version answer that fits its form is one the reader takes apart.
    if (FitsAnswerForm(AnswerForm::Version, line)) Require(ParseVersionAnswer(line).has_value());
    if (FitsAnswerForm(AnswerForm::FocalRange, line) && !IsErrorAnswer(line))
        Require(ParseFocalRange(line).has_value());
    if (FitsAnswerForm(AnswerForm::LensStatus, line) && !IsErrorAnswer(line) && line != kStatusUnknown)
        Require(ParseLensStatus(line).has_value());
    if (FitsAnswerForm(AnswerForm::FocusRange, line) && !IsErrorAnswer(line)) {
        const auto range = ParseFocusRange(line);
        Require(range && range->fmin && range->fmax);
    }
    if (FitsAnswerForm(AnswerForm::Port, line) && !IsErrorAnswer(line)) Require(ParsePortAnswer(line).has_value());
    (void)IsShutDownCommand(line);
}

void ReadAsEveryAnswer(std::string_view line) {
    using namespace commands;
    CheckAnswerForms(line);
    (void)GetErrorCode(line);
    if (const auto v = ParseVersionAnswer(line)) {
        Require(v->platform.size() == 2);
        Require(v->bootloader == (v->platform == "BE"));
        // The parts are the line's own text.
        Require(VersionAnswer(v->platform, v->version) == line.substr(0, 5 + v->version.size()));
    }
    (void)ParseLibraryVersion(line);
    (void)MentionsLibraryVersion(line);
    if (ParseBootloaderVersion(line)) Require(MentionsBootloaderVersion(line));
    (void)SaysLensPresent(line);
    if (const auto name = ParseLibraryName(line)) Require(!name->empty());
    if (const auto status = ParseLensStatus(line)) {
        (void)ParseApertureRange(status->aperture);
        (void)ParseApertureFields(status->aperture);
        (void)ParseFNumberField(WidestApertureField(status->aperture));
        (void)ParseFocalLengthMm(status->focal);
        Require(WithoutMillimetres(status->focal).find("mm") == std::string::npos);
    }
    (void)ParseApertureRange(line);
    (void)ParseApertureFields(line);
    (void)ParseFNumberField(line);
    (void)ParseFocalLengthMm(line);
    (void)ParseFocusRange(line);
    (void)ParseFocalRange(line);
    (void)ParseChallengeAnswer(line);
    (void)ParsePortAnswer(line);
    (void)GetField("fmin:", line);
    (void)IsLearnDone(line);
    (void)Word(line);
}

// Answers built by the command layer read back as built.
void RoundTrips(FuzzedDataProvider& in) {
    using namespace commands;
    const int a = in.ConsumeIntegralInRange<int>(0, 999999);
    const int b = in.ConsumeIntegralInRange<int>(0, 999999);
    const int c = in.ConsumeIntegralInRange<int>(0, 999999);
    Require(GetErrorCode(ErrorAnswer(a)) == a);
    const auto focal = ParseFocalRange(FocalRangeAnswer(a, b));
    Require(focal && focal->wide == std::to_string(a) + "mm" && focal->tele == std::to_string(b) + "mm");
    const auto focus = ParseFocusRange(FocusRangeAnswer(a, b, c));
    Require(focus && focus->fmin == a && focus->fmax == b && focus->current == c);
    const auto x = in.ConsumeIntegral<uint16_t>();
    Require(ParseChallengeAnswer(ChallengeAnswer(x)) == x);
    Require(ParseChallengeAnswer(LensIdAnswer(x)) == x);
    const std::string version = in.ConsumeRandomLengthString(12);
    const auto boot = ParseBootloaderVersion(BootloaderVersionAnswer(version));
    Require(boot && *boot == version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    ReadAsEveryAnswer(whole);
    FuzzedDataProvider in(data, size);
    RoundTrips(in);
    return 0;
}
