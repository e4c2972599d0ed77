// The "Updates" and "Release Notes" windows against a local HTTPS server: what
// they show for a check, the browser and the save dialog, a failed download,
// a window closed while its download hangs, and the release notes.
#include <QtTest>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/formaccess.h"
#include "tests/support/httpsserver.h"
#include "ui/releasenotesform.h"
#include "ui/updateswindow.h"

using namespace TOVLensController;

namespace {

// The server is filled through the same path constants the program requests, so a changed path
// cannot leave the two apart. Only a pointer is passed to fromLatin1, so each constant must end in
// a NUL.
const QString kApp = QString::fromLatin1(kAppVersionsPath.data());
const QString kLib = QString::fromLatin1(kLibraryVersionsPath.data());
const QString kNotes = QString::fromLatin1(kReleaseNotesPath.data());

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Stands in for the desktop's browser: QDesktopServices calls the slot by its name, so Open must
// stay a slot taking one QUrl, and the class needs its own Q_OBJECT.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};

// Reads the colour from the label's palette, so it sees a status colour only if the window sets it
// there.
QColor TextColor(QLabel* l) { return l->palette().color(QPalette::WindowText); }

}  // namespace

// Each test fills the shared server, opens a window on it and drives that window through its
// public widgets. What the server holds carries over from one test to the next, so a test must put
// or remove whatever its result depends on.
class TestUpdatesWindow : public QObject {
    Q_OBJECT
    TestCertificates m_certs;
    HttpsTestServer m_server;
    QTemporaryDir m_dir;

    // Goes through the program's own settings reader. The certificate domain is the parent of the
    // name in the server's certificate, and the trusted certificate is the test CA that signed it.
    UpdateServerSettings Settings(const QString& base) {
        SettingsDictionary d;
        d.insert(SettingKey::UpdateServer, base);
        d.insert(SettingKey::UpdateCertificateDomain, "tarvik-test.example");
        d.insert(SettingKey::TrustedCertificates, m_certs.Pem("ca"));
        return ReadUpdateServerSettings(d);
    }

    // Replaces both version files. Number "19" with letter "y" gives the file name "LC540
    // v19y.tov", which the save dialog later proposes. An empty libUrl points at the library
    // stored in initTestCase.
    void Serve(const QString& appVersion, const QString& libNumber, const QString& libLetter,
               const QString& libUrl = QString()) {
        m_server.Put(kApp, ("PCTOVDeviceInterface = {\n  version = \"" + appVersion + "\";\n  downloadurl = \"" +
                            m_server.Base() + "/downloads/tov.deb\";\n};\n")
                               .toUtf8());
        m_server.Put(
            kLib, ("Canon_LC-540_Library = {\n  numericalversion = \"" + libNumber + "\";\n  letterversion = \"" +
                   libLetter + "\";\n  filename = \"LC540 v" + libNumber + libLetter + ".tov\";\n  downloadurl = \"" +
                   (libUrl.isEmpty() ? m_server.Base() + "/downloads/lib.tov" : libUrl) + "\";\n};\n")
                      .toUtf8());
    }

    // Returns a window whose check has finished, so its labels and buttons can be compared at
    // once. An empty base means the local server.
    std::unique_ptr<UpdatesWindow> Open(const InstalledLibrary& installed, const QString& base = QString(),
                                        std::function<void(const QByteArray&)> update = {}) {
        auto w = std::make_unique<UpdatesWindow>(Settings(base.isEmpty() ? m_server.Base() : base), installed,
                                                 std::move(update));
        // The unique_ptr owns the window. If closing it also deleted it, the pointer would free it
        // a second time.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        // The spy must exist before the check starts. wait() counts only signals that arrive while
        // it runs, so it relies on Finished coming from the event loop and not from inside
        // CheckForUpdates.
        QSignalSpy done(&w->Checker(), &UpdateChecker::Finished);
        w->CheckForUpdates();
        // QVERIFY returns without a value and cannot be used in a function that returns a window,
        // so a timeout ends the whole run.
        if (!done.wait(20000)) qFatal("the check did not finish");
        return w;
    }

private slots:
    // Runs once before the tests. The CA comes first because it signs the server's certificate,
    // and the server needs that certificate and key to start.
    void initTestCase() {
        QVERIFY2(m_certs.MakeCa("ca"), qPrintable(m_certs.Error()));
        QVERIFY2(m_certs.MakeServer("good", "updates.tarvik-test.example", "ca"), qPrintable(m_certs.Error()));
        QString error;
        QVERIFY2(m_server.Start(m_certs.Pem("good"), m_certs.Key("good"), &error), qPrintable(error));
        // The length is given because the leading zero byte would otherwise end the text: 3 bytes,
        // 7 letters and CR LF make 12. Such bytes would show up any text conversion on the way to
        // disk.
        m_server.Put("downloads/lib.tov", QByteArray("\x00\x01\xffLIBRARY\r\n", 12));
    }

