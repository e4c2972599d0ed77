// The preferences dialog on its own: what it shows for a stored value, key
// assignment from real key presses (refusal of a key another function has,
// clearing, the keyboard never caught on a waiting button), the port list
// and the value it hands back, and its tab order.
#include <QtTest>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QSignalSpy>

#include "tests/support/formaccess.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/preferencesform.h"

using TOVLensController::PreferencesForm;

namespace {

// Builds the preferences dialog from fixed data and drives its widgets with clicks and key
// presses, then compares what Edited() returns with what the controls show. A stored value and a
// list of system ports go in through the constructor, and the changed value comes out through
// Edited(), so no test needs a settings file or real ports. Widgets are looked up by object name,
// which makes those names part of what is tested. Each test builds its own dialogs, so nothing
// carries over between tests. Within the two keyboard tests the steps build on each other: a key
// assigned, a focus move or a selection made early is relied on further down.
Preferences Stored() {
    Preferences p;
    p.settings.rememberWindowPosition = true;
    p.settings.autoSearchOnStart = false;
    p.settings.checkExtendedBaudRates = true;
    // Lies inside the slider's range, so it comes back unclamped; keyboardAlone also counts from
    // it, expecting 5 after one press of Right.
    p.settings.apertureSpeed = 4;
    p.settings.focusInFineString = QStringLiteral("Left");
    // Held by Aperture Open so that assignRefuseAndClear can offer the same key to another button
    // and have it refused.
    p.settings.apertureOpenString = QStringLiteral("Ctrl+O");
    p.settings.metricUnits = false;
    p.settings.tryLastDevicePortFirst = false;
    // One entry is also in kSystemPorts and the other is not, which covers both cases: a port
    // shown as selected, and a port that is not shown but must still be handed back.
    p.portsToIgnore = QStringList{QStringLiteral("USB Serial (ttyUSB1)"), QStringLiteral("Gone (ttyUSB7)")};
    return p;
}

// The order matters: tests address list rows by index, so row 0 is ttyS0, row 1 is ttyUSB1
// (ignored in Stored()) and row 2 is ttyUSB2.
const QStringList kSystemPorts{QStringLiteral("Serial Port (ttyS0)"), QStringLiteral("USB Serial (ttyUSB1)"),
                               QStringLiteral("USB Serial (ttyUSB2)")};

CustomButton* Button(PreferencesForm& f, const char* name) { return Control<CustomButton>(f, name); }

}  // namespace

