// The real main window detecting, naming and polling the lens, offscreen:
// against the simulator (attach and detach at run time, a lens that stops
// answering, the loss after the newer library's keep-alive goes unanswered, an
// older library at 9600 baud) and against a scripted adapter where the exact
// commands and their timing matter (the detection's commands in order, a lens
// removed between two queries, the keep-alive's spacing as the adapter sees
// it, no poll within the hold-off of a user command).
// The poll runs on its own thread, so these also run under ThreadSanitizer.
#include <QtTest>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/serialcomms.h"
#include "lens/focuscontrol.h"
#include "lens/lenssession.h"
#include "tests/support/forkedsim.h"
#include "tests/support/formaccess.h"
#include "tests/support/scriptedadapter.h"
#include "tests/support/searchnow.h"
#include "ui/customcontrols.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

namespace {

using Clock = std::chrono::steady_clock;

// The port is glued to its switch while the baud rate is an argument of its own: a path /dev/pts/3
// gives "-p/dev/pts/3", "-b", "115200".
std::vector<std::string> SearchArgs(const QString& path, int baud = 115200) {
    return {"-p" + path.toStdString(), "-b", std::to_string(baud)};
}

// The fixture list holds known lines for a 24-105mm f/4 lens, so the names checked below do not
// depend on the shipped list. TOV_SOURCE_DIR has to name the source tree; when unset, the path
// starts at /tests.
QString FixtureLensList() {
    return qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/tests/lens/fixtures/lenslist.txt");
}

// A lens behind the scripted adapter: answers the lens queries, records every
// command with the time it arrived.
struct ScriptedLens {
    std::mutex lock;
    bool present = true;
    bool removeAfterFocalRange = false;
    // Only reporting off is still acknowledged: the poll's and every other
    // answer is lost on the way back.
    bool answersLost = false;
    std::vector<std::pair<std::string, Clock::time_point>> received;

    ScriptedAdapter::Override Override() {
        return [this](const std::string& c) -> std::optional<std::vector<ScriptedAdapter::Reply>> {
            using R = std::vector<ScriptedAdapter::Reply>;
            std::lock_guard g(lock);
            received.emplace_back(c, Clock::now());
            if (answersLost) return c == "sm0" || c == "sr0" ? R{{"OK"}} : R{};
            if (c == "lp") return R{{present ? "1" : "0"}};
            if (c == "dz") {
                if (!removeAfterFocalRange) return R{{"24mm,105mm"}};
                // Removed right after answering: the removal line follows.
                present = false;
                removeAfterFocalRange = false;
                return R{{"24mm,105mm"}, {"Lens Disconnected", 5}};
            }
            if (c == "ls") return R{{present ? "24mm,f40,20,f220" : "ERR21"}};
            if (c == "lc") return R{{present ? "1" : "0"}};
            if (c == "fp") return R{{"fmin:250 fmax:8442 current:1000"}};
            if (c == "sr1" || c == "sr0") return R{{"OK"}};
            if (c == "user") return R{};
            return std::nullopt;
        };
    }
    std::vector<std::pair<std::string, Clock::time_point>> Received() {
        std::lock_guard g(lock);
        return received;
    }
    void Clear() {
        std::lock_guard g(lock);
        received.clear();
    }
};

// Times at which the poll count went up, sampled every millisecond by a
// thread of its own: the window thread sleeps up to 10 ms at a time inside
// the test's waits, and the poll no longer waits for it.
class PollWatcher {
public:
    explicit PollWatcher(const LensSession& lens) : m_lens(lens), m_last(lens.PollsSent()) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int now = m_lens.PollsSent();
                if (now != m_last) {
                    m_last = now;
                    std::lock_guard g(m_lock);
                    m_times.push_back(Clock::now());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~PollWatcher() { Stop(); }
    // Before the session goes.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::vector<Clock::time_point> Times() {
        std::lock_guard g(m_lock);
        return m_times;
    }

private:
    const LensSession& m_lens;
    int m_last;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<Clock::time_point> m_times;
    std::thread m_thread;
};

// The simulator as a plain child process (QProcess is out of reach of
// ThreadSanitizer), taking its control lines on a unix socket.
class Sim {
public:
    bool start(const QStringList& args) {
        // The socket lies in this object's own temporary directory, so simulators running side by
        // side do not share a control path.
        m_control = m_dir.filePath(QStringLiteral("control")).toStdString();
        std::vector<std::string> a{"--control", m_control};
        for (const QString& s : args) a.push_back(s.toStdString());
        std::string error;
        if (m_sim.Start(a, 5000, &error)) return true;
        qWarning("simulator did not start: %s", error.c_str());
        return false;
    }
    QString ptyPath() const { return QString::fromStdString(m_sim.PtyPath()); }
    void stop() { m_sim.Stop(); }
    // Sends one control line; true when the simulator answered "ok".
    bool control(const QString& line) {
        // One connection per control line. The call blocks its thread until the answer or the time
        // limit, so the window handles no events meanwhile; its reaction shows once the test runs
        // the event loop again.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copying one byte less than the array holds, into a zeroed struct, keeps the path
        // terminated. A longer path would be cut short.
        std::strncpy(addr.sun_path, m_control.c_str(), sizeof addr.sun_path - 1);
        std::string reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string text = line.toStdString() + "\n";
            // A short or failed write skips the reading, so the reply stays empty and the call
            // returns false.
            if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
                const auto end = Clock::now() + std::chrono::seconds(3);
                char c = 0;
                while (Clock::now() < end && reply.find('\n') == std::string::npos) {
                    // Waits in slices of 50 ms, so the 3 second limit is looked at again even when
                    // nothing arrives.
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 50) > 0 && ::read(fd, &c, 1) == 1) reply += c;
                }
            }
        }
        ::close(fd);
        // The newline is part of the comparison: an answer cut off by the time limit counts as a
        // failure, just as an error text does.
        return reply == "ok\n";
    }

