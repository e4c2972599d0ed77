// The real main window searching for the simulated adapter, offscreen: what
// the user sees after a find, after finding nothing, a legacy adapter or one
// that stays in its bootloader; the newer platform's zoom section; a failed
// write; a second search asked for while one runs; the command-file batch.
// Where the exact commands sent matter, a scripted adapter records them.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <memory>
#include <thread>

#include "device/posixserialtransport.h"
#include "device/serialcomms.h"
#include "device/serialtransport.h"
#include "lens/connectionrules.h"
#include "tests/support/formaccess.h"
#include "tests/support/mainformtestaccess.h"
#include "tests/support/scriptedadapter.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/collapselayout.h"
#include "ui/customcontrols.h"
#include "ui/form/mainform.h"
#include "ui/mfgstatus.h"

using namespace TOVLensController;

namespace {

const QString kStaying = QStringLiteral("No Valid Library Found - Staying In Bootloader");

std::vector<std::string> SearchArgs(const QString& path) {
    // A device node must be attached to its option; one rate keeps a search
    // that finds nothing short.
    return {"-p" + path.toStdString(), "-b", "115200"};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Answers the next modal message box from a timer, as an operator would, and
// keeps what it said. Gives up after `timeoutMs`.
class MessageBoxAnswerer : public QObject {
public:
    explicit MessageBoxAnswerer(int timeoutMs = 20000) {
        m_deadline.start();
        connect(&m_timer, &QTimer::timeout, this, [this, timeoutMs] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                ++answered;
                box->accept();
            } else if (m_deadline.elapsed() > timeoutMs) {
                m_timer.stop();
            }
        });
        m_timer.start(20);
    }
    QString title, text;
    int answered = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_deadline;
};

// The system's transport, with writes that can be made to fail the way an
// unplugged USB adapter fails them.
class FlakyTransport : public SerialTransport {
public:
    std::atomic<bool> failWrites{false};

    bool open(const std::string& path, std::string* error) override { return m_inner.open(path, error); }
    void close() override { m_inner.close(); }
    bool isOpen() const override { return m_inner.isOpen(); }
    bool setBaudRate(int baud, std::string* error) override { return m_inner.setBaudRate(baud, error); }
    int baudRate() const override { return m_inner.baudRate(); }
    bool setDtr(bool on) override { return m_inner.setDtr(on); }
    bool write(const std::string& bytes, int timeout_ms) override {
        return !failWrites && m_inner.write(bytes, timeout_ms);
    }
    int bytesWaiting() override { return m_inner.bytesWaiting(); }
    ReadStatus readLine(std::string& line, char terminator, int timeout_ms) override {
        return m_inner.readLine(line, terminator, timeout_ms);
    }
    bool readByte(std::uint8_t& b) override { return m_inner.readByte(b); }
    WaitStatus waitForData(int timeout_ms) override { return m_inner.waitForData(timeout_ms); }

private:
    PosixSerialTransport m_inner;
};

}  // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void foundShowsIdentityAndTitle();
    void nothingAnsweringShowsPortDetail();
    void portPathHoldingResultWordsIsFound();
    void legacyAdapterIsRefusedWithMessage();
    void bootloaderOnly_data();
    void bootloaderOnly();
    void newerPlatformShowsZoomExpanded();
    void secondFindDuringSearchStartsNothing();
    void stopEndsTheSearch_data();
    void stopEndsTheSearch();
    void failedWriteShowsCommunicationsError();
    void pollLossFromPollThread();
    void libraryReportingCommands_data();
    void libraryReportingCommands();
    void commandFilePostsOneResultPerLine();

private:
    bool StartSim(SimProcess& sim, const QStringList& args);
    std::unique_ptr<MainForm> MakeForm(const std::vector<std::string>& extra = {});

    QTemporaryDir m_configHome;
    SimProcess m_sim;
    std::unique_ptr<MainForm> m_form;
};

void TestConnection::initTestCase() {
    QVERIFY(m_configHome.isValid());
    QVERIFY2(!qEnvironmentVariable("TOV_SIM").isEmpty(), "TOV_SIM names the simulator");
    // Keep the user's own settings out of reach of the window under test.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
}

