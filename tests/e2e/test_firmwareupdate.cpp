// The library update from the real main window against the simulated
// adapter: the controls it switches off and on, the new library identified
// and named (and kept in the bootloader in recovery mode) while the window's
// thread keeps sending, an image refused before the adapter is touched, a
// close of the window in the middle of an upload, the command line's upload
// and SIGTERM during it.
#include <QtTest>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>

#include <csignal>

#include "device/commands.h"
#include "device/devicerunner.h"
#include "device/serialcomms.h"
#include "tests/support/formaccess.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/customcontrols.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

namespace {

// The path is glued to "-p" in one argument, while "-b" takes the baud rate as an argument of its
// own. "-recovery" is added only on request.
std::vector<std::string> SearchArgs(const QString& path, bool recovery) {
    std::vector<std::string> a{"-p" + path.toStdString(), "-b", "115200"};
    if (recovery) a.push_back("-recovery");
    return a;
}

// Builds an image whose content can be checked byte for byte. Byte i is (i * 31 + 5) & 0xFF, so it
// starts 5, 36, 67 and neighbours differ, which lets a lost or shifted byte show up. The name
// record then overwrites the bytes from offset 100 on, ending in a zero byte; "Canon LC-540
// Library v19z" makes 33 bytes, 100 to 132. The length stays as given as long as the record fits
// behind offset 100.
QByteArray Library(int length, const QByteArray& name) {
    QByteArray img(length, '\0');
    for (int i = 0; i < length; ++i) img[i] = static_cast<char>((i * 31 + 5) & 0xFF);
    const QByteArray record = "TOVLIB:" + name + '\0';
    img.replace(100, record.size(), record);
    return img;
}

// A file that can't be opened reads as empty. A missing image therefore fails the comparison with
// the one sent, and a log that doesn't exist yet can simply be polled again.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Answers every modal message box, as an operator would, and keeps what they said.
class MessageBoxAnswerer : public QObject {
public:
    MessageBoxAnswerer() {
        // A modal box runs an event loop of its own, and the timer keeps firing inside it. That is
        // how the box gets answered while the code that opened it is still waiting.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + ": " + box->text();
                box->accept();
            }
        });
        m_timer.start(20);
    }
    // One "title: text" entry per box, in the order they came. The tests compare the whole list,
    // so an empty list means no box appeared at all.
    QStringList seen;

private:
    QTimer m_timer;
};

// A simulator with a window connected to it. Members are destroyed in reverse order, so the window
// goes first, while its adapter and the temporary directory still exist.
struct Window {
    SimProcess sim;
    QTemporaryDir dir;
    std::unique_ptr<MainForm> f;
    QString imageOut;
    // The simulator has to run first, because the search needs its pty path, and the window must
    // have finished starting up before the search. False means one of these steps failed, so
    // callers wrap the call in QVERIFY. The recovery switch goes to the window as well as to the
    // search.
    bool Start(const QStringList& simArgs, bool recovery) {
        imageOut = dir.filePath("image.out");
        if (!sim.start(QStringList{"--platform", "old", "--lens", "prime", "--image-out", imageOut} + simArgs))
            return false;
        std::vector<std::string> args{"-noautodetect"};
        if (recovery) args.push_back("-recovery");
        f = std::make_unique<MainForm>(args);
        if (!QTest::qWaitFor([&] { return f->StartUpDone(); }, 20000)) return false;
        SearchNow(f->Core(), SearchArgs(sim.ptyPath(), recovery));
        // Read without a further wait, which relies on the search being over when SearchNow
        // returns.
        return f->Core().Device().Connected();
    }
    QString SimMode() { return Mode(sim); }
    // Static, so that tests which hold a SimProcess without a Window can use it too. A reply
    // without "mode=" gives an empty string, which fails the caller's comparison.
    static QString Mode(SimProcess& sim) {
        const QString status = sim.controlReply("status");
        const QRegularExpressionMatch m = QRegularExpression("mode=(\\w+)").match(status);
        return m.captured(1);
    }
};

}  // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in "_data". Each test starts a simulator of its own, so no adapter state carries over
// from one to the next.
class TestFirmwareUpdateWindow : public QObject {
    Q_OBJECT
private slots:
    void updateFromDownloadedBytes_data();
    void updateFromDownloadedBytes();
    void wrongLengthLeavesTheAdapterAlone();
    void closingDuringAnUploadAsksFirst_data();
    void closingDuringAnUploadAsksFirst();
    void commandLineUploadWritesTheManufacturingRecord();
    void commandLineUploadToTheNewerPlatformAtTheFirstSearch();
    void sigtermDuringTheCommandLineUpload();
};

