// The program as users run it, headless and with its window (offscreen),
// with -control against the simulated adapter over its pty, driven by the
// tov-cli program: focus, aperture and zoom move the simulator's lens, the
// watch prints the ring turned by hand, a wrong token file is refused, and
// neither stderr nor the debug log ever holds the token while both name the
// clients and their commands.
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "remote/tokenfile.h"
#include "tests/support/simprocess.h"

namespace {

int SimStatus(SimProcess& sim, const QString& field) {
    const QString status = sim.controlReply(QStringLiteral("status"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\b%1=(-?\\d+)").arg(field)).match(status);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

struct Cli {
    int exitCode = -1;
    QString out, err;
};

}  // namespace

class TestRemoteControlProgram : public QObject {
    Q_OBJECT
private slots:
    void drivenByTheCli_data();
    void drivenByTheCli();

private:
    QProcessEnvironment Environment(const QTemporaryDir& dir, bool window) const;
    Cli RunCli(const QProcessEnvironment& env, const QStringList& args);
};

QProcessEnvironment TestRemoteControlProgram::Environment(const QTemporaryDir& dir, bool window) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
    if (window) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    return env;
}

Cli TestRemoteControlProgram::RunCli(const QProcessEnvironment& env, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-cli"), args);
    Cli r;
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void TestRemoteControlProgram::drivenByTheCli_data() {
    QTest::addColumn<bool>("window");
    QTest::newRow("headless") << false;
    QTest::newRow("window") << true;
}

void TestRemoteControlProgram::drivenByTheCli() {
    QFETCH(bool, window);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("run")));
    QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "powerzoom"}));
    const QProcessEnvironment env = Environment(dir, window);

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-device-interface"),
                  (window ? QStringList() : QStringList{"-headless"}) +
                      QStringList{"-p" + sim.ptyPath(), "-b", "115200", "-control", "0", "-debugfile", "-logdir",
                                  dir.filePath("logs")});
    const QString tokenPath = dir.filePath("run/tov-device-interface/control");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tokenPath), 15000);
    const std::optional<remote::TokenFile> token = remote::ReadTokenFile(tokenPath);
    QVERIFY(token);
    QVERIFY(token->url.startsWith("ws://127.0.0.1:"));

    // Once the lens is there, the moves reach the simulator.
    Cli state;
    QTRY_VERIFY_WITH_TIMEOUT((state = RunCli(env, {"state"})).out.contains("\"accepting\": true"), 20000);
    Cli focus = RunCli(env, {"focus", "6000"});
    QCOMPARE(focus.exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "focus"), 6000, 15000);
    QCOMPARE(RunCli(env, {"zoom", "25000"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "zoom"), 25000, 10000);
    QCOMPARE(RunCli(env, {"aperture", "position", "3"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "iris"), 6, 10000);
    // A refusal: the lens's f-numbers end long before f/90.
    const Cli refused = RunCli(env, {"aperture", "90"});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("out-of-range"), qPrintable(refused.err));

    // The watch sees the ring turned by hand.
    QProcess watch;
    watch.setProcessEnvironment(env);
    watch.start(qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-cli"), {"watch", "focus"});
    QVERIFY(watch.waitForStarted());
    // Until the watch is let in, a turn may go unseen: turn the ring again
    // until one is printed.
    QByteArray watched;
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i) {
        const int at = i % 2 ? 4400 : 4321;
        QCOMPARE(sim.controlReply(QStringLiteral("focus %1").arg(at)), QStringLiteral("ok"));
        seen = QTest::qWaitFor(
            [&] {
                return (watched += watch.readAllStandardOutput())
                    .contains(QByteArray("\"raw\":") + QByteArray::number(at));
            },
            1000);
    }
    QVERIFY2(seen, watched.constData());
    const int turnedTo = SimStatus(sim, "focus");
    watch.terminate();
    watch.waitForFinished(5000);

    // A token file of another run: refused, nothing moves.
    QFile other(dir.filePath("other"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(64, 'a') + "\n" + token->url.toUtf8() + "\n");
    other.close();
    const Cli wrong = RunCli(env, {"--token-file", dir.filePath("other"), "focus", "100"});
    QCOMPARE(wrong.exitCode, 1);
    QVERIFY(wrong.err.contains("unauthorized"));
    QCOMPARE(SimStatus(sim, "focus"), turnedTo);

    program.terminate();
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitCode(), 0);
    // The token file goes with the server.
    QVERIFY(!QFile::exists(tokenPath));
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QFile logFile(dir.filePath("logs/tov_debuglog.txt"));
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    if (!window) QVERIFY2(err.contains("token in " + tokenPath), qPrintable(err));
    QVERIFY(!err.contains(token->token));
    QVERIFY(!log.contains(token->token));
    QVERIFY(log.contains(QRegularExpression("Remote: client \\d+ connected: websocket 127\\.0\\.0\\.1")));
    QVERIFY(log.contains(QRegularExpression("Remote: client \\d+: focus raw 6000: done")));
    QVERIFY(log.contains(QRegularExpression("Remote: client \\d+: focus raw 100 refused: wrong token")));
}

QTEST_MAIN(TestRemoteControlProgram)
#include "test_remotecontrol.moc"
