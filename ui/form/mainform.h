#pragma once
// The program's main window. One class for the whole window; its member
// functions are defined in the form/ file of their concern, and each group
// below names that file:
//   ui/form/       construction and layout, collapsible sections, menus,
//                  keys and clicks before the controls,
//                  about box, large status window, web site
//   ui/form/app/      the window's steps of the core's start-up and shut-down
//   ui/form/lens/     what the device connection and the lens session show,
//                  focus, aperture and zoom, focus scale and presets
// The window is one client of the application core (core/appcore.h), which
// owns the engine, the sessions, the controllers, the logs, the settings and
// the run's start-up and shut-down: the window draws their state and turns
// its controls' events into their intents, and whoever needs a controller
// (a test, a dialog) reaches it through Core().
// Every field is private: the controls are found by their object names
// (tests/support/formaccess.h), the state is read through the accessors
// below, and tests arrange what they need through one seam
// (tests/support/mainformtestaccess.h). Public are the functions that other
// objects and tests call; the window's own steps and its controls' handlers
// are private, in the same groups.
#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/appsettings.h"
#include "app/logging.h"
#include "core/appcore.h"
#include "core/coreclient.h"
#include "core/logpaths.h"
#include "lens/devicesession.h"
#include "lens/lenssession.h"
#include "update/firmwareupdate.h"

class QAction;
namespace remote {
class ControlServer;
}
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QComboBox;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QTimer;
class QToolButton;
class QWidget;
class QFrame;
class SerialComms;
class CustomTrackBar;
class CustomButton;
class CustomCheckBox;
class CustomRadioButton;
class FocusControl;
class ApertureControl;
class ZoomControl;
struct FocusState;
struct ApertureState;
struct ZoomState;
class FocusScaleControl;
class PresetControl;

namespace TOVLensController {

struct AccessoryPortsState;
struct CollimationState;
namespace collimation {
struct Result;
}
class MFGStatus;
class UpdatesWindow;
class LargeStatusView;
class ControllerTestView;
class ApertureScale;
class PreferencesForm;

// One collapsible section of the window.
struct CollapseManagerEntry {
    QLabel* m_label = nullptr;        // caption shown while collapsed
    QToolButton* m_button = nullptr;  // disclosure triangle
    QWidget* m_group = nullptr;       // the section control
    std::uint32_t m_size = 0;         // height given back when collapsed
    bool m_state = true;              // expanded
    std::uint32_t m_originalFramePosition = 0;
    std::uint32_t m_originalButtonPosition = 0;
    std::uint32_t m_originalLabelPosition = 0;
};

class MainForm : public QMainWindow {
    Q_OBJECT
public:
    // `args` is the command line without the program name. The constructor
    // builds the window; the core's start-up (AppCore::StartUp, with the
    // automatic device search) runs from the event loop, StartUpFinished
    // tells its end.
    explicit MainForm(const std::vector<std::string>& args, QWidget* parent = nullptr);
    ~MainForm() override;

    // What the window shows and holds, for its dialogs and for tests.
    // The application core the window is a client of (core/appcore.h): the
    // engine, the sessions and the controllers are reached through it.
    AppCore& Core() { return *m_core; }
    remote::ControlServer& ControlServer() { return *m_controlServer; }
    const AppCore& Core() const { return *m_core; }
    // One bit per section, set while it is expanded.
    std::int64_t WindowState() const { return m_windowState; }
    // Designed pixels to screen pixels.
    double GraphicsScale() const { return m_graphicsScale; }
    const std::vector<CollapseManagerEntry>& CollapseEntries() const { return m_collapseEntries; }
    // The window shows the zoom section (the newer platform's layout).
    bool ShowsZoom() const { return m_showZoom; }
    LargeStatusView* LargeStatusWindow() const { return m_largeStatusView; }
    // The UART test window, null until the menu first opened it.
    ControllerTestView* ControllerTestWindow() const { return m_controllerTestView; }
    MFGStatus* ManufacturingStatusWindow() const { return m_mfgStatus; }
    // A port selection sends nothing now (a flags report sets the ports).
    bool GpioUpdatesDisabled() const;

