#pragma once

// Geometry of CustomTrackBar, free of widgets so it can be checked without a
// display. All coordinates are logical pixels relative to the control's
// top-left corner.
//
// Layout, top to bottom:
//   - the slider button (SliderButtonSize) at the top, its centre on the
//     value's pixel; the groove runs through the button's vertical centre;
//   - TickSpacing pixels of gap;
//   - the tick row, TickHeight high.
// Horizontally the value range maps onto [button width / 2, width - button
// width + button width / 2], so the button never leaves the control.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

struct TrackBarMetrics {
    int width = 0;   // control width
    int height = 0;  // control height
    int minimum = 0;
    int maximum = 10;
    QSize button{38, 30};
    int tickSpacing = 10;
    int tickHeight = 10;
};

// One tick to draw: its value and whether it belongs to the second tick set.
struct TrackBarTick {
    int value = 0;
    bool second = false;
    friend bool operator==(const TrackBarTick&, const TrackBarTick&) = default;
};

class TrackBarGeometry {
public:
    // Where the user's pointer is relative to the slider.
    enum class Hit { None, Button, TrackBefore, TrackAfter };

    static int Clamp(const TrackBarMetrics& m, int value);
    // Pixel of Minimum and of Maximum.
    static int TrackLeft(const TrackBarMetrics& m);
    static int TrackRight(const TrackBarMetrics& m);
    // value -> pixel, rounded to the nearest pixel; values outside the range are
    // clamped first. An empty range puts everything at TrackLeft.
    static int PixelFromValue(const TrackBarMetrics& m, int value);
    // pixel -> the value whose position is nearest, clamped to the range.
    static int ValueFromPixel(const TrackBarMetrics& m, int x);

    static QRect SliderButtonRect(const TrackBarMetrics& m, int value);
    // The groove: a bar through the button's vertical centre from TrackLeft to
    // TrackRight (inclusive), grooveHeight high.
    static QRect GrooveRect(const TrackBarMetrics& m, int grooveHeight);
    static int TickRowTop(const TrackBarMetrics& m);
    // A tick of the given width centred on the value's pixel: for even widths
    // the pixel is the right one of the two middle columns.
    static QRect TickRect(const TrackBarMetrics& m, int value, int tickWidth);
    // Height the control needs to show button, gap and ticks.
    static int PreferredHeight(const TrackBarMetrics& m);

    static Hit HitTest(const TrackBarMetrics& m, int value, const QPoint& p);
    // Value while dragging: the pointer at x keeps the grab offset it had
    // against the button's centre when the drag started.
    static int DragValue(const TrackBarMetrics& m, int x, int grabOffset);

    // Ticks for each tick source (1, 3, 4: see CustomTrackBarTickSource). Values
    // outside the range are dropped, duplicates drawn once, result sorted with
    // the first tick set before the second.
    static std::vector<TrackBarTick> Ticks(int source, int minimum, int maximum, int frequency, int numTicks,
                                           const std::optional<std::vector<int>>& array,
                                           const std::optional<std::vector<int>>& array2);
    // Frequency ticks: Minimum, every `frequency` values after it, and Maximum;
    // with frequency <= 0, numTicks ticks spread evenly (none below 2).
    static std::vector<int> FrequencyTicks(int minimum, int maximum, int frequency, int numTicks);

    // Keyboard step: value + delta, clamped to [minimum, maximum].
    static int StepValue(int value, long long delta, int minimum, int maximum);
};
