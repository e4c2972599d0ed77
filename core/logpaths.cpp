/*
 * Works out where the logs go and opens them. The folder comes from the command line or from a
 * default, a file name is joined to it, and the open functions create the folder when it is
 * missing. The path functions change nothing on disk; a failure to open comes back as false with a
 * text.
 */
#include "core/logpaths.h"

#include <QDir>
#include <QFileInfo>

#include "app/cmdline.h"
#include "app/logging.h"
#include "core/appcore.h"

namespace TOVLensController {

std::string DatedStarLine(const char* what) {
    return std::string("******************************") + " " + what + " at : " + LogDateTimeNow() + " " +
           "*********************************";
}

// Both "logs" and "logs/" with "a.txt" give "logs/a.txt"; an empty folder leaves the bare name,
// relative to the working directory.
QString JoinLogPath(const QString& directory, const QString& name) {
    if (directory.isEmpty()) return name;
    if (directory.endsWith(QLatin1Char('/'))) return directory + name;
    return directory + QLatin1Char('/') + name;
}

QString DefaultLogDirectory(const QString& programDirectory) {
    const QString beside = JoinLogPath(programDirectory, QStringLiteral("Logs"));
    const QFileInfo besideInfo(beside);
    const bool unpacked = QFileInfo::exists(JoinLogPath(programDirectory, LensListFileName()));
    // An existing Logs must be a writable folder; when it is absent, the program folder must be
    // writable so that Logs can be created later. Without the lens list beside the program,
    // neither counts.
    const bool usable = unpacked && (besideInfo.exists() ? (besideInfo.isDir() && besideInfo.isWritable())
                                                         : QFileInfo(programDirectory).isWritable());
    if (usable) return beside;
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty()) state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tov-device-interface/Logs");
}

bool TimeOfDayLineDue(const QDateTime& lastLogTime, const QDateTime& now) {
    if (!lastLogTime.isValid()) return true;
    // Whole seconds count: 29 seconds after the last line is not yet due, 30 is.
    return lastLogTime.secsTo(now) >= 30;
}

QString LogDirectoryFor(const std::vector<std::string>& args, const QString& programDirectory) {
    if (InArguments(args, "logdir")) return QString::fromStdString(GetStringArg(args, "logdir"));
    return DefaultLogDirectory(programDirectory);
}

QString DebugLogPathFor(const std::vector<std::string>& args, const QString& logDirectory) {
    const QString value = QString::fromStdString(GetStringArg(args, "debugfile"));
    return JoinLogPath(logDirectory, value.isEmpty() ? QStringLiteral("tov_debuglog.txt") : value);
}

QString ManufacturingLogPathFor(const std::vector<std::string>& args, const QString& logDirectory) {
    const QString value = QString::fromStdString(GetStringArg(args, "logfile"));
    return JoinLogPath(logDirectory, value.isEmpty() ? QStringLiteral("tov_manufacturing_log.txt") : value);
}

bool OpenLogCreatingFolder(LogFile& log, const QString& path, QString* error) {
    // A bare file name gives "." here, which exists, so no folder is created.
    const QString folder = QFileInfo(path).path();
    if (!folder.isEmpty() && !QDir(folder).exists() && !QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Could not create the folder \"%1\".").arg(folder);
        return false;
    }
    std::string openError;
    if (log.Open(path.toStdString(), &openError)) return true;
    if (error) *error = QString::fromStdString(openError);
    return false;
}

bool OpenDebugLog(LogFile& log, const QString& path, std::uintmax_t sizeLimit, QString* error) {
    if (!OpenLogCreatingFolder(log, path, error)) return false;
    // The name only, without the folder: "/x/a.txt" gives "a.txt.1".
    const std::string older = QFileInfo(path).fileName().toStdString() + ".1";
    // The name is captured by value, because the function is called after OpenDebugLog has
    // returned.
    log.SetSizeLimit(sizeLimit, [older] {
        return DatedStarLine("New Debug Session") + "\n" + "The earlier lines of this session are in " + older + "\n";
    });
    return true;
}

}  // namespace TOVLensController
