#include "lens/zoomcontrol.h"

#include <QLabel>
#include <QLineEdit>

#include "device/commandchannel.h"
#include "lens/aperturecontrol.h"
#include "lens/aperturerules.h"
#include "lens/focuscontrol.h"
#include "lens/focusrules.h"
#include "lens/lenscontrolhost.h"
#include "lens/zoomrules.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"

ZoomControl::ZoomControl(CommandChannel& channel, LensControlHost& host, ApertureControl& aperture,
                         const FocusControl& focus, Widgets widgets)
    : m_channel(channel), m_host(host), m_aperture(aperture), m_focus(focus), m_w(widgets) {}

void ZoomControl::Update() {
    if (!m_host.DeviceConnected() || !m_w.chkAllowZoom->Checked()) return;
    m_host.RestartBackgroundQueryStopwatch();
    const std::string command = ZoomCommand(m_w.trkZoom->Value());
    m_host.Log("Tx>>>:" + command, 5);
    m_channel.SendCommandWithNoResponse(command, false);
}

void ZoomControl::AllowChanged() {
    if (m_w.chkAllowZoom->Checked()) Update();
}

void ZoomControl::HandleEnable(const QString& minZoom, const QString& maxZoom, std::uint32_t flags) {
    const ZoomGroupState s = ZoomGroupStateFor(minZoom, maxZoom, flags);
    m_w.grpZoom->setEnabled(s.enabled);
    m_w.lblWide->setText(s.wide);
    m_w.lblTele->setText(s.tele);
}

bool ZoomControl::TakeReadings(const QString& aperture, const QString& focal) {
    std::lock_guard<std::mutex> g(m_readingsLock);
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

void ZoomControl::UpdateGUI(const QString& aperture, const QString& focal) {
    if (m_host.LensError()) return;
    if (IsBadLensReading(aperture, focal)) {
        ForgetReadings();
        if (!m_host.DetectingLens()) m_host.DetectLens();
        return;
    }
    m_host.UpdateDistanceReadout(m_focus.LastValue());
    if (!focal.isEmpty()) {
        const QString text = FocalLengthText(focal);
        m_w.txtCurrentZoom->setText(text);
        m_w.txtCurrentZoom2->setText(text);
    }
    if (!aperture.isEmpty()) {
        // Shown field by field; a field that cannot be read ends the update
        // and what was shown before it stays.
        const ApertureReading r = ParseApertureReading(aperture);
        if (r.widest) m_w.lblMaxAperture->setText(FNumberText(*r.widest));
        if (r.widest && r.steps) m_w.trkAperture->SetMaximum(*r.steps);
        if (r.widest && r.steps && r.narrowest) {
            m_w.lblMinAperture->setText(FNumberText(*r.narrowest));
            m_aperture.CreateLabels(*r.steps, *r.narrowest);
            m_host.RefreshAperturePresetMark();
        }
    }
    m_host.ShowLargeStatusFocalLength(m_w.txtCurrentZoom->text());
    m_host.ShowLargeStatusAperture(QStringLiteral("f/") + m_aperture.CurrentApertureString());
}
