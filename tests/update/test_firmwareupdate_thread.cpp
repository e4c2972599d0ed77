// The library update flow: the messages and the way back by result as
// tables, and the whole flow against the simulated adapter with a window
// side that records what it is asked to do.
#include <QtTest>

#include <QTemporaryDir>

#include "device/commands.h"
#include "device/serialcomms.h"
#include "tests/support/forkedsim.h"
#include "update/firmwareupdate.h"

namespace {

class RecordingHost : public FirmwareUpdateHost {
public:
    explicit RecordingHost(SerialComms& comms) : m_comms(comms) {}
    QStringList calls;
    std::string versionAfter;  // the adapter's version answer when identified again
    void QuietLensControls() override { calls << "quiet"; }
    void SetDetectingLensController(bool on) override { calls << (on ? "detecting" : "detected"); }
    void ShowUploadError(UploadResult r) override {
        if (UploadErrorText(r)) calls << QStringLiteral("error %1").arg(static_cast<int>(r));
    }
    void ShowLibraryText(const std::string& text) override { calls << QString::fromStdString(text); }
    void RequireRelearn(bool focus, bool aperture) override {
        calls << QStringLiteral("relearn%1%2").arg(focus ? " focus" : "", aperture ? " aperture" : "");
    }
    void EnableMiscControls() override { calls << "misc"; }
    void DetectLens() override { calls << "lens"; }
    void IdentifyAgain() override {
        calls << "identify";
        versionAfter = m_comms.AskLine(commands::VersionQuery(), 1000).First();
    }

private:
    SerialComms& m_comms;
};

std::string Image(std::size_t n) {
    std::string img(n, '\0');
    for (std::size_t i = 0; i < n; ++i) img[i] = static_cast<char>(i * 13 + 7);
    return img;
}

}  // namespace

class TestFirmwareUpdate : public QObject {
    Q_OBJECT
private slots:
    void messages_data();
    void messages();
    void recovery_data();
    void recovery();
    void flow_data();
    void flow();
    void stopLeavesTheAdapterInItsBootloader();
};

void TestFirmwareUpdate::messages_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    const QString generic = "There was an error during library download. Update unsuccessful.";
    QTest::newRow("success") << 0 << QString();
    QTest::newRow("stopped by the program") << -105 << QString();
    QTest::newRow("-1") << -1 << "There was a problem trying to enter the bootloader. Firmware not updated.";
    QTest::newRow("-2") << -2 << "There was a problem trying to start the download. Firmware not updated.";
    QTest::newRow("-3") << -3 << "There was a problem trying to open the file. Firmware not updated.";
    QTest::newRow("-4") << -4
                        << "There were too many errors while trying to download the firmware. Update unsuccessful.";
    QTest::newRow("-5") << -5 << "This does not appear to be a valid library update file. Firmware not updated.";
    QTest::newRow("-6") << -6 << "Unexpected response received from lens controller. Firmware not updated.";
    QTest::newRow("-11") << -11 << "The device has canceled the transfer.";
    QTest::newRow("-30") << -30 << "Timeout during library download. Firmware not updated.";
    QTest::newRow("-34") << -34 << "Generic error during upload.";
    QTest::newRow("-37") << -37 << "Can't program image - this image overlaps with the current application.";
    QTest::newRow("-38") << -38 << "Invalid image.";
    QTest::newRow("-39") << -39 << "FLASH erase error.";
    QTest::newRow("-40") << -40 << "FLASH program error.";
    QTest::newRow("-41") << -41 << "FLASH verification failed.";
    QTest::newRow("-42") << -42 << "Insufficent data in file.";
    QTest::newRow("-43") << -43 << "Invalid image.";
    QTest::newRow("-44") << -44 << "Data won't fit into memory.";
    QTest::newRow("ERR15") << -15 << generic;
    QTest::newRow("unknown error word") << -102 << generic;
    QTest::newRow("unreadable ERR") << -103 << generic;
    QTest::newRow("no first request") << -101 << generic;
}

void TestFirmwareUpdate::messages() {
    QFETCH(int, code);
    const auto text = UploadErrorText(static_cast<UploadResult>(code));
    QTEST(text ? QString::fromStdString(*text) : QString(), "text");
}

void TestFirmwareUpdate::recovery_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("plan");  // i identify, t testing text, f focus, a aperture, m misc
    QTest::newRow("0") << 0 << "itfa";
    QTest::newRow("-4") << -4 << "itfa";
    QTest::newRow("-1") << -1 << "m";
    QTest::newRow("-2") << -2 << "fm";
    QTest::newRow("-3") << -3 << "m";
    QTest::newRow("-5") << -5 << "m";
    QTest::newRow("-6") << -6 << "ifa";
    QTest::newRow("-15") << -15 << "ifa";
}

void TestFirmwareUpdate::recovery() {
    QFETCH(int, code);
    const UploadRecovery r = RecoveryAfter(static_cast<UploadResult>(code));
    QString plan;
    if (r.identifyAgain) plan += 'i';
    if (r.testingText) plan += 't';
    if (r.learnFocusRange) plan += 'f';
    if (r.initializeAperture) plan += 'a';
    if (r.enableMiscControls) plan += 'm';
    QTEST(plan, "plan");
}

