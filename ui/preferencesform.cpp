/*
 * Builds a dialog over a stored set of preferences and the ports present, and turns the controls
 * back into preferences when OK is clicked. The constructor makes the controls, then Init fills
 * them from m_stored; Edited() starts from a copy of m_stored, so values without a control
 * survive. Shortcuts are assigned through m_selectedButton: a click makes a row's button wait, the
 * application-wide event filter passes key presses to KeyDownHandler, and a second click or the
 * loss of focus ends the wait. The remote control's status and token come from the caller through
 * SetControlStatus.
 */
#include "ui/preferencesform.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "app/hostport.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/keytext.h"

namespace TOVLensController {

namespace {

// The dynamic property that ties a shortcut button to its setting. The constructor writes it;
// filling the form and reading it back both look the field up by it.
const char* const kSettingsKeyProperty = "settingsKey";

// The captions of the shortcut rows, in the order of kShortcutSettings.
const char* const kShortcutCaptions[] = {
    "Focus In (Fine)", "Focus Out (Fine)", "Focus In (Course)", "Focus Out (Course)", "Aperture Open", "Aperture Close",
};
// The rows' buttons by the settings key they carry.
const char* const kShortcutButtonNames[] = {
    "btnFocusInFine", "btnFocusOutFine", "btnFocusInCourse", "btnFocusOutCourse", "btnApertureOpen", "btnApertureClose",
};
// The dialog's rows are listed by caption; kShortcutSettings lists the
// settings in the order a key press is compared with them.
const char* const kRowKeys[] = {
    SettingKey::FocusInFineString,    SettingKey::FocusOutFineString, SettingKey::FocusInCourseString,
    SettingKey::FocusOutCourseString, SettingKey::ApertureOpenString, SettingKey::ApertureCloseString,
};

// Gives the AppSettings member that holds the shortcut stored under `key`, or nullptr for an
// unknown key. The callers use the result without a test, so every entry of kRowKeys must also be
// in kShortcutSettings. The comparison is by content, as the callers pass a temporary copy of the
// key.
QString AppSettings::*FieldOf(const char* key) {
    for (const ShortcutSetting& s : kShortcutSettings)
        if (qstrcmp(s.key, key) == 0) return s.field;
    return nullptr;
}

// Tool tips of this dialog come after a second of rest and stay eight.
class ToolTipTiming : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Only the delay is a style matter; the eight seconds are set on each control with
        // setToolTipDuration in the constructor.
        if (hint == SH_ToolTip_WakeUpDelay) return 1000;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// One for the process: the controls that use it may outlive any one dialog
// while it is being taken apart.
QProxyStyle* ToolTipStyle() {
    // setStyle does not take ownership, so the application object is made the parent. The QPointer
    // turns null when the application deletes the style, and a later call then makes a new one
    // instead of using a dangling pointer.
    static QPointer<QProxyStyle> style;
    if (!style) {
        style = new ToolTipTiming;
        style->setParent(qApp);
    }
    return style;
}

}  // namespace

// m_edited starts as a copy of the stored preferences and is replaced only by OK, so after Cancel
// it still holds the stored values.
PreferencesForm::PreferencesForm(const Preferences& stored, const QStringList& systemPorts, QWidget* parent)
    : QDialog(parent), m_stored(stored), m_edited(stored), m_systemPorts(systemPorts) {
    setObjectName(QStringLiteral("PreferencesForm"));
    setWindowTitle(QStringLiteral("TOV Device Interface Preferences"));
    // CustomizeWindowHint switches the default title bar hints off, so only those listed here
    // apply. The fixed-size hint works on Windows only; the layout constraint below fixes the size
    // on every platform.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    if (parent) setWindowIcon(parent->windowIcon());

    auto* outer = new QVBoxLayout(this);
    // The dialog follows its layout's size hint and cannot be resized by hand.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* columns = new QHBoxLayout;
    outer->addLayout(columns);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addSpacing(12);
    columns->addLayout(right);

    // Adds to the left column as it creates, so the order of these calls is the order on screen.
    auto check = [&](const char* name, const char* text, const char* tip) {
        auto* c = new CustomCheckBox(QString::fromLatin1(text), this);
        c->setObjectName(QLatin1String(name));
        c->setToolTip(QString::fromLatin1(tip));
        left->addWidget(c);
        return c;
    };
    chkRememberMainWindow = check("chkRememberMainWindow", "Remember Main Window Position",
                                  "Check this box to remember the position of the main window between sessions.");
    chkAutoSearch = check("chkAutoSearch", "Automatically Search for Devices When Program Starts",
                          "If checked the program will automatically search for a connected device when launched.");
    chkExtendedBaud = check("chkExtendedBaud", "Extended Baud Rate Check",
                            "Normally baud rates of 115200 and 19200 are tested during the device scan. If this box "
                            "is checked then additional rates (230400, 57600, 38400, and 9600) are also tested.");
    chkTryLastPort = check("chkTryLastPort", "Try the Last Device's Port First",
                           "If checked the search tries the port and baud rate where the device was found last time "
                           "before any other, so a device that has not moved is connected at once.");

    auto* grpKeyControls = new QGroupBox(QStringLiteral("Assign Keyboard Shortcuts"), this);
    grpKeyControls->setObjectName(QStringLiteral("grpKeyControls"));
    auto* keys = new QGridLayout(grpKeyControls);
    // Three tables are read with the same row number and must keep the same length and order. Row
    // 2, for example, takes "Focus In (Course)", btnFocusInCourse and FocusInCourseString.
    for (int row = 0; row < 6; ++row) {
        auto* caption = new QLabel(QString::fromLatin1(kShortcutCaptions[row]), grpKeyControls);
        keys->addWidget(caption, row, 0);
        auto* b = new CustomButton(grpKeyControls);
        b->setObjectName(QLatin1String(kShortcutButtonNames[row]));
        b->setProperty(kSettingsKeyProperty, QString::fromLatin1(kRowKeys[row]));
        b->setToolTip(QStringLiteral("Press to assign a keyboard equivalent for this function."));
        // In a QDialog a focused auto-default button takes over Enter; with this off, Enter stays
        // with OK.
        b->setAutoDefault(false);
        b->setMinimumWidth(150);
        caption->setBuddy(b);
        keys->addWidget(b, row, 1);
        connect(b, &CustomButton::Click, this, [this, b] { btn_Click(b); });
        // The application-wide filter sees this button's events as well. On a loss of focus the
        // second pass finds the button no longer selected, and btn_LostFocus does nothing.
        b->installEventFilter(this);
        // The position in this vector is the row number, which ClearShortcut and the tab order
        // rely on.
        m_customButtons.push_back(b);
        auto* clear = new CustomButton(QStringLiteral("Clear"), grpKeyControls);
        // Drops the leading "btn" of the row's button: "btnFocusInFine" becomes
        // "btnClearFocusInFine".
        clear->setObjectName(QStringLiteral("btnClear") + b->objectName().mid(3));
        clear->setToolTip(QStringLiteral("Press to remove the keyboard equivalent of this function."));
        clear->setAutoDefault(false);
        keys->addWidget(clear, row, 2);
        connect(clear, &CustomButton::Click, this, [this, row] { ClearShortcut(row); });
        m_clearButtons.push_back(clear);
    }
    left->addWidget(grpKeyControls);
    left->addStretch(1);

    const QString unitsTip = QStringLiteral("Select the units for focal distances.");
    auto* units = new QHBoxLayout;
    auto* lblUnits = new QLabel(QStringLiteral("Distance Units"), this);
    lblUnits->setObjectName(QStringLiteral("lblDistanceUnits"));
    lblUnits->setToolTip(unitsTip);
    rdoMeters = new CustomRadioButton(QStringLiteral("m"), this);
    rdoMeters->setObjectName(QStringLiteral("rdoMeters"));
    rdoMeters->setToolTip(unitsTip);
    rdoFeet = new CustomRadioButton(QStringLiteral("ft"), this);
    rdoFeet->setObjectName(QStringLiteral("rdoFeet"));
    rdoFeet->setToolTip(unitsTip);
    units->addWidget(lblUnits);
    units->addSpacing(8);
    units->addWidget(rdoMeters);
    units->addWidget(rdoFeet);
    units->addStretch(1);
    right->addLayout(units);
    right->addSpacing(8);

    const QString speedTip = QStringLiteral("This controls how fast the aperture moves to the commanded position.");
    auto* lblSpeed = new QLabel(QStringLiteral("Aperture Movement"), this);
    lblSpeed->setObjectName(QStringLiteral("lblApertureMovement"));
    right->addWidget(lblSpeed);
    auto* speed = new QHBoxLayout;
    auto* lblSmoother = new QLabel(QStringLiteral("Smoother"), this);
    lblSmoother->setObjectName(QStringLiteral("lblSmoother"));
    trkApertureSpeed = new CustomTrackBar(this);
    trkApertureSpeed->setObjectName(QStringLiteral("trkApertureSpeed"));
    // The range is set before Init gives the slider its value. Edited() stores the slider's value
    // as it is, so these bounds are also the bounds of a speed saved by OK.
    trkApertureSpeed->SetMinimum(1);
    trkApertureSpeed->SetMaximum(10);
    trkApertureSpeed->SetSmallChange(1);
    trkApertureSpeed->SetLargeChange(1);
    trkApertureSpeed->SetTickFrequency(1);
    trkApertureSpeed->SetTickSource(CustomTrackBarTickSource::ByFrequency);
    trkApertureSpeed->SetSliderButtonSize(QSize(16, 22));
    trkApertureSpeed->SetHighlightWhenHovered(true);
    trkApertureSpeed->setMinimumWidth(220);
    // A plain widget takes no keyboard focus by default; this lets both Tab and a click give it to
    // the slider.
    trkApertureSpeed->setFocusPolicy(Qt::StrongFocus);
    trkApertureSpeed->setToolTip(speedTip);
    lblSpeed->setBuddy(trkApertureSpeed);
    auto* lblFaster = new QLabel(QStringLiteral("Faster"), this);
    lblFaster->setObjectName(QStringLiteral("lblFaster"));
    speed->addWidget(lblSmoother);
    speed->addWidget(trkApertureSpeed, 1);
    speed->addWidget(lblFaster);
    right->addLayout(speed);
    right->addSpacing(8);

    auto* lblPorts = new QLabel(QStringLiteral("Select the Ports to Ignore When Searching for Devices"), this);
    lblPorts->setObjectName(QStringLiteral("lblPortsToIgnore"));
    right->addWidget(lblPorts);
    lstPortsToIgnore = new QListWidget(this);
    lstPortsToIgnore->setObjectName(QStringLiteral("lstPortsToIgnore"));
    // A click (or Space on the current item) toggles that item alone.
    lstPortsToIgnore->setSelectionMode(QAbstractItemView::MultiSelection);
    lstPortsToIgnore->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    lstPortsToIgnore->setToolTip(
        QStringLiteral("Highlight the ports you wish to exclude from the auto-detect sequence."));
    lstPortsToIgnore->setMinimumHeight(120);
    lblPorts->setBuddy(lstPortsToIgnore);
    right->addWidget(lstPortsToIgnore, 1);
    right->addSpacing(8);

    // Lens data out: a receiver of camera-tracking data (a virtual-production
    // engine) gets the focus and zoom positions and the focus distance.
    const QString freedTip = QStringLiteral(
        "Send the lens's focus and zoom positions and its focus distance as FreeD packets over UDP to this "
        "address and port, for virtual-production engines and trackers.");
    chkFreeD = new CustomCheckBox(QStringLiteral("Send Lens Data as FreeD Packets"), this);
    chkFreeD->setObjectName(QStringLiteral("chkFreeD"));
    chkFreeD->setToolTip(freedTip);
    right->addWidget(chkFreeD);
    auto* freed = new QHBoxLayout;
    auto* lblTarget = new QLabel(QStringLiteral("To"), this);
    txtFreeDTarget = new QLineEdit(this);
    txtFreeDTarget->setObjectName(QStringLiteral("txtFreeDTarget"));
    txtFreeDTarget->setPlaceholderText(QStringLiteral("192.168.1.20:40000"));
    txtFreeDTarget->setToolTip(
        QStringLiteral("The receiver: an IPv4 address, an IPv6 address in brackets "
                       "([::1]:40000) or localhost, a colon and the UDP port."));
    lblTarget->setBuddy(txtFreeDTarget);
    auto* lblCamera = new QLabel(QStringLiteral("Camera ID"), this);
    spnFreeDCamera = new QSpinBox(this);
    spnFreeDCamera->setObjectName(QStringLiteral("spnFreeDCamera"));
    // The camera id takes one byte in a FreeD packet.
    spnFreeDCamera->setRange(0, 255);
    spnFreeDCamera->setToolTip(QStringLiteral("The camera id the packets carry."));
    lblCamera->setBuddy(spnFreeDCamera);
    freed->addWidget(lblTarget);
    freed->addWidget(txtFreeDTarget, 1);
    freed->addWidget(lblCamera);
    freed->addWidget(spnFreeDCamera);
    right->addLayout(freed);
    // Must come before the tab order is set below, which uses the controls this call creates.
    right->addWidget(CreateRemoteControlGroup());

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK = new CustomButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setToolTip(QStringLiteral("Exit with these settings."));
    btnOK->setDefault(true);
    btnCancel = new CustomButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setToolTip(QStringLiteral("Exit without applying changes."));
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    outer->addLayout(buttons);
    // The form is read before accept(), so whoever is told of the acceptance already finds the new
    // values in m_edited.
    connect(btnOK, &CustomButton::Click, this, [this] {
        SetPreferencesFromForm();
        accept();
    });
    connect(btnCancel, &CustomButton::Click, this, &QDialog::reject);
    // Whether OK is allowed depends on both the check box and the address, so a change of either
    // runs the same check.
    connect(chkFreeD, &CustomCheckBox::CheckedChanged, this, &PreferencesForm::CheckFreeDTarget);
    connect(txtFreeDTarget, &QLineEdit::textChanged, this, &PreferencesForm::CheckFreeDTarget);

    // Tab goes down the left column, then the right one, then OK and Cancel.
    setTabOrder(chkRememberMainWindow, chkAutoSearch);
    setTabOrder(chkAutoSearch, chkExtendedBaud);
    setTabOrder(chkExtendedBaud, chkTryLastPort);
    // Each setTabOrder call places its second widget right after its first, so the chain has to be
    // built from front to back. `previous` carries the end of the chain from one group to the
    // next.
    QWidget* previous = chkTryLastPort;
    for (int row = 0; row < 6; ++row) {
        setTabOrder(previous, m_customButtons[row]);
        setTabOrder(m_customButtons[row], m_clearButtons[row]);
        previous = m_clearButtons[row];
    }
    for (QWidget* w :
         {static_cast<QWidget*>(rdoMeters), static_cast<QWidget*>(rdoFeet), static_cast<QWidget*>(trkApertureSpeed),
          static_cast<QWidget*>(lstPortsToIgnore), static_cast<QWidget*>(chkFreeD),
          static_cast<QWidget*>(txtFreeDTarget), static_cast<QWidget*>(spnFreeDCamera),
          static_cast<QWidget*>(chkControlServer), static_cast<QWidget*>(spnControlPort),
          static_cast<QWidget*>(txtControlAddress), static_cast<QWidget*>(btnShowToken),
          static_cast<QWidget*>(btnCopyToken), static_cast<QWidget*>(chkControlOsc),
          static_cast<QWidget*>(spnControlOscPort), static_cast<QWidget*>(btnOK), static_cast<QWidget*>(btnCancel)}) {
        setTabOrder(previous, w);
        previous = w;
    }

    // A style set on a widget does not pass to its children, so each control gets it directly.
    // This has to follow the creation of all controls, as later ones would be missed.
    for (QWidget* w : findChildren<QWidget*>()) {
        w->setStyle(ToolTipStyle());
        w->setToolTipDuration(8000);
    }

    // Needs every control in place: filling in the FreeD address can fire CheckFreeDTarget, which
    // enables or disables btnOK.
    Init();
    // The dialog sees key presses before its controls (KeyDownHandler).
    qApp->installEventFilter(this);
}

PreferencesForm::~PreferencesForm() {
    // Taken off before the members and controls go, so the application's events no longer pass
    // through a dialog being destroyed. qApp is null when the application object went first.
    if (qApp) qApp->removeEventFilter(this);
}

void PreferencesForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the screen the dialog opens on.
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    // Half the dialog's size is taken off the centre of the usable area. On a 1920 by 1040 area at
    // 0,0 the centre is 959,519, so a 700 by 500 dialog goes to 609,269. This happens on every
    // show, so an earlier position is not kept.
    if (s) move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// Puts the whole form back to the stored preferences and ends any wait for a key. It can be
// repeated, since the port list is emptied before it is filled.
void PreferencesForm::Init() {
    PopulateFormWithPreferences();
    m_selectedButton = nullptr;
    HighlightSelectedButton();
    PopulatePortList();
}

void PreferencesForm::PopulateFormWithPreferences() {
    const AppSettings& s = m_stored.settings;
    // The button's caption is the stored key text itself, and Edited() saves the caption back. An
    // empty caption therefore means no shortcut.
    for (CustomButton* b : m_customButtons)
        b->setText(s.*FieldOf(b->property(kSettingsKeyProperty).toString().toLatin1().constData()));
    rdoMeters->SetChecked(s.metricUnits);
    rdoFeet->SetChecked(!s.metricUnits);
    chkRememberMainWindow->SetChecked(s.rememberWindowPosition);
    chkAutoSearch->SetChecked(s.autoSearchOnStart);
    chkExtendedBaud->SetChecked(s.checkExtendedBaudRates);
    chkTryLastPort->SetChecked(s.tryLastDevicePortFirst);
    // An absent or malformed speed reads as 2; one outside the slider's range
    // is shown at its end (and stored so by "OK").
    trkApertureSpeed->SetValue(ClampApertureSpeed(s.apertureSpeed));
    chkFreeD->SetChecked(s.freedOutput);
    txtFreeDTarget->setText(s.freedTarget);
    spnFreeDCamera->setValue(ClampFreeDCameraId(s.freedCameraId));
    // Called directly because textChanged fires only when the text differs: an empty stored
    // address put into the still empty field would otherwise leave the OK button unchecked.
    CheckFreeDTarget();
    chkControlServer->SetChecked(s.controlServer);
    spnControlPort->setValue(s.controlPort);
    txtControlAddress->setText(s.controlAddress);
    chkControlOsc->SetChecked(s.controlOsc);
    spnControlOscPort->setValue(s.controlOscPort);
}

// Colour and OK follow different rules. An unreadable address is red even while the output is off,
// but blocks OK only while it is on. An empty field is never red, yet it blocks OK when the output
// is on and empty text cannot be read.
void PreferencesForm::CheckFreeDTarget() {
    const bool readable = ParseHostPort(txtFreeDTarget->text().toStdString()).has_value();
    // Red while it cannot be read; kept as typed while the output is off.
    QPalette p = txtFreeDTarget->palette();
    // The normal colour comes from the dialog's palette, because the field's own may still be red
    // from the check before.
    p.setColor(QPalette::Text,
               readable || txtFreeDTarget->text().isEmpty() ? palette().color(QPalette::Text) : QColor(Qt::red));
    txtFreeDTarget->setPalette(p);
    btnOK->setEnabled(readable || !chkFreeD->Checked());
}

void PreferencesForm::PopulatePortList() {
    lstPortsToIgnore->clear();
    lstPortsToIgnore->addItems(m_systemPorts);
    // Stored ports that are not plugged in now are not shown; they stay stored.
    const QStringList stored = m_stored.portsToIgnore.value_or(QStringList());
    // Ports are matched by their exact text, so a stored name in other letter case is not
    // highlighted.
    for (int i = 0; i < lstPortsToIgnore->count(); ++i)
        if (stored.contains(lstPortsToIgnore->item(i)->text())) lstPortsToIgnore->item(i)->setSelected(true);
}

// Works out the preferences the form shows now without changing the dialog, so it can be called at
// any time and not just on OK.
Preferences PreferencesForm::Edited() const {
    Preferences p = m_stored;
    AppSettings& s = p.settings;
    s.rememberWindowPosition = chkRememberMainWindow->Checked();
    s.autoSearchOnStart = chkAutoSearch->Checked();
    s.checkExtendedBaudRates = chkExtendedBaud->Checked();
    s.tryLastDevicePortFirst = chkTryLastPort->Checked();
    s.apertureSpeed = trkApertureSpeed->Value();
    for (CustomButton* b : m_customButtons)
        s.*FieldOf(b->property(kSettingsKeyProperty).toString().toLatin1().constData()) = b->text();
    // Only the metres button is read; feet is what remains when it is off.
    s.metricUnits = rdoMeters->Checked();
    s.freedOutput = chkFreeD->Checked();
    s.freedTarget = txtFreeDTarget->text().trimmed();
    s.freedCameraId = spnFreeDCamera->value();
    s.controlServer = chkControlServer->Checked();
    s.controlPort = spnControlPort->value();
    const QString address = txtControlAddress->text().trimmed();
    // A blank address is replaced by the default, so a field of spaces is trimmed to nothing and
    // stored as kDefaultControlAddress, the text the placeholder shows.
    s.controlAddress = address.isEmpty() ? QString::fromLatin1(kDefaultControlAddress) : address;
    s.controlOsc = chkControlOsc->Checked();
    s.controlOscPort = spnControlOscPort->value();

    QStringList selected;
    for (int i = 0; i < lstPortsToIgnore->count(); ++i)
        if (lstPortsToIgnore->item(i)->isSelected()) selected << lstPortsToIgnore->item(i)->text();
    // Gets the stored list, the ports shown and the ones selected. All three are needed to tell a
    // port the user deselected, which must go, from one that was not shown and must stay.
    const QStringList ports = PortsToIgnoreAfter(m_stored.portsToIgnore, m_systemPorts, selected);
    // With no list stored and none chosen, there is still none.
    if (m_stored.portsToIgnore || !ports.isEmpty()) p.portsToIgnore = ports;
    return p;
}

void PreferencesForm::SetPreferencesFromForm() { m_edited = Edited(); }

// The rows are numbered by hand and not in the order of creation: 0 the server's check box, 1 port
// and address, 2 the status, 3 the token, 4 OSC. A new row needs a free number, or it will overlap
// another.
QGroupBox* PreferencesForm::CreateRemoteControlGroup() {
    auto* group = new QGroupBox(QStringLiteral("Remote Control"), this);
    group->setObjectName(QStringLiteral("grpRemoteControl"));
    auto* grid = new QGridLayout(group);
    chkControlServer = new CustomCheckBox(QStringLiteral("Control Server (WebSocket API)"), group);
    chkControlServer->setObjectName(QStringLiteral("chkControlServer"));
    chkControlServer->setToolTip(QStringLiteral(
        "Lets scripts, rigs and tov-cli drive focus, aperture and zoom. They need the token shown below, which the "
        "program keeps in a file only you can read."));
    grid->addWidget(chkControlServer, 0, 0, 1, 4);

    auto* lblPort = new QLabel(QStringLiteral("Port"), group);
    spnControlPort = new QSpinBox(group);
    spnControlPort->setObjectName(QStringLiteral("spnControlPort"));
    spnControlPort->setRange(0, 65535);
    spnControlPort->setToolTip(QStringLiteral("The TCP port to listen on (0: any free port)."));
    lblPort->setBuddy(spnControlPort);
    auto* lblAddress = new QLabel(QStringLiteral("Address"), group);
    txtControlAddress = new QLineEdit(group);
    txtControlAddress->setObjectName(QStringLiteral("txtControlAddress"));
    txtControlAddress->setPlaceholderText(QString::fromLatin1(kDefaultControlAddress));
    txtControlAddress->setToolTip(
        QStringLiteral("127.0.0.1: this computer only. Another address makes the server reachable from the network "
                       "(anyone there with the token can move the lens)."));
    lblAddress->setBuddy(txtControlAddress);
    grid->addWidget(lblPort, 1, 0);
    grid->addWidget(spnControlPort, 1, 1);
    grid->addWidget(lblAddress, 1, 2);
    grid->addWidget(txtControlAddress, 1, 3);

    // OSC beside it: the same commands, token and address, over UDP.
    chkControlOsc = new CustomCheckBox(QStringLiteral("Also OSC (UDP)"), group);
    chkControlOsc->setObjectName(QStringLiteral("chkControlOsc"));
    chkControlOsc->setToolTip(QStringLiteral(
        "The same commands as OSC messages for lighting desks and show controllers, on the address above, while the "
        "control server runs. Each message carries the token, or the sender gives it once with /tov/auth."));
    spnControlOscPort = new QSpinBox(group);
    spnControlOscPort->setObjectName(QStringLiteral("spnControlOscPort"));
    spnControlOscPort->setRange(0, 65535);
    spnControlOscPort->setToolTip(QStringLiteral("The UDP port of the OSC messages (0: any free port)."));
    grid->addWidget(chkControlOsc, 4, 0, 1, 2);
    grid->addWidget(spnControlOscPort, 4, 2, 1, 2);

    lblControlStatus = new QLabel(QStringLiteral("Off"), group);
    lblControlStatus->setObjectName(QStringLiteral("lblControlStatus"));
    // The status can be longer than the group is wide, and being selectable lets the user copy an
    // address or an error from it.
    lblControlStatus->setWordWrap(true);
    lblControlStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(lblControlStatus, 2, 0, 1, 4);

    auto* lblToken = new QLabel(QStringLiteral("Token"), group);
    txtControlToken = new QLineEdit(group);
    txtControlToken->setObjectName(QStringLiteral("txtControlToken"));
    txtControlToken->setReadOnly(true);
    txtControlToken->setEchoMode(QLineEdit::Password);
    // The token field and its two buttons stay disabled until SetControlStatus brings a token.
    txtControlToken->setEnabled(false);
    lblToken->setBuddy(txtControlToken);
    btnShowToken = new CustomButton(QStringLiteral("Show"), group);
    btnShowToken->setObjectName(QStringLiteral("btnShowToken"));
    btnShowToken->setAutoDefault(false);
    btnShowToken->setEnabled(false);
    btnCopyToken = new CustomButton(QStringLiteral("Copy"), group);
    btnCopyToken->setObjectName(QStringLiteral("btnCopyToken"));
    btnCopyToken->setAutoDefault(false);
    btnCopyToken->setEnabled(false);
    btnCopyToken->setToolTip(QStringLiteral("Copies the token to the clipboard."));
    connect(btnShowToken, &CustomButton::Click, this, [this] {
        // The echo mode is the only record of whether the token is shown. The caption names what
        // the next click does, so it changes together with the mode.
        const bool shown = txtControlToken->echoMode() == QLineEdit::Normal;
        txtControlToken->setEchoMode(shown ? QLineEdit::Password : QLineEdit::Normal);
        btnShowToken->setText(shown ? QStringLiteral("Show") : QStringLiteral("Hide"));
    });
    // text() gives the real token in either echo mode, so Copy works while the field shows only
    // dots.
    connect(btnCopyToken, &CustomButton::Click, this,
            [this] { QGuiApplication::clipboard()->setText(txtControlToken->text()); });
    auto* tokenRow = new QHBoxLayout;
    tokenRow->addWidget(txtControlToken, 1);
    tokenRow->addWidget(btnShowToken);
    tokenRow->addWidget(btnCopyToken);
    grid->addWidget(lblToken, 3, 0);
    grid->addLayout(tokenRow, 3, 1, 1, 3);
    return group;
}

// An empty token disables the field and both buttons, which suits a server that is off. The echo
// mode is left alone, so a token the user chose to show stays readable when a new one replaces it.
void PreferencesForm::SetControlStatus(const QString& status, const QString& token) {
    lblControlStatus->setText(status);
    txtControlToken->setText(token);
    for (QWidget* w : {static_cast<QWidget*>(txtControlToken), static_cast<QWidget*>(btnShowToken),
                       static_cast<QWidget*>(btnCopyToken)})
        w->setEnabled(!token.isEmpty());
}

// Makes the button wait for a key, or ends the wait when it was already waiting. Selecting another
// row replaces the selection, so at most one button waits.
void PreferencesForm::btn_Click(CustomButton* button) {
    m_selectedButton = m_selectedButton == button ? nullptr : button;
    HighlightSelectedButton();
}

void PreferencesForm::btn_LostFocus(CustomButton* button) {
    // A loss of focus counts only for the waiting button; one reported for another row must not
    // end this row's wait.
    if (m_selectedButton != button) return;
    m_selectedButton = nullptr;
    HighlightSelectedButton();
}

// Rebuilds every button's look from the dialog's own font and palette, so no earlier look has to
// be remembered and repeated calls give the same result.
void PreferencesForm::UnHighlightButtons() {
    for (CustomButton* b : m_customButtons) {
        QFont f = font();
        f.setPointSizeF(8.25);
        f.setBold(false);
        b->setFont(f);
        b->setPalette(palette());
    }
}

void PreferencesForm::HighlightSelectedButton() {
    // All rows are reset first, which also removes the mark from a button selected before.
    UnHighlightButtons();
    if (!m_selectedButton) return;
    QFont f = m_selectedButton->font();
    f.setBold(true);
    m_selectedButton->setFont(f);
    // The palette's link colour: blue on light themes, still readable on dark ones.
    QPalette p = m_selectedButton->palette();
    // Set for both groups so the mark stays when another window becomes active; the disabled
    // colours are left as they are.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        p.setColor(g, QPalette::ButtonText, p.color(g, QPalette::Link));
    m_selectedButton->setPalette(p);
}

void PreferencesForm::ClearShortcut(int row) {
    m_customButtons[static_cast<size_t>(row)]->setText(QString());
    // Clicking the waiting button again ends its wait, so a key pressed after Clear does not fill
    // the row at once. Often the focus has already moved to Clear and ended it; this covers the
    // case where it has not.
    if (m_selectedButton == m_customButtons[static_cast<size_t>(row)]) btn_Click(m_selectedButton);
}

// Gives the key to the waiting button. False means no button waits and the key is free for others;
// true means it is used up, even if nothing was assigned.
bool PreferencesForm::KeyDownHandler(const QKeyEvent& event) {
    if (!m_selectedButton) return false;
    // A modifier pressed alone gives an empty text and changes nothing. Pressing Ctrl and then F
    // thus comes here twice: first with "", then with "Ctrl+F", which is assigned.
    const QString text = GetStringForKeypress(event);
    if (!text.isEmpty()) {
        // The waiting button is left out, so pressing its present key again is not refused.
        // Cleared rows cannot match, as the text is not empty here.
        const bool taken = std::any_of(m_customButtons.begin(), m_customButtons.end(),
                                       [&](CustomButton* b) { return b != m_selectedButton && b->text() == text; });
        if (taken) {
            QApplication::beep();
            // The old text stays on the button, and it goes on waiting for another key.
            emit KeyRefused(text);
        } else {
            m_selectedButton->setText(text);
        }
    }
    // Taken in every case: it neither types nor activates anything, and the
    // button stays selected so that another key replaces this one.
    return true;
}

// Being installed on the application, this sees the events of every object on the main thread,
// other windows included, so each branch tests `watched` before acting. Returning true stops the
// event; the rest goes on to the base class.
bool PreferencesForm::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusOut) {
        for (CustomButton* b : m_customButtons)
            if (watched == b) btn_LostFocus(b);
        return QDialog::eventFilter(watched, event);
    }
    if (type == QEvent::FocusIn && (watched == rdoMeters || watched == rdoFeet)) {
        // The two units are one stop of the tab chain: Tab lands on the one
        // chosen, the arrow keys change it.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        auto* radio = static_cast<CustomRadioButton*>(watched);
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && !radio->Checked())
            (radio == rdoMeters ? rdoFeet : rdoMeters)->setFocus(reason);
        return QDialog::eventFilter(watched, event);
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return QDialog::eventFilter(watched, event);
    // A key press first passes the native window object, which is not a QWidget. It is let through
    // there and caught at the focused widget, so one press is handled once. The window() test
    // leaves the keys of other windows alone.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!m_selectedButton || !widget || widget->window() != this) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Tab and Shift+Tab leave the button (which ends its wait) instead of
    // being assigned, so the keyboard alone can always move on.
    const bool chord = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Qt reports Shift+Tab as Key_Backtab. With Ctrl, Alt or Meta held the key is a chord and goes
    // on to KeyDownHandler like any other.
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && !chord)
        return QDialog::eventFilter(watched, event);
    // Qt sends this ahead of the key press to ask whether the widget wants the key for itself.
    // KeyDownHandler is not called here, or a refused key would beep twice.
    if (type == QEvent::ShortcutOverride) {
        // The key comes as a key press rather than as a shortcut or a mnemonic.
        event->accept();
        return true;
    }
    // Escape and Return come here too, so while a button waits they neither close the dialog nor
    // press OK.
    return KeyDownHandler(*key);
}

}  // namespace TOVLensController
