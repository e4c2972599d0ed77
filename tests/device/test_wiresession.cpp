// The exclusive wire session: while one sequence holds the wire no other
// sender's byte reaches the port, whatever thread it is on, and the waiting
// senders go out in order once it ends; the holder reads the received bytes
// as a stream.
#include "device/serialcomms.h"
#include "tests/support/ptypeer.h"
#include "tests/support/serialcommstestaccess.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

enum class Sender { WindowInsideWait, PollThread, OtherWorker, WindowInsideHoldersWait };

// An engine on a pty; the window's events are Qt's, processed by the waits
// of this (the test's main) thread.
struct Rig {
    PtyPeer peer;
    SerialComms comms;
    Rig() {
        comms.Initialize([] { QCoreApplication::processEvents(); });
        std::string error;
        if (!comms.OpenPort(peer.slavePath(), 115200, &error)) qFatal("open: %s", error.c_str());
    }
    ~Rig() { comms.ShutDown(); }
};

}  // namespace

class TestWireSession : public QObject {
    Q_OBJECT
private slots:
    void otherSendersStayOffTheWire_data();
    void otherSendersStayOffTheWire();
    void holderReadsTheStreamAfterOk();
    void streamReadEndsWhenThePortCloses();
};

void TestWireSession::otherSendersStayOffTheWire_data() {
    QTest::addColumn<Sender>("sender");
    QTest::addColumn<bool>("held");
    const std::pair<const char*, Sender> senders[] = {{"window thread inside a wait", Sender::WindowInsideWait},
                                                      {"poll thread", Sender::PollThread},
                                                      {"another worker", Sender::OtherWorker}};
    for (const auto& [name, sender] : senders) {
        QTest::addRow("%s, held", name) << sender << true;
        QTest::addRow("%s, released", name) << sender << false;
    }
    // The holder is the window's thread and a window event processed inside
    // its own wait tries to send: it cannot wait for the sequence below it.
    QTest::addRow("window event inside the holder's own wait") << Sender::WindowInsideHoldersWait << true;
}

