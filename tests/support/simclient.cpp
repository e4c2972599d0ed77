/*
 * Acts as the program's side of the serial line, with a non-blocking descriptor and poll for the
 * waiting. Input gathers in one buffer, from which the line and byte readers take what they were
 * asked for and leave the rest for the next call. Opening and closing empty that buffer, and drain
 * hands over all of it.
 */
#include "tests/support/simclient.h"

#include "device/baudrates.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <cerrno>

bool SimClient::open(const QString& path, int baud) {
    close();
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) return false;
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) {
        close();
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(m_fd, TCSANOW, &tio);
    if (!setBaud(baud)) {
        close();
        return false;
    }
    m_buf.clear();
    return true;
}

void SimClient::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_buf.clear();
}

bool SimClient::setBaud(int baud) {
    const speed_t sp = baudrates::SpeedForBaud(baud);
    termios tio{};
    // Speed 0 is refused because B0 asks a terminal to hang up.
    if (m_fd < 0 || sp == 0 || ::tcgetattr(m_fd, &tio) != 0) return false;
    cfsetispeed(&tio, sp);
    cfsetospeed(&tio, sp);
    return ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
}

bool SimClient::write(const QByteArray& bytes) {
    qsizetype done = 0;
    QDeadlineTimer deadline(2000);
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    // False after the 2 second limit can mean that part of the bytes went out.
    return done == bytes.size();
}

// Does one poll and at most one read; false means that nothing was added to the buffer.
bool SimClient::fill(int timeoutMs) {
    if (m_fd < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return false;
    char chunk[4096];
    const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    m_buf.append(chunk, n);
    return true;
}

QStringList SimClient::readLines(int count, int timeoutMs) {
    QStringList lines;
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        int cr;
        while (lines.size() < count && (cr = m_buf.indexOf('\r')) >= 0) {
            QByteArray line = m_buf.left(cr);
            m_buf.remove(0, cr + 1);
            // "OK\r\nV1\r" gives "OK" and "V1": the LF after the first CR lands at the start of
            // the next line and is dropped here. Lines left empty do not count towards `count`.
            line.replace('\n', "");
            if (!line.isEmpty()) lines << QString::fromLatin1(line);
        }
        if (lines.size() >= count || deadline.hasExpired()) break;
        // Waits in slices of 1 to 50 ms, so the deadline is checked often. When it passes, the
        // caller gets the lines found so far.
        fill(static_cast<int>(qMax<qint64>(1, qMin<qint64>(50, deadline.remainingTime()))));
    }
    return lines;
}

QByteArray SimClient::readBytes(int count, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (m_buf.size() < count && !deadline.hasExpired())
        fill(static_cast<int>(qMax<qint64>(1, qMin<qint64>(50, deadline.remainingTime()))));
    const QByteArray out = m_buf.left(count);
    m_buf.remove(0, out.size());
    return out;
}

QByteArray SimClient::drain(int quietMs, int maxMs) {
    QDeadlineTimer deadline(maxMs);
    // Ends after quietMs without input, or once maxMs has passed even if bytes keep coming.
    while (!deadline.hasExpired() && fill(quietMs)) {}
    const QByteArray out = m_buf;
    m_buf.clear();
    return out;
}

QStringList SimClient::command(const QByteArray& cmd, int lines, int timeoutMs) {
    // Earlier input is not discarded, so lines still buffered are returned ahead of the reply to
    // this command.
    if (!write(cmd + '\r')) return {};
    return readLines(lines, timeoutMs);
}

bool SimClient::waitHangup(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            // When the master side is closed, the slave reports POLLHUP, or its read gives end of
            // file or EIO.
            if (p.revents & (POLLHUP | POLLERR)) return true;
            char c;
            const ssize_t n = ::read(m_fd, &c, 1);
            if (n == 0 || (n < 0 && errno == EIO)) return true;
            // A byte read while probing is real input, so it is kept for the readers.
            if (n > 0) m_buf.append(c);
        }
    }
    return false;
}
