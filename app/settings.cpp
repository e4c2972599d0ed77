#include "app/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>

#include <unistd.h>

#include "app/settingsini.h"
#include "base/numbers.h"

namespace Prefs {
namespace {

const QString kSettingsGroup = QStringLiteral("Settings");
const QString kPortsGroup = QStringLiteral("PortsToIgnore");
const QString kFocusScalesGroup = QStringLiteral("FocusScales");
const QString kFocusPresetsGroup = QStringLiteral("FocusPresets");
const QString kAperturePresetsGroup = QStringLiteral("AperturePresets");
const QString kPortEntry = QStringLiteral("Port");

// In the INI file a "/" inside a key (written "\") names a subgroup, the way
// QSettings reads it, and lens names contain "/" ("f/2.8"). Callers' keys
// are therefore stored with "%", "/" and "\" percent-encoded; the file format
// escapes everything else itself.
QString EncodeKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    for (const QChar c : key) {
        if (c == QLatin1Char('%'))
            out += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            out += QLatin1String("%2F");
        else if (c == QLatin1Char('\\'))
            out += QLatin1String("%5C");
        else
            out += c;
    }
    return out;
}

QString DecodeKey(const QString& stored) {
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QStringView code = QStringView(stored).mid(i, 3);
        if (code.compare(QLatin1String("%25"), Qt::CaseInsensitive) == 0) {
            out += QLatin1Char('%');
            i += 2;
        } else if (code.compare(QLatin1String("%2F"), Qt::CaseInsensitive) == 0) {
            out += QLatin1Char('/');
            i += 2;
        } else if (code.compare(QLatin1String("%5C"), Qt::CaseInsensitive) == 0) {
            out += QLatin1Char('\\');
            i += 2;
        } else {
            out += stored.at(i);
        }
    }
    return out;
}

// The entries of one group, with the callers' own keys.
QMap<QString, QString> ReadGroup(const IniEntries& entries, const QString& group) {
    QMap<QString, QString> out;
    const QString prefix = group + QLatin1Char('/');
    for (auto it = entries.lowerBound(prefix); it != entries.constEnd() && it.key().startsWith(prefix); ++it) {
        const QString key = it.key().mid(prefix.size());
        if (!key.contains(QLatin1Char('/'))) out.insert(DecodeKey(key), it.value());
    }
    return out;
}

// The ports are kept the way QSettings keeps an array (size, 1/Port,
// 2/Port, ...). The entries themselves are read rather than trusting "size",
// so that a damaged count loses nothing.
std::optional<QStringList> ReadPorts(const IniEntries& entries) {
    const QString prefix = kPortsGroup + QLatin1Char('/');
    bool present = false;
    QMap<int, QString> byIndex;
    for (auto it = entries.lowerBound(prefix); it != entries.constEnd() && it.key().startsWith(prefix); ++it) {
        present = true;
        const QStringList parts = it.key().mid(prefix.size()).split(QLatin1Char('/'));
        const auto index = ParseDecimalInt(parts.first().toStdString());
        if (index && parts.size() == 2 && parts[1] == kPortEntry) byIndex.insert(*index, it.value());
    }
    if (!present) return std::nullopt;
    return QStringList(byIndex.begin(), byIndex.end());
}

// The file's bytes: empty when there is no file, none when it exists but
// cannot be read, so that a write never replaces a file it could not take in.
std::optional<QByteArray> ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.exists()) return QByteArray();
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// Whether this process may write `path`. access() rather than the permission
// bits: it also answers for root (held back only by a read-only or immutable
// file or folder, or a read-only file system) and for access control lists.
bool MayWrite(const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

// The entries of the file that can be read, and a name for each line that
// cannot ("AutoSearchOnStart on line 4", "line 9" when it has no key). A
// boolean setting that is neither "true" nor "false" counts as unreadable:
// taken for false, a hand-written "1" or "yes" would silently switch the
// start-up search off; left out, the key keeps its default.
IniEntries ReadableEntries(const QByteArray& bytes, QStringList* unreadable) {
    IniEntries entries;
    const std::vector<IniLine> lines = ScanSettingsIni(bytes);
    const QString settingsPrefix = kSettingsGroup + QLatin1Char('/');
    for (size_t i = 0; i < lines.size(); ++i) {
        const IniLine& line = lines[i];
        bool readable = line.kind != IniLine::Kind::Unreadable;
        if (line.kind == IniLine::Kind::Entry && line.key.startsWith(settingsPrefix) &&
            IsBooleanSetting(line.key.mid(settingsPrefix.size())) && !ParseSettingBoolean(line.value))
            readable = false;
        if (readable) {
            if (line.kind == IniLine::Kind::Entry) entries.insert(line.key, line.value);
            continue;
        }
        if (!unreadable) continue;
        const QString number = QStringLiteral("line %1").arg(i + 1);
        unreadable->append(line.key.isEmpty() ? number
                                              : line.key.mid(line.key.indexOf(QLatin1Char('/')) + 1) +
                                                    QStringLiteral(" on ") + number);
    }
    return entries;
}

QStringList Collection(const QMap<QString, QString>& entries) {
    QStringList out;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) out.append(it.key() + it.value());
    return out;
}

}  // namespace

