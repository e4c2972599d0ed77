#include "app/appsettings.h"

#include "app/cmdline.h"

void ChangeSetting(SettingsDictionary* settings_dictionary, const QString& key, const QString& new_setting) {
    if (!settings_dictionary) return;
    // QMap::insert replaces an existing entry, so a key is never held twice.
    settings_dictionary->insert(key, new_setting);
}

QString GetStringForKey(const SettingsDictionary* settings_dictionary, const QString& key) {
    if (!settings_dictionary) return QString();
    return settings_dictionary->value(key);
}

bool GetBooleanForKey(const SettingsDictionary* settings, const QString& key) {
    return GetStringForKey(settings, key) == QLatin1String("True");
}

std::optional<int> GetIntForKey(const SettingsDictionary* settings, const QString& key) {
    if (!settings) return std::nullopt;
    auto it = settings->constFind(key);
    if (it == settings->constEnd()) return std::nullopt;
    return ParseDecimalInt(it->toStdString());
}

std::optional<QString> GetFieldFromDictionary(const QString& dictionary, const QString& field) {
    const auto at = dictionary.indexOf(field);
    if (at < 0) return QString();
    const auto open = dictionary.indexOf(QLatin1Char('"'), at);
    if (open < 0) return std::nullopt;
    const auto close = dictionary.indexOf(QLatin1Char('"'), open + 1);
    if (close < 0) return std::nullopt;
    return dictionary.mid(open + 1, close - open - 1);
}

AppliedSettings ApplySettings(const SettingsDictionary* settings) {
    AppliedSettings a;
    a.checkExtendedBaudRates = GetBooleanForKey(settings, SettingKey::ExtendedBaudSearch);
    a.apertureSpeed = GetIntForKey(settings, SettingKey::ApertureSpeed).value_or(kDefaultApertureSpeed);
    a.focusInFineString = GetStringForKey(settings, SettingKey::FocusInFineString);
    a.focusInCourseString = GetStringForKey(settings, SettingKey::FocusInCourseString);
    a.focusOutFineString = GetStringForKey(settings, SettingKey::FocusOutFineString);
    a.focusOutCourseString = GetStringForKey(settings, SettingKey::FocusOutCourseString);
    a.apertureOpenString = GetStringForKey(settings, SettingKey::ApertureOpenString);
    a.apertureCloseString = GetStringForKey(settings, SettingKey::ApertureCloseString);
    a.metricUnits = GetStringForKey(settings, SettingKey::DistanceUnits) == QLatin1String("m");
    return a;
}

int ClampApertureSpeed(int speed) { return speed < 1 ? 1 : (speed > 10 ? 10 : speed); }

int WindowStateFromSettings(const SettingsDictionary* settings) {
    return GetIntForKey(settings, SettingKey::WindowState).value_or(kDefaultWindowState);
}

std::optional<std::pair<int, int>> StoredWindowPosition(const SettingsDictionary* settings) {
    if (!GetBooleanForKey(settings, SettingKey::RememberWindowPosition)) return std::nullopt;
    auto x = GetIntForKey(settings, SettingKey::WindowPositionX);
    auto y = GetIntForKey(settings, SettingKey::WindowPositionY);
    if (!x || !y || *x < 0 || *y < 0) return std::nullopt;
    return std::make_pair(*x, *y);
}

QStringList WindowPlacementKeys() {
    return {QString::fromLatin1(SettingKey::WindowPositionX), QString::fromLatin1(SettingKey::WindowPositionY),
            QString::fromLatin1(SettingKey::WindowState)};
}

void RecordWindowPlacement(SettingsDictionary* settings, int x, int y, std::int64_t windowState) {
    ChangeSetting(settings, SettingKey::WindowPositionX, QString::number(x));
    ChangeSetting(settings, SettingKey::WindowPositionY, QString::number(y));
    ChangeSetting(settings, SettingKey::WindowState, QString::number(windowState));
}
