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
}  // namespace SettingKey

// Replaces the key's value (the key is never held twice). No dictionary: nothing happens.
void ChangeSetting(SettingsDictionary* settings_dictionary, const QString& key, const QString& new_setting);
// The value, or the empty text when the key (or the dictionary) is absent.
QString GetStringForKey(const SettingsDictionary* settings_dictionary, const QString& key);
// True exactly when the value is "True"; "true", "1" and an absent key are false.
bool GetBooleanForKey(const SettingsDictionary* settings, const QString& key);
// The value as a decimal 32-bit integer (surrounding blanks and a sign allowed);
// none when the key is absent or the value is not such a number.
std::optional<int> GetIntForKey(const SettingsDictionary* settings, const QString& key);

// Reads one quoted field out of a text such as a version file:
// for `version="1.1.12"` and "version" gives 1.1.12. The empty text when the
// field name does not occur; none (a failure for the caller) when fewer than
// two double quotes follow the first occurrence of the name.
std::optional<QString> GetFieldFromDictionary(const QString& dictionary, const QString& field);

// What the main window takes from the settings each time they are applied.
struct AppliedSettings {
    bool checkExtendedBaudRates = false;
    int apertureSpeed = 2;
    QString focusInFineString;
    QString focusInCourseString;
    QString focusOutFineString;
    QString focusOutCourseString;
    QString apertureOpenString;
    QString apertureCloseString;
    bool metricUnits = true;
};

// The aperture speed used when the stored one is missing or not a number.
inline constexpr int kDefaultApertureSpeed = 2;
// All sections expanded; used when "WindowState" is missing or not a number.
inline constexpr int kDefaultWindowState = 31;

// Applies a dictionary (none counts as empty): extended baud search only for
// "True", aperture speed as stored or 2 (not range-checked here), the six
// shortcut key names as stored, metric units only for exactly "m".
AppliedSettings ApplySettings(const SettingsDictionary* settings);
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
