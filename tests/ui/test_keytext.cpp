// The key text of a key press, as shortcuts are stored and compared.
#include <QtTest>

#include <QKeyEvent>

#include "ui/keytext.h"

using namespace TOVLensController;

// Checks how a key and its modifiers become shortcut text, and how a native key code becomes a
// digit key. QTest calls keyText_data to fill a table and then keyText once per row, which sends
// the row through both overloads of GetStringForKeypress. The digit row is checked by direct calls
// to DigitRowKey. The tests share no state, so their order does not matter.
class TestKeyText : public QObject {
    Q_OBJECT
private slots:
    void keyText_data();
    void keyText();
    void shiftedDigitRowByPosition();
};

void TestKeyText::keyText_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    // Held as int because the modifiers column is int, and QTest rejects a row value whose type
    // differs from its column.
    const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier, pad = Qt::KeypadModifier;
    QTest::newRow("Ctrl+Shift+Left") << int(Qt::Key_Left) << (shift | ctrl) << "Ctrl+Shift+Left";
    QTest::newRow("all three in fixed order") << int(Qt::Key_D) << (alt | shift | ctrl) << "Ctrl+Shift+Alt+D";
    QTest::newRow("letter as capital") << int(Qt::Key_Q) << 0 << "Q";
    QTest::newRow("main digit") << int(Qt::Key_5) << alt << "Alt+5";
    QTest::newRow("zero") << int(Qt::Key_0) << 0 << "0";
    QTest::newRow("number pad digit") << int(Qt::Key_4) << pad << "NumPad4";
    QTest::newRow("number pad with Ctrl") << int(Qt::Key_8) << (pad | ctrl) << "Ctrl+NumPad8";
    // The keypad flag decides the name: Key_Plus is "Add" with it, but gives no text in the row
    // further down without it.
    QTest::newRow("number pad plus") << int(Qt::Key_Plus) << pad << "Add";
    QTest::newRow("number pad enter") << int(Qt::Key_Enter) << pad << "Return";
    // The NumPad prefix belongs to digits, so a navigation key from the pad keeps its plain name.
    QTest::newRow("number pad without Num Lock") << int(Qt::Key_Home) << pad << "Home";
    QTest::newRow("F1") << int(Qt::Key_F1) << 0 << "F1";
    QTest::newRow("F12 with Shift") << int(Qt::Key_F12) << shift << "Shift+F12";
    QTest::newRow("page up") << int(Qt::Key_PageUp) << 0 << "PageUp";
    QTest::newRow("page down") << int(Qt::Key_PageDown) << ctrl << "Ctrl+PageDown";
    QTest::newRow("Shift+Tab names Tab") << int(Qt::Key_Backtab) << shift << "Shift+Tab";
    QTest::newRow("space") << int(Qt::Key_Space) << 0 << "Space";
    QTest::newRow("comma") << int(Qt::Key_Comma) << 0 << "";
    // A key without a name empties the whole text; the result is not a bare "Ctrl+".
    QTest::newRow("comma with Ctrl") << int(Qt::Key_Comma) << ctrl << "";
    QTest::newRow("main plus is punctuation") << int(Qt::Key_Plus) << shift << "";
    QTest::newRow("shifted digit symbol") << int(Qt::Key_Percent) << shift << "";
    QTest::newRow("Shift alone") << int(Qt::Key_Shift) << shift << "";
    QTest::newRow("Ctrl alone") << int(Qt::Key_Control) << ctrl << "";
    QTest::newRow("Alt alone") << int(Qt::Key_Alt) << alt << "";
    QTest::newRow("Meta alone") << int(Qt::Key_Meta) << 0 << "";
    QTest::newRow("unknown key") << int(Qt::Key_unknown) << 0 << "";
}

void TestKeyText::keyText() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QCOMPARE(GetStringForKeypress(key, Qt::KeyboardModifiers(modifiers)), text);
    // A key event says the same, whatever else it carries.
    const QKeyEvent e(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(GetStringForKeypress(e), text);
}

void TestKeyText::shiftedDigitRowByPosition() {
    // Codes 10 to 19 run along the row as 1 to 9 and then 0, so 14 is the fifth key. A result of 0
    // means no digit key, which is also the answer for a platform such as offscreen.
    QCOMPARE(DigitRowKey(14, QStringLiteral("xcb")), int(Qt::Key_5));
    QCOMPARE(DigitRowKey(10, QStringLiteral("wayland")), int(Qt::Key_1));
    QCOMPARE(DigitRowKey(19, QStringLiteral("xcb")), int(Qt::Key_0));
    QCOMPARE(DigitRowKey(20, QStringLiteral("xcb")), 0);  // the minus key
    QCOMPARE(DigitRowKey(14, QStringLiteral("offscreen")), 0);
}

QTEST_MAIN(TestKeyText)
#include "test_keytext.moc"
