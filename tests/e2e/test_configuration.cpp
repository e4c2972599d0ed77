// Writing the adapter's own settings from the real main window against the
// simulated adapter: both menu entries open the dialog at the port's rate,
// the write runs on the device runner, its message boxes come in order, the
// adapter's state file holds what was written, and the window comes back as
// the result says (the baud box, the adapter identified again with its lens,
// or only the lens asked again); a rate written is where the next search
// finds the adapter after a power cycle. The command line's "v", "l" and
// "sb" after a search, with their label and messages.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>

#include <memory>

#include "device/devicerunner.h"
#include "device/serialcomms.h"
#include "lens/devicesession.h"
#include "tests/support/formaccess.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/configureform.h"
#include "ui/customcontrols.h"
#include "ui/form/mainform.h"
#include "ui/mfgstatus.h"

using namespace TOVLensController;

namespace {

QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

QString State(int baud, bool verbose, bool legacy) {
    return QStringLiteral("baud=%1\nverbose=%2\nlegacy=%3\n").arg(baud).arg(int(verbose)).arg(int(legacy));
}

// Plays the operator: fills the "Configure Device" dialog with `choice` and
// presses OK (or Cancel), and closes every message box, noting what it said
// (caption: text) and what the dialog showed when it opened.
class Operator : public QObject {
public:
    explicit Operator(ConfigureFormSettings choice) : m_choice(choice) {
        connect(&m_timer, &QTimer::timeout, this, [this] { Answer(); });
        m_timer.start(20);
    }
    QStringList seen;
    QString dialogOpenedAt;
    bool dialogHadNoModes = false;

private:
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << box->windowTitle() + ": " + box->text();
            box->accept();
        } else if (auto* dialog = qobject_cast<ConfigureForm*>(modal)) {
            auto* rates = Control<QComboBox>(*dialog, "cmbBaudRate");
            auto* verbose = Control<CustomCheckBox>(*dialog, "chkVerbose");
            auto* legacy = Control<CustomCheckBox>(*dialog, "chkLegacy");
            dialogOpenedAt = rates->currentText();
            dialogHadNoModes = !verbose->Checked() && !legacy->Checked();
            seen << QStringLiteral("dialog");
            rates->setCurrentIndex(rates->findText(QString::number(m_choice.baud_rate)));
            verbose->SetChecked(m_choice.verbose_mode);
            legacy->SetChecked(m_choice.legacy_mode);
            QTest::mouseClick(Control<CustomButton>(*dialog, m_choice.canceled ? "btnCancel" : "btnOK"),
                              Qt::LeftButton);
        }
    }
    ConfigureFormSettings m_choice;
    QTimer m_timer;
};

struct Window {
    QTemporaryDir dir;
    SimProcess sim;
    std::unique_ptr<MainForm> f;
    QString statePath() const { return dir.filePath("adapter.state"); }
    std::vector<std::string> SearchArgs(bool pinRate = true) const {
        std::vector<std::string> a{"-p" + sim.ptyPath().toStdString()};
        if (pinRate) a.insert(a.end(), {"-b", "115200"});
        return a;
    }
    bool Start(const QStringList& simArgs) {
        if (!sim.start(QStringList{"--lens", "prime", "--state", statePath()} + simArgs)) return false;
        f = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
        if (!QTest::qWaitFor([&] { return f->StartUpDone(); }, 20000)) return false;
        f->show();
        return Search(SearchArgs());
    }
    bool Search(const std::vector<std::string>& args) {
        SearchNow(f->Core(), args);
        return f->Core().Device().Connected() && LensNamed();
    }
    bool LensNamed() {
        return QTest::qWaitFor([&] { return Box("txtLensType").contains(QStringLiteral("50mm")); }, 20000);
    }
    QString Box(const char* name) { return Control<QLineEdit>(*f, name)->text(); }
    // Opens the dialog from `entry` and waits for the write and its way back.
    bool Configure(const char* entry = "configureDeviceToolStripMenuItem") {
        Control<QAction>(*f, entry)->trigger();
        return QTest::qWaitFor([&] { return !f->Core().ConfigurationRunning() && !f->Core().Runner().Busy(); }, 30000);
    }
};

}  // namespace

