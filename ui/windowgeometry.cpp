/*
 * Fits a window into a screen area: the position is solved one axis at a time, the size in two
 * steps because a scroll bar on one side takes room from the other.
 */
#include "ui/windowgeometry.h"

#include <algorithm>

namespace {

int PlaceSpan(int wanted, int span, int areaStart, int areaSpan) {
    // Must come before the clamp, which needs its lower bound no greater than its upper one.
    if (span >= areaSpan) return areaStart;
    return std::clamp(wanted, areaStart, areaStart + areaSpan - span);
}

}  // namespace

QPoint PlaceFrameInside(const QPoint& wanted, const QSize& frame, const QRect& available) {
    return {PlaceSpan(wanted.x(), frame.width(), available.x(), available.width()),
            PlaceSpan(wanted.y(), frame.height(), available.y(), available.height())};
}

QSize FitWindowInside(const QSize& wanted, const QSize& frameExtra, const QRect& available, int scrollBarExtent) {
    // Stays at least 1 when the margins fill the area.
    const int maxW = std::max(1, available.width() - frameExtra.width());
    const int maxH = std::max(1, available.height() - frameExtra.height());
    int w = std::min(wanted.width(), maxW);
    int h = std::min(wanted.height(), maxH);
    // A bar for the side that scrolls takes room from the other side.
    if (h < wanted.height()) w = std::min(wanted.width() + scrollBarExtent, maxW);
    if (w < wanted.width()) h = std::min(wanted.height() + scrollBarExtent, maxH);
    return {w, h};
}
