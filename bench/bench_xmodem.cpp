// Image upload figures against the paced simulator (tov-adapter-sim --pace
// --platform old, started in its bootloader):
//   sx       lrzsz's sx sends a 16512-byte image through a byte bridge (sx on
//            a pty of its own, the bridge copying both ways to the
//            simulator's pty); time from the NAK that sx answers to the ACK
//            of its EOT. Goal: within 1.02 x the wire floor at 115200 and
//            230400 (the simulator's receive keeps up with the line).
//   program  the program's uploader (XmodemUploader over the engine) sends the
//            same image to the same simulator in the same run; time from the
//            first NAK to the ACK of EOT. Goal: within 1.05 x the floor at
//            115200 and 19200, and no slower than sx.
// The floor is the wire time of 132 bytes per block plus its ACK byte, at 10
// bits per byte. Usage:
//   bench_xmodem [runs] [baud...]   (default 3 runs at 115200 230400 19200;
//                                    the simulator is $TOV_SIM or the
//                                    tov-adapter-sim beside this program)
#include "device/serialcomms.h"
#include "device/xmodemupload.h"
#include "tests/support/forkedsim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kImageBytes = 16512;
constexpr int kSerial = 20417;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double FloorSeconds(int baud) { return (kImageBytes / 128) * 133.0 * 10.0 / baud; }

speed_t Speed(int baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 230400:
            return B230400;
        default:
            return B115200;
    }
}

int OpenRaw(const std::string& path, int baud) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, Speed(baud));
    cfsetospeed(&tio, Speed(baud));
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EAGAIN) {
            pollfd pf{fd, POLLOUT, 0};
            ::poll(&pf, 1, 100);
            continue;
        }
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads until a CR-ended line beginning with `prefix` came; false after timeoutMs.
bool ReadLineStartingWith(int fd, const std::string& prefix, int timeoutMs) {
    std::string line;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, 50) <= 0) continue;
        char c;
        while (::read(fd, &c, 1) == 1) {
            if (c == '\r') {
                if (line.rfind(prefix, 0) == 0) return true;
                line.clear();
            } else if (c != '\n') {
                line += c;
            }
        }
    }
    return false;
}

