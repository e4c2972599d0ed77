// Focus slider figures, with the real main window offscreen connected by a
// real device search to a scripted adapter on a pseudo-terminal, which
// stamps the time each focus position command ("eh...") arrives:
//   latency  from the slider's Scroll handler entry to the focus command
//            read at the far end of the pty, as a ratio to its floor
//            measured in the same run: the same command written straight
//            to a pty from the main thread and read by the same kind of far
//            end. The command goes out on the device runner's thread; the
//            handler returns before it is written. The events come 2 ms
//            apart: a command is 0.8 ms on the line at 115200 baud, and the
//            runner holds the next one back until the line has carried it
//            (so that a drag's positions merge instead of piling up in the
//            port's buffer); events closer together measure the line.
//   drag     a 2 s drag with a pointer move every millisecond: focus commands
//            per second at the far end, and how late a 10 ms timer of the
//            window's event loop fires meanwhile (the window must not lag)
// Usage: bench_lenscontrol [latency|drag]... (default: both)
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QMouseEvent>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "lens/focuscontrol.h"
#include "lens/focusrules.h"
#include "tests/support/formaccess.h"
#include "tests/support/scriptedadapter.h"
#include "tests/support/searchnow.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kEventSpacing = std::chrono::milliseconds(2);

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The adapter's end: counts focus position commands and keeps the arrival
// time of the last. Every other command gets the scripted adapter's own
// answer, so that the search, identification and the poll run as usual.
struct FarEnd {
    ScriptedAdapter adapter;
    std::atomic<long> focusCommands{0};
    std::mutex lock;
    Clock::time_point lastArrival;

    FarEnd() {
        std::string error;
        if (!adapter.Start(&error)) {
            std::fprintf(stderr, "adapter: %s\n", error.c_str());
            std::exit(1);
        }
        adapter.SetOverride([this](const std::string& c) -> std::optional<std::vector<ScriptedAdapter::Reply>> {
            // Only a position ("eh" with its hex position and check digit),
            // not another command that starts with the same letters.
            if (c.rfind("eh", 0) != 0 || c.find(',') == std::string::npos) return std::nullopt;
            {
                std::lock_guard<std::mutex> g(lock);
                lastArrival = Clock::now();
            }
            ++focusCommands;
            return std::vector<ScriptedAdapter::Reply>{};
        });
    }

    // Waits (spinning, as the measured side does) for the next command after
    // `before`; its arrival time, or none after a second.
    std::optional<Clock::time_point> Next(long before, Clock::time_point t0) {
        while (focusCommands == before)
            if (Clock::now() - t0 > std::chrono::seconds(1)) return std::nullopt;
        std::lock_guard<std::mutex> g(lock);
        return lastArrival;
    }
};

// Floor: the same command written straight to a raw pty from this thread.
std::vector<double> RawWriteUs(int n) {
    FarEnd end;
    const int fd = ::open(end.adapter.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", end.adapter.Path().c_str());
        std::exit(1);
    }
    termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        const std::string command = "\r" + FocusCommand((i * 37) % 16384) + "\r";
        const long before = end.focusCommands;
        const auto t0 = Clock::now();
        if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) break;
        if (const auto at = end.Next(before, t0))
            us.push_back(std::chrono::duration<double, std::micro>(*at - t0).count());
        while (Clock::now() - t0 < kEventSpacing) {}
    }
    ::close(fd);
    return us;
}

