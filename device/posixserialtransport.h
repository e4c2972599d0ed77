#pragma once

#include "device/lowlatency.h"
#include "device/serialtransport.h"

#include <termios.h>

#include <condition_variable>
#include <mutex>
#include <string>

// SerialTransport over a POSIX terminal device (termios). Also works on
// pseudo-terminals, which the simulator and the tests use.
//
// Opening takes an exclusive advisory lock (flock) and TIOCEXCL so that two
// programs never share one adapter, and leaves a UUCP lock file for tools that
// look for one; close() gives all three back and restores the terminal
// settings and modem lines the port had before open. A USB serial port runs in
// the driver's low-latency mode while open (see device/lowlatency.h). Every blocking call also watches an eventfd that
// close() signals, so a reader parked in poll() leaves at once and the descriptor is only released when no call uses it
// any more.
class PosixSerialTransport : public SerialTransport {
public:
    PosixSerialTransport();
    ~PosixSerialTransport() override;

    bool open(const std::string& path, std::string* error) override;
    bool openUnshared(const std::string& path, std::string* error) override;
    void close() override;
    bool isOpen() const override;
    bool setBaudRate(int baud, std::string* error) override;
    int baudRate() const override;
    bool setDtr(bool on) override;
    bool write(const std::string& bytes, int timeout_ms) override;
    int bytesWaiting() override;
    ReadStatus readLine(std::string& line, char terminator, int timeout_ms) override;
    bool readByte(std::uint8_t& b) override;
    WaitStatus waitForData(int timeout_ms) override;
    OpenFailure lastOpenFailure() const override;

private:
    bool Open(const std::string& path, bool unshared, std::string* error);
    // A lease keeps the descriptor alive while a call uses it outside m_lock.
    int Acquire();
    void Release();
    // Moves whatever the driver holds into m_buf without waiting. Returns
    // false on a read error (EIO once the device has gone).
    bool FillNonBlocking(int fd);
    size_t Unread() const { return m_buf.size() - m_bufPos; }
    void Compact();

    mutable std::mutex m_lock;  // m_fd, m_open, m_users, m_baud, m_dtr, saved state
    std::condition_variable m_usersCv;
    int m_fd = -1;
    int m_wakeFd = -1;
    bool m_open = false;
    int m_users = 0;
    int m_baud = 115200;
    bool m_dtr = false;
    OpenFailure m_lastFailure = OpenFailure::None;
    // The port as open found it, put back by close().
    termios m_savedTio{};
    int m_savedModem = -1;         // TIOCMGET bits; -1: the port has no modem lines
    bool m_exclusive = false;      // TIOCEXCL set by us
    LowLatencyGrant m_lowLatency;  // the driver's flags before our low-latency request
    std::string m_lockFile;        // our LCK.. file; empty when none could be made

    std::mutex m_readLock;  // read buffer; taken before m_lock
    std::string m_buf;
    size_t m_bufPos = 0;
    size_t m_scanPos = 0;  // terminator search already done up to here

    std::mutex m_writeLock;  // one writer at a time
};
