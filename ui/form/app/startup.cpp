// Start-up and shut-down of the main window. The constructor only builds the
// window; start-up (logs, settings, the automatic search or the command-file
// batch) runs from the event loop once it takes over, so that the window is on
// screen and a close or a termination signal is seen at any moment of it.
#include "core/enginelog.h"
#include "core/logpaths.h"
#include "ui/form/mainform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <exception>

#include "app/appsettings.h"
#include "app/cmdline.h"
#include "app/settings.h"
#include "device/serialcomms.h"
#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "lens/zoomcontrol.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/lens/aperturescale.h"
#include "ui/largestatusview.h"

namespace TOVLensController {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

MainForm::MainForm(const std::vector<std::string>& args, QWidget* parent)
    : QMainWindow(parent), m_core(std::make_unique<AppCore>(*m_coreView)) {
    InitializeComponent();
    // The controllers exist as soon as their widgets do: keys reach the
    // window before start-up has run.
    CreateLensControls();
    CreateFirmwareUpdate();
    CreateFocusScaleAndPresets();
    CreateLifecycleTimers();
    QMetaObject::invokeMethod(
        this, [this, args] { RunStartUp(args); }, Qt::QueuedConnection);
}

void MainForm::CreateLifecycleTimers() {
    // Log lines are buffered; this is how long one may wait for the disk, so
    // that `tail -f` follows the run and a crash loses at most the last moment.
    m_logFlushTimer = new QTimer(this);
    m_logFlushTimer->setInterval(500);
    connect(m_logFlushTimer, &QTimer::timeout, this, [this] {
        m_logFile.Flush();
        m_logFileMFG.Flush();
    });
    m_logFlushTimer->start();

    // A close asked for while work is still on the stack is carried out as
    // soon as that work has returned to the event loop.
    m_closeRetryTimer = new QTimer(this);
    m_closeRetryTimer->setInterval(10);
    connect(m_closeRetryTimer, &QTimer::timeout, this, [this] {
        if (ShutDownMustWait()) return;
        m_closeRetryTimer->stop();
        close();
    });
}

void MainForm::RunStartUp(const std::vector<std::string>& args) {
    if (m_closeRequested || m_shutDownDone) return;
    m_startUpRunning = true;
    try {
        DoMyInitializations(args);
    } catch (const std::exception& e) {
        LogLine(std::string("Start-up: ") + e.what(), 2);
        std::fprintf(stderr, "tov-device-interface: start-up failed: %s\n", e.what());
    }
    m_startUpRunning = false;
    m_startUpDone = true;
    emit StartUpFinished();
}

bool MainForm::ShutDownMustWait() const {
    // Start-up, a device search and every engine wait run with frames on the
    // stack that go on using the window and the engine when they return.
    return m_startUpRunning || m_core->Device().Detecting() || m_pumpDepth > 0 || m_core->Firmware().Busy();
}

MainForm::~MainForm() {
    // A window released without being closed still ends the engine and the
    // logs in order.
    if (!m_shutDownDone) MainForm_Closing();
    if (qApp) qApp->removeEventFilter(this);
}

void MainForm::DoMyInitializations(const std::vector<std::string>& args) {
    m_savedCommandLineArgs = args;

    // 1. Extra device latency, an option the engine is given.
    const int latency = GetIntegerArg(args, "addlatency");
    Engine().SetTimeoutExtension(latency >= 1 && latency <= 19999 ? static_cast<uint32_t>(latency) : 0);

    // 2. Start values of the window's state.
    m_programmaticEnableOfDebugLog = false;
    m_settings.checkExtendedBaudRates = false;
    m_settings.metricUnits = true;
    m_largeStatusView = nullptr;
    m_core->Focus().Reset();
    m_core->Aperture().Reset();
    m_simulatedDistanceStops.reset();
    m_disableGPIOUpdates = false;
    m_collimationState = 0;
    grpFunctions->setEnabled(false);
    grpFocus->setEnabled(false);
    grpMiscControls->setEnabled(false);
    grpAperture->setEnabled(false);
    cmdCollimateLens->setEnabled(false);

    // 3. The sliders' user moves.
    connect(trkAperture, &CustomTrackBar::Scroll, this, [this] { trkAperture_Scroll(); });
    connect(trkFocus, &CustomTrackBar::Scroll, this, [this] { trkFocus_Scroll(); });
    connect(trkZoom, &CustomTrackBar::Scroll, this, [this] { trkZoom_Scroll(); });
    connect(cmdFindDevice, &CustomButton::Click, this, [this] { cmdFindDevice_Click(); });
    connect(cmdScanAllDevices, &CustomButton::Click, this, [this] { cmdScanAllDevices_Click(); });

    // 4. Log directory.
    m_logDirectory = LogDirectoryFor(args, QCoreApplication::applicationDirPath());

    // 5. Manufacturing log.
    OpenManufacturingLog(args);

    // A message box above waits for its answer; a close meanwhile ends start-up.
    if (m_closeRequested) return;

    // 6. Engine threads and its events.
    m_core->SetCommandLine(args);
    m_core->StartEngine([this] {
        ++m_pumpDepth;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        --m_pumpDepth;
    });

    // 7. Lens poll timer, not started; the lens session starts with its own
    // start values.
    CreateLensPollTimer();

    // 8. Remaining start values.
    m_core->Focus().SetRange(0, 16383);

    // 9. Debug log.
    if (InArguments(args, "debugfile") && !InArguments(args, "ddebug")) SetDebugging(args, true);

    // 10. Logging state for the engine.
    SetLoggingParameters(m_core->Engine(), m_programmaticEnableOfDebugLog, &m_logFile, m_programmaticEnableOfMFGLog,
                         &m_logFileMFG);

    if (m_closeRequested) return;

    // 11. Settings.
    GetSettings();
    m_settingsRead = true;
    FinishSettingsManagement();
    UpdateUnitLabels();

    // 12. Collapsible sections from "WindowState". A missing or malformed
    // value shows every section.
    CreateCollapseEntries(false);
    m_windowState = WindowStateFromSettings(&m_appSettings);
    for (int i = 0; i < static_cast<int>(m_collapseEntries.size()); ++i)
        m_collapseEntries[i].m_state = ((m_windowState >> i) & 1) != 0;
    UpdateWindowItems(false);

    // 13. Window position.
    PlaceWindowFromSettings();

    // 14. Simulated focus scale.
    if (InArguments(args, "distance")) ReadSimulatedDistanceStops(Q(GetStringArg(args, "distance")));

    // 15. Command-file batch instead of the automatic search.
    // Like the automatic search, the batch runs with the window on screen.
    if (m_closeRequested) return;
    if (InArguments(args, "comfile")) {
        show();
        repaint();
        RunCommandFile(Q(GetStringArg(args, "comfile")));
        return;
    }

    // 16. Automatic search.
    if (GetBooleanForKey(&m_appSettings, QString::fromLatin1(SettingKey::AutoSearchOnStart))) {
        show();
        repaint();
        if (!InArguments(args, "noautodetect")) DeviceDetection(args);
    }
}

void MainForm::OpenManufacturingLog(const std::vector<std::string>& args) {
    m_programmaticEnableOfMFGLog = false;
    if (!InArguments(args, "logfile")) return;
    m_programmaticEnableOfMFGLog = true;
    QString error;
    if (!OpenLogCreatingFolder(m_logFileMFG, ManufacturingLogPathFor(args, m_logDirectory), &error)) {
        const QString text = QStringLiteral("Unable to open manufacturing log file - ") + error;
        // Also on the debug output channel, for a run nobody watches.
        LogLine(text.toStdString(), 0);
        QMessageBox::warning(this, QStringLiteral("File error"), text);
        m_programmaticEnableOfMFGLog = false;
    }
}

void MainForm::PlaceWindowFromSettings() {
    auto centre = [this] {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    };
    centre();
    if (const std::optional<std::pair<int, int>> stored = StoredWindowPosition(&m_appSettings))
        move(stored->first, stored->second);
    // A position stored on another (or a larger) screen, or a window larger
    // than this screen, still leaves the whole window within reach.
    KeepWindowOnScreen();
}

void MainForm::ReadSimulatedDistanceStops(const QString& path) {
    // The list exists even when the file cannot be read; it keeps what was read.
    m_simulatedDistanceStops = QStringList();
    // No name: nothing to read (and the toolkit would print a message of its own).
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    QTextStream in(&file);
    while (!in.atEnd() && in.status() == QTextStream::Ok) m_simulatedDistanceStops->append(in.readLine());
}

void MainForm::MainForm_Closing() {
    if (m_shutDownDone) return;
    m_shutDownDone = true;

    // First phase: any failure ends this phase only.
    try {
        if (m_largeStatusView) {
            m_largeStatusView->close();
            delete m_largeStatusView;
            m_largeStatusView = nullptr;
        }
        // Before start-up has read the settings there is nothing of this run
        // to keep, and the defaults must not replace what is stored.
        if (m_settingsRead) StoreWindowSettings();
        // An adapter that answers does so within milliseconds; one that has
        // gone silent must not keep the process from ending within a second.
        Device().DeactivateLibraryFeatures(400);
        StopLensProcessing();
        ReleaseLensPollTimer();
    } catch (const std::exception& e) {
        LogLine(std::string("Shut-down: ") + e.what(), 2);
    } catch (...) {
        LogLine("Shut-down: unknown failure", 2);
    }

    // Second phase: always runs. The engine is told first, so that a receive
    // pass still waiting for the rest of a line (up to the added latency)
    // ends now rather than holding the exit.
    try {
        m_core->ShutDownEngine();
    } catch (...) {}
    DebugPrintWithLogging("****************************** Application Terminated at : " + LogDateTimeNow() +
                              " *********************************",
                          0, &m_logFile, m_programmaticEnableOfDebugLog);
    if (m_programmaticEnableOfDebugLog) {
        m_logFile.Flush();
        m_logFile.Close();
    }
    if (m_logFileMFG.IsOpen()) {
        m_logFileMFG.Flush();
        m_logFileMFG.Close();
    }
}

void MainForm::StoreWindowSettings() {
    const QPoint position = pos();
    RecordWindowPlacement(&m_appSettings, position.x(), position.y(), m_windowState);
    // The next run starts from the last good file; the user is told (once a
    // run) that this one's changes are lost.
    QString error;
    if (!m_core->SaveSettings(m_appSettings, &error)) WarnSettingsCannotBeSaved(error);
}

void MainForm::closeEvent(QCloseEvent* event) {
    if (!m_shutDownDone && ShutDownMustWait()) {
        // Closing is never cancelled, only put off until the work below has
        // unwound: the engine is told to end, so every wait and a running
        // search return at once and that is a matter of milliseconds.
        m_closeRequested = true;
        if (m_core->Firmware().Busy()) {
            // An upload ends after the block in flight has been answered and
            // leaves the adapter in its bootloader; the engine goes on until then.
            LogLine("(Closing during a library upload: it stops after the current block)", 2);
            m_core->Firmware().RequestStop();
        } else {
            m_core->Engine().RequestShutDown();
        }
        event->ignore();
        m_closeRetryTimer->start();
        return;
    }
    m_closeRequested = true;
    MainForm_Closing();
    event->accept();
    QMainWindow::closeEvent(event);
    emit ShutDownFinished();
}

}  // namespace TOVLensController
