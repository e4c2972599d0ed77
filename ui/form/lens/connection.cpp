// The main window's side of the device link. DeviceSession
// (lens/devicesession.h) holds the connection and decides; this file gives it
// the engine and the window's controls, and holds the window's forwarders.
#include "ui/form/mainform.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <optional>
#include <stdexcept>
#include <string>

#include "device/serialcomms.h"
#include "lens/aperturecontrol.h"
#include "lens/connectionrules.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/zoomcontrol.h"
#include "ui/customcontrols.h"
#include "ui/handover.h"

namespace TOVLensController {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// The window's controls as the connection drives them.
class MainForm::DeviceSessionView : public DeviceSessionWindow {
public:
    explicit DeviceSessionView(MainForm& form) : f(form) {}

    void RunOnWindowThread(const std::function<void()>& work) override { f.RunOnUiThread(work); }
    void ProcessEvents() override { QCoreApplication::processEvents(); }
    void Repaint() override { f.repaint(); }

    void ShowIdentity(const DeviceIdentity& id, int parts) override {
        if (parts & Connection) {
            f.txtPort->setText(Q(id.port));
            f.txtBaudRate->setText(Q(id.baud));
        }
        if (parts & Revisions) {
            f.txtHWRev->setText(Q(id.hwRev));
            f.txtSWRev->setText(Q(id.bootloaderRev));
            f.txtSerialNum->setText(Q(id.serialNumber));
        }
        if (parts & UnitText) {
            // Shown from its start: a long status text such as the search's
            // port detail would otherwise show only its end.
            f.txtLibraryName->setText(Q(id.libraryText));
            f.txtLibraryName->setCursorPosition(0);
            // A failed search's reason (and what to do about it) is longer
            // than the box: the whole of it wraps in a box of its own over
            // the rows that stay empty without a device, and is the tool tip.
            const std::optional<std::string> problem = SearchProblemText(id.libraryText);
            f.txtLibraryName->setToolTip(problem ? Q(*problem) : QString());
            f.lblSearchProblem->setText(problem ? Q(*problem) : QString());
            f.lblSearchProblem->setToolTip(f.txtLibraryName->toolTip());
            f.lblSearchProblem->setVisible(problem.has_value());
            if (problem) f.lblSearchProblem->raise();
        }
    }
    void SetTitle(const std::string& title) override { f.setWindowTitle(Q(title)); }
    void SetEnabled(Control control, bool on) override {
        if (control == Control::DeviceMenus) {
            f.configureDeviceToolStripMenuItem->setEnabled(on);
            f.testLensControllerToolStripMenuItem->setEnabled(on);
        } else if (control == Control::Collimate && !on && f.m_lens) {
            // Whether collimation is offered is the lens session's to say.
            f.m_lens->DisableCollimation();
        } else {
            Widget(control)->setEnabled(on);
        }
    }
    void SetVisible(Control control, bool on) override { Widget(control)->setVisible(on); }
    void ShowLegacyOnlyMessage() override {
        QMessageBox::information(
            &f, QStringLiteral("No Supported Devices Found"),
            QStringLiteral("Only legacy devices were found. This program only supports V4 or later lens controllers."));
    }

    void ForgetLens() override {
        f.StopLensProcessing();
        f.RemoveApertureLabels();
        f.RemoveDistanceLabels();
        f.HidePresetButtons();
        f.m_focus->ForgetRange();
        f.m_aperture->RequireInitialize();
        if (f.m_lens) f.m_lens->ForgetLensConnected();
    }
    void ClearLensReadouts() override {
        if (f.m_lens) f.m_lens->ClearLensText();
        f.m_zoom->ClearFocalLength();
    }
    void StopLensProcessing() override { f.StopLensProcessing(); }
    void DetectLens() override { f.DoLensDetect(); }
    void SetPollRateForBaud(int baud) override { f.CreateBackgroundTimerForBaud(baud); }
    void HandleSpontaneousLine(const std::string& line) override { f.SpontaneousResponseHandler(line); }

    bool ZoomShown() const override { return f.m_showZoom; }
    void LayOutSections(bool show_zoom) override {
        f.m_showZoom = show_zoom;
        f.CreateCollapseEntries(show_zoom);
        f.UpdateWindowItems(show_zoom);
    }

