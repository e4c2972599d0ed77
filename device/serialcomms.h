#pragma once

#include "device/answerwait.h"
#include "device/commandchannel.h"
#include "device/commands.h"
#include "device/logsink.h"
#include "device/searchresult.h"
#include "device/serialtransport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class SerialComms;

// What the engine tells its subscribers. The values are fixed: the negative
// codes the engine always used, so a value written anywhere stays readable.
enum class LinkEvent : int {
    // Writing a command failed (raised on the sender's thread), or the port of a
    // found device hung up (raised on the link event thread); text "".
    SerialError = -1,
    LensConnected = -2,     // a delivered line contains "Lens Connected"; Rx handler thread
    LensDisconnected = -3,  // a delivered line contains "Lens Disconnected"; Rx handler thread
    TryingPort = -4,        // device search tries "port:baud"; searcher's thread
    LegacyDevice = -5,      // device search met a legacy adapter "port:baud"; searcher's thread
    Spontaneous = -6,       // delivery of one received line; Rx handler thread
    DetectAttempt = -7,     // device search attempt n; searcher's thread
    // The port of a found device was re-opened and the same unit (same serial
    // number) answered; link event thread, text: the serial number.
    DeviceReturned = -8,
    // The port of a found device holds something else after a re-open (another
    // unit, no answer, another program's terminal): it is closed and no longer
    // re-opened. Link event thread, text: the reason.
    DeviceLost = -9,
    // A port watched after a search that found nothing there (WatchPort)
    // has an adapter answering now; link event thread, text: the port's path.
    DeviceAppeared = -10
};

// Event callback of the engine: the event and its text.
using SerialPortEventHandler = std::function<void(LinkEvent event, const std::string& text)>;

// An exclusive hold on the wire, taken with SerialComms::TakeWireSession, for
// a sequence that must not be interleaved with anyone else's bytes (an image
// upload, a chain scan, a configuration). While it is held:
// - the holder's thread sends as usual (Ask and the other send and wait
//   calls, WriteRaw) and writes raw bytes with Write;
// - every other thread's send, WriteRaw included, waits until the session
//   ends (the window's thread processes its events meanwhile); a send there
//   gives up only when the engine shuts down;
// - a send from a window event that the holder's own wait processes (the
//   holder is the window's thread) is refused at once: it cannot wait for a
//   sequence that sits below it on the same stack. Ask returns with no
//   answer lines, SendCommandWithNoResponse and WriteRaw write nothing;
//   the debug log names the command.
// The holder reads the received bytes as a stream (Read) once it has
// switched the receive path to it (StreamNow, or StreamAfterOk for a start
// command answered "OK"); until then received bytes are lines as usual.
// The session is taken, used and released on one thread; it ends when the
// object goes (or Release), and the receive path goes back to lines.
class WireSession {
public:
    enum class ReadStatus {
        Data,        // bytes were appended
        Timeout,     // none came within the time given
        PortClosed,  // the port closed (hung up, closed) since the session began
        ShutDown     // the engine is ending
    };

    WireSession() = default;  // holds nothing
    WireSession(WireSession&& other) noexcept;
    WireSession& operator=(WireSession&& other) noexcept;
    WireSession(const WireSession&) = delete;
    WireSession& operator=(const WireSession&) = delete;
    ~WireSession() { Release(); }

    bool Held() const { return m_comms != nullptr; }
    explicit operator bool() const { return Held(); }
    // Ends the hold now; the waiting senders go on in the order they came.
    void Release();

    // Writes raw bytes (no CR added, nothing logged) within 500 ms. False on a
    // closed port, a write failure or an empty session; raises no event.
    bool Write(const std::string& bytes);
    // From now on every received byte goes to the stream, not to lines.
    void StreamNow();
    // The next received line that begins with "OK" is still a line (the
    // answer to the start command); every byte after it goes to the stream.
    void StreamAfterOk();
    // Back to lines; stream bytes not yet read are dropped.
    void EndStream();
    bool Streaming() const;
    // Appends to `into` every stream byte received since the last Read,
    // waiting up to `timeoutMs` for at least one (woken as bytes arrive,
    // never polling). Bytes that are there already return at once.
    ReadStatus Read(std::string& into, int timeoutMs);

private:
    friend class SerialComms;
    explicit WireSession(SerialComms* comms) : m_comms(comms) {}
    SerialComms* m_comms = nullptr;
};

