// The control API over OSC: messages written by liblo read into the same
// commands as the JSON ones (the token as their first string or given once
// by /tov/auth; values out of range, unknown addresses and bundles refused),
// and against the simulated adapter an OSC sender (liblo's lo_send) moves the
// focus, a wrong token moves nothing and is answered, a sender that asks for
// the events gets them back, and a stranger takes no place among the senders.
#include <QtTest>

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <lo/lo.h>

#include <cstdlib>
#include <vector>

#include "app/settings.h"
#include "core/appcore.h"
#include "core/coreclient.h"
#include "core/userhold.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/lenssession.h"
#include "remote/controlserver.h"
#include "remote/oscmessages.h"
#include "remote/oscserver.h"
#include "remote/oscservice.h"
#include "remote/remotecontrol.h"
#include "tests/support/searchnow.h"
#include "tests/support/simprocess.h"

using namespace TOVLensController;
using namespace remote;

namespace {

// Stands in for the window: the Qt events are run whenever the core asks for it, so sockets in
// this process are served meanwhile, while identity, title and message have nowhere to be shown
// and are dropped.
class QuietClient : public CoreClient {
public:
    void ProcessEvents() override { QCoreApplication::processEvents(); }
    void ShowIdentity(const DeviceIdentity&, int) override {}
    void SetTitle(const std::string&) override {}
    void ShowLegacyOnlyMessage() override {}
};

// Given to RemoteControl directly in sendersDriveTheSimulator, which therefore needs no token
// file; servesBesideTheControlServer asks its server for the token instead.
const QString kToken = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// A message's datagram as liblo writes it: ints, floats, doubles, strings, T/F.
QByteArray Datagram(const QString& path, const QVariantList& args) {
    // The QVariant's type picks the OSC type, so the way a table row writes its literal matters:
    // 5000 goes out as int32, qlonglong(5000) as int64, 2.5f as float, 1.25 as double, and a bool
    // as T or F, which carry no data.
    lo_message m = lo_message_new();
    for (const QVariant& v : args) {
        switch (v.typeId()) {
            case QMetaType::Int:
                lo_message_add_int32(m, v.toInt());
                break;
            case QMetaType::LongLong:
                lo_message_add_int64(m, v.toLongLong());
                break;
            case QMetaType::Float:
                lo_message_add_float(m, v.toFloat());
                break;
            case QMetaType::Double:
                lo_message_add_double(m, v.toDouble());
                break;
            case QMetaType::Bool:
                v.toBool() ? lo_message_add_true(m) : lo_message_add_false(m);
                break;
            default:
                // Whatever is neither number nor bool goes as a string. The UTF-8 temporary lives
                // until the call returns, which is enough because liblo keeps its own copy.
                lo_message_add_string(m, v.toString().toUtf8().constData());
        }
    }
    // With no buffer given, liblo allocates one and stores its length in size. It comes from
    // malloc, so it is released with std::free, and only after its bytes have been copied out.
    size_t size = 0;
    void* data = lo_message_serialise(m, path.toUtf8().constData(), nullptr, &size);
    // The length has to be passed: an OSC message pads its strings with zero bytes, and a copy
    // that stopped at the first zero would keep little more than the path.
    QByteArray out(static_cast<const char*>(data), qsizetype(size));
    std::free(data);
    lo_message_free(m);
    return out;
}

// What a request asks, in words, to compare in a table.
QString Describe(const std::variant<OscRequest, ParseError>& r) {
    // A refusal is reduced to its code, so the table does not depend on the wording of the
    // message.
    if (const auto* e = std::get_if<ParseError>(&r)) return QStringLiteral("error ") + ErrorCodeName(e->code);
    const OscRequest& q = std::get<OscRequest>(r);
    // Commands without a branch below, such as sync or state, stay at their name. /tov/auth and
    // /tov/events both read as hello; the events and token parts at the end tell them apart.
    QString text = CommandName(q.command.body);
    if (const auto* f = std::get_if<FocusCommand>(&q.command.body)) {
        // The target says which field counts: raw for Raw, distance for Metres and Feet, neither
        // for Infinity.
        switch (f->target) {
            case FocusCommand::Target::Raw:
                text += QStringLiteral(" raw %1").arg(f->raw);
                break;
            case FocusCommand::Target::Metres:
                text += QStringLiteral(" %1 m").arg(f->distance);
                break;
            case FocusCommand::Target::Feet:
                text += QStringLiteral(" %1 ft").arg(f->distance);
                break;
            case FocusCommand::Target::Infinity:
                text += QStringLiteral(" infinity");
        }
    } else if (const auto* a = std::get_if<ApertureCommand>(&q.command.body)) {
        // The position is read only when there is no f-number, so a command that carries neither
        // must not get here.
        text +=
            a->fNumber ? QStringLiteral(" f/%1").arg(*a->fNumber) : QStringLiteral(" position %1").arg(*a->position);
    } else if (const auto* z = std::get_if<ZoomCommand>(&q.command.body)) {
        text += QStringLiteral(" %1").arg(z->position);
    } else if (const auto* p = std::get_if<PresetCommand>(&q.command.body)) {
        text += p->action == PresetCommand::Action::Recall ? QStringLiteral(" recall") : QStringLiteral(" store");
        text += p->kind == PresetCommand::Kind::Focus ? QStringLiteral(" focus") : QStringLiteral(" aperture");
    }
    // Three states: unset when the request says nothing about events, otherwise on or off. Testing
    // the value alone would lose the difference between "off" and "not mentioned".
    if (q.events) text += *q.events ? QStringLiteral(" events on") : QStringLiteral(" events off");
    if (q.command.token) text += QStringLiteral(" token ") + *q.command.token;
    return text;
}

// An OSC peer on 127.0.0.1: sends what liblo writes, keeps what comes back.
class Peer {
public:
    // Port 0 lets the system pick a free port, so peers do not collide. One socket both sends and
    // receives, because the answers go back to the address a message came from.
    Peer() {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            // One readyRead can stand for several datagrams, so the queue is emptied each time;
            // otherwise later ones would wait unread. A datagram that is no OSC message is dropped
            // without a trace, so a test waiting for it runs into its timeout.
            while (m_socket.hasPendingDatagrams())
                if (auto m = ReadOscMessage(m_socket.receiveDatagram().data())) got.push_back(*m);
        });
    }
    // Returns as soon as the datagram is handed over. The effect has to be waited for, through
    // At() or the simulator's status, while the event loop runs.
    void Send(quint16 port, const QString& path, const QVariantList& args) {
        m_socket.writeDatagram(Datagram(path, args), QHostAddress::LocalHost, port);
    }
    // The messages at `path` received so far.
    std::vector<OscMessage> At(const std::string& path) const {
        // Copies in order of arrival, so back() is the newest and an index counts from the peer's
        // first message.
        std::vector<OscMessage> out;
        for (const OscMessage& m : got)
            if (m.path == path) out.push_back(m);
        return out;
    }
    // Not cleared between steps, so the counts the tests wait for are totals since the peer was
    // made.
    std::vector<OscMessage> got;

