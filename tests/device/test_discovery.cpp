// Device search and identification against a scripted adapter on a pty.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

#include "app/logging.h"
#include "core/enginelog.h"
#include "device/discovery.h"
#include "device/identification.h"
#include "device/portlocks.h"
#include "device/portnames.h"
#include "device/serialcomms.h"
#include "lens/searchoptions.h"
#include "tests/support/nooverrides.h"
#include "tests/support/ptypeer.h"
#include "tests/support/scriptedadapter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Runs the search and the identification on a real SerialComms engine whose port is a pty answered
// by a ScriptedAdapter. init() builds a new adapter, log and engine for each test or row, and
// cleanup() ends them in a fixed order. Search() turns command line arguments into a result text,
// while the identification tests open the port directly with OpenAdapterPort(). What happened is
// judged from three records: the commands the adapter received, the engine's events in m_events
// and the log file. The macro lets an adapter model be a column of a data table.
Q_DECLARE_METATYPE(ScriptedAdapter::Model)

namespace {

using Reply = ScriptedAdapter::Reply;

// Collects the engine's events under a lock, so a subscriber may add to it from another thread
// than the one that reads it.
struct EventLog {
    std::mutex lock;
    std::vector<std::pair<LinkEvent, std::string>> events;
    void Add(LinkEvent code, const std::string& text) {
        std::lock_guard g(lock);
        events.emplace_back(code, text);
    }
    // Texts of the events with `code`, in order.
    QStringList Texts(LinkEvent code) {
        std::lock_guard g(lock);
        QStringList out;
        // Only the text is kept, and repeats stay in the list, so a test can see how often an
        // event came as well as in what order.
        for (const auto& [c, t] : events)
            if (c == code) out << QString::fromStdString(t);
        return out;
    }
};

// "delay|text" entries to replies ("|text" sends at once).
std::vector<Reply> Replies(const QStringList& entries) {
    // The part before the first bar is the delay, the rest is the text: "300|s:C2v18" has its bar
    // at 3 and gives "s:C2v18" with 300. With the bar at 0, or with no bar at all, the delay is 0.
    std::vector<Reply> out;
    for (const auto& e : entries) {
        const int bar = e.indexOf('|');
        out.push_back({e.mid(bar + 1).toStdString(), bar > 0 ? e.left(bar).toInt() : 0});
    }
    return out;
}

QStringList ToQt(const std::vector<std::string>& v) {
    QStringList out;
    for (const auto& s : v) out << QString::fromStdString(s);
    return out;
}

}  // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    // pure rules
    void libraryRevision_data();
    void libraryRevision();
    void answerKind_data();
    void answerKind();
    void openErrorText_data();
    void openErrorText();

    // search
    void foundInFirstAttempt();
    void recoverySearchSendsExit();
    void versionAnswers_data();
    void versionAnswers();
    void noneResultTexts_data();
    void noneResultTexts();
    void portOrderAndIgnoreList_data();
    void portOrderAndIgnoreList();
    void unopenablePortSaysWhy_data();
    void unopenablePortSaysWhy();
    void fullSearchLeavesOtherProgramsPortsAlone();
    void adapterAtAnotherBaudFoundOnNextRate();
    void extendedRatesStartHighest();
    void secondSearchWhileRunningReturnsError();
    void shutDownDuringSearchReturnsError();

    // identification
    void identification_data();
    void identification();
    void libraryString();
    void garbageDuringIdentificationEndsWithFallbacks();
    void lostSerialNumberIsAskedAgain();
    void partialLineDuringIdentificationDoesNotHang();

private:
    // Makes an engine that logs to m_log and reports to m_events, so the log must be open before
    // this is called.
    std::unique_ptr<SerialComms> NewEngine();
    // Runs one search and returns its result as text. A null ignore list leaves the one from the
    // parsed options in place.
    std::string Search(const std::vector<std::string>& args, bool extended = false,
                       const std::vector<std::string>* ignore = nullptr);
    QString LogText();
    bool OpenAdapterPort();

    std::unique_ptr<ScriptedAdapter> m_adapter;
    // Uses m_log and m_events, which are declared later and so would be destroyed first. cleanup()
    // therefore releases the engine explicitly while both still exist.
    std::unique_ptr<SerialComms> m_engine;
    std::unique_ptr<QTemporaryDir> m_dir;
    LogFile m_log;
    EventLog m_events;
};

// Runs before each test and each data row. A failed check here returns at once and leaves the
// later members unset, which is why cleanup() tests the engine pointer.
void TestDiscovery::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_adapter = std::make_unique<ScriptedAdapter>();
    std::string error;
    QVERIFY2(m_adapter->Start(&error), error.c_str());
    std::string logError;
    QVERIFY(m_log.Open(m_dir->filePath("debug.txt").toStdString(), &logError));
    // The test object lives through all tests, so events of the one before would otherwise still
    // be counted. No lock is taken, as the earlier engine is gone and the new one is not made yet.
    m_events.events.clear();
    m_engine = NewEngine();
    // Only the port the test names is searched unless a test lists ports itself.
    SetSerialPortListProvider([] { return std::vector<std::string>{}; });
}

