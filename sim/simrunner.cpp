#include "sim/simrunner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tovsim {


int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

SimRunner::SimRunner(SimAdapter& adapter, RunnerOptions options) : m_adapter(adapter), m_opt(std::move(options)) {}

bool SimRunner::Start() {
  std::string err;
  if (!m_pty.Open(m_opt.linkPath, m_adapter.BaudRate(), &err)) {
    std::fprintf(stderr, "tov-adapter-sim: %s\n", err.c_str());
    return false;
  }
  std::printf("PTY %s\n", m_pty.SlavePath().c_str());
  std::fflush(stdout);
  return true;
}

int SimRunner::Run() {
  std::signal(SIGPIPE, SIG_IGN);
  // The stop signals arrive as readable data in the loop's poll set, so a stop
  // never interrupts a half-finished step.
  sigset_t stopSet;
  sigemptyset(&stopSet);
  sigaddset(&stopSet, SIGINT);
  sigaddset(&stopSet, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSet, nullptr);
  const int sigFd = signalfd(-1, &stopSet, SFD_CLOEXEC | SFD_NONBLOCK);

  bool stop = false;
  while (!stop && !m_quit) {
    const int64_t now = MonotonicUs();
    m_adapter.Tick(now);
    PumpOutput(now);

    pollfd fds[3];
    int nfds = 0;
    int ptyIdx = -1, stdinIdx = -1;
    fds[nfds++] = {sigFd, POLLIN, 0};
    // Without a client the master reports a hang-up continuously; it is then
    // looked at every 10 ms instead of being polled.
    if (m_pty.IsOpen() && !m_peerPresent) {
      pollfd probe{m_pty.MasterFd(), POLLIN, 0};
      if (::poll(&probe, 1, 0) >= 0 && !(probe.revents & POLLHUP)) m_peerPresent = true;
    }
    if (m_pty.IsOpen() && m_peerPresent) {
      ptyIdx = nfds;
      short ev = POLLIN;
      if (!m_txPending.empty()) ev |= POLLOUT;
      fds[nfds++] = {m_pty.MasterFd(), ev, 0};
    }
    if (m_opt.readStdin) {
      stdinIdx = nfds;
      fds[nfds++] = {STDIN_FILENO, POLLIN, 0};
    }
    int64_t timeoutUs = 100000;
    const int64_t wake = m_adapter.NextWakeUs();
    if (wake >= 0) timeoutUs = std::min<int64_t>(timeoutUs, std::max<int64_t>(0, wake - now));
    if (!m_peerPresent) timeoutUs = std::min<int64_t>(timeoutUs, 10000);
    timespec ts{static_cast<time_t>(timeoutUs / 1000000), static_cast<long>((timeoutUs % 1000000) * 1000)};
    const int r = ppoll(fds, static_cast<nfds_t>(nfds), &ts, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::perror("tov-adapter-sim: poll");
      return 1;
    }
    const int64_t t = MonotonicUs();
    if (fds[0].revents & POLLIN) stop = true;
    if (ptyIdx >= 0) {
      const short re = fds[ptyIdx].revents;
      m_peerPresent = !(re & POLLHUP);
      if (re & POLLIN) PumpInput(t);
      if (re & POLLOUT) PumpOutput(t);
    }
    if (stdinIdx >= 0 && (fds[stdinIdx].revents & (POLLIN | POLLHUP))) {
      char buf[1024];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        m_opt.readStdin = false;  // stdin closed: keep running on signals only
      } else {
        m_stdinBuf.append(buf, static_cast<size_t>(n));
        size_t pos;
        while ((pos = m_stdinBuf.find('\n')) != std::string::npos) {
          std::string line = m_stdinBuf.substr(0, pos);
          m_stdinBuf.erase(0, pos + 1);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          HandleControlLine(line);
        }
      }
    }
  }
  m_pty.Close();
  if (sigFd >= 0) ::close(sigFd);
  return 0;
}

void SimRunner::PumpInput(int64_t nowUs) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(m_pty.MasterFd(), buf, sizeof buf);
    if (n <= 0) break;
    // A client at another line speed would only see noise, and so would we.
    if (m_pty.ConfiguredBaud() != m_adapter.BaudRate()) continue;
    m_adapter.OnBytes(buf, static_cast<size_t>(n), nowUs);
  }
}

void SimRunner::PumpOutput(int64_t nowUs) {
  std::string out = m_adapter.TakeOutput(nowUs);
  if (!out.empty() && m_pty.IsOpen() && m_peerPresent && m_pty.ConfiguredBaud() == m_adapter.BaudRate())
    m_txPending += out;
  while (!m_txPending.empty() && m_pty.IsOpen()) {
    const ssize_t n = ::write(m_pty.MasterFd(), m_txPending.data(), m_txPending.size());
    if (n <= 0) break;
    m_txPending.erase(0, static_cast<size_t>(n));
  }
}

void SimRunner::HandleControlLine(const std::string& line) {
  if (line == "quit") m_quit = true;
}

}  // namespace tovsim