private:
    QUdpSocket m_socket;
};

// An IPv4 address of this machine that is not loopback; empty when it has none.
QHostAddress OtherAddress() {
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a;
    // A default QHostAddress is null; the caller tests isNull() and leaves its check out on a
    // machine with loopback only.
    return {};
}

int SimStatus(SimProcess& sim, const QString& field) {
    const QString status = sim.controlReply(QStringLiteral("status"));
    // Picks the number out of "field=number", so "focus=9000" gives 9000. The \b keeps a field
    // from matching as the tail of a longer word. A missing field gives -1, which lets a
    // QTRY_COMPARE simply ask again.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\b%1=(-?\\d+)").arg(field)).match(status);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

}  // namespace

// The first tests work on bytes and values alone, without server or simulator. The last two open
// real sockets, each with its own temporary directory and settings file, so that neither reads the
// user's settings.
class TestOsc : public QObject {
    Q_OBJECT
private slots:
    // Qt Test takes the _data slot as the table for requests(), not as a test, and runs requests()
    // once for each row. The shared name is what ties the two together.
    void requests_data();
    void requests();
    void datagramsThatAreNoMessage();
    void answersAndEventsAsMessages();
    void sendersDriveTheSimulator();
    void servesBesideTheControlServer();
};

void TestOsc::requests_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("expected");
    // Only read here, not checked against anything: with no server in this test, any string in the
    // token's place will do.
    const QString t = QStringLiteral("tok");
    QTest::newRow("auth") << "/tov/auth" << QVariantList{t} << "hello token tok";
    QTest::newRow("auth without token") << "/tov/auth" << QVariantList{} << "error bad-value";
    QTest::newRow("focus raw") << "/tov/focus" << QVariantList{5000} << "focus raw 5000";
    QTest::newRow("focus raw with token") << "/tov/focus" << QVariantList{t, 5000} << "focus raw 5000 token tok";
    // A 64-bit integer is as good as a 32-bit one while its value is in range; 16383 is the
    // highest raw position, and the next row is one above it.
    QTest::newRow("focus raw 64-bit") << "/tov/focus" << QVariantList{qlonglong(16383)} << "focus raw 16383";
    QTest::newRow("focus raw beyond") << "/tov/focus" << QVariantList{16384} << "error bad-value";
    // 2^40 has 32 zero bits at its low end. Cut to 32 bits before the range check it would turn
    // into 0, a position that could pass, so the check must see the full value.
    QTest::newRow("focus raw far beyond") << "/tov/focus" << QVariantList{qlonglong(1) << 40} << "error bad-value";
    // At the same address the type decides the meaning: an integer is a raw position, a float or
    // double a distance in metres. Under /tov/focus/feet, an integer is a distance too.
    QTest::newRow("focus metres") << "/tov/focus" << QVariantList{2.5f} << "focus 2.5 m";
    QTest::newRow("focus metres double") << "/tov/focus" << QVariantList{t, 1.25} << "focus 1.25 m token tok";
    QTest::newRow("focus not above 0") << "/tov/focus" << QVariantList{t, 0.0f} << "error bad-value";
    QTest::newRow("focus feet") << "/tov/focus/feet" << QVariantList{8} << "focus 8 ft";
    QTest::newRow("focus infinity") << "/tov/focus/infinity" << QVariantList{t} << "focus infinity token tok";
    QTest::newRow("focus of a string") << "/tov/focus" << QVariantList{t, QStringLiteral("near")} << "error bad-value";
    QTest::newRow("focus too many") << "/tov/focus" << QVariantList{t, 1, 2} << "error bad-value";
    // 5.6 has no exact float form, so the expected text is formatted from the same widened value
    // that Describe prints. 2.5 and 1.25 above are exact and can be written out.
    QTest::newRow("aperture") << "/tov/aperture" << QVariantList{5.6f}
                              << QStringLiteral("aperture f/%1").arg(double(5.6f));
    QTest::newRow("aperture whole") << "/tov/aperture" << QVariantList{t, 8} << "aperture f/8 token tok";
    QTest::newRow("aperture position") << "/tov/aperture/position" << QVariantList{3} << "aperture position 3";
    QTest::newRow("aperture position negative") << "/tov/aperture/position" << QVariantList{-1} << "error bad-value";
    QTest::newRow("zoom") << "/tov/zoom" << QVariantList{t, 30000} << "zoom 30000 token tok";
    QTest::newRow("zoom beyond") << "/tov/zoom" << QVariantList{65536} << "error bad-value";
    // Zoom has no second meaning for a float, so 0.5 is refused rather than rounded or taken as a
    // fraction.
    QTest::newRow("zoom float") << "/tov/zoom" << QVariantList{0.5f} << "error bad-value";
    QTest::newRow("preset") << "/tov/preset/recall" << QVariantList{QStringLiteral("focus")} << "preset recall focus";
    // One more string than the command takes: the first is the token.
    QTest::newRow("preset with token") << "/tov/preset/store" << QVariantList{t, QStringLiteral("aperture")}
                                       << "preset store aperture token tok";
    QTest::newRow("preset of another kind")
        << "/tov/preset/recall" << QVariantList{QStringLiteral("zoom")} << "error bad-value";
    QTest::newRow("sync") << "/tov/sync" << QVariantList{} << "sync";
    QTest::newRow("state with token") << "/tov/state" << QVariantList{t} << "state token tok";
    QTest::newRow("identify") << "/tov/identify" << QVariantList{t} << "identify token tok";
    QTest::newRow("events on") << "/tov/events" << QVariantList{t, 1} << "hello events on token tok";
    QTest::newRow("events off") << "/tov/events" << QVariantList{false} << "hello events off";
    QTest::newRow("events true") << "/tov/events" << QVariantList{true} << "hello events on";
    QTest::newRow("events of 2") << "/tov/events" << QVariantList{2} << "error bad-value";
    QTest::newRow("unknown") << "/tov/iris" << QVariantList{t, 4} << "error unknown-command";
    QTest::newRow("outside the space") << "/focus" << QVariantList{5000} << "error unknown-command";
    // Found by fuzz_osc: the answer named the whole address, twice.
    QTest::newRow("long address") << QStringLiteral("/to") + QString(4000, QLatin1Char('T')) << QVariantList{}
                                  << "error unknown-command";
    QTest::newRow("long address in the space")
        << QStringLiteral("/tov/") + QString(4000, QLatin1Char('x')) << QVariantList{t} << "error unknown-command";
}

