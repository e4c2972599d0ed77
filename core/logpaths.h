#pragma once
// Where the logs go and the dated lines that frame them, shared by the window
// and the headless run.
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "app/logging.h"

namespace TOVLensController {

// Joins a log folder and a file name: with no folder the name stands alone.
QString JoinLogPath(const QString& directory, const QString& name);
// Default folder of the logs: "Logs" beside the program when that can be
// written, otherwise under the user's state directory.
QString DefaultLogDirectory(const QString& programDirectory);
// True when the time-of-day line is due (30 s or more since the last dated line).
bool TimeOfDayLineDue(const QDateTime& lastLogTime, const QDateTime& now);
// "****** <what> at : <date and time> ******", the debug log's session lines.
std::string DatedStarLine(const char* what);

// A day of polling writes well over a hundred megabytes: the debug log keeps
// the latest lines, in its file and one older one, up to this size each.
inline constexpr std::uintmax_t kDebugLogSizeLimit = std::uintmax_t{16} * 1024 * 1024;

// The logs' folder: "-logdir" when given, otherwise the default one.
QString LogDirectoryFor(const std::vector<std::string>& args, const QString& programDirectory);
// Where "-debugfile" and "-logfile" write, within the logs' folder; an empty
// name takes the usual file name.
QString DebugLogPathFor(const std::vector<std::string>& args, const QString& logDirectory);
QString ManufacturingLogPathFor(const std::vector<std::string>& args, const QString& logDirectory);

// Opens a log for appending, creating its folder first. On failure false and
// the reason, in words for the user, in `error`.
bool OpenLogCreatingFolder(LogFile& log, const QString& path, QString* error);
// The debug log: opened as above, kept within `sizeLimit` with one older file,
// a continued file starting with a line that says where the earlier ones are.
bool OpenDebugLog(LogFile& log, const QString& path, std::uintmax_t sizeLimit, QString* error);

}  // namespace TOVLensController
