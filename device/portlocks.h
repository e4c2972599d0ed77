#pragma once
// Who else uses a serial port: the system console, and other serial tools
// that mark a port as theirs with a UUCP-style lock file (/run/lock/LCK..name
// holding their pid). A search leaves such ports alone; the program leaves the
// same kind of lock file for the port it holds, so those tools see the adapter
// as in use.
#include <sys/types.h>

#include <string>

// Where the system publishes its consoles and where lock files live. The
// defaults are the system's; the environment can replace them (read only in
// CurrentPortLockPaths), so that tests and demo runs can stand in a pty as a
// console or use a private lock folder:
//   TOV_CONSOLE_LIST  a file naming console devices (replaces both lists)
//   TOV_LOCK_DIR      the folder for LCK.. files
struct PortLockPaths {
    // Names separated by blanks, relative to /dev ("tty0 ttyS0").
    std::string consoleActive = "/sys/class/tty/console/active";
    // One console per line, its name first ("ttyS0  -W- (EC p a)  4:64").
    std::string procConsoles = "/proc/consoles";
    std::string lockDir = "/run/lock";
};
PortLockPaths CurrentPortLockPaths();

// True when `devicePath` (after resolving links) is an active system console.
bool IsSystemConsole(const std::string& devicePath, const PortLockPaths& paths);

// "<lockDir>/LCK..<name>" with the device's name under /dev, "/" made "_"
// (/dev/ttyUSB0 -> LCK..ttyUSB0, /dev/pts/3 -> LCK..pts_3). Links are resolved
// first, so every name of one device shares one lock file.
std::string UucpLockFilePath(const std::string& devicePath, const std::string& lockDir);

// The pid in the port's lock file when that process still runs and is not
// this one; 0 when there is no lock file, it is unreadable or its owner is gone.
int LiveUucpLockOwner(const std::string& devicePath, const std::string& lockDir);

// Writes this process's lock file for the port (replacing a stale one) and
// returns its path; empty when another live process holds the port's lock
// file or the folder cannot be written (the port is then used without one).
std::string CreateUucpLock(const std::string& devicePath, const std::string& lockDir);

// Removes a lock file made by CreateUucpLock, if it still names this process.
void RemoveUucpLock(const std::string& lockFilePath);

// True when a process other than this one has the terminal device `device`
// (a character device number) open: it is then some program's terminal (a
// shell's, a modem manager's), never the adapter's port, which nobody else
// opens. Processes of other users are not visible and count as none.
bool OpenInAnotherProcess(dev_t device);
// The same for the device `devicePath` leads to; false when there is none.
bool OpenInAnotherProcess(const std::string& devicePath);
