#pragma once
// Where the main window goes on a screen, as pure geometry: a stored position
// may lie on a screen that is gone or be larger than the one there is now,
// and at a large scale factor the window itself can be larger than the screen.
#include <QPoint>
#include <QRect>
#include <QSize>

// Top-left corner for a window frame of size `frame` that should go to
// `wanted`: moved as little as needed to lie inside `available`. A frame
// wider or taller than the area starts at the area's left or top edge.
QPoint PlaceFrameInside(const QPoint& wanted, const QSize& frame, const QRect& available);

// The window size that fits the area: `wanted` (the size its content needs),
// no larger than what `available` leaves after the window frame's own
// margins (`frameExtra`: frame size minus window size). A side that had to
// shrink scrolls, so the other side grows by `scrollBarExtent` for its bar,
// within the area as well.
QSize FitWindowInside(const QSize& wanted, const QSize& frameExtra, const QRect& available, int scrollBarExtent);
