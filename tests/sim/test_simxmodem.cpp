// The simulated adapter's image reception: an independent XMODEM sender
// (lrzsz sx, checksum mode) through the pty, and the receiver's answers to
// good, bad and injected-fault blocks driven in-process.
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <QTemporaryDir>

#include "sim/simadapter.h"
#include "tests/support/simclient.h"
#include "tests/support/simprocess.h"

extern char** environ;

namespace {

// The bytes come from a seeded generator, so the same arguments give the same image in each run. A
// non-empty name is laid over them at offset 16 as a NUL-terminated record, and the image must
// have room for it: a 26-character name makes a 34-byte record that ends at byte 50.
QByteArray TestImage(int length, const QByteArray& libraryName, quint32 seed) {
    QByteArray img(length, '\0');
    QRandomGenerator rng(seed);
    for (int i = 0; i < length; ++i) img[i] = static_cast<char>(rng.bounded(256));
    if (!libraryName.isEmpty()) {
        const QByteArray record = "TOVLIB:" + libraryName + '\0';
        img.replace(16, record.size(), record);
    }
    return img;
}

// Builds one 132-byte checksum-mode block; `number` counts from 1. Block 2 starts 01 02 FD,
// carries image bytes 128 to 255 and ends with the low byte of their sum. The number wraps at 256
// in the header but not in the image offset.
QByteArray Block(const QByteArray& image, int number) {
    QByteArray b;
    b.append('\x01');
    b.append(static_cast<char>(number & 0xFF));
    b.append(static_cast<char>(255 - (number & 0xFF)));
    // A block at the end of the image is filled up with FF: block 2 of a 200-byte image has 72
    // image bytes and 56 of filling. Past the end mid() gives nothing, so block 4 of a 384-byte
    // image is filling alone, which the long-image case relies on.
    QByteArray data = image.mid((number - 1) * 128, 128);
    data.append(QByteArray(128 - data.size(), '\xFF'));
    unsigned sum = 0;
    for (char c : data) sum += static_cast<unsigned char>(c);
    b.append(data);
    b.append(static_cast<char>(sum & 0xFF));
    return b;
}

// Copies bytes both ways between `a` and `b` until `pid` has exited and the
// line has been quiet for a moment, or the deadline passes. Returns the
// child's exit status, or -1 on time-out.
int BridgeUntilExit(int a, int b, pid_t pid, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    int status = -1;
    bool exited = false;
    QElapsedTimer quiet;
    quiet.start();
    while (!deadline.hasExpired()) {
        // Once the child is reaped its pid must not be waited for again, so `exited` guards the
        // call and `status` keeps the value from the one successful wait.
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            quiet.restart();
        }
        // The last bytes of the dialogue can still sit in a pty when the child is gone, so the
        // bridge runs on until nothing has moved for 100 ms. A child ended by a signal has no exit
        // code and gives 128.
        if (exited && quiet.elapsed() > 100) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(p, 2, 10) <= 0) continue;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0) continue;
            const int to = i == 0 ? b : a;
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
    return -1;
}

}  // namespace

class TestSimXmodem : public QObject {
    Q_OBJECT

private slots:
    void sxDeliversImage_data();
    void sxDeliversImage();
    void receiverAnswers_data();
    void receiverAnswers();
    void startNakRepeatsUntilFirstBlock();
    void libraryTakesOtherImages();
};

void TestSimXmodem::sxDeliversImage_data() {
    QTest::addColumn<bool>("newPlatform");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("libraryName");
    QTest::addColumn<QString>("versionAnswer");
    // 200 bytes: the last block is padded by the sender and cut back here.
    QTest::newRow("new platform, 200 bytes") << true << 200 << QByteArray("Canon LC-540 Library v2.14") << "s:B1v114";
    QTest::newRow("new platform, 1000 bytes, no name") << true << 1000 << QByteArray() << "s:B1v113";
    // 16512 bytes are 129 whole blocks, so the sender adds no filling here; the start command for
    // this platform carries no length taken from the row.
    QTest::newRow("old platform, 16512 bytes") << false << 16512 << QByteArray("Canon LC-540 Library v19") << "s:C2v19";
}

