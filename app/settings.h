#pragma once
// The per-user settings store. It keeps, across runs, the application
// settings, the serial ports to ignore, each lens's focus scale and the focus
// and aperture presets, in one INI file:
//   $XDG_CONFIG_HOME/Tarvik Engineering/TOV Device Interface.ini
// with the groups [Settings], [PortsToIgnore], [FocusScales], [FocusPresets]
// and [AperturePresets].
//
// Changes are held in memory until WriteSettings. A write changes only the
// keys that were set, in the file as it is on disk at that moment: every other
// line (other groups, other keys, another instance's presets, lines that
// cannot be read) stays byte for byte, and the file keeps its permissions. It
// goes through a temporary file and a rename, so a failed write leaves the
// previous file whole. A write that fails keeps the changes for the next one.
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

#include "app/appsettings.h"
#include "app/settingsini.h"

namespace Prefs {

inline constexpr const char* kOrganization = "Tarvik Engineering";
inline constexpr const char* kApplication = "TOV Device Interface";

// The file the program's store uses unless told otherwise.
QString DefaultSettingsFilePath();
// The value of every application setting that was never written.
SettingsDictionary DefaultApplicationSettings();

// One store over one file. The program uses a single one through Settings;
// tests open fresh ones over the same file to see what a new run would see.
class Store {
public:
    explicit Store(QString filePath);

    QString FilePath() const { return m_path; }
    // Where the copy of a file with lines that could not be read is kept:
    // made once, when such a file is first read, and never replaced.
    QString BackupFilePath() const { return m_path + QStringLiteral(".bak"); }
    // Lines of the file that could not be read. They stay in the file as
    // they are; a setting among them keeps its stored text until it is set
    // to another value than the default it is read as.
    int UnreadableLines();
    // Each of them by its line number and, when it has one, its key:
    // "AutoSearchOnStart on line 4", "line 9".
    QStringList UnreadableLineNames();

    // Every application setting, the default standing in for keys never written.
    SettingsDictionary RetrieveSettings();
    // Replaces the held value of every key in `settings`; nothing is persisted
    // until WriteSettings. The keys of `writeAlways` are written by the next
    // write even when their value is the one held (their line then takes
    // the value's plain form).
    void SetSettings(const SettingsDictionary& settings, const QStringList& writeAlways = {});
    // Persists every change made since the last successful write. On
    // failure WriteError() says why.
    bool WriteSettings();
    QString WriteError();
    // Why a write would fail now, without writing: the file or its folder
    // (the nearest one that exists, when the folder is still to be made)
    // cannot be written by this process. Empty when nothing stands in the way.
    QString WriteProblem();

    // None until a list has ever been stored.
    std::optional<QStringList> RetrievePortsToIgnore();
    void SetPortsToIgnore(const QStringList& ports);

    bool AreLensParmsStored(const QString& key);
    // False, leaving `text` alone, when nothing is stored under the key.
    bool RetrieveLensParms(const QString& key, QString& text);
    void StoreLensParms(const QString& key, const QString& text);

    void StoreFocusPreset(const QString& key, const QString& value);
    void StoreAperturePreset(const QString& key, const QString& value);
    // One entry per preset, the key immediately followed by its value; none
    // when no preset of that kind is stored.
    std::optional<QStringList> RetrieveFocusPresetsCollection();
    std::optional<QStringList> RetrieveAperturePresetsCollection();

    // Drops unwritten changes and reads the file again.
    void Reload();

private:
    struct Contents {
        SettingsDictionary settings;
        std::optional<QStringList> portsToIgnore;
        QMap<QString, QString> lensParms;
        QMap<QString, QString> focusPresets;
        QMap<QString, QString> aperturePresets;
    };

    void EnsureLoaded();
    void TakeIn(const QByteArray& bytes);
    void KeepBackup(const QByteArray& bytes);
    void ClearPending();
    // One entry of a keyed section (an empty key stores nothing), marked for
    // the next write.
    void StoreKeyed(QMap<QString, QString>& section, QSet<QString>& changed, const QString& key, const QString& value);

    const QString m_path;
    std::mutex m_mutex;
    bool m_loaded = false;
    Contents m_contents;
    QStringList m_unreadableLines;  // UnreadableLineNames
    QString m_writeError;
    // What has changed since the last successful write.
    QSet<QString> m_changedSettings;
    bool m_portsChanged = false;
    QSet<QString> m_changedLensParms;
    QSet<QString> m_changedFocusPresets;
    QSet<QString> m_changedAperturePresets;
};

// The program's store, reached without an instance.
class Settings {
public:
    static SettingsDictionary RetrieveSettings();
    static void SetSettings(const SettingsDictionary& settings, const QStringList& writeAlways = {});
    static bool WriteSettings();
    static QString WriteError();
    static QString WriteProblem();
    static std::optional<QStringList> RetrievePortsToIgnore();
    static void SetPortsToIgnore(const QStringList& ports);
    static bool AreLensParmsStored(const QString& key);
    static bool RetrieveLensParms(const QString& key, QString& text);
    static void StoreLensParms(const QString& key, const QString& text);
    static void StoreFocusPreset(const QString& key, const QString& value);
    static void StoreAperturePreset(const QString& key, const QString& value);
    static std::optional<QStringList> RetrieveFocusPresetsCollection();
    static std::optional<QStringList> RetrieveAperturePresetsCollection();

    static QString FilePath();
    static int UnreadableLines();
    static QStringList UnreadableLineNames();
    static QString BackupFilePath();
    // Drops unwritten changes and reads the file again.
    static void Reload();
    // Points the program's store at another file (unwritten changes are dropped).
    // Meant for the start of a run or a test, before other threads use the store.
    static void UseFile(const QString& path);

private:
    static Store& Instance();
    static std::mutex s_instanceMutex;
    static std::unique_ptr<Store> s_instance;
};

}  // namespace Prefs
