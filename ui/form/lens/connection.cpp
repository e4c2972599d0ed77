// The main window as a client of the application core (core/appcore.h): what
// the device connection shows, the window sides of the concerns still to come,
// and the connection's buttons.
#include "ui/form/mainform.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <cstdio>
#include <optional>
#include <string>

#include "core/appcore.h"
#include "core/coreclient.h"
#include "lens/aperturecontrol.h"
#include "lens/connectionrules.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/zoomcontrol.h"
#include "ui/customcontrols.h"

namespace TOVLensController {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// The window as the application core sees it: what the device connection and
// the lens session show, and the window sides of the concerns still to come.
class MainForm::CoreView : public CoreClient {
public:
    explicit CoreView(MainForm& form) : f(form) {}

    // The core counts these: a close that arrives in here waits until the
    // event's handler below has returned.
    void ProcessEvents() override { QCoreApplication::processEvents(); }
    void Repaint() override { f.repaint(); }

    // The window's steps of the core's start-up and shut-down (ui/form/app/startup.cpp).
    void ResetForStartUp() override { f.ResetForStartUp(); }
    void LogCannotBeOpened(RunLog log, const QString&, const QString& error) override {
        f.ShowLogCannotBeOpened(log, error);
    }
    void LensSessionCreated(LensSession& lens) override { f.BindLensSession(lens); }
    void DebugLogSwitched(bool on, const QString& path) override { f.ShowDebugLogState(on, path); }
    void SettingsUnreadable(const std::string& warning) override {
        std::fprintf(stderr, "tov-device-interface: %s\n", warning.c_str());
    }
    void SettingsCannotBeSaved(const QString& text) override { f.WarnSettingsCannotBeSaved(text); }
    void SettingsRead() override { f.TakeSettings(); }
    void SettingsApplied() override { f.ShowSettingsApplied(); }
    void BeforeStartUpWork() override {
        f.show();
        f.repaint();
    }
    void CommandFileStarting() override { f.ShowManufacturingStatus(); }
    void PostCommandFileResult(const QString& text) override { f.PostManufacturingStatus(text); }
    void BeforeShutDown(SettingsDictionary& settings) override { f.LastLookBeforeShutDown(settings); }
    QStringList SettingsWrittenAtShutDown() const override { return WindowPlacementKeys(); }

