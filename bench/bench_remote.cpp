// The control API's figures, with the real main window offscreen connected
// by a real device search to a scripted adapter (and lens) on a
// pseudo-terminal, which stamps the time each focus position command
// ("eh...") arrives, and the control server listening on 127.0.0.1:
//   latency  a WebSocket client on a thread of its own sends {"cmd":"focus"}:
//            from its send to the command read at the pty's far end (median,
//            p99), beside the slider's path (the Scroll handler to the far
//            end) and the floor (the command written straight to a pty),
//            all measured in the same run
//   flood    the adapter reports focus positions at N lines a second for 5 s
//            while 10 clients watch: events per second each client gets (at
//            most 60 batches a second by design), the last report's delay to
//            the clients, and how late a 10 ms timer of the window's event
//            loop fires, beside the same flood with no client
// Usage: bench_remote [latency|flood]... [--rate N] (default: both, 2000 lines/s)
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "device/protocol.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/focusrules.h"
#include "lens/lenssession.h"
#include "remote/controlserver.h"
#include "tests/support/formaccess.h"
#include "tests/support/scriptedadapter.h"
#include "tests/support/searchnow.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

namespace {

using Clock = std::chrono::steady_clock;

// Takes a copy, since it sorts. The index is p times the size, rounded down and held to the last
// element: with 10 values, 0.5 picks index 5, the sixth smallest, and 1.0 gives 10, which becomes
// 9, the largest. An empty list yields 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A zoom lens behind the scripted adapter (detection, poll, moves taken
// without an answer); focus positions counted with the arrival of the last.
struct FarEnd {
    ScriptedAdapter adapter;
    // Atomic because Next polls it without the lock while the override raises it.
    std::atomic<long> focusCommands{0};
    std::mutex lock;
    // Guarded by lock. It is written before focusCommands goes up, so a reader that sees the new
    // count finds a stamp at least as recent.
    Clock::time_point lastArrival;

    FarEnd() {
        std::string error;
        if (!adapter.Start(&error)) {
            std::fprintf(stderr, "adapter: %s\n", error.c_str());
            std::exit(1);
        }
        adapter.SetOverride([this](const std::string& c) -> std::optional<std::vector<ScriptedAdapter::Reply>> {
            using Replies = std::vector<ScriptedAdapter::Reply>;
            // The comma picks out the commands that carry a position. An "eh" without one falls
            // through to the later branch, which neither counts it nor stamps a time.
            if (c.rfind("eh", 0) == 0 && c.find(',') != std::string::npos) {
                {
                    std::lock_guard<std::mutex> g(lock);
                    lastArrival = Clock::now();
                }
                // Must stay after the stamp: Next wakes on this count, and the other way round it
                // could return the time of the command before.
                ++focusCommands;
                return Replies{};
            }
            if (c == "lp" || c == "lc") return Replies{{"1"}};
            if (c == "dz") return Replies{{"24mm,105mm"}};
            if (c == "ls") return Replies{{"24mm,f40,20,f220"}};
            if (c == "fp") return Replies{{"fmin:0 fmax:16383 current:0"}};
            if (c == "la") return Replies{{"DONE:LA", 300}};
            if (c.rfind("eh", 0) == 0 || c == "gs") return Replies{};
            if (c.rfind("ma", 0) == 0 || c == "in" || c.rfind("sm", 0) == 0 || c.rfind("sr", 0) == 0 ||
                c.rfind("se9", 0) == 0 || c.rfind("mm", 0) == 0)
                return Replies{{"OK"}};
            return std::nullopt;
        });
    }

