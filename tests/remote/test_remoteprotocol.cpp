// The control API's pure parts: a client's message read into a command or
// the reason it cannot be (the error names a client sees), the events'
// coalescing to one batch per interval without reordering or losing what is
// not a position, and an f-number or a distance turned into a slider position.
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>

#include "lens/aperturecontrol.h"
#include "remote/eventqueue.h"
#include "remote/remoteprotocol.h"
#include "remote/remoterules.h"

using namespace remote;

// Qt Test keeps a data table's columns as meta-types, so addColumn and QFETCH need this
// declaration before they can carry a CommandBody. It has to stand outside every namespace.
Q_DECLARE_METATYPE(remote::CommandBody)

namespace {

// Text that does not parse gives an empty object, not a failure. A check that a key is absent
// would pass on such text too, so it needs a positive check of the same message beside it.
QJsonObject Json(const QByteArray& text) { return QJsonDocument::fromJson(text).object(); }

// A stop of the focus scale at a distance in centimetres; kInfinityDistance in place of the
// centimetres makes the infinity stop.
DistanceStop Stop(int cm, int position, bool labelled = true) {
    DistanceStop s;
    s.distance2 = cm;
    s.focusPosition = position;
    s.labelled = labelled;
    return s;
}

}  // namespace

// Qt Test runs each slot ending in _data first and then the slot of the same name once per row, so
// a new case is usually just a new row. Nothing here needs an application object or an event loop;
// the queue tests pass in their own time instead of waiting.
class TestRemoteProtocol : public QObject {
    Q_OBJECT
private slots:
    void parsesCommands_data();
    void parsesCommands();
    void refusesMessages_data();
    void refusesMessages();
    void repliesAndEvents();
    void queueCoalescesPositionsOnly();
    void queueKeepsTheRate();
    void fNumberToPosition_data();
    void fNumberToPosition();
    void distanceToPosition_data();
    void distanceToPosition();
};

void TestRemoteProtocol::parsesCommands_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<CommandBody>("body");
    // Builds the expected focus command. The number that a target does not use is given as 0.
    auto focus = [](FocusCommand::Target t, int raw, double d) {
        FocusCommand c;
        c.target = t;
        c.raw = raw;
        c.distance = d;
        return CommandBody(c);
    };
    using T = FocusCommand::Target;
    QTest::newRow("focus raw") << QByteArray(R"({"cmd":"focus","raw":8000})") << focus(T::Raw, 8000, 0);
    // 16383 is the highest raw position accepted; 16384 is among the refused messages. This row
    // also names version 1 outright, while the others leave the version out, and both must parse.
    QTest::newRow("focus raw ends") << QByteArray(R"({"cmd":"focus","raw":16383,"v":1})") << focus(T::Raw, 16383, 0);
    QTest::newRow("focus metres") << QByteArray(R"({"cmd":"focus","metres":2.5})") << focus(T::Metres, 0, 2.5);
    QTest::newRow("focus feet") << QByteArray(R"({"cmd":"focus","feet":8})") << focus(T::Feet, 0, 8);
    QTest::newRow("focus infinity") << QByteArray(R"({"cmd":"focus","infinity":true})") << focus(T::Infinity, 0, 0);
    QTest::newRow("aperture f") << QByteArray(R"({"cmd":"aperture","f":5.6})") << CommandBody(ApertureCommand{5.6, {}});
    QTest::newRow("aperture position") << QByteArray(R"({"cmd":"aperture","position":12})")
                                       << CommandBody(ApertureCommand{{}, 12});
    QTest::newRow("zoom") << QByteArray(R"({"cmd":"zoom","position":40000})") << CommandBody(ZoomCommand{40000});
    QTest::newRow("preset store aperture")
        << QByteArray(R"({"cmd":"preset","action":"store","kind":"aperture"})")
        << CommandBody(PresetCommand{PresetCommand::Action::Store, PresetCommand::Kind::Aperture});
    // A field the parser does not know must neither refuse the message nor change the command read
    // from it.
    QTest::newRow("unknown fields ignored")
        << QByteArray(R"({"cmd":"zoom","position":1,"speed":"fast"})") << CommandBody(ZoomCommand{1});
    QTest::newRow("state") << QByteArray(R"({"cmd":"state"})") << CommandBody(StateCommand{});
}

void TestRemoteProtocol::parsesCommands() {
    QFETCH(QByteArray, text);
    QFETCH(CommandBody, body);
    auto parsed = ParseCommand(text);
    // QFAIL returns from the slot, so the std::get below is reached only when a Command is held
    // and cannot throw.
    if (const auto* e = std::get_if<ParseError>(&parsed)) QFAIL(qPrintable(e->message));
    const Command& c = std::get<Command>(parsed);
    // Compared ahead of the bodies because QCOMPARE prints both indices, which shows a wrong kind
    // of command; the QVERIFY after it could only say that the bodies differ.
    QCOMPARE(c.body.index(), body.index());
    QVERIFY(c.body == body);
    QCOMPARE(CommandName(c.body), CommandName(body));
}

