/*
 * Runs the simulator as a child process and finds its terminal by polling the temporary file that
 * receives the child's stdout. Start begins with Stop, so one object can be started again and
 * again. The child's pid and the file's path are the state that passes between the two: Stop ends
 * the child while the pid is positive and removes the file while the path is set.
 */
#include "tests/support/forkedsim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

ForkedSim::~ForkedSim() { Stop(); }

bool ForkedSim::Start(const std::vector<std::string>& args, int timeoutMs, std::string* error) {
    Stop();
    const char* program = std::getenv("TOV_SIM");
    if (!program || !*program) {
        if (error) *error = "TOV_SIM is not set";
        return false;
    }
    // The child's stdout goes to a file, so that nothing it prints later can
    // fill a pipe that nobody reads.
    char outTemplate[] = "/tmp/tov-forkedsim-XXXXXX";
    const int outFd = ::mkstemp(outTemplate);
    if (outFd < 0) {
        if (error) *error = std::string("mkstemp: ") + std::strerror(errno);
        return false;
    }
    m_outPath = outTemplate;

    // Everything that allocates is done before the fork, because the child of a threaded process
    // may only make async-signal-safe calls until exec. argv points into argvText, which must not
    // change after this.
    std::vector<std::string> argvText = {program, "--no-stdin"};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(outFd);
        if (error) *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // A test that dies (a sanitizer report, an abort) must not leave its
        // simulator running: it holds the test's output open, and the runner
        // would wait for it until its own time-out.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal will come; a changed parent pid
        // reveals that.
        if (::getppid() != parent) ::_exit(127);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    ::close(outFd);
    m_pid = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream out(m_outPath);
        std::string first;
        // getline reaching the end of the file without a newline sets eofbit, so a half-written
        // path is not accepted and the next pass reads the file afresh.
        if (std::getline(out, first) && out.good()) {  // a whole line, newline included
            if (first.rfind("PTY ", 0) == 0) {
                m_ptyPath = first.substr(4);
                return true;
            }
            break;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // waitpid has reaped the child and its pid may be reused, so Stop must not signal it.
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (error) *error = "no PTY line from " + std::string(program);
    Stop();
    return false;
}

void ForkedSim::Stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        bool ended = false;
        // 300 waits of 10 ms give the child about 3 seconds to end before SIGKILL.
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    m_pid = -1;
    m_ptyPath.clear();
    if (!m_outPath.empty()) ::unlink(m_outPath.c_str());
    m_outPath.clear();
}
