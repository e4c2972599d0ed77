// The image upload over the engine: delivered byte for byte to an independent
// XMODEM receiver (lrzsz rx, checksum mode) behind a peer that accepts the
// start command; against the simulated adapter, every way the adapter can
// end a transfer and the result it gives; images refused before the adapter
// is touched; a stop between blocks; other senders kept off the wire.
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "device/commands.h"
#include "device/serialcomms.h"
#include "device/xmodemupload.h"
#include "tests/support/forkedsim.h"
#include "tests/support/ptypeer.h"

// Each test builds a peer that owns a pseudo-terminal, opens its path through an Engine and hands
// that engine's SerialComms to an XmodemUploader. The bytes run from TestImage through the
// uploader and the port to the peer, and what arrived is read back from a file or from the peer's
// record and compared. Declaration order matters: the peer comes first, then Engine, then the
// uploader, so destruction shuts the engine down while the far end of its line still exists.
// Transfers run on a worker thread, and their results are read only after it has been joined.
extern char** environ;

namespace {

// Fills the image from a generator seeded by the length alone, so a given length yields the same
// bytes on each run and a failure can be repeated. With a name, a NUL-ended record overwrites
// bytes from offset 40 without changing the length: "Canon LC-540 Library v19z" gives 7 + 25 + 1 =
// 33 bytes, offsets 40 to 72. The image must be long enough to hold the whole record, or replace
// would lengthen it, or throw below 40 bytes.
std::string TestImage(std::size_t length, const std::string& libraryName = {}) {
    std::string img(length, '\0');
    uint32_t x = static_cast<uint32_t>(length) * 2654435761u + 1;
    for (auto& c : img) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    if (!libraryName.empty()) {
        const std::string record = "TOVLIB:" + libraryName + '\0';
        img.replace(40, record.size(), record);
    }
    return img;
}

// A file that cannot be opened reads as empty, so callers can poll for the expected size while
// another process has yet to create it.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The adapter's side for the interop test: answers the version query as a
// bootloader and the start command with "OK", then hands the line to rx on a
// line of its own (rx flushes its terminal, which must not eat bytes on the
// uploader's line) and copies bytes both ways until rx has exited.
class RxPeer {
public:
    explicit RxPeer(QString outPath) : m_outPath(std::move(outPath)) {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        // The slave end stays open here for the peer's whole life, so the master does not report a
        // hang-up when the engine closes its own descriptor. If openpty fails the path stays empty
        // and the test stops at opening the port.
        if (::openpty(&m_master, &m_slave, name, &raw, nullptr) == 0) m_path = name;
        // Started in the body, not in the initialiser list: m_stop and m_status are declared after
        // m_thread and must be initialised before Run reads them.
        m_thread = std::thread([this] { Run(); });
    }
    ~RxPeer() {
        // The flag goes up before the join because both loops end on it, and the descriptors are
        // closed only after the join, while no thread can still be using them.
        m_stop = true;
        m_thread.join();
        ::close(m_master);
        ::close(m_slave);
    }
    std::string Path() const { return m_path; }
    int Status() const { return m_status.load(); }

private:
    void Run() {
        std::string line;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            // The 10 ms limit lets the loop look at m_stop even when nothing arrives.
            if (::poll(&p, 1, 10) <= 0) continue;
            char c;
            // One byte at a time, so nothing beyond the carriage return is consumed: whatever
            // follows the start command stays in the terminal for Bridge to pass to rx.
            if (::read(m_master, &c, 1) != 1) continue;
            if (c != '\r') {
                line += c;
                continue;
            }
            const std::string word(commands::Word(line));
            line.clear();
            if (word.rfind("vs", 0) == 0) Write("s:BEv52\r");
            if (word.rfind("fupdate", 0) == 0) {
                // Written before rx is started, so the uploader sees the answer ahead of the
                // receiver's first request for a block.
                Write("OK\r");
                Bridge();
                return;
            }
        }
    }
    // The negation is there because GCC still warns about an ignored write result when it is only
    // cast to void.
    void Write(const std::string& s) { (void)!::write(m_master, s.data(), s.size()); }
    void Bridge() {
        // rx flushes its terminal after writing its answers, which on a pty
        // can throw its own last ACK away before anyone has read it; on a
        // socket a flush does nothing.
        int line[2];
        // Returning early here, or when the spawn fails, leaves m_status at -1, so the waiting
        // test times out instead of passing.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, line) != 0) return;
        const int master = line[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, line[1], 0);
        posix_spawn_file_actions_adddup2(&actions, line[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Without this the child would hold the peer's end of its own socket, and closing that end
        // here would not reach rx as end of input.
        posix_spawn_file_actions_addclose(&actions, master);
        // rx writes only below its working directory.
        const QByteArray dir = QFileInfo(m_outPath).absolutePath().toLocal8Bit();
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
        // Kept in a local because argv points into its bytes until posix_spawn has returned.
        const QByteArray file = QFileInfo(m_outPath).fileName().toLocal8Bit();
        char* argv[] = {const_cast<char*>("rx"), const_cast<char*>("-X"), const_cast<char*>("-q"),
                        const_cast<char*>(file.constData()), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, "/usr/bin/rx", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(line[1]);
        if (spawned != 0) {
            ::close(master);
            return;
        }
        int status = -1;
        bool exited = false;
        QElapsedTimer quiet;
        quiet.start();
        while (!m_stop) {
            // WNOHANG keeps the copying going while rx runs. Its exit does not end the loop at
            // once: the last ACK may still be in the socket, so copying goes on until 200 ms have
            // passed without data.
            if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                quiet.restart();
            }
            if (exited && quiet.elapsed() > 200) break;
            pollfd p[2] = {{m_master, POLLIN, 0}, {master, POLLIN, 0}};
            if (::poll(p, 2, 10) <= 0) continue;
            char buf[4096];
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                // After rx has exited, its socket polls as readable but gives no bytes. Skipping
                // that without restarting the timer is what lets the 200 ms run out.
                if (n <= 0) continue;
                const int to = i == 0 ? master : m_master;
                // A write may take only part of the buffer, so the rest is offered again after a 1
                // ms pause; a lost byte would spoil a block.
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
                    if (w > 0)
                        done += w;
                    else
                        ::poll(nullptr, 0, 1);
                }
                quiet.restart();
            }
        }
        if (!exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ::close(master);
        // Set last, once the bridging is over, so a status of 0 also means the final bytes were
        // passed on. A receiver ended by a signal gives 128, which cannot be taken for success.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    QString m_outPath;
    int m_master = -1, m_slave = -1;
    std::string m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_status{-1};
};

struct Engine {
    SerialComms comms;
    Engine() {
        comms.Initialize([] {});
    }
    // In the destructor, so a failed check that returns early from a test still shuts the engine
    // down.
    ~Engine() { comms.ShutDown(); }
    bool Open(const std::string& path) {
        std::string error;
        return comms.OpenPort(path, 115200, &error);
    }
};

// Runs the upload on a worker thread, as the program does.
UploadResult UploadOnWorker(XmodemUploader& uploader, const std::string& image, bool newPlatform) {
    UploadResult r = UploadResult::Success;
    std::thread worker([&] { r = uploader.UploadImage(image, newPlatform); });
    worker.join();
    return r;
}

}  // namespace

class TestXmodemUpload : public QObject {
    Q_OBJECT
private slots:
    void rxReceivesTheImage_data();
    void rxReceivesTheImage();
    void refusedBeforeTheAdapterIsTouched_data();
    void refusedBeforeTheAdapterIsTouched();
    void simulatedAdapter_data();
    void simulatedAdapter();
    void stopAfterTheCurrentBlock();
    void otherSendersWaitForTheTransfer();
};

void TestXmodemUpload::rxReceivesTheImage_data() {
    QTest::addColumn<int>("length");
    // The lengths cover the block edges: none, one nearly all fill, one exactly full, and two with
    // 56 bytes of fill. 70000 bytes make 547 blocks, so the one-byte block number wraps twice.
    for (int n : {0, 1, 128, 200, 16512, 70000}) QTest::addRow("%d bytes", n) << n;
}

void TestXmodemUpload::rxReceivesTheImage() {
    QFETCH(int, length);
    if (!QFile::exists("/usr/bin/rx")) QSKIP("lrzsz rx is not installed");
    QTemporaryDir dir;
    const QString outPath = dir.filePath("received.bin");
    RxPeer peer(outPath);
    Engine e;
    QVERIFY(e.Open(peer.Path()));
    XmodemUploader uploader(e.comms);
    const std::string image = TestImage(static_cast<std::size_t>(length));
    // The transfer itself: an empty image is refused before it, but the
    // transfer has its own way with one (EOT at once).
    UploadResult r = UploadResult::NoImage;
    // Calls the transfer directly, past the checks in UploadImage. The result starts as NoImage,
    // so Success can only come from the call.
    std::thread worker([&] { r = uploader.DoXmodemImageUpload(image, 0, true); });
    worker.join();
    QCOMPARE(r, UploadResult::Success);
    QCOMPARE(uploader.LastXModemErrorCount(), 0);
    // Waits for rx to exit before its file is read; until then the status is -1.
    QTRY_COMPARE_WITH_TIMEOUT(peer.Status(), 0, 5000);
    // What rx stores is the blocks as they came: the image, then the fill.
    const std::size_t blocks = (image.size() + 127) / 128;
    // For 200 bytes: two blocks, 256 - 200 = 56 bytes of 0xFF. For an empty image: no blocks and
    // no fill.
    const QByteArray expected = QByteArray::fromStdString(image + std::string(blocks * 128 - image.size(), '\xFF'));
    const QByteArray received = ReadFile(outPath);
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
}

void TestXmodemUpload::refusedBeforeTheAdapterIsTouched_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("newPlatform");
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<int>("result");
    QTest::newRow("old platform, one byte short") << 16511 << false << false << -5;
    QTest::newRow("old platform, one byte over") << 16513 << false << false << -5;
    QTest::newRow("old platform file, one byte over") << 16513 << false << true << -5;
    QTest::newRow("no bytes") << 0 << true << false << -3;
    // A length of -1 means the file is never written, so UploadFile is given a path where nothing
    // exists.
    QTest::newRow("no file") << -1 << true << true << -3;
}

