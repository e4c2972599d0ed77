// Port names, their ordering and the "p" option choice.
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <fstream>

#include "device/portnames.h"

namespace {
// Feeds fixed names to the port-name functions and checks each result: building a decorated name,
// reading the bare name and number back out of it, ordering by number, forming the device path and
// resolving an option value. Qt Test runs each slot that has a _data partner once per row, and
// QFETCH finds a column by the variable's name, so the two must match. The library works on
// std::string vectors while the tables and comparisons use Qt types, hence the two converters.
// Only the provider test changes state outside its own slot, and it resets that before comparing.
QStringList ToQt(const std::vector<std::string>& v) {
    QStringList out;
    for (const auto& s : v) out << QString::fromStdString(s);
    return out;
}
std::vector<std::string> FromQt(const QStringList& l) {
    std::vector<std::string> out;
    for (const auto& s : l) out.push_back(s.toStdString());
    return out;
}
}  // namespace

class TestPortNames : public QObject {
    Q_OBJECT
private slots:
    void decorate_data();
    void decorate();
    void bareName_data();
    void bareName();
    void number_data();
    void number();
    void compare_data();
    void compare();
    void sortKeepsDeliveredOrderForEqualNames();
    void devicePath_data();
    void devicePath();
    void phantomPorts();
    void listingDropsEmptyAndPhantomNames();
    void providerListIsSorted();
    void portOption_data();
    void portOption();
};

void TestPortNames::decorate_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("expected");
    QTest::newRow("usb") << "FT232R USB UART"
                         << "ttyUSB0"
                         << "FT232R USB UART (ttyUSB0)";
    // With no description the fixed text "Serial Port" stands in, so the bracketed form that the
    // parsing functions read is kept.
    QTest::newRow("no description") << ""
                                    << "ttyS0"
                                    << "Serial Port (ttyS0)";
}

void TestPortNames::decorate() {
    QFETCH(QString, description);
    QFETCH(QString, port);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(DecoratePortName(description.toStdString(), port.toStdString())), expected);
}

void TestPortNames::bareName_data() {
    QTest::addColumn<QString>("decorated");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "FT232R USB UART (ttyUSB0)"
                           << "ttyUSB0";
    // The last bracket pair holds the port: "USB (CDC) Serial (ttyACM1)" gives ttyACM1, not CDC.
    QTest::newRow("brackets in description") << "USB (CDC) Serial (ttyACM1)"
                                             << "ttyACM1";
    // A name without brackets is taken whole, so a bare port name can be passed where a decorated
    // one is expected.
    QTest::newRow("no brackets") << "ttyUSB3"
                                 << "ttyUSB3";
    QTest::newRow("path without brackets") << "pts/3"
                                           << "pts/3";
    QTest::newRow("absolute in brackets") << "Sim (/tmp/x/ttySIM2)"
                                          << "/tmp/x/ttySIM2";
    // An opening bracket that is never closed gives an empty name, not the whole text as in the
    // rows without brackets.
    QTest::newRow("unclosed") << "Broken (ttyUSB0"
                              << "";
    QTest::newRow("empty pair") << "Odd ()"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPortNames::bareName() {
    QFETCH(QString, decorated);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(GetPortNameFromDecoratedName(decorated.toStdString())), expected);
}

void TestPortNames::number_data() {
    QTest::addColumn<QString>("decorated");
    QTest::addColumn<int>("expected");  // -1: unreadable
    QTest::newRow("usb10") << "FT232R USB UART (ttyUSB10)" << 10;
    QTest::newRow("s0") << "Serial Port (ttyS0)" << 0;
    // Only digits at the end of the bare name count, so the 42 of the description does not compete
    // with the 7 of ttyACM7.
    QTest::newRow("digits in description ignored") << "Adapter 42 (ttyACM7)" << 7;
    QTest::newRow("pts") << "pts/3" << 3;
    QTest::newRow("no trailing digits") << "Bluetooth (rfcomm)" << -1;
    QTest::newRow("digits not at end") << "Odd (tty5x)" << -1;
    // 99999999999 does not fit a 32-bit int; it must come back as no number, not as a wrapped or
    // clipped one.
    QTest::newRow("too large") << "Odd (ttyUSB99999999999)" << -1;
    QTest::newRow("unclosed") << "Broken (ttyUSB4" << -1;
}

