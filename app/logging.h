#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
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

    // Keeps the file at most `maxBytes` long (0: no limit) with one older
    // file beside it: a line that would take the file past the limit first
    // moves it to Path() + ".1", replacing the one there, and starts a new
    // file whose first lines are `header()` (its text is written as it is,
    // each line ended by "\n"). A line longer than the limit still gets a
    // file of its own. Holds until changed, also across Open().
    void SetSizeLimit(std::uintmax_t maxBytes, std::function<std::string()> header);

    void Flush();
    void Close();
    bool IsOpen() const;
    std::string Path() const;

private:
    void RotateBeforeWriting(std::size_t bytes);

    mutable std::mutex m_lock;
    std::ofstream m_stream;
    std::string m_path;
    bool m_open = false;
    std::uintmax_t m_size = 0;  // bytes in the file, those already there when it was opened included
    std::uintmax_t m_maxBytes = 0;
    std::function<std::string()> m_header;
    // A move that failed is not tried again before the next Open(): the
    // file then grows on rather than losing lines.
    bool m_rotationFailed = false;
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