void TestFirmwareUpdateWindow::updateFromDownloadedBytes_data() {
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<QString>("finalText");
    QTest::newRow("the new library starts") << false << "Canon LC-540 Library v19z";
    QTest::newRow("recovery keeps the bootloader") << true << "No Valid Library Found - Staying In Bootloader";
}

void TestFirmwareUpdateWindow::updateFromDownloadedBytes() {
    QFETCH(bool, recovery);
    Window w;
    // Paced: the transfer lasts long enough for the senders below.
    QVERIFY(w.Start({"--pace"}, recovery));
    MainForm& f = *w.f;
    auto* library = Control<QLineEdit>(f, "txtLibraryName");
    QStringList libraryTexts;
    // Collected as they come, because the text shown during the update has been replaced by the
    // time the test can look at the field.
    connect(library, &QLineEdit::textChanged, this, [&](const QString& t) { libraryTexts << t; });

    // What the window shows while the image goes out, and senders on the
    // window's thread that keep trying meanwhile: a focus command as a
    // shortcut sends it, and a query whose wait processes the window's events.
    bool checkedWhileUploading = false;
    int tries = 0;
    QTimer sender;
    connect(&sender, &QTimer::timeout, this, [&] {
        const FirmwareUpdate::State& st = f.Core().Firmware().CurrentState();
        // Inside the transfer itself, not before or after it.
        if (st.phase != FirmwareUpdate::Phase::Uploading || st.progress < 5 || st.progress > 90) return;
        // Counted so that the test can prove at least one attempt fell inside the transfer; the
        // count also gives each command a different position, 4001, 4002 and so on.
        ++tries;
        f.Core().Engine().SendCommandWithNoResponse(commands::FocusPosition(4000 + tries));
        f.Core().Engine().Ask(commands::LensPresentQuery(), 30);
    });
    // Looks once, at the first uploading state with progress of 20 or more. The flag is set before
    // the checks because a failing QVERIFY leaves just this lambda: the failure is recorded and
    // the test function runs on. The flag is verified at the end, since otherwise a handler that
    // was never reached would pass unnoticed.
    connect(&f.Core().Firmware(), &FirmwareUpdate::StateChanged, this, [&](const FirmwareUpdate::State& s) {
        if (s.phase != FirmwareUpdate::Phase::Uploading || s.progress < 20 || checkedWhileUploading) return;
        checkedWhileUploading = true;
        QVERIFY(!Control<CustomButton>(f, "cmdUpdateFirmware")->isEnabled());
        QVERIFY(!Control<CustomButton>(f, "cmdFindDevice")->isEnabled());
        QVERIFY(Control<QLabel>(f, "lblDownloadText")->isVisible());
        QCOMPARE(Control<QLabel>(f, "lblDownloadText")->text(), QStringLiteral("Updating Firmware..."));
        QVERIFY(Control<QProgressBar>(f, "pbarDownloadStatus")->isVisible());
    });
    sender.start(15);
    MessageBoxAnswerer answerer;
    const QByteArray image = Library(16512, "Canon LC-540 Library v19z");
    f.DoLibraryUpdateFromData(image);
    // The update runs on the device runner; the window's loop goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().Firmware().Busy(), 60000);
    sender.stop();

    QVERIFY(checkedWhileUploading);
    QVERIFY(tries >= 1);
    QCOMPARE(answerer.seen, QStringList());
    QCOMPARE(f.Core().Firmware().CurrentState().lastResult, UploadResult::Success);
    // Not one of their bytes got into the transfer.
    QCOMPARE(f.Core().Firmware().CurrentState().lastErrorCount, 0);
    // Holds for both rows: in recovery mode the image is written in full as well, and only the
    // mode afterwards differs.
    QVERIFY(ReadFile(w.imageOut) == image);
    QVERIFY(libraryTexts.contains("Testing Library Update..."));
    QTEST(library->text(), "finalText");
    QCOMPARE(w.SimMode(), recovery ? QStringLiteral("bootloader") : QStringLiteral("library"));
    QVERIFY(!Control<QLabel>(f, "lblDownloadText")->isVisible());
    QVERIFY(!Control<QProgressBar>(f, "pbarDownloadStatus")->isVisible());
    QVERIFY(Control<CustomButton>(f, "cmdFindDevice")->isEnabled());
    QVERIFY(Control<CustomButton>(f, "cmdUpdateFirmware")->isEnabled());
}

void TestFirmwareUpdateWindow::wrongLengthLeavesTheAdapterAlone() {
    Window w;
    QVERIFY(w.Start({}, false));
    MainForm& f = *w.f;
    // Kept to show that the refusal leaves the displayed name as it was.
    const QString before = Control<QLineEdit>(f, "txtLibraryName")->text();
    MessageBoxAnswerer answerer;
    // One byte short of the 16512 that the other tests upload to this platform.
    f.DoLibraryUpdateFromData(Library(16511, "Canon LC-540 Library v19z"));
    QTRY_VERIFY_WITH_TIMEOUT(!f.Core().Firmware().Busy(), 20000);
    QCOMPARE(answerer.seen, QStringList{"Upload Error: This does not appear to be a valid library update file. "
                                        "Firmware not updated."});
    // Still in library mode, so the adapter was not left in its bootloader.
    QCOMPARE(w.SimMode(), QStringLiteral("library"));
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), before);
    QVERIFY(Control<QGroupBox>(f, "grpMiscControls")->isEnabled());
}

