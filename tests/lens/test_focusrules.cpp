// Rules of the focus and zoom sections: the position command with its check
// digit, the keyboard step from the step box and the focus range, the
// shortcut step, and the zoom group's state.
#include <QtTest>

#include "lens/focusrules.h"
#include "lens/zoomrules.h"

// Checks free functions that turn slider values, box text and lens data into commands, steps and
// zoom labels. Qt Test runs a slot ending in _data first, then calls the slot of the same name
// once per row, where QFETCH picks up the columns by name and type. No state is shared between
// rows and no application object is needed, since the functions get their input as arguments. A
// new case is therefore one more row, and a renamed column has to be renamed in both slots.
class TestFocusRules : public QObject {
    Q_OBJECT
private slots:
    void positionCommand_data();
    void positionCommand();
    void fineStep_data();
    void fineStep();
    void shortcutStaysInRange();
    void zoomGroup_data();
    void zoomGroup();
};

// The digit after the comma is the XOR of the four hex digits: 3fff gives 3^f^f^f = c, beef gives
// b^e^e^f = 4. Clamping comes before it, so 70000 is sent as ffff with digit 0. Focus ends at
// 16383, zoom at 65535.
void TestFocusRules::positionCommand_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("command");
    QTest::newRow("focus 0") << "eh" << 0 << "eh0000,0";
    QTest::newRow("focus maximum") << "eh" << 16383 << "eh3fff,c";
    QTest::newRow("focus 2000 hex") << "eh" << 0x2000 << "eh2000,2";
    QTest::newRow("focus 1234 hex") << "eh" << 0x1234 << "eh1234,4";
    QTest::newRow("digits cancel out") << "eh" << 0x0f0f << "eh0f0f,0";
    QTest::newRow("zoom maximum") << "zh" << 65535 << "zhffff,0";
    QTest::newRow("zoom lower-case digits") << "zh" << 0xbeef << "zhbeef,4";
    QTest::newRow("below range clamps") << "eh" << -5 << "eh0000,0";
    QTest::newRow("above range clamps") << "zh" << 70000 << "zhffff,0";
}

void TestFocusRules::positionCommand() {
    QFETCH(QString, prefix);
    QFETCH(int, value);
    QFETCH(QString, command);
    // The prefix column only selects the function; the prefix each function writes is checked
    // through the expected command.
    const std::string sent = prefix == QLatin1String("eh") ? FocusCommand(value) : ZoomCommand(value);
    QCOMPARE(QString::fromStdString(sent), command);
}

// With a usable range the step is the box number x 16383 / (fmax - fmin), rounded: here 8292 - 100
// = 8192 counts, so 5 gives 9.9994 and becomes 10.
void TestFocusRules::fineStep_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("corrected");  // "" when the box keeps its text
    QTest::addColumn<int>("step");
    const QString r8192 = QStringLiteral("fmin:100 fmax:8292 current:400");
    QTest::newRow("8192 counts, step 1") << "1" << r8192 << "" << 2;
    QTest::newRow("8192 counts, step 5") << "5" << r8192 << "" << 10;
    // 16383 / 16383 x 2.5 = 2.5: halves go to the even neighbour.
    QTest::newRow("half rounds down to even") << "2.5"
                                              << "fmin:0 fmax:16383"
                                              << "" << 2;
    QTest::newRow("half rounds up to even") << "3.5"
                                            << "fmin:0 fmax:16383"
                                            << "" << 4;
    // In rows with a corrected text the step column is a filler, because fineStep() compares the
    // step only when nothing was corrected.
    QTest::newRow("step 250 is cut to 200") << "250" << r8192 << "200" << 1;
    QTest::newRow("step 200 stays") << "200" << r8192 << "" << 400;
    QTest::newRow("zero becomes 1") << "0" << r8192 << "1" << 1;
    QTest::newRow("negative becomes 1") << "-3" << r8192 << "1" << 1;
    QTest::newRow("not a number: step 1") << "abc" << r8192 << "" << 1;
    QTest::newRow("empty box: step 1") << "" << r8192 << "" << 1;
    // No range text differs from an unusable one: here the number itself is the step, cut to 7,
    // while a text without a usable fmin and fmax falls back to step 1.
    QTest::newRow("no range: the number truncated") << "7.9"
                                                    << ""
                                                    << "" << 7;
    QTest::newRow("no range: half a count is 0") << "0.5"
                                                 << ""
                                                 << "" << 0;
    QTest::newRow("range 0: step 1") << "5"
                                     << "fmin:300 fmax:300"
                                     << "" << 1;
    QTest::newRow("error answer: step 1") << "5"
                                          << "ERR21"
                                          << "" << 1;
    QTest::newRow("fmax missing: step 1") << "5"
                                          << "fmin:300"
                                          << "" << 1;
}

