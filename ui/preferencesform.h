#pragma once
// The preferences dialog: window position memory, the automatic search at
// start-up, the extended baud rates, the last device's port tried first, the
// six keyboard shortcuts, the distance units, the aperture speed, the serial
// ports the search skips and the lens data out as FreeD packets (on or off,
// receiver, camera id), and the control server (on or off, port, address, OSC
// beside it; its state and token shown).
//
// It edits a copy of the stored preferences and hands the edited value back
// (Edited()); whoever opened it writes and applies it. Nothing is written
// here, so "Cancel" and the close box leave the settings as they are.
//
// A shortcut is assigned by clicking its button (or Space on it) and then
// pressing the key: the button shows the key's text (ui/keytext.h). While a
// button waits for its key the dialog takes every key press before its
// controls, except Tab and Shift+Tab, which move on (and so end the wait):
// a keyboard user is never caught on the button. A key already assigned to
// another function beeps and changes nothing; "Clear" beside a row removes
// its key.
#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

#include "app/appsettings.h"

class CustomButton;
class CustomCheckBox;
class CustomRadioButton;
class CustomTrackBar;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QShowEvent;

namespace TOVLensController {

class PreferencesForm : public QDialog {
    Q_OBJECT
public:
    // `stored`: the preferences as the store holds them; `systemPorts`: the
    // system's serial ports by their decorated names, in the search's order.
    PreferencesForm(const Preferences& stored, const QStringList& systemPorts, QWidget* parent = nullptr);
    ~PreferencesForm() override;

    // The value the controls show now: what "OK" hands back.
    Preferences Edited() const;
    // What the control server does now, and its token (empty: none yet),
    // which the dialog shows hidden until "Show".
    void SetControlStatus(const QString& status, const QString& token);
    // The shortcut button waiting for its key; null when none is.
    CustomButton* SelectedButton() const { return m_selectedButton; }

signals:
    // A key press was refused because another function has it (the beep).
    void KeyRefused(const QString& keyText);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Init();
    void PopulateFormWithPreferences();
    void PopulatePortList();
    void SetPreferencesFromForm();
    void btn_Click(CustomButton* button);
    void btn_LostFocus(CustomButton* button);
    // True when the press was taken (a button waits for its key).
    bool KeyDownHandler(const QKeyEvent& event);
    void HighlightSelectedButton();
    void UnHighlightButtons();
    void ClearShortcut(int row);
    // OK waits for a receiver that can be read while the output is on.
    void CheckFreeDTarget();
    QGroupBox* CreateRemoteControlGroup();

    Preferences m_stored;
    Preferences m_edited;
    QStringList m_systemPorts;
    // The six shortcut buttons in the order of kShortcutSettings; each
    // one's settings key is its "settingsKey" property.
    std::vector<CustomButton*> m_customButtons;
    std::vector<CustomButton*> m_clearButtons;
    CustomButton* m_selectedButton = nullptr;

    CustomCheckBox* chkRememberMainWindow = nullptr;
    CustomCheckBox* chkAutoSearch = nullptr;
    CustomCheckBox* chkExtendedBaud = nullptr;
    CustomCheckBox* chkTryLastPort = nullptr;
    CustomRadioButton* rdoMeters = nullptr;
    CustomRadioButton* rdoFeet = nullptr;
    CustomTrackBar* trkApertureSpeed = nullptr;
    QListWidget* lstPortsToIgnore = nullptr;
    CustomCheckBox* chkFreeD = nullptr;
    QLineEdit* txtFreeDTarget = nullptr;
    QSpinBox* spnFreeDCamera = nullptr;
    CustomCheckBox* chkControlServer = nullptr;
    QSpinBox* spnControlPort = nullptr;
    QLineEdit* txtControlAddress = nullptr;
    CustomCheckBox* chkControlOsc = nullptr;
    QSpinBox* spnControlOscPort = nullptr;
    QLabel* lblControlStatus = nullptr;
    QLineEdit* txtControlToken = nullptr;
    CustomButton* btnShowToken = nullptr;
    CustomButton* btnCopyToken = nullptr;
    CustomButton* btnOK = nullptr;
    CustomButton* btnCancel = nullptr;
};

}  // namespace TOVLensController
