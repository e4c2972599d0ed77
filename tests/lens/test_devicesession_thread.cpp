// The device connection's controller against the simulated adapter, with a
// host that only records: the identity is a value that another thread reads
// while the main thread is busy, and what the host is asked to show is that
// value.
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>

#include "core/handover.h"
#include "device/serialcomms.h"
#include "lens/devicesession.h"
#include "tests/support/forkedsim.h"

using namespace TOVLensController;

namespace {

// Records what the connection shows; runs hand-overs on the test's thread.
class RecordingHost : public DeviceSessionHost {
public:
    std::function<void()> onDetectLens;
    DeviceIdentity shown;  // the texts as the boxes would hold them
    int lensDetections = 0;
    QObject context;

    void RunOnMainThread(const std::function<void()>& work) override { RunOnThreadOf(&context, work); }
    void PostToMainThread(std::function<void()> work) override { PostToThreadOf(&context, std::move(work)); }
    void Repaint() override {}
    void ShowIdentity(const DeviceIdentity& id, int parts) override {
        if (parts & Connection) {
            shown.port = id.port;
            shown.baud = id.baud;
        }
        if (parts & Revisions) {
            shown.hwRev = id.hwRev;
            shown.bootloaderRev = id.bootloaderRev;
            shown.serialNumber = id.serialNumber;
        }
        if (parts & UnitText) shown.libraryText = id.libraryText;
    }
    void SetTitle(const std::string&) override {}
    void ShowConnectionState(const ConnectionState&) override {}
    void ShowLegacyOnlyMessage() override {}
    void ForgetLens() override {}
    void ClearLensReadouts() override {}
    void StopLensProcessing() override {}
    void DetectLens() override {
        ++lensDetections;
        if (onDetectLens) onDetectLens();
    }
    void SetPollRateForBaud(int) override {}
    void HandOverLine(const std::string&) override {}
    bool ZoomShown() const override { return false; }
    void LayOutSections(bool) override {}
    std::string RunCommandLineActions(const std::vector<std::string>&, bool) override { return {}; }
    void RunChainScan(std::function<void()> ended) override { ended(); }
    void ReidentifyLater() override {}
    void SearchAgainLater() override {}
};

}  // namespace

class TestDeviceSessionThread : public QObject {
    Q_OBJECT
private slots:
    void identityIsReadWhileTheMainThreadIsBusy() {
        ForkedSim sim;
        std::string error;
        QVERIFY2(sim.Start({"--library-version", "19y", "--hw-version", "4.2", "--serial", "31415",
                            "--bootloader-version", "45"},
                           5000, &error),
                 error.c_str());
        SerialComms engine;
        engine.Initialize([] { QCoreApplication::processEvents(); });
        auto host = std::make_unique<RecordingHost>();
        RecordingHost& w = *host;
        DeviceSession session(std::make_unique<SerialCommsLink>([&]() -> SerialComms& { return engine; }),
                              std::move(host));
        const int token = engine.SubscribeSerialEvent(
            [&](LinkEvent code, const std::string& text) { session.HandleSerialEvent(code, text); });

        // Lens detection runs on the main thread in the middle of the
        // identification; another thread asks for the identity meanwhile. A
        // read that needed the main thread would wait for it to finish.
        std::future_status status = std::future_status::deferred;
        DeviceIdentity seen;
        w.onDetectLens = [&] {
            auto reader = std::async(std::launch::async, [&] { return session.Identity(); });
            status = reader.wait_for(std::chrono::seconds(5));
            if (status == std::future_status::ready) seen = reader.get();
        };

        const std::vector<std::string> args{"-p" + sim.PtyPath(), "-b", "115200"};
        QCOMPARE(QString::fromStdString(session.Detect(args, false, std::nullopt)),
                 QStringLiteral("Error - device not detected"));
        engine.UnsubscribeSerialEvent(token);

        QCOMPARE(w.lensDetections, 1);
        QCOMPARE(int(status), int(std::future_status::ready));
        QVERIFY(seen.connected);
        QCOMPARE(seen.serialNumber, std::string("31415"));
        QCOMPARE(seen.hwRev, std::string("4.2"));
        QCOMPARE(seen.bootloaderRev, std::string("45"));
        QCOMPARE(seen.libraryText, std::string("Canon LC-540 Library v19y"));
        QCOMPARE(seen.libraryRevision, 19);
        QVERIFY(seen.newLibraryFeatures);
        QVERIFY(!seen.newPlatform);

        // The boxes hold exactly the value, including the port the search
        // followed to the end.
        const DeviceIdentity id = session.Identity();
        QCOMPARE(w.shown.port, sim.PtyPath());
        QCOMPARE(w.shown.baud, std::string("115200"));
        QCOMPARE(w.shown.port, id.port);
        QCOMPARE(w.shown.baud, id.baud);
        QCOMPARE(w.shown.hwRev, id.hwRev);
        QCOMPARE(w.shown.bootloaderRev, id.bootloaderRev);
        QCOMPARE(w.shown.serialNumber, id.serialNumber);
        QCOMPARE(w.shown.libraryText, id.libraryText);

        // Lost from the poll's thread: done, and shown, when the call returns.
        std::string textWhenReturned;
        std::thread poller([&] {
            session.DeviceLost();
            textWhenReturned = session.Identity().libraryText;
        });
        QTRY_VERIFY_WITH_TIMEOUT(!session.Connected(), 5000);
        poller.join();
        QCOMPARE(textWhenReturned, std::string("Lost Communications with Device!"));
        QCOMPARE(w.shown.libraryText, textWhenReturned);
        engine.ShutDown();
    }
};

QTEST_GUILESS_MAIN(TestDeviceSessionThread)
#include "test_devicesession_thread.moc"
