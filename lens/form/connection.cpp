// The main window's side of the device link: the device search and its status
// texts, identification of the adapter found and the library features it
// offers, the serial engine's events, and the identity the other concerns read.
#include "ui/form/mainform.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "app/cmdline.h"
#include "app/searchoptions.h"
#include "device/serialcomms.h"
#include "lens/connectionrules.h"
#include "ui/customcontrols.h"

namespace TOVLensController {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Runs `work` on the thread of `context` and waits for it: directly when the
// caller is already there, otherwise through a queued call whose completion
// the caller waits for. An exception thrown by `work` reaches the caller on
// its own thread, never the event loop. The completion is signalled by our own
// lock rather than Qt's blocking connection, so that what `work` wrote is
// ordered before the caller goes on in a way ThreadSanitizer can see too; a
// call the window thread drops unrun (the window is gone) releases the caller
// as well.
void RunOnThreadOf(const QObject* context, const std::function<void()>& work) {
    if (QThread::currentThread() == context->thread()) {
        work();
        return;
    }
    // One lock for every hand-over: the caller publishes what it wrote
    // (the completion record included) under it before posting, the call
    // takes it first, and completion is signalled under it.
    static std::mutex s_handOverLock;
    static std::condition_variable s_handOverDone;
    struct Completion {
        bool done = false;
        bool ran = false;
        std::exception_ptr failure;
    };
    auto c = std::make_shared<Completion>();
    // Signals completion once the last copy of the queued call is gone: after
    // it ran, or when it was dropped.
    std::shared_ptr<void> release(nullptr, [c](void*) {
        std::lock_guard<std::mutex> g(s_handOverLock);
        c->done = true;
        s_handOverDone.notify_all();
    });
    { std::lock_guard<std::mutex> g(s_handOverLock); }
    const bool queued = QMetaObject::invokeMethod(
        const_cast<QObject*>(context),
        [release, c, &work]() {
            { std::lock_guard<std::mutex> g(s_handOverLock); }
            std::exception_ptr failure;
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> g(s_handOverLock);
            c->failure = failure;
            c->ran = true;
        },
        Qt::QueuedConnection);
    release.reset();
    std::unique_lock<std::mutex> lk(s_handOverLock);
    s_handOverDone.wait(lk, [&] { return c->done; });
    if (!queued || !c->ran) throw std::runtime_error("could not hand work over to the window thread");
    if (c->failure) std::rethrow_exception(c->failure);
}

// Shows a text in the "Detected Unit" box from its start: a long status text
// such as the search's port detail would otherwise show only its end.
void ShowUnitText(QLineEdit* box, const QString& text) {
    box->setText(text);
    box->setCursorPosition(0);
}

// Runs a reaction whose failure must not reach the event source.
void IgnoringFailures(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {}
}

}  // namespace

void MainForm::RunOnUiThread(const std::function<void()>& work) { RunOnThreadOf(this, work); }

