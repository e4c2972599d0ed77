// Command-file batch ("comfile"), used in manufacturing: every line of the
// file is a command line of its own, run as one device search with its
// actions, and every line's result goes to the manufacturing status window.
#include "ui/form/mainform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <string>
#include <vector>

#include "device/serialcomms.h"
#include "ui/mfgstatus.h"

namespace TOVLensController {

namespace {

// A line's arguments: split at every blank, as the command line of a search.
// A carriage return left by a file written with CR LF line ends is not part
// of the last argument.
std::vector<std::string> ArgumentsOfLine(QString line) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    std::vector<std::string> args;
    for (const QString& word : line.split(QLatin1Char(' '))) args.push_back(word.toStdString());
    return args;
}

}  // namespace

void MainForm::RunCommandFile(const QString& path) {
    if (!m_mfgStatus) m_mfgStatus = new MFGStatus(this);
    m_mfgStatus->show();
    m_mfgStatus->raise();
    m_mfgStatus->activateWindow();

    // A file that cannot be read ends the batch with its reason in the status
    // window (the operator is looking there, not at a log); the program goes
    // on with its window.
    QFile file(path);
    const QFileInfo info(path);
    // An empty name is never handed to the file (the toolkit would print a
    // message of its own on stderr).
    if (path.isEmpty() || info.isDir() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString reason = path.isEmpty() ? QStringLiteral("no file was given")
                               : info.isDir() ? QStringLiteral("it is a folder")
                                              : file.errorString();
        const QString text = QStringLiteral("Cannot read the command file %1: %2").arg(path, reason);
        LogLine(text.toStdString(), 1);
        m_mfgStatus->PostString(text);
        return;
    }
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        // A close of the window ends the batch after the line that runs.
        if (m_closeRequested) return;
        if (in.status() != QTextStream::Ok) return;
        const std::vector<std::string> args = ArgumentsOfLine(line);
        m_core->Engine().ClosePort();
        m_mfgStatus->PostString(QStringLiteral("Testing..."));
        const std::string result = DeviceDetection(args);
        m_mfgStatus->PostString(QString::fromStdString(result));
        QCoreApplication::processEvents();
        if (m_programmaticEnableOfMFGLog) m_logFileMFG.Flush();
    }
}

}  // namespace TOVLensController
