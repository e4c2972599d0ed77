// The command line's device configuration: which options ask for a write
// and what they set.
#include "core/configurationoptions.h"

#include <QtTest>

// Runs CommandLineConfiguration over argument lists and checks both parts of its answer: whether
// it holds settings at all, and which rate and modes they carry. options_data supplies the rows
// and options runs once for each. The call passes 19200 as its second argument, the rate that
// comes back when a flag asks for a write and no usable -sb goes with it.
class TestConfigurationOptions : public QObject {
    Q_OBJECT
private slots:
    void options_data();
    void options();
};

// Where asked is false the last three columns are fillers: options returns before it compares
// them.
void TestConfigurationOptions::options_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<bool>("legacy");
    QTest::newRow("none") << QStringList{"-p", "/dev/ttyUSB0"} << false << 0 << false << false;
    QTest::newRow("legacy alone keeps the port's rate") << QStringList{"-l"} << true << 19200 << false << true;
    QTest::newRow("verbose") << QStringList{"-v"} << true << 19200 << true << false;
    QTest::newRow("rate") << QStringList{"-sb", "9600"} << true << 9600 << false << false;
    QTest::newRow("rate attached") << QStringList{"-sb9600", "-v", "-l"} << true << 9600 << true << true;
    // A rate must be above 0 to ask for anything.
    QTest::newRow("rate 0") << QStringList{"-sb", "0"} << false << 0 << false << false;
    QTest::newRow("rate not a number") << QStringList{"-sb", "fast"} << false << 0 << false << false;
    // The -v asks for the write by itself, so the unusable rate is passed over and 19200 comes
    // back, not 0.
    QTest::newRow("rate 0 with verbose") << QStringList{"-sb", "0", "-v"} << true << 19200 << true << false;
    // Flags match only bare: "-verbose" is no "-v".
    QTest::newRow("longer option") << QStringList{"-verbose"} << false << 0 << false << false;
    // The upload alone is no configuration.
    QTest::newRow("upload only") << QStringList{"-ff", "lib.tov"} << false << 0 << false << false;
}

void TestConfigurationOptions::options() {
    QFETCH(QStringList, args);
    QFETCH(bool, asked);
    QFETCH(int, baud);
    QFETCH(bool, verbose);
    QFETCH(bool, legacy);
    CommandLineArgs a;
    for (const QString& s : args) a.push_back(s.toStdString());
    const auto settings = CommandLineConfiguration(a, 19200);
    QCOMPARE(settings.has_value(), asked);
    // An empty result has already passed by matching asked; going on would dereference an empty
    // optional.
    if (!settings) return;
    QCOMPARE(*settings, (ConfigureFormSettings{.baud_rate = baud, .legacy_mode = legacy, .verbose_mode = verbose}));
}

QTEST_APPLESS_MAIN(TestConfigurationOptions)
#include "test_configurationoptions.moc"