void TestOsc::requests() {
    QFETCH(QString, path);
    QFETCH(QVariantList, args);
    QFETCH(QString, expected);
    const std::optional<OscMessage> m = ReadOscMessage(Datagram(path, args));
    // Rows that expect an error must still be readable messages: refusing them is the work of
    // RequestFromOsc, not of ReadOscMessage.
    QVERIFY(m);
    QCOMPARE(QString::fromStdString(m->path), path);
    const auto request = RequestFromOsc(*m);
    QCOMPARE(Describe(request), expected);
    if (const auto* e = std::get_if<ParseError>(&request)) {
        // The answer is a message again, and no longer than a few lines of text.
        const QByteArray answer = WriteOscMessage(OscReply(ErrorReply(*e)));
        QVERIFY(ReadOscMessage(answer));
        // The error text may quote the address it refuses. The rows with addresses of about 4000
        // characters show that the quote is cut, so a long request cannot draw a long answer.
        QVERIFY2(answer.size() <= 256, answer.constData());
    }
}

void TestOsc::datagramsThatAreNoMessage() {
    const QByteArray good = Datagram(QStringLiteral("/tov/focus"), {QStringLiteral("tok"), 100});
    QVERIFY(ReadOscMessage(good));
    // The message is 24 bytes: 12 for the path with its padding, 4 for the type tags, 4 for "tok"
    // and 4 for the integer. Without the last two, the integer is incomplete.
    QVERIFY(!ReadOscMessage(good.left(good.size() - 2)));  // its last argument cut short
    QVERIFY(!ReadOscMessage(QByteArray()));
    QVERIFY(!ReadOscMessage(QByteArray("{\"cmd\":\"focus\"}")));
    // A bundle with the good message in it: not read.
    lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message m = lo_message_new();
    lo_message_add_int32(m, 100);
    lo_bundle_add_message(b, "/tov/focus", m);
    size_t size = 0;
    void* data = lo_bundle_serialise(b, nullptr, &size);
    const QByteArray bundle(static_cast<const char*>(data), qsizetype(size));
    std::free(data);
    // Frees the messages in the bundle as well, so m must not be freed on its own.
    lo_bundle_free_recursive(b);
    QVERIFY(!ReadOscMessage(bundle));
    // Over the message limit.
    QVERIFY(!ReadOscMessage(Datagram(QStringLiteral("/tov/state"), {QString(kMaxMessageBytes, QLatin1Char('x'))})));
}