void TestConnection::cleanup() {
    m_form.reset();
    m_sim.stop();
}

bool TestConnection::StartSim(SimProcess& sim, const QStringList& args) {
    if (sim.start(args)) return true;
    qWarning("simulator did not start: %s", qPrintable(sim.errorOutput()));
    return false;
}

std::unique_ptr<MainForm> TestConnection::MakeForm(const std::vector<std::string>& extra) {
    auto form = std::make_unique<MainForm>(Join({"-noautodetect"}, extra));
    // Start-up runs from the event loop once the window exists.
    if (!QTest::qWaitFor([&] { return form->StartUpDone(); }, 10000)) qWarning("start-up did not finish");
    return form;
}

void TestConnection::foundShowsIdentityAndTitle() {
    QVERIFY(StartSim(
        m_sim, {"--library-version", "19y", "--hw-version", "4.2", "--serial", "31415", "--bootloader-version", "45"}));
    m_form = MakeForm();
    MainForm& f = *m_form;
    // Before any device: no library name, whatever the box says.
    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().LibraryName()), QString());

    const QString path = m_sim.ptyPath();
    const std::string result = SearchNow(f.Core(), SearchArgs(path));
    QCOMPARE(QString::fromStdString(result), QStringLiteral("Error - device not detected"));

    QVERIFY(f.Core().Device().Connected());
    QVERIFY(!f.Core().Device().Detecting());
    QCOMPARE(Control<QLineEdit>(f, "txtPort")->text(), path);
    QCOMPARE(Control<QLineEdit>(f, "txtBaudRate")->text(), QStringLiteral("115200"));
    QCOMPARE(Control<QLineEdit>(f, "txtHWRev")->text(), QStringLiteral("4.2"));
    QCOMPARE(Control<QLineEdit>(f, "txtSWRev")->text(), QStringLiteral("45"));
    QCOMPARE(Control<QLineEdit>(f, "txtSerialNum")->text(), QStringLiteral("31415"));
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Canon LC-540 Library v19y"));
    QVERIFY(Control<QLabel>(f, "lblSearchProblem")->isHidden());
    QVERIFY(Control<QLineEdit>(f, "txtLibraryName")->toolTip().isEmpty());
    QCOMPARE(f.Core().Device().Identity().libraryRevision, 19);

    // Lens detection, once it runs, names the lens in the title; before that
    // the title names the connection.
    const QString title = f.windowTitle();
    if (title.startsWith(QStringLiteral("TOV Device Interface - ( SN:")))
        QVERIFY2(title.contains(QStringLiteral("SN:31415")), qPrintable(title));
    else
        QCOMPARE(title, QStringLiteral("TOV Device Interface - %1, 115200 Baud").arg(path));

    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().LibraryName()),
             QStringLiteral("Canon LC-540 Library"));
    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().LibraryLetterVersion()), QStringLiteral("y"));
    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().libraryText),
             QStringLiteral("Canon LC-540 Library v19y"));
    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().serialNumber), QStringLiteral("31415"));
    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().bootloaderRev), QStringLiteral("45"));
    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().hwRev), QStringLiteral("4.2"));

    // A library of 19y has the newer features of the older platform.
    QVERIFY(Control<QGroupBox>(f, "grpFunctions")->isEnabled());
    QVERIFY(Control<QGroupBox>(f, "grpMiscControls")->isEnabled());
    QVERIFY(Control<CustomButton>(f, "cmdScanAllDevices")->isEnabled());
    QVERIFY(Control<QAction>(f, "configureDeviceToolStripMenuItem")->isEnabled());
    QVERIFY(Control<QAction>(f, "testLensControllerToolStripMenuItem")->isEnabled());
    QVERIFY(f.Core().Device().NewLibraryFeatures());
    QVERIFY(!f.Core().Device().Identity().newPlatform);
    QVERIFY(!f.ShowsZoom());
    QVERIFY(!Control<CustomButton>(f, "cmdDistanceStops")->isHidden());
    QVERIFY(!Control<CustomCheckBox>(f, "chkMaster")->isHidden());
}

