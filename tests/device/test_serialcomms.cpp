// SerialComms against a pseudo-terminal peer: line assembly, the send and wait
// operations, delivery of received lines, the port checker and shut-down.
#include "core/enginelog.h"
#include "device/serialcomms.h"
#include "device/serialtransport.h"
#include "device/trafficlog.h"
#include "tests/support/ptypeer.h"
#include "tests/support/serialcommstestaccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct Event {
    LinkEvent code;
    std::string text;
    std::thread::id thread;
    bool commandInProgress;
};

// One engine on one pty, logging to a temporary debug log.
struct Rig {
    QTemporaryDir dir;
    LogFile log;
    PtyPeer peer;
    std::mutex lock;
    std::vector<Event> events;
    int token = 0;
    SerialComms comms;  // last: its threads stop before the members above go

    // `pump`: what the engine's waits run on this thread; by default Qt's events.
    explicit Rig(
        bool open = true, std::function<void()> pump = [] { QCoreApplication::processEvents(); }) {
        std::string error;
        if (!log.Open(dir.filePath("debug.txt").toStdString(), &error)) qFatal("log: %s", error.c_str());
        SetLoggingParameters(comms, true, &log, false, nullptr);
        token = comms.SubscribeSerialEvent([this](LinkEvent code, const std::string& text) {
            std::lock_guard<std::mutex> g(lock);
            events.push_back({code, text, std::this_thread::get_id(), SerialCommsTestAccess::CommandInProgress(comms)});
        });
        comms.Initialize(std::move(pump));
        if (open && !comms.OpenPort(peer.slavePath(), 115200, &error)) qFatal("open: %s", error.c_str());
    }

    std::vector<std::string> spontaneous() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.code == LinkEvent::Spontaneous) out.push_back(e.text);
        }
        return out;
    }
    std::vector<Event> eventsCopy() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    QString logText() {
        log.Flush();
        QFile f(dir.filePath("debug.txt"));
        f.open(QIODevice::ReadOnly);
        return QString::fromLatin1(f.readAll());
    }
};

std::vector<std::string> Split(const QString& s) {
    std::vector<std::string> out;
    for (const auto& part : s.split('|', Qt::SkipEmptyParts)) out.push_back(part.toStdString());
    return out;
}

// A transport whose writes always fail, for the link-failure path.
class FailingTransport : public SerialTransport {
public:
    bool open(const std::string&, std::string*) override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool setBaudRate(int baud, std::string*) override {
        m_baud = baud;
        return true;
    }
    int baudRate() const override { return m_baud; }
    bool setDtr(bool) override { return true; }
    bool write(const std::string&, int) override { return false; }
    int bytesWaiting() override { return 0; }
    ReadStatus readLine(std::string&, char, int) override { return ReadStatus::Timeout; }
    bool readByte(std::uint8_t&) override { return false; }
    WaitStatus waitForData(int timeout_ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 20)));
        return WaitStatus::Timeout;
    }

private:
    std::atomic<bool> m_open{false};
    std::atomic<int> m_baud{115200};
};

}  // namespace

class TestSerialComms : public QObject {
    Q_OBJECT

private slots:

    void threadsAreNamed();

    void lineAssembly_data();
    void lineAssembly();
    void burstEndsFirstPass();
    void loneCrKeepsPassOpen();
    void targetPrefixes();
    void waitForResponseCountsEarlierLinesButTimesOut();
    void latencyExtensionLengthensWaits();
    void silentDeviceAndClosedPort();
    void sendWaitsForRunningPass();
    void deliveryWaitsForCommandInFlight();
    void noEventsAfterShutDown();
    void shutDownPumpsWhileDeliveryWaitsForUi();
    void writeFailureRaisesOnSenderThread();
    void closePortIsReopenedByChecker();
    void lostPortIsReopenedWhenPathReturns();
    void longLinesLoggedCutDeliveredWhole();
    void logLineFormats_data();
    void logLineFormats();
    void streamAfterOk();
    void uiThreadNeverBlocksOnCommandLock();
};