    // Builds the window directly, since Open would already have run a check.
    void freshWindow() {
        UpdatesWindow w(Settings(m_server.Base()), InstalledLibrary{"Canon LC-540 Library", 19, "y", true}, {});
        QCOMPARE(w.windowTitle(), QString("Updates"));
        // The application version is not passed in: it is the program's own, so this text, and the
        // tests that serve "1.1.12" as up to date, must follow when it changes.
        QCOMPARE(w.lblMyAppVersion->text(), QString("My Application Version: 1.1.12"));
        QCOMPARE(w.lblMyLibVersion->text(), QString("My Library Version: 19y"));
        QCOMPARE(w.lblCurrentAppVersion->text(), QString("Current Application Version: "));
        QCOMPARE(w.lblCurrentLibVersion->text(), QString("Current Library Version: "));
        QCOMPARE(w.cmdDownloadApp->toolTip(),
                 QString("Press to download the latest PC application to your hard drive."));
        QCOMPARE(w.cmdUpdateDevice->toolTip(),
                 QString("Press to download and update your device with the latest library firmware."));
        QCOMPARE(w.cmdSaveLibrary->toolTip(),
                 QString("Press to save the latest library firmware to a file on your hard drive."));
        QCOMPARE(w.cmdReleaseNotes->toolTip(), QString("Press to download and read the latest release notes."));
        QCOMPARE(w.cmdOK->toolTip(), QString("Exit this window."));
        for (QPushButton* b : {w.cmdDownloadApp, w.cmdUpdateDevice, w.cmdSaveLibrary, w.cmdReleaseNotes})
            QVERIFY(!b->isEnabled());
        QVERIFY(w.lblAppStatus->font().bold());
        QCOMPARE(TextColor(w.lblAppStatus), QColor(Qt::black));
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        // The check's first step shows at once.
        w.CheckForUpdates();
        // No event loop has run since the call, so the text must be set inside CheckForUpdates
        // itself.
        QCOMPARE(w.lblAppStatus->text(), QString("Contacting Primary Server..."));
        QCOMPARE(w.lblLibraryStatus->text(), QString("Contacting Primary Server..."));
    }

    void newerVersionsInRed() {
        // Library 20 without a letter must count as newer than 19y: the number decides before the
        // letter does.
        Serve("1.2.0", "20", "");
        m_server.Put(kNotes, "{\\rtf1 notes}");
        auto w = Open(InstalledLibrary{"Canon LC-540 Library", 19, "y", true});
        QCOMPARE(w->lblCurrentAppVersion->text(), QString("Current Application Version: 1.2.0"));
        QCOMPARE(w->lblAppStatus->text(), QString("A Newer Version of the Application is Available"));
        QCOMPARE(TextColor(w->lblAppStatus), QColor(Qt::red));
        QCOMPARE(w->lblCurrentLibVersion->text(), QString("Current Library Version: 20"));
        QCOMPARE(w->lblLibraryStatus->text(), QString("A Newer Version of the Library is Available"));
        QCOMPARE(TextColor(w->lblLibraryStatus), QColor(Qt::red));
        for (QPushButton* b : {w->cmdDownloadApp, w->cmdUpdateDevice, w->cmdSaveLibrary, w->cmdReleaseNotes})
            QVERIFY(b->isEnabled());
    }

    void noDeviceNoUpdate() {
        Serve("1.1.12", "19", "y");
        // An earlier test may have left release notes on the shared server, and with them the
        // button would be enabled.
        m_server.Remove(kNotes);
        auto w = Open(InstalledLibrary{});
        QCOMPARE(w->lblMyLibVersion->text(), QString("My Library Version: ?"));
        QCOMPARE(w->lblAppStatus->text(), QString("Your Application is Up-To-Date"));
        QCOMPARE(TextColor(w->lblAppStatus), QColor(Qt::black));
        // Saving the library to disk needs no device, while updating does.
        QVERIFY(w->cmdSaveLibrary->isEnabled());
        QVERIFY(!w->cmdUpdateDevice->isEnabled());
        QVERIFY(!w->cmdReleaseNotes->isEnabled());
    }