// The device engine: owns the port to the adapter, sends one command at a time
// across all threads, assembles received bytes into lines, logs the traffic and
// delivers every received line to the subscribers once the command in flight
// has finished.
//
// Threads: the notification thread ("Serial notification thread", started at
// construction) runs the receive pass whenever bytes arrive; Initialize starts
// the delivery thread ("Rx handler thread"), which raises the received lines,
// the link event thread ("Link event thread"), which raises the link events
// (the port hung up, the unit came back or is lost), and the port checker
// ("Serial checker thread"). Link events have a thread of their own because a
// subscriber may take its time over a line (the window hands each line to its
// own thread and waits): an event queued behind that line would reach the
// window only once the line's handler is done. ShutDown ends all four and
// closes the port.
//
// A wait for an answer ends as soon as the port closes (hangs up, or is closed
// by ClosePort), and a send on the found device's port while it is away writes
// nothing and returns at once with no answer lines: nothing can answer there.
//
// Its parts, a file each: the line link (device/linelink.cpp: the port, the
// receive pass, line assembly, the queue of received lines and their
// delivery), the command arbiter (device/commandarbiter.cpp: one command at a
// time, the answer of the command in flight, the wire session), the link
// supervisor (device/linksupervisor.cpp: re-open, the serial-number check of a
// re-opened port, the watched port, the link events) and the engine's own
// start, logging, events and shut-down (device/serialcomms.cpp). The device
// search and identification are sequences over it (device/discovery.h,
// device/identification.h); the traffic log's lines are device/trafficlog.h.
class SerialComms : public CommandChannel {
public:
    SerialComms();
    // Uses the given transport instead of the system's serial ports.
    explicit SerialComms(std::unique_ptr<SerialTransport> transport);
    ~SerialComms() override;
    SerialComms(const SerialComms&) = delete;
    SerialComms& operator=(const SerialComms&) = delete;

    // Starts the delivery and checker threads. `pumpPendingEvents` processes
    // the window's pending events; every wait calls it between its sleeps, but
    // only on the thread that called Initialize (the UI thread). Elsewhere the
    // waits just sleep.
    void Initialize(std::function<void()> pumpPendingEvents);

    // Replaces the engine's logging as a whole: where its debug log lines go
    // and the manufacturing log that the device configuration writes to.
    // Null: dropped. The program's sinks are set by SetLoggingParameters
    // (core/enginelog.h).
    void SetLogSink(std::shared_ptr<LogSink> debugLog, std::shared_ptr<LogSink> manufacturingLog = nullptr);

    // ---- CommandChannel: answers as values ----
    // Ask: sends `command` + CR and waits until the first burst of answer
    // lines has arrived, timeout + ExtensionMs() ms have passed or the port
    // has closed; the answer carries those lines. timeout 0: no wait.
    Answer Ask(const std::string& command, int timeout) override;
    Answer AskLine(const std::string& command, int timeout) override;
    Answer WaitFor(const std::string& prefix, int timeout) override;
    Answer WaitFor(const std::vector<std::string>& prefixes, int timeout) override;
    Answer WaitForAnswer(const std::vector<std::string>& prefixes, int timeout) override;

    // Sends `command` + CR and returns at once.
    void SendCommandWithNoResponse(const std::string& command, bool allow_logging = true) override;
    // Waits while a receive pass runs, at most timeout + TimeoutExtension() ms.
    void WaitUntilReceiverIdle(int timeout) override;

    // Extra milliseconds added to every device wait and to a receive pass's
    // line time-out: the program's "addlatency" option, given at start-up.
    // 0 by default.
    void SetTimeoutExtension(uint32_t ms) { m_timeoutExtension = ms; }
    uint32_t TimeoutExtension() const { return m_timeoutExtension.load(); }

