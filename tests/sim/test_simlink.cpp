// The simulated adapter's serial line: its own baud rate against the rate
// the client set, rate changes and the stored configuration, pacing, the
// unplugged cable, the control socket and the UART self-test reports.
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QTemporaryDir>

#include "tests/support/simclient.h"
#include "tests/support/simprocess.h"

class TestSimLink : public QObject {
    Q_OBJECT

private slots:
    void answersOnlyAtItsOwnRate();
    void baudChangeAndStoredConfiguration();
    void writtenRateAfterReset();
    void rateChangeRightAfterTheCommand_data();
    void rateChangeRightAfterTheCommand();
    void pacingTakesTheLineTime();
    void unplugComesBackAtTheLink();
    void sentLogHasWhatReachedTheClient();
    void controlSocket();
    void uartTestReports();
    void adapterControlLines();
    void refusesBadOptions_data();
    void refusesBadOptions();
};

void TestSimLink::answersOnlyAtItsOwnRate() {
    SimProcess sim;
    QVERIFY(sim.start({"--baud", "19200"}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath(), 115200));
    QVERIFY(port.command("\rvs", 1, 300).isEmpty());
    QVERIFY(port.setBaud(19200));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:C2v18"});
}

void TestSimLink::baudChangeAndStoredConfiguration() {
    QTemporaryDir dir;
    const QString state = dir.filePath("adapter.state");
    {
        SimProcess sim;
        QVERIFY(sim.start({"--state", state}));
        SimClient port;
        QVERIFY(port.open(sim.ptyPath()));
        QCOMPARE(port.command("\rex", 1), QStringList{"In bootloader"});
        // Acknowledged at the old rate, then only the new one is heard.
        QCOMPARE(port.command("\rbr192", 1), QStringList{"OK"});
        QVERIFY(port.command("\rvs", 1, 300).isEmpty());
        QVERIFY(port.setBaud(19200));
        QCOMPARE(port.command("\r\r\r\rvs", 1), QStringList{"s:BEv45"});
        QCOMPARE(port.command("\rrm 1,0", 1), QStringList{"OK"});
        QVERIFY(!QFile::exists(state));
        QCOMPARE(port.command("wc", 1), QStringList{">OK"});
        QCOMPARE(port.command("rm 0,1", 1), QStringList{">OK"});
    }
    QFile f(state);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("baud=19200\nverbose=1\nlegacy=1\n"));
    f.close();

    // After a power cycle the stored rate and response mode are back.
    SimProcess sim;
    QVERIFY(sim.start({"--state", state}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath(), 115200));
    QVERIFY(port.command("\rvs", 1, 300).isEmpty());
    QVERIFY(port.setBaud(19200));
    QVERIFY(port.write("\rvs\r"));
    QCOMPARE(port.drain(200), QByteArray("s:C2v18\r\n>"));
}

void TestSimLink::writtenRateAfterReset() {
    // The rate stored with "wc" is the one a power cycle comes back at; a rate
    // changed after it and not written again is lost.
    QTemporaryDir dir;
    const QString state = dir.filePath("adapter.state");
    SimProcess sim;
    QVERIFY(sim.start({"--state", state}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    QCOMPARE(port.command("\rex", 1), QStringList{"In bootloader"});
    QCOMPARE(port.command("\rbr96", 1), QStringList{"OK"});
    QVERIFY(port.setBaud(9600));
    QCOMPARE(port.command("\r\r\r\rvs", 1), QStringList{"s:BEv45"});
    QCOMPARE(port.command("\rrm 0,0", 1), QStringList{"OK"});
    QCOMPARE(port.command("wc", 1), QStringList{"OK"});
    QCOMPARE(port.command("rm 0,1", 1), QStringList{"OK"});
    QCOMPARE(port.command("\rbr1152", 1), QStringList{"OK"});
    QVERIFY(port.setBaud(115200));
    QCOMPARE(port.command("\r\r\r\rvs", 1), QStringList{"s:BEv45"});

    QCOMPARE(sim.controlReply("reset"), QString("ok"));
    QVERIFY(port.command("\rvs", 1, 300).isEmpty());
    QVERIFY(port.setBaud(9600));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:C2v18"});
    // The stored legacy command set is back too: lens commands are refused.
    QCOMPARE(port.command("lp", 1), QStringList{"ERR1"});
    QFile f(state);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("baud=9600\nverbose=0\nlegacy=1\n"));
}

void TestSimLink::rateChangeRightAfterTheCommand_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unpaced") << QStringList{};
    QTest::newRow("paced") << QStringList{"--pace"};
}