// The search's outcome travels as a value: a port whose path holds the words
// of the other outcomes is still the port found.
void TestConnection::portPathHoldingResultWordsIsFound() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Error/Legacy only")));
    const QString link = dir.filePath(QStringLiteral("Error/Legacy only/adapter"));
    QVERIFY(StartSim(m_sim, {"--link", link}));
    m_form = MakeForm();
    MainForm& f = *m_form;
    SearchNow(f.Core(), SearchArgs(link));
    QVERIFY(f.Core().Device().Connected());
    QCOMPARE(Control<QLineEdit>(f, "txtPort")->text(), link);
    // The path is longer than the box: it reads from its leading "/".
    QCOMPARE(Control<QLineEdit>(f, "txtPort")->cursorPosition(), 0);
    QCOMPARE(Control<QLineEdit>(f, "txtPort")->toolTip(), link);
    QVERIFY(Control<QGroupBox>(f, "grpFunctions")->isEnabled());
}

void TestConnection::nothingAnsweringShowsPortDetail() {
    QVERIFY(StartSim(m_sim, {"--silent"}));
    m_form = MakeForm();
    MainForm& f = *m_form;
    const QString path = m_sim.ptyPath();

    const std::string result = SearchNow(f.Core(), SearchArgs(path));
    QCOMPARE(QString::fromStdString(result), QStringLiteral("Error - device not detected"));
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(),
             QStringLiteral("No TOV Device Found   ( On Port %1 At 115200 Baud )").arg(path));
    // Longer than the box shows: the whole text wraps below it and is its tool tip.
    const QString whole = QStringLiteral("No TOV Device Found: On Port %1 At 115200 Baud").arg(path);
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->toolTip(), whole);
    QCOMPARE(Control<QLabel>(f, "lblSearchProblem")->text(), whole);
    QVERIFY(!Control<QLabel>(f, "lblSearchProblem")->isHidden());
    QVERIFY(!f.Core().Device().Connected());
    QVERIFY(Control<QLineEdit>(f, "txtPort")->text().isEmpty());
    QVERIFY(Control<QLineEdit>(f, "txtBaudRate")->text().isEmpty());
    QVERIFY(!Control<CustomButton>(f, "cmdScanAllDevices")->isEnabled());
    QVERIFY(!Control<QGroupBox>(f, "grpFunctions")->isEnabled());
    QCOMPARE(f.windowTitle(), QStringLiteral("TOV Device Interface"));
    // The box holds a status text, which is no library name.
    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().LibraryName()), QString());
    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().LibraryLetterVersion()), QString());
}

void TestConnection::legacyAdapterIsRefusedWithMessage() {
    QVERIFY(StartSim(m_sim, {"--legacy"}));
    m_form = MakeForm();
    MainForm& f = *m_form;
    const QString path = m_sim.ptyPath();

    MessageBoxAnswerer answerer;
    const std::string result = SearchNow(f.Core(), SearchArgs(path));
    QCOMPARE(answerer.answered, 1);
    QCOMPARE(answerer.title, QStringLiteral("No Supported Devices Found"));
    QCOMPARE(
        answerer.text,
        QStringLiteral("Only legacy devices were found. This program only supports V4 or later lens controllers."));
    QCOMPARE(QString::fromStdString(result), QStringLiteral("Error - device not detected"));
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(),
             QStringLiteral("Unsupported legacy device on port %1").arg(path));
    QVERIFY(!f.Core().Device().Connected());
    QVERIFY(!Control<QGroupBox>(f, "grpFunctions")->isEnabled());
}

void TestConnection::bootloaderOnly_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<QString>("bootVersion");
    QTest::addColumn<bool>("miscEnabled");
    QTest::addColumn<bool>("zoom");
    // No library starts: the adapter answers the library-name query from its
    // bootloader, which still counts as a running library.
    QTest::newRow("no library") << QStringList{"--bootloader", "--no-library"} << false << "45" << true << false;
    QTest::newRow("invalid library") << QStringList{"--bootloader", "--bad-library"} << false << "45" << true << false;
    // Recovery keeps the adapter in its bootloader; its revision tells the
    // platform, the newer one starting at 50.
    QTest::newRow("recovery, bootloader 49")
        << QStringList{"--bootloader-version", "49"} << true << "49" << false << false;
    QTest::newRow("recovery, bootloader 50")
        << QStringList{"--bootloader-version", "50"} << true << "50" << false << true;
}

