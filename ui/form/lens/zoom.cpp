// The zoom section's and lens status display's window functions; the work is
// ZoomControl's.
#include "lens/zoomcontrol.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

namespace TOVLensController {

void MainForm::DoZoomUpdate() { m_core->Zoom().MoveTo(trkZoom->Value()); }
void MainForm::trkZoom_Scroll() { m_core->Zoom().MoveTo(trkZoom->Value()); }
void MainForm::trkZoom_MouseDown() { RestartBackgroundQueryStopwatch(); }
void MainForm::chkAllowZoom_CheckedChanged() { m_core->Zoom().SetAllowControl(chkAllowZoom->Checked()); }
void MainForm::HandleZoomControlEnable() {
    m_core->Zoom().HandleEnable(QString::fromStdString(m_core->Lens()->LensMinZoom()),
                                QString::fromStdString(m_core->Lens()->LensMaxZoom()), m_core->Lens()->Flags());
}
void MainForm::UpdateZoomAndApertureGUI(const QString& aperture, const QString& focal) {
    m_core->Zoom().UpdateGUI(aperture, focal);
}

void MainForm::DoUpdateZoomAndApertures(const QString& aperture, const QString& focal) {
    // The comparison runs on the caller's thread (the poll's, or the
    // window's); only a new reading costs the window any work.
    if (!m_core->Zoom().TakeReadings(aperture, focal)) return;
    try {
        RunOnUiThread([&] { UpdateZoomAndApertureGUI(aperture, focal); });
    } catch (...) {
        // A failed hand-over (the window going away) loses one reading only.
    }
}

}  // namespace TOVLensController
