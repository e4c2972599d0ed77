#include "device/serialcomms.h"

#include "device/commands.h"
#include "device/portlocks.h"
#include "device/posixserialtransport.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Linux keeps at most 15 characters of a thread name and refuses longer ones
// outright, so the name is cut to what tools (top, gdb) can show.
void NameThisThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string TimeStamp(double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "@ time:%0.6f", seconds);
    return buf;
}

// A full hex dump of this many bytes is 299 characters; longer lines are cut.
constexpr size_t kMaxDumpBytes = 100;

// Line feeds skipped in one go before a pass looks at the rest of its work.
constexpr int kMaxLineFeedRun = 4096;

// While a found device stays away the checker tries every 10 ms; the log
// gets the first try of a run and then one line per this many seconds.
constexpr auto kReopenLogInterval = std::chrono::seconds(5);
// Dropped lines are counted and logged at most once per second.
constexpr auto kDropLogInterval = std::chrono::seconds(1);

}  // namespace

SerialComms::SerialComms() : SerialComms(std::make_unique<PosixSerialTransport>()) {}

SerialComms::SerialComms(std::unique_ptr<SerialTransport> transport) : m_serialPort(std::move(transport)) {
    m_baseTimer = Clock::now();
    m_notificationThread = std::thread([this] { NotificationThread(); });
}

SerialComms::~SerialComms() {
    ShutDown();
    // Only left joinable when a subscriber kept the delivery thread past the
    // shut-down bound; the engine must outlive it.
    if (m_responseHandlerThread.joinable()) m_responseHandlerThread.join();
    if (m_linkEventThread.joinable()) m_linkEventThread.join();
    if (m_checkerThread.joinable()) m_checkerThread.join();
    if (m_notificationThread.joinable()) m_notificationThread.join();
}

void SerialComms::Initialize(std::function<void()> pumpPendingEvents) {
    if (m_initialized.load() || m_shuttingDown.load()) return;
    m_pump = std::move(pumpPendingEvents);
    m_uiThread = std::this_thread::get_id();
    m_responseHandlerRunning = true;
    m_linkEventThreadRunning = true;
    m_initialized.store(true, std::memory_order_release);
    m_responseHandlerThread = std::thread([this] { ResponseHandlerThread(); });
    m_linkEventThread = std::thread([this] { LinkEventThread(); });
    m_checkerThread = std::thread([this] { SerialCheckerThread(); });
}

void SerialComms::SetLogSink(std::shared_ptr<LogSink> debugLog, std::shared_ptr<LogSink> manufacturingLog) {
    std::lock_guard<std::mutex> g(m_logLock);
    m_debugLog = std::move(debugLog);
    m_manufacturingLog = std::move(manufacturingLog);
}

void SerialComms::Log(const std::string& s, int level) {
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard<std::mutex> g(m_logLock);
        sink = m_debugLog;
    }
    if (sink) sink->Write(s, level);
}

double SerialComms::BaseTimerSeconds() const {
    return std::chrono::duration<double>(Clock::now() - m_baseTimer).count();
}

std::string SerialComms::FormatTransmitLogLine(const std::string& command, double seconds) {
    std::string text;
    text.reserve(command.size() + 100);
    for (char c : command) {
        if (c != '\r' && c != '\n') text.push_back(c);
    }
    std::string out = "Tx>>>:" + text;
    if (text.size() < 80) out.append(80 - text.size(), ' ');
    out += TimeStamp(seconds);
    return out;
}

std::string SerialComms::FormatReceiveLogLine(const std::string& rawText, double seconds) {
    std::string cleaned;
    cleaned.reserve(rawText.size());
    for (char c : rawText) {
        if (c != '\r' && c != '\n') cleaned.push_back(c);
    }
    static const char* hex = "0123456789ABCDEF";
    std::string dump;
    const size_t total = rawText.size() + 1;  // the terminating CR is part of the dump
    const size_t shown = std::min(total, kMaxDumpBytes);
    dump.reserve(shown * 3);
    for (size_t i = 0; i < shown; ++i) {
        const auto b = static_cast<unsigned char>(i < rawText.size() ? rawText[i] : '\r');
        if (i > 0) dump.push_back(' ');
        dump.push_back(hex[b >> 4]);
        dump.push_back(hex[b & 0xF]);
    }
    std::string body = cleaned;
    if (body.size() < 40) body.append(40 - body.size(), ' ');
    body += "(" + dump + ") ";
    if (body.size() < 80) body.append(80 - body.size(), ' ');
    return "Rx<<<:" + body + TimeStamp(seconds);
}

// ---------------------------------------------------------------------------
// Events

int SerialComms::SubscribeSerialEvent(SerialPortEventHandler h) {
    std::lock_guard<std::mutex> g(m_eventLock);
    const int token = m_nextToken++;
    m_subscribers.emplace(token, std::move(h));
    return token;
}

void SerialComms::UnsubscribeSerialEvent(int token) {
    std::lock_guard<std::mutex> g(m_eventLock);
    m_subscribers.erase(token);
}

void SerialComms::RaiseSerialEvent(LinkEvent code, const std::string& text) {
    std::vector<SerialPortEventHandler> handlers;
    {
        std::lock_guard<std::mutex> g(m_eventLock);
        handlers.reserve(m_subscribers.size());
        for (auto& [token, h] : m_subscribers) handlers.push_back(h);
    }
    // Subscribers run without any engine lock (except the command lock that a
    // sender may hold), so they may call back into the engine.
    for (auto& h : handlers) {
        if (h) h(code, text);
    }
}

// ---------------------------------------------------------------------------
// Shared state helpers

std::string SerialComms::GetResponseString() {
    std::lock_guard<std::mutex> g(m_responseLock);
    return m_responseString;
}

void SerialComms::SetResponseString(const std::string& s) {
    std::lock_guard<std::mutex> g(m_responseLock);
    m_responseString = s;
}

