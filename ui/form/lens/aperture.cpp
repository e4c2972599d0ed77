// The aperture section's window functions: the controls' events as
// ApertureControl's intents; the state comes back through ShowApertureState
// (lenscontrols.cpp), the labels are drawn by ApertureScale.
#include "lens/aperturecontrol.h"
#include "lens/zoomcontrol.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/lens/aperturescale.h"
#include "ui/form/mainform.h"

namespace TOVLensController {

void MainForm::UpdateAperture() { m_core->Aperture().Update(); }
void MainForm::trkAperture_Scroll() { m_core->Aperture().MoveTo(trkAperture->Value()); }
void MainForm::trkAperture_MouseUp() { m_core->Aperture().Released(); }
void MainForm::trkAperture_KeyUp() { m_core->Aperture().Released(); }
void MainForm::chkAllowAperture_CheckedChanged() { m_core->Aperture().SetAllowControl(chkAllowAperture->Checked()); }
void MainForm::cmdApertureInitialize_Click() { m_core->Aperture().Initialize(); }
void MainForm::CreateApertureLabels(int n, double narrowest) { m_core->Aperture().CreateLabels(n, narrowest); }
void MainForm::HighlightApertureLabel(int position) { m_core->Aperture().Highlight(position); }
QString MainForm::GetCurrentApertureString() const { return m_core->Aperture().CurrentApertureString(); }
void MainForm::HandleApertureReport(const std::string& line) { m_core->Aperture().HandleReport(line); }
std::vector<QLabel*> MainForm::ApertureLabels() const { return m_apertureLabels->Labels(); }

void MainForm::RemoveApertureLabels() {
    // After a detection the next lens status is shown even if it repeats.
    m_core->Zoom().ForgetReadings();
    m_core->Aperture().RemoveLabels();
}

}  // namespace TOVLensController