QString DefaultSettingsFilePath() {
    // Where QSettings keeps INI settings per user. The store does its own
    // reading and writing (see Store::WriteSettings); the file stays in the
    // format QSettings reads.
    QSettings s(QSettings::IniFormat, QSettings::UserScope, QLatin1String(kOrganization), QLatin1String(kApplication));
    return s.fileName();
}

SettingsDictionary DefaultApplicationSettings() {
    using namespace SettingKey;
    return SettingsDictionary{
        {WindowState, QStringLiteral("31")},
        {RememberWindowPosition, QStringLiteral("True")},
        {WindowPositionX, QStringLiteral("-1")},
        {WindowPositionY, QStringLiteral("-1")},
        {AutoSearchOnStart, QStringLiteral("True")},
        {ExtendedBaudSearch, QStringLiteral("False")},
        {ApertureSpeed, QStringLiteral("2")},
        {FocusInFineString, QString()},
        {FocusInCourseString, QString()},
        {FocusOutFineString, QString()},
        {FocusOutCourseString, QString()},
        {ApertureOpenString, QString()},
        {ApertureCloseString, QString()},
        {DistanceUnits, QStringLiteral("m")},
        {TryLastDevicePortFirst, QStringLiteral("True")},
    };
}

// ------------------------------------------------------------------ Store

Store::Store(QString filePath) : m_path(std::move(filePath)) {}

int Store::UnreadableLines() {
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    return static_cast<int>(m_unreadableLines.size());
}

QStringList Store::UnreadableLineNames() {
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    return m_unreadableLines;
}

void Store::EnsureLoaded() {
    if (m_loaded) return;
    const QByteArray bytes = ReadBytes(m_path).value_or(QByteArray());
    TakeIn(bytes);
    if (!m_unreadableLines.isEmpty()) KeepBackup(bytes);
}

void Store::KeepBackup(const QByteArray& bytes) {
    // One copy of the file as it was before the program changed any of it;
    // a copy kept by an earlier run is the older original and stays.
    const QString backup = BackupFilePath();
    if (QFileInfo::exists(backup)) return;
    QSaveFile file(backup);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) return;
    QFile::setPermissions(backup, QFileInfo(m_path).permissions());
}

void Store::TakeIn(const QByteArray& bytes) {
    m_unreadableLines.clear();
    const IniEntries entries = ReadableEntries(bytes, &m_unreadableLines);
    m_contents = Contents();
    m_contents.settings = DefaultApplicationSettings();
    const auto stored = ReadGroup(entries, kSettingsGroup);
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) m_contents.settings.insert(it.key(), it.value());
    m_contents.portsToIgnore = ReadPorts(entries);
    m_contents.lensParms = ReadGroup(entries, kFocusScalesGroup);
    m_contents.focusPresets = ReadGroup(entries, kFocusPresetsGroup);
    m_contents.aperturePresets = ReadGroup(entries, kAperturePresetsGroup);
    m_loaded = true;
}

void Store::ClearPending() {
    m_changedSettings.clear();
    m_portsChanged = false;
    m_changedLensParms.clear();
    m_changedFocusPresets.clear();
    m_changedAperturePresets.clear();
}

void Store::Reload() {
    std::lock_guard lock(m_mutex);
    ClearPending();
    m_loaded = false;
    EnsureLoaded();
}

SettingsDictionary Store::RetrieveSettings() {
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    return m_contents.settings;
}

void Store::SetSettings(const SettingsDictionary& settings, const QStringList& writeAlways) {
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    // Keys the caller left out keep what they held, so a partial dictionary
    // never resets or drops a setting. A key handed back with the value it
    // holds is no change: its line stays in the file exactly as it was
    // written (quoting, blanks, a comment after ";", how the key is spelt),
    // and a key never written stays unwritten at its default.
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        const auto held = m_contents.settings.constFind(it.key());
        if (held != m_contents.settings.constEnd() && *held == it.value()) continue;
        m_contents.settings.insert(it.key(), it.value());
        m_changedSettings.insert(it.key());
    }
    for (const QString& key : writeAlways)
        if (m_contents.settings.contains(key)) m_changedSettings.insert(key);
}

