// The engine's link under real conditions, against pseudo-terminal peers: line
// ends in CR LF, a peer that floods the port, the adapter's port going away
// and its name coming back with the same unit, another unit or another
// program's terminal.
#include "core/enginelog.h"
#include "device/serialcomms.h"
#include "tests/support/ptypeer.h"
#include "tests/support/scriptedadapter.h"
#include "tests/support/serialcommstestaccess.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// One engine, logging to a temporary debug log, opened on `path` as a found
// device would be (kept open by the checker).
struct Link {
    QTemporaryDir dir;
    LogFile log;
    std::mutex lock;
    std::vector<std::pair<LinkEvent, std::string>> events;
    std::atomic<bool> holdDelivery{false};
    SerialComms comms;  // last: its threads stop before the members above go

    Link() {
        std::string error;
        if (!log.Open(dir.filePath("debug.txt").toStdString(), &error)) qFatal("log: %s", error.c_str());
        SetLoggingParameters(comms, true, &log, false, nullptr);
        comms.SubscribeSerialEvent([this](LinkEvent code, const std::string& text) {
            while (holdDelivery.load() && code == LinkEvent::Spontaneous)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> g(lock);
            if (code != LinkEvent::Spontaneous) events.emplace_back(code, text);
        });
        comms.Initialize([] { QCoreApplication::processEvents(); });
    }
    bool open(const std::string& path) {
        std::string error;
        if (!comms.OpenPort(path, 115200, &error)) return false;
        SerialCommsTestAccess::SetDeviceFound(comms, true);
        return true;
    }
    bool hasEvent(LinkEvent code) { return count(code) > 0; }
    int count(LinkEvent code) {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (const auto& e : events) n += e.first == code;
        return n;
    }
    QString logText() {
        log.Flush();
        QFile f(dir.filePath("debug.txt"));
        f.open(QIODevice::ReadOnly);
        return QString::fromLatin1(f.readAll());
    }
};

// A device name that the test points at one pty after another, as udev does
// with a ttyUSB name when adapters come and go.
struct PortName {
    QTemporaryDir dir;
    std::string path = dir.filePath("adapter").toStdString();
    void pointAt(const std::string& target) {
        const std::string tmp = path + ".new";
        ::unlink(tmp.c_str());
        if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0)
            qFatal("cannot point the port name at %s", target.c_str());
    }
    void pointNowhere() { pointAt(dir.filePath("gone").toStdString()); }
};

// Answers like an adapter of the given serial number.
PtyPeer::Responder UnitAnswers(const std::string& serial) {
    return [serial](const std::string& cmd) -> std::string {
        if (cmd == "sn 1") return serial + "\r\n";
        if (cmd == "vs") return "s:C2v18\r\n";
        return "OK\r\n";
    };
}

// The link to a unit of serial number 00012345, identified, then unplugged:
// the port is closed and its name points nowhere. False when a step fails.
bool UnplugIdentifiedUnit(PortName& name, Link& link) {
    PtyPeer first;
    first.setResponder(UnitAnswers("00012345"));
    name.pointAt(first.slavePath());
    if (!link.open(name.path)) return false;
    SerialCommsTestAccess::SetUnitSerialNumber(link.comms, "00012345");
    name.pointNowhere();
    first.close();
    return QTest::qWaitFor([&] { return !link.comms.IsPortOpen(); }, 2000);
}

}  // namespace

class TestSerialCommsLink : public QObject {
    Q_OBJECT

private slots:
    void crLfAnswersInOnePiece();
    void lateLineFeedEndsNoWait();
    void floodIsBoundedAndEndsPasses();
    void hangUpWhileConnectedIsALinkError_data();
    void hangUpWhileConnectedIsALinkError();
    void reopenedPortMustHoldTheSameUnit_data();
    void reopenedPortMustHoldTheSameUnit();
    void anotherProgramsTerminalIsLeftAlone();
    void reopenTriesAreLoggedSparingly();
};

