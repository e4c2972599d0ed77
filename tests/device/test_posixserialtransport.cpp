// The termios transport on pseudo-terminals: open failures and their texts,
// the exclusive locks, the port left as it was found, buffered partial lines,
// hang-up and close while a reader waits.
#include "device/lowlatency.h"
#include "device/portlocks.h"
#include "device/posixserialtransport.h"
#include "tests/support/nooverrides.h"
#include "tests/support/ptypeer.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <future>

Q_DECLARE_METATYPE(SerialTransport::OpenFailure)

class TestPosixSerialTransport : public QObject {
    Q_OBJECT

private slots:
    void openFailures_data();
    void openFailures();
    void secondOpenerIsLockedOut();
    void terminalOfAnotherProgramIsNotTaken();
    void closeRestoresTerminalSettings();
    void lowLatencyRefusedByPty();
    void reopenKeepsBothLocks();
    void lockFileWhileOpen();
    void partialLineStaysBuffered();
    void writeReachesPeerAndReadsBytes();
    void hangupAndCloseWakeWaiters();
};

void TestPosixSerialTransport::openFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<SerialTransport::OpenFailure>("failure");
    QTest::newRow("missing") << "missing"
                             << "No such file or directory" << SerialTransport::OpenFailure::NoSuchDevice;
    QTest::newRow("not a terminal") << "file"
                                    << "Inappropriate ioctl for device" << SerialTransport::OpenFailure::Other;
    QTest::newRow("no permission") << "noperm"
                                   << "dialout" << SerialTransport::OpenFailure::PermissionDenied;
}

void TestPosixSerialTransport::openFailures() {
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QFETCH(SerialTransport::OpenFailure, failure);
    QTemporaryDir dir;
    const std::string path = dir.filePath("port").toStdString();
    if (kind != "missing") {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    if (kind == "noperm") QVERIFY(::chmod(path.c_str(), 0) == 0);
    PosixSerialTransport t;
    std::string error;
    bool opened = true;
    QVERIFY(RunWithoutOverrides([&] { opened = t.open(path, &error); }));
    QVERIFY(!opened);
    QCOMPARE(t.lastOpenFailure(), failure);
    QVERIFY(!t.isOpen());
    QVERIFY2(QString::fromStdString(error).contains(expected), error.c_str());
    QVERIFY2(QString::fromStdString(error).contains(QString::fromStdString(path)), error.c_str());
}

void TestPosixSerialTransport::secondOpenerIsLockedOut() {
    PtyPeer peer;
    PosixSerialTransport a, b;
    std::string error;
    QVERIFY2(a.open(peer.slavePath(), &error), error.c_str());
    QVERIFY(!b.open(peer.slavePath(), &error));
    QCOMPARE(error, peer.slavePath() + " is in use by another program");
    QCOMPARE(b.lastOpenFailure(), SerialTransport::OpenFailure::InUse);
    // A tool that takes only TIOCEXCL (no flock) keeps us out as well.
    {
        PtyPeer other;
        const int fd = ::open(other.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0);
        PosixSerialTransport c;
        bool opened = true;
        QVERIFY(RunWithoutOverrides([&] { opened = c.open(other.slavePath(), &error); }));
        ::close(fd);
        QVERIFY(!opened);
        QCOMPARE(error, other.slavePath() + " is in use by another program");
        QCOMPARE(c.lastOpenFailure(), SerialTransport::OpenFailure::InUse);
    }
    a.close();
    QVERIFY2(b.open(peer.slavePath(), &error), error.c_str());
    QVERIFY(b.setDtr(true));  // no modem lines on a pty: not an error
}

namespace {

termios Settings(const std::string& path) {
    termios tio{};
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::tcgetattr(fd, &tio);
        ::close(fd);
    }
    return tio;
}

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) && ::cfgetispeed(&a) == ::cfgetispeed(&b) &&
           ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// TIOCEXCL as the kernel reports it for the port at `path`.
int ExclusiveFlag(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int flag = -1;
    if (fd >= 0) {
        ::ioctl(fd, TIOCGEXCL, &flag);
        ::close(fd);
    }
    return flag;
}

}  // namespace

