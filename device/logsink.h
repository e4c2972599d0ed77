#pragma once
// Where the device layer's log lines go. The program hands the engine a sink
// that writes its debug log; without one the lines are dropped. Keeping the
// log file itself out of this folder lets the device code build and run
// without the application's modules.
#include <string>

class LogSink {
public:
    virtual ~LogSink() = default;
    // One log line at a level (1: traffic, 2: engine events, 4: fast moves).
    // Called from any of the engine's threads.
    virtual void Write(const std::string& line, int level) = 0;
};