std::vector<std::string> SerialComms::ReturnedLines() {
    std::lock_guard<std::mutex> g(m_returnedLinesLock);
    return {m_returnedLines.begin(), m_returnedLines.end()};
}

void SerialComms::SetReceiveDone() {
    {
        std::lock_guard<std::mutex> g(m_waitLock);
        m_receiveDone = true;
    }
    m_answerCv.notify_all();
}

void SerialComms::CommandEnded() {
    // Only a delivery thread that sleeps until the command is over is woken,
    // and only when lines wait for it.
    if (!m_deliveryWaiting.load()) return;
    {
        std::lock_guard<std::mutex> g(m_spontaneousLock);
        if (m_spontaneousResponses.empty()) return;
    }
    m_deliveryCv.notify_one();
}

bool SerialComms::OnUiThread() const {
    return m_initialized.load(std::memory_order_acquire) && std::this_thread::get_id() == m_uiThread;
}

void SerialComms::Pump() {
    if (!OnUiThread() || !m_pump) return;
    ++m_pumpDepth;
    m_pump();
    --m_pumpDepth;
}

SerialComms::AnswerContext SerialComms::SaveAnswerContext() {
    AnswerContext c;
    {
        std::lock_guard<std::mutex> g(m_returnedLinesLock);
        c.lines.swap(m_returnedLines);
    }
    c.target = GetResponseString();
    c.responseTime = m_responseTime.load();
    c.receiveDone = m_receiveDone.load();
    c.inProgress = m_commandInProgress.load();
    return c;
}

std::vector<std::string> SerialComms::RestoreAnswerContext(AnswerContext&& outer) {
    // The lines that came meanwhile are the nested command's answer; only
    // one that the outer wait is waiting for goes back to it (and ends it).
    auto outerWants = [&](const std::string& line) {
        for (size_t from = 0; !outer.target.empty();) {
            const size_t slash = outer.target.find('/', from);
            const std::string prefix =
                outer.target.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            if (!prefix.empty() && StartsWith(line, prefix)) return true;
            if (slash == std::string::npos) break;
            from = slash + 1;
        }
        return false;
    };
    std::vector<std::string> meanwhile;
    bool hit = false;
    {
        std::lock_guard<std::mutex> g(m_returnedLinesLock);
        meanwhile.assign(m_returnedLines.begin(), m_returnedLines.end());
        for (const auto& line : meanwhile) {
            if (!outerWants(line)) continue;
            outer.lines.push_back(line);
            hit = true;
        }
        while (outer.lines.size() > m_maxCollected) outer.lines.pop_front();
        m_returnedLines.swap(outer.lines);
    }
    SetResponseString(outer.target);
    m_responseTime = outer.responseTime;
    {
        std::lock_guard<std::mutex> g(m_waitLock);
        m_receiveDone = outer.receiveDone || hit;
    }
    m_commandInProgress = outer.inProgress;
    return meanwhile;
}

void SerialComms::PumpOrSleep(int ms) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits until m_receiveDone is set or waitLimitMs have passed. The end of a
// receive pass, a close and shut-down wake it; on the UI thread it waits in
// slices of at most 10 ms with the window's events processed in between.
//
// A lost port ends the wait too: a port that closes meanwhile (hung up, closed
// by the window) takes the command's answer with it, even when the checker has
// re-opened it since, and nothing answers on the found device's port while it
// is away. A handler of the window would otherwise sit out its whole time-out
// on a dead port, and every command after it the same. A closed port that no
// search has found has lost nothing: a wait on it runs its course.
bool SerialComms::WaitReceiveDone(int waitLimitMs, bool stopOnShutdown) {
    const auto start = Clock::now();
    const uint64_t closures = m_portClosures.load();
    const auto portGone = [&] {
        return m_portClosures.load() != closures || (m_portShouldBeOpen.load() && !m_serialPort->isOpen());
    };
    for (;;) {
        if (m_receiveDone.load()) return true;
        const long long elapsed = ElapsedMs(start);
        if (elapsed >= waitLimitMs) return false;
        if (stopOnShutdown && m_shuttingDown.load()) return false;
        if (portGone()) return false;
        Pump();
        const long long left = waitLimitMs - elapsed;
        const long long slice = OnUiThread() ? std::min<long long>(10, left) : left;
        std::unique_lock<std::mutex> lk(m_waitLock);
        m_answerCv.wait_for(lk, std::chrono::milliseconds(slice), [&] {
            return m_receiveDone.load() || (stopOnShutdown && m_shuttingDown.load()) ||
                   m_portClosures.load() != closures;
        });
    }
}

bool SerialComms::InsideHoldersWait() const {
    return m_sessionHeld.load() && m_sessionThread.load() == std::this_thread::get_id() && OnUiThread() &&
           m_pumpDepth > m_sessionPumpDepth;
}

