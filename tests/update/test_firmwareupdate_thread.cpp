// The library update flow: the messages and the way back by result as
// tables, and the whole flow against the simulated adapter with a window
// side that records what it is asked to do.
#include <QtTest>

#include <QTemporaryDir>

#include "device/commands.h"
#include "device/devicerunner.h"
#include "device/serialcomms.h"
#include "tests/support/forkedsim.h"
#include "update/firmwareupdate.h"

namespace {

// Stands in for the window: each request of the flow becomes one short word in calls, in the order
// received, so a test can compare the whole sequence with a list.
class RecordingHost : public FirmwareUpdateHost {
public:
    explicit RecordingHost(SerialComms& comms) : m_comms(comms) {}
    QStringList calls;
    std::string versionAfter;  // the adapter's version answer when identified again
    void QuietLensControls() override { calls << "quiet"; }
    void SetDetectingLensController(bool on) override { calls << (on ? "detecting" : "detected"); }
    void ShowUploadError(UploadResult r) override {
        // An entry is made only for a result that has a text to show. A stopped upload has none
        // and would leave no entry, while the adapter's verification failure is recorded as "error
        // -41".
        if (UploadErrorText(r)) calls << QStringLiteral("error %1").arg(static_cast<int>(r));
    }
    void ShowLibraryText(const std::string& text) override { calls << QString::fromStdString(text); }
    void RequireRelearn(bool focus, bool aperture) override {
        // Both flags give "relearn focus aperture", focus alone gives "relearn focus", and with
        // neither set the bare word "relearn" would still be recorded.
        calls << QStringLiteral("relearn%1%2").arg(focus ? " focus" : "", aperture ? " aperture" : "");
    }
    void EnableMiscControls() override { calls << "misc"; }
    void DetectLens() override { calls << "lens"; }
    // On the runner: noted on the test's thread, before the flow's end is.
    void IdentifyAgain(OperationContext& ctx) override {
        // The list has no lock and the test's thread appends to it as well, so the runner hands
        // the entry over instead of writing it here.
        ctx.Post([this] { calls << "identify"; });
        // Written directly on the runner. The test reads it once Busy() has turned false, and it
        // stays empty when the flow makes no identification.
        versionAfter = m_comms.AskLine(commands::VersionQuery(), 1000).First();
    }

private:
    SerialComms& m_comms;
};

// The runner's results reach the test's thread queued, as they reach the core's.
class TestThreadClient : public RunnerClient {
public:
    explicit TestThreadClient(QObject& target) : m_target(target) {}
    void Post(std::function<void()> work) override {
        // The queued connection holds the work until the target's thread processes events, so
        // nothing runs on the caller's stack. Work for a target that has been destroyed meanwhile
        // is dropped by Qt.
        QMetaObject::invokeMethod(&m_target, std::move(work), Qt::QueuedConnection);
    }

private:
    QObject& m_target;
};

// Fills an image with a fixed pattern: byte i holds the low eight bits of i * 13 + 7. Bytes 0 and
// 1 are 7 and 20, and byte 20 is 267 - 256 = 11. As 13 is odd, 256 neighbouring bytes all differ
// before the pattern repeats.
std::string Image(std::size_t n) {
    std::string img(n, '\0');
    for (std::size_t i = 0; i < n; ++i) img[i] = static_cast<char>(i * 13 + 7);
    return img;
}

}  // namespace

// The first two tables check the pure mappings from a result code to its text and to its recovery
// plan. The flow tests then run a real upload over a pseudo terminal, where those mappings show up
// as calls to the host.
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
    // An empty text in this table means that no message may be shown. Success and a stop by the
    // program are the two such rows.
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
    // Codes without a sentence of their own share the generic text from here on, so a new code
    // needs its own row only when it gets its own message.
    QTest::newRow("ERR15") << -15 << generic;
    QTest::newRow("unknown error word") << -102 << generic;
    QTest::newRow("unreadable ERR") << -103 << generic;
    QTest::newRow("no first request") << -101 << generic;
}

