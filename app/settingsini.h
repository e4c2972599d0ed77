#pragma once
// The text format of the settings file: INI sections of key=value lines,
// written the way QSettings' own INI format writes text values (so the file
// stays readable by QSettings), but read line by line so that one damaged
// line costs only that line (QSettings' reader lets a stray quote swallow the
// rest of the file). A broken section header drops the keys under it up to the
// next good header; an unmatched quote, invalid UTF-8 or control characters
// drop their line; typed values ("@Variant(...)") are not read.
#include <QByteArray>
#include <QMap>
#include <QString>

namespace Prefs {

// The file's entries as QSettings names them: "Section/key" -> text value;
// keys of the [General] section have no section prefix.
using IniEntries = QMap<QString, QString>;

IniEntries ParseSettingsIni(const QByteArray& data, int* skippedLines = nullptr);
QByteArray FormatSettingsIni(const IniEntries& entries);

// Key and section-name escaping: '/' is written as '\', letters, digits and
// "_-." stay, everything else becomes %XX or %UXXXX.
QByteArray EscapeIniKey(const QString& key);
QString UnescapeIniKey(const QString& text);

}  // namespace Prefs
