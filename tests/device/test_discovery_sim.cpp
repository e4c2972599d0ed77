// Device search and identification against tov-adapter-sim.
#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <mutex>

#include "device/discovery.h"
#include "device/identification.h"
#include "device/portnames.h"
#include "device/serialcomms.h"
#include "lens/searchoptions.h"
#include "tests/support/forkedsim.h"

namespace {

// The extended argument is written after the command line is parsed, so it replaces whatever rate
// setting the parser left. Tests that omit it search without the extended rates.
discovery::SearchOptions Options(const CommandLineArgs& args, bool extended = false) {
    discovery::SearchOptions options = SearchOptionsFromCommandLine(args);
    options.extendedBaudRates = extended;
    return options;
}

}  // namespace

// Qt Test calls init() and cleanup() around each data row, so a row gets its own engine, event
// list and simulator process. A test starts the simulator first, because PtyPath() supplies the
// port to search, then runs the search and compares its result and the recorded events.
class TestDiscoverySim : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void search_data();
    void search();
    void portOptionWithoutValueSearchesNoPort_data();
    void portOptionWithoutValueSearchesNoPort();
    void identification_data();
    void identification();

private:
    bool StartSim(const QStringList& args);
    bool RunsBootloader();
    QStringList Texts(LinkEvent code);

    // Started by fork/exec: this test also runs under ThreadSanitizer.
    ForkedSim m_sim;
    std::unique_ptr<SerialComms> m_engine;
    // Guards m_events, which the engine's callback appends to and Texts() reads. init() clears the
    // list without the lock because the new engine, and with it the callback, does not exist yet.
    std::mutex m_lock;
    std::vector<std::pair<LinkEvent, std::string>> m_events;
};

void TestDiscoverySim::init() {
    if (qEnvironmentVariableIsEmpty("TOV_SIM")) QSKIP("TOV_SIM is not set");
    m_events.clear();
    m_engine = std::make_unique<SerialComms>();
    m_engine->Initialize([] { QCoreApplication::processEvents(); });
    m_engine->SubscribeSerialEvent([this](LinkEvent code, const std::string& text) {
        std::lock_guard g(m_lock);
        m_events.emplace_back(code, text);
    });
    // With an empty port list the host's own serial ports stay out of the search, so a test
    // reaches only the port it names with -p or lists through its own provider.
    SetSerialPortListProvider([] { return std::vector<std::string>{}; });
}

// The engine goes first, while the simulator still holds its end of the line and the members used
// by the callback are alive. Resetting the provider keeps one test's port list from reaching the
// next.
void TestDiscoverySim::cleanup() {
    if (m_engine) m_engine->ShutDown();
    m_engine.reset();
    m_sim.Stop();
    SetSerialPortListProvider({});
}

// On failure the simulator's error text goes to the test log and the result is false, which
// callers turn into a test failure with QVERIFY.
bool TestDiscoverySim::StartSim(const QStringList& args) {
    std::vector<std::string> a;
    for (const auto& s : args) a.push_back(s.toStdString());
    std::string error;
    if (m_sim.Start(a, 5000, &error)) return true;
    qWarning("simulator: %s", error.c_str());
    return false;
}

// Returns the texts of one event kind in order of arrival, or an empty list if there were none.
// search() relies on that order when it compares the attempt numbers.
QStringList TestDiscoverySim::Texts(LinkEvent code) {
    std::lock_guard g(m_lock);
    QStringList out;
    for (const auto& [c, t] : m_events)
        if (c == code) out << QString::fromStdString(t);
    return out;
}

// Asks for the version until an answer comes; true when the bootloader gave it.
bool TestDiscoverySim::RunsBootloader() {
    for (int i = 0; i < 5; ++i) {
        m_engine->Ask("\rvs", 300);
        const Answer answer = m_engine->WaitFor("s:", 300);
        // This check has to precede the next one: "s:BEv" also contains "s:", so in the other
        // order a bootloader would be taken for a library.
        if (answer.Contains("s:BEv")) return true;
        if (answer.Contains("s:")) return false;
    }
    // Five tries without an answer also end in false, the same result as an answer from the
    // library.
    return false;
}

