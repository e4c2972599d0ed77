/*
 * Reads INI text in the format QSettings uses and writes changes back without disturbing the rest
 * of it. ScanSettingsIni cuts the bytes into lines, each with its byte range, group, kind and,
 * where readable, key and value. ParseSettingsIni reduces that scan to a map, while
 * MergeIntoSettingsIni uses the byte ranges to copy untouched lines verbatim. The escape and
 * unescape functions are pairs, so a change to one side has to be matched on the other or stored
 * text no longer reads back the same. Nothing is kept between calls.
 */
#include "app/settingsini.h"

#include <QStringDecoder>

#include <optional>

namespace Prefs {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Takes both cases of hex digit, though keys are written in upper case. The -1 for anything else
// is what callers test before they use a digit.
int HexValue(QChar c) {
    const auto u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

bool IsHexDigit(char16_t u) { return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'); }

// Text of a value as QSettings writes a string: C-style escapes, quotes when
// the text holds ";", "," or "=" or starts or ends with white space, and a leading
// "@" doubled so that it is not taken for a typed value.
QByteArray EscapeIniValue(const QString& value) {
    QByteArray out;
    if (value.startsWith(QLatin1Char('@'))) out += '@';
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar qc = value.at(i);
        const char16_t ch = qc.unicode();
        if (ch == ';' || ch == ',' || ch == '=') needsQuotes = true;
        // The flag stays set through this branch, so a whole run of hex digits is escaped one by
        // one: U+0001 followed by "ab" becomes \x1\x61\x62. The first character that is not a hex
        // digit ends the run.
        if (escapeNextIfHex && IsHexDigit(ch)) {
            // A hex digit right after a \x escape would be read as part of it.
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (ch) {
            // The reader takes up to two more octal digits after \0, so a digit that follows must
            // not stand bare. Octal digits are also hex digits, so the same flag covers them: NUL
            // and "7" become \0\x37.
            case '\0':
                out += "\\0";
                escapeNextIfHex = true;
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            case '"':
            case '\\':
                out += '\\';
                out += char(ch);
                break;
            default:
                // Control characters cannot go out raw, because ScanSettingsIni counts a line that
                // holds one as unreadable.
                if (ch <= 0x1F || ch == 0x7F) {
                    out += "\\x" + QByteArray::number(ch, 16);
                    escapeNextIfHex = true;
                } else if (qc.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
                    // A character beyond the first 65536 is two halves that
                    // are only UTF-8 together.
                    out += value.mid(i, 2).toUtf8();
                    ++i;
                } else {
                    out += QString(qc).toUtf8();
                }
        }
    }
    // The reader trims every kind of white space around a value (a no-break
    // space too), so a value that begins or ends with any keeps it in quotes.
    const bool spaceAtAnEnd = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    // Quotes go around the finished text, including a doubled "@", which works because
    // ParseIniValue drops the quotes before it looks for "@". The comma is quoted for QSettings,
    // which takes a bare one as a list separator; ParseIniValue itself keeps commas as text.
    if (needsQuotes || spaceAtAnEnd) out = '"' + out + '"';
    return out;
}

// One value as written after "=", already trimmed. None when it cannot be
// read: an unmatched quote, a dangling backslash or a typed value.
std::optional<QString> ParseIniValue(const QString& text) {
    QString out;
    bool quoted = false;
    const auto n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // A quote only switches the state and may stand anywhere in the text: a"b;c"d reads as
        // ab;cd.
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            continue;
        }
        if (c == QLatin1Char(';') && !quoted) break;  // the rest of the line is a comment
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i >= n) return std::nullopt;
        const char16_t e = text.at(i).unicode();
        switch (e) {
            case 'a':
                out += QChar('\a');
                break;
            case 'b':
                out += QChar('\b');
                break;
            case 'f':
                out += QChar('\f');
                break;
            case 'n':
                out += QChar('\n');
                break;
            case 'r':
                out += QChar('\r');
                break;
            case 't':
                out += QChar('\t');
                break;
            case 'v':
                out += QChar('\v');
                break;
            case 'x': {
                uint code = 0;
                int digits = 0;
                // Four digits fill one UTF-16 unit, so a fifth is ordinary text: \x00411 reads as
                // "A1". Without the limit, text after a full-length escape would be swallowed.
                while (i + 1 < n && HexValue(text.at(i + 1)) >= 0 && digits < 4) {
                    code = code * 16 + uint(HexValue(text.at(++i)));
                    ++digits;
                }
                if (!digits) return std::nullopt;
                out += QChar(char16_t(code));
                break;
            }
            default:
                // An octal escape has one to three digits: \101 gives 1, then 1*8+0=8, then
                // 8*8+1=65, which is "A".
                if (e >= '0' && e <= '7') {
                    uint code = e - '0';
                    for (int k = 0;
                         k < 2 && i + 1 < n && text.at(i + 1) >= QLatin1Char('0') && text.at(i + 1) <= QLatin1Char('7');
                         ++k)
                        code = code * 8 + (text.at(++i).unicode() - '0');
                    out += QChar(char16_t(code));
                } else {
                    out += QChar(e);  // \" \\ \' \? and anything else stand for themselves
                }
        }
    }
    if (quoted) return std::nullopt;
    // The test is made on the decoded text, so quoted and bare values are treated alike. Only one
    // "@" is removed: "@@x" is written as @@@x and comes back as "@@x".
    if (out.startsWith(QLatin1String("@@"))) return out.mid(1);
    if (out.startsWith(QLatin1Char('@'))) return std::nullopt;
    return out;
}