// "OK\r\n" written in one piece leaves the LF behind the line: it must not
// make the next pass wait for a line that never comes.
void TestSerialCommsLink::crLfAnswersInOnePiece() {
    PtyPeer peer;
    peer.setResponder([](const std::string& cmd) -> std::string {
        if (cmd == "vs") return "s:C2v18\r\n";
        if (cmd == "lv 1") return "Canon LC-540 Library v18\r\n";
        if (cmd == "hv") return "3\r\n";
        return "OK\r\n";
    });
    Link link;
    QVERIFY(link.open(peer.slavePath()));
    for (int round = 0; round < 3; ++round) {
        link.comms.Ask("\rrm 0,1", 500);
        QVERIFY(link.comms.Listen(0).Contains("OK"));
        QCOMPARE(link.comms.AskLine("\rvs", 200).First(), std::string("s:C2v18"));
        QCOMPARE(link.comms.AskLine("hv", 50).First(), std::string("3"));
        QCOMPARE(link.comms.AskLine("\r\rlv 1", 2000).First(), std::string("Canon LC-540 Library v18"));
    }
    const QString log = link.logText();
    QVERIFY2(!log.contains("Exception in serial reader"), qPrintable(log));
    QVERIFY(!log.contains("Uh-oh"));
}

// The LF of a CR LF that comes a little after its line (a paced link) is no
// answer: the next command still waits for its own.
void TestSerialCommsLink::lateLineFeedEndsNoWait() {
    ScriptedAdapter adapter;
    std::string error;
    QVERIFY2(adapter.Start(&error), error.c_str());
    adapter.SetOverride([](const std::string& c) -> std::optional<std::vector<ScriptedAdapter::Reply>> {
        const std::string text = c == "hv" ? "3" : c == "sn 1" ? "00012345" : "OK";
        // The LF lands while the next command is already waiting.
        return std::vector<ScriptedAdapter::Reply>{{text, 30, false}, {"\n", 50, true}};
    });
    Link link;
    QVERIFY(link.open(adapter.Path()));
    for (int round = 0; round < 5; ++round) {
        QCOMPARE(link.comms.AskLine("hv", 100).First(), std::string("3"));
        QCOMPARE(link.comms.AskLine("sn 1", 100).First(), std::string("00012345"));
    }
    QVERIFY(!link.logText().contains("Uh-oh"));
}

// A peer that never stops sending: the stores keep their bounds, dropping the
// oldest lines with a count in the log, and passes still end so that waits
// and the shut-down are not held up.
void TestSerialCommsLink::floodIsBoundedAndEndsPasses() {
    PtyPeer peer;
    Link link;
    QVERIFY(link.open(peer.slavePath()));
    link.comms.SetLineBounds(50, 100, 1 << 20);
    link.holdDelivery = true;  // a window that does not keep up
    auto release = qScopeGuard([&] { link.holdDelivery = false; });

    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string burst = [] {
            std::string b;
            for (int i = 0; i < 50; ++i) b += "%:1234\r\n";
            return b;
        }();
        while (!stop.load()) peer.send(burst);
    });
    auto stopFlood = qScopeGuard([&] {
        stop = true;
        flood.join();
    });

    QTRY_VERIFY_WITH_TIMEOUT(link.logText().contains("Received lines dropped, oldest first:"), 5000);
    QVERIFY(link.comms.QueuedLineCount() <= 100);
    QVERIFY(link.comms.Listen(0).lines.size() <= 50);

    // The pass in flight ends after its line time-out although lines keep
    // coming: a sender does not have to give up waiting for it.
    link.comms.Ask("\rgs", 100);
    QVERIFY(!link.logText().contains("Gave up waiting for rcv handler"));
    QVERIFY(link.comms.Listen(0).lines.size() <= 50);

    // The idle wait of the shut-down sees a stream, not an answer to wait for.
    const auto start = Clock::now();
    link.comms.WaitUntilReceiverIdle(5000);
    QVERIFY2(MsSince(start) < 2000, qPrintable(QString::number(MsSince(start))));
    link.holdDelivery = false;
    const auto down = Clock::now();
    link.comms.ShutDown();
    QVERIFY2(MsSince(down) < 1000, qPrintable(QString::number(MsSince(down))));
}

