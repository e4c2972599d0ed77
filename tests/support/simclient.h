#pragma once
// A raw termios client of a serial device node (the simulator's pty), for
// tests that talk the adapter protocol byte by byte without the engine.
#include <QByteArray>
#include <QString>
#include <QStringList>

class SimClient {
public:
    SimClient() = default;
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;
    ~SimClient() { close(); }

    // Opens `path` raw 8N1 at `baud` (TCSANOW, no flush).
    bool open(const QString& path, int baud = 115200);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool setBaud(int baud);

    bool write(const QByteArray& bytes);
    // Writes `cmd` + CR and reads `lines` answer lines (see readLines).
    QStringList command(const QByteArray& cmd, int lines, int timeoutMs = 2000);
    // Reads until `count` lines have arrived or the time is up. A line ends at
    // CR; LF and empty lines are dropped. Bytes after the last line stay
    // buffered for the next read.
    QStringList readLines(int count, int timeoutMs = 2000);
    // Reads at least `count` raw bytes (buffered bytes first) or until the time is up.
    QByteArray readBytes(int count, int timeoutMs = 2000);
    // Everything that arrives until nothing has come for `quietMs`.
    QByteArray drain(int quietMs = 100, int maxMs = 3000);
    // True when the other side hung up (pty master closed) within the time.
    bool waitHangup(int timeoutMs);

private:
    bool fill(int timeoutMs);
    int m_fd = -1;
    QByteArray m_buf;
};
