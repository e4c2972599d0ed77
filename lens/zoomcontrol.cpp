/*
 * Keeps the state of the zoom section and the focal-length display, sends zoom positions to the
 * adapter and decides which lens readings are shown. State changes are made on a copy and go
 * through SetView, which stores and signals them. Positions leave through Update as intents on the
 * host. Readings pass AcceptReading before ShowLensReading spreads them over the distance,
 * focal-length and aperture displays.
 */
#include "lens/zoomcontrol.h"

#include <algorithm>

#include "device/devicerunner.h"
#include "lens/aperturecontrol.h"
#include "lens/aperturerules.h"
#include "lens/focuscontrol.h"
#include "lens/focusrules.h"
#include "lens/lenscontrolhost.h"
#include "lens/zoomrules.h"

ZoomControl::ZoomControl(LensControlHost& host) : m_host(host) {}

void ZoomControl::SetView(const ZoomState& view) {
    // An equal state ends here, so a handler that places the same position again causes no second
    // signal.
    if (view == m_view) return;
    m_view = view;
    emit StateChanged(m_view);
}

void ZoomControl::SetMaximum(int maximum) {
    ZoomState v = m_view;
    // A negative maximum becomes 0, which keeps the clamp's bounds in order. Lowering the maximum
    // to 300 pulls a position of 500 down to 300, but sends nothing.
    v.maximum = std::max(0, maximum);
    v.position = std::clamp(v.position, 0, v.maximum);
    SetView(v);
}

void ZoomControl::Place(int position) {
    ZoomState v = m_view;
    v.position = std::clamp(position, 0, v.maximum);
    SetView(v);
}

void ZoomControl::MoveTo(int position) {
    // Placed first, because Update sends the position held in the state, already clamped.
    Place(position);
    Update();
}

void ZoomControl::SetAllowControl(bool allow) {
    if (allow == m_view.allowControl) return;
    ZoomState v = m_view;
    v.allowControl = allow;
    SetView(v);
    // Moves made while control was off were only shown, so the current position is sent now. The
    // state must be stored first, as Update checks it.
    if (allow) Update();
}

void ZoomControl::Update() {
    if (!m_host.DeviceConnected() || !m_view.allowControl) return;
    m_host.RestartBackgroundQueryStopwatch();
    // Written by the runner without waiting; a drag's newer position
    // replaces one not yet written.
    m_host.QueueIntent(DeviceRunner::IntentKind::ZoomPosition, ZoomCommand(m_view.position), false);
}

void ZoomControl::HandleEnable(const QString& minZoom, const QString& maxZoom, std::uint32_t flags) {
    const ZoomGroupState s = ZoomGroupStateFor(minZoom, maxZoom, flags);
    ZoomState v = m_view;
    v.enabled = s.enabled;
    v.wide = s.wide;
    v.tele = s.tele;
    SetView(v);
}

void ZoomControl::ClearFocalLength() {
    ZoomState v = m_view;
    v.focalLength.clear();
    SetView(v);
}

bool ZoomControl::TakeReadings(const QString& aperture, const QString& focal) {
    std::lock_guard<std::mutex> g(m_readingsLock);
    // Comparison and replacement share one lock, so of two threads bringing the same new reading
    // only one gets true. A change in either text is enough.
    if (aperture == m_oldApertureReading && focal == m_oldZoomReading) return false;
    m_oldApertureReading = aperture;
    m_oldZoomReading = focal;
    return true;
}

void ZoomControl::ForgetReadings() {
    std::lock_guard<std::mutex> g(m_readingsLock);
    m_oldApertureReading.clear();
    m_oldZoomReading.clear();
}

bool ZoomControl::AcceptReading(const QString& aperture, const QString& focal) {
    // Checked first: during a lens error even a bad reading neither clears the remembered pair nor
    // starts a detection.
    if (m_host.LensError()) return false;
    if (IsBadLensReading(aperture, focal)) {
        ForgetReadings();
        // A detection already under way is not started again by further bad readings.
        if (!m_host.DetectingLens()) m_host.DetectLens();
        return false;
    }
    return true;
}

void ZoomControl::ShowFocalLength(const QString& focal) {
    if (focal.isEmpty()) return;
    ZoomState v = m_view;
    v.focalLength = FocalLengthText(focal);
    SetView(v);
}

void ShowLensReading(ZoomControl& zoom, ApertureControl& aperture, const FocusControl& focus, LensControlHost& host,
                     const QString& apertureReading, const QString& focal) {
    if (!zoom.AcceptReading(apertureReading, focal)) return;
    host.UpdateDistanceReadout(focus.LastValue());
    zoom.ShowFocalLength(focal);
    // A reading without an aperture leaves the aperture display as it was.
    if (!apertureReading.isEmpty()) aperture.ShowReading(ParseApertureReading(apertureReading));
}
