// The real main window against an adapter whose answers cannot all be
// believed: late by a radio bridge's delay, mixed with lines of noise, an
// adapter that hangs right after answering the search, and one that goes
// quiet while connected and comes back. What the window shows (title,
// identity, controls) and what it sends must stay true to the adapter.
#include <QtTest>

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/logging.h"
#include "core/enginelog.h"
#include "device/serialcomms.h"
#include "lens/connectionrules.h"
#include "lens/focuscontrol.h"
#include "tests/support/formaccess.h"
#include "tests/support/formenginelog.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

namespace {

std::vector<std::string> SearchArgs(const QString& path) { return {"-p" + path.toStdString(), "-b", "115200"}; }

const QString kTitle = QStringLiteral("TOV Device Interface");

}  // namespace

class TestLinkFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void slowNoisyLinkShowsTheUnit_data();
    void slowNoisyLinkShowsTheUnit();
    void answersOfAnotherAdapter_data();
    void answersOfAnotherAdapter();
    void hangAfterSearchAnswerEndsTheSearch();
    void quietUnitIsShownLostAndComesBack_data();
    void quietUnitIsShownLostAndComesBack();
    void failedFindWatchesTheNamedPort();

private:
    std::unique_ptr<MainForm> MakeForm(const std::vector<std::string>& extra = {});

    QTemporaryDir m_configHome;
    SimProcess m_sim;
    std::unique_ptr<MainForm> m_form;
};

void TestLinkFaults::initTestCase() {
    QVERIFY(m_configHome.isValid());
    QVERIFY2(!qEnvironmentVariable("TOV_SIM").isEmpty(), "TOV_SIM names the simulator");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
}

void TestLinkFaults::cleanup() {
    m_form.reset();
    m_sim.stop();
}

std::unique_ptr<MainForm> TestLinkFaults::MakeForm(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"-noautodetect"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto form = std::make_unique<MainForm>(args);
    if (!QTest::qWaitFor([&] { return form->StartUpDone(); }, 10000)) qWarning("start-up did not finish");
    return form;
}

void TestLinkFaults::slowNoisyLinkShowsTheUnit_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("enterBootloader");
    QTest::newRow("v18, 300 ms late") << QStringList{"--delay", "300"} << false;
    QTest::newRow("v18, 500 ms late") << QStringList{"--delay", "500"} << false;
    QTest::newRow("v18, 1000 ms late") << QStringList{"--delay", "1000"} << false;
    QTest::newRow("v18, 50 ms late, noise") << QStringList{"--delay", "50", "--garbage", "3"} << false;
    QTest::newRow("v17, 300 ms late, noise")
        << QStringList{"--delay", "300", "--garbage", "4", "--library-version", "17"} << true;
}

// The title names the adapter's own serial number and the lens behind it.
void TestLinkFaults::slowNoisyLinkShowsTheUnit() {
    QFETCH(QStringList, simArgs);
    QFETCH(bool, enterBootloader);
    QVERIFY(m_sim.start(simArgs << "--serial"
                                << "31337"
                                << "--hw-version"
                                << "4.7"
                                << "--lens"
                                << "zoom"));
    m_form = MakeForm();
    MainForm& f = *m_form;
    FormEngineLog log(f);
    SearchNow(f.Core(), SearchArgs(m_sim.ptyPath()));
    QVERIFY(f.Core().Device().Connected());
    auto* lens = Control<QLineEdit>(f, "txtLensType");
    QTRY_VERIFY_WITH_TIMEOUT(lens->text().contains("24-105mm"), 30000);
    QCOMPARE(f.windowTitle(), kTitle + " - ( SN:31337, " + lens->text() + ")");
    QCOMPARE(Control<QLineEdit>(f, "txtSerialNum")->text(), QStringLiteral("31337"));
    QCOMPARE(Control<QLineEdit>(f, "txtHWRev")->text(), QStringLiteral("4.7"));
    QCOMPARE(Control<QLineEdit>(f, "txtSWRev")->text(), QStringLiteral("45"));
    QVERIFY(Control<QLineEdit>(f, "txtLibraryName")->text().startsWith("Canon LC-540 Library v1"));
    const QStringList sent = log.sent();
    QVERIFY2(sent.contains("ex") == enterBootloader, qPrintable(sent.join(" | ")));
}

