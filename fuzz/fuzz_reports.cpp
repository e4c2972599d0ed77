// The adapter's report lines as the dispatcher meets them: every form a line
// carries is read by its reader. None may crash or read out of bounds, and a
// report the simulator's side builds reads back as what it was built from.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/commands.h"
#include "device/protocol.h"
#include "lens/lensrules.h"
#include "lens/reports.h"

namespace {

// std::abort ends the process, which libFuzzer reports as a crash together with the input; unlike
// assert, the check also holds in a build with NDEBUG.
void Require(bool holds) {
    if (!holds) std::abort();
}

// Results are thrown away on purpose: for arbitrary bytes nothing can be said about the values,
// only that each call returns.
void Dispatch(std::string_view line, bool gathering) {
    using TOVLensController::ReportForm;
    // One line may carry several forms, so each is read in turn; `gathering` is passed on because
    // it takes part in choosing the forms.
    for (const ReportForm form : TOVLensController::ReportFormsOf(line, gathering)) {
        (void)TOVLensController::ReportLogText(form, line);
        // The typed report the lens session routes.
        (void)TOVLensController::reports::ReportOf(form, line);
        switch (form) {
            case ReportForm::UartTest:
                (void)commands::ParseUartReport(line);
                break;
            case ReportForm::UartRoll:
                (void)commands::IsUartRollOver(line);
                break;
            case ReportForm::DistanceStop:
                (void)commands::ParseDistanceStop(line);
                break;
            case ReportForm::Focus:
                (void)commands::ParseFocusReport(line);
                break;
            case ReportForm::Flags:
                // DecodeFlags runs only on a value that was parsed; a line the reader refuses
                // stops at the empty optional.
                if (const auto flags = commands::ParseFlagsReport(line)) (void)TOVLensController::DecodeFlags(*flags);
                break;
            case ReportForm::Aperture:
                (void)commands::ParseApertureReport(line);
                break;
            case ReportForm::LensStatus: {
                const auto status = TOVLensController::SplitStatusLine(line);
                (void)commands::ParseApertureFields(status.aperture);
                (void)commands::ParseFocalLengthMm(status.focal);
                break;
            }
            // Forms without a case have no separate reader here; the log text and the typed report
            // above have already run for them.
            default:
                break;
        }
    }
    (void)commands::ParseUploadError(line);
    (void)TOVLensController::SplitFocalRange(line);
}

// Each report is built from a chosen value and read back, so a change to a builder needs the
// matching change in its reader.
void RoundTrips(FuzzedDataProvider& in) {
    using namespace TovProtocol;
    const int position = in.ConsumeIntegralInRange<int>(0, 0xFFFF);
    Require(commands::ParseFocusReport(FocusReport(position)) == position);
    // The whole way a focus report takes to its subscribers.
    using TOVLensController::ReportForm;
    const std::string focusLine = FocusReport(position);
    const auto forms = TOVLensController::ReportFormsOf(focusLine, false);
    // The comparison covers the whole vector: a focus line that also matched a second form would
    // abort here.
    Require(forms == std::vector<ReportForm>{ReportForm::Focus});
    const auto typed = TOVLensController::reports::ReportOf(ReportForm::Focus, focusLine);
    Require(typed && std::get<TOVLensController::reports::Focus>(*typed).position == position);
    // -1 is the value for a motor that is not initialised. It must read back as initialised false
    // with 0 eighths, whereas 0 reads back as initialised true with 0 eighths.
    const int eighths = in.ConsumeIntegralInRange<int>(-1, 0xFFF);
    const auto aperture = commands::ParseApertureReport(TovProtocol::ApertureReport(eighths));
    Require(aperture && aperture->initialised == (eighths >= 0) && aperture->eighths == (eighths >= 0 ? eighths : 0));
    const auto flags = in.ConsumeIntegral<uint16_t>();
    // An empty optional is unequal to any value, so a report that fails to parse aborts here too.
    Require(commands::ParseFlagsReport(FlagsReport(flags)) == flags);
    const int d1 = in.ConsumeIntegralInRange<int>(0, 0xFFFF);
    const int d2 = in.ConsumeIntegralInRange<int>(0, 0xFFFF);
    const auto stop = commands::ParseDistanceStop(DistanceStopLine(d1, d2, position));
    Require(stop && stop->kind == commands::DistanceStopLineParts::Kind::Stop && stop->distance1 == d1 &&
            stop->distance2 == d2 && stop->position == position);
    const int total = in.ConsumeIntegralInRange<int>(0, 1000000);
    const auto uart = commands::ParseUartReport(commands::UartReport(total, d1, d2));
    Require(uart && uart->total == total && uart->fails01 == d1 && uart->fails23 == d2);
}

}  // namespace

// The same bytes serve twice, first as a raw line with `gathering` off and on, then as the source
// of the numbers for RoundTrips. Short or empty input is fine, since the provider returns the
// lower bound of a range once its bytes run out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    Dispatch(whole, false);
    Dispatch(whole, true);
    FuzzedDataProvider in(data, size);
    RoundTrips(in);
    return 0;
}