    // Waits until the count differs from `before`, then returns the stamp taken on arrival, so the
    // loop's own polling delay stays out of the figure. The caller must read `before` ahead of
    // sending. With `pump` the calling thread's events are processed while it waits; without it
    // the loop just spins. Nothing within a second of t0 gives nullopt, and the callers then leave
    // that sample out.
    std::optional<Clock::time_point> Next(long before, Clock::time_point t0, bool pump) {
        while (focusCommands == before) {
            if (pump) QCoreApplication::processEvents();
            if (Clock::now() - t0 > std::chrono::seconds(1)) return std::nullopt;
        }
        std::lock_guard<std::mutex> g(lock);
        return lastArrival;
    }
};

// Measures the floor with a FarEnd of its own and no window: each command is written to the pty,
// and the next goes out only after Next has seen this one arrive or given up.
std::vector<double> RawWriteUs(int n) {
    FarEnd end;
    const int fd = ::open(end.adapter.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) std::exit(1);
    termios tio;
    tcgetattr(fd, &tio);
    // Raw mode keeps the terminal layer from altering the bytes on their way, the carriage returns
    // above all.
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        // 37 shares no factor with 16384, so no position repeats within the 2000 commands. The
        // values wrap: i = 442 gives 16354 and i = 443 gives 7.
        const std::string command = "\r" + FocusCommand((i * 37) % 16384) + "\r";
        const long before = end.focusCommands;
        const auto t0 = Clock::now();
        if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) break;
        if (const auto at = end.Next(before, t0, false)) us.push_back(Us(*at - t0));
    }
    ::close(fd);
    return us;
}

