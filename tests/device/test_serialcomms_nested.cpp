// Commands sent from a window event that an engine wait processes (a slider
// moved during a lens query, a key pressed during a search): they run inside
// the outer command's wait on the same thread and must leave its answer
// lines, its target and its wait alone.
#include "device/serialcomms.h"
#include "tests/support/scriptedadapter.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

namespace {

using Reply = ScriptedAdapter::Reply;

// The adapter answers "slow" and "vs" late, "hv" at once.
std::optional<std::vector<Reply>> Answers(const std::string& c) {
    if (c == "slow") return std::vector<Reply>{{"OK", 300}};
    if (c == "vs") return std::vector<Reply>{{"s:C2v18", 300}};
    if (c == "hv") return std::vector<Reply>{{"3"}};
    if (c == "sm29") return std::vector<Reply>{};
    return std::nullopt;
}

}  // namespace

class TestSerialCommsNested : public QObject {
    Q_OBJECT
private slots:
    void nestedCommandLeavesOuterAnswer_data();
    void nestedCommandLeavesOuterAnswer();
};

void TestSerialCommsNested::nestedCommandLeavesOuterAnswer_data() {
    QTest::addColumn<bool>("outerIsWait");    // Ask then WaitFor, or a single-line query
    QTest::addColumn<bool>("nestedIsQuery");  // a query of its own, or a fire-and-forget move
    QTest::newRow("query inside a wait") << true << true;
    QTest::newRow("move inside a wait") << true << false;
    QTest::newRow("query inside a query") << false << true;
    QTest::newRow("move inside a query") << false << false;
}

void TestSerialCommsNested::nestedCommandLeavesOuterAnswer() {
    QFETCH(bool, outerIsWait);
    QFETCH(bool, nestedIsQuery);
    ScriptedAdapter adapter;
    std::string error;
    QVERIFY2(adapter.Start(&error), error.c_str());
    adapter.SetOverride(Answers);
    SerialComms comms;
    comms.Initialize([] { QCoreApplication::processEvents(); });
    QVERIFY2(comms.OpenPort(adapter.Path(), 115200, &error), error.c_str());

    std::string nestedAnswer = "(not run)";
    QTimer::singleShot(50, [&] {
        if (nestedIsQuery)
            nestedAnswer = comms.AskLine("hv", 200).First();
        else
            comms.SendCommandWithNoResponse("\rsm29", true);
    });
    if (outerIsWait) {
        comms.Ask("\rslow", 0);
        QVERIFY(comms.WaitFor("OK", 2000).Answered());
        QVERIFY(comms.Listen(0).Contains("OK"));
    } else {
        QCOMPARE(comms.AskLine("\rvs", 1000).First(), std::string("s:C2v18"));
    }
    // The nested command ran inside the outer wait and got its own answer.
    if (nestedIsQuery) QCOMPARE(nestedAnswer, std::string("3"));
    QVERIFY(adapter.WaitForCommands(2, 1000));
    const std::vector<std::string> sent = adapter.Commands();
    QCOMPARE(sent.size(), size_t(2));
    QCOMPARE(sent[1], std::string(nestedIsQuery ? "hv" : "sm29"));
    comms.ShutDown();
}

QTEST_GUILESS_MAIN(TestSerialCommsNested)
#include "test_serialcomms_nested.moc"