std::string MainForm::DeviceDetection(const std::vector<std::string>& args) {
    // A search can be asked for again while one runs, through the events that
    // the running search's waits process.
    if (m_detectingLensController) return std::string(kAlreadyDetectingResult);

    std::string result(kDeviceNotDetectedResult);
    m_detectingLensController = true;
    struct ClearDetecting {
        bool& flag;
        ~ClearDetecting() { flag = false; }
    } clearDetecting{m_detectingLensController};

    // Nothing of the previous device survives a new search.
    StopLensProcessing();
    RemoveApertureLabels();
    RemoveDistanceLabels();
    HidePresetButtons();
    m_needToLearnStops = true;
    m_needToInitializeAperture = true;
    m_focusRange.clear();
    m_deviceConnected = false;
    m_lensConnected = false;
    // The library features belong to the device that offered them. Kept
    // after a search that finds nothing, they would make shut-down switch off
    // reporting on a device that is not there and wait for its answer.
    m_enableNewLibraryFeatures = false;

    grpFunctions->setEnabled(false);
    grpMiscControls->setEnabled(false);
    configureDeviceToolStripMenuItem->setEnabled(false);
    testLensControllerToolStripMenuItem->setEnabled(false);
    m_libraryNumericalRevision = -1;

    for (QLineEdit* box :
         {txtPort, txtBaudRate, txtHWRev, txtSWRev, txtSerialNum, txtLensType, txtCurrentZoom, txtCurrentZoom2})
        box->clear();
    ShowUnitText(txtLibraryName, Q(kLookingText));
    setWindowTitle(Q(kWindowTitle));
    repaint();

    discovery::SearchOptions options = SearchOptionsFromCommandLine(args);
    options.extendedBaudRates = m_checkExtendedBaudRates;
    if (m_portsToIgnore) {
        for (const QString& name : *m_portsToIgnore) options.portsToIgnore.push_back(name.toStdString());
    }
    const std::string search = m_serialComms->DetectLensController(options);

    switch (ClassifySearchResult(search)) {
        case SearchOutcome::None:
            ShowUnitText(txtLibraryName, Q(NoDeviceFoundText(search)));
            cmdScanAllDevices->setEnabled(false);
            txtPort->clear();
            txtBaudRate->clear();
            repaint();
            break;
        case SearchOutcome::LegacyOnly:
            QMessageBox::information(
                this, QStringLiteral("No Supported Devices Found"),
                QStringLiteral(
                    "Only legacy devices were found. This program only supports V4 or later lens controllers."));
            break;
        case SearchOutcome::Error:
            break;
        case SearchOutcome::Found: {
            m_deviceConnected = true;
            const std::string port = PortFromPortBaud(search);
            const std::string baud = BaudFromPortBaud(search);
            txtPort->setText(Q(port));
            txtBaudRate->setText(Q(baud));
            setWindowTitle(Q(FoundDeviceTitle(port, baud)));
            if (CommandLineActionsNeeded(args)) {
                ShowUnitText(txtLibraryName, Q(kPerformingActionsText));
                // The configuration runs before the identification below, so it
                // sees the platform of the previously identified device.
                result = DoCommandLineConfigurations(args, pbarDownloadStatus, lblDownloadText, m_newPlatformDetected);
            }
            grpFunctions->setEnabled(true);
            cmdScanAllDevices->setEnabled(true);
            configureDeviceToolStripMenuItem->setEnabled(true);
            testLensControllerToolStripMenuItem->setEnabled(true);
            DoFinalUnitDetection(args);
            if (m_serialComms->DeviceFound()) CreateBackgroundTimerForBaud(m_serialComms->GetBaud());
            break;
        }
    }
    return result;
}

void MainForm::DoFinalUnitDetection(const std::vector<std::string>& args) {
    const bool recovery = InArguments(args, "recovery");
    s_controllerInfo info;
    m_serialComms->GetBasicInfo(info, recovery);
    // A device that went away during the queries has left a half-filled
    // identity: the search failed, and nothing of it is shown or offered.
    if (!m_serialComms->IsPortOpen()) {
        EndIdentificationOfLostDevice();
        return;
    }

    txtHWRev->setText(Q(info.hwrev));
    txtSWRev->setText(Q(info.swrev));
    txtSerialNum->setText(Q(info.serialnum));
    m_libraryNumericalRevision = info.libraryrevision;

    const std::string library = info.nolibrary ? std::string() : m_serialComms->GetLibraryString();
    if (!m_serialComms->IsPortOpen()) {
        EndIdentificationOfLostDevice();
        return;
    }
    const UnitFeatureDecision d = DecideUnitFeatures(info.nolibrary, info.swrev, library);

    ShowUnitText(txtLibraryName, Q(d.libraryBoxText));
    if (!d.libraryRuns)
        cmdCollimateLens->setEnabled(false);
    else
        grpMiscControls->setEnabled(true);

    // The zoom section is part of the newer platform's window. Rebuilding the
    // sections expands all of them; going back to the short form only happens
    // when a device of the older platform follows one of the newer.
    const bool hadZoom = m_showZoom;
    m_newPlatformDetected = d.newPlatform;
    m_showZoom = d.showZoom;
    if (m_showZoom || hadZoom) {
        CreateCollapseEntries(m_showZoom);
        UpdateWindowItems(m_showZoom);
    }
    if (d.enableNewLibraryFeatures) m_enableNewLibraryFeatures = *d.enableNewLibraryFeatures;

    // An adapter staying in its bootloader has no lens to detect; the window
    // stays usable for a firmware update.
    if (!d.libraryRuns) return;

    DoLensDetect();

    if (d.showDistanceStops) cmdDistanceStops->setVisible(*d.showDistanceStops);
    if (d.showMaster) chkMaster->setVisible(*d.showMaster);
}