void TestXmodemUpload::refusedBeforeTheAdapterIsTouched() {
    QFETCH(int, length);
    QFETCH(bool, newPlatform);
    QFETCH(bool, fromFile);
    PtyPeer peer;
    Engine e;
    QVERIFY(e.Open(peer.slavePath()));
    XmodemUploader uploader(e.comms);
    QTemporaryDir dir;
    const QString path = dir.filePath("image.tov");
    // Clamped because -1 converted to size_t would ask for an enormous string.
    const std::string image = TestImage(static_cast<std::size_t>(std::max(length, 0)));
    if (length >= 0) {
        // The file object's scope ends before the upload, which flushes and closes it, so
        // UploadFile reads the complete image.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image.data(), static_cast<qint64>(image.size()));
    }
    const UploadResult r =
        fromFile ? uploader.UploadFile(path.toStdString(), newPlatform) : uploader.UploadImage(image, newPlatform);
    QTEST(static_cast<int>(r), "result");
    // Gives a byte written late time to arrive before the line is checked to be empty.
    QTest::qWait(50);
    QCOMPARE(QString::fromStdString(peer.received()), QString());
}

void TestXmodemUpload::simulatedAdapter_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("errorCount");
    QTest::newRow("clean") << QStringList{} << 0 << 0;
    // The image is 16512 / 128 = 129 blocks, so one refusal per 64 blocks makes the two counted
    // here, and the upload still succeeds.
    QTest::newRow("two refusals") << QStringList{"--xm-nak", "64"} << 0 << 2;
    QTest::newRow("27th refusal") << QStringList{"--xm-nak", "1"} << -4 << 27;
    QTest::newRow("ERR15") << QStringList{"--xm-err", "5:15"} << -15 << 0;
    QTest::newRow("Error:..:Verify") << QStringList{"--xm-error", "5:Verify"} << -41 << 0;
    QTest::newRow("CAN CAN") << QStringList{"--xm-cancel", "5"} << -11 << 0;
    QTest::newRow("silence, then clearing") << QStringList{"--xm-silent"} << -6 << 0;
}