void TestSerialCommsLink::hangUpWhileConnectedIsALinkError_data() {
    QTest::addColumn<bool>("unitKnown");
    QTest::newRow("no unit known") << false;
    // The checker's re-open of a known unit's port marks the link unconfirmed
    // before its first byte, and a port that fails while unconfirmed is no
    // loss to report: the checker starting the moment the port closed must not
    // make a hang-up pass for that.
    QTest::newRow("unit known") << true;
}

// The adapter unplugged while in use: the window must hear of it at once,
// not only at its next failed poll. Every time: unplugged and plugged in
// again twenty times, since the checker and the report race at each hang-up
// (a report lost to it about one hang-up in three).
void TestSerialCommsLink::hangUpWhileConnectedIsALinkError() {
    QFETCH(bool, unitKnown);
    PortName name;
    auto peer = std::make_unique<PtyPeer>();
    peer->setResponder(UnitAnswers("00012345"));
    name.pointAt(peer->slavePath());
    Link link;
    QVERIFY(link.open(name.path));
    if (unitKnown) SerialCommsTestAccess::SetUnitSerialNumber(link.comms, "00012345");
    QCOMPARE(link.comms.AskLine("\rvs", 500).First(), std::string("s:C2v18"));

    for (int round = 1; round <= 20; ++round) {
        name.pointNowhere();
        peer->close();
        QTRY_VERIFY_WITH_TIMEOUT(link.hasEvent(LinkEvent::SerialError), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(link.count(LinkEvent::SerialError) == round, 1000);
        QVERIFY(!link.comms.IsPortOpen());
        // Still the found device: the checker keeps looking for it.
        QVERIFY(link.comms.DeviceFound());

        peer = std::make_unique<PtyPeer>();
        peer->setResponder(UnitAnswers("00012345"));
        name.pointAt(peer->slavePath());
        if (unitKnown)
            QTRY_VERIFY_WITH_TIMEOUT(link.count(LinkEvent::DeviceReturned) == round, 3000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(link.comms.IsPortOpen(), 3000);
    }
}

void TestSerialCommsLink::reopenedPortMustHoldTheSameUnit_data() {
    QTest::addColumn<QString>("answer");  // the serial number the new peer gives, "-" for silence
    QTest::addColumn<bool>("same");
    QTest::newRow("the same unit") << "00012345" << true;
    QTest::newRow("another unit") << "00099999" << false;
    QTest::newRow("nothing answers, then the same unit") << "-" << false;
}

// Whatever takes the port's name after the adapter went away gets only the
// identification queries until it has proved to be the same unit.
void TestSerialCommsLink::reopenedPortMustHoldTheSameUnit() {
    QFETCH(QString, answer);
    QFETCH(bool, same);

    PortName name;
    Link link;
    QVERIFY(UnplugIdentifiedUnit(name, link));

    PtyPeer second;
    if (answer != "-") second.setResponder(UnitAnswers(answer.toStdString()));
    // Meanwhile the window keeps sending: nothing of it may reach the port
    // before the unit is confirmed.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop.load()) {
            link.comms.SendCommandWithNoResponse("\rsm29", true);
            link.comms.Ask("lc", 20);
        }
    });
    auto stopSender = qScopeGuard([&] {
        stop = true;
        sender.join();
    });
    name.pointAt(second.slavePath());

    const LinkEvent verdict = same ? LinkEvent::DeviceReturned : LinkEvent::DeviceLost;
    QTRY_VERIFY_WITH_TIMEOUT(link.hasEvent(verdict), 5000);
    if (answer == "-") {
        // Silence may be a hung unit: the port stays, closed to the window's
        // commands, and is asked again every few seconds until the unit
        // answers as itself.
        QVERIFY(link.comms.IsPortOpen());
        QVERIFY(link.comms.DeviceFound());
        QVERIFY(link.comms.WatchingForUnit());
        second.setResponder(UnitAnswers("00012345"));
        QTRY_VERIFY_WITH_TIMEOUT(link.hasEvent(LinkEvent::DeviceReturned), SerialComms::kUnitWatchIntervalMs + 3000);
        QVERIFY(!link.comms.WatchingForUnit());
        stop = true;
        sender.join();
        stopSender.dismiss();
    } else if (same) {
        QTRY_VERIFY_WITH_TIMEOUT(second.received().find("lc\r") != std::string::npos, 2000);
        QVERIFY(link.comms.IsPortOpen());
        stopSender.dismiss();
        stop = true;
        sender.join();
    } else {
        stop = true;
        sender.join();
        stopSender.dismiss();
        QVERIFY(!link.comms.IsPortOpen());
        QVERIFY(!link.comms.DeviceFound());
        QVERIFY(!link.hasEvent(LinkEvent::DeviceReturned));
    }
    // Before the verdict only identification queries went out.
    std::string before = second.received();
    if (same || answer == "-") before = before.substr(0, std::min(before.find("lc\r"), before.find("\rsm29\r")));
    std::string rest = before;
    for (const std::string q : {"\rrm 0,1\r", "sn 1\r"}) {
        for (size_t at; (at = rest.find(q)) != std::string::npos;) rest.erase(at, q.size());
    }
    QVERIFY2(rest.empty(), qPrintable(QString::fromLatin1(before.c_str())));
    QVERIFY(before.find("sn 1\r") != std::string::npos);
}

