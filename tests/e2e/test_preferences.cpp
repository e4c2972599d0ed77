// The preferences dialog against a connected adapter: keys assigned in the
// dialog move the simulated lens's focus and aperture from whichever control
// has the keyboard focus, also keys the menus have; the window is worked
// with the keyboard alone; the aperture speed reaches the adapter when OK is
// pressed; a port the dialog ignores is not searched, and one unplugged
// stays ignored.
#include <QtTest>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

#include "app/settings.h"
#include "device/commands.h"
#include "device/portnames.h"
#include "lens/connectionrules.h"
#include "lens/focuscontrol.h"
#include "tests/support/formaccess.h"
#include "tests/support/preferencesaccess.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/customtrackbar.h"

using namespace TOVLensController;

namespace {

int SimStatus(SimProcess& sim, const QString& field) {
    const QString status = sim.controlReply(QStringLiteral("status"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\b%1=(-?\\d+)").arg(field)).match(status);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

}  // namespace

class TestPreferences : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void assignedKeysMoveTheLensFromAnyControl();
    void theWindowWithTheKeyboardAlone();
    void apertureSpeedIsSentOnOk();
    void ignoredPortIsNotSearchedAndStaysIgnoredUnplugged();

private:
    std::unique_ptr<MainForm> Connect(const std::string& path, const std::vector<std::string>& extraArgs = {});
    void Seed(const QByteArray& text);

    QTemporaryDir m_configHome;
    SimProcess m_sim;
    std::unique_ptr<MainForm> m_form;
};

void TestPreferences::initTestCase() {
    QVERIFY(m_configHome.isValid());
    QVERIFY2(!qEnvironmentVariable("TOV_SIM").isEmpty(), "TOV_SIM names the simulator");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
}

void TestPreferences::cleanup() {
    m_form.reset();
    m_sim.stop();
    SetSerialPortListProvider({});
}

void TestPreferences::Seed(const QByteArray& text) {
    const QString file = Prefs::Settings::FilePath();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    Prefs::Settings::Reload();
}

std::unique_ptr<MainForm> TestPreferences::Connect(const std::string& path, const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args{"-noautodetect"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto f = std::make_unique<MainForm>(args);
    if (!QTest::qWaitFor([&] { return f->StartUpDone(); }, 10000)) qWarning("start-up did not finish");
    f->show();
    QApplication::setActiveWindow(f.get());
    SearchNow(f->Core(), {"-p" + path, "-b", "115200"});
    if (!QTest::qWaitFor([&] { return Control<QGroupBox>(*f, "grpFocus")->isEnabled(); }, 10000))
        qWarning("no lens detected");
    return f;
}

void TestPreferences::assignedKeysMoveTheLensFromAnyControl() {
    Seed("[Settings]\nAutoSearchOnStart=False\n");
    QVERIFY(m_sim.start({"--lens", "zoom"}));
    m_form = Connect(m_sim.ptyPath().toStdString());
    MainForm& f = *m_form;
    QVERIFY(f.Core().Device().Connected());
    QTRY_COMPARE_WITH_TIMEOUT(f.Core().Focus().LastValue(), 16383, 5000);

    // Ctrl+P is the dialog's own key and F1 the About box's: given to focus,
    // they are the user's.
    QVERIFY(WithPreferences(
        f,
        [](PreferencesForm& d) {
            AssignKey(d, "btnFocusInCourse", Qt::Key_P, Qt::ControlModifier);
            AssignKey(d, "btnFocusOutFine", Qt::Key_F1);
            AssignKey(d, "btnApertureClose", Qt::Key_C, Qt::AltModifier);
            AssignKey(d, "btnApertureOpen", Qt::Key_O, Qt::AltModifier);
        },
        true));
    QCOMPARE(f.Core().Settings().applied.focusInCourseString, QStringLiteral("Ctrl+P"));
    QApplication::setActiveWindow(&f);
    QVERIFY(QTest::qWaitForWindowActive(&f));

    auto* trk = Control<CustomTrackBar>(f, "trkFocus");
    Control<QLineEdit>(f, "txtFocusStep")->setText(QStringLiteral("50"));
    // The first move learns the lens's range; the reports that the dialog's
    // OK and the learning bring are in before the moves are counted. The
    // step is taken after it, since the range read after the learn sets it.
    QTest::keyClick(&f, Qt::Key_F1);
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().Focus().NeedToLearnStops(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(m_sim, QStringLiteral("focus")), trk->Value(), 10000);
    const int step = f.Core().Focus().FineFocusStep();
    QVERIFY(step > 0);
    int expected = trk->Value();
    for (const char* name : {"txtFocusStep", "trkFocus", "chkEnableFocus", "cmdFindDevice", "cmdCollapse2"}) {
        QWidget* w = Control<QWidget>(f, name);
        w->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), w);
        for (auto [key, modifiers, delta] :
             {std::tuple{Qt::Key_P, Qt::ControlModifier, -10 * step}, std::tuple{Qt::Key_F1, Qt::NoModifier, step}}) {
            QTest::keyClick(w, key, modifiers);
            expected += delta;
            QVERIFY2(!QApplication::activeModalWidget(), name);
            QCOMPARE(trk->Value(), expected);
            QTRY_COMPARE_WITH_TIMEOUT(SimStatus(m_sim, QStringLiteral("focus")), expected, 5000);
        }
    }

    // The aperture: two steps closed, one open; the first move initialises
    // the iris motor.
    const int iris = SimStatus(m_sim, QStringLiteral("iris"));
    QWidget* box = Control<QWidget>(f, "txtFocusStep");
    box->setFocus();
    QTest::keyClick(box, Qt::Key_C, Qt::AltModifier);
    QTest::keyClick(box, Qt::Key_C, Qt::AltModifier);
    QTest::keyClick(box, Qt::Key_O, Qt::AltModifier);
    QCOMPARE(Control<CustomTrackBar>(f, "trkAperture")->Value(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(SimStatus(m_sim, QStringLiteral("iris")) != iris, 5000);
    // The keys typed nothing into the box that had the focus.
    QCOMPARE(Control<QLineEdit>(f, "txtFocusStep")->text(), QStringLiteral("50"));
}

void TestPreferences::theWindowWithTheKeyboardAlone() {
    Seed("[Settings]\nAutoSearchOnStart=False\n");
    QVERIFY(m_sim.start({"--lens", "prime"}));
    m_form = Connect(m_sim.ptyPath().toStdString());
    MainForm& f = *m_form;
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // From the first control, Tab visits every control the window shows, in
    // reading order: section by section, top to bottom, left to right.
    Control<QWidget>(f, "cmdCollapse0")->setFocus(Qt::TabFocusReason);
    QStringList order;
    for (int i = 0; i < 40 && (order.isEmpty() || order.first() != QApplication::focusWidget()->objectName()); ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const QStringList expected{
        "cmdCollapse0",      "cmdFindDevice",    "txtLibraryName", "cmbLenses",        "txtPort",
        "txtBaudRate",       "txtHWRev",         "txtSWRev",       "txtSerialNum",     "cmdCollapse1",
        "cmdUpdateFirmware", "cmdDistanceStops", "cmdSyncFocus",   "cmdFocusPreset",   "cmdAperturePreset",
        "cmdCollapse2",      "trkFocus",         "chkEnableFocus", "txtFocusStep",     "cmdLearnFocusStops",
        "txtFocusDistance",  "cmdCollapse3",     "trkAperture",    "chkAllowAperture", "cmdApertureInitialize",
        "txtCurrentZoom",    "cmdCollapse4",     "rdbRA0Low",      "rdbRA1Low"};
    QStringList visible;
    for (const QString& name : order)
        if (Control<QWidget>(f, name.toLatin1().constData())->isVisible()) visible << name;
    QCOMPARE(visible, expected);
    // Nothing that is shown and enabled is left out of the chain.
    for (QWidget* w : f.findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        QVERIFY2(order.contains(w->objectName()), qPrintable(w->objectName()));
    }

    // Space on a triangle closes and opens its section.
    auto* triangle = Control<QToolButton>(f, "cmdCollapse2");
    triangle->setFocus(Qt::TabFocusReason);
    if (const QString dir = qEnvironmentVariable("TOV_SCREENSHOT_DIR"); !dir.isEmpty())
        QVERIFY(f.grab().save(dir + QStringLiteral("/mainform-triangle-focus.png")));
    QTest::keyClick(triangle, Qt::Key_Space);
    QVERIFY(!Control<QGroupBox>(f, "grpFocus")->isVisible());
    QTest::keyClick(triangle, Qt::Key_Space);
    QVERIFY(Control<QGroupBox>(f, "grpFocus")->isVisible());
    // The focus slider with its own arrow keys, the check box with Space.
    auto* trk = Control<CustomTrackBar>(f, "trkFocus");
    trk->setFocus(Qt::TabFocusReason);
    const int before = trk->Value();
    QTest::keyClick(trk, before > 0 ? Qt::Key_Left : Qt::Key_Right);
    QVERIFY(trk->Value() != before);
    auto* allow = Control<CustomCheckBox>(f, "chkEnableFocus");
    allow->setFocus(Qt::TabFocusReason);
    QTest::keyClick(allow, Qt::Key_Space);
    QVERIFY(!allow->Checked());
    // The menus: Alt+F opens "File".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(Control<QMenu>(f, "fileToolStripMenuItem")->isVisible(), 2000);
    QTest::keyClick(Control<QMenu>(f, "fileToolStripMenuItem"), Qt::Key_Escape);
}

void TestPreferences::apertureSpeedIsSentOnOk() {
    Seed("[Settings]\nAutoSearchOnStart=False\nApertureSpeed=2\n");
    QVERIFY(m_sim.start({"--lens", "prime"}));
    QTemporaryDir logs;
    m_form = Connect(m_sim.ptyPath().toStdString(), {"-logdir" + logs.path().toStdString(), "-debugfile", "d.txt"});
    MainForm& f = *m_form;
    QVERIFY(f.Core().Device().NewLibraryFeatures());
    const QByteArray sent =
        "Tx>>>:" + QByteArray::fromStdString(commands::ApertureSpeed(LibraryApertureSpeed(7)).substr(1));
    auto log = [&] {
        QFile file(logs.filePath(QStringLiteral("d.txt")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QVERIFY(WithPreferences(
        f, [](PreferencesForm& d) { Control<CustomTrackBar>(d, "trkApertureSpeed")->SetValue(7); }, true));
    QCOMPARE(f.Core().Settings().applied.apertureSpeed, 7);
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(sent), 5000);
}

void TestPreferences::ignoredPortIsNotSearchedAndStaysIgnoredUnplugged() {
    Seed("[Settings]\nAutoSearchOnStart=False\n");
    QVERIFY(m_sim.start({"--lens", "prime"}));
    const std::string port = "Simulated Adapter (" + m_sim.ptyPath().toStdString() + ")";
    bool plugged = true;
    SetSerialPortListProvider([&] { return plugged ? std::vector<std::string>{port} : std::vector<std::string>{}; });
    m_form = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
    MainForm& f = *m_form;
    QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 10000);
    const std::vector<std::string> overListedPorts{"-b", "115200"};

    auto setIgnored = [&](bool ignored) {
        return WithPreferences(
            f,
            [&](PreferencesForm& d) {
                auto* list = Control<QListWidget>(d, "lstPortsToIgnore");
                QCOMPARE(list->count(), plugged ? 1 : 0);
                if (plugged) list->item(0)->setSelected(ignored);
            },
            true);
    };
    QVERIFY(setIgnored(true));
    QCOMPARE(f.Core().PortsToIgnore(), std::optional(std::vector<std::string>{port}));
    SearchNow(f.Core(), overListedPorts);
    QVERIFY(!f.Core().Device().Connected());

    // Unplugged: not in the list, still ignored after OK.
    plugged = false;
    QVERIFY(setIgnored(false));
    QCOMPARE(Prefs::Store(Prefs::Settings::FilePath()).RetrievePortsToIgnore(),
             std::optional(QStringList{QString::fromStdString(port)}));
    // Back and no longer ignored: the search finds the adapter there.
    plugged = true;
    QVERIFY(setIgnored(false));
    QCOMPARE(f.Core().PortsToIgnore(), std::optional(std::vector<std::string>{}));
    SearchNow(f.Core(), overListedPorts);
    QVERIFY(f.Core().Device().Connected());
}

QTEST_MAIN(TestPreferences)
#include "test_preferences.moc"