// An adapter whose answers take forms of their own: a lens status in the
// report's form, a serial number and a hardware version with letters, a line
// of noise before every answer. Each answer is read once, as what it is.
void TestLinkFaults::answersOfAnotherAdapter_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("hwrev");
    const QStringList reportForm{"--ls-report-form"};
    const QStringList letters{"--serial", "A0042", "--hw-version", "4.2b"};
    const QStringList noise{"--garbage", "1"};
    QTest::newRow("status in the report's form") << reportForm << "31337"
                                                 << "4.7";
    QTest::newRow("identity with letters") << letters << "A0042"
                                           << "4.2b";
    QTest::newRow("noise before every line") << noise << "31337"
                                             << "4.7";
    QTest::newRow("all of them") << reportForm + letters + noise << "A0042"
                                 << "4.2b";
}

void TestLinkFaults::answersOfAnotherAdapter() {
    QFETCH(QStringList, simArgs);
    QFETCH(QString, serial);
    QFETCH(QString, hwrev);
    QVERIFY(m_sim.start(QStringList{"--serial", "31337", "--hw-version", "4.7", "--lens", "zoom"} + simArgs));
    m_form = MakeForm();
    MainForm& f = *m_form;
    FormEngineLog log(f);
    SearchNow(f.Core(), SearchArgs(m_sim.ptyPath()));
    QVERIFY(f.Core().Device().Connected());
    QCOMPARE(Control<QLineEdit>(f, "txtSerialNum")->text(), serial);
    QCOMPARE(Control<QLineEdit>(f, "txtHWRev")->text(), hwrev);
    auto* lens = Control<QLineEdit>(f, "txtLensType");
    QTRY_VERIFY_WITH_TIMEOUT(lens->text().contains("24-105mm"), 10000);
    QCOMPARE(f.windowTitle(), kTitle + " - ( SN:" + serial + ", " + lens->text() + ")");
    // Focal length and aperture range come from the status answer.
    QCOMPARE(Control<QLineEdit>(f, "txtCurrentZoom")->text(), QStringLiteral("24mm"));
    QCOMPARE(Control<CustomTrackBar>(f, "trkAperture")->Maximum(), 20);
    QVERIFY2(f.Core().Focus().FocusRange().startsWith("fmin:250 fmax:8442 current:"),
             qPrintable(f.Core().Focus().FocusRange()));
    const QStringList sent = log.sent();
    const QStringList detection = sent.mid(sent.indexOf("lp"));
    // Asked once each: no answer was dropped and asked for again.
    QCOMPARE(detection.count("dz"), 1);
    QCOMPARE(detection.mid(0, detection.indexOf("fp")).count("ls"), 1);
    QCOMPARE(detection.count("fp"), 1);
    QVERIFY2(!sent.contains("ex"), qPrintable(sent.join(" | ")));
}

// Answers the search, then nothing: the search ends soon with the reason,
// and the adapter is left running its library.
void TestLinkFaults::hangAfterSearchAnswerEndsTheSearch() {
    // The window first: the simulator falls silent 250 ms after its own
    // start, and a start-up on a loaded machine may take longer than that.
    m_form = MakeForm();
    QVERIFY(m_sim.start({"--silent-after", "250"}));
    MainForm& f = *m_form;
    FormEngineLog log(f);
    QElapsedTimer clock;
    clock.start();
    SearchNow(f.Core(), SearchArgs(m_sim.ptyPath()));
    const qint64 ms = clock.elapsed();
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(),
             QStringLiteral("No TOV Device Found   ( Device stopped answering during identification )"));
    QVERIFY2(ms < 3500, qPrintable(QString::number(ms)));
    QVERIFY(!f.Core().Device().Connected());
    QCOMPARE(f.windowTitle(), kTitle);
    const QStringList sent = log.sent();
    QVERIFY2(!sent.contains("ex") && !sent.contains("bl"), qPrintable(sent.join(" | ")));
    QVERIFY(m_sim.controlReply("status").contains("mode=library"));
}