std::optional<QStringList> Store::RetrievePortsToIgnore() {
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    return m_contents.portsToIgnore;
}

void Store::SetPortsToIgnore(const QStringList& ports) {
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    m_contents.portsToIgnore = ports;
    m_portsChanged = true;
}

bool Store::AreLensParmsStored(const QString& key) {
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    return m_contents.lensParms.contains(key);
}

bool Store::RetrieveLensParms(const QString& key, QString& text) {
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    auto it = m_contents.lensParms.constFind(key);
    if (it == m_contents.lensParms.constEnd()) return false;
    text = *it;
    return true;
}

void Store::StoreKeyed(QMap<QString, QString>& section, QSet<QString>& changed, const QString& key,
                       const QString& value) {
    if (key.isEmpty()) return;
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    section.insert(key, value);
    changed.insert(key);
}

void Store::StoreLensParms(const QString& key, const QString& text) {
    StoreKeyed(m_contents.lensParms, m_changedLensParms, key, text);
}

void Store::StoreFocusPreset(const QString& key, const QString& value) {
    StoreKeyed(m_contents.focusPresets, m_changedFocusPresets, key, value);
}

void Store::StoreAperturePreset(const QString& key, const QString& value) {
    StoreKeyed(m_contents.aperturePresets, m_changedAperturePresets, key, value);
}

std::optional<QStringList> Store::RetrieveFocusPresetsCollection() {
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    if (m_contents.focusPresets.isEmpty()) return std::nullopt;
    return Collection(m_contents.focusPresets);
}

std::optional<QStringList> Store::RetrieveAperturePresetsCollection() {
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    if (m_contents.aperturePresets.isEmpty()) return std::nullopt;
    return Collection(m_contents.aperturePresets);
}

QString Store::WriteError() {
    std::lock_guard lock(m_mutex);
    return m_writeError;
}

QString Store::WriteProblem() {
    const QFileInfo file(m_path);
    if (file.exists()) {
        if (!MayWrite(m_path)) return QStringLiteral("the file %1 is read-only").arg(m_path);
    }
    // The file is replaced through a new file beside it, so its folder must
    // take new entries; a folder still to be made goes into the nearest one
    // that exists.
    QString dir = file.absolutePath();
    while (!QFileInfo(dir).exists()) {
        const QString parent = QFileInfo(dir).path();
        if (parent == dir) break;
        dir = parent;
    }
    if (!MayWrite(dir)) return QStringLiteral("the folder %1 cannot be written").arg(dir);
    return QString();
}