void TestFirmwareUpdate::messages() {
    QFETCH(int, code);
    const auto text = UploadErrorText(static_cast<UploadResult>(code));
    // A missing text is turned into an empty QString, so that one column can hold both cases.
    // QTEST compares with the current row's "text" column.
    QTEST(text ? QString::fromStdString(*text) : QString(), "text");
}

void TestFirmwareUpdate::recovery_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("plan");  // i identify, t testing text, f focus, a aperture, m misc
    // The letters must stand in the order in which recovery() appends them: "itfa" matches, while
    // the same steps written as "tifa" would fail.
    QTest::newRow("0") << 0 << "itfa";
    // Too many errors leads to the same plan as success, testing text included.
    QTest::newRow("-4") << -4 << "itfa";
    QTest::newRow("-1") << -1 << "m";
    // Of these rows, only this one combines relearning with the misc controls, and it does so
    // without identifying again.
    QTest::newRow("-2") << -2 << "fm";
    QTest::newRow("-3") << -3 << "m";
    QTest::newRow("-5") << -5 << "m";
    QTest::newRow("-6") << -6 << "ifa";
    QTest::newRow("-15") << -15 << "ifa";
}

void TestFirmwareUpdate::recovery() {
    QFETCH(int, code);
    // The plan is a set of flags. Spelling them as letters lets one string comparison catch a step
    // too many as well as one that is missing.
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
    // 16512 bytes is 129 times 128. The last row takes one byte less, and the flow refuses that
    // image for its length.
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
    // The image is handed over in memory here. Against the success row, the error takes the place
    // of the testing text, but relearning and identification still follow.
    QTest::newRow("downloaded bytes, refused by the adapter")
        << QStringList{"--xm-error", "3:Verify"} << 16512 << false
        << QStringList{"quiet", "detecting", "error -41", "relearn focus aperture", "identify", "detected"};
    // The refusal comes before the adapter is touched, so there is no relearning and no
    // identification: the controls come back and the lens is detected again.
    QTest::newRow("wrong length: only the lens again")
        << QStringList{} << 16511 << true << QStringList{"quiet", "detecting", "error -5", "misc", "lens", "detected"};
}

