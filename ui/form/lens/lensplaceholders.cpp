// Stand-ins for operations whose own concerns have not landed yet. Each one
// logs that it ran and does nothing else, so the device connection can call
// them at the right moment today.
#include "ui/form/mainform.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "device/commands.h"
#include "device/serialcomms.h"
#include "ui/customcontrols.h"
#include "ui/largestatusview.h"

namespace TOVLensController {

// Chain scan: will become the serial engine's scan of the adapters behind
// the first one. Reports that no scan ran.
bool MainForm::RunChainScan() {
    LogLine("(Chain scan not available in this build)", 2);
    return false;
}

// Focus scale: will redraw the stored distance labels in the current units
// after the preferences dialog. With no focus scale drawn there is nothing to do.
void MainForm::RedoDistanceLabels() {}

// Presets: the buttons that store presets come with a lens; the recall
// buttons follow the stored presets once those exist.
void MainForm::ShowPresetButtons() {
    cmdSyncFocus->show();
    cmdFocusPreset->show();
    cmdAperturePreset->show();
}
void MainForm::UpdateLensFocusPresetGUI() {}
void MainForm::UpdateLensAperturePresetGUI() {}

// Collimation: nothing runs that could be cancelled.
void MainForm::CancelCollimation() { m_collimationState = 0; }

// Focus scale: nothing is stored or collected yet.
void MainForm::LoadStoredFocusScale(const QString& lensName) { (void)lensName; }
void MainForm::HandleDistanceStopReport(const std::string& line) { (void)line; }
void MainForm::StopDistanceStopGUI() {}

// UART test window: not open in this build.
void MainForm::UpdateControllerTest(int total, int fails01, int fails23) {
    (void)total;
    (void)fails01;
    (void)fails23;
}

// The focus scale and the presets: what lens detection needs of them.
void MainForm::RemoveDistanceLabels() {
    lblMinFocus->show();
    lblMaxFocus->show();
    lblInfinityFocusBar->hide();
}

void MainForm::HidePresetButtons() {
    cmdSyncFocus->hide();
    cmdFocusPreset->hide();
    cmdAperturePreset->hide();
    cmdRecallFocus->hide();
    cmdRecallAperture->hide();
}

void MainForm::UpdateDistanceReadout(int focus_value, bool metric) {
    (void)metric;
    // Without a focus scale there is no distance to show.
    if (focus_value < 0) txtFocusDistance->clear();
    if (m_largeStatusView) m_largeStatusView->SetFocusDistance(txtFocusDistance->text());
}

}  // namespace TOVLensController
