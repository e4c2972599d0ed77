#pragma once
// Where the f-number labels of the aperture slider go, free of widgets so it
// can be checked without a display. Coordinates are pixels in the parent of
// the slider (the aperture group).
//
// Each label of positions 1 .. n-1 is centred on its position's pixel with its
// top on the tick row's bottom edge. The narrowest-aperture label sits under
// position n, at the right end of the scale. On a crowded scale (28 steps or
// more) the highlighted label of position n-1, drawn larger, would run into
// it, so it then steps aside: drawn small, lowered and moved a little right.
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

#include "ui/trackbargeometry.h"

struct ApertureLabelRow {
    std::vector<QRect> labels;  // positions 1 .. n-1
    QRect minLabel;             // the narrowest aperture, position n
    bool minLabelAside = false;
};

class ApertureLabelGeometry {
public:
    // Steps from which the narrowest label steps aside for its neighbour.
    static constexpr int kCrowdedSteps = 28;
    // How far it moves, in designed pixels (multiplied by the scale).
    static constexpr int kAsideRight = 7;
    static constexpr int kAsideDown = 12;

    // A label of `size` centred on `position`'s pixel of a slider at
    // `sliderPos` (its top-left corner in the parent), top on the tick row's
    // bottom.
    static QRect LabelRect(const TrackBarMetrics& slider, const QPoint& sliderPos, int position, const QSize& size);
    // True when the narrowest label must step aside for `highlighted`.
    static bool MinLabelStepsAside(int steps, int highlighted);
    // The whole row. `labelSizes` holds the size of each label 1 .. n-1 as it
    // is drawn now (the highlighted one larger); `minLabelSize` that of the
    // narrowest label in its present font. The narrowest label stays inside
    // `parentWidth`.
    static ApertureLabelRow Row(const TrackBarMetrics& slider, const QPoint& sliderPos, int parentWidth,
                                const std::vector<QSize>& labelSizes, const QSize& minLabelSize, int highlighted,
                                double scale);
};