void TestSimLink::rateChangeRightAfterTheCommand() {
    // The host sends the rate command and switches its port at once, without
    // waiting for the answer; whether the simulator reads the command before
    // or after the switch, it was sent at the old rate and must be obeyed.
    QFETCH(QStringList, args);
    SimProcess sim;
    QVERIFY(sim.start(args));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:C2v18"});
    for (int i = 0; i < 10; ++i) {
        for (const auto& [command, rate] :
             {std::pair{QByteArray("\rbr96\r"), 9600}, {QByteArray("\rbr1152\r"), 115200}}) {
            QVERIFY(port.write(command));
            QVERIFY(port.setBaud(rate));
            QStringList answer = port.command("\r\r\r\rvs", 1);
            // The "OK" reaches the host only when it was sent before the switch.
            if (answer == QStringList{"OK"}) answer = port.readLines(1);
            // Paced, the switch can fall inside the "OK": the bytes sent
            // before it arrive and the rest is lost on the wire, so the front
            // of the "OK" runs into the next line.
            if (answer.size() == 1 && answer[0].size() > 7 && answer[0].endsWith("s:C2v18") &&
                QString("OK").startsWith(answer[0].chopped(7)))
                answer = QStringList{"s:C2v18"};
            QVERIFY2(answer == QStringList{"s:C2v18"},
                     qPrintable(QString("round %1 at %2: %3").arg(i).arg(rate).arg(answer.join('|'))));
            port.drain(20);
        }
    }
}

void TestSimLink::pacingTakesTheLineTime() {
    // 300 characters and a CR at 9600 baud, 10 bits each: at least 313 ms on
    // the wire. Only the lower bound is certain.
    const QByteArray text(300, 'x');
    SimProcess sim;
    QVERIFY(sim.start({"--pace", "--baud", "9600"}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath(), 9600));
    QVERIFY(port.command("\rvs", 1) == QStringList{"s:C2v18"});
    QElapsedTimer t;
    t.start();
    QVERIFY(sim.control("send " + QString::fromLatin1(text)));
    QCOMPARE(port.readLines(1, 5000), QStringList{QString::fromLatin1(text)});
    QVERIFY2(t.elapsed() >= 300, qPrintable(QString::number(t.elapsed())));
}

void TestSimLink::unplugComesBackAtTheLink() {
    QTemporaryDir dir;
    const QString link = dir.filePath("adapter");
    SimProcess sim;
    QVERIFY(sim.start({"--link", link}));
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.ptyPath());
    SimClient port;
    QVERIFY(port.open(link));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:C2v18"});
    QVERIFY(sim.control("unplug 400"));
    QVERIFY(port.waitHangup(3000));
    port.close();
    QVERIFY(!QFileInfo::exists(link));
    // Back under the same name, with the state it had.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 5000);
    QVERIFY(port.open(link));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:C2v18"});
    QTRY_VERIFY_WITH_TIMEOUT(sim.output().contains("PTY " + QFileInfo(link).symLinkTarget()), 3000);
}

void TestSimLink::sentLogHasWhatReachedTheClient() {
    QTemporaryDir dir;
    const QString logPath = dir.filePath("sent.log"), link = dir.filePath("adapter");
    SimProcess sim;
    QVERIFY(sim.start({"--sent-log", logPath, "--link", link}));
    SimClient port;
    QVERIFY(port.open(link));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:C2v18"});
    // Sent while the client listens at another rate: never on the wire.
    QVERIFY(port.setBaud(19200));
    QCOMPARE(sim.controlReply("send LOST"), QStringLiteral("ok"));
    QVERIFY(port.drain(200).isEmpty());
    QVERIFY(port.setBaud(115200));
    QCOMPARE(sim.controlReply("crlf on"), QStringLiteral("ok"));
    QCOMPARE(sim.controlReply("send A"), QStringLiteral("ok"));
    QCOMPARE(sim.controlReply("send B"), QStringLiteral("ok"));
    QCOMPARE(port.readLines(2), (QStringList{"A", "B"}));
    QVERIFY(sim.control("unplug 200"));
    QVERIFY(port.waitHangup(3000));
    port.close();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 5000);
    QVERIFY(port.open(link));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:C2v18"});
    port.close();
    // The client's close is seen before the simulator's next reply.
    QTRY_VERIFY_WITH_TIMEOUT(sim.controlReply("status").contains("mode=") && QFile(logPath).size() > 0, 3000);
    sim.stop();

    QFile f(logPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList events;
    double last = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty()) continue;
        const QList<QByteArray> parts = raw.split(' ');
        QVERIFY2(parts.size() >= 2, raw.constData());
        // Monotonic seconds, never going back.
        QVERIFY2(parts[0].toDouble() >= last, raw.constData());
        last = parts[0].toDouble();
        if (parts[1] == "line")
            events << QString::fromLatin1(QByteArray::fromHex(parts[2]).toPercentEncoding());
        else if (parts[1] != "open")  // when the client's open is seen depends on the poll
            events << QString::fromLatin1(parts[1] + (parts.size() > 2 ? " n" : ""));
    }
    // The LF of a CR LF ending starts the record of the next line; the one
    // after B went with the cable.
    const QStringList expected{"plug",   "s%3AC2v18%0D", "offrate n",    "A%0D",   "%0AB%0D",
                               "unplug", "plug",         "s%3AC2v18%0D", "hangup", "end"};
    QCOMPARE(events, expected);
}

