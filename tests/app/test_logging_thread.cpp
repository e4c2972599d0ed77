// DebugPrintWithLogging routing, and LogFile under concurrent writers and
// with a size limit.
#include "app/logging.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Sends messages through DebugPrintWithLogging and LogFile and compares, byte for byte, what
// reaches the file with what is expected. The debug channel is caught by a message handler that
// stays installed for the whole run and collects into one list under this lock. Each test works in
// a temporary folder of its own, so the list is the one thing they share, and the test that reads
// it clears it first. The concurrent tests number their lines per writer, so that a torn, lost or
// reordered line shows when the file is read back.
std::mutex g_channelLock;
QStringList g_channel;

// Qt calls the handler on the thread that logs, so the concurrent tests enter it from several
// threads at once. Messages of other categories are swallowed while it is installed.
void CaptureChannel(QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
    // The category can be null, so that is tested first. The QByteArray makes the comparison one
    // of text; == on two char pointers would compare addresses.
    if (ctx.category && QByteArray(ctx.category) == "tov") {
        std::lock_guard<std::mutex> g(g_channelLock);
        g_channel << msg;
    }
}

// Reads without text translation, so a stray carriage return would show. A file that cannot be
// opened gives an empty array, the same as an empty file.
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
        // Debug output of a category can be switched off by Qt's settings or environment. The rule
        // turns it on, so that a missing message means it was not routed.
        QLoggingCategory::setFilterRules(QStringLiteral("tov.debug=true"));
        qInstallMessageHandler(CaptureChannel);
    }
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void routing_data();
    void routing();
    void openFailureAndAppend();
    void concurrentWritersNeverInterleave();
    void writesAfterCloseAreDropped();
    void sizeLimitKeepsOneOlderFile();
    void sizeLimitUnderConcurrentWriters();
    void sizeLimitWhenTheOlderFileCannotBeReplaced();
    void dateTimeForm();
};

// The rows stand on both sides of each limit: the file takes levels up to 4, the channel up to 5.
// Switching the log off silences the file alone, so level 1 still reaches the channel.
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
        // The lock is confined to this block. DebugPrintWithLogging ends in CaptureChannel on this
        // same thread, which takes the same non-recursive mutex and would hang if it were still
        // held.
        std::lock_guard<std::mutex> g(g_channelLock);
        g_channel.clear();
    }
    DebugPrintWithLogging("Tx>>>:\r\rvs\r\nnext", level, &file, enabled);
    // LogFile still has the file open, so its text may sit in a buffer. Without the flush, the
    // second handle in ReadAll could see nothing.
    file.Flush();
    // Carriage returns go, line feeds stay; nothing is added.
    const QByteArray expected("Tx>>>:vs\nnext");
    // The file gets one line end after the message, while the channel gets the bare text. The line
    // feed inside the message stays, so one message can fill two lines of the file.
    QCOMPARE(ReadAll(path), toFile ? expected + "\n" : QByteArray());
    std::lock_guard<std::mutex> g(g_channelLock);
    QCOMPARE(g_channel, toChannel ? QStringList{QString::fromLatin1(expected)} : QStringList{});
}

void TestLogging::openFailureAndAppend() {
    QTemporaryDir dir;
    LogFile file;
    std::string error;
    // Open does not create missing folders. It returns false and puts the system's reason into the
    // text it was given.
    QVERIFY(!file.Open(dir.filePath("no/such/dir/log.txt").toStdString(), &error));
    QCOMPARE(error, std::string("No such file or directory"));
    QVERIFY(!file.IsOpen());
    file.WriteLine("dropped");  // not open: silently nothing
    // A null file with logging enabled is accepted too; there is then no file to write to.
    DebugPrintWithLogging("also dropped", 0, nullptr, true);

    const QString path = dir.filePath("log.txt");
    QVERIFY(file.Open(path.toStdString(), &error));
    file.WriteLine("first");
    file.Close();
    // The same object can be opened again after Close, and opening continues the existing file.
    // Were it emptied, "first" would be missing below.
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
                // Lengths run from 60 to 99 and each thread has its own letter, so a piece of one
                // line inside another breaks either the pattern or the length.
                const std::string body(60 + (i % 40), char('a' + t));
                DebugPrintWithLogging("T" + std::to_string(t) + ":" + std::to_string(i) + ":" + body, 1, &file, true);
            }
        });
    }
    for (auto& w : writers) w.join();
    file.Close();
    const QList<QByteArray> lines = ReadAll(path).split('\n');
    // 8 writers of 1500 lines give 12000 lines, and splitting after the last line end adds one
    // empty piece.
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
        // The length follows from the number in the line: T2:45 must carry 60 + 5 = 65 letters
        // "c". A line cut short would still match the pattern but fails here.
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
    // Makes sure the writer is well under way, so that Close meets a thread in the middle of
    // writing and not one that has yet to start.
    QTRY_VERIFY_WITH_TIMEOUT(written.load() > 100, 3000);
    file.Close();  // races with the writer on purpose
    const QByteArray atClose = ReadAll(path);
    // The line being written when Close came in must be whole in the file.
    QVERIFY(atClose.endsWith("line\n"));
    // The writer thread is still running as well, so both threads keep writing to the closed file
    // until stop is set.
    for (int i = 0; i < 1000; ++i) file.WriteLine("late");
    stop = true;
    writer.join();
    QCOMPARE(ReadAll(path), atClose);
    QVERIFY(!file.IsOpen());
}

