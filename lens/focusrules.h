#pragma once
// Rules of the focus and zoom sections that need no widget and no port: the
// position command, the keyboard step, the focus-range answer and the focus
// position report. Table-tested in tests/lens/test_focusrules.cpp.
#include <QString>

#include <optional>
#include <string>
#include <string_view>

// Focus position units: the slider and the adapter's focus commands share them.
inline constexpr int kFocusMaximum = 16383;
inline constexpr int kZoomMaximum = 65535;

// The focus and zoom position commands for a slider value, clamped to the
// positions the adapter takes (0..65535). The adapter refuses a move whose
// check digit is wrong, so a byte garbled on the line never moves the lens.
std::string FocusCommand(int value);
std::string ZoomCommand(int value);

// The focus range in encoder counts (fmax - fmin) from the answer to the focus
// range query ("fmin:250 fmax:8442 current:1234"); nothing when either field
// is missing or not a decimal integer.
std::optional<long long> FocusRangeCounts(const QString& focusRange);

// The keyboard step from the step box. The box holds a step in lens encoder
// counts; the slider moves in focus units, so with a known focus range the
// step is scaled by 16383 / range (halves rounded to even).
struct FineFocusStep {
    // When set, the box must show this text instead, and the step is worked
    // out again from it (the box's change runs the computation once more).
    std::optional<QString> correctedText;
    // Slider units per fine step (meaningful when correctedText is empty).
    int step = 1;
};
FineFocusStep ComputeFineFocusStep(const QString& stepText, const QString& focusRange);

// value + delta, kept inside [minimum, maximum].
int StepWithin(int value, long long delta, int minimum, int maximum);
