// The real program against the simulator: while it holds the adapter's port,
// other serial tools find this program's lock file for it; the file goes away
// when the program ends, also after SIGTERM.
#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include "device/portlocks.h"
#include "tests/support/simprocess.h"

// Starts the simulator, works out which lock file belongs to its port, runs the program on that
// port as a child process and follows the file from creation to removal. Both sides meet only in
// the lock directory, which the child gets through its environment.
class TestPortLock : public QObject {
    Q_OBJECT
private slots:
    void lockFileWhileConnectedGoneAfterSigterm() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SimProcess sim;
        QVERIFY2(sim.start({}), qPrintable(sim.errorOutput()));
        const QString locks = dir.path() + QStringLiteral("/locks");
        QVERIFY(QDir().mkpath(locks));
        // The name depends on the port's path, so the simulator must already be running.
        const QString lockFile =
            QString::fromStdString(UucpLockFilePath(sim.ptyPath().toStdString(), locks.toStdString()));

        // Declared after the simulator and the directory, so an early return from a failed check
        // kills the child before either goes away.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("TOV_LOCK_DIR"), locks);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(qEnvironmentVariable("TOV_BIN_DIR") + QStringLiteral("/tov-device-interface"),
                {QStringLiteral("-p") + sim.ptyPath(), QStringLiteral("-b"), QStringLiteral("115200")});
        QVERIFY2(p.waitForStarted(5000), qPrintable(p.errorString()));

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFile), 20000);
        QFile f(lockFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Trimming drops padding around the number; text that is no number gives 0, which never
        // matches a running child.
        QCOMPARE(f.readAll().trimmed().toLongLong(), p.processId());
        f.close();

        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(20000));
        // Death by an unhandled SIGTERM would count as CrashExit.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY(!QFile::exists(lockFile));
    }
};

QTEST_GUILESS_MAIN(TestPortLock)
#include "test_portlock.moc"
