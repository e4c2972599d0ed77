/*
 * Gives the engine two separate sinks, debug first and manufacturing second, each with its flag
 * and file fixed at construction, so a changed flag needs a new call.
 */
#include "core/enginelog.h"

#include "device/serialcomms.h"

#include <memory>

void DebugLogSink::Write(const std::string& line, int level) { DebugPrintWithLogging(line, level, m_file, m_enabled); }

void SetLoggingParameters(SerialComms& engine, bool enable_logging, LogFile* logfile, bool enable_MFG_logging,
                          LogFile* logfileMFG) {
    engine.SetLogSink(std::make_shared<DebugLogSink>(enable_logging, logfile),
                      std::make_shared<DebugLogSink>(enable_MFG_logging, logfileMFG));
}
