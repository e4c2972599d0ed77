#pragma once
// The adapter's spontaneous lines as typed reports, and their routing: every
// concern subscribes to the report types it owns, so adding a concern adds a
// subscription and changes no dispatcher.
//
// A line can carry several report forms; they are delivered in the order of
// ReportFormsOf (lens/lensrules.h), each to its subscribers in the order
// they subscribed. A form whose value cannot be read is delivered as nothing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lens/aperturerules.h"
#include "lens/lensrules.h"
#include "lens/typedrouter.h"

namespace TOVLensController::reports {

struct LensRemoved {};   // "Lens Disconnected"
struct LensAttached {};  // "Lens Connected"
// "ut:" the UART test's counts; a number that does not read ends the form,
// the ones before it are kept.
struct UartTest {
    std::optional<int> total, fails01, fails23;
};
struct UartRoll {};  // "ut:roll": the adapter's test counter wrapped
// "$:" one stop of a focus-scale collection, as the line came.
struct DistanceStop {
    std::string line;
};
struct Focus {  // "%:" focus position
    int position = 0;
};
struct Flags {  // "#:" flags word
    std::uint32_t word = 0;
};
struct LearnComplete {};  // "DONE:LA"
struct Aperture {         // "&:" aperture position, or not initialised
    ApertureReport value;
};
// "@:" lens status, as the line came (focal length "," aperture).
struct LensStatus {
    std::string line;
};

using Report = std::variant<LensRemoved, LensAttached, UartTest, UartRoll, DistanceStop, Focus, Flags, LearnComplete,
                            Aperture, LensStatus>;

// The report of `form` in `line`; nothing when its value cannot be read.
std::optional<Report> ReportOf(ReportForm form, std::string_view line);

using Router = TypedRouter<Report>;

}  // namespace TOVLensController::reports
