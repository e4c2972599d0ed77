// The window's side of moving the lens, each figure as a ratio to its floor
// measured in the same run, with the real main window offscreen connected
// by a real search to the simulator:
//   drag     a 60 s focus slider drag (a pointer move every 5 ms, back and
//            forth) at 9600 baud with the simulator paced at its line rate:
//            how far in time the lens's position lags behind the slider
//            (the simulator's "status" every 50 ms against the slider's
//            history), in the first and the last 10 s, and how long the lens
//            takes to reach the slider's last position after the release and
//            stay there.
//            Floor: one single slider step's time from the event to the lens
//            at its place. A lag that grows from the first to the last 10 s
//            is a backlog (lags up to one sweep, about 9 s, can be told apart).
//            BENCH_TRACE=1 prints the slider and the lens every half second.
//            "drag=SECONDS" (or BENCH_DRAG_SECONDS) drags for a shorter or
//            longer time; the two windows compared are then a third of it
//            when that is under 10 s.
//   keys     a focus key press (the user's key for a fine step in or out):
//            the main thread's CPU time per press and the frame after it
//            (the median press less the median wait alone, the least of
//            three rounds). Floor: a bare window with one slider that writes
//            a command to a pty on the same key (goal: at most 2 x).
// Usage: bench_window [drag[=SECONDS]|keys]... (default: both, a 60 s drag)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lens/focuscontrol.h"
#include "tests/support/formaccess.h"
#include "tests/support/simprocess.h"
#include "ui/customtrackbar.h"
#include "ui/form/mainform.h"

using namespace TOVLensController;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t, Clock::time_point since) {
    return std::chrono::duration<double>(t - since).count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double ThreadCpuUs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

void Spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Reads the lens's focus from the simulator's control socket on a thread of
// its own, so that the window's thread never waits for it.
class FocusSampler {
public:
    explicit FocusSampler(const QString& socketPath) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = socketPath.toLocal8Bit();
        std::memcpy(addr.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof addr.sun_path - 1));
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        m_thread = std::thread([this] {
            std::string buf;
            while (!m_stop) {
                const auto asked = Clock::now();
                if (::send(m_fd, "status\n", 7, MSG_NOSIGNAL) != 7) break;
                char chunk[1024];
                while (buf.find('\n') == std::string::npos) {
                    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
                    if (n <= 0) return;
                    buf.append(chunk, static_cast<size_t>(n));
                }
                const std::string line = buf.substr(0, buf.find('\n'));
                buf.erase(0, buf.find('\n') + 1);
                const size_t at = line.find(" focus=");
                if (at != std::string::npos) {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_samples.push_back({asked, std::atoi(line.c_str() + at + 7)});
                }
                std::this_thread::sleep_until(asked + std::chrono::milliseconds(m_intervalMs));
            }
        });
    }
    ~FocusSampler() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    struct Sample {
        Clock::time_point at;
        int focus;
    };
    std::vector<Sample> Samples() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_samples;
    }
    int Latest() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_samples.empty() ? -1 : m_samples.back().focus;
    }
    void SetInterval(int ms) { m_intervalMs = ms; }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_intervalMs{50};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<Sample> m_samples;
};

struct Connected {
    QTemporaryDir dir;
    SimProcess sim;
    std::unique_ptr<MainForm> form;
    QString control;
};

// The window after a search found the simulated adapter at `baud` and its lens.
bool Connect(Connected& c, int baud, const QStringList& extraSim = {}) {
    c.control = c.dir.path() + QStringLiteral("/control");
    if (!c.sim.start(QStringList{"--baud", QString::number(baud), "--pace", "--lens", "zoom", "--control", c.control} +
                     extraSim))
        return false;
    c.form = std::make_unique<MainForm>(std::vector<std::string>{"-noautodetect"});
    c.form->show();
    while (!c.form->StartUpDone()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    c.form->Core().SearchWithSettings({"-p" + c.sim.ptyPath().toStdString(), "-b", std::to_string(baud)});
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && !Control<QGroupBox>(*c.form, "grpFocus")->isEnabled()) Spin(20);
    if (!c.form->Core().Device().Connected()) return false;
    c.form->Core().Focus().SetNeedToLearnStops(false);
    Spin(1000);
    return true;
}

