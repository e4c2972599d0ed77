// The aperture section's window functions; the work is ApertureControl's.
#include "lens/aperturecontrol.h"
#include "lens/zoomcontrol.h"
#include "ui/form/mainform.h"

namespace TOVLensController {

void MainForm::UpdateAperture() { m_aperture->Update(); }
void MainForm::trkAperture_Scroll() { m_aperture->Scroll(); }
void MainForm::trkAperture_MouseUp() { m_aperture->Released(); }
void MainForm::trkAperture_KeyUp() { m_aperture->Released(); }
void MainForm::chkAllowAperture_CheckedChanged() { m_aperture->AllowChanged(); }
void MainForm::cmdApertureInitialize_Click() { m_aperture->Initialize(); }
void MainForm::CreateApertureLabels(int n, double narrowest) { m_aperture->CreateLabels(n, narrowest); }
void MainForm::HighlightApertureLabel(int position) { m_aperture->Highlight(position); }
void MainForm::RestoreMinApertureLabel() { m_aperture->RestoreMinLabel(); }
QString MainForm::GetCurrentApertureString() const { return m_aperture->CurrentApertureString(); }
void MainForm::HandleApertureReport(const std::string& line) { m_aperture->HandleReport(line); }
std::vector<QLabel*> MainForm::ApertureLabels() const { return m_aperture->Labels(); }

void MainForm::RemoveApertureLabels() {
    // After a detection the next lens status is shown even if it repeats.
    m_zoom->ForgetReadings();
    m_aperture->RemoveLabels();
}

}  // namespace TOVLensController
