// Geometry of the collapsible sections, without a window.
#include <QtTest>

#include "ui/collapselayout.h"

using namespace TOVLensController;

namespace {

// Five sections stacked like the window's, with their caption rows.
std::vector<CollapseSectionGeometry> Designed() {
    // The sizes 148, 70, 108 and 77 are the results sectionSizes() expects for sections 0, 1, 3
    // and 4. All five add up to 537.
    return {
        {4, 6, 6, 148, true},       {176, 176, 176, 70, true}, {268, 268, 268, 134, true},
        {424, 424, 424, 108, true}, {554, 554, 554, 77, true},
    };
}

}  // namespace

class TestCollapseLayout : public QObject {
    Q_OBJECT
private slots:
    void sectionSizes_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("button");
        QTest::addColumn<uint>("size");
        // 166 - 16 = 150, less the 2 kept under the caption, gives 148.
        QTest::newRow("status keeps 2 under its caption") << 0 << 166 << 16 << 148u;
        QTest::newRow("functions") << 1 << 86 << 16 << 70u;
        QTest::newRow("aperture") << 3 << 124 << 16 << 108u;
        // 88 - 16 = 72, and the 5 more make 77; the zoom row below gives 120 + 5 = 125 in the same
        // way.
        QTest::newRow("last gives back 5 more") << 4 << 88 << 16 << 77u;
        QTest::newRow("zoom as last section") << 4 << 136 << 16 << 125u;
        // 10 - 16 is below zero. The result is unsigned, so it has to stop at 0 or it would wrap
        // to a huge height.
        QTest::newRow("never negative") << 0 << 10 << 16 << 0u;
    }
    void sectionSizes() {
        QFETCH(int, index);
        QFETCH(int, control);
        QFETCH(int, button);
        QFETCH(uint, size);
        QCOMPARE(CollapseSectionSize(index, control, button), size);
    }

    void collapsingOneSectionMovesOnlyLaterOnes_data() {
        QTest::addColumn<int>("section");
        for (int i = 0; i < kSectionCount; ++i) QTest::newRow(qPrintable(QStringLiteral("section %1").arg(i))) << i;
    }
    // Compares two layouts of the same sections that differ in one flag. Collapsing section 1, of
    // size 70, moves sections 2 to 4 up by 70, leaves 0 and 1 where they are and cuts the client
    // height from 677 to 607.
    void collapsingOneSectionMovesOnlyLaterOnes() {
        QFETCH(int, section);
        auto sections = Designed();
        const CollapseLayout expanded = ComputeCollapseLayout(sections, 1.0, false);
        sections[section].expanded = false;
        const CollapseLayout collapsed = ComputeCollapseLayout(sections, 1.0, false);
        const int size = static_cast<int>(sections[section].size);
        for (int i = 0; i < kSectionCount; ++i) {
            const int shift = i > section ? size : 0;
            QCOMPARE(collapsed.sections[i].frameY, expanded.sections[i].frameY - shift);
            QCOMPARE(collapsed.sections[i].buttonY, expanded.sections[i].buttonY - shift);
            QCOMPARE(collapsed.sections[i].labelY, expanded.sections[i].labelY - shift);
            // A collapsed section must not change the expanded state of the others.
            QCOMPARE(collapsed.sections[i].expanded, i != section);
        }
        QCOMPARE(collapsed.clientHeight, expanded.clientHeight - size);
        QCOMPARE(collapsed.clientWidth, expanded.clientWidth);
        // Bit i stands for section i: collapsing section 1 clears the 2 in 31 and leaves 29.
        QCOMPARE(collapsed.windowState, 31u & ~(1u << section));
    }

    void designedLayoutWhenAllExpanded() {
        const auto sections = Designed();
        const CollapseLayout layout = ComputeCollapseLayout(sections, 1.0, false);
        for (int i = 0; i < kSectionCount; ++i) {
            // At scale 1 with nothing collapsed, the designed positions come back unchanged.
            QCOMPARE(layout.sections[i].frameY, sections[i].framePosition);
            QCOMPARE(layout.sections[i].buttonY, sections[i].buttonPosition);
        }
        QCOMPARE(layout.windowState, 31u);
        QCOMPARE(layout.clientWidth, 780);
        QCOMPARE(layout.clientHeight, 677);
        // The zoom flag alone adds 48 to the height.
        QCOMPARE(ComputeCollapseLayout(sections, 1.0, true).clientHeight, 725);
    }

    void allCollapsedLeavesCaptionRows() {
        auto sections = Designed();
        int total = 0;
        for (auto& s : sections) {
            s.expanded = false;
            total += static_cast<int>(s.size);
        }
        const CollapseLayout layout = ComputeCollapseLayout(sections, 1.0, false);
        // 677 - 537 leaves 140 for the captions and the space around them.
        QCOMPARE(layout.clientHeight, 677 - total);
        QCOMPARE(layout.windowState, 0u);
        // Every caption row stays below the one before it.
        for (int i = 1; i < kSectionCount; ++i) QVERIFY(layout.sections[i].buttonY > layout.sections[i - 1].buttonY);
    }

    void clientSizeIsTruncatedBeforeTheOffset_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("zoom");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // The expected heights are those with all sections expanded: 677 times the scale, or 725
        // times it with zoom, and the fraction dropped. Rounding would turn 1087.5 into 1088 and
        // fail.
        QTest::newRow("1.25") << 1.25 << false << 975 << 846;      // 846.25
        QTest::newRow("1.5 zoom") << 1.5 << true << 1170 << 1087;  // 1087.5
        QTest::newRow("1.33") << 1.33 << false << 1037 << 900;     // 1037.4, 900.41
    }
    void clientSizeIsTruncatedBeforeTheOffset() {
        QFETCH(double, scale);
        QFETCH(bool, zoom);
        QFETCH(int, width);
        QFETCH(int, height);
        auto sections = Designed();
        sections[2].expanded = false;
        const CollapseLayout layout = ComputeCollapseLayout(sections, scale, zoom);
        QCOMPARE(layout.clientWidth, width);
        // The collapsed size is taken off unscaled: at 1.25 the height is 846 - 134 = 712, whereas
        // a scaled 167.5 would give 678.
        QCOMPARE(layout.clientHeight, height - static_cast<int>(sections[2].size));
    }

    void windowStateBits() {
        QVERIFY(SectionExpandedInWindowState(31, 4));
        // 29 is binary 11101, so only bit 1 among the five is clear.
        QVERIFY(!SectionExpandedInWindowState(29, 1));
        QVERIFY(SectionExpandedInWindowState(29, 2));
        QVERIFY(!SectionExpandedInWindowState(0, 0));
        // All bits of -1 are set, yet a section number of 70 must give false; shifting an int that
        // far is undefined, so the range has to be checked first.
        QVERIFY(!SectionExpandedInWindowState(-1, 70));
    }

    void graphicsScale() {
        // A slider 730 wide means scale 1, so 1095 / 730 = 1.5. A width of 0 falls back to 1
        // instead of shrinking everything to nothing.
        QCOMPARE(GraphicsScaleFromSliderWidth(730), 1.0);
        QCOMPARE(GraphicsScaleFromSliderWidth(1095), 1.5);
        QCOMPARE(GraphicsScaleFromSliderWidth(0), 1.0);
    }
};

// Only numbers are computed, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestCollapseLayout)
#include "test_collapselayout.moc"
