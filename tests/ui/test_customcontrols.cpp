// CustomButton, CustomCheckBox and CustomRadioButton keep the behaviour of the
// toolkit's buttons (click anywhere on the control including its label,
// keyboard activation, disabled state, radio exclusivity) while drawing
// themselves; and Click / CheckedChanged fire as the window code expects.

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

#include "ui/customcontrols.h"

namespace {

// Travels through the data tables as an int and is cast back with Kind(kind).
enum Kind { Button, CheckBox, Radio };

// Builds one of the three controls behind their common base class, so one test body serves them
// all. The caller owns the result although it also has a parent: declared after the parent, it is
// destroyed first and takes itself off the parent's child list, so it is not deleted twice.
std::unique_ptr<QAbstractButton> Make(Kind kind, const QString& text, QWidget* parent) {
    switch (kind) {
        case Button: {
            auto b = std::make_unique<CustomButton>(text, parent);
            // Makes the button toggle like the other two, which the checks on isChecked() rely on;
            // plainButtonClick() covers the button without this.
            b->setCheckable(true);
            return b;
        }
        case CheckBox:
            return std::make_unique<CustomCheckBox>(text, parent);
        case Radio:
            return std::make_unique<CustomRadioButton>(text, parent);
    }
    // Reached only with a value outside the enum.
    return nullptr;
}

// The added signals, whatever the concrete class.
struct Spies {
    // A QSignalSpy cannot be copied, so pointers are used to return the pair from Spy().
    std::unique_ptr<QSignalSpy> click;
    std::unique_ptr<QSignalSpy> checkedChanged;
};

// Click and CheckedChanged belong to the concrete classes, not to QAbstractButton, hence the
// casts. `kind` must be the one `b` was made with, because static_cast does not check it.
Spies Spy(Kind kind, QAbstractButton* b) {
    Spies s;
    switch (kind) {
        case Button:
            s.click = std::make_unique<QSignalSpy>(static_cast<CustomButton*>(b), &CustomButton::Click);
            s.checkedChanged =
                std::make_unique<QSignalSpy>(static_cast<CustomButton*>(b), &CustomButton::CheckedChanged);
            break;
        case CheckBox:
            s.click = std::make_unique<QSignalSpy>(static_cast<CustomCheckBox*>(b), &CustomCheckBox::Click);
            s.checkedChanged =
                std::make_unique<QSignalSpy>(static_cast<CustomCheckBox*>(b), &CustomCheckBox::CheckedChanged);
            break;
        case Radio:
            s.click = std::make_unique<QSignalSpy>(static_cast<CustomRadioButton*>(b), &CustomRadioButton::Click);
            s.checkedChanged =
                std::make_unique<QSignalSpy>(static_cast<CustomRadioButton*>(b), &CustomRadioButton::CheckedChanged);
            break;
    }
    return s;
}

// Renders the widget without needing it on screen. The fixed pixel format makes images comparable
// with each other and with a QRgb.
QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Looks for an exact match, so the blended pixels at the edges of smoothed text do not count.
bool HasColour(const QImage& img, QRgb colour) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == colour) return true;
    return false;
}

}  // namespace

