/*
 * Works out the zoom group's state and the focal-length text from plain values.
 */
#include "lens/zoomrules.h"

#include "device/commands.h"

ZoomGroupState ZoomGroupStateFor(const QString& minZoom, const QString& maxZoom, std::uint32_t flags) {
    ZoomGroupState s{false, QStringLiteral("Wide"), QStringLiteral("Tele")};
    // Two empty texts are equal as well, so an unknown range stays disabled.
    if (minZoom == maxZoom || (flags & commands::kFlagPowerZoom) == 0) return s;
    s.enabled = true;
    // With one end unknown the group is enabled but keeps both default labels.
    if (!minZoom.isEmpty() && !maxZoom.isEmpty()) {
        s.wide = minZoom;
        s.tele = maxZoom;
    }
    return s;
}

QString FocalLengthText(const QString& focalReading) {
    const auto parts = commands::ParseLensStatus(focalReading.toStdString());
    return parts ? QString::fromStdString(parts->focal) : focalReading;
}