void TestXmodemUpload::simulatedAdapter() {
    QFETCH(QStringList, faults);
    QFETCH(int, result);
    QTemporaryDir dir;
    const QString outPath = dir.filePath("image.out");
    std::vector<std::string> args{"--platform", "old", "--image-out", outPath.toStdString()};
    for (const QString& a : faults) args.push_back(a.toStdString());
    ForkedSim sim;
    std::string error;
    QVERIFY2(sim.Start(args, 5000, &error), error.c_str());
    Engine e;
    QVERIFY(e.Open(sim.PtyPath()));
    XmodemUploader uploader(e.comms);
    std::vector<int> progress;
    // The vector needs no lock because it is read only after UploadOnWorker has joined its thread.
    uploader.SetProgressHandler([&](int p) { progress.push_back(p); });
    const std::string image = TestImage(16512, "Canon LC-540 Library v19z");
    QCOMPARE(static_cast<int>(UploadOnWorker(uploader, image, false)), result);
    QTEST(uploader.LastXModemErrorCount(), "errorCount");
    // Whatever happened, the adapter sits in its bootloader and takes commands.
    QVERIFY(e.comms.AskLine(commands::VersionQuery(), 1000).First().rfind("s:BEv", 0) == 0);
    if (result == 0) {
        // The simulator writes its file in its own time, so the size is polled before the contents
        // are compared.
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(outPath).size() == 16512, 3000);
        QVERIFY(ReadFile(outPath) == QByteArray::fromStdString(image));
        QCOMPARE(progress.front(), 0);
        QCOMPARE(progress.back(), 100);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    }
}

