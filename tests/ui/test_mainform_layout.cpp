// The real main window's frame, offscreen: collapsing and expanding sections,
// the zoom section, the stored section states, the menus, the large status
// window and the About box.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <memory>

#include "app/settings.h"
#include "lens/aperturecontrol.h"
#include "tests/support/formaccess.h"
#include "tests/support/mainformtestaccess.h"
#include "ui/aboutform.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"
#include "ui/largestatusview.h"
#include "update/versionrules.h"

using TOVLensController::MainForm;

namespace {

// Tests get a started window from Make, drive it through its public calls, its named controls or
// simulated mouse input, and then compare geometry and state. CollapseEntries gives the five
// sections, each with a frame, a button and a caption, and Snapshot copies their positions so that
// the layout before and after a toggle can be compared. Designed converts unscaled sizes to the
// window's own scale, which keeps the expected values free of fixed pixel counts. Make selects the
// settings store before it builds the window, because start-up already reads from it.
struct SectionSnapshot {
    QList<int> groupY, buttonY, labelY;
    QSize size;
};

// Copies plain numbers, not widget pointers, so a snapshot keeps its values when the window is
// toggled afterwards. Index i in each list is section i.
SectionSnapshot Snapshot(const MainForm& f) {
    SectionSnapshot s;
    for (const auto& e : f.CollapseEntries()) {
        s.groupY << e.m_group->y();
        s.buttonY << e.m_button->y();
        s.labelY << e.m_label->y();
    }
    s.size = f.size();
    return s;
}

// Stands in for the browser: QDesktopServices calls the slot by its name, given as a string, so
// renaming Open without changing that string fails at run time and not at compile time.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};

// Cuts the fraction off and does not round: 677 at a scale of 1.5 is 1015.5 and gives 1015, where
// rounding would give 1016.
int Designed(double scale, int value) { return static_cast<int>(std::trunc(value * scale)); }

}  // namespace

class TestMainFormLayout : public QObject {
    Q_OBJECT
private:
    // Holds the settings files and is passed to the window as its log directory. It is deleted
    // together with the test object, after the last test.
    QTemporaryDir m_dir;

    // Raised before use, so the first window gets settings1.ini and no file name comes up twice in
    // a run.
    int m_stores = 0;

