// tov-cli's command line as a user types it: each command becomes the
// control API message it sends, a value it cannot read is an error before
// anything is sent, and a reply becomes its output and exit status.
#include <QtTest>

#include <QJsonDocument>

#include "cli/cliarguments.h"

using cli::CliRequest;
using cli::ParseCliArguments;

// Calls ParseCliArguments with word lists and OutcomeOf with ready-made replies, and checks the
// structs they return; no connection is opened. Qt Test pairs commands with commands_data by the
// _data suffix and runs it once for each row, while the other two slots build their input inline.
// No slot leaves state behind for another, so each can run alone.
class TestCliArguments : public QObject {
    Q_OBJECT
private slots:
    void commands_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");  // compact JSON; empty: an error
        QTest::newRow("focus raw") << QStringList{"focus", "8000"} << R"({"cmd":"focus","raw":8000})";
        QTest::newRow("focus metres") << QStringList{"focus", "2.5m"} << R"({"cmd":"focus","metres":2.5})";
        // Centimetres are turned into metres before sending, 250 / 100 = 2.5, so this row expects
        // the same message as the one above.
        QTest::newRow("focus centimetres") << QStringList{"focus", "250cm"} << R"({"cmd":"focus","metres":2.5})";
        // Feet are not converted: 8 goes out as 8 under its own key.
        QTest::newRow("focus feet") << QStringList{"focus", "8ft"} << R"({"cmd":"focus","feet":8})";
        QTest::newRow("focus feet mark") << QStringList{"focus", "8.5'"} << R"({"cmd":"focus","feet":8.5})";
        QTest::newRow("focus infinity") << QStringList{"focus", "inf"} << R"({"cmd":"focus","infinity":true})";
        QTest::newRow("focus unit unknown") << QStringList{"focus", "2.5yd"} << "";
        QTest::newRow("focus nothing") << QStringList{"focus"} << "";
        QTest::newRow("aperture") << QStringList{"aperture", "5.6"} << R"({"cmd":"aperture","f":5.6})";
        QTest::newRow("aperture f/") << QStringList{"aperture", "f/8"} << R"({"cmd":"aperture","f":8})";
        // The extra word position selects the position key; without it the number is sent as f.
        QTest::newRow("aperture position")
            << QStringList{"aperture", "position", "4"} << R"({"cmd":"aperture","position":4})";
        QTest::newRow("aperture text") << QStringList{"aperture", "wide"} << "";
        QTest::newRow("zoom") << QStringList{"zoom", "30000"} << R"({"cmd":"zoom","position":30000})";
        QTest::newRow("zoom fraction") << QStringList{"zoom", "1.5"} << "";
        // QJsonObject keeps its keys sorted, so action stands before cmd here; expected text in
        // another order would fail the comparison.
        QTest::newRow("preset") << QStringList{"preset", "recall", "focus"}
                                << R"({"action":"recall","cmd":"preset","kind":"focus"})";
        QTest::newRow("state") << QStringList{"--timeout", "3", "state"} << R"({"cmd":"state"})";
        QTest::newRow("state with extra") << QStringList{"state", "now"} << "";
        QTest::newRow("unknown command") << QStringList{"reboot"} << "";
        // A near miss of --token-file: the shortened name is refused, not completed.
        QTest::newRow("unknown option") << QStringList{"--token", "x", "state"} << "";
        QTest::newRow("no command") << QStringList{"--url", "ws://127.0.0.1:1"} << "";
    }
    void commands() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const CliRequest r = ParseCliArguments(args);
        // Both fields are checked, so a failed parse can't leave a half-built message beside its
        // error.
        if (message.isEmpty()) {
            QVERIFY(!r.error.isEmpty());
            QVERIFY(r.message.isEmpty());
            return;
        }
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QCOMPARE(QString::fromUtf8(QJsonDocument(r.message).toJson(QJsonDocument::Compact)), message);
    }

    void optionsAndWatch() {
        const CliRequest r =
            ParseCliArguments({"--url", "ws://[::1]:9", "--token-file", "/x/control", "watch", "focus", "lens"});
        QVERIFY(r.error.isEmpty());
        QVERIFY(r.watch);
        QCOMPARE(r.events, (QStringList{"focus", "lens"}));
        // value_or turns an option that was never set into an empty string, which fails the
        // comparison instead of reading an empty optional.
        QCOMPARE(r.url.value_or(""), QStringLiteral("ws://[::1]:9"));
        QCOMPARE(r.tokenFile.value_or(""), QStringLiteral("/x/control"));
        QVERIFY(!ParseCliArguments({"watch", "everything"}).error.isEmpty());
        QVERIFY(!ParseCliArguments({"--timeout", "0", "state"}).error.isEmpty());
        QVERIFY(ParseCliArguments({"state", "--help"}).help);
    }

    void outcomes() {
        const cli::CliOutcome refused = cli::OutcomeOf(
            QJsonDocument::fromJson(
                R"({"v":1,"type":"error","cmd":"focus","code":"user-active","message":"the user holds a slider"})")
                .object());
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.err.contains("user-active"));
        QVERIFY(refused.out.isEmpty());
        const cli::CliOutcome moved = cli::OutcomeOf(
            QJsonDocument::fromJson(R"({"v":1,"type":"reply","cmd":"focus","ok":true,"raw":12})").object());
        QCOMPARE(moved.exitCode, 0);
        // The fields v, type, cmd and ok are taken off the reply: cmd becomes the label in front,
        // and only raw stays in the object.
        QCOMPARE(moved.out, QStringLiteral("focus {\"raw\":12}\n"));
        const cli::CliOutcome state = cli::OutcomeOf(
            QJsonDocument::fromJson(R"({"v":1,"type":"reply","cmd":"state","ok":true,"accepting":true})").object());
        // The output for state has no label in front; a leading word would make fromJson return a
        // null document, and accepting would read as false.
        QVERIFY(QJsonDocument::fromJson(state.out.toUtf8()).object().value("accepting").toBool());
    }
};

QTEST_APPLESS_MAIN(TestCliArguments)
#include "test_cliarguments.moc"