void TestOsc::answersAndEventsAsMessages() {
    // Read back as a receiver reads them.
    auto back = [](const OscMessage& m) { return ReadOscMessage(WriteOscMessage(m)).value_or(OscMessage{}); };
    // With no error set, a Reply is a success and goes to /tov/reply; setting the error, as below,
    // sends it to /tov/error.
    Reply done;
    done.command = QStringLiteral("focus");
    done.fields.insert(QStringLiteral("raw"), 9000);
    OscMessage r = back(OscReply(done));
    QCOMPARE(r.path, std::string("/tov/reply"));
    // A failed QCOMPARE leaves the function, so checking the size first keeps the indexing below
    // within the vector.
    QCOMPARE(r.args.size(), size_t(2));
    QCOMPARE(r.args[0].s, std::string("focus"));
    // The fields travel together as one string of compact JSON, behind the command's name.
    QCOMPARE(r.args[1].s, std::string("{\"raw\":9000}"));
    Reply refused;
    refused.command = QStringLiteral("zoom");
    refused.error = ErrorCode::Unauthorized;
    refused.message = QStringLiteral("wrong token");
    r = back(OscReply(refused));
    QCOMPARE(r.path, std::string("/tov/error"));
    QCOMPARE(r.args.size(), size_t(3));
    QCOMPARE(r.args[1].s, std::string("unauthorized"));
    QCOMPARE(r.args[2].s, std::string("wrong token"));

    r = back(OscEvent(FocusEvent{1200, 2.5, false}));
    QCOMPARE(r.path, std::string("/tov/event/focus"));
    QCOMPARE(r.args.size(), size_t(2));
    QCOMPARE(r.args[0].type, 'i');
    QCOMPARE(r.args[0].i, 1200);
    QCOMPARE(r.args[1].f, 2.5);
    // The distance argument is sent even without a distance: -1 stands for infinity and 0 for
    // unknown. A receiver must test for both before using it as metres.
    QCOMPARE(back(OscEvent(FocusEvent{16383, std::nullopt, true})).args[1].f, -1.0);
    QCOMPARE(back(OscEvent(FocusEvent{10, std::nullopt, false})).args[1].f, 0.0);
    r = back(OscEvent(DeviceEvent{true, QStringLiteral("/dev/pts/3"), QStringLiteral("4711"), QStringLiteral("v19y")}));
    QCOMPARE(r.path, std::string("/tov/event/device"));
    QCOMPARE(r.args.size(), size_t(4));
    QCOMPARE(r.args[1].s, std::string("/dev/pts/3"));
}