private:
    // Declared before the simulator so that it is destroyed after it: the directory with the
    // control socket is still there while the simulator is shut down.
    QTemporaryDir m_dir;
    ForkedSim m_sim;
    std::string m_control;
};

// Drops the fraction: 199.9 ms counts as 199. Lower limits on these values need a little slack for
// that.
long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

class TestLensSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void detectionCommandsInOrderAndChooser();
    void lensRemovedBetweenQueriesEndsQuietly();
    void missingLensListNamesLensByItsReadings();
    void attachAndDetachAtRunTime();
    void newerLibraryKeepAliveOncePerInterval();
    void newerLibraryKeepAliveAndLossAfterSilence();
    void olderLibraryAt9600PollsStatus();
    void reportingOffAtShutDownAfterAPollLoss();
    void noPollWithinHoldOffOfUserCommands();
    void flagsAndUartReportsOnTheWindow();

private:
    // Returns a window whose start-up has finished, since the constructor alone does not get it
    // there. A timeout is just a warning: the QtTest check macros return without a value and
    // cannot be used in a function that returns one.
    std::unique_ptr<MainForm> MakeForm() {
        std::vector<std::string> args{"-noautodetect"};
        // Logging is opt-in. The file takes the name of the running test, for example
        // attachAndDetachAtRunTime.txt, so one test's log does not overwrite another's.
        if (!qEnvironmentVariable("TOV_TEST_LOGDIR").isEmpty())
            args.insert(args.end(), {"-logdir" + qEnvironmentVariable("TOV_TEST_LOGDIR").toStdString(), "-debugfile",
                                     std::string(QTest::currentTestFunction()) + ".txt"});
        auto form = std::make_unique<MainForm>(args);
        // Start-up runs in the event loop.
        if (!QTest::qWaitFor([&] { return form->StartUpDone(); }, 10000)) qWarning("start-up did not finish");
        return form;
    }
    // Call this before the search: model and override go in after the adapter has started, which
    // works because no window sends to it yet. The version picks the poll under test: 19 gives the
    // keep-alive "lc" once a second, 17 the status query "ls" every 100 ms at 115200 baud.
    bool StartScripted(ScriptedAdapter& adapter, ScriptedLens& lens, int libraryVersion) {
        std::string error;
        if (!adapter.Start(&error)) {
            qWarning("%s", error.c_str());
            return false;
        }
        ScriptedAdapter::Model m;
        m.libraryVersion = libraryVersion;
        m.libraryName = "Canon LC-540 Library v" + std::to_string(libraryVersion);
        adapter.SetModel(m);
        adapter.SetOverride(lens.Override());
        return true;
    }

    QTemporaryDir m_configHome;
    Sim m_sim;
    std::unique_ptr<MainForm> m_form;
};

