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
#include <QStringList>

#include <optional>
#include <vector>

namespace Prefs {

// The file's entries as QSettings names them: "Section/key" -> text value;
// keys of the [General] section have no section prefix.
using IniEntries = QMap<QString, QString>;

// One line of the file as the reader sees it.
struct IniLine {
    enum class Kind {
        Blank,
        Comment,
        Section,     // a good header
        Entry,       // key=value, both readable
        Unreadable,  // skipped: a broken header, a value that cannot be read,
                     // invalid UTF-8 or control characters, no key
    };
    Kind kind = Kind::Blank;
    qsizetype begin = 0, end = 0;  // bytes of the line, its line feed included
    // The group the line belongs to; none under a broken header (and for the
    // broken header itself).
    std::optional<QString> group;
    QString key;    // "Section/key" when the key could be read in a known group
    QString value;  // Entry only
};
std::vector<IniLine> ScanSettingsIni(const QByteArray& data);

IniEntries ParseSettingsIni(const QByteArray& data, int* skippedLines = nullptr);
QByteArray FormatSettingsIni(const IniEntries& entries);

// The file `original` with `changes` made to it and nothing else: each line
// holding a changed key (readable or not) gets the new value, keys the file
// lacks are added after the last line of their group (a new group at the
// end), and of each group in `replacedGroups` the readable keys that
// `changes` does not hold are dropped. Every other line stays byte for byte.
QByteArray MergeIntoSettingsIni(const QByteArray& original, const IniEntries& changes,
                                const QStringList& replacedGroups = {});

// Key and section-name escaping: '/' is written as '\', letters, digits and
// "_-." stay, everything else becomes %XX or %UXXXX.
QByteArray EscapeIniKey(const QString& key);
QString UnescapeIniKey(const QString& text);

}  // namespace Prefs
