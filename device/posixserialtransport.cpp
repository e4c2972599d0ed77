#include "device/posixserialtransport.h"

#include "device/baudrates.h"
#include "device/lowlatency.h"

#include "device/portlocks.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string OpenErrorText(const std::string& path, int err) {
    std::string text = "Cannot open " + path + ": " + std::strerror(err);
    if (err == EACCES || err == EPERM)
        text += " (to use serial ports the user must be a member of the 'dialout' group; log in again after adding it)";
    return text;
}

void DrainEventFd(int fd) {
    uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {}
}

}  // namespace

PosixSerialTransport::PosixSerialTransport() { m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

PosixSerialTransport::~PosixSerialTransport() {
    close();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

namespace {

SerialTransport::OpenFailure FailureOfErrno(int err) {
    using F = SerialTransport::OpenFailure;
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return F::NoSuchDevice;
        case EBUSY:
        case EWOULDBLOCK:
            return F::InUse;
        case EACCES:
        case EPERM:
            return F::PermissionDenied;
        default:
            return F::Other;
    }
}

}  // namespace

bool PosixSerialTransport::open(const std::string& path, std::string* error) { return Open(path, false, error); }

bool PosixSerialTransport::openUnshared(const std::string& path, std::string* error) { return Open(path, true, error); }

bool PosixSerialTransport::Open(const std::string& path, bool unshared, std::string* error) {
    std::lock_guard<std::mutex> rg(m_readLock);
    std::unique_lock<std::mutex> g(m_lock);
    if (m_open) {
        if (error) *error = "The port is already open";
        m_lastFailure = OpenFailure::Other;
        return false;
    }
    // EBUSY here: another program set TIOCEXCL on the port.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (error) *error = e == EBUSY ? path + " is in use by another program" : OpenErrorText(path, e);
        m_lastFailure = FailureOfErrno(e);
        return false;
    }
    // Asked of the device this descriptor reached, not of the name: the name
    // may have been pointed elsewhere since the caller last looked. Before
    // the locks and the settings, so another program's terminal is only
    // opened and closed again.
    if (struct stat st{};
        unshared && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && OpenInAnotherProcess(st.st_rdev)) {
        ::close(fd);
        if (error) *error = path + " is open in another program";
        m_lastFailure = OpenFailure::InUse;
        return false;
    }
    // Nothing about the port changes before both locks are ours: a port that
    // another program holds is only opened and closed again.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (error) *error = (e == EWOULDBLOCK) ? path + " is in use by another program" : OpenErrorText(path, e);
        m_lastFailure = FailureOfErrno(e);
        return false;
    }
    // TIOCEXCL keeps tools that do not use flock out as well (their open gets
    // EBUSY). Not every device supports it; that is no reason to fail.
    const bool exclusive = ::ioctl(fd, TIOCEXCL) == 0;
    const auto fail = [&](int e) {
        if (exclusive) ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        if (error) *error = OpenErrorText(path, e);
        m_lastFailure = FailureOfErrno(e);
        return false;
    };
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail(errno);
    // What the port looked like, so that close() can leave it that way for
    // whoever uses it next (a console, a terminal, a device that is not ours).
    m_savedTio = tio;
    m_savedModem = -1;
    if (int lines = 0; ::ioctl(fd, TIOCMGET, &lines) == 0) m_savedModem = lines;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const unsigned speed = baudrates::SpeedForBaud(m_baud);
    if (speed != 0) {
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
    }
    // TCSANOW: a flush here would throw away the first bytes the device sends.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(errno);
    if (m_dtr) {
        int bits = TIOCM_DTR;
        ::ioctl(fd, TIOCMBIS, &bits);  // fails on ports without modem lines; harmless
    }
    // Received bytes reach us without the USB converter's 16 ms hold-back;
    // close() gives the driver its flags back.
    m_lowLatency = RequestLowLatency(fd);
    m_exclusive = exclusive;
    m_lockFile = CreateUucpLock(path, CurrentPortLockPaths().lockDir);
    DrainEventFd(m_wakeFd);
    m_buf.clear();
    m_bufPos = 0;
    m_scanPos = 0;
    m_fd = fd;
    m_open = true;
    m_lastFailure = OpenFailure::None;
    return true;
}

void PosixSerialTransport::close() {
    std::unique_lock<std::mutex> g(m_lock);
    if (!m_open) return;
    m_open = false;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_usersCv.wait(g, [this] { return m_users == 0; });
    // Back as found. These fail on a device that has gone away, which is fine.
    // TCSANOW, not TCSADRAIN: a device that never takes its output (a pty
    // whose other side does not read) would otherwise hold close() forever.
    ::tcsetattr(m_fd, TCSANOW, &m_savedTio);
    if (m_savedModem >= 0) {
        int lines = 0;
        if (::ioctl(m_fd, TIOCMGET, &lines) == 0) {
            const int kept = TIOCM_DTR | TIOCM_RTS;
            lines = (lines & ~kept) | (m_savedModem & kept);
            ::ioctl(m_fd, TIOCMSET, &lines);
        }
    }
    RestoreLowLatency(m_fd, m_lowLatency);
    m_lowLatency = {};
    if (m_exclusive) ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);  // also releases the flock
    m_fd = -1;
    RemoveUucpLock(m_lockFile);
    m_lockFile.clear();
    DrainEventFd(m_wakeFd);
}

SerialTransport::OpenFailure PosixSerialTransport::lastOpenFailure() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastFailure;
}

bool PosixSerialTransport::isOpen() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_open;
}

