#pragma once

#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

// One text log file (the debug log or the manufacturing log).
// Every member is thread-safe: a line is written whole under the file's lock,
// so lines from different threads never interleave, and a line written after
// Close() is silently dropped instead of reaching a closed file.
class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens `path` for appending, creating the file when missing. The folder
    // must exist already. Closes any file opened before. On failure returns
    // false and, when `error` is given, stores the system's error text there.
    bool Open(const std::string& path, std::string* error);

    // Writes `line` followed by "\n". Dropped when no file is open.
    void WriteLine(std::string_view line);

    void Flush();
    void Close();
    bool IsOpen() const;
    std::string Path() const;

private:
    mutable std::mutex m_lock;
    std::ofstream m_stream;
    std::string m_path;
    bool m_open = false;
};

// The one logging function of the program, callable from any thread.
// Carriage returns are removed from `s` (line feeds stay). Levels 0..4 go to
// `file` when `enable_log_file` is true; levels 0..5 go to the debug output
// channel (debug messages of logging category "tov", off unless the rule
// "tov.debug=true" is set); level 6 and above go nowhere. Nothing is added to the text and the
// file is not flushed here.
void DebugPrintWithLogging(std::string_view s, int loglevel, LogFile* file, bool enable_log_file);

// Local date and time as used in the dated log lines: "yyyy-MM-dd HH:mm:ss".
std::string LogDateTimeNow();