// Runs start-up, the search and the wait for the lens controls by pumping events here, with up to
// 10 s for the controls. `end` has to outlive the form, so callers declare it first and it is
// destroyed last.
std::unique_ptr<MainForm> ConnectedForm(FarEnd& end) {
    auto f = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect", "-control", "0"});
    while (!f->StartUpDone()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    SearchNow(f->Core(), {"-p" + end.adapter.Path(), "-b", "115200"});
    QElapsedTimer t;
    t.start();
    while ((!f->Core().Lens() || !f->Core().Lens()->State().controlsEnabled) && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!f->Core().Device().Connected() || !f->ControlServer().State().listening) {
        std::fprintf(stderr, "no adapter or no control server\n");
        std::exit(1);
    }
    f->Core().Focus().SetNeedToLearnStops(false);
    f->show();
    return f;
}

// WebSocket clients on a thread of their own, as another program would be.
class Clients : public QObject {
public:
    Clients(int n, const QString& url, const QString& token) {
        // The object moves first, so that the lambda below runs on the new thread. The sockets are
        // created there because a QObject child must live in the thread of its parent.
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            this,
            [this, n, url, token] {
                for (int i = 0; i < n; ++i) {
                    auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
                    m_sockets.push_back(s);
                    // Opening a socket only starts the connection. The hello goes out once it is
                    // up, which is after the constructor has returned, so callers need WaitReady
                    // before they send or count.
                    connect(s, &QWebSocket::connected, this, [this, s, token] {
                        s->sendTextMessage(QStringLiteral(R"({"cmd":"hello","token":"%1"})").arg(token));
                    });
                    connect(s, &QWebSocket::textMessageReceived, this, [this, i](const QString& text) {
                        // These are plain text matches that rely on JSON without a space after the
                        // colon. Only focus events are parsed, for their position.
                        if (text.contains(QLatin1String("\"type\":\"reply\"")) &&
                            text.contains(QLatin1String("\"hello\"")))
                            ++m_ready;
                        if (text.contains(QLatin1String("\"event\":\"focus\""))) {
                            std::lock_guard<std::mutex> g(m_lock);
                            ++m_events[std::size_t(i)];
                            m_lastEvent = Clock::now();
                            m_lastRaw = QJsonDocument::fromJson(text.toUtf8()).object().value("raw").toInt();
                        }
                    });
                }
                // Sized before any socket is opened, since the message handler indexes it by
                // client number.
                m_events.assign(std::size_t(n), 0);
                for (QWebSocket* s : m_sockets) s->open(QUrl(url));
            },
            Qt::BlockingQueuedConnection);
    }
    // The sockets are deleted on the thread they live in, and that has to come before quit: the
    // blocking call needs a running event loop there to carry it out.
    ~Clients() override {
        QMetaObject::invokeMethod(
            this,
            [this] {
                for (QWebSocket* s : m_sockets) delete s;
                m_sockets.clear();
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    int Ready() const { return m_ready; }
    // Sends a focus command from the first client; the time just before it went.
    Clock::time_point SendFocus(int raw) {
        Clock::time_point t0;
        QMetaObject::invokeMethod(
            this,
            [this, raw, &t0] {
                t0 = Clock::now();
                m_sockets[0]->sendTextMessage(QStringLiteral(R"({"cmd":"focus","raw":%1})").arg(raw));
            },
            Qt::BlockingQueuedConnection);
        return t0;
    }
    std::vector<long> Events() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    std::pair<Clock::time_point, int> LastEvent() {
        std::lock_guard<std::mutex> g(m_lock);
        return {m_lastEvent, m_lastRaw};
    }

private:
    QThread m_thread;
    std::vector<QWebSocket*> m_sockets;
    std::atomic<int> m_ready{0};
    // Guards the event figures below, which the client thread writes and the benchmark's thread
    // reads.
    std::mutex m_lock;
    std::vector<long> m_events;
    // One time and one position for all clients together: whichever client got a focus event last
    // has set them.
    Clock::time_point m_lastEvent;
    // Flood sends positions from 100 up, so this start value cannot be taken for the last report.
    int m_lastRaw = -1;
};

// Keeps the calling thread's events running while the clients connect and say hello, for 10 s at
// most.
bool WaitReady(Clients& c, int n) {
    QElapsedTimer t;
    t.start();
    while (c.Ready() < n && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return c.Ready() >= n;
}

// Takes the floor first, then the slider and the API on one and the same form. Commands that did
// not arrive in time are missing from the percentiles, and the printed "of" count shows how many.
void Latency() {
    constexpr int kCommands = 2000;
    const std::vector<double> floorUs = RawWriteUs(kCommands);
    FarEnd end;
    auto f = ConnectedForm(end);
    CustomTrackBar* trk = Control<CustomTrackBar>(*f, "trkFocus");

    std::vector<double> sliderUs;
    for (int i = 0; i < kCommands; ++i) {
        // The value is set before the clock starts, so only the Scroll handler and the way to the
        // far end are timed.
        trk->SetValue((i * 37) % 16384);
        const long before = end.focusCommands;
        const auto t0 = Clock::now();
        f->trkFocus_Scroll();
        if (const auto at = end.Next(before, t0, false)) sliderUs.push_back(Us(*at - t0));
        // Lets the window handle its pending events now and then, outside the timed stretch.
        if (i % 100 == 0) QCoreApplication::processEvents();
    }

    Clients client(1, f->ControlServer().State().url, f->ControlServer().Token());
    if (!WaitReady(client, 1)) std::exit(1);
    std::vector<double> apiUs;
    for (int i = 0; i < kCommands; ++i) {
        // Read before the send, because the command may arrive before SendFocus returns. A count
        // read later could already include it, and Next would wait in vain.
        const long before = end.focusCommands;
        const auto t0 = client.SendFocus((i * 41 + 7) % 16384);
        // The window's event loop runs meanwhile, as it does in the program.
        if (const auto at = end.Next(before, t0, true)) apiUs.push_back(Us(*at - t0));
    }
    const double floor = Percentile(floorUs, 0.5);
    std::printf("latency   API focus command -> bytes at the pty's far end: median %.1f us, p99 %.1f us (%zu of %d)\n",
                Percentile(apiUs, 0.5), Percentile(apiUs, 0.99), apiUs.size(), kCommands);
    std::printf(
        "          slider Scroll -> bytes at the far end:             median %.1f us, p99 %.1f us (%zu of %d)\n",
        Percentile(sliderUs, 0.5), Percentile(sliderUs, 0.99), sliderUs.size(), kCommands);
    std::printf("          floor, written straight to a pty:                  median %.1f us, p99 %.1f us\n", floor,
                Percentile(floorUs, 0.99));
    f->close();
}

struct FloodFigures {
    // How far each gap between two timer firings went beyond 10 ms.
    std::vector<double> lateMs;
    long lines = 0;
    double seconds = 0;
};

// The adapter sends focus reports at `rate` a second for `seconds` while a
// 10 ms timer measures the window's event loop.
FloodFigures Flood(FarEnd& end, int rate, double seconds) {
    std::atomic<bool> stop{false};
    std::atomic<long> lines{0};
    std::thread sender([&] {
        const auto t0 = Clock::now();
        long n = 0;
        while (!stop) {
            const auto due = t0 + std::chrono::microseconds(static_cast<long long>(1e6 * double(n) / rate));
            while (Clock::now() < due && !stop) std::this_thread::sleep_for(std::chrono::microseconds(100));
            // Positions run from 100 to 16099 and then start over. When the stop comes during the
            // wait above, this one more line is still sent, and counted.
            end.adapter.Send(TovProtocol::FocusReport(int(n % 16000) + 100));
            ++n;
            lines = n;
        }
    });
    FloodFigures r;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // The first firing only sets the start. After that a gap of 12.5 ms records 2.5, and one
        // of 9.8 ms records 0, not a negative value.
        if (last) r.lateMs.push_back(std::max(0.0, (now - last) / 1e6 - 10.0));
        last = now;
    });
    probe.start(10);
    while (clock.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    stop = true;
    // Joined before the count is read, since the sender may still add a line after the stop. It
    // also uses locals of this function.
    sender.join();
    probe.stop();
    r.lines = lines;
    r.seconds = clock.nsecsElapsed() / 1e9;
    return r;
}

// Floods the same form twice, first without clients as the baseline, then with them watching.
void FloodBench(int rate) {
    constexpr int kClients = 10;
    constexpr double kSeconds = 5;
    FarEnd end;
    auto f = ConnectedForm(end);

    const FloodFigures alone = Flood(end, rate, kSeconds);
    std::printf(
        "flood     %ld focus reports in %.1f s (%.0f/s), no client: 10 ms timer late median %.2f ms, p99 "
        "%.2f ms, max %.2f ms\n",
        alone.lines, alone.seconds, alone.lines / alone.seconds, Percentile(alone.lateMs, 0.5),
        Percentile(alone.lateMs, 0.99), Percentile(alone.lateMs, 1.0));

    Clients clients(kClients, f->ControlServer().State().url, f->ControlServer().Token());
    if (!WaitReady(clients, kClients)) {
        std::fprintf(stderr, "the clients were not let in\n");
        std::exit(1);
    }
    // Events the clients got on joining are taken off through this snapshot.
    const std::vector<long> before = clients.Events();
    const FloodFigures watched = Flood(end, rate, kSeconds);
    const auto floodEnd = Clock::now();
    // Repeats the sender's formula for the last line, whose number is one below the count: 10000
    // lines end at 9999 + 100 = 10099.
    const int lastSent = int((watched.lines - 1) % 16000) + 100;
    // The last report reaches the window, then every client.
    QElapsedTimer t;
    t.start();
    // Pumps on until that position has come through, or for 5 s. The text printed at the end tells
    // the two outcomes apart.
    while (clients.LastEvent().second != lastSent && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const auto [lastAt, lastRaw] = clients.LastEvent();
    const std::vector<long> after = clients.Events();
    std::vector<double> perClient;
    for (int i = 0; i < kClients; ++i) perClient.push_back(double(after[i] - before[i]) / watched.seconds);
    std::printf(
        "          %d clients watching: %.0f reports/s; focus events per client %.1f/s (min %.1f, max %.1f), "
        "%.0f/s in all\n",
        kClients, watched.lines / watched.seconds, Percentile(perClient, 0.5), Percentile(perClient, 0.0),
        Percentile(perClient, 1.0), std::accumulate(perClient.begin(), perClient.end(), 0.0));
    std::printf(
        "          10 ms timer late median %.2f ms, p99 %.2f ms, max %.2f ms; the last report at a client "
        "%.1f ms after the flood%s\n",
        Percentile(watched.lateMs, 0.5), Percentile(watched.lateMs, 0.99), Percentile(watched.lateMs, 1.0),
        std::chrono::duration<double, std::milli>(lastAt - floodEnd).count(),
        lastRaw == lastSent ? "" : " (never: the last event was an older position)");
    f->close();
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is built, which picks the platform then. A platform
    // already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The process id keeps runs at the same time apart, and the two variables below point settings
    // and runtime files away from the user's own.
    const QByteArray base = QByteArray("/tmp/bench_remote_") + QByteArray::number(getpid());
    qputenv("XDG_CONFIG_HOME", base + "/config");
    qputenv("XDG_RUNTIME_DIR", base + "/run");
    ::mkdir(base.constData(), 0700);
    ::mkdir((base + "/run").constData(), 0700);
    QApplication app(argc, argv);
    std::vector<std::string> which;
    int rate = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rate" && i + 1 < argc)
            rate = std::max(1, std::atoi(argv[++i]));
        else
            which.emplace_back(argv[i]);
    }
    // With no names given, both benchmarks run. `--rate 5000` alone still means both, because the
    // option and its value are not added to the names.
    auto wanted = [&](const char* name) {
        return which.empty() || std::find(which.begin(), which.end(), name) != which.end();
    };
    if (wanted("latency")) Latency();
    if (wanted("flood")) FloodBench(rate);
    return 0;
}
