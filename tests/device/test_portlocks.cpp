// Lock files of serial ports: their names, whose they are, and replacing a
// stale one without ever taking over a live one.
#include "device/portlocks.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool WriteLock(const std::string& path, const QByteArray& text) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

QByteArray ReadAll(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return int(pid);
}

}  // namespace

class TestPortLocks : public QObject {
    Q_OBJECT
private slots:
    void lockFileNames_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("expected");
        QTest::newRow("usb") << "/dev/ttyUSB0"
                             << "/L/LCK..ttyUSB0";
        QTest::newRow("pty") << "/dev/pts/3"
                             << "/L/LCK..pts_3";
        QTest::newRow("outside /dev") << "/nonexistent/ttyX"
                                      << "/L/LCK..nonexistent_ttyX";
    }
    void lockFileNames() {
        QFETCH(QString, device);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(UucpLockFilePath(device.toStdString(), "/L")), expected);
    }

    // The owner counts while its process runs, in the text form and in the
    // binary form older tools write; a gone process, this process or garbage
    // do not.
    void liveOwner_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("live");
        const int parent = int(::getppid());
        QTest::newRow("text, running") << QByteArray::number(parent).rightJustified(10) + "\n" << true;
        QTest::newRow("binary, running") << QByteArray(reinterpret_cast<const char*>(&parent), sizeof parent) << true;
        QTest::newRow("text, gone") << QByteArray::number(DeadPid()).rightJustified(10) + "\n" << false;
        QTest::newRow("this process") << QByteArray::number(int(::getpid())) + "\n" << false;
        QTest::newRow("garbage") << QByteArray("hello\n") << false;
    }
    void liveOwner() {
        QFETCH(QByteArray, content);
        QFETCH(bool, live);
        QTemporaryDir dir;
        const std::string locks = dir.path().toStdString();
        const std::string device = "/dev/ttyTEST9";
        QVERIFY(WriteLock(UucpLockFilePath(device, locks), content));
        QCOMPARE(LiveUucpLockOwner(device, locks) != 0, live);
        // Creating our own lock replaces anything but a live owner's.
        const std::string made = CreateUucpLock(device, locks);
        QCOMPARE(made.empty(), live);
        if (live) {
            QCOMPARE(ReadAll(UucpLockFilePath(device, locks)), content);
        } else {
            QCOMPARE(ReadAll(made).trimmed().toInt(), int(::getpid()));
            RemoveUucpLock(made);
            QVERIFY(!QFile::exists(QString::fromStdString(made)));
        }
        // Nothing left behind but the lock file itself.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), live ? 1 : 0);
    }

    // A binary pid whose low byte reads as a digit or a space is still a
    // binary pid, not a text that fails to parse.
    void binaryOwnerWithPrintableLowByte() {
        pid_t owner = -1;
        for (int i = 0; i < 2000 && owner < 0; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::pause();
                ::_exit(0);
            }
            QVERIFY(pid > 0);
            if ((pid & 0xff) >= ' ' && (pid & 0xff) <= '9') {
                owner = pid;
            } else {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        QVERIFY(owner > 0);
        auto reap = qScopeGuard([owner] {
            ::kill(owner, SIGKILL);
            ::waitpid(owner, nullptr, 0);
        });
        QTemporaryDir dir;
        const std::string locks = dir.path().toStdString();
        const std::string device = "/dev/ttyTEST9";
        const int pid = int(owner);
        QVERIFY(
            WriteLock(UucpLockFilePath(device, locks), QByteArray(reinterpret_cast<const char*>(&pid), sizeof pid)));
        QCOMPARE(LiveUucpLockOwner(device, locks), pid);
        QVERIFY(CreateUucpLock(device, locks).empty());
    }

    void consoleFromEitherList() {
        QTemporaryDir dir;
        PortLockPaths paths;
        paths.consoleActive = dir.filePath("active").toStdString();
        paths.procConsoles = dir.filePath("consoles").toStdString();
        QVERIFY(WriteLock(paths.consoleActive, "tty0 ttyS0\n"));
        QVERIFY(WriteLock(paths.procConsoles, "ttyS0  -W- (EC p a)    4:64\nttyUSB3  -W- (E p a)  188:3\n"));
        QVERIFY(IsSystemConsole("/dev/ttyS0", paths));
        QVERIFY(IsSystemConsole("/dev/ttyUSB3", paths));
        QVERIFY(!IsSystemConsole("/dev/ttyS1", paths));
    }
};

QTEST_GUILESS_MAIN(TestPortLocks)
#include "test_portlocks.moc"
