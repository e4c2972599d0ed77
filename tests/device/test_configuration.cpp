// The rules of writing the adapter's own settings: the rate the dialog
// selects, the interface refusals read from the "qp" answer, a refused rate,
// the messages and captions the user is shown and how the window comes back.
// The expected texts are literal, never recomputed.
#include "device/configuration.h"

#include <QtTest>

// Checks the decisions around writing settings with plain values, without a port or an adapter.
// Each test with a _data twin runs once for each row the twin adds and fetches its columns by
// name, so the names and types in both must agree. The rows share no state, so their order does
// not matter. The macro lets ConfigurationResult travel as a column type, which the QFETCH of
// "result" needs.
Q_DECLARE_METATYPE(ConfigurationResult)

class TestConfiguration : public QObject {
    Q_OBJECT
private slots:
    void dialogRateChoice_data();
    void dialogRateChoice();
    void interfaceRefusal_data();
    void interfaceRefusal();
    void baudRefusal_data();
    void baudRefusal();
    void messages_data();
    void messages();
    void recovery_data();
    void recovery();
    void modeWarning();
};

void TestConfiguration::dialogRateChoice_data() {
    QTest::addColumn<int>("portBaud");
    QTest::addColumn<int>("selected");
    QTest::newRow("first") << 9600 << 9600;
    QTest::newRow("listed") << 19200 << 19200;
    QTest::newRow("fastest") << 230400 << 230400;
    // A port rate outside the list falls back to the entry 115200, as does 0, so the dialog has a
    // valid selection in both cases.
    QTest::newRow("not listed") << 14400 << 115200;
    QTest::newRow("none") << 0 << 115200;
}

void TestConfiguration::dialogRateChoice() {
    QFETCH(int, portBaud);
    QFETCH(int, selected);
    // BaudRateChoice gives an index, not a rate. Looking it up in the list checks the rate the
    // user would see, and the test survives a reordering of the list.
    QCOMPARE(kConfigurableBaudRates.at(BaudRateChoice(portBaud)), selected);
}

void TestConfiguration::interfaceRefusal_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("baudChange");
    QTest::addColumn<ConfigurationResult>("result");
    // Turns the plain literals into the QString the column expects; streaming a type other than
    // the column's would make the row fail when it is added.
    const auto row = [](const char* name, const char* answer, bool change, ConfigurationResult r) {
        QTest::newRow(name) << QString(answer) << change << r;
    };
    row("RS-232", "1", true, ConfigurationResult::Written);
    row("USB", "4", true, ConfigurationResult::UsbInterface);
    row("Bluetooth", "0", true, ConfigurationResult::BluetoothInterface);
    // Any "0" counts, also in an error number; with a "4" too, Bluetooth wins.
    row("error ending in 0", "ERR10", true, ConfigurationResult::BluetoothInterface);
    row("error with 4 and 0", "ERR40", true, ConfigurationResult::BluetoothInterface);
    // The digit 4 decides here because no 0 is present; "ERR40" above has both and gives
    // Bluetooth.
    row("error with a 4", "ERR14", true, ConfigurationResult::UsbInterface);
    // With neither a 0 nor a 4 in the answer there is no ground for a refusal, so Written here
    // only means that the rate may be set.
    row("unknown command", "ERR1", true, ConfigurationResult::Written);
    row("no answer", "", true, ConfigurationResult::Written);
    // The same rate: nothing to refuse, the modes are written.
    row("USB, same rate", "4", false, ConfigurationResult::Written);
    row("Bluetooth, same rate", "0", false, ConfigurationResult::Written);
}

void TestConfiguration::interfaceRefusal() {
    QFETCH(QString, answer);
    QFETCH(bool, baudChange);
    QFETCH(ConfigurationResult, result);
    QCOMPARE(InterfaceRefusal(answer.toStdString(), baudChange), result);
}