// A tab is allowed because it is ordinary white space in a hand-edited file. The caller has
// already removed the line feed and one carriage return before it, so a carriage return found here
// is a stray one.
bool HasControlCharacters(const QString& line) {
    for (const QChar c : line)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7F) return true;
    return false;
}

// [General] holds the keys that have no group, and a group really called "General" is spelt
// [%General]. The "%" survives UnescapeIniKey because "Ge" is not a pair of hex digits. The code
// that writes section headers applies the same mapping in reverse.
QString GroupOfSection(const QString& escapedName) {
    const QString name = UnescapeIniKey(escapedName);
    if (name == QLatin1String("General")) return QString();
    if (name == QLatin1String("%General")) return QStringLiteral("General");
    return name;
}

}  // namespace

// The result is plain ASCII, built one UTF-16 unit at a time: "a/b" becomes a\b, a space %20,
// U+00E9 %E9 and U+20AC %U20AC. A "%" in the key becomes %25, so text that already looks like an
// escape is not decoded by mistake: "f%2F2.8" is stored as f%252F2.8.
QByteArray EscapeIniKey(const QString& key) {
    QByteArray out;
    for (const QChar qc : key) {
        const char16_t ch = qc.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                   ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += kHex[ch / 16];
            out += kHex[ch % 16];
        } else {
            out += "%U";
            // The shifts 12, 8, 4 and 0 give exactly four digits with leading zeros, the fixed
            // width UnescapeIniKey expects after %U.
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(ch >> shift) & 0xF];
        }
    }
    return out;
}

QString UnescapeIniKey(const QString& text) {
    QString out;
    const auto n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            out += QLatin1Char('/');
            continue;
        }
        if (c == QLatin1Char('%')) {
            // Six characters are needed from the "%" on, hence i + 5 < n. The unit is taken only
            // if all four digits are valid; otherwise nothing has been consumed and the "%" is
            // kept as text below.
            if (i + 5 < n && text.at(i + 1) == QLatin1Char('U')) {
                int code = 0;
                bool ok = true;
                for (int k = 2; k <= 5 && ok; ++k) {
                    const int h = HexValue(text.at(i + k));
                    ok = h >= 0;
                    code = code * 16 + h;
                }
                if (ok) {
                    out += QChar(char16_t(code));
                    i += 5;
                    continue;
                }
            } else if (i + 2 < n && HexValue(text.at(i + 1)) >= 0 && HexValue(text.at(i + 2)) >= 0) {
                out += QChar(char16_t(HexValue(text.at(i + 1)) * 16 + HexValue(text.at(i + 2))));
                i += 2;
                continue;
            }
        }
        // A "%" that starts no complete escape stands for itself, so "100%" reads as written and a
        // malformed key is not rejected.
        out += c;
    }
    return out;
}

