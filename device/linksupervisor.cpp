// The link supervisor: the found device's port kept open (re-opened by the
// checker thread after a loss), the serial-number check of a re-opened
// port, the watch for a unit that fell silent and for an adapter on a
// watched port, and the link events raised on a thread of their own.
#include "device/serialcomms.h"

#include "device/commands.h"
#include "device/discovery.h"
#include "device/enginedetail.h"
#include "device/portlocks.h"
#include "device/serialtransport.h"

#include <sys/stat.h>

using enginedetail::Clock;
using enginedetail::ElapsedMs;
using enginedetail::NameThisThread;

namespace {

// While a found device stays away the checker tries every 10 ms; the log
// gets the first try of a run and then one line per this many seconds.
constexpr auto kReopenLogInterval = std::chrono::seconds(5);

}  // namespace

// Raises the link events in the order they were posted, whatever the delivery
// thread is doing: the command in flight may be a poll, or a window handler of
// a line, that now waits for an answer that cannot come, and the window must
// show the loss at once.
void SerialComms::LinkEventThread() {
    NameThisThread("Link event thread");
    while (!m_shuttingDown.load()) {
        std::pair<LinkEvent, std::string> event;
        {
            // Woken by a posted link event and by shut-down only.
            std::unique_lock<std::mutex> lk(m_spontaneousLock);
            m_linkCv.wait(lk, [this] { return m_shuttingDown.load() || !m_linkEvents.empty(); });
            if (m_shuttingDown.load()) break;
            event = std::move(m_linkEvents.front());
            m_linkEvents.pop_front();
        }
        if (!m_shuttingDown.load()) RaiseSerialEvent(event.first, event.second);
    }
    {
        std::lock_guard<std::mutex> lk(m_waitLock);
        m_linkEventThreadRunning = false;
    }
    m_stoppedCv.notify_all();
}

void SerialComms::TryReopen() {
    const auto now = Clock::now();
    ++m_reopenAttempts;
    if (m_reopenAttempts == 1) {
        Log("Trying to re-open serial port", 2);
        m_lastReopenLog = now;
    } else if (now - m_lastReopenLog >= kReopenLogInterval) {
        Log("Trying to re-open serial port (attempt " + std::to_string(m_reopenAttempts) + ")", 2);
        m_lastReopenLog = now;
    }
    const std::string path = GetPortPath();
    if (!path.empty() && OpenInAnotherProcess(path)) {
        // Checked before opening: the other program's terminal keeps its
        // settings and never sees a byte from here.
        m_portShouldBeOpen = false;
        Log("Serial port " + path + " is open in another program; it is not re-opened", 2);
        PostLinkEvent(LinkEvent::DeviceLost, "the port is open in another program");
        return;
    }
    const bool check = !UnitSerialNumber().empty();
    bool opened = false;
    {
        // Checked again under the port lock: a search that has just
        // cleared the flag and closed the port must not see it re-opened.
        std::lock_guard<std::mutex> g(m_portLock);
        if (m_portShouldBeOpen.load() && !m_portPath.empty()) {
            // Closed to every other sender before the first byte can move.
            if (check) m_linkVerified = false;
            // The name may have been given to another program's terminal
            // since the look above: the open itself refuses such a device
            // before anything about it changes, and the next try reports it.
            opened = m_serialPort->isOpen() || m_serialPort->openUnshared(m_portPath, nullptr);
        }
    }
    if (!opened) return;
    m_reopenAttempts = 0;
    { std::lock_guard<std::mutex> lk(m_waitLock); }
    m_portOpenCv.notify_all();
    Log("Serial port re-opened", 2);
    if (check) VerifyReopenedUnit();
}

SerialComms::CheckerHold::CheckerHold(SerialComms& comms) : m_comms(comms) {
    // Senders give way to the check while it waits for the lock (LockCommand).
    m_comms.m_checkWantsLock = true;
    m_comms.m_commandLock.lock();
    m_comms.CommandLockTaken();
    m_comms.m_checkWantsLock = false;
}

