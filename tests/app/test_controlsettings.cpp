// Where the control server listens: "-control [ADDRESS:]PORT" read as the
// user types it, the preferences' three keys read and written back, and the
// command line over the preferences; a value that is no address warns and
// leaves the server off.
#include <QtTest>

#include "app/appsettings.h"
#include "app/cmdline.h"
#include "app/controlsettings.h"

Q_DECLARE_METATYPE(std::optional<ListenAddress>)

class TestControlSettings : public QObject {
    Q_OBJECT
private slots:
    void parsesListenAddresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<ListenAddress>>("expected");
        using A = std::optional<ListenAddress>;
        QTest::newRow("port alone: loopback") << "47540" << A(ListenAddress{"127.0.0.1", 47540});
        QTest::newRow("any free port") << "0" << A(ListenAddress{"127.0.0.1", 0});
        QTest::newRow("address named") << "0.0.0.0:8000" << A(ListenAddress{"0.0.0.0", 8000});
        QTest::newRow("ipv6 in brackets") << "[::1]:9" << A(ListenAddress{"::1", 9});
        QTest::newRow("ipv6 without brackets") << "::1:9" << A();
        QTest::newRow("port too big") << "65536" << A();
        QTest::newRow("negative") << "-1" << A();
        QTest::newRow("not a number") << "http" << A();
        QTest::newRow("empty") << "" << A();
        QTest::newRow("address without port") << "127.0.0.1:" << A();
        QTest::newRow("colon first") << ":80" << A();
        QTest::newRow("brackets empty") << "[]:80" << A();
    }
    void parsesListenAddresses() {
        QFETCH(QString, text);
        QFETCH(std::optional<ListenAddress>, expected);
        QCOMPARE(ParseListenAddress(text.toStdString()), expected);
    }

    void settingsAndCommandLine() {
        // Off, loopback and the default port when nothing is stored.
        const AppSettings none = ReadAppSettings(nullptr);
        QVERIFY(!none.controlServer);
        QCOMPARE(none.controlAddress, QStringLiteral("127.0.0.1"));
        QCOMPARE(none.controlPort, kDefaultControlPort);
        QVERIFY(!ControlListenAddress({}, none));

        // What the dialog changes is exactly what is written, and reads back.
        AppSettings on = none;
        on.controlServer = true;
        on.controlPort = 9000;
        on.controlAddress = QStringLiteral("::1");
        const SettingsDictionary changed = ChangedSettings(none, on);
        QCOMPARE(changed.size(), 3);
        QCOMPARE(changed.value(SettingKey::ControlServer), QStringLiteral("True"));
        QCOMPARE(ReadAppSettings(&changed), on);
        QCOMPARE(ControlListenAddress({}, on), std::optional(ListenAddress{"::1", 9000}));
        QVERIFY(IsBooleanSetting(SettingKey::ControlServer));

        // A port out of range in the file keeps the default.
        const SettingsDictionary bad{{SettingKey::ControlPort, "70000"}, {SettingKey::ControlAddress, "  "}};
        QCOMPARE(ReadAppSettings(&bad).controlPort, kDefaultControlPort);
        QCOMPARE(ReadAppSettings(&bad).controlAddress, QStringLiteral("127.0.0.1"));

        // The command line wins over the settings, both ways.
        QCOMPARE(ControlListenAddress({"-control", "5000"}, none), std::optional(ListenAddress{"127.0.0.1", 5000}));
        QCOMPARE(ControlListenAddress({"-control5000"}, on), std::optional(ListenAddress{"127.0.0.1", 5000}));
        QVERIFY(!ControlListenAddress({"-control", "nonsense"}, on));
    }

    void warnsOfBadValues() {
        const std::vector<std::string> ok = CommandLineWarnings({"-control", "127.0.0.1:0"});
        QVERIFY(ok.empty());
        const std::vector<std::string> bad = CommandLineWarnings({"-control", "port80"});
        QCOMPARE(bad.size(), std::size_t(1));
        QVERIFY(QString::fromStdString(bad[0]).contains("control server stays off"));
        const std::vector<std::string> missing = CommandLineWarnings({"-control"});
        QCOMPARE(missing.size(), std::size_t(1));
        QVERIFY(QString::fromStdString(CommandLineUsage("x")).contains("-control"));
    }
};

QTEST_APPLESS_MAIN(TestControlSettings)
#include "test_controlsettings.moc"