void TestOsc::sendersDriveTheSimulator() {
    QTemporaryDir dir;
    Prefs::Settings::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    SimProcess sim;
    QVERIFY(sim.start({"--lens", "prime"}));
    QuietClient client;
    AppCore core(client);
    // A failed check returns from the middle of the test, so the shutdown sits in a destructor.
    // Declared after core and before control and server, it runs once those two are gone and while
    // core still exists.
    const struct EndRun {
        AppCore& core;
        ~EndRun() {
            core.Device().DeactivateLibraryFeatures(400);
            core.StopLens();
            core.ShutDownEngine();
        }
    } endRun{core};
    core.SetLensListPath(qEnvironmentVariable("TOV_SOURCE_DIR") + QStringLiteral("/data/Canon EF Lens List.txt"));
    RemoteControl control(core, kToken);
    OscServer server(core);
    QString error;
    // Port 0 again leaves the choice to the system, so the real port has to be asked from the
    // server afterwards.
    QVERIFY2(server.Listen(control, QHostAddress::LocalHost, 0, &error), qPrintable(error));
    const quint16 port = server.Port();
    QVERIFY(port != 0);

    core.StartEngine([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    core.CreateLensSession();
    const std::vector<std::string> args{"-p" + sim.ptyPath().toStdString(), "-b", "115200"};
    core.SetCommandLine(args);
    SearchNow(core, args, false, std::nullopt);
    QVERIFY(core.Lens()->LensConnected());
    // Waits until the core knows the starting position, the far end of the range, so that reaching
    // 9000 below is a real move.
    QTRY_COMPARE_WITH_TIMEOUT(core.Focus().LastValue(), 16383, 5000);
    core.Focus().SetNeedToLearnStops(false);

    // liblo's own sender, the token as the first argument: the lens goes there.
    lo_address to = lo_address_new("127.0.0.1", QByteArray::number(port).constData());
    QVERIFY(to);
    // A positive result only says that the bytes were sent. Whether the server accepted them shows
    // in the simulator's position.
    QCOMPARE(lo_send(to, "/tov/focus", "si", kToken.toUtf8().constData(), 9000) > 0, true);
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, QStringLiteral("focus")), 9000, 5000);
    // A wrong token moves nothing; neither does a message without one from
    // a sender that never gave it.
    QVERIFY(lo_send(to, "/tov/focus", "si", "not-the-token", 2000) > 0);
    // The order matters: a right token lets its sender in and a wrong one puts it out again, as
    // the peers below show. Sent before the wrong token, this message could still profit from the
    // one that moved the lens to 9000.
    QVERIFY(lo_send(to, "/tov/focus", "i", 2000) > 0);
    lo_address_free(to);

    // A sender of our own, to see the answers.
    Peer a;
    a.Send(port, QStringLiteral("/tov/focus"), {QStringLiteral("wrong"), 3000});
    // This answer also marks a point in time: the server takes datagrams in the order they
    // arrived, so the two lo_send messages before it have been dealt with as well.
    QTRY_COMPARE_WITH_TIMEOUT(a.At("/tov/error").size(), size_t(1), 5000);
    QCOMPARE(a.At("/tov/error")[0].args[0].s, std::string("focus"));
    QCOMPARE(a.At("/tov/error")[0].args[1].s, std::string("unauthorized"));
    // The token is right and only the address is unknown. Such a message does not let its sender
    // in either, as the count of 0 below shows.
    a.Send(port, QStringLiteral("/tov/zoomm"), {kToken, 1});
    QTRY_COMPARE_WITH_TIMEOUT(a.At("/tov/error").size(), size_t(2), 5000);
    QCOMPARE(a.At("/tov/error")[1].args[1].s, std::string("unknown-command"));
    // The refusals are all answered; the lens stayed, no stranger is kept.
    QCOMPARE(SimStatus(sim, QStringLiteral("focus")), 9000);
    QCOMPARE(core.Focus().State().position, 9000);
    QCOMPARE(server.SenderCount(), 0);

    // Let in once, then without the token; the events come back after /tov/events 1.
    a.Send(port, QStringLiteral("/tov/auth"), {kToken});
    QTRY_COMPARE_WITH_TIMEOUT(a.At("/tov/reply").size(), size_t(1), 5000);
    QCOMPARE(server.SenderCount(), 1);
    a.Send(port, QStringLiteral("/tov/events"), {1});
    QTRY_COMPARE_WITH_TIMEOUT(a.At("/tov/reply").size(), size_t(2), 5000);
    a.Send(port, QStringLiteral("/tov/focus"), {4000});
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, QStringLiteral("focus")), 4000, 5000);
    // back() on an empty vector is undefined, hence the test for empty first. The wait for 6000
    // below can do without it, since received messages are not removed.
    QTRY_VERIFY_WITH_TIMEOUT(!a.At("/tov/event/focus").empty() && a.At("/tov/event/focus").back().args[0].i == 4000,
                             5000);
    // The ring turned by hand: the adapter's report is an event too.
    QCOMPARE(sim.controlReply(QStringLiteral("focus 6000")), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(a.At("/tov/event/focus").back().args[0].i == 6000, 5000);
    a.Send(port, QStringLiteral("/tov/state"), {});
    // Four replies by now: auth, events, focus and state. Events arrive at paths of their own and
    // do not count.
    QTRY_COMPARE_WITH_TIMEOUT(a.At("/tov/reply").size(), size_t(4), 5000);
    QCOMPARE(a.At("/tov/reply").back().args[0].s, std::string("state"));
    QVERIFY(QByteArray::fromStdString(a.At("/tov/reply").back().args[1].s).contains("6000"));

    // A second sender at once; the user's hold on a slider wins over both.
    Peer b;
    // A token sent with a command does two things: the command is carried out at once, and the
    // sender is let in, so b's next message goes without one.
    b.Send(port, QStringLiteral("/tov/focus"), {kToken, 7000});
    QTRY_COMPARE_WITH_TIMEOUT(SimStatus(sim, QStringLiteral("focus")), 7000, 5000);
    QCOMPARE(server.SenderCount(), 2);
    // While the hold is set, a remote focus command is refused with user-active, even from a
    // sender that is let in. It is not queued: after the release the lens is still at 7000, not at
    // 1000.
    core.Hold().Set(UserHold::Slider::Focus, true);
    b.Send(port, QStringLiteral("/tov/focus"), {1000});
    QTRY_COMPARE_WITH_TIMEOUT(b.At("/tov/error").size(), size_t(1), 5000);
    QCOMPARE(b.At("/tov/error")[0].args[1].s, std::string("user-active"));
    core.Hold().Set(UserHold::Slider::Focus, false);
    QCOMPARE(SimStatus(sim, QStringLiteral("focus")), 7000);

    // A wrong token from a sender let in before puts it out again.
    a.Send(port, QStringLiteral("/tov/state"), {QStringLiteral("wrong")});
    // Only a is dropped, from two senders to one; b keeps its place until Stop().
    QTRY_COMPARE_WITH_TIMEOUT(server.SenderCount(), 1, 5000);
    server.Stop();
    QCOMPARE(server.SenderCount(), 0);
    // Each sender let in is also a client of RemoteControl, so stopping has to clear both counts.
    QCOMPARE(control.ClientCount(), 0);
}