bool SerialComms::LockCommand(const std::string& what) {
    if (InsideHoldersWait()) {
        Log("Command refused while the wire is held: " + what, 2);
        return false;
    }
    const bool holder = m_sessionHeld.load() && m_sessionThread.load() == std::this_thread::get_id();
    // The check of a re-opened port goes first: a sender in a tight loop
    // would otherwise keep it waiting. Bounded, since a thread that holds
    // the lock already (a nested send) must not wait for the checker.
    const auto since = Clock::now();
    auto yieldToCheck = [&] {
        return !holder && m_checkWantsLock.load() && std::this_thread::get_id() != m_checkerThreadId.load() &&
               ElapsedMs(since) < 200;
    };
    if (!OnUiThread()) {
        while (yieldToCheck()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_commandLock.lock();
        return true;
    }
    // The UI thread never blocks on the lock: a worker holding it may be
    // waiting for the UI thread (LinkEvent::SerialError is raised with the lock
    // held), and a wire session may hold it for a long sequence. Between
    // tries it processes its events, woken early when the lock is given back.
    for (;;) {
        if (!yieldToCheck() && m_commandLock.try_lock()) return true;
        Pump();
        ++m_commandFreeWaiters;
        {
            std::unique_lock<std::mutex> lk(m_commandFreeLock);
            const uint64_t seen = m_commandFreeGeneration;
            m_commandFreeCv.wait_for(lk, std::chrono::milliseconds(yieldToCheck() ? 1 : 10),
                                     [&] { return m_commandFreeGeneration != seen; });
        }
        --m_commandFreeWaiters;
    }
}

void SerialComms::UnlockCommand() {
    m_commandLock.unlock();
    if (m_commandFreeWaiters.load() == 0) return;
    {
        std::lock_guard<std::mutex> lk(m_commandFreeLock);
        ++m_commandFreeGeneration;
    }
    m_commandFreeCv.notify_all();
}

WireSession SerialComms::TakeWireSession(int waitMs) {
    const std::thread::id me = std::this_thread::get_id();
    if (m_shuttingDown.load() || (m_sessionHeld.load() && m_sessionThread.load() == me)) return {};
    // A window event processed inside an engine wait must not start a
    // sequence in the middle of the command that the wait belongs to.
    if (Nested()) {
        Log("Wire session refused inside a wait for the device", 2);
        return {};
    }
    const auto start = Clock::now();
    for (;;) {
        if (m_shuttingDown.load()) return {};
        if (m_commandLock.try_lock()) break;
        const long long left = waitMs - ElapsedMs(start);
        if (left <= 0) {
            Log("Wire session not taken: the wire stayed busy", 2);
            return {};
        }
        Pump();
        ++m_commandFreeWaiters;
        {
            std::unique_lock<std::mutex> lk(m_commandFreeLock);
            const uint64_t seen = m_commandFreeGeneration;
            m_commandFreeCv.wait_for(lk, std::chrono::milliseconds(std::min<long long>(left, 10)),
                                     [&] { return m_commandFreeGeneration != seen; });
        }
        --m_commandFreeWaiters;
    }
    m_sessionPumpDepth = OnUiThread() ? m_pumpDepth : 0;
    m_sessionClosures = m_portClosures.load();
    m_sessionThread = me;
    m_sessionHeld = true;
    return WireSession(this);
}

void SerialComms::ReleaseWireSession() {
    if (m_inXModemReceiveMode.load() || m_triggerXModemReceiveMode.load()) EndXModemReceiveMode();
    {
        std::lock_guard<std::mutex> g(m_streamLock);
        m_streamActive = false;
        m_stream.clear();
    }
    m_sessionHeld = false;
    m_sessionThread = std::thread::id{};
    UnlockCommand();
}

WireSession::ReadStatus SerialComms::ReadStream(std::string& into, int timeoutMs) {
    const auto start = Clock::now();
    for (;;) {
        const long long left = timeoutMs - ElapsedMs(start);
        // The window's thread keeps its events moving in slices; any other
        // holder sleeps until the receive pass hands it bytes.
        const long long slice = OnUiThread() ? std::min<long long>(left, 10) : left;
        {
            std::unique_lock<std::mutex> lk(m_streamLock);
            const auto ready = [&] {
                return !m_stream.empty() || m_shuttingDown.load() || m_portClosures.load() != m_sessionClosures;
            };
            if (slice > 0) m_streamCv.wait_for(lk, std::chrono::milliseconds(slice), ready);
            if (!m_stream.empty()) {
                into += m_stream;
                m_stream.clear();
                return WireSession::ReadStatus::Data;
            }
        }
        if (m_shuttingDown.load()) return WireSession::ReadStatus::ShutDown;
        if (m_portClosures.load() != m_sessionClosures) return WireSession::ReadStatus::PortClosed;
        if (ElapsedMs(start) >= timeoutMs) return WireSession::ReadStatus::Timeout;
        Pump();
    }
}

// ---------------------------------------------------------------------------
// Wire session

WireSession::WireSession(WireSession&& other) noexcept : m_comms(other.m_comms) { other.m_comms = nullptr; }

WireSession& WireSession::operator=(WireSession&& other) noexcept {
    if (this != &other) {
        Release();
        m_comms = other.m_comms;
        other.m_comms = nullptr;
    }
    return *this;
}

void WireSession::Release() {
    if (!m_comms) return;
    SerialComms* comms = m_comms;
    m_comms = nullptr;
    comms->ReleaseWireSession();
}

bool WireSession::Write(const std::string& bytes) {
    if (!m_comms || !m_comms->CanWrite()) return false;
    return m_comms->m_serialPort->write(bytes, 500);
}

void WireSession::StreamNow() {
    if (!m_comms) return;
    {
        std::lock_guard<std::mutex> g(m_comms->m_streamLock);
        m_comms->m_streamActive = true;
        m_comms->m_stream.clear();
    }
    m_comms->m_triggerXModemReceiveMode = false;
    m_comms->m_inXModemReceiveMode = true;
}

void WireSession::StreamAfterOk() {
    if (!m_comms) return;
    {
        std::lock_guard<std::mutex> g(m_comms->m_streamLock);
        m_comms->m_streamActive = true;
        m_comms->m_stream.clear();
    }
    m_comms->m_triggerXModemReceiveMode = true;
}

void WireSession::EndStream() {
    if (!m_comms) return;
    m_comms->EndXModemReceiveMode();
    std::lock_guard<std::mutex> g(m_comms->m_streamLock);
    m_comms->m_streamActive = false;
    m_comms->m_stream.clear();
}

bool WireSession::Streaming() const { return m_comms && m_comms->InXModemReceiveMode(); }

WireSession::ReadStatus WireSession::Read(std::string& into, int timeoutMs) {
    if (!m_comms) return ReadStatus::ShutDown;
    return m_comms->ReadStream(into, timeoutMs);
}

// ---------------------------------------------------------------------------
// Port

void SerialComms::SetPortName(const std::string& path, const std::string& displayName) {
    std::lock_guard<std::mutex> g(m_portLock);
    m_portPath = path;
    m_portName = displayName.empty() ? path : displayName;
}

std::string SerialComms::GetPortPath() {
    std::lock_guard<std::mutex> g(m_portLock);
    return m_portPath;
}

std::string SerialComms::GetPortName() {
    std::lock_guard<std::mutex> g(m_portLock);
    return m_portName;
}

bool SerialComms::SetBaudRate(int baud, std::string* error) {
    std::lock_guard<std::mutex> g(m_portLock);
    return m_serialPort->setBaudRate(baud, error);
}

void SerialComms::SetDtr(bool on) {
    std::lock_guard<std::mutex> g(m_portLock);
    m_serialPort->setDtr(on);
}

bool SerialComms::OpenPort(std::string* error) {
    bool opened;
    {
        std::lock_guard<std::mutex> g(m_portLock);
        if (m_serialPort->isOpen()) return true;
        if (m_portPath.empty()) {
            if (error) *error = "No serial port selected";
            return false;
        }
        opened = m_serialPort->open(m_portPath, error);
        if (opened) m_linkVerified = true;
    }
    if (opened) {
        // Wake the notification thread, which idles while the port is closed.
        { std::lock_guard<std::mutex> lk(m_waitLock); }
        m_portOpenCv.notify_all();
    }
    return opened;
}

bool SerialComms::OpenPort(const std::string& path, int baud, std::string* error) {
    SetPortName(path);
    if (!SetBaudRate(baud, error)) return false;
    return OpenPort(error);
}

bool SerialComms::IsPortOpen() { return m_serialPort->isOpen(); }

int SerialComms::GetBaud() { return m_serialPort->baudRate(); }

void SerialComms::ClosePort() {
    {
        std::lock_guard<std::mutex> g(m_portLock);
        m_serialPort->close();
    }
    NotePortClosed();
}

void SerialComms::NotePortClosed() {
    {
        std::lock_guard<std::mutex> lk(m_waitLock);
        ++m_portClosures;
    }
    // The checker sleeps while the port is open; waits for an answer end.
    m_checkerCv.notify_all();
    m_answerCv.notify_all();
    { std::lock_guard<std::mutex> lk(m_streamLock); }
    m_streamCv.notify_all();
}

bool SerialComms::WriteRaw(const std::string& bytes) {
    if (!LockCommand("raw bytes")) return false;
    const bool written = CanWrite() && m_serialPort->write(bytes, 500);
    UnlockCommand();
    return written;
}

// ---------------------------------------------------------------------------
// XMODEM history

void SerialComms::StartXModemHistory() {
    std::lock_guard<std::mutex> g(m_xmodemLock);
    m_xmodemHistory.clear();
    m_hasXModemHistory = true;
}

std::string SerialComms::XModemHistory() {
    std::lock_guard<std::mutex> g(m_xmodemLock);
    return m_xmodemHistory;
}

void SerialComms::EndXModemReceiveMode() {
    m_triggerXModemReceiveMode = false;
    m_inXModemReceiveMode = false;
}

void SerialComms::DropXModemHistory() {
    std::lock_guard<std::mutex> g(m_xmodemLock);
    m_xmodemHistory.clear();
    m_xmodemHistory.shrink_to_fit();
    m_hasXModemHistory = false;
}

// ---------------------------------------------------------------------------
// Sending

void SerialComms::WriteCommandOrRaise(const std::string& command, bool& failed) {
    failed = !m_serialPort->write(command + "\r", 500);
    // The checker's own queries on a re-opened port report through its
    // verdict instead: a link error there would close and re-open in a loop.
    if (!failed) return;
    if (std::this_thread::get_id() == m_checkerThreadId.load())
        m_verifyWriteFailed = true;
    else
        RaiseSerialEvent(LinkEvent::SerialError, "");
}

void SerialComms::SendCommand(const std::string& command, int timeout) { SendAndCollect(command, timeout); }

// A command sent from a window event that an engine wait processes (a slider
// moved during a lens query) runs with an answer buffer of its own: the
// interrupted command keeps its lines, its target and its wait.
std::vector<std::string> SerialComms::SendAndCollect(const std::string& command, int timeout) {
    if (!LockCommand(command)) return {};
    std::optional<AnswerContext> outer;
    if (Nested()) outer = SaveAnswerContext();
    m_commandInProgress = true;
    m_responseTime = timeout;

    // On a closed port nothing goes out, so there is no answer that the
    // lines of a pass could mix with (a pass reads on a while after a hang-up).
    if (m_inReceiveHandler.load() && m_serialPort->isOpen()) {
        m_senderWaiting = true;
        Log("Need to wait for receive handler to finish before sending command: " + command, 2);
        for (int i = 0; i < 2000 && m_inReceiveHandler.load() && !m_shuttingDown.load(); ++i) PumpOrSleep(1);
        if (m_inReceiveHandler.load()) {
            Log("Gave up waiting for rcv handler; conditions: bytes:" + std::to_string(m_serialPort->bytesWaiting()) +
                    " string:" + GetResponseString(),
                2);
        }
    }

    m_receiveDone = false;
    {
        std::lock_guard<std::mutex> g(m_returnedLinesLock);
        m_returnedLines.clear();
    }
    SetResponseString("");

    const long long waitLimit = static_cast<long long>(timeout) + ExtensionMs();
    const auto start = Clock::now();
    Log("Sending Command: " + command, 1);
    if (MayGoOutWhileEnding(command) && CanWriteCommand(command)) {
        Log(FormatTransmitLogLine(command, BaseTimerSeconds()), 1);
        bool failed = false;
        WriteCommandOrRaise(command, failed);
        if (failed) SetReceiveDone();
    }
    m_senderWaiting = false;

    WaitReceiveDone(static_cast<int>(waitLimit), true);

    const long long elapsed = ElapsedMs(start);
    if (m_receiveDone.load())
        Log(elapsed <= waitLimit ? "(Rx done)" : "(Rx done + Timeout)", 2);
    else if (timeout > 0 && elapsed >= waitLimit)  // a send of time 0 waits for nothing in particular
        Log("(Timeout)", 2);
    else if (timeout > 0 && !m_shuttingDown.load())
        Log("(Port lost)", 2);

    std::vector<std::string> answer;
    if (outer) {
        answer = RestoreAnswerContext(std::move(*outer));
    } else {
        answer = ReturnedLines();
        m_commandInProgress = false;
    }
    UnlockCommand();
    CommandEnded();
    return answer;
}

void SerialComms::SendCommandWithNoResponse(const std::string& command, bool allow_logging) {
    if (!LockCommand(command)) return;
    const bool nested = Nested();
    const bool wasInProgress = m_commandInProgress.load();
    const std::string outerTarget = nested ? GetResponseString() : std::string();
    m_commandInProgress = true;
    SetResponseString("");
    if (MayGoOutWhileEnding(command) && CanWriteCommand(command)) {
        if (allow_logging) Log(FormatTransmitLogLine(command, BaseTimerSeconds()), 4);
        bool failed = false;
        WriteCommandOrRaise(command, failed);
    }
    if (nested) {
        // The interrupted wait keeps its target.
        SetResponseString(outerTarget);
        m_commandInProgress = wasInProgress;
    } else {
        m_commandInProgress = false;
    }
    UnlockCommand();
    CommandEnded();
}

AnswerStatus SerialComms::UnansweredStatus(uint64_t closuresBefore) {
    if (m_shuttingDown.load()) return AnswerStatus::ShutDown;
    if (m_portClosures.load() != closuresBefore || !m_serialPort->isOpen()) return AnswerStatus::PortClosed;
    return AnswerStatus::TimedOut;
}

Answer SerialComms::Ask(const std::string& command, int timeout) {
    const uint64_t closures = m_portClosures.load();
    Answer answer;
    answer.lines = SendAndCollect(command, timeout);
    answer.status = answer.lines.empty() ? UnansweredStatus(closures) : AnswerStatus::Answered;
    return answer;
}

Answer SerialComms::AskLine(const std::string& command, int timeout) {
    const uint64_t closures = m_portClosures.load();
    Answer answer;
    answer.lines = SendAndCollect(command, timeout);
    if (!answer.lines.empty()) {
        Log("Returning received line to SendCommandWithSingleLineResponse (With Timeout):" + answer.lines.front(), 2);
        answer.status = AnswerStatus::Answered;
    } else {
        Log("Uh-oh, didn't get any lines back for command:" + command + " , returning null string", 2);
        answer.status = UnansweredStatus(closures);
    }
    return answer;
}

Answer SerialComms::WaitFor(const std::string& prefix, int timeout) {
    const uint64_t closures = m_portClosures.load();
    Answer answer;
    const bool hit = WaitForResponse(prefix, timeout);
    answer.lines = ReturnedLines();
    answer.status = hit ? AnswerStatus::Answered : UnansweredStatus(closures);
    return answer;
}

Answer SerialComms::WaitFor(const std::vector<std::string>& prefixes, int timeout) {
    const uint64_t closures = m_portClosures.load();
    Answer answer;
    const bool hit = WaitForResponses(prefixes, timeout);
    answer.lines = ReturnedLines();
    answer.status = hit ? AnswerStatus::Answered : UnansweredStatus(closures);
    return answer;
}

std::string SerialComms::SendCommandWithSingleLineResponse(const std::string& command) {
    const std::vector<std::string> lines = SendAndCollect(command, 1000);
    if (!lines.empty()) {
        Log("Returning received line to SendCommandWithSingleLineResponse:" + lines.front(), 2);
        return lines.front();
    }
    Log("Uh-oh, didn't get any lines back for command:" + command + " , returning null string", 2);
    return {};
}

std::string SerialComms::SendCommandWithSingleLineResponse(const std::string& command, int timeout) {
    const std::vector<std::string> lines = SendAndCollect(command, timeout);
    if (!lines.empty()) {
        Log("Returning received line to SendCommandWithSingleLineResponse (With Timeout):" + lines.front(), 2);
        return lines.front();
    }
    Log("Uh-oh, didn't get any lines back for command:" + command + " , returning null string", 2);
    return {};
}

bool SerialComms::WaitForResponse(const std::string& prefix, int timeout) {
    if (!m_receiveDone.load()) {
        Log("Waiting for response (" + prefix + "), but receiver is currently busy...", 2);
        const long long busyLimit = 5LL * m_responseTime.load();
        WaitReceiveDone(static_cast<int>(std::min<long long>(busyLimit, INT32_MAX)), true);
        if (!m_receiveDone.load()) Log("Timed out but receiver is still busy, just going to make the best of it...", 2);
    }

    const long long waitLimit = static_cast<long long>(timeout) + ExtensionMs();
    m_receiveDone = false;
    SetResponseString(prefix);
    m_responseTime = static_cast<int32_t>(waitLimit);
    Log("(Waiting for string:" + prefix + ")", 2);
    return AwaitResponse({prefix}, waitLimit, "(Timed out waiting for string:" + prefix + ")");
}

bool SerialComms::WaitForResponses(const std::vector<std::string>& prefixes, int timeout) {
    return WaitForPrefixes(prefixes, timeout, false);
}

bool SerialComms::WaitForPrefixes(const std::vector<std::string>& prefixes, int timeout, bool collectedCount) {
    std::string joined;
    for (size_t i = 0; i < prefixes.size(); ++i) {
        if (i > 0) joined += "/";
        joined += prefixes[i];
    }
    // A line that has come already ends the wait before it begins: the
    // receiver is left as it is, so the next wait does not take it for busy.
    if (collectedCount && CollectedLineStartsWith(prefixes)) {
        Log("(Already received one of strings:" + joined + ")", 2);
        return true;
    }
    SetResponseString(joined);
    Log("Waiting for any of strings:" + joined, 2);

    const long long waitLimit = static_cast<long long>(timeout) + ExtensionMs();
    m_receiveDone = false;
    m_responseTime = static_cast<int32_t>(waitLimit);
    // Looked at only now that the target is set: a line that comes from here
    // on ends the wait below, one that came before is among these.
    if (collectedCount && CollectedLineStartsWith(prefixes)) {
        Log("(Already received one of strings:" + joined + ")", 2);
        return true;
    }
    return AwaitResponse(prefixes, waitLimit, "(Timed out waiting for and of strings:" + joined + ")");
}

bool SerialComms::CollectedLineStartsWith(const std::vector<std::string>& prefixes) {
    std::lock_guard<std::mutex> g(m_returnedLinesLock);
    for (const auto& line : m_returnedLines) {
        for (const auto& p : prefixes) {
            if (StartsWith(line, p)) return true;
        }
    }
    return false;
}

bool SerialComms::AwaitResponse(const std::vector<std::string>& prefixes, long long waitLimit,
                                const std::string& timeoutLog) {
    const auto start = Clock::now();
    WaitReceiveDone(static_cast<int>(waitLimit), true);
    if (ElapsedMs(start) >= waitLimit) {
        Log(timeoutLog, 2);
        return false;
    }
    return CollectedLineStartsWith(prefixes);
}

bool SerialComms::InResponses(const std::string& text) {
    std::lock_guard<std::mutex> g(m_returnedLinesLock);
    for (const auto& line : m_returnedLines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

void SerialComms::WaitUntilReceiverIdle(int timeout) {
    const long long waitLimit = static_cast<long long>(timeout) + ExtensionMs();
    const auto start = Clock::now();
    uint64_t seen = m_linesRead.load();
    while (m_inReceiveHandler.load() && ElapsedMs(start) < waitLimit) {
        // Once shut-down has begun the pass ends at its next check (it looks
        // every 50 ms at most), so short slices keep the exit prompt.
        PumpOrSleep(m_shuttingDown.load() ? 1 : 50);
        // Lines still pouring in after the first slices are a stream, not an
        // answer that is about to end: there is nothing to wait for.
        const uint64_t now = m_linesRead.load();
        if (now != seen && ElapsedMs(start) >= 100) break;
        seen = now;
    }
}

// ---------------------------------------------------------------------------
// Receiving

void SerialComms::DoSpontaneousResponses(const std::string& line) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(m_spontaneousLock);
        m_spontaneousResponses.push_back(line);
        m_queuedBytes += line.size();
        while (m_spontaneousResponses.size() > 1 &&
               (m_spontaneousResponses.size() > m_maxQueuedLines || m_queuedBytes > m_maxQueuedBytes)) {
            m_queuedBytes -= m_spontaneousResponses.front().size();
            m_spontaneousResponses.pop_front();
            ++m_droppedQueued;
        }
        // A delivery thread that is busy, or waits for the command in flight
        // to end, takes the line without a wake-up.
        wake = m_deliveryWaiting.load() && !m_commandInProgress.load();
    }
    if (wake) m_deliveryCv.notify_one();
}

void SerialComms::DataReceived() {
    if (m_inXModemReceiveMode.load()) {
        std::string bytes;
        std::uint8_t b = 0;
        while (m_serialPort->bytesWaiting() > 0 && m_serialPort->readByte(b)) {
            m_xmodemResponse = b;
            bytes.push_back(static_cast<char>(b));
            std::lock_guard<std::mutex> g(m_xmodemLock);
            if (!m_hasXModemHistory) continue;
            if (b < 32) {
                m_xmodemHistory += ':';
                m_xmodemHistory += std::to_string(b);
                m_xmodemHistory += ':';
            } else {
                m_xmodemHistory += static_cast<char>(b);
            }
        }
        if (bytes.empty()) return;
        bool wake = false;
        {
            std::lock_guard<std::mutex> g(m_streamLock);
            if (m_streamActive) {
                m_stream += bytes;
                wake = true;
            }
        }
        if (wake) m_streamCv.notify_one();
        return;
    }

    m_inReceiveHandler = true;
    auto passStart = Clock::now();
    // A pass ends after its line time-out even while lines keep coming, so
    // that a flooding peer cannot keep waits, senders and shut-down busy.
    const auto passBegin = passStart;
    // A pass that found nothing but line feeds has not happened: it must not
    // end the wait of a command whose answer is still on its way.
    bool lineFeedsOnly = false;
    bool readALine = false;
    bool leftOver = false;
    bool emptyLine = false;
    // Line time-out, from the state at the moment of use.
    auto lineTimeout = [this]() -> long long {
        const long long ext = ExtensionMs();
        if (!GetResponseString().empty()) return m_responseTime.load() + ext;
        return ext + 200;
    };

    for (;;) {
        std::string line;
        if (m_shuttingDown.load()) break;
        if ((m_serialPort->bytesWaiting() > 0 || !m_rxCarry.empty()) && !StartLine()) {
            // Only line feeds were waiting (the end of a CR LF): they are no
            // line, and the pass goes on as if nothing had been there.
            leftOver = m_serialPort->bytesWaiting() > 0;
            lineFeedsOnly = true;
        } else if (!m_rxCarry.empty()) {
            readALine = true;
            emptyLine = false;
            passStart = Clock::now();
            std::string raw;
            auto status = SerialTransport::ReadStatus::Ok;
            if (m_rxCarry.back() == '\r') {
                raw = m_rxCarry.substr(0, m_rxCarry.size() - 1);
            } else {
                std::string rest;
                status = m_serialPort->readLine(rest, '\r', static_cast<int>(lineTimeout()));
                if (status == SerialTransport::ReadStatus::Ok) raw = m_rxCarry + rest;
            }
            if (status == SerialTransport::ReadStatus::Ok) {
                m_rxCarry.clear();
                ++m_linesRead;
                std::erase(raw, '\n');
                // The link is 7-bit ASCII.
                for (char& c : raw) {
                    if (static_cast<unsigned char>(c) > 127) c = '?';
                }
                emptyLine = raw.empty();
                Log(FormatReceiveLogLine(raw, BaseTimerSeconds()), 1);
                line.reserve(raw.size());
                for (char c : raw) {
                    if (c != '\r' && c != '\n' && c != '>') line.push_back(c);
                }
                leftOver = m_serialPort->bytesWaiting() > 0;
            } else {
                Log("Exception in serial reader", 2);
            }
        }

        if (!line.empty()) {
            Log("Received: " + line, 1);
            StoreLine(line);
            if (m_triggerXModemReceiveMode.load() && StartsWith(line, commands::kOk)) {
                // Every byte after this line belongs to the upload.
                m_inXModemReceiveMode = true;
                break;
            }
        }

        const std::string target = GetResponseString();
        if (!target.empty() && !line.empty()) {
            bool hit = false;
            size_t from = 0;
            while (!hit) {
                const size_t slash = target.find('/', from);
                const std::string prefix =
                    target.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
                if (!prefix.empty() && StartsWith(line, prefix)) hit = true;
                if (slash == std::string::npos) break;
                from = slash + 1;
            }
            if (hit) {
                Log("Rx got target string: " + line, 2);
                break;
            }
        }

        const long long elapsed = ElapsedMs(passStart);
        const long long limit = lineTimeout();
        if (elapsed >= limit || ElapsedMs(passBegin) >= limit) break;
        // A sender waits for this pass: it gets the wire at the end of this
        // line, not after a flood has run the pass to its time-out.
        if (readALine && m_senderWaiting.load()) break;
        const bool portOpen = m_serialPort->isOpen();
        const bool readOn = !m_shuttingDown.load() &&
                            (leftOver || (m_portShouldBeOpen.load() && !portOpen) || !target.empty() || emptyLine);
        if (!readOn) break;

        // Nothing waiting: block for new bytes rather than spin, never past the
        // line time-out and in short slices so that shut-down is seen.
        if (m_serialPort->bytesWaiting() == 0) {
            const int slice = static_cast<int>(std::min<long long>(limit - elapsed, 50));
            if (!portOpen) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 1)));
                continue;
            }
            const auto st = m_serialPort->waitForData(slice);
            if (st == SerialTransport::WaitStatus::Hangup) {
                PortHungUp();
            } else if (st == SerialTransport::WaitStatus::Error) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    LogDroppedLines(false);
    if (readALine || !lineFeedsOnly) SetReceiveDone();
    m_inReceiveHandler = false;
}

