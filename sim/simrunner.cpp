#include "sim/simrunner.h"

#include "base/numbers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tovsim {

namespace {
constexpr std::size_t kMaxClients = 8;
// What a client that does not read can leave waiting; a real adapter's bytes
// would simply be overrun at the host beyond this.
constexpr std::size_t kMaxPendingTx = 64 * 1024;
constexpr int64_t kNever = INT64_MIN / 2;
// How long a matching rate seen just before a change still vouches for the
// bytes that show up after it.
constexpr int64_t kRateChangeSlackUs = 50'000;
}  // namespace

int64_t MonotonicUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

SimRunner::SimRunner(SimAdapter& adapter, RunnerOptions options) : m_adapter(adapter), m_opt(std::move(options)) {}

SimRunner::~SimRunner() {
    if (m_sentLog) {
        NoteLink("end", MonotonicUs());
        std::fclose(m_sentLog);
    }
    for (const auto& c : m_clients) ::close(c.fd);
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_opt.controlPath.c_str());
    }
}

bool SimRunner::Start() {
    std::string err;
    if (!m_pty.Open(m_opt.linkPath, m_adapter.BaudRate(), &err)) {
        std::fprintf(stderr, "tov-adapter-sim: %s\n", err.c_str());
        return false;
    }
    if (!m_opt.sentLogPath.empty()) {
        m_sentLog = std::fopen(m_opt.sentLogPath.c_str(), "w");
        if (!m_sentLog) {
            std::fprintf(stderr, "tov-adapter-sim: sent log %s: %s\n", m_opt.sentLogPath.c_str(), std::strerror(errno));
            return false;
        }
        // A flood writes thousands of records a second; they go out in large
        // pieces (and at the latest every 200 ms, see Run).
        std::setvbuf(m_sentLog, nullptr, _IOFBF, 1 << 16);
        NoteLink("plug", MonotonicUs());
    }
    if (!m_opt.controlPath.empty()) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (m_opt.controlPath.size() >= sizeof addr.sun_path) {
            std::fprintf(stderr, "tov-adapter-sim: control socket path too long\n");
            return false;
        }
        std::memcpy(addr.sun_path, m_opt.controlPath.c_str(), m_opt.controlPath.size() + 1);
        // Replace a socket left behind by an earlier run, never anything else.
        struct stat st;
        if (::lstat(m_opt.controlPath.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) {
                std::fprintf(stderr, "tov-adapter-sim: %s exists and is not a socket\n", m_opt.controlPath.c_str());
                m_opt.controlPath.clear();
                return false;
            }
            ::unlink(m_opt.controlPath.c_str());
        }
        m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Only the user who runs the simulator may control it.
        const mode_t oldMask = ::umask(0077);
        const bool bound = m_listenFd >= 0 && ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::umask(oldMask);
        if (!bound || ::listen(m_listenFd, 4) != 0) {
            std::fprintf(stderr, "tov-adapter-sim: control socket %s: %s\n", m_opt.controlPath.c_str(),
                         std::strerror(errno));
            if (m_listenFd >= 0) ::close(m_listenFd);
            m_listenFd = -1;
            if (bound) ::unlink(m_opt.controlPath.c_str());
            return false;
        }
    }
    std::printf("PTY %s\n", m_pty.SlavePath().c_str());
    std::fflush(stdout);
    return true;
}

