#pragma once
// The "Configure Device" dialog: the baud rate the adapter is to take as its
// default, and its verbose output and legacy command set. It shows a
// settings record and hands the edited record back (Settings()); whoever
// opened it decides what is written. The record is filled from the controls
// however the dialog closes; only "OK" leaves it not cancelled, so Escape
// and a close by the window manager count as "Cancel".
#include <QDialog>

#include "device/configuration.h"

class CustomButton;
class CustomCheckBox;
class QComboBox;
class QLabel;

namespace TOVLensController {

class ConfigureForm : public QDialog {
    Q_OBJECT
public:
    // `settings.baud_rate` selects its entry, or "115200" when the rate is not
    // one the adapter can store; the check boxes start as the record has them.
    explicit ConfigureForm(const ConfigureFormSettings& settings, QWidget* parent = nullptr);

    // The record as the dialog left it when it closed; before that, as it
    // was given (with `canceled` cleared).
    ConfigureFormSettings Settings() const { return m_settings; }

    void done(int result) override;

private:
    ConfigureFormSettings m_settings;

    QLabel* label1 = nullptr;
    QComboBox* cmbBaudRate = nullptr;
    CustomCheckBox* chkVerbose = nullptr;
    CustomCheckBox* chkLegacy = nullptr;
    CustomButton* btnOK = nullptr;
    CustomButton* btnCancel = nullptr;
};

}  // namespace TOVLensController
