// The window's side of the focus, aperture and zoom controllers (the core
// owns them): their state drawn on the controls, the controls' events as
// their intents. The f-number labels are drawn by ApertureScale.
#include "ui/form/mainform.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "core/appcore.h"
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
    // the controller where it is. Taking hold of a slider holds the poll off,
    // so the user's first command does not wait behind a status query.
    FocusControl* focus = &m_core->Focus();
    ApertureControl* aperture = &m_core->Aperture();
    ZoomControl* zoom = &m_core->Zoom();
    const auto holdPollOff = [this] {
        if (LensSession* lens = m_core->Lens()) lens->RestartBackgroundQueryStopwatch();
    };
    // While the user holds a slider, the control API's commands wait their
    // turn: the hand on the slider wins.
    const auto holdOf = [this](UserHold::Slider slider) {
        return [this, slider](bool dragging) { m_core->Hold().Set(slider, dragging); };
    };
    connect(trkFocus, &CustomTrackBar::DraggingChanged, this, holdOf(UserHold::Slider::Focus));
    connect(trkAperture, &CustomTrackBar::DraggingChanged, this, holdOf(UserHold::Slider::Aperture));
    connect(trkZoom, &CustomTrackBar::DraggingChanged, this, holdOf(UserHold::Slider::Zoom));
    connect(trkFocus, &CustomTrackBar::ValueChanged, this, [focus](int v) { focus->Place(v); });
    connect(trkFocus, &CustomTrackBar::MouseDown, this, holdPollOff);
    connect(chkEnableFocus, &CustomCheckBox::CheckedChanged, this,
            [this, focus] { focus->SetAllowControl(chkEnableFocus->Checked()); });
    connect(txtFocusStep, &QLineEdit::textChanged, this, [this, focus] { focus->SetStepText(txtFocusStep->text()); });
    connect(cmdLearnFocusStops, &CustomButton::Click, this, [focus] { focus->LearnFocusStops(); });
    connect(cmdSyncFocus, &CustomButton::Click, this, [focus] { focus->SyncFocus(); });
    connect(trkAperture, &CustomTrackBar::ValueChanged, this, [aperture](int v) { aperture->Place(v); });
    connect(trkAperture, &CustomTrackBar::MouseDown, this, holdPollOff);
    connect(trkAperture, &CustomTrackBar::MouseUp, this, [aperture] { aperture->Released(); });
    connect(trkAperture, &CustomTrackBar::KeyUp, this, [aperture] { aperture->Released(); });
    connect(chkAllowAperture, &CustomCheckBox::CheckedChanged, this,
            [this, aperture] { aperture->SetAllowControl(chkAllowAperture->Checked()); });
    connect(cmdApertureInitialize, &CustomButton::Click, this, [aperture] { aperture->Initialize(); });
    connect(trkZoom, &CustomTrackBar::ValueChanged, this, [zoom](int v) { zoom->Place(v); });
    connect(trkZoom, &CustomTrackBar::MouseDown, this, holdPollOff);
    connect(chkAllowZoom, &CustomCheckBox::CheckedChanged, this,
            [this, zoom] { zoom->SetAllowControl(chkAllowZoom->Checked()); });
}

// A user's move of a slider is a move of the lens (the sliders' Scroll).
void MainForm::trkFocus_Scroll() { m_core->Focus().MoveTo(trkFocus->Value()); }
void MainForm::trkAperture_Scroll() { m_core->Aperture().MoveTo(trkAperture->Value()); }
void MainForm::trkZoom_Scroll() { m_core->Zoom().MoveTo(trkZoom->Value()); }

std::vector<QLabel*> MainForm::ApertureLabels() const { return m_apertureLabels->Labels(); }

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
    if (m_zoomEnabled != s.enabled) {
        m_zoomEnabled = s.enabled;
        ApplyDeviceControls();
    }
    lblWide->setText(s.wide);
    lblTele->setText(s.tele);
    for (QLineEdit* box : {txtCurrentZoom, txtCurrentZoom2})
        if (box->text() != s.focalLength) box->setText(s.focalLength);
    if (m_largeStatusView) m_largeStatusView->SetFocalLength(s.focalLength);
}

}  // namespace TOVLensController