    // The rate the port is set to (also while closed).
    int GetBaud();
    // Closes the port; errors are ignored. DeviceFound() is left as it is,
    // so after a successful search the checker opens the port again.
    void ClosePort();
    // Ends the engine: threads stop (the two that raise events within 8000 ms,
    // events pumped meanwhile on the UI thread), the port closes. Idempotent.
    void ShutDown();
    // The first half of ShutDown, callable from any thread, also from inside
    // a wait: every wait and a running device search return at once and no
    // search starts again. ShutDown still ends the threads and closes the port.
    void RequestShutDown();
    // The program is about to switch the library's reporting off and end:
    // from now on only those commands go out (from any thread, the checker's
    // look for a silent unit included), so they are the last on the wire, and
    // they also reach a unit that stopped answering on its open port (the
    // poll lost it, yet it may still be reporting). Waits run as before.
    void BeginEnding();

    // OnSerialEvent: subscribers run on the raising thread. Returns a token for
    // UnsubscribeSerialEvent.
    int SubscribeSerialEvent(SerialPortEventHandler h);
    void UnsubscribeSerialEvent(int token);
    // Runs every subscriber on this thread with `code` and `text`.
    void RaiseSerialEvent(LinkEvent code, const std::string& text);

    // ---- Port set-up used by the device search, configuration and upload ----
    // Names the port: `path` is the device node opened (also by the checker's
    // re-open); `displayName` is what result texts show (GetPortName). An empty
    // display name uses the path.
    void SetPortName(const std::string& path, const std::string& displayName = {});
    std::string GetPortPath();  // the device node of SetPortName
    std::string GetPortName();  // the display name of SetPortName
    // Sets the baud rate now when open and for every later open.
    bool SetBaudRate(int baud, std::string* error = nullptr);
    // Switches DTR now when open and for every later open.
    void SetDtr(bool on);
    // Opens the named port (SetPortName) at the current rate. True when open.
    bool OpenPort(std::string* error = nullptr);
    // SetPortName(path), SetBaudRate(baud), then OpenPort.
    bool OpenPort(const std::string& path, int baud, std::string* error);
    bool IsPortOpen();  // the port is open now
    // Writes raw bytes (no CR added, nothing logged), e.g. XMODEM blocks.
    // False on a closed port, a write failure, or a refusal while a wire
    // session is held (see WireSession); raises no event.
    bool WriteRaw(const std::string& bytes);

    // ---- For the device search (device/discovery.cpp) ----
    // Marks a search as running and gives up what the last one found (the
    // port is no longer kept open, no unit is checked for, the watched port
    // and the link latency are dropped). False, changing nothing, when a
    // search runs already.
    bool BeginSearch();
    // The search has ended; `keepPortOpen`: it found an adapter on the port
    // that is open now, which the checker keeps open. False when the engine
    // is ending: the running mark stays and nothing is kept.
    bool EndSearch(bool keepPortOpen);
    // Why the last OpenPort failed.
    SerialTransport::OpenFailure LastOpenFailure();
    // After an Ask: waits `ms` (processing the window's events on the UI
    // thread, like SleepProcessingEvents) and returns every line received
    // since the command went out; Answered when there is one. 0: at once.
    Answer Listen(int ms);
    // The search measured the adapter's answer time: later waits are
    // extended by `ms` (0: not at all); logged once.
    void SetLinkLatency(int ms);

    // Sends `command` and returns its answer of `form` (device/answerwait.h),
    // nullopt when none came within the time; lines of other forms are
    // logged and left alone.
    std::optional<std::string> Ask(const std::string& command, commands::AnswerForm form, int timeout);
    // Sleeps for ms, processing the window's pending events meanwhile on the UI thread.
    void SleepProcessingEvents(int ms) override;
    long long WaitExtensionMs() const override { return ExtensionMs(); }

    // Seconds since construction.
    double BaseTimerSeconds() const;

    // Milliseconds added to every wait: "addlatency" and how late the
    // adapter of this connection answered the search (LinkLatencyMs).
    long long ExtensionMs() const;
    // How much later than a local adapter the found one answers; 0 when it
    // answers in time for the shortest wait, or no device has been found.
    int LinkLatencyMs() const { return m_linkLatencyMs.load(); }

    // Writes one engine log line to the debug log sink.
    void Log(const std::string& s, int level);

    // ---- Bounds of the received-line stores ----
    // The answer lines of the command in flight keep at most `collected` of
    // the newest lines; the delivery queue at most `queuedLines` lines and
    // `queuedBytes` bytes of text. The oldest lines go first, and the log
    // says how many. Defaults: 1000, 10000 and 16 MB.
    void SetLineBounds(size_t collected, size_t queuedLines, size_t queuedBytes);
    // Lines waiting for delivery now.
    size_t QueuedLineCount();