bool SerialComms::StartLine() {
    if (!m_rxCarry.empty()) return true;
    std::uint8_t b = 0;
    for (int i = 0; i < kMaxLineFeedRun && m_serialPort->readByte(b); ++i) {
        // The LF of a CR LF ending belongs to no line: whether it arrived
        // with its line or with the next one, the logged line is the same.
        if (b == '\n') continue;
        m_rxCarry.push_back(static_cast<char>(b));
        return true;
    }
    return false;
}

void SerialComms::StoreLine(const std::string& line) {
    {
        std::lock_guard<std::mutex> g(m_returnedLinesLock);
        m_returnedLines.push_back(line);
        if (m_returnedLines.size() > m_maxCollected) {
            const size_t excess = m_returnedLines.size() - m_maxCollected;
            m_returnedLines.erase(m_returnedLines.begin(), m_returnedLines.begin() + static_cast<long>(excess));
            m_droppedCollected += excess;
        }
    }
    DoSpontaneousResponses(line);
}

void SerialComms::LogDroppedLines(bool force) {
    size_t collected = 0;
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> g(m_spontaneousLock);
        if (m_droppedQueued == 0 && m_droppedCollected == 0) return;
        const auto now = Clock::now();
        if (!force && now - m_lastDropLog < kDropLogInterval) return;
        m_lastDropLog = now;
        queued = m_droppedQueued;
        m_droppedQueued = 0;
        std::lock_guard<std::mutex> r(m_returnedLinesLock);
        collected = m_droppedCollected;
        m_droppedCollected = 0;
    }
    Log("Received lines dropped, oldest first: " + std::to_string(queued) + " undelivered, " +
            std::to_string(collected) + " of the answer lines",
        2);
}