void TestDiscovery::cleanup() {
    // The engine is ended before the adapter at the other end of its port goes away and before the
    // log it writes to is closed. Some tests have already ended it, so this can be the second
    // call.
    if (m_engine) m_engine->ShutDown();
    m_engine.reset();
    m_adapter.reset();
    m_log.Close();
    // Takes away the list a test installed, so that its ports are not seen by the next one.
    SetSerialPortListProvider({});
}

std::unique_ptr<SerialComms> TestDiscovery::NewEngine() {
    auto engine = std::make_unique<SerialComms>();
    // The callback runs pending Qt events, so the engine can keep the event loop served when it
    // calls back.
    engine->Initialize([] { QCoreApplication::processEvents(); });
    SetLoggingParameters(*engine, true, &m_log, false, nullptr);
    // The token is not kept: this subscription lasts as long as the engine, and m_events must stay
    // valid until then.
    engine->SubscribeSerialEvent([this](LinkEvent code, const std::string& text) { m_events.Add(code, text); });
    return engine;
}

std::string TestDiscovery::Search(const std::vector<std::string>& args, bool extended,
                                  const std::vector<std::string>* ignore) {
    discovery::SearchOptions options = SearchOptionsFromCommandLine(args);
    // Set after the parsing, so the argument decides about the extended rates whatever the command
    // line options hold.
    options.extendedBaudRates = extended;
    if (ignore) options.portsToIgnore = *ignore;
    return SearchResultText(discovery::Search(*m_engine, options));
}

QString TestDiscovery::LogText() {
    // Without the flush, lines still held in the buffer would be missing from the text read back.
    m_log.Flush();
    QFile f(QString::fromStdString(m_log.Path()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

bool TestDiscovery::OpenAdapterPort() {
    m_engine->SetPortName(m_adapter->Path());
    std::string error;
    // The port is opened only if the rate was accepted, since the second call is skipped after a
    // failure. The error text is dropped; the caller sees only false.
    return m_engine->SetBaudRate(115200, &error) && m_engine->OpenPort(&error);
}

// ---- pure rules ----

void TestDiscovery::libraryRevision_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("expected");
    QTest::newRow("C2 v18") << "s:C2v18" << 18;
    QTest::newRow("CB v20") << "s:CBv20" << 20;
    QTest::newRow("B1 v7") << "s:B1v7" << 7;
    // A well-formed version line, but of the bootloader, which has no library revision. The result
    // is -1, as for a line that cannot be read.
    QTest::newRow("bootloader") << "s:BEv52" << -1;
    QTest::newRow("no number") << "s:C2v" << -1;
    // The digits must reach to the end of the line: this gives -1 and not the 1 that stands before
    // the letter.
    QTest::newRow("not decimal") << "s:C2v1A" << -1;
    QTest::newRow("other platform") << "s:X9v18" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("unsolicited line") << "Lens Connected" << -1;
}

void TestDiscovery::libraryRevision() {
    QFETCH(QString, answer);
    QFETCH(int, expected);
    QCOMPARE(discovery::ParseLibraryRevision(answer.toStdString()), expected);
}

void TestDiscovery::answerKind_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("expected");
    // The enum is carried as an int, which QTest can store and print without a metatype
    // declaration.
    const int adapter = int(discovery::AnswerKind::Adapter);
    const int legacy = int(discovery::AnswerKind::Legacy);
    const int nothing = int(discovery::AnswerKind::Nothing);
    QTest::newRow("version line") << QStringList{"s:C2v18"} << adapter;
    QTest::newRow("s: inside a line") << QStringList{"OK", "xxs:BEv52"} << adapter;
    // The same two lines as in the next row, in the other order, give another kind: whichever
    // recognised line comes first decides.
    QTest::newRow("banner first") << QStringList{"LC-540 Lens Adapter V3", "s:C2v18"} << legacy;
    QTest::newRow("version first") << QStringList{"s:C2v18", "LC-540 Lens Adapter V3"} << adapter;
    // An acknowledgement shows that something answered but not what it is, so it counts the same
    // as silence.
    QTest::newRow("acknowledgements only") << QStringList{"OK", "OK"} << nothing;
    QTest::newRow("none") << QStringList{} << nothing;
}

void TestDiscovery::answerKind() {
    QFETCH(QStringList, lines);
    QFETCH(int, expected);
    std::vector<std::string> v;
    for (const auto& l : lines) v.push_back(l.toStdString());
    QCOMPARE(int(discovery::ClassifyVersionAnswer(v)), expected);
}

void TestDiscovery::openErrorText_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("hint");
    QTest::newRow("permission denied") << "Cannot open /dev/ttyUSB0: Permission denied" << true;
    // The text already names the group, so nothing may be added; a second hint would raise the
    // count checked below to two.
    QTest::newRow("already hinted") << "Cannot open /dev/ttyUSB0: Permission denied (join the 'dialout' group)"
                                    << false;
    QTest::newRow("missing device") << "Cannot open /dev/ttyUSB9: No such file or directory" << false;
}

void TestDiscovery::openErrorText() {
    QFETCH(QString, error);
    QFETCH(bool, hint);
    const QString text = QString::fromStdString(discovery::DescribeOpenError(error.toStdString()));
    // The original error must stay in front unchanged; a hint may only follow it.
    QVERIFY(text.startsWith(error));
    // With a hint expected the group is named exactly once. Otherwise it is named as often as in
    // the error itself: once for the text already hinted, not at all for the missing device.
    QCOMPARE(text.count("dialout"), hint ? 1 : error.count("dialout"));
}

