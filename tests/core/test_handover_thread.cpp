// Work handed over to the window's thread: it runs there while the caller
// waits, a failure reaches the caller, and work that is thrown away before it
// ran (its context went away) releases the caller instead of leaving it
// waiting for ever.
#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/handover.h"

using TOVLensController::RunOnThreadOf;

class TestHandOverThread : public QObject {
    Q_OBJECT
private slots:
    void runsOnTheContextsThreadAndWaits() {
        QObject context;
        std::thread::id ranOn;
        int value = 0;
        std::atomic<bool> returned{false};
        bool ok = false;
        std::thread caller([&] {
            ok = RunOnThreadOf(&context, [&] {
                ranOn = std::this_thread::get_id();
                value = 42;
            });
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
        caller.join();
        QVERIFY(ok);
        QCOMPARE(value, 42);
        QVERIFY(ranOn == std::this_thread::get_id());

        // On the context's own thread the work runs at once.
        value = 0;
        QVERIFY(RunOnThreadOf(&context, [&] { value = 7; }));
        QCOMPARE(value, 7);
    }

    void failureReachesTheCaller() {
        QObject context;
        std::atomic<bool> returned{false};
        QString message;
        std::thread caller([&] {
            try {
                RunOnThreadOf(&context, [] { throw std::runtime_error("no port"); });
            } catch (const std::exception& e) {
                message = QString::fromLatin1(e.what());
            }
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
        caller.join();
        QCOMPARE(message, QStringLiteral("no port"));
    }

    void droppedWorkReleasesTheCaller() {
        // Qt throws a queued call away without running it when its context
        // is destroyed first; a filter that eats the call does the same
        // at a moment the test controls.
        struct EatCalls : QObject {
            std::atomic<int> eaten{0};
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() != QEvent::MetaCall) return false;
                ++eaten;
                return true;
            }
        } eater;
        QObject context;
        context.installEventFilter(&eater);
        std::atomic<bool> returned{false};
        std::atomic<bool> ran{false};
        bool ok = false;
        std::thread caller([&] {
            ok = RunOnThreadOf(&context, [&] { ran = true; });
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
        caller.join();
        QCOMPARE(eater.eaten.load(), 1);
        QVERIFY(!ran);
        QVERIFY(ok);
    }
};

QTEST_GUILESS_MAIN(TestHandOverThread)
#include "test_handover_thread.moc"
