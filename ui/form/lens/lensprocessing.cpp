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

const QString kLensListName = LensListFileName();

}  // namespace

QString LensListFileName() { return QStringLiteral("Canon EF Lens List.txt"); }

// The window as the lens session sees it.
class MainFormLensHost : public LensSessionHost {
public:
    explicit MainFormLensHost(MainForm& f) : f(f) {}

    CommandChannel& Channel() override { return *f.m_serialComms; }
    bool EngineLensPresent() override { return f.m_serialComms->LensConnected(); }
    void SetEngineLensPresent(bool present) override { f.m_serialComms->SetLensConnected(present); }
    void WithCommandLock(const std::function<void()>& work) override {
        const auto hold = f.m_serialComms->TakeWireSession();
        work();
    }
    bool OnUiThread() override { return QThread::currentThread() == f.thread(); }
    void RunOnUiThread(const std::function<void()>& work) override { f.RunOnUiThread(work); }
    void Log(const std::string& text, int level) override { f.LogLine(text, level); }
    void TimeOfDayCheck() override { f.DoTimeOfDayCheck(); }
    std::string LensListPath() override {
        if (!f.m_lensListPath.isEmpty()) return f.m_lensListPath.toStdString();
        // Beside the program, else in the installed data folder.
        const QString dir = QCoreApplication::applicationDirPath();
        for (const QString& candidate :
             {dir + QLatin1Char('/') + kLensListName,
              dir + QStringLiteral("/../share/tov-device-interface/") + kLensListName,
              QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                     QStringLiteral("tov-device-interface/") + kLensListName)})
            if (!candidate.isEmpty() && QFileInfo::exists(candidate)) return candidate.toStdString();
        return (dir + QLatin1Char('/') + kLensListName).toStdString();
    }

    bool DeviceConnected() override { return f.Device().Connected(); }
    bool NewLibraryFeatures() override { return f.Device().NewLibraryFeatures(); }
    bool DeviceSearchRunning() override { return f.Device().Detecting() || f.m_firmwareDetecting; }
    std::string SerialNumber() override { return f.Device().Identity().serialNumber; }
    void DeactivateLibraryFeatures() override { f.DeactivateLibrarySpecificFeatures(); }
    void ActivateLibraryFeatures() override { f.ActivateLibrarySpecificFeatures(f.m_settings.apertureSpeed); }
    void DeviceLost() override { f.DoDeviceDisconnected(); }
    void LayOutWindow() override { f.UpdateWindowItems(f.m_showZoom); }

    void RemoveApertureLabels() override { f.RemoveApertureLabels(); }
    void RemoveDistanceLabels() override { f.RemoveDistanceLabels(); }
    void CancelCollimation() override { f.CancelCollimation(); }
    void HidePresetButtons() override { f.HidePresetButtons(); }
    void ShowPresetButtons() override { f.ShowPresetButtons(); }
    void HandleZoomControlEnable() override { f.HandleZoomControlEnable(); }
    void ClearFocalLength() override { f.m_zoom->ClearFocalLength(); }
    void DoUpdateZoomAndApertures(const std::string& aperture, const std::string& focal) override {
        f.DoUpdateZoomAndApertures(Q(aperture), Q(focal));
    }
    void HighlightCurrentApertureLabel() override { f.HighlightApertureLabel(f.m_aperture->State().position); }
    void GetFocusRange() override { f.GetFocusRange(); }
    void DoStepSizeManagement() override { f.DoStepSizeManagement(); }
    void LoadStoredFocusScale(const std::string& lensName) override { f.LoadStoredFocusScale(Q(lensName)); }
    void UpdateLensFocusPresetGUI() override { f.UpdateLensFocusPresetGUI(); }
    void UpdateLensAperturePresetGUI() override { f.UpdateLensAperturePresetGUI(); }
    void RedrawDistanceReadout() override { f.UpdateDistanceReadout(f.m_focus->LastValue(), f.m_settings.metricUnits); }
    void ForgetLastFocusAndAperture() override {
        f.m_aperture->ForgetHighlight();
        f.m_focus->ForgetPosition();
    }
    void ForgetLensReadings() override {
        f.m_focus->ForgetRange();
        f.m_aperture->RequireInitialize();
        f.m_zoom->ForgetReadings();
    }
    void SetNeedToLearnStops() override { f.m_focus->SetNeedToLearnStops(true); }
    bool GatheringDistanceStops() override { return f.GatheringDistanceStops(); }
    void EndDistanceStopGathering() override { f.StopDistanceStopGUI(); }
    void DrainApertureThrottle() override { f.m_aperture->DrainThrottle(); }
    void HandleDistanceStopReport(const std::string& line) override { f.HandleDistanceStopReport(line); }
    void HandleFocusReport(const std::string& line) override { f.HandleFocusReport(line); }
    void HandleLearnComplete() override { f.HandleLearnComplete(); }
    void HandleApertureReport(const std::string& line) override { f.HandleApertureReport(line); }
    void UpdateControllerTest(int total, int fails01, int fails23) override {
        f.UpdateControllerTest(total, fails01, fails23);
    }