void TestConnection::bootloaderOnly() {
    QFETCH(QStringList, simArgs);
    QFETCH(bool, recovery);
    QFETCH(QString, bootVersion);
    QFETCH(bool, miscEnabled);
    QFETCH(bool, zoom);

    QVERIFY(StartSim(m_sim, simArgs));
    m_form = MakeForm();
    MainForm& f = *m_form;

    std::vector<std::string> args = SearchArgs(m_sim.ptyPath());
    if (recovery) args.push_back("-recovery");
    SearchNow(f.Core(), args);

    QVERIFY(f.Core().Device().Connected());
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), kStaying);
    QCOMPARE(Control<QLineEdit>(f, "txtSWRev")->text(), bootVersion);
    QCOMPARE(f.Core().Device().Identity().libraryRevision, -1);
    QCOMPARE(Control<QGroupBox>(f, "grpMiscControls")->isEnabled(), miscEnabled);
    QVERIFY(Control<QGroupBox>(f, "grpFunctions")->isEnabled());  // a firmware update stays possible
    QCOMPARE(f.ShowsZoom(), zoom);
    QCOMPARE(f.Core().Device().Identity().newPlatform, zoom);
    QCOMPARE(Control<QGroupBox>(f, "grpZoom")->isHidden(), !zoom);
    QVERIFY(!f.Core().Device().NewLibraryFeatures());
}

void TestConnection::newerPlatformShowsZoomExpanded() {
    QVERIFY(StartSim(m_sim, {"--platform", "new"}));
    m_form = MakeForm();
    MainForm& f = *m_form;

    // Sections collapsed by the user before the device is found.
    f.ToggleCollapseSection(1);
    f.ToggleCollapseSection(4);
    QCOMPARE(f.WindowState() & 31, std::int64_t{0b01101});
    const int shortHeight = f.height();

    SearchNow(f.Core(), SearchArgs(m_sim.ptyPath()));
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Canon LC-540 Library v2.13"));
    QVERIFY(f.Core().Device().Identity().newPlatform);
    QVERIFY(f.Core().Device().NewLibraryFeatures());
    QVERIFY(f.ShowsZoom());
    QCOMPARE(f.WindowState() & 31, std::int64_t{31});
    for (const CollapseManagerEntry& e : f.CollapseEntries()) {
        QVERIFY(e.m_state);
        QVERIFY(!e.m_group->isHidden());
    }
    QCOMPARE(f.CollapseEntries().back().m_group, static_cast<QWidget*>(Control<QGroupBox>(f, "grpZoom")));
    QVERIFY(Control<QGroupBox>(f, "grpMiscControls")->isHidden());
    QCOMPARE(Control<QLabel>(f, "lblMisc")->text(), QStringLiteral("Zoom"));
    QVERIFY(Control<QLineEdit>(f, "txtCurrentZoom")->isHidden());
    // The zoom section sits where the miscellaneous one was designed, below
    // the aperture section, and the window grows to the zoom layout.
    QCOMPARE(Control<QGroupBox>(f, "grpZoom")->y(),
             static_cast<int>(f.CollapseEntries().back().m_originalFramePosition));
    QVERIFY(Control<QGroupBox>(f, "grpZoom")->y() >=
            Control<QGroupBox>(f, "grpAperture")->y() + Control<QGroupBox>(f, "grpAperture")->height() - 5);
    const int zoomHeight = f.height();
    QVERIFY2(zoomHeight > shortHeight, qPrintable(QStringLiteral("%1 %2").arg(zoomHeight).arg(shortHeight)));
    QVERIFY(!Control<CustomButton>(f, "cmdDistanceStops")->isHidden());
    QVERIFY(!Control<CustomCheckBox>(f, "chkMaster")->isHidden());

    // A device of the older platform found next brings the short form back.
    SimProcess older;
    QVERIFY(StartSim(older, {"--library-version", "17"}));
    SearchNow(f.Core(), SearchArgs(older.ptyPath()));
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Canon LC-540 Library v17"));
    QVERIFY(!f.ShowsZoom());
    QVERIFY(!f.Core().Device().Identity().newPlatform);
    QVERIFY(!f.Core().Device().NewLibraryFeatures());
    QVERIFY(Control<QGroupBox>(f, "grpZoom")->isHidden());
    QVERIFY(!Control<QGroupBox>(f, "grpMiscControls")->isHidden());
    QCOMPARE(Control<QLabel>(f, "lblMisc")->text(), QStringLiteral("Miscellaneous"));
    QVERIFY(!Control<QLineEdit>(f, "txtCurrentZoom")->isHidden());
    QCOMPARE(f.CollapseEntries().back().m_group, static_cast<QWidget*>(Control<QGroupBox>(f, "grpMiscControls")));
    QVERIFY(f.height() < zoomHeight);
    // Library 17 has neither the focus scale nor master mode.
    QVERIFY(Control<CustomButton>(f, "cmdDistanceStops")->isHidden());
    QVERIFY(Control<CustomCheckBox>(f, "chkMaster")->isHidden());
    m_form.reset();  // before the adapter it talks to goes away
}

