// The search's order as values: the port list of the command line, the last
// device's port and rate first, the port that decides, and the name a port
// is remembered by.
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "device/searchorder.h"

using namespace discovery;

// Checks the search-order functions by feeding them small literal inputs and comparing the
// complete result, without opening a port. The metatype declarations let the vector types travel
// as test data columns; each slot with a matching _data slot runs once per row of that table.
// Plans are built from made-up ports and flattened into strings, so order, ports and rates are
// compared in one step. Only the test of remembered names touches the disk, with links in a
// temporary directory standing in for the system's device links.
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<PortVerdict>)

namespace {

// The display text differs from the port name on purpose: if a plan mixed up the two, Describe
// would print "Serial (a)@..." instead of "a@...".
std::vector<SearchPort> Ports(const std::vector<std::string>& names) {
    std::vector<SearchPort> ports;
    for (const auto& n : names) ports.push_back({"Serial (" + n + ")", n});
    return ports;
}

// "name@rate,rate" per port, the first turn marked "first:".
std::vector<std::string> Describe(const SearchPlan& plan) {
    std::vector<std::string> out;
    const auto one = [](const PortTurns& t) {
        std::string s = t.port.portName + "@";
        // Rates {115200, 19200} for port a give "a@115200,19200". A turn with no rates left would
        // give "a@", so a leftover empty turn shows up as a mismatch.
        for (size_t i = 0; i < t.bauds.size(); ++i) s += (i ? "," : "") + std::to_string(t.bauds[i]);
        return s;
    };
    if (plan.first) out.push_back("first:" + one(*plan.first));
    for (const auto& t : plan.ports) out.push_back(one(t));
    return out;
}

}  // namespace

