/*
 * Converts between the stored text map and typed settings. The typed readers rest on
 * GetStringForKey and GetIntForKey, which treat a null map as one without entries, so the
 * functions above them need no null check of their own. ReadAppSettings builds the whole
 * AppSettings value from the map, and ChangedSettings goes the other way, giving text only for
 * fields that differ. A new setting therefore needs a matching line in both. The functions keep no
 * state between calls.
 */
#include "app/appsettings.h"

#include "app/cmdline.h"

#include <algorithm>

void ChangeSetting(SettingsDictionary* settings_dictionary, const QString& key, const QString& new_setting) {
    if (!settings_dictionary) return;
    // QMap::insert replaces an existing entry, so a key is never held twice.
    settings_dictionary->insert(key, new_setting);
}

// QMap::value gives a default-constructed QString for an unknown key, so callers can't tell an
// absent key from one stored with empty text.
QString GetStringForKey(const SettingsDictionary* settings_dictionary, const QString& key) {
    if (!settings_dictionary) return QString();
    return settings_dictionary->value(key);
}

bool GetBooleanForKey(const SettingsDictionary* settings, const QString& key) {
    return ParseSettingBoolean(GetStringForKey(settings, key)).value_or(false);
}

std::optional<bool> ParseSettingBoolean(const QString& value) {
    // Blanks around the word are the file's layout ("AutoSearchOnStart = False ; a comment").
    const QString word = value.trimmed();
    if (word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    // Kept apart from false so that each caller picks its own fallback: GetBooleanForKey takes
    // false, while ReadAppSettings takes true for TryLastDevicePortFirst.
    return std::nullopt;
}

// Keys are compared exactly, case included. The list has to name the same keys that
// ChangedSettings writes through its flag helper; a new boolean goes into both.
bool IsBooleanSetting(const QString& key) {
    return key == QLatin1String(SettingKey::RememberWindowPosition) ||
           key == QLatin1String(SettingKey::AutoSearchOnStart) ||
           key == QLatin1String(SettingKey::ExtendedBaudSearch) || key == QLatin1String(SettingKey::FreeDOutput) ||
           key == QLatin1String(SettingKey::ControlServer) ||
           key == QLatin1String(SettingKey::TryLastDevicePortFirst) || key == QLatin1String(SettingKey::ControlOsc);
}

std::optional<int> GetIntForKey(const SettingsDictionary* settings, const QString& key) {
    if (!settings) return std::nullopt;
    auto it = settings->constFind(key);
    if (it == settings->constEnd()) return std::nullopt;
    return ParseDecimalInt(it->toStdString());
}

std::optional<QString> GetFieldFromDictionary(const QString& dictionary, const QString& field) {
    const auto at = dictionary.indexOf(field);
    // An engaged but empty result: a missing name isn't a failure, unlike the missing quotes
    // below.
    if (at < 0) return QString();
    const auto open = dictionary.indexOf(QLatin1Char('"'), at);
    if (open < 0) return std::nullopt;
    const auto close = dictionary.indexOf(QLatin1Char('"'), open + 1);
    if (close < 0) return std::nullopt;
    // For version="1.1.12" the opening quote is at 8 and the closing one at 15, so 15 - 8 - 1 = 6
    // characters are taken from position 9. An empty pair of quotes gives length 0 and so the
    // empty text.
    return dictionary.mid(open + 1, close - open - 1);
}

AppSettings ReadAppSettings(const SettingsDictionary* settings) {
    // Starts from the member defaults, which stay in force wherever a line below assigns only on a
    // condition: the two ports and the control address.
    AppSettings a;
    a.rememberWindowPosition = GetBooleanForKey(settings, SettingKey::RememberWindowPosition);
    a.autoSearchOnStart = GetBooleanForKey(settings, SettingKey::AutoSearchOnStart);
    a.checkExtendedBaudRates = GetBooleanForKey(settings, SettingKey::ExtendedBaudSearch);
    a.apertureSpeed = GetIntForKey(settings, SettingKey::ApertureSpeed).value_or(kDefaultApertureSpeed);
    for (const ShortcutSetting& s : kShortcutSettings) a.*s.field = GetStringForKey(settings, s.key);
    // An absent key gives false here, although a default-constructed AppSettings has metric units
    // on. The text isn't trimmed, so "M" or " m" is not metric either.
    a.metricUnits = GetStringForKey(settings, SettingKey::DistanceUnits) == QLatin1String("m");
    a.freedOutput = GetBooleanForKey(settings, SettingKey::FreeDOutput);
    a.freedTarget = GetStringForKey(settings, SettingKey::FreeDTarget).trimmed();
    a.freedCameraId = GetIntForKey(settings, SettingKey::FreeDCameraId).value_or(kDefaultFreeDCameraId);
    a.controlServer = GetBooleanForKey(settings, SettingKey::ControlServer);
    const std::optional<int> port = GetIntForKey(settings, SettingKey::ControlPort);
    // A stored 70000 or a text that isn't a number leaves 47540 in place; 0 is accepted as it
    // stands.
    if (port && *port >= 0 && *port <= 65535) a.controlPort = *port;
    const QString address = GetStringForKey(settings, SettingKey::ControlAddress).trimmed();
    if (!address.isEmpty()) a.controlAddress = address;
    // On unless switched off: a file from before the setting has it on.
    a.tryLastDevicePortFirst =
        ParseSettingBoolean(GetStringForKey(settings, SettingKey::TryLastDevicePortFirst)).value_or(true);
    a.controlOsc = GetBooleanForKey(settings, SettingKey::ControlOsc);
    const std::optional<int> oscPort = GetIntForKey(settings, SettingKey::ControlOscPort);
    if (oscPort && *oscPort >= 0 && *oscPort <= 65535) a.controlOscPort = *oscPort;
    return a;
}

// Compares typed values, not stored text: a key stored as "TRUE" isn't rewritten while its value
// stays true. The result holds changes only and must be laid over the existing entries; equal
// arguments give an empty map.
SettingsDictionary ChangedSettings(const AppSettings& from, const AppSettings& to) {
    SettingsDictionary changed;
    auto flag = [&changed](const char* key, bool was, bool is) {
        if (was != is) changed.insert(key, is ? QStringLiteral("True") : QStringLiteral("False"));
    };
    flag(SettingKey::RememberWindowPosition, from.rememberWindowPosition, to.rememberWindowPosition);
    flag(SettingKey::AutoSearchOnStart, from.autoSearchOnStart, to.autoSearchOnStart);
    flag(SettingKey::ExtendedBaudSearch, from.checkExtendedBaudRates, to.checkExtendedBaudRates);
    if (from.apertureSpeed != to.apertureSpeed)
        changed.insert(SettingKey::ApertureSpeed, QString::number(to.apertureSpeed));
    for (const ShortcutSetting& s : kShortcutSettings)
        if (from.*s.field != to.*s.field) changed.insert(s.key, to.*s.field);
    // Reading back tests only for "m", so "f" works as any text other than that.
    if (from.metricUnits != to.metricUnits)
        changed.insert(SettingKey::DistanceUnits, to.metricUnits ? QStringLiteral("m") : QStringLiteral("f"));
    flag(SettingKey::FreeDOutput, from.freedOutput, to.freedOutput);
    if (from.freedTarget != to.freedTarget) changed.insert(SettingKey::FreeDTarget, to.freedTarget);
    if (from.freedCameraId != to.freedCameraId)
        changed.insert(SettingKey::FreeDCameraId, QString::number(to.freedCameraId));
    flag(SettingKey::ControlServer, from.controlServer, to.controlServer);
    if (from.controlPort != to.controlPort) changed.insert(SettingKey::ControlPort, QString::number(to.controlPort));
    if (from.controlAddress != to.controlAddress) changed.insert(SettingKey::ControlAddress, to.controlAddress);
    flag(SettingKey::TryLastDevicePortFirst, from.tryLastDevicePortFirst, to.tryLastDevicePortFirst);
    flag(SettingKey::ControlOsc, from.controlOsc, to.controlOsc);
    if (from.controlOscPort != to.controlOscPort)
        changed.insert(SettingKey::ControlOscPort, QString::number(to.controlOscPort));
    return changed;
}

// With stored A, B, C, shown A, B, D and selected B, D: A goes because it was shown and left
// unselected, C stays because it wasn't shown, and D is appended, giving B, C, D.
QStringList PortsToIgnoreAfter(const std::optional<QStringList>& stored, const QStringList& shown,
                               const QStringList& selected) {
    QStringList ports = stored.value_or(QStringList());
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [&](const QString& p) { return shown.contains(p) && !selected.contains(p); }),
                ports.end());
    // The check runs against the growing list, so a port repeated in the selection is added once.
    for (const QString& p : selected)
        if (!ports.contains(p)) ports.append(p);
    return ports;
}