    // ---- The unit behind the port ----
    // Identification records the unit's serial number (SetUnitSerialNumber):
    // a re-opened port is then checked against it.
    // True while a found device is kept open: the checker re-opens its port.
    bool DeviceFound() const { return m_portShouldBeOpen.load(); }
    // Gives the found device up: the port closes and is not re-opened, and
    // link events not yet delivered are dropped.
    void ForgetDevice();
    // The identified unit has stopped answering on its open port (the poll
    // says so): the checker asks the port for it every kUnitWatchIntervalMs
    // until it answers again (LinkEvent::DeviceReturned) or another unit answers
    // (LinkEvent::DeviceLost, the port closes for good). Meanwhile nothing else is
    // written to the port. A search ends the watch.
    void WatchForUnit();
    bool WatchingForUnit() const { return m_watchUnit.load(); }
    // After a search of one named port found nothing: the checker tries the
    // port at `bauds` every kUnitWatchIntervalMs (only while it exists and no
    // other program has it open), and at once when the port appears (an
    // adapter plugged in: its device node is made), and raises
    // LinkEvent::DeviceAppeared when an adapter answers the version query
    // there. The next search ends it.
    void WatchPort(const std::string& path, const std::vector<int>& bauds);
    bool WatchingPort();
    static constexpr int kUnitWatchIntervalMs = 2000;

    // ---- State seen from outside (any thread) ----
    // A device search is running.
    bool DetectionRunning() const { return m_inDetectionRoutine.load(); }
    // RequestShutDown or ShutDown has been called.
    bool ShutdownRequested() const { return m_shuttingDown.load(); }

    // Keeps every other sender off the wire until the returned session goes
    // (see WireSession). Waits up to `waitMs` for the command in flight or
    // another session to end, the UI thread processing its events meanwhile;
    // an empty session when the time runs out, the engine is shutting down,
    // or a session is already held on this thread.
    [[nodiscard]] WireSession TakeWireSession(int waitMs = 10000);

    // The serial number of the identified unit. While one is known, a port
    // that the checker re-opens gets nothing but identification queries until
    // the same number answers; then LinkEvent::DeviceReturned follows, otherwise the
    // port is closed for good and LinkEvent::DeviceLost follows. Empty: none known
    // (a re-opened port is used at once). Identification sets it; the chain
    // scan, which identifies the adapters behind the found one, gives the
    // found one's back afterwards.
    void SetUnitSerialNumber(const std::string& serial);
    std::string UnitSerialNumber();  // as set; "" when none

private:
    // Tests reach the engine's locks and flags through this one seam
    // (tests/support/serialcommstestaccess.h).
    friend struct SerialCommsTestAccess;
    friend class WireSession;

    // ======== The engine's own (device/serialcomms.cpp) ========
    // False (and logged) for a command that must not go out because the
    // program is ending.
    bool MayGoOutWhileEnding(const std::string& command);
    bool OnUiThread() const;
    // Processes the window's pending events (UI thread only); a command sent
    // from one of them is nested in the wait that pumps.
    void Pump();
    void PumpOrSleep(int ms);
    // The depth is the UI thread's own: other threads must not even read it.
    bool Nested() const { return OnUiThread() && m_pumpDepth > 0; }

    std::atomic<bool> m_shuttingDown{false};
    std::atomic<bool> m_ending{false};  // BeginEnding
    std::atomic<uint32_t> m_timeoutExtension{0};
    std::atomic<int> m_linkLatencyMs{0};
    // Device search running (device/discovery.cpp).
    std::atomic<bool> m_inDetectionRoutine{false};
    std::chrono::steady_clock::time_point m_baseTimer;
    std::function<void()> m_pump;
    int m_pumpDepth = 0;  // UI thread only
    std::thread::id m_uiThread;
    std::atomic<bool> m_initialized{false};
    // Logging, replaced as a whole by SetLogSink; guarded by m_logLock.
    std::shared_ptr<LogSink> m_debugLog;
    std::shared_ptr<LogSink> m_manufacturingLog;
    std::mutex m_logLock;
    std::mutex m_eventLock;
    std::map<int, SerialPortEventHandler> m_subscribers;
    int m_nextToken = 1;
    // Each kind of waiter has a condition of its own, so that traffic wakes
    // only the thread whose work it is. Under m_waitLock: the command's
    // answer wait (a pass ends, a close, shut-down), the checker (a close,
    // shut-down), the notification thread while the port is closed (an
    // open), ShutDown's wait for the event threads to stop.
    std::mutex m_waitLock;
    std::condition_variable m_answerCv;
    std::condition_variable m_checkerCv;
    std::condition_variable m_portOpenCv;
    std::condition_variable m_stoppedCv;
    std::once_flag m_shutdownOnce;

