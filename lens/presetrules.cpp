/*
 * Builds the text keys under which presets are stored and searches lists of key-plus-value strings
 * for them, without touching the store itself. The writing side joins a key and PresetValue; the
 * reading side strips the key and parses the rest.
 */
#include "lens/presetrules.h"

QString PresetKeyName(const QString& serialNumber, const QString& lensName) {
    return serialNumber + QLatin1Char('_') + lensName;
}

QString FocusPresetKey(const QString& keyName) { return QStringLiteral("UserFocus:>") + keyName + QLatin1Char('<'); }

QString AperturePresetKey(const QString& keyName) {
    return QStringLiteral("UserAperture:>") + keyName + QLatin1Char('<');
}

// Position 0 becomes "1", which keeps 0 free to mean no preset; the widening keeps the addition
// from overflowing at the largest int.
QString PresetValue(int sliderPosition) { return QString::number(static_cast<long long>(sliderPosition) + 1); }

std::optional<std::uint32_t> FindPreset(const std::optional<QStringList>& list, const QString& key) {
    // An absent list counts as one without a match.
    if (!list) return std::nullopt;
    for (const QString& entry : *list) {
        if (!entry.startsWith(key)) continue;
        QString value = entry;
        value.remove(key);
        bool ok = false;
        const uint number = value.toUInt(&ok, 10);
        // Only the first entry of the key counts, readable or not.
        if (!ok) return std::nullopt;
        return static_cast<std::uint32_t>(number);
    }
    return std::nullopt;
}

bool ReadLensPresets(const QString& keyName, const std::optional<QStringList>& focusList,
                     const std::optional<QStringList>& apertureList, LensPreset& preset) {
    if (keyName.isEmpty()) return false;
    if (const auto focus = FindPreset(focusList, FocusPresetKey(keyName))) preset.focus = *focus;
    if (const auto aperture = FindPreset(apertureList, AperturePresetKey(keyName))) preset.aperture = *aperture;
    return true;
}
