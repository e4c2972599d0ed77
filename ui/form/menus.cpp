// Menus of the main window, the About box, the large status window and the
// maker's web site.
#include "ui/form/mainform.h"

#include <QAction>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <QWindow>

#include <initializer_list>
#include <utility>

#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "ui/aboutform.h"
#include "ui/largestatusview.h"
#include "update/versionrules.h"

namespace TOVLensController {

namespace {
// The maker's web site when the settings name none ("WebSiteAddress").
const char* const kDefaultWebSiteAddress = "https://www.tarvikengineering.example/";
}  // namespace

// Works in three passes: creates the menus and items, names them, then connects them. The naming
// loop dereferences each pointer it lists, so a new item has to be created before that loop. It is
// meant to run once per window, since a second call would add another File and Help menu to the
// same bar and overwrite the fields. The fields only point at the items: Qt's parent ownership
// frees the actions with their menus and the menus with the window.
void MainForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    // Keeps the bar inside the window on platforms that would otherwise move it into the desktop's
    // global menu bar, such as macOS.
    bar->setNativeMenuBar(false);

    fileToolStripMenuItem = bar->addMenu(QStringLiteral("&File"));
    preferencesToolStripMenuItem = fileToolStripMenuItem->addAction(QStringLiteral("&Preferences..."));
    preferencesToolStripMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    configureDeviceToolStripMenuItem = fileToolStripMenuItem->addAction(QStringLiteral("&Configure Device..."));
    // Starts greyed out, and nothing in this function enables it. Its twin in the options menu
    // starts the same way and opens the same dialog, so code that switches one has to switch the
    // other to keep them alike.
    configureDeviceToolStripMenuItem->setEnabled(false);
    showLargeStatusWindowToolStripMenuItem =
        fileToolStripMenuItem->addAction(QStringLiteral("Show &Large Status Window"));
    showLargeStatusWindowToolStripMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    fileToolStripMenuItem->addSeparator();
    exitToolStripMenuItem = fileToolStripMenuItem->addAction(QStringLiteral("E&xit"));
    // The desktop's own keys for leaving a program and for its help, where
    // the window names none: Ctrl+Q, and F1 for the About box.
    exitToolStripMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    helpToolStripMenuItem = bar->addMenu(QStringLiteral("&Help"));
    aboutToolStripMenuItem = helpToolStripMenuItem->addAction(QStringLiteral("&About..."));
    aboutToolStripMenuItem->setShortcut(QKeySequence(Qt::Key_F1));
    helpToolStripMenuItem->addSeparator();
    checkForUpdatesToolStripMenuItem = helpToolStripMenuItem->addAction(QStringLiteral("Check For &Updates..."));
    testLensControllerToolStripMenuItem = helpToolStripMenuItem->addAction(QStringLiteral("&Test Lens Controller..."));
    testLensControllerToolStripMenuItem->setEnabled(false);
    helpToolStripMenuItem->addSeparator();
    submitFeatureRequestToolStripMenuItem =
        helpToolStripMenuItem->addAction(QStringLiteral("Submit &Feature Request..."));
    submitBugReportToolStripMenuItem = helpToolStripMenuItem->addAction(QStringLiteral("Submit &Bug Report..."));
    submitLensReportToolStripMenuItem = helpToolStripMenuItem->addAction(QStringLiteral("Submit &Lens Report..."));
    helpToolStripMenuItem->addSeparator();
    tarvikEngineeringWebsiteToolStripMenuItem =
        helpToolStripMenuItem->addAction(QStringLiteral("Tarvik Engineering &Website..."));

    // Kept for its items' state; never shown in the menu bar.
    optionsToolStripMenuItem = new QMenu(QStringLiteral("Options"), this);
    optionsToolStripMenuItem->setObjectName(QStringLiteral("optionsToolStripMenuItem"));
    extendedBaudSearchToolStripMenuItem = optionsToolStripMenuItem->addAction(QStringLiteral("Extended Baud Search"));
    extendedBaudSearchToolStripMenuItem->setCheckable(true);
    // Setting the mark from code does not emit triggered, so the handler connected below does not
    // run. Code that changes the mark later has to pass the new value to the core itself.
    extendedBaudSearchToolStripMenuItem->setChecked(false);
    configureDeviceToolStripMenuItem1 = optionsToolStripMenuItem->addAction(QStringLiteral("Configure Device..."));
    configureDeviceToolStripMenuItem1->setEnabled(false);

    // Each menu and item is named after its field, so that it can be found by it.
    for (const auto& [item, name] : std::initializer_list<std::pair<QObject*, const char*>>{
             {fileToolStripMenuItem, "fileToolStripMenuItem"},
             {helpToolStripMenuItem, "helpToolStripMenuItem"},
             {preferencesToolStripMenuItem, "preferencesToolStripMenuItem"},
             {configureDeviceToolStripMenuItem, "configureDeviceToolStripMenuItem"},
             {showLargeStatusWindowToolStripMenuItem, "showLargeStatusWindowToolStripMenuItem"},
             {exitToolStripMenuItem, "exitToolStripMenuItem"},
             {aboutToolStripMenuItem, "aboutToolStripMenuItem"},
             {checkForUpdatesToolStripMenuItem, "checkForUpdatesToolStripMenuItem"},
             {testLensControllerToolStripMenuItem, "testLensControllerToolStripMenuItem"},
             {submitFeatureRequestToolStripMenuItem, "submitFeatureRequestToolStripMenuItem"},
             {submitBugReportToolStripMenuItem, "submitBugReportToolStripMenuItem"},
             {submitLensReportToolStripMenuItem, "submitLensReportToolStripMenuItem"},
             {tarvikEngineeringWebsiteToolStripMenuItem, "tarvikEngineeringWebsiteToolStripMenuItem"},
             {extendedBaudSearchToolStripMenuItem, "extendedBaudSearchToolStripMenuItem"},
             {configureDeviceToolStripMenuItem1, "configureDeviceToolStripMenuItem1"}})
        item->setObjectName(QLatin1String(name));