void TestXmodemUpload::stopAfterTheCurrentBlock() {
    ForkedSim sim;
    // Pacing keeps the transfer long enough to be interrupted: 60000 bytes at 115200 baud, ten
    // bits each, need over five seconds, so a stop at 10 percent falls well inside it.
    QVERIFY(sim.Start({"--platform", "new", "--pace", "--baud", "115200"}));
    Engine e;
    QVERIFY(e.Open(sim.PtyPath()));
    XmodemUploader uploader(e.comms);
    // Atomic because the progress handler stores it while the test thread polls it.
    std::atomic<int> percent{0};
    uploader.SetProgressHandler([&](int p) { percent = p; });
    UploadResult r = UploadResult::Success;
    std::thread worker([&] { r = uploader.UploadImage(TestImage(60000), true); });
    QTRY_VERIFY_WITH_TIMEOUT(percent.load() >= 10, 10000);
    uploader.RequestStop();
    worker.join();
    QCOMPARE(r, UploadResult::Stopped);
    QVERIFY(percent.load() < 100);
    // The receiver has ended its transfer: the bootloader answers again.
    const std::string answer = e.comms.AskLine(commands::VersionQuery(), 1000).First();
    QVERIFY2(answer.rfind("s:BEv", 0) == 0, answer.c_str());
}

void TestXmodemUpload::otherSendersWaitForTheTransfer() {
    QTemporaryDir dir;
    const QString outPath = dir.filePath("image.out");
    ForkedSim sim;
    QVERIFY(sim.Start({"--platform", "old", "--image-out", outPath.toStdString()}));
    Engine e;
    QVERIFY(e.Open(sim.PtyPath()));
    XmodemUploader uploader(e.comms);
    const std::string image = TestImage(16512);
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    // A poll and a slider on other threads keep trying to talk meanwhile.
    std::thread poll([&] {
        while (!done) {
            e.comms.SendCommandWithNoResponse(commands::FocusPosition(1234));
            // The short 20 ms wait keeps the rounds quick, so that the thread tries again often.
            e.comms.Ask(commands::LensPresentQuery(), 20);
            ++sent;
        }
    });
    const UploadResult r = UploadOnWorker(uploader, image, false);
    // Set before the join, or the loop would never end. The join comes before the checks, since a
    // failing check returns and destroying a running std::thread terminates the program.
    done = true;
    poll.join();
    QCOMPARE(r, UploadResult::Success);
    // A foreign byte inside a block would make the receiver refuse it, so a count of zero shows
    // the blocks went out unbroken.
    QCOMPARE(uploader.LastXModemErrorCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(outPath).size() == 16512, 3000);
    QVERIFY(ReadFile(outPath) == QByteArray::fromStdString(image));
    // Guards against a pass in which the competing thread never ran a round.
    QVERIFY(sent.load() >= 1);
}

// No window is needed, but the QTRY checks and qWait rely on the application object this main
// creates.
QTEST_GUILESS_MAIN(TestXmodemUpload)
#include "test_xmodemupload.moc"