    // ---------------------------- start-up and shut-down (ui/form/app/startup.cpp)
    // The core's run (AppCore::StartUpDone, AppCore::ShutDownDone).
    bool StartUpDone() const;
    bool ShutDownDone() const;
    // A termination signal closes the window: no question first, even
    // during a library upload (it stops after the block in flight).
    void CloseForTermination();
    // The question a close meets while a library upload runs.
    static QString CloseDuringUploadQuestion();
    // The preferences tested: the units redrawn, then the core's part.
    void TestSettings();
    // The preferences dialog while it is open (ui/form/app/preferences.cpp).
    PreferencesForm* OpenPreferencesForm() const { return m_preferencesForm; }

    // ---------------------------------------- window layout (ui/form/*.cpp)
    void CreateCollapseEntries(bool show_zoom);
    void UpdateWindowItems(bool show_zoom);
    void ToggleCollapseSection(int section);
    void ShowLargeStatusWindow();
    void ShowAboutBox();
    QString WebSiteAddress() const;

    // ------------------------------------------- library update (ui/form/firmware.cpp)
    // The update from a library the update checker has downloaded.
    void DoLibraryUpdateFromData(const QByteArray& bytes);

    // ----------------------------------- the update check (ui/form/updates.cpp)
    // The "Updates" window opened last, while it is open.
    UpdatesWindow* UpdateForm() const;

    // ------------- focus, aperture and zoom (ui/form/lens/lenscontrols.cpp; the
    // controllers in lens/focuscontrol.h, aperturecontrol.h, zoomcontrol.h)
    // The user moved the focus slider: the lens follows.
    void trkFocus_Scroll();
    // The f-number labels of the aperture slider (positions 1 .. n-1).
    std::vector<QLabel*> ApertureLabels() const;

signals:
    // Shut-down has finished; the process may end.
    void ShutDownFinished();
    // Start-up has run (or stopped early for a close).
    void StartUpFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Paints at most once a frame (ui/form/frames.cpp).
    bool event(QEvent* event) override;

private:
    // Tests change the few things they arrange through one seam
    // (tests/support/mainformtestaccess.h).
    friend struct MainFormTestAccess;

    // ---- the window's own steps and the handlers of its controls, by concern ----
    // ---------------------------- start-up and shut-down (ui/form/app/startup.cpp)
    // The window's steps of the core's sequence, in its order (CoreView's hooks).
    void ResetForStartUp();
    void ShowLogCannotBeOpened(RunLog log, const QString& error);
    // The lens session's state and title drawn, the lens chooser bound
    // (ui/form/lens/lensprocessing.cpp).
    void BindLensSession(LensSession& lens);
    void ShowDebugLogState(bool on, const QString& path);
    // The units, the sections' collapse state and the window's position
    // from the settings just read.
    void TakeSettings();
    void PlaceWindowFromSettings();
    // The settings were applied again: the units shown anew.
    void ShowSettingsApplied();
    // The command-file batch's results, in the manufacturing status window.
    void ShowManufacturingStatus();
    void PostManufacturingStatus(const QString& text);
    // The large status window closed, the window's placement recorded.
    void LastLookBeforeShutDown(SettingsDictionary& settings);
    // Once a run (the core says when): this run's settings cannot be saved.
    void WarnSettingsCannotBeSaved(const QString& text);
    // A line of the core's debug log.
    void LogLine(const std::string& s, int level) { m_core->Log(s, level); }

    // ------------------------- keys and clicks before the controls (ui/form/input.cpp)
    // Keys the window sees before its controls: the user's focus and
    // aperture keys first, then the debug-log toggle. The focused control
    // receives the press as well, except a text box a user's key acted on
    // (eventFilter). True when it acted.
    bool KeyDownHandler(const QString& keyText);
    // Takes the keyboard focus away from a read-only box.
    void FocusStealer();

    // ---------------------------------------- window layout (ui/form/*.cpp)
    void InitializeComponent();
    void CollapseButtonMouseDown(int section);
    void UpdateUnitLabels();
    void OpenWebSite();

    // The preferences dialog, modal; the core writes and applies its outcome
    // (ui/form/app/preferences.cpp).
    void preferencesToolStripMenuItem_Click();
    // "Configure Device..." (both entries): the dialog, then the core's write
    // (ui/form/configuration.cpp) with its message boxes.
    void configureDeviceToolStripMenuItem_Click();
    void ShowConfigurationWarning();
    void ShowConfigurationResult(ConfigurationResult result);
    void ShowConfigurationRunning(bool running);
    void ShowCommandLineConfigurationStarting();
    // Menu items whose windows belong to other concerns.
    void checkForUpdatesToolStripMenuItem_Click();
    void testLensControllerToolStripMenuItem_Click();
    void submitReportToolStripMenuItem_Click(int reportType);