void TestLensSession::initTestCase() {
    QVERIFY(m_configHome.isValid());
    QVERIFY2(!qEnvironmentVariable("TOV_SIM").isEmpty(), "TOV_SIM names the simulator");
    // Has to come before the first window is built, so that settings are looked up in the
    // temporary directory and not in the home of whoever runs the tests. If a check above fails,
    // QtTest skips the test functions.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
}

void TestLensSession::cleanup() {
    // The window goes before the simulator, so its poll is not left talking to a port whose other
    // end has gone. Tests that dropped the window themselves lose nothing by the second reset, and
    // stop() also runs after tests that started no simulator.
    m_form.reset();
    m_sim.stop();
}

void TestLensSession::detectionCommandsInOrderAndChooser() {
    ScriptedLens lens;  // outlives the adapter's thread, which calls it
    ScriptedAdapter adapter;
    QVERIFY(StartScripted(adapter, lens, 19));
    m_form = MakeForm();
    MainForm& f = *m_form;
    f.Core().SetLensListPath(FixtureLensList());
    SearchNow(f.Core(), SearchArgs(QString::fromStdString(adapter.Path())));
    QVERIFY(f.Core().Device().Connected());

    // Reporting off, the lens queries, the focus range, reporting on again.
    QStringList sent;
    for (const auto& [c, t] : lens.Received())
        if (c != "lc") sent << QString::fromStdString(c);
    const qsizetype lp = sent.indexOf(QStringLiteral("lp"));
    QVERIFY2(lp >= 2, qPrintable(sent.join(' ')));
    QCOMPARE(sent.mid(lp - 2, 11),
             (QStringList{"sm0", "sr0", "lp", "dz", "ls", "fp", "mm0", "se9,2", "sm29", "gs", "sr1"}));

    // Two lines of the list match: the chooser offers both in file order.
    QCOMPARE(Control<QComboBox>(f, "cmbLenses")->count(), 2);
    QCOMPARE(Control<QComboBox>(f, "cmbLenses")->itemText(0), QStringLiteral("Lens 24-105mm f/4 L First"));
    QCOMPARE(Control<QComboBox>(f, "cmbLenses")->itemText(1), QStringLiteral("Lens 24-105mm f/4 L Second"));
    QCOMPARE(Control<QComboBox>(f, "cmbLenses")->currentIndex(), 0);
    QVERIFY(!Control<QComboBox>(f, "cmbLenses")->isHidden());
    QVERIFY(!Control<QLabel>(f, "lblChooseLens")->isHidden());
    QCOMPARE(Control<QLabel>(f, "lblChooseLens")->text(), QStringLiteral("<--- Choose Lens"));
    QVERIFY(Control<QLineEdit>(f, "txtLensType")->isHidden());
    QCOMPARE(f.windowTitle(), QStringLiteral("TOV Device Interface - ( SN:00012345, Lens 24-105mm f/4 L First)"));
    QCOMPARE(QString::fromStdString(f.Core().Lens()->CurrentLensName()), QStringLiteral("Lens 24-105mm f/4 L First"));
    QVERIFY(Control<CustomButton>(f, "cmdCollimateLens")->isEnabled());  // the first line carries "c:1"
    QVERIFY(Control<QGroupBox>(f, "grpFocus")->isEnabled());
    QVERIFY(Control<QGroupBox>(f, "grpAperture")->isEnabled());
    QVERIFY(f.Core().Lens()->PollEnabled());
    QCOMPARE(f.Core().Focus().FocusRange(), QStringLiteral("fmin:250 fmax:8442 current:1000"));
    QCOMPARE(QString::fromStdString(f.Core().Lens()->Candidates().at(0).parameters),
             QStringLiteral("pa:18 pb:-3 pc:366 c:1"));

    // The user picks the other lens.
    Control<QComboBox>(f, "cmbLenses")->setCurrentIndex(1);
    QCOMPARE(QString::fromStdString(f.Core().Lens()->CurrentLensName()), QStringLiteral("Lens 24-105mm f/4 L Second"));
    QCOMPARE(Control<QLineEdit>(f, "txtLensType")->text(), QStringLiteral("Lens 24-105mm f/4 L Second"));
    QCOMPARE(f.windowTitle(), QStringLiteral("TOV Device Interface - ( SN:00012345, Lens 24-105mm f/4 L Second)"));
    QVERIFY(!Control<CustomButton>(f, "cmdCollimateLens")->isEnabled());
    m_form.reset();
}