    std::string RunCommandLineActions(const std::vector<std::string>& args, bool new_platform) override {
        return f.DoCommandLineConfigurations(args, f.pbarDownloadStatus, f.lblDownloadText, new_platform);
    }
    void RunChainScan() override { f.RunChainScan(); }
    void ReidentifyLater() override {
        QMetaObject::invokeMethod(
            &f,
            [form = &f]() {
                try {
                    form->ReidentifyReturnedDevice();
                } catch (...) {}
            },
            Qt::QueuedConnection);
    }

private:
    QWidget* Widget(Control control) const {
        switch (control) {
            case Control::Functions:
                return f.grpFunctions;
            case Control::Misc:
                return f.grpMiscControls;
            case Control::ScanAllDevices:
                return f.cmdScanAllDevices;
            case Control::FindDevice:
                return f.cmdFindDevice;
            case Control::Collimate:
                return f.cmdCollimateLens;
            case Control::DistanceStops:
                return f.cmdDistanceStops;
            case Control::Master:
                return f.chkMaster;
            case Control::DeviceMenus:
                break;
        }
        throw std::logic_error("no single widget for this control");
    }

    MainForm& f;
};

std::unique_ptr<DeviceSession> MainForm::MakeDeviceSession() {
    return std::make_unique<DeviceSession>(
        std::make_unique<SerialCommsLink>([this]() -> SerialComms& { return *m_serialComms; }),
        std::make_unique<DeviceSessionView>(*this));
}

void MainForm::RunOnUiThread(const std::function<void()>& work) {
    if (!RunOnThreadOf(this, work)) throw std::runtime_error("could not hand work over to the window thread");
}

// ---- forwarders: the connection's operations under the window's names ----

std::string MainForm::DeviceDetection(const std::vector<std::string>& args) {
    std::optional<std::vector<std::string>> ignore;
    if (m_portsToIgnore) {
        ignore.emplace();
        for (const QString& name : *m_portsToIgnore) ignore->push_back(name.toStdString());
    }
    return m_device->Detect(args, m_settings.checkExtendedBaudRates, ignore);
}
void MainForm::DoFinalUnitDetection(const std::vector<std::string>& args) { m_device->Identify(args); }
void MainForm::HandleSerialPortEvent(int serial_event, const std::string& additional_info) {
    m_device->HandleSerialEvent(serial_event, additional_info);
}
void MainForm::HandleSerialErrorGUI() { m_device->HandleSerialError(); }
void MainForm::EndIdentificationOfLostDevice() { m_device->EndIdentificationOfLostDevice(); }
void MainForm::ReidentifyReturnedDevice() { m_device->ReidentifyReturnedDevice(m_savedCommandLineArgs); }
void MainForm::ShowDeviceLost() { m_device->ShowDeviceLost(); }
void MainForm::DoDeviceDisconnected() { m_device->DeviceLost(); }
void MainForm::ActivateLibrarySpecificFeatures(int aperture_speed) {
    m_device->ActivateLibraryFeatures(aperture_speed);
}
void MainForm::DeactivateLibrarySpecificFeatures() { m_device->DeactivateLibraryFeatures(); }
void MainForm::cmdFindDevice_Click() { DeviceDetection(m_savedCommandLineArgs); }
void MainForm::cmdScanAllDevices_Click() { m_device->ScanAllDevices(); }

// The identity: texts of the status boxes as the connection keeps them, read
// from any thread without the window's.
QString MainForm::GetFullLibraryName() const { return Q(m_device->Identity().libraryText); }
QString MainForm::GetLibraryVersion() const { return GetFullLibraryName(); }
QString MainForm::GetLibraryName() const {
    // Without a device the box holds a status text, not a library name.
    const DeviceIdentity id = m_device->Identity();
    return id.connected ? Q(LibraryBaseName(id.libraryText)) : QString();
}
QString MainForm::GetLibraryLetterVersion() const {
    const DeviceIdentity id = m_device->Identity();
    return id.connected ? Q(LibraryLetterVersion(id.libraryText)) : QString();
}
QString MainForm::GetDeviceHWRev() const { return Q(m_device->Identity().hwRev); }
QString MainForm::GetDeviceSerialNumber() const { return Q(m_device->Identity().serialNumber); }
QString MainForm::GetDeviceBootloaderRev() const { return Q(m_device->Identity().bootloaderRev); }

}  // namespace TOVLensController
