/*
 * Opens, writes, flushes and closes the debug and manufacturing logs. Write passes every line to
 * DebugPrintWithLogging along with the debug log's on flag, which OpenDebug raises once the file
 * is open and CloseDebug lowers. A timer flushes both files, and destruction closes them.
 */
#include "core/runlogs.h"

#include <QTimer>

namespace TOVLensController {

RunLogs::RunLogs() {
    // Log lines are buffered; this is how long one may wait for the disk.
    m_flushTimer = new QTimer(this);
    m_flushTimer->setInterval(500);
    connect(m_flushTimer, &QTimer::timeout, this, [this] { Flush(); });
    m_flushTimer->start();
}

RunLogs::~RunLogs() { CloseAll(); }

void RunLogs::Write(const std::string& text, int level) { DebugPrintWithLogging(text, level, &m_debug, m_debugOn); }

void RunLogs::TimeOfDayCheck() {
    if (!m_debugOn) return;
    const QDateTime now = QDateTime::currentDateTime();
    {
        // Test and update share one lock, so of two threads checking at the same moment only the
        // first writes the line. The lock is released before the writing starts.
        std::lock_guard<std::mutex> g(m_lastDatedLock);
        if (!TimeOfDayLineDue(m_lastDated, now)) return;
        m_lastDated = now;
    }
    Write("-------------------- Time Of Day: " + LogDateTimeNow() + " --------------------", 0);
    m_debug.Flush();
}

void RunLogs::MarkDatedLine(const QDateTime& when) {
    std::lock_guard<std::mutex> g(m_lastDatedLock);
    m_lastDated = when;
}

bool RunLogs::OpenManufacturing(const QString& path, QString* error) {
    m_mfgOn = OpenLogCreatingFolder(m_mfg, path, error);
    return m_mfgOn;
}

bool RunLogs::OpenDebug(const QString& path, QString* error) {
    if (!OpenDebugLog(m_debug, path, m_debugSizeLimit, error)) return false;
    m_debugOn = true;
    m_debugPath = path;
    return true;
}

void RunLogs::CloseDebug() {
    // Lowered before the file is closed, so that Write calls made from here on pass false.
    m_debugOn = false;
    m_debug.Flush();
    m_debug.Close();
}

void RunLogs::CloseAll() {
    if (m_debugOn) CloseDebug();
    if (m_mfg.IsOpen()) {
        m_mfg.Flush();
        m_mfg.Close();
    }
    m_mfgOn = false;
}

void RunLogs::Flush() {
    m_debug.Flush();
    m_mfg.Flush();
}

}  // namespace TOVLensController