int SimRunner::Run() {
    std::signal(SIGPIPE, SIG_IGN);
    // Paced bytes are taken when their line time is up; the kernel's default
    // slack of 50 us on every timed wake-up would add up to a noticeable part
    // of a byte time at the higher rates.
    if (m_opt.pace) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // The stop signals arrive as readable data in the loop's poll set, so a stop
    // never interrupts a half-finished step.
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGINT);
    sigaddset(&stopSet, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSet, nullptr);
    const int sigFd = signalfd(-1, &stopSet, SFD_CLOEXEC | SFD_NONBLOCK);

    bool stop = false;
    std::vector<pollfd> fds;
    while (!stop && !m_quit) {
        int64_t now = MonotonicUs();
        if (m_replugAtUs >= 0 && now >= m_replugAtUs && !Replug()) return 1;
        m_adapter.Tick(now);
        PumpOutput(now);

        fds.clear();
        fds.push_back({sigFd, POLLIN, 0});
        // Without a client the master reports a hang-up continuously; it is then
        // looked at every 10 ms instead of being polled.
        if (m_pty.IsOpen() && !m_peerPresent) {
            pollfd probe{m_pty.MasterFd(), POLLIN, 0};
            if (::poll(&probe, 1, 0) >= 0 && !(probe.revents & POLLHUP)) {
                m_peerPresent = true;
                NoteLink("open", now);
            }
        }
        int64_t timeoutUs = 100000;
        auto until = [&](int64_t atUs) { timeoutUs = std::min(timeoutUs, std::max<int64_t>(0, atUs - now)); };
        const int ptyIdx = (m_pty.IsOpen() && m_peerPresent) ? static_cast<int>(fds.size()) : -1;
        if (ptyIdx >= 0) {
            short ev = 0;
            const int64_t bt = ByteNs(m_adapter.BaudRate());
            if (!m_opt.pace || m_rxFreeNs + bt <= now * 1000)
                ev |= POLLIN;
            else
                until((m_rxFreeNs + bt) / 1000 + 1);
            if (!m_tx.empty()) {
                const int64_t tbt = ByteNs(m_tx.front().baud);
                if (!m_opt.pace || m_txFreeNs + tbt <= now * 1000)
                    ev |= POLLOUT;
                else
                    until((m_txFreeNs + tbt) / 1000 + 1);
            }
            fds.push_back({m_pty.MasterFd(), ev, 0});
        }
        const int stdinIdx = m_opt.readStdin ? static_cast<int>(fds.size()) : -1;
        if (stdinIdx >= 0) fds.push_back({STDIN_FILENO, POLLIN, 0});
        const int listenIdx = m_listenFd >= 0 ? static_cast<int>(fds.size()) : -1;
        if (listenIdx >= 0) fds.push_back({m_listenFd, POLLIN, 0});
        const std::size_t clientBase = fds.size();
        for (const auto& c : m_clients) fds.push_back({c.fd, POLLIN, 0});

        if (ptyIdx >= 0) SampleClientRate(now);
        const int64_t wake = m_adapter.NextWakeUs();
        if (wake >= 0) until(wake);
        if (m_replugAtUs >= 0) until(m_replugAtUs);
        if (!m_peerPresent) timeoutUs = std::min<int64_t>(timeoutUs, 10000);
        if (m_sentLog && now - m_sentFlushedUs >= 200'000) {
            std::fflush(m_sentLog);
            m_sentFlushedUs = now;
        }
        timespec ts{static_cast<time_t>(timeoutUs / 1000000), static_cast<long>((timeoutUs % 1000000) * 1000)};
        const int r = ppoll(fds.data(), static_cast<nfds_t>(fds.size()), &ts, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::perror("tov-adapter-sim: poll");
            return 1;
        }
        now = MonotonicUs();
        if (fds[0].revents & POLLIN) stop = true;
        if (ptyIdx >= 0 && m_pty.IsOpen()) {
            const short re = fds[static_cast<std::size_t>(ptyIdx)].revents;
            if (re & POLLHUP) {
                // The client closed the port: what was on its way is lost.
                m_peerPresent = false;
                m_tx.clear();
                ForgetClientRate();
                NoteLink("hangup", now);
            }
            if (re & POLLIN) PumpInput(now);
            if (re & POLLOUT) PumpOutput(now);
        }
        if (stdinIdx >= 0 && (fds[static_cast<std::size_t>(stdinIdx)].revents & (POLLIN | POLLHUP))) {
            if (!ReadControl(STDIN_FILENO, m_stdinBuf, STDOUT_FILENO))
                m_opt.readStdin = false;  // keep running on signals
        }
        for (std::size_t i = m_clients.size(); i-- > 0;) {
            if (!(fds[clientBase + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (!ReadControl(m_clients[i].fd, m_clients[i].in, m_clients[i].fd)) {
                ::close(m_clients[i].fd);
                m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (listenIdx >= 0 && (fds[static_cast<std::size_t>(listenIdx)].revents & POLLIN)) {
            const int c = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0 && m_clients.size() < kMaxClients)
                m_clients.push_back({c, {}});
            else if (c >= 0)
                ::close(c);
        }
    }
    m_pty.Close();
    if (sigFd >= 0) ::close(sigFd);
    return 0;
}

bool SimRunner::ReadControl(int fd, std::string& buf, int replyFd) {
    char chunk[1024];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t pos;
    while ((pos = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, pos);
        buf.erase(0, pos + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ControlLine(line, replyFd);
    }
    if (buf.size() > 4096) buf.clear();
    return true;
}

void SimRunner::Reply(int fd, const std::string& text) {
    const std::string line = text + "\n";
    if (fd == STDOUT_FILENO) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    } else {
        (void)!::write(fd, line.data(), line.size());
    }
}

void SimRunner::ControlLine(const std::string& line, int replyFd) {
    const int64_t now = MonotonicUs();
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) return;
    const std::string trimmed = line.substr(start);
    if (trimmed == "quit") {
        Reply(replyFd, "ok");
        m_quit = true;
        return;
    }
    if (trimmed == "help") {
        Reply(replyFd, SimAdapter::ControlHelp());
        return;
    }
    if (trimmed.rfind("unplug", 0) == 0) {
        const std::optional<int> ms = ParseDecimalInt(trimmed.substr(6));
        if (!ms || *ms < 0) {
            Reply(replyFd, "error: bad arguments");
            return;
        }
        Unplug(*ms, now);
        Reply(replyFd, "ok");
        return;
    }
    const auto reply = m_adapter.Control(trimmed, now);
    Reply(replyFd, reply ? *reply : "error: unknown control " + trimmed + " (see help)");
    PumpOutput(now);
}

void SimRunner::ForgetClientRate() {
    m_rxBacklog = false;
    m_matchBeforeBytes = false;
    m_matchSeenUs = kNever;
    m_matchBaud = -1;
    m_oldRateBytes = 0;
}

void SimRunner::Unplug(int64_t ms, int64_t nowUs) {
    NoteLink("unplug", nowUs);
    m_pty.Close();
    m_tx.clear();
    ForgetClientRate();
    m_peerPresent = false;
    m_replugAtUs = nowUs + ms * 1000;
}

bool SimRunner::Replug() {
    m_replugAtUs = -1;
    std::string err;
    if (!m_pty.Open(m_opt.linkPath, m_adapter.BaudRate(), &err)) {
        std::fprintf(stderr, "tov-adapter-sim: %s\n", err.c_str());
        return false;
    }
    NoteLink("plug", MonotonicUs());
    std::printf("PTY %s\n", m_pty.SlavePath().c_str());
    std::fflush(stdout);
    return true;
}

void SimRunner::SampleClientRate(int64_t nowUs) {
    // Rate first, then the buffer: when the buffer is empty, whatever arrives
    // later was written after this rate was seen.
    const int rate = m_pty.ConfiguredBaud();
    int waiting = 0;
    const bool empty = ::ioctl(m_pty.MasterFd(), FIONREAD, &waiting) == 0 && waiting == 0;
    const bool match = rate == m_adapter.BaudRate();
    if (match) {
        m_matchSeenUs = nowUs;
        m_matchBaud = rate;
    }
    if (empty) m_matchBeforeBytes = match;
}

void SimRunner::PumpInput(int64_t nowUs) {
    const int baud = m_adapter.BaudRate();
    const int64_t bt = ByteNs(baud);
    const int64_t nowNs = nowUs * 1000;
    // A client that writes a command and changes its rate straight away (a baud
    // change) must still be heard: when the change is first seen, the bytes
    // waiting then were written at the old rate if that rate was seen before
    // they came (or only a moment ago: bytes take a while to show up).
    const int rate = m_pty.ConfiguredBaud();
    if (rate == baud) {
        m_matchSeenUs = nowUs;
        m_matchBaud = baud;
        m_oldRateBytes = 0;
    } else if (m_matchBaud == baud && (m_matchBeforeBytes || nowUs - m_matchSeenUs <= kRateChangeSlackUs)) {
        // A match at the rate the adapter has now: the client, not the adapter,
        // changed. After the adapter's own change an old match says nothing.
        int waiting = 0;
        if (::ioctl(m_pty.MasterFd(), FIONREAD, &waiting) == 0 && waiting > 0)
            m_oldRateBytes = static_cast<std::size_t>(waiting);
        m_matchBeforeBytes = false;
        m_matchSeenUs = kNever;
    }
    std::size_t budget = 4096;
    if (m_opt.pace) {
        // An idle line gives no credit beyond the byte in flight. Bytes that
        // were left waiting at the last read kept the line busy since then:
        // they have been arriving back to back at the line rate, so the time
        // since the last byte counts in full.
        if (!m_rxBacklog) m_rxFreeNs = std::max(m_rxFreeNs, nowNs - bt);
        budget = static_cast<std::size_t>(std::clamp<int64_t>((nowNs - m_rxFreeNs) / bt, 0, 4096));
        if (budget == 0) return;
    }
    char buf[4096];
    const ssize_t n = ::read(m_pty.MasterFd(), buf, budget);
    if (n <= 0) return;
    if (m_opt.pace) {
        m_rxFreeNs += n * bt;
        int waiting = 0;
        m_rxBacklog = ::ioctl(m_pty.MasterFd(), FIONREAD, &waiting) == 0 && waiting > 0;
    }
    std::size_t heard = static_cast<std::size_t>(n);
    if (rate != baud) {
        heard = std::min(heard, m_oldRateBytes);
        m_oldRateBytes -= heard;
    }
    if (heard > 0) m_adapter.OnBytes(buf, heard, nowUs);
    // The bytes at the old rate may have moved the adapter to the client's new
    // one (a baud change); then the rest of the read is heard as well. A client
    // at another line speed than the adapter's would only produce noise here.
    if (heard < static_cast<std::size_t>(n) && rate == m_adapter.BaudRate()) {
        m_oldRateBytes = 0;
        m_adapter.OnBytes(buf + heard, static_cast<std::size_t>(n) - heard, nowUs);
    }
    PumpOutput(nowUs);
}

void SimRunner::PumpOutput(int64_t nowUs) {
    for (auto& c : m_adapter.TakeOutput(nowUs)) {
        if (!m_pty.IsOpen() || !m_peerPresent) continue;
        if (!m_tx.empty() && m_tx.back().baud == c.baud)
            m_tx.back().bytes += c.bytes;
        else
            m_tx.push_back({std::move(c.bytes), c.baud});
    }
    std::size_t pending = 0;
    for (const auto& c : m_tx) pending += c.bytes.size();
    if (pending > kMaxPendingTx) NoteLink("overrun", nowUs, static_cast<long long>(pending - kMaxPendingTx));
    while (pending > kMaxPendingTx && !m_tx.empty()) {
        const std::size_t cut = std::min(pending - kMaxPendingTx, m_tx.front().bytes.size());
        m_tx.front().bytes.erase(0, cut);
        pending -= cut;
        if (m_tx.front().bytes.empty()) m_tx.pop_front();
    }
    const int64_t nowNs = nowUs * 1000;
    while (!m_tx.empty() && m_pty.IsOpen()) {
        TxChunk& c = m_tx.front();
        // Sent at another rate than the client listens at: noise, dropped.
        if (m_pty.ConfiguredBaud() != c.baud) {
            NoteLink("offrate", nowUs, static_cast<long long>(c.bytes.size()));
            m_tx.pop_front();
            continue;
        }
        std::size_t allowed = c.bytes.size();
        const int64_t bt = ByteNs(c.baud);
        if (m_opt.pace) {
            m_txFreeNs = std::max(m_txFreeNs, nowNs - bt);
            allowed = static_cast<std::size_t>(
                std::clamp<int64_t>((nowNs - m_txFreeNs) / bt, 0, static_cast<int64_t>(allowed)));
            if (allowed == 0) return;
        }
        const ssize_t n = ::write(m_pty.MasterFd(), c.bytes.data(), allowed);
        if (n <= 0) return;
        if (m_opt.pace) m_txFreeNs += n * bt;
        if (m_sentLog) NoteWritten(c.bytes.data(), static_cast<std::size_t>(n), nowUs);
        c.bytes.erase(0, static_cast<std::size_t>(n));
        if (c.bytes.empty()) m_tx.pop_front();
        if (static_cast<std::size_t>(n) < allowed) return;
    }
}

void SimRunner::NoteWritten(const char* bytes, std::size_t n, int64_t nowUs) {
    static const char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        m_sentLine.push_back(bytes[i]);
        if (bytes[i] != '\r') continue;
        std::string hex;
        hex.reserve(m_sentLine.size() * 2);
        for (const char c : m_sentLine) {
            hex.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
            hex.push_back(kHex[static_cast<unsigned char>(c) & 15]);
        }
        std::fprintf(m_sentLog, "%lld.%06lld line %s\n", static_cast<long long>(nowUs / 1000000),
                     static_cast<long long>(nowUs % 1000000), hex.c_str());
        m_sentLine.clear();
    }
}

void SimRunner::NoteLink(const char* event, int64_t nowUs, long long count) {
    if (!m_sentLog) return;
    // A line the cable or the client's close cut in two never reaches the
    // other side whole.
    const bool cuts =
        std::strcmp(event, "offrate") != 0 && std::strcmp(event, "overrun") != 0 && std::strcmp(event, "open") != 0;
    // The LF of a CR LF ending (or a lone XMODEM byte) is no line of its own.
    const bool text =
        std::any_of(m_sentLine.begin(), m_sentLine.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
    if (cuts && !text) m_sentLine.clear();
    if (cuts && text) {
        std::fprintf(m_sentLog, "%lld.%06lld partial %zu\n", static_cast<long long>(nowUs / 1000000),
                     static_cast<long long>(nowUs % 1000000), m_sentLine.size());
        m_sentLine.clear();
    }
    std::fprintf(m_sentLog, "%lld.%06lld %s", static_cast<long long>(nowUs / 1000000),
                 static_cast<long long>(nowUs % 1000000), event);
    if (count >= 0) std::fprintf(m_sentLog, " %lld", count);
    std::fputc('\n', m_sentLog);
}

}  // namespace tovsim
