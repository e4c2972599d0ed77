#pragma once
// The far end of a pseudo-terminal for engine tests: the code under test opens
// slavePath() like a serial port, the test reads what it wrote and sends bytes
// back. A reader thread collects everything written to the port; an optional
// responder answers each CR-terminated command.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PtyPeer {
public:
    // Called on the peer's thread with each command (text before its CR,
    // leading CRs dropped); returns the bytes to send back ("" for none).
    using Responder = std::function<std::string(const std::string& command)>;

    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return m_master >= 0; }
    std::string slavePath() const { return m_slavePath; }

    void setResponder(Responder r);
    bool send(const std::string& bytes);
    // Everything the port side has written so far.
    std::string received();
    void clearReceived();
    // Waits until received() contains `needle`.
    bool waitForReceived(const std::string& needle, int timeout_ms);
    // Closes both ends: to the port side the device is gone.
    void close();

private:
    void Run();

    int m_master = -1;
    int m_slave = -1;  // kept open so the master never sees a hang-up by itself
    int m_stopFd = -1;
    std::string m_slavePath;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::string m_received;
    std::string m_pendingCommand;
    Responder m_responder;
};
