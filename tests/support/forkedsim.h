#pragma once
// Runs tov-adapter-sim ($TOV_SIM) as a plain fork/exec child and learns its
// pty from the "PTY <path>" line. Meant for tests that also run under
// ThreadSanitizer: starting a child through QProcess happens in code the tool
// cannot follow and leaves it reporting races on every file descriptor used
// afterwards. Control lines are not supported (the child gets --no-stdin).
#include <sys/types.h>
#include <string>
#include <vector>

class ForkedSim {
public:
    ForkedSim() = default;
    ForkedSim(const ForkedSim&) = delete;
    ForkedSim& operator=(const ForkedSim&) = delete;
    ~ForkedSim();

    // Starts the simulator with `args` and waits for its PTY line.
    bool Start(const std::vector<std::string>& args, int timeoutMs = 5000, std::string* error = nullptr);
    // The slave path of the simulator's pty; empty before a successful start.
    std::string PtyPath() const { return m_ptyPath; }
    // Terminates the simulator and waits for it.
    void Stop();

private:
    pid_t m_pid = -1;
    std::string m_ptyPath;
    std::string m_outPath;
};