void TestRemoteProtocol::refusesMessages_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("code");
    // The id expected back in the error reply; a null value stands for a reply without one.
    QTest::addColumn<QJsonValue>("id");
    QTest::newRow("not json") << QByteArray("focus 2.5m") << "malformed" << QJsonValue();
    QTest::newRow("an array") << QByteArray(R"([{"cmd":"state"}])") << "malformed" << QJsonValue();
    QTest::newRow("empty") << QByteArray() << "malformed" << QJsonValue();
    // This is well-formed JSON with a known command and a field that would be ignored, so only its
    // length, just over 5000 bytes, can be the reason for the refusal.
    QTest::newRow("too long") << QByteArray(R"({"cmd":"state","pad":")") + QByteArray(5000, 'x') + "\"}"
                              << "malformed" << QJsonValue();
    QTest::newRow("id an object") << QByteArray(R"({"cmd":"state","id":{}})") << "malformed" << QJsonValue();
    // The id must survive a fault elsewhere in the message: the token is of the wrong type, yet
    // the error still has to carry 3 so that the client can match it to its request.
    QTest::newRow("token a number") << QByteArray(R"({"cmd":"state","id":3,"token":5})") << "malformed"
                                    << QJsonValue(3);
    QTest::newRow("version 2") << QByteArray(R"({"v":2,"cmd":"state","id":"a"})") << "unsupported-version"
                               << QJsonValue("a");
    QTest::newRow("no cmd") << QByteArray(R"({"raw":5,"id":1})") << "unknown-command" << QJsonValue(1);
    QTest::newRow("unknown cmd") << QByteArray(R"({"cmd":"reboot","id":1})") << "unknown-command" << QJsonValue(1);
    QTest::newRow("focus nothing") << QByteArray(R"({"cmd":"focus"})") << "bad-value" << QJsonValue();
    // Two targets are refused; neither is quietly preferred over the other.
    QTest::newRow("focus two targets") << QByteArray(R"({"cmd":"focus","raw":5,"metres":2})") << "bad-value"
                                       << QJsonValue();
    QTest::newRow("focus raw too high") << QByteArray(R"({"cmd":"focus","raw":16384})") << "bad-value" << QJsonValue();
    QTest::newRow("focus raw negative") << QByteArray(R"({"cmd":"focus","raw":-1})") << "bad-value" << QJsonValue();
    // A number that is not whole is a bad value, while the text "5" in the next row has the wrong
    // JSON type and counts as malformed.
    QTest::newRow("focus raw fraction") << QByteArray(R"({"cmd":"focus","raw":5.5})") << "bad-value" << QJsonValue();
    QTest::newRow("focus raw text") << QByteArray(R"({"cmd":"focus","raw":"5"})") << "malformed" << QJsonValue();
    QTest::newRow("focus zero metres") << QByteArray(R"({"cmd":"focus","metres":0})") << "bad-value" << QJsonValue();
    // Infinity is a target only when true, so false does not pass as a request to go there.
    QTest::newRow("focus infinity false")
        << QByteArray(R"({"cmd":"focus","infinity":false})") << "bad-value" << QJsonValue();
    QTest::newRow("aperture f tiny") << QByteArray(R"({"cmd":"aperture","f":0.1})") << "bad-value" << QJsonValue();
    QTest::newRow("aperture both") << QByteArray(R"({"cmd":"aperture","f":4,"position":2})") << "bad-value"
                                   << QJsonValue();
    QTest::newRow("zoom too far") << QByteArray(R"({"cmd":"zoom","position":70000})") << "bad-value" << QJsonValue();
    QTest::newRow("zoom nothing") << QByteArray(R"({"cmd":"zoom"})") << "bad-value" << QJsonValue();
    QTest::newRow("preset bad kind") << QByteArray(R"({"cmd":"preset","action":"recall","kind":"zoom"})") << "bad-value"
                                     << QJsonValue();
}