    void downloadOpensOnlyWebAddresses() {
        Serve("1.2.0", "19", "y");
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("https", &catcher, "Open");
        // File addresses are caught too, so a local address that was let through would be recorded
        // here and not opened on the desktop.
        QDesktopServices::setUrlHandler("file", &catcher, "Open");
        auto w = Open(InstalledLibrary{});
        w->cmdDownloadApp->click();
        m_server.Put(kApp, "PCTOVDeviceInterface = { version = \"1.2.0\"; downloadurl = \"file:///etc/passwd\"; };");
        auto local = Open(InstalledLibrary{});
        // click() does nothing on a disabled button, so this proves that the address is refused
        // when the click is handled.
        QVERIFY(local->cmdDownloadApp->isEnabled());
        local->cmdDownloadApp->click();
        // The handlers are global and point to a local object. They are removed before the
        // comparison, because a failed QCOMPARE leaves the function at once.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(m_server.Base() + "/downloads/tov.deb")});
    }

    void saveToDisk() {
        Serve("1.1.12", "19", "y");
        auto w = Open(InstalledLibrary{});
        // Counted after the check, so any further request comes from a download.
        const int before = m_server.Requests().size();

        // Cancelled: nothing is downloaded, though a name was proposed.
        w->cmdSaveLibrary->click();
        // The dialog is found right after the click, so it has to be opened without blocking, and
        // under this object name.
        auto* dialog = w->findChild<QFileDialog*>("SaveLibraryDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Save Library File"));
        QVERIFY(dialog->selectedFiles().value(0).endsWith("LC540 v19y.tov"));
        dialog->reject();
        QCOMPARE(m_server.Requests().size(), before);

