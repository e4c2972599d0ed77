// The update check against a local HTTPS server: what each answer of the
// server makes of the two status lines and the buttons, the order of the
// requests, refused certificates, and a checker destroyed mid-request.
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/httpsserver.h"
#include "update/updatechecker.h"

// Lets the status be used as a column type in the test tables. The macro has to stand outside any
// namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(CheckStatus)

namespace {

// These three take only the pointers of the path constants, so each constant must end in a null
// character.
const QString kApp = QString::fromLatin1(kAppVersionsPath.data());
const QString kLib = QString::fromLatin1(kLibraryVersionsPath.data());
const QString kNotes = QString::fromLatin1(kReleaseNotesPath.data());

// Writes an application version file with the one section the checker looks for. The quotes and
// the closing "};" belong to the format.
QByteArray AppFile(const QString& version) {
    return ("PCTOVDeviceInterface = {\n  version = \"" + version +
            "\";\n  downloadurl = \"https://dl.example/tov.deb\";\n};\n")
        .toUtf8();
}

// Builds one library section. The key is written with underscores, while the checker reports the
// name with blanks: "Canon_LC-540_Library" is offered as "Canon LC-540 Library".
QByteArray Section(const QString& key, const QString& number, const QString& letter) {
    return (key + " = {\n  numericalversion = \"" + number + "\";\n  letterversion = \"" + letter +
            "\";\n  filename = \"lib.tov\";\n  downloadurl = \"https://dl.example/lib.tov\";\n};\n")
        .toUtf8();
}

}  // namespace

// Every check goes through the public interface: settings are read from a dictionary, a checker
// runs against a server on this machine, and the state it ends in is compared. The certificates
// are shared, the servers are not.
class TestUpdateChecker : public QObject {
    Q_OBJECT
    TestCertificates m_certs;

    // Goes through the settings reader instead of filling the structure, so the keys and their
    // reading are tested along with the check.
    UpdateServerSettings Settings(const QString& base) {
        SettingsDictionary d;
        d.insert(SettingKey::UpdateServer, base);
        d.insert(SettingKey::UpdateCertificateDomain, "tarvik-test.example");
        d.insert(SettingKey::TrustedCertificates, m_certs.Pem("ca"));
        return ReadUpdateServerSettings(d);
    }