void TestDiscoverySim::search_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("expected");  // ":<baud>" after the port, or the whole text
    QTest::addColumn<QStringList>("attempts");
    QTest::newRow("library") << QStringList{} << false << ":115200" << QStringList{"1"};
    QTest::newRow("bootloader") << QStringList{"--bootloader"} << false << ":115200" << QStringList{"1"};
    QTest::newRow("paced") << QStringList{"--pace"} << false << ":115200" << QStringList{"1"};
    QTest::newRow("noise and CR LF") << QStringList{"--garbage", "2", "--crlf"} << false << ":115200"
                                     << QStringList{"1"};
    QTest::newRow("legacy") << QStringList{"--legacy"} << false << "Legacy only" << QStringList{"1"};
    // The simulator talks at 19200 only, so five attempts fail at the first rate and the count
    // starts again at 1 for the next, where the first attempt succeeds.
    QTest::newRow("next normal rate") << QStringList{"--baud", "19200"} << false << ":19200"
                                      << QStringList{"1", "2", "3", "4", "5", "1"};
    // A single attempt shows that the extended search begins with 230400; an earlier rate would
    // have left more attempt numbers, as in the row above.
    QTest::newRow("extended highest rate") << QStringList{"--baud", "230400"} << true << ":230400" << QStringList{"1"};
}

void TestDiscoverySim::search() {
    QFETCH(QStringList, simArgs);
    QFETCH(bool, extended);
    QFETCH(QString, expected);
    QFETCH(QStringList, attempts);
    QVERIFY(StartSim(simArgs));
    const std::string path = m_sim.PtyPath();
    const QString result =
        QString::fromStdString(SearchResultText(discovery::Search(*m_engine, Options({"-p" + path}, extended))));
    // A leading colon marks a suffix: with the port /dev/pts/3, ":19200" becomes
    // "/dev/pts/3:19200". "Legacy only" has no colon and is compared as it stands.
    const QString want = expected.startsWith(':') ? QString::fromStdString(path) + expected : expected;
    QCOMPARE(result, want);
    QCOMPARE(Texts(LinkEvent::DetectAttempt), attempts);
    // The event must appear in the legacy row and be absent from the others. A legacy device still
    // counts as found in the check below.
    QCOMPARE(Texts(LinkEvent::LegacyDevice).isEmpty(), expected != "Legacy only");
    QVERIFY(m_engine->DeviceFound());
}

// "-p" with a missing or empty value (an unset shell variable) must not
// widen the search to every listed port; without "-p" the same list finds
// the adapter.
void TestDiscoverySim::portOptionWithoutValueSearchesNoPort_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");  // the result text; "found" for the simulator's port
    QTest::newRow("no -p") << QStringList{} << "found";
    QTest::newRow("empty") << QStringList{"-p", ""} << "None: no port was given";
    QTest::newRow("last") << QStringList{"-b", "115200", "-p"} << "None At 115200 Baud: no port was given";
    // Here "-b" must not be taken as the port name. The rate in the expected text shows that it
    // was still read as an option.
    QTest::newRow("followed by an option")
        << QStringList{"-p", "-b", "115200"} << "None At 115200 Baud: no port was given";
}

void TestDiscoverySim::portOptionWithoutValueSearchesNoPort() {
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    QVERIFY(StartSim({}));
    const std::string path = m_sim.PtyPath();
    // The next step cuts exactly five characters, so "/dev/pts/3" becomes "pts/3"; another prefix
    // would give a wrong name.
    QVERIFY(path.rfind("/dev/", 0) == 0);
    const std::string name = path.substr(5);
    // The name is captured by value because the provider stays installed until cleanup(), after
    // this function's locals are gone. The search has to pick the port name out of the
    // parentheses.
    SetSerialPortListProvider([name] { return std::vector<std::string>{"Simulated adapter (" + name + ")"}; });
    CommandLineArgs a;
    for (const QString& s : args) a.push_back(s.toStdString());
    const QString result = QString::fromStdString(SearchResultText(discovery::Search(*m_engine, Options(a))));
    if (expected == "found") {
        QCOMPARE(result, QString::fromStdString(name) + ":115200");
    } else {
        QCOMPARE(result, expected);
        // The result text alone would not show that the listed port was left alone; the absence of
        // this event does.
        QVERIFY(Texts(LinkEvent::TryingPort).isEmpty());
    }
}