class TestConfiguration : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    }
    void menuWrite_data();
    void menuWrite();
    void baudChangeFoundAgainAndBack();
    void dialogOpensAtThePortsRate();
    void noBootloaderWritesNothing();
    void commandLine_data();
    void commandLine();
    void manufacturingBatch();

private:
    QTemporaryDir m_configHome;
};

void TestConfiguration::menuWrite_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("baudBox");

    const QString attention = QStringLiteral(
        "Attention: Verbose mode and legacy mode are not valid in this application, but will be programmed into the "
        "device and will be active after a device reset.");
    // The modes are stored, and the program talks to the adapter in the
    // working mode again: its lens is detected and named.
    QTest::newRow("verbose and legacy") << QStringList{} << 115200 << true << true << QStringList{"dialog", attention}
                                        << State(115200, true, true) << "115200";
    QTest::newRow("USB: no rate, the modes written")
        << QStringList{"--qp", "4"} << 9600 << false << true
        << QStringList{"dialog", attention, "Information: Baud rate cannot be set for the USB interface."}
        << State(115200, false, true) << "115200";
    QTest::newRow("Bluetooth: no rate, the modes written")
        << QStringList{"--qp", "0"} << 38400 << true << false
        << QStringList{"dialog", attention, "Information: Baud rate cannot be set for the Bluetooth interface."}
        << State(115200, true, false) << "115200";
    QTest::newRow("the same rate: the modes only") << QStringList{} << 115200 << false << false << QStringList{"dialog"}
                                                   << State(115200, false, false) << "115200";
}

void TestConfiguration::menuWrite() {
    QFETCH(QStringList, simArgs);
    QFETCH(int, baud);
    QFETCH(bool, verbose);
    QFETCH(bool, legacy);
    QFETCH(QStringList, seen);
    QFETCH(QString, stored);
    QFETCH(QString, baudBox);
    Window w;
    QVERIFY(w.Start(simArgs));
    QVERIFY(Control<QAction>(*w.f, "configureDeviceToolStripMenuItem")->isEnabled());
    Operator op({.baud_rate = baud, .legacy_mode = legacy, .verbose_mode = verbose});
    // The second entry of that name (kept in the hidden Options menu) opens
    // the same dialog.
    QVERIFY(w.Configure(QTest::currentDataTag() == QByteArray("the same rate: the modes only")
                            ? "configureDeviceToolStripMenuItem1"
                            : "configureDeviceToolStripMenuItem"));
    QCOMPARE(op.seen, seen);
    QCOMPARE(op.dialogOpenedAt, QStringLiteral("115200"));
    QVERIFY(op.dialogHadNoModes);
    QCOMPARE(ReadAll(w.statePath()), stored);
    QCOMPARE(w.Box("txtBaudRate"), baudBox);
    QCOMPARE(w.f->Core().Engine().GetBaud(), 115200);
    // Identified again out of its bootloader, in the working mode: the
    // library runs and the lens answers.
    QVERIFY(w.LensNamed());
    QCOMPARE(w.Box("txtLibraryName"), QStringLiteral("Canon LC-540 Library v18"));
    QVERIFY(Control<QAction>(*w.f, "configureDeviceToolStripMenuItem")->isEnabled());
}

