// The device configuration from the window: the "Configure Device" dialog
// that both menu entries open, and the message boxes of the write. The write
// and the way back after it are the core's (AppCore::ConfigureDevice); the
// command line's label while it writes is shown here too.
#include "ui/form/mainform.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>

#include "core/appcore.h"
#include "device/serialcomms.h"
#include "lens/devicesession.h"
#include "ui/configureform.h"

namespace TOVLensController {

namespace {
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

void MainForm::configureDeviceToolStripMenuItem_Click() {
    if (m_core->ConfigurationRunning() || !m_core->Device().Connected()) return;
    // The dialog starts at the rate the port runs at, both modes cleared.
    ConfigureFormSettings settings;
    settings.baud_rate = m_core->Engine().GetBaud();
    ConfigureForm dialog(settings, this);
    dialog.exec();
    settings = dialog.Settings();
    if (settings.canceled) return;
    m_core->ConfigureDevice(settings);
}

void MainForm::ShowConfigurationWarning() {
    QMessageBox::information(this, Q(kModeWarningCaption), Q(kModeWarningText));
}

void MainForm::ShowConfigurationResult(ConfigurationResult result) {
    const std::optional<ConfigurationMessage> message = ConfigurationErrorMessage(ResultCode(result));
    if (!message) return;
    if (result == ConfigurationResult::UsbInterface || result == ConfigurationResult::BluetoothInterface)
        QMessageBox::information(this, Q(message->caption), Q(message->text));
    else
        QMessageBox::warning(this, Q(message->caption), Q(message->text));
}

void MainForm::ShowConfigurationRunning(bool running) {
    m_configurationRunning = running;
    ApplyDeviceControls();
}

void MainForm::ShowCommandLineConfigurationStarting() {
    lblDownloadText->setText(Q(kWritingConfigurationsText));
    lblDownloadText->show();
}

}  // namespace TOVLensController