// A terminal that another process holds (a port name given to a shell's
// terminal) is refused by the open that must not share, and not touched on
// the way: settings, TIOCEXCL and flock as they were. Once the other program
// lets go, the same open succeeds.
void TestPosixSerialTransport::terminalOfAnotherProgramIsNotTaken() {
    PtyPeer peer;
    const std::string path = peer.slavePath();
    const termios before = Settings(path);
    const int held = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(held >= 0);
    // A plain fork and exec: the child starts no thread before exec.
    const pid_t other = ::fork();
    if (other == 0) {
        ::dup2(held, 0);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(held);
    QVERIFY(other > 0);
    auto stopOther = qScopeGuard([&] {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    });

    PosixSerialTransport t;
    std::string error;
    QVERIFY(!t.openUnshared(path, &error));
    QCOMPARE(error, path + " is open in another program");
    QCOMPARE(t.lastOpenFailure(), SerialTransport::OpenFailure::InUse);
    QVERIFY(!t.isOpen());
    QVERIFY(SameSettings(Settings(path), before));
    QCOMPARE(ExclusiveFlag(path), 0);
    const int probe = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(probe >= 0);
    QCOMPARE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);

    stopOther.dismiss();
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    QVERIFY2(t.openUnshared(path, &error), error.c_str());
}

// A port that is not the adapter (a terminal, a console) is left as it was:
// a cooked line at 9600 baud stays cooked at 9600 after open and close.
void TestPosixSerialTransport::closeRestoresTerminalSettings() {
    PtyPeer peer;
    {
        const int fd = ::open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        termios cooked{};
        QVERIFY(::tcgetattr(fd, &cooked) == 0);
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        cooked.c_iflag |= ICRNL | IXON;
        cooked.c_oflag |= OPOST | ONLCR;
        ::cfsetispeed(&cooked, B9600);
        ::cfsetospeed(&cooked, B9600);
        QVERIFY(::tcsetattr(fd, TCSANOW, &cooked) == 0);
        ::close(fd);
    }
    const termios before = Settings(peer.slavePath());
    PosixSerialTransport t;
    QVERIFY(t.setBaudRate(115200, nullptr));
    QVERIFY(t.open(peer.slavePath(), nullptr));
    const termios open = Settings(peer.slavePath());
    QVERIFY(!(open.c_lflag & ICANON));
    QCOMPARE(::cfgetospeed(&open), speed_t(B115200));
    QVERIFY(t.setBaudRate(19200, nullptr));
    t.close();
    QVERIFY(SameSettings(Settings(peer.slavePath()), before));
}

// A pty has no serial driver flags: the low-latency request is refused and
// leaves the terminal as it was. (A USB serial port needs hardware to show the
// other side.)
void TestPosixSerialTransport::lowLatencyRefusedByPty() {
    PtyPeer peer;
    const int fd = ::open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios before{};
    QVERIFY(::tcgetattr(fd, &before) == 0);
    const LowLatencyGrant grant = RequestLowLatency(fd);
    QVERIFY(!grant.applied);
    RestoreLowLatency(fd, grant);
    termios after{};
    QVERIFY(::tcgetattr(fd, &after) == 0);
    ::close(fd);
    QVERIFY(SameSettings(before, after));
}

// Every open takes the flock and TIOCEXCL, also the re-open after a close
// (as the port checker does after the device came back); close gives them up.
void TestPosixSerialTransport::reopenKeepsBothLocks() {
    PtyPeer peer;
    const std::string path = peer.slavePath();
    PosixSerialTransport t;
    for (int round = 0; round < 2; ++round) {
        QVERIFY(t.open(path, nullptr));
        QCOMPARE(ExclusiveFlag(path), 1);
        const int other = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(other >= 0);
        QVERIFY(::flock(other, LOCK_EX | LOCK_NB) != 0);
        ::close(other);
        t.close();
        QCOMPARE(ExclusiveFlag(path), 0);
    }
}