void TestSerialComms::threadsAreNamed() {
    Rig rig;
    const auto names = [] {
        QStringList out;
        for (const auto& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm("/proc/self/task/" + task + "/comm");
            if (comm.open(QIODevice::ReadOnly)) out << QString::fromLatin1(comm.readAll()).remove('\n');
        }
        return out;
    };
    // The kernel shows the first 15 characters of a name; each thread names
    // itself as it starts.
    QTRY_VERIFY_WITH_TIMEOUT(names().contains("Rx handler thre"), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(names().contains("Serial checker "), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(names().contains("Serial notifica"), 3000);
}

void TestSerialComms::lineAssembly_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("expected");  // lines joined with "|"

    QTest::newRow("plain burst") << QByteArray("A1\rB2\rC3\r") << "A1|B2|C3";
    QTest::newRow("prompt removed") << QByteArray("OK>\r") << "OK";
    QTest::newRow("prompt only line dropped") << QByteArray(">\rX\r") << "X";
    QTest::newRow("CR LF endings") << QByteArray("A1\r\nB2\r\nC3\r") << "A1|B2|C3";
    QTest::newRow("8-bit bytes read as ?") << QByteArray("x\xE9y\xFF\r") << "x?y?";
    QTest::newRow("LF inside line removed") << QByteArray("a\nb\r") << "ab";
}

// Everything the adapter answers is both a returned line and a delivered event.
void TestSerialComms::lineAssembly() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);
    Rig rig;
    rig.peer.setResponder([&](const std::string&) { return answer.toStdString(); });
    rig.comms.Ask("\rvs", 1000);
    const auto want = Split(expected);
    QTRY_VERIFY_WITH_TIMEOUT(rig.comms.Listen(0).lines.size() >= want.size(), 3000);
    QCOMPARE(rig.comms.Listen(0).lines, want);
    QTRY_COMPARE_WITH_TIMEOUT(rig.spontaneous().size(), want.size(), 3000);
    QCOMPARE(rig.spontaneous(), want);
}