// The ranges follow one another without gaps from the end of any byte order mark to the end of the
// data, each including its line feed. MergeIntoSettingsIni depends on this to reproduce the file.
// Offsets count from the start of `data`, mark included.
std::vector<IniLine> ScanSettingsIni(const QByteArray& data) {
    std::vector<IniLine> lines;
    QString group;
    // Turns false at a malformed header and stays so until the next good one. The keys in between
    // get no group and no key, so they are not taken for members of the section above: after "[A",
    // the line x=1 is unreadable.
    bool groupValid = true;
    qsizetype start = 0;
    if (data.startsWith("\xEF\xBB\xBF")) start = 3;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        const bool hasNewline = end >= 0;
        if (!hasNewline) end = data.size();
        IniLine out;
        out.begin = start;
        out.end = hasNewline ? end + 1 : end;
        out.group = groupValid ? std::optional<QString>(group) : std::nullopt;
        QByteArray raw = data.mid(start, end - start);
        start = end + 1;
        if (raw.endsWith('\r')) raw.chop(1);

        // Each line is decoded by itself, so bad bytes cost that line only. Stateless makes a
        // sequence cut off at the end of the line an error. The decoding runs on conversion to
        // QString, so hasError() must be asked after it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder(raw);
        if (decoder.hasError() || HasControlCharacters(decoded)) {
            out.kind = IniLine::Kind::Unreadable;
            lines.push_back(out);
            continue;
        }
        const QString line = decoded.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
            out.kind = line.isEmpty() ? IniLine::Kind::Blank : IniLine::Kind::Comment;
            lines.push_back(out);
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // The closing bracket must be the last character, so "[A] ; note" is not a header. The
            // size test rejects a lone "[".
            groupValid = line.size() >= 2 && line.endsWith(QLatin1Char(']'));
            if (groupValid) {
                group = GroupOfSection(line.mid(1, line.size() - 2).trimmed());
                out.kind = IniLine::Kind::Section;
                out.group = group;
            } else {
                out.kind = IniLine::Kind::Unreadable;
                out.group = std::nullopt;
            }
            lines.push_back(out);
            continue;
        }
        // Only the first "=" separates, so later ones belong to the value. A line without "=", or
        // with nothing before it, gets no key.
        const auto eq = line.indexOf(QLatin1Char('='));
        const QString key = eq > 0 ? UnescapeIniKey(line.left(eq).trimmed()) : QString();
        if (!key.isEmpty() && groupValid) out.key = group.isEmpty() ? key : group + QLatin1Char('/') + key;
        std::optional<QString> value;
        // The key is already set here and stays set when the value cannot be read. That lets a
        // merge find the line and replace its value.
        if (!out.key.isEmpty()) value = ParseIniValue(line.mid(eq + 1).trimmed());
        if (value) {
            out.kind = IniLine::Kind::Entry;
            out.value = *value;
        } else {
            out.kind = IniLine::Kind::Unreadable;
        }
        lines.push_back(out);
    }
    return lines;
}

// When a key occurs more than once, the last readable entry wins: k=1 followed by k=2 gives 2. An
// unreadable line is counted but does not displace an earlier entry. `skippedLines` may be null.
IniEntries ParseSettingsIni(const QByteArray& data, int* skippedLines) {
    IniEntries map;
    int skipped = 0;
    for (const IniLine& line : ScanSettingsIni(data)) {
        if (line.kind == IniLine::Kind::Entry)
            map.insert(line.key, line.value);
        else if (line.kind == IniLine::Kind::Unreadable)
            ++skipped;
    }
    if (skippedLines) *skippedLines = skipped;
    return map;
}