    // Every window starts from a store of its own, so that what one test's
    // shut-down writes never reaches the next.
    std::unique_ptr<MainForm> Make(const QString& windowState = QString()) {
        Prefs::Settings::UseFile(m_dir.path() + QStringLiteral("/settings%1.ini").arg(++m_stores));
        // A null string leaves the key out of the store, which is how the "missing" row differs
        // from one that stores a value such as "0".
        if (!windowState.isNull()) {
            // The whole dictionary is read, extended and written back, so that the other settings
            // stay as they were.
            SettingsDictionary d = Prefs::Settings::RetrieveSettings();
            d.insert(QStringLiteral("WindowState"), windowState);
            Prefs::Settings::SetSettings(d);
        }
        auto form = std::make_unique<MainForm>(
            std::vector<std::string>{"-noautodetect", ("-logdir" + m_dir.path()).toStdString()});
        // Start-up, which reads the settings and lays the sections out, runs
        // from the event loop.
        if (!QTest::qWaitFor([&] { return form->StartUpDone(); }, 10000)) qWarning("start-up did not finish");
        return form;
    }

private slots:
    // QTest runs this before the other tests and skips them if it fails, so they can rely on the
    // directory.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void designedSize() {
        auto f = Make();
        // One bit per section, with bit i for section i: 31 is binary 11111, all five expanded.
        QCOMPARE(f->WindowState(), std::int64_t{31});
        // The scale is the real width of the focus bar over its designed 730, so a bar 1095 pixels
        // wide means 1.5.
        QCOMPARE(f->GraphicsScale(), Control<CustomTrackBar>(*f, "trkFocus")->width() / 730.0);
        QCOMPARE(f->size(), QSize(Designed(f->GraphicsScale(), 780), Designed(f->GraphicsScale(), 677)));
        QCOMPARE(f->minimumSize(), f->maximumSize());  // fixed size
        // Sections are stacked without overlap, inside the window.
        for (int i = 1; i < 5; ++i) {
            const QWidget* above = f->CollapseEntries()[i - 1].m_group;
            // bottom() is the last pixel row inside a rectangle. A frame at y 10 with height 20
            // has bottom 29, so the next one may start at 30 and the strict comparison still
            // holds.
            QVERIFY(above->geometry().bottom() < f->CollapseEntries()[i].m_group->y());
        }
        QVERIFY(Control<QGroupBox>(*f, "grpMiscControls")->geometry().bottom() < f->centralWidget()->height());
    }

    void collapsedCaptionShowsTheSectionDisabled() {
        auto f = Make();
        QLabel* caption = Control<QLabel>(*f, "lblFunctions");
        const QColor enabledColour = caption->palette().color(QPalette::Active, caption->foregroundRole());
        // Picks the palette group by the label's present state, and reads it anew at each call, so
        // the same lambda serves before and after the section is enabled.
        auto shownColour = [caption] {
            return caption->palette().color(caption->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                            caption->foregroundRole());
        };
        QVERIFY(!Control<QGroupBox>(*f, "grpFunctions")->isEnabled());  // no device yet
        f->ToggleCollapseSection(1);
        // isVisibleTo tells whether the caption would show if the window did. The test never shows
        // the window, so isVisible would not answer this.
        QVERIFY(caption->isVisibleTo(f.get()));
        QVERIFY(!caption->isEnabled());
        QVERIFY(shownColour() != enabledColour);
        // A device found while the section is collapsed enables it: the
        // caption follows at once, and back.
        Control<QGroupBox>(*f, "grpFunctions")->setEnabled(true);
        QVERIFY(caption->isEnabled());
        QCOMPARE(shownColour(), enabledColour);
        Control<QGroupBox>(*f, "grpFunctions")->setEnabled(false);
        QVERIFY(!caption->isEnabled());
        f->close();
    }

    void collapsingMovesLaterSectionsAndRestoresExactly_data() {
        QTest::addColumn<int>("section");
        for (int i = 0; i < 5; ++i) QTest::newRow(qPrintable(QStringLiteral("section %1").arg(i))) << i;
    }
    void collapsingMovesLaterSectionsAndRestoresExactly() {
        QFETCH(int, section);
        auto f = Make();
        const SectionSnapshot designed = Snapshot(*f);
        // Read before the toggle as the height the section should give up. Were it zero, the
        // position checks below would pass without anything having moved.
        const int size = static_cast<int>(f->CollapseEntries()[section].m_size);
        QVERIFY(size > 0);

        f->ToggleCollapseSection(section);
        const SectionSnapshot collapsed = Snapshot(*f);
        for (int i = 0; i < 5; ++i) {
            // Only the sections below the toggled one move up. With section 2 collapsed and a size
            // of 100, sections 0 to 2 keep their place and 3 and 4 rise by 100; the hidden frame
            // itself does not move.
            const int shift = i > section ? size : 0;
            QCOMPARE(collapsed.groupY[i], designed.groupY[i] - shift);
            QCOMPARE(collapsed.buttonY[i], designed.buttonY[i] - shift);
            QCOMPARE(collapsed.labelY[i], designed.labelY[i] - shift);
        }
        QCOMPARE(collapsed.size, designed.size - QSize(0, size));
        const auto& e = f->CollapseEntries()[section];
        QVERIFY(!e.m_group->isVisibleTo(f.get()));
        QVERIFY(e.m_label->isVisibleTo(f.get()));
        // Clears the section's own bit and no other: for section 1 this is 31 - 2 = 29.
        QCOMPARE(f->WindowState(), std::int64_t{31 & ~(1 << section)});
        // The caption row stays inside the window.
        QVERIFY(e.m_button->geometry().bottom() < f->centralWidget()->height());

        // The second toggle must bring back the very same numbers, so that repeated use cannot
        // make the layout drift.
        f->ToggleCollapseSection(section);
        const SectionSnapshot restored = Snapshot(*f);
        QCOMPARE(restored.groupY, designed.groupY);
        QCOMPARE(restored.buttonY, designed.buttonY);
        QCOMPARE(restored.labelY, designed.labelY);
        QCOMPARE(restored.size, designed.size);
        QVERIFY(e.m_group->isVisibleTo(f.get()));
        QVERIFY(!e.m_label->isVisibleTo(f.get()));
        QCOMPARE(f->WindowState(), std::int64_t{31});
    }

    void collapsingEverySection() {
        auto f = Make();
        int total = 0;
        for (int i = 0; i < 5; ++i) {
            // Each size is added before its section is toggled, and the sum is what the window
            // must have lost in height at the end.
            total += static_cast<int>(f->CollapseEntries()[i].m_size);
            f->ToggleCollapseSection(i);
        }
        QCOMPARE(f->height(), Designed(f->GraphicsScale(), 677) - total);
        // The bits go one by one: 31, 30, 28, 24, 16, 0.
        QCOMPARE(f->WindowState(), std::int64_t{0});
        for (int i = 0; i < 5; ++i) {
            QVERIFY(f->CollapseEntries()[i].m_label->isVisibleTo(f.get()));
            // With all frames hidden the buttons are what is left of the stack, and they must
            // still follow each other without overlap.
            if (i > 0)
                QVERIFY(f->CollapseEntries()[i].m_button->y() >
                        f->CollapseEntries()[i - 1].m_button->geometry().bottom());
        }
        QVERIFY(Control<QToolButton>(*f, "cmdCollapse4")->geometry().bottom() < f->centralWidget()->height());
        // Out-of-range sections change nothing.
        f->ToggleCollapseSection(5);
        f->ToggleCollapseSection(-1);
        QCOMPARE(f->WindowState(), std::int64_t{0});
    }

    void triangleImagesFollowThePress() {
        auto f = Make();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        // QIcon has no comparison of its own, so icons are drawn at one fixed size and compared as
        // images.
        auto image = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); };
        const QImage down = image(QIcon(QStringLiteral(":/tov/collapse_down.png")));
        const QImage right = image(QIcon(QStringLiteral(":/tov/collapse_right.png")));
        const QImage angled = image(QIcon(QStringLiteral(":/tov/collapse_angled.png")));
        // If two of the pictures were equal, the checks below could not tell the states apart.
        QVERIFY(down != right && right != angled && down != angled);
        QCOMPARE(image(Control<QToolButton>(*f, "cmdCollapse1")->icon()), down);
        // Press and release are sent apart to see the state between them: the angled picture shows
        // while the button is held, and the release completes the click that collapses the
        // section.
        QTest::mousePress(Control<QToolButton>(*f, "cmdCollapse1"), Qt::LeftButton);
        QCOMPARE(image(Control<QToolButton>(*f, "cmdCollapse1")->icon()), angled);
        QTest::mouseRelease(Control<QToolButton>(*f, "cmdCollapse1"), Qt::LeftButton);
        QCOMPARE(image(Control<QToolButton>(*f, "cmdCollapse1")->icon()), right);
        QVERIFY(!f->CollapseEntries()[1].m_state);
        QTest::mouseClick(Control<QToolButton>(*f, "cmdCollapse1"), Qt::LeftButton);
        QCOMPARE(image(Control<QToolButton>(*f, "cmdCollapse1")->icon()), down);
        QVERIFY(f->CollapseEntries()[1].m_state);
        QCOMPARE(Control<QToolButton>(*f, "cmdCollapse1")->toolTip(),
                 QStringLiteral("Click the disclosure triangle to open or close this section."));
    }

    // Here the frame is enabled while its section is expanded, so the caption has to pick up the
    // state when the section is next collapsed, not through a change made while the caption is
    // showing.
    void captionFollowsTheSectionsEnabledState() {
        auto f = Make();
        f->ToggleCollapseSection(3);  // aperture: disabled until a lens is found
        QVERIFY(!Control<QLabel>(*f, "lblAperture")->isEnabled());
        f->ToggleCollapseSection(3);
        Control<QGroupBox>(*f, "grpAperture")->setEnabled(true);
        f->ToggleCollapseSection(3);
        QVERIFY(Control<QLabel>(*f, "lblAperture")->isEnabled());
    }

    void storedWindowStateAtStartUp_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<bool>>("expanded");
        QTest::newRow("missing") << QString() << QList<bool>{true, true, true, true, true};
        // 10 is binary 01010, so bits 1 and 3 are set and only those two sections start expanded.
        QTest::newRow("10") << "10" << QList<bool>{false, true, false, true, false};
        // Text that is not a number counts like a missing value and expands everything, whereas
        // "0" is a valid value that collapses everything.
        QTest::newRow("malformed") << "abc" << QList<bool>{true, true, true, true, true};
        QTest::newRow("0") << "0" << QList<bool>{false, false, false, false, false};
    }
    void storedWindowStateAtStartUp() {
        QFETCH(QString, stored);
        QFETCH(QList<bool>, expanded);
        auto f = Make(stored);
        int offset = 0;
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(f->CollapseEntries()[i].m_state, expanded[i]);
            QCOMPARE(f->CollapseEntries()[i].m_group->isVisibleTo(f.get()), expanded[i]);
            // Adds up the collapsed sections only. For "10" these are 0, 2 and 4, and the window
            // must be shorter by exactly their sizes.
            if (!expanded[i]) offset += static_cast<int>(f->CollapseEntries()[i].m_size);
        }
        QCOMPARE(f->height(), Designed(f->GraphicsScale(), 677) - offset);
    }

    void zoomSectionExpandsEverythingAndTakesTheLastPlace() {
        // 5 is binary 00101, so sections 1, 3 and 4 start collapsed. The later 31 therefore shows
        // that the switch really expanded them.
        auto f = Make(QStringLiteral("5"));
        // The designed position is taken from the entry because the frame's present y is no use
        // here: the collapsed sections 1 and 3 have already moved section 4 up.
        const int miscY = static_cast<int>(f->CollapseEntries()[4].m_originalFramePosition);
        // What identification of a newer-platform adapter does.
        TOVLensController::MainFormTestAccess::SetShowZoom(*f, true);
        // The flag is set first, then the entries are rebuilt so that the last one refers to the
        // zoom frame, and then the window is updated from them.
        f->CreateCollapseEntries(true);
        f->UpdateWindowItems(true);
        // The designed height is 725 with the zoom section in place of 677, which is 48 units more
        // before scaling.
        QCOMPARE(f->height(), Designed(f->GraphicsScale(), 725));
        QCOMPARE(f->WindowState(), std::int64_t{31});
        QCOMPARE(f->CollapseEntries()[4].m_group, static_cast<QWidget*>(Control<QGroupBox>(*f, "grpZoom")));
        QCOMPARE(Control<QGroupBox>(*f, "grpZoom")->y(), miscY);
        QVERIFY(Control<QGroupBox>(*f, "grpZoom")->isVisibleTo(f.get()));
        QVERIFY(!Control<QGroupBox>(*f, "grpMiscControls")->isVisibleTo(f.get()));
        QVERIFY(!Control<QLineEdit>(*f, "txtCurrentZoom")->isVisibleTo(f.get()));
        QVERIFY(!Control<QLabel>(*f, "lblCurrentFocalLength")->isVisibleTo(f.get()));
        QCOMPARE(Control<QLabel>(*f, "lblMisc")->text(), QStringLiteral("Zoom"));
        for (int i = 1; i < 5; ++i)
            QVERIFY(f->CollapseEntries()[i - 1].m_group->geometry().bottom() < f->CollapseEntries()[i].m_group->y());
        QVERIFY(Control<QGroupBox>(*f, "grpZoom")->geometry().bottom() < f->centralWidget()->height());

        // Collapsing the zoom section gives back its own size.
        const int zoomSize = static_cast<int>(f->CollapseEntries()[4].m_size);
        // The section gives up its frame's height less the row its button keeps, plus 5. A frame
        // of 200 with a button of 20 would give 185.
        QCOMPARE(zoomSize,
                 Control<QGroupBox>(*f, "grpZoom")->height() - Control<QToolButton>(*f, "cmdCollapse4")->height() + 5);
        f->ToggleCollapseSection(4);
        QCOMPARE(f->height(), Designed(f->GraphicsScale(), 725) - zoomSize);
        QCOMPARE(Control<QLabel>(*f, "lblMisc")->text(), QStringLiteral("Zoom"));
    }

    void menus_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("prefs") << "File"
                               << "Preferences..."
                               << "Ctrl+P" << true;
        QTest::newRow("configure") << "File"
                                   << "Configure Device..."
                                   << "" << false;
        QTest::newRow("large status") << "File"
                                      << "Show Large Status Window"
                                      << "Ctrl+W" << true;
        QTest::newRow("exit") << "File"
                              << "Exit"
                              << "Ctrl+Q" << true;
        QTest::newRow("about") << "Help"
                               << "About..."
                               << "F1" << true;
        QTest::newRow("updates") << "Help"
                                 << "Check For Updates..."
                                 << "" << true;
        QTest::newRow("uart") << "Help"
                              << "Test Lens Controller..."
                              << "" << false;
        QTest::newRow("feature") << "Help"
                                 << "Submit Feature Request..."
                                 << "" << true;
        QTest::newRow("bug") << "Help"
                             << "Submit Bug Report..."
                             << "" << true;
        QTest::newRow("lens") << "Help"
                              << "Submit Lens Report..."
                              << "" << true;
        QTest::newRow("web") << "Help"
                             << "Tarvik Engineering Website..."
                             << "" << true;
    }
    void menus() {
        QFETCH(QString, menu);
        QFETCH(QString, item);
        QFETCH(QString, shortcut);
        QFETCH(bool, enabled);
        auto f = Make();
        QMenu* m = nullptr;
        for (QAction* a : f->menuBar()->actions())
            if (a->menu() && a->text().remove(QLatin1Char('&')) == menu) m = a->menu();
        QVERIFY(m);
        QAction* found = nullptr;
        for (QAction* a : m->actions())
            if (QString(a->text()).remove(QLatin1Char('&')) == item) found = a;
        QVERIFY2(found, qPrintable(item));
        QCOMPARE(found->shortcut().toString(QKeySequence::PortableText), shortcut);
        QCOMPARE(found->isEnabled(), enabled);
    }

    void helpSeparatorsAndHiddenOptionsMenu() {
        auto f = Make();
        QStringList help;
        for (QAction* a : Control<QMenu>(*f, "helpToolStripMenuItem")->actions())
            help << (a->isSeparator() ? QStringLiteral("-") : QString(a->text()).remove(QLatin1Char('&')));
        QCOMPARE(help, (QStringList{"About...", "-", "Check For Updates...", "Test Lens Controller...", "-",
                                    "Submit Feature Request...", "Submit Bug Report...", "Submit Lens Report...", "-",
                                    "Tarvik Engineering Website..."}));
        for (QAction* a : f->menuBar()->actions()) QVERIFY(a->menu() != Control<QMenu>(*f, "optionsToolStripMenuItem"));
        QVERIFY(!Control<QAction>(*f, "extendedBaudSearchToolStripMenuItem")->isChecked());
        QVERIFY(!Control<QAction>(*f, "configureDeviceToolStripMenuItem1")->isEnabled());
        // The hidden toggle lasts for the run only.
        Control<QAction>(*f, "extendedBaudSearchToolStripMenuItem")->trigger();
        QVERIFY(f->Core().Settings().applied.checkExtendedBaudRates);
        Control<QAction>(*f, "extendedBaudSearchToolStripMenuItem")->trigger();
        QVERIFY(!f->Core().Settings().applied.checkExtendedBaudRates);
    }

    void everyMenuItemHasItsOwnAccessKey() {
        auto f = Make();
        for (const char* name : {"fileToolStripMenuItem", "helpToolStripMenuItem"}) {
            QSet<QChar> keys;
            for (QAction* a : Control<QMenu>(*f, name)->actions()) {
                if (a->isSeparator()) continue;
                const QKeySequence mnemonic = QKeySequence::mnemonic(a->text());
                QVERIFY2(!mnemonic.isEmpty(), qPrintable(a->text()));
                const QChar key = a->text().at(a->text().indexOf(QLatin1Char('&')) + 1).toLower();
                QVERIFY2(!keys.contains(key), qPrintable(a->text()));
                keys.insert(key);
            }
        }
    }

    void largeStatusWindowIsReused() {
        auto f = Make();
        // Set before the status window is opened, so that the check of its label shows that the
        // text is taken over on opening.
        Control<QLineEdit>(*f, "txtCurrentZoom")->setText(QStringLiteral("50mm"));
        Control<QAction>(*f, "showLargeStatusWindowToolStripMenuItem")->trigger();
        TOVLensController::LargeStatusView* first = f->LargeStatusWindow();
        QVERIFY(first);
        QCOMPARE(first->windowTitle(), QStringLiteral("Status"));
        QVERIFY(first->isVisible());
        QCOMPARE(first->lblFocalLength->text(), QStringLiteral("50mm"));
        QCOMPARE(Control<QLabel>(*first, "lblAperture")->text(),
                 QStringLiteral("f/") + f->Core().Aperture().CurrentApertureString());

        // The user's close only hides it; the menu brings the same one back.
        QVERIFY(first->close() || !first->isVisible());
        Control<QAction>(*f, "showLargeStatusWindowToolStripMenuItem")->trigger();
        QCOMPARE(f->LargeStatusWindow(), first);
        QVERIFY(first->isVisible());
        first->showMinimized();
        f->ShowLargeStatusWindow();
        QVERIFY(!first->isMinimized());

        // Shut-down releases it.
        QPointer<QWidget> watch(first);
        f->close();
        QVERIFY(!watch);
        QVERIFY(!f->LargeStatusWindow());
    }

    void aboutBox() {
        auto f = Make();
        QString title, version, link;
        // ShowAboutBox does not return until the box is closed, so the inspection is queued first
        // and runs inside the box's own event loop. It copies the texts out and then clicks OK,
        // which lets the call below return. If another window is active, the strings stay empty
        // and the comparisons fail.
        QTimer::singleShot(0, this, [&] {
            auto* about = qobject_cast<TOVLensController::x_AboutForm*>(QApplication::activeModalWidget());
            if (!about) return;
            title = about->windowTitle();
            version = about->lblVersion->text();
            link = about->lblWebSite->text();
            about->cmdOK->click();
        });
        f->ShowAboutBox();
        QCOMPARE(title, QStringLiteral("About TOV Device Interface"));
        QCOMPARE(version, QStringLiteral("V") + QString::fromStdString(GetApplicationVersion()));
        QCOMPARE(link, f->WebSiteAddress());
        QVERIFY(link.startsWith(QStringLiteral("https://")));
    }

    void webSiteOpensInTheBrowser() {
        auto f = Make();
        UrlCatcher catcher;
        // From here on https addresses go to the catcher and no browser is started. The handler is
        // removed again before the catcher goes out of scope.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
        Control<QAction>(*f, "tarvikEngineeringWebsiteToolStripMenuItem")->trigger();
        // From the About box, both the logo and the link open it too.
        QTimer::singleShot(0, this, [] {
            auto* about = qobject_cast<TOVLensController::x_AboutForm*>(QApplication::activeModalWidget());
            if (!about) return;
            QTest::mouseClick(Control<QLabel>(*about, "picLogo"), Qt::LeftButton);
            QTest::mouseClick(about->lblWebSite, Qt::LeftButton);
            about->cmdOK->click();
        });
        f->ShowAboutBox();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // Three openings are expected, all with the same address: the menu item, the logo and the
        // link.
        QCOMPARE(catcher.urls, (QList<QUrl>(3, QUrl(f->WebSiteAddress()))));

        // A configured address takes the place of the built-in one.
        TOVLensController::MainFormTestAccess::ChangeAppSetting(*f, QStringLiteral("WebSiteAddress"),
                                                                QStringLiteral("https://support.example/"));
        // The running window must give the new address at once, without a restart.
        QCOMPARE(f->WebSiteAddress(), QStringLiteral("https://support.example/"));
    }

    void readOnlyBoxesHandTheFocusBack() {
        auto f = Make();
        f->show();
        // A click can move the focus only in a window that is really on the screen, so the test
        // waits for that first.
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        QTest::mouseClick(Control<QLineEdit>(*f, "txtPort"), Qt::LeftButton);
        // The focus may move on after the click has returned, so the check is repeated for up to
        // two seconds. The cast gives both sides the same pointer type, which QCOMPARE needs.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(),
                                  static_cast<QWidget*>(Control<QLabel>(*f, "lblDetectedUnit")), 2000);
    }
};

QTEST_MAIN(TestMainFormLayout)
#include "test_mainform_layout.moc"
