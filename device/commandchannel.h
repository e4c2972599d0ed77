#pragma once
// The engine as the window's controllers see it: one command at a time,
// its answer lines, and waits that keep the window alive. SerialComms
// implements it; a controller's test can hand it a fake or the real engine
// on a pseudo-terminal.
#include <string>
#include <vector>

class CommandChannel {
public:
    virtual ~CommandChannel() = default;

    // Sends `command` + CR and waits up to `timeout` ms (plus the program-wide
    // latency extension) for the first burst of answer lines. 0: no wait.
    virtual void SendCommand(const std::string& command, int timeout) = 0;
    // Sends `command` + CR and returns at once.
    virtual void SendCommandWithNoResponse(const std::string& command, bool allow_logging) = 0;
    // SendCommand, then the first answer line, or "" when none came.
    virtual std::string SendCommandWithSingleLineResponse(const std::string& command, int timeout) = 0;
    // After a send: true once a line beginning with one of `prefixes` is
    // among the answer lines, false after `timeout` ms.
    virtual bool WaitForResponses(const std::vector<std::string>& prefixes, int timeout) = 0;
    // True when an answer line of the last command contains `text`.
    virtual bool InResponses(const std::string& text) = 0;
    // The answer lines of the last command.
    virtual std::vector<std::string> ReturnedLines() = 0;
    // Waits while the receiver is still collecting lines, at most `timeout` ms
    // (plus the latency extension).
    virtual void WaitUntilReceiverIdle(int timeout) = 0;
    // Sleeps `ms`, processing the window's pending events on the UI thread.
    virtual void SleepProcessingEvents(int ms) = 0;
};