// The slots ending in _data fill the table for the slot of the same name, which Qt Test then runs
// once per row; the other slots run once.
class TestPreferencesForm : public QObject {
    Q_OBJECT
private slots:
    // An empty text is compared only for labels and buttons, so for the slider and the port list
    // it just fills the column. An empty tip is a real expectation: that control must have no
    // tooltip.
    void controlsTextsAndToolTips_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip");
        QTest::newRow("remember") << "chkRememberMainWindow"
                                  << "Remember Main Window Position"
                                  << "Check this box to remember the position of the main window between sessions.";
        QTest::newRow("auto search")
            << "chkAutoSearch"
            << "Automatically Search for Devices When Program Starts"
            << "If checked the program will automatically search for a connected device when launched.";
        QTest::newRow("extended baud")
            << "chkExtendedBaud"
            << "Extended Baud Rate Check"
            << "Normally baud rates of 115200 and 19200 are tested during the device scan. If this box is checked "
               "then additional rates (230400, 57600, 38400, and 9600) are also tested.";
        QTest::newRow("last port first")
            << "chkTryLastPort"
            << "Try the Last Device's Port First"
            << "If checked the search tries the port and baud rate where the device was found last time before any "
               "other, so a device that has not moved is connected at once.";
        QTest::newRow("metres") << "rdoMeters"
                                << "m"
                                << "Select the units for focal distances.";
        QTest::newRow("feet") << "rdoFeet"
                              << "ft"
                              << "Select the units for focal distances.";
        QTest::newRow("units caption") << "lblDistanceUnits"
                                       << "Distance Units"
                                       << "Select the units for focal distances.";
        QTest::newRow("speed") << "trkApertureSpeed" << QString()
                               << "This controls how fast the aperture moves to the commanded position.";
        QTest::newRow("speed caption") << "lblApertureMovement"
                                       << "Aperture Movement" << QString();
        QTest::newRow("smoother") << "lblSmoother"
                                  << "Smoother" << QString();
        QTest::newRow("faster") << "lblFaster"
                                << "Faster" << QString();
        QTest::newRow("ports") << "lstPortsToIgnore" << QString()
                               << "Highlight the ports you wish to exclude from the auto-detect sequence.";
        QTest::newRow("ports caption") << "lblPortsToIgnore"
                                       << "Select the Ports to Ignore When Searching for Devices" << QString();
        QTest::newRow("ok") << "btnOK"
                            << "OK"
                            << "Exit with these settings.";
        QTest::newRow("cancel") << "btnCancel"
                                << "Cancel"
                                << "Exit without applying changes.";
        // The star means "do not compare the text", because these captions show the assigned key
        // and not a fixed wording. The object name doubles as the row name, so a failure tells
        // which button it was.
        for (const char* b : {"btnFocusInFine", "btnFocusOutFine", "btnFocusInCourse", "btnFocusOutCourse",
                              "btnApertureOpen", "btnApertureClose"})
            QTest::newRow(b) << b << "*"
                             << "Press to assign a keyboard equivalent for this function.";
    }
    void controlsTextsAndToolTips() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, tip);
        // Default preferences and no ports are enough here, as none of the checked texts come from
        // stored values.
        PreferencesForm f(Preferences{}, {});
        QWidget* w = Control<QWidget>(f, name.toLatin1().constData());
        // The casts pick the check by widget type. A widget that is neither a button nor a label
        // skips both text comparisons and is checked for its tooltip alone.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && text != QLatin1String("*")) QCOMPARE(b->text(), text);
        if (auto* l = qobject_cast<QLabel*>(w)) QCOMPARE(l->text(), text);
        QCOMPARE(w->toolTip(), tip);
        // The duration is in milliseconds, so tips stay up for 8 seconds. Controls without a tip
        // are exempt.
        if (!tip.isEmpty()) QCOMPARE(w->toolTipDuration(), 8000);
    }

    void windowAndShortcutRows() {
        PreferencesForm f(Preferences{}, {});
        QCOMPARE(f.windowTitle(), QStringLiteral("TOV Device Interface Preferences"));
        QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
        // SetFixedSize ties the dialog to its layout's size hint, so the user cannot resize it;
        // this goes together with the missing maximize button above.
        QCOMPARE(f.layout()->sizeConstraint(), QLayout::SetFixedSize);
        auto* group = Control<QGroupBox>(f, "grpKeyControls");
        QCOMPARE(group->title(), QStringLiteral("Assign Keyboard Shortcuts"));
        // Each caption names the button beside it.
        QStringList rows;
        // Pairs each caption with its buddy, for example "Aperture Open=btnApertureOpen". Every
        // label inside this group needs a buddy, since the pointer is used without a null check.
        // The comparison also fixes the order in which findChildren returns the labels.
        for (QLabel* l : group->findChildren<QLabel*>()) rows << l->text() + "=" + l->buddy()->objectName();
        QCOMPARE(rows, (QStringList{"Focus In (Fine)=btnFocusInFine", "Focus Out (Fine)=btnFocusOutFine",
                                    "Focus In (Course)=btnFocusInCourse", "Focus Out (Course)=btnFocusOutCourse",
                                    "Aperture Open=btnApertureOpen", "Aperture Close=btnApertureClose"}));
    }

    // Covers both ends of the slider: 0 is raised to 1 and 15 is lowered to 10, while 4 passes
    // through unchanged.
    void showsTheStoredValue_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("in range") << 4 << 4;
        QTest::newRow("below the range") << 0 << 1;
        QTest::newRow("above the range") << 15 << 10;
    }
    void showsTheStoredValue() {
        QFETCH(int, stored);
        QFETCH(int, shown);
        Preferences p = Stored();
        p.settings.apertureSpeed = stored;
        PreferencesForm f(p, kSystemPorts);
        QVERIFY(Control<CustomCheckBox>(f, "chkRememberMainWindow")->Checked());
        QVERIFY(!Control<CustomCheckBox>(f, "chkAutoSearch")->Checked());
        QVERIFY(Control<CustomCheckBox>(f, "chkExtendedBaud")->Checked());
        QVERIFY(!Control<CustomCheckBox>(f, "chkTryLastPort")->Checked());
        // Stored() has metricUnits false, so feet must be the checked one of the pair.
        QVERIFY(Control<CustomRadioButton>(f, "rdoFeet")->Checked());
        QVERIFY(!Control<CustomRadioButton>(f, "rdoMeters")->Checked());
        QCOMPARE(Control<CustomTrackBar>(f, "trkApertureSpeed")->Value(), shown);
        QCOMPARE(Button(f, "btnFocusInFine")->text(), QStringLiteral("Left"));
        QCOMPARE(Button(f, "btnApertureOpen")->text(), QStringLiteral("Ctrl+O"));
        // Stored() assigns no key to this function, and an unassigned button has an empty caption.
        QCOMPARE(Button(f, "btnFocusOutCourse")->text(), QString());
        // The system's ports; the stored one that is plugged in is selected,
        // the unplugged one is not shown.
        auto* list = Control<QListWidget>(f, "lstPortsToIgnore");
        // Three system ports give three rows. Adding the unplugged ttyUSB7 to the list would make
        // it four.
        QCOMPARE(list->count(), 3);
        QStringList selected;
        for (QListWidgetItem* i : list->selectedItems()) selected << i->text();
        QCOMPARE(selected, QStringList{"USB Serial (ttyUSB1)"});
        // Handed back untouched: only the shown speed differs (clamped).
        Preferences expected = Stored();
        // The dialog returns what the slider shows, so a stored 15 comes back as 10 even if the
        // user touches nothing.
        expected.settings.apertureSpeed = shown;
        QCOMPARE(f.Edited().settings, expected.settings);
        // List order counts in this comparison: an untouched dialog must return the stored ports
        // in their stored order, including the one that has no row.
        QCOMPARE(f.Edited().portsToIgnore, expected.portsToIgnore);
    }

    void editedValue() {
        PreferencesForm f(Stored(), kSystemPorts);
        Control<CustomCheckBox>(f, "chkAutoSearch")->click();
        Control<CustomRadioButton>(f, "rdoMeters")->click();
        Control<CustomTrackBar>(f, "trkApertureSpeed")->SetValue(9);
        auto* list = Control<QListWidget>(f, "lstPortsToIgnore");
        // Each click toggles one item: ttyUSB1 off, ttyS0 on.
        for (int row : {1, 0}) {
            // visualItemRect is in viewport coordinates, which is why the click below goes to the
            // viewport and not to the list widget itself.
            const QRect r = list->visualItemRect(list->item(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        }
        const Preferences e = f.Edited();
        QVERIFY(e.settings.autoSearchOnStart);
        QVERIFY(e.settings.metricUnits);
        QCOMPARE(e.settings.apertureSpeed, 9);
        // The unplugged port stays; the one deselected goes.
        QCOMPARE(e.portsToIgnore, QStringList({"Gone (ttyUSB7)", "Serial Port (ttyS0)"}));

        // Nothing stored and nothing chosen: still no list at all.
        PreferencesForm empty(Preferences{}, kSystemPorts);
        // The member tests as false when there is no list, which is a different state from a list
        // with no entries. Ports being present on the system must not create one.
        QVERIFY(!empty.Edited().portsToIgnore);
    }

    void assignRefuseAndClear() {
        PreferencesForm f(Stored(), kSystemPorts);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // Attached before any key is sent, so the later counts cover the whole sequence.
        QSignalSpy refused(&f, &PreferencesForm::KeyRefused);
        CustomButton* outFine = Button(f, "btnFocusOutFine");
        QTest::mouseClick(outFine, Qt::LeftButton);
        // A click only puts the button into its waiting state, shown by the bold font; the next
        // key press supplies the value.
        QCOMPARE(f.SelectedButton(), outFine);
        QVERIFY(outFine->font().bold());

        // The modifiers in their fixed order, whichever way they were held.
        QTest::keyClick(outFine, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
        // The flags are passed as Shift then Control, yet the text has Ctrl first.
        QCOMPARE(outFine->text(), QStringLiteral("Ctrl+Shift+Right"));
        // A further key replaces it; keys that are the dialog's own (Return,
        // Escape) or an access key are assigned too, and do not close it.
        for (auto [key, mods, text] : {std::tuple{Qt::Key_Return, Qt::KeyboardModifiers{}, "Return"},
                                       std::tuple{Qt::Key_Escape, Qt::KeyboardModifiers{}, "Escape"},
                                       std::tuple{Qt::Key_F5, Qt::KeyboardModifiers{Qt::AltModifier}, "Alt+F5"}}) {
            // The button is not clicked again between keys, so it must still be waiting after each
            // assignment. The last round leaves Alt+F5, which the checks below build on.
            QTest::keyClick(outFine, key, mods);
            QCOMPARE(outFine->text(), QString::fromLatin1(text));
            QVERIFY(f.isVisible());
        }
        // Punctuation is not assignable and is swallowed.
        QTest::keyClick(outFine, Qt::Key_Comma);
        QCOMPARE(outFine->text(), QStringLiteral("Alt+F5"));
        QCOMPARE(f.SelectedButton(), outFine);
        // An unassignable key is ignored without a signal; KeyRefused is reserved for a key that
        // another function already has.
        QVERIFY(refused.isEmpty());

        // The key of "Aperture Open" beeps and changes nothing.
        QTest::keyClick(outFine, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(refused.count(), 1);
        // The signal carries the refused key as text, in the same form as the captions.
        QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("Ctrl+O"));
        QCOMPARE(outFine->text(), QStringLiteral("Alt+F5"));
        QCOMPARE(Button(f, "btnApertureOpen")->text(), QStringLiteral("Ctrl+O"));

        // A second click on the waiting button ends the wait: keys act on
        // the dialog again.
        QTest::mouseClick(outFine, Qt::LeftButton);
        QVERIFY(!f.SelectedButton());
        QVERIFY(!outFine->font().bold());

        // Clearing a row.
        QTest::mouseClick(Button(f, "btnClearFocusInFine"), Qt::LeftButton);
        // Stored() had "Left" here, so an empty caption proves that the clear button removed it.
        QCOMPARE(Button(f, "btnFocusInFine")->text(), QString());
        const Preferences e = f.Edited();
        QCOMPARE(e.settings.focusInFineString, QString());
        // Neither the refused key, the end of the wait nor clearing another row may disturb the
        // key assigned earlier.
        QCOMPARE(e.settings.focusOutFineString, QStringLiteral("Alt+F5"));
        QCOMPARE(e.settings.apertureOpenString, QStringLiteral("Ctrl+O"));
    }

    void keyboardAlone() {
        PreferencesForm f(Stored(), kSystemPorts);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // Keyboard focus exists only in the active window; without this, focusWidget() could be
        // null in the loop below.
        QApplication::setActiveWindow(&f);
        Control<QWidget>(f, "chkRememberMainWindow")->setFocus(Qt::TabFocusReason);
        // Tab goes down the left column, then the right one, then OK, Cancel.
        QStringList order;
        // The token's buttons wait for a token (none without a server).
        for (int i = 0; i < 30; ++i) {
            // Recorded before Tab is sent, so the starting control is the first entry. The 30
            // rounds cover 29 stops plus the return to the first one; a new tab stop needs both a
            // new name in the list and one more round.
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // The unit buttons take a single stop, at rdoFeet, because Tab enters an exclusive radio
        // group at its checked button.
        QCOMPARE(order, (QStringList{"chkRememberMainWindow",
                                     "chkAutoSearch",
                                     "chkExtendedBaud",
                                     "chkTryLastPort",
                                     "btnFocusInFine",
                                     "btnClearFocusInFine",
                                     "btnFocusOutFine",
                                     "btnClearFocusOutFine",
                                     "btnFocusInCourse",
                                     "btnClearFocusInCourse",
                                     "btnFocusOutCourse",
                                     "btnClearFocusOutCourse",
                                     "btnApertureOpen",
                                     "btnClearApertureOpen",
                                     "btnApertureClose",
                                     "btnClearApertureClose",
                                     "rdoFeet",
                                     "trkApertureSpeed",
                                     "lstPortsToIgnore",
                                     "chkFreeD",
                                     "txtFreeDTarget",
                                     "spnFreeDCamera",
                                     "chkControlServer",
                                     "spnControlPort",
                                     "txtControlAddress",
                                     "chkControlOsc",
                                     "spnControlOscPort",
                                     "btnOK",
                                     "btnCancel",
                                     "chkRememberMainWindow"}));

        // Space selects a shortcut button, the next key is its own, Tab moves
        // on and ends the wait.
        CustomButton* b = Button(f, "btnFocusInCourse");
        b->setFocus(Qt::TabFocusReason);
        QTest::keyClick(b, Qt::Key_Space);
        QCOMPARE(f.SelectedButton(), b);
        // The same key has two meanings: the first Space starts the wait, and the second is taken
        // as the key to assign.
        QTest::keyClick(b, Qt::Key_Space);
        QCOMPARE(b->text(), QStringLiteral("Space"));
        QTest::keyClick(b, Qt::Key_Tab);
        QVERIFY(!f.SelectedButton());
        // Tab is not captured even while the button waits. If it were, a user without a mouse
        // could not leave the button.
        QCOMPARE(QApplication::focusWidget(), Button(f, "btnClearFocusInCourse"));
        // Space on "Clear" clears the row.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(b->text(), QString());

        // The slider and the units with the arrow keys.
        auto* speed = Control<CustomTrackBar>(f, "trkApertureSpeed");
        speed->setFocus(Qt::TabFocusReason);
        QTest::keyClick(speed, Qt::Key_Right);
        // One step up from the stored speed of 4.
        QCOMPARE(speed->Value(), 5);
        auto* feet = Control<CustomRadioButton>(f, "rdoFeet");
        feet->setFocus(Qt::TabFocusReason);
        // The arrow moves the check within the radio group, from feet to metres. The check of
        // metricUnits after Return depends on this.
        QTest::keyClick(feet, Qt::Key_Left);
        QVERIFY(Control<CustomRadioButton>(f, "rdoMeters")->Checked());
        // Space on the current port toggles it.
        auto* list = Control<QListWidget>(f, "lstPortsToIgnore");
        list->setFocus(Qt::TabFocusReason);
        // NoUpdate moves the current row without selecting it, so the selection seen below comes
        // from the Space key alone.
        list->setCurrentRow(2, QItemSelectionModel::NoUpdate);
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(list->item(2)->isSelected());
        // The stored selection must survive, which shows that Space adds to the selection and does
        // not replace it.
        QVERIFY(list->item(1)->isSelected());

        // Return is OK; its value is what the controls show.
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(f.result(), int(QDialog::Accepted));
        QVERIFY(f.Edited().settings.metricUnits);
        // ttyUSB1 and the unplugged ttyUSB7 from the stored list plus the newly selected ttyUSB2.
        // Edited() is read here after the dialog has been accepted, so it must keep working once
        // the dialog is closed.
        QCOMPARE(f.Edited().portsToIgnore->size(), 3);

        // Runs only when the variable names a directory; an ordinary test run writes no picture.
        if (const QString dir = qEnvironmentVariable("TOV_SCREENSHOT_DIR"); !dir.isEmpty()) {
            // A new dialog, since the first has been accepted and its values changed.
            PreferencesForm shot(Stored(), kSystemPorts);
            shot.show();
            QVERIFY(QTest::qWaitForWindowExposed(&shot));
            // Leaves one button waiting so that the picture includes the bold state.
            QTest::mouseClick(Button(shot, "btnFocusInFine"), Qt::LeftButton);
            // The pixel ratio is part of the name, for example preferences-2x.png, so runs at
            // different scales can share a directory.
            QVERIFY(shot.grab().save(dir + QStringLiteral("/preferences-%1x.png").arg(shot.devicePixelRatio())));
        }
    }
};

// Supplies a main() that creates the QApplication the widgets need. The moc include below it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPreferencesForm)
#include "test_preferencesform.moc"
