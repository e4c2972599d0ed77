// The device search over several simulated adapters on ptys, some silent,
// one answering at 19200: side by side it finds what one port after the
// other finds, with the same commands on every port; the last device's port
// goes first and alone; an ignored port is never opened; a stop ends it at once.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <time.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/logsink.h"
#include "device/portnames.h"
#include "device/portsearch.h"
#include "device/serialcomms.h"
#include "lens/searchoptions.h"
#include "tests/support/forkedsim.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kStopBoundMs = 1000;  // the tools slow every thread down
#else
constexpr int kStopBoundMs = 100;
#endif

namespace {

class CollectingSink : public LogSink {
public:
    void Write(const std::string& line, int) override {
        std::lock_guard g(m_lock);
        m_lines.push_back(line);
    }
    std::vector<std::string> Take() {
        std::lock_guard g(m_lock);
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

double MonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A simulator's sent log: each record's kind and text, from `since` on.
std::vector<std::string> SentRecords(const std::string& path, double since, double until = 1e18) {
    std::vector<std::string> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double t = 0;
        std::string rest;
        fields >> t;
        std::getline(fields, rest);
        if (t >= since && t < until) records.push_back(rest.substr(rest.find_first_not_of(' ')));
    }
    return records;
}

std::vector<std::string> Only(const std::vector<std::string>& records, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& r : records)
        if (r.rfind(kind, 0) == 0) out.push_back(r);
    return out;
}

// The commands the debug log says went to each port, with a mark for each
// rate tried: a line of one port's probe carries the port's name in front,
// the engine's own search names the port it checks.
std::map<std::string, std::vector<std::string>> CommandsPerPort(const std::vector<std::string>& log) {
    std::map<std::string, std::vector<std::string>> perPort;
    std::string current;
    for (const std::string& raw : log) {
        std::string port = current;
        std::string line = raw;
        if (line.rfind("(/", 0) == 0 && line.find(") ") != std::string::npos) {
            port = line.substr(1, line.find(") ") - 1);
            line = line.substr(line.find(") ") + 2);
        }
        static const std::string checking = "(Checking port ";
        if (line.rfind(checking, 0) == 0) {
            const size_t at = line.find(" at baud ");
            port = current = line.substr(checking.size(), at - checking.size());
            perPort[port].push_back("rate " + line.substr(at + 9, line.size() - at - 10));
        } else if (line.rfind("Tx>>>:", 0) == 0) {
            std::string command = line.substr(6, line.find("@ time") - 6);
            command.erase(command.find_last_not_of(' ') + 1);
            perPort[port].push_back(command);
        }
    }
    return perPort;
}

}  // namespace

class TestPortSearchSim : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sideBySideFindsTheSameAdapterWithTheSameCommands();
    void lastDevicePortGoesFirstAndAlone();
    void stopEndsTheSearchAtOnce();

private:
    // Simulators at <dir>/simK for K = 1.., each with its sent log <dir>/simK.log.
    bool StartSims(const std::vector<std::vector<std::string>>& argsPerSim);
    std::string Link(size_t k) const { return m_dir->filePath(QString("sim%1").arg(k)).toStdString(); }
    std::string SentLog(size_t k) const { return Link(k) + ".log"; }
    void StopSims();
    QStringList Texts(LinkEvent code);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::vector<std::unique_ptr<ForkedSim>> m_sims;
    std::unique_ptr<SerialComms> m_engine;
    std::shared_ptr<CollectingSink> m_log;
    std::mutex m_lock;
    std::vector<std::pair<LinkEvent, std::string>> m_events;
};

void TestPortSearchSim::init() {
    if (qEnvironmentVariableIsEmpty("TOV_SIM")) QSKIP("TOV_SIM is not set");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_events.clear();
    m_log = std::make_shared<CollectingSink>();
    m_engine = std::make_unique<SerialComms>();
    m_engine->Initialize([] { QCoreApplication::processEvents(); });
    m_engine->SetLogSink(m_log);
    m_engine->SubscribeSerialEvent([this](LinkEvent code, const std::string& text) {
        std::lock_guard g(m_lock);
        m_events.emplace_back(code, text);
    });
}

void TestPortSearchSim::cleanup() {
    if (m_engine) m_engine->ShutDown();
    m_engine.reset();
    StopSims();
    SetSerialPortListProvider({});
}

bool TestPortSearchSim::StartSims(const std::vector<std::vector<std::string>>& argsPerSim) {
    for (size_t k = 1; k <= argsPerSim.size(); ++k) {
        std::vector<std::string> args = argsPerSim[k - 1];
        args.insert(args.end(), {"--link", Link(k), "--sent-log", SentLog(k)});
        auto sim = std::make_unique<ForkedSim>();
        std::string error;
        if (!sim->Start(args, 5000, &error)) {
            qWarning("simulator %zu: %s", k, error.c_str());
            return false;
        }
        m_sims.push_back(std::move(sim));
    }
    return true;
}

void TestPortSearchSim::StopSims() {
    // Their sent logs are complete once they have ended.
    for (auto& sim : m_sims) sim->Stop();
    m_sims.clear();
}

QStringList TestPortSearchSim::Texts(LinkEvent code) {
    std::lock_guard g(m_lock);
    QStringList out;
    for (const auto& [c, t] : m_events)
        if (c == code) out << QString::fromStdString(t);
    return out;
}

