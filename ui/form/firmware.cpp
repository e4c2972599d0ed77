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
    checkForUpdatesToolStripMenuItem->setEnabled(!uploading);
    m_firmwarePhase = s.phase;
    ApplyDeviceControls();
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

void MainForm::ShowCommandLineUploadStarting() {
    lblDownloadText->setText(Q(kUpdatingLibraryText));
    lblDownloadText->show();
    pbarDownloadStatus->setValue(0);
    // The flow's state moves the bar; the label keeps this text meanwhile.
    m_firmwareCommandLine = true;
}

void MainForm::ShowCommandLineUploadEnded(UploadResult result) {
    m_firmwareCommandLine = false;
    DoLibraryUploadError(result);
}

void MainForm::HideCommandLineUpload() {
    lblDownloadText->hide();
    pbarDownloadStatus->hide();
}

}  // namespace TOVLensController