void TestSimLink::controlSocket() {
    QTemporaryDir dir;
    const QString path = dir.filePath("control");
    SimProcess sim;
    QVERIFY(sim.start({"--control", path, "--no-stdin"}));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()) + 1);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const QByteArray lines = "silent on\nstatus\n";
    QCOMPARE(::write(fd, lines.constData(), static_cast<size_t>(lines.size())), static_cast<ssize_t>(lines.size()));
    QByteArray reply;
    QDeadlineTimer deadline(3000);
    while (!deadline.hasExpired() && reply.count('\n') < 2) {
        char buf[512];
        timeval tv{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) reply.append(buf, n);
    }
    ::close(fd);
    QVERIFY2(reply.startsWith("ok\nstatus mode=library "), reply.constData());
    QVERIFY(reply.contains(" silent=1 "));
}

void TestSimLink::uartTestReports() {
    // 30000 tests a report: the 16-bit counter rolls over at 65500 in the third.
    SimProcess sim;
    QVERIFY(sim.start({"--uart-step", "30000", "--uart-fail01", "1000", "--uart-fail23", "45000"}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    QCOMPARE(port.command("\rtu1,0", 5),
             (QStringList{"OK", "ut:30000:30:0", "ut:60000:60:1", "ut:roll", "ut:24500:90:2"}));
    QVERIFY(port.write("\rtu0\r"));
    const QStringList rest = port.readLines(3, 1000);
    QVERIFY(rest.contains("OK"));
    port.drain(300);
    QVERIFY2(port.drain(300).isEmpty(), "reports go on after \\rtu0");
}

void TestSimLink::adapterControlLines() {
    SimProcess sim;
    QVERIFY(sim.start({}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    QCOMPARE(sim.controlReply("qp 0"), QString("ok"));
    QCOMPARE(port.command("qp", 1), QStringList{"0"});
    QCOMPARE(sim.controlReply("send Hello there"), QString("ok"));
    QCOMPARE(port.readLines(1), QStringList{"Hello there"});

    // A rate change the host is not told about, then a power cycle: the rate
    // not stored with "wc" is gone, and so is the bootloader.
    QCOMPARE(sim.controlReply("baud 19200"), QString("ok"));
    QVERIFY(port.command("\rvs", 1, 300).isEmpty());
    QVERIFY(port.setBaud(19200));
    QCOMPARE(port.command("\rex", 1), QStringList{"In bootloader"});
    QCOMPARE(sim.controlReply("reset"), QString("ok"));
    QVERIFY(port.command("\rvs", 1, 300).isEmpty());
    QVERIFY(port.setBaud(115200));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:C2v18"});

    // Without a library the adapter powers up in its bootloader.
    QCOMPARE(sim.controlReply("library missing"), QString("ok"));
    QCOMPARE(sim.controlReply("reset"), QString("ok"));
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:BEv45"});
    QCOMPARE(port.command("\rbl", 1), QStringList{"No library found"});
    QCOMPARE(sim.controlReply("mode library"), QString("ok"));
    QCOMPARE(port.readLines(2), (QStringList{"r!", "Canon LC-540 Library v18"}));
    QCOMPARE(sim.controlReply("mode bootloader"), QString("ok"));
    QCOMPARE(port.readLines(1), QStringList{"In bootloader"});
    QCOMPARE(port.command("\rvs", 1), QStringList{"s:BEv45"});
}

void TestSimLink::refusesBadOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");  // 2 for a bad command line, 1 when starting fails
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2;
    QTest::newRow("rate not a number") << QStringList{"--baud", "fast"} << 2;
    QTest::newRow("missing value") << QStringList{"--link"} << 2;
    QTest::newRow("platform") << QStringList{"--platform", "mid"} << 2;
    QTest::newRow("chain on the computer's port") << QStringList{"--chain", "0.1=2"} << 2;
    QTest::newRow("chain parent unknown") << QStringList{"--chain", "0.3=2,5.1=2"} << 2;
    QTest::newRow("chain flag unknown") << QStringList{"--chain", "0.3=2:no-qp:deaf"} << 2;
    QTest::newRow("no such lens") << QStringList{"--lens", "no such lens anywhere"} << 2;
    // The link and the control socket replace their own kind only.
    QTest::newRow("link onto a file") << QStringList{"--link", "@file"} << 1;
    QTest::newRow("control socket onto a file") << QStringList{"--control", "@file"} << 1;
}

void TestSimLink::refusesBadOptions() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString file = dir.filePath("precious.txt");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    args.replaceInStrings("@file", file);
    QProcess p;
    p.start(qEnvironmentVariable("TOV_SIM"), args);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), exitCode);
    QVERIFY(!p.readAllStandardOutput().contains("PTY "));
    QVERIFY(p.readAllStandardError().startsWith("tov-adapter-sim: "));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep me"));
}

QTEST_GUILESS_MAIN(TestSimLink)
#include "test_simlink.moc"
