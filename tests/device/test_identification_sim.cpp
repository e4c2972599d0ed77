// Identification of the simulated adapter over a link that is slow, noisy or
// goes quiet half-way: the identity read must be the adapter's own, and the
// adapter must only be taken into its bootloader when its library is too old
// to report that identity itself.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <mutex>

#include "device/discovery.h"
#include "device/identification.h"
#include "device/logsink.h"
#include "device/portnames.h"
#include "device/serialcomms.h"
#include "lens/searchoptions.h"
#include "tests/support/forkedsim.h"

namespace {

// The commands written to the port, as the adapter receives them (without
// the CRs they begin with), from the engine's transmit log lines.
class SentCommands : public LogSink {
public:
    void Write(const std::string& line, int level) override {
        (void)level;
        static const std::string tx = "Tx>>>:";
        std::lock_guard g(m_lock);
        m_all.push_back(line);
        if (line.compare(0, tx.size(), tx) != 0) return;
        std::string text = line.substr(tx.size());
        const size_t stamp = text.find("@ time:");
        if (stamp != std::string::npos) text.erase(stamp);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        m_sent.push_back(text);
    }
    QStringList Sent() {
        std::lock_guard g(m_lock);
        QStringList out;
        for (const auto& s : m_sent) out << QString::fromStdString(s);
        return out;
    }
    int Count(const QString& command) { return static_cast<int>(Sent().count(command)); }
    bool Logged(const std::string& part) {
        std::lock_guard g(m_lock);
        for (const auto& l : m_all)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    void Clear() {
        std::lock_guard g(m_lock);
        m_sent.clear();
        m_all.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_sent;
    std::vector<std::string> m_all;
};

}  // namespace

class TestIdentificationSim : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void slowLink_data();
    void slowLink();
    void noiseAroundAnswers_data();
    void noiseAroundAnswers();
    void hangAfterSearchAnswer();
    void stopDuringHangSendsNothing();
    void laterThanEverySearchWait();

private:
    bool StartSim(const QStringList& args);
    std::string Search();
    bool RunsBootloader();