    // ------------------------------- device connection (ui/form/lens/connection.cpp)
    void cmdFindDevice_Click();
    void cmdScanAllDevices_Click();
    // The chain scan's progress over the identity rows while it runs.
    void ShowChainScanProgress(const chainscan::ScanProgress& p);

    // --------------- the lens session's window side (ui/form/lens/lensprocessing.cpp)
    // The lens session's state drawn on the status panel.
    void ShowLensState(const LensState& s);

    // ---------------- the command line's library upload as the window shows
    // it (ui/form/firmware.cpp); the upload and its record are the core's.
    void ShowCommandLineUploadStarting();
    void ShowCommandLineUploadEnded(UploadResult result);
    void HideCommandLineUpload();

    // ------------- focus scale and presets (ui/form/lens/focusscale.cpp; the
    // controllers in lens/focusscale.h and lens/presets.h)
    void CreateFocusScaleAndPresets();
    // Redraws the distance labels in the current units.
    void RedoDistanceLabels();
    // Drawing the controllers' state: the scale on the focus slider, the
    // learning display, the read-out, the preset buttons and marks.
    void DoDistanceStopsGUI();
    void ShowGatheringDisplay(bool gathering);
    void ShowFocusScaleError(int failure);
    void ShowDistanceReadout();
    void RenderFocusTicks();
    void ShowPresets();
    // A focus scale is stored for the lens already: asks whether to replace it.
    bool ConfirmReplaceStoredScale();
    // The user's focus and aperture key assignments; true when `keyText` is
    // one (ui/form/input.cpp).
    bool HandleShortcutKey(const QString& keyText);
    // Which of the six (kShortcutSettings' order) the user gave `keyText`; -1: none.
    int UserShortcutOf(const QString& keyText) const;

    // ------------- focus, aperture and zoom (ui/form/lens/lenscontrols.cpp):
    // the controls bound to the controllers' state and intents.
    void CreateLensControls();
    // The accessory ports and the master mode (ui/form/lens/accessoryports.cpp).
    void CreateAccessoryPorts();
    void ShowAccessoryPorts(const AccessoryPortsState& s);
    // The collimation procedure (ui/form/lens/collimation.cpp).
    void CreateCollimation();
    void ShowCollimation(const CollimationState& s);
    void ShowCollimationResult(const collimation::Result& r);
    void trkAperture_Scroll();
    void trkZoom_Scroll();
    // The controllers' state drawn on their controls.
    void ShowFocusState(const FocusState& s);
    void ShowApertureState(const ApertureState& s);
    void ShowZoomState(const ZoomState& s);
    // The device connection's state (the core's) and what it makes usable,
    // together with the other states that switch the same controls off: a
    // library update, a collimation, the zoom controller's own enable.
    void ShowConnectionState(const ConnectionState& s);
    void ApplyDeviceControls();

    // ------------------------------------------- library update (ui/form/firmware.cpp)
    void CreateFirmwareUpdate();
    void ShowFirmwareUpdateState(const FirmwareUpdate::State& state);
    void cmdUpdateFirmware_Click();
    // Exactly one of the two: a non-empty path, or the bytes.
    void DoLibraryUpdate(const QString& path, const QByteArray& bytes);
    // The outcome's message box, for every result that has a text.
    void DoLibraryUploadError(UploadResult result);

    // The core with the engine, the sessions and the controllers: created
    // before the window's controls and shut down after everything else.
    class CoreView;
    std::unique_ptr<CoreClient> MakeCoreView();
    std::unique_ptr<CoreClient> m_coreView{MakeCoreView()};
    std::unique_ptr<AppCore> m_core;
    // The control API (off unless the preferences or "-control" ask for it):
    // it goes before the core does.
    std::unique_ptr<remote::ControlServer> m_controlServer;

    // The command-file batch's operator view.
    MFGStatus* m_mfgStatus = nullptr;
    PreferencesForm* m_preferencesForm = nullptr;

    // Layout.
    std::vector<CollapseManagerEntry> m_collapseEntries;
    std::int64_t m_windowState = 31;
    double m_graphicsScale = 1.0;
    // Scale the window was designed at this run (screen resolution).
    double m_designScale = 1.0;
    bool m_designedPositionsRecorded = false;
    LargeStatusView* m_largeStatusView = nullptr;
    ControllerTestView* m_controllerTestView = nullptr;
    bool m_showZoom = false;

