// Lens processing as far as the window needs it before lens detection and
// polling land: the poll timer object exists (stopped), the lens-side state is
// reset where the window tears a device down, and the hooks that detection,
// polling, focus, aperture and zoom fill in are in place. Each stand-in logs
// that it ran so a debug log shows the call order.
#include "ui/form/mainform.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/largestatusview.h"

namespace TOVLensController {

void MainForm::StopLensProcessing() {
    m_lensPollEnabled = false;
    m_timerRearmEnable = false;
    if (m_lensPollTimer) m_lensPollTimer->stop();
    m_lastFocusValue = -1;
}

void MainForm::CreateLensPollTimer() {
    m_lensPollTimer = std::make_unique<QTimer>();
    m_lensPollTimer->setSingleShot(true);
    QObject::connect(m_lensPollTimer.get(), &QTimer::timeout, this, [this] { TimerEventHandler(); });
}

void MainForm::ReleaseLensPollTimer() {
    if (m_lensPollTimer) m_lensPollTimer->stop();
    m_lensPollTimer.reset();
}

void MainForm::TimerEventHandler() { DoTimeOfDayCheck(); }

void MainForm::CreateBackgroundTimerForBaud(int baud) {
    LogLine("(Lens polling not available in this build; baud " + std::to_string(baud) + ")", 3);
}

void MainForm::DoLensDetect() { LogLine("(Lens detection not available in this build)", 3); }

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

void MainForm::SpontaneousResponseHandler(const std::string& line) {
    LogLine("Spontaneous line (not dispatched in this build): " + line, 3);
}

void MainForm::UpdateDistanceReadout(int focus_value, bool metric) {
    (void)metric;
    // Without a focus scale there is no distance to show.
    if (focus_value < 0) txtFocusDistance->clear();
    if (m_largeStatusView) m_largeStatusView->SetFocusDistance(txtFocusDistance->text());
}

}  // namespace TOVLensController