        w->cmdSaveLibrary->click();
        dialog = w->findChild<QFileDialog*>("SaveLibraryDialog");
        QVERIFY(dialog);
        const QString path = m_dir.filePath("saved.tov");
        QSignalSpy saved(w.get(), &UpdatesWindow::LibrarySaved);
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        QVERIFY(saved.wait(10000));
        QCOMPARE(ReadFile(path), ReadFile(m_server.Root() + "/downloads/lib.tov"));
        QVERIFY(!w->pbarDownload->isVisible());
        // Only the start of the log entry is compared, so anything after this part of the user
        // agent is free to vary.
        QVERIFY(m_server.Requests().last().startsWith("GET /downloads/lib.tov user-agent=Mozilla/4.0"));
    }

    void failedDownloadSaysServerError() {
        // Nothing is ever stored under this path, so the check succeeds and only the download
        // fails.
        Serve("1.1.12", "19", "y", m_server.Base() + "/downloads/missing.tov");
        bool handedOver = false;
        auto w = Open(InstalledLibrary{"Canon LC-540 Library", 18, "", true}, QString(),
                      [&](const QByteArray&) { handedOver = true; });
        QSignalSpy failed(w.get(), &UpdatesWindow::DownloadFailed);
        w->cmdUpdateDevice->click();
        auto* question = w->findChild<QMessageBox*>("LibraryUpgradeQuestion");
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QString("Library Upgrade"));
        // The second name comes from the version file's key, Canon_LC-540_Library, with its
        // underscores shown as spaces. Both names match here, so the plain question appears and
        // not the mismatch warning.
        QCOMPARE(question->text(),
                 QString("Are you sure you want to upgrade from Canon LC-540 Library to Canon LC-540 Library."));
        question->button(QMessageBox::Ok)->click();
        QVERIFY(failed.wait(10000));
        auto* box = w->findChild<QMessageBox*>("ServerErrorBox");
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QString("Server Error"));
        QCOMPARE(box->text(), QString("The library file was unable to be downloaded."));
        box->accept();
        // The window stays, and nothing reached the firmware update.
        QVERIFY(w->isVisible());
        QVERIFY(!handedOver);
    }

    void mismatchQuestionAndCancel() {
        Serve("1.1.12", "19", "y");
        // The extra word "Zoom" makes the installed name differ from the server's, which selects
        // the warning.
        auto w = Open(InstalledLibrary{"Canon LC-540 Zoom Library", 18, "", true});
        const int before = m_server.Requests().size();
        w->cmdUpdateDevice->click();
        auto* question = w->findChild<QMessageBox*>("LibraryUpgradeQuestion");
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QString("Warning - Library Mismatch"));
        QCOMPARE(question->text(),
                 QString("Your library name is Canon LC-540 Zoom Library, while the server library is "
                         "Canon LC-540 Library. Are you sure you want to continue?"));
        question->button(QMessageBox::Cancel)->click();
        // Gives a download started by mistake time to reach the server's log before the count is
        // compared.
        QTest::qWait(100);
        QCOMPARE(m_server.Requests().size(), before);
    }

    void closedWhileItsDownloadHangs() {
        // The library's address is a listener that never answers.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the system picks a free one; getsockname then reads it back for
        // the address served below.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // The system completes TCP connections for a listening socket even though accept is never
        // called. The client therefore connects and then waits for a TLS reply that never comes.
        QCOMPARE(::listen(fd, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        Serve("1.1.12", "19", "y", QStringLiteral("https://127.0.0.1:%1/lib.tov").arg(ntohs(addr.sin_port)));
        bool handedOver = false;
        auto w = Open(InstalledLibrary{"Canon LC-540 Library", 18, "", true}, QString(),
                      [&](const QByteArray&) { handedOver = true; });
        w->cmdUpdateDevice->click();
        w->findChild<QMessageBox*>("LibraryUpgradeQuestion")->button(QMessageBox::Ok)->click();
        // Checked without running the event loop: the download state must be set by the time the
        // click on Ok returns.
        QVERIFY(w->Downloading());
        QVERIFY(w->pbarDownload->isVisible());
        QVERIFY(!w->cmdUpdateDevice->isEnabled());
        // Cancel ends it and gives the buttons back.
        w->cmdCancelDownload->click();
        QVERIFY(!w->Downloading());
        QVERIFY(w->cmdUpdateDevice->isEnabled());
        // Closing during a download ends it too, at once.
        w->cmdUpdateDevice->click();
        w->findChild<QMessageBox*>("LibraryUpgradeQuestion")->button(QMessageBox::Ok)->click();
        QVERIFY(w->Downloading());
        QElapsedTimer t;
        t.start();
        // Destroys the window in mid-download. The time limit below shows that the destructor does
        // not wait for the silent server.
        w.reset();
        QVERIFY(t.elapsed() < 3000);
        // Lets late events run, so a callback that outlived the window would still be noticed.
        QTest::qWait(50);
        QVERIFY(!handedOver);
        ::close(fd);
    }

    void releaseNotes_data() {
        QTest::addColumn<QByteArray>("body");  // empty: 404
        QTest::addColumn<QString>("shown");
        // The picture group and the "x" beside it must leave no text. The first colour entry is
        // empty, so \cf1 means the red of 200. The space right after \b0 only ends the control
        // word; the second one is text.
        QTest::newRow("formatted") << QByteArray(
                                          "{\\rtf1{\\colortbl;\\red200\\green0\\blue0;} {{\\NeXTGraphic "
                                          "tarvik450.bmp}x}\\b Notes\\b0  for \\cf1 you\\par}")
                                   << "Notes for you";
        QTest::newRow("not found") << QByteArray()
                                   << "There was an error while retrieving the release notes from the server.";
        // Two braces open and only one closes, so the reader must report an error instead of
        // showing half a document.
        QTest::newRow("picture group without its braces")
            << QByteArray("{\\rtf1 {tarvik450.bmp}")
            << "There was an error while retrieving the release notes from the server.";
    }
    void releaseNotes() {
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        Serve("1.1.12", "19", "y");
        // The button is enabled only if the check finds notes, so valid ones are served first and
        // swapped for the row's body before the click.
        m_server.Put(kNotes, "{\\rtf1 first}");
        auto w = Open(InstalledLibrary{});
        QVERIFY(w->cmdReleaseNotes->isEnabled());
        if (body.isEmpty())
            m_server.Remove(kNotes);
        else
            m_server.Put(kNotes, body);
        w->cmdReleaseNotes->click();
        // A QPointer turns null when the window is destroyed, which the replacement test below
        // relies on.
        QPointer<ReleaseNotes> notes = w->ReleaseNotesWindow();
        QVERIFY(notes);
        QCOMPARE(notes->windowTitle(), QString("Release Notes"));
        QCOMPARE(notes->rtbNotes->toPlainText(), QString("Please wait. Loading..."));
        QVERIFY(QTest::qWaitFor([&] { return notes->Loaded(); }, 10000));
        // trimmed() drops the line break left by \par.
        QCOMPARE(notes->rtbNotes->toPlainText().trimmed(), shown);
        if (!body.isEmpty() && shown.startsWith("Notes")) {
            QTextCursor c(notes->rtbNotes->document());
            // charFormat() describes the character before the cursor. Position 2 reads the "o" of
            // "Notes", and position 12 the "o" of "you".
            c.setPosition(2);
            QCOMPARE(c.charFormat().fontWeight(), int(QFont::Bold));
            c.setPosition(12);
            QCOMPARE(c.charFormat().foreground().color(), QColor(200, 0, 0));
        }
        // Opening them again replaces the window.
        w->cmdReleaseNotes->click();
        // The event loop has to run here, so the old window may be deleted later and not within
        // the click.
        QVERIFY(QTest::qWaitFor([&] { return notes.isNull(); }, 5000));
        QVERIFY(w->ReleaseNotesWindow());
        w->ReleaseNotesWindow()->close();
    }
};

// Creates the QApplication that the widgets need. The moc file is included below because classes
// with Q_OBJECT are defined in this source file.
QTEST_MAIN(TestUpdatesWindow)
#include "test_updateswindow.moc"
