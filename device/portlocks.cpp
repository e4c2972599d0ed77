#include "device/portlocks.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/numbers.h"

namespace {

// The device behind a path: links resolved; the path itself when it cannot be.
std::string ResolvedPath(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

std::string DevicePathOfConsole(const std::string& name) {
    return ResolvedPath(name.front() == '/' ? name : "/dev/" + name);
}

bool ProcessRuns(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The pid written in a lock file: ten-character ASCII (HDB) or a binary int
// (older tools); 0 when it cannot be read. Four bytes are text only when all
// of them are digits, spaces or a line end: the low byte of a binary pid may
// well read as a digit, but its high byte is always NUL (pids stay far below
// 2^24).
int ReadLockPid(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() == sizeof(int) && text.find_first_not_of("0123456789 \n") != std::string::npos) {
        int pid = 0;
        text.copy(reinterpret_cast<char*>(&pid), sizeof pid);
        return pid;
    }
    // The text form is read leniently, on purpose: HDB right-aligns the pid
    // with blanks in ten characters and ends it with a line feed, other tools
    // write it bare or follow it with more text. White space before the
    // number is skipped and whatever follows its digits is not looked at.
    const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    const auto pid =
        ParseLeadingDecimal(start == std::string::npos ? std::string_view() : std::string_view(text).substr(start));
    return pid && *pid > 0 && *pid <= INT_MAX ? static_cast<int>(*pid) : 0;
}

}  // namespace

PortLockPaths CurrentPortLockPaths() {
    PortLockPaths paths;
    if (const char* consoles = std::getenv("TOV_CONSOLE_LIST"); consoles && *consoles) {
        paths.consoleActive = consoles;
        paths.procConsoles.clear();
    }
    if (const char* dir = std::getenv("TOV_LOCK_DIR"); dir && *dir) paths.lockDir = dir;
    return paths;
}

bool IsSystemConsole(const std::string& devicePath, const PortLockPaths& paths) {
    const std::string device = ResolvedPath(devicePath);
    std::ifstream active(paths.consoleActive);
    for (std::string name; active >> name;)
        if (DevicePathOfConsole(name) == device) return true;
    if (paths.procConsoles.empty()) return false;
    std::ifstream proc(paths.procConsoles);
    for (std::string line; std::getline(proc, line);) {
        std::istringstream fields(line);
        std::string name;
        if (fields >> name && DevicePathOfConsole(name) == device) return true;
    }
    return false;
}

std::string UucpLockFilePath(const std::string& devicePath, const std::string& lockDir) {
    std::string name = ResolvedPath(devicePath);
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    for (char& c : name)
        if (c == '/') c = '_';
    return lockDir + "/LCK.." + name;
}

int LiveUucpLockOwner(const std::string& devicePath, const std::string& lockDir) {
    const int pid = ReadLockPid(UucpLockFilePath(devicePath, lockDir));
    if (pid == ::getpid()) return 0;
    return ProcessRuns(pid) ? pid : 0;
}

std::string CreateUucpLock(const std::string& devicePath, const std::string& lockDir) {
    const std::string lockPath = UucpLockFilePath(devicePath, lockDir);
    // Written under a private name and linked into place, so another tool
    // never reads a half-written file and two creators cannot both win.
    static std::atomic<unsigned> serial{0};
    const std::string temp = lockDir + "/LTMP." + std::to_string(::getpid()) + "." + std::to_string(++serial);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {};
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::write(fd, text, static_cast<size_t>(n)) == n;
    ::close(fd);
    std::string result;
    for (int round = 0; written && round < 2 && result.empty(); ++round) {
        if (::link(temp.c_str(), lockPath.c_str()) == 0) {
            result = lockPath;
            break;
        }
        if (errno != EEXIST) break;
        const int owner = ReadLockPid(lockPath);
        if (owner != ::getpid() && ProcessRuns(owner)) break;
        ::unlink(lockPath.c_str());  // stale: its owner is gone (or it was ours)
    }
    ::unlink(temp.c_str());
    return result;
}

void RemoveUucpLock(const std::string& lockFilePath) {
    if (lockFilePath.empty()) return;
    if (ReadLockPid(lockFilePath) == ::getpid()) ::unlink(lockFilePath.c_str());
}

bool OpenInAnotherProcess(dev_t device) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    const pid_t self = ::getpid();
    bool found = false;
    while (!found) {
        const dirent* e = ::readdir(proc);
        if (!e) break;
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds) continue;  // another user's process, or gone
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            struct stat st {};
            if (::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

bool OpenInAnotherProcess(const std::string& devicePath) {
    struct stat target {};
    if (::stat(devicePath.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return false;
    return OpenInAnotherProcess(target.st_rdev);
}
