#pragma once
// Rules of the zoom section that need no widget and no port.
#include <QString>

#include <cstdint>

// The zoom group's state for the focal range found by detection and the
// adapter's flags word: a prime (or an unknown range, both texts equal) or a
// clear power-zoom bit disables it; the end labels show the focal lengths
// when both are known, else "Wide" and "Tele".
struct ZoomGroupState {
    bool enabled = false;
    QString wide;
    QString tele;
};
ZoomGroupState ZoomGroupStateFor(const QString& minZoom, const QString& maxZoom, std::uint32_t flags);

// The focal length shown for a reading: the focal-length part of a status
// text (commands::ParseLensStatus), the whole text when it has no comma.
QString FocalLengthText(const QString& focalReading);
