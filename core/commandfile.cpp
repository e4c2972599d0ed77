#include "core/commandfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace TOVLensController {

std::vector<std::string> ArgumentsOfLine(QString line) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    std::vector<std::string> args;
    for (const QString& word : line.split(QLatin1Char(' '))) args.push_back(word.toStdString());
    return args;
}

void RunCommandFile(const QString& path, CommandFileSteps& steps) {
    QFile file(path);
    const QFileInfo info(path);
    // An empty name is never handed to the file (the toolkit would print a
    // message of its own on stderr).
    if (path.isEmpty() || info.isDir() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString reason = path.isEmpty() ? QStringLiteral("no file was given")
                               : info.isDir() ? QStringLiteral("it is a folder")
                                              : file.errorString();
        const QString text = QStringLiteral("Cannot read the command file %1: %2").arg(path, reason);
        steps.Log(text.toStdString(), 1);
        steps.Post(text);
        return;
    }
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        // A close ends the batch after the line that runs.
        if (steps.StopRequested()) return;
        if (in.status() != QTextStream::Ok) return;
        const std::vector<std::string> args = ArgumentsOfLine(line);
        steps.ClosePort();
        steps.Post(QStringLiteral("Testing..."));
        const std::string result = steps.Search(args);
        steps.Post(QString::fromStdString(result));
        steps.AfterLine();
    }
}

}  // namespace TOVLensController
