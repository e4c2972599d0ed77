/*
 * Converts slider values to rectangles in the slider's parent: TrackBarGeometry gives a pixel
 * within the slider, the slider's own position is added, and half the item's width is taken off to
 * centre it. Both methods work on their arguments alone, so a caller must ask again after the
 * slider moves, resizes or changes range.
 */
#include "ui/distancelabelgeometry.h"

DistanceScaleLayout DistanceLabelGeometry::Layout(const TrackBarMetrics& slider, const QPoint& sliderPos,
                                                  const std::vector<DistanceLabelSpot>& stops, double scale) {
    DistanceScaleLayout layout;
    layout.labels.resize(stops.size());
    const int row = sliderPos.y() + TrackBarGeometry::TickRowTop(slider);
    // Counts labelled stops only, so an unlabelled one between two others does not upset the
    // alternation.
    int counted = 0;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const DistanceLabelSpot& s = stops[i];
        // The skipped entry stays empty, which keeps labels[i] matched to stops[i].
        if (!s.labelled) continue;
        const int x = sliderPos.x() + TrackBarGeometry::PixelFromValue(slider, s.position) - s.size.width() / 2;
        int top = 0;
        if (i + 1 == stops.size())
            top = row + slider.tickHeight;
        else if (counted % 2 == 0)
            top = row - s.size.height();
        else
            top = row + slider.tickHeight + 1;
        layout.labels[i] = QRect(QPoint(x, top), s.size);
        ++counted;
    }
    if (!stops.empty() && stops.back().labelled) {
        const int last = TrackBarGeometry::PixelFromValue(slider, stops.back().position);
        const int end = TrackBarGeometry::PixelFromValue(slider, slider.maximum);
        // Strictly greater: at scale 1.5 the limit is 30 pixels, so a gap of 30 gives no bar and
        // 31 does.
        if (end - last > static_cast<int>(kInfinityBarMinimum * scale))
            layout.infinityBar = QRect(sliderPos.x() + last, row, end - last, slider.tickHeight);
    }
    return layout;
}

QRect DistanceLabelGeometry::PresetMark(const TrackBarMetrics& slider, const QPoint& sliderPos, int position,
                                        const QSize& size, int overlap) {
    const int x = sliderPos.x() + TrackBarGeometry::PixelFromValue(slider, position) - size.width() / 2;
    return QRect(QPoint(x, sliderPos.y() + overlap - size.height()), size);
}