void TestDiscoverySim::identification_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<QString>("swrev");
    QTest::addColumn<int>("libraryrevision");
    QTest::addColumn<bool>("nolibrary");
    QTest::addColumn<bool>("endsInBootloader");
    QTest::newRow("v18") << QStringList{} << false << "45" << 18 << false << false;
    QTest::newRow("v18 paced") << QStringList{"--pace"} << false << "45" << 18 << false << false;
    QTest::newRow("v17 via bootloader") << QStringList{"--library-version", "17"} << false << "45" << 17 << false
                                        << false;
    // The expected swrev follows the --bootloader-version option, 60 here, and not the library
    // version of 20.
    QTest::newRow("CB v20") << QStringList{"--platform-code",      "CB", "--library-version", "20",
                                           "--bootloader-version", "60"}
                            << false << "60" << 20 << false << false;
    QTest::newRow("bootloader starts library") << QStringList{"--bootloader"} << false << "45" << 18 << false << false;
    // "No library found" and "ERR17" end the wait after "\rbl"; no library
    // version can be read then.
    QTest::newRow("no library") << QStringList{"--bootloader", "--no-library"} << false << "45" << -1 << false << true;
    QTest::newRow("bad library") << QStringList{"--bootloader", "--bad-library"} << false << "45" << -1 << false
                                 << true;
    // In recovery mode nolibrary is expected to be true although a library version is read,
    // whereas the rows without a usable library expect false and -1. The two fields must therefore
    // be checked separately.
    QTest::newRow("recovery v18") << QStringList{} << true << "45" << 18 << true << true;
    QTest::newRow("recovery v17") << QStringList{"--library-version", "17"} << true << "45" << 17 << true << true;
}

void TestDiscoverySim::identification() {
    QFETCH(QStringList, simArgs);
    QFETCH(bool, recovery);
    QFETCH(QString, swrev);
    QFETCH(int, libraryrevision);
    QFETCH(bool, nolibrary);
    QFETCH(bool, endsInBootloader);
    QVERIFY(StartSim(simArgs << "--hw-version"
                             << "4.7"
                             << "--serial"
                             << "31337"));
    const std::string path = m_sim.PtyPath();
    // The search must succeed first, since GetBasicInfo() then talks over the same engine. Fixing
    // the rate with -b keeps other rates out of this test.
    QCOMPARE(QString::fromStdString(SearchResultText(discovery::Search(*m_engine, Options({"-p" + path, "-b115200"})))),
             QString::fromStdString(path + ":115200"));
    s_controllerInfo info;
    identification::GetBasicInfo(*m_engine, info, recovery);
    QCOMPARE(QString::fromStdString(info.swrev), swrev);
    QCOMPARE(QString::fromStdString(info.hwrev), QString("4.7"));
    QCOMPARE(QString::fromStdString(info.serialnum), QString("31337"));
    QCOMPARE(info.libraryrevision, libraryrevision);
    QCOMPARE(info.nolibrary, nolibrary);
    QVERIFY(!info.nodevice);
    // Asks the device itself which program is running after identification, so it must come after
    // GetBasicInfo(), which can move the device between bootloader and library.
    QCOMPARE(RunsBootloader(), endsInBootloader);
}

// Creates a QCoreApplication without needing a display; the processEvents() callback given to the
// engine depends on that object.
QTEST_GUILESS_MAIN(TestDiscoverySim)
#include "test_discovery_sim.moc"