void TestLogging::sizeLimitKeepsOneOlderFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    const QString older = path + ".1";
    // A file of earlier runs already past the limit moves aside at the first line.
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300, 'x') + "\n");
    }
    LogFile file;
    file.SetSizeLimit(200, [] { return std::string("HEADER\nsecond header line"); });
    QVERIFY(file.Open(path.toStdString(), nullptr));
    // The move happens at this write and not in Open. The file already holds 301 bytes against a
    // limit of 200, so it becomes the older file and a new one starts with the header.
    file.WriteLine("L0");
    file.Flush();
    QCOMPARE(ReadAll(older), QByteArray(300, 'x') + "\n");
    QCOMPARE(ReadAll(path), QByteArray("HEADER\nsecond header line\nL0\n"));

    // Lines of 10 bytes: each new file holds the header (26 bytes) and 17 lines.
    for (int i = 1; i < 60; ++i) file.WriteLine(QString("line %1").arg(i, 4, 10, QChar('0')).toStdString());
    file.Close();
    const QByteArray current = ReadAll(path);
    const QByteArray previous = ReadAll(older);
    QVERIFY(current.size() <= 200 && previous.size() <= 200);
    QVERIFY(current.startsWith("HEADER\nsecond header line\n"));
    QVERIFY(previous.startsWith("HEADER\nsecond header line\n"));
    // The newest lines, in order, with nothing lost at the move: the older
    // file ends where the current one goes on.
    const QList<QByteArray> lines = (previous.mid(26) + current.mid(26)).split('\n');
    QCOMPARE(lines.size(), 17 + 8 + 1);  // a full older file and the current one
    for (int k = 0; k < 25; ++k) QCOMPARE(lines[k], QString("line %1").arg(35 + k, 4, 10, QChar('0')).toLatin1());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // one older file, never more

    // A line longer than the limit still gets written, in a file of its own.
    QVERIFY(file.Open(path.toStdString(), nullptr));
    file.WriteLine(std::string(500, 'y'));
    file.WriteLine("after");
    file.Close();
    QCOMPARE(ReadAll(older), "HEADER\nsecond header line\n" + QByteArray(500, 'y') + "\n");
    QCOMPARE(ReadAll(path), QByteArray("HEADER\nsecond header line\nafter\n"));
}

void TestLogging::sizeLimitUnderConcurrentWriters() {
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    LogFile file;
    // The 12000 lines come to more than 500 KB, so the writers meet over thirty moves and not just
    // one or two.
    constexpr std::uintmax_t kLimit = 16 * 1024;
    file.SetSizeLimit(kLimit, [] { return std::string("HEADER"); });
    QVERIFY(file.Open(path.toStdString(), nullptr));
    constexpr int kThreads = 6;
    constexpr int kLines = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&file, t] {
            for (int i = 0; i < kLines; ++i)
                DebugPrintWithLogging("T" + std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(40, 'z'), 1,
                                      &file, true);
        });
    }
    for (auto& w : writers) w.join();
    file.Close();
    // Both files whole lines only, each within the limit and headed; each
    // writer's lines in its order across the two.
    std::vector<int> last(kThreads, -1);
    static const QRegularExpression form("^T(\\d):(\\d+):z{40}$");
    // The older file is read first, because last[] carries on from it into the current one. In the
    // other order the numbers would appear to run backwards.
    for (const QString& name : {path + ".1", path}) {
        const QByteArray bytes = ReadAll(name);
        QVERIFY(std::uintmax_t(bytes.size()) <= kLimit);
        QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.takeFirst(), QByteArray("HEADER"));
        QVERIFY(lines.takeLast().isEmpty());
        for (const QByteArray& line : lines) {
            const auto m = form.match(QString::fromLatin1(line));
            QVERIFY2(m.hasMatch(), line.constData());
            const int t = m.captured(1).toInt();
            // Larger is all that can be asked: the first kept line of a writer may have any
            // number, since the lines before it went with replaced files.
            QVERIFY(m.captured(2).toInt() > last[t]);
            last[t] = m.captured(2).toInt();
        }
    }
    // The newest lines are kept: the writer that finished last has its last line there.
    QVERIFY(std::find(last.begin(), last.end(), kLines - 1) != last.end());
}

void TestLogging::sizeLimitWhenTheOlderFileCannotBeReplaced() {
    // Something that is not a file stands where the older file goes: the log
    // grows on rather than losing lines.
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    // The folder has something in it, so neither a rename onto it nor a simple removal can clear
    // the way.
    QVERIFY(QDir().mkpath(path + ".1/occupied"));
    LogFile file;
    file.SetSizeLimit(64, [] { return std::string("HEADER"); });
    QVERIFY(file.Open(path.toStdString(), nullptr));
    QByteArray expected;
    for (int i = 0; i < 20; ++i) {
        const std::string line = "line " + std::to_string(i);
        file.WriteLine(line);
        expected += QByteArray::fromStdString(line) + "\n";
    }
    file.Close();
    // The 20 lines take 150 bytes, and the tenth already passes the limit of 64. Every line is
    // still there, and no header appears, because a header belongs to a file begun by a move.
    QCOMPARE(ReadAll(path), expected);
}

void TestLogging::dateTimeForm() {
    // The time itself cannot be known in advance, so the form alone is checked: four-digit year
    // first, every part padded with zeros, a blank between date and time.
    const QString now = QString::fromStdString(LogDateTimeNow());
    QVERIFY2(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$").match(now).hasMatch(), qPrintable(now));
}

QTEST_GUILESS_MAIN(TestLogging)
#include "test_logging_thread.moc"