// While open, the port has this process's lock file; close removes it.
void TestPosixSerialTransport::lockFileWhileOpen() {
    QTemporaryDir lockDir;
    qputenv("TOV_LOCK_DIR", lockDir.path().toUtf8());
    PtyPeer peer;
    const std::string lockFile = UucpLockFilePath(peer.slavePath(), lockDir.path().toStdString());
    PosixSerialTransport t;
    QVERIFY(t.open(peer.slavePath(), nullptr));
    QFile f(QString::fromStdString(lockFile));
    QVERIFY2(f.open(QIODevice::ReadOnly), lockFile.c_str());
    QCOMPARE(f.readAll().trimmed().toInt(), int(::getpid()));
    t.close();
    QVERIFY(!QFile::exists(QString::fromStdString(lockFile)));
    qunsetenv("TOV_LOCK_DIR");
}

// A read that times out keeps what it has; the next read completes the line.
void TestPosixSerialTransport::partialLineStaysBuffered() {
    PtyPeer peer;
    PosixSerialTransport t;
    QVERIFY(t.open(peer.slavePath(), nullptr));
    QVERIFY(peer.send("AB"));
    QTRY_COMPARE_WITH_TIMEOUT(t.bytesWaiting(), 2, 2000);
    std::string line;
    QCOMPARE(t.readLine(line, '\r', 30), SerialTransport::ReadStatus::Timeout);
    QCOMPARE(t.bytesWaiting(), 2);
    // Only a partial line is buffered and nothing new came: no data to report.
    QCOMPARE(t.waitForData(20), SerialTransport::WaitStatus::Timeout);
    QVERIFY(peer.send("C\rD\r"));
    QCOMPARE(t.readLine(line, '\r', 2000), SerialTransport::ReadStatus::Ok);
    QCOMPARE(line, std::string("ABC"));
    // The second line was read ahead and is due at once.
    QCOMPARE(t.waitForData(0), SerialTransport::WaitStatus::Data);
    QCOMPARE(t.readLine(line, '\r', 0), SerialTransport::ReadStatus::Ok);
    QCOMPARE(line, std::string("D"));
    QCOMPARE(t.bytesWaiting(), 0);
}

void TestPosixSerialTransport::writeReachesPeerAndReadsBytes() {
    PtyPeer peer;
    PosixSerialTransport t;
    QVERIFY(t.setBaudRate(19200, nullptr));
    QVERIFY(!t.setBaudRate(12345, nullptr));
    QVERIFY(t.open(peer.slavePath(), nullptr));
    QCOMPARE(t.baudRate(), 19200);
    QVERIFY(t.setBaudRate(115200, nullptr));
    const std::string bytes("\rvs\r\x00\xff", 6);
    QVERIFY(t.write(bytes, 500));
    QVERIFY(peer.waitForReceived(bytes, 2000));
    QVERIFY(peer.send(std::string("\x15\x00", 2)));
    QTRY_COMPARE_WITH_TIMEOUT(t.bytesWaiting(), 2, 2000);
    std::uint8_t b = 0xAA;
    QVERIFY(t.readByte(b));
    QCOMPARE(b, std::uint8_t(0x15));
    QVERIFY(t.readByte(b));
    QCOMPARE(b, std::uint8_t(0));
    QVERIFY(!t.readByte(b));
}

void TestPosixSerialTransport::hangupAndCloseWakeWaiters() {
    {
        PtyPeer peer;
        PosixSerialTransport t;
        QVERIFY(t.open(peer.slavePath(), nullptr));
        peer.close();
        QCOMPARE(t.waitForData(2000), SerialTransport::WaitStatus::Hangup);
        QVERIFY(!t.write("x\r", 200));
        t.close();
        QCOMPARE(t.waitForData(0), SerialTransport::WaitStatus::Closed);
    }
    {
        PtyPeer peer;
        PosixSerialTransport t;
        QVERIFY(t.open(peer.slavePath(), nullptr));
        auto reader = std::async(std::launch::async, [&] {
            std::string line;
            return t.readLine(line, '\r', 10000);
        });
        QVERIFY(reader.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout);
        const auto start = std::chrono::steady_clock::now();
        t.close();
        QCOMPARE(reader.get(), SerialTransport::ReadStatus::Error);
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
        QVERIFY(!t.isOpen());
        QCOMPARE(t.bytesWaiting(), 0);
    }
}

QTEST_GUILESS_MAIN(TestPosixSerialTransport)
#include "test_posixserialtransport.moc"