int ClampFreeDCameraId(int id) { return id < 0 ? 0 : (id > 255 ? 255 : id); }

// Port and rate count only as a pair. A port of blanks alone is treated as missing.
std::optional<std::pair<QString, int>> StoredLastDevice(const SettingsDictionary* settings) {
    const QString port = GetStringForKey(settings, SettingKey::LastDevicePort).trimmed();
    const std::optional<int> baud = GetIntForKey(settings, SettingKey::LastDeviceBaud);
    if (port.isEmpty() || !baud || *baud <= 0) return std::nullopt;
    return std::make_pair(port, *baud);
}

// Both keys are produced together so that a new port is never stored beside the rate of an earlier
// one.
SettingsDictionary LastDeviceSettings(const QString& port, int baud) {
    return SettingsDictionary{{SettingKey::LastDevicePort, port}, {SettingKey::LastDeviceBaud, QString::number(baud)}};
}

int ClampApertureSpeed(int speed) { return speed < 1 ? 1 : (speed > 10 ? 10 : speed); }

int WindowStateFromSettings(const SettingsDictionary* settings) {
    return GetIntForKey(settings, SettingKey::WindowState).value_or(kDefaultWindowState);
}

std::optional<std::pair<int, int>> StoredWindowPosition(const SettingsDictionary* settings) {
    if (!GetBooleanForKey(settings, SettingKey::RememberWindowPosition)) return std::nullopt;
    auto x = GetIntForKey(settings, SettingKey::WindowPositionX);
    auto y = GetIntForKey(settings, SettingKey::WindowPositionY);
    // One unusable coordinate discards both: x = -1200 with y = 80 gives none, not a half-restored
    // position.
    if (!x || !y || *x < 0 || *y < 0) return std::nullopt;
    return std::make_pair(*x, *y);
}

// Must name the same keys that RecordWindowPlacement sets.
QStringList WindowPlacementKeys() {
    return {QString::fromLatin1(SettingKey::WindowPositionX), QString::fromLatin1(SettingKey::WindowPositionY),
            QString::fromLatin1(SettingKey::WindowState)};
}

// Records the position whether or not it is to be remembered; StoredWindowPosition checks that
// setting when reading.
void RecordWindowPlacement(SettingsDictionary* settings, int x, int y, std::int64_t windowState) {
    ChangeSetting(settings, SettingKey::WindowPositionX, QString::number(x));
    ChangeSetting(settings, SettingKey::WindowPositionY, QString::number(y));
    ChangeSetting(settings, SettingKey::WindowState, QString::number(windowState));
}
