// The chain scan from the real main window against the simulator's line of
// three adapters: while it runs the window says which adapter it scans and
// at what depth, and "Find TOV Device" is its Stop; Stop ends the scan at
// its next exchange with routing cut back to the first adapter, which the
// next search finds.
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

#include "lens/devicesession.h"
#include "tests/support/formaccess.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "ui/customcontrols.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

namespace {

QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The commands of a debug log in order, without their time stamps.
QStringList SentCommands(const QString& log) {
    QStringList sent;
    static const QRegularExpression tx(QStringLiteral("Tx>>>:(.*?)\\s*@ time:"));
    for (const QString& line : log.split(QLatin1Char('\n')))
        if (const QRegularExpressionMatch m = tx.match(line); m.hasMatch()) sent << m.captured(1).trimmed();
    return sent;
}

}  // namespace

class TestChainScanWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    }
    void stopEndsTheScanAtTheFirstAdapter();

private:
    QTemporaryDir m_configHome;
};

void TestChainScanWindow::stopEndsTheScanAtTheFirstAdapter() {
    SimProcess sim;
    QVERIFY(sim.start({"--chain", "2", "--lens", "prime"}));
    QTemporaryDir dir;
    auto f = std::make_unique<MainForm>(
        std::vector<std::string>{"-noautodetect", "-debugfile", "-logdir" + dir.path().toStdString()});
    QTRY_VERIFY_WITH_TIMEOUT(f->StartUpDone(), 20000);
    f->show();
    const std::vector<std::string> search{"-p" + sim.ptyPath().toStdString(), "-b", "115200"};
    SearchNow(f->Core(), search);
    QVERIFY(f->Core().Device().Connected());

    auto* find = Control<CustomButton>(*f, "cmdFindDevice");
    auto* scan = Control<CustomButton>(*f, "cmdScanAllDevices");
    auto* progress = Control<QLabel>(*f, "lblChainScan");
    QVERIFY(!progress->isVisible());
    // The scan's own button is never shown; its click is the window's start.
    QVERIFY(!scan->isVisible());
    scan->click();
    QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), 5000);
    QCOMPARE(find->text(), QStringLiteral("Stop Scan"));
    QVERIFY(find->isEnabled());
    // Two adapters deep: its commands go through the two before it.
    QTRY_VERIFY_WITH_TIMEOUT(progress->text().contains(QStringLiteral("depth 2, through port 3.3")), 60000);
    QVERIFY(!scan->isVisible());

    QTest::mouseClick(find, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!f->Core().ChainScanRunning(), 10000);
    QTRY_VERIFY(!progress->isVisible());
    QCOMPARE(find->text(), QStringLiteral("Find TOV Device"));
    QVERIFY(find->isEnabled());

    // The next search talks to the first adapter again.
    SearchNow(f->Core(), search);
    QVERIFY(f->Core().Device().Connected());
    QCOMPARE(Control<QLineEdit>(*f, "txtSerialNum")->text(), QStringLiteral("20417"));
    f->close();
    QTRY_VERIFY_WITH_TIMEOUT(f->ShutDownDone(), 10000);

    const QString log = ReadAll(dir.filePath("tov_debuglog.txt"));
    QVERIFY(log.contains(QStringLiteral("(Scanning stopped)")));
    QVERIFY(!log.contains(QStringLiteral("(Finished scanning)")));
    // Nothing was routed once the stop had cut routing back.
    const QStringList sent = SentCommands(log);
    const qsizetype stopped = log.indexOf(QStringLiteral("(Scanning stopped)"));
    const QStringList after = SentCommands(log.mid(stopped));
    QVERIFY2(!after.isEmpty() && after.first() == QStringLiteral("routeesc,0"), qPrintable(after.join('|')));
    for (const QString& c : after) QVERIFY2(!QRegularExpression("^rt\\d").match(c).hasMatch(), qPrintable(c));
    QVERIFY(sent.contains(QStringLiteral("rt3,1")));
}

QTEST_MAIN(TestChainScanWindow)
#include "test_chainscanwindow.moc"
