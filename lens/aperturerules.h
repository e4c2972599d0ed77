#pragma once
// Rules of the aperture section that need no widget and no port: the f-number
// scale, the labels of the slider's positions, the aperture report, the lens
// status reading and the throttle on aperture commands. Table-tested in
// tests/lens/test_aperturerules.cpp.
#include <QString>

#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "device/protocol.h"

// The iris scale (device/protocol.h): index i is the f-number
// 2^((i - 8) / 16), an eighth of a stop per index (8 is f/1.0, 24 f/2.0, 72
// f/16). One slider position is two indices, a quarter stop.
inline double GetIrisFromIndex(int index) { return TovProtocol::FNumberFromIrisIndex(index); }
// The index whose f-number is `f` (within f / 200), else the nearer of the two
// neighbours (the upper one on a tie); -1 beyond index 127.
inline int GetIndexFromIris(double f) { return TovProtocol::IrisIndexFromFNumber(f); }

// An f-number as the window shows it: one decimal place.
QString FNumberText(double f);

// The label texts of slider positions 1 .. n-1 for a lens whose narrowest
// f-number is `narrowest` at position n: position p is the index
// GetIndexFromIris(narrowest) - 2n + 2p. Empty for n < 2 or an f-number off
// the scale.
std::vector<QString> ApertureLabelTexts(int n, double narrowest);

// The aperture report "&:" + eighth stops in hexadecimal, or "&:?" when the
// aperture motor is not initialised.
struct ApertureReport {
    bool initialised = false;
    int position = 0;  // slider position: eighth stops / 2; 0 when not initialised
};
std::optional<ApertureReport> ParseApertureReport(std::string_view line);

// The aperture part of a lens status reading, e.g. "f28,24,f220", as the
// command layer reads it (commands::ParseApertureFields): the widest
// f-number, the number of quarter-stop steps, the narrowest f-number. Fields
// are read in this order and reading stops at the first that fails, so what
// came before it is still shown.
struct ApertureReading {
    std::optional<double> widest;
    std::optional<int> steps;
    std::optional<double> narrowest;
};
ApertureReading ParseApertureReading(const QString& reading);

// A lens status that shows the lens is not talking properly: the aperture
// reading carries the lens-communication error or names the lens ("Lens
// ..."), the focal-length reading carries the lens-communication or the
// no-lens error or is the status before a reading ("0").
bool IsBadLensReading(const QString& aperture, const QString& focal);

// Aperture commands are rate-limited by a level that every command raises and
// every poll tick lowers, so that a drag over the slider cannot queue more
// moves than the iris motor works through.
struct ApertureThrottle {
    static constexpr int kPerCommand = 5;
    static constexpr int kPerTick = 15;
    static constexpr int kCeiling = 300;
    // Set on mouse-up / key-up with older libraries: below the ceiling, so
    // the final position always goes out.
    static constexpr int kAfterRelease = 200;

    static bool MaySend(int level) { return level < kCeiling; }
    static int AfterCommand(int level) { return level + kPerCommand; }
    static int AfterTick(int level) { return level > kPerTick ? level - kPerTick : 0; }
    // AfterTick on a level shared with the window thread.
    static void Drain(std::atomic<int>& level);
};