void TestOsc::servesBesideTheControlServer() {
    // A runtime directory (the token file) and a settings store of the test's own.
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.filePath("run").toUtf8());
    QDir().mkpath(dir.filePath("run"));
    QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Prefs::Settings::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    QuietClient client;
    AppCore core(client);
    ControlServer control(core);
    // The service belongs to the control server. The reference stays valid through every restart
    // below, but not beyond control.
    const OscService& osc = control.Osc();
    core.LoadSettings();
    QVERIFY(!osc.State().listening);  // off by default
    // Not being asked for is no problem to report. The error is filled only when OSC is wanted and
    // cannot run, as in the next step.
    QVERIFY(osc.State().error.isEmpty());

    // Asked for without the control server: off, saying why.
    core.SetCommandLine({"-osc", "0"});
    core.LoadSettings();
    QVERIFY(!osc.State().listening);
    QVERIFY2(osc.State().error.contains(QStringLiteral("control server")), qPrintable(osc.State().error));

    // Beside it: loopback, its token.
    core.SetCommandLine({"-control", "0", "-osc", "0"});
    core.LoadSettings();
    QVERIFY(control.State().listening);
    QVERIFY2(osc.State().listening, qPrintable(osc.State().error));
    QVERIFY(osc.State().url.startsWith(QStringLiteral("osc.udp://127.0.0.1:")));
    const quint16 port = osc.Server().Port();
    Peer a;
    const QHostAddress other = OtherAddress();
    if (!other.isNull()) {
        // Another address of this machine reaches nothing: what is sent there
        // is never answered, while the same sender's next message to
        // loopback is.
        QUdpSocket elsewhere;
        // Carries the right token, so if it reached the server its sender would be let in and the
        // count below would be 2 instead of 1.
        elsewhere.writeDatagram(Datagram(QStringLiteral("/tov/auth"), {control.Token()}), other, port);
    }
    a.Send(port, QStringLiteral("/tov/auth"), {QStringLiteral("wrong")});
    QTRY_COMPARE_WITH_TIMEOUT(a.At("/tov/error").size(), size_t(1), 5000);
    a.Send(port, QStringLiteral("/tov/auth"), {control.Token()});
    QTRY_COMPARE_WITH_TIMEOUT(a.At("/tov/reply").size(), size_t(1), 5000);
    QCOMPARE(osc.Server().SenderCount(), 1);
    // No WebSocket client is connected here; the one client counted is the OSC sender.
    QCOMPARE(control.ClientCount(), 1);

    // The preferences: OSC follows them, and goes with the control server.
    core.SetCommandLine({});
    // ApplyPreferences takes the preferences an edit started from together with the edited ones,
    // so each step below passes the state the previous step left.
    const Preferences opened = core.StoredPreferences();
    Preferences on = opened;
    on.settings.controlServer = true;
    // The same port 0 as on the command line before. Because the wanted addresses do not change,
    // the running servers are kept, and peer a with them.
    on.settings.controlPort = 0;
    on.settings.controlOsc = true;
    on.settings.controlOscPort = 0;
    QVERIFY(core.ApplyPreferences(opened, on));
    QVERIFY(osc.State().listening);
    QCOMPARE(osc.Server().SenderCount(), 1);  // the same addresses: nothing restarted
    Preferences serverOff = on;
    serverOff.settings.controlServer = false;
    QVERIFY(core.ApplyPreferences(on, serverOff));
    QVERIFY(!control.State().listening);
    QVERIFY(!osc.State().listening);
    QVERIFY(osc.State().error.contains(QStringLiteral("control server")));
    // Copied from on, not from serverOff, so this one step brings the control server back and
    // switches OSC off.
    Preferences oscOff = on;
    oscOff.settings.controlOsc = false;
    QVERIFY(core.ApplyPreferences(serverOff, oscOff));
    QVERIFY(control.State().listening);
    QVERIFY(!osc.State().listening);
    QVERIFY(osc.State().error.isEmpty());
}

// The sockets and the QTRY waits need an event loop but no display, so the application is made
// without a GUI.
QTEST_GUILESS_MAIN(TestOsc)
#include "test_osc.moc"
