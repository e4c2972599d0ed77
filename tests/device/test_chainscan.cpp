// The chain scan's rules: how deep it goes, the routing that reaches an
// adapter, and the lines it writes. The expected texts are literal.
#include "device/chainscan.h"

#include <QtTest>

using namespace chainscan;

namespace {
// Converts to QStringList so that results compare directly with literal lists and QCOMPARE can
// print the element that differs.
QStringList Texts(const std::vector<std::string>& v) {
    QStringList out;
    for (const auto& s : v) out << QString::fromStdString(s);
    return out;
}
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Tests the pure helpers of the chain scan by calling them with fixed values, with no link or
// adapter involved. The routing and nothingAnswered slots run once per row of their _data tables;
// the others hold their cases inline.
class TestChainScan : public QObject {
    Q_OBJECT
private slots:
    void depthLimit();
    void routing_data();
    void routing();
    void identityLines();
    void nothingAnswered_data();
    void nothingAnswered();
    void logTexts();
    void treeLines();
};

// Checks both sides of the limit: 8 is the last depth whose ports are scanned, 9 the first where
// they are not.
void TestChainScan::depthLimit() {
    QVERIFY(ScansBehind(0));
    QVERIFY(ScansBehind(8));
    // An adapter at depth 9 is identified, nothing behind it is tried.
    QVERIFY(!ScansBehind(9));
}

// Each step of a path becomes one command, "rt" with the port and then the step's index from 0. So
// {3, 0, 4} gives rt3,0, rt0,1 and rt4,2, and port 0 is an ordinary step, not an end mark.
void TestChainScan::routing_data() {
    QTest::addColumn<QList<int>>("path");
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("the computer's adapter") << QList<int>{} << QStringList{};
    QTest::newRow("one step") << QList<int>{3} << QStringList{"rt3,0"};
    QTest::newRow("three steps") << QList<int>{3, 0, 4} << QStringList{"rt3,0", "rt0,1", "rt4,2"};
}

void TestChainScan::routing() {
    QFETCH(QList<int>, path);
    QFETCH(QStringList, commands);
    QCOMPARE(Texts(RouteCommands(std::vector<int>(path.begin(), path.end()))), commands);
}

void TestChainScan::identityLines() {
    const Identity running{"4.2", "45", "20417", false, "Canon LC-540 Library v18"};
    // The parentheses around the list keep its commas from splitting the macro's arguments.
    QCOMPARE(Texts(IdentityLines(0, running)),
             (QStringList{"0:hw:4.2", "0:sw:45", "0:sn:20417", "0:lb:False", "0:ln:Canon LC-540 Library v18"}));
    // What an empty port gives: nothing came but the bootloader's "Error".
    const Identity empty{"", "Error", "", true, ""};
    // All five lines are written even when a value is empty, so the count stays the same for each
    // identity.
    QCOMPARE(Texts(IdentityLines(3, empty)), (QStringList{"3:hw:", "3:sw:Error", "3:sn:", "3:lb:True", "3:ln:"}));
}

// The result is true only when hardware revision and serial number are both empty and the software
// revision is empty or "Error". One real value among the three is enough to count as an adapter.
void TestChainScan::nothingAnswered_data() {
    QTest::addColumn<QString>("hw");
    QTest::addColumn<QString>("sw");
    QTest::addColumn<QString>("sn");
    QTest::addColumn<bool>("nothing");
    QTest::newRow("empty port") << ""
                                << "Error"
                                << "" << true;
    QTest::newRow("record untouched") << ""
                                      << ""
                                      << "" << true;
    QTest::newRow("adapter") << "4.2"
                             << "45"
                             << "20417" << false;
    QTest::newRow("bootloader silent") << "4.2"
                                       << "Error"
                                       << "20417" << false;
    QTest::newRow("only a serial number") << ""
                                          << "Error"
                                          << "20417" << false;
    QTest::newRow("only a bootloader") << ""
                                       << "45"
                                       << "" << false;
}

void TestChainScan::nothingAnswered() {
    QFETCH(QString, hw);
    QFETCH(QString, sw);
    QFETCH(QString, sn);
    QFETCH(bool, nothing);
    // The library fields are the same in every row, so only the three texts decide the result.
    QCOMPARE(NothingAnswered({hw.toStdString(), sw.toStdString(), sn.toStdString(), true, ""}), nothing);
}

// Where a text takes both numbers, the port comes first and the depth second; the two differ in
// each call, so swapped arguments would show.
void TestChainScan::logTexts() {
    QCOMPARE(Q(ScanningFromText(4, 0)), QString("(Scanning from port 4 at depth 0)"));
    QCOMPARE(Q(NoDeviceFoundText(2, 3)), QString("(No device found on port 2 at depth 3)"));
    QCOMPARE(Q(PortQueryNotSupportedText(1)), QString("(QP command not supported at depth 1)"));
    QCOMPARE(Q(ExitingText(2)), QString("(Exiting ScanDeviceChain at depth 2)"));
    QCOMPARE(Q(NotScanningCurrentPortText(4)), QString("(Not scanning current port 4)"));
    QCOMPARE(Q(RoutingNotSupportedText(1)), QString("(RT not supported at depth 1)"));
    QCOMPARE(Q(AboutToScanText(3, 1)), QString("(About to scan port 3 at depth 1)"));
}

void TestChainScan::treeLines() {
    // An empty path prints as "-".
    QCOMPARE(Q(TreeLine({0, {}, {"4.2", "45", "20417", false, "Canon LC-540 Library v18"}})),
             QString("0 - hw:4.2 sw:45 sn:20417 ln:Canon LC-540 Library v18"));
    // Depth 2 indents by four spaces, two per level, and the path {3, 1} is joined as 3.1. The
    // missing library shows only as an empty "ln:".
    QCOMPARE(Q(TreeLine({2, {3, 1}, {"5.1", "52", "20419", true, ""}})),
             QString("    2 3.1 hw:5.1 sw:52 sn:20419 ln:"));
}

// No application object is created, as these tests need no event loop.
QTEST_APPLESS_MAIN(TestChainScan)
#include "test_chainscan.moc"
