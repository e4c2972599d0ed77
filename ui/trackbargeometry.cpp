/*
 * Converts between slider values and pixels for drawing, hit testing and dragging. Nothing is
 * stored: each function works from the metrics or limits passed to it. PixelFromValue and
 * ValueFromPixel are opposite mappings over the same track between TrackLeft and TrackRight, and
 * the button, the ticks and the hit test all take their position from PixelFromValue, so they line
 * up. Ticks gathers tick values from a frequency, a count or explicit lists, depending on its
 * source.
 */
#include "ui/trackbargeometry.h"

#include <algorithm>

namespace {

// Pixels between the ends of the track; never negative, so a control narrower
// than its button simply puts every value at the left end.
long long Span(const TrackBarMetrics& m) {
    return std::max(0, TrackBarGeometry::TrackRight(m) - TrackBarGeometry::TrackLeft(m));
}

// Widened before subtracting, since limits of -2000000000 and 2000000000 lie further apart than an
// int can hold. Reversed limits give a negative result, which callers treat like an empty range.
long long Range(const TrackBarMetrics& m) { return static_cast<long long>(m.maximum) - m.minimum; }

// a / b rounded to the nearest integer, halves away from zero; b > 0.
long long RoundDiv(long long a, long long b) { return a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b)); }

void SortUnique(std::vector<int>& v) {
    std::sort(v.begin(), v.end());
    // std::unique removes only neighbouring duplicates, so the sort must come first.
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::vector<int> InRange(const std::optional<std::vector<int>>& values, int minimum, int maximum) {
    std::vector<int> out;
    if (!values) return out;
    for (int v : *values)
        if (v >= minimum && v <= maximum) out.push_back(v);
    SortUnique(out);
    return out;
}

}  // namespace

int TrackBarGeometry::Clamp(const TrackBarMetrics& m, int value) {
    // std::clamp is undefined when the lower limit exceeds the upper one, so reversed limits are
    // handled first.
    if (m.maximum < m.minimum) return m.minimum;
    return std::clamp(value, m.minimum, m.maximum);
}

int TrackBarGeometry::TrackLeft(const TrackBarMetrics& m) { return m.button.width() / 2; }

int TrackBarGeometry::TrackRight(const TrackBarMetrics& m) {
    // The track stops short of the edges by the button's two halves, so the button stays inside
    // the control. With width 200 and a button of 21, the track runs from 10 to 189, and the
    // button at the right end covers 179 to 199.
    return std::max(TrackLeft(m), m.width - (m.button.width() - m.button.width() / 2));
}

int TrackBarGeometry::PixelFromValue(const TrackBarMetrics& m, int value) {
    const long long range = Range(m);
    if (range <= 0) return TrackLeft(m);
    const long long offset = static_cast<long long>(Clamp(m, value)) - m.minimum;
    // For values 0 to 10 on a track from 5 to 105, value 3 lies at 5 + 3 * 100 / 10 = 35.
    return TrackLeft(m) + static_cast<int>(RoundDiv(offset * Span(m), range));
}

int TrackBarGeometry::ValueFromPixel(const TrackBarMetrics& m, int x) {
    const long long span = Span(m);
    const long long range = Range(m);
    // Both are used as divisors in the two mappings, so a track or range without extent must be
    // caught before dividing.
    if (span <= 0 || range <= 0) return m.minimum;
    // A pointer beyond either end counts as that end. On the track from 5 to 105 with values 0 to
    // 10, x = 38 gives dx = 33, and 3.3 rounds to value 3.
    const long long dx = std::clamp<long long>(x - TrackLeft(m), 0, span);
    return static_cast<int>(m.minimum + RoundDiv(dx * range, span));
}

QRect TrackBarGeometry::SliderButtonRect(const TrackBarMetrics& m, int value) {
    const int x = PixelFromValue(m, value) - m.button.width() / 2;
    return QRect(x, 0, m.button.width(), m.button.height());
}

QRect TrackBarGeometry::GrooveRect(const TrackBarMetrics& m, int grooveHeight) {
    const int left = TrackLeft(m);
    const int right = TrackRight(m);
    const int top = m.button.height() / 2 - grooveHeight / 2;
    // The right end is itself a track pixel, hence the + 1.
    return QRect(left, top, right - left + 1, grooveHeight);
}