// Silent while connected: the loss is shown with every sending control off
// and a title without the unit; answering again, it is identified again
// without a click - also when it comes back answering later than it did
// when it was found (its identification waits as long as its answers take).
void TestLinkFaults::quietUnitIsShownLostAndComesBack_data() {
    QTest::addColumn<int>("lateMs");
    QTest::newRow("as before") << 0;
    QTest::newRow("300 ms late") << 300;
}

void TestLinkFaults::quietUnitIsShownLostAndComesBack() {
    QFETCH(int, lateMs);
    QVERIFY(m_sim.start({"--serial", "31337", "--lens", "powerzoom"}));
    m_form = MakeForm();
    MainForm& f = *m_form;
    SearchNow(f.Core(), SearchArgs(m_sim.ptyPath()));
    QTRY_VERIFY_WITH_TIMEOUT(f.windowTitle().startsWith(kTitle + " - ( SN:31337, Canon"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(Control<QGroupBox>(f, "grpZoom")->isEnabled(), 5000);

    QCOMPARE(m_sim.controlReply("silent on"), QStringLiteral("ok"));
    auto* unit = Control<QLineEdit>(f, "txtLibraryName");
    QTRY_COMPARE_WITH_TIMEOUT(unit->text(), QStringLiteral("Lost Communications with Device!"), 30000);
    QVERIFY(!f.Core().Device().Connected());
    for (const char* group : {"grpFunctions", "grpMiscControls", "grpZoom"})
        QVERIFY2(!Control<QGroupBox>(f, group)->isEnabled(), group);
    QCOMPARE(f.windowTitle(), kTitle);

    QElapsedTimer clock;
    QCOMPARE(m_sim.controlReply(QStringLiteral("delay %1").arg(lateMs)), QStringLiteral("ok"));
    QCOMPARE(m_sim.controlReply("silent off"), QStringLiteral("ok"));
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        f.Core().Device().Connected() && f.windowTitle().startsWith(kTitle + " - ( SN:31337, Canon"), 10000);
    qInfo("re-identified %lld ms after the unit answered again", static_cast<long long>(clock.elapsed()));
    QVERIFY(Control<QGroupBox>(f, "grpFunctions")->isEnabled());
    QCOMPARE(Control<QLineEdit>(f, "txtSerialNum")->text(), QStringLiteral("31337"));
}

// "Find TOV Device" on a named port where no adapter is yet: the adapter
// plugged in there later is found without another click.
void TestLinkFaults::failedFindWatchesTheNamedPort() {
    QTemporaryDir dir;
    const QString link = dir.filePath("adapter");
    m_form = MakeForm(SearchArgs(link));
    MainForm& f = *m_form;
    Control<CustomButton>(f, "cmdFindDevice")->click();
    // The search runs on the device runner; the window waits for nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().SearchRunning(), 60000);
    QVERIFY(Control<QLineEdit>(f, "txtLibraryName")->text().startsWith("No TOV Device Found"));
    QVERIFY(!f.Core().Device().Connected());

    QVERIFY(m_sim.start({"--serial", "31337", "--link", link}));
    QTRY_VERIFY_WITH_TIMEOUT(f.Core().Device().Connected() && f.windowTitle().startsWith(kTitle + " - ( SN:31337, "),
                             10000);
    QCOMPARE(Control<QLineEdit>(f, "txtPort")->text(), link);
}

QTEST_MAIN(TestLinkFaults)
#include "test_linkfaults.moc"
