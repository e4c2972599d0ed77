#pragma once
// What happens to the lens, as the lens session tells it to the other
// concerns (focus, aperture, zoom, focus scale, presets, collimation, the
// UART test, the window's layout). Each event is delivered at the moment the
// session reaches that point, to its subscribers in the order they
// subscribed, before the session goes on; the core subscribes the concerns.
//
// Threads: every event is delivered on the main thread except PollTick and
// a LensReading of the poll, which the poll's tick delivers on the device
// runner.
#include <string>
#include <variant>

#include "lens/typedrouter.h"

namespace TOVLensController::lensevents {

// A detection begins: the old lens's aperture and distance labels,
// collimation and preset buttons go.
struct DetectionStarted {};
// The adapter has no lens, or it went during the detection.
struct NoLens {};
// The lens answered its queries without an error: its presets may be shown.
struct LensAnswered {};
// The detection named the lens (`name` keys its stored focus scale and presets).
struct LensNamed {
    std::string name;
};
// The detection is done; `aperture` and `focal` are the fields of the lens
// status it read, `focusRange` the focus range's answer ("" for none).
struct LensReady {
    std::string aperture, focal, focusRange;
};
// The user moved the chooser of look-alike lenses.
struct ChooserMoved {};
// ... and picked another lens than the current one.
struct LensChosen {
    std::string name;
};
// The adapter said the lens was removed.
struct LensRemoved {};
// A lens status reading, from the poll (on the runner) or from a report.
struct LensReading {
    std::string aperture, focal;
};
// The lens's focus switch is at MF.
struct ManualFocus {};
// The poll stopped: nothing the lens last reported stands.
struct PollStopped {};
// A focus-scale collection went on for too many poll ticks without its end.
struct StopListOverdue {};
// One poll tick, on the device runner.
struct PollTick {};
// The UART test's counts, the adapter's rolled-over tests added in.
struct UartTestCounts {
    int total = 0, fails01 = 0, fails23 = 0;
};

using Event =
    std::variant<DetectionStarted, NoLens, LensAnswered, LensNamed, LensReady, ChooserMoved, LensChosen, LensRemoved,
                 LensReading, ManualFocus, PollStopped, StopListOverdue, PollTick, UartTestCounts>;
using Router = TypedRouter<Event>;

}  // namespace TOVLensController::lensevents