void TestFirmwareUpdateWindow::closingDuringAnUploadAsksFirst_data() {
    QTest::addColumn<bool>("closeAnyway");
    QTest::newRow("close anyway: the upload stops") << true;
    QTest::newRow("keep it running: the window stays") << false;
}

void TestFirmwareUpdateWindow::closingDuringAnUploadAsksFirst() {
    QFETCH(bool, closeAnyway);
    Window w;
    QVERIFY(w.Start({"--pace"}, false));
    MainForm& f = *w.f;
    bool closed = false, asked = false;
    connect(&f, &MainForm::ShutDownFinished, this, [&] { closed = true; });
    connect(&f.Core().Firmware(), &FirmwareUpdate::StateChanged, this, [&](const FirmwareUpdate::State& s) {
        if (s.phase == FirmwareUpdate::Phase::Uploading && s.progress >= 10 && !asked) {
            // Set before close(), so that a progress state arriving while the question is open
            // doesn't close the window a second time.
            asked = true;
            f.close();
        }
    });
    // The question is answered as the user would; any other box is only noted.
    QStringList seen;
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen << box->windowTitle() + ": " + box->text();
        // button() returns null when the box lacks the wanted button. Such a box is accepted
        // instead, so that it can't block the test, and its entry in the list then fails the
        // comparison below.
        if (QAbstractButton* b = box->button(closeAnyway ? QMessageBox::Yes : QMessageBox::No))
            b->click();
        else
            box->accept();
    });
    answerer.start(20);
    // Started from the event loop, so the wait below is already running when the update begins.
    QTimer::singleShot(0, &f, [&] { f.DoLibraryUpdateFromData(Library(16512, "Canon LC-540 Library v19z")); });
    // The idle phase alone could be true before the upload has begun; "asked" makes sure the wait
    // covers the upload itself.
    QTRY_VERIFY_WITH_TIMEOUT(asked && f.Core().Firmware().CurrentState().phase == FirmwareUpdate::Phase::Idle, 30000);
    QCOMPARE(seen, QStringList{"Library Upload: " + MainForm::CloseDuringUploadQuestion()});
    if (closeAnyway) {
        QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
        QCOMPARE(f.Core().Firmware().CurrentState().lastResult, UploadResult::Stopped);
        // Progress below 100 shows that the upload was cut short and did not just finish before
        // the close.
        QVERIFY(f.Core().Firmware().CurrentState().progress < 100);
        // The adapter waits in its bootloader for the next search.
        QCOMPARE(w.SimMode(), QStringLiteral("bootloader"));
    } else {
        QCOMPARE(f.Core().Firmware().CurrentState().lastResult, UploadResult::Success);
        QVERIFY(!f.ShutDownDone());
        QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Canon LC-540 Library v19z"));
        QCOMPARE(w.SimMode(), QStringLiteral("library"));
        // Once it is done (the lens detected again on the device runner) a
        // close is a plain close again.
        QTRY_VERIFY_WITH_TIMEOUT(!f.Core().Runner().Busy(), 10000);
        // The answering timer is still running. If the question came up again it would click No,
        // the window would stay, and the wait for "closed" would time out.
        f.close();
        QTRY_VERIFY_WITH_TIMEOUT(closed, 5000);
    }
}

