// Rules of the presets: their keys and values, and finding a preset in the
// store's lists (entries are key immediately followed by value).
#include <QtTest>

#include "lens/presetrules.h"

class TestPresetRules : public QObject {
    Q_OBJECT
private slots:
    void keysAndValues();
    void findPreset_data();
    void findPreset();
    void readKeepsWhatIsMissing();
};

void TestPresetRules::keysAndValues() {
    const QString name = PresetKeyName(QStringLiteral("12345"), QStringLiteral("EF 50mm"));
    QCOMPARE(FocusPresetKey(name), QStringLiteral("UserFocus:>12345_EF 50mm<"));
    QCOMPARE(AperturePresetKey(name), QStringLiteral("UserAperture:>12345_EF 50mm<"));
    // Position 0 stores 1: a stored value is never 0.
    QCOMPARE(PresetValue(0), QStringLiteral("1"));
    QCOMPARE(PresetValue(16383), QStringLiteral("16384"));
}

void TestPresetRules::findPreset_data() {
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("lens");
    QTest::addColumn<int>("preset");  // -1: none
    const QString k50 = QStringLiteral("UserFocus:>7_EF 50mm<");
    QTest::newRow("found") << QStringList{k50 + "101"} << "EF 50mm" << 101;
    QTest::newRow("first of several") << QStringList{"UserFocus:>7_EF 85mm<5", k50 + "9"} << "EF 50mm" << 9;
    // "EF 50mm" begins "EF 50mm f/1.8", but the key's "<" keeps them apart.
    QTest::newRow("prefix of another lens") << QStringList{"UserFocus:>7_EF 50mm f/1.8<44"} << "EF 50mm" << -1;
    QTest::newRow("longer name not found by shorter") << QStringList{k50 + "3"} << "EF 50mm f/1.8" << -1;
    QTest::newRow("other adapter") << QStringList{"UserFocus:>8_EF 50mm<12"} << "EF 50mm" << -1;
    // The first entry of the key decides, also when it cannot be read.
    QTest::newRow("unreadable first") << QStringList{k50 + "x1", k50 + "5"} << "EF 50mm" << -1;
    QTest::newRow("negative") << QStringList{k50 + "-5"} << "EF 50mm" << -1;
    QTest::newRow("empty value") << QStringList{k50} << "EF 50mm" << -1;
}

void TestPresetRules::findPreset() {
    QFETCH(QStringList, list);
    QFETCH(QString, lens);
    QFETCH(int, preset);
    const auto got = FindPreset(list, FocusPresetKey(PresetKeyName(QStringLiteral("7"), lens)));
    QCOMPARE(got.has_value() ? int(*got) : -1, preset);
}

void TestPresetRules::readKeepsWhatIsMissing() {
    LensPreset p;
    p.focus = 77;
    p.aperture = 5;
    const QStringList apertures{QStringLiteral("UserAperture:>EF 50mm<3")};
    // The older key form: the lens name alone. No focus list at all.
    QVERIFY(ReadLensPresets(QStringLiteral("EF 50mm"), std::nullopt, apertures, p));
    QCOMPARE(p.focus, 77u);
    QCOMPARE(p.aperture, 3u);
    LensPreset untouched;
    untouched.focus = 9;
    QVERIFY(!ReadLensPresets(QString(), QStringList{QStringLiteral("UserFocus:><1")}, apertures, untouched));
    QCOMPARE(untouched.focus, 9u);
}

QTEST_GUILESS_MAIN(TestPresetRules)
#include "test_presetrules.moc"
