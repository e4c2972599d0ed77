// The real main window searching for the adapter on a pty, offscreen: what the
// user sees after a find, after finding nothing, a legacy adapter or one that
// stays in its bootloader; the newer platform's zoom section; a failed write;
// a second search asked for while one runs; the command-file batch.
#include <QtTest>

#include <QAction>
#include <QApplication>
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
#include "tests/support/scriptedadapter.h"
#include "ui/collapselayout.h"
#include "ui/customcontrols.h"
#include "ui/form/mainform.h"
#include "ui/mfgstatus.h"

using namespace TOVLensController;

namespace {

const QString kStaying = QStringLiteral("No Valid Library Found - Staying In Bootloader");

std::vector<std::string> SearchArgs(const std::string& path)
{
    // A device node must be attached to its option; one rate keeps a search
    // that finds nothing short.
    return {"-p" + path, "-b", "115200"};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ScriptedAdapter::Model LibraryModel(const std::string& libraryName, int version = 19)
{
    ScriptedAdapter::Model m;
    m.libraryVersion = version;
    m.libraryName = libraryName;
    m.bootVersion = "12";
    m.hardware = "3";
    m.serial = "00012345";
    return m;
}

// Answers the next modal message box from a timer, as an operator would, and
// keeps what it said. Gives up after `timeoutMs`.
class MessageBoxAnswerer : public QObject {
public:
    explicit MessageBoxAnswerer(int timeoutMs = 20000)
    {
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
    bool write(const std::string& bytes, int timeout_ms) override
    {
        return !failWrites && m_inner.write(bytes, timeout_ms);
    }
    int bytesWaiting() override { return m_inner.bytesWaiting(); }
    ReadStatus readLine(std::string& line, char terminator, int timeout_ms) override
    {
        return m_inner.readLine(line, terminator, timeout_ms);
    }
    bool readByte(std::uint8_t& b) override { return m_inner.readByte(b); }
    WaitStatus waitForData(int timeout_ms) override { return m_inner.waitForData(timeout_ms); }

private:
    PosixSerialTransport m_inner;
};

// Gives the window an engine on `transport`, wired as start-up wires its own.
void ReplaceEngine(MainForm& f, std::unique_ptr<SerialTransport> transport)
{
    f.m_serialComms->UnsubscribeSerialEvent(f.m_serialEventToken);
    f.m_serialComms->ShutDown();
    f.m_serialComms = std::make_unique<SerialComms>(std::move(transport));
    f.m_serialComms->Initialize([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    f.m_serialEventToken = f.m_serialComms->SubscribeSerialEvent(
        [&f](int code, const std::string& text) { f.HandleSerialPortEvent(code, text); });
}

}  // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void foundShowsIdentityAndTitle();
    void nothingAnsweringShowsPortDetail();
    void legacyAdapterIsRefusedWithMessage();
    void bootloaderOnly_data();
    void bootloaderOnly();
    void newerPlatformShowsZoomExpanded();
    void secondFindDuringSearchStartsNothing();
    void failedWriteShowsCommunicationsError();
    void commandFilePostsOneResultPerLine();

private:
    std::unique_ptr<MainForm> MakeForm(const std::vector<std::string>& extra = {});

    QTemporaryDir m_configHome;
    std::unique_ptr<ScriptedAdapter> m_adapter;
    std::unique_ptr<MainForm> m_form;
};

void TestConnection::initTestCase()
{
    QVERIFY(m_configHome.isValid());
    // Keep the user's own settings out of reach of the window under test.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
}

void TestConnection::init()
{
    m_adapter = std::make_unique<ScriptedAdapter>();
    std::string error;
    QVERIFY2(m_adapter->Start(&error), error.c_str());
    // The library acknowledges switching its reporting on and off, so the
    // window does not sit out its wait for that answer.
    m_adapter->SetOverride([](const std::string& c) -> std::optional<std::vector<ScriptedAdapter::Reply>> {
        if (c == "sr1" || c == "sr0")
            return std::vector<ScriptedAdapter::Reply>{{"OK"}};
        return std::nullopt;
    });
}

void TestConnection::cleanup()
{
    m_form.reset();
    m_adapter.reset();
}

std::unique_ptr<MainForm> TestConnection::MakeForm(const std::vector<std::string>& extra)
{
    return std::make_unique<MainForm>(Join({"-noautodetect"}, extra));
}

void TestConnection::foundShowsIdentityAndTitle()
{
    m_adapter->SetModel(LibraryModel("Canon LC-540 Library v19y"));
    m_form = MakeForm();
    MainForm& f = *m_form;
    // Before any device: no library name, whatever the box says.
    QCOMPARE(f.GetLibraryName(), QString());

    const std::string path = m_adapter->Path();
    const std::string result = f.DeviceDetection(SearchArgs(path));
    QCOMPARE(QString::fromStdString(result), QStringLiteral("Error - device not detected"));

    QVERIFY(f.m_deviceConnected);
    QVERIFY(!f.m_detectingLensController);
    QCOMPARE(f.txtPort->text(), QString::fromStdString(path));
    QCOMPARE(f.txtBaudRate->text(), QStringLiteral("115200"));
    QCOMPARE(f.txtHWRev->text(), QStringLiteral("3"));
    QCOMPARE(f.txtSWRev->text(), QStringLiteral("12"));
    QCOMPARE(f.txtSerialNum->text(), QStringLiteral("00012345"));
    QCOMPARE(f.txtLibraryName->text(), QStringLiteral("Canon LC-540 Library v19y"));
    QCOMPARE(f.m_libraryNumericalRevision.load(), 19);

    // Lens detection, once it runs, names the lens in the title; before that
    // the title names the connection.
    const QString title = f.windowTitle();
    if (title.startsWith(QStringLiteral("TOV Device Interface - ( SN:")))
        QVERIFY2(title.contains(QStringLiteral("SN:00012345")), qPrintable(title));
    else
        QCOMPARE(title, QStringLiteral("TOV Device Interface - %1, 115200 Baud").arg(QString::fromStdString(path)));

    QCOMPARE(f.GetLibraryName(), QStringLiteral("Canon LC-540 Library"));
    QCOMPARE(f.GetLibraryLetterVersion(), QStringLiteral("y"));
    QCOMPARE(f.GetFullLibraryName(), QStringLiteral("Canon LC-540 Library v19y"));
    QCOMPARE(f.GetDeviceSerialNumber(), QStringLiteral("00012345"));
    QCOMPARE(f.GetDeviceBootloaderRev(), QStringLiteral("12"));
    QCOMPARE(f.GetDeviceHWRev(), QStringLiteral("3"));

    // A library of 19y has the newer features of the older platform.
    QVERIFY(f.grpFunctions->isEnabled());
    QVERIFY(f.grpMiscControls->isEnabled());
    QVERIFY(f.configureDeviceToolStripMenuItem->isEnabled());
    QVERIFY(f.testLensControllerToolStripMenuItem->isEnabled());
    QVERIFY(f.m_enableNewLibraryFeatures);
    QVERIFY(!f.m_newPlatformDetected);
    QVERIFY(!f.m_showZoom);
    QVERIFY(!f.cmdDistanceStops->isHidden());
    QVERIFY(!f.chkMaster->isHidden());

    // Switching the library's reporting on sends the fastest aperture speed
    // as the library's own top speed, in the order the library expects.
    m_adapter->ClearCommands();
    f.ActivateLibrarySpecificFeatures(10);
    QVERIFY(m_adapter->WaitForCommands(5, 3000));
    std::vector<std::string> sent = m_adapter->Commands();
    sent.resize(5);
    QCOMPARE(sent, (std::vector<std::string>{"mm0", "se9,50", "sm29", "gs", "sr1"}));
}

void TestConnection::nothingAnsweringShowsPortDetail()
{
    m_adapter->SetOverride([](const std::string&) { return std::vector<ScriptedAdapter::Reply>{}; });
    m_form = MakeForm();
    MainForm& f = *m_form;
    const std::string path = m_adapter->Path();

    const std::string result = f.DeviceDetection(SearchArgs(path));
    QCOMPARE(QString::fromStdString(result), QStringLiteral("Error - device not detected"));
    QCOMPARE(f.txtLibraryName->text(),
             QStringLiteral("No TOV Device Found   ( On Port %1 At 115200 Baud )").arg(QString::fromStdString(path)));
    QVERIFY(!f.m_deviceConnected);
    QVERIFY(f.txtPort->text().isEmpty());
    QVERIFY(f.txtBaudRate->text().isEmpty());
    QVERIFY(!f.cmdScanAllDevices->isEnabled());
    QVERIFY(!f.grpFunctions->isEnabled());
    QCOMPARE(f.windowTitle(), QStringLiteral("TOV Device Interface"));
    // The box holds a status text, which is no library name.
    QCOMPARE(f.GetLibraryName(), QString());
    QCOMPARE(f.GetLibraryLetterVersion(), QString());
}

void TestConnection::legacyAdapterIsRefusedWithMessage()
{
    ScriptedAdapter::Model m;
    m.legacy = true;
    m_adapter->SetModel(m);
    m_form = MakeForm();
    MainForm& f = *m_form;
    const std::string path = m_adapter->Path();

    MessageBoxAnswerer answerer;
    const std::string result = f.DeviceDetection(SearchArgs(path));
    QCOMPARE(answerer.answered, 1);
    QCOMPARE(answerer.title, QStringLiteral("No Supported Devices Found"));
    QCOMPARE(answerer.text,
             QStringLiteral("Only legacy devices were found. This program only supports V4 or later lens controllers."));
    QCOMPARE(QString::fromStdString(result), QStringLiteral("Error - device not detected"));
    QCOMPARE(f.txtLibraryName->text(),
             QStringLiteral("Unsupported legacy device on port %1").arg(QString::fromStdString(path)));
    QVERIFY(!f.m_deviceConnected);
    QVERIFY(!f.grpFunctions->isEnabled());
}

void TestConnection::bootloaderOnly_data()
{
    QTest::addColumn<bool>("hasLibrary");
    QTest::addColumn<QString>("bootVersion");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<bool>("miscEnabled");
    QTest::addColumn<bool>("zoom");
    // The library does not start: the adapter answers the library-name query
    // from its bootloader, which still counts as a running library.
    QTest::newRow("no library") << false << "12" << false << true << false;
    // Recovery keeps the adapter in its bootloader; its revision tells the platform.
    QTest::newRow("recovery, older platform") << true << "49" << true << false << false;
    QTest::newRow("recovery, newer platform") << true << "52" << true << false << true;
}

void TestConnection::bootloaderOnly()
{
    QFETCH(bool, hasLibrary);
    QFETCH(QString, bootVersion);
    QFETCH(bool, recovery);
    QFETCH(bool, miscEnabled);
    QFETCH(bool, zoom);

    ScriptedAdapter::Model m = LibraryModel("Canon LC-540 Library v19", 19);
    m.inBootloader = !hasLibrary;
    m.hasLibrary = hasLibrary;
    m.bootVersion = bootVersion.toStdString();
    m_adapter->SetModel(m);
    m_form = MakeForm();
    MainForm& f = *m_form;

    std::vector<std::string> args = SearchArgs(m_adapter->Path());
    if (recovery)
        args.push_back("-recovery");
    f.DeviceDetection(args);

    QVERIFY(f.m_deviceConnected);
    QCOMPARE(f.txtLibraryName->text(), kStaying);
    QCOMPARE(f.txtSWRev->text(), bootVersion);
    QCOMPARE(f.m_libraryNumericalRevision.load(), -1);
    QCOMPARE(f.grpMiscControls->isEnabled(), miscEnabled);
    QVERIFY(f.grpFunctions->isEnabled());  // a firmware update stays possible
    QCOMPARE(f.m_showZoom, zoom);
    QCOMPARE(f.m_newPlatformDetected, zoom);
    QCOMPARE(f.grpZoom->isHidden(), !zoom);
    QVERIFY(!f.m_enableNewLibraryFeatures);
}

void TestConnection::newerPlatformShowsZoomExpanded()
{
    m_adapter->SetModel(LibraryModel("Canon LC-540 Library v2.13", 213));
    m_form = MakeForm();
    MainForm& f = *m_form;
    const std::vector<std::string> args = SearchArgs(m_adapter->Path());

    // Sections collapsed by the user before the device is found.
    f.ToggleCollapseSection(1);
    f.ToggleCollapseSection(4);
    QCOMPARE(f.m_windowState & 31, std::int64_t{0b01101});
    const int shortHeight = f.height();

    f.DeviceDetection(args);
    QVERIFY(f.m_newPlatformDetected);
    QVERIFY(f.m_enableNewLibraryFeatures);
    QVERIFY(f.m_showZoom);
    QCOMPARE(f.m_windowState & 31, std::int64_t{31});
    for (const CollapseManagerEntry& e : f.m_collapseEntries) {
        QVERIFY(e.m_state);
        QVERIFY(!e.m_group->isHidden());
    }
    QCOMPARE(f.m_collapseEntries.back().m_group, static_cast<QWidget*>(f.grpZoom));
    QVERIFY(f.grpMiscControls->isHidden());
    QCOMPARE(f.lblMisc->text(), QStringLiteral("Zoom"));
    QVERIFY(f.txtCurrentZoom->isHidden());
    // The zoom section sits where the miscellaneous one was designed, below
    // the aperture section, and the window grows to the zoom layout.
    QCOMPARE(f.grpZoom->y(), static_cast<int>(f.m_collapseEntries.back().m_originalFramePosition));
    QVERIFY(f.grpZoom->y() >= f.grpAperture->y() + f.grpAperture->height() - 5);
    const int zoomHeight = f.height();
    QVERIFY2(zoomHeight > shortHeight, qPrintable(QStringLiteral("%1 %2").arg(zoomHeight).arg(shortHeight)));

    // A device of the older platform found next brings the short form back.
    m_adapter->SetModel(LibraryModel("Canon LC-540 Library v17", 17));
    f.DeviceDetection(args);
    QVERIFY(!f.m_showZoom);
    QVERIFY(!f.m_newPlatformDetected);
    QVERIFY(!f.m_enableNewLibraryFeatures);
    QVERIFY(f.grpZoom->isHidden());
    QVERIFY(!f.grpMiscControls->isHidden());
    QCOMPARE(f.lblMisc->text(), QStringLiteral("Miscellaneous"));
    QVERIFY(!f.txtCurrentZoom->isHidden());
    QCOMPARE(f.m_collapseEntries.back().m_group, static_cast<QWidget*>(f.grpMiscControls));
    QVERIFY(f.height() < zoomHeight);
    // Library 17 has neither the focus scale nor master mode.
    QVERIFY(f.cmdDistanceStops->isHidden());
    QVERIFY(f.chkMaster->isHidden());
}

void TestConnection::secondFindDuringSearchStartsNothing()
{
    m_adapter->SetModel(LibraryModel("Canon LC-540 Library v19"));
    m_form = MakeForm(SearchArgs(m_adapter->Path()));
    MainForm& f = *m_form;

    // While the search waits for the adapter, the window processes events:
    // press "Find TOV Device" again then, and ask for a search directly too.
    std::string nestedResult;
    QString textBefore, textAfter;
    bool stillDetecting = false;
    int presses = 0;
    QTimer presser;
    connect(&presser, &QTimer::timeout, this, [&] {
        if (presses > 0 || !f.txtLibraryName->text().startsWith(QStringLiteral("Looking... Attempt #")))
            return;
        ++presses;
        textBefore = f.txtLibraryName->text();
        f.cmdFindDevice->click();
        nestedResult = f.DeviceDetection(f.m_savedCommandLineArgs);
        textAfter = f.txtLibraryName->text();
        stillDetecting = f.m_detectingLensController;
    });
    presser.start(5);

    f.cmdFindDevice->click();
    presser.stop();

    QCOMPARE(presses, 1);
    QCOMPARE(QString::fromStdString(nestedResult), QStringLiteral("Error - already in detecting lens controller"));
    QCOMPARE(textAfter, textBefore);  // no teardown to "Looking..."
    QVERIFY(stillDetecting);
    // The one search that ran found the adapter.
    QVERIFY(f.m_deviceConnected);
    QVERIFY(!f.m_detectingLensController);
    QCOMPARE(f.txtLibraryName->text(), QStringLiteral("Canon LC-540 Library v19"));
}

void TestConnection::failedWriteShowsCommunicationsError()
{
    m_adapter->SetModel(LibraryModel("Canon LC-540 Library v19"));
    m_form = MakeForm();
    MainForm& f = *m_form;
    auto transport = std::make_unique<FlakyTransport>();
    FlakyTransport* flaky = transport.get();
    ReplaceEngine(f, std::move(transport));

    f.DeviceDetection(SearchArgs(m_adapter->Path()));
    QVERIFY(f.m_deviceConnected);
    QVERIFY(f.m_enableNewLibraryFeatures);

    // The adapter stops taking commands: the next one cannot be written.
    flaky->failWrites = true;
    f.ActivateLibrarySpecificFeatures(2);

    QCOMPARE(f.txtLibraryName->text(), QStringLiteral("Communications Error!"));
    QVERIFY(!f.m_deviceConnected);
    QVERIFY(!f.grpFunctions->isEnabled());
    QVERIFY(!f.grpMiscControls->isEnabled());
    QVERIFY(f.txtHWRev->text().isEmpty());
    QVERIFY(f.txtSWRev->text().isEmpty());
    QVERIFY(f.txtSerialNum->text().isEmpty());
    QCOMPARE(f.GetLibraryName(), QString());

    // The same failure met by another thread (the poll's) is handled on the
    // window's thread while that thread waits.
    f.txtLibraryName->setText(QStringLiteral("x"));
    std::atomic<bool> returned{false};
    std::thread poller([&] {
        f.m_serialComms->RaiseSerialEvent(EVT_SERIAL_ERROR, "");
        returned = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
    poller.join();
    QCOMPARE(f.txtLibraryName->text(), QStringLiteral("Communications Error!"));
    flaky->failWrites = false;
}

void TestConnection::commandFilePostsOneResultPerLine()
{
    m_adapter->SetModel(LibraryModel("Canon LC-540 Library v19"));
    ScriptedAdapter silent;
    std::string error;
    QVERIFY2(silent.Start(&error), error.c_str());
    silent.SetOverride([](const std::string&) { return std::vector<ScriptedAdapter::Reply>{}; });

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString comfile = dir.filePath(QStringLiteral("batch.txt"));
    {
        QFile file(comfile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QTextStream out(&file);
        out << "-p" << QString::fromStdString(m_adapter->Path()) << " -b 115200\r\n";
        out << "-p" << QString::fromStdString(silent.Path()) << " -b 115200\n";
    }

    // The batch runs inside the window's construction, instead of the
    // automatic search.
    // A value that begins with "/" must be attached to its option.
    m_form = std::make_unique<MainForm>(std::vector<std::string>{"-comfile" + comfile.toStdString()});
    MainForm& f = *m_form;

    QVERIFY(f.m_mfgStatus);
    QVERIFY(f.m_mfgStatus->isVisible());
    QCOMPARE(f.m_mfgStatus->Text(), QStringLiteral("Testing...\nError - device not detected\n"
                                                   "Testing...\nError - device not detected\n"));
    // Each line ran its own search with its own options: the first adapter
    // was found, the second port was tried, and the last search decides.
    bool firstAsked = false;
    for (const std::string& c : m_adapter->Commands())
        firstAsked = firstAsked || c == "lv 1";
    QVERIFY(firstAsked);
    QVERIFY(!silent.Commands().empty());
    QVERIFY(!f.m_deviceConnected);
    QVERIFY(f.txtLibraryName->text().startsWith(QStringLiteral("No TOV Device Found   ( On Port ")));
    // Nothing of the first line's device survives the second line's search.
    QVERIFY(!f.m_enableNewLibraryFeatures);
}

QTEST_MAIN(TestConnection)
#include "test_connection.moc"