class TestSearchOrder : public QObject {
    Q_OBJECT
private slots:
    void portList_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<std::vector<std::string>>("items");
        QTest::newRow("one") << "ttyUSB0" << std::vector<std::string>{"ttyUSB0"};
        QTest::newRow("two, blanks") << " /dev/ttyUSB0 , pts/3" << std::vector<std::string>{"/dev/ttyUSB0", "pts/3"};
        // The commas cut this into five pieces, three of them empty; those are dropped and the
        // other two keep their order.
        QTest::newRow("empty items") << ",ttyS0,,1," << std::vector<std::string>{"ttyS0", "1"};
        // An empty value gives an empty list, not a list holding one empty name.
        QTest::newRow("nothing") << "" << std::vector<std::string>{};
    }
    void portList() {
        QFETCH(QString, value);
        QFETCH(std::vector<std::string>, items);
        QCOMPARE(SplitPortList(value.toStdString()), items);
    }

    void plan_data() {
        QTest::addColumn<QString>("lastPort");
        QTest::addColumn<int>("lastBaud");
        QTest::addColumn<std::vector<int>>("bauds");
        QTest::addColumn<std::vector<std::string>>("expected");
        const std::vector<int> normal{115200, 19200};
        QTest::newRow("nothing remembered")
            << "" << 0 << normal << std::vector<std::string>{"a@115200,19200", "b@115200,19200", "c@115200,19200"};
        // The remembered turn goes first; its port keeps its place in the
        // list for the rates left.
        QTest::newRow("last port at its rate first")
            << "b" << 19200 << normal
            << std::vector<std::string>{"first:b@19200", "a@115200,19200", "b@115200", "c@115200,19200"};
        // The first turn uses up the only rate for c, so c must vanish from the later list instead
        // of staying there as "c@".
        QTest::newRow("only rate tried: the port's later turn goes")
            << "c" << 9600 << std::vector<int>{9600} << std::vector<std::string>{"first:c@9600", "a@9600", "b@9600"};
        // A rate this search does not try, or a port it does not cover, is
        // not tried: no port gets a byte the search would not give it.
        QTest::newRow("rate not searched")
            << "b" << 57600 << normal << std::vector<std::string>{"a@115200,19200", "b@115200,19200", "c@115200,19200"};
        // The rate is one that is searched, so only the unknown port can be the reason for leaving
        // out the first turn.
        QTest::newRow("port not searched")
            << "z" << 115200 << normal
            << std::vector<std::string>{"a@115200,19200", "b@115200,19200", "c@115200,19200"};
    }
    void plan() {
        QFETCH(QString, lastPort);
        QFETCH(int, lastBaud);
        QFETCH(std::vector<int>, bauds);
        QFETCH(std::vector<std::string>, expected);
        std::optional<LastDevice> last;
        // An empty port name in the table means nothing is remembered: the optional stays unset
        // and the rate of that row is not used.
        if (!lastPort.isEmpty()) last = LastDevice{lastPort.toStdString(), lastBaud};
        // How a port is matched to the remembered name is passed in. Plain equality here keeps
        // these rows independent of the link lookup that stableNames covers.
        const SearchPlan plan = PlanSearch(Ports({"a", "b", "c"}), bauds, last,
                                           [](const SearchPort& p, const std::string& l) { return p.portName == l; });
        QCOMPARE(Describe(plan), expected);
    }

    void decidingPort_data() {
        using V = PortVerdict;
        QTest::addColumn<std::vector<PortVerdict>>("verdicts");
        QTest::addColumn<int>("decided");
        QTest::newRow("none yet") << std::vector<V>{V::Pending, V::Decisive} << kStillUndecided;
        QTest::newRow("a later port answered first: the earlier one still counts")
            << std::vector<V>{V::Nothing, V::Pending, V::Decisive} << kStillUndecided;
        // Port 0 has finished with nothing, so port 1 decides. Ports 2 and 3 come later in the
        // list and cannot change that, whether pending or decisive.
        QTest::newRow("first that answered, later ones still running")
            << std::vector<V>{V::Nothing, V::Decisive, V::Pending, V::Decisive} << 1;
        QTest::newRow("nothing anywhere") << std::vector<V>{V::Nothing, V::Nothing} << kNoPortDecided;
        // With no ports there is nothing to wait for, so the result is the same as when every port
        // came back with nothing, not undecided.
        QTest::newRow("no ports") << std::vector<V>{} << kNoPortDecided;
    }
    void decidingPort() {
        QFETCH(std::vector<PortVerdict>, verdicts);
        QFETCH(int, decided);
        QCOMPARE(DecidingPort(verdicts), decided);
    }

    // A port is remembered by its /dev/serial/by-id link when it has one, and
    // found again by whatever name leads to the same device.
    void stableNames() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        namespace fs = std::filesystem;
        const fs::path root = dir.path().toStdString();
        const fs::path byId = root / "by-id";
        fs::create_directories(byId);
        const fs::path device = root / "ttyUSB3";
        const fs::path other = root / "ttyUSB4";
        // Empty regular files stand in for the device nodes; they exist so that the links below
        // have something to resolve to.
        for (const auto& p : {device, other}) {
            std::FILE* f = std::fopen(p.c_str(), "w");
            QVERIFY(f);
            std::fclose(f);
        }
        fs::create_symlink(device, byId / "usb-Maker_Adapter_A1-if00-port0");
        // This link leads straight to the device and not through by-id, so the two links share
        // only their final target.
        fs::create_symlink(root / "ttyUSB3", root / "alias");

        QCOMPARE(GetStablePortName(device.string(), "ttyUSB3", byId.string()),
                 (byId / "usb-Maker_Adapter_A1-if00-port0").string());
        // A device without a link keeps the name passed in, and so does one whose by-id directory
        // does not exist.
        QCOMPARE(GetStablePortName(other.string(), "ttyUSB4", byId.string()), std::string("ttyUSB4"));
        QCOMPARE(GetStablePortName(device.string(), "ttyUSB3", (root / "missing").string()), std::string("ttyUSB3"));

        const std::string remembered = (byId / "usb-Maker_Adapter_A1-if00-port0").string();
        QVERIFY(IsRememberedPort("ttyUSB3", device.string(), remembered));
        // The name matches nothing, so the answer rests on both paths resolving to ttyUSB3.
        QVERIFY(IsRememberedPort("whatever", (root / "alias").string(), remembered));
        QVERIFY(!IsRememberedPort("ttyUSB4", other.string(), remembered));
        // Nothing exists at this device path to resolve, so the equal name alone has to be enough.
        QVERIFY(IsRememberedPort("/tmp/sim-a", "/nonexistent/sim-a", "/tmp/sim-a"));
        // An empty remembered name matches no port, even one whose device exists.
        QVERIFY(!IsRememberedPort("ttyUSB4", other.string(), ""));
    }
};

QTEST_APPLESS_MAIN(TestSearchOrder)
#include "test_searchorder.moc"