bool Store::WriteSettings() {
    std::lock_guard lock(m_mutex);
    EnsureLoaded();
    m_writeError.clear();
    auto fail = [this](const QString& why) {
        m_writeError = why;
        return false;
    };

    IniEntries changes;
    QStringList replacedGroups;
    auto put = [&changes](const QString& group, const QSet<QString>& keys, const QMap<QString, QString>& values) {
        for (const QString& key : keys) changes.insert(group + QLatin1Char('/') + EncodeKey(key), values.value(key));
    };
    put(kSettingsGroup, m_changedSettings, m_contents.settings);
    if (m_portsChanged) {
        // The list is written as a whole.
        replacedGroups << kPortsGroup;
        if (m_contents.portsToIgnore) {
            const QStringList& ports = *m_contents.portsToIgnore;
            const QString prefix = kPortsGroup + QLatin1Char('/');
            changes.insert(prefix + QLatin1String("size"), QString::number(ports.size()));
            for (qsizetype i = 0; i < ports.size(); ++i)
                changes.insert(prefix + QString::number(i + 1) + QLatin1Char('/') + kPortEntry, ports.at(i));
        }
    }
    put(kFocusScalesGroup, m_changedLensParms, m_contents.lensParms);
    put(kFocusPresetsGroup, m_changedFocusPresets, m_contents.focusPresets);
    put(kAperturePresetsGroup, m_changedAperturePresets, m_contents.aperturePresets);
    // Nothing to change: the file is not touched (and need not be writable).
    if (changes.isEmpty() && replacedGroups.isEmpty()) return true;

    const QString dir = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(dir)) return fail(QStringLiteral("the folder %1 cannot be made").arg(dir));
    // Another instance of the program may be writing the same file. Its write
    // takes milliseconds on a quiet machine but can take a second or more
    // while the disk is busy (the replace syncs the new file to disk), and
    // a few writers queue behind each other; a lock held longer than this
    // is not waited for.
    QLockFile fileLock(m_path + QLatin1String(".lock"));
    if (!fileLock.tryLock(5000)) {
        if (fileLock.error() == QLockFile::LockFailedError)
            return fail(QStringLiteral("another program holds %1.lock").arg(m_path));
        return fail(QStringLiteral("the folder %1 cannot be written").arg(dir));
    }

    // Start from the file as it is now and change only the keys set here:
    // every other line (other groups, other keys, another instance's
    // presets, lines that cannot be read) stays as it is, byte for byte.
    const std::optional<QByteArray> original = ReadBytes(m_path);
    if (!original) return fail(QStringLiteral("the file %1 cannot be read").arg(m_path));
    QStringList unreadableNow;
    ReadableEntries(*original, &unreadableNow);
    if (!unreadableNow.isEmpty()) KeepBackup(*original);

    // The new text goes to a temporary file in the same directory that
    // replaces the old file by a rename only once it is complete on disk; a
    // crash or a full disk leaves the previous file as it was. The file keeps
    // the permissions it had. A read-only file is not replaced, even where
    // the folder would allow it.
    const bool existed = QFileInfo::exists(m_path);
    if (existed && !MayWrite(m_path)) return fail(QStringLiteral("the file %1 is read-only").arg(m_path));
    const QFile::Permissions mode = QFileInfo(m_path).permissions();
    QSaveFile file(m_path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("the folder %1 cannot be written (%2)").arg(dir, file.errorString()));
    const QByteArray text = MergeIntoSettingsIni(*original, changes, replacedGroups);
    if (file.write(text) != text.size() || !file.commit())
        return fail(QStringLiteral("the file %1 cannot be written (%2)").arg(m_path, file.errorString()));
    if (existed) QFile::setPermissions(m_path, mode);

    ClearPending();
    TakeIn(text);
    return true;
}

// --------------------------------------------------------------- Settings

std::mutex Settings::s_instanceMutex;
std::unique_ptr<Store> Settings::s_instance;

Store& Settings::Instance() {
    std::lock_guard lock(s_instanceMutex);
    if (!s_instance) s_instance = std::make_unique<Store>(DefaultSettingsFilePath());
    return *s_instance;
}

void Settings::UseFile(const QString& path) {
    std::lock_guard lock(s_instanceMutex);
    s_instance = std::make_unique<Store>(path);
}

QString Settings::FilePath() { return Instance().FilePath(); }
int Settings::UnreadableLines() { return Instance().UnreadableLines(); }
QStringList Settings::UnreadableLineNames() { return Instance().UnreadableLineNames(); }
QString Settings::BackupFilePath() { return Instance().BackupFilePath(); }
void Settings::Reload() { Instance().Reload(); }
SettingsDictionary Settings::RetrieveSettings() { return Instance().RetrieveSettings(); }
void Settings::SetSettings(const SettingsDictionary& settings, const QStringList& writeAlways) {
    Instance().SetSettings(settings, writeAlways);
}
bool Settings::WriteSettings() { return Instance().WriteSettings(); }
QString Settings::WriteError() { return Instance().WriteError(); }
QString Settings::WriteProblem() { return Instance().WriteProblem(); }
std::optional<QStringList> Settings::RetrievePortsToIgnore() { return Instance().RetrievePortsToIgnore(); }
void Settings::SetPortsToIgnore(const QStringList& ports) { Instance().SetPortsToIgnore(ports); }
bool Settings::AreLensParmsStored(const QString& key) { return Instance().AreLensParmsStored(key); }
bool Settings::RetrieveLensParms(const QString& key, QString& text) { return Instance().RetrieveLensParms(key, text); }
void Settings::StoreLensParms(const QString& key, const QString& text) { Instance().StoreLensParms(key, text); }
void Settings::StoreFocusPreset(const QString& key, const QString& value) { Instance().StoreFocusPreset(key, value); }
void Settings::StoreAperturePreset(const QString& key, const QString& value) {
    Instance().StoreAperturePreset(key, value);
}
std::optional<QStringList> Settings::RetrieveFocusPresetsCollection() {
    return Instance().RetrieveFocusPresetsCollection();
}
std::optional<QStringList> Settings::RetrieveAperturePresetsCollection() {
    return Instance().RetrieveAperturePresetsCollection();
}

}  // namespace Prefs
