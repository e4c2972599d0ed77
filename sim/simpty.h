#pragma once
// The simulator's end of a pseudo-terminal: the master side, the slave path
// that clients open, and an optional symlink that survives re-creation of the
// pty (an "unplugged" adapter comes back under a new /dev/pts/N).
#include <string>

namespace tovsim {

class SimPty {
public:
    SimPty() = default;
    SimPty(const SimPty&) = delete;
    SimPty& operator=(const SimPty&) = delete;
    ~SimPty();

    // Creates the pty in raw 8N1 mode at `baud`, points `linkPath` (if not empty)
    // at its slave. The master is non-blocking.
    bool Open(const std::string& linkPath, int baud, std::string* error);
    // Closes the master (clients see a hang-up) and removes the symlink.
    void Close();
    bool IsOpen() const { return m_master >= 0; }
    int MasterFd() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }
    const std::string& LinkPath() const { return m_linkPath; }
    // The line speed the client configured on its side, in baud; -1 if unknown.
    int ConfiguredBaud() const;

private:
    int m_master = -1;
    std::string m_slavePath;
    std::string m_linkPath;
};

}  // namespace tovsim
