#pragma once
// The application settings dictionary: text keys to text values, with the
// typed accessors every part of the program reads it through, and the rules
// by which the main window turns it into its own fields.
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

using SettingsDictionary = QMap<QString, QString>;

// Key names of the application settings, exactly as stored.
namespace SettingKey {
inline constexpr const char* WindowState = "WindowState";
inline constexpr const char* RememberWindowPosition = "RememberWindowPosition";
inline constexpr const char* WindowPositionX = "WindowPositionX";
inline constexpr const char* WindowPositionY = "WindowPositionY";
inline constexpr const char* AutoSearchOnStart = "AutoSearchOnStart";
inline constexpr const char* ExtendedBaudSearch = "ExtendedBaudSearch";
inline constexpr const char* ApertureSpeed = "ApertureSpeed";
inline constexpr const char* FocusInFineString = "FocusInFineString";
inline constexpr const char* FocusInCourseString = "FocusInCourseString";
inline constexpr const char* FocusOutFineString = "FocusOutFineString";
inline constexpr const char* FocusOutCourseString = "FocusOutCourseString";
inline constexpr const char* ApertureOpenString = "ApertureOpenString";
inline constexpr const char* ApertureCloseString = "ApertureCloseString";
inline constexpr const char* DistanceUnits = "DistanceUnits";
inline constexpr const char* FreeDOutput = "FreeDOutput";
inline constexpr const char* FreeDTarget = "FreeDTarget";
inline constexpr const char* FreeDCameraId = "FreeDCameraId";
// The control server (remote/controlserver.h): on or off, its port, the
// address it listens on.
inline constexpr const char* ControlServer = "ControlServer";
inline constexpr const char* ControlPort = "ControlPort";
inline constexpr const char* ControlAddress = "ControlAddress";
// The next search tries the port and rate of the adapter found last first.
inline constexpr const char* TryLastDevicePortFirst = "TryLastDevicePortFirst";
// Where the last search found the adapter: its port's stable name and its
// rate (written by the program after each successful search).
inline constexpr const char* LastDevicePort = "LastDevicePort";
inline constexpr const char* LastDeviceBaud = "LastDeviceBaud";
// Its OSC transport (remote/oscservice.h): on or off, its UDP port.
inline constexpr const char* ControlOsc = "ControlOsc";
inline constexpr const char* ControlOscPort = "ControlOscPort";
}  // namespace SettingKey

// Replaces the key's value (the key is never held twice). No dictionary: nothing happens.
void ChangeSetting(SettingsDictionary* settings_dictionary, const QString& key, const QString& new_setting);
// The value, or the empty text when the key (or the dictionary) is absent.
QString GetStringForKey(const SettingsDictionary* settings_dictionary, const QString& key);
// True when the value is "true" in any case ("True", "TRUE"); "false", any
// other text and an absent key are false.
bool GetBooleanForKey(const SettingsDictionary* settings, const QString& key);
// A boolean setting's value: "true" or "false" in any case, blanks around it
// allowed; none for any other text ("1", "yes", "on"), which the store does not
// take in (the key keeps its default and the line counts as unreadable).
std::optional<bool> ParseSettingBoolean(const QString& value);
// The keys whose value is a boolean: "RememberWindowPosition",
// "AutoSearchOnStart", "ExtendedBaudSearch", "FreeDOutput", "ControlServer",
// "TryLastDevicePortFirst", "ControlOsc".
bool IsBooleanSetting(const QString& key);
// The value as a decimal 32-bit integer (surrounding blanks and a sign allowed);
// none when the key is absent or the value is not such a number.
std::optional<int> GetIntForKey(const SettingsDictionary* settings, const QString& key);

// Reads one quoted field out of a text such as a version file:
// for `version="1.1.12"` and "version" gives 1.1.12. The empty text when the
// field name does not occur; none (a failure for the caller) when fewer than
// two double quotes follow the first occurrence of the name.
std::optional<QString> GetFieldFromDictionary(const QString& dictionary, const QString& field);

// The FreeD packets' camera id when none is stored; stored ones are held to 0-255.
inline constexpr int kDefaultFreeDCameraId = 1;
int ClampFreeDCameraId(int id);
// Where the control server listens unless told otherwise.
inline constexpr int kDefaultControlPort = 47540;
inline constexpr const char* kDefaultControlAddress = "127.0.0.1";
// The OSC transport's UDP port unless told otherwise.
inline constexpr int kDefaultControlOscPort = 47541;

