// DebugPrintWithLogging routing and LogFile under concurrent writers.
#include "app/logging.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex g_channelLock;
QStringList g_channel;

void CaptureChannel(QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
    if (ctx.category && QByteArray(ctx.category) == "tov") {
        std::lock_guard<std::mutex> g(g_channelLock);
        g_channel << msg;
    }
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace

class TestLogging : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QLoggingCategory::setFilterRules(QStringLiteral("tov.debug=true"));
        qInstallMessageHandler(CaptureChannel);
    }
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void routing_data();
    void routing();
    void openFailureAndAppend();
    void concurrentWritersNeverInterleave();
    void writesAfterCloseAreDropped();
    void dateTimeForm();
};

void TestLogging::routing_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<bool>("toChannel");
    QTest::newRow("level 0") << 0 << true << true << true;
    QTest::newRow("level 4") << 4 << true << true << true;
    QTest::newRow("level 5: channel only") << 5 << true << false << true;
    QTest::newRow("level 6: nowhere") << 6 << true << false << false;
    QTest::newRow("log switched off") << 1 << false << false << true;
    QTest::newRow("negative level") << -1 << true << true << true;
}

void TestLogging::routing() {
    QFETCH(int, level);
    QFETCH(bool, enabled);
    QFETCH(bool, toFile);
    QFETCH(bool, toChannel);
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    LogFile file;
    QVERIFY(file.Open(path.toStdString(), nullptr));
    {
        std::lock_guard<std::mutex> g(g_channelLock);
        g_channel.clear();
    }
    DebugPrintWithLogging("Tx>>>:\r\rvs\r\nnext", level, &file, enabled);
    file.Flush();
    // Carriage returns go, line feeds stay; nothing is added.
    const QByteArray expected("Tx>>>:vs\nnext");
    QCOMPARE(ReadAll(path), toFile ? expected + "\n" : QByteArray());
    std::lock_guard<std::mutex> g(g_channelLock);
    QCOMPARE(g_channel, toChannel ? QStringList{QString::fromLatin1(expected)} : QStringList{});
}

void TestLogging::openFailureAndAppend() {
    QTemporaryDir dir;
    LogFile file;
    std::string error;
    QVERIFY(!file.Open(dir.filePath("no/such/dir/log.txt").toStdString(), &error));
    QCOMPARE(error, std::string("No such file or directory"));
    QVERIFY(!file.IsOpen());
    file.WriteLine("dropped");  // not open: silently nothing
    DebugPrintWithLogging("also dropped", 0, nullptr, true);

    const QString path = dir.filePath("log.txt");
    QVERIFY(file.Open(path.toStdString(), &error));
    file.WriteLine("first");
    file.Close();
    QVERIFY(file.Open(path.toStdString(), &error));
    QCOMPARE(file.Path(), path.toStdString());
    file.WriteLine("second");
    file.Close();
    QCOMPARE(ReadAll(path), QByteArray("first\nsecond\n"));
}

void TestLogging::concurrentWritersNeverInterleave() {
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    LogFile file;
    QVERIFY(file.Open(path.toStdString(), nullptr));
    constexpr int kThreads = 8;
    constexpr int kLines = 1500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&file, t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string body(60 + (i % 40), char('a' + t));
                DebugPrintWithLogging("T" + std::to_string(t) + ":" + std::to_string(i) + ":" + body, 1, &file, true);
            }
        });
    }
    for (auto& w : writers) w.join();
    file.Close();
    const QList<QByteArray> lines = ReadAll(path).split('\n');
    QCOMPARE(lines.size(), kThreads * kLines + 1);  // last: empty after the final "\n"
    QVERIFY(lines.last().isEmpty());
    std::vector<int> next(kThreads, 0);
    static const QRegularExpression form("^T(\\d):(\\d+):([a-h]+)$");
    for (int i = 0; i < lines.size() - 1; ++i) {
        const auto m = form.match(QString::fromLatin1(lines[i]));
        QVERIFY2(m.hasMatch(), lines[i].constData());
        const int t = m.captured(1).toInt();
        const int n = m.captured(2).toInt();
        // Each writer's lines appear whole and in the order it wrote them.
        QCOMPARE(n, next[t]++);
        QCOMPARE(m.captured(3), QString(60 + (n % 40), QChar('a' + t)));
    }
}

void TestLogging::writesAfterCloseAreDropped() {
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    LogFile file;
    QVERIFY(file.Open(path.toStdString(), nullptr));
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        while (!stop.load()) {
            file.WriteLine("line");
            ++written;
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(written.load() > 100, 3000);
    file.Close();  // races with the writer on purpose
    const QByteArray atClose = ReadAll(path);
    QVERIFY(atClose.endsWith("line\n"));
    for (int i = 0; i < 1000; ++i) file.WriteLine("late");
    stop = true;
    writer.join();
    QCOMPARE(ReadAll(path), atClose);
    QVERIFY(!file.IsOpen());
}

void TestLogging::dateTimeForm() {
    const QString now = QString::fromStdString(LogDateTimeNow());
    QVERIFY2(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$").match(now).hasMatch(), qPrintable(now));
}

QTEST_GUILESS_MAIN(TestLogging)
#include "test_logging_thread.moc"