class TestCustomControls : public QObject {
    Q_OBJECT

private slots:
    // Also supplies the rows for sizeHintFitsText() and drawnFromPalette().
    void clickAndChecked_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("button") << int(Button);
        QTest::newRow("check box") << int(CheckBox);
        QTest::newRow("radio button") << int(Radio);
    }
    void clickAndChecked() {
        QFETCH(int, kind);
        QWidget parent;
        auto b = Make(Kind(kind), "Allow Control", &parent);
        // At the size hint the label reaches close to the right edge, so the click 3 pixels from
        // that edge lands at its far end.
        b->resize(b->sizeHint());
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        Spies s = Spy(Kind(kind), b.get());

        // A click on the far end of the label counts, not only on the indicator.
        QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(b->width() - 3, b->height() / 2));
        QCOMPARE(s.click->count(), 1);
        QCOMPARE(s.checkedChanged->count(), 1);
        QVERIFY(b->isChecked());

        // Programmatic changes report CheckedChanged but are not clicks.
        b->setChecked(false);
        QCOMPARE(s.checkedChanged->count(), 2);
        QCOMPARE(s.click->count(), 1);
        // SetChecked() is called through the concrete class, so the pointer has to be cast to the
        // right one.
        if (kind == Button)
            static_cast<CustomButton*>(b.get())->SetChecked(true);
        else if (kind == CheckBox)
            static_cast<CustomCheckBox*>(b.get())->SetChecked(true);
        else
            static_cast<CustomRadioButton*>(b.get())->SetChecked(true);
        QVERIFY(b->isChecked());
        // One change from the mouse click, one from setChecked(false) and one from
        // SetChecked(true).
        QCOMPARE(s.checkedChanged->count(), 3);

        // Keyboard activation still works.
        b->setChecked(false);
        b->setFocus();
        QTest::keyClick(b.get(), Qt::Key_Space);
        QCOMPARE(s.click->count(), 2);
        QVERIFY(b->isChecked());

        // Disabled: nothing happens; outside the control: nothing happens.
        b->setChecked(false);
        // Taken after unchecking, so whatever is added later could only come from the disabled
        // control.
        const int clicks = s.click->count();
        b->setEnabled(false);
        QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(3, b->height() / 2));
        QCOMPARE(s.click->count(), clicks);
        QVERIFY(!b->isChecked());
    }

    // The two buttons exclude each other because they share a parent; no button group is set up.
    void radioButtonsAreExclusive() {
        QWidget parent;
        CustomRadioButton a("Metres", &parent);
        CustomRadioButton b("Feet", &parent);
        a.SetChecked(true);
        // The spies start after `a` is checked, so its single change is the unchecking caused by
        // `b`.
        QSignalSpy aChanged(&a, &CustomRadioButton::CheckedChanged);
        QSignalSpy bChanged(&b, &CustomRadioButton::CheckedChanged);
        b.click();
        QVERIFY(b.Checked());
        QVERIFY(!a.Checked());
        QCOMPARE(aChanged.count(), 1);
        QCOMPARE(bChanged.count(), 1);
    }

    // Without setCheckable() a click has no state to change: the mouse click and the call to
    // click() both report Click, and CheckedChanged stays silent.
    void plainButtonClick() {
        CustomButton b("Find TOV Device");
        QSignalSpy click(&b, &CustomButton::Click);
        QSignalSpy changed(&b, &CustomButton::CheckedChanged);
        b.resize(b.sizeHint());
        QTest::mouseClick(&b, Qt::LeftButton);
        b.click();
        QCOMPARE(click.count(), 2);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!b.Checked());
    }

    // Size hints leave room for the whole text, so the owner can size controls
    // from them at any font size.
    void sizeHintFitsText_data() { clickAndChecked_data(); }
    void sizeHintFitsText() {
        QFETCH(int, kind);
        // Two sizes show that the hint follows the font in use and is not a fixed number.
        for (int pointSize : {8, 14}) {
            QWidget parent;
            QFont f = parent.font();
            f.setPointSize(pointSize);
            // Set on the parent before the controls exist, so they inherit the same font that `fm`
            // measures.
            parent.setFont(f);
            auto shortOne = Make(Kind(kind), "OK", &parent);
            auto longOne = Make(Kind(kind), "Learn Focus Scale and more", &parent);
            const QFontMetrics fm(f);
            QVERIFY(longOne->sizeHint().width() >= fm.horizontalAdvance(longOne->text()));
            QVERIFY(longOne->sizeHint().width() > shortOne->sizeHint().width());
            QVERIFY(longOne->sizeHint().height() >= fm.height());
        }
    }

    // Drawn from the palette: the label uses the palette's text colour, the
    // disabled look uses the disabled colour, and checked differs from unchecked.
    void drawnFromPalette_data() { clickAndChecked_data(); }
    void drawnFromPalette() {
        QFETCH(int, kind);
        QWidget parent;
        auto b = Make(Kind(kind), "WWWW", &parent);
        QPalette pal = b->palette();
        const QColor activeText(0, 160, 0);
        const QColor disabledText(160, 0, 160);
        // Both text roles are set so that the test does not depend on which one a control draws
        // with. The inactive group is needed too, since the window is never shown and so is not
        // active.
        for (auto role : {QPalette::WindowText, QPalette::ButtonText}) {
            pal.setColor(QPalette::Active, role, activeText);
            pal.setColor(QPalette::Inactive, role, activeText);
            pal.setColor(QPalette::Disabled, role, disabledText);
        }
        b->setPalette(pal);
        QFont f = b->font();
        // Large bold letters have strokes thick enough to hold pixels of the pure text colour,
        // which HasColour() needs.
        f.setPointSize(16);
        f.setBold(true);
        b->setFont(f);
        b->resize(b->sizeHint());

        const QImage unchecked = Grab(b.get());
        QVERIFY(HasColour(unchecked, activeText.rgb()));
        QVERIFY(!HasColour(unchecked, disabledText.rgb()));
        b->setChecked(true);
        // The same size and text as before, so a difference can only come from the checked look.
        QVERIFY(Grab(b.get()) != unchecked);
        b->setEnabled(false);
        const QImage disabled = Grab(b.get());
        QVERIFY(HasColour(disabled, disabledText.rgb()));
        // The control is still checked here, so its mark must not keep the active colour either.
        QVERIFY(!HasColour(disabled, activeText.rgb()));
    }
};

// Widgets, fonts and grabbing need a full QApplication.
QTEST_MAIN(TestCustomControls)
#include "test_customcontrols.moc"
