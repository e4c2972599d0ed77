#pragma once
// The main-thread stall probe for tests: StallProbe (app/stallprobe.h) runs a
// 5 ms timer on the thread that makes it and keeps its worst lateness; a
// program run with TOV_STALL_PROBE=1 prints the same figure on stderr at its
// end, which StallProbeWorstMs reads back.
//
// How late the main thread may be is asserted only where the build asks for
// it (CMake option TOV_ASSERT_STALL_BOUND, which sets the environment
// variable of the same name for the tests): until the device work has left
// the main thread, the tests measure and print the figure without failing.
#include <QString>

#include <optional>

#include "app/stallprobe.h"

namespace stallprobe {

// The longest the main thread may go without running its event loop.
inline constexpr double kBoundMs = 20.0;

// True when TOV_ASSERT_STALL_BOUND is set to anything but "" or "0".
bool BoundAsserted();

// The worst lateness from the "stall probe: ..." line in a program's stderr;
// nullopt when there is none.
std::optional<double> WorstMsIn(const QString& programStderr);

}  // namespace stallprobe
