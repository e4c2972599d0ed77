// A command file that cannot be read: the batch ends at once and the
// manufacturing status window says why, instead of staying empty.
#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "ui/form/mainform.h"
#include "ui/mfgstatus.h"

using TOVLensController::MainForm;
using TOVLensController::MFGStatus;

class TestComFile : public QObject {
    Q_OBJECT
private slots:
    // Keeps the user's own settings out of the run.
    void initTestCase() {
        QVERIFY(m_configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    }
    void unreadableFileSaysWhy_data();
    void unreadableFileSaysWhy();

private:
    QTemporaryDir m_configHome;
};

void TestComFile::unreadableFileSaysWhy_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("makeFolder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "absent.txt" << false << "No such file or directory";
    QTest::newRow("folder") << "batch" << true << "it is a folder";
}

void TestComFile::unreadableFileSaysWhy() {
    QFETCH(QString, name);
    QFETCH(bool, makeFolder);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    if (makeFolder) QVERIFY(QDir().mkpath(path));

    auto form = std::make_unique<MainForm>(
        std::vector<std::string>{"-comfile" + path.toStdString(), "-logdir" + dir.path().toStdString()});
    QTRY_VERIFY_WITH_TIMEOUT(form->StartUpDone(), 20000);
    auto* status = form->findChild<MFGStatus*>();
    QVERIFY(status);
    QVERIFY(status->isVisible());
    QCOMPARE(status->Text(), QStringLiteral("Cannot read the command file %1: %2\n").arg(path, reason));
}

QTEST_MAIN(TestComFile)
#include "test_comfile.moc"
