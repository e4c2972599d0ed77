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

void MainForm::UpdateAperture() { m_aperture->Update(); }
void MainForm::trkAperture_Scroll() { m_aperture->MoveTo(trkAperture->Value()); }
void MainForm::trkAperture_MouseUp() { m_aperture->Released(); }
void MainForm::trkAperture_KeyUp() { m_aperture->Released(); }
void MainForm::chkAllowAperture_CheckedChanged() { m_aperture->SetAllowControl(chkAllowAperture->Checked()); }
void MainForm::cmdApertureInitialize_Click() { m_aperture->Initialize(); }
void MainForm::CreateApertureLabels(int n, double narrowest) { m_aperture->CreateLabels(n, narrowest); }
void MainForm::HighlightApertureLabel(int position) { m_aperture->Highlight(position); }
QString MainForm::GetCurrentApertureString() const { return m_aperture->CurrentApertureString(); }
void MainForm::HandleApertureReport(const std::string& line) { m_aperture->HandleReport(line); }
std::vector<QLabel*> MainForm::ApertureLabels() const { return m_apertureLabels->Labels(); }

void MainForm::RemoveApertureLabels() {
    // After a detection the next lens status is shown even if it repeats.
    m_zoom->ForgetReadings();
    m_aperture->RemoveLabels();
}

}  // namespace TOVLensController
