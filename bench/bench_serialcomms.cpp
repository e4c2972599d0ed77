// Engine figures on a pseudo-terminal:
//   latency     SendCommandWithNoResponse until the bytes are readable at the
//               far end (goal: median below 0.2 ms)
//   throughput  "%:1234" lines flooded by the far end until delivered to a
//               subscriber (goal: at least 20000 lines/s)
//   idle        CPU used by the engine's threads with the port open and no
//               traffic for 10 s (goal: below 0.5 % of one core)
// Usage: bench_serialcomms [latency|throughput|idle]... (default: all)
#include "device/serialcomms.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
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
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
};

void OpenOrDie(SerialComms& comms, const Pty& pty) {
    std::string error;
    if (!comms.OpenPort(pty.path, 115200, &error)) {
        std::fprintf(stderr, "open: %s\n", error.c_str());
        std::exit(1);
    }
}

void Latency() {
    Pty pty;
    SerialComms comms;
    comms.Initialize([] {});
    OpenOrDie(comms, pty);
    const std::string command = "\reh1234,5";
    std::vector<double> us;
    char buf[256];
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = Clock::now();
        comms.SendCommandWithNoResponse(command);
        size_t got = 0;
        while (got < command.size() + 1) {
            pollfd p{pty.master, POLLIN, 0};
            poll(&p, 1, 1000);
            const ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0) got += static_cast<size_t>(n);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    const double median = us[us.size() / 2];
    std::printf("latency     median %.1f us  p99 %.1f us  (goal < 200 us, ratio %.2f)\n", median,
                us[us.size() * 99 / 100], median / 200.0);
    comms.ShutDown();
}

void Throughput() {
    Pty pty;
    SerialComms comms;
    constexpr int kLines = 100000;
    std::atomic<int> delivered{0};
    comms.SubscribeSerialEvent([&](int code, const std::string&) {
        if (code == EVT_SPONTANEOUS) ++delivered;
    });
    comms.Initialize([] {});
    OpenOrDie(comms, pty);
    const auto t0 = Clock::now();
    std::thread writer([&] {
        std::string block;
        for (int i = 0; i < 256; ++i) block += "%:1234\r";
        int sent = 0;
        size_t off = 0;
        while (sent < kLines) {
            const ssize_t n = write(pty.master, block.data() + off, block.size() - off);
            if (n > 0) {
                off += static_cast<size_t>(n);
                if (off == block.size()) {
                    sent += 256;
                    off = 0;
                }
            } else {
                pollfd p{pty.master, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    });
    const int expected = ((kLines + 255) / 256) * 256;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (delivered.load() < expected && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    const double rate = delivered.load() / s;
    std::printf("throughput  %d of %d lines in %.3f s = %.0f lines/s  (goal >= 20000, ratio %.2f)\n", delivered.load(),
                expected, s, rate, rate / 20000.0);
    comms.ShutDown();
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Idle() {
    Pty pty;
    SerialComms comms;
    comms.Initialize([] {});
    OpenOrDie(comms, pty);
    comms.m_portShouldBeOpen = true;  // the checker runs as after a search
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    const double pct = 100.0 * cpu / wall;
    std::printf("idle        %.4f s CPU in %.2f s = %.3f %% of one core  (goal < 0.5 %%, ratio %.2f)\n", cpu, wall, pct,
                pct / 0.5);
    comms.ShutDown();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> which(argv + 1, argv + argc);
    auto want = [&](const char* n) { return which.empty() || std::find(which.begin(), which.end(), n) != which.end(); };
    if (want("latency")) Latency();
    if (want("throughput")) Throughput();
    if (want("idle")) Idle();
    return 0;
}
