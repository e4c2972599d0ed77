// Focus slider figures, with the real main window offscreen and its engine on
// a pseudo-terminal whose far end this program reads:
//   latency  from the slider's Scroll handler entry to the focus command's
//            last byte readable at the far end (goal: median below 1 ms, p99
//            below 5 ms)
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
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/serialcomms.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

namespace {

using Clock = std::chrono::steady_clock;

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        termios tio{};
        cfmakeraw(&tio);
        char name[256] = {};
        if (openpty(&master, &slave, name, &tio, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        path = name;
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The window as a found adapter leaves it, on the given pty.
std::unique_ptr<MainForm> ConnectedForm(const Pty& pty) {
    auto f = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
    while (!f->StartUpDone()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::string error;
    if (!f->m_serialComms->OpenPort(pty.path, 115200, &error)) {
        std::fprintf(stderr, "open: %s\n", error.c_str());
        std::exit(1);
    }
    f->m_deviceConnected = true;
    f->m_needToLearnStops = false;
    f->grpFocus->setEnabled(true);
    f->show();
    return f;
}

void Latency() {
    Pty pty;
    auto f = ConnectedForm(pty);
    std::vector<double> us;
    char buf[256];
    for (int i = 0; i < 3000; ++i) {
        f->trkFocus->SetValue((i * 37) % 16384);
        const auto t0 = Clock::now();
        f->trkFocus_Scroll();
        // "ehXXXX,C" and its CR.
        size_t got = 0;
        while (got < 9) {
            pollfd p{pty.master, POLLIN, 0};
            poll(&p, 1, 1000);
            const ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0) got += static_cast<size_t>(n);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (i % 100 == 0) QCoreApplication::processEvents();
    }
    std::printf("latency   Scroll -> bytes at pty: median %.1f us, p99 %.1f us, max %.1f us (%zu moves)\n",
                Percentile(us, 0.5), Percentile(us, 0.99), Percentile(us, 1.0), us.size());
    f->close();
}

void Drag() {
    Pty pty;
    auto f = ConnectedForm(pty);
    std::atomic<bool> stop{false};
    std::atomic<long> commands{0};
    std::thread reader([&] {
        char buf[4096];
        while (!stop) {
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(pty.master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == '\r') ++commands;
        }
    });

    CustomTrackBar* t = f->trkFocus;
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
    const long before = commands;
    mover.start(1);
    probe.start(10);
    while (clock.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    mover.stop();
    probe.stop();
    send(QEvent::MouseButtonRelease, left, Qt::LeftButton, Qt::NoButton);
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Let the last bytes arrive.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    stop = true;
    reader.join();
    const long sent = commands - before;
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
