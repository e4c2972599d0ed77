#pragma once
// Rules of the focus and aperture presets that need no widget and no store:
// their keys and how a preset is found in the store's lists. A preset is kept
// per adapter and lens, as the slider position plus 1, so that a stored value
// is never 0. Table-tested in tests/lens/test_presetrules.cpp.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// s_lensPreset: each the stored value (slider position plus 1), 0 for none.
struct LensPreset {
    std::uint32_t focus = 0;
    std::uint32_t aperture = 0;
};

// The name a preset is kept under: serial number + "_" + lens name. Presets
// stored before the serial number was part of the key use the lens name
// alone; those are read, never written.
QString PresetKeyName(const QString& serialNumber, const QString& lensName);
QString FocusPresetKey(const QString& keyName);     // "UserFocus:>" + name + "<"
QString AperturePresetKey(const QString& keyName);  // "UserAperture:>" + name + "<"
// The value stored for a slider position.
QString PresetValue(int sliderPosition);

// The first entry of `list` (key immediately followed by value) that begins
// with `key`: its value, nothing when none begins so or when the first that
// does holds no unsigned decimal number. The key ends with "<", so a lens
// name that begins another never matches the other's entries.
std::optional<std::uint32_t> FindPreset(const std::optional<QStringList>& list, const QString& key);

// Reads both presets of one key name into `preset`, keeping what was there
// for a kind that has none. False, leaving `preset` alone, for an empty name.
bool ReadLensPresets(const QString& keyName, const std::optional<QStringList>& focusList,
                     const std::optional<QStringList>& apertureList, LensPreset& preset);