void Drag(int seconds) {
    Connected c;
    if (!Connect(c, 9600)) {
        std::printf("drag      the window did not find the adapter at 9600\n");
        return;
    }
    CustomTrackBar* t = Control<CustomTrackBar>(*c.form, "trkFocus");
    FocusSampler lens(c.control);
    constexpr int kTolerance = 60;  // slider units: under 3 pixels of the drag

    // Floor: single steps, each from the event to the lens at its place.
    lens.SetInterval(2);
    std::vector<double> stepMs;
    for (int i = 0; i < 5; ++i) {
        const int target = 3000 + i * 2500;
        const auto t0 = Clock::now();
        t->SetValue(target);
        c.form->trkFocus_Scroll();
        while (std::abs(lens.Latest() - target) > kTolerance && Clock::now() - t0 < std::chrono::seconds(5)) Spin(1);
        stepMs.push_back(Seconds(Clock::now(), t0) * 1000);
        Spin(300);
    }
    lens.SetInterval(50);
    const double floorMs = Percentile(stepMs, 0.5);

    auto send = [t](QEvent::Type type, int x, Qt::MouseButton b, Qt::MouseButtons bs) {
        QMouseEvent e(type, QPointF(x, 10), t->mapToGlobal(QPointF(x, 10)), b, bs, Qt::NoModifier);
        QApplication::sendEvent(t, &e);
    };
    const int left = t->GetPixelPositionFromValue(0), right = t->GetPixelPositionFromValue(16383);
    std::vector<std::pair<Clock::time_point, int>> slider;
    send(QEvent::MouseButtonPress, left, Qt::LeftButton, Qt::LeftButton);
    const auto start = Clock::now();
    int moves = 0;
    QTimer mover;
    mover.setTimerType(Qt::PreciseTimer);
    QObject::connect(&mover, &QTimer::timeout, [&] {
        const int span = right - left;
        const int k = moves % (2 * span);
        send(QEvent::MouseMove, left + (k < span ? k : 2 * span - k), Qt::NoButton, Qt::LeftButton);
        slider.emplace_back(Clock::now(), t->Value());
        ++moves;
    });
    mover.start(5);
    while (Clock::now() - start < std::chrono::seconds(seconds))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    mover.stop();
    const int last = t->Value();
    send(QEvent::MouseButtonRelease, t->GetPixelPositionFromValue(last), Qt::LeftButton, Qt::NoButton);
    const auto released = Clock::now();
    // In place and staying there: a lens that works off a backlog passes the
    // last position on its way without stopping.
    Clock::time_point inPlaceSince{};
    while (Clock::now() - released < std::chrono::seconds(60)) {
        Spin(5);
        if (std::abs(lens.Latest() - last) > kTolerance)
            inPlaceSince = {};
        else if (inPlaceSince == Clock::time_point{})
            inPlaceSince = Clock::now();
        else if (Clock::now() - inPlaceSince >= std::chrono::milliseconds(500))
            break;
    }
    const double drainMs = Seconds(inPlaceSince, released) * 1000;

    if (qEnvironmentVariableIsSet("BENCH_TRACE")) {
        size_t k = 0;
        for (const auto& s : lens.Samples()) {
            if (s.at < start || s.at > released || k++ % 10) continue;
            auto it = std::upper_bound(slider.begin(), slider.end(), s.at,
                                       [](Clock::time_point at, const auto& p) { return at < p.first; });
            std::printf("  %6.2f s slider %5d lens %5d\n", Seconds(s.at, start),
                        it == slider.begin() ? -1 : std::prev(it)->second, s.focus);
        }
    }
    // For each reading, how long ago the slider was where the lens is; the
    // first and the last stretch of the drag compared.
    const double window = std::min(10.0, seconds / 3.0);
    std::vector<double> first, lastTen;
    for (const auto& s : lens.Samples()) {
        if (s.at < start || s.at > released) continue;
        double lagMs = -1;
        for (auto it = std::upper_bound(slider.begin(), slider.end(), s.at,
                                        [](Clock::time_point at, const auto&p) { return at < p.first; });
             it != slider.begin();) {
            --it;
            if (std::abs(it->second - s.focus) <= kTolerance) {
                lagMs = Seconds(s.at, it->first) * 1000;
                break;
            }
        }
        if (lagMs < 0) continue;
        const double at = Seconds(s.at, start);
        if (at >= 1 && at < 1 + window) first.push_back(lagMs);
        if (at >= seconds - window) lastTen.push_back(lagMs);
    }
    std::printf(
        "drag      %d s at 9600 baud, %d pointer moves; floor (one step, event to lens in place): "
        "median %.0f ms\n",
        seconds, moves, floorMs);
    std::printf(
        "          lens lag behind the slider, first %.0f s: median %.0f ms (%.1f x), p90 %.0f ms; "
        "last %.0f s: median %.0f ms (%.1f x), p90 %.0f ms\n",
        window, Percentile(first, 0.5), Percentile(first, 0.5) / floorMs, Percentile(first, 0.9), window,
        Percentile(lastTen, 0.5), Percentile(lastTen, 0.5) / floorMs, Percentile(lastTen, 0.9));
    std::printf("          after the release the lens is in place in %.0f ms (%.1f x the floor)\n", drainMs,
                drainMs / floorMs);
    c.form->close();
}

