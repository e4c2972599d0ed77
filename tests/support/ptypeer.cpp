/*
 * Holds both ends of a pseudo-terminal and lets a reader thread collect what arrives at the
 * master. The thread appends the bytes to the received text, cuts them into commands at each CR,
 * wakes waiting tests and then sends the responder's answers. One mutex guards the received text
 * and the responder, which the test and the thread share. An eventfd ends the thread, which must
 * be joined before the descriptors are closed.
 */
#include "tests/support/ptypeer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

PtyPeer::PtyPeer() {
    termios tio{};
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, &tio, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    m_slavePath = name;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Run polls without a time-out, so it needs a second descriptor that can wake it for shutdown.
    m_stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_thread = std::thread([this] { Run(); });
}

PtyPeer::~PtyPeer() {
    close();
    if (m_stopFd >= 0) ::close(m_stopFd);
}

void PtyPeer::setResponder(Responder r) {
    std::lock_guard<std::mutex> g(m_lock);
    m_responder = std::move(r);
}

bool PtyPeer::send(const std::string& bytes) {
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (done < bytes.size()) {
        int fd;
        {
            std::lock_guard<std::mutex> g(m_lock);
            fd = m_master;
        }
        if (fd < 0) return false;
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The master is non-blocking: a full buffer gives EAGAIN, and the write is retried
            // after polls of 10 ms until 2 seconds have passed since the call began.
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            return false;
        }
    }
    return true;
}

std::string PtyPeer::received() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_received;
}

void PtyPeer::clearReceived() {
    std::lock_guard<std::mutex> g(m_lock);
    m_received.clear();
}

bool PtyPeer::waitForReceived(const std::string& needle, int timeout_ms) {
    std::unique_lock<std::mutex> g(m_lock);
    // The predicate is tested before the first wait, so text that arrived before the call counts
    // too.
    return m_cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                         [&] { return m_received.find(needle) != std::string::npos; });
}

void PtyPeer::close() {
    if (m_thread.joinable()) {
        // An eventfd takes writes of exactly 8 bytes, hence the uint64_t.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    std::lock_guard<std::mutex> g(m_lock);
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
    m_master = m_slave = -1;
}

void PtyPeer::Run() {
    char buf[4096];
    for (;;) {
        pollfd p[2] = {{m_master, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        // Stop is tested before input, so unread bytes cannot delay the shutdown.
        if (p[1].revents & POLLIN) return;
        if (!(p[0].revents & POLLIN)) continue;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) continue;
        std::vector<std::string> commands;
        Responder responder;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_received.append(buf, static_cast<size_t>(n));
            // Reading "\rvs\rab" yields the command "vs"; "ab" stays pending until a later read
            // brings its CR.
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\r') {
                    if (!m_pendingCommand.empty()) commands.push_back(m_pendingCommand);
                    m_pendingCommand.clear();
                } else {
                    m_pendingCommand.push_back(buf[i]);
                }
            }
            // The responder is copied and called after the lock is released, because send() takes
            // the same non-recursive mutex.
            responder = m_responder;
        }
        m_cv.notify_all();
        if (responder) {
            for (const auto& c : commands) {
                const std::string reply = responder(c);
                if (!reply.empty()) send(reply);
            }
        }
    }
}