    // ======== The line link (device/linelink.cpp) ========
    // The receive pass: runs on the notification thread when bytes arrive.
    void DataReceived();
    void NotificationThread();
    void ResponseHandlerThread();
    // Consumes the line feeds that begin the next line; true when a line has
    // begun (its first bytes are in m_rxCarry), false when only line feeds
    // were waiting.
    bool StartLine();
    void StoreLine(const std::string& line);
    void DoSpontaneousResponses(const std::string& line);
    void LogDroppedLines(bool force);
    // After every close: counts it (a wait for an answer ends) and wakes the
    // checker.
    void NotePortClosed();
    // Switches the receive path back from a session's stream to lines.
    void EndStreaming();
    // A receive pass is running on the notification thread.
    bool InReceivePass() const { return m_inReceiveHandler.load(); }

    std::unique_ptr<SerialTransport> m_serialPort;
    std::mutex m_portLock;  // port name, path, baud, DTR, open/close
    std::string m_portPath;
    // Name of the port in use as shown in result texts; set by SetPortName,
    // read with GetPortName from other threads (guarded by m_portLock).
    std::string m_portName;
    // Counts the closes of the port: a wait that sees it change knows that
    // the port its command went to is gone, even when it is open again.
    std::atomic<uint64_t> m_portClosures{0};
    std::atomic<bool> m_inReceiveHandler{false};
    // Receive pass only: the start of a line whose end has not come yet.
    std::string m_rxCarry;
    // Lines read by receive passes so far.
    std::atomic<uint64_t> m_linesRead{0};
    // A sender waits for the pass in flight to end: no new pass starts until
    // it has sent, or a flood would keep it out.
    std::atomic<bool> m_senderWaiting{false};
    // A wire session's stream: armed to begin after the next line starting
    // with "OK" (StreamAfterOk), and on (every received byte goes to the
    // stream, none to lines).
    std::atomic<bool> m_streamAfterOk{false};
    std::atomic<bool> m_streaming{false};
    // Received lines waiting for delivery, oldest first; guarded by m_spontaneousLock.
    std::deque<std::string> m_spontaneousResponses;
    std::mutex m_spontaneousLock;
    // Guarded by m_spontaneousLock with the queue.
    size_t m_queuedBytes = 0;
    size_t m_maxQueuedLines = 10000;
    size_t m_maxQueuedBytes = 16u * 1024 * 1024;
    size_t m_droppedQueued = 0;
    std::chrono::steady_clock::time_point m_lastDropLog{};
    // Under m_spontaneousLock: the delivery thread (a line queued while no
    // command runs, a command's end with lines queued, shut-down) and the
    // link event thread (a posted event, shut-down).
    std::condition_variable m_deliveryCv;
    std::condition_variable m_linkCv;
    // The delivery thread sleeps on m_deliveryCv; nobody wakes it otherwise.
    std::atomic<bool> m_deliveryWaiting{false};
    std::thread m_notificationThread;
    std::thread m_responseHandlerThread;
    std::atomic<bool> m_responseHandlerRunning{false};

