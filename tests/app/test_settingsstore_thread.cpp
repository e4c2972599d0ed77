// Several writers on one settings file at once (two instances of the
// program, here threads with a store each): no write may lose another's entries.
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/settings.h"

// Runs four threads that each write six focus presets through their own Prefs::Store on one shared
// file, then reads the file with a fresh store and expects all 24 entries. Failures inside the
// threads are collected and judged only after the join.
class TestSettingsStoreThreads : public QObject {
    Q_OBJECT
private slots:
    void concurrentWritersLoseNothing() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("settings.ini");
        constexpr int kWriters = 4;
        constexpr int kWrites = 6;
        std::atomic<int> failedWrites{0};
        std::mutex whyLock;
        QStringList why;
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                // Built inside the thread, so no store object is shared and the writers meet only
                // at the file.
                Prefs::Store store(path);
                for (int i = 0; i < kWrites; ++i) {
                    store.StoreFocusPreset(QString("UserFocus:>W%1_Lens %2<").arg(w).arg(i), QString::number(i + 1));
                    if (!store.WriteSettings()) {
                        ++failedWrites;
                        // The counter is atomic, but QStringList is not, so appending the reason
                        // needs the lock.
                        std::lock_guard lock(whyLock);
                        why << store.WriteError();
                    }
                }
            });
        }
        for (auto& t : writers) t.join();
        QVERIFY2(failedWrites.load() == 0, qPrintable(why.join(QLatin1String("; "))));
        const auto presets = Prefs::Store(path).RetrieveFocusPresetsCollection().value_or(QStringList());
        QCOMPARE(presets.size(), kWriters * kWrites);
        // A preset comes back as its name followed by its value, so writer 0's first entry reads
        // "UserFocus:>W0_Lens 0<1".
        for (int w = 0; w < kWriters; ++w)
            for (int i = 0; i < kWrites; ++i)
                QVERIFY(presets.contains(QString("UserFocus:>W%1_Lens %2<%3").arg(w).arg(i).arg(i + 1)));
    }
};

QTEST_GUILESS_MAIN(TestSettingsStoreThreads)
#include "test_settingsstore_thread.moc"
