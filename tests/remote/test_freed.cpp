// Lens data out as FreeD D1 packets: the packet's bytes, checksum and field
// ranges as a table; the receiver's address as the user writes it; and
// against the simulated adapter, a receiver of our own on 127.0.0.1 decodes
// the packets while the focus ring turns, the zoom moves and a learned focus
// scale gives the distance, with the output switched on and off through the
// preferences as the window applies them.
#include <QtTest>

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <cmath>
#include <limits>
#include <vector>

#include "app/hostport.h"
#include "app/settings.h"
#include "core/appcore.h"
#include "core/coreclient.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/lenssession.h"
#include "lens/zoomcontrol.h"
#include "remote/freed.h"
#include "remote/freedsender.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"

using namespace TOVLensController;

Q_DECLARE_METATYPE(freed::D1)

namespace {

class QuietClient : public CoreClient {
public:
    void ProcessEvents() override { QCoreApplication::processEvents(); }
    void ShowIdentity(const DeviceIdentity&, int) override {}
    void SetTitle(const std::string&) override {}
    void ShowLegacyOnlyMessage() override {}
};

// A FreeD receiver: every datagram that arrives, decoded (none: it was not
// a valid D1 packet).
class Receiver {
public:
    Receiver() {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QByteArray d = m_socket.receiveDatagram().data();
                packets.push_back(freed::Decode(
                    std::span(reinterpret_cast<const std::uint8_t*>(d.constData()), static_cast<size_t>(d.size()))));
            }
        });
    }
    quint16 Port() const { return m_socket.localPort(); }
    // The last packet received, when it decoded.
    std::optional<freed::D1> Last() const { return packets.empty() ? std::nullopt : packets.back(); }
    bool AllValid() const {
        return std::all_of(packets.begin(), packets.end(), [](const auto& p) { return p.has_value(); });
    }
    std::vector<std::optional<freed::D1>> packets;

private:
    QUdpSocket m_socket;
};

freed::Packet Bytes(std::initializer_list<int> head, std::initializer_list<int> tail) {
    // The packet's first bytes, zeros, then its last ones.
    freed::Packet p{};
    size_t i = 0;
    for (int b : head) p[i++] = static_cast<std::uint8_t>(b);
    i = freed::kD1Size - tail.size();
    for (int b : tail) p[i++] = static_cast<std::uint8_t>(b);
    return p;
}

}  // namespace

class TestFreeD : public QObject {
    Q_OBJECT
private slots:
    void packetBytes_data();
    void packetBytes();
    void decodeRefusesWhatIsNoD1Packet();
    void distanceField_data();
    void distanceField();
    void hostPort_data();
    void hostPort();
    void targetFromSettingsAndCommandLine();
    void receiverDecodesTheLensOnTheSimulator();
};

void TestFreeD::packetBytes_data() {
    QTest::addColumn<freed::D1>("d1");
    QTest::addColumn<QByteArray>("bytes");
    auto row = [](const char* name, const freed::D1& d, const freed::Packet& p) {
        QTest::newRow(name) << d << QByteArray(reinterpret_cast<const char*>(p.data()), freed::kD1Size);
    };
    // 0xD1 + 0x01 = 0xD2; 0x40 - 0xD2 = 0x6E.
    row("nothing but the camera", freed::D1{}, Bytes({0xD1, 0x01}, {0x00, 0x00, 0x6E}));
    // Sum 0xD1+0x01+0x12+0x34+0x0B+0xB8+0xFA = 725 = 0x2D5; 0x40 - 0xD5 = 0x6B.
    freed::D1 lens;
    lens.zoom = 0x1234;
    lens.focus = 3000;
    lens.user = 250;
    row("zoom, focus and distance", lens, Bytes({0xD1, 0x01}, {0x00, 0x12, 0x34, 0x00, 0x0B, 0xB8, 0x00, 0xFA, 0x6B}));
    // Pan -1 is FF FF FF; tilt below the field's range is held at 80 00 00,
    // roll above it at 7F FF FF. Sum 0xD1+6*0xFF+0x80+0x7F = 0x7CA -> 0x40-0xCA = 0x76.
    freed::D1 pose;
    pose.cameraId = 0xFF;
    pose.pan = -1;
    pose.tilt = -(1 << 23) - 5;
    pose.roll = 1 << 24;
    row("signed fields held at their ends", pose,
        Bytes({0xD1, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF}, {0x76}));
    // An encoder value above 24 bits reads as the field's last value.
    freed::D1 far;
    far.focus = 1u << 30;
    // Sum 0xD1+0x01+3*0xFF = 0x3CF -> 0x40-0xCF = 0x71.
    row("lens field held at its end", far, Bytes({0xD1, 0x01}, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x71}));
}