void TestWireSession::otherSendersStayOffTheWire() {
    QFETCH(Sender, sender);
    QFETCH(bool, held);
    Rig rig;
    // The other sender's sequence: a move, a query that waits for an answer
    // that never comes, and raw bytes.
    std::atomic<int> othersDone{0};
    const auto others = [&] {
        rig.comms.SendCommandWithNoResponse("\rc1", true);
        rig.comms.AskLine("\rc2", 50);
        rig.comms.WriteRaw("c3");
        ++othersDone;
    };
    const std::string holderBytes = "[session start]";
    const std::string holderEnd = "[session end]";

    if (sender == Sender::WindowInsideHoldersWait) {
        WireSession session = rig.comms.TakeWireSession(1000);
        QVERIFY(session.Held());
        QVERIFY(session.Write(holderBytes));
        QTimer::singleShot(0, others);
        rig.comms.SleepProcessingEvents(300);  // the holder's own wait
        QCOMPARE(othersDone.load(), 1);        // refused at once, not blocked
        QVERIFY(session.Write(holderEnd));
        session.Release();
        QVERIFY(rig.peer.waitForReceived(holderEnd, 2000));
        QTest::qWait(200);
        QCOMPARE(rig.peer.received(), holderBytes + holderEnd);
        return;
    }

    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::string seenWhileHeld;
    int doneWhileHeld = -1;
    std::thread holder([&] {
        WireSession session = rig.comms.TakeWireSession(1000);
        if (!session) return;
        session.Write(holderBytes);
        holding = true;
        // Long enough for the other sender to be well into its attempt.
        if (held) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        seenWhileHeld = rig.peer.received();
        doneWhileHeld = othersDone.load();
        session.Write(holderEnd);
        session.Release();
        released = true;
    });
    auto waitFor = [](const std::atomic<bool>& flag) {
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        while (!flag.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return flag.load();
    };
    QVERIFY(waitFor(holding));
    if (!held) QVERIFY(waitFor(released));

    std::thread other;
    if (sender == Sender::WindowInsideWait) {
        QTimer::singleShot(0, others);
    } else if (sender == Sender::PollThread) {
        other = std::thread([&] {
            // A poll: the tick's query under a session of its own.
            WireSession tick = rig.comms.TakeWireSession(5000);
            others();
        });
    } else {
        other = std::thread(others);
    }
    // The window's thread waits for the device meanwhile, processing events.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (othersDone.load() == 0 && Clock::now() < deadline) rig.comms.SleepProcessingEvents(10);
    holder.join();
    if (other.joinable()) other.join();
    if (held) {
        QCOMPARE(seenWhileHeld, holderBytes);  // not a byte of theirs
        QCOMPARE(doneWhileHeld, 0);
    }
    QCOMPARE(othersDone.load(), 1);
    QVERIFY(rig.peer.waitForReceived("c3", 2000));
    QCOMPARE(rig.peer.received(), holderBytes + holderEnd + "\rc1\r\rc2\rc3");
}

// An upload's start: the "OK" answer is still a line, every byte after it is
// the holder's stream and no line; once the session ends lines are lines again.
void TestWireSession::holderReadsTheStreamAfterOk() {
    Rig rig;
    std::atomic<int> delivered{0};
    std::string lastLine;
    std::mutex lineLock;
    rig.comms.SubscribeSerialEvent([&](LinkEvent code, const std::string& text) {
        if (code != LinkEvent::Spontaneous) return;
        std::lock_guard<std::mutex> g(lineLock);
        lastLine = text;
        ++delivered;
    });
    rig.peer.setResponder([](const std::string& command) {
        return command == "fupdate 0 200" ? std::string("OK\r\x15") : std::string();
    });
    std::string stream;
    std::thread worker([&] {
        WireSession session = rig.comms.TakeWireSession(1000);
        if (!session) return;
        session.StreamAfterOk();
        if (rig.comms.AskLine("\rfupdate 0 200", 1000).First() != "OK") return;
        if (session.Read(stream, 2000) != WireSession::ReadStatus::Data) return;
        session.Write(std::string("\x01\x01\xFE", 3));
        rig.peer.send("\x06\r\n");
        while (stream.size() < 4 && session.Read(stream, 2000) == WireSession::ReadStatus::Data) {}
        std::string more;
        if (session.Read(more, 50) != WireSession::ReadStatus::Timeout) stream += "(no time-out)";
    });
    while (worker.joinable() && !rig.peer.waitForReceived("\x01\x01\xFE", 10)) rig.comms.SleepProcessingEvents(10);
    worker.join();
    QCOMPARE(stream, std::string("\x15\x06\r\n"));
    QVERIFY(!SerialCommsTestAccess::Streaming(rig.comms));
    rig.peer.send("%:1a2b\r");
    QTRY_COMPARE_WITH_TIMEOUT(delivered.load(), 2, 2000);  // "OK", then the report
    std::lock_guard<std::mutex> g(lineLock);
    QCOMPARE(lastLine, std::string("%:1a2b"));
}

void TestWireSession::streamReadEndsWhenThePortCloses() {
    Rig rig;
    WireSession::ReadStatus status = WireSession::ReadStatus::Data;
    std::atomic<bool> reading{false};
    std::thread worker([&] {
        WireSession session = rig.comms.TakeWireSession(1000);
        session.StreamNow();
        reading = true;
        std::string bytes;
        status = session.Read(bytes, 10000);
    });
    while (!reading.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    rig.comms.ClosePort();
    worker.join();
    QCOMPARE(status, WireSession::ReadStatus::PortClosed);
    QVERIFY(Clock::now() - start < std::chrono::seconds(5));
}

QTEST_GUILESS_MAIN(TestWireSession)
#include "test_wiresession.moc"