    // ======== The command arbiter (device/commandarbiter.cpp) ========
    // How a send holds the command lock: taken for it, held by this thread
    // already (its wire session, the checker's check, a send raised inside
    // this thread's own command), or refused by a wire session (see
    // WireSession: nothing is taken).
    enum class CommandHold { Refused, Taken, AlreadyHeld };
    // Takes the command lock for this thread's send.
    CommandHold LockCommand(const std::string& what);
    // Gives the lock back when `hold` took it.
    void UnlockCommand(CommandHold hold);
    // This thread holds the command lock.
    bool HoldsCommandLock() const;
    // Records this thread as the holder, right after the lock was taken.
    void CommandLockTaken();
    // True when this send comes from a window event processed inside the
    // wait of a wire session's holder on the same thread.
    bool InsideHoldersWait() const;
    void ReleaseWireSession();
    WireSession::ReadStatus ReadStream(std::string& into, int timeoutMs);
    // A command is being sent or waited for.
    bool CommandInProgress() const { return m_commandInProgress.load(); }
    // The current wait's target line has come (or the first burst, without one).
    bool ReceiveDone() const { return m_receiveDone.load(); }
    void SetReceiveDone();
    // After a send: wakes the delivery thread when lines wait for it.
    void CommandEnded();
    // Snapshot of the answer lines of the command in flight (or the last one).
    std::vector<std::string> ReturnedLines();
    std::string GetResponseString();
    void SetResponseString(const std::string& s);
    // Ask's send and wait; returns the answer lines of this command.
    std::vector<std::string> SendAndCollect(const std::string& command, int timeout);
    void WriteCommandOrRaise(const std::string& command, bool& failed);
    // The end of a wait whose target the caller has set: waits up to
    // `waitLimit` ms for it (logging `timeoutLog` when the time runs out);
    // true when a collected line begins with one of `prefixes`.
    bool AwaitResponse(const std::vector<std::string>& prefixes, long long waitLimit, const std::string& timeoutLog);
    // True when a line collected since the last send begins with one of `prefixes`.
    bool CollectedLineStartsWith(const std::vector<std::string>& prefixes);
    // WaitFor's wait for a line beginning with `prefix`: after a pass still
    // running for the command has ended, a wait of its own.
    bool WaitForPrefix(const std::string& prefix, int timeout);
    // WaitFor's wait for any of `prefixes`; with `collectedCount` a line
    // collected before the wait began ends it at once.
    bool WaitForPrefixes(const std::vector<std::string>& prefixes, int timeout, bool collectedCount);
    bool WaitReceiveDone(int waitLimitMs, bool stopOnShutdown);
    // How a wait that began at `closuresBefore` ended, when its target did
    // not come: the engine ending, the port lost, or the time.
    AnswerStatus UnansweredStatus(uint64_t closuresBefore);
    // The state of the command or wait that a nested command interrupts.
    struct AnswerContext {
        std::deque<std::string> lines;
        std::string target;
        int32_t responseTime = 0;
        bool receiveDone = false;
        bool inProgress = false;
    };
    // Takes the outer answer state, leaving an empty answer buffer.
    AnswerContext SaveAnswerContext();
    // Puts it back with the lines that came meanwhile added; returns those.
    std::vector<std::string> RestoreAnswerContext(AnswerContext&& outer);

    // One sender on the wire at a time: held for a send and its answer wait,
    // for a whole wire session, and for the checker's look at a port. Never
    // taken twice: m_commandHolder names the thread that holds it, whose
    // own sends go out under that hold (LockCommand).
    std::mutex m_commandLock;
    std::atomic<std::thread::id> m_commandHolder{};
    std::atomic<bool> m_commandInProgress{false};
    // Target of the current wait: "" or prefixes separated by "/". Guarded by
    // m_responseLock; use GetResponseString / SetResponseString.
    std::string m_responseString;
    std::mutex m_responseLock;
    std::atomic<int32_t> m_responseTime{0};
    std::atomic<bool> m_receiveDone{false};
    // Lines received since the last command went out; guarded by m_returnedLinesLock.
    std::deque<std::string> m_returnedLines;
    std::mutex m_returnedLinesLock;
    // Guarded by m_returnedLinesLock.
    size_t m_maxCollected = 1000;
    size_t m_droppedCollected = 0;
    // The wire session: held by one thread at a time (it keeps m_commandLock
    // for its whole length). m_sessionPumpDepth is the holder's pump depth
    // when it took the session (UI thread only).
    std::atomic<bool> m_sessionHeld{false};
    std::atomic<std::thread::id> m_sessionThread{};
    int m_sessionPumpDepth = 0;
    uint64_t m_sessionClosures = 0;  // m_portClosures when the session began
    // Received bytes of a streaming session, guarded by m_streamLock; Read
    // waits on m_streamCv, which only stream bytes, a close and shut-down wake.
    std::string m_stream;
    bool m_streamActive = false;
    std::mutex m_streamLock;
    std::condition_variable m_streamCv;
    // Woken when the command lock is given back, for the UI thread's wait for it.
    std::mutex m_commandFreeLock;
    std::condition_variable m_commandFreeCv;
    std::atomic<int> m_commandFreeWaiters{0};
    uint64_t m_commandFreeGeneration = 0;  // guarded by m_commandFreeLock