void TestConnection::secondFindDuringSearchStartsNothing() {
    QVERIFY(StartSim(m_sim, {"--library-version", "19"}));
    m_form = MakeForm(SearchArgs(m_sim.ptyPath()));
    MainForm& f = *m_form;

    // While the search waits for the adapter, the window goes on: its
    // button offers to stop it, and a search asked for directly is refused.
    std::string nestedResult;
    QString textBefore, textAfter, buttonText;
    bool stillDetecting = false;
    int presses = 0;
    QTimer presser;
    connect(&presser, &QTimer::timeout, this, [&] {
        if (presses > 0 ||
            !Control<QLineEdit>(f, "txtLibraryName")->text().startsWith(QStringLiteral("Looking... Attempt #")))
            return;
        ++presses;
        textBefore = Control<QLineEdit>(f, "txtLibraryName")->text();
        buttonText = Control<CustomButton>(f, "cmdFindDevice")->text();
        nestedResult = SearchNow(f.Core(), f.Core().CommandLine());
        textAfter = Control<QLineEdit>(f, "txtLibraryName")->text();
        stillDetecting = f.Core().Device().Detecting();
    });
    presser.start(5);

    Control<CustomButton>(f, "cmdFindDevice")->click();
    // The search runs on the device runner; the window waits for nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().SearchRunning(), 60000);
    presser.stop();

    QCOMPARE(presses, 1);
    QCOMPARE(buttonText, QStringLiteral("Stop Search"));
    QCOMPARE(Control<CustomButton>(f, "cmdFindDevice")->text(), QStringLiteral("Find TOV Device"));
    QCOMPARE(QString::fromStdString(nestedResult), QStringLiteral("Error - already in detecting lens controller"));
    QCOMPARE(textAfter, textBefore);  // no teardown to "Looking..."
    QVERIFY(stillDetecting);
    // The one search that ran found the adapter.
    QVERIFY(f.Core().Device().Connected());
    QVERIFY(!f.Core().Device().Detecting());
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Canon LC-540 Library v19"));
}

// Esc, or the search's button, ends a search over silent ports at once:
// nothing found, the reason says so, and the button finds again.
void TestConnection::stopEndsTheSearch_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Stop Search") << false;
    QTest::newRow("Esc") << true;
}

void TestConnection::stopEndsTheSearch() {
    QFETCH(bool, escape);
    SimProcess silentA, silentB;
    QVERIFY(StartSim(silentA, {"--silent"}));
    QVERIFY(StartSim(silentB, {"--silent"}));
    m_form = MakeForm({"-p" + (silentA.ptyPath() + "," + silentB.ptyPath()).toStdString()});
    MainForm& f = *m_form;
    auto* find = Control<CustomButton>(f, "cmdFindDevice");
    auto* unit = Control<QLineEdit>(f, "txtLibraryName");
    find->click();
    QTRY_VERIFY_WITH_TIMEOUT(unit->text() == QStringLiteral("Looking... Attempt #2"), 10000);
    QCOMPARE(find->text(), QStringLiteral("Stop Search"));
    QElapsedTimer sinceStop;
    sinceStop.start();
    if (escape)
        QTest::keyClick(&f, Qt::Key_Escape);
    else
        find->click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().SearchRunning(), 10000);
    qInfo("the search ended %lld ms after the stop", static_cast<long long>(sinceStop.elapsed()));
    QVERIFY2(unit->text().contains(QStringLiteral("the search was stopped")), qPrintable(unit->text()));
    QCOMPARE(find->text(), QStringLiteral("Find TOV Device"));
    QVERIFY(!f.Core().Device().Connected());
}

