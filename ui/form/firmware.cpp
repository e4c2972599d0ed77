// The library update from the window: the file dialog, the controls the
// update switches off and on as the flow's state changes, the outcome's
// message box and the window's side of the flow (update/firmwareupdate.h).
#include "ui/form/mainform.h"

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <algorithm>

#include "app/cmdline.h"
#include "device/commands.h"
#include "device/serialcomms.h"
#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "ui/customcontrols.h"
#include "update/firmwareupdate.h"

namespace TOVLensController {

namespace {
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

class MainFormFirmwareHost : public FirmwareUpdateHost {
public:
    explicit MainFormFirmwareHost(MainForm& form) : f(form) {}

    void QuietLensControls() override {
        f.StopLensProcessing();
        f.RemoveApertureLabels();
        f.RemoveDistanceLabels();
        f.HidePresetButtons();
        f.grpMiscControls->setEnabled(false);
    }
    void SetDetectingLensController(bool detecting) override { f.m_firmwareDetecting = detecting; }
    void ShowUploadError(UploadResult result) override { f.DoLibraryUploadError(result); }
    void ShowLibraryText(const std::string& text) override { f.txtLibraryName->setText(QString::fromStdString(text)); }
    void RequireRelearn(bool focusRange, bool aperture) override {
        if (focusRange) f.m_core->Focus().ForgetRange();
        if (aperture) f.m_core->Aperture().RequireInitialize();
    }
    void EnableMiscControls() override { f.grpMiscControls->setEnabled(true); }
    void DetectLens() override { f.DoLensDetect(); }
    void IdentifyAgain() override { f.DoFinalUnitDetection(f.m_savedCommandLineArgs); }

private:
    MainForm& f;
};

void MainForm::CreateFirmwareUpdate() {
    m_firmwareHost = std::make_unique<MainFormFirmwareHost>(*this);
    m_firmware =
        std::make_unique<FirmwareUpdate>([this]() -> SerialComms& { return m_core->Engine(); }, *m_firmwareHost);
    connect(m_firmware.get(), &FirmwareUpdate::StateChanged, this,
            [this](const FirmwareUpdate::State& s) { ShowFirmwareUpdateState(s); });
    connect(cmdUpdateFirmware, &CustomButton::Click, this, [this] { cmdUpdateFirmware_Click(); });
}

void MainForm::ShowFirmwareUpdateState(const FirmwareUpdate::State& s) {
    using Phase = FirmwareUpdate::Phase;
    // From the upload's start to its end nothing may start a second update,
    // a search, a scan, a configuration, a controller test or an update
    // check; the searches stay off until the adapter has been found again.
    const bool uploading = s.phase == Phase::Uploading;
    for (QWidget* w : std::initializer_list<QWidget*>{cmdUpdateFirmware, cmdDistanceStops}) w->setEnabled(!uploading);
    for (QAction* a :
         {configureDeviceToolStripMenuItem, testLensControllerToolStripMenuItem, checkForUpdatesToolStripMenuItem})
        a->setEnabled(!uploading);
    cmdFindDevice->setEnabled(s.phase == Phase::Idle);
    cmdScanAllDevices->setEnabled(s.phase == Phase::Idle);
    if (uploading && !m_firmwareCommandLine) {
        lblDownloadText->setText(Q(kUpdatingFirmwareText));
        lblDownloadText->show();
    } else if (!m_firmwareCommandLine) {
        lblDownloadText->hide();
    }
    pbarDownloadStatus->setValue(s.progress);
    pbarDownloadStatus->setVisible(uploading);
    // A close put off for the upload: now the rest of the work on the stack
    // (the search that ran it, say) must end at once too, before it talks to
    // the adapter again.
    if (m_closeRequested && !uploading) m_core->Engine().RequestShutDown();
}

void MainForm::cmdUpdateFirmware_Click() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select A Library Update File"), QString(),
                                                      QStringLiteral("TOV Library (*.tov *.bin);;All Files (*)"));
    if (path.isEmpty()) return;
    DoLibraryUpdate(path, {});
}

void MainForm::DoLibraryUpdateFromData(const QByteArray& bytes) { DoLibraryUpdate(QString(), bytes); }

void MainForm::DoLibraryUpdate(const QString& path, const QByteArray& bytes) {
    m_firmware->Update(path.toStdString(), bytes.toStdString(), m_core->Device().Identity().newPlatform);
}

void MainForm::DoLibraryUploadError(UploadResult result) {
    const auto text = UploadErrorText(result);
    if (!text) return;
    QMessageBox::warning(this, Q(kUploadErrorCaption), QString::fromStdString(*text));
}

std::string MainForm::DoCommandLineConfigurations(const std::vector<std::string>& args, QProgressBar* progressbar,
                                                  QLabel* lbl, bool new_platform) {
    std::string result = "Error - test not performed";
    const std::string file = InArguments(args, "ff") ? GetStringArg(args, "ff") : std::string();
    if (!file.empty()) {
        const bool mfgLog = m_logFileMFG.IsOpen();
        std::string serial;
        if (mfgLog) serial = m_core->Engine().SendCommandWithSingleLineResponse(commands::SerialNumberQuery(), 1000);
        lbl->setText(Q(kUpdatingLibraryText));
        lbl->show();
        progressbar->setValue(0);
        m_firmwareCommandLine = true;
        const UploadResult r = m_firmware->Upload(file, {}, new_platform);
        m_firmwareCommandLine = false;
        DoLibraryUploadError(r);
        if (mfgLog) {
            std::string joined;
            for (const auto& a : args) joined += a;
            result =
                "Time: " + QDateTime::currentDateTime().toString(QStringLiteral("M/d/yyyy h:mm:ss AP")).toStdString() +
                ",Serial #: " + serial + ",Port:" + m_core->Engine().GetPortName() +
                ",XModem Error Code: " + std::to_string(ResultCode(r)) +
                ",XModem Error Count: " + std::to_string(m_firmware->CurrentState().lastErrorCount) +
                ",Command Line: " + joined;
            std::string line = result;
            std::replace(line.begin(), line.end(), ',', '\t');
            m_logFileMFG.WriteLine(line);
        }
    }
    // The adapter's own settings ("v", "l", "sb") are written by the device
    // configuration, which this build does not have yet.
    if (InArguments(args, "v") || InArguments(args, "l") || InArguments(args, "sb"))
        LogLine("(Device configuration from the command line not available in this build)", 2);
    lbl->hide();
    progressbar->hide();
    return result;
}

}  // namespace TOVLensController
