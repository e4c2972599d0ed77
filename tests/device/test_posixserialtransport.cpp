// The termios transport on pseudo-terminals: open failures and their texts,
// the exclusive lock, buffered partial lines, hang-up and close while a reader
// waits.
#include "device/posixserialtransport.h"
#include "tests/support/ptypeer.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <future>

class TestPosixSerialTransport : public QObject {
    Q_OBJECT

private slots:
    void openFailures_data();
    void openFailures();
    void secondOpenerIsLockedOut();
    void partialLineStaysBuffered();
    void writeReachesPeerAndReadsBytes();
    void hangupAndCloseWakeWaiters();
};

void TestPosixSerialTransport::openFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << "missing"
                             << "No such file or directory";
    QTest::newRow("not a terminal") << "file"
                                    << "Inappropriate ioctl for device";
    QTest::newRow("no permission") << "noperm"
                                   << "dialout";
}

void TestPosixSerialTransport::openFailures() {
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const std::string path = dir.filePath("port").toStdString();
    if (kind != "missing") {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    if (kind == "noperm") {
        if (::geteuid() == 0) QSKIP("root ignores file permissions");
        QVERIFY(::chmod(path.c_str(), 0) == 0);
    }
    PosixSerialTransport t;
    std::string error;
    QVERIFY(!t.open(path, &error));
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
    a.close();
    QVERIFY2(b.open(peer.slavePath(), &error), error.c_str());
    QVERIFY(b.setDtr(true));  // no modem lines on a pty: not an error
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
