#include "device/serialcomms.h"

#include "device/posixserialtransport.h"

#include <pthread.h>

#include <cstdio>

std::atomic<uint32_t> g_TimeoutExtension{0};

namespace {

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Linux keeps at most 15 characters of a thread name and refuses longer ones
// outright, so the name is cut to what tools (top, gdb) can show.
void NameThisThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string TimeStamp(double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "@ time:%0.6f", seconds);
    return buf;
}

// A full hex dump of this many bytes is 299 characters; longer lines are cut.
constexpr size_t kMaxDumpBytes = 100;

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
    if (m_checkerThread.joinable()) m_checkerThread.join();
    if (m_notificationThread.joinable()) m_notificationThread.join();
}

void SerialComms::Initialize(std::function<void()> pumpPendingEvents) {
    if (m_initialized.load() || m_shuttingDown.load()) return;
    m_pump = std::move(pumpPendingEvents);
    m_uiThread = std::this_thread::get_id();
    m_responseHandlerRunning = true;
    m_initialized.store(true, std::memory_order_release);
    m_responseHandlerThread = std::thread([this] { ResponseHandlerThread(); });
    m_checkerThread = std::thread([this] { SerialCheckerThread(); });
}

void SerialComms::SetLoggingParameters(bool enable_logging, LogFile* logfile, bool enable_MFG_logging,
                                       LogFile* logfileMFG) {
    std::lock_guard<std::mutex> g(m_logLock);
    m_programmaticEnableOfDebugLog = enable_logging;
    m_logFile = logfile;
    m_enableMFGLogging = enable_MFG_logging;
    m_logFileMFG = logfileMFG;
}