    // The f-number labels drawn from the aperture controller's state.
    std::unique_ptr<ApertureScale> m_apertureLabels;
    // What the window draws of the focus scale and the presets.
    std::vector<QLabel*> m_distanceLabels;
    bool m_gatheringShown = false;
    std::optional<bool> m_readoutFormShown;  // infinity or a number
    QLabel* m_focusPresetTickMark = nullptr;
    QLabel* m_aperturePresetTickMark = nullptr;

    // What the window last drew of the collimation procedure.
    bool m_collimationShown = false;
    int m_collimationFocusRequests = 0;

    // The states that ApplyDeviceControls combines.
    ConnectionState m_connection;
    FirmwareUpdate::Phase m_firmwarePhase = FirmwareUpdate::Phase::Idle;
    // A write of the adapter's settings runs (the core's).
    bool m_configurationRunning = false;
    bool m_zoomEnabled = false;

    // The window's controls, each with the object name of its field; tests
    // find them by that name (tests/support/formaccess.h).
    // Status panel (section 0).
    QFrame* pnlStatus = nullptr;
    QLabel* lblStatus = nullptr;
    QToolButton* cmdCollapse0 = nullptr;
    QLabel* picLogo = nullptr;
    CustomButton* cmdFindDevice = nullptr;
    QLabel* lblDetectedUnit = nullptr;
    QLineEdit* txtLibraryName = nullptr;
    QLabel* lblDetectedLens = nullptr;
    QLineEdit* txtLensType = nullptr;
    QComboBox* cmbLenses = nullptr;
    QLabel* lblChooseLens = nullptr;
    QLabel* lblOnPort = nullptr;
    QLineEdit* txtPort = nullptr;
    QLabel* lblBaudRateCaption = nullptr;
    QLineEdit* txtBaudRate = nullptr;
    QLabel* lblHWRevCaption = nullptr;
    QLineEdit* txtHWRev = nullptr;
    QLabel* lblSWRevCaption = nullptr;
    QLineEdit* txtSWRev = nullptr;
    QLabel* lblSerialNumCaption = nullptr;
    QLineEdit* txtSerialNum = nullptr;
    QLabel* lblDebugInfo = nullptr;
    QLabel* lblSearchProblem = nullptr;  // why the last search found nothing, wrapped
    QLabel* lblChainScan = nullptr;      // where the chain scan is, while it runs
    QLabel* lblSettingsInfo = nullptr;

    // Functions (section 1).
    QGroupBox* grpFunctions = nullptr;
    QLabel* lblFunctions = nullptr;
    QToolButton* cmdCollapse1 = nullptr;
    CustomButton* cmdSyncFocus = nullptr;
    CustomButton* cmdFocusPreset = nullptr;
    CustomButton* cmdAperturePreset = nullptr;
    CustomButton* cmdDistanceStops = nullptr;
    CustomButton* cmdUpdateFirmware = nullptr;
    CustomButton* cmdCollimateLens = nullptr;
    CustomButton* cmdConfirmation = nullptr;
    CustomButton* cmdScanAllDevices = nullptr;
    QLabel* lblCollimationInstructions = nullptr;
    QLabel* lblDownloadText = nullptr;
    QProgressBar* pbarDownloadStatus = nullptr;

    // Focus (section 2).
    QGroupBox* grpFocus = nullptr;
    QLabel* lblFocus = nullptr;
    QToolButton* cmdCollapse2 = nullptr;
    CustomTrackBar* trkFocus = nullptr;
    QLabel* lblMinFocus = nullptr;
    QLabel* lblMaxFocus = nullptr;
    QLabel* lblInfinityFocusBar = nullptr;
    CustomCheckBox* chkEnableFocus = nullptr;
    QLabel* lblStepSize = nullptr;
    QLineEdit* txtFocusStep = nullptr;
    CustomButton* cmdLearnFocusStops = nullptr;
    QLabel* lblDistance = nullptr;
    QLineEdit* txtFocusDistance = nullptr;
    QLabel* lblManualFocus = nullptr;
    CustomButton* cmdRecallFocus = nullptr;

    // Aperture (section 3).
    QGroupBox* grpAperture = nullptr;
    QLabel* lblAperture = nullptr;
    QToolButton* cmdCollapse3 = nullptr;
    CustomTrackBar* trkAperture = nullptr;
    QLabel* lblMaxAperture = nullptr;
    QLabel* lblMinAperture = nullptr;
    CustomCheckBox* chkAllowAperture = nullptr;
    CustomButton* cmdApertureInitialize = nullptr;
    CustomButton* cmdRecallAperture = nullptr;
    QLabel* lblCurrentFocalLength = nullptr;
    QLineEdit* txtCurrentZoom = nullptr;