// With no target a command's answer is the burst that arrives together; a line
// that comes later belongs to a later pass (and is still delivered).
void TestSerialComms::burstEndsFirstPass() {
    Rig rig;
    rig.peer.setResponder([&](const std::string&) {
        rig.peer.send("A\rB\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the adapter pauses
        return std::string("LATE\r");
    });
    const auto start = Clock::now();
    rig.comms.Ask("\rvs", 2000);
    QVERIFY(MsSince(start) < 400);
    QCOMPARE(rig.comms.Listen(0).lines, (std::vector<std::string>{"A", "B"}));
    QTRY_COMPARE_WITH_TIMEOUT(rig.spontaneous(), (std::vector<std::string>{"A", "B", "LATE"}), 3000);
    QVERIFY(rig.logText().contains("(Rx done)"));
}

// An empty line keeps the pass reading, so the line after it joins the answer.
void TestSerialComms::loneCrKeepsPassOpen() {
    Rig rig;
    rig.peer.setResponder([&](const std::string&) {
        rig.peer.send("\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return std::string("AFTER\r");
    });
    rig.comms.Ask("\rvs", 1000);
    QCOMPARE(rig.comms.Listen(0).lines, std::vector<std::string>{"AFTER"});
}

void TestSerialComms::targetPrefixes() {
    Rig rig;
    // The adapter answers once the wait has its target: a target line read
    // before that ends no wait (the wait would time out), and on a loaded
    // machine the send may return well after the answer came.
    rig.peer.setResponder([&](const std::string& c) {
        if (c != "go") return std::string();
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (SerialCommsTestAccess::ResponseTarget(rig.comms) != "OK/ERR" && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rig.peer.send("noise\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        rig.peer.send("still nothing\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        return std::string("ERR65\r");
    });
    rig.comms.Ask("\rgo", 0);
    QVERIFY(rig.comms.WaitFor(std::vector<std::string>{"OK", "ERR"}, 2000).Answered());
    QVERIFY(rig.comms.Listen(0).Contains("ERR6"));
    QVERIFY(!rig.comms.Listen(0).Contains("ERR7"));
    QCOMPARE(rig.comms.Listen(0).lines, (std::vector<std::string>{"noise", "still nothing", "ERR65"}));
    const QString log = rig.logText();
    QVERIFY(log.contains("Waiting for any of strings:OK/ERR"));
    QVERIFY(log.contains("Rx got target string: ERR65"));

    // No matching line before the time is up: false, with the time-out noted.
    // The adapter answers only once the wait has its target and then pauses:
    // an answer read by a pass that began before the target was set would end
    // that pass early, and the wait with it, without any time-out.
    rig.peer.setResponder([&](const std::string&) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (SerialCommsTestAccess::ResponseTarget(rig.comms) != "OK" && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::string("nope\r");
    });
    rig.comms.Ask("\rgo2", 0);
    QVERIFY(!rig.comms.WaitFor("OK", 400).Answered());
    QVERIFY(rig.logText().contains("(Timed out waiting for string:OK)"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.comms.Listen(0).Contains("nope"), 3000);
}

// Lines that arrived before the wait count, but the wait itself still runs out
// when nothing more arrives; the busy-receiver phase is logged first.
void TestSerialComms::waitForResponseCountsEarlierLinesButTimesOut() {
    Rig rig;
    rig.peer.setResponder([](const std::string&) { return std::string("OK\r"); });
    rig.comms.Ask("\rrm 0,1", 0);
    QTRY_VERIFY_WITH_TIMEOUT(rig.comms.Listen(0).Contains("OK"), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(SerialCommsTestAccess::ReceiveDone(rig.comms), 3000);
    QVERIFY(!rig.comms.WaitFor("OK", 150).Answered());
    QVERIFY(rig.comms.Listen(0).Contains("OK"));

    // Straight after a send of time 0 the receiver has not finished yet.
    rig.peer.setResponder([&](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::string("OK\r");
    });
    rig.comms.Ask("\rrm 0,1", 0);
    QVERIFY(rig.comms.WaitFor("OK", 2000).Answered());
    const QString log = rig.logText();
    QVERIFY(log.contains("Waiting for response (OK), but receiver is currently busy..."));
    QVERIFY(log.contains("Timed out but receiver is still busy, just going to make the best of it..."));
    QVERIFY(log.contains("(Waiting for string:OK)"));
}

// The time-out extension lengthens the answer wait and the line time-out of a pass.
void TestSerialComms::latencyExtensionLengthensWaits() {
    Rig rig;
    rig.comms.SetTimeoutExtension(300);
    auto start = Clock::now();
    rig.comms.Ask("\rsilent", 100);
    QVERIFY(MsSince(start) >= 400);
    QVERIFY(rig.comms.Listen(0).lines.empty());

    // A line whose CR comes 350 ms after its first bytes: within the 500 ms
    // line time-out (200 + 300) it is read whole.
    const auto pausedLine = [&](const std::string&) {
        rig.peer.send("AB");
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        return std::string("C\r");
    };
    rig.peer.setResponder(pausedLine);
    rig.comms.Ask("\rvs", 2000);
    QCOMPARE(rig.comms.Listen(0).lines, std::vector<std::string>{"ABC"});

    // While a target is set the line time-out is the wait's own limit plus the
    // extension again: 100 + 300 + 300 ms, so a 450 ms gap inside a line is
    // no read failure even though the wait itself gives up at 400 ms.
    rig.peer.setResponder([&](const std::string&) {
        // Past the send's own 300 ms wait, so the line starts once the target is set.
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        rig.peer.send("O");
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        return std::string("K\r");
    });
    rig.comms.Ask("\rwait", 0);
    QVERIFY(rig.comms.Listen(0).lines.empty());
    start = Clock::now();
    QVERIFY(!rig.comms.WaitFor("OK", 100).Answered());
    QVERIFY(MsSince(start) >= 400);
    QTRY_VERIFY_WITH_TIMEOUT(rig.comms.Listen(0).Contains("OK"), 3000);
    QVERIFY(!rig.logText().contains("Exception in serial reader"));

    // Without the extension the same pause breaks the read; the bytes stay
    // buffered and come back with the rest of the line in a later pass.
    rig.comms.SetTimeoutExtension(0);
    rig.peer.setResponder(pausedLine);
    rig.comms.Ask("\rvs", 2000);
    QVERIFY(rig.logText().contains("Exception in serial reader"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.comms.Listen(0).Contains("ABC"), 3000);
}

void TestSerialComms::silentDeviceAndClosedPort() {
    Rig rig;
    auto start = Clock::now();
    QCOMPARE(rig.comms.AskLine("\rvs", 120).First(), std::string());
    QVERIFY(MsSince(start) >= 120);
    QString log = rig.logText();
    QVERIFY(log.contains("(Timeout)"));
    QVERIFY(log.contains("Uh-oh, didn't get any lines back for command:vs , returning null string\n"));
    // A send of time 0 waits for nothing in particular, so it never times out.
    const qsizetype timeouts = log.count("(Timeout)");
    rig.comms.Ask("\rtu0", 0);
    QCOMPARE(rig.logText().count("(Timeout)"), timeouts);
    // That send returns before the peer has read it; its bytes must not
    // arrive after the clear below and pass for a write to the closed port.
    QVERIFY(rig.peer.waitForReceived("\rtu0\r", 2000));

    // Closed port: nothing written, no event, the full wait still runs.
    rig.comms.ClosePort();
    rig.peer.clearReceived();
    start = Clock::now();
    rig.comms.Ask("\rvs", 100);
    rig.comms.SendCommandWithNoResponse("\rxx");
    QVERIFY(MsSince(start) >= 100);
    QVERIFY(rig.eventsCopy().empty());
    QVERIFY(rig.peer.received().empty());
}

// A command is not written while a receive pass is still reading a line.
void TestSerialComms::sendWaitsForRunningPass() {
    Rig rig;
    rig.peer.send("partial");  // no CR: the pass waits out its 200 ms line time-out
    QTRY_VERIFY_WITH_TIMEOUT(SerialCommsTestAccess::InReceivePass(rig.comms), 3000);
    rig.comms.Ask("\rvs", 0);
    QVERIFY(!SerialCommsTestAccess::InReceivePass(rig.comms));
    QVERIFY(rig.peer.waitForReceived("\rvs\r", 2000));
    const QString log = rig.logText();
    const qsizetype waitNote = log.indexOf("Need to wait for receive handler to finish before sending command: vs\n");
    const qsizetype readFailed = log.indexOf("Exception in serial reader");
    const qsizetype sent = log.indexOf("Sending Command: vs");
    QVERIFY(waitNote >= 0);
    QVERIFY(readFailed > waitNote);
    QVERIFY(sent > readFailed);
}

// A line that arrives while a command is in flight is returned to that
// command at once but delivered only after the command has ended.
void TestSerialComms::deliveryWaitsForCommandInFlight() {
    Rig rig;
    // The partial line after it keeps the pass (and so the command) busy for
    // the 200 ms line time-out.
    rig.peer.setResponder([](const std::string&) { return std::string("Lens Connected\rpartial"); });
    QCOMPARE(rig.comms.AskLine("\rlp", 1000).First(), std::string("Lens Connected"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.spontaneous().size(), size_t(1), 3000);
    const auto events = rig.eventsCopy();
    QCOMPARE(events.size(), size_t(2));
    QCOMPARE(events[0].code, LinkEvent::LensConnected);
    QCOMPARE(events[1].code, LinkEvent::Spontaneous);
    QCOMPARE(events[1].text, std::string("Lens Connected"));
    for (const auto& e : events) QVERIFY(!e.commandInProgress);

    rig.peer.send("Lens Disconnected\r");
    QTRY_COMPARE_WITH_TIMEOUT(rig.eventsCopy().size(), size_t(4), 3000);
    QCOMPARE(rig.eventsCopy()[2].code, LinkEvent::LensDisconnected);
}

// Once ShutDown has begun, queued lines are not delivered any more.
void TestSerialComms::noEventsAfterShutDown() {
    Rig rig;
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::atomic<int> deliveredAfterFirst{0};
    bool first = true;
    rig.comms.SubscribeSerialEvent([&](LinkEvent code, const std::string&) {
        if (code != LinkEvent::Spontaneous) return;
        if (first) {
            first = false;
            entered.set_value();
            releaseFuture.wait_for(std::chrono::seconds(5));
        } else {
            ++deliveredAfterFirst;
        }
    });
    rig.peer.send("L1\rL2\rL3\r");
    QVERIFY(entered.get_future().wait_for(std::chrono::seconds(3)) == std::future_status::ready);
    QTRY_VERIFY_WITH_TIMEOUT(rig.comms.Listen(0).lines.size() == 3, 3000);

    std::thread stopper([&] { rig.comms.ShutDown(); });
    QTRY_VERIFY_WITH_TIMEOUT(rig.comms.ShutdownRequested(), 3000);
    release.set_value();
    stopper.join();
    QCOMPARE(deliveredAfterFirst.load(), 0);
    QVERIFY(!rig.comms.IsPortOpen());
}

// The delivery thread is blocked handing a line to the UI thread when the UI
// thread shuts the engine down: ShutDown must keep processing events.
void TestSerialComms::shutDownPumpsWhileDeliveryWaitsForUi() {
    Rig rig;
    QObject ui;
    std::atomic<bool> inCallback{false};
    std::atomic<bool> callbackReturned{false};
    rig.comms.SubscribeSerialEvent([&](LinkEvent code, const std::string&) {
        if (code != LinkEvent::Spontaneous) return;
        inCallback = true;
        QMetaObject::invokeMethod(
            &ui, [] {}, Qt::BlockingQueuedConnection);
        callbackReturned = true;
    });
    rig.peer.send("L1\r");
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!inCallback.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no event processing here
    QVERIFY(inCallback.load());
    // Whatever happens below, let the hand-over finish before the engine goes.
    auto drain = qScopeGuard([&] {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!callbackReturned.load() && Clock::now() < end) QCoreApplication::processEvents();
    });
    rig.comms.ShutDown();
    QVERIFY(callbackReturned.load());
}

void TestSerialComms::writeFailureRaisesOnSenderThread() {
    SerialComms comms(std::make_unique<FailingTransport>());
    std::mutex lock;
    std::vector<std::pair<LinkEvent, std::thread::id>> seen;
    std::atomic<bool> lockHeld{false};
    std::atomic<bool> textEmpty{true};
    comms.SubscribeSerialEvent([&](LinkEvent code, const std::string& text) {
        if (!text.empty()) textEmpty = false;
        // Another thread must not get the command lock while the event runs.
        std::thread probe([&] {
            auto& commandLock = SerialCommsTestAccess::CommandLock(comms);
            if (commandLock.try_lock())
                commandLock.unlock();
            else
                lockHeld = true;
        });
        probe.join();
        std::lock_guard<std::mutex> g(lock);
        seen.emplace_back(code, std::this_thread::get_id());
    });
    comms.Initialize([] { QCoreApplication::processEvents(); });
    QVERIFY(comms.OpenPort("/fake", 115200, nullptr));

    const auto start = Clock::now();
    comms.Ask("\rvs", 5000);
    QVERIFY(MsSince(start) < 2500);  // returns at once, not after the 5 s wait
    QVERIFY(comms.Listen(0).lines.empty());
    std::thread other([&] { comms.SendCommandWithNoResponse("\rgs"); });
    other.join();
    std::lock_guard<std::mutex> g(lock);
    QCOMPARE(seen.size(), size_t(2));
    QCOMPARE(seen[0].first, LinkEvent::SerialError);
    QCOMPARE(seen[0].second, std::this_thread::get_id());
    QCOMPARE(seen[1].first, LinkEvent::SerialError);
    QVERIFY(seen[1].second != std::this_thread::get_id());
    QVERIFY(lockHeld.load());
    QVERIFY(textEmpty.load());
}

void TestSerialComms::closePortIsReopenedByChecker() {
    Rig rig;
    SerialCommsTestAccess::SetDeviceFound(rig.comms, true);
    rig.comms.ClosePort();
    QTRY_VERIFY_WITH_TIMEOUT(rig.comms.IsPortOpen(), 2000);
    QVERIFY(rig.logText().contains("Trying to re-open serial port"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains("Serial port re-opened"), 2000);

    // Without a found device the port stays closed.
    SerialCommsTestAccess::SetDeviceFound(rig.comms, false);
    rig.comms.ClosePort();
    rig.peer.setResponder([](const std::string&) { return std::string("OK\r"); });
    rig.comms.Ask("\rvs", 100);
    QVERIFY(!rig.comms.IsPortOpen());
}

// The adapter goes away (pty closed) and comes back under the same name.
void TestSerialComms::lostPortIsReopenedWhenPathReturns() {
    QTemporaryDir dir;
    const std::string link = dir.filePath("adapter").toStdString();
    auto first = std::make_unique<PtyPeer>();
    QVERIFY(::symlink(first->slavePath().c_str(), link.c_str()) == 0);
    Rig rig(false);
    std::string error;
    QVERIFY2(rig.comms.OpenPort(link, 115200, &error), error.c_str());
    SerialCommsTestAccess::SetDeviceFound(rig.comms, true);

    first->setResponder([](const std::string&) { return std::string("s:C2v18\r"); });
    QCOMPARE(rig.comms.AskLine("\rvs", 1000).First(), std::string("s:C2v18"));
    // The name goes with the device; pointing it nowhere first keeps the
    // checker off a pty number that another process may be given next.
    const std::string tmp = link + ".new";
    QVERIFY(::symlink(dir.filePath("gone").toStdString().c_str(), tmp.c_str()) == 0);
    QVERIFY(::rename(tmp.c_str(), link.c_str()) == 0);
    first->close();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.comms.IsPortOpen(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains("Exception in serial reader"), 3000);
    QCOMPARE(rig.comms.Listen(0).lines, std::vector<std::string>{"s:C2v18"});
    QTRY_COMPARE_WITH_TIMEOUT(rig.spontaneous(), std::vector<std::string>{"s:C2v18"}, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains("Trying to re-open serial port"), 3000);

    PtyPeer second;
    second.setResponder([](const std::string&) { return std::string("s:C2v19\r"); });
    QVERIFY(::symlink(second.slavePath().c_str(), tmp.c_str()) == 0);
    QVERIFY(::rename(tmp.c_str(), link.c_str()) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(rig.comms.IsPortOpen(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains("Serial port re-opened"), 3000);
    QCOMPARE(rig.comms.AskLine("\rvs", 1000).First(), std::string("s:C2v19"));
}

void TestSerialComms::longLinesLoggedCutDeliveredWhole() {
    Rig rig;
    const std::string longCommand = "\r" + std::string(85, 'c');
    const std::string longLine(150, 'L');
    rig.peer.setResponder([&](const std::string&) { return longLine + "\r"; });
    rig.comms.Ask(longCommand, 1000);
    QVERIFY(rig.peer.waitForReceived(longCommand + "\r", 2000));
    QCOMPARE(rig.comms.Listen(0).lines, std::vector<std::string>{longLine});
    QTRY_COMPARE_WITH_TIMEOUT(rig.spontaneous(), std::vector<std::string>{longLine}, 3000);

    const QString log = rig.logText();
    const QRegularExpression tx("^Tx>>>:" + QString(85, 'c') + "@ time:\\d+\\.\\d{6}$",
                                QRegularExpression::MultilineOption);
    QVERIFY(tx.match(log).hasMatch());
    const QRegularExpression rx("^Rx<<<:" + QString::fromStdString(longLine) + "\\(((?:[0-9A-F]{2} ?)+)\\) @ time:",
                                QRegularExpression::MultilineOption);
    const auto m = rx.match(log);
    QVERIFY2(m.hasMatch(), qPrintable(log));
    QCOMPARE(m.captured(1).size(), 299);
    QVERIFY(log.contains("Received: " + QString::fromStdString(longLine) + "\n"));
    QVERIFY(!log.contains('\r'));
}

void TestSerialComms::logLineFormats_data() {
    QTest::addColumn<bool>("transmit");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray stamp("@ time:12.345679");
    QTest::newRow("tx padded to column 80") << true << QByteArray("\rvs") << "Tx>>>:vs" + QByteArray(78, ' ') + stamp;
    QTest::newRow("tx of 80 not padded") << true << QByteArray(80, 'x') << "Tx>>>:" + QByteArray(80, 'x') + stamp;
    QTest::newRow("rx short line") << false << QByteArray("OK>")
                                   << "Rx<<<:OK>" + QByteArray(37, ' ') + "(4F 4B 3E 0D) " + QByteArray(26, ' ') +
                                          stamp;
    QTest::newRow("rx LF removed from text, kept in dump")
        << false << QByteArray("\nA") << "Rx<<<:A" + QByteArray(39, ' ') + "(0A 41 0D) " + QByteArray(29, ' ') + stamp;
    QTest::newRow("rx empty line") << false << QByteArray()
                                   << "Rx<<<:" + QByteArray(40, ' ') + "(0D) " + QByteArray(35, ' ') + stamp;
    const QByteArray forty(45, 'w');
    QTest::newRow("rx longer than 40") << false << forty
                                       << "Rx<<<:" + forty + "(" + QByteArray("77 ").repeated(45) + "0D) " + stamp;
}

void TestSerialComms::logLineFormats() {
    QFETCH(bool, transmit);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    const std::string line = transmit ? trafficlog::TransmitLine(text.toStdString(), 12.3456789)
                                      : trafficlog::ReceiveLine(text.toStdString(), 12.3456789);
    QCOMPARE(QByteArray::fromStdString(line), expected);
}

// A wire session's stream after the start command's "OK": the bytes that
// come with that line and after it (CR among them) are the holder's, never
// lines; once the stream ends, lines come as before.
void TestSerialComms::streamAfterOk() {
    Rig rig;
    WireSession session = rig.comms.TakeWireSession(1000);
    QVERIFY(session.Held());
    session.StreamAfterOk();
    rig.peer.setResponder([](const std::string&) { return std::string("OK\r\x15"); });
    QCOMPARE(rig.comms.AskLine("fupdate 1 1024", 1000).First(), std::string("OK"));
    std::string stream;
    QCOMPARE(session.Read(stream, 2000), WireSession::ReadStatus::Data);
    QVERIFY(session.Streaming());
    rig.peer.send(std::string("\x06\r\x18\x18Z", 5));
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (stream.size() < 6 && Clock::now() < deadline) session.Read(stream, 100);
    QCOMPARE(stream, std::string("\x15\x06\r\x18\x18Z"));
    // Raw bytes never become lines.
    QCOMPARE(rig.comms.Listen(0).lines, std::vector<std::string>{"OK"});

    session.EndStream();
    rig.peer.setResponder([](const std::string&) { return std::string("s:C2v18\r"); });
    QCOMPARE(rig.comms.AskLine("\rvs", 1000).First(), std::string("s:C2v18"));
}

// A worker holds the command lock while it hands work to the UI thread and
// waits for it; a command sent on the UI thread meanwhile must still finish.
void TestSerialComms::uiThreadNeverBlocksOnCommandLock() {
    // The hand-over runs where the window's events would: in the pump that
    // the engine calls on the UI thread while it waits. The queue is the
    // test's own rather than Qt's, whose locking the thread checker cannot
    // see (Qt is not built for it): work posted through Qt would be reported
    // as a race when the UI thread reads it.
    std::mutex uiQueueLock;
    std::deque<std::function<void()>> uiQueue;
    Rig rig(true, [&] {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> q(uiQueueLock);
            if (uiQueue.empty()) return;
            job = std::move(uiQueue.front());
            uiQueue.pop_front();
        }
        job();
    });
    std::atomic<bool> holding{false};
    std::atomic<bool> handedOver{false};
    std::thread worker([&] {
        std::lock_guard<std::mutex> g(SerialCommsTestAccess::CommandLock(rig.comms));
        holding = true;
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        {
            std::lock_guard<std::mutex> q(uiQueueLock);
            uiQueue.push_back([done] { done->set_value(); });
        }
        // Like a blocking hand-over, but bounded so a deadlock fails the test
        // instead of hanging it.
        handedOver = f.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    // Wait without processing events, or the hand-over would run here first.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!holding.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QVERIFY(holding.load());
    rig.comms.SendCommandWithNoResponse("\rgs");
    worker.join();
    QVERIFY(handedOver.load());
    QVERIFY(rig.peer.waitForReceived("\rgs\r", 2000));
}

QTEST_GUILESS_MAIN(TestSerialComms)
#include "test_serialcomms.moc"
