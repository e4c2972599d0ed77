// The window's side of the focus, aperture and zoom controllers (the core
// owns them): their state drawn on the controls, the controls' events as
// their intents.
#include "ui/form/mainform.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "core/appcore.h"
#include "device/serialcomms.h"
#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/zoomcontrol.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/lens/aperturescale.h"
#include "ui/largestatusview.h"

namespace TOVLensController {

void MainForm::CreateLensControls() {
    m_apertureLabels = std::make_unique<ApertureScale>(grpAperture, trkAperture, lblMinAperture, m_designScale);

    // The controllers start from what the layout gave the controls.
    m_core->Focus().SetRange(trkFocus->Minimum(), trkFocus->Maximum());
    m_core->Focus().SetAllowControl(chkEnableFocus->Checked());
    m_core->Focus().SetStepText(txtFocusStep->text());
    m_core->Aperture().SetMaximum(trkAperture->Maximum());
    m_core->Aperture().SetAllowControl(chkAllowAperture->Checked());
    m_core->Zoom().SetMaximum(trkZoom->Maximum());
    m_core->Zoom().SetAllowControl(chkAllowZoom->Checked());

    // State out: the controls follow the controllers.
    connect(&m_core->Focus(), &FocusControl::StateChanged, this, [this](const FocusState& s) { ShowFocusState(s); });
    connect(&m_core->Aperture(), &ApertureControl::StateChanged, this,
            [this](const ApertureState& s) { ShowApertureState(s); });
    connect(&m_core->Zoom(), &ZoomControl::StateChanged, this, [this](const ZoomState& s) { ShowZoomState(s); });

    // Intents in: the user's actions become the controllers' calls. A slider
    // placed without a move (by a report, or by the window itself) only tells
    // the controller where it is.
    connect(trkFocus, &CustomTrackBar::ValueChanged, this, [this](int v) { m_core->Focus().Place(v); });
    connect(trkFocus, &CustomTrackBar::MouseDown, this, [this] { trkFocus_MouseDown(); });
    connect(chkEnableFocus, &CustomCheckBox::CheckedChanged, this, [this] { chkEnableFocus_CheckedChanged(); });
    connect(txtFocusStep, &QLineEdit::textChanged, this, [this] { txtFocusStep_TextChanged(); });
    connect(cmdLearnFocusStops, &CustomButton::Click, this, [this] { cmdLearnFocusStops_Click(); });
    connect(cmdSyncFocus, &CustomButton::Click, this, [this] { cmdSyncFocus_Click(); });
    connect(trkAperture, &CustomTrackBar::ValueChanged, this, [this](int v) { m_core->Aperture().Place(v); });
    connect(trkAperture, &CustomTrackBar::MouseDown, this, [this] { RestartBackgroundQueryStopwatch(); });
    connect(trkAperture, &CustomTrackBar::MouseUp, this, [this] { trkAperture_MouseUp(); });
    connect(trkAperture, &CustomTrackBar::KeyUp, this, [this] { trkAperture_KeyUp(); });
    connect(chkAllowAperture, &CustomCheckBox::CheckedChanged, this, [this] { chkAllowAperture_CheckedChanged(); });
    connect(cmdApertureInitialize, &CustomButton::Click, this, [this] { cmdApertureInitialize_Click(); });
    connect(trkZoom, &CustomTrackBar::ValueChanged, this, [this](int v) { m_core->Zoom().Place(v); });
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