    ForkedSim m_sim;  // fork/exec: this test also runs under ThreadSanitizer
    std::unique_ptr<SerialComms> m_engine;
    std::shared_ptr<SentCommands> m_log;
};

void TestIdentificationSim::init() {
    if (qEnvironmentVariableIsEmpty("TOV_SIM")) QSKIP("TOV_SIM is not set");
    m_log = std::make_shared<SentCommands>();
    m_engine = std::make_unique<SerialComms>();
    m_engine->SetLogSink(m_log);
    m_engine->Initialize([] { QCoreApplication::processEvents(); });
    SetSerialPortListProvider([] { return std::vector<std::string>{}; });
}

void TestIdentificationSim::cleanup() {
    if (m_engine) m_engine->ShutDown();
    m_engine.reset();
    m_sim.Stop();
    SetSerialPortListProvider({});
}

bool TestIdentificationSim::StartSim(const QStringList& args) {
    std::vector<std::string> a;
    for (const auto& s : args) a.push_back(s.toStdString());
    std::string error;
    if (m_sim.Start(a, 5000, &error)) return true;
    qWarning("simulator: %s", error.c_str());
    return false;
}

std::string TestIdentificationSim::Search() {
    discovery::SearchOptions options = SearchOptionsFromCommandLine({"-p" + m_sim.PtyPath(), "-b115200"});
    return SearchResultText(discovery::Search(*m_engine, options));
}

// Asks for the version until an answer comes; true when the bootloader gave it.
bool TestIdentificationSim::RunsBootloader() {
    for (int i = 0; i < 5; ++i) {
        m_engine->Ask("\rvs", 300);
        const Answer answer = m_engine->WaitFor("s:", 300);
        if (answer.Contains("s:BEv")) return true;
        if (answer.Contains("s:")) return false;
    }
    return false;
}

// Every answer late by the same time, as over a radio bridge or a loaded hub:
// each adapter kind comes out as itself, and only the library that cannot
// report the bootloader's version is taken into the bootloader for it. The
// same holds when the user's extra wait is longer than the adapter takes to
// answer the library's start: that answer then comes while the start command
// is still being sent, as it does whenever the search measured the link as
// slower than it is.
void TestIdentificationSim::slowLink_data() {
    QTest::addColumn<QStringList>("kind");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("extensionMs");
    QTest::addColumn<QString>("swrev");
    QTest::addColumn<int>("libraryrevision");
    QTest::addColumn<bool>("nolibrary");
    QTest::addColumn<bool>("enterBootloader");  // "ex" must be sent
    QTest::addColumn<bool>("endsInBootloader");
    for (const int delay : {0, 50, 100, 300}) {
        const QByteArray d = QByteArray::number(delay) + " ms";
        QTest::newRow("v18, " + d) << QStringList{} << delay << 0 << "45" << 18 << false << false << false;
        QTest::newRow("v17 through the bootloader, " + d)
            << QStringList{"--library-version", "17"} << delay << 0 << "45" << 17 << false << true << false;
        QTest::newRow("bootloader only, " + d)
            << QStringList{"--bootloader", "--no-library"} << delay << 0 << "45" << -1 << false << false << true;
    }
    // Later than the search's first waits: an earlier attempt's answer comes
    // in a later attempt, and the link's lateness is the last query's.
    QTest::newRow("v18, 500 ms") << QStringList{} << 500 << 0 << "45" << 18 << false << false << false;
    QTest::newRow("v17 through the bootloader, 500 ms")
        << QStringList{"--library-version", "17"} << 500 << 0 << "45" << 17 << false << true << false;
    QTest::newRow("bootloader only, 500 ms")
        << QStringList{"--bootloader", "--no-library"} << 500 << 0 << "45" << -1 << false << false << true;
    QTest::newRow("v18, 1000 ms") << QStringList{} << 1000 << 0 << "45" << 18 << false << false << false;
    for (const int delay : {0, 50}) {
        const QByteArray d = QByteArray::number(delay) + " ms, 150 ms extra wait";
        QTest::newRow("v17 through the bootloader, " + d)
            << QStringList{"--library-version", "17"} << delay << 150 << "45" << 17 << false << true << false;
        QTest::newRow("bootloader only, " + d)
            << QStringList{"--bootloader", "--no-library"} << delay << 150 << "45" << -1 << false << false << true;
    }
}

void TestIdentificationSim::slowLink() {
    QFETCH(QStringList, kind);
    QFETCH(int, delayMs);
    QFETCH(int, extensionMs);
    QFETCH(QString, swrev);
    QFETCH(int, libraryrevision);
    QFETCH(bool, nolibrary);
    QFETCH(bool, enterBootloader);
    QFETCH(bool, endsInBootloader);
    QVERIFY(StartSim(kind << "--delay" << QString::number(delayMs) << "--hw-version"
                          << "4.7"
                          << "--serial"
                          << "31337"));
    QCOMPARE(QString::fromStdString(Search()), QString::fromStdString(m_sim.PtyPath() + ":115200"));
    // However late the link, its lateness is measured in full: every wait
    // of the connection gives the adapter that much more.
    if (delayMs >= 100)
        QVERIFY2(m_engine->LinkLatencyMs() >= delayMs, qPrintable(QString::number(m_engine->LinkLatencyMs())));
    m_engine->SetTimeoutExtension(static_cast<uint32_t>(extensionMs));
    s_controllerInfo info;
    identification::GetBasicInfo(*m_engine, info, false);
    const QStringList sent = m_log->Sent();
    QCOMPARE(QString::fromStdString(info.swrev), swrev);
    QCOMPARE(QString::fromStdString(info.hwrev), QString("4.7"));
    QCOMPARE(QString::fromStdString(info.serialnum), QString("31337"));
    QCOMPARE(info.libraryrevision, libraryrevision);
    QCOMPARE(info.nolibrary, nolibrary);
    QVERIFY(!info.noanswer);
    QVERIFY2(sent.contains("ex") == enterBootloader, qPrintable(sent.join(" | ")));
    // The bootloader is left again only when it was entered for the queries
    // or found running.
    QCOMPARE(sent.contains("bl"), enterBootloader || kind.contains("--bootloader"));
    // The library's start was answered, whenever the answer came: it was
    // not given up on and then guessed at.
    QVERIFY(!m_log->Logged("Timed out waiting for and of strings"));
    QCOMPARE(RunsBootloader(), endsInBootloader);
}

// Lines of noise before, between and after the answers are no answers.
void TestIdentificationSim::noiseAroundAnswers_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("swrev");
    QTest::addColumn<int>("libraryrevision");
    QTest::newRow("v18, noise before every line") << QStringList{"--garbage", "1"} << "45" << 18;
    QTest::newRow("v18, noise before every 2nd line") << QStringList{"--garbage", "2"} << "45" << 18;
    QTest::newRow("v18, noise and a slow link") << QStringList{"--garbage", "3", "--delay", "100"} << "45" << 18;
    QTest::newRow("v17, noise before every 2nd line")
        << QStringList{"--garbage", "2", "--library-version", "17"} << "45" << 17;
    QTest::newRow("newer platform, noise before every 3rd line")
        << QStringList{"--garbage", "3", "--platform", "new"} << "52" << 113;
}