void TestConfiguration::baudChangeFoundAgainAndBack() {
    Window w;
    QVERIFY(w.Start({}));
    w.f->Core().SetExtendedBaudSearch(true);
    for (const int rate : {9600, 115200}) {
        Operator op({.baud_rate = rate});
        QVERIFY(w.Configure());
        QCOMPARE(op.seen, QStringList{"dialog"});
        QCOMPARE(ReadAll(w.statePath()), State(rate, false, false));
        // The port followed the adapter, the window says so and the lens is
        // back, polled at that rate.
        QCOMPARE(w.f->Core().Engine().GetBaud(), rate);
        QCOMPARE(w.Box("txtBaudRate"), QString::number(rate));
        QVERIFY(w.LensNamed());
        // After a power cycle the adapter runs at the stored rate, and the
        // next search finds it there.
        QCOMPARE(w.sim.controlReply("reset"), QStringLiteral("ok"));
        QVERIFY(w.Search(w.SearchArgs(false)));
        QCOMPARE(w.Box("txtBaudRate"), QString::number(rate));
        QCOMPARE(w.f->Core().Engine().GetBaud(), rate);
    }
}

void TestConfiguration::dialogOpensAtThePortsRate() {
    // A port at 19200 opens the dialog on "19200"; Cancel writes nothing.
    Window w;
    QVERIFY(w.sim.start({"--lens", "prime", "--state", w.statePath(), "--baud", "19200"}));
    w.f = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
    QTRY_VERIFY_WITH_TIMEOUT(w.f->StartUpDone(), 20000);
    QVERIFY(w.Search({"-p" + w.sim.ptyPath().toStdString(), "-b", "19200"}));
    Operator op({.baud_rate = 9600, .verbose_mode = true, .canceled = true});
    QVERIFY(w.Configure());
    QCOMPARE(op.seen, QStringList{"dialog"});
    QCOMPARE(op.dialogOpenedAt, QStringLiteral("19200"));
    QVERIFY(!QFile::exists(w.statePath()));
    QCOMPARE(w.f->Core().Engine().GetBaud(), 19200);
}

void TestConfiguration::noBootloaderWritesNothing() {
    // An adapter that stops answering before the write: it never reaches
    // its bootloader, nothing is sent after the attempt, and only the lens
    // is asked again.
    Window w;
    QVERIFY(w.Start({}));
    QCOMPARE(w.sim.controlReply("silent on"), QStringLiteral("ok"));
    Operator op({.baud_rate = 9600, .verbose_mode = true});
    QVERIFY(w.Configure());
    QCOMPARE(op.seen.mid(0, 3),
             (QStringList{"dialog",
                          "Attention: Verbose mode and legacy mode are not valid in this application, but will be "
                          "programmed into the device and will be active after a device reset.",
                          "Communications Error: There was a problem trying to enter the bootloader. Settings not "
                          "updated."}));
    QVERIFY(!QFile::exists(w.statePath()));
    QCOMPARE(w.f->Core().Engine().GetBaud(), 115200);
    QCOMPARE(w.Box("txtBaudRate"), QStringLiteral("115200"));
}

void TestConfiguration::commandLine_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QString>("stored");  // empty: never written
    QTest::addColumn<int>("endBaud");

    // "ERR6": the port stays at its rate, the old rate is sent again and the
    // modes are written all the same.
    QTest::newRow("rate refused") << QStringList{} << QStringList{"-sb", "14400"}
                                  << QStringList{"Settings Error: This baud rate is unsupported."}
                                  << State(115200, false, false) << 115200;
    QTest::newRow("legacy only, at the port's rate")
        << QStringList{} << QStringList{"-l"} << QStringList{} << State(115200, false, true) << 115200;
    QTest::newRow("verbose and a rate") << QStringList{} << QStringList{"-v", "-sb", "57600"} << QStringList{}
                                        << State(57600, true, false) << 57600;
}