// The adapter's pty number given to a shell's terminal: its settings stay as
// they are and not one byte is written to it.
void TestSerialCommsLink::anotherProgramsTerminalIsLeftAlone() {
    PortName name;
    Link link;
    QVERIFY(UnplugIdentifiedUnit(name, link));

    int master = -1, slave = -1;
    char path[128] = {};
    QVERIFY(::openpty(&master, &slave, path, nullptr, nullptr) == 0);
    auto closeFds = qScopeGuard([&] {
        ::close(master);
        if (slave >= 0) ::close(slave);
    });
    // The other program holds its terminal open; this process lets go of it.
    // A plain fork and exec: the child starts no thread before exec.
    const pid_t other = ::fork();
    if (other == 0) {
        ::dup2(slave, 0);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    QVERIFY(other > 0);
    auto stopOther = qScopeGuard([&] {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    });
    ::close(slave);
    slave = -1;
    termios before{};
    QVERIFY(::tcgetattr(master, &before) == 0);

    name.pointAt(path);
    QTRY_VERIFY_WITH_TIMEOUT(link.hasEvent(LinkEvent::DeviceLost), 3000);
    link.comms.SendCommandWithNoResponse("\rsm0", true);
    link.comms.ShutDown();

    termios after{};
    QVERIFY(::tcgetattr(master, &after) == 0);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_oflag, before.c_oflag);
    QCOMPARE(after.c_cflag, before.c_cflag);
    QVERIFY(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc) == 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    char buf[64];
    QCOMPARE(::read(master, buf, sizeof buf), ssize_t(-1));
    QCOMPARE(errno, EAGAIN);
}

// While the adapter is away the checker tries every 10 ms; the log gets the
// first try and then a line with the count every 5 s.
void TestSerialCommsLink::reopenTriesAreLoggedSparingly() {
    PortName name;
    auto peer = std::make_unique<PtyPeer>();
    name.pointAt(peer->slavePath());
    Link link;
    QVERIFY(link.open(name.path));
    name.pointNowhere();
    peer->close();
    QTRY_VERIFY_WITH_TIMEOUT(link.logText().contains("Trying to re-open serial port (attempt "), 8000);
    const QString log = link.logText();
    QCOMPARE(log.count("Trying to re-open serial port"), 2);
    // Tried about every 10 ms meanwhile.
    const int at = log.indexOf("(attempt ") + 9;
    QVERIFY2(log.mid(at, log.indexOf(')', at) - at).toInt() > 100, qPrintable(log.mid(at, 20)));
}

QTEST_GUILESS_MAIN(TestSerialCommsLink)
#include "test_serialcomms_link.moc"
