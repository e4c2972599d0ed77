#include "sim/simpty.h"

#include "device/baudrates.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tovsim {

SimPty::~SimPty() { Close(); }

bool SimPty::Open(const std::string& linkPath, int baud, std::string* error) {
    Close();
    struct termios tio;
    std::memset(&tio, 0, sizeof tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t sp = baudrates::SpeedForBaud(baud);
    if (sp != 0) {
        cfsetispeed(&tio, sp);
        cfsetospeed(&tio, sp);
    }
    int master = -1, slave = -1;
    char name[256] = {0};
    if (openpty(&master, &slave, name, &tio, nullptr) != 0) {
        if (error) *error = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    // The slave is for clients; holding it open here would hide their hang-ups.
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_slavePath = name;
    m_linkPath = linkPath;
    if (!m_linkPath.empty()) {
        // Replace an old link (ours from an earlier run, say), never a file.
        struct stat st;
        if (::lstat(m_linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                if (error) *error = m_linkPath + " exists and is not a symbolic link";
                m_linkPath.clear();
                Close();
                return false;
            }
            ::unlink(m_linkPath.c_str());
        }
        if (::symlink(m_slavePath.c_str(), m_linkPath.c_str()) != 0) {
            if (error) *error = "symlink " + m_linkPath + ": " + std::strerror(errno);
            Close();
            return false;
        }
    }
    return true;
}

void SimPty::Close() {
    if (!m_linkPath.empty()) {
        // Only remove the link if it still points at our slave.
        char buf[512];
        const ssize_t n = ::readlink(m_linkPath.c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == m_slavePath) ::unlink(m_linkPath.c_str());
    }
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
    m_slavePath.clear();
}

int SimPty::ConfiguredBaud() const {
    if (m_master < 0) return -1;
    // On Linux the master reports the slave's termios, i.e. what the client set.
    struct termios tio;
    if (::tcgetattr(m_master, &tio) != 0) return -1;
    return baudrates::BaudForSpeed(cfgetospeed(&tio));
}

}  // namespace tovsim
