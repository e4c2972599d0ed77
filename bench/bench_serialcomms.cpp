// Engine figures on a pseudo-terminal:
//   latency     SendCommandWithNoResponse until the bytes are readable at the
//               far end, beside the floor of a raw pty write -> read measured
//               in the same run, interleaved (goal: median at most 2 x the
//               floor, p99 at most 10 x the floor)
//   throughput  "%:1234" lines flooded by the far end until delivered to a
//               subscriber (goal: at least 20000 lines/s); with the context
//               switches and the CPU of the engine's threads per line (goal:
//               at most 1.2 switches a line) and the share of the threads
//               that have no work in a flood (link events, checker: ~0)
//   poll        connected and idle, a 100 ms query answered by the far end:
//               context switches of the engine's and the poll's threads per
//               poll (goal: at most 4) and CPU % of one core
//   idle        CPU used by the engine's threads with the port open and no
//               traffic for 10 s (goal: below 0.5 % of one core)
//   rate        "%:1234" CR LF lines paced at 230400 baud for 10 s: every
//               line delivered, none dropped; the headroom is the delivery
//               rate of the throughput figure over the line rate of the link
//               (goal: at least 2)
//   flood       30 s of unpaced lines with a subscriber that does not keep
//               up: the queue keeps its bound and RSS stays flat
//               (goal: RSS growth below 64 MB, queue at most 10000 lines)
// Usage: bench_serialcomms [latency|throughput|poll|idle|rate|flood]... (default: all)
#include "device/serialcomms.h"
#include "tests/support/serialcommstestaccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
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

double Percentile(std::vector<double> v, int pct) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(pct) / 100)];
}

// Reads `count` bytes at the pty's master, waiting for each arrival.
void ReadAtMaster(int master, size_t count) {
    char buf[256];
    size_t got = 0;
    while (got < count) {
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, 1000);
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) got += static_cast<size_t>(n);
    }
}

