#pragma once
// The focus and aperture presets: one focus position and one aperture
// position per adapter and lens, kept in the settings store, shown as a mark
// on their slider and recalled with one click.
//
// The controller holds no widget. Intents come in as calls; what the window
// shows goes out as a value with a change signal: whether the preset buttons
// are offered, and the preset of each slider (none when there is none to
// show). Window thread only.
#include <QObject>
#include <QString>

#include <optional>

#include "lens/presetrules.h"

class PresetHost {
public:
    virtual ~PresetHost() = default;
    // The identity box's serial number and the current lens's name.
    virtual QString SerialNumber() const = 0;
    virtual QString CurrentLensName() const = 0;
    virtual int FocusSliderValue() const = 0;
    virtual int ApertureSliderValue() const = 0;
    // Moves the lens as a user's move of the slider would.
    virtual void MoveFocusTo(int position) = 0;
    virtual void MoveApertureTo(int position) = 0;
};

struct PresetState {
    // The preset buttons (and "Sync Focus") are offered.
    bool buttonsShown = false;
    // The slider positions of the presets shown; none: no mark, recall disabled.
    std::optional<int> focus;
    std::optional<int> aperture;
    friend bool operator==(const PresetState&, const PresetState&) = default;
};

class PresetControl : public QObject {
    Q_OBJECT
public:
    explicit PresetControl(PresetHost& host, QObject* parent = nullptr);

    const PresetState& State() const { return m_s; }

    // "Focus Preset" / "Aperture Preset": the slider's position becomes the
    // preset of this adapter and lens. Kept until the store is written at
    // the end of the run.
    void StoreFocus();
    void StoreAperture();
    // "Recall Preset": the lens moves to the preset; nothing without one.
    void RecallFocus();
    void RecallAperture();
    // Shows the stored preset of the current adapter and lens, or none.
    void RefreshFocus();
    void RefreshAperture();
    void ShowButtons();
    // Hides the buttons and both marks.
    void HideButtons();

    // Both presets of one key name (serial number + "_" + lens, or the lens
    // alone) from the store; false, leaving `preset` alone, for an empty name.
    static bool ReadLensPresetsFromUserDefaults(const QString& keyName, LensPreset& preset);

signals:
    void StateChanged(const PresetState& state);

private:
    enum class Kind { Focus, Aperture };
    // The stored value for the current adapter and lens, falling back to
    // the lens alone; 0 for none.
    std::uint32_t Find(Kind kind) const;
    void Refresh(Kind kind);
    void Set(const PresetState& s);

    PresetHost& m_host;
    PresetState m_s;
};