// Runs one whole update per row: simulator, port, host and runner are set up in that order, the
// update is started, and the recorded calls, phases and progress are compared once it is no longer
// busy.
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
    // The simulator has to be started first, since the port opened here is the pseudo terminal it
    // provides.
    QVERIFY(comms.OpenPort(sim.PtyPath(), 115200, &error));
    RecordingHost host(comms);
    TestThreadClient client(*this);
    DeviceRunner runner(client, [](const std::string&, bool) {});
    // Declared last of the objects it refers to and therefore destroyed first, so that runner,
    // client, host and comms all outlive it, even when a failed check returns early.
    FirmwareUpdate update([&]() -> SerialComms& { return comms; }, runner, host);
    QList<FirmwareUpdate::Phase> phases;
    int lastProgress = -1;
    connect(&update, &FirmwareUpdate::StateChanged, this, [&](const FirmwareUpdate::State& s) {
        // The state also changes with each step of the progress. Noting a phase only when it
        // differs from the last one reduces a long upload to a single entry.
        if (phases.isEmpty() || phases.back() != s.phase) phases << s.phase;
        lastProgress = s.progress;
    });
    const std::string image = Image(static_cast<std::size_t>(imageBytes));
    const QString path = dir.filePath("lib.tov");
    {
        // The inner block closes the file, which writes out buffered bytes, before the update
        // opens the same path. Without it the image could be read short.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image.data(), static_cast<qint64>(image.size()));
    }
    // The window's thread keeps its event loop while the upload runs on the
    // runner: counted only while uploading.
    int ticksUploading = 0;
    // The timer fires only while the test's thread processes events. An upload that blocked this
    // thread would leave the count at zero.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (update.CurrentState().phase == FirmwareUpdate::Phase::Uploading) ++ticksUploading;
    });
    ticker.start(5);
    // Exactly one source is given: a path with empty bytes, or an empty path with the image
    // itself.
    if (fromFile)
        QVERIFY(update.Update(path.toStdString(), {}, false));
    else
        QVERIFY(update.Update({}, image, false));
    // A second one is refused while the first runs.
    QVERIFY(!update.Update({}, image, false));
    // The waiting macro runs the event loop, and that loop is what delivers the work the runner
    // queued. A plain sleep here would let the flow hang.
    QTRY_VERIFY_WITH_TIMEOUT(!update.Busy(), 60000);
    QTEST(host.calls, "calls");
    // Every row passes through the same three phases, even the one whose image is refused for its
    // length.
    QCOMPARE(phases, (QList<FirmwareUpdate::Phase>{FirmwareUpdate::Phase::Uploading, FirmwareUpdate::Phase::Recovering,
                                                   FirmwareUpdate::Phase::Idle}));
    // The refused length ends too soon to count ticks, and without an identification its version
    // answer is empty, so both checks are left to the full images.
    if (imageBytes == 16512) {
        QVERIFY2(ticksUploading > 5, qPrintable(QString::number(ticksUploading)));
        // Whatever the end, the identification found the adapter in its bootloader.
        QVERIFY2(host.versionAfter.rfind("s:BEv", 0) == 0,
                 QByteArray::fromStdString(host.versionAfter).toPercentEncoding(" :").constData());
    }
    // The first condition leaves out the row that never identifies, the second the one the adapter
    // refused. The two remaining rows must have reported 100 at the end.
    if (host.calls.contains("identify") && !host.calls.join(' ').contains("error")) QCOMPARE(lastProgress, 100);
    // The runner goes first because its operations use the port. Closing comms before it could
    // take the port from a running operation.
    runner.ShutDown();
    comms.ShutDown();
}

// Stops an upload part way and checks that the flow ends without any recovery, leaving the adapter
// where the transfer left it.
void TestFirmwareUpdate::stopLeavesTheAdapterInItsBootloader() {
    ForkedSim sim;
    QVERIFY(sim.Start({"--platform", "new", "--pace", "--baud", "115200"}));
    SerialComms comms;
    comms.Initialize([] { QCoreApplication::processEvents(); });
    std::string error;
    QVERIFY(comms.OpenPort(sim.PtyPath(), 115200, &error));
    RecordingHost host(comms);
    TestThreadClient client(*this);
    DeviceRunner runner(client, [](const std::string&, bool) {});
    FirmwareUpdate update([&]() -> SerialComms& { return comms; }, runner, host);
    // The window is closed once a tenth of the image is out.
    connect(&update, &FirmwareUpdate::StateChanged, this, [&](const FirmwareUpdate::State& s) {
        // This runs inside the update's own signal and again for each later state from 10 upwards,
        // so RequestStop has to bear repeated calls and a call from within the notification.
        if (s.progress >= 10) update.RequestStop();
    });
    QVERIFY(update.Update({}, Image(50000), true));
    QTRY_VERIFY_WITH_TIMEOUT(!update.Busy(), 60000);
    QCOMPARE(update.CurrentState().lastResult, UploadResult::Stopped);
    // The flow rows pass false as the last argument of Update and record "detecting" next. This
    // run passes true, and neither that nor any recovery step appears, only the first request.
    QCOMPARE(host.calls, QStringList{"quiet"});
    QVERIFY(update.CurrentState().progress < 100);
    // Asked straight from the test's thread, which is possible because the update is no longer
    // busy and the runner has left the port alone.
    QVERIFY(comms.AskLine(commands::VersionQuery(), 1000).First().rfind("s:BEv", 0) == 0);
    runner.ShutDown();
    comms.ShutDown();
}

QTEST_GUILESS_MAIN(TestFirmwareUpdate)
#include "test_firmwareupdate_thread.moc"