void TestLensSession::lensRemovedBetweenQueriesEndsQuietly() {
    ScriptedLens lens;  // outlives the adapter's thread, which calls it
    ScriptedAdapter adapter;
    lens.removeAfterFocalRange = true;
    QVERIFY(StartScripted(adapter, lens, 17));
    m_form = MakeForm();
    MainForm& f = *m_form;
    f.Core().SetLensListPath(FixtureLensList());
    QStringList shown;
    QObject watching;
    connect(Control<QLineEdit>(f, "txtLensType"), &QLineEdit::textChanged, &watching,
            [&](const QString& t) { shown << t; });

    SearchNow(f.Core(), SearchArgs(QString::fromStdString(adapter.Path())));
    QVERIFY(f.Core().Device().Connected());
    // The removal line runs a detection of its own, which finds no lens.
    QTRY_COMPARE_WITH_TIMEOUT(Control<QLineEdit>(f, "txtLensType")->text(), QStringLiteral("No Lens Present."), 5000);
    QCOMPARE(f.windowTitle(), QStringLiteral("TOV Device Interface - ( SN:00012345, No Lens )"));
    QVERIFY(!f.Core().Lens()->LensError());
    QVERIFY(!f.Core().Lens()->LensConnected());
    QVERIFY(!f.Core().Lens()->PollEnabled());
    for (const QString& t : shown) QVERIFY2(!t.contains(QStringLiteral("problem")), qPrintable(t));
    m_form.reset();
}

void TestLensSession::missingLensListNamesLensByItsReadings() {
    ScriptedLens lens;
    ScriptedAdapter adapter;
    QVERIFY(StartScripted(adapter, lens, 17));
    m_form = MakeForm();
    MainForm& f = *m_form;
    f.Core().SetLensListPath(QStringLiteral("/nonexistent/Canon EF Lens List.txt"));
    SearchNow(f.Core(), SearchArgs(QString::fromStdString(adapter.Path())));
    QCOMPARE(Control<QLineEdit>(f, "txtLensType")->text(), QStringLiteral("24-105mm f/4"));
    QCOMPARE(QString::fromStdString(f.Core().Lens()->CurrentLensName()), QStringLiteral("24-105mm f/4"));
    QCOMPARE(f.windowTitle(), QStringLiteral("TOV Device Interface - ( SN:00012345, 24-105mm f/4)"));
    QVERIFY(Control<QComboBox>(f, "cmbLenses")->isHidden());
    QVERIFY(!Control<CustomButton>(f, "cmdCollimateLens")->isEnabled());
    QVERIFY(f.Core().Lens()->PollEnabled());
    m_form.reset();
}

void TestLensSession::attachAndDetachAtRunTime() {
    QVERIFY(m_sim.start({"--platform", "new", "--lens", "zoom"}));
    m_form = MakeForm();
    MainForm& f = *m_form;  // with the shipped lens list beside the program
    SearchNow(f.Core(), SearchArgs(m_sim.ptyPath()));
    QVERIFY(f.Core().Device().Connected());
    const QString sn = Control<QLineEdit>(f, "txtSerialNum")->text();
    QCOMPARE(f.windowTitle(),
             QStringLiteral("TOV Device Interface - ( SN:%1, Canon EF 24-105mm f/4 L IS USM)").arg(sn));
    QVERIFY(Control<QGroupBox>(f, "grpFocus")->isEnabled());

    QVERIFY(m_sim.control(QStringLiteral("detach")));
    QTRY_COMPARE_WITH_TIMEOUT(Control<QLineEdit>(f, "txtLensType")->text(), QStringLiteral("No Lens Present."), 3000);
    QCOMPARE(f.windowTitle(), QStringLiteral("TOV Device Interface - ( SN:%1, No Lens )").arg(sn));
    QVERIFY(!Control<QGroupBox>(f, "grpFocus")->isEnabled());
    QVERIFY(!Control<QGroupBox>(f, "grpAperture")->isEnabled());
    QVERIFY(!f.Core().Lens()->LensConnected());
    QVERIFY(Control<QComboBox>(f, "cmbLenses")->isHidden());

    QVERIFY(m_sim.control(QStringLiteral("attach prime")));
    QTRY_COMPARE_WITH_TIMEOUT(f.windowTitle(),
                              QStringLiteral("TOV Device Interface - ( SN:%1, Canon EF 50mm f/1.8 STM)").arg(sn), 5000);
    QVERIFY(Control<QGroupBox>(f, "grpFocus")->isEnabled());
    QVERIFY(f.Core().Lens()->LensConnected());
    QVERIFY(
        !Control<QComboBox>(f, "cmbLenses")->isHidden());  // the older f/1.8 primes share its focal length and aperture
    QVERIFY(f.Core().Lens()->PollEnabled());

    // A lens that stops answering the adapter.
    QVERIFY(m_sim.control(QStringLiteral("lenserror on")));
    QVERIFY(m_sim.control(QStringLiteral("attach zoom")));
    QTRY_COMPARE_WITH_TIMEOUT(Control<QLineEdit>(f, "txtLensType")->text(),
                              QStringLiteral("There is a problem communicating with the lens: ERR3"), 5000);
    QVERIFY(f.Core().Lens()->LensError());
    QVERIFY(!f.Core().Lens()->PollEnabled());
    m_form.reset();
}