void MainForm::HandleSerialPortEvent(int serial_event, const std::string& additional_info) {
    switch (serial_event) {
        case EVT_DETECT_ATTEMPT:
            RunOnUiThread([&]() {
                ShowUnitText(txtLibraryName, Q(kLookingAttemptText) + Q(additional_info));
                QCoreApplication::processEvents();
            });
            break;
        case EVT_SPONTANEOUS:
            // The delivery thread waits until the line has been handled, so lines
            // reach the dispatcher one at a time and in order.
            IgnoringFailures([&]() { RunOnUiThread([&]() { SpontaneousResponseHandler(additional_info); }); });
            break;
        case EVT_LEGACY_DEVICE:
            RunOnUiThread(
                [&]() { ShowUnitText(txtLibraryName, Q(kLegacyDevicePrefix) + Q(PortFromPortBaud(additional_info))); });
            break;
        case EVT_TRYING_PORT:
            RunOnUiThread([&]() {
                txtPort->setText(Q(PortFromPortBaud(additional_info)));
                txtBaudRate->setText(Q(BaudFromPortBaud(additional_info)));
                QCoreApplication::processEvents();
            });
            break;
        case EVT_LENS_DISCONNECTED:
        case EVT_LENS_CONNECTED:
            // The same lines also arrive as spontaneous lines; the dispatcher
            // handles them there.
            break;
        case EVT_DEVICE_RETURNED:
            // Not waited for: the identification sends commands whose answers
            // the delivery thread must stay free to collect.
            QMetaObject::invokeMethod(
                this, [this]() { IgnoringFailures([this]() { ReidentifyReturnedDevice(); }); }, Qt::QueuedConnection);
            break;
        case EVT_DEVICE_LOST:
            m_deviceConnected = false;
            IgnoringFailures([&]() { RunOnUiThread([this]() { ShowDeviceLost(); }); });
            break;
        case EVT_SERIAL_ERROR:
            m_deviceConnected = false;
            IgnoringFailures([&]() { RunOnUiThread([this]() { HandleSerialErrorGUI(); }); });
            break;
        default:
            break;
    }
}

void MainForm::EndIdentificationOfLostDevice() {
    m_serialComms->ForgetDevice();
    m_deviceConnected = false;
    StopLensProcessing();
    grpFunctions->setEnabled(false);
    grpMiscControls->setEnabled(false);
    cmdScanAllDevices->setEnabled(false);
    configureDeviceToolStripMenuItem->setEnabled(false);
    testLensControllerToolStripMenuItem->setEnabled(false);
    for (QLineEdit* box : {txtPort, txtBaudRate, txtHWRev, txtSWRev, txtSerialNum}) box->clear();
    ShowUnitText(txtLibraryName, Q(NoDeviceFoundText(kLostDuringIdentificationResult)));
    setWindowTitle(Q(kWindowTitle));
}

void MainForm::ReidentifyReturnedDevice() {
    // The engine has confirmed the unit by its serial number; a search that
    // runs meanwhile identifies on its own.
    if (m_detectingLensController) return;
    m_deviceConnected = true;
    grpFunctions->setEnabled(true);
    cmdScanAllDevices->setEnabled(true);
    configureDeviceToolStripMenuItem->setEnabled(true);
    testLensControllerToolStripMenuItem->setEnabled(true);
    DoFinalUnitDetection(m_savedCommandLineArgs);
    if (m_deviceConnected) CreateBackgroundTimerForBaud(m_serialComms->GetBaud());
}

