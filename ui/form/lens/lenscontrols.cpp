// Creation and wiring of the focus, aperture and zoom controllers, and the
// window's side of their interfaces.
#include "ui/form/lens/lenscontrols.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "device/serialcomms.h"
#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/zoomcontrol.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/lens/aperturescale.h"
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
    m_form.m_focusScale->BuildFromLines(*m_form.m_simulatedDistanceStops);
    // The file's scale brings its own focus range: the lens need not learn
    // one first, and the next move does not build the scale again.
    m_form.m_focus->SetNeedToLearnStops(false);
}
void MainFormLensControls::UpdateDistanceReadout(int focusValue) {
    m_form.UpdateDistanceReadout(focusValue, m_form.m_settings.metricUnits);
}
void MainFormLensControls::RefreshAperturePresetMark() { m_form.UpdateLensAperturePresetGUI(); }
void MainFormLensControls::PumpEvents() { QCoreApplication::processEvents(); }
void MainFormLensControls::Log(const std::string& line, int level) { m_form.LogLine(line, level); }

void MainForm::CreateLensControls() {
    m_lensControls = std::make_unique<MainFormLensControls>(*this);
    MainFormLensControls& c = *m_lensControls;
    CommandChannel& channel = c.Channel();
    m_focus = std::make_unique<FocusControl>(channel, c);
    m_aperture = std::make_unique<ApertureControl>(channel, c);
    m_zoom = std::make_unique<ZoomControl>(channel, c, *m_aperture, *m_focus);
    m_apertureLabels = std::make_unique<ApertureScale>(grpAperture, trkAperture, lblMinAperture, m_designScale);

    // The controllers start from what the layout gave the controls.
    m_focus->SetRange(trkFocus->Minimum(), trkFocus->Maximum());
    m_focus->SetAllowControl(chkEnableFocus->Checked());
    m_focus->SetStepText(txtFocusStep->text());
    m_aperture->SetMaximum(trkAperture->Maximum());
    m_aperture->SetAllowControl(chkAllowAperture->Checked());
    m_zoom->SetMaximum(trkZoom->Maximum());
    m_zoom->SetAllowControl(chkAllowZoom->Checked());

    // State out: the controls follow the controllers.
    connect(m_focus.get(), &FocusControl::StateChanged, this, [this](const FocusState& s) { ShowFocusState(s); });
    connect(m_aperture.get(), &ApertureControl::StateChanged, this,
            [this](const ApertureState& s) { ShowApertureState(s); });
    connect(m_zoom.get(), &ZoomControl::StateChanged, this, [this](const ZoomState& s) { ShowZoomState(s); });

    // Intents in: the user's actions become the controllers' calls. A slider
    // placed without a move (by a report, or by the window itself) only tells
    // the controller where it is.
    connect(trkFocus, &CustomTrackBar::ValueChanged, this, [this](int v) { m_focus->Place(v); });
    connect(trkFocus, &CustomTrackBar::MouseDown, this, [this] { trkFocus_MouseDown(); });
    connect(chkEnableFocus, &CustomCheckBox::CheckedChanged, this, [this] { chkEnableFocus_CheckedChanged(); });
    connect(txtFocusStep, &QLineEdit::textChanged, this, [this] { txtFocusStep_TextChanged(); });
    connect(cmdLearnFocusStops, &CustomButton::Click, this, [this] { cmdLearnFocusStops_Click(); });
    connect(cmdSyncFocus, &CustomButton::Click, this, [this] { cmdSyncFocus_Click(); });
    connect(trkAperture, &CustomTrackBar::ValueChanged, this, [this](int v) { m_aperture->Place(v); });
    connect(trkAperture, &CustomTrackBar::MouseDown, this, [this] { RestartBackgroundQueryStopwatch(); });
    connect(trkAperture, &CustomTrackBar::MouseUp, this, [this] { trkAperture_MouseUp(); });
    connect(trkAperture, &CustomTrackBar::KeyUp, this, [this] { trkAperture_KeyUp(); });
    connect(chkAllowAperture, &CustomCheckBox::CheckedChanged, this, [this] { chkAllowAperture_CheckedChanged(); });
    connect(cmdApertureInitialize, &CustomButton::Click, this, [this] { cmdApertureInitialize_Click(); });
    connect(trkZoom, &CustomTrackBar::ValueChanged, this, [this](int v) { m_zoom->Place(v); });
    connect(trkZoom, &CustomTrackBar::MouseDown, this, [this] { trkZoom_MouseDown(); });
    connect(chkAllowZoom, &CustomCheckBox::CheckedChanged, this, [this] { chkAllowZoom_CheckedChanged(); });
}

void MainForm::ShowFocusState(const FocusState& s) {
    if (trkFocus->Minimum() != s.minimum) trkFocus->SetMinimum(s.minimum);
    if (trkFocus->Maximum() != s.maximum) trkFocus->SetMaximum(s.maximum);
    trkFocus->SetValue(s.position);
    trkFocus->SetSmallChange(s.fineStep);
    if (txtFocusStep->text() != s.stepText) {
        const QSignalBlocker quiet(txtFocusStep);
        txtFocusStep->setText(s.stepText);
    }
    if (chkEnableFocus->Checked() != s.allowControl) chkEnableFocus->SetChecked(s.allowControl);
}

void MainForm::ShowApertureState(const ApertureState& s) {
    if (trkAperture->Maximum() != s.maximum) trkAperture->SetMaximum(s.maximum);
    trkAperture->SetValue(s.position);
    if (chkAllowAperture->Checked() != s.allowControl) chkAllowAperture->SetChecked(s.allowControl);
    if (lblMaxAperture->text() != s.widestText) lblMaxAperture->setText(s.widestText);
    if (lblMinAperture->text() != s.narrowestText) lblMinAperture->setText(s.narrowestText);
    m_apertureLabels->Show(s);
    if (m_largeStatusView) m_largeStatusView->SetAperture(QStringLiteral("f/") + s.current);
}

void MainForm::ShowZoomState(const ZoomState& s) {
    if (trkZoom->Maximum() != s.maximum) trkZoom->SetMaximum(s.maximum);
    trkZoom->SetValue(s.position);
    if (chkAllowZoom->Checked() != s.allowControl) chkAllowZoom->SetChecked(s.allowControl);
    grpZoom->setEnabled(s.enabled);
    lblWide->setText(s.wide);
    lblTele->setText(s.tele);
    for (QLineEdit* box : {txtCurrentZoom, txtCurrentZoom2})
        if (box->text() != s.focalLength) box->setText(s.focalLength);
    if (m_largeStatusView) m_largeStatusView->SetFocalLength(s.focalLength);
}

}  // namespace TOVLensController
