// "Check For Updates..." from the real main window, with its settings in the
// store, against a local HTTPS server and the simulated adapter: one Updates
// window at a time, made for the adapter as it is, and "Update Device
// Firmware" taking the served image into the adapter byte for byte after the
// Updates window has closed.
#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/settings.h"
#include "tests/support/formaccess.h"
#include "tests/support/httpsserver.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/form/mainform.h"
#include "ui/updateswindow.h"

using namespace TOVLensController;

namespace {

// Byte i is (i * 37 + 11) mod 256, so the image starts 11, 48, 85. As 37 is odd, each run of 256
// bytes holds 256 different values, and a lost or shifted piece shows up when the images are
// compared, unless the shift is a multiple of 256. The name record then overwrites the pattern
// from offset 100.
QByteArray Library(int length, const QByteArray& name) {
    QByteArray img(length, '\0');
    for (int i = 0; i < length; ++i) img[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    const QByteArray record = "TOVLIB:" + name + '\0';
    // As many bytes are replaced as are put in, so the length stays the same. For a 25-character
    // name the record takes 7 + 25 + 1 = 33 bytes, offsets 100 to 132; a shorter image would grow.
    img.replace(100, record.size(), record);
    return img;
}

// A file that can't be opened reads as empty, which then fails the comparison with the served
// image.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// One HTTPS server and one set of certificates serve both tests, while each test puts its own
// version files on the server. The firmware test uses the settings stored by initTestCase; the
// command test writes a separate settings file for its child process.
class TestUpdateCheck : public QObject {
    Q_OBJECT
    TestCertificates m_certs;
    HttpsTestServer m_server;
    QTemporaryDir m_dir;

private slots:
    // The authority is made first because the server certificate names it as its issuer. If a
    // check fails here, Qt Test skips the test functions.
    void initTestCase() {
        QVERIFY2(m_certs.MakeCa("ca"), qPrintable(m_certs.Error()));
        QVERIFY2(m_certs.MakeServer("good", "updates.tarvik-test.example", "ca"), qPrintable(m_certs.Error()));
        QString error;
        QVERIFY2(m_server.Start(m_certs.Pem("good"), m_certs.Key("good"), &error), qPrintable(error));
        // The three settings, as a user or an administrator writes them.
        Prefs::Settings::UseFile(m_dir.filePath("settings.ini"));
        // The dictionary is read, extended and set as a whole, so that settings other than these
        // three keep their values.
        SettingsDictionary d = Prefs::Settings::RetrieveSettings();
        // The address ends in a slash here and has none in checkUpdatesCommand, so both spellings
        // are exercised.
        d.insert(SettingKey::UpdateServer, m_server.Base() + "/");
        d.insert(SettingKey::UpdateCertificateDomain, "tarvik-test.example");
        // The issuer's certificate is stored, not the server's own; the server has to be accepted
        // through its chain.
        d.insert(SettingKey::TrustedCertificates, m_certs.Pem("ca"));
        Prefs::Settings::SetSettings(d);
        QVERIFY(Prefs::Settings::WriteSettings());
    }

    // The adapter starts with library 19y and the server offers 19z. The test goes from the menu
    // through the Updates window and its question to the upload, then compares the bytes the
    // simulator wrote out with those served.
    void updateDeviceFirmwareFromTheServer() {
        const QByteArray image = Library(16512, "Canon LC-540 Library v19z");
        // Stored under its decoded name with a space; the download address and the request log
        // spell that space as %20.
        m_server.Put("downloads/lib v19z.tov", image);
        m_server.Put(QString::fromLatin1(kAppVersionsPath.data()),
                     "PCTOVDeviceInterface = { version = \"1.1.12\"; downloadurl = \"https://dl.example/x\"; };");
        // Number 19 with letter z is newer than the adapter's 19y. The section name has
        // underscores where the library name has spaces.
        m_server.Put(QString::fromLatin1(kLibraryVersionsPath.data()),
                     ("Canon_LC-540_Library = {\n numericalversion = \"19\";\n letterversion = \"z\";\n"
                      " filename = \"lib v19z.tov\";\n downloadurl = \"" +
                      m_server.Base() + "/downloads/lib%20v19z.tov\";\n};\n")
                         .toUtf8());

        SimProcess sim;
        const QString imageOut = m_dir.filePath("image.out");
        QVERIFY(sim.start({"--platform", "old", "--lens", "prime", "--library", "Canon LC-540 Library v19y",
                           "--image-out", imageOut}));
        // Declared after the simulator, so the form is destroyed while its adapter still exists.
        MainForm f({"-noautodetect"});
        QVERIFY(QTest::qWaitFor([&] { return f.StartUpDone(); }, 20000));
        SearchNow(f.Core(), {"-p" + sim.ptyPath().toStdString(), "-b", "115200"});
        QVERIFY(f.Core().Device().Connected());

        // A second check replaces the first window.
        Control<QAction>(f, "checkForUpdatesToolStripMenuItem")->trigger();
        // A QPointer turns null when its window is deleted, which is how the replacement is
        // detected below.
        QPointer<UpdatesWindow> first = f.UpdateForm();
        QVERIFY(first);
        Control<QAction>(f, "checkForUpdatesToolStripMenuItem")->trigger();
        // Waiting runs the event loop, so a deletion put off until later can take place.
        QVERIFY(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
        QPointer<UpdatesWindow> w = f.UpdateForm();
        QVERIFY(w);
        QCOMPARE(w->lblMyLibVersion->text(), QString("My Library Version: 19y"));
        // The button is enabled once the check has found something to install; the status text is
        // read after that.
        QVERIFY(QTest::qWaitFor([&] { return w->cmdUpdateDevice->isEnabled(); }, 20000));
        QCOMPARE(w->lblLibraryStatus->text(), QString("A Newer Version of the Library is Available"));

        // Sampled inside the signal at progress 0, since a look after the upload couldn't tell
        // whether the window closed before it or during it. A deleted window counts as gone too,
        // so the pointer is tested before its visibility.
        bool windowGoneAtUploadStart = false;
        connect(&f.Core().Firmware(), &FirmwareUpdate::StateChanged, this, [&](const FirmwareUpdate::State& s) {
            if (s.phase == FirmwareUpdate::Phase::Uploading && s.progress == 0)
                windowGoneAtUploadStart = !w || !w->isVisible();
        });
        w->cmdUpdateDevice->click();
        // Looked up straight after the click, so the question must be shown without blocking the
        // click until it is answered.
        auto* question = w->findChild<QMessageBox*>("LibraryUpgradeQuestion");
        QVERIFY(question);
        question->button(QMessageBox::Ok)->click();
        // The main window's name going from v19y to v19z marks the end of the whole sequence, so
        // the result and the written image are checked after it.
        QVERIFY(QTest::qWaitFor(
            [&] { return Control<QLineEdit>(f, "txtLibraryName")->text() == "Canon LC-540 Library v19z"; }, 60000));
        QVERIFY(windowGoneAtUploadStart);
        QCOMPARE(f.Core().Firmware().CurrentState().lastResult, UploadResult::Success);
        QVERIFY(ReadFile(imageOut) == image);
        // The release notes' check may still be running when the download
        // starts: the image's request is one of the lines, not the last.
        const QStringList requests = m_server.Requests();
        QVERIFY2(std::any_of(requests.begin(), requests.end(),
                             [](const QString& r) {
                                 // Matches the start of the line, so the user agent may carry more
                                 // text after Mozilla/4.0.
                                 return r.startsWith("GET /downloads/lib%20v19z.tov user-agent=Mozilla/4.0");
                             }),
                 qPrintable(requests.join('\n')));
    }

    // The same check for scripts: no window, no adapter, the findings as
    // lines and the answer in the exit code.
    void checkUpdatesCommand_data() {
        QTest::addColumn<QByteArray>("app");  // empty: 404
        QTest::addColumn<QByteArray>("lib");
        QTest::addColumn<QString>("library");  // -library, or none
        // 0 means nothing newer, 1 an update for either part, 2 a failed check.
        QTest::addColumn<int>("exitCode");
        // Must equal a complete line of stdout; empty leaves it unchecked.
        QTest::addColumn<QString>("outLine");
        // Must be the start of stderr; empty demands that stderr is empty too.
        QTest::addColumn<QString>("errLine");
        const QByteArray same = "PCTOVDeviceInterface = { version = \"1.1.12\"; downloadurl = \"https://dl/x\"; };";
        const QByteArray newer = "PCTOVDeviceInterface = { version = \"1.2.0\"; downloadurl = \"https://dl/x\"; };";
        const QByteArray lib =
            "Canon_LC-540_Library = { numericalversion = \"19\"; letterversion = \"y\";"
            " filename = \"l.tov\"; downloadurl = \"https://dl/l.tov\"; };";
        QTest::newRow("nothing newer") << same << lib << "Canon LC-540 Library v19y" << 0
                                       << "library status: Your Library is Up-To-Date"
                                       << "";
        QTest::newRow("newer application")
            << newer << lib << "Canon LC-540 Library v19y" << 1 << "application newest: 1.2.0"
            << "";
        // 19 without a letter counts as older than 19y.
        QTest::newRow("newer library") << same << lib << "Canon LC-540 Library v19" << 1
                                       << "library newest: Canon LC-540 Library 19y"
                                       << "";
        // Without the adapter's library only the application counts.
        QTest::newRow("no library given") << same << lib << "" << 0 << "library newest: Canon LC-540 Library 19y"
                                          << "";
        // The library is found up to date here, yet the failed application check alone makes the
        // exit code 2.
        QTest::newRow("404") << QByteArray() << lib << "Canon LC-540 Library v19y" << 2
                             << "application status: Could Not Access Application Server"
                             << "application: Could Not Access Application Server";
        QTest::newRow("malformed version")
            << QByteArray("PCTOVDeviceInterface = { version = \"1.x\"; downloadurl = \"https://dl/x\"; };") << lib << ""
            << 2 << ""
            << "application: The version file on the server is corrupt";
        // Cutting two characters removes the closing brace and semicolon, leaving the section
        // open.
        QTest::newRow("section without its end")
            << same << lib.left(lib.size() - 2) << "Canon LC-540 Library v19y" << 2 << ""
            << "library: There Was an Error While Fetching Library Status";
    }
    // Each row sets up the shared server, writes a settings file for a fresh configuration
    // directory, runs the program and compares its exit code and both output streams.
    void checkUpdatesCommand() {
        QFETCH(QByteArray, app);
        QFETCH(QByteArray, lib);
        QFETCH(QString, library);
        QFETCH(int, exitCode);
        QFETCH(QString, outLine);
        QFETCH(QString, errLine);
        const QString appPath = QString::fromLatin1(kAppVersionsPath.data());
        // The server keeps its files between rows, so the application file is either replaced or
        // removed; otherwise the 404 row would be answered with an earlier row's file.
        if (app.isEmpty())
            m_server.Remove(appPath);
        else
            m_server.Put(appPath, app);
        m_server.Put(QString::fromLatin1(kLibraryVersionsPath.data()), lib);
        QTemporaryDir config;
        {
            // A store of its own, at the path under XDG_CONFIG_HOME where the child looks for its
            // settings. It is written and closed in this block, before the child starts.
            Prefs::Store store(config.filePath("Tarvik Engineering/TOV Device Interface.ini"));
            SettingsDictionary d = store.RetrieveSettings();
            d.insert(SettingKey::UpdateServer, m_server.Base());
            d.insert(SettingKey::UpdateCertificateDomain, "tarvik-test.example");
            d.insert(SettingKey::TrustedCertificates, m_certs.Pem("ca"));
            store.SetSettings(d);
            QVERIFY(store.WriteSettings());
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        // Without a display or a platform inherited from the test run, a command that tried to
        // open a window would not get by unnoticed.
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(env);
        QStringList args{"-checkupdates"};
        if (!library.isEmpty()) args << "-library" << library;
        p.start(qEnvironmentVariable("TOV_BIN_DIR") + "/tov-device-interface", args);
        // This wait runs no event loop in the test's thread, so the server must be able to answer
        // the child without one.
        QVERIFY(p.waitForFinished(30000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == exitCode, qPrintable(out + err));
        QVERIFY(out.startsWith("application current: 1.1.12\n"));
        // Comparing whole lines keeps a longer line that merely contains the expected text from
        // passing.
        if (!outLine.isEmpty()) QVERIFY2(out.split('\n').contains(outLine), qPrintable(out));
        if (errLine.isEmpty())
            QCOMPARE(err, QString());
        else
            QVERIFY2(err.startsWith(errLine), qPrintable(err));
    }
};

// The firmware test shows real widgets and so needs the application object this macro creates; the
// command test gets by without windows.
QTEST_MAIN(TestUpdateCheck)
#include "test_updatecheck.moc"