void TestPortNames::number() {
    QFETCH(QString, decorated);
    QFETCH(int, expected);
    // The result is an optional, which keeps port 0 (ttyS0) apart from a name without a readable
    // number; -1 stands for the latter in the table only.
    const auto n = GetPortNumberFromDecoratedName(decorated.toStdString());
    QCOMPARE(n.value_or(-1), expected);
}

void TestPortNames::compare_data() {
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<int>("expected");
    // Numeric order, not text order: as text, "ttyUSB10" would come before "ttyUSB2".
    QTest::newRow("2 before 10") << "A (ttyUSB2)"
                                 << "B (ttyUSB10)" << -1;
    // The number alone decides, whatever the driver prefix: ttyUSB10 comes after ttyS3 because 10
    // > 3.
    QTest::newRow("10 after 3") << "A (ttyUSB10)"
                                << "B (ttyS3)" << 1;
    QTest::newRow("same number") << "A (ttyUSB1)"
                                 << "B (ttyACM1)" << 0;
    // If either side has no number the result is 0, so 0 means "no order known" and not "same
    // port".
    QTest::newRow("left unreadable") << "A (rfcomm)"
                                     << "B (ttyUSB1)" << 0;
    QTest::newRow("right unreadable") << "A (ttyUSB1)"
                                      << "B (ttyUSB" << 0;
}

void TestPortNames::compare() {
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(int, expected);
    QCOMPARE(CustomSerialPortSort::Compare(x.toStdString(), y.toStdString()), expected);
}

void TestPortNames::sortKeepsDeliveredOrderForEqualNames() {
    // The numbers are 10, 2, 2, 3, 0. A and B share the 2 and must keep the order they have here,
    // so the sort has to be stable.
    std::vector<std::string> names = {"C (ttyUSB10)", "A (ttyUSB2)", "B (ttyACM2)", "D (ttyS3)", "E (ttyS0)"};
    CustomSerialPortSort::Sort(names);
    QCOMPARE(ToQt(names), QStringList({"E (ttyS0)", "A (ttyUSB2)", "B (ttyACM2)", "D (ttyS3)", "C (ttyUSB10)"}));
}

void TestPortNames::devicePath_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tty") << "ttyUSB0"
                         << "/dev/ttyUSB0";
    QTest::newRow("pts") << "pts/3"
                         << "/dev/pts/3";
    // A path that is already absolute passes unchanged; other names get /dev/ in front, including
    // those with a slash such as pts/3.
    QTest::newRow("absolute") << "/dev/pts/3"
                              << "/dev/pts/3";
}

void TestPortNames::devicePath() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(GetPortDevicePath(name.toStdString())), expected);
}

void TestPortNames::phantomPorts() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const std::string base = root.path().toStdString();
    // Builds <base>/<port>/type in a temporary directory that takes the place of the system's. The
    // directory must come first, since ofstream creates no directories.
    auto addType = [&](const std::string& port, const std::string& text) {
        ::mkdir((base + "/" + port).c_str(), 0755);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the checks read the file.
        std::ofstream(base + "/" + port + "/type") << text;
    };
    addType("ttyS0", "4\n");  // 16550A
    addType("ttyS1", "0\n");  // reserved slot, no chip
    addType("ttyS2", "junk\n");
    ::mkdir((base + "/ttyUSB0").c_str(), 0755);  // not a UART of the serial core
    // Only a type of 0 marks a phantom. Unreadable text (ttyS2), a missing type file (ttyUSB0) and
    // a missing directory (ttyUSB9) all leave the port listed, so a doubtful port is not hidden.
    QVERIFY(!IsPhantomSerialPort("ttyS0", base));
    QVERIFY(IsPhantomSerialPort("ttyS1", base));
    QVERIFY(!IsPhantomSerialPort("ttyS2", base));
    QVERIFY(!IsPhantomSerialPort("ttyUSB0", base));
    QVERIFY(!IsPhantomSerialPort("ttyUSB9", base));
}

