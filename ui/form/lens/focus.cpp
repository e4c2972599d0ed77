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
void MainForm::DoFocusUpdate() { m_core->Focus().MoveTo(trkFocus->Value()); }
void MainForm::trkFocus_Scroll() { m_core->Focus().MoveTo(trkFocus->Value()); }
void MainForm::trkFocus_MouseDown() { RestartBackgroundQueryStopwatch(); }
void MainForm::chkEnableFocus_CheckedChanged() { m_core->Focus().SetAllowControl(chkEnableFocus->Checked()); }
void MainForm::txtFocusStep_TextChanged() { m_core->Focus().SetStepText(txtFocusStep->text()); }
void MainForm::DoStepSizeManagement() { m_core->Focus().StepSizeManagement(); }
void MainForm::GetFocusRange() { m_core->Focus().GetFocusRange(); }
void MainForm::LearnFocusStops() { m_core->Focus().LearnFocusStops(); }
void MainForm::cmdLearnFocusStops_Click() { m_core->Focus().LearnFocusStops(); }
void MainForm::cmdSyncFocus_Click() { m_core->Focus().SyncFocus(); }
void MainForm::HandleFocusReport(const std::string& line) { m_core->Focus().HandleReport(line); }
void MainForm::HandleLearnComplete() { m_core->Focus().HandleLearnComplete(); }

bool MainForm::HandleShortcutKey(const QString& keyText) {
    // First match wins, in this order.
    if (keyText == m_settings.focusInFineString) {
        m_core->Focus().Shortcut(FocusControl::Move::InFine);
    } else if (keyText == m_settings.focusInCourseString) {
        m_core->Focus().Shortcut(FocusControl::Move::InCoarse);
    } else if (keyText == m_settings.focusOutFineString) {
        m_core->Focus().Shortcut(FocusControl::Move::OutFine);
    } else if (keyText == m_settings.focusOutCourseString) {
        m_core->Focus().Shortcut(FocusControl::Move::OutCoarse);
    } else if (keyText == m_settings.apertureOpenString) {
        m_core->Aperture().StepBy(-1);
    } else if (keyText == m_settings.apertureCloseString) {
        m_core->Aperture().StepBy(+1);
    } else {
        return false;
    }
    return true;
}

}  // namespace TOVLensController
