// The control API over WebSocket, on the core without a window, against the
// simulated adapter over its pty: off until asked; it listens on 127.0.0.1
// only (a connection to another address of this machine is refused) unless
// an address is named; the token file is the user's alone and says where to
// connect; without the token, or with a wrong one, nothing moves; two
// clients at once move focus, aperture and zoom, the simulator follows, and
// both hear the events in order; a client that goes away in the middle of
// its command leaves the server serving the others; stopping removes the
// token file.
#include <QtTest>

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "app/settings.h"
#include "core/appcore.h"
#include "core/coreclient.h"
#include "lens/devicesession.h"
#include "lens/lenssession.h"
#include "lens/zoomcontrol.h"
#include "remote/controlserver.h"
#include "remote/remotecontrol.h"
#include "remote/tokenfile.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"
#include "tests/support/wsclient.h"

using namespace TOVLensController;
using remote::ControlServer;

namespace {

class QuietClient : public CoreClient {
public:
    void ProcessEvents() override { QCoreApplication::processEvents(); }
    void ShowIdentity(const DeviceIdentity&, int) override {}
    void SetTitle(const std::string&) override {}
    void ShowLegacyOnlyMessage() override {}
};

int SimStatus(SimProcess& sim, const QString& field) {
    const QString status = sim.controlReply(QStringLiteral("status"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\b%1=(-?\\d+)").arg(field)).match(status);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// An IPv4 address of this machine that is not loopback; empty when it has none.
QHostAddress OtherAddress() {
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a;
    return {};
}

bool TcpConnects(const QHostAddress& address, quint16 port) {
    QTcpSocket s;
    s.connectToHost(address, port);
    return s.waitForConnected(2000);
}

int PortOf(const QString& url) { return QUrl(url).port(); }

mode_t ModeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

}  // namespace

class TestControlServer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void listensWhereAsked();
    void drivesTheSimulator();

private:
    QTemporaryDir m_dir;
};

void TestControlServer::init() {
    // A runtime directory and a settings store of the test's own.
    qputenv("XDG_RUNTIME_DIR", m_dir.filePath("run").toUtf8());
    QDir().mkpath(m_dir.filePath("run"));
    QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Prefs::Settings::UseFile(m_dir.filePath(QStringLiteral("settings.ini")));
}

void TestControlServer::listensWhereAsked() {
    QuietClient client;
    AppCore core(client);
    ControlServer server(core);
    // Off by default: the settings say nothing of it.
    core.LoadSettings();
    QVERIFY(!server.State().listening);
    QVERIFY(!QFileInfo::exists(remote::TokenFilePath()));

    // The command line's port alone: loopback.
    core.SetCommandLine({"-control", "0"});
    core.LoadSettings();
    QVERIFY2(server.State().listening, qPrintable(server.State().error));
    const quint16 port = quint16(PortOf(server.State().url));
    QVERIFY(server.State().url.startsWith(QStringLiteral("ws://127.0.0.1:")));
    QVERIFY(TcpConnects(QHostAddress::LocalHost, port));
    const QHostAddress other = OtherAddress();
    if (!other.isNull()) QVERIFY(!TcpConnects(other, port));

    // The token file: the user's alone, naming the server.
    const QString path = server.State().tokenFile;
    QCOMPARE(path, remote::TokenFilePath());
    QCOMPARE(ModeOf(path), mode_t(0600));
    QCOMPARE(ModeOf(QFileInfo(path).absolutePath()), mode_t(0700));
    const std::optional<remote::TokenFile> file = remote::ReadTokenFile(path);
    QVERIFY(file);
    QCOMPARE(file->token, server.Token());
    QCOMPARE(file->token.size(), 64);
    QCOMPARE(file->url, server.State().url);

    // An address named: there, and the token stays the run's.
    const QString token = server.Token();
    if (!other.isNull()) {
        server.Listen(ListenAddress{QStringLiteral("0.0.0.0"), 0});
        QVERIFY(server.State().listening);
        QVERIFY(TcpConnects(other, quint16(PortOf(server.State().url))));
        QCOMPARE(server.Token(), token);
    }

    // An address that is none, and a port taken: off, saying why.
    server.Listen(ListenAddress{QStringLiteral("example.invalid"), 0});
    QVERIFY(!server.State().listening);
    QVERIFY(server.State().error.contains(QStringLiteral("not an address")));
    QVERIFY(!QFileInfo::exists(path));
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    server.Listen(ListenAddress{QStringLiteral("127.0.0.1"), taken.serverPort()});
    QVERIFY(!server.State().listening);
    QVERIFY(server.State().error.contains(QStringLiteral("cannot listen")));

    // Off again: the token file goes.
    server.Listen(ListenAddress{QStringLiteral("127.0.0.1"), 0});
    QVERIFY(QFileInfo::exists(path));
    server.Listen(std::nullopt);
    QVERIFY(!server.State().listening);
    QVERIFY(!QFileInfo::exists(path));
}

void TestControlServer::drivesTheSimulator() {
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "powerzoom"}));
    QuietClient client;
    AppCore core(client);
    core.SetLensListPath(qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/data/Canon EF Lens List.txt"));
    const struct EndRun {
        AppCore& core;
        ~EndRun() {
            core.Device().DeactivateLibraryFeatures(400);
            core.StopLens();
            core.ShutDownEngine();
        }
    } endRun{core};
    ControlServer server(core);
    core.StartEngine([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    core.CreateLensSession();
    const std::vector<std::string> args{"-p" + sim.ptyPath().toStdString(), "-b", "115200", "-control", "0"};
    core.SetCommandLine(args);
    core.LoadSettings();
    QVERIFY(server.State().listening);
    const QString url = server.State().url;
    const QString token = remote::ReadTokenFile(server.State().tokenFile)->token;
    SearchNow(core, args, false, std::nullopt);
    QVERIFY(core.Device().Connected());
    QTRY_VERIFY_WITH_TIMEOUT(core.Zoom().State().enabled, 5000);

    // Without the token, with a wrong one: refused, and the lens stays.
    WsClient stranger;
    QVERIFY(stranger.Open(url));
    QCOMPARE(stranger.Ask(R"({"cmd":"focus","raw":7000})").value("code").toString(), QStringLiteral("unauthorized"));
    QCOMPARE(stranger.Ask(R"({"cmd":"focus","raw":7000,"token":"00"})").value("code").toString(),
             QStringLiteral("unauthorized"));
    WsClient wrongHeader;
    QVERIFY(wrongHeader.Open(url, QStringLiteral("ff") + token.mid(2)));
    QCOMPARE(wrongHeader.Ask(R"({"cmd":"zoom","position":100})").value("code").toString(),
             QStringLiteral("unauthorized"));
    // Malformed: an error reply, the connection stays.
    QCOMPARE(stranger.Ask("not json").value("code").toString(), QStringLiteral("malformed"));
    QVERIFY(!stranger.closed);

    // Two clients: one gives the token in its hello, one in the handshake.
    WsClient a, b;
    QVERIFY(a.Open(url));
    QVERIFY(b.Open(url, token));
    QCOMPARE(a.Ask(QStringLiteral(R"({"cmd":"hello","token":"%1"})").arg(token)).value("ok").toBool(), true);
    QCOMPARE(b.Ask(R"({"cmd":"state"})").value("ok").toBool(), true);
    QTRY_COMPARE(server.ClientCount(), 4);

    // Commands from both, replies in the order sent, the simulator follows.
    a.Send(R"({"cmd":"focus","raw":4000,"id":1})");
    a.Send(R"({"cmd":"focus","raw":12000,"id":2})");
    b.Send(R"({"cmd":"zoom","position":20000,"id":3})");
    b.Send(R"({"cmd":"aperture","position":4,"id":4})");
    QVERIFY(a.WaitFor([&] { return a.Replies() >= 2 && b.Replies() >= 3; }));
    // The hello's reply (no id), then the two in the order sent.
    std::vector<int> ids;
    for (const QJsonObject& m : a.received)
        if (m.value("type").toString() == QLatin1String("reply")) ids.push_back(m.value("id").toInt());
    QVERIFY(ids == (std::vector<int>{0, 1, 2}));
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "focus"), 12000, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "zoom"), 20000, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "iris"), 8, 10000);

    // Both hear the same events, in the same order, ending where the lens is;
    // the stranger hears none.
    for (WsClient* c : {&a, &b}) {
        QVERIFY(c->WaitFor([&] {
            const auto focus = c->Events("focus");
            return !focus.empty() && focus.back().value("raw").toInt() == 12000;
        }));
        QVERIFY(c->WaitFor([&] {
            const auto zoom = c->Events("zoom");
            return !zoom.empty() && zoom.back().value("position").toInt() == 20000;
        }));
    }
    QVERIFY(stranger.Events("focus").empty());
    // The ring turned by hand: its reports reach both, in order.
    QCOMPARE(sim.controlReply(QStringLiteral("focus 3000")), QStringLiteral("ok"));
    QCOMPARE(sim.controlReply(QStringLiteral("focus 6000")), QStringLiteral("ok"));
    for (WsClient* c : {&a, &b}) {
        QVERIFY(c->WaitFor([&] {
            const auto focus = c->Events("focus");
            return !focus.empty() && focus.back().value("raw").toInt() == 6000;
        }));
    }
    const auto positionsOf = [](const WsClient& c) {
        std::vector<int> out;
        for (const QJsonObject& e : c.Events("focus")) out.push_back(e.value("raw").toInt());
        return out;
    };
    // 6000 came after 3000 wherever both were told (a newer one may replace an older).
    for (WsClient* c : {&a, &b}) {
        const std::vector<int> p = positionsOf(*c);
        const auto at3000 = std::find(p.begin(), p.end(), 3000);
        QVERIFY(at3000 == p.end() || std::find(at3000, p.end(), 6000) != p.end());
    }

    // A client that goes in the middle of its command: the others go on.
    {
        WsClient c;
        QVERIFY(c.Open(url, token));
        c.Send(R"({"cmd":"aperture","position":2})");
        c.socket.abort();
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.ClientCount(), 4, 5000);
    QCOMPARE(a.Ask(R"({"cmd":"focus","raw":8000})").value("ok").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, "focus"), 8000, 10000);

    // Stopping the server closes the clients and removes the token file.
    const QString path = server.State().tokenFile;
    server.Listen(std::nullopt);
    QVERIFY(a.WaitFor([&] { return a.closed && b.closed; }));
    QVERIFY(!QFileInfo::exists(path));
}

QTEST_MAIN(TestControlServer)
#include "test_controlserver.moc"
