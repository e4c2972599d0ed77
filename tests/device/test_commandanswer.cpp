// A command's answer as a value: how its wait ended (answered, timed out, the
// port closed, the engine ending) and the lines that came since it went out;
// and the lines of an adapter that ends them with CR LF.
#include "device/serialcomms.h"
#include "tests/support/ptypeer.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

enum class During { Nothing, ClosePort, ShutDown };

// Keeps the engine's traffic lines.
class RecordingSink : public LogSink {
public:
    void Write(const std::string& line, int) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (line.rfind("Rx<<<:", 0) == 0) m_rx.push_back(line);
    }
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_rx;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_rx;
};

}  // namespace

class TestCommandAnswer : public QObject {
    Q_OBJECT
private slots:
    void askEndsWithItsStatus_data();
    void askEndsWithItsStatus();
    void waitForCarriesEveryLineOfTheCommand();
    void lineFeedIsPartOfNoLine();
};

void TestCommandAnswer::askEndsWithItsStatus_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<During>("during");
    QTest::addColumn<AnswerStatus>("status");
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("answered") << QByteArray("s:C2v18\rOK\r") << During::Nothing << AnswerStatus::Answered
                              << QByteArray("s:C2v18");
    QTest::newRow("silent") << QByteArray() << During::Nothing << AnswerStatus::TimedOut << QByteArray();
    QTest::newRow("port closed meanwhile")
        << QByteArray() << During::ClosePort << AnswerStatus::PortClosed << QByteArray();
    QTest::newRow("engine ending meanwhile")
        << QByteArray() << During::ShutDown << AnswerStatus::ShutDown << QByteArray();
}

void TestCommandAnswer::askEndsWithItsStatus() {
    QFETCH(QByteArray, reply);
    QFETCH(During, during);
    QFETCH(AnswerStatus, status);
    QFETCH(QByteArray, first);
    PtyPeer peer;
    peer.setResponder([&](const std::string&) { return reply.toStdString(); });
    SerialComms comms;
    comms.Initialize([] { QCoreApplication::processEvents(); });
    std::string error;
    QVERIFY2(comms.OpenPort(peer.slavePath(), 115200, &error), error.c_str());
    std::thread other;
    if (during != During::Nothing) {
        other = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (during == During::ClosePort)
                comms.ClosePort();
            else
                comms.RequestShutDown();
        });
    }
    const auto start = std::chrono::steady_clock::now();
    const Answer answer = comms.AskLine("\rvs", 3000);
    const auto took = std::chrono::steady_clock::now() - start;
    if (other.joinable()) other.join();
    QCOMPARE(answer.status, status);
    QCOMPARE(QByteArray::fromStdString(answer.First()), first);
    QCOMPARE(answer.Answered(), status == AnswerStatus::Answered);
    // A lost port and the end of the engine end the wait at once.
    if (during != During::Nothing) QVERIFY(took < std::chrono::milliseconds(2500));
    comms.ShutDown();
}

// A send, then a wait for one of two prefixes: the answer holds the lines
// before the awaited one too, and a wait that never sees its prefix times
// out with the lines that did come.
void TestCommandAnswer::waitForCarriesEveryLineOfTheCommand() {
    PtyPeer peer;
    peer.setResponder([](const std::string& command) {
        return command == "lp" ? std::string("OK\rLens Present\r") : std::string("OK\r");
    });
    SerialComms comms;
    comms.Initialize([] { QCoreApplication::processEvents(); });
    std::string error;
    QVERIFY2(comms.OpenPort(peer.slavePath(), 115200, &error), error.c_str());

    comms.Ask("\rlp", 0);
    Answer answer = comms.WaitFor(std::vector<std::string>{"Lens Present", "No Lens"}, 1000);
    QCOMPARE(answer.status, AnswerStatus::Answered);
    QCOMPARE(answer.lines, (std::vector<std::string>{"OK", "Lens Present"}));
    QVERIFY(answer.Contains("Present"));

    comms.Ask("\rgs", 0);
    answer = comms.WaitFor(std::string("DONE"), 300);
    QCOMPARE(answer.status, AnswerStatus::TimedOut);
    QCOMPARE(answer.lines, std::vector<std::string>{"OK"});
    comms.ShutDown();
}

// Whether the LF of a CR LF arrives with its line or at the start of the
// next read, every line is logged the same: without it.
void TestCommandAnswer::lineFeedIsPartOfNoLine() {
    PtyPeer peer;
    SerialComms comms;
    auto sink = std::make_shared<RecordingSink>();
    comms.SetLogSink(sink);
    comms.Initialize([] { QCoreApplication::processEvents(); });
    std::string error;
    QVERIFY2(comms.OpenPort(peer.slavePath(), 115200, &error), error.c_str());
    // The LF alone, with the next line, and with its own line.
    const char* pieces[] = {"OK\r", "\n", "OK\r", "\nOK\r\n", "OK\r"};
    for (const char* piece : pieces) {
        QVERIFY(peer.send(piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    QTRY_COMPARE_WITH_TIMEOUT(sink->Received().size(), size_t(4), 2000);
    const std::vector<std::string> rx = sink->Received();
    for (const std::string& line : rx) QCOMPARE(line.substr(0, 55), rx.front().substr(0, 55));
    QVERIFY2(rx.front().find("(4F 4B 0D)") != std::string::npos, rx.front().c_str());
    comms.ShutDown();
}

QTEST_GUILESS_MAIN(TestCommandAnswer)
#include "test_commandanswer.moc"
