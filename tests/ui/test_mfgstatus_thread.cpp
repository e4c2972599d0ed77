// The manufacturing status window takes lines from any thread: commas show
// as tabs, every line arrives whole, and the text box is only touched on the
// window's own thread.
#include <QtTest>

#include <QTextEdit>

#include <atomic>
#include <thread>
#include <vector>

#include "ui/mfgstatus.h"

using TOVLensController::MFGStatus;

class TestMFGStatusThread : public QObject {
    Q_OBJECT
private slots:
    void windowAndFirstLine() {
        MFGStatus status;
        QCOMPARE(status.windowTitle(), QStringLiteral("Manufacturing Test Script Status"));
        QVERIFY(status.txtOutput->isReadOnly());
        QVERIFY(status.Text().isEmpty());
        status.PostString(QStringLiteral("a,b"));
        QCOMPARE(status.Text(), QStringLiteral("a\tb\n"));
    }

    void linesFromOtherThreads() {
        MFGStatus status;
        constexpr int kThreads = 4;
        constexpr int kLines = 50;
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&status, &finished, t] {
                for (int i = 0; i < kLines; ++i)
                    status.PostString(QStringLiteral("Time: x,Serial #: %1,Port:p%2").arg(i).arg(t));
                ++finished;
            });
        }
        // The hand-over waits for this thread to run the posted calls.
        QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kThreads, 10000);
        for (auto& th : threads) th.join();

        const QStringList lines = status.Text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), kThreads * kLines);
        std::vector<int> next(kThreads, 0);
        for (const QString& line : lines) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            QCOMPARE(fields.size(), 3);
            QCOMPARE(fields[0], QStringLiteral("Time: x"));
            const int t = fields[2].mid(6).toInt();
            // Each thread's lines keep their order.
            QCOMPARE(fields[1], QStringLiteral("Serial #: %1").arg(next[t]++));
        }
    }
};

QTEST_MAIN(TestMFGStatusThread)
#include "test_mfgstatus_thread.moc"
