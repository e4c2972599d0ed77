// The main window's lens detection, lens poll and device-message dispatcher:
// the window's named operations forward to the lens session, and the window
// gives the session what it needs (MainFormLensHost) and its controls.
#include "ui/form/mainform.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QThread>

#include "device/serialcomms.h"
#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "lens/zoomcontrol.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/largestatusview.h"

namespace TOVLensController {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void MainForm::CreateLensPollTimer() {
    if (m_core->Lens()) return;
    m_core->CreateLensSession();
    LensSession* lens = m_core->Lens();
    connect(lens, &LensSession::StateChanged, this, [this](const LensState& s) { ShowLensState(s); });
    connect(lens, &LensSession::TitleChanged, this, [this](const QString& title) { setWindowTitle(title); });
    connect(cmbLenses, &QComboBox::currentIndexChanged, this,
            [this](int index) { cmbLenses_SelectedIndexChanged(index); });
}

void MainForm::ShowLensState(const LensState& s) {
    if (txtLensType->text() != s.lensText) {
        txtLensType->setText(s.lensText);
        txtLensType->setCursorPosition(0);
    }
    QStringList names;
    for (const QString& n : s.choices) names << n;
    {
        // Filling the chooser is not a choice of the user's.
        const QSignalBlocker quiet(cmbLenses);
        QStringList shown;
        for (int i = 0; i < cmbLenses->count(); ++i) shown << cmbLenses->itemText(i);
        if (shown != names) {
            cmbLenses->clear();
            cmbLenses->addItems(names);
        }
        if (cmbLenses->currentIndex() != s.chosen && s.chosen < cmbLenses->count())
            cmbLenses->setCurrentIndex(s.chosen);
    }
    cmbLenses->setVisible(s.chooserShown);
    lblChooseLens->setVisible(s.chooserShown);
    txtLensType->setVisible(!s.chooserShown);
    grpFocus->setEnabled(s.controlsEnabled);
    grpAperture->setEnabled(s.controlsEnabled);
    cmdDistanceStops->setEnabled(s.distanceStopsEnabled);
    cmdCollimateLens->setEnabled(s.collimationEnabled);
    lblManualFocus->setVisible(s.manualFocus);
    if (s.portsRead) {
        lblRA0State->setText(s.ports.ra0High ? QStringLiteral("High") : QStringLiteral("Low"));
        lblRA1State->setText(s.ports.ra1High ? QStringLiteral("High") : QStringLiteral("Low"));
        // The port handlers must not echo the adapter's own state back to it.
        m_disableGPIOUpdates = true;
        const auto check = [](QAbstractButton* low, QAbstractButton* high, QAbstractButton* input, PortSelection p) {
            (p == PortSelection::Input ? input : p == PortSelection::High ? high : low)->setChecked(true);
        };
        check(rdbRA0Low, rdbRA0High, rdbRA0Input, s.ports.ra0);
        check(rdbRA1Low, rdbRA1High, rdbRA1Input, s.ports.ra1);
        m_disableGPIOUpdates = false;
    }
}

void MainForm::CreateLensPollTimer(int rate_adjust) { m_core->Lens()->CreateLensPollTimer(rate_adjust); }

void MainForm::ReleaseLensPollTimer() {
    // A tick that is handing work to this thread finishes while we wait.
    if (m_core->Lens())
        m_core->Lens()->ReleaseLensPollTimer([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

void MainForm::SetLensListPath(const QString& path) { m_core->SetLensListPath(path); }

void MainForm::DoLensDetect() { m_core->Lens()->DoLensDetect(); }
void MainForm::DoLensGUIControls(const QString& min, const QString& max, const QString& widest) {
    m_core->Lens()->DoLensGUIControls(min.toStdString(), max.toStdString(), widest.toStdString());
}
void MainForm::DoLensConnected() { m_core->Lens()->DoLensConnected(); }
void MainForm::DoLensDisconnected() { m_core->Lens()->DoLensDisconnected(); }
void MainForm::cmbLenses_SelectedIndexChanged(int index) { m_core->Lens()->ChooserSelectionChanged(index); }
QString MainForm::GetSelectedLensName() const { return Q(m_core->Lens()->CurrentLensName()); }
void MainForm::UpdateLensStatus(const std::string& line) { m_core->Lens()->UpdateLensStatus(line); }
void MainForm::StartLensProcessing() { m_core->Lens()->StartLensProcessing(); }
void MainForm::StopLensProcessing() {
    if (m_core->Lens()) m_core->Lens()->StopLensProcessing();
}
void MainForm::TimerEventHandler() { m_core->Lens()->TimerEventHandler(); }
void MainForm::CreateBackgroundTimerForBaud(int baud) { m_core->Lens()->CreateBackgroundTimerForBaud(baud); }
void MainForm::HoldOffBackgroundQueries() { m_core->Lens()->HoldOffBackgroundQueries(); }
void MainForm::RestartBackgroundQueries() { m_core->Lens()->RestartBackgroundQueries(); }
void MainForm::RestartBackgroundQueryStopwatch() { m_core->Lens()->RestartBackgroundQueryStopwatch(); }
void MainForm::SpontaneousResponseHandler(const std::string& line) {
    // Lines can arrive from the moment the engine runs, before the session exists.
    if (m_core->Lens()) m_core->Lens()->SpontaneousResponseHandler(line);
}
void MainForm::UpdateMiscellaneousFlags(const std::string& line) { m_core->Lens()->UpdateMiscellaneousFlags(line); }

}  // namespace TOVLensController
