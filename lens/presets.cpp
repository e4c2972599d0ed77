/*
 * Stores, recalls and shows the focus and aperture presets of the current lens. Storing writes the
 * slider position under the serial-and-lens key and then refreshes, so the shown state comes from
 * a fresh lookup. Recall and refresh both go through Find and take 1 off the stored value; state
 * changes pass through Set, which signals them.
 */
#include "lens/presets.h"

#include "app/settings.h"

PresetControl::PresetControl(PresetHost& host, QObject* parent) : QObject(parent), m_host(host) {}

bool PresetControl::ReadLensPresetsFromUserDefaults(const QString& keyName, LensPreset& preset) {
    return ReadLensPresets(keyName, Prefs::Settings::RetrieveFocusPresetsCollection(),
                           Prefs::Settings::RetrieveAperturePresetsCollection(), preset);
}

std::uint32_t PresetControl::Find(Kind kind) const {
    const QString lens = m_host.CurrentLensName();
    auto pick = [kind](const LensPreset& p) { return kind == Kind::Focus ? p.focus : p.aperture; };
    LensPreset p;
    ReadLensPresetsFromUserDefaults(PresetKeyName(m_host.SerialNumber(), lens), p);
    // Each kind falls back on its own: a focus preset under the full key does not keep an aperture
    // preset under the lens name alone from being found.
    if (pick(p) > 0) return pick(p);
    // Presets kept before the serial number was part of the key.
    ReadLensPresetsFromUserDefaults(lens, p);
    return pick(p);
}

void PresetControl::StoreFocus() {
    const QString keyName = PresetKeyName(m_host.SerialNumber(), m_host.CurrentLensName());
    Prefs::Settings::StoreFocusPreset(FocusPresetKey(keyName), PresetValue(m_host.FocusSliderValue()));
    RefreshFocus();
}

void PresetControl::StoreAperture() {
    const QString keyName = PresetKeyName(m_host.SerialNumber(), m_host.CurrentLensName());
    Prefs::Settings::StoreAperturePreset(AperturePresetKey(keyName), PresetValue(m_host.ApertureSliderValue()));
    RefreshAperture();
}

void PresetControl::RecallFocus() {
    // A stored 42 moves the lens to 41; 0 means no preset and moves nothing, which also keeps v -
    // 1 from wrapping.
    if (const std::uint32_t v = Find(Kind::Focus)) m_host.MoveFocusTo(static_cast<int>(v - 1));
}

void PresetControl::RecallAperture() {
    if (const std::uint32_t v = Find(Kind::Aperture)) m_host.MoveApertureTo(static_cast<int>(v - 1));
}

void PresetControl::Refresh(Kind kind) {
    // Working on a copy keeps the other kind's position and the button visibility as they were.
    PresetState s = m_s;
    const std::uint32_t v = Find(kind);
    const std::optional<int> shown = v > 0 ? std::optional<int>(static_cast<int>(v - 1)) : std::nullopt;
    (kind == Kind::Focus ? s.focus : s.aperture) = shown;
    Set(s);
}

void PresetControl::RefreshFocus() { Refresh(Kind::Focus); }
void PresetControl::RefreshAperture() { Refresh(Kind::Aperture); }

void PresetControl::ShowButtons() {
    PresetState s = m_s;
    s.buttonsShown = true;
    Set(s);
}

// Replaces the whole state, so the shown positions are reset too and need a refresh to return.
void PresetControl::HideButtons() { Set(PresetState{}); }

void PresetControl::Set(const PresetState& s) {
    m_s = s;
    emit StateChanged(m_s);
}
