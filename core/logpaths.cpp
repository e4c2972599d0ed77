#include "core/logpaths.h"

#include <QDir>
#include <QFileInfo>

#include "app/logging.h"
#include "core/appcore.h"

namespace TOVLensController {

std::string DatedStarLine(const char* what) {
    return std::string("******************************") + " " + what + " at : " + LogDateTimeNow() + " " +
           "*********************************";
}

QString JoinLogPath(const QString& directory, const QString& name) {
    if (directory.isEmpty()) return name;
    if (directory.endsWith(QLatin1Char('/'))) return directory + name;
    return directory + QLatin1Char('/') + name;
}

QString DefaultLogDirectory(const QString& programDirectory) {
    const QString beside = JoinLogPath(programDirectory, QStringLiteral("Logs"));
    const QFileInfo besideInfo(beside);
    const bool unpacked = QFileInfo::exists(JoinLogPath(programDirectory, LensListFileName()));
    const bool usable = unpacked && (besideInfo.exists() ? (besideInfo.isDir() && besideInfo.isWritable())
                                                         : QFileInfo(programDirectory).isWritable());
    if (usable) return beside;
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty()) state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tov-device-interface/Logs");
}

bool TimeOfDayLineDue(const QDateTime& lastLogTime, const QDateTime& now) {
    if (!lastLogTime.isValid()) return true;
    return lastLogTime.secsTo(now) >= 30;
}

}  // namespace TOVLensController
