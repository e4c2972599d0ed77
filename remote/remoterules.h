#pragma once
// What a remote command's value means on the lens's own scales: an f-number
// as a position of the aperture slider, a distance as a position of the
// focus slider through the lens's focus scale. Pure; table-tested in
// tests/remote/test_remoterules.cpp.
#include <QString>

#include <optional>
#include <vector>

#include "lens/focusscalerules.h"

struct ApertureState;

namespace remote {

struct Position {
    std::optional<int> position;  // none: out of the lens's range
    QString why;                  // then: in words, with the range
};

// The f-number of an aperture slider position as the section shows it; none
// where it shows none.
std::optional<double> FNumberAt(const ApertureState& state, int position);
// The slider position whose f-number is nearest to `f` (in stops). An
// f-number more than an eighth of a stop beyond the lens's widest or
// narrowest is out of range; so is any with no scale shown yet.
Position PositionForFNumber(const ApertureState& state, double f);

// The focus slider position for a distance in centimetres (-1: infinity)
// on the scale `stops` (slider units, as drawn): the first position whose
// distance reaches it. A distance closer than the first stop by more than 1%
// is out of range; one beyond the scale's last finite distance is infinity.
Position PositionForDistance(const std::vector<DistanceStop>& stops, double distanceCm);

}  // namespace remote