    // Runs one complete check and returns a copy of its final state, as the checker itself is
    // destroyed on return.
    UpdateCheckState Check(const QString& base, const InstalledLibrary& installed) {
        UpdateChecker checker(Settings(base), installed);
        QSignalSpy finished(&checker, &UpdateChecker::Finished);
        checker.CheckForUpdates();
        // The spy waits for a signal that arrives during the wait, so Finished has to come through
        // the event loop and not from inside CheckForUpdates. QVERIFY cannot be used here because
        // it returns without a value.
        if (!finished.wait(20000)) qFatal("the check did not finish");
        return checker.State();
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_certs.MakeCa("ca") && m_certs.MakeCa("otherca"), qPrintable(m_certs.Error()));
        QVERIFY2(m_certs.MakeServer("good", "updates.tarvik-test.example", "ca"), qPrintable(m_certs.Error()));
        QVERIFY2(m_certs.MakeServer("wrongsubject", "updates.elsewhere.example", "ca"), qPrintable(m_certs.Error()));
        QVERIFY2(m_certs.MakeServer("untrusted", "updates.tarvik-test.example", "otherca"),
                 qPrintable(m_certs.Error()));
    }

    void answers_data() {
        // Besides "-", the body "500" is special: it makes the server answer with that status
        // instead of a file.
        QTest::addColumn<QByteArray>("app");  // "-": no file (404)
        QTest::addColumn<QByteArray>("lib");
        QTest::addColumn<CheckStatus>("appStatus");
        QTest::addColumn<CheckStatus>("libStatus");
        QTest::addColumn<QString>("offered");  // library offered, with its version
        const QByteArray lib19y = Section("Canon_LC-540_Library", "19", "y");
        // The library is offered with its version even though it is up to date; the status and the
        // offer are separate results.
        QTest::newRow("newer application, same library")
            << AppFile("1.2.0") << lib19y << CheckStatus::Newer << CheckStatus::UpToDate << "Canon LC-540 Library 19y";
        // 20 without a letter is newer than the installed 19y, so the number is compared before
        // the letter.
        QTest::newRow("same application, newer library")
            << AppFile("1.1.12") << Section("Canon_LC-540_Library", "20", "") << CheckStatus::UpToDate
            << CheckStatus::Newer << "Canon LC-540 Library 20";
        // The numbers are equal here, so the letter decides: 19z is newer than the installed 19y.
        QTest::newRow("own section missing: the default library")
            << AppFile("1.1.12")
            << QByteArray("Canon_LC-540_Zoom = { };\n") + Section("Canon_LC-540_Library", "19", "z")
            << CheckStatus::UpToDate << CheckStatus::Newer << "Canon LC-540 Library 19z";
        QTest::newRow("empty files") << QByteArray() << QByteArray() << CheckStatus::NotReachable
                                     << CheckStatus::NotReachable << "";
        QTest::newRow("404") << QByteArray("-") << QByteArray("-") << CheckStatus::NotReachable
                             << CheckStatus::NotReachable << "";
        // A version that cannot be read makes the status corrupt, yet the library is still
        // offered, with the text of its number as it stands in the file.
        QTest::newRow("malformed versions")
            << AppFile("1.2.x") << Section("Canon_LC-540_Library", "twenty", "") << CheckStatus::Corrupt
            << CheckStatus::Corrupt << "Canon LC-540 Library twenty";
        // The library text is cut just before its "};", and the application file has no section of
        // the expected name. Both count as failed, not as unreachable.
        QTest::newRow("section without its end") << QByteArray("Other = { };") << lib19y.left(lib19y.indexOf("};"))
                                                 << CheckStatus::Failed << CheckStatus::Failed << "";
        QTest::newRow("server error") << QByteArray("500") << QByteArray("500") << CheckStatus::Failed
                                      << CheckStatus::Failed << "";
    }
    void answers() {
        QFETCH(QByteArray, app);
        QFETCH(QByteArray, lib);
        QFETCH(CheckStatus, appStatus);
        QFETCH(CheckStatus, libStatus);
        QFETCH(QString, offered);
        HttpsTestServer server;
        QString error;
        QVERIFY2(server.Start(m_certs.Pem("good"), m_certs.Key("good"), &error), qPrintable(error));
        // Turns a table entry into the server's behaviour. For "-" nothing is registered, and the
        // server answers 404 for a path it does not know.
        const auto put = [&](const QString& path, const QByteArray& body) {
            if (body == "-") return;
            if (body == "500") return server.Answer(path, 500);
            server.Put(path, body);
        };
        put(kApp, app);
        put(kLib, lib);
        server.Put(kNotes, "{\\rtf1 notes}");

        // The installed library is 19y in every row, so the library statuses in the table are all
        // relative to it.
        const UpdateCheckState s = Check(server.Base(), InstalledLibrary{"Canon LC-540 Library", 19, "y", true});
        QCOMPARE(s.appStatus, appStatus);
        QCOMPARE(s.libraryStatus, libStatus);
        QVERIFY(!s.running);
        // The download stays possible when the version is merely unreadable. It is disabled when
        // the file could not be fetched or its section not found.
        QCOMPARE(s.AppDownloadEnabled(), appStatus == CheckStatus::Newer || appStatus == CheckStatus::UpToDate ||
                                             appStatus == CheckStatus::Corrupt);
        QCOMPARE(s.library.offered ? s.library.libraryName + ' ' + s.library.VersionText() : QString(), offered);
        QCOMPARE(s.releaseNotesBase, server.Base());

        // The three files in order; an empty answer asked for twice, any
        // other answer once.
        QStringList paths;
        for (const QString& line : server.Requests()) paths << line.section(' ', 1, 1);
        // The replacement changes the string in place, so it works on a copy of the constant. The
        // server lists the path as sent, with its blanks encoded.
        const QString enc = "/" + QString(kNotes).replace(' ', "%20");
        const QStringList once{"/" + kApp, "/" + kLib, enc};
        const QStringList twice{"/" + kApp, "/" + kApp, "/" + kLib, "/" + kLib, enc};
        // Choosing by the application file alone works because in each row either both files are
        // empty or neither is. A row with one empty file would need a third list.
        QCOMPARE(paths, app.isEmpty() ? twice : once);
    }

    void refusedCertificates_data() {
        QTest::addColumn<QString>("cert");
        QTest::newRow("subject without the domain") << "wrongsubject";
        QTest::newRow("CA not trusted") << "untrusted";
    }
    void refusedCertificates() {
        QFETCH(QString, cert);
        HttpsTestServer server;
        QString error;
        QVERIFY2(server.Start(m_certs.Pem(cert), m_certs.Key(cert), &error), qPrintable(error));
        // The server offers newer versions of both. If the refusal failed, the statuses would read
        // as newer instead of as a site that cannot be accessed.
        server.Put(kApp, AppFile("1.2.0"));
        server.Put(kLib, Section("Canon_LC-540_Library", "20", ""));
        server.Put(kNotes, "{\\rtf1 notes}");
        // A default library is enough, since no version is compared when the certificate is
        // refused.
        const UpdateCheckState s = Check(server.Base(), InstalledLibrary{});
        QCOMPARE(AppStatusText(s.appStatus), std::string("Cannot access site via HTTPS"));
        QCOMPARE(LibraryStatusText(s.libraryStatus), std::string("Cannot access site via HTTPS"));
        QVERIFY(!s.ReleaseNotesEnabled());
        QCOMPARE(server.Requests(), QStringList());
    }

    void plainHttpServerIsNotContacted() {
        // The address has the wrong scheme, and that alone decides: the result is a refused
        // server, not one that could not be reached.
        const UpdateCheckState s = Check("http://127.0.0.1:9", InstalledLibrary{});
        QCOMPARE(s.appStatus, CheckStatus::ServerRefused);
        QCOMPARE(s.libraryStatus, CheckStatus::ServerRefused);
        // The message has to name the setting, so that the user can tell which entry to correct.
        QVERIFY(s.appError.contains("UpdateServer"));
    }

    void destroyedDuringARequest() {
        // A server that accepts and never answers the handshake.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Connections are completed by the system without an accept, so the checker's request gets
        // as far as the handshake and stays there.
        QCOMPARE(::listen(fd, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // Declared outside the block so that it outlives the checker. A late signal would then
        // still be counted and fail the last comparison.
        int changes = 0;
        {
            // Held by pointer so that the test can choose the moment of destruction, in the middle
            // of the request.
            auto checker = std::make_unique<UpdateChecker>(
                Settings(QStringLiteral("https://127.0.0.1:%1").arg(ntohs(addr.sin_port))), InstalledLibrary{});
            connect(checker.get(), &UpdateChecker::StateChanged, this, [&] { ++changes; });
            checker->CheckForUpdates();
            // The signal comes from within CheckForUpdates, before any event is processed, so the
            // window can show the cleared state immediately.
            QCOMPARE(changes, 1);  // the reset, at once
            QElapsedTimer t;
            t.start();
            // The destructor has to cancel the request and return soon. If it waited for an
            // answer, it would wait for one that does not come.
            checker.reset();
            QVERIFY2(t.elapsed() < 3000, "the request was not cancelled");
        }
        // Nothing of the destroyed checker arrives later.
        QTest::qWait(50);
        // Events were processed in between, so anything still queued for the checker has had its
        // chance to run. The count must be unchanged.
        QCOMPARE(changes, 1);
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "test_updatechecker.moc"
