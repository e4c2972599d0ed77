// Creation and wiring of the focus, aperture and zoom controllers, and the
// window's side of their interfaces.
#include "ui/form/lens/lenscontrols.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>

#include "device/serialcomms.h"
#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "lens/zoomcontrol.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"
#include "ui/largestatusview.h"

namespace TOVLensController {

MainFormLensControls::MainFormLensControls(MainForm& form)
    : m_form(form), m_link([&form]() -> SerialComms& { return *form.m_serialComms; }) {}

bool MainFormLensControls::DeviceConnected() const { return m_form.Device().Connected(); }
bool MainFormLensControls::LensError() const { return m_form.m_lens->LensError(); }
bool MainFormLensControls::DetectingLens() const { return m_form.m_lens->DetectingLens(); }
void MainFormLensControls::DetectLens() { m_form.DoLensDetect(); }
int MainFormLensControls::LibraryRevision() const { return m_form.Device().Identity().libraryRevision; }
bool MainFormLensControls::NewLibraryFeatures() const { return m_form.Device().NewLibraryFeatures(); }
void MainFormLensControls::RestartBackgroundQueryStopwatch() { m_form.RestartBackgroundQueryStopwatch(); }
void MainFormLensControls::HoldOffBackgroundQueries() { m_form.HoldOffBackgroundQueries(); }
void MainFormLensControls::RestartBackgroundQueries() { m_form.RestartBackgroundQueries(); }
bool MainFormLensControls::HasSimulatedFocusScale() const { return m_form.m_simulatedDistanceStops.has_value(); }
void MainFormLensControls::BuildSimulatedFocusScale() {
    // The focus scale from the command line's file belongs to the focus-scale
    // concern; until it exists, learning is all that is skipped.
    m_form.LogLine("(Focus scale from file not available in this build)", 3);
}
void MainFormLensControls::UpdateDistanceReadout(int focusValue) {
    m_form.UpdateDistanceReadout(focusValue, m_form.m_settings.metricUnits);
}
void MainFormLensControls::ShowLargeStatusAperture(const QString& text) {
    if (m_form.m_largeStatusView) m_form.m_largeStatusView->SetAperture(text);
}
void MainFormLensControls::ShowLargeStatusFocalLength(const QString& text) {
    if (m_form.m_largeStatusView) m_form.m_largeStatusView->SetFocalLength(text);
}
void MainFormLensControls::RefreshAperturePresetMark() {}
void MainFormLensControls::PumpEvents() { QCoreApplication::processEvents(); }
void MainFormLensControls::Log(const std::string& line, int level) { m_form.LogLine(line, level); }

void MainForm::CreateLensControls() {
    m_lensControls = std::make_unique<MainFormLensControls>(*this);
    MainFormLensControls& c = *m_lensControls;
    CommandChannel& channel = c.Channel();
    m_focus = std::make_unique<FocusControl>(channel, c, FocusControl::Widgets{trkFocus, chkEnableFocus, txtFocusStep});
    m_aperture = std::make_unique<ApertureControl>(
        channel, c,
        ApertureControl::Widgets{grpAperture, trkAperture, lblMaxAperture, lblMinAperture, chkAllowAperture},
        m_designScale);
    m_zoom = std::make_unique<ZoomControl>(
        channel, c, *m_aperture, *m_focus,
        ZoomControl::Widgets{grpZoom, trkZoom, lblWide, lblTele, chkAllowZoom, txtCurrentZoom, txtCurrentZoom2,
                             trkAperture, lblMaxAperture, lblMinAperture});

    connect(trkFocus, &CustomTrackBar::MouseDown, this, [this] { trkFocus_MouseDown(); });
    connect(chkEnableFocus, &CustomCheckBox::CheckedChanged, this, [this] { chkEnableFocus_CheckedChanged(); });
    connect(txtFocusStep, &QLineEdit::textChanged, this, [this] { txtFocusStep_TextChanged(); });
    connect(cmdLearnFocusStops, &CustomButton::Click, this, [this] { cmdLearnFocusStops_Click(); });
    connect(cmdSyncFocus, &CustomButton::Click, this, [this] { cmdSyncFocus_Click(); });
    connect(trkAperture, &CustomTrackBar::MouseDown, this, [this] { RestartBackgroundQueryStopwatch(); });
    connect(trkAperture, &CustomTrackBar::MouseUp, this, [this] { trkAperture_MouseUp(); });
    connect(trkAperture, &CustomTrackBar::KeyUp, this, [this] { trkAperture_KeyUp(); });
    connect(chkAllowAperture, &CustomCheckBox::CheckedChanged, this, [this] { chkAllowAperture_CheckedChanged(); });
    connect(cmdApertureInitialize, &CustomButton::Click, this, [this] { cmdApertureInitialize_Click(); });
    connect(trkZoom, &CustomTrackBar::MouseDown, this, [this] { trkZoom_MouseDown(); });
    connect(chkAllowZoom, &CustomCheckBox::CheckedChanged, this, [this] { chkAllowZoom_CheckedChanged(); });
}

}  // namespace TOVLensController