void TestConfiguration::commandLine() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, options);
    QFETCH(QStringList, seen);
    QFETCH(QString, stored);
    QFETCH(int, endBaud);
    Window w;
    QVERIFY(w.sim.start(QStringList{"--lens", "prime", "--state", w.statePath()} + simArgs));
    w.f = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
    QTRY_VERIFY_WITH_TIMEOUT(w.f->StartUpDone(), 20000);
    w.f->show();
    auto* label = Control<QLabel>(*w.f, "lblDownloadText");
    QStringList labels;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (label->isVisible() && (labels.isEmpty() || labels.last() != label->text())) labels << label->text();
    });
    watch.start(5);
    Operator op({});
    std::vector<std::string> args = w.SearchArgs();
    for (const QString& o : options) args.push_back(o.toStdString());
    // No upload, no record: the command line's result says so.
    QCOMPARE(SearchNow(w.f->Core(), args), std::string("Error - test not performed"));
    QCOMPARE(op.seen, seen);
    QCOMPARE(labels, QStringList{"Writing configurations..."});
    QVERIFY(!label->isVisible());
    QCOMPARE(ReadAll(w.statePath()), stored);
    QCOMPARE(w.f->Core().Engine().GetBaud(), endBaud);
    if (stored.isEmpty()) return;
    // The search's identification takes the adapter out of its bootloader
    // at the port's rate; the box shows that rate.
    QVERIFY(w.LensNamed());
    QCOMPARE(w.Box("txtBaudRate"), QString::number(endBaud));
}

void TestConfiguration::manufacturingBatch() {
    // The station's run: a plain search, an upload with a new default rate,
    // then verbose output at that rate. Only the upload makes a record (the
    // manufacturing log holds uploads); every line's result is posted.
    Window w;
    const QString image = w.dir.filePath("lib.tov"), batch = w.dir.filePath("batch.txt");
    {
        QByteArray img(16512, '\x5a');
        const QByteArray name = "TOVLIB:Canon LC-540 Library v19z";
        img.replace(100, name.size() + 1, name + '\0');
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(img);
    }
    QVERIFY(w.sim.start({"--lens", "prime", "--state", w.statePath(), "--platform", "old"}));
    const QString p = "-p" + w.sim.ptyPath();
    {
        QFile f(batch);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("%1 -b 115200\n%1 -b 115200 -ff %2 -sb 9600\n%1 -b 9600 -v\n").arg(p, image).toUtf8());
    }
    Operator op({});
    w.f = std::make_unique<MainForm>(std::vector<std::string>{
        "-comfile" + batch.toStdString(), "-logdir" + w.dir.path().toStdString(), "-logfile", "mfg.txt"});
    QTRY_VERIFY_WITH_TIMEOUT(w.f->StartUpDone(), 60000);
    QCOMPARE(op.seen, QStringList());
    auto* status = w.f->findChild<MFGStatus*>();
    QVERIFY(status);
    const QStringList posted = status->Text().split('\n');
    QCOMPARE(posted.size(), 7);
    QCOMPARE(posted[0], QStringLiteral("Testing..."));
    QCOMPARE(posted[1], QStringLiteral("Error - device not detected"));
    QCOMPARE(posted[2], QStringLiteral("Testing..."));
    const QString commandLine = p + "-b115200-ff" + image + "-sb9600";
    const QRegularExpression record(QStringLiteral("^Time: \\d+/\\d+/\\d{4} \\d+:\\d\\d:\\d\\d [AP]M\tSerial #: "
                                                   "20417\tPort:\\S+\tXModem Error Code: 0\tXModem Error Count: "
                                                   "0\tCommand Line: ") +
                                    QRegularExpression::escape(commandLine) + "$");
    QVERIFY2(record.match(posted[3]).hasMatch(), qPrintable(posted[3]));
    QCOMPARE(posted[4], QStringLiteral("Testing..."));
    QCOMPARE(posted[5], QStringLiteral("Error - test not performed"));
    // The log has the record as posted, tabs for its commas, flushed after its line.
    const QStringList logged = ReadAll(w.dir.filePath("mfg.txt")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged[0], posted[3]);
    QCOMPARE(ReadAll(w.statePath()), State(9600, true, false));
    QCOMPARE(w.Box("txtBaudRate"), QStringLiteral("9600"));
    QCOMPARE(w.Box("txtLibraryName"), QStringLiteral("Canon LC-540 Library v19z"));
}

QTEST_MAIN(TestConfiguration)
#include "test_configuration.moc"
