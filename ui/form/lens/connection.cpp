// The main window as a client of the application core (core/appcore.h): what
// the device connection shows, the window sides of the concerns still to come,
// and the window's forwarders to the connection.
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

#include "core/appcore.h"
#include "core/coreclient.h"
#include "device/serialcomms.h"
#include "lens/aperturecontrol.h"
#include "lens/connectionrules.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/zoomcontrol.h"
#include "ui/customcontrols.h"
#include "ui/handover.h"

namespace TOVLensController {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// The window as the application core sees it: what the device connection and
// the lens session show, and the window sides of the concerns still to come.
class MainForm::CoreView : public CoreClient {
public:
    explicit CoreView(MainForm& form) : f(form) {}

    void RunOnMainThread(const std::function<void()>& work) override { f.RunOnUiThread(work); }
    // Counted like the engine's pumps: a close that arrives in here waits
    // until the event's handler below has returned.
    void ProcessEvents() override {
        ++f.m_pumpDepth;
        QCoreApplication::processEvents();
        --f.m_pumpDepth;
    }
    void Log(const std::string& text, int level) override { f.LogLine(text, level); }
    void TimeOfDayCheck() override { f.DoTimeOfDayCheck(); }
    int ApertureSpeed() const override { return f.m_settings.apertureSpeed; }
    void Repaint() override { f.repaint(); }

    void ShowIdentity(const DeviceIdentity& id, int parts) override {
        using Parts = DeviceSessionHost::Parts;
        if (parts & Parts::Connection) {
            f.txtPort->setText(Q(id.port));
            f.txtBaudRate->setText(Q(id.baud));
        }
        if (parts & Parts::Revisions) {
            f.txtHWRev->setText(Q(id.hwRev));
            f.txtSWRev->setText(Q(id.bootloaderRev));
            f.txtSerialNum->setText(Q(id.serialNumber));
        }
        if (parts & Parts::UnitText) {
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
    bool ZoomShown() const override { return f.m_showZoom; }
    void LayOutSections(bool show_zoom) override {
        f.m_showZoom = show_zoom;
        f.CreateCollapseEntries(show_zoom);
        f.UpdateWindowItems(show_zoom);
    }
    void LayOutWindow() override { f.UpdateWindowItems(f.m_showZoom); }
    void ShowUploadError(UploadResult result) override { f.DoLibraryUploadError(result); }
    void ShowLibraryText(const std::string& text) override { f.txtLibraryName->setText(Q(text)); }

    // The window sides of the concerns still to come (lensplaceholders.cpp).
    std::string RunCommandLineActions(const std::vector<std::string>& args, bool new_platform) override {
        return f.DoCommandLineConfigurations(args, f.pbarDownloadStatus, f.lblDownloadText, new_platform);
    }
    void RunChainScan() override { f.RunChainScan(); }
    void CancelCollimation() override { f.CancelCollimation(); }
    void UpdateControllerTest(int total, int fails01, int fails23) override {
        f.UpdateControllerTest(total, fails01, fails23);
    }

    // What the focus scale and the presets ask of the window.
    bool MetricUnits() const override { return f.m_settings.metricUnits; }
    bool ConfirmReplaceStoredScale() override { return f.ConfirmReplaceStoredScale(); }
    const std::optional<QStringList>& SimulatedDistanceStops() const override { return f.m_simulatedDistanceStops; }
    void SearchAgain() override { f.cmdFindDevice_Click(); }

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
            case Control::Zoom:
                return f.grpZoom;
            case Control::DeviceMenus:
                break;
        }
        throw std::logic_error("no single widget for this control");
    }

    MainForm& f;
};

std::unique_ptr<CoreClient> MainForm::MakeCoreView() { return std::make_unique<CoreView>(*this); }

void MainForm::RunOnUiThread(const std::function<void()>& work) {
    if (!RunOnThreadOf(this, work)) throw std::runtime_error("could not hand work over to the window thread");
}

// ---- forwarders: the connection's operations under the window's names ----

std::string MainForm::DeviceDetection(const std::vector<std::string>& args, bool manual) {
    std::optional<std::vector<std::string>> ignore;
    if (m_portsToIgnore) {
        ignore.emplace();
        for (const QString& name : *m_portsToIgnore) ignore->push_back(name.toStdString());
    }
    return m_core->Search(args, m_settings.checkExtendedBaudRates, ignore, manual);
}
void MainForm::DoFinalUnitDetection(const std::vector<std::string>& args) { m_core->Device().Identify(args); }
void MainForm::HandleSerialPortEvent(LinkEvent serial_event, const std::string& additional_info) {
    m_core->Device().HandleSerialEvent(serial_event, additional_info);
}
void MainForm::HandleSerialErrorGUI() { m_core->Device().HandleSerialError(); }
void MainForm::EndIdentificationOfLostDevice() { m_core->Device().EndIdentificationOfLostDevice(); }
void MainForm::ReidentifyReturnedDevice() { m_core->Device().ReidentifyReturnedDevice(m_savedCommandLineArgs); }
void MainForm::ShowDeviceLost() { m_core->Device().ShowDeviceLost(); }
void MainForm::DoDeviceDisconnected() { m_core->Device().DeviceLost(); }
void MainForm::ActivateLibrarySpecificFeatures(int aperture_speed) {
    m_core->Device().ActivateLibraryFeatures(aperture_speed);
}
void MainForm::DeactivateLibrarySpecificFeatures() { m_core->Device().DeactivateLibraryFeatures(); }
void MainForm::cmdFindDevice_Click() { DeviceDetection(m_savedCommandLineArgs, true); }
void MainForm::cmdScanAllDevices_Click() { m_core->Device().ScanAllDevices(); }

// The identity: texts of the status boxes as the connection keeps them, read
// from any thread without the window's.
QString MainForm::GetFullLibraryName() const { return Q(m_core->Device().Identity().libraryText); }
QString MainForm::GetLibraryVersion() const { return GetFullLibraryName(); }
QString MainForm::GetLibraryName() const {
    // Without a device the box holds a status text, not a library name.
    const DeviceIdentity id = m_core->Device().Identity();
    return id.connected ? Q(LibraryBaseName(id.libraryText)) : QString();
}
QString MainForm::GetLibraryLetterVersion() const {
    const DeviceIdentity id = m_core->Device().Identity();
    return id.connected ? Q(LibraryLetterVersion(id.libraryText)) : QString();
}
QString MainForm::GetDeviceHWRev() const { return Q(m_core->Device().Identity().hwRev); }
QString MainForm::GetDeviceSerialNumber() const { return Q(m_core->Device().Identity().serialNumber); }
QString MainForm::GetDeviceBootloaderRev() const { return Q(m_core->Device().Identity().bootloaderRev); }

}  // namespace TOVLensController