std::string TestImage() {
    std::string image(kImageBytes, '\0');
    for (int i = 0; i < kImageBytes; ++i) image[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    const std::string name = std::string("TOVLIB:Canon LC-540 Library v19z") + '\0';
    image.replace(64, name.size(), name);
    return image;
}

struct Sim {
    ForkedSim sim;
    bool Start(int baud) {
        std::string error;
        if (!sim.Start({"--pace", "--platform", "old", "--bootloader", "--baud", std::to_string(baud)}, 5000, &error)) {
            std::fprintf(stderr, "cannot start the simulator: %s\n", error.c_str());
            return false;
        }
        return true;
    }
};

// One sx run through a bridge; seconds from the NAK sx answered to the EOT's ACK, <0 on failure.
double RunSx(const std::string& simPath, int baud, const std::string& file) {
    const int simFd = OpenRaw(simPath, baud);
    if (simFd < 0) return -1;
    const std::string start = "\rxm" + std::to_string(kSerial) + "\r";
    WriteAll(simFd, start.data(), start.size());
    if (!ReadLineStartingWith(simFd, "OK", 2000)) {
        ::close(simFd);
        return -1;
    }
    int master = -1, slave = -1;
    termios tio{};
    cfmakeraw(&tio);
    if (openpty(&master, &slave, nullptr, &tio, nullptr) != 0) {
        ::close(simFd);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, 0);
        dup2(slave, 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        ::close(master);
        execlp("sx", "sx", "-q", "-b", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    Clock::time_point lastNak{}, done{};
    bool sxSpoke = false, finished = false;
    // Every block's ACK, then the EOT's.
    int acks = 0;
    const int expectedAcks = kImageBytes / 128 + 1;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    char buf[4096];
    while (!finished && Clock::now() < deadline) {
        pollfd fds[2] = {{simFd, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, 100) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(simFd, buf, sizeof buf);
            if (n > 0) {
                const auto now = Clock::now();
                for (ssize_t i = 0; i < n; ++i) {
                    if (!sxSpoke && buf[i] == 21) lastNak = now;
                    if (sxSpoke && buf[i] == 6 && ++acks == expectedAcks) {
                        done = now;
                        finished = true;
                    }
                }
                WriteAll(master, buf, static_cast<size_t>(n));
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                sxSpoke = true;
                WriteAll(simFd, buf, static_cast<size_t>(n));
            } else if (n <= 0 && errno != EAGAIN) {
                break;
            }
        }
    }
    // sx waits for the ACK of its EOT; let it see it, then end it.
    for (int i = 0; i < 50; ++i) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (i == 49) {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
        }
        usleep(10000);
    }
    ::close(master);
    ::close(simFd);
    return finished ? Seconds(lastNak, done) : -1;
}

// The program's uploader over the engine; seconds from the first NAK to the
// ACK of the EOT as the uploader saw them, <0 on failure.
double RunProgram(const std::string& simPath, int baud, const std::string& image) {
    SerialComms comms;
    comms.Initialize([] {});
    std::string error;
    if (!comms.OpenPort(simPath, baud, &error)) return -1;
    XmodemUploader uploader(comms);
    // On a worker thread, as in the program: the window's thread would
    // process its events between reads.
    UploadResult r = UploadResult::Success;
    std::thread worker([&] { r = uploader.UploadImage(image, false); });
    worker.join();
    const XmodemUploadTimes times = uploader.Times();
    comms.ShutDown();
    if (r != UploadResult::Success) {
        std::fprintf(stderr, "program upload: code %d\n", static_cast<int>(r));
        return -1;
    }
    return Seconds(times.firstNak, times.finalAck);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<int> bauds;
    for (int i = 1; i < argc; ++i) {
        const int v = std::atoi(argv[i]);
        if (i == 1 && v > 0 && v < 100)
            runs = v;
        else if (v > 0)
            bauds.push_back(v);
    }
    if (bauds.empty()) bauds = {115200, 230400, 19200};
    if (!std::getenv("TOV_SIM")) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
        dir = dir.substr(0, dir.rfind('/'));
        setenv("TOV_SIM", (dir + "/tov-adapter-sim").c_str(), 1);
    }
    const std::string image = TestImage();
    char file[] = "/tmp/bench_xmodem_XXXXXX";
    const int ffd = mkstemp(file);
    if (ffd < 0 || !WriteAll(ffd, image.data(), image.size())) return 1;
    ::close(ffd);

    std::printf("%-8s %-8s %8s %8s %7s %8s %7s\n", "baud", "floor s", "sx s", "sx/fl", "", "prog s", "prog/fl");
    int status = 0;
    for (int baud : bauds) {
        std::vector<double> sx, prog;
        for (int r = 0; r < runs; ++r) {
            {
                Sim sim;
                if (!sim.Start(baud)) return 1;
                const double s = RunSx(sim.sim.PtyPath(), baud, file);
                if (s > 0) sx.push_back(s);
            }
            {
                Sim sim;
                if (!sim.Start(baud)) return 1;
                const double p = RunProgram(sim.sim.PtyPath(), baud, image);
                if (p > 0) prog.push_back(p);
            }
        }
        const double fl = FloorSeconds(baud);
        const double ms = Median(sx), mp = Median(prog);
        std::printf("%-8d %-8.3f %8.3f %8.3f %7s %8.3f %7.3f\n", baud, fl, ms, ms / fl, "", mp, mp / fl);
        if (sx.size() != static_cast<size_t>(runs) || prog.size() != static_cast<size_t>(runs)) status = 1;
    }
    ::unlink(file);
    return status;
}
