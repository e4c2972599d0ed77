// The chain scan's walk against the simulator's chains over its pty: the
// order adapters are reached and logged in, an adapter without "qp", one that
// refuses routing, a hung one and empty ports each ending their own branch
// only, the computer's adapter without "qp", and a stop that leaves routing at
// depth 0. The link is the protocol spoken straight to the pty, with a plain
// identification of its own.
#include "device/chainwalk.h"

#include <QtTest>

#include "tests/support/simclient.h"
#include "tests/support/simprocess.h"

using namespace chainscan;

namespace {

// Long enough for any answer of the simulator on a loaded machine; only a
// port where nothing answers waits it out.
constexpr int kAnswerFloorMs = 200;

class PtyScanLink : public ScanLink {
public:
    explicit PtyScanLink(SimClient& port) : m_port(port) {}

    std::string AskLine(const std::string& command, commands::AnswerForm form, int timeoutMs) override {
        sent << QString::fromStdString(command);
        m_port.drain(1, 50);
        const QStringList lines =
            m_port.command(QByteArray::fromStdString(command), 1, std::max(timeoutMs, kAnswerFloorMs));
        std::vector<std::string> v;
        for (const QString& l : lines) v.push_back(l.toStdString());
        return commands::FirstFitting(form, v).value_or("");
    }
    void EnterBootloader() override {
        AskLine(commands::EnterBootloader(), commands::AnswerForm::Acknowledge, 0);
        AskLine(commands::WorkingResponseMode(), commands::AnswerForm::Acknowledge, 0);
    }
    Identity Identify() override {
        ++identified;
        Identity id;
        const std::string version = AskLine(commands::VersionQuery(), commands::AnswerForm::Version, 200);
        if (const auto bootloader = commands::ParseBootloaderVersion(version)) {
            id.swrev = *bootloader;
            sent << QString::fromStdString(commands::StartLibrary());
            m_port.drain(1, 50);
            const QStringList start = m_port.command(QByteArray::fromStdString(commands::StartLibrary()), 2, 500);
            id.nolibrary = start.isEmpty() || start.front() != QString::fromLatin1(commands::kLibraryStarted.data());
        } else if (commands::ParseLibraryVersion(version)) {
            id.swrev = AskLine(commands::BootloaderVersionQuery(), commands::AnswerForm::Revision, 50);
            id.nolibrary = false;
        } else {
            id.swrev = "Error";
        }
        id.hwrev = AskLine(commands::HardwareVersionQuery(), commands::AnswerForm::Revision, 50);
        id.serialnum = AskLine(commands::SerialNumberQuery(), commands::AnswerForm::SerialNumber, 50);
        return id;
    }
    void Log(const std::string& line) override { log << QString::fromStdString(line); }
    bool StopRequested() override { return stopAfterIdentified > 0 && identified >= stopAfterIdentified; }

    QStringList log;
    QStringList sent;
    int identified = 0;
    int stopAfterIdentified = 0;  // 0: never

private:
    SimClient& m_port;
};

QStringList Identity5(int depth, const char* serial) {
    const QString d = QString::number(depth);
    return {d + ":hw:4.2", d + ":sw:45", d + ":sn:" + serial, d + ":lb:False", d + ":ln:Canon LC-540 Library v18"};
}

QStringList TreeOf(const ScanOutcome& outcome) {
    QStringList tree;
    for (const ScannedAdapter& a : outcome.adapters) tree << QString::fromStdString(TreeLine(a));
    return tree;
}

}  // namespace

class TestChainWalkSim : public QObject {
    Q_OBJECT
private slots:
    void lineOfThreeDepthFirst();
    void refusalsEndTheirBranchOnly();
    void rootWithoutPortQuery();
    void stopLeavesRoutingAtTheFirstAdapter();
};