void TestFreeD::packetBytes() {
    QFETCH(freed::D1, d1);
    QFETCH(QByteArray, bytes);
    const freed::Packet p = freed::Encode(d1);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(p.data()), freed::kD1Size).toHex(' '), bytes.toHex(' '));
    // What a receiver reads back: the same values, those held at the ends as held.
    const std::optional<freed::D1> back = freed::Decode(p);
    QVERIFY(back);
    freed::D1 held = d1;
    held.tilt = std::max(held.tilt, -(1 << 23));
    held.roll = std::min(held.roll, (1 << 23) - 1);
    held.focus = std::min(held.focus, (1u << 24) - 1);
    QVERIFY(*back == held);
}

void TestFreeD::decodeRefusesWhatIsNoD1Packet() {
    freed::D1 d;
    d.focus = 8000;
    const freed::Packet good = freed::Encode(d);
    QVERIFY(freed::Decode(good));
    freed::Packet badSum = good;
    badSum[24] ^= 0x01;
    QVERIFY(!freed::Decode(badSum));
    freed::Packet otherType = good;
    otherType[0] = 0xD0;
    otherType[28] = freed::Checksum(std::span(otherType).first(28));
    QVERIFY(!freed::Decode(otherType));
    QVERIFY(!freed::Decode(std::span(good).first(28)));
    std::vector<std::uint8_t> longer(good.begin(), good.end());
    longer.push_back(0);
    QVERIFY(!freed::Decode(longer));
}

void TestFreeD::distanceField_data() {
    QTest::addColumn<float>("cm");
    QTest::addColumn<int>("field");
    QTest::newRow("infinity") << -1.0f << 0xFFFF;
    QTest::newRow("unknown") << 0.0f << 0;
    QTest::newRow("negative") << -5.0f << 0;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0;
    QTest::newRow("nearer than a centimetre") << 0.3f << 1;
    QTest::newRow("rounded") << 250.5f << 251;
    QTest::newRow("farthest") << 65534.0f << 65534;
    QTest::newRow("beyond the field") << 1.0e6f << 65534;
}

void TestFreeD::distanceField() {
    QFETCH(float, cm);
    QFETCH(int, field);
    QCOMPARE(int(freed::DistanceField(cm)), field);
}

void TestFreeD::hostPort_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");  // empty: refused
    QTest::addColumn<int>("port");
    QTest::newRow("IPv4") << "192.168.1.20:40000"
                          << "192.168.1.20" << 40000;
    QTest::newRow("blanks around") << " 10.0.0.1:6301 "
                                   << "10.0.0.1" << 6301;
    QTest::newRow("IPv6 in brackets") << "[::1]:5000"
                                      << "::1" << 5000;
    QTest::newRow("localhost") << "localhost:1"
                               << "127.0.0.1" << 1;
    QTest::newRow("highest port") << "127.0.0.1:65535"
                                  << "127.0.0.1" << 65535;
    QTest::newRow("port 0") << "127.0.0.1:0"
                            << "" << 0;
    QTest::newRow("port too high") << "127.0.0.1:65536"
                                   << "" << 0;
    QTest::newRow("signed port") << "127.0.0.1:+80"
                                 << "" << 0;
    QTest::newRow("no port") << "127.0.0.1"
                             << "" << 0;
    QTest::newRow("empty port") << "127.0.0.1:"
                                << "" << 0;
    QTest::newRow("no host") << ":40000"
                             << "" << 0;
    QTest::newRow("name") << "tracker.local:40000"
                          << "" << 0;
    QTest::newRow("short IPv4") << "10.1:40000"
                                << "" << 0;
    QTest::newRow("IPv6 without brackets") << "::1:5000"
                                           << "" << 0;
    QTest::newRow("unclosed bracket") << "[::1:5000"
                                      << "" << 0;
    QTest::newRow("IPv4 in brackets") << "[10.0.0.1]:5000"
                                      << "" << 0;
    QTest::newRow("empty") << ""
                           << "" << 0;
}

void TestFreeD::hostPort() {
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<HostPort> hp = ParseHostPort(text.toStdString());
    if (host.isEmpty()) {
        QVERIFY(!hp);
        return;
    }
    QVERIFY(hp);
    QCOMPARE(QString::fromStdString(hp->host), host);
    QCOMPARE(int(hp->port), port);
}

void TestFreeD::targetFromSettingsAndCommandLine() {
    AppSettings s;
    QVERIFY(!FreeDTargetFor(s, {}));  // off by default
    s.freedTarget = QStringLiteral("10.0.0.5:40000");
    QVERIFY(!FreeDTargetFor(s, {}));  // a receiver alone does not switch it on
    s.freedOutput = true;
    s.freedCameraId = 300;
    std::optional<FreeDTarget> t = FreeDTargetFor(s, {});
    QVERIFY(t);
    QCOMPARE(t->address, QHostAddress(QStringLiteral("10.0.0.5")));
    QCOMPARE(t->port, quint16(40000));
    QCOMPARE(int(t->cameraId), 255);
    // The command line's receiver for the run, on or off in the settings.
    s.freedOutput = false;
    t = FreeDTargetFor(s, {"-freed", "[::1]:7000"});
    QVERIFY(t);
    QCOMPARE(t->address, QHostAddress(QStringLiteral("::1")));
    QCOMPARE(t->port, quint16(7000));
    std::string problem;
    QVERIFY(!FreeDTargetFor(s, {"-freed", "tracker:7000"}, &problem));
    QVERIFY2(problem.find("tracker:7000") != std::string::npos, problem.c_str());
    problem.clear();
    s.freedOutput = true;
    s.freedTarget = QStringLiteral("10.0.0.5");
    QVERIFY(!FreeDTargetFor(s, {}, &problem));
    QVERIFY(!problem.empty());
}