    void ShowIdentity(const DeviceIdentity& id, int parts) override {
        using Parts = DeviceSessionHost::Parts;
        if (parts & Parts::Connection) {
            // From its start, the whole of it in the tool tip: a path outside
            // /dev is longer than the box, and its end alone reads as a
            // name under /dev ("tmp.x/tov-adapter").
            f.txtPort->setText(Q(id.port));
            f.txtPort->setCursorPosition(0);
            f.txtPort->setToolTip(Q(id.port));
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
    void ShowConnectionState(const ConnectionState& s) override { f.ShowConnectionState(s); }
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
    // The command line's upload (the core runs it): its label and bar, the
    // outcome's message box.
    void CommandLineUploadStarting(const std::string&) override { f.ShowCommandLineUploadStarting(); }
    void CommandLineUploadEnded(UploadResult result, int) override { f.ShowCommandLineUploadEnded(result); }
    void CommandLineActionsEnded() override { f.HideCommandLineUpload(); }
    // The device configuration's messages (modal: the write waits for them)
    // and the command line's label while it writes.
    void ShowConfigurationWarning() override { f.ShowConfigurationWarning(); }
    void ShowConfigurationResult(ConfigurationResult result) override { f.ShowConfigurationResult(result); }
    void ConfigurationRunningChanged(bool running) override { f.ShowConfigurationRunning(running); }
    void CommandLineConfigurationStarting(const ConfigureFormSettings&) override {
        f.ShowCommandLineConfigurationStarting();
    }

    // Where the scan is: over the identity rows, and on the scan's own
    // (hidden) button; what the scan found is in the debug log.
    void ChainScanProgress(const chainscan::ScanProgress& p) override { f.ShowChainScanProgress(p); }
    void ChainScanEnded(const chainscan::ScanOutcome&, bool) override {
        f.cmdScanAllDevices->setText(QStringLiteral("Scan All Devices"));
    }

    // What the focus scale asks of the window.
    bool ConfirmReplaceStoredScale() override { return f.ConfirmReplaceStoredScale(); }
    void SearchAgain() override { f.cmdFindDevice_Click(); }
    // While a search runs its button stops it.
    void SearchStateChanged(bool) override { f.ApplyDeviceControls(); }

private:
    MainForm& f;
};

std::unique_ptr<CoreClient> MainForm::MakeCoreView() { return std::make_unique<CoreView>(*this); }

void MainForm::ShowConnectionState(const ConnectionState& s) {
    m_connection = s;
    ApplyDeviceControls();
    if (s.distanceStopsShown) cmdDistanceStops->setVisible(*s.distanceStopsShown);
    if (s.masterShown) chkMaster->setVisible(*s.masterShown);
}

void MainForm::ApplyDeviceControls() {
    const DeviceControls d = DeviceControlsFor(m_connection);
    using Phase = FirmwareUpdate::Phase;
    // From an upload's start to its end nothing may start a second update,
    // a search, a scan, a configuration or a controller test; the searches
    // stay off until the adapter has been found again.
    const bool uploading = m_firmwarePhase == Phase::Uploading;
    const bool updateIdle = m_firmwarePhase == Phase::Idle;
    grpFunctions->setEnabled(d.functions);
    grpMiscControls->setEnabled(d.misc);
    // A write of the adapter's settings leaves it in its bootloader until
    // its way back has identified it again: no second write, search or
    // scan meanwhile.
    const bool configuring = m_configurationRunning;
    for (QAction* a :
         {configureDeviceToolStripMenuItem, configureDeviceToolStripMenuItem1, testLensControllerToolStripMenuItem})
        a->setEnabled(d.deviceMenus && !uploading && !configuring);
    cmdScanAllDevices->setEnabled(d.scanAllDevices && updateIdle && !configuring);
    // While the chain scan runs, "Find TOV Device" is its Stop: the scan's
    // own button is never shown.
    const bool scanning = m_connection.phase == ConnectionState::Phase::Scanning;
    if (scanning && !lblChainScan->isVisible()) {
        lblChainScan->setText(QStringLiteral("Scanning the adapters chained to this one..."));
        lblChainScan->show();
        lblChainScan->raise();
    }
    if (!scanning) lblChainScan->hide();
    const bool searching = m_core->SearchRunning();
    cmdFindDevice->setText(scanning    ? QStringLiteral("Stop Scan")
                           : searching ? QStringLiteral("Stop Search")
                                       : QStringLiteral("Find TOV Device"));
    cmdFindDevice->setToolTip(
        scanning    ? QStringLiteral("Press to stop the chain scan; the adapters are addressed directly again.")
        : searching ? QStringLiteral("Press (or Esc) to stop the search.")
                    : QStringLiteral("Press to automatically scan your computer's serial ports for a compatible TOV "
                                     "device."));
    cmdFindDevice->setEnabled(scanning || searching ||
                              (d.findDevice && updateIdle && !m_collimationShown && !configuring));
    grpZoom->setEnabled(d.zoom && m_zoomEnabled);
}

// "Find TOV Device": the user's search, watched on a named port that fails;
// the chain scan's Stop while it runs, and the search's while one runs.
void MainForm::cmdFindDevice_Click() {
    if (m_core->ChainScanRunning()) {
        m_core->StopChainScan();
        lblChainScan->setText(QStringLiteral("Stopping the chain scan..."));
        return;
    }
    if (m_core->SearchRunning()) {
        m_core->StopSearch();
        return;
    }
    m_core->SearchWithSettings(m_core->CommandLine(), true);
}

void MainForm::ShowChainScanProgress(const chainscan::ScanProgress& p) {
    QString ports;
    for (const int port : p.path) ports += (ports.isEmpty() ? QString() : QStringLiteral(".")) + QString::number(port);
    const QString where = p.depth == 0
                              ? QStringLiteral("the adapter on this port")
                              : QStringLiteral("the adapter at depth %1, through port %2").arg(p.depth).arg(ports);
    lblChainScan->setText(QStringLiteral("Scanning the adapter chain: %1. %2 found so far (see the debug log). Press "
                                         "\"Stop Scan\" to end the scan.")
                              .arg(where)
                              .arg(p.adaptersFound));
    cmdScanAllDevices->setText(QStringLiteral("Stop Scan (depth %1, %2 found)").arg(p.depth).arg(p.adaptersFound));
}
void MainForm::cmdScanAllDevices_Click() {
    if (m_core->ChainScanRunning())
        m_core->StopChainScan();
    else
        m_core->Device().ScanAllDevices();
}

}  // namespace TOVLensController