void TestLensSession::newerLibraryKeepAliveOncePerInterval() {
    ScriptedLens lens;  // outlives the adapter's thread, which calls it
    ScriptedAdapter adapter;
    QVERIFY(StartScripted(adapter, lens, 19));
    m_form = MakeForm();
    MainForm& f = *m_form;
    f.Core().SetLensListPath(FixtureLensList());
    SearchNow(f.Core(), SearchArgs(QString::fromStdString(adapter.Path())));
    QVERIFY(f.Core().Device().NewLibraryFeatures());
    QCOMPARE(f.Core().Lens()->PollIntervalMs(), 1000);

    // Timed where the adapter receives them. The next keep-alive is armed
    // only once the answer to the last one is in, so the adapter sees two
    // keep-alives at least one interval apart however loaded the machine is;
    // a clock read on the window thread would add that thread's own delays.
    lens.Clear();
    const auto keepAlives = [&] {
        std::vector<Clock::time_point> times;
        for (const auto& [c, t] : lens.Received())
            if (c == "lc") times.push_back(t);
        return times;
    };
    QTRY_VERIFY_WITH_TIMEOUT(keepAlives().size() >= 5, 10000);
    const std::vector<Clock::time_point> times = keepAlives();
    for (std::size_t i = 1; i < times.size(); ++i) {
        const Clock::duration gap = times[i] - times[i - 1];
        QVERIFY2(gap >= std::chrono::milliseconds(1000) && gap <= std::chrono::milliseconds(1500),
                 qPrintable(QString::number(Ms(gap))));
    }
    QCOMPARE(f.Core().Lens()->MissedPolls(), 0);
    m_form.reset();
}

void TestLensSession::newerLibraryKeepAliveAndLossAfterSilence() {
    QVERIFY(m_sim.start({"--platform", "new", "--lens", "zoom"}));
    m_form = MakeForm();
    MainForm& f = *m_form;
    SearchNow(f.Core(), SearchArgs(m_sim.ptyPath()));
    QVERIFY(f.Core().Device().NewLibraryFeatures());
    QCOMPARE(f.Core().Lens()->PollIntervalMs(), 1000);
    QCOMPARE(f.Core().Lens()->MaxMissedPolls(), 3);

    // The adapter hangs: four unanswered polls later the window says so.
    const int before = f.Core().Lens()->PollsSent();
    QVERIFY(m_sim.control(QStringLiteral("silent on")));
    QTRY_COMPARE_WITH_TIMEOUT(Control<QLineEdit>(f, "txtLibraryName")->text(),
                              QStringLiteral("Lost Communications with Device!"), 10000);
    QVERIFY(!f.Core().Device().Connected());
    QVERIFY(!f.Core().Lens()->PollEnabled());
    QVERIFY(!Control<QGroupBox>(f, "grpFocus")->isEnabled());
    QVERIFY(Control<QLineEdit>(f, "txtLensType")->text().isEmpty());
    const int sentWhileSilent = f.Core().Lens()->PollsSent() - before;
    QVERIFY2(sentWhileSilent == 4 || sentWhileSilent == 5, qPrintable(QString::number(sentWhileSilent)));

    // Once it answers again, the next search finds it.
    QVERIFY(m_sim.control(QStringLiteral("silent off")));
    SearchNow(f.Core(), SearchArgs(m_sim.ptyPath()));
    QVERIFY(f.Core().Device().Connected());
    QCOMPARE(Control<QLineEdit>(f, "txtLibraryName")->text(), QStringLiteral("Canon LC-540 Library v2.13"));
    QVERIFY(f.Core().Lens()->PollEnabled());
    QVERIFY(f.windowTitle().endsWith(QStringLiteral(", Canon EF 24-105mm f/4 L IS USM)")));
    m_form.reset();
}