void TestRemoteProtocol::refusesMessages() {
    QFETCH(QByteArray, text);
    QFETCH(QString, code);
    QFETCH(QJsonValue, id);
    auto parsed = ParseCommand(text);
    // Guards the std::get below, which would throw if the message had been accepted.
    QVERIFY(std::holds_alternative<ParseError>(parsed));
    const ParseError& e = std::get<ParseError>(parsed);
    QCOMPARE(ErrorCodeName(e.code), code);
    QVERIFY(!e.message.isEmpty());
    // The reply carries the id when there was one to read.
    const QJsonObject reply = Json(ReplyJson(ErrorReply(e)));
    QCOMPARE(reply.value("type").toString(), QStringLiteral("error"));
    QCOMPARE(reply.value("code").toString(), code);
    QCOMPARE(reply.value("v").toInt(), kProtocolVersion);
    // QJsonObject gives Undefined for a missing key and Null for a key holding null. Turning the
    // row's null into Undefined therefore demands that the reply leaves the id out, not that it
    // writes null.
    QCOMPARE(reply.value("id"), id.isNull() ? QJsonValue(QJsonValue::Undefined) : id);
}

void TestRemoteProtocol::repliesAndEvents() {
    Reply r;
    r.id = 7;
    r.command = QStringLiteral("focus");
    r.fields.insert("raw", 100);
    const QJsonObject ok = Json(ReplyJson(r));
    QCOMPARE(ok.value("type").toString(), QStringLiteral("reply"));
    QCOMPARE(ok.value("ok").toBool(), true);
    QCOMPARE(ok.value("id").toInt(), 7);
    // The fields of a reply lie at its top level, beside type and id, not in an object of their
    // own.
    QCOMPARE(ok.value("raw").toInt(), 100);

    const QJsonObject focus = Json(EventJson(FocusEvent{8191, 2.4137, false}));
    QCOMPARE(focus.value("event").toString(), QStringLiteral("focus"));
    QCOMPARE(focus.value("raw").toInt(), 8191);
    // Metres are sent with three decimals: 2.4137 becomes 2.414.
    QCOMPARE(focus.value("metres").toDouble(), 2.414);
    QVERIFY(!Json(EventJson(FocusEvent{16383, {}, true})).contains("metres"));
    QCOMPARE(Json(EventJson(FocusEvent{16383, {}, true})).value("infinity").toBool(), true);
    const QJsonObject lens = Json(EventJson(LensEvent{true, "Canon EF 50mm f/1.8"}));
    QCOMPARE(lens.value("event").toString(), QStringLiteral("lens"));
    QCOMPARE(lens.value("name").toString(), QStringLiteral("Canon EF 50mm f/1.8"));
    // An unknown f-number is sent as null, unlike the unknown metres above, whose key is left out.
    QCOMPARE(Json(EventJson(ApertureEvent{3, {}})).value("f"), QJsonValue(QJsonValue::Null));
}

void TestRemoteProtocol::queueCoalescesPositionsOnly() {
    EventQueue q;
    // Take is given the time, so the test moves the clock by adding to this start and never
    // sleeps.
    const auto t0 = EventQueue::Clock::now();
    // The first goes at once.
    q.Push(FocusEvent{1, {}, false});
    QCOMPARE(q.Take(t0).size(), std::size_t(1));
    // Within the interval: positions of one kind replace each other, the
    // newest going last; a lens event stands between two focus positions and
    // keeps both.
    q.Push(FocusEvent{2, {}, false});
    q.Push(ZoomEvent{10, {}});
    q.Push(FocusEvent{3, {}, false});
    q.Push(LensEvent{false, {}});
    q.Push(FocusEvent{4, {}, false});
    q.Push(FocusEvent{5, {}, false});
    // Half an interval on, the queue hands out nothing but must keep what it holds for the next
    // Take.
    QVERIFY(q.Take(t0 + EventQueue::kInterval / 2).empty());
    const std::vector<Event> batch = q.Take(t0 + EventQueue::kInterval);
    // Focus 3 replaces focus 2 and goes behind zoom 10. Focus 5 replaces focus 4 but not focus 3,
    // because the lens event lies between them.
    const std::vector<Event> expected{ZoomEvent{10, {}}, FocusEvent{3, {}, false}, LensEvent{false, {}},
                                      FocusEvent{5, {}, false}};
    QVERIFY(batch == expected);
    QVERIFY(!q.Due());
}