void SerialComms::Log(const std::string& s, int level) {
    bool enabled;
    LogFile* file;
    {
        std::lock_guard<std::mutex> g(m_logLock);
        enabled = m_programmaticEnableOfDebugLog;
        file = m_logFile;
    }
    DebugPrintWithLogging(s, level, file, enabled);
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

void SerialComms::RaiseSerialEvent(int code, const std::string& text) {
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
    return m_returnedLines;
}

void SerialComms::SetReceiveDone() {
    {
        std::lock_guard<std::mutex> g(m_waitLock);
        m_receiveDone = true;
    }
    m_waitCv.notify_all();
}

bool SerialComms::OnUiThread() const {
    return m_initialized.load(std::memory_order_acquire) && std::this_thread::get_id() == m_uiThread;
}

void SerialComms::PumpOrSleep(int ms) {
    if (OnUiThread() && m_pump) m_pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits, in slices of at most 10 ms with the window's events processed in
// between, until m_receiveDone is set or waitLimitMs have passed. A condition
// variable ends each slice early when the pass finishes.
bool SerialComms::WaitReceiveDone(int waitLimitMs, bool stopOnShutdown) {
    const auto start = Clock::now();
    for (;;) {
        if (m_receiveDone.load()) return true;
        const long long elapsed = ElapsedMs(start);
        if (elapsed >= waitLimitMs) return false;
        if (stopOnShutdown && m_shuttingDown.load()) return false;
        if (OnUiThread() && m_pump) m_pump();
        const long long slice = std::min<long long>(10, waitLimitMs - elapsed);
        std::unique_lock<std::mutex> lk(m_waitLock);
        m_waitCv.wait_for(lk, std::chrono::milliseconds(slice),
                          [&] { return m_receiveDone.load() || (stopOnShutdown && m_shuttingDown.load()); });
    }
}

void SerialComms::LockCommand() {
    if (!OnUiThread()) {
        m_commandLock.lock();
        return;
    }
    // The UI thread never blocks on the lock: a worker holding it may be
    // waiting for the UI thread (EVT_SERIAL_ERROR is raised with the lock held).
    while (!m_commandLock.try_lock()) {
        if (m_pump) m_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
    }
    if (opened) {
        // Wake the notification thread, which idles while the port is closed.
        { std::lock_guard<std::mutex> lk(m_waitLock); }
        m_waitCv.notify_all();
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
    { std::lock_guard<std::mutex> lk(m_waitLock); }
    m_waitCv.notify_all();  // the checker sleeps while the port is open
}

bool SerialComms::WriteRaw(const std::string& bytes) {
    if (!m_serialPort->isOpen()) return false;
    return m_serialPort->write(bytes, 500);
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
    if (failed) RaiseSerialEvent(EVT_SERIAL_ERROR, "");
}

void SerialComms::SendCommand(const std::string& command, int timeout) {
    LockCommand();
    m_commandInProgress = true;
    m_responseTime = timeout;

    if (m_inReceiveHandler.load()) {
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

    const long long waitLimit = static_cast<long long>(timeout) + g_TimeoutExtension.load();
    const auto start = Clock::now();
    Log("Sending Command: " + command, 1);
    if (m_serialPort->isOpen()) {
        Log(FormatTransmitLogLine(command, BaseTimerSeconds()), 1);
        bool failed = false;
        WriteCommandOrRaise(command, failed);
        if (failed) SetReceiveDone();
    }

    WaitReceiveDone(static_cast<int>(waitLimit), true);

    const long long elapsed = ElapsedMs(start);
    if (m_receiveDone.load())
        Log(elapsed <= waitLimit ? "(Rx done)" : "(Rx done + Timeout)", 2);
    else if (timeout > 0 && elapsed >= waitLimit)  // a send of time 0 waits for nothing in particular
        Log("(Timeout)", 2);

    m_commandInProgress = false;
    m_commandLock.unlock();
    m_waitCv.notify_all();  // the delivery thread waits for the command to end
}

void SerialComms::SendCommandWithNoResponse(const std::string& command, bool allow_logging) {
    LockCommand();
    m_commandInProgress = true;
    SetResponseString("");
    if (m_serialPort->isOpen()) {
        if (allow_logging) Log(FormatTransmitLogLine(command, BaseTimerSeconds()), 4);
        bool failed = false;
        WriteCommandOrRaise(command, failed);
    }
    m_commandInProgress = false;
    m_commandLock.unlock();
    m_waitCv.notify_all();
}

std::string SerialComms::SendCommandWithSingleLineResponse(const std::string& command) {
    SendCommand(command, 1000);
    std::vector<std::string> lines = ReturnedLines();
    if (!lines.empty()) {
        Log("Returning received line to SendCommandWithSingleLineResponse:" + lines.front(), 2);
        return lines.front();
    }
    Log("Uh-oh, didn't get any lines back for command:" + command + " , returning null string", 2);
    return {};
}

std::string SerialComms::SendCommandWithSingleLineResponse(const std::string& command, int timeout) {
    SendCommand(command, timeout);
    std::vector<std::string> lines = ReturnedLines();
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

    const long long waitLimit = static_cast<long long>(timeout) + g_TimeoutExtension.load();
    m_receiveDone = false;
    SetResponseString(prefix);
    m_responseTime = static_cast<int32_t>(waitLimit);
    Log("(Waiting for string:" + prefix + ")", 2);

    const auto start = Clock::now();
    WaitReceiveDone(static_cast<int>(waitLimit), true);
    if (ElapsedMs(start) >= waitLimit) {
        Log("(Timed out waiting for string:" + prefix + ")", 2);
        return false;
    }
    std::lock_guard<std::mutex> g(m_returnedLinesLock);
    for (const auto& line : m_returnedLines) {
        if (StartsWith(line, prefix)) return true;
    }
    return false;
}

bool SerialComms::WaitForResponses(const std::vector<std::string>& prefixes, int timeout) {
    std::string joined;
    for (size_t i = 0; i < prefixes.size(); ++i) {
        if (i > 0) joined += "/";
        joined += prefixes[i];
    }
    SetResponseString(joined);
    Log("Waiting for any of strings:" + joined, 2);

    const long long waitLimit = static_cast<long long>(timeout) + g_TimeoutExtension.load();
    m_receiveDone = false;
    m_responseTime = static_cast<int32_t>(waitLimit);

    const auto start = Clock::now();
    WaitReceiveDone(static_cast<int>(waitLimit), true);
    if (ElapsedMs(start) >= waitLimit) {
        Log("(Timed out waiting for and of strings:" + joined + ")", 2);
        return false;
    }
    std::lock_guard<std::mutex> g(m_returnedLinesLock);
    for (const auto& line : m_returnedLines) {
        for (const auto& p : prefixes) {
            if (StartsWith(line, p)) return true;
        }
    }
    return false;
}

bool SerialComms::InResponses(const std::string& text) {
    std::lock_guard<std::mutex> g(m_returnedLinesLock);
    for (const auto& line : m_returnedLines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

void SerialComms::WaitUntilReceiverIdle(int timeout) {
    const long long waitLimit = static_cast<long long>(timeout) + g_TimeoutExtension.load();
    const auto start = Clock::now();
    // Once shut-down has begun the pass ends at its next check (it looks
    // every 50 ms at most), so short slices keep the exit prompt.
    while (m_inReceiveHandler.load() && ElapsedMs(start) < waitLimit) PumpOrSleep(m_shuttingDown.load() ? 1 : 50);
}

// ---------------------------------------------------------------------------
// Receiving

void SerialComms::DoSpontaneousResponses(const std::string& line) {
    {
        std::lock_guard<std::mutex> g(m_spontaneousLock);
        m_spontaneousResponses.push_back(line);
    }
    { std::lock_guard<std::mutex> lk(m_waitLock); }
    m_waitCv.notify_all();
}

void SerialComms::DataReceived() {
    if (m_inXModemReceiveMode.load()) {
        std::uint8_t b = 0;
        while (m_serialPort->bytesWaiting() > 0 && m_serialPort->readByte(b)) {
            m_xmodemResponse = b;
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
        return;
    }

    m_inReceiveHandler = true;
    auto passStart = Clock::now();
    bool leftOver = false;
    bool emptyLine = false;
    // Line time-out, from the state at the moment of use.
    auto lineTimeout = [this]() -> long long {
        const long long ext = g_TimeoutExtension.load();
        if (!GetResponseString().empty()) return m_responseTime.load() + ext;
        return ext + 200;
    };

    for (;;) {
        std::string line;
        if (m_serialPort->bytesWaiting() > 0) {
            emptyLine = false;
            passStart = Clock::now();
            std::string raw;
            const auto status = m_serialPort->readLine(raw, '\r', static_cast<int>(lineTimeout()));
            if (status == SerialTransport::ReadStatus::Ok) {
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
            {
                std::lock_guard<std::mutex> g(m_returnedLinesLock);
                m_returnedLines.push_back(line);
            }
            DoSpontaneousResponses(line);
            if (m_triggerXModemReceiveMode.load() && StartsWith(line, "OK")) {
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
        if (elapsed >= limit) break;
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
                ClosePort();
            } else if (st == SerialTransport::WaitStatus::Error) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    SetReceiveDone();
    m_inReceiveHandler = false;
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
                DataReceived();
                break;
            case SerialTransport::WaitStatus::Closed: {
                std::unique_lock<std::mutex> lk(m_waitLock);
                m_waitCv.wait_for(lk, std::chrono::milliseconds(50),
                                  [this] { return m_shuttingDown.load() || m_serialPort->isOpen(); });
                break;
            }
            case SerialTransport::WaitStatus::Hangup:
                // The device is gone (unplugged, peer closed): a port error like
                // any failed read. Closing lets the checker thread re-open it once
                // it is back.
                Log("Exception in serial reader", 2);
                ClosePort();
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
        {
            std::unique_lock<std::mutex> lk(m_waitLock);
            while (m_commandInProgress.load() && !m_shuttingDown.load())
                m_waitCv.wait_for(lk, std::chrono::milliseconds(10));
        }
        std::string line;
        bool have = false;
        {
            std::lock_guard<std::mutex> g(m_spontaneousLock);
            if (!m_spontaneousResponses.empty()) {
                line = std::move(m_spontaneousResponses.front());
                m_spontaneousResponses.pop_front();
                have = true;
            }
        }
        if (have) {
            if (line.find("Lens Disconnected") != std::string::npos) {
                m_lensConnected = false;
                if (!m_shuttingDown.load()) RaiseSerialEvent(EVT_LENS_DISCONNECTED, "");
            }
            if (line.find("Lens Connected") != std::string::npos) {
                m_lensConnected = true;
                if (m_shuttingDown.load()) continue;
                RaiseSerialEvent(EVT_LENS_CONNECTED, "");
            }
            if (!m_shuttingDown.load()) RaiseSerialEvent(EVT_SPONTANEOUS, line);
            continue;
        }
        std::unique_lock<std::mutex> lk(m_waitLock);
        m_waitCv.wait_for(lk, std::chrono::milliseconds(100), [this] {
            if (m_shuttingDown.load()) return true;
            std::lock_guard<std::mutex> g(m_spontaneousLock);
            return !m_spontaneousResponses.empty();
        });
    }
    {
        std::lock_guard<std::mutex> lk(m_waitLock);
        m_responseHandlerRunning = false;
    }
    m_waitCv.notify_all();
}

void SerialComms::SerialCheckerThread() {
    NameThisThread("Serial checker thread");
    while (!m_shuttingDown.load()) {
        if (m_portShouldBeOpen.load() && !m_serialPort->isOpen()) {
            Log("Trying to re-open serial port", 2);
            bool opened = false;
            {
                // Checked again under the port lock: a search that has just
                // cleared the flag and closed the port must not see it re-opened.
                std::lock_guard<std::mutex> g(m_portLock);
                if (m_portShouldBeOpen.load() && !m_portPath.empty())
                    opened = m_serialPort->isOpen() || m_serialPort->open(m_portPath, nullptr);
            }
            if (opened) {
                { std::lock_guard<std::mutex> lk(m_waitLock); }
                m_waitCv.notify_all();
                Log("Serial port re-opened", 2);
            }
        }
        // Checks every 10 ms while the port is closed. While it is open there
        // is nothing to do until ClosePort (which wakes this wait), so the
        // thread sleeps longer and costs next to nothing on an idle link.
        std::unique_lock<std::mutex> lk(m_waitLock);
        if (m_serialPort->isOpen()) {
            m_waitCv.wait_for(lk, std::chrono::milliseconds(500),
                              [this] { return m_shuttingDown.load() || !m_serialPort->isOpen(); });
        } else {
            m_waitCv.wait_for(lk, std::chrono::milliseconds(10), [this] { return m_shuttingDown.load(); });
        }
    }
}

void SerialComms::RequestShutDown() {
    {
        std::lock_guard<std::mutex> lk(m_waitLock);
        m_shuttingDown = true;
    }
    m_waitCv.notify_all();
}

void SerialComms::ShutDown() {
    std::call_once(m_shutdownOnce, [this] {
        RequestShutDown();

        // The delivery thread may be inside a subscriber that waits for the UI
        // thread; keep processing the window's events while it finishes.
        if (m_responseHandlerThread.joinable()) {
            const auto start = Clock::now();
            while (m_responseHandlerRunning.load() && ElapsedMs(start) < 8000) {
                if (OnUiThread() && m_pump) m_pump();
                std::unique_lock<std::mutex> lk(m_waitLock);
                m_waitCv.wait_for(lk, std::chrono::milliseconds(1),
                                  [this] { return !m_responseHandlerRunning.load(); });
            }
            if (!m_responseHandlerRunning.load())
                m_responseHandlerThread.join();
            else
                Log("Rx handler thread did not stop in time", 2);
        }
        if (m_checkerThread.joinable()) m_checkerThread.join();
        ClosePort();
        if (m_notificationThread.joinable()) m_notificationThread.join();
    });
}
