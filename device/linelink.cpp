// The line link: the port and its transport, the receive pass on the
// notification thread that assembles received bytes into lines (or hands
// them to a wire session's stream), the bounded queue of received lines and
// their delivery on the Rx handler thread.
#include "device/serialcomms.h"

#include "device/commands.h"
#include "device/enginedetail.h"
#include "device/serialtransport.h"
#include "device/trafficlog.h"

using enginedetail::Clock;
using enginedetail::ElapsedMs;
using enginedetail::NameThisThread;
using enginedetail::StartsWith;

namespace {

// Line feeds skipped in one go before a pass looks at the rest of its work.
constexpr int kMaxLineFeedRun = 4096;

// Dropped lines are counted and logged at most once per second.
constexpr auto kDropLogInterval = std::chrono::seconds(1);

}  // namespace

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

void SerialComms::EndStreaming() {
    m_streamAfterOk = false;
    m_streaming = false;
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
    if (m_streaming.load()) {
        // A wire session's stream: the bytes are its holder's, not lines.
        std::string bytes;
        std::uint8_t b = 0;
        while (m_serialPort->bytesWaiting() > 0 && m_serialPort->readByte(b)) bytes.push_back(static_cast<char>(b));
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
                Log(trafficlog::ReceiveLine(raw, BaseTimerSeconds()), 1);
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
            if (m_streamAfterOk.load() && StartsWith(line, commands::kOk)) {
                // Every byte after this line belongs to the session's stream.
                m_streamAfterOk = false;
                m_streaming = true;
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
        if (m_streaming.load() && m_serialPort->bytesWaiting() > 0) {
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

SerialTransport::OpenFailure SerialComms::LastOpenFailure() { return m_serialPort->lastOpenFailure(); }
