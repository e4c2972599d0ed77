#pragma once

#include <cstdint>
#include <string>

// Byte-level access to one serial port. The engine talks to the adapter only
// through this interface, so that a platform layer (termios here) can be
// swapped without touching the command logic.
//
// Thread rules: reads (readLine, readByte, bytesWaiting, waitForData) come from
// the engine's notification thread, writes from any sender thread, and open or
// close from the device search or the port checker. close() may be called while
// another thread is blocked in a read or wait: that call returns promptly with
// an error and close() completes once it has left the port.
class SerialTransport {
public:
    enum class ReadStatus { Ok, Timeout, Error };
    enum class WaitStatus {
        Data,     // bytes are waiting (new bytes arrived, or a whole line is buffered)
        Timeout,  // nothing new within the time given
        Closed,   // the port is not open
        Hangup,   // the device went away (peer closed, adapter unplugged)
        Error
    };

    // Why the last open failed, for a caller that acts on the kind of
    // failure (a port in use is skipped, a missing one is not waited for).
    enum class OpenFailure {
        None,              // the last open succeeded (or none was tried)
        NoSuchDevice,      // nothing at that path
        InUse,             // another program holds the port (lock, TIOCEXCL, busy)
        PermissionDenied,  // the user may not open it (not in the dialout group)
        Other              // any other reason; the error text has it
    };

    virtual ~SerialTransport() = default;

    // Opens the device at `path` at the current baud rate: 8 data bits, no
    // parity, one stop bit, no flow control. The error text carries the
    // system's reason.
    virtual bool open(const std::string& path, std::string* error) = 0;
    // open() for a name that may by now lead to another program's terminal
    // (a port name that came back after its device went away): a device
    // that another process holds open is closed again before anything about
    // it changes, and the open fails as InUse. A transport without such
    // devices opens as open() does.
    virtual bool openUnshared(const std::string& path, std::string* error) { return open(path, error); }
    // Puts the port back as open found it (terminal settings, modem lines)
    // and releases it.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Sets the rate now when open; always kept for the next open.
    virtual bool setBaudRate(int baud, std::string* error) = 0;
    virtual int baudRate() const = 0;

    // DTR line. Ports without modem lines (pseudo-terminals) report success.
    virtual bool setDtr(bool on) = 0;

    // Writes all bytes within `timeout_ms`. False on error or time-out.
    virtual bool write(const std::string& bytes, int timeout_ms) = 0;

    // Bytes that can be read without waiting; 0 when closed.
    virtual int bytesWaiting() = 0;

    // Reads up to and excluding `terminator`, waiting at most `timeout_ms` for
    // it. On time-out or error the bytes received so far stay buffered and are
    // returned by a later read.
    virtual ReadStatus readLine(std::string& line, char terminator, int timeout_ms) = 0;

    // Reads one byte that is already waiting; false when none is.
    virtual bool readByte(std::uint8_t& b) = 0;

    // Blocks until bytes arrive, the time passes or the port closes. A
    // buffered partial line alone does not count as data (it waits for more).
    virtual WaitStatus waitForData(int timeout_ms) = 0;

    virtual OpenFailure lastOpenFailure() const { return OpenFailure::Other; }
};

// A short reason for an open failure as the window shows it ("no such
// device"); empty for None and Other.
inline const char* OpenFailureReason(SerialTransport::OpenFailure failure) {
    switch (failure) {
        case SerialTransport::OpenFailure::NoSuchDevice:
            return "no such device";
        case SerialTransport::OpenFailure::InUse:
            return "in use by another program";
        case SerialTransport::OpenFailure::PermissionDenied:
            return "permission denied \u2014 add yourself to the dialout group";
        default:
            return "";
    }
}