void TestIdentificationSim::noiseAroundAnswers() {
    QFETCH(QStringList, simArgs);
    QFETCH(QString, swrev);
    QFETCH(int, libraryrevision);
    QVERIFY(StartSim(simArgs << "--hw-version"
                             << "4.7"
                             << "--serial"
                             << "31337"));
    QCOMPARE(QString::fromStdString(Search()), QString::fromStdString(m_sim.PtyPath() + ":115200"));
    s_controllerInfo info;
    identification::GetBasicInfo(*m_engine, info, false);
    QCOMPARE(QString::fromStdString(info.swrev), swrev);
    QCOMPARE(QString::fromStdString(info.hwrev), QString("4.7"));
    QCOMPARE(QString::fromStdString(info.serialnum), QString("31337"));
    QCOMPARE(info.libraryrevision, libraryrevision);
    QVERIFY(!info.nolibrary);
    QVERIFY2(m_log->Sent().contains("ex") == (libraryrevision < 18), qPrintable(m_log->Sent().join(" | ")));
    QCOMPARE(QString::fromStdString(identification::GetLibraryString(*m_engine)).startsWith("Canon LC-540 Library v"),
             true);
    // What was dropped is in the log for whoever reads it.
    QVERIFY(m_log->Logged("does not fit"));
}

// An adapter that answers the search and then hangs: identification gives up
// soon, says why, and never tries the bootloader on it.
void TestIdentificationSim::hangAfterSearchAnswer() {
    QVERIFY(StartSim({"--silent-after", "250"}));
    QCOMPARE(QString::fromStdString(Search()), QString::fromStdString(m_sim.PtyPath() + ":115200"));
    QElapsedTimer clock;
    clock.start();
    s_controllerInfo info;
    identification::GetBasicInfo(*m_engine, info, false);
    const qint64 ms = clock.elapsed();
    QVERIFY(info.noanswer);
    QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
    const QStringList sent = m_log->Sent();
    QVERIFY2(!sent.contains("ex") && !sent.contains("bl"), qPrintable(sent.join(" | ")));
}

// Once the program is told to stop, the hung adapter gets nothing more.
void TestIdentificationSim::stopDuringHangSendsNothing() {
    QVERIFY(StartSim({"--silent-after", "250"}));
    QCOMPARE(QString::fromStdString(Search()), QString::fromStdString(m_sim.PtyPath() + ":115200"));
    m_log->Clear();
    // Requested from a window event during one of identification's waits, as
    // a stop signal is handled; the queries are all sent from this thread, so
    // none is on its way out at that moment.
    QStringList sent;
    bool requested = false;
    QTimer::singleShot(600, [&] {
        m_engine->RequestShutDown();
        sent = m_log->Sent();
        requested = true;
    });
    s_controllerInfo info;
    identification::GetBasicInfo(*m_engine, info, false);
    QVERIFY(requested);
    QVERIFY(!sent.isEmpty());
    QCOMPARE(m_log->Sent(), sent);
    m_engine->Ask("\rvs", 100);
    m_engine->SendCommandWithNoResponse("\rgs");
    QCOMPARE(m_log->Sent(), sent);
}

// Answers later than the search's last wait: not found, but the reason says
// how late it answered and what helps.
void TestIdentificationSim::laterThanEverySearchWait() {
    QVERIFY(StartSim({"--delay", "5000"}));
    discovery::SearchOptions options = SearchOptionsFromCommandLine({"-p" + m_sim.PtyPath(), "-b115200"});
    const SearchResult late = discovery::Search(*m_engine, options);
    QCOMPARE(late.outcome, SearchResult::Outcome::NotFound);
    const QString reason = QString::fromStdString(late.reason);
    QVERIFY2(reason.startsWith("the adapter answers ") && reason.endsWith(" ms late; try -addlatency"),
             qPrintable(reason));
    const int ms = reason.section(' ', 3, 3).toInt();
    QVERIFY2(ms >= 5000, qPrintable(reason));
    QVERIFY(!m_engine->IsPortOpen());
}

QTEST_GUILESS_MAIN(TestIdentificationSim)
#include "test_identification_sim.moc"