// The window after a search found the adapter, focus range learned.
std::unique_ptr<MainForm> ConnectedForm(FarEnd& end) {
    auto f = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
    while (!f->StartUpDone()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The search runs on the device runner: waited for with the event loop running.
    SearchNow(f->Core(), {"-p" + end.adapter.Path(), "-b", "115200"});
    if (!f->Core().Device().Connected()) {
        std::fprintf(stderr, "the search did not find the adapter\n");
        std::exit(1);
    }
    f->Core().Focus().SetNeedToLearnStops(false);
    Control<QGroupBox>(*f, "grpFocus")->setEnabled(true);
    f->show();
    return f;
}

void Latency() {
    constexpr int kCommands = 3000;
    const std::vector<double> floorUs = RawWriteUs(kCommands);
    FarEnd end;
    auto f = ConnectedForm(end);
    CustomTrackBar* trk = Control<CustomTrackBar>(*f, "trkFocus");
    std::vector<double> us;
    for (int i = 0; i < kCommands; ++i) {
        trk->SetValue((i * 37) % 16384);
        const long before = end.focusCommands;
        const auto t0 = Clock::now();
        f->trkFocus_Scroll();
        if (const auto at = end.Next(before, t0))
            us.push_back(std::chrono::duration<double, std::micro>(*at - t0).count());
        if (i % 100 == 0) QCoreApplication::processEvents();
        while (Clock::now() - t0 < kEventSpacing) {}
    }
    const double median = Percentile(us, 0.5), floor = Percentile(floorUs, 0.5);
    std::printf(
        "latency   Scroll -> command at the pty's far end: median %.1f us, p99 %.1f us, max %.1f us (%zu of %d)\n",
        median, Percentile(us, 0.99), Percentile(us, 1.0), us.size(), kCommands);
    std::printf("          floor, the command written straight to a pty: median %.1f us, p99 %.1f us: %.2f x\n", floor,
                Percentile(floorUs, 0.99), floor > 0 ? median / floor : 0.0);
    f->close();
}

void Drag() {
    FarEnd end;
    auto f = ConnectedForm(end);
    CustomTrackBar* t = Control<CustomTrackBar>(*f, "trkFocus");
    auto send = [t](QEvent::Type type, int x, Qt::MouseButton b, Qt::MouseButtons bs) {
        QMouseEvent e(type, QPointF(x, 10), t->mapToGlobal(QPointF(x, 10)), b, bs, Qt::NoModifier);
        QApplication::sendEvent(t, &e);
    };
    const int left = t->GetPixelPositionFromValue(0), right = t->GetPixelPositionFromValue(16383);
    send(QEvent::MouseButtonPress, left, Qt::LeftButton, Qt::LeftButton);

    QElapsedTimer clock;
    clock.start();
    int moves = 0;
    QTimer mover;
    mover.setTimerType(Qt::PreciseTimer);
    QObject::connect(&mover, &QTimer::timeout, [&] {
        // Back and forth across the slider, one pixel per move.
        const int span = right - left;
        const int k = moves % (2 * span);
        send(QEvent::MouseMove, left + (k < span ? k : 2 * span - k), Qt::NoButton, Qt::LeftButton);
        ++moves;
    });
    std::vector<double> lateMs;
    qint64 last = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last) lateMs.push_back(std::max(0.0, (now - last) / 1e6 - 10.0));
        last = now;
    });
    const long before = end.focusCommands;
    mover.start(1);
    probe.start(10);
    while (clock.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    mover.stop();
    probe.stop();
    send(QEvent::MouseButtonRelease, left, Qt::LeftButton, Qt::NoButton);
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Let the last commands arrive.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const long sent = end.focusCommands - before;
    std::printf("drag      %d pointer moves in %.2f s: %ld focus commands (%.0f/s)\n", moves, seconds, sent,
                sent / seconds);
    std::printf("          10 ms timer lateness: median %.2f ms, p99 %.2f ms, max %.2f ms (%zu ticks)\n",
                Percentile(lateMs, 0.5), Percentile(lateMs, 0.99), Percentile(lateMs, 1.0), lateMs.size());
    f->close();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keep the user's own settings out of reach.
    const QByteArray config = QByteArray("/tmp/bench_lenscontrol_config_") + QByteArray::number(getpid());
    qputenv("XDG_CONFIG_HOME", config);
    QApplication app(argc, argv);
    std::vector<std::string> which;
    for (int i = 1; i < argc; ++i) which.emplace_back(argv[i]);
    auto wanted = [&](const char* name) {
        return which.empty() || std::find(which.begin(), which.end(), name) != which.end();
    };
    if (wanted("latency")) Latency();
    if (wanted("drag")) Drag();
    return 0;
}
