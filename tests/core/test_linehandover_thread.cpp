// Received lines queued for the main thread: the delivery thread never waits
// for it, lines reach the handler in the order received, and under a flood
// only reports that a newer one of their kind replaces are coalesced.
#include <QtTest>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/linehandover.h"

using TOVLensController::LineHandOver;

namespace {

// True when `handled` is `sent` with some lines left out, in the same order.
bool InOrder(const std::vector<std::string>& handled, const std::vector<std::string>& sent) {
    auto it = sent.begin();
    for (const auto& line : handled) {
        it = std::find(it, sent.end(), line);
        if (it == sent.end()) return false;
        ++it;
    }
    return true;
}

}  // namespace

class TestLineHandOver : public QObject {
    Q_OBJECT
private slots:
    void aFloodWhileTheMainThreadIsBusyKeepsEveryOtherLine();
    void linesBelowTheFloodMarkAreAllHandled();
};

void TestLineHandOver::aFloodWhileTheMainThreadIsBusyKeepsEveryOtherLine() {
    QObject context;
    std::vector<std::string> handled;
    std::vector<std::string> logged;
    LineHandOver lines(
        context, [&](const std::string& l) { handled.push_back(l); },
        [&](const std::string& t, int) { logged.push_back(t); });

    // Focus, aperture and status reports with a flags report, an attach line
    // and the learn's end among them, sent while this thread handles nothing.
    std::vector<std::string> sent;
    for (int i = 0; i < 3000; ++i) {
        sent.push_back("%:" + std::to_string(1000 + i));
        if (i % 3 == 0) sent.push_back("&:" + std::to_string(10 + i % 7));
        if (i % 5 == 0) sent.push_back("@:24.0,5.6");
        if (i % 400 == 0) sent.push_back("#:00" + std::to_string(10 + i / 400));
        if (i == 1500) sent.push_back("Lens Connected");
        if (i == 2000) sent.push_back("DONE:LA");
    }
    std::thread delivery([&] {
        for (const auto& l : sent) lines.Push(l);
    });
    // The delivery thread gets through the whole flood without this thread.
    delivery.join();
    QVERIFY(lines.Pending() < sent.size());
    QVERIFY(lines.Coalesced() > 0);

    QTRY_COMPARE(lines.Pending(), size_t(0));
    QVERIFY(InOrder(handled, sent));
    for (const auto& l : sent) {
        const bool replaceable = l.rfind("%:", 0) == 0 || l.rfind("&:", 0) == 0 || l.rfind("@:", 0) == 0;
        if (!replaceable) QVERIFY2(std::count(handled.begin(), handled.end(), l) == 1, l.c_str());
    }
    // A report is never replaced across a line of another kind: what the
    // focus was just before an attach or the learn's end is seen before it.
    std::string lastFocus;
    for (const auto& l : sent) {
        if (l.rfind("%:", 0) == 0) lastFocus = l;
        if (l == "Lens Connected" || l == "DONE:LA") {
            const auto at = std::find(handled.begin(), handled.end(), l);
            QVERIFY(std::find(handled.begin(), at, lastFocus) != at);
        }
    }
    QCOMPARE(handled.back(), sent.back());
    QCOMPARE(handled.size() + lines.Coalesced(), sent.size());
    QCOMPARE(lines.Dropped(), uint64_t(0));

    // The end: nothing more is handled, and the log tells what was coalesced.
    lines.Stop();
    lines.Push("%:1");
    QCoreApplication::processEvents();
    QCOMPARE(handled.back(), sent.back());
    QCOMPARE(logged.size(), size_t(1));
}

void TestLineHandOver::linesBelowTheFloodMarkAreAllHandled() {
    QObject context;
    std::vector<std::string> handled;
    LineHandOver lines(
        context, [&](const std::string& l) { handled.push_back(l); }, [](const std::string&, int) {});
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) sent.push_back("%:" + std::to_string(i));
    std::thread delivery([&] {
        for (const auto& l : sent) lines.Push(l);
    });
    delivery.join();
    QTRY_COMPARE(handled.size(), sent.size());
    QCOMPARE(handled, sent);
}

QTEST_GUILESS_MAIN(TestLineHandOver)
#include "test_linehandover_thread.moc"
