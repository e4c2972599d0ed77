// The debug log of the main window: switching it on and off, the dated lines
// that frame and pace it, and the key combination that toggles it.
#include "core/enginelog.h"
#include "core/logpaths.h"
#include "ui/form/mainform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>

#include "app/cmdline.h"
#include "device/serialcomms.h"

namespace TOVLensController {

void MainForm::LogLine(const std::string& s, int level) {
    DebugPrintWithLogging(s, level, &m_logFile, m_programmaticEnableOfDebugLog);
}

void MainForm::SetDebugging(const std::vector<std::string>& args, bool on_or_off) {
    if (!m_programmaticEnableOfDebugLog && on_or_off) {
        const QString path = DebugLogPathFor(args, m_logDirectory);
        QString error;
        if (OpenDebugLog(m_logFile, path, m_debugLogSizeLimit, &error)) {
            m_programmaticEnableOfDebugLog = true;
            m_debugLogPath = path;
        }
        if (!m_programmaticEnableOfDebugLog) {
            const QString text = QStringLiteral("Unable to open debug log file - ") + error;
            // Also on the debug output channel, for a run nobody watches.
            LogLine(text.toStdString(), 0);
            QMessageBox::warning(this, QStringLiteral("File error"), text);
        }
    } else if (m_programmaticEnableOfDebugLog && !on_or_off) {
        LogLine(DatedStarLine("Debug Session Closed"), 0);
        {
            std::lock_guard<std::mutex> g(m_lastLogTimeLock);
            m_lastLogTime = QDateTime::currentDateTime();
        }
        // The engine stops writing first, so no line of another thread can
        // reach the file while it closes; later ones are dropped by LogFile.
        m_programmaticEnableOfDebugLog = false;
        SetLoggingParameters(m_core->Engine(), false, &m_logFile, m_programmaticEnableOfMFGLog, &m_logFileMFG);
        m_logFile.Flush();
        m_logFile.Close();
    }

    SetLoggingParameters(m_core->Engine(), m_programmaticEnableOfDebugLog, &m_logFile, m_programmaticEnableOfMFGLog,
                         &m_logFileMFG);

    if (m_programmaticEnableOfDebugLog) {
        lblDebugInfo->setText(QStringLiteral("Debugging to ") + m_debugLogPath);
        lblDebugInfo->show();
        LogLine(DatedStarLine("New Debug Session"), 0);
        std::lock_guard<std::mutex> g(m_lastLogTimeLock);
        m_lastLogTime = QDateTime::currentDateTime();
    } else {
        lblDebugInfo->hide();
    }
}

void MainForm::DoTimeOfDayCheck() {
    if (!m_programmaticEnableOfDebugLog) return;
    const QDateTime now = QDateTime::currentDateTime();
    {
        std::lock_guard<std::mutex> g(m_lastLogTimeLock);
        if (!TimeOfDayLineDue(m_lastLogTime, now)) return;
        m_lastLogTime = now;
    }
    LogLine("-------------------- Time Of Day: " + LogDateTimeNow() + " --------------------", 0);
    m_logFile.Flush();
}

}  // namespace TOVLensController