void TestChainWalkSim::lineOfThreeDepthFirst() {
    SimProcess sim;
    QVERIFY(sim.start({"--chain", "2"}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    PtyScanLink link(port);
    const ScanOutcome outcome = ScanAllDevices(link);
    QCOMPARE(int(outcome.end), int(ScanOutcome::End::Finished));
    QCOMPARE(TreeOf(outcome), (QStringList{"0 - hw:4.2 sw:45 sn:20417 ln:Canon LC-540 Library v18",
                                           "  1 3 hw:4.2 sw:45 sn:20418 ln:Canon LC-540 Library v18",
                                           "    2 3.3 hw:4.2 sw:45 sn:20419 ln:Canon LC-540 Library v18"}));
    // Each adapter's five lines come in order, the deeper one inside the
    // branch of the one before it.
    const int first = link.log.indexOf("0:hw:4.2");
    QCOMPARE(link.log.mid(first, 5), Identity5(0, "20417"));
    const int second = link.log.indexOf("1:hw:4.2");
    QCOMPARE(link.log.mid(second, 5), Identity5(1, "20418"));
    QCOMPARE(link.log.mid(link.log.indexOf("2:hw:4.2"), 5), Identity5(2, "20419"));
    QVERIFY(link.log.indexOf("(About to scan port 3 at depth 1)") > first);
    QVERIFY(link.log.indexOf("(About to scan port 3 at depth 2)") > second);
    QCOMPARE(link.log.count("(Not scanning current port 1)"), 1);  // the computer's side of the first
    QCOMPARE(link.log.count("(Not scanning current port 2)"), 2);  // the way back of the other two
    QCOMPARE(link.log.last(), QString("(Finished scanning)"));
    // Back at the first adapter.
    QCOMPARE(port.command("sn 1", 1), QStringList{"20417"});
}

void TestChainWalkSim::refusalsEndTheirBranchOnly() {
    // Reached through its USB interface, the first adapter has behind it an
    // empty port 0, on port 1 one that refuses routing, on port 2 one without
    // "qp" and on port 3 a hung one.
    SimProcess sim;
    QVERIFY(sim.start({"--qp", "4", "--chain", "0.1=2:no-routing,0.2=0:no-qp,0.3=1:silent"}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    PtyScanLink link(port);
    const ScanOutcome outcome = ScanAllDevices(link);
    QCOMPARE(int(outcome.end), int(ScanOutcome::End::Finished));
    QStringList expected{"(Scanning all devices...)", "(Scanning from port 4 at depth 0)"};
    expected << Identity5(0, "20417");
    expected << "(About to scan port 0 at depth 1)"
             << "(Scanning from port 0 at depth 1)"
             << "(No device found on port 0 at depth 1)"
             << "(Exiting ScanDeviceChain at depth 1)"
             << "(About to scan port 1 at depth 1)"
             << "(Scanning from port 1 at depth 1)";
    expected << Identity5(1, "20418");
    expected << "(RT not supported at depth 2)"
             << "(RT not supported at depth 2)"
             << "(Not scanning current port 2)"
             << "(RT not supported at depth 2)"
             << "(RT not supported at depth 2)"
             << "(Exiting ScanDeviceChain at depth 2)"
             << "(About to scan port 2 at depth 1)"
             << "(Scanning from port 2 at depth 1)";
    expected << Identity5(1, "20419");
    expected << "(QP command not supported at depth 2)"
             << "(Exiting ScanDeviceChain at depth 2)"
             << "(About to scan port 3 at depth 1)"
             << "(Scanning from port 3 at depth 1)"
             << "(No device found on port 3 at depth 1)"
             << "(Exiting ScanDeviceChain at depth 1)"
             << "(Not scanning current port 4)"
             << "(Exiting ScanDeviceChain at depth 1)"
             << "(Finished scanning)";
    QCOMPARE(link.log, expected);
    QCOMPARE(outcome.adapters.size(), std::size_t(3));
    QCOMPARE(port.command("sn 1", 1), QStringList{"20417"});
}

void TestChainWalkSim::rootWithoutPortQuery() {
    SimProcess sim;
    QVERIFY(sim.start({"--no-qp", "--chain", "1"}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    PtyScanLink link(port);
    const ScanOutcome outcome = ScanAllDevices(link);
    QCOMPARE(int(outcome.end), int(ScanOutcome::End::RootWithoutPortQuery));
    QCOMPARE(link.log, (QStringList{"(Scanning all devices...)", "(QP command not supported at root device)"}));
    QVERIFY(outcome.adapters.empty());
    QCOMPARE(link.identified, 0);
}

void TestChainWalkSim::stopLeavesRoutingAtTheFirstAdapter() {
    // Stopped once the second adapter of a line is identified, deep in the
    // route: no further command of the walk, then routing cut back.
    SimProcess sim;
    QVERIFY(sim.start({"--chain", "2"}));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    PtyScanLink link(port);
    link.stopAfterIdentified = 7;  // the third adapter, after four empty ports
    const ScanOutcome outcome = ScanAllDevices(link);
    QCOMPARE(int(outcome.end), int(ScanOutcome::End::Stopped));
    QCOMPARE(outcome.adapters.size(), std::size_t(2));
    QCOMPARE(link.sent.last(), QString("\rrouteesc,0"));
    QCOMPARE(link.log.last(), QString("(Scanning stopped)"));
    QVERIFY(!link.log.contains("(Finished scanning)"));
    QCOMPARE(port.command("sn 1", 1), QStringList{"20417"});
}

QTEST_GUILESS_MAIN(TestChainWalkSim)
#include "test_chainwalk_sim.moc"