void TestConnection::failedWriteShowsCommunicationsError() {
    QVERIFY(StartSim(m_sim, {"--library-version", "19"}));
    m_form = MakeForm();
    MainForm& f = *m_form;
    auto transport = std::make_unique<FlakyTransport>();
    FlakyTransport* flaky = transport.get();
    MainFormTestAccess::ReplaceEngine(f, std::move(transport));

    SearchNow(f.Core(), SearchArgs(m_sim.ptyPath()));
    QVERIFY(f.Core().Device().Connected());
    QVERIFY(f.Core().Device().NewLibraryFeatures());

    // The adapter stops taking commands: the next one cannot be written.
    flaky->failWrites = true;
    f.Core().Device().ActivateLibraryFeatures(2);

    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Communications Error!"));
    QVERIFY(!f.Core().Device().Connected());
    QVERIFY(!Control<QGroupBox>(f, "grpFunctions")->isEnabled());
    QVERIFY(!Control<QGroupBox>(f, "grpMiscControls")->isEnabled());
    QVERIFY(Control<QLineEdit>(f, "txtHWRev")->text().isEmpty());
    QVERIFY(Control<QLineEdit>(f, "txtSWRev")->text().isEmpty());
    QVERIFY(Control<QLineEdit>(f, "txtSerialNum")->text().isEmpty());
    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().LibraryName()), QString());

    // The same failure met by another thread (the poll's) is handled on the
    // window's thread while that thread waits.
    Control<QLineEdit>(f, "txtLibraryName")->setText(QStringLiteral("x"));
    std::atomic<bool> returned{false};
    std::thread poller([&] {
        f.Core().Engine().RaiseSerialEvent(LinkEvent::SerialError, "");
        returned = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
    poller.join();
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Communications Error!"));
    flaky->failWrites = false;
}

void TestConnection::pollLossFromPollThread() {
    QVERIFY(StartSim(m_sim, {"--library-version", "19"}));
    m_form = MakeForm();
    MainForm& f = *m_form;
    SearchNow(f.Core(), SearchArgs(m_sim.ptyPath()));
    QVERIFY(f.Core().Device().Connected());

    // The poll declares the device lost from its own thread; the window shows
    // it before the poll thread goes on.
    std::atomic<bool> returned{false};
    bool connectedWhenReturned = true;
    std::thread poller([&] {
        f.Core().Device().DeviceLost();
        connectedWhenReturned = f.Core().Device().Connected();
        returned = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
    poller.join();
    QVERIFY(!connectedWhenReturned);
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Lost Communications with Device!"));
    QCOMPARE(QString::fromStdString(f.Core().Device().Identity().LibraryName()), QString());
}

void TestConnection::libraryReportingCommands_data() {
    QTest::addColumn<int>("libraryVersion");
    QTest::addColumn<int>("speed");
    QTest::addColumn<QStringList>("activate");
    QTest::addColumn<QStringList>("deactivate");
    const QStringList off{"sm0", "sr0"};
    QTest::newRow("fastest is the library's top speed")
        << 19 << 10 << QStringList{"mm0", "se9,50", "sm29", "gs", "sr1"} << off;
    QTest::newRow("zero is the slowest") << 19 << 0 << QStringList{"mm0", "se9,1", "sm29", "gs", "sr1"} << off;
    QTest::newRow("middle speed as set") << 18 << 5 << QStringList{"mm0", "se9,5", "sm29", "gs", "sr1"} << off;
    QTest::newRow("older library gets nothing") << 17 << 5 << QStringList{} << QStringList{};
}

void TestConnection::libraryReportingCommands() {
    QFETCH(int, libraryVersion);
    QFETCH(int, speed);
    QFETCH(QStringList, activate);
    QFETCH(QStringList, deactivate);

    ScriptedAdapter adapter;
    std::string error;
    QVERIFY2(adapter.Start(&error), error.c_str());
    ScriptedAdapter::Model m;
    m.libraryVersion = libraryVersion;
    m.libraryName = "Canon LC-540 Library v" + std::to_string(libraryVersion);
    adapter.SetModel(m);
    // The library acknowledges switching its reporting on and off.
    adapter.SetOverride([](const std::string& c) -> std::optional<std::vector<ScriptedAdapter::Reply>> {
        if (c == "sr1" || c == "sr0") return std::vector<ScriptedAdapter::Reply>{{"OK"}};
        return std::nullopt;
    });
    m_form = MakeForm();
    MainForm& f = *m_form;
    SearchNow(f.Core(), SearchArgs(QString::fromStdString(adapter.Path())));
    QVERIFY(f.Core().Device().Connected());

    // A marker command fences off what each switch sends.
    auto sentBy = [&](const std::function<void()>& action) {
        adapter.ClearCommands();
        action();
        f.Core().Engine().SendCommandWithNoResponse("\rfence");
        QStringList sent;
        QDeadlineTimer deadline(3000);
        while (!sent.contains(QStringLiteral("fence")) && !deadline.hasExpired()) {
            QTest::qWait(5);
            sent.clear();
            for (const std::string& c : adapter.Commands()) sent << QString::fromStdString(c);
        }
        sent.removeAll(QStringLiteral("fence"));
        return sent;
    };
    QCOMPARE(sentBy([&] { f.Core().Device().ActivateLibraryFeatures(speed); }), activate);
    QCOMPARE(sentBy([&] { f.Core().Device().DeactivateLibraryFeatures(); }), deactivate);
    m_form.reset();
}

void TestConnection::commandFilePostsOneResultPerLine() {
    QVERIFY(StartSim(m_sim, {"--library-version", "19"}));
    SimProcess silent;
    QVERIFY(StartSim(silent, {"--silent"}));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString comfile = dir.filePath(QStringLiteral("batch.txt"));
    {
        QFile file(comfile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QTextStream out(&file);
        out << "-p" << m_sim.ptyPath() << " -b 115200\r\n";
        out << "-p" << silent.ptyPath() << " -b 115200\n";
    }

    // The batch runs as start-up, from the event loop, instead of the
    // automatic search. Values that begin with "/" must be attached.
    m_form = std::make_unique<MainForm>(std::vector<std::string>{
        "-comfile" + comfile.toStdString(), "-logdir" + dir.path().toStdString(), "-debugfile", "batch-debug.txt"});
    MainForm& f = *m_form;
    QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 60000);

    QVERIFY(f.ManufacturingStatusWindow());
    QVERIFY(f.ManufacturingStatusWindow()->isVisible());
    QCOMPARE(f.ManufacturingStatusWindow()->Text(), QStringLiteral("Testing...\nError - device not detected\n"
                                                                   "Testing...\nError - device not detected\n"));
    QVERIFY(!f.Core().Device().Connected());
    QVERIFY(
        Control<QLineEdit>(f, "txtLibraryName")->text().startsWith(QStringLiteral("No TOV Device Found   ( On Port ")));
    // Nothing of the first line's device survives the second line's search.
    QVERIFY(!f.Core().Device().NewLibraryFeatures());
    m_form.reset();

    // Each line ran a search of its own with its own options: the first found
    // the adapter, the second tried only the silent port.
    QFile log(dir.filePath(QStringLiteral("batch-debug.txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const QString first = QStringLiteral("(Checking port %1 at baud 115200)").arg(m_sim.ptyPath());
    const QString second = QStringLiteral("(Checking port %1 at baud 115200)").arg(silent.ptyPath());
    QVERIFY2(text.contains(first), qPrintable(text.left(2000)));
    QVERIFY(text.contains(second));
    QVERIFY(text.indexOf(QStringLiteral("Canon LC-540 Library v19")) > text.indexOf(first));
    QVERIFY(text.indexOf(QStringLiteral("Canon LC-540 Library v19")) < text.indexOf(second));
}

QTEST_MAIN(TestConnection)
#include "test_connection.moc"