    // ======== The link supervisor (device/linksupervisor.cpp) ========
    void LinkEventThread();
    void SerialCheckerThread();
    // The port is open and may carry commands from this thread: not while a
    // re-opened port is still being checked, except from the checker itself.
    bool CanWrite();
    // CanWrite, or `command` switches reporting off at the end of the run
    // and the port still holds the unit that fell silent on it (WatchForUnit).
    bool CanWriteCommand(const std::string& command);
    // The port hung up: it closes, and when it was a found device's confirmed
    // port the window hears of it through the link event thread.
    void PortHungUp();
    void PostLinkEvent(LinkEvent code, const std::string& text);
    void TryReopen();
    // Checker: after a re-open, asks the unit for its serial number; a port
    // where nothing answers is watched (WatchForUnit).
    void VerifyReopenedUnit();
    // Checker: asks the open port for the unit; `rounds` times while it stays
    // silent. Reports the verdict and returns it.
    enum class UnitCheck { Same, Other, Silent, WriteFailed, Gone };
    UnitCheck CheckUnit(int rounds);
    // Checker: one look at the watched port (WatchPort).
    void ProbeWatchedPort();
    // Checker: the watched port has just appeared (looked at every
    // kPortAppearLookMs).
    bool WatchedPortAppeared();
    static constexpr int kPortAppearLookMs = 100;
    // Ends WatchPort and waits for a look in progress to finish.
    void StopWatchingPort();
    // The checker's hold of the command lock for a look at a port: senders
    // that come meanwhile give way to it while it waits for the lock.
    class CheckerHold {
    public:
        explicit CheckerHold(SerialComms& comms);
        ~CheckerHold();
        CheckerHold(const CheckerHold&) = delete;
        CheckerHold& operator=(const CheckerHold&) = delete;

    private:
        SerialComms& m_comms;
    };

    // A found device is kept open (DeviceFound).
    std::atomic<bool> m_portShouldBeOpen{false};
    // Link events for the link event thread, oldest first; guarded by
    // m_spontaneousLock.
    std::deque<std::pair<LinkEvent, std::string>> m_linkEvents;
    std::mutex m_unitLock;
    std::string m_unitSerial;
    // False from a checker re-open of a known unit until it has answered.
    std::atomic<bool> m_linkVerified{true};
    // WatchForUnit: the checker's next look at the port is due then.
    std::atomic<bool> m_watchUnit{false};
    // WatchForUnit: m_portClosures when the unit fell silent on its open
    // port; a close since means the port may hold another unit now.
    std::atomic<uint64_t> m_unitFellSilentAt{UINT64_MAX};
    std::atomic<long long> m_nextUnitWatchMs{0};  // on the BaseTimer's clock, in ms
    // WatchPort; guarded by m_watchPortLock, which a look holds throughout.
    std::mutex m_watchPortLock;
    std::string m_watchPortPath;
    std::vector<int> m_watchPortBauds;
    std::atomic<bool> m_watchPort{false};
    std::atomic<long long> m_nextPortWatchMs{0};
    // WatchedPortAppeared, the checker's own: whether the port was there at
    // its last look, and when the next look is due.
    std::atomic<bool> m_watchedPortThere{false};
    long long m_nextPortLookMs = 0;
    std::atomic<bool> m_verifyWriteFailed{false};
    std::atomic<bool> m_checkWantsLock{false};
    std::atomic<std::thread::id> m_checkerThreadId{};
    // Re-open attempts of the current run of failures, for the log.
    long long m_reopenAttempts = 0;
    std::chrono::steady_clock::time_point m_lastReopenLog{};
    std::thread m_linkEventThread;
    std::thread m_checkerThread;
    std::atomic<bool> m_linkEventThreadRunning{false};
};
