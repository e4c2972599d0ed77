#pragma once
// The run's two logs, owned by the application core for the window and the
// headless run alike: the debug log (every line of every thread, dated lines
// that frame and pace it, kept within a size with one older file) and the
// manufacturing log (one record per tested unit). Both are flushed every
// half second, so that `tail -f` follows the run and a crash loses at most
// the last moment.
#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/logging.h"
#include "core/logpaths.h"

class QTimer;

namespace TOVLensController {

class RunLogs : public QObject {
    Q_OBJECT
public:
    RunLogs();
    ~RunLogs() override;

    // Any thread: a line of the debug log at `level` (see DebugPrintWithLogging).
    void Write(const std::string& text, int level);
    // Any thread: the time-of-day line, when the debug log is open and 30 s
    // have passed since the last dated line.
    void TimeOfDayCheck();
    // Any thread: a dated line was just written, the next time-of-day line
    // is due 30 s from `when`.
    void MarkDatedLine(const QDateTime& when = QDateTime::currentDateTime());

    bool DebugOn() const { return m_debugOn; }
    bool ManufacturingOn() const { return m_mfgOn; }
    LogFile& DebugFile() { return m_debug; }
    LogFile& ManufacturingFile() { return m_mfg; }
    const LogFile& ManufacturingFile() const { return m_mfg; }

    // The logs' folder ("-logdir" or the default one).
    const QString& Directory() const { return m_directory; }
    void SetDirectory(const QString& directory) { m_directory = directory; }
    // Where the debug log was last opened.
    const QString& DebugPath() const { return m_debugPath; }
    // Past this a debug log opened afterwards moves to "<name>.1" and starts again.
    void SetDebugSizeLimit(std::uintmax_t bytes) { m_debugSizeLimit = bytes; }

    // On failure the log stays off and `error` says why, in words for the user.
    bool OpenManufacturing(const QString& path, QString* error);
    bool OpenDebug(const QString& path, QString* error);
    // The debug log stops taking lines (later ones are dropped) and is closed.
    void CloseDebug();
    // The end of the run: both logs written out and closed.
    void CloseAll();
    void Flush();

private:
    LogFile m_debug;
    LogFile m_mfg;
    // Read by every thread that logs.
    std::atomic<bool> m_debugOn{false};
    bool m_mfgOn = false;
    QString m_directory;
    QString m_debugPath;
    std::uintmax_t m_debugSizeLimit = kDebugLogSizeLimit;
    std::mutex m_lastDatedLock;
    QDateTime m_lastDated;  // guarded by m_lastDatedLock
    QTimer* m_flushTimer = nullptr;
};

}  // namespace TOVLensController