// Three silent adapters and one answering at 19200 behind them, with an
// answering one in front that the user ignores: the engine's search, one port
// after the other, and the side-by-side search find the same adapter, and
// each port got the same commands and gave the same answers.
void TestPortSearchSim::sideBySideFindsTheSameAdapterWithTheSameCommands() {
    QVERIFY(StartSims({{}, {"--silent"}, {"--silent"}, {"--silent"}, {"--baud", "19200"}}));
    std::vector<std::string> listed;
    for (size_t k = 1; k <= 5; ++k) listed.push_back("Simulated adapter (" + Link(k) + ")");
    SetSerialPortListProvider([listed] { return listed; });
    discovery::SearchOptions options = SearchOptionsFromCommandLine({});
    options.portsToIgnore = {listed[0]};

    const double sequentialFrom = MonotonicSeconds();
    const SearchResult sequential = discovery::Search(*m_engine, options);
    QCOMPARE(QString::fromStdString(SearchResultText(sequential)), QString::fromStdString(Link(5) + ":19200"));
    m_engine->ClosePort();
    const auto sequentialCommands = CommandsPerPort(m_log->Take());

    const double sideBySideFrom = MonotonicSeconds();
    QElapsedTimer timer;
    timer.start();
    const SearchResult sideBySide = discovery::SearchPorts(*m_engine, options);
    const qint64 sideBySideMs = timer.elapsed();
    QCOMPARE(sideBySide, sequential);
    QVERIFY(m_engine->IsPortOpen());
    QVERIFY(m_engine->DeviceFound());
    QCOMPARE(m_engine->GetBaud(), 19200);
    const auto sideBySideCommands = CommandsPerPort(m_log->Take());
    m_engine->ClosePort();
    StopSims();

    QCOMPARE(sideBySideCommands, sequentialCommands);
    QCOMPARE(sideBySideCommands.size(), size_t(4));
    QCOMPARE(sideBySideCommands.count(Link(1)), size_t(0));
    for (size_t k = 2; k <= 5; ++k) {
        const auto before = SentRecords(SentLog(k), sequentialFrom, sideBySideFrom);
        const auto after = SentRecords(SentLog(k), sideBySideFrom);
        // What each adapter answered, in order; a silent one nothing.
        QCOMPARE(Only(after, "line"), Only(before, "line"));
        QCOMPARE(Only(after, "line").empty(), k != 5);
        // Each was opened (the simulator notes a close only when it lasts a
        // moment, so the opens are not counted).
        QVERIFY(!Only(after, "open").empty());
    }
    // The ignored port was never opened.
    QVERIFY(Only(SentRecords(SentLog(1), 0), "open").empty());
    // Side by side the silent ports cost the time of one of them, not three.
    qInfo("side by side: %lld ms", static_cast<long long>(sideBySideMs));
}

// The last device's port at its rate is tried first and alone: found there,
// no other port of the list hears anything.
void TestPortSearchSim::lastDevicePortGoesFirstAndAlone() {
    QVERIFY(StartSims({{"--silent"}, {"--baud", "19200"}, {"--silent"}}));
    discovery::SearchOptions options = SearchOptionsFromCommandLine({"-p" + Link(1) + "," + Link(2) + "," + Link(3)});
    options.lastDevice = discovery::LastDevice{Link(2), 19200};
    const SearchResult result = discovery::SearchPorts(*m_engine, options);
    QCOMPARE(QString::fromStdString(SearchResultText(result)), QString::fromStdString(Link(2) + ":19200"));
    QCOMPARE(Texts(LinkEvent::TryingPort), QStringList{QString::fromStdString(Link(2) + ":19200")});
    QCOMPARE(Texts(LinkEvent::DetectAttempt), QStringList{"1"});
    m_engine->ClosePort();
    StopSims();
    QVERIFY(Only(SentRecords(SentLog(1), 0), "open").empty());
    QVERIFY(Only(SentRecords(SentLog(3), 0), "open").empty());
    QVERIFY(!Only(SentRecords(SentLog(2), 0), "line").empty());
}

// A stop while the ports are probed ends the search at once, nothing found,
// and the next search can run.
void TestPortSearchSim::stopEndsTheSearchAtOnce() {
    QVERIFY(StartSims({{"--silent"}, {"--silent"}}));
    std::atomic<bool> stop{false};
    discovery::SearchOptions options = SearchOptionsFromCommandLine({"-p" + Link(1) + "," + Link(2)});
    options.stopRequested = [&stop] { return stop.load(); };
    SearchResult result;
    std::atomic<bool> returned{false};
    QElapsedTimer sinceStop;
    std::thread searcher([&] {
        result = discovery::SearchPorts(*m_engine, options);
        returned = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(Texts(LinkEvent::DetectAttempt).contains("2"), 10000);
    sinceStop.start();
    stop = true;
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 10000);
    const qint64 stopMs = sinceStop.elapsed();
    searcher.join();
    QVERIFY2(stopMs <= kStopBoundMs, qPrintable(QString("stopped after %1 ms").arg(stopMs)));
    QCOMPARE(result.outcome, SearchResult::Outcome::NotFound);
    QCOMPARE(QString::fromStdString(result.reason), QStringLiteral("the search was stopped"));
    QVERIFY(!m_engine->DeviceFound());
    QVERIFY(!m_engine->IsPortOpen());
    QCOMPARE(discovery::SearchPorts(*m_engine, SearchOptionsFromCommandLine({"-p", ""})).outcome,
             SearchResult::Outcome::NotFound);
}

QTEST_GUILESS_MAIN(TestPortSearchSim)
#include "test_portsearch_sim.moc"
