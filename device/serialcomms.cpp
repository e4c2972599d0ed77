// The engine's own: construction and its threads' start, logging, the
// subscribers of its events, the end of the run and shut-down. The line
// link, the command arbiter and the link supervisor are in files of their
// own (linelink.cpp, commandarbiter.cpp, linksupervisor.cpp).
#include "device/serialcomms.h"

#include "device/commands.h"
#include "device/enginedetail.h"
#include "device/posixserialtransport.h"

using enginedetail::Clock;
using enginedetail::ElapsedMs;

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

void SerialComms::BeginEnding() { m_ending = true; }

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

bool SerialComms::BeginSearch() {
    bool expected = false;
    if (!m_inDetectionRoutine.compare_exchange_strong(expected, true)) return false;
    StopWatchingPort();
    m_portShouldBeOpen = false;
    m_watchUnit = false;
    // A re-opened port is checked against the unit identified after this search.
    SetUnitSerialNumber({});
    // The waits of this search are the prescribed ones; the adapter found
    // sets its own extension.
    SetLinkLatency(0);
    return true;
}

bool SerialComms::EndSearch(bool keepPortOpen) {
    if (keepPortOpen) m_portShouldBeOpen = true;
    if (m_shuttingDown) {
        // The running mark stays: no search may start on an engine that is ending.
        m_portShouldBeOpen = false;
        return false;
    }
    m_inDetectionRoutine = false;
    return true;
}