void Latency() {
    Pty pty;
    Pty raw;  // the floor: the same bytes written straight to a pty of its own
    SerialComms comms;
    comms.Initialize([] {});
    OpenOrDie(comms, pty);
    const std::string command = "\reh1234,5";
    const std::string bytes = command + "\r";
    std::vector<double> engineUs;
    std::vector<double> rawUs;
    for (int i = 0; i < 2000; ++i) {
        auto t0 = Clock::now();
        comms.SendCommandWithNoResponse(command);
        ReadAtMaster(pty.master, bytes.size());
        engineUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        t0 = Clock::now();
        if (write(raw.slave, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
        ReadAtMaster(raw.master, bytes.size());
        rawUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double median = Percentile(engineUs, 50), p99 = Percentile(engineUs, 99);
    const double rawMedian = Percentile(rawUs, 50), rawP99 = Percentile(rawUs, 99);
    std::printf(
        "latency     engine median %.1f us  p99 %.1f us | raw pty median %.1f us  p99 %.1f us | "
        "median %.2f x floor (goal <= 2), p99 %.2f x floor median (goal <= 10)\n",
        median, p99, rawMedian, rawP99, median / rawMedian, p99 / rawMedian);
    comms.ShutDown();
}

// Per-thread figures from /proc: CPU seconds and context switches of each
// thread of this process, by thread name.
struct ThreadFigures {
    double cpu = 0;
    long switches = 0;
};

std::map<std::string, ThreadFigures> ThreadsByName() {
    std::map<std::string, ThreadFigures> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream statFile(base + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = stat.substr(open + 1, close - open - 1);
        ThreadFigures f;
        // Run time in ns, far finer than the clock ticks of stat.
        std::ifstream schedstat(base + "/schedstat");
        double ns = 0;
        if (schedstat >> ns) f.cpu = ns / 1e9;
        std::ifstream status(base + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                f.switches += std::strtol(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
        }
        auto& sum = out[name];
        sum.cpu += f.cpu;
        sum.switches += f.switches;
    }
    closedir(dir);
    return out;
}

// The engine's threads as the kernel names them (at most 15 characters).
bool IsEngineThread(const std::string& name) {
    return name.rfind("Serial notifica", 0) == 0 || name.rfind("Rx handler", 0) == 0 ||
           name.rfind("Link event", 0) == 0 || name.rfind("Serial checker", 0) == 0;
}

ThreadFigures Sum(const std::map<std::string, ThreadFigures>& threads, bool (*pick)(const std::string&)) {
    ThreadFigures total;
    for (const auto& [name, f] : threads) {
        if (!pick(name)) continue;
        total.cpu += f.cpu;
        total.switches += f.switches;
    }
    return total;
}

void Throughput() {
    Pty pty;
    SerialComms comms;
    constexpr int kLines = 100000;
    std::atomic<int> delivered{0};
    comms.SubscribeSerialEvent([&](LinkEvent code, const std::string&) {
        if (code == LinkEvent::Spontaneous) ++delivered;
    });
    comms.Initialize([] {});
    OpenOrDie(comms, pty);
    const auto before = ThreadsByName();
    const auto t0 = Clock::now();
    std::thread writer([&] {
        pthread_setname_np(pthread_self(), "bench writer");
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
    const auto after = ThreadsByName();
    writer.join();
    const double rate = delivered.load() / s;
    std::printf("throughput  %d of %d lines in %.3f s = %.0f lines/s  (goal >= 20000, ratio %.2f)\n", delivered.load(),
                expected, s, rate, rate / 20000.0);
    const double lines = std::max(1, delivered.load());
    const auto engine = [&](const std::map<std::string, ThreadFigures>& m) { return Sum(m, IsEngineThread); };
    const long switches = engine(after).switches - engine(before).switches;
    const double cpu = engine(after).cpu - engine(before).cpu;
    const auto idleShare = [&](const char* prefix) {
        double c = 0;
        for (const auto& [name, f] : after) {
            if (name.rfind(prefix, 0) != 0) continue;
            c += f.cpu;
            if (before.count(name)) c -= before.at(name).cpu;
        }
        return cpu > 0 ? 100.0 * c / cpu : 0.0;
    };
    std::printf(
        "receive     %.2f switches a line (goal <= 1.2), %.1f us CPU a line; share of the engine's CPU: "
        "link event thread %.1f %%, checker %.1f %% (goal ~0)\n",
        switches / lines, 1e6 * cpu / lines, idleShare("Link event"), idleShare("Serial checker"));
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

// Connected and idle: a query every 100 ms that the far end answers, as
// the lens poll does on a quiet link.
void Poll() {
    Pty pty;
    SerialComms comms;
    std::atomic<long> delivered{0};
    comms.SubscribeSerialEvent([&](LinkEvent code, const std::string&) {
        if (code == LinkEvent::Spontaneous) ++delivered;
    });
    comms.Initialize([] {});
    OpenOrDie(comms, pty);
    SerialCommsTestAccess::SetDeviceFound(comms, true);
    std::atomic<bool> done{false};
    std::thread adapter([&] {
        pthread_setname_np(pthread_self(), "bench adapter");
        char buf[256];
        while (!done.load()) {
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0 && std::string(buf, static_cast<size_t>(n)).find('\r') != std::string::npos) {
                const std::string answer = "@:0018004600500032\r";
                if (write(pty.master, answer.data(), answer.size()) < 0) break;
            }
        }
    });
    constexpr int kPolls = 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto before = ThreadsByName();
    const auto t0 = Clock::now();
    std::thread poller([&] {
        pthread_setname_np(pthread_self(), "bench poll");
        for (int i = 0; i < kPolls; ++i) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100 * (i + 1)));
            comms.AskLine("\rls", 300);
        }
    });
    poller.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last answer's delivery
    const auto after = ThreadsByName();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto counted = [](const std::string& name) { return IsEngineThread(name) || name == "bench poll"; };
    ThreadFigures a = Sum(after, counted), b = Sum(
                                               before, +[](const std::string&n) { return IsEngineThread(n); });
    std::printf("poll        %d polls, %ld delivered: %.2f switches a poll (goal <= 4), %.3f %% of one core\n", kPolls,
                delivered.load(), static_cast<double>(a.switches - b.switches) / kPolls,
                100.0 * (a.cpu - b.cpu) / wall);
    done = true;
    adapter.join();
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
    comms.SubscribeSerialEvent([&](LinkEvent code, const std::string&) {
        if (code == LinkEvent::Spontaneous) ++delivered;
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
    comms.SubscribeSerialEvent([&](LinkEvent code, const std::string&) {
        if (code != LinkEvent::Spontaneous) return;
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
    if (want("poll")) Poll();
    if (want("idle")) Idle();
    if (want("rate")) Rate();
    if (want("flood")) Flood();
    return 0;
}