SerialComms::CheckerHold::~CheckerHold() { m_comms.UnlockCommand(CommandHold::Taken); }

SerialComms::UnitCheck SerialComms::CheckUnit(int rounds) {
    CheckerHold holdCommands(*this);
    const std::string expected = UnitSerialNumber();
    bool same = false;
    std::string other;
    m_verifyWriteFailed = false;
    // Only a serial number's form counts: an acknowledgement that comes late
    // or a line of noise says nothing about which unit is there.
    auto look = [&](const Answer& answer) {
        for (const auto& line : answer.lines) {
            if (!commands::FitsAnswerForm(commands::AnswerForm::SerialNumber, line)) continue;
            if (line == expected)
                same = true;
            else if (other.empty())
                other = line;
        }
        return same;
    };
    // An adapter that has just been plugged in may still be starting up, and
    // a late acknowledgement may come before the number.
    long long answeredAfterMs = 0;
    for (int attempt = 0; attempt < rounds && !m_shuttingDown.load() && m_serialPort->isOpen(); ++attempt) {
        Ask(commands::WorkingResponseMode(), 0);
        WaitFor(std::string(commands::kOk), 100);
        const auto asked = Clock::now();
        const Answer answer = Ask(commands::SerialNumberQuery(), 300);
        answeredAfterMs = ElapsedMs(asked);
        if (look(answer) || m_verifyWriteFailed.load()) break;
        if (answer.lines.empty()) continue;  // silent: ask again
        const bool seen = look(WaitFor(expected, 300));
        answeredAfterMs = ElapsedMs(asked);
        if (seen || m_verifyWriteFailed.load()) break;
        if (!other.empty()) break;
    }
    if (m_shuttingDown.load()) return UnitCheck::Gone;
    if (m_verifyWriteFailed.load()) {
        // The window has been told of the link error that closed the port;
        // a port that takes no bytes is not tried again.
        m_watchUnit = false;
        m_portShouldBeOpen = false;
        ClosePort();
        Log("Serial port closed: the re-opened port takes no commands", 2);
        return UnitCheck::WriteFailed;
    }
    if (same) {
        m_watchUnit = false;
        // The unit that comes back may answer later (or sooner) than it did
        // at the search: its identification waits as long as this answer took,
        // as the search's waits do.
        SetLinkLatency(discovery::LatencyExtensionMs(answeredAfterMs));
        m_linkVerified = true;
        Log("Serial port holds the same unit (S/N " + expected + ")", 2);
        PostLinkEvent(LinkEvent::DeviceReturned, expected);
        return UnitCheck::Same;
    }
    if (!m_serialPort->isOpen()) return UnitCheck::Gone;  // gone again: the next re-open checks anew
    if (!other.empty()) {
        m_watchUnit = false;
        m_portShouldBeOpen = false;
        ClosePort();
        Log("Serial port closed: another unit answered (S/N " + other + ", " + expected + " expected)", 2);
        PostLinkEvent(LinkEvent::DeviceLost, "another unit answered");
        return UnitCheck::Other;
    }
    return UnitCheck::Silent;
}

void SerialComms::VerifyReopenedUnit() {
    if (CheckUnit(3) != UnitCheck::Silent) return;
    // Nothing answers yet: the unit may be busy or hung, and may come back.
    // The port stays open, closed to every other sender, and is asked again
    // every few seconds.
    Log("No unit answered on the re-opened port; asking again every " + std::to_string(kUnitWatchIntervalMs / 1000) +
            " s",
        2);
    m_nextUnitWatchMs = ElapsedMs(m_baseTimer) + kUnitWatchIntervalMs;
    m_watchUnit = true;
    PostLinkEvent(LinkEvent::DeviceLost, "no unit answered");
}

