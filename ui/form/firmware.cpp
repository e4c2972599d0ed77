// The library update from the window: the file dialog, the controls the
// update switches off and on as the flow's state changes and the outcome's
// message box. The flow itself (update/firmwareupdate.h) is the core's.
#include "ui/form/mainform.h"

#include <QAction>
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

void MainForm::CreateFirmwareUpdate() {
    // The flow is the core's; the window shows its state and its texts.
    connect(&m_core->Firmware(), &FirmwareUpdate::StateChanged, this,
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
}

void MainForm::cmdUpdateFirmware_Click() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select A Library Update File"), QString(),
                                                      QStringLiteral("TOV Library (*.tov *.bin);;All Files (*)"));
    if (path.isEmpty()) return;
    DoLibraryUpdate(path, {});
}

void MainForm::DoLibraryUpdateFromData(const QByteArray& bytes) { DoLibraryUpdate(QString(), bytes); }

void MainForm::DoLibraryUpdate(const QString& path, const QByteArray& bytes) {
    m_core->UpdateLibrary(path.toStdString(), bytes.toStdString());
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
        LogFile& record = m_core->Logs().ManufacturingFile();
        const bool mfgLog = record.IsOpen();
        std::string serial;
        if (mfgLog) serial = m_core->Engine().SendCommandWithSingleLineResponse(commands::SerialNumberQuery(), 1000);
        lbl->setText(Q(kUpdatingLibraryText));
        lbl->show();
        progressbar->setValue(0);
        m_firmwareCommandLine = true;
        const UploadResult r = m_core->Firmware().Upload(file, {}, new_platform);
        m_firmwareCommandLine = false;
        DoLibraryUploadError(r);
        if (mfgLog) {
            result = UploadRecord(serial, m_core->Engine().GetPortName(), r,
                                  m_core->Firmware().CurrentState().lastErrorCount, args);
            std::string line = result;
            std::replace(line.begin(), line.end(), ',', '\t');
            record.WriteLine(line);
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