QByteArray MergeIntoSettingsIni(const QByteArray& original, const IniEntries& changes,
                                const QStringList& replacedGroups) {
    const std::vector<IniLine> lines = ScanSettingsIni(original);
    // Splits at the first slash only, so "PortsToIgnore/1/Port" is key "1/Port" in group
    // "PortsToIgnore" and is written as 1\Port.
    auto splitKey = [](const QString& fullKey) {
        const auto slash = fullKey.indexOf(QLatin1Char('/'));
        return slash < 0 ? std::pair{QString(), fullKey} : std::pair{fullKey.left(slash), fullKey.mid(slash + 1)};
    };
    auto entryLine = [](const QString& key, const QString& value) {
        return EscapeIniKey(key) + '=' + EscapeIniValue(value);
    };
    auto inReplacedGroup = [&](const IniLine& line) {
        if (line.key.isEmpty()) return false;
        for (const QString& g : replacedGroups)
            if (line.key.startsWith(g + QLatin1Char('/'))) return true;
        return false;
    };

    // Where each group's keys end: after the last line that is not blank of
    // its last section. New keys go there.
    QMap<QString, size_t> groupEnd;
    // Later lines overwrite earlier ones, so the last section of a repeated group wins. The header
    // counts too, which gives a section with no keys a place for new ones.
    for (size_t i = 0; i < lines.size(); ++i) {
        const IniLine& line = lines[i];
        if (!line.group) continue;
        if (line.kind == IniLine::Kind::Section || line.kind != IniLine::Kind::Blank) groupEnd[*line.group] = i;
    }
    QMap<QString, IniEntries> missing;  // group -> key within it -> value
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        // A line whose value is unreadable but whose key is known counts as present, so it is
        // rewritten in place and not joined by a second line with the same key.
        bool present = false;
        for (const IniLine& line : lines) present = present || (line.key == it.key() && line.group);
        const auto [group, key] = splitKey(it.key());
        if (!present) missing[group].insert(key, it.value());
    }

    QByteArray out;
    out.reserve(original.size() + 256);
    // The scanned lines start after the byte order mark, so it has to be put back separately.
    if (original.startsWith("\xEF\xBB\xBF")) out += "\xEF\xBB\xBF";
    for (size_t i = 0; i < lines.size(); ++i) {
        const IniLine& line = lines[i];
        const QByteArray raw = original.mid(line.begin, line.end - line.begin);
        const bool readableKey = line.kind == IniLine::Kind::Entry || line.kind == IniLine::Kind::Unreadable;
        // Every line with the key is rewritten, duplicates included, so whichever one a reader
        // picks holds the new value. This test precedes the one for replaced groups, so members
        // that remain keep their place.
        if (readableKey && !line.key.isEmpty() && changes.contains(line.key)) {
            // The value is the one part of the line that changes.
            const QByteArray ending = raw.endsWith("\r\n") ? "\r\n" : (raw.endsWith('\n') ? "\n" : "");
            out += entryLine(splitKey(line.key).second, changes.value(line.key)) + (ending.isEmpty() ? "\n" : ending);
        } else if (line.kind == IniLine::Kind::Entry && inReplacedGroup(line)) {
            // A key of a group written as a whole that the group no longer has.
        } else {
            out += raw;
        }
        // Stands outside the chain above so that new keys are added even if the group's last line
        // was just dropped. The default lines.size() never equals i. take() removes the group,
        // leaving in `missing` only groups that still need a header.
        if (line.group && groupEnd.value(*line.group, lines.size()) == i && missing.contains(*line.group)) {
            if (!out.endsWith('\n')) out += '\n';
            const IniEntries added = missing.take(*line.group);
            for (auto it = added.constBegin(); it != added.constEnd(); ++it)
                out += entryLine(it.key(), it.value()) + '\n';
        }
    }
    // Groups the file does not have yet, at its end.
    for (auto g = missing.constBegin(); g != missing.constEnd(); ++g) {
        if (!out.isEmpty() && !out.endsWith('\n')) out += '\n';
        if (!out.isEmpty()) out += '\n';
        if (g.key().isEmpty())
            out += "[General]\n";
        else if (g.key() == QLatin1String("General"))
            out += "[%General]\n";
        else
            out += '[' + EscapeIniKey(g.key()) + "]\n";
        for (auto it = g.value().constBegin(); it != g.value().constEnd(); ++it)
            out += entryLine(it.key(), it.value()) + '\n';
    }
    return out;
}

// Builds a whole file from the map alone, with no earlier text to preserve. The empty section name
// sorts first, which puts [General] at the top: "A/x"=1 and "y"=2 give [General] with y=2, a blank
// line, then [A] with x=1.
QByteArray FormatSettingsIni(const IniEntries& map) {
    // Sections in key order, the top-level ones as [General] first.
    QMap<QString, QList<QPair<QString, QString>>> sections;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const auto slash = it.key().indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : it.key().left(slash);
        const QString key = slash < 0 ? it.key() : it.key().mid(slash + 1);
        sections[section].append({key, it.value()});
    }
    QByteArray out;
    for (auto s = sections.constBegin(); s != sections.constEnd(); ++s) {
        if (!out.isEmpty()) out += '\n';
        if (s.key().isEmpty())
            out += "[General]\n";
        else if (s.key() == QLatin1String("General"))
            out += "[%General]\n";
        else
            out += '[' + EscapeIniKey(s.key()) + "]\n";
        for (const auto& [key, value] : s.value()) out += EscapeIniKey(key) + '=' + EscapeIniValue(value) + '\n';
    }
    return out;
}

}  // namespace Prefs