// The application settings as the program uses them: read from the
// dictionary by the rules below, edited by the preferences dialog and applied
// by the core as one value.
struct AppSettings {
    bool rememberWindowPosition = false;
    bool autoSearchOnStart = false;
    bool checkExtendedBaudRates = false;
    int apertureSpeed = 2;
    QString focusInFineString;
    QString focusInCourseString;
    QString focusOutFineString;
    QString focusOutCourseString;
    QString apertureOpenString;
    QString apertureCloseString;
    bool metricUnits = true;
    // Lens data out as FreeD packets (remote/freedsender.h): on or off, the
    // receiver as "HOST:PORT" (kept while off), the packets' camera id.
    bool freedOutput = false;
    QString freedTarget;
    int freedCameraId = kDefaultFreeDCameraId;
    // The control server: off unless asked for; loopback unless an address is named.
    bool controlServer = false;
    int controlPort = kDefaultControlPort;
    QString controlAddress = QString::fromLatin1(kDefaultControlAddress);
    bool tryLastDevicePortFirst = true;
    // OSC beside it, on the same address: off unless asked for.
    bool controlOsc = false;
    int controlOscPort = kDefaultControlOscPort;

    bool operator==(const AppSettings&) const = default;
};

// The six keyboard shortcuts: their settings key and their field, in the
// order a key press is compared with them (the first match wins).
struct ShortcutSetting {
    const char* key;
    QString AppSettings::*field;
};
inline constexpr ShortcutSetting kShortcutSettings[] = {
    {SettingKey::FocusInFineString, &AppSettings::focusInFineString},
    {SettingKey::FocusInCourseString, &AppSettings::focusInCourseString},
    {SettingKey::FocusOutFineString, &AppSettings::focusOutFineString},
    {SettingKey::FocusOutCourseString, &AppSettings::focusOutCourseString},
    {SettingKey::ApertureOpenString, &AppSettings::apertureOpenString},
    {SettingKey::ApertureCloseString, &AppSettings::apertureCloseString},
};

// What the preferences dialog edits: the settings and the ports to ignore
// (none: no list was ever stored).
struct Preferences {
    AppSettings settings;
    std::optional<QStringList> portsToIgnore;
};

// The aperture speed used when the stored one is missing or not a number.
inline constexpr int kDefaultApertureSpeed = 2;
// All sections expanded; used when "WindowState" is missing or not a number.
inline constexpr int kDefaultWindowState = 31;

// Reads a dictionary (none counts as empty): the booleans as
// GetBooleanForKey reads them, aperture speed as stored or 2 (not
// range-checked here), the six shortcut key names as stored, metric units
// only for exactly "m"; FreeD output off, its camera id 1 unless stored.
// only for exactly "m", the control port as stored when it is 0 to 65535
// (else the default), the control address as stored unless empty.
// The last device's port first unless it is "false".
AppSettings ReadAppSettings(const SettingsDictionary* settings);
// The stored form of every setting whose value differs from `from` in `to`
// ("True"/"False", decimal, "m"/"f", key names): exactly what a write of
// `to` over `from` must change.
SettingsDictionary ChangedSettings(const AppSettings& from, const AppSettings& to);
// The ports to ignore after the preferences dialog: of the stored ones (none:
// an empty list), those `shown` in its list but not `selected` go, the
// `selected` ones not stored yet come after them; stored ports that were not
// shown (unplugged now) stay.
QStringList PortsToIgnoreAfter(const std::optional<QStringList>& stored, const QStringList& shown,
                               const QStringList& selected);
// Where the adapter was found last (LastDevicePort, LastDeviceBaud): none
// when either is missing or the rate is not a positive number.
std::optional<std::pair<QString, int>> StoredLastDevice(const SettingsDictionary* settings);
// The stored form of a last device: the two keys.
SettingsDictionary LastDeviceSettings(const QString& port, int baud);
// The aperture speed once the preferences dialog has closed: 1 to 10.
int ClampApertureSpeed(int speed);
// The collapse state of the window's sections.
int WindowStateFromSettings(const SettingsDictionary* settings);
// Where the window opens: the stored top-left corner when positions are
// remembered and both coordinates are 0 or more; none means centre it.
std::optional<std::pair<int, int>> StoredWindowPosition(const SettingsDictionary* settings);
// What shut-down records before the dictionary is written.
void RecordWindowPlacement(SettingsDictionary* settings, int x, int y, std::int64_t windowState);
// The keys of the window's placement ("WindowPositionX", "WindowPositionY",
// "WindowState"): shut-down writes them every time, also when they hold
// their default or what the file already says.
QStringList WindowPlacementKeys();