void SerialComms::WatchPort(const std::string& path, const std::vector<int>& bauds) {
    if (path.empty() || bauds.empty() || m_shuttingDown.load()) return;
    {
        std::lock_guard<std::mutex> g(m_watchPortLock);
        m_watchPortPath = path;
        m_watchPortBauds = bauds;
    }
    m_nextPortWatchMs = ElapsedMs(m_baseTimer) + kUnitWatchIntervalMs;
    // A port that is there now was just searched: it is tried on the usual
    // schedule, not as a port that appears.
    struct stat st {};
    m_watchedPortThere = ::stat(path.c_str(), &st) == 0;
    m_watchPort = true;
    Log("Watching " + path + " for an adapter every " + std::to_string(kUnitWatchIntervalMs / 1000) + " s", 2);
}

bool SerialComms::WatchingPort() { return m_watchPort.load(); }

void SerialComms::StopWatchingPort() {
    m_watchPort = false;
    // A look may have the port open right now: the caller is about to use it.
    for (;;) {
        if (m_watchPortLock.try_lock()) break;
        PumpOrSleep(1);
    }
    m_watchPortPath.clear();
    m_watchPortLock.unlock();
}

void SerialComms::ProbeWatchedPort() {
    std::lock_guard<std::mutex> watch(m_watchPortLock);
    if (!m_watchPort.load() || m_portShouldBeOpen.load() || m_shuttingDown.load()) return;
    const std::string path = m_watchPortPath;
    struct stat st {};
    // Not there yet, or another program's terminal now: nothing is sent.
    if (::stat(path.c_str(), &st) != 0 || OpenInAnotherProcess(path)) return;
    CheckerHold holdCommands(*this);
    bool answered = false;
    for (const int baud : m_watchPortBauds) {
        if (!m_watchPort.load() || m_shuttingDown.load()) break;
        {
            std::lock_guard<std::mutex> g(m_portLock);
            if (m_serialPort->isOpen() || m_portShouldBeOpen.load()) break;
            m_portPath = path;
            if (!m_serialPort->setBaudRate(baud, nullptr) || !m_serialPort->openUnshared(path, nullptr)) continue;
            m_linkVerified = true;
        }
        // Wake the notification thread, which idles while the port is closed.
        { std::lock_guard<std::mutex> lk(m_waitLock); }
        m_portOpenCv.notify_all();
        Ask(commands::VersionQuery(), 400);
        for (const auto& line : WaitFor(std::string(commands::kVersionPrefix), 400).lines)
            answered = answered || commands::FitsAnswerForm(commands::AnswerForm::Version, line);
        WaitUntilReceiverIdle(200);
        ClosePort();
        if (answered) break;
    }
    if (!answered || !m_watchPort.load() || m_shuttingDown.load()) return;
    m_watchPort = false;
    Log("An adapter answers on " + path, 2);
    PostLinkEvent(LinkEvent::DeviceAppeared, path);
}

bool SerialComms::WatchedPortAppeared() {
    const long long now = ElapsedMs(m_baseTimer);
    if (now < m_nextPortLookMs) return false;
    m_nextPortLookMs = now + kPortAppearLookMs;
    std::string path;
    {
        std::unique_lock<std::mutex> watch(m_watchPortLock, std::try_to_lock);
        if (!watch.owns_lock()) return false;
        path = m_watchPortPath;
    }
    struct stat st {};
    const bool there = !path.empty() && ::stat(path.c_str(), &st) == 0;
    const bool was = m_watchedPortThere.exchange(there);
    return there && !was;
}

void SerialComms::WatchForUnit() {
    if (!m_portShouldBeOpen.load() || UnitSerialNumber().empty() || m_watchUnit.load()) return;
    Log("The unit stopped answering; asking for it every " + std::to_string(kUnitWatchIntervalMs / 1000) + " s", 2);
    m_linkVerified = false;
    m_unitFellSilentAt = m_portClosures.load();
    m_nextUnitWatchMs = ElapsedMs(m_baseTimer) + kUnitWatchIntervalMs;
    m_watchUnit = true;
    { std::lock_guard<std::mutex> lk(m_waitLock); }
    m_checkerCv.notify_all();
}