    // Miscellaneous or zoom (section 4).
    QGroupBox* grpMiscControls = nullptr;
    QLabel* lblMisc = nullptr;
    QToolButton* cmdCollapse4 = nullptr;
    QGroupBox* grpRA0 = nullptr;
    CustomRadioButton* rdbRA0Low = nullptr;
    CustomRadioButton* rdbRA0High = nullptr;
    CustomRadioButton* rdbRA0Input = nullptr;
    QLabel* lblRA0StateCaption = nullptr;
    QLabel* lblRA0State = nullptr;
    QGroupBox* grpRA1 = nullptr;
    CustomRadioButton* rdbRA1Low = nullptr;
    CustomRadioButton* rdbRA1High = nullptr;
    CustomRadioButton* rdbRA1Input = nullptr;
    QLabel* lblRA1StateCaption = nullptr;
    QLabel* lblRA1State = nullptr;
    CustomCheckBox* chkMaster = nullptr;
    QGroupBox* grpZoom = nullptr;
    CustomTrackBar* trkZoom = nullptr;
    QLabel* lblWide = nullptr;
    QLabel* lblTele = nullptr;
    CustomCheckBox* chkAllowZoom = nullptr;
    QLabel* lblCurrentFocalLength2 = nullptr;
    QLineEdit* txtCurrentZoom2 = nullptr;

    // Menus.
    QMenu* fileToolStripMenuItem = nullptr;
    QMenu* helpToolStripMenuItem = nullptr;
    QMenu* optionsToolStripMenuItem = nullptr;
    QAction* preferencesToolStripMenuItem = nullptr;
    QAction* configureDeviceToolStripMenuItem = nullptr;
    QAction* showLargeStatusWindowToolStripMenuItem = nullptr;
    QAction* exitToolStripMenuItem = nullptr;
    QAction* aboutToolStripMenuItem = nullptr;
    QAction* checkForUpdatesToolStripMenuItem = nullptr;
    QAction* testLensControllerToolStripMenuItem = nullptr;
    QAction* submitFeatureRequestToolStripMenuItem = nullptr;
    QAction* submitBugReportToolStripMenuItem = nullptr;
    QAction* submitLensReportToolStripMenuItem = nullptr;
    QAction* tarvikEngineeringWebsiteToolStripMenuItem = nullptr;
    QAction* extendedBaudSearchToolStripMenuItem = nullptr;
    QAction* configureDeviceToolStripMenuItem1 = nullptr;

    void BuildStatusPanel(QWidget* central);
    void BuildFunctionsGroup(QWidget* central);
    void BuildFocusGroup(QWidget* central);
    void BuildApertureGroup(QWidget* central);
    void BuildMiscGroup(QWidget* central);
    void BuildZoomGroup(QWidget* central);
    void BuildMenus();
    // Triangle button and caption of a section whose row starts at `top` (designed pixels).
    QToolButton* MakeCollapseButton(QWidget* parent, int section, int top);
    QLabel* MakeCaptionLabel(QWidget* parent, const QString& text, const char* name, int top);
    // Gives the window its designed client size, or what the screen leaves
    // of it (the content then scrolls).
    void ApplyWindowSize(const QSize& designed);
    // Fits the window to its screen again and moves it inside the screen.
    void KeepWindowOnScreen();
    QScrollArea* m_contentScroll = nullptr;
    QWidget* m_content = nullptr;  // the sections, at their designed size

    // In closeEvent: the core's end of the run closes the window only when
    // it came later.
    bool m_inCloseEvent = false;
    bool m_closeForTermination = false;
    // The command line's upload runs: its own label text stays.
    bool m_firmwareCommandLine = false;
    // At most one "Updates" window; a new check replaces it.
    QPointer<UpdatesWindow> m_updateForm;
    // The key press last offered at the focus widget, so that its way up to
    // the window is not looked at twice. Compared only, never dereferenced.
    const QEvent* m_keyEventSeen = nullptr;
    // The last paint of the window, and a paint waiting for its frame
    // (ui/form/frames.cpp).
    QElapsedTimer m_lastFrame;
    bool m_framePending = false;
};

}  // namespace TOVLensController