int TrackBarGeometry::TickRowTop(const TrackBarMetrics& m) { return m.button.height() + m.tickSpacing; }

QRect TrackBarGeometry::TickRect(const TrackBarMetrics& m, int value, int tickWidth) {
    const int w = std::max(1, tickWidth);
    return QRect(PixelFromValue(m, value) - w / 2, TickRowTop(m), w, m.tickHeight);
}

int TrackBarGeometry::PreferredHeight(const TrackBarMetrics& m) { return TickRowTop(m) + std::max(0, m.tickHeight); }

TrackBarGeometry::Hit TrackBarGeometry::HitTest(const TrackBarMetrics& m, int value, const QPoint& p) {
    if (p.x() < 0 || p.y() < 0 || p.x() >= m.width || p.y() >= m.height) return Hit::None;
    // The button is tested before the two sides because it covers track on both sides of its
    // value. Whatever else lies inside the control, the tick row included, counts as track before
    // or after.
    if (SliderButtonRect(m, value).contains(p)) return Hit::Button;
    return p.x() < PixelFromValue(m, value) ? Hit::TrackBefore : Hit::TrackAfter;
}

int TrackBarGeometry::DragValue(const TrackBarMetrics& m, int x, int grabOffset) {
    // If grabOffset is the pointer's distance from the button's centre at the press, subtracting
    // it keeps the button from jumping under the pointer.
    return ValueFromPixel(m, x - grabOffset);
}

std::vector<int> TrackBarGeometry::FrequencyTicks(int minimum, int maximum, int frequency, int numTicks) {
    std::vector<int> out;
    if (maximum < minimum) return out;
    if (frequency > 0) {
        // Stops before the maximum, which is then added by itself so that it has a tick even when
        // the step misses it: 0 to 10 by 4 gives 0, 4, 8, 10. The wide counter cannot overflow
        // when the maximum is close to the int limit.
        for (long long v = minimum; v < maximum; v += frequency) out.push_back(static_cast<int>(v));
        out.push_back(maximum);
    } else if (numTicks >= 2) {
        const long long range = static_cast<long long>(maximum) - minimum;
        // Four ticks over 0 to 10 give 0, 3, 7, 10. At least two are required, as one would divide
        // by zero.
        for (int i = 0; i < numTicks; ++i) out.push_back(static_cast<int>(minimum + RoundDiv(range * i, numTicks - 1)));
    }
    // More ticks than values round to repeats: five ticks over 0 to 2 give 0, 1, 1, 2, 2, reduced
    // to 0, 1, 2.
    SortUnique(out);
    return out;
}

std::vector<TrackBarTick> TrackBarGeometry::Ticks(int source, int minimum, int maximum, int frequency, int numTicks,
                                                  const std::optional<std::vector<int>>& array,
                                                  const std::optional<std::vector<int>>& array2) {
    std::vector<int> first;
    std::vector<int> second;
    switch (source) {
        case 1:
            first = FrequencyTicks(minimum, maximum, frequency, numTicks);
            break;
        case 3:
            first = InRange(array, minimum, maximum);
            break;
        case 4:
            // Unlike source 1, this one does not fall back to numTicks when the frequency is zero
            // or negative.
            if (frequency > 0) first = FrequencyTicks(minimum, maximum, frequency, numTicks);
            for (int v : InRange(array, minimum, maximum)) first.push_back(v);
            SortUnique(first);
            second = InRange(array2, minimum, maximum);
            break;
        default:
            break;
    }
    std::vector<TrackBarTick> out;
    out.reserve(first.size() + second.size());
    for (int v : first) out.push_back({v, false});
    // Values of the second list follow the first with their flag set, so the result is not sorted
    // as a whole, and a value found in both lists appears twice.
    for (int v : second) out.push_back({v, true});
    return out;
}

int TrackBarGeometry::StepValue(int value, long long delta, int minimum, int maximum) {
    if (maximum < minimum) return minimum;
    // The sum is formed in long long, so a step from the largest int ends at the maximum instead
    // of wrapping round.
    return static_cast<int>(std::clamp<long long>(value + delta, minimum, maximum));
}
