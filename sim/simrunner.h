#pragma once
// The simulator's event loop: one thread, poll() over the pty master, the
// control inputs (stdin, optional unix socket), the stop signals and the
// adapter's timers. Pacing and the line-rate check live here because they
// are properties of the wire, not of the adapter.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "sim/simadapter.h"
#include "sim/simpty.h"

namespace tovsim {

struct RunnerOptions {
    std::string linkPath;
    std::string controlPath;
    bool readStdin = true;
    bool pace = false;
    // Every line written to the pty and every change of the link, one record
    // a line (see sim/README.md, "Sent log"); empty: none.
    std::string sentLogPath;
};

class SimRunner {
public:
    SimRunner(SimAdapter& adapter, RunnerOptions options);
    ~SimRunner();
    // Opens the pty (and control socket) and prints "PTY <path>"; false (with a
    // message on stderr) on failure.
    bool Start();
    // Runs until SIGINT/SIGTERM or "quit"; returns the exit code.
    int Run();

private:
    struct Client {
        int fd;
        std::string in;
    };
    void PumpInput(int64_t nowUs);
    void SampleClientRate(int64_t nowUs);
    void ForgetClientRate();
    void PumpOutput(int64_t nowUs);
    void ControlLine(const std::string& line, int replyFd);
    void Reply(int fd, const std::string& text);
    bool ReadControl(int fd, std::string& buf, int replyFd);
    void Unplug(int64_t ms, int64_t nowUs);
    bool Replug();
    void NoteWritten(const char* bytes, std::size_t n, int64_t nowUs);
    void NoteLink(const char* event, int64_t nowUs, long long count = -1);
    int64_t ByteNs(int baud) const { return baud > 0 ? 10'000'000'000LL / baud : 0; }

    SimAdapter& m_adapter;
    RunnerOptions m_opt;
    SimPty m_pty;
    struct TxChunk {
        std::string bytes;
        int baud;
    };
    std::deque<TxChunk> m_tx;
    std::string m_stdinBuf;
    int m_listenFd = -1;
    std::vector<Client> m_clients;
    bool m_peerPresent = false;
    bool m_quit = false;
    int64_t m_replugAtUs = -1;
    // Pacing: when the line next becomes free in each direction (ns).
    int64_t m_txFreeNs = 0;
    int64_t m_rxFreeNs = 0;
    // Bytes from the client were still waiting after the last read.
    bool m_rxBacklog = false;
    // What is known about the client's rate: whether it matched the adapter's
    // at the last look with nothing waiting, when and at which rate it was last
    // seen matching, and how many bytes it wrote before it changed to another rate.
    bool m_matchBeforeBytes = false;
    int64_t m_matchSeenUs = INT64_MIN / 2;
    int m_matchBaud = -1;
    std::size_t m_oldRateBytes = 0;
    std::FILE* m_sentLog = nullptr;
    std::string m_sentLine;  // bytes of the line being written, up to its CR
    int64_t m_sentFlushedUs = 0;
};

int64_t MonotonicUs();

}  // namespace tovsim