bool PosixSerialTransport::setBaudRate(int baud, std::string* error) {
    const unsigned speed = baudrates::SpeedForBaud(baud);
    if (speed == 0) {
        if (error) *error = "Unsupported baud rate " + std::to_string(baud);
        return false;
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_baud = baud;
    if (!m_open) return true;
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0 || ::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    return true;
}

int PosixSerialTransport::baudRate() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_baud;
}

bool PosixSerialTransport::setDtr(bool on) {
    std::lock_guard<std::mutex> g(m_lock);
    m_dtr = on;
    if (!m_open) return true;
    int bits = TIOCM_DTR;
    if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        // Pseudo-terminals and some adapters have no modem lines.
        return errno == ENOTTY || errno == EINVAL;
    }
    return true;
}

int PosixSerialTransport::Acquire() {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_open) return -1;
    ++m_users;
    return m_fd;
}

void PosixSerialTransport::Release() {
    std::lock_guard<std::mutex> g(m_lock);
    if (--m_users == 0) m_usersCv.notify_all();
}

bool PosixSerialTransport::write(const std::string& bytes, int timeout_ms) {
    std::lock_guard<std::mutex> wg(m_writeLock);
    const int fd = Acquire();
    if (fd < 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            ok = false;
            break;
        }
        const int left = RemainingMs(deadline);
        if (left <= 0) {
            ok = false;
            break;
        }
        pollfd p[2] = {{fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
        const int r = ::poll(p, 2, left);
        if (r < 0 && errno != EINTR) {
            ok = false;
            break;
        }
        if ((p[1].revents & POLLIN) || (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            ok = false;
            break;
        }
    }
    Release();
    return ok;
}

bool PosixSerialTransport::FillNonBlocking(int fd) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            m_buf.append(chunk, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < sizeof chunk) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // With VMIN = VTIME = 0 a terminal returns 0 when nothing is waiting;
        // a device that has gone away shows up as EIO or as POLLHUP in poll().
        if (n == 0 || errno == EAGAIN) return true;
        return false;
    }
}

void PosixSerialTransport::Compact() {
    if (m_bufPos > 0 && (m_bufPos == m_buf.size() || m_bufPos > 4096)) {
        m_buf.erase(0, m_bufPos);
        m_scanPos -= std::min(m_scanPos, m_bufPos);
        m_bufPos = 0;
    }
}

int PosixSerialTransport::bytesWaiting() {
    std::lock_guard<std::mutex> rg(m_readLock);
    const int fd = Acquire();
    if (fd < 0) return 0;
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0 || pending < 0) pending = 0;
    Release();
    return static_cast<int>(Unread()) + pending;
}

SerialTransport::ReadStatus PosixSerialTransport::readLine(std::string& line, char terminator, int timeout_ms) {
    std::lock_guard<std::mutex> rg(m_readLock);
    const int fd = Acquire();
    if (fd < 0) return ReadStatus::Error;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    ReadStatus status = ReadStatus::Timeout;
    for (;;) {
        const size_t from = std::max(m_bufPos, m_scanPos);
        const size_t at = m_buf.find(terminator, from);
        if (at != std::string::npos) {
            line.assign(m_buf, m_bufPos, at - m_bufPos);
            m_bufPos = at + 1;
            m_scanPos = m_bufPos;
            Compact();
            status = ReadStatus::Ok;
            break;
        }
        m_scanPos = m_buf.size();
        if (!FillNonBlocking(fd)) {
            status = ReadStatus::Error;
            break;
        }
        if (m_buf.find(terminator, m_scanPos) != std::string::npos) continue;
        const int left = RemainingMs(deadline);
        if (left <= 0) {
            status = ReadStatus::Timeout;
            break;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int r = ::poll(p, 2, left);
        if (r < 0 && errno != EINTR) {
            status = ReadStatus::Error;
            break;
        }
        if (p[1].revents & POLLIN) {
            status = ReadStatus::Error;  // closing
            break;
        }
        if (p[0].revents & (POLLERR | POLLNVAL | POLLHUP)) {
            // Take what is still readable; a hung-up device with nothing
            // left ends the read instead of spinning on poll().
            const size_t before = m_buf.size();
            if (!FillNonBlocking(fd) || m_buf.size() == before) {
                status = ReadStatus::Error;
                break;
            }
        }
    }
    Release();
    return status;
}

bool PosixSerialTransport::readByte(std::uint8_t& b) {
    std::lock_guard<std::mutex> rg(m_readLock);
    if (Unread() == 0) {
        const int fd = Acquire();
        if (fd < 0) return false;
        FillNonBlocking(fd);
        Release();
        if (Unread() == 0) return false;
    }
    b = static_cast<std::uint8_t>(m_buf[m_bufPos++]);
    Compact();
    return true;
}

SerialTransport::WaitStatus PosixSerialTransport::waitForData(int timeout_ms) {
    {
        std::lock_guard<std::mutex> rg(m_readLock);
        // A whole line already buffered (read ahead by the last pass) is due now.
        if (Unread() > 0 && m_buf.find('\r', m_bufPos) != std::string::npos) return WaitStatus::Data;
    }
    const int fd = Acquire();
    if (fd < 0) return WaitStatus::Closed;
    pollfd p[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    const int r = ::poll(p, 2, timeout_ms);
    WaitStatus status = WaitStatus::Timeout;
    if (r < 0) {
        status = errno == EINTR ? WaitStatus::Timeout : WaitStatus::Error;
    } else if (p[1].revents & POLLIN) {
        status = WaitStatus::Closed;
    } else if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The device went away; report what is still readable first.
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0)
            status = WaitStatus::Data;
        else
            status = WaitStatus::Hangup;
    } else if (p[0].revents & POLLIN) {
        status = WaitStatus::Data;
    }
    Release();
    return status;
}