// ---- search ----

void TestDiscovery::foundInFirstAttempt() {
    const std::string path = m_adapter->Path();
    const std::string result = Search({"-p" + path});
    QCOMPARE(QString::fromStdString(result), QString::fromStdString(path + ":115200"));
    QCOMPARE(m_events.Texts(LinkEvent::TryingPort), QStringList{QString::fromStdString(path + ":115200")});
    QCOMPARE(m_events.Texts(LinkEvent::DetectAttempt), QStringList{"1"});
    // The whole list is compared, so an extra, missing or repeated command fails the test as well
    // as a wrong order.
    QCOMPARE(ToQt(m_adapter->Commands()), QStringList({"routeesc,0", "rm 0,1", "tu0", "vs"}));
    QVERIFY(m_engine->DeviceFound());
    // A successful search leaves the port open, so that the caller can go on with the adapter
    // without opening it again.
    QVERIFY(m_engine->IsPortOpen());
    QVERIFY(!m_engine->DetectionRunning());
    QVERIFY(LogText().contains(QString::fromStdString("(Checking port " + path + " at baud 115200)")));
}

void TestDiscovery::recoverySearchSendsExit() {
    const std::string path = m_adapter->Path();
    QCOMPARE(QString::fromStdString(Search({"-recovery", "-p" + path})), QString::fromStdString(path + ":115200"));
    // Compared with a plain search, "ex" is the one addition, and it goes out before the response
    // mode is set and the version is asked.
    QCOMPARE(ToQt(m_adapter->Commands()), QStringList({"routeesc,0", "ex", "rm 0,1", "tu0", "vs"}));
}

void TestDiscovery::versionAnswers_data() {
    QTest::addColumn<QStringList>("answer");  // replies to "vs", "delay|text"
    QTest::addColumn<QString>("expected");    // "found", "Legacy only" or a None text
    QTest::addColumn<QStringList>("attempts");
    QTest::newRow("s: inside the line") << QStringList{"|xx s:C2v18"} << "found" << QStringList{"1"};
    // The version line comes well after a first line: the wait after that first
    // line still lets it in during attempt 1.
    QTest::newRow("version after an early line") << QStringList{"|Ready", "300|s:C2v18"} << "found" << QStringList{"1"};
    QTest::newRow("banner before version line")
        << QStringList{"|LC-540 Lens Adapter V3.2", "|s:C2v18"} << "Legacy only" << QStringList{"1"};
    QTest::newRow("version line before banner")
        << QStringList{"|s:C2v18", "|LC-540 Lens Adapter V3.2"} << "found" << QStringList{"1"};
    // Nothing in attempt 1 but a line that is neither; the answer comes in attempt 2.
    QTest::newRow("second attempt") << QStringList{"|?"} << "found" << QStringList{"1", "2"};
}

void TestDiscovery::versionAnswers() {
    QFETCH(QStringList, answer);
    QFETCH(QString, expected);
    QFETCH(QStringList, attempts);
    const std::string path = m_adapter->Path();
    // The adapter keeps the override until cleanup(), after this function has returned, so the
    // counter is shared and captured by value. It is atomic because the adapter may call the
    // override from another thread.
    auto count = std::make_shared<std::atomic<int>>(0);
    // Depends on the exact name of the row in the data table; renaming it there without changing
    // it here turns the second answer off.
    const bool secondAttempt = QByteArray(QTest::currentDataTag()) == "second attempt";
    m_adapter->SetOverride([=](const std::string& cmd) -> std::optional<std::vector<Reply>> {
        // No value leaves the command to the adapter's model; only the version question is
        // answered from the row.
        if (cmd != "vs") return std::nullopt;
        // In that row the first question gets the row's "?" and the count goes to 1; the second
        // raises it to 2 and gets the version line. In the other rows the counter is not touched.
        if (secondAttempt && ++*count > 1) return std::vector<Reply>{{"s:C2v18"}};
        return Replies(answer);
    });
    // Naming the rate keeps the search to one rate, so the list of attempts cannot be lengthened
    // by a second one.
    const QString result = QString::fromStdString(Search({"-p" + path, "-b", "115200"}));
    const QString portBaud = QString::fromStdString(path + ":115200");
    // "found" stands for the port and rate, which are known only at run time because the pty path
    // changes; the other expected texts are compared as they are.
    QCOMPARE(result, expected == "found" ? portBaud : expected);
    QCOMPARE(m_events.Texts(LinkEvent::DetectAttempt), attempts);
    if (expected == "Legacy only") {
        QCOMPARE(m_events.Texts(LinkEvent::LegacyDevice), QStringList{portBaud});
        // After a legacy find the checker keeps the port open.
        QVERIFY(m_engine->DeviceFound());
    } else {
        QVERIFY(m_events.Texts(LinkEvent::LegacyDevice).isEmpty());
    }
}

void TestDiscovery::noneResultTexts_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no ports") << QStringList{} << "None";
    QTest::newRow("b only") << QStringList{"-b", "9600"} << "None At 9600 Baud";
    // A port given as a number is looked up in the list, which init() left empty, so nothing can
    // be opened.
    QTest::newRow("p number not listed") << QStringList{"-p", "7"} << "None: On Port 7";
    // Here the values are joined to their options, while other rows pass them as separate
    // arguments; both forms must be read alike.
    QTest::newRow("p and b") << QStringList{"-p7", "-b9600"} << "None: On Port 7 At 9600 Baud";
    // A rate the adapter cannot run at is warned about and left out: the
    // usual rates are searched, and the result names none.
    QTest::newRow("b not a rate of the adapter") << QStringList{"-p7", "-b", "12345"} << "None: On Port 7";
}