// ---------------------------------------------------------------------------
// Threads

void SerialComms::NotificationThread() {
    NameThisThread("Serial notification thread");
    while (!m_shuttingDown.load()) {
        if (m_inXModemReceiveMode.load() && m_serialPort->bytesWaiting() > 0) {
            DataReceived();
            continue;
        }
        switch (m_serialPort->waitForData(100)) {
            case SerialTransport::WaitStatus::Data:
                // Bounded: the sender resets it within its 2000 ms wait.
                while (m_senderWaiting.load() && !m_shuttingDown.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                DataReceived();
                break;
            case SerialTransport::WaitStatus::Closed: {
                std::unique_lock<std::mutex> lk(m_waitLock);
                m_portOpenCv.wait_for(lk, std::chrono::milliseconds(500),
                                      [this] { return m_shuttingDown.load() || m_serialPort->isOpen(); });
                break;
            }
            case SerialTransport::WaitStatus::Hangup:
                // The device is gone (unplugged, peer closed): a port error like
                // any failed read. Closing lets the checker thread re-open it once
                // it is back.
                Log("Exception in serial reader", 2);
                PortHungUp();
                break;
            case SerialTransport::WaitStatus::Error:
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                break;
            case SerialTransport::WaitStatus::Timeout:
                break;
        }
    }
}

void SerialComms::ResponseHandlerThread() {
    NameThisThread("Rx handler thread");
    while (!m_shuttingDown.load()) {
        std::string line;
        {
            // Lines wait for the command in flight to finish. Woken by a line
            // queued while no command runs, by the end of a command with lines
            // queued, and by shut-down; never by traffic it has nothing to do
            // with.
            std::unique_lock<std::mutex> lk(m_spontaneousLock);
            const auto ready = [this] {
                return m_shuttingDown.load() || (!m_commandInProgress.load() && !m_spontaneousResponses.empty());
            };
            if (!ready()) {
                m_deliveryWaiting = true;
                m_deliveryCv.wait(lk, ready);
                m_deliveryWaiting = false;
            }
            if (m_shuttingDown.load()) break;
            line = std::move(m_spontaneousResponses.front());
            m_spontaneousResponses.pop_front();
            m_queuedBytes -= line.size();
        }
        if (line.find(commands::kLensDisconnected) != std::string::npos) {
            if (!m_shuttingDown.load()) RaiseSerialEvent(LinkEvent::LensDisconnected, "");
        }
        if (line.find(commands::kLensConnected) != std::string::npos) {
            if (m_shuttingDown.load()) continue;
            RaiseSerialEvent(LinkEvent::LensConnected, "");
        }
        if (!m_shuttingDown.load()) RaiseSerialEvent(LinkEvent::Spontaneous, line);
    }
    {
        std::lock_guard<std::mutex> lk(m_waitLock);
        m_responseHandlerRunning = false;
    }
    m_stoppedCv.notify_all();
}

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

SerialComms::UnitCheck SerialComms::CheckUnit(int rounds) {
    m_checkWantsLock = true;
    m_commandLock.lock();
    m_checkWantsLock = false;
    struct Unlock {
        SerialComms* comms;
        ~Unlock() { comms->UnlockCommand(); }
    } holdCommands{this};
    const std::string expected = UnitSerialNumber();
    bool same = false;
    std::string other;
    m_verifyWriteFailed = false;
    // Only a serial number's form counts: an acknowledgement that comes late
    // or a line of noise says nothing about which unit is there.
    auto look = [&] {
        for (const auto& line : ReturnedLines()) {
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
    for (int attempt = 0; attempt < rounds && !m_shuttingDown.load() && m_serialPort->isOpen(); ++attempt) {
        SendCommand(commands::WorkingResponseMode(), 0);
        WaitForResponse(std::string(commands::kOk), 100);
        SendCommand(commands::SerialNumberQuery(), 300);
        if (look() || m_verifyWriteFailed.load()) break;
        if (ReturnedLines().empty()) continue;  // silent: ask again
        WaitForResponse(expected, 300);
        if (look() || m_verifyWriteFailed.load()) break;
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
    m_checkWantsLock = true;
    m_commandLock.lock();
    m_checkWantsLock = false;
    std::unique_lock<std::recursive_mutex> holdCommands(m_commandLock, std::adopt_lock);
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
        SendCommand(commands::VersionQuery(), 400);
        WaitForResponse(std::string(commands::kVersionPrefix), 400);
        for (const auto& line : ReturnedLines())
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

bool SerialComms::MayGoOutWhileEnding(const std::string& command) {
    // A program that is ending leaves the adapter as it is, but for
    // switching the library's reporting off: whatever was still on its way
    // (a search, an identification, a poll) is not sent. Nor is routing
    // left beyond the computer's adapter: a chain scan that is stopped cuts
    // it back to depth 0, so that the next run talks to that adapter.
    if (!(m_shuttingDown.load() || m_ending.load()) || commands::IsShutDownCommand(command) ||
        command == commands::RouteEscape(0))
        return true;
    Log("Not sent, the program is ending: " + command, 2);
    return false;
}

long long SerialComms::ExtensionMs() const {
    return static_cast<long long>(m_timeoutExtension.load()) + m_linkLatencyMs.load();
}

void SerialComms::SetLinkLatency(int ms) {
    m_linkLatencyMs = ms;
    if (ms > 0)
        Log("The adapter answers " + std::to_string(ms) + " ms late: every wait of this connection is " +
                std::to_string(ms) + " ms longer",
            2);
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

void SerialComms::BeginEnding() { m_ending = true; }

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

void SerialComms::SetLineBounds(size_t collected, size_t queuedLines, size_t queuedBytes) {
    std::lock_guard<std::mutex> g(m_spontaneousLock);
    m_maxQueuedLines = std::max<size_t>(queuedLines, 1);
    m_maxQueuedBytes = queuedBytes;
    std::lock_guard<std::mutex> r(m_returnedLinesLock);
    m_maxCollected = std::max<size_t>(collected, 1);
}

size_t SerialComms::QueuedLineCount() {
    std::lock_guard<std::mutex> g(m_spontaneousLock);
    return m_spontaneousResponses.size();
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

void SerialComms::RequestShutDown() {
    {
        std::lock_guard<std::mutex> lk(m_waitLock);
        m_shuttingDown = true;
    }
    // Every waiter ends: each kind is woken once here.
    m_answerCv.notify_all();
    m_checkerCv.notify_all();
    m_portOpenCv.notify_all();
    m_stoppedCv.notify_all();
    { std::lock_guard<std::mutex> lk(m_spontaneousLock); }
    m_deliveryCv.notify_all();
    m_linkCv.notify_all();
    { std::lock_guard<std::mutex> lk(m_streamLock); }
    m_streamCv.notify_all();
}

void SerialComms::ShutDown() {
    std::call_once(m_shutdownOnce, [this] {
        RequestShutDown();

        // The two threads that raise events may be inside a subscriber that
        // waits for the UI thread; keep processing the window's events while
        // they finish.
        const auto raising = [this] { return m_responseHandlerRunning.load() || m_linkEventThreadRunning.load(); };
        const auto start = Clock::now();
        while (raising() && ElapsedMs(start) < 8000) {
            Pump();
            std::unique_lock<std::mutex> lk(m_waitLock);
            m_stoppedCv.wait_for(lk, std::chrono::milliseconds(1), [&] { return !raising(); });
        }
        if (m_responseHandlerThread.joinable()) {
            if (!m_responseHandlerRunning.load())
                m_responseHandlerThread.join();
            else
                Log("Rx handler thread did not stop in time", 2);
        }
        if (m_linkEventThread.joinable()) {
            if (!m_linkEventThreadRunning.load())
                m_linkEventThread.join();
            else
                Log("Link event thread did not stop in time", 2);
        }
        if (m_checkerThread.joinable()) m_checkerThread.join();
        ClosePort();
        if (m_notificationThread.joinable()) m_notificationThread.join();
    });
}