bool SerialComms::CanWrite() {
    if (!m_serialPort->isOpen()) return false;
    return m_linkVerified.load() || std::this_thread::get_id() == m_checkerThreadId.load();
}

bool SerialComms::CanWriteCommand(const std::string& command) {
    if (CanWrite()) return true;
    return m_ending.load() && commands::IsShutDownCommand(command) && m_serialPort->isOpen() && m_watchUnit.load() &&
           m_unitFellSilentAt.load() == m_portClosures.load();
}

void SerialComms::PortHungUp() {
    // Only a found device that has been confirmed is reported: a port that
    // fails while being checked after a re-open is simply tried again. That
    // is decided under the port lock before the port closes: from the close
    // on, the checker may start a re-open, which marks the link unconfirmed
    // before its first byte, and the loss would pass for a failed check.
    bool report = false;
    {
        std::lock_guard<std::mutex> g(m_portLock);
        report = m_serialPort->isOpen() && m_portShouldBeOpen.load() && m_linkVerified.load() && !m_shuttingDown.load();
        m_serialPort->close();
    }
    NotePortClosed();
    if (report) PostLinkEvent(LinkEvent::SerialError, "");
}

void SerialComms::PostLinkEvent(LinkEvent code, const std::string& text) {
    {
        std::lock_guard<std::mutex> g(m_spontaneousLock);
        m_linkEvents.emplace_back(code, text);
    }
    m_linkCv.notify_one();
}

void SerialComms::ForgetDevice() {
    m_portShouldBeOpen = false;
    m_watchUnit = false;
    SetUnitSerialNumber({});
    ClosePort();
    std::lock_guard<std::mutex> g(m_spontaneousLock);
    m_linkEvents.clear();
}

void SerialComms::SetUnitSerialNumber(const std::string& serial) {
    std::lock_guard<std::mutex> g(m_unitLock);
    m_unitSerial = serial;
}

std::string SerialComms::UnitSerialNumber() {
    std::lock_guard<std::mutex> g(m_unitLock);
    return m_unitSerial;
}

void SerialComms::SerialCheckerThread() {
    NameThisThread("Serial checker thread");
    m_checkerThreadId = std::this_thread::get_id();
    while (!m_shuttingDown.load()) {
        if (m_portShouldBeOpen.load() && !m_serialPort->isOpen()) {
            TryReopen();
        } else if (!m_serialPort->isOpen() && m_watchPort.load() &&
                   (ElapsedMs(m_baseTimer) >= m_nextPortWatchMs.load() || WatchedPortAppeared())) {
            ProbeWatchedPort();
            m_nextPortWatchMs = ElapsedMs(m_baseTimer) + kUnitWatchIntervalMs;
        } else if (m_serialPort->isOpen()) {
            m_reopenAttempts = 0;
            if (m_watchUnit.load() && m_portShouldBeOpen.load() && ElapsedMs(m_baseTimer) >= m_nextUnitWatchMs.load()) {
                if (CheckUnit(1) == UnitCheck::Silent)
                    m_nextUnitWatchMs = ElapsedMs(m_baseTimer) + kUnitWatchIntervalMs;
            }
        }
        // Checks every 10 ms while the port is closed. While it is open there
        // is nothing to do until ClosePort (which wakes this wait), so the
        // thread sleeps longer and costs next to nothing on an idle link.
        std::unique_lock<std::mutex> lk(m_waitLock);
        if (m_serialPort->isOpen()) {
            m_checkerCv.wait_for(lk, std::chrono::milliseconds(m_watchUnit.load() ? 100 : 2000),
                                 [this] { return m_shuttingDown.load() || !m_serialPort->isOpen(); });
        } else {
            m_checkerCv.wait_for(lk, std::chrono::milliseconds(10), [this] { return m_shuttingDown.load(); });
        }
    }
}
