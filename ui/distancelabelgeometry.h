#pragma once
// Where the focus scale's labels go on the focus slider, free of widgets so
// it can be checked without a display. Coordinates are pixels in the parent
// of the slider (the focus group).
//
// Each label is centred on its stop's pixel. Labelled stops alternate, the
// first above the tick row (its bottom on the row's top) and the next below
// it (its top one pixel under the row), so that neighbours never touch; the
// last stop always sits below, on the row's bottom edge, where the slider's
// far end leaves room for it. From the last stop to the slider's maximum a
// bar along the tick row marks the range that reads as infinity, unless the
// last stop is that close to the end already.
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

#include "ui/trackbargeometry.h"

// One stop as the layout needs it.
struct DistanceLabelSpot {
    int position = 0;  // slider value
    bool labelled = false;
    QSize size;  // of its label, as drawn
};

struct DistanceScaleLayout {
    std::vector<std::optional<QRect>> labels;  // one per stop, none when unlabelled
    std::optional<QRect> infinityBar;
};

class DistanceLabelGeometry {
public:
    // How close (designed pixels, times the scale) the last stop may come to
    // the slider's maximum before the infinity bar is left out.
    static constexpr int kInfinityBarMinimum = 20;

    static DistanceScaleLayout Layout(const TrackBarMetrics& slider, const QPoint& sliderPos,
                                      const std::vector<DistanceLabelSpot>& stops, double scale);
    // A preset mark of `size`, centred on `position`'s pixel, its bottom
    // `overlap` pixels below the slider's top: it points down at the handle
    // when the handle stands at the preset.
    static QRect PresetMark(const TrackBarMetrics& slider, const QPoint& sliderPos, int position, const QSize& size,
                            int overlap);
};
