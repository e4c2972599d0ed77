#pragma once
// The window's engine logs into a file of the test's own for as long as this
// lives; the test reads the log back, and the commands sent from its
// transmit lines. Used by tests that link the window.
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <string>

#include "app/logging.h"
#include "core/enginelog.h"
#include "device/serialcomms.h"
#include "ui/form/mainform.h"

struct FormEngineLog {
    QTemporaryDir dir;
    LogFile log;
    TOVLensController::MainForm& form;
    explicit FormEngineLog(TOVLensController::MainForm& f) : form(f) {
        std::string error;
        if (!log.Open(dir.filePath("debug.txt").toStdString(), &error)) qFatal("log: %s", error.c_str());
        SetLoggingParameters(f.Core().Engine(), true, &log, false, nullptr);
    }
    // The window outlives this log: its engine (still polling, then shutting
    // down) must not write into a file that is gone.
    ~FormEngineLog() { SetLoggingParameters(form.Core().Engine(), false, nullptr, false, nullptr); }
    QString text() {
        log.Flush();
        QFile file(dir.filePath("debug.txt"));
        file.open(QIODevice::ReadOnly);
        return QString::fromLatin1(file.readAll());
    }
    // The commands written, without their leading CRs.
    QStringList sent() {
        QStringList out;
        for (const QString& line : text().split('\n')) {
            const qsizetype at = line.indexOf("Tx>>>:");
            if (at < 0) continue;
            QString command = line.mid(at + 6);
            command.truncate(command.indexOf("@ time:"));
            out << command.trimmed();
        }
        return out;
    }
};