void TestConfiguration::baudRefusal_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("refused");
    QTest::newRow("refused") << QStringList{"ERR6"} << true;
    // The refusal is the second line and has a prompt character before it, so looking at the first
    // line alone, or only at the start of a line, would miss it.
    QTest::newRow("after a prompt") << QStringList{"OK", ">ERR6"} << true;
    QTest::newRow("accepted") << QStringList{"OK"} << false;
    QTest::newRow("another error") << QStringList{"ERR8"} << false;
    QTest::newRow("nothing") << QStringList{} << false;
}

void TestConfiguration::baudRefusal() {
    QFETCH(QStringList, lines);
    QFETCH(bool, refused);
    std::vector<std::string> v;
    for (const QString& l : lines) v.push_back(l.toStdString());
    QCOMPARE(SaysBaudRefused(v), refused);
}

void TestConfiguration::messages_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");  // empty: nothing shown
    QTest::addColumn<QString>("caption");
    // The codes are given as numbers, which pins the values from 0 to -4 that select a message;
    // codes on either side of that range must give none.
    QTest::newRow("written") << 0 << QString() << QString();
    QTest::newRow("no bootloader") << -1 << "There was a problem trying to enter the bootloader. Settings not updated."
                                   << "Communications Error";
    QTest::newRow("USB") << -2 << "Baud rate cannot be set for the USB interface."
                         << "Information";
    QTest::newRow("rate refused") << -3 << "This baud rate is unsupported."
                                  << "Settings Error";
    QTest::newRow("Bluetooth") << -4 << "Baud rate cannot be set for the Bluetooth interface."
                               << "Information";
    QTest::newRow("other negative code") << -5 << QString() << QString();
    QTest::newRow("positive code") << 1 << QString() << QString();
}

void TestConfiguration::messages() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    const auto m = ConfigurationErrorMessage(code);
    // An empty expected text stands for no message at all, so the optional itself is compared
    // before its content is read.
    QCOMPARE(m.has_value(), !text.isEmpty());
    if (!m) return;
    // Pointer and size are passed together, so the comparison covers exactly the characters of the
    // message and does not depend on a closing null.
    QCOMPARE(QString::fromUtf8(m->text.data(), static_cast<int>(m->text.size())), text);
    QCOMPARE(QString::fromUtf8(m->caption.data(), static_cast<int>(m->caption.size())), caption);
}

void TestConfiguration::recovery_data() {
    QTest::addColumn<ConfigurationResult>("result");
    QTest::addColumn<bool>("detectLensOnly");
    QTest::addColumn<bool>("showPortBaud");
    QTest::addColumn<bool>("identifyAgain");
    QTest::newRow("written") << ConfigurationResult::Written << false << true << true;
    // The one row that asks for lens detection only and does not identify the adapter again.
    QTest::newRow("no bootloader") << ConfigurationResult::NoBootloader << true << false << false;
    QTest::newRow("USB") << ConfigurationResult::UsbInterface << false << false << true;
    QTest::newRow("rate refused") << ConfigurationResult::BaudRefused << false << false << true;
    QTest::newRow("Bluetooth") << ConfigurationResult::BluetoothInterface << false << true << true;
}

void TestConfiguration::recovery() {
    QFETCH(ConfigurationResult, result);
    QFETCH(bool, detectLensOnly);
    QFETCH(bool, showPortBaud);
    QFETCH(bool, identifyAgain);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    QCOMPARE(RecoveryAfter(result), (ConfigurationRecovery{detectLensOnly, showPortBaud, identifyAgain}));
}

void TestConfiguration::modeWarning() {
    // Settings left at their defaults need no warning; each of the two modes alone is enough to
    // ask for it.
    QVERIFY(!NeedsModeWarning({}));
    QVERIFY(NeedsModeWarning({.verbose_mode = true}));
    QVERIFY(NeedsModeWarning({.legacy_mode = true}));
    QCOMPARE(QString::fromUtf8(kModeWarningText.data(), static_cast<int>(kModeWarningText.size())),
             QString("Verbose mode and legacy mode are not valid in this application, but will be programmed into "
                     "the device and will be active after a device reset."));
}

QTEST_APPLESS_MAIN(TestConfiguration)
#include "test_configuration.moc"