void TestPortNames::listingDropsEmptyAndPhantomNames() {
    const std::vector<SystemPortEntry> entries = {
        {"", "ttyS1"}, {"FT232R USB UART", "ttyUSB0"}, {"Nameless", ""}, {"", "ttyS0"}};
    // The filter receives the bare port name, not the decorated one. The order of the entries is
    // kept: ttyUSB0 stays before ttyS0, so this step does not sort.
    const auto names = DecoratedPortNames(entries, [](const std::string& p) { return p == "ttyS1"; });
    QCOMPARE(ToQt(names), QStringList({"FT232R USB UART (ttyUSB0)", "Serial Port (ttyS0)"}));
}

void TestPortNames::providerListIsSorted() {
    SetSerialPortListProvider([] { return std::vector<std::string>{"X (ttyUSB10)", "Y (ttyUSB2)"}; });
    const auto names = ListSerialPorts();
    // Reset before the comparison: a failing QCOMPARE returns from the slot at once and would
    // leave the provider installed for later tests.
    SetSerialPortListProvider({});
    QCOMPARE(ToQt(names), QStringList({"Y (ttyUSB2)", "X (ttyUSB10)"}));
}

void TestPortNames::portOption_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("decorated");
    QTest::addColumn<QString>("port");
    // ttyUSB3 and ttyACM3 share the number 3 on purpose, so that the first row can show which one
    // wins.
    const QStringList listed = {"Serial Port (ttyS0)", "CP2102 (ttyUSB3)", "FT232R (ttyACM3)", "FT232R (ttyUSB12)"};
    QTest::newRow("number picks first listed") << "3" << listed << true << "CP2102 (ttyUSB3)"
                                               << "ttyUSB3";
    QTest::newRow("number zero") << "0" << listed << true << "Serial Port (ttyS0)"
                                 << "ttyS0";
    // The digits are read as decimal: "012" finds port 12, where an octal reading would look for
    // 10.
    QTest::newRow("number with leading zero") << "012" << listed << true << "FT232R (ttyUSB12)"
                                              << "ttyUSB12";
    // A number that matches no listed port is invalid, yet portName still carries the typed "7",
    // while the decorated name stays empty.
    QTest::newRow("number not listed") << "7" << listed << false << ""
                                       << "7";
    // A name that is not a number need not be in the list: ttyUSB0 is absent from it and is still
    // accepted as typed.
    QTest::newRow("device name") << "ttyUSB0" << listed << true << "ttyUSB0"
                                 << "ttyUSB0";
    QTest::newRow("relative path") << "pts/3" << listed << true << "pts/3"
                                   << "pts/3";
    QTest::newRow("absolute path") << "/dev/pts/3" << listed << true << "/dev/pts/3"
                                   << "/dev/pts/3";
    QTest::newRow("no value") << "" << listed << false << ""
                              << "";
}

void TestPortNames::portOption() {
    QFETCH(QString, value);
    QFETCH(QStringList, listed);
    QFETCH(bool, valid);
    QFETCH(QString, decorated);
    QFETCH(QString, port);
    const auto choice = ResolvePortOption(value.toStdString(), FromQt(listed));
    QCOMPARE(choice.valid, valid);
    QCOMPARE(QString::fromStdString(choice.decoratedName), decorated);
    QCOMPARE(QString::fromStdString(choice.portName), port);
}

QTEST_GUILESS_MAIN(TestPortNames)
#include "test_portnames.moc"