void TestDiscovery::noneResultTexts() {
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    std::vector<std::string> a;
    for (const auto& s : args) a.push_back(s.toStdString());
    QCOMPARE(QString::fromStdString(Search(a)), expected);
    // The text alone could also come from ports that were tried without success; the missing event
    // shows that none was tried.
    QVERIFY(m_events.Texts(LinkEvent::TryingPort).isEmpty());
    QVERIFY(!m_engine->DeviceFound());
    QVERIFY(!m_engine->DetectionRunning());
}

void TestDiscovery::portOrderAndIgnoreList_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ignoreTwo");
    QTest::addColumn<QString>("expectedPort");  // link name of the port that is found
    QTest::newRow("lowest number first") << QStringList{} << false << "ttySIM2";
    QTest::newRow("ignored port skipped") << QStringList{} << true << "ttySIM10";
    QTest::newRow("p number picks the port") << QStringList{"-p", "10"} << false << "ttySIM10";
    QTest::newRow("p ignores the ignore list") << QStringList{"-p", "2"} << true << "ttySIM2";
}

void TestDiscovery::portOrderAndIgnoreList() {
    QFETCH(QStringList, args);
    QFETCH(bool, ignoreTwo);
    QFETCH(QString, expectedPort);
    // A second adapter that would answer just as well, so the port in the result depends on the
    // order and the ignore list alone.
    ScriptedAdapter other;
    QVERIFY(other.Start());
    const std::string dir = m_dir->path().toStdString();
    const std::string ten = dir + "/ttySIM10";
    const std::string two = dir + "/ttySIM2";
    // The links give the ptys names with chosen numbers. 2 and 10 tell sorting by number from
    // sorting by text, which would put "ttySIM10" first.
    QVERIFY(other.MakeLink(ten));
    QVERIFY(m_adapter->MakeLink(two));
    // Listed ports carry a description with the path in parentheses. The ignore list uses this
    // full form, while events and results show only the path.
    const std::string decoratedTen = "Sim B (" + ten + ")";
    const std::string decoratedTwo = "Sim A (" + two + ")";
    // Delivered with the higher number first; the search sorts them.
    SetSerialPortListProvider([=] { return std::vector<std::string>{decoratedTen, decoratedTwo}; });
    const std::vector<std::string> ignore = {decoratedTwo};
    std::vector<std::string> a;
    for (const auto& s : args) a.push_back(s.toStdString());
    const std::string result = Search(a, false, ignoreTwo ? &ignore : nullptr);
    const std::string expected = dir + "/" + expectedPort.toStdString();
    QCOMPARE(QString::fromStdString(result), QString::fromStdString(expected + ":115200"));
    // One event only: the other port must not be touched, not even before the right one is found.
    QCOMPARE(m_events.Texts(LinkEvent::TryingPort), QStringList{QString::fromStdString(expected + ":115200")});
    // "other" is destroyed when this function returns, before cleanup() runs, so the engine has to
    // let go of its port here.
    m_engine->ShutDown();
}

// A port named by -p that cannot be opened says why, at once: no attempt
// and no answer wait is spent on it, and nothing reaches the device.
void TestDiscovery::unopenablePortSaysWhy_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing path") << "missing"
                                  << "no such device";
    QTest::newRow("held by another program") << "flock"
                                             << "in use by another program";
    QTest::newRow("mode 000") << "mode000"
                              << QString::fromUtf8("permission denied \u2014 add yourself to the dialout group");
}

void TestDiscovery::unopenablePortSaysWhy() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    std::string path = m_adapter->Path();
    int holder = -1;
    if (kind == "missing") path = m_dir->filePath("no-such-tty").toStdString();
    if (kind == "flock") {
        // An flock belongs to the opened file, so this second open in the same process conflicts
        // with the engine's own as another program's would. The descriptor must stay open until
        // both searches are done.
        holder = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
    }
    if (kind == "mode000") QVERIFY(::chmod(path.c_str(), 0) == 0);
    std::string result;
    std::string fullSearch;
    // The same port is also listed, so the search without -p meets the same obstacle as the one
    // that names it.
    SetSerialPortListProvider([=] { return std::vector<std::string>{"Port (" + path + ")"}; });
    // Run where the kernel's permission check applies, also for root.
    QVERIFY(RunWithoutOverrides([&] {
        // Results are stored and compared only after the block, where a failing check can return
        // from the test function itself.
        result = Search({"-p" + path, "-b", "115200"});
        fullSearch = Search({"-b", "115200"});
    }));
    // Mode and lock are put back before the first comparison, because a failing one returns at
    // once and would skip this.
    if (kind == "mode000") ::chmod(path.c_str(), 0620);
    if (holder >= 0) ::close(holder);
    QCOMPARE(QString::fromStdString(result),
             QString::fromStdString("None: On Port " + path + " At 115200 Baud: ") + reason);
    // A full search names only the reason a user can act on, when no port
    // could be opened at all (a port in use is skipped without a word).
    QCOMPARE(QString::fromStdString(fullSearch),
             kind == "mode000" ? QString("None At 115200 Baud: ") + reason : QString("None At 115200 Baud"));
    QVERIFY(m_events.Texts(LinkEvent::DetectAttempt).isEmpty());
    QVERIFY(m_adapter->Commands().empty());
    // The reason in the result is shortened for the user; the log still has to record the failed
    // open.
    QVERIFY(LogText().contains("Error while opening serial port: "));
    QVERIFY(!m_engine->IsPortOpen());
    QVERIFY(!m_engine->DeviceFound());
    // Without a baud option the reason still ends the text, and the port's
    // other rate is not tried either.
    if (kind == "missing") {
        // The two searches above have left their events; without this the count below would
        // include them.
        m_events.events.clear();
        QCOMPARE(QString::fromStdString(Search({"-p" + path})),
                 QString::fromStdString("None: On Port " + path + ": ") + reason);
        // With no rate given, a port that opens but stays silent goes on to the next rate and
        // gives a second event. One event shows that the search stopped at the failed open.
        QCOMPARE(m_events.Texts(LinkEvent::TryingPort).size(), 1);
    }
}

