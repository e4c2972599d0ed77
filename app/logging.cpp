/*
 * Appends lines to a size-limited log file and routes messages by level to that file and to a Qt
 * logging category. LogFile's public methods take m_lock, while RotateBeforeWriting relies on
 * WriteLine already holding it. Open measures the file, each write adds to m_size, and rotation
 * decides from that count without asking the disk.
 */
#include "app/logging.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {
// The debug output channel: debug messages of category "tov", off by default.
// Qt reads the rule "tov.debug=true" (QT_LOGGING_RULES or setFilterRules) as
// "debug messages of category tov", which is what switches this channel on.
Q_LOGGING_CATEGORY(tovDebug, "tov", QtWarningMsg)
}  // namespace

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_open) {
        m_stream.close();
        m_open = false;
    }
    m_stream.clear();
    // Reset so that a stale error from an earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    m_stream.open(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!m_stream.is_open()) {
        if (error) {
            const int e = errno;
            *error = e != 0 ? std::string(std::strerror(e)) : std::string("cannot open file");
        }
        m_path.clear();
        return false;
    }
    m_path = path;
    m_open = true;
    std::error_code ec;
    m_size = std::filesystem::file_size(path, ec);
    // With the size unknown, the limit counts only what is written from here on.
    if (ec) m_size = 0;
    m_rotationFailed = false;
    return true;
}

void LogFile::SetSizeLimit(std::uintmax_t maxBytes, std::function<std::string()> header) {
    std::lock_guard<std::mutex> g(m_lock);
    m_maxBytes = maxBytes;
    m_header = std::move(header);
}

// Call with m_lock held; the mutex is not recursive. With a limit of 100 and m_size 95, a
// 4-character line plus newline fits exactly, while 5 characters make 101 and rotate. An empty
// file is never moved.
void LogFile::RotateBeforeWriting(std::size_t bytes) {
    if (m_maxBytes == 0 || m_rotationFailed || m_size == 0 || m_size + bytes <= m_maxBytes) return;
    m_stream.flush();
    m_stream.close();
    const std::string older = m_path + ".1";
    // rename() replaces an older ".1" in one step.
    if (std::rename(m_path.c_str(), older.c_str()) != 0) m_rotationFailed = true;
    m_stream.clear();
    // Reopened even after a failed rename: append mode then continues the old file, with m_size
    // kept and no new header.
    m_stream.open(m_path, std::ios::out | std::ios::app | std::ios::binary);
    if (!m_stream.is_open()) {
        m_open = false;
        return;
    }
    if (m_rotationFailed) return;
    m_size = 0;
    if (m_header) {
        // Runs under m_lock, so the callback must not call methods of this LogFile, or it would
        // deadlock.
        const std::string header = m_header();
        m_stream.write(header.data(), static_cast<std::streamsize>(header.size()));
        m_size += header.size();
        if (!header.empty() && header.back() != '\n') {
            m_stream.put('\n');
            ++m_size;
        }
    }
}

void LogFile::WriteLine(std::string_view line) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_open) return;
    RotateBeforeWriting(line.size() + 1);
    // Checked again because rotation clears m_open when the file cannot be reopened.
    if (!m_open) return;
    m_stream.write(line.data(), static_cast<std::streamsize>(line.size()));
    m_stream.put('\n');
    m_size += line.size() + 1;
}

void LogFile::Flush() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_open) m_stream.flush();
}

void LogFile::Close() {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_open) return;
    m_stream.flush();
    m_stream.close();
    // m_path is kept, so Path() still names the file after closing.
    m_open = false;
}

bool LogFile::IsOpen() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_open;
}

std::string LogFile::Path() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_path;
}

void DebugPrintWithLogging(std::string_view s, int loglevel, LogFile* file, bool enable_log_file) {
    if (loglevel > 5) return;
    std::string text;
    text.reserve(s.size());
    for (char c : s) {
        if (c != '\r') text.push_back(c);
    }
    // Level 5 skips the file and reaches only the debug channel.
    if (loglevel <= 4 && enable_log_file && file) file->WriteLine(text);
    if (tovDebug().isDebugEnabled()) qCDebug(tovDebug).noquote() << QString::fromStdString(text);
}

std::string LogDateTimeNow() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}
