// Engine figures on a pseudo-terminal:
//   latency     SendCommandWithNoResponse until the bytes are readable at the
//               far end (goal: median below 0.2 ms)
//   throughput  "%:1234" lines flooded by the far end until delivered to a
//               subscriber (goal: at least 20000 lines/s)
//   idle        CPU used by the engine's threads with the port open and no
//               traffic for 10 s (goal: below 0.5 % of one core)
//   rate        "%:1234" CR LF lines paced at 230400 baud for 10 s: every
//               line delivered, none dropped; the headroom is the delivery
//               rate of the throughput figure over the line rate of the link
//               (goal: at least 2)
//   flood       30 s of unpaced lines with a subscriber that does not keep
//               up: the queue keeps its bound and RSS stays flat
//               (goal: RSS growth below 64 MB, queue at most 10000 lines)
// Usage: bench_serialcomms [latency|throughput|idle|rate|flood]... (default: all)
#include "device/serialcomms.h"
#include "tests/support/serialcommstestaccess.h"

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
    SerialCommsTestAccess::SetDeviceFound(comms, true);  // the checker runs as after a search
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

long RssMb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, rss = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
        std::fclose(f);
    }
    return rss * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// Writes `line` to the far end for `seconds`, at most `bytesPerSecond`
// (0: as fast as the pty takes it). Returns the lines written.
long WriteLines(const Pty& pty, const std::string& line, double seconds, double bytesPerSecond) {
    const auto t0 = Clock::now();
    long lines = 0;
    std::string block;
    for (int i = 0; i < 64; ++i) block += line;
    for (;;) {
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (t >= seconds) break;
        if (bytesPerSecond > 0 && lines * line.size() > t * bytesPerSecond) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        const std::string& out = bytesPerSecond > 0 ? line : block;
        size_t off = 0;
        while (off < out.size()) {
            const ssize_t n = write(pty.master, out.data() + off, out.size() - off);
            if (n > 0) {
                off += static_cast<size_t>(n);
            } else {
                pollfd p{pty.master, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
        lines += static_cast<long>(out.size() / line.size());
    }
    return lines;
}

void Rate() {
    Pty pty;
    SerialComms comms;
    std::atomic<long> delivered{0};
    comms.SubscribeSerialEvent([&](int code, const std::string&) {
        if (code == EVT_SPONTANEOUS) ++delivered;
    });
    comms.Initialize([] {});
    OpenOrDie(comms, pty);
    const std::string line = "%:1234\r\n";
    const double bytesPerSecond = 230400 / 10.0;  // 8N1: ten bits a byte
    const long sent = WriteLines(pty, line, 10.0, bytesPerSecond);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (delivered.load() < sent && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double lineRate = bytesPerSecond / static_cast<double>(line.size());
    std::printf("rate        %ld of %ld lines delivered at 230400 baud (%.0f lines/s on the wire)\n", delivered.load(),
                sent, lineRate);
    comms.ShutDown();
}

void Flood() {
    Pty pty;
    SerialComms comms;
    std::atomic<long> delivered{0};
    comms.SubscribeSerialEvent([&](int code, const std::string&) {
        if (code != EVT_SPONTANEOUS) return;
        ++delivered;
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // a window that does not keep up
    });
    comms.Initialize([] {});
    OpenOrDie(comms, pty);
    SerialCommsTestAccess::SetDeviceFound(comms, true);
    const long rss0 = RssMb();
    size_t maxQueue = 0;
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done.load()) {
            maxQueue = std::max(maxQueue, comms.QueuedLineCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const long sent = WriteLines(pty, "%:1234\r\n", 30.0, 0);
    const long rss1 = RssMb();
    done = true;
    watch.join();
    const auto t0 = Clock::now();
    comms.ShutDown();
    const double downMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf(
        "flood       %ld lines in 30 s, %ld delivered; RSS %ld -> %ld MB; queue at most %zu lines; "
        "shut-down %.0f ms\n",
        sent, delivered.load(), rss0, rss1, maxQueue, downMs);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> which(argv + 1, argv + argc);
    auto want = [&](const char* n) { return which.empty() || std::find(which.begin(), which.end(), n) != which.end(); };
    if (want("latency")) Latency();
    if (want("throughput")) Throughput();
    if (want("idle")) Idle();
    if (want("rate")) Rate();
    if (want("flood")) Flood();
    return 0;
}
