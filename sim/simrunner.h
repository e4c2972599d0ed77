#pragma once
// The simulator's event loop: one thread, poll() over the pty master, the
// control inputs (stdin, optional unix socket) and the adapter's timers.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/simadapter.h"
#include "sim/simpty.h"

namespace tovsim {

struct RunnerOptions {
  std::string linkPath;
  bool readStdin = true;
};

class SimRunner {
public:
  SimRunner(SimAdapter& adapter, RunnerOptions options);
  // Opens the pty and prints "PTY <path>"; false (with a message on stderr) on failure.
  bool Start();
  // Runs until SIGINT/SIGTERM or "quit"; returns the exit code.
  int Run();

private:
  void PumpInput(int64_t nowUs);
  void PumpOutput(int64_t nowUs);
  void HandleControlLine(const std::string& line);

  SimAdapter& m_adapter;
  RunnerOptions m_opt;
  SimPty m_pty;
  std::string m_txPending;
  std::string m_stdinBuf;
  bool m_peerPresent = false;
  bool m_quit = false;
};

int64_t MonotonicUs();

}  // namespace tovsim
