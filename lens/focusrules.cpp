#include "lens/focusrules.h"

#include "device/commands.h"

#include <algorithm>
#include <cmath>

namespace {

unsigned AdapterPosition(int value) { return static_cast<unsigned>(std::clamp(value, 0, 0xffff)); }

}  // namespace

std::string FocusCommand(int value) { return commands::FocusPosition(AdapterPosition(value)); }
std::string ZoomCommand(int value) { return commands::ZoomPosition(AdapterPosition(value)); }

namespace {

// Rounds to the nearest integer, halves to the even neighbour, whatever
// rounding mode the process runs in.
double RoundHalfEven(double x) {
    const double down = std::floor(x);
    const double diff = x - down;
    if (diff < 0.5) return down;
    if (diff > 0.5) return down + 1;
    return std::fmod(down, 2.0) == 0 ? down : down + 1;
}

}  // namespace

std::optional<long long> FocusRangeCounts(const QString& focusRange) {
    const auto range = commands::ParseFocusRange(focusRange.toStdString());
    if (!range || !range->fmin || !range->fmax) return std::nullopt;
    return static_cast<long long>(*range->fmax) - *range->fmin;
}

FineFocusStep ComputeFineFocusStep(const QString& stepText, const QString& focusRange) {
    FineFocusStep r;
    bool ok = false;
    // The box holds what the user typed, so it is read the way Qt reads a
    // typed number, not by the stricter readers of base/numbers.h: blanks
    // around it, a sign, an exponent ("1e2") and "inf" all count, and have
    // counted since the box was first offered.
    const double step = stepText.trimmed().toDouble(&ok);
    if (!ok) return r;  // not a number: one unit per step
    if (!(step > 0)) {
        r.correctedText = QStringLiteral("1");
        return r;
    }
    if (step > 200) {
        r.correctedText = QStringLiteral("200");
        return r;
    }
    if (focusRange.isEmpty()) {
        r.step = static_cast<int>(std::trunc(step));
        return r;
    }
    const auto range = FocusRangeCounts(focusRange);
    if (!range || *range == 0) return r;
    // At most 16383 x 200: no overflow whatever the range.
    r.step = static_cast<int>(RoundHalfEven(static_cast<double>(kFocusMaximum) / static_cast<double>(*range) * step));
    return r;
}

int StepWithin(int value, long long delta, int minimum, int maximum) {
    const long long v = std::clamp<long long>(static_cast<long long>(value) + delta, minimum, maximum);
    return static_cast<int>(v);
}
