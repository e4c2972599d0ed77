#pragma once
// Where the logs go and the dated lines that frame them, shared by the window
// and the headless run.
#include <QDateTime>
#include <QString>

#include <string>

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

}  // namespace TOVLensController