void TestFreeD::receiverDecodesTheLensOnTheSimulator() {
    QTemporaryDir dir;
    Prefs::Settings::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "prime"}));
    QuietClient client;
    Receiver receiver;
    QVERIFY(receiver.Port() != 0);
    {
        AppCore core(client);
        FreeDSender sender(core, {});
        core.SetLensListPath(qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/data/Canon EF Lens List.txt"));
        core.StartEngine([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
        core.CreateLensSession();
        core.LoadSettings();
        QVERIFY(!sender.Target());  // off until the user names a receiver
        const std::vector<std::string> args{"-p" + sim.ptyPath().toStdString(), "-b", "115200"};
        core.SetCommandLine(args);
        SearchNow(core, args, false, std::nullopt);
        QVERIFY(core.Lens()->LensConnected());
        QTRY_COMPARE_WITH_TIMEOUT(core.Focus().LastValue(), 16383, 5000);
        QCOMPARE(sender.PacketsSent(), 0u);

        // Switched on as the preferences dialog hands it back.
        const Preferences opened = core.StoredPreferences();
        Preferences edited = opened;
        edited.settings.freedOutput = true;
        edited.settings.freedTarget = QStringLiteral("127.0.0.1:%1").arg(receiver.Port());
        edited.settings.freedCameraId = 7;
        QVERIFY(core.ApplyPreferences(opened, edited));
        QVERIFY(sender.Target());
        // The state as it is now goes out at once.
        QTRY_VERIFY_WITH_TIMEOUT(receiver.Last(), 5000);
        QCOMPARE(int(receiver.Last()->cameraId), 7);
        QCOMPARE(receiver.Last()->focus, 16383u);
        QCOMPARE(int(receiver.Last()->user), int(freed::kDistanceUnknown));  // no focus scale yet

        // The focus ring turned by hand: the adapter's reports reach the receiver.
        QCOMPARE(sim.controlReply(QStringLiteral("focus 5000")), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.Last() ? receiver.Last()->focus : 0u, 5000u, 5000);
        QCOMPARE(sim.controlReply(QStringLiteral("focus 5200")), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.Last() ? receiver.Last()->focus : 0u, 5200u, 5000);
        // The zoom slider's position is the zoom field.
        core.Zoom().Place(30000);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.Last() ? receiver.Last()->zoom : 0u, 30000u, 5000);
        QCOMPARE(receiver.Last()->focus, 5200u);

        // With the lens's focus scale learned the user field is the distance.
        core.FocusScale().LearnOrCancel();
        QTRY_VERIFY_WITH_TIMEOUT(!core.FocusScale().Gathering(), 10000);
        QVERIFY(core.FocusScale().State().drawn);
        QCOMPARE(sim.controlReply(QStringLiteral("focus 0")), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.Last() ? receiver.Last()->focus : 1u, 0u, 5000);
        QCOMPARE(int(receiver.Last()->user), 35);  // the scale's 0.350 m
        const int middle = 6000;
        QCOMPARE(sim.controlReply(QStringLiteral("focus %1").arg(middle)), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.Last() ? receiver.Last()->focus : 0u, unsigned(middle), 5000);
        QCOMPARE(int(receiver.Last()->user),
                 int(std::lround(core.FocusScale().GetDistanceFromEncoderPosition(middle))));
        QVERIFY(receiver.Last()->user > 35);
        QCOMPARE(sim.controlReply(QStringLiteral("focus 16383")), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.Last() ? receiver.Last()->focus : 0u, 16383u, 5000);
        QCOMPARE(int(receiver.Last()->user), int(freed::kDistanceInfinity));
        QVERIFY(receiver.AllValid());
        QCOMPARE(receiver.packets.size(), size_t(sender.PacketsSent()));

        // Switched off again: the next report sends nothing.
        const Preferences on = core.StoredPreferences();
        Preferences off = on;
        off.settings.freedOutput = false;
        QVERIFY(core.ApplyPreferences(on, off));
        QVERIFY(!sender.Target());
        const std::uint64_t sent = sender.PacketsSent();
        QCOMPARE(sim.controlReply(QStringLiteral("focus 4000")), QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(core.Focus().State().position, 4000, 5000);
        QCOMPARE(sender.PacketsSent(), sent);

        core.Device().DeactivateLibraryFeatures(400);
        core.StopLens();
        core.ShutDownEngine();
    }
}

QTEST_GUILESS_MAIN(TestFreeD)
#include "test_freed.moc"
