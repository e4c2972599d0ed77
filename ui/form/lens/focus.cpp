// The focus section's window functions: the controls' events as FocusControl's
// intents; the state comes back through ShowFocusState (lenscontrols.cpp).
#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

#include <QLineEdit>

namespace TOVLensController {

// The slider's position is the user's: a move of it is a move of the lens.
void MainForm::DoFocusUpdate() { m_focus->MoveTo(trkFocus->Value()); }
void MainForm::trkFocus_Scroll() { m_focus->MoveTo(trkFocus->Value()); }
void MainForm::trkFocus_MouseDown() { RestartBackgroundQueryStopwatch(); }
void MainForm::chkEnableFocus_CheckedChanged() { m_focus->SetAllowControl(chkEnableFocus->Checked()); }
void MainForm::txtFocusStep_TextChanged() { m_focus->SetStepText(txtFocusStep->text()); }
void MainForm::DoStepSizeManagement() { m_focus->StepSizeManagement(); }
void MainForm::GetFocusRange() { m_focus->GetFocusRange(); }
void MainForm::LearnFocusStops() { m_focus->LearnFocusStops(); }
void MainForm::cmdLearnFocusStops_Click() { m_focus->LearnFocusStops(); }
void MainForm::cmdSyncFocus_Click() { m_focus->SyncFocus(); }
void MainForm::HandleFocusReport(const std::string& line) { m_focus->HandleReport(line); }
void MainForm::HandleLearnComplete() { m_focus->HandleLearnComplete(); }

bool MainForm::HandleShortcutKey(const QString& keyText) {
    // First match wins, in this order.
    if (keyText == m_settings.focusInFineString) {
        m_focus->Shortcut(FocusControl::Move::InFine);
    } else if (keyText == m_settings.focusInCourseString) {
        m_focus->Shortcut(FocusControl::Move::InCoarse);
    } else if (keyText == m_settings.focusOutFineString) {
        m_focus->Shortcut(FocusControl::Move::OutFine);
    } else if (keyText == m_settings.focusOutCourseString) {
        m_focus->Shortcut(FocusControl::Move::OutCoarse);
    } else if (keyText == m_settings.apertureOpenString) {
        m_aperture->StepBy(-1);
    } else if (keyText == m_settings.apertureCloseString) {
        m_aperture->StepBy(+1);
    } else {
        return false;
    }
    return true;
}

}  // namespace TOVLensController