void TestFirmwareUpdate::flow_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("imageBytes");
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("success from a file") << QStringList{} << 16512 << true << QStringList{"quiet",
                                                                                          "detecting",
                                                                                          "Testing Library Update...",
                                                                                          "relearn focus aperture",
                                                                                          "identify",
                                                                                          "detected"};
    // The adapter takes the end of the transfer without a word: the upload
    // counts as complete and the identification tells what runs now.
    QTest::newRow("EOT never acknowledged")
        << QStringList{"--xm-no-eot-ack"} << 16512 << true
        << QStringList{"quiet",    "detecting", "Testing Library Update...", "relearn focus aperture",
                       "identify", "detected"};
    QTest::newRow("downloaded bytes, refused by the adapter")
        << QStringList{"--xm-error", "3:Verify"} << 16512 << false
        << QStringList{"quiet", "detecting", "error -41", "relearn focus aperture", "identify", "detected"};
    QTest::newRow("wrong length: only the lens again")
        << QStringList{} << 16511 << true << QStringList{"quiet", "detecting", "error -5", "misc", "lens", "detected"};
}

void TestFirmwareUpdate::flow() {
    QFETCH(QStringList, simArgs);
    QFETCH(int, imageBytes);
    QFETCH(bool, fromFile);
    QTemporaryDir dir;
    // At the line's own pace, so that a whole image takes the adapter over a
    // second to take in, and the window thread has that long to show it runs.
    std::vector<std::string> args{"--platform", "old", "--pace"};
    for (const QString& a : simArgs) args.push_back(a.toStdString());
    ForkedSim sim;
    QVERIFY(sim.Start(args));
    SerialComms comms;
    comms.Initialize([] { QCoreApplication::processEvents(); });
    std::string error;
    QVERIFY(comms.OpenPort(sim.PtyPath(), 115200, &error));
    RecordingHost host(comms);
    FirmwareUpdate update([&]() -> SerialComms& { return comms; }, host);
    QList<FirmwareUpdate::Phase> phases;
    int lastProgress = -1;
    connect(&update, &FirmwareUpdate::StateChanged, this, [&](const FirmwareUpdate::State& s) {
        if (phases.isEmpty() || phases.back() != s.phase) phases << s.phase;
        lastProgress = s.progress;
    });
    const std::string image = Image(static_cast<std::size_t>(imageBytes));
    const QString path = dir.filePath("lib.tov");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image.data(), static_cast<qint64>(image.size()));
    }
    // The window's thread keeps processing events while the upload runs:
    // counted only while uploading, as the identification after it pumps the
    // events of its own accord.
    int ticksUploading = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (update.CurrentState().phase == FirmwareUpdate::Phase::Uploading) ++ticksUploading;
    });
    ticker.start(5);
    if (fromFile)
        update.Update(path.toStdString(), {}, false);
    else
        update.Update({}, image, false);
    QTEST(host.calls, "calls");
    QCOMPARE(phases, (QList<FirmwareUpdate::Phase>{FirmwareUpdate::Phase::Uploading, FirmwareUpdate::Phase::Recovering,
                                                   FirmwareUpdate::Phase::Idle}));
    if (imageBytes == 16512) {
        QVERIFY2(ticksUploading > 5, qPrintable(QString::number(ticksUploading)));
        // Whatever the end, the identification found the adapter in its bootloader.
        QVERIFY2(host.versionAfter.rfind("s:BEv", 0) == 0,
                 QByteArray::fromStdString(host.versionAfter).toPercentEncoding(" :").constData());
    }
    if (host.calls.contains("identify") && !host.calls.join(' ').contains("error")) QCOMPARE(lastProgress, 100);
    comms.ShutDown();
}

void TestFirmwareUpdate::stopLeavesTheAdapterInItsBootloader() {
    ForkedSim sim;
    QVERIFY(sim.Start({"--platform", "new", "--pace", "--baud", "115200"}));
    SerialComms comms;
    comms.Initialize([] { QCoreApplication::processEvents(); });
    std::string error;
    QVERIFY(comms.OpenPort(sim.PtyPath(), 115200, &error));
    RecordingHost host(comms);
    FirmwareUpdate update([&]() -> SerialComms& { return comms; }, host);
    // The window is closed once a tenth of the image is out.
    connect(&update, &FirmwareUpdate::StateChanged, this, [&](const FirmwareUpdate::State& s) {
        if (s.progress >= 10) update.RequestStop();
    });
    QCOMPARE(update.Update({}, Image(50000), true), UploadResult::Stopped);
    QCOMPARE(host.calls, QStringList{"quiet"});
    QVERIFY(update.CurrentState().progress < 100);
    QVERIFY(comms.AskLine(commands::VersionQuery(), 1000).First().rfind("s:BEv", 0) == 0);
    comms.ShutDown();
}

QTEST_GUILESS_MAIN(TestFirmwareUpdate)
#include "test_firmwareupdate_thread.moc"