    // Passing the window as context object ends these connections when it is destroyed, so no
    // handler runs on a dead window.
    connect(preferencesToolStripMenuItem, &QAction::triggered, this, [this] { preferencesToolStripMenuItem_Click(); });
    connect(configureDeviceToolStripMenuItem, &QAction::triggered, this,
            [this] { configureDeviceToolStripMenuItem_Click(); });
    connect(configureDeviceToolStripMenuItem1, &QAction::triggered, this,
            [this] { configureDeviceToolStripMenuItem_Click(); });
    connect(showLargeStatusWindowToolStripMenuItem, &QAction::triggered, this, [this] { ShowLargeStatusWindow(); });
    // Goes through close() and so through closeEvent, which gives Exit the same path as the
    // window's own close button, including a close that is refused there.
    connect(exitToolStripMenuItem, &QAction::triggered, this, [this] { close(); });
    connect(aboutToolStripMenuItem, &QAction::triggered, this, [this] { ShowAboutBox(); });
    connect(checkForUpdatesToolStripMenuItem, &QAction::triggered, this,
            [this] { checkForUpdatesToolStripMenuItem_Click(); });
    connect(testLensControllerToolStripMenuItem, &QAction::triggered, this,
            [this] { testLensControllerToolStripMenuItem_Click(); });
    // The report kind travels as a bare number: 0 for a feature request, 1 for a bug, 2 for a lens
    // report. The three connections and the handler have to agree on it.
    connect(submitFeatureRequestToolStripMenuItem, &QAction::triggered, this,
            [this] { submitReportToolStripMenuItem_Click(0); });
    connect(submitBugReportToolStripMenuItem, &QAction::triggered, this,
            [this] { submitReportToolStripMenuItem_Click(1); });
    connect(submitLensReportToolStripMenuItem, &QAction::triggered, this,
            [this] { submitReportToolStripMenuItem_Click(2); });
    connect(tarvikEngineeringWebsiteToolStripMenuItem, &QAction::triggered, this, [this] { OpenWebSite(); });
    // QAction toggles its own check mark; the search follows it for this run.
    connect(extendedBaudSearchToolStripMenuItem, &QAction::triggered, this,
            [this](bool checked) { m_core->SetExtendedBaudSearch(checked); });
}

// Reads the setting anew on each call, so a changed address counts from the next use. Trimming
// comes before the test for empty: a setting of three blanks yields the default, and blanks around
// a real address are dropped.
QString MainForm::WebSiteAddress() const {
    const QString configured = m_core->Settings().dictionary.value(QStringLiteral("WebSiteAddress")).trimmed();
    return configured.isEmpty() ? QString::fromLatin1(kDefaultWebSiteAddress) : configured;
}

// Serves both the Help menu item and the About box, so the two open the same address.
void MainForm::OpenWebSite() { QDesktopServices::openUrl(QUrl(WebSiteAddress())); }

// The dialog lives on the stack and exec() blocks here in its own event loop until it is closed.
// The signal therefore has to be connected before exec(), and a request for the web site is
// handled while the box is still open.
void MainForm::ShowAboutBox() {
    x_AboutForm about(QString::fromStdString(GetApplicationVersion()), WebSiteAddress(), this);
    connect(&about, &x_AboutForm::WebSiteRequested, this, [this] { OpenWebSite(); });
    about.exec();
}

void MainForm::ShowLargeStatusWindow() {
    // The view is created on the first call and reused afterwards, with the window as its parent.
    // Code that destroys it earlier has to reset the pointer to null, or the next call would use a
    // dead object.
    if (!m_largeStatusView) {
        m_largeStatusView = new LargeStatusView(this);
        m_largeStatusView->setWindowIcon(windowIcon());
    }
    UpdateUnitLabels();
    // Copies what the main window's box shows at this moment. Both readings are set before show(),
    // so a reopened view does not first appear with old values.
    m_largeStatusView->SetFocalLength(txtCurrentZoom->text());
    // Only the prefix is added here: a controller string of "2.8" is shown as "f/2.8", an empty
    // one as "f/" alone.
    m_largeStatusView->SetAperture(QStringLiteral("f/") + m_core->Aperture().CurrentApertureString());
    // show() alone would leave a minimized view minimized, so it is restored first. Of the calls
    // that follow, raise() brings it above other windows and activateWindow() asks for the
    // keyboard focus.
    if (m_largeStatusView->isMinimized()) m_largeStatusView->showNormal();
    m_largeStatusView->show();
    m_largeStatusView->raise();
    m_largeStatusView->activateWindow();
}

}  // namespace TOVLensController
