/*
 * Turns one report form found in an adapter line into the typed value that the router delivers,
 * reading the line only where the form carries data.
 */
#include "lens/reports.h"

#include "device/commands.h"

namespace TOVLensController::reports {

// Forms without data give a report from the form alone. Distance and lens-status lines are copied
// whole, because the report may outlive the view passed in.
std::optional<Report> ReportOf(ReportForm form, std::string_view line) {
    switch (form) {
        case ReportForm::LensDisconnected:
            return LensRemoved{};
        case ReportForm::LensConnected:
            return LensAttached{};
        case ReportForm::UartTest:
            // Only a failed parse drops the report; a count that could not be read stays empty in
            // it.
            if (const auto c = commands::ParseUartReport(line)) return UartTest{c->total, c->fails01, c->fails23};
            return std::nullopt;
        case ReportForm::UartRoll:
            return UartRoll{};
        case ReportForm::DistanceStop:
            return DistanceStop{std::string(line)};
        case ReportForm::Focus:
            if (const auto p = commands::ParseFocusReport(line)) return Focus{*p};
            return std::nullopt;
        case ReportForm::Flags:
            if (const auto w = commands::ParseFlagsReport(line)) return Flags{*w};
            return std::nullopt;
        case ReportForm::LearnComplete:
            return LearnComplete{};
        case ReportForm::Aperture:
            if (const auto a = ParseApertureReport(line)) return Aperture{*a};
            return std::nullopt;
        case ReportForm::LensStatus:
            return LensStatus{std::string(line)};
    }
    return std::nullopt;
}

}  // namespace TOVLensController::reports
