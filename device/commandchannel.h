#pragma once
// The engine as the window's controllers see it: one command at a time,
// its answer as a value, and waits that keep the window alive. SerialComms
// implements it; a controller's test can hand it a fake or the real engine
// on a pseudo-terminal.
#include <string>
#include <string_view>
#include <vector>

// How a command's wait ended.
enum class AnswerStatus {
    Answered,    // lines came (for a wait with prefixes: one of them began a line)
    TimedOut,    // the time ran out first
    PortClosed,  // the port was closed, or closed meanwhile: nothing can answer
    ShutDown     // the engine is ending
};

// A command's answer: how its wait ended and the lines received since the
// command went out, oldest first.
struct Answer {
    AnswerStatus status = AnswerStatus::TimedOut;
    std::vector<std::string> lines;

    bool Answered() const { return status == AnswerStatus::Answered; }
    // The first line, or "" when none came.
    std::string First() const { return lines.empty() ? std::string() : lines.front(); }
    // True when a line contains `text` anywhere.
    bool Contains(std::string_view text) const {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

class CommandChannel {
public:
    virtual ~CommandChannel() = default;

    // Sends `command` + CR and waits up to `timeout` ms (plus the program-wide
    // latency extension) for the first burst of answer lines. 0: no wait.
    virtual Answer Ask(const std::string& command, int timeout) = 0;
    // Ask, for a query whose answer is its first line (Answer::First); the
    // debug log records that line or its absence.
    virtual Answer AskLine(const std::string& command, int timeout) = 0;
    // After an Ask: waits up to `timeout` ms for a line beginning with
    // `prefix` (or one of `prefixes`). Answered when such a line is among the
    // command's lines, which the answer carries (earlier ones too).
    virtual Answer WaitFor(const std::string& prefix, int timeout) = 0;
    virtual Answer WaitFor(const std::vector<std::string>& prefixes, int timeout) = 0;
    // WaitFor, meant right after the Ask whose answer it waits for: a line of
    // `prefixes` that came already (during the Ask's own wait) ends it at
    // once, and a burst of other lines (a late answer of an earlier query)
    // does not end it: it waits on for the time left.
    virtual Answer WaitForAnswer(const std::vector<std::string>& prefixes, int timeout) {
        return WaitFor(prefixes, timeout);
    }
    // Sends `command` + CR and returns at once.
    virtual void SendCommandWithNoResponse(const std::string& command, bool allow_logging) = 0;
    // Waits while the receiver is still collecting lines, at most `timeout` ms
    // (plus the latency extension).
    virtual void WaitUntilReceiverIdle(int timeout) = 0;
    // Sleeps `ms`, processing the window's pending events on the UI thread.
    virtual void SleepProcessingEvents(int ms) = 0;
    // Milliseconds that every wait above adds to its time: the user's extra
    // wait and how late the connected adapter answers. 0 when neither.
    virtual long long WaitExtensionMs() const { return 0; }
};
