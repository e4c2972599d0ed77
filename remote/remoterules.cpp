#include "remote/remoterules.h"

#include <cmath>

#include "lens/aperturecontrol.h"

namespace remote {

std::optional<double> FNumberAt(const ApertureState& s, int p) {
    QString text;
    if (p == s.stops && s.stops > 0)
        text = s.narrowestText;
    else if (p >= 1 && p < s.stops && p <= static_cast<int>(s.labels.size()))
        text = s.labels[static_cast<std::size_t>(p - 1)];
    else if (p == 0)
        text = s.widestText;
    bool ok = false;
    const double f = text.toDouble(&ok);
    if (!ok || !(f > 0)) return std::nullopt;
    return f;
}

Position PositionForFNumber(const ApertureState& s, double f) {
    const int last = std::min(s.maximum, s.stops);
    std::optional<int> best;
    double bestStops = 0;
    std::optional<double> widest, narrowest;
    for (int p = 0; p <= last; ++p) {
        const std::optional<double> at = FNumberAt(s, p);
        if (!at) continue;
        if (!widest) widest = at;
        narrowest = at;
        const double stops = std::fabs(2 * std::log2(f / *at));
        if (!best || stops < bestStops) {
            best = p;
            bestStops = stops;
        }
    }
    if (!best) return {std::nullopt, QStringLiteral("the lens's f-numbers are not known yet")};
    // An eighth of a stop: half a slider position.
    constexpr double kTolerance = 0.125;
    if (bestStops > kTolerance)
        return {std::nullopt, QStringLiteral("the lens goes from f/%1 to f/%2")
                                  .arg(QString::number(*widest), QString::number(*narrowest))};
    return {best, {}};
}

Position PositionForDistance(const std::vector<DistanceStop>& stops, double cm) {
    if (stops.empty()) return {std::nullopt, QStringLiteral("the lens has no focus scale")};
    const int first = stops.front().focusPosition;
    const int last = stops.back().focusPosition;
    if (cm < 0) return {last, {}};
    const double closest = DistanceFromPosition(stops, first);
    if (closest > 0 && cm < closest * 0.99)
        return {std::nullopt,
                QStringLiteral("the lens focuses no closer than %1 m").arg(QString::number(closest / 100.0, 'f', 3))};
    // The distance grows with the position: the first position that reaches it.
    const auto reaches = [&](int p) {
        const float d = DistanceFromPosition(stops, p);
        return d < 0 || d >= cm;
    };
    int lo = first, hi = last;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (reaches(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return {lo, {}};
}

}  // namespace remote
