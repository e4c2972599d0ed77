#include "app/logging.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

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
    return true;
}

void LogFile::WriteLine(std::string_view line) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_open) return;
    m_stream.write(line.data(), static_cast<std::streamsize>(line.size()));
    m_stream.put('\n');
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
    if (loglevel <= 4 && enable_log_file && file) file->WriteLine(text);
    if (tovDebug().isDebugEnabled()) qCDebug(tovDebug).noquote() << QString::fromStdString(text);
}

std::string LogDateTimeNow() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}
