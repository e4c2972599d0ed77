// The window as a client of the core's start-up and shut-down
// (core/lifecycle.cpp): the constructor only builds the window and hands the
// run to the core, which starts it from the event loop; the window's own
// steps are the hooks below, and a close is the core's stop request.
#include "ui/form/mainform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>

#include "app/appsettings.h"
#include "lens/lenssession.h"
#include "remote/controlserver.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/lens/aperturescale.h"
#include "ui/largestatusview.h"
#include "ui/mfgstatus.h"

namespace TOVLensController {

MainForm::MainForm(const std::vector<std::string>& args, QWidget* parent)
    : QMainWindow(parent), m_core(std::make_unique<AppCore>(*m_coreView)) {
    InitializeComponent();
    // The controllers exist as soon as their widgets do: keys reach the
    // window before start-up has run.
    CreateLensControls();
    CreateAccessoryPorts();
    CreateCollimation();
    CreateFirmwareUpdate();
    CreateFocusScaleAndPresets();
    m_controlServer = std::make_unique<remote::ControlServer>(*m_core);
    connect(m_core.get(), &AppCore::StartUpFinished, this, &MainForm::StartUpFinished);
    // A stop put off while work was on the stack has been carried out: the
    // window closes now.
    connect(m_core.get(), &AppCore::Finished, this, [this] {
        if (!m_inCloseEvent) close();
    });
    m_core->Start(args);
}

MainForm::~MainForm() {
    // A window released without being closed still ends the engine and the
    // logs in order.
    m_core->ShutDown();
    if (qApp) qApp->removeEventFilter(this);
}

bool MainForm::StartUpDone() const { return m_core->StartUpDone(); }
bool MainForm::ShutDownDone() const { return m_core->ShutDownDone(); }

void MainForm::CloseForTermination() {
    m_closeForTermination = true;
    close();
}

QString MainForm::CloseDuringUploadQuestion() {
    return QStringLiteral(
        "An upload is running. Closing now leaves the adapter without a library until the next update. Close "
        "anyway?");
}

void MainForm::closeEvent(QCloseEvent* event) {
    if (!m_core->ShutDownDone()) {
        // The library is erased once an upload has begun: the user decides
        // whether to leave the adapter without one. A termination signal
        // does not ask, nor a close that comes once the run is ending.
        const auto uploading = [this] {
            return m_core->Firmware().CurrentState().phase == FirmwareUpdate::Phase::Uploading;
        };
        if (!m_closeForTermination && !m_core->StopRequested() && uploading()) {
            const auto answer =
                QMessageBox::question(this, QStringLiteral("Library Upload"), CloseDuringUploadQuestion(),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            // A termination meanwhile has asked for the end already.
            if (answer != QMessageBox::Yes && !m_core->StopRequested()) {
                event->ignore();
                return;
            }
        }
        // Closing is otherwise never cancelled, only put off until the work
        // on the stack has unwound (the core then ends the run and closes
        // the window again).
        m_inCloseEvent = true;
        m_core->RequestStop(m_closeForTermination ? AppCore::StopCause::Termination : AppCore::StopCause::Close);
        m_inCloseEvent = false;
        if (!m_core->ShutDownDone()) {
            event->ignore();
            return;
        }
    }
    event->accept();
    QMainWindow::closeEvent(event);
    emit ShutDownFinished();
}

// ---- the window's steps of the sequence (MainForm::CoreView's hooks)

void MainForm::ResetForStartUp() {
    m_largeStatusView = nullptr;
    grpFunctions->setEnabled(false);
    grpFocus->setEnabled(false);
    grpMiscControls->setEnabled(false);
    grpAperture->setEnabled(false);
    cmdCollimateLens->setEnabled(false);

    // The sliders' user moves.
    connect(trkAperture, &CustomTrackBar::Scroll, this, [this] { trkAperture_Scroll(); });
    connect(trkFocus, &CustomTrackBar::Scroll, this, [this] { trkFocus_Scroll(); });
    connect(trkZoom, &CustomTrackBar::Scroll, this, [this] { trkZoom_Scroll(); });
    connect(cmdFindDevice, &CustomButton::Click, this, [this] { cmdFindDevice_Click(); });
    connect(cmdScanAllDevices, &CustomButton::Click, this, [this] { cmdScanAllDevices_Click(); });
}

void MainForm::ShowLogCannotBeOpened(RunLog log, const QString& error) {
    const QString text = (log == RunLog::Debug ? QStringLiteral("Unable to open debug log file - ")
                                               : QStringLiteral("Unable to open manufacturing log file - ")) +
                         error;
    QMessageBox::warning(this, QStringLiteral("File error"), text);
}

void MainForm::ShowDebugLogState(bool on, const QString& path) {
    if (on) {
        lblDebugInfo->setText(QStringLiteral("Debugging to ") + path);
        lblDebugInfo->show();
    } else {
        lblDebugInfo->hide();
    }
}

void MainForm::TakeSettings() {
    UpdateUnitLabels();

    // Collapsible sections from "WindowState". A missing or malformed value
    // shows every section.
    CreateCollapseEntries(false);
    m_windowState = WindowStateFromSettings(&m_core->Settings().dictionary);
    for (int i = 0; i < static_cast<int>(m_collapseEntries.size()); ++i)
        m_collapseEntries[i].m_state = ((m_windowState >> i) & 1) != 0;
    UpdateWindowItems(false);

    PlaceWindowFromSettings();
}

void MainForm::PlaceWindowFromSettings() {
    auto centre = [this] {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    };
    centre();
    if (const std::optional<std::pair<int, int>> stored = StoredWindowPosition(&m_core->Settings().dictionary))
        move(stored->first, stored->second);
    // A position stored on another (or a larger) screen, or a window larger
    // than this screen, still leaves the whole window within reach.
    KeepWindowOnScreen();
}

void MainForm::ShowManufacturingStatus() {
    if (!m_mfgStatus) m_mfgStatus = new MFGStatus(this);
    m_mfgStatus->show();
    m_mfgStatus->raise();
    m_mfgStatus->activateWindow();
}

void MainForm::PostManufacturingStatus(const QString& text) {
    if (m_mfgStatus) m_mfgStatus->PostString(text);
}

void MainForm::LastLookBeforeShutDown(SettingsDictionary& settings) {
    if (m_largeStatusView) {
        m_largeStatusView->close();
        delete m_largeStatusView;
        m_largeStatusView = nullptr;
    }
    const QPoint position = pos();
    RecordWindowPlacement(&settings, position.x(), position.y(), m_windowState);
}

// ---- settings

void MainForm::WarnSettingsCannotBeSaved(const QString& text) {
    std::fprintf(stderr, "tov-device-interface: %s\n", text.toLocal8Bit().constData());
    lblSettingsInfo->setToolTip(text);
    lblSettingsInfo->show();
}

void MainForm::TestSettings() {
    ShowSettingsApplied();
    m_core->TestSettings();
}

}  // namespace TOVLensController
