/*
 * Computes label rectangles from the slider's metrics alone. `Row` places every label with
 * `LabelRect`, asks `MinLabelStepsAside` whether the last one must give way, then shifts it and
 * limits it to the parent. No state is kept between calls.
 */
#include "ui/aperturelabelgeometry.h"

#include <algorithm>
#include <cmath>

QRect ApertureLabelGeometry::LabelRect(const TrackBarMetrics& slider, const QPoint& sliderPos, int position,
                                       const QSize& size) {
    const int centre = sliderPos.x() + TrackBarGeometry::PixelFromValue(slider, position);
    const int top = sliderPos.y() + TrackBarGeometry::TickRowTop(slider) + slider.tickHeight;
    return QRect(centre - size.width() / 2, top, size.width(), size.height());
}

bool ApertureLabelGeometry::MinLabelStepsAside(int steps, int highlighted) {
    // With 28 steps only position 27 gives true; with 27 steps none does.
    return steps >= kCrowdedSteps && highlighted == steps - 1;
}

ApertureLabelRow ApertureLabelGeometry::Row(const TrackBarMetrics& slider, const QPoint& sliderPos, int parentWidth,
                                            const std::vector<QSize>& labelSizes, const QSize& minLabelSize,
                                            int highlighted, double scale) {
    ApertureLabelRow row;
    const int n = slider.maximum;
    // Index 0 holds the label of position 1.
    for (std::size_t i = 0; i < labelSizes.size(); ++i)
        row.labels.push_back(LabelRect(slider, sliderPos, static_cast<int>(i) + 1, labelSizes[i]));
    QRect min = LabelRect(slider, sliderPos, n, minLabelSize);
    row.minLabelAside = !labelSizes.empty() && MinLabelStepsAside(n, highlighted);
    if (row.minLabelAside)
        min.translate(static_cast<int>(std::lround(kAsideRight * scale)),
                      static_cast<int>(std::lround(kAsideDown * scale)));
    // Done after the shift, which could push the label past the right edge. The inner maximum
    // keeps the upper bound from falling below 0, which `std::clamp` requires; a label wider than
    // the parent starts at 0.
    min.moveLeft(std::clamp(min.left(), 0, std::max(0, parentWidth - min.width())));
    row.minLabel = min;
    return row;
}