// A search over every listed port opens only those that can be the adapter:
// a console, a port another program holds with flock and one with a live
// lock file are skipped, each with one log line; a lock file whose process is
// gone is no reason to skip. A port that was probed and did not answer keeps
// its terminal settings.
void TestDiscovery::fullSearchLeavesOtherProgramsPortsAlone() {
    const std::string dir = m_dir->path().toStdString();
    // Lock files go to a directory of their own, so the test neither reads nor changes the
    // system's.
    QTemporaryDir lockDir;
    const std::string locks = lockDir.path().toStdString();
    // Four ptys that only record what they receive. Three must stay untouched; the fourth is
    // probed and never answers.
    PtyPeer console, held, locked, silent;
    // Returns the link's path, or an empty string when it cannot be made, so that one check
    // further down covers all four.
    const auto link = [&](const PtyPeer& p, const std::string& name) {
        const std::string path = dir + "/" + name;
        return ::symlink(p.slavePath().c_str(), path.c_str()) == 0 ? path : std::string();
    };
    const std::string consolePath = link(console, "ttyT1");
    const std::string heldPath = link(held, "ttyT2");
    const std::string lockedPath = link(locked, "ttyT3");
    const std::string silentPath = link(silent, "ttyT4");
    // The highest number of the five, so the search has to get past every other port before it
    // reaches the adapter.
    const std::string adapterPath = dir + "/ttyT5";
    QVERIFY(m_adapter->MakeLink(adapterPath));
    QVERIFY(!consolePath.empty() && !heldPath.empty() && !lockedPath.empty() && !silentPath.empty());

    // The console list names the device itself; links are resolved.
    const QString consoleList = m_dir->filePath("consoles");
    {
        QFile f(consoleList);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Entries of the list have no "/dev/" in front, so the first five characters are cut:
        // "/dev/pts/3" is written as "pts/3".
        f.write(QByteArray("tty0 ") + QByteArray::fromStdString(console.slavePath()).mid(5) + "\n");
    }
    const int holder = ::open(heldPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
    const auto writeLock = [&](const std::string& port, int pid) {
        // Lock files hold the process number as text, padded to ten characters, and a line end:
        // 1234 is written with six spaces before it. A complete write is therefore 11 bytes.
        QFile f(QString::fromStdString(UucpLockFilePath(port, locks)));
        return f.open(QIODevice::WriteOnly) && f.write(QByteArray::number(pid).rightJustified(10) + "\n") == 11;
    };
    // Yields the number of a process that has ended. The waitpid matters: until it is collected,
    // an ended child still has its entry and would look alive.
    const pid_t gone = ::fork();
    // Leaves the child at once, without running the exit handlers and destructors it inherited
    // from the test program.
    if (gone == 0) ::_exit(0);
    QVERIFY(gone > 0 && ::waitpid(gone, nullptr, 0) == gone);
    // The parent is certain to be running and is not this process, so its lock has to count as
    // another program's.
    QVERIFY(writeLock(lockedPath, int(::getppid())));
    QVERIFY(writeLock(adapterPath, int(gone)));
    qputenv("TOV_CONSOLE_LIST", consoleList.toUtf8());
    qputenv("TOV_LOCK_DIR", lockDir.path().toUtf8());

    // Will hold the settings the silent port has before the search, for the comparison at the end.
    termios before{};
    {
        const int fd = ::open(silentPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        QVERIFY(::tcgetattr(fd, &before) == 0);
        // Line mode, echo and 9600 baud are settings that a probe in raw mode at 115200 has to
        // change, so a missing restore would show.
        before.c_lflag |= ICANON | ECHO;
        ::cfsetospeed(&before, B9600);
        ::cfsetispeed(&before, B9600);
        QVERIFY(::tcsetattr(fd, TCSANOW, &before) == 0);
        // Read back because tcsetattr reports success even when only some of the changes were
        // made; the comparison needs what is really in force.
        QVERIFY(::tcgetattr(fd, &before) == 0);
        ::close(fd);
    }
    std::vector<std::string> listed;
    // Listed from the highest number to the lowest, so the order of the events also shows that the
    // search sorts.
    for (const auto& p : {adapterPath, silentPath, lockedPath, heldPath, consolePath})
        listed.push_back("Port (" + p + ")");
    SetSerialPortListProvider([=] { return listed; });

    const std::string result = Search({"-b", "115200"});
    ::close(holder);
    // Cleared before the first comparison, since a failing one returns and would leave the
    // variables set for the following tests.
    qunsetenv("TOV_CONSOLE_LIST");
    qunsetenv("TOV_LOCK_DIR");

    QCOMPARE(QString::fromStdString(result), QString::fromStdString(adapterPath + ":115200"));
    // Skipped ports give no event at all; only the silent port and then the adapter's are tried.
    QCOMPARE(m_events.Texts(LinkEvent::TryingPort), QStringList({QString::fromStdString(silentPath + ":115200"),
                                                                 QString::fromStdString(adapterPath + ":115200")}));
    const QString log = LogText();
    // A count of exactly one fails both when the skip is not logged and when it is logged again.
    const auto skipped = [&](const std::string& port, const QString& why) {
        const QString line = QString::fromStdString("(Skipping port " + port + ": ") + why;
        return log.count(line) == 1;
    };
    QVERIFY2(skipped(consolePath, "an active system console)"), qPrintable(log));
    QVERIFY2(skipped(heldPath, "in use by another program)"), qPrintable(log));
    // The expected text stops after the process number, so anything the log adds behind it is left
    // open.
    QVERIFY2(skipped(lockedPath, "in use by another program (process " + QString::number(::getppid())),
             qPrintable(log));
    // Not a single byte may have reached a port that belongs to someone else.
    for (PtyPeer* p : {&console, &held, &locked}) QVERIFY(p->received().empty());
    // Shows that the silent port really was probed; otherwise unchanged settings would prove
    // nothing.
    QVERIFY(!silent.received().empty());

    termios after{};
    const int fd = ::open(silentPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0 && ::tcgetattr(fd, &after) == 0);
    ::close(fd);
    // Compared field by field, as the bytes of the whole structure may include padding and, on
    // some platforms, fields that have no meaning here.
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_oflag, before.c_oflag);
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(::cfgetospeed(&after), ::cfgetospeed(&before));
    QVERIFY(std::equal(after.c_cc, after.c_cc + NCCS, before.c_cc));
    // The adapter's port now carries this program's lock file.
    QFile own(QString::fromStdString(UucpLockFilePath(adapterPath, locks)));
    QVERIFY(own.open(QIODevice::ReadOnly));
    // The file held the number of the ended process before, so the search has replaced the stale
    // lock with its own.
    QCOMPARE(own.readAll().trimmed().toInt(), int(::getpid()));
    // Closing the engine must also remove the lock file, or the port would look taken for as long
    // as this process runs.
    m_engine->ShutDown();
    QVERIFY(!own.exists());
}

void TestDiscovery::adapterAtAnotherBaudFoundOnNextRate() {
    auto model = m_adapter->GetModel();
    // GetModel() is changed as a local value and takes effect only with SetModel(), which is why
    // both are called.
    model.baud = 19200;
    m_adapter->SetModel(model);
    const std::string path = m_adapter->Path();
    QCOMPARE(QString::fromStdString(Search({"-p" + path})), QString::fromStdString(path + ":19200"));
    QCOMPARE(m_events.Texts(LinkEvent::TryingPort),
             QStringList({QString::fromStdString(path + ":115200"), QString::fromStdString(path + ":19200")}));
    // The silent rate uses up all five attempts, and the count starts again at 1 for the next
    // rate, where the first attempt succeeds.
    QCOMPARE(m_events.Texts(LinkEvent::DetectAttempt), QStringList({"1", "2", "3", "4", "5", "1"}));
    QCOMPARE(m_engine->GetBaud(), 19200);
    QVERIFY(m_engine->IsPortOpen());
}

void TestDiscovery::extendedRatesStartHighest() {
    auto model = m_adapter->GetModel();
    model.baud = 230400;
    m_adapter->SetModel(model);
    const std::string path = m_adapter->Path();
    QCOMPARE(QString::fromStdString(Search({"-p" + path}, true)), QString::fromStdString(path + ":230400"));
    // A single event shows that 230400 is tried first; without the extended option a search starts
    // at 115200.
    QCOMPARE(m_events.Texts(LinkEvent::TryingPort), QStringList{QString::fromStdString(path + ":230400")});
}

void TestDiscovery::secondSearchWhileRunningReturnsError() {
    const std::string path = m_adapter->Path();
    std::string nested;
    // The search's events run on the searching thread, like a window handler
    // run from the search's waits; start a second search from there.
    const int token = m_engine->SubscribeSerialEvent([&](LinkEvent code, const std::string&) {
        // The check for an empty text keeps later attempts from starting yet another search once
        // the nested one has returned its result.
        if (code == LinkEvent::DetectAttempt && nested.empty()) {
            nested = SearchResultText(discovery::Search(*m_engine, SearchOptionsFromCommandLine({"-p" + path})));
        }
    });
    const std::string result = Search({"-p" + path});
    // The handler refers to local variables, so it is removed before they go out of scope.
    m_engine->UnsubscribeSerialEvent(token);
    QCOMPARE(QString::fromStdString(nested), QString("Error"));
    // The refused search must not disturb the running one, which still finds the adapter and keeps
    // its port open.
    QCOMPARE(QString::fromStdString(result), QString::fromStdString(path + ":115200"));
    QCOMPARE(m_events.Texts(LinkEvent::TryingPort).size(), 1);
    QVERIFY(m_engine->DeviceFound());
}

void TestDiscovery::shutDownDuringSearchReturnsError() {
    m_adapter->SetOverride(
        [](const std::string&) -> std::optional<std::vector<Reply>> { return std::vector<Reply>{}; });
    const std::string path = m_adapter->Path();
    const int token = m_engine->SubscribeSerialEvent([&](LinkEvent code, const std::string& text) {
        // Ends the engine from inside the running search, at its second attempt, so the search has
        // to notice this on its own way on.
        if (code == LinkEvent::DetectAttempt && text == "2") m_engine->ShutDown();
    });
    const std::string result = Search({"-p" + path});
    m_engine->UnsubscribeSerialEvent(token);
    QCOMPARE(QString::fromStdString(result), QString("Error"));
    // No third attempt follows, and the single port event checked next shows that the other rate
    // is given up too.
    QCOMPARE(m_events.Texts(LinkEvent::DetectAttempt), QStringList({"1", "2"}));
    QCOMPARE(m_events.Texts(LinkEvent::TryingPort).size(), 1);
    QVERIFY(!m_engine->DeviceFound());
    // An engine that is ending takes no further search.
    QCOMPARE(QString::fromStdString(Search({"-p" + path})), QString("Error"));
    QCOMPARE(m_events.Texts(LinkEvent::TryingPort).size(), 1);
}

// ---- identification ----

void TestDiscovery::identification_data() {
    QTest::addColumn<ScriptedAdapter::Model>("model");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<QString>("swrev");
    QTest::addColumn<int>("libraryrevision");
    QTest::addColumn<bool>("nolibrary");
    QTest::addColumn<bool>("endsInBootloader");
    QTest::addColumn<QStringList>("mustSend");  // in this order
    QTest::addColumn<QStringList>("mustNotSend");

    // The model's defaults describe a C2 adapter with library 18 and bootloader 52; the other
    // models are copies with a few fields changed.
    ScriptedAdapter::Model v18;
    QTest::newRow("v18 stays in library") << v18 << false << "52" << 18 << false << false
                                          << QStringList{"vs", "bv", "hv", "sn 1"} << QStringList{"ex", "bl"};
    ScriptedAdapter::Model cb = v18;
    cb.platform = "CB";
    cb.libraryVersion = 21;
    cb.bootVersion = "60";
    QTest::newRow("CB v21") << cb << false << "60" << 21 << false << false << QStringList{"bv"}
                            << QStringList{"ex", "bl"};
    ScriptedAdapter::Model v17 = v18;
    v17.libraryVersion = 17;
    // Library 17 is not asked "bv". The adapter is sent to its bootloader with "ex", asked there
    // for its version, hardware and serial number, and started again with "bl", so it still ends
    // in the library.
    QTest::newRow("v17 through bootloader")
        << v17 << false << "52" << 17 << false << false
        << QStringList{"vs", "ex", "rm 0,1", "vs", "hv", "sn 1", "bl", "vs"} << QStringList{"bv"};
    ScriptedAdapter::Model boot = v18;
    boot.inBootloader = true;
    // Already in the bootloader, so "ex" is not needed, and the bootloader's version comes from
    // the first "vs".
    QTest::newRow("bootloader starts library")
        << boot << false << "52" << 18 << false << false << QStringList{"vs", "hv", "sn 1", "bl", "vs"}
        << QStringList{"ex", "bv"};
    ScriptedAdapter::Model empty = boot;
    empty.hasLibrary = false;
    // "No library found" is one of the answers that end the wait after "bl";
    // the record then shows no library version.
    QTest::newRow("bootloader without library")
        << empty << false << "52" << -1 << false << true << QStringList{"bl"} << QStringList{"ex"};
    // In recovery the adapter is left in its bootloader and "bl" must not be sent. nolibrary is
    // expected to be set, although the revision read beforehand is kept.
    QTest::newRow("recovery v18") << v18 << true << "52" << 18 << true << true << QStringList{"bv", "hv", "sn 1", "ex"}
                                  << QStringList{"bl"};
    QTest::newRow("recovery v17") << v17 << true << "52" << 17 << true << true << QStringList{"ex", "vs", "hv", "sn 1"}
                                  << QStringList{"bl"};
}

void TestDiscovery::identification() {
    QFETCH(ScriptedAdapter::Model, model);
    QFETCH(bool, recovery);
    QFETCH(QString, swrev);
    QFETCH(int, libraryrevision);
    QFETCH(bool, nolibrary);
    QFETCH(bool, endsInBootloader);
    QFETCH(QStringList, mustSend);
    QFETCH(QStringList, mustNotSend);
    m_adapter->SetModel(model);
    QVERIFY(OpenAdapterPort());
    s_controllerInfo info;
    // Set to the opposite of what is expected, so the check below shows that the call itself
    // clears it.
    info.nodevice = true;
    identification::GetBasicInfo(*m_engine, info, recovery);
    QCOMPARE(QString::fromStdString(info.swrev), swrev);
    QCOMPARE(QString::fromStdString(info.hwrev), QString::fromStdString(model.hardware));
    QCOMPARE(QString::fromStdString(info.serialnum), QString::fromStdString(model.serial));
    QCOMPARE(info.libraryrevision, libraryrevision);
    QCOMPARE(info.nolibrary, nolibrary);
    QCOMPARE(info.nodevice, false);
    // "ex" without waiting may still be on its way.
    QTRY_COMPARE_WITH_TIMEOUT(m_adapter->GetModel().inBootloader, endsInBootloader, 2000);

    const QStringList sent = ToQt(m_adapter->Commands());
    // The required commands must appear in this order, but others may stand between them.
    qsizetype from = 0;
    for (const auto& cmd : mustSend) {
        const qsizetype at = sent.indexOf(cmd, from);
        QVERIFY2(at >= 0, qPrintable("missing " + cmd + " in " + sent.join(", ")));
        // Moving past the match makes a repeated command count each time: the three "vs" listed
        // for library 17 need three separate places in what was sent.
        from = at + 1;
    }
    // Searched in the whole list, not only after the last required command.
    for (const auto& cmd : mustNotSend) QVERIFY2(!sent.contains(cmd), qPrintable(cmd + " in " + sent.join(", ")));
}

void TestDiscovery::libraryString() {
    QVERIFY(OpenAdapterPort());
    QCOMPARE(QString::fromStdString(identification::GetLibraryString(*m_engine)), QString("TOV_LC540_C2_V18A"));
    auto model = m_adapter->GetModel();
    model.inBootloader = true;
    m_adapter->SetModel(model);
    // In the bootloader the adapter refuses the question, and the error answer is returned as it
    // came rather than as an empty string.
    QCOMPARE(QString::fromStdString(identification::GetLibraryString(*m_engine)), QString("ERR17"));
    QVERIFY(ToQt(m_adapter->Commands()).contains("lv 1"));
}

void TestDiscovery::garbageDuringIdentificationEndsWithFallbacks() {
    // An adapter that answers every command with noise (bytes above 127 included).
    m_adapter->SetOverride(
        [](const std::string&) -> std::optional<std::vector<Reply>> { return std::vector<Reply>{{"\xff\xfe#~"}}; });
    QVERIFY(OpenAdapterPort());
    // A new record, so the empty texts checked below have not been filled by anything but this
    // call.
    s_controllerInfo info;
    identification::GetBasicInfo(*m_engine, info, false);
    // Noise is no answer: nothing is known of the adapter, and an adapter of
    // which nothing is known is not sent to its bootloader.
    QVERIFY(info.noanswer);
    QCOMPARE(info.libraryrevision, -1);
    QVERIFY(!info.nolibrary);
    QCOMPARE(QString::fromStdString(info.hwrev), QString());
    QCOMPARE(QString::fromStdString(info.serialnum), QString());
    const QStringList sent = ToQt(m_adapter->Commands());
    QVERIFY2(!sent.contains("ex") && !sent.contains("bl"), qPrintable(sent.join(", ")));
}

// The first answer to "sn 1" is lost on the way: it is asked for once more.
void TestDiscovery::lostSerialNumberIsAskedAgain() {
    // Shared and captured by value, because the override stays with the adapter until cleanup().
    auto asked = std::make_shared<std::atomic<int>>(0);
    m_adapter->SetOverride([asked](const std::string& cmd) -> std::optional<std::vector<Reply>> {
        // An empty list means that the command is received but not answered, unlike no value,
        // which hands it to the model. Only the first "sn 1" is lost; the second goes to the
        // model.
        if (cmd == "sn 1" && ++*asked == 1) return std::vector<Reply>{};
        return std::nullopt;
    });
    QVERIFY(OpenAdapterPort());
    s_controllerInfo info;
    identification::GetBasicInfo(*m_engine, info, false);
    QCOMPARE(QString::fromStdString(info.serialnum), QString::fromStdString(m_adapter->GetModel().serial));
    QVERIFY(!info.noanswer);
    // Exactly two: the question is repeated once after the loss and not again after the answer has
    // come.
    QCOMPARE(ToQt(m_adapter->Commands()).count("sn 1"), 2);
}

void TestDiscovery::partialLineDuringIdentificationDoesNotHang() {
    // A v18 library whose answers to "hv" and "sn 1" stop short of their CR.
    m_adapter->SetOverride([](const std::string& cmd) -> std::optional<std::vector<Reply>> {
        // The third member of the reply marks the text as unfinished, so no line end follows and
        // the reader has to give up by time.
        if (cmd == "hv" || cmd == "sn 1") return std::vector<Reply>{{"12", 0, true}};
        return std::nullopt;
    });
    QVERIFY(OpenAdapterPort());
    s_controllerInfo info;
    identification::GetBasicInfo(*m_engine, info, false);
    // The answers that did arrive complete are still used: the library revision and the bootloader
    // version are known although the two questions after them failed.
    QCOMPARE(info.libraryrevision, 18);
    QCOMPARE(QString::fromStdString(info.swrev), QString("52"));
    QVERIFY(!info.nolibrary);
    // The engine must keep working afterwards.
    m_adapter->SetOverride({});
    // Unfinished text may still stand in front of this answer on the same line, so only the last
    // seven characters, the length of "s:C2v18", are compared.
    QCOMPARE(QString::fromStdString(m_engine->AskLine("\rvs", 500).First()).right(7), QString("s:C2v18"));
}

// Provides a QCoreApplication without a display, which the event processing in the engine's
// callback and the timed checks rely on.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "test_discovery.moc"