void MainForm::ShowDeviceLost() {
    m_deviceConnected = false;
    StopLensProcessing();
    grpFunctions->setEnabled(false);
    grpMiscControls->setEnabled(false);
    txtHWRev->clear();
    txtSWRev->clear();
    txtSerialNum->clear();
    ShowUnitText(txtLibraryName, Q(kLostCommunicationsText));
}

void MainForm::HandleSerialErrorGUI() {
    StopLensProcessing();
    grpFunctions->setEnabled(false);
    grpMiscControls->setEnabled(false);
    txtHWRev->clear();
    txtSWRev->clear();
    txtSerialNum->clear();
    ShowUnitText(txtLibraryName, Q(kCommunicationsErrorText));
    // The user finds the device again with "Find TOV Device".
    m_serialComms->ClosePort();
}

void MainForm::DoDeviceDisconnected() {
    RunOnUiThread([this]() {
        m_deviceConnected = false;
        ShowUnitText(txtLibraryName, Q(kLostCommunicationsText));
    });
}

void MainForm::ActivateLibrarySpecificFeatures(int aperture_speed) {
    if (!m_enableNewLibraryFeatures) return;
    const int speed = LibraryApertureSpeed(aperture_speed);
    m_serialComms->SendCommandWithNoResponse("\rmm0");
    m_serialComms->SendCommandWithNoResponse("\rse9," + std::to_string(speed));
    m_serialComms->SendCommandWithNoResponse("\rsm29");
    m_serialComms->SendCommandWithNoResponse("\rgs");
    m_serialComms->SendCommandWithNoResponse("sr1");
    // The answer only paces what follows; a library that stays silent here
    // still runs.
    m_serialComms->WaitForResponse("OK", 1000);
}

void MainForm::DeactivateLibrarySpecificFeatures() {
    if (!m_enableNewLibraryFeatures) return;
    m_serialComms->SendCommandWithNoResponse("\rsm0");
    m_serialComms->SendCommandWithNoResponse("\rsr0");
    m_serialComms->WaitForResponse("OK", 1000);
}

// The identity accessors read the status boxes; callers on other threads
// (the update checker, the report composer) get them through the window's
// thread.
QString MainForm::GetFullLibraryName() const {
    QString text;
    RunOnThreadOf(this, [&]() { text = txtLibraryName->text(); });
    return text;
}

QString MainForm::GetLibraryVersion() const { return GetFullLibraryName(); }

QString MainForm::GetLibraryName() const {
    // Without a device the box holds a status text, not a library name.
    if (!m_deviceConnected) return {};
    return Q(LibraryBaseName(GetFullLibraryName().toStdString()));
}

QString MainForm::GetLibraryLetterVersion() const {
    if (!m_deviceConnected) return {};
    return Q(LibraryLetterVersion(GetFullLibraryName().toStdString()));
}

QString MainForm::GetDeviceHWRev() const {
    QString text;
    RunOnThreadOf(this, [&]() { text = txtHWRev->text(); });
    return text;
}

QString MainForm::GetDeviceSerialNumber() const {
    QString text;
    RunOnThreadOf(this, [&]() { text = txtSerialNum->text(); });
    return text;
}

QString MainForm::GetDeviceBootloaderRev() const {
    QString text;
    RunOnThreadOf(this, [&]() { text = txtSWRev->text(); });
    return text;
}

void MainForm::cmdFindDevice_Click() { DeviceDetection(m_savedCommandLineArgs); }

void MainForm::cmdScanAllDevices_Click() {
    // A device search and the chain scan exclude each other.
    if (m_detectingLensController) return;
    StopLensProcessing();
    m_detectingLensController = true;
    cmdFindDevice->setEnabled(false);
    grpFunctions->setEnabled(false);
    grpMiscControls->setEnabled(false);
    try {
        RunChainScan();
    } catch (...) {}
    cmdFindDevice->setEnabled(true);
    grpFunctions->setEnabled(true);
    grpMiscControls->setEnabled(true);
    m_detectingLensController = false;
}

}  // namespace TOVLensController