void TestLensSession::reportingOffAtShutDownAfterAPollLoss() {
    ScriptedLens lens;
    ScriptedAdapter adapter;
    QVERIFY(StartScripted(adapter, lens, 19));
    m_form = MakeForm();
    MainForm& f = *m_form;
    SearchNow(f.Core(), SearchArgs(QString::fromStdString(adapter.Path())));
    QVERIFY(f.Core().Device().NewLibraryFeatures());
    {
        std::lock_guard g(lens.lock);
        lens.answersLost = true;
    }
    QTRY_COMPARE_WITH_TIMEOUT(Control<QLineEdit>(f, "txtLibraryName")->text(),
                              QStringLiteral("Lost Communications with Device!"), 10000);
    // The adapter still reports; the window closes while the engine looks
    // for the unit now and then.
    adapter.Send("%:0400");
    QTest::qWait(50);
    lens.Clear();
    f.close();
    QTRY_VERIFY_WITH_TIMEOUT(f.ShutDownDone(), 5000);
    QStringList sent;
    for (const auto& [c, t] : lens.Received()) sent << QString::fromStdString(c);
    QVERIFY2(sent.size() >= 2, qPrintable(sent.join(' ')));
    QCOMPARE(sent.mid(sent.size() - 2), (QStringList{"sm0", "sr0"}));
    QVERIFY2(sent.count("sm0") == 1 && sent.count("sr0") == 1, qPrintable(sent.join(' ')));
}

void TestLensSession::olderLibraryAt9600PollsStatus() {
    QVERIFY(m_sim.start({"--library-version", "17", "--baud", "9600", "--lens", "zoom"}));
    m_form = MakeForm();
    MainForm& f = *m_form;
    SearchNow(f.Core(), SearchArgs(m_sim.ptyPath(), 9600));
    QVERIFY(f.Core().Device().Connected());
    QVERIFY(!f.Core().Device().NewLibraryFeatures());
    QCOMPARE(f.Core().Lens()->PollIntervalMs(), 200);
    QCOMPARE(f.Core().Lens()->MaxMissedPolls(), 10);

    PollWatcher watch(*f.Core().Lens());
    QTRY_VERIFY_WITH_TIMEOUT(watch.Times().size() >= 8, 8000);
    watch.Stop();
    const std::vector<Clock::time_point> times = watch.Times();
    long long total = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const long long gap = Ms(times[i] - times[i - 1]);
        QVERIFY2(gap >= 195, qPrintable(QString::number(gap)));
        total += gap;
    }
    const long long mean = total / static_cast<long long>(times.size() - 1);
    QVERIFY2(mean < 350, qPrintable(QString::number(mean)));
    QCOMPARE(f.Core().Lens()->MissedPolls(), 0);
    m_form.reset();
}

void TestLensSession::noPollWithinHoldOffOfUserCommands() {
    ScriptedLens lens;  // outlives the adapter's thread, which calls it
    ScriptedAdapter adapter;
    QVERIFY(StartScripted(adapter, lens, 17));
    m_form = MakeForm();
    MainForm& f = *m_form;
    f.Core().SetLensListPath(FixtureLensList());
    SearchNow(f.Core(), SearchArgs(QString::fromStdString(adapter.Path())));
    QVERIFY(f.Core().Lens()->PollEnabled());
    QCOMPARE(f.Core().Lens()->PollIntervalMs(), 100);

    // The user drags a slider right after the detection: a command every
    // 40 ms for a second and a half.
    lens.Clear();
    f.Core().Lens()->RestartBackgroundQueryStopwatch();
    f.Core().Engine().SendCommandWithNoResponse("\ruser");
    QElapsedTimer drag;
    drag.start();
    QTimer user;
    connect(&user, &QTimer::timeout, this, [&] {
        f.Core().Lens()->RestartBackgroundQueryStopwatch();
        f.Core().Engine().SendCommandWithNoResponse("\ruser");
    });
    user.start(40);
    QTRY_VERIFY_WITH_TIMEOUT(drag.elapsed() >= 1500, 3000);
    user.stop();
    const int afterDrag = f.Core().Lens()->PollsSent();
    QTRY_VERIFY_WITH_TIMEOUT(f.Core().Lens()->PollsSent() > afterDrag, 2000);

    const auto received = lens.Received();
    Clock::time_point lastUser{};
    int users = 0, polls = 0;
    for (const auto& [c, t] : received) {
        if (c == "user") {
            lastUser = t;
            ++users;
        } else if (c == "ls" && users > 0) {
            ++polls;
            QVERIFY2(Ms(t - lastUser) >= 195, qPrintable(QString::number(Ms(t - lastUser))));
        }
    }
    QVERIFY(users >= 20);
    QVERIFY(polls >= 1);  // the poll came back after the drag
    m_form.reset();
}