// Main-thread CPU time per key press: each press and the window's work for
// the frame after it (its paint included, since the window paints at most
// once a frame), the median over the presses, less the median of the same
// wait without a press. Medians, so that the poll's answers and other work
// now and then that falls into a few of the waits count for nothing.
double KeyCostUs(QWidget& target, int presses) {
    auto settle = [] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
        Spin(20);
    };
    // The least of three rounds: other work on a shared machine only adds.
    double best = 1e12;
    for (int round = 0; round < 3; ++round) {
        std::vector<double> idle, pressed;
        for (int i = 0; i < presses; ++i) {
            const double t0 = ThreadCpuUs();
            settle();
            idle.push_back(ThreadCpuUs() - t0);
            const double t1 = ThreadCpuUs();
            QTest::keyClick(&target, i % 2 ? Qt::Key_Down : Qt::Key_Up);
            settle();
            pressed.push_back(ThreadCpuUs() - t1);
        }
        best = std::min(best, Percentile(pressed, 0.5) - Percentile(idle, 0.5));
    }
    return best;
}

// A bare window: one slider, and each Up or Down writes a focus command to a pty.
class BareWindow : public QWidget {
public:
    BareWindow() {
        openpty(&m_master, &m_slave, nullptr, nullptr, nullptr);
        termios tio;
        tcgetattr(m_slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(m_slave, TCSANOW, &tio);
        m_reader = std::thread([this] {
            char buf[256];
            while (::read(m_master, buf, sizeof buf) > 0) {}
        });
        auto* layout = new QVBoxLayout(this);
        m_slider = new QSlider(Qt::Horizontal);
        m_slider->setRange(0, 16383);
        layout->addWidget(m_slider);
        resize(800, 100);
    }
    ~BareWindow() override {
        ::close(m_slave);
        ::close(m_master);
        if (m_reader.joinable()) m_reader.join();
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() != Qt::Key_Up && e->key() != Qt::Key_Down) return QWidget::keyPressEvent(e);
        m_slider->setValue(m_slider->value() + (e->key() == Qt::Key_Up ? 16 : -16));
        const std::string cmd = "\reh" + std::to_string(m_slider->value()) + "\r";
        (void)!::write(m_slave, cmd.data(), cmd.size());
    }

private:
    int m_master = -1, m_slave = -1;
    std::thread m_reader;
    QSlider* m_slider = nullptr;
};

void Keys() {
    constexpr int kPresses = 200;
    double floorUs = 0;
    {
        BareWindow bare;
        bare.show();
        Spin(300);
        floorUs = KeyCostUs(bare, kPresses);
    }
    Connected c;
    if (!Connect(c, 115200)) {
        std::printf("keys      the window did not find the adapter\n");
        return;
    }
    Control<CustomTrackBar>(*c.form, "trkFocus")->SetValue(8000);
    c.form->trkFocus_Scroll();
    Spin(500);
    // The key must move the focus, or the figure measures nothing.
    const int before = c.form->Core().Focus().State().position;
    QTest::keyClick(c.form.get(), Qt::Key_Up);
    Spin(200);
    if (c.form->Core().Focus().State().position == before) {
        std::printf("keys      the focus key did not move the focus (%d)\n", before);
        return;
    }
    const double us = KeyCostUs(*c.form, kPresses);
    std::printf(
        "keys      focus key press, main thread CPU: %.0f us; bare window writing to a pty %.0f us: %.1f x "
        "(%d presses)\n",
        us, floorUs, us / floorUs, kPresses);
    c.form->close();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings of its own: the focus keys Up and Down, never the user's file.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QDir().mkpath(config.path() + QStringLiteral("/Tarvik Engineering"));
    QFile ini(config.path() + QStringLiteral("/Tarvik Engineering/TOV Device Interface.ini"));
    if (ini.open(QIODevice::WriteOnly))
        ini.write("[Settings]\nAutoSearchOnStart=False\nFocusInFineString=Up\nFocusOutFineString=Down\n");
    ini.close();
    QApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath();
    if (qEnvironmentVariableIsEmpty("TOV_SIM"))
        qputenv("TOV_SIM", (dir + QStringLiteral("/tov-adapter-sim")).toLocal8Bit());
    std::vector<std::string> which;
    int dragSeconds = qEnvironmentVariableIntValue("BENCH_DRAG_SECONDS");
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("drag=", 0) == 0) {
            dragSeconds = std::atoi(a.c_str() + 5);
            a = "drag";
        }
        which.push_back(a);
    }
    if (dragSeconds < 3) dragSeconds = 60;
    auto wanted = [&](const char* name) {
        return which.empty() || std::find(which.begin(), which.end(), name) != which.end();
    };
    if (wanted("drag")) Drag(dragSeconds);
    if (wanted("keys")) Keys();
    return 0;
}
