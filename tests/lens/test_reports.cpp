// Typed reports and their routing: what each report form reads from a line,
// that a form whose value does not read is delivered as nothing, and that a
// line's forms reach their subscribers in order, each type only its own.
#include <QtTest>

#include <string>
#include <vector>

#include "lens/reports.h"

using namespace TOVLensController;

class TestReports : public QObject {
    Q_OBJECT
private slots:
    void readsEachForm();
    void routesByTypeInOrder();
};

void TestReports::readsEachForm() {
    using namespace reports;
    QCOMPARE(std::get<Focus>(*ReportOf(ReportForm::Focus, "%:1a2b")).position, 0x1a2b);
    QVERIFY(!ReportOf(ReportForm::Focus, "%:zz"));
    QCOMPARE(std::get<Flags>(*ReportOf(ReportForm::Flags, "#:2024")).word, 0x2024u);
    QVERIFY(!ReportOf(ReportForm::Flags, "#:"));
    const Aperture a = std::get<Aperture>(*ReportOf(ReportForm::Aperture, "&:30"));
    QVERIFY(a.value.initialised);
    QCOMPARE(a.value.position, 24);
    QVERIFY(!std::get<Aperture>(*ReportOf(ReportForm::Aperture, "&:?")).value.initialised);
    // The UART test keeps the numbers before one that does not read.
    const UartTest u = std::get<UartTest>(*ReportOf(ReportForm::UartTest, "ut:12:x:3"));
    QCOMPARE(u.total, std::optional<int>(12));
    QVERIFY(!u.fails01);
    QCOMPARE(std::get<LensStatus>(*ReportOf(ReportForm::LensStatus, "@:24mm,f40")).line, std::string("@:24mm,f40"));
    QVERIFY(std::holds_alternative<LensRemoved>(*ReportOf(ReportForm::LensDisconnected, "Lens Disconnected")));
}

void TestReports::routesByTypeInOrder() {
    reports::Router router;
    std::vector<std::string> seen;
    router.Subscribe<reports::Flags>(
        [&](const reports::Flags& f) { seen.push_back("lens " + std::to_string(f.word)); });
    router.Subscribe<reports::Focus>(
        [&](const reports::Focus& f) { seen.push_back("focus " + std::to_string(f.position)); });
    router.Subscribe<reports::Flags>([&](const reports::Flags&) { seen.push_back("zoom"); });
    // Lines as the dispatcher delivers them, form by form.
    for (const std::string line : {"%:0010", "#:0002"})
        for (const ReportForm form : ReportFormsOf(line, false))
            if (const auto r = reports::ReportOf(form, line)) router.Deliver(*r);
    QCOMPARE(seen, (std::vector<std::string>{"focus 16", "lens 2", "zoom"}));
    // A report nobody subscribed to goes nowhere.
    seen.clear();
    router.Deliver(reports::LearnComplete{});
    QVERIFY(seen.empty());
}

QTEST_GUILESS_MAIN(TestReports)
#include "test_reports.moc"
