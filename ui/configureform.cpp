/*
 * Builds the dialog's controls from a copy of the caller's settings record and writes their final
 * state back into that copy. The constructor creates the controls, wires the two buttons to accept
 * and reject, and only then loads the record's values. Both ways out meet in done(), the one place
 * where the record is updated from the controls. Nothing is sent to the device here.
 */
#include "ui/configureform.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/customcontrols.h"

namespace TOVLensController {

ConfigureForm::ConfigureForm(const ConfigureFormSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
    setObjectName(QStringLiteral("ConfigureForm"));
    setWindowTitle(QStringLiteral("Configure Device"));
    // A small tool window of fixed size with a title and no buttons of its
    // own in the frame: it is left with OK or Cancel. Being a tool window it
    // has no entry in the task bar; as a dialog it opens over the middle of
    // its parent.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* outer = new QVBoxLayout(this);
    // The layout dictates the window's size, so the dialog fits its contents and the user cannot
    // resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);

    label1 = new QLabel(QStringLiteral("Baud Rate"), this);
    label1->setObjectName(QStringLiteral("label1"));
    cmbBaudRate = new QComboBox(this);
    cmbBaudRate->setObjectName(QStringLiteral("cmbBaudRate"));
    cmbBaudRate->setEditable(false);
    cmbBaudRate->setToolTip(QStringLiteral("Choose the baud rate that will be programmed as the device's default."));
    // The rate is stored as item data next to its text, which lets done() read the number back
    // without parsing. The order of the entries must stay that of kConfigurableBaudRates, since
    // the preselection below goes by index.
    for (const int32_t rate : kConfigurableBaudRates) cmbBaudRate->addItem(QString::number(rate), rate);
    label1->setBuddy(cmbBaudRate);
    grid->addWidget(label1, 0, 0);
    grid->addWidget(cmbBaudRate, 0, 1);

    chkVerbose = new CustomCheckBox(QStringLiteral("Verbose Output"), this);
    chkVerbose->setObjectName(QStringLiteral("chkVerbose"));
    chkVerbose->setToolTip(QStringLiteral("If checked, selects the verbose communications mode of the device."));
    chkLegacy = new CustomCheckBox(QStringLiteral("Legacy Command Set"), this);
    chkLegacy->setObjectName(QStringLiteral("chkLegacy"));
    chkLegacy->setToolTip(QStringLiteral("If checked, selects the legacy communications mode of the device."));
    grid->addWidget(chkVerbose, 1, 0, 1, 2);
    grid->addWidget(chkLegacy, 2, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK = new CustomButton(QStringLiteral("&OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setToolTip(QStringLiteral("Program the configurations into the device."));
    btnOK->setDefault(true);
    btnCancel = new CustomButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setToolTip(QStringLiteral("Exit without applying changes."));
    // Without this, Cancel would become the default button once it had the focus, and Enter would
    // then discard the changes.
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    outer->addLayout(buttons);
    connect(btnOK, &CustomButton::Click, this, &QDialog::accept);
    connect(btnCancel, &CustomButton::Click, this, &QDialog::reject);

    setTabOrder(cmbBaudRate, chkVerbose);
    setTabOrder(chkVerbose, chkLegacy);
    setTabOrder(chkLegacy, btnOK);
    setTabOrder(btnOK, btnCancel);

    // BaudRateChoice() gives a position in the list, not a rate, so the combo box must be filled
    // before this line.
    cmbBaudRate->setCurrentIndex(static_cast<int>(BaudRateChoice(m_settings.baud_rate)));
    chkVerbose->SetChecked(m_settings.verbose_mode);
    chkLegacy->SetChecked(m_settings.legacy_mode);
    m_settings.canceled = false;
}

// accept() and reject() both end here, and Escape arrives through reject(). The record is
// completed before the base call, because that call emits the finished, accepted and rejected
// signals, whose receivers may already read Settings().
void ConfigureForm::done(int result) {
    // Whichever way it closes, the record gets what the controls show.
    m_settings.baud_rate = cmbBaudRate->currentData().toInt();
    m_settings.verbose_mode = chkVerbose->Checked();
    m_settings.legacy_mode = chkLegacy->Checked();
    // Any result code other than Accepted counts as cancelled, though the edited values are stored
    // all the same.
    m_settings.canceled = result != QDialog::Accepted;
    QDialog::done(result);
}

}  // namespace TOVLensController