void TestFirmwareUpdateWindow::commandLineUploadWritesTheManufacturingRecord() {
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("lib.tov"), imageOut = dir.filePath("image.out");
    const QByteArray image = Library(16512, "Canon LC-540 Library v19z");
    {
        // The inner scope closes the file, which flushes the buffered bytes before the program
        // reads the image.
        QFile file(imagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
    }
    SimProcess sim;
    QVERIFY(sim.start({"--platform", "old", "--lens", "prime", "--image-out", imageOut}));
    MainForm f({"-noautodetect", "-logdir" + dir.path().toStdString(), "-logfile", "mfg.txt"});
    QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 20000);
    QVERIFY(f.Core().Logs().ManufacturingOn());
    MessageBoxAnswerer answerer;
    std::vector<std::string> args = SearchArgs(sim.ptyPath(), false);
    // With the image path glued to "-ff", the search itself does the upload. The results are
    // checked right after SearchNow, without waiting.
    args.push_back("-ff" + imagePath.toStdString());
    const QString record = QString::fromStdString(SearchNow(f.Core(), args));
    QCOMPARE(answerer.seen, QStringList());
    QVERIFY(ReadFile(imageOut) == image);
    QVERIFY2(record.startsWith("Time: "), qPrintable(record));
    // Checked in pieces, since the port between them changes from run to run. No serial number is
    // passed to the simulator, so 20417 is its own default.
    QVERIFY2(record.contains(",Serial #: 20417,Port:") &&
                 record.contains(",XModem Error Code: 0,XModem Error Count: 0,Command Line: "),
             qPrintable(record));
    // The search's identification that follows finds the new library.
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Canon LC-540 Library v19z"));
    QVERIFY(!Control<QLabel>(f, "lblDownloadText")->isVisible());
    f.close();
    QTRY_VERIFY_WITH_TIMEOUT(f.ShutDownDone(), 10000);
    // Read after shut-down has finished. The file separates the fields with tabs, where the
    // returned record uses commas.
    QString logged = QString::fromLatin1(ReadFile(dir.filePath("mfg.txt")));
    QVERIFY2(logged.contains(QStringLiteral("\tXModem Error Code: 0\tXModem Error Count: 0\t")), qPrintable(logged));
}

void TestFirmwareUpdateWindow::commandLineUploadToTheNewerPlatformAtTheFirstSearch() {
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("lib.tov"), imageOut = dir.filePath("image.out");
    // This length is accepted on the newer platform, whereas the older one refuses an image just
    // one byte short of 16512.
    const QByteArray image = Library(5000, "Canon LC-540 Library v2.14");
    {
        QFile file(imagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
    }
    SimProcess sim;
    QVERIFY(sim.start({"--platform", "new", "--lens", "prime", "--image-out", imageOut}));
    // No adapter identified before this search.
    MainForm f({"-noautodetect"});
    QTRY_VERIFY_WITH_TIMEOUT(f.StartUpDone(), 20000);
    MessageBoxAnswerer answerer;
    std::vector<std::string> args = SearchArgs(sim.ptyPath(), false);
    args.push_back("-ff" + imagePath.toStdString());
    SearchNow(f.Core(), args);
    QCOMPARE(answerer.seen, QStringList());
    QCOMPARE(f.Core().Firmware().CurrentState().lastResult, UploadResult::Success);
    QVERIFY(ReadFile(imageOut) == image);
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Canon LC-540 Library v2.14"));
    QCOMPARE(Window::Mode(sim), QStringLiteral("library"));
}

void TestFirmwareUpdateWindow::sigtermDuringTheCommandLineUpload() {
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("lib.tov");
    {
        QFile file(imagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Library(16512, "Canon LC-540 Library v19z"));
    }
    // At 19200 the transfer takes about nine seconds.
    SimProcess sim;
    // At ten bits a byte, 19200 baud carries 1920 bytes a second, so 16512 bytes need about 8.6
    // seconds. At 115200 it would be about 1.4 seconds, leaving little room for a signal sent one
    // second in.
    QVERIFY(sim.start({"--platform", "old", "--lens", "prime", "--pace", "--baud", "19200"}));
    // A separate process, because the signal has to reach a whole program and would otherwise hit
    // the test itself.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Gives the program a settings directory of its own, so the user's settings neither influence
    // the run nor get changed by it.
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // TOV_BIN_DIR names the directory of the built program. If it is unset, the path starts at the
    // root and the check for the start fails.
    p.start(qEnvironmentVariable("TOV_BIN_DIR") + "/tov-device-interface",
            {"-p" + sim.ptyPath(), "-b", "19200", "-ff" + imagePath, "-logdir" + dir.path(), "-debugfile", "dbg.txt"});
    QVERIFY(p.waitForStarted(5000));
    const QString log = dir.filePath("dbg.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromLatin1(ReadFile(log)).contains("(Starting image upload)"), 20000);
    // Lets the transfer get well under way, so the signal lands in the middle of it.
    QTest::qWait(1000);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(8000));
    // By default SIGTERM kills a process, which QProcess reports as a crash exit. A normal exit
    // with code 0 shows that the program handled the signal and shut itself down.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QString text = QString::fromLatin1(ReadFile(log));
    // The upload could nearly have finished within the eight seconds allowed for the exit, so the
    // log has to show that it was stopped and not completed. On failure the last 2000 characters
    // are printed.
    QVERIFY2(text.contains("(Upload stopped by the program after "), qPrintable(text.right(2000)));
    QVERIFY(!text.contains("(Library download complete)"));
    // The simulator outlives the program, so it can still be asked which mode the stopped upload
    // left it in.
    QCOMPARE(Window::Mode(sim), QStringLiteral("bootloader"));
}

QTEST_MAIN(TestFirmwareUpdateWindow)
#include "test_firmwareupdate.moc"