void TestRemoteProtocol::queueKeepsTheRate() {
    // A report every millisecond for one second: at most 60 batches, the
    // last position among them, nothing lost that is not a position.
    EventQueue q;
    const auto t0 = EventQueue::Clock::now();
    int batches = 0, progress = 0;
    Event last;
    for (int ms = 0; ms <= 1000; ++ms) {
        const auto now = t0 + std::chrono::milliseconds(ms);
        q.Push(FocusEvent{ms, {}, false});
        // Sent at 0, 100 and so on up to 1000 ms, which makes 11 events; the total is checked at
        // the end.
        if (ms % 100 == 0) q.Push(ProgressEvent{"upload", ms / 10, false, {}});
        const std::vector<Event> b = q.Take(now);
        if (b.empty()) continue;
        ++batches;
        for (const Event& e : b) {
            progress += std::holds_alternative<ProgressEvent>(e) ? 1 : 0;
            if (std::holds_alternative<FocusEvent>(e)) last = e;
        }
    }
    // One more than 60, for the batch that goes at once at time zero. The lower bound leaves room
    // because time moves here in whole milliseconds, so each interval can end a little late.
    QVERIFY2(batches <= 61, qPrintable(QString::number(batches)));
    QVERIFY(batches >= 55);
    // Fetches what was pushed after the last batch of the loop; without it the final position
    // could still be waiting in the queue.
    std::vector<Event> rest = q.Take(t0 + std::chrono::seconds(2));
    for (const Event& e : rest) {
        progress += std::holds_alternative<ProgressEvent>(e) ? 1 : 0;
        if (std::holds_alternative<FocusEvent>(e)) last = e;
    }
    QCOMPARE(progress, 11);
    QVERIFY(last == Event(FocusEvent{1000, {}, false}));
}

void TestRemoteProtocol::fNumberToPosition_data() {
    QTest::addColumn<double>("f");
    QTest::addColumn<int>("position");
    // f/4 to f/22 in quarter stops: position p is f = 4 * 2^(p/8).
    QTest::newRow("widest") << 4.0 << 0;
    QTest::newRow("f/5.6") << 5.6 << 4;
    QTest::newRow("f/8") << 8.0 << 8;
    // The labels around it are 8.7 at position 9 and 9.5 at position 10, and 8.9 is closer to 8.7.
    QTest::newRow("between, nearer the upper") << 8.9 << 9;
    QTest::newRow("narrowest") << 22.0 << 20;
    // A value just past the end of the scale is taken as the end, while a whole stop past it, such
    // as f/2.8, is refused. In this table -1 means no position.
    QTest::newRow("a little wider than the lens") << 3.9 << 0;
    QTest::newRow("wider than the lens") << 2.8 << -1;
    QTest::newRow("narrower than the lens") << 32.0 << -1;
}

void TestRemoteProtocol::fNumberToPosition() {
    QFETCH(double, f);
    QFETCH(int, position);
    ApertureState s;
    s.stops = 20;
    s.maximum = 20;
    s.widestText = "4.0";
    s.narrowestText = "22.0";
    // Labels cover only the positions between the ends, so the first belongs to position 1 and the
    // ends have their own texts. Rounding to one decimal makes position 4 read 5.7, which f/5.6
    // must still find as the nearest.
    for (int p = 1; p < 20; ++p) s.labels.push_back(QString::number(4 * std::pow(2.0, p / 8.0), 'f', 1));
    const Position r = PositionForFNumber(s, f);
    QCOMPARE(r.position.value_or(-1), position);
    // The reason given to the client names the lens's widest f-number, whichever end was passed.
    if (position < 0) QVERIFY(r.why.contains("f/4"));

    // No reading yet: no f-number is known.
    QVERIFY(!PositionForFNumber(ApertureState{}, 4).position);
}

void TestRemoteProtocol::distanceToPosition_data() {
    QTest::addColumn<double>("cm");
    QTest::addColumn<int>("position");
    // 0.5 m at 0, 1 m at 4000, 3 m at 12000, infinity at 16383.
    QTest::newRow("closest") << 50.0 << 0;
    // Closer by 0.2 cm still counts as the closest stop; 30 cm, in the next row, is refused.
    QTest::newRow("just closer than the closest") << 49.8 << 0;
    QTest::newRow("much closer") << 30.0 << -1;
    QTest::newRow("a labelled stop") << 100.0 << 4000;
    // 200 cm is half way from 100 to 300 cm, so the position is half way from 4000 to 12000.
    QTest::newRow("half way between") << 200.0 << 8000;
    // A distance of -1 asks for infinity. A finite one far beyond the 3 m stop, here 10 km, ends
    // at the same position.
    QTest::newRow("infinity") << -1.0 << 16383;
    QTest::newRow("beyond the scale") << 1e6 << 16383;
}

void TestRemoteProtocol::distanceToPosition() {
    QFETCH(double, cm);
    QFETCH(int, position);
    const std::vector<DistanceStop> stops{Stop(50, 0), Stop(100, 4000), Stop(300, 12000),
                                          Stop(kInfinityDistance, 16383)};
    const Position r = PositionForDistance(stops, cm);
    QCOMPARE(r.position.value_or(-1), position);
    // The position found gives the distance back.
    if (position >= 0 && cm > 0 && cm < 300) QVERIFY(std::fabs(DistanceFromPosition(stops, position) - cm) < 0.5);
    // Without a scale there is no position to give.
    QVERIFY(!PositionForDistance({}, 100).position);
}

QTEST_APPLESS_MAIN(TestRemoteProtocol)
#include "test_remoteprotocol.moc"