void TestSimXmodem::sxDeliversImage() {
    QFETCH(bool, newPlatform);
    QFETCH(int, length);
    QFETCH(QByteArray, libraryName);
    QFETCH(QString, versionAnswer);
    if (!QFile::exists("/usr/bin/sx")) QSKIP("lrzsz sx is not installed");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString inPath = dir.filePath("image.tov"), outPath = dir.filePath("received.bin");
    const QByteArray image = TestImage(length, libraryName, static_cast<quint32>(length));
    {
        // The inner scope closes the file, and so flushes it, before sx is started on it.
        QFile f(inPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    SimProcess sim;
    QStringList args{"--image-out", outPath};
    if (newPlatform)
        args << "--platform"
             << "new";
    QVERIFY(sim.start(args));
    SimClient port;
    QVERIFY(port.open(sim.ptyPath()));
    QCOMPARE(port.command("\rex", 1), QStringList{"In bootloader"});
    // The new platform is told the exact length, which lets the receiver drop the filling of the
    // last block: 200 bytes arrive as two blocks, 256 bytes.
    const QByteArray start = newPlatform ? "fupdate 0 " + QByteArray::number(length) : QByteArray("xm20417");
    QCOMPARE(port.command(start, 1), QStringList{"OK"});

    // sx gets a pty of its own and a bridge to the adapter: it flushes its
    // terminal, which must not throw away bytes on the adapter's line.
    int master = -1, slave = -1;
    // Raw mode keeps the terminal layer from echoing bytes, translating CR and LF, or acting on
    // control values such as 04, all of which can occur in binary blocks.
    termios raw{};
    cfmakeraw(&raw);
    QVERIFY(::openpty(&master, &slave, nullptr, &raw, nullptr) == 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, master);
    const QByteArray file = inPath.toLocal8Bit();
    char* argv[] = {const_cast<char*>("sx"),
                    const_cast<char*>("-X"),
                    const_cast<char*>("-b"),
                    const_cast<char*>("-q"),
                    const_cast<char*>(file.constData()),
                    nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno. The result is checked only
    // after the file actions and the slave are released, because a failing QCOMPARE leaves the
    // function at once.
    const int spawned = posix_spawn(&pid, "/usr/bin/sx", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    QCOMPARE(spawned, 0);
    // The adapter end is the client's own descriptor, so `port` must not read while the bridge
    // runs, or it would take answers meant for sx.
    const int status = BridgeUntilExit(master, port.fd(), pid, 60000);
    ::close(master);
    QCOMPARE(status, 0);

    QFile out(outPath);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray received = out.readAll();
    QCOMPARE(received.size(), image.size());
    QVERIFY(received == image);

    // The new image is the library the bootloader starts.
    const QString expectedName = libraryName.isEmpty()
                                     ? QString(newPlatform ? "Canon LC-540 Library v2.13" : "Canon LC-540 Library v18")
                                     : QString::fromLatin1(libraryName);
    // "bl" has to come first, since the version answer is that of the library it starts. An image
    // without a name record runs under the platform's default name, which is why the unnamed row
    // expects s:B1v113.
    QCOMPARE(port.command("\rbl", 2), (QStringList{"r!", expectedName}));
    QCOMPARE(port.command("\rvs", 1), QStringList{versionAnswer});
}

// Each row pairs actions with answers by position, both split at spaces, so the two lists need the
// same number of words and an answer containing a space is written with an underscore. The rows
// all run against the same image of 384 bytes, three blocks.
void TestSimXmodem::receiverAnswers_data() {
    QTest::addColumn<QString>("control");     // fault set up before the transfer
    QTest::addColumn<QString>("actions");     // b<n>, b<n>:sum, b<n>:cmp, eot, can
    QTest::addColumn<QString>("answers");     // ACK, NAK, CAN2, none, or a line
    QTest::addColumn<QByteArray>("afterBl");  // answer to "\rbl" afterwards

    const QByteArray started("r!\rCanon LC-540 Library v2.20\r");
    // A transfer that ends badly leaves the erased library unusable.
    const QByteArray noLibrary("ERR17\r");
    QTest::newRow("clean transfer") << ""
                                    << "b1 b2 b3 eot"
                                    << "ACK ACK ACK ACK" << started;
    QTest::newRow("bad checksum is refused") << ""
                                             << "b1:sum b1 b2 b3 eot"
                                             << "NAK ACK ACK ACK ACK" << started;
    QTest::newRow("bad complement is refused") << ""
                                               << "b1 b2:cmp b2 b3 eot"
                                               << "ACK NAK ACK ACK ACK" << started;
    // A sender repeats a block when the ACK got lost, so a copy must be acknowledged again without
    // being stored; storing it would make this transfer too long.
    QTest::newRow("repeated block is acknowledged, kept once") << ""
                                                               << "b1 b1 b2 b3 b3 eot"
                                                               << "ACK ACK ACK ACK ACK ACK" << started;
    QTest::newRow("out of sequence cancels") << ""
                                             << "b1 b3"
                                             << "ACK CAN2" << noLibrary;
    QTest::newRow("short image") << ""
                                 << "b1 eot"
                                 << "ACK Error:7:Missing_data" << noLibrary;
    QTest::newRow("long image") << ""
                                << "b1 b2 b3 b4"
                                << "ACK ACK ACK Error:9:Memory" << noLibrary;
    QTest::newRow("sender cancels") << ""
                                    << "b1 can"
                                    << "ACK CR" << noLibrary;
    // The fault counts blocks as they arrive, resent ones included: arrivals 2 and 4 are refused,
    // which are the first b2 and the first b3, and arrivals 3 and 5 are the accepted repeats.
    QTest::newRow("NAK every 2nd") << "xm nak 2"
                                   << "b1 b2 b2 b3 b3 eot"
                                   << "ACK NAK ACK NAK ACK ACK" << started;
    QTest::newRow("EOT taken without ACK, library stored") << "xm eot-ack off"
                                                           << "b1 b2 b3 eot"
                                                           << "ACK ACK ACK none" << started;
    QTest::newRow("CAN CAN at block 2") << "xm cancel 2"
                                        << "b1 b2"
                                        << "ACK CAN2" << noLibrary;
    QTest::newRow("ERR at block 2") << "xm err 2 15"
                                    << "b1 b2"
                                    << "ACK ERR15" << noLibrary;
    QTest::newRow("Error: at block 3") << "xm error 3 Verify"
                                       << "b1 b2 b3"
                                       << "ACK ACK Error:6:Verify" << noLibrary;
    QTest::newRow("Error: with a two-word reason") << "xm error 1 Bad auth"
                                                   << "b1"
                                                   << "Error:8:Bad_auth" << noLibrary;
    // The CR of the next command is where a block should start: the receiver
    // gives up with an empty line and the bootloader reads the rest.
    QTest::newRow("silent receiver") << "xm silent on"
                                     << "b1"
                                     << "none" << QByteArray("\rERR17\r");
}

void TestSimXmodem::receiverAnswers() {
    QFETCH(QString, control);
    QFETCH(QString, actions);
    QFETCH(QString, answers);
    QFETCH(QByteArray, afterBl);

    tovsim::UnitConfig cfg;
    cfg.newPlatform = true;
    cfg.startInBootloader = true;
    tovsim::SimAdapter adapter(cfg);
    int64_t now = 1'000'000;
    auto take = [&]() {
        QByteArray got;
        for (const auto& c : adapter.TakeOutput(now)) got += QByteArray::fromStdString(c.bytes);
        return got;
    };
    auto send = [&](const QByteArray& bytes) {
        adapter.OnBytes(bytes.constData(), static_cast<std::size_t>(bytes.size()), now);
        return take();
    };
    if (!control.isEmpty())
        QCOMPARE(QString::fromStdString(adapter.Control(control.toStdString(), now).value_or("?")), QString("ok"));

    const QByteArray image = TestImage(3 * 128, "Canon LC-540 Library v2.20", 7);
    QCOMPARE(send("fupdate 0 384\r"), QByteArray("OK\r"));
    // The receiver opens the transfer with a NAK, due kFirstNakUs after the start command and sent
    // by Tick. It is taken here so that it does not mix with the answer to the first action.
    now += tovsim::XmodemReceiver::kFirstNakUs;
    adapter.Tick(now);
    QCOMPARE(take(), QByteArray("\x15"));

    const QStringList acts = actions.split(' ');
    const QStringList want = answers.split(' ');
    QCOMPARE(acts.size(), want.size());
    for (int i = 0; i < acts.size(); ++i) {
        const QString& a = acts[i];
        QByteArray bytes;
        if (a == "eot") {
            bytes = "\x04";
        } else if (a == "can") {
            bytes = "\x18\x18";
        } else {
            // "b2:sum" gives the parts "2" and "sum"; for a plain "b2" value(1) is an empty string
            // and the block stays intact.
            const QStringList parts = a.mid(1).split(':');
            bytes = Block(image, parts[0].toInt());
            // Byte 131 is the checksum, after 3 header and 128 data bytes, and byte 2 the
            // complement of the number. One flipped bit breaks that check and leaves the other
            // valid.
            if (parts.value(1) == "sum") bytes[131] = static_cast<char>(bytes[131] ^ 0x01);
            if (parts.value(1) == "cmp") bytes[2] = static_cast<char>(bytes[2] ^ 0x01);
        }
        now += 10'000;
        const QByteArray got = send(bytes);
        QByteArray expected;
        if (want[i] == "ACK")
            expected = "\x06";
        else if (want[i] == "NAK")
            expected = "\x15";
        else if (want[i] == "CAN2")
            expected = "\x18\x18";
        else if (want[i] == "CR")
            expected = "\r";
        else if (want[i] != "none")
            expected = want[i].toLatin1().replace('_', ' ') + '\r';
        QVERIFY2(got == expected, qPrintable(a + ": " + got.toHex() + " expected " + expected.toHex()));
    }
    // Once the transfer has ended, the bootloader takes commands again; it
    // answers "bl" once it has checked and started the library.
    QByteArray got = send("\rbl\r");
    // The library's start takes kLibraryStartUs, so neither a start nor an error may be reported
    // yet. In the silent row this first part is the empty line, a lone CR, and ERR17 joins it
    // after the Tick.
    QVERIFY(!got.contains("r!") && !got.contains("ERR"));
    now += tovsim::kLibraryStartUs;
    adapter.Tick(now);
    got += take();
    QCOMPARE(got, afterBl);
}

void TestSimXmodem::startNakRepeatsUntilFirstBlock() {
    tovsim::UnitConfig cfg;
    cfg.startInBootloader = true;
    tovsim::SimAdapter adapter(cfg);
    int64_t now = 0;
    auto take = [&]() {
        QByteArray got;
        for (const auto& c : adapter.TakeOutput(now)) got += QByteArray::fromStdString(c.bytes);
        return got;
    };
    const QByteArray start = "xm20417\r";
    adapter.OnBytes(start.constData(), static_cast<std::size_t>(start.size()), now);
    QCOMPARE(take(), QByteArray("OK\r"));
    // A sender that missed the first request gets it again; once it has
    // started, the requests stop.
    int naks = 0;
    // Ticks from 0 to 3.5 s in steps of 50 ms and adds up the NAKs each step brings. After the
    // loop `now` stands at 3.55 s, which is when the first block is sent.
    for (; now <= 3'500'000; now += 50'000) {
        adapter.Tick(now);
        naks += static_cast<int>(take().count('\x15'));
    }
    QCOMPARE(naks, 4);
    const QByteArray block = Block(TestImage(16512, {}, 1), 1);
    adapter.OnBytes(block.constData(), static_cast<std::size_t>(block.size()), now);
    QCOMPARE(take(), QByteArray("\x06"));
    // Three more seconds, long enough for further requests at the rate counted above, must stay
    // silent; a single stray byte in a step fails the test.
    for (int64_t end = now + 3'000'000; now <= end; now += 50'000) {
        adapter.Tick(now);
        QCOMPARE(take(), QByteArray());
    }
}

void TestSimXmodem::libraryTakesOtherImages() {
    // An image other than the library goes in while the library runs, and
    // leaves it running under its own name.
    tovsim::UnitConfig cfg;
    cfg.newPlatform = true;
    tovsim::SimAdapter adapter(cfg);
    int64_t now = 0;
    auto send = [&](const QByteArray& bytes) {
        adapter.OnBytes(bytes.constData(), static_cast<std::size_t>(bytes.size()), now);
        QByteArray got;
        for (const auto& c : adapter.TakeOutput(now)) got += QByteArray::fromStdString(c.bytes);
        return got;
    };
    QCOMPARE(send("\rfupdate 3 200\r"), QByteArray("OK\r"));
    // The record in this image makes a mix-up visible: were it taken for the library, v9.99 would
    // show up in the answers below.
    const QByteArray image = TestImage(200, "Canon LC-540 Library v9.99", 3);
    // `now` stays 0 and Tick is not called in this test, so the blocks go in without waiting for a
    // starting NAK.
    QCOMPARE(send(Block(image, 1)), QByteArray("\x06"));
    QCOMPARE(send(Block(image, 2)), QByteArray("\x06"));
    QCOMPARE(send("\x04"), QByteArray("\x06"));
    QCOMPARE(adapter.Unit(0).ImagesReceived(), 1);
    // The empty lines bring no answer, and both replies still carry the default library's version.
    QCOMPARE(send("\rvs\r\r\rlv 1\r"), QByteArray("s:B1v113\rCanon LC-540 Library v2.13\r"));
}

QTEST_GUILESS_MAIN(TestSimXmodem)
#include "test_simxmodem.moc"
