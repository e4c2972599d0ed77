// The command arbiter: one command at a time across every sender, the
// answer of the command in flight (its lines, the target its wait is for,
// the wait itself), the Answer values, and the exclusive wire session with
// its stream of received bytes.
#include "device/serialcomms.h"

#include "device/commands.h"
#include "device/enginedetail.h"
#include "device/serialtransport.h"
#include "device/trafficlog.h"

using enginedetail::Clock;
using enginedetail::ElapsedMs;
using enginedetail::StartsWith;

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

bool SerialComms::HoldsCommandLock() const { return m_commandHolder.load() == std::this_thread::get_id(); }

void SerialComms::CommandLockTaken() { m_commandHolder = std::this_thread::get_id(); }

SerialComms::CommandHold SerialComms::LockCommand(const std::string& what) {
    if (InsideHoldersWait()) {
        Log("Command refused while the wire is held: " + what, 2);
        return CommandHold::Refused;
    }
    // A wire session's holder, the checker inside its check, and a send that
    // this thread's own wait or event raised go out under the hold that this
    // thread has: the lock is taken once, never again by its holder.
    if (HoldsCommandLock()) return CommandHold::AlreadyHeld;
    // The check of a re-opened port goes first: a sender in a tight loop
    // would otherwise keep it waiting. Bounded, so that a check that takes
    // long cannot keep the senders out.
    const auto since = Clock::now();
    auto yieldToCheck = [&] {
        return m_checkWantsLock.load() && std::this_thread::get_id() != m_checkerThreadId.load() &&
               ElapsedMs(since) < 200;
    };
    if (!OnUiThread()) {
        while (yieldToCheck()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_commandLock.lock();
        CommandLockTaken();
        return CommandHold::Taken;
    }
    // The UI thread never blocks on the lock: a worker holding it may be
    // waiting for the UI thread (LinkEvent::SerialError is raised with the lock
    // held), and a wire session may hold it for a long sequence. Between
    // tries it processes its events, woken early when the lock is given back.
    for (;;) {
        if (!yieldToCheck() && m_commandLock.try_lock()) {
            CommandLockTaken();
            return CommandHold::Taken;
        }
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

void SerialComms::UnlockCommand(CommandHold hold) {
    if (hold != CommandHold::Taken) return;
    m_commandHolder = std::thread::id{};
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
    // A thread that holds the wire already (its session, a check, a send in
    // flight) cannot take it again.
    if (m_shuttingDown.load() || HoldsCommandLock()) return {};
    // A window event processed inside an engine wait must not start a
    // sequence in the middle of the command that the wait belongs to.
    if (Nested()) {
        Log("Wire session refused inside a wait for the device", 2);
        return {};
    }
    const auto start = Clock::now();
    for (;;) {
        if (m_shuttingDown.load()) return {};
        if (m_commandLock.try_lock()) {
            CommandLockTaken();
            break;
        }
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
    EndStreaming();
    {
        std::lock_guard<std::mutex> g(m_streamLock);
        m_streamActive = false;
        m_stream.clear();
    }
    m_sessionHeld = false;
    m_sessionThread = std::thread::id{};
    UnlockCommand(CommandHold::Taken);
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
    m_comms->m_streamAfterOk = false;
    m_comms->m_streaming = true;
}

void WireSession::StreamAfterOk() {
    if (!m_comms) return;
    {
        std::lock_guard<std::mutex> g(m_comms->m_streamLock);
        m_comms->m_streamActive = true;
        m_comms->m_stream.clear();
    }
    m_comms->m_streamAfterOk = true;
}

void WireSession::EndStream() {
    if (!m_comms) return;
    m_comms->EndStreaming();
    std::lock_guard<std::mutex> g(m_comms->m_streamLock);
    m_comms->m_streamActive = false;
    m_comms->m_stream.clear();
}

bool WireSession::Streaming() const { return m_comms && m_comms->m_streaming.load(); }

WireSession::ReadStatus WireSession::Read(std::string& into, int timeoutMs) {
    if (!m_comms) return ReadStatus::ShutDown;
    return m_comms->ReadStream(into, timeoutMs);
}

bool SerialComms::WriteRaw(const std::string& bytes) {
    const CommandHold hold = LockCommand("raw bytes");
    if (hold == CommandHold::Refused) return false;
    const bool written = CanWrite() && m_serialPort->write(bytes, 500);
    UnlockCommand(hold);
    return written;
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

// A command sent from a window event that an engine wait processes (a slider
// moved during a lens query) runs with an answer buffer of its own: the
// interrupted command keeps its lines, its target and its wait.
std::vector<std::string> SerialComms::SendAndCollect(const std::string& command, int timeout) {
    const CommandHold hold = LockCommand(command);
    if (hold == CommandHold::Refused) return {};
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
        Log(trafficlog::TransmitLine(command, BaseTimerSeconds()), 1);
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
    UnlockCommand(hold);
    CommandEnded();
    return answer;
}

void SerialComms::SendCommandWithNoResponse(const std::string& command, bool allow_logging) {
    const CommandHold hold = LockCommand(command);
    if (hold == CommandHold::Refused) return;
    const bool nested = Nested();
    const bool wasInProgress = m_commandInProgress.load();
    const std::string outerTarget = nested ? GetResponseString() : std::string();
    m_commandInProgress = true;
    SetResponseString("");
    if (MayGoOutWhileEnding(command) && CanWriteCommand(command)) {
        if (allow_logging) Log(trafficlog::TransmitLine(command, BaseTimerSeconds()), 4);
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
    UnlockCommand(hold);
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
    const bool hit = WaitForPrefix(prefix, timeout);
    answer.lines = ReturnedLines();
    answer.status = hit ? AnswerStatus::Answered : UnansweredStatus(closures);
    return answer;
}

Answer SerialComms::WaitFor(const std::vector<std::string>& prefixes, int timeout) {
    const uint64_t closures = m_portClosures.load();
    Answer answer;
    const bool hit = WaitForPrefixes(prefixes, timeout, false);
    answer.lines = ReturnedLines();
    answer.status = hit ? AnswerStatus::Answered : UnansweredStatus(closures);
    return answer;
}

bool SerialComms::WaitForPrefix(const std::string& prefix, int timeout) {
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

// Sleeps without leaving the window frozen: on the UI thread pending events
// are processed between the short sleeps.
void SerialComms::SleepProcessingEvents(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || m_shuttingDown) break;
        PumpOrSleep(static_cast<int>(left < 10 ? left : 10));
    }
}

Answer SerialComms::Listen(int ms) {
    if (ms > 0) SleepProcessingEvents(ms);
    Answer answer;
    answer.lines = ReturnedLines();
    answer.status = answer.lines.empty() ? AnswerStatus::TimedOut : AnswerStatus::Answered;
    return answer;
}

Answer SerialComms::WaitForAnswer(const std::vector<std::string>& prefixes, int timeout) {
    const uint64_t closures = m_portClosures.load();
    // A wait also ends with a receive pass that brought some other line (a
    // late answer of an earlier query on a slow link): the time left is
    // waited for again, the lines collected so far still count. So does an
    // answer that came before the wait began: the send before it waits the
    // connection's extension too, which on a link measured as slow (or with
    // the user's extra wait) is longer than a quick answer takes.
    const auto start = Clock::now();
    const long long limit = static_cast<long long>(timeout);
    bool hit = false;
    for (;;) {
        if (WaitForPrefixes(prefixes, static_cast<int>(std::max<long long>(limit - ElapsedMs(start), 0)), true)) {
            hit = true;
            break;
        }
        if (m_shuttingDown.load() || !IsPortOpen() || ElapsedMs(start) >= limit) break;
    }
    Answer answer;
    answer.lines = ReturnedLines();
    answer.status = hit ? AnswerStatus::Answered : UnansweredStatus(closures);
    return answer;
}

std::optional<std::string> SerialComms::Ask(const std::string& command, commands::AnswerForm form, int timeout) {
    AnswerWaitOptions waits;
    waits.log = [this](const std::string& line, int level) { Log(line, level); };
    waits.cancelled = [this] { return m_shuttingDown.load(); };
    return AskForAnswer(*this, command, form, timeout, waits);
}