void TestLensSession::flagsAndUartReportsOnTheWindow() {
    m_form = MakeForm();
    MainForm& f = *m_form;
    QVERIFY(Control<QLabel>(f, "lblManualFocus")->isHidden());

    // No adapter is connected: report lines go straight into the handler. The digits are
    // hexadecimal, so 0024 is 0x24, with bits 2 and 5 set.
    f.Core().Lens()->SpontaneousResponseHandler("#:0024");
    QCOMPARE(f.Core().Lens()->Flags(), 0x24u);
    QCOMPARE(Control<QLabel>(f, "lblRA0State")->text(), QStringLiteral("High"));
    QCOMPARE(Control<QLabel>(f, "lblRA1State")->text(), QStringLiteral("Low"));
    QVERIFY(Control<CustomRadioButton>(f, "rdbRA0High")->isChecked());
    QVERIFY(Control<CustomRadioButton>(f, "rdbRA1Low")->isChecked());
    QVERIFY(!Control<QLabel>(f, "lblManualFocus")->isHidden());
    QCOMPARE(Control<QLabel>(f, "lblManualFocus")->text(), QStringLiteral("Lens is Currently in Manual Focus Mode!"));
    QVERIFY(f.Core().Focus().NeedToLearnStops());
    QVERIFY(!f.GpioUpdatesDisabled());

    // Malformed values and prefixes in the middle of a line change nothing.
    for (const char* bad : {"#:zz", "#:", "x #:000F"}) {
        // The earlier value makes a mistake visible: a failed conversion stored as 0 would clear
        // 0x24, and taking the prefix in mid-line would give 0xF and turn RA0 into an input.
        f.Core().Lens()->SpontaneousResponseHandler(bad);
        QCOMPARE(f.Core().Lens()->Flags(), 0x24u);
        QVERIFY(Control<CustomRadioButton>(f, "rdbRA0High")->isChecked());
    }

    // 0xF sets bits 0 to 3 and clears bit 5. An input still shows its level, so RA1 reads High
    // while its Input button is checked.
    f.Core().Lens()->SpontaneousResponseHandler("#:000F");
    QVERIFY(Control<CustomRadioButton>(f, "rdbRA0Input")->isChecked());
    QVERIFY(Control<CustomRadioButton>(f, "rdbRA1Input")->isChecked());
    QCOMPARE(Control<QLabel>(f, "lblRA1State")->text(), QStringLiteral("High"));
    QVERIFY(Control<QLabel>(f, "lblManualFocus")->isHidden());

    f.Core().Lens()->SpontaneousResponseHandler("ut:roll");
    f.Core().Lens()->SpontaneousResponseHandler("ut:roll");
    // The two "roll" reports add up: 131000 is 2 x 65500.
    QCOMPARE(f.Core().Lens()->UartTestTotalizer(), 131000);
    f.Core().Lens()->SpontaneousResponseHandler("ut:100:0:0");
    // A report with figures in place of "roll" leaves the total alone, and the "ut:" lines do not
    // touch the flags word.
    QCOMPARE(f.Core().Lens()->UartTestTotalizer(), 131000);
    QCOMPARE(f.Core().Lens()->Flags(), 0xFu);
}

// Supplies main() with a QApplication, which the widgets need, and runs the private slots in the
// order they are declared.
QTEST_MAIN(TestLensSession)
#include "test_lenssession_thread.moc"