private:
    MainForm& f;
};

void MainForm::CreateLensPollTimer() {
    if (m_lens) return;
    m_lensHost = std::make_unique<MainFormLensHost>(*this);
    m_lens = std::make_unique<LensSession>(*m_lensHost);
    connect(m_lens.get(), &LensSession::StateChanged, this, [this](const LensState& s) { ShowLensState(s); });
    connect(m_lens.get(), &LensSession::TitleChanged, this, [this](const QString& title) { setWindowTitle(title); });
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

void MainForm::CreateLensPollTimer(int rate_adjust) { m_lens->CreateLensPollTimer(rate_adjust); }

void MainForm::ReleaseLensPollTimer() {
    // A tick that is handing work to this thread finishes while we wait.
    if (m_lens) m_lens->ReleaseLensPollTimer([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

void MainForm::SetLensListPath(const QString& path) { m_lensListPath = path; }

void MainForm::DoLensDetect() { m_lens->DoLensDetect(); }
void MainForm::DoLensGUIControls(const QString& min, const QString& max, const QString& widest) {
    m_lens->DoLensGUIControls(min.toStdString(), max.toStdString(), widest.toStdString());
}
void MainForm::DoLensConnected() { m_lens->DoLensConnected(); }
void MainForm::DoLensDisconnected() { m_lens->DoLensDisconnected(); }
void MainForm::cmbLenses_SelectedIndexChanged(int index) { m_lens->ChooserSelectionChanged(index); }
QString MainForm::GetSelectedLensName() const { return Q(m_lens->CurrentLensName()); }
void MainForm::UpdateLensStatus(const std::string& line) { m_lens->UpdateLensStatus(line); }
void MainForm::StartLensProcessing() { m_lens->StartLensProcessing(); }
void MainForm::StopLensProcessing() {
    if (m_lens) m_lens->StopLensProcessing();
}
void MainForm::TimerEventHandler() { m_lens->TimerEventHandler(); }
void MainForm::CreateBackgroundTimerForBaud(int baud) { m_lens->CreateBackgroundTimerForBaud(baud); }
void MainForm::HoldOffBackgroundQueries() { m_lens->HoldOffBackgroundQueries(); }
void MainForm::RestartBackgroundQueries() { m_lens->RestartBackgroundQueries(); }
void MainForm::RestartBackgroundQueryStopwatch() { m_lens->RestartBackgroundQueryStopwatch(); }
void MainForm::SpontaneousResponseHandler(const std::string& line) {
    // Lines can arrive from the moment the engine runs, before the session exists.
    if (m_lens) m_lens->SpontaneousResponseHandler(line);
}
void MainForm::UpdateMiscellaneousFlags(const std::string& line) { m_lens->UpdateMiscellaneousFlags(line); }

}  // namespace TOVLensController