void TestFocusRules::fineStep() {
    QFETCH(QString, text);
    QFETCH(QString, range);
    QFETCH(QString, corrected);
    QFETCH(int, step);
    const FineFocusStep r = ComputeFineFocusStep(text, range);
    // value_or turns "no correction" into an empty string, which is how the rows mark a box that
    // keeps its text.
    QCOMPARE(r.correctedText.value_or(QString()), corrected);
    if (corrected.isEmpty()) QCOMPARE(r.step, step);
    // A corrected box text computes its own step when it comes back.
    if (!corrected.isEmpty()) QCOMPARE(ComputeFineFocusStep(corrected, range).correctedText.has_value(), false);
}

void TestFocusRules::shortcutStaysInRange() {
    // Fine focus-in at 3 with a step of 5 stops at 0.
    QCOMPARE(StepWithin(3, -5, 0, 16383), 0);
    // 16380 + 50 = 16430 lies past the end and stops at 16383.
    QCOMPARE(StepWithin(16380, 50, 0, 16383), 16383);
    QCOMPARE(StepWithin(100, -50, 0, 16383), 50);
}

// Bit 0x2000 of the flags must be set and the two ends must differ for the group to be enabled.
// The focal lengths replace the words Wide and Tele when it is enabled and both ends are known;
// with one end missing it stays enabled but keeps the words.
void TestFocusRules::zoomGroup_data() {
    QTest::addColumn<QString>("minZoom");
    QTest::addColumn<QString>("maxZoom");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("wide");
    QTest::addColumn<QString>("tele");
    QTest::newRow("power zoom allowed") << "18mm"
                                        << "135mm" << 0x2000u << true << "18mm"
                                        << "135mm";
    QTest::newRow("other bits do not matter") << "18mm"
                                              << "135mm" << 0x2024u << true << "18mm"
                                              << "135mm";
    QTest::newRow("bit clear") << "18mm"
                               << "135mm" << 0x0024u << false << "Wide"
                               << "Tele";
    // Equal ends leave nothing to zoom, so the group is off although 0xffff has bit 0x2000 set.
    QTest::newRow("prime, whatever the flags") << "50mm"
                                               << "50mm" << 0xffffu << false << "Wide"
                                               << "Tele";
    QTest::newRow("nothing known") << ""
                                   << "" << 0x2000u << false << "Wide"
                                   << "Tele";
    QTest::newRow("one end unknown") << "18mm"
                                     << "" << 0x2000u << true << "Wide"
                                     << "Tele";
}

void TestFocusRules::zoomGroup() {
    QFETCH(QString, minZoom);
    QFETCH(QString, maxZoom);
    QFETCH(uint, flags);
    QFETCH(bool, enabled);
    QFETCH(QString, wide);
    QFETCH(QString, tele);
    const ZoomGroupState s = ZoomGroupStateFor(minZoom, maxZoom, flags);
    QCOMPARE(s.enabled, enabled);
    QCOMPARE(s.wide, wide);
    QCOMPARE(s.tele, tele);
}

QTEST_APPLESS_MAIN(TestFocusRules)
#include "test_focusrules.moc"
