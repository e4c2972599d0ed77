#pragma once
// The engine's log lines into the program's debug log.
#include "app/logging.h"
#include "device/logsink.h"

class SerialComms;

// Writes through DebugPrintWithLogging into `file` while `enabled`.
class DebugLogSink : public LogSink {
public:
    DebugLogSink(bool enabled, LogFile* file) : m_enabled(enabled), m_file(file) {}
    void Write(const std::string& line, int level) override;

private:
    const bool m_enabled;
    LogFile* const m_file;
};

// Replaces the engine's logging state as a whole: the debug log flag and
// file, and the manufacturing log flag and file (kept for the device
// configuration, which writes there).
void SetLoggingParameters(SerialComms& engine, bool enable_logging, LogFile* logfile, bool enable_MFG_logging,
                          LogFile* logfileMFG);
