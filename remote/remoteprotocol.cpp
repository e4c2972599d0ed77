/*
 * Turns the text of one JSON message into a typed Command, and replies and events back into
 * compact JSON. ParseCommand checks the envelope (size, id, version, token, command name) and
 * hands the object to one reader per command that takes fields; the first failure found ends the
 * parse. A failed parse comes back as a ParseError, which ErrorReply makes into a Reply for
 * ReplyJson to write, so successes and errors leave by the same path. Nothing here keeps state
 * between calls or touches a lens: the bounds checked are those of the message alone.
 */
#include "remote/remoteprotocol.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace remote {

namespace {

// Counted in QString's UTF-16 units, not in bytes; the same goes for the token's limit.
constexpr int kMaxIdLength = 64;
constexpr int kMaxTokenLength = 256;
// Beyond any lens: a distance or an f-number past these is a typo.
constexpr double kMaxDistance = 100000;  // metres or feet
constexpr double kMinFNumber = 0.5;
constexpr double kMaxFNumber = 256;
// Bounds the message only; the position is not compared here with what a lens offers.
constexpr int kMaxAperturePosition = 1000;

// What a field reader reports. It has no id or command name: ParseCommand copies it into a
// ParseError that already holds both.
struct Failure {
    ErrorCode code;
    QString message;
};

// A whole number within [lo, hi]; what it is when it is not.
std::variant<int, Failure> IntegerField(const QJsonObject& o, const QString& name, int lo, int hi) {
    const QJsonValue v = o.value(name);
    // A missing key reads as undefined and so ends here too, as Malformed; a number of the wrong
    // size or shape is BadValue instead.
    if (!v.isDouble()) return Failure{ErrorCode::Malformed, name + QStringLiteral(" must be a number")};
    const double d = v.toDouble();
    // JSON has one number type, so 3.0 passes as 3 while 3.5 is refused.
    if (!std::isfinite(d) || std::floor(d) != d)
        return Failure{ErrorCode::BadValue, name + QStringLiteral(" must be a whole number")};
    // The range is checked on the double, before the cast: a whole number such as 1e20 does not
    // fit an int, and converting it would be undefined.
    if (d < lo || d > hi)
        return Failure{ErrorCode::BadValue,
                       name + QStringLiteral(" must be within %1 .. %2").arg(QString::number(lo), QString::number(hi))};
    return static_cast<int>(d);
}

// Both bounds are inclusive, so with lo = 0 a zero gets through; a caller that needs more than
// that tests for it, as ReadFocus does.
std::variant<double, Failure> PositiveField(const QJsonObject& o, const QString& name, double lo, double hi) {
    const QJsonValue v = o.value(name);
    if (!v.isDouble()) return Failure{ErrorCode::Malformed, name + QStringLiteral(" must be a number")};
    const double d = v.toDouble();
    // QString::number keeps six significant digits of a double: 100000 is printed in full, but a
    // bound of 1000000 would read 1e+06 in the message.
    if (!std::isfinite(d) || d < lo || d > hi)
        return Failure{ErrorCode::BadValue,
                       name + QStringLiteral(" must be within %1 .. %2").arg(QString::number(lo), QString::number(hi))};
    return d;
}

// How many of `names` the object holds.
int CountOf(const QJsonObject& o, std::initializer_list<const char*> names) {
    int n = 0;
    // Presence is what counts, not the value: {"raw": 5, "feet": null} holds two.
    for (const char* name : names) n += o.contains(QLatin1String(name)) ? 1 : 0;
    return n;
}

std::variant<CommandBody, Failure> ReadFocus(const QJsonObject& o) {
    // Refusing none and several alike means no target silently wins over another, and the branches
    // below can rely on exactly one key being there.
    if (CountOf(o, {"raw", "metres", "feet", "infinity"}) != 1)
        return Failure{ErrorCode::BadValue, QStringLiteral("focus takes exactly one of raw, metres, feet, infinity")};
    FocusCommand c;
    if (o.contains(QLatin1String("raw"))) {
        auto raw = IntegerField(o, QStringLiteral("raw"), 0, kFocusMaximum);
        if (auto* f = std::get_if<Failure>(&raw)) return *f;
        c.target = FocusCommand::Target::Raw;
        c.raw = std::get<int>(raw);
        return c;
    }
    if (o.contains(QLatin1String("infinity"))) {
        const QJsonValue v = o.value(QLatin1String("infinity"));
        if (!v.isBool()) return Failure{ErrorCode::Malformed, QStringLiteral("infinity must be true")};
        // false is refused rather than ignored, since it would leave the command with no target.
        if (!v.toBool()) return Failure{ErrorCode::BadValue, QStringLiteral("infinity must be true")};
        c.target = FocusCommand::Target::Infinity;
        return c;
    }
    // raw and infinity have been dealt with, so with exactly one key present, no metres means
    // feet.
    const bool metres = o.contains(QLatin1String("metres"));
    auto d = PositiveField(o, metres ? QStringLiteral("metres") : QStringLiteral("feet"), 0, kMaxDistance);
    if (auto* f = std::get_if<Failure>(&d)) return *f;
    // PositiveField let 0 through, as its lower bound is inclusive.
    if (std::get<double>(d) <= 0) return Failure{ErrorCode::BadValue, QStringLiteral("a distance must be above 0")};
    c.target = metres ? FocusCommand::Target::Metres : FocusCommand::Target::Feet;
    // Kept in the unit the client used, which the target records; nothing is converted here.
    c.distance = std::get<double>(d);
    return c;
}

// Sets either fNumber or position and leaves the other as ApertureCommand starts it.
std::variant<CommandBody, Failure> ReadAperture(const QJsonObject& o) {
    if (CountOf(o, {"f", "position"}) != 1)
        return Failure{ErrorCode::BadValue, QStringLiteral("aperture takes exactly one of f, position")};
    ApertureCommand c;
    if (o.contains(QLatin1String("f"))) {
        auto f = PositiveField(o, QStringLiteral("f"), kMinFNumber, kMaxFNumber);
        if (auto* fail = std::get_if<Failure>(&f)) return *fail;
        c.fNumber = std::get<double>(f);
    } else {
        auto p = IntegerField(o, QStringLiteral("position"), 0, kMaxAperturePosition);
        if (auto* fail = std::get_if<Failure>(&p)) return *fail;
        c.position = std::get<int>(p);
    }
    return c;
}

std::variant<CommandBody, Failure> ReadZoom(const QJsonObject& o) {
    // Tested first so that a missing position is BadValue, as with focus and aperture;
    // IntegerField would call it Malformed.
    if (!o.contains(QLatin1String("position")))
        return Failure{ErrorCode::BadValue, QStringLiteral("zoom takes a position")};
    auto p = IntegerField(o, QStringLiteral("position"), 0, kZoomMaximum);
    if (auto* fail = std::get_if<Failure>(&p)) return *fail;
    return ZoomCommand{std::get<int>(p)};
}

std::variant<CommandBody, Failure> ReadPreset(const QJsonObject& o) {
    const QJsonValue action = o.value(QLatin1String("action"));
    const QJsonValue kind = o.value(QLatin1String("kind"));
    // A missing key fails isString as well, so both are required.
    if (!action.isString() || !kind.isString())
        return Failure{ErrorCode::BadValue, QStringLiteral("preset takes an action and a kind")};
    PresetCommand c;
    // Names match exactly, case included: "Recall" is refused.
    if (action.toString() == QLatin1String("recall"))
        c.action = PresetCommand::Action::Recall;
    else if (action.toString() == QLatin1String("store"))
        c.action = PresetCommand::Action::Store;
    else
        return Failure{ErrorCode::BadValue, QStringLiteral("a preset's action is recall or store")};
    if (kind.toString() == QLatin1String("focus"))
        c.kind = PresetCommand::Kind::Focus;
    else if (kind.toString() == QLatin1String("aperture"))
        c.kind = PresetCommand::Kind::Aperture;
    else
        return Failure{ErrorCode::BadValue, QStringLiteral("a preset's kind is focus or aperture")};
    return c;
}

// A default QJsonValue is null, so the key stays in the object with a null value instead of
// vanishing.
QJsonValue NumberOrNull(const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(); }

}  // namespace

QString ErrorCodeName(ErrorCode code) {
    // No default label, so that a compiler can warn of an enumerator left out; the return after
    // the switch serves values outside the enumeration.
    switch (code) {
        case ErrorCode::Malformed:
            return QStringLiteral("malformed");
        case ErrorCode::UnsupportedVersion:
            return QStringLiteral("unsupported-version");
        case ErrorCode::UnknownCommand:
            return QStringLiteral("unknown-command");
        case ErrorCode::BadValue:
            return QStringLiteral("bad-value");
        case ErrorCode::Unauthorized:
            return QStringLiteral("unauthorized");
        case ErrorCode::Busy:
            return QStringLiteral("busy");
        case ErrorCode::UserActive:
            return QStringLiteral("user-active");
        case ErrorCode::ControlOff:
            return QStringLiteral("control-off");
        case ErrorCode::NoDevice:
            return QStringLiteral("no-device");
        case ErrorCode::NoLens:
            return QStringLiteral("no-lens");
        case ErrorCode::NoFocusScale:
            return QStringLiteral("no-focus-scale");
        case ErrorCode::NoPowerZoom:
            return QStringLiteral("no-power-zoom");
        case ErrorCode::OutOfRange:
            return QStringLiteral("out-of-range");
        case ErrorCode::NoPreset:
            return QStringLiteral("no-preset");
    }
    return QStringLiteral("malformed");
}

QString CommandName(const CommandBody& body) {
    // In the order of CommandBody's alternatives, because index() picks the name. The assertion
    // below checks only the number of names: two swapped entries would still compile.
    static const char* const names[] = {"hello", "focus", "aperture", "zoom", "preset", "sync", "identify", "state"};
    static_assert(std::size(names) == std::variant_size_v<CommandBody>);
    return QLatin1String(names[body.index()]);
}

std::variant<Command, ParseError> ParseCommand(QByteArrayView text) {
    ParseError error;
    // Before the copy and the parse, so that an oversized message costs neither. The error has no
    // id, as nothing has been read yet.
    if (text.size() > kMaxMessageBytes) {
        error.message = QStringLiteral("a message is at most %1 bytes").arg(kMaxMessageBytes);
        return error;
    }
    QJsonParseError jsonError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toByteArray(), &jsonError);
    // Valid JSON is not enough: an array such as [1] parses but is refused here.
    if (jsonError.error != QJsonParseError::NoError || !doc.isObject()) {
        error.message = QStringLiteral("a message is one JSON object");
        return error;
    }
    const QJsonObject o = doc.object();

    // The id first, so that every later error can carry it.
    Command command;
    if (o.contains(QLatin1String("id"))) {
        const QJsonValue id = o.value(QLatin1String("id"));
        // An id may be left out, but one that is given must be usable: null, a bool or an object
        // is refused.
        const bool number = id.isDouble() && std::isfinite(id.toDouble());
        const bool string = id.isString() && id.toString().size() <= kMaxIdLength;
        if (!number && !string) {
            error.message =
                QStringLiteral("id must be a number or a string of at most %1 characters").arg(kMaxIdLength);
            return error;
        }
        command.id = id;
        error.id = id;
    }
    const QJsonValue cmd = o.value(QLatin1String("cmd"));
    // Echoed in errors only up to 32 characters. A longer name matches no command below and is
    // refused as unknown, without being repeated.
    if (cmd.isString() && cmd.toString().size() <= 32) error.command = cmd.toString();

    // Optional, and checked before the command name, so that a client of another version hears of
    // the version and not of an unknown command.
    if (o.contains(QLatin1String("v"))) {
        const QJsonValue v = o.value(QLatin1String("v"));
        if (!v.isDouble() || v.toDouble() != kProtocolVersion) {
            error.code = ErrorCode::UnsupportedVersion;
            error.message = QStringLiteral("this program speaks version %1").arg(kProtocolVersion);
            return error;
        }
    }
    if (o.contains(QLatin1String("token"))) {
        const QJsonValue token = o.value(QLatin1String("token"));
        if (!token.isString() || token.toString().size() > kMaxTokenLength) {
            error.message = QStringLiteral("token must be a string");
            return error;
        }
        // Only carried along; no comparison with the program's token takes place here.
        command.token = token.toString();
    }
    if (!cmd.isString()) {
        error.code = ErrorCode::UnknownCommand;
        error.message = QStringLiteral("cmd names the command");
        return error;
    }

    const QString name = cmd.toString();
    // Starts as the failure, so a name that matches no branch needs no else. A new command needs a
    // branch here as well as its entry in CommandName.
    std::variant<CommandBody, Failure> body = Failure{ErrorCode::UnknownCommand, QStringLiteral("unknown command")};
    if (name == QLatin1String("hello"))
        body = HelloCommand{};
    else if (name == QLatin1String("focus"))
        body = ReadFocus(o);
    else if (name == QLatin1String("aperture"))
        body = ReadAperture(o);
    else if (name == QLatin1String("zoom"))
        body = ReadZoom(o);
    else if (name == QLatin1String("preset"))
        body = ReadPreset(o);
    else if (name == QLatin1String("sync"))
        body = SyncCommand{};
    else if (name == QLatin1String("identify"))
        body = IdentifyCommand{};
    else if (name == QLatin1String("state"))
        body = StateCommand{};
    if (auto* f = std::get_if<Failure>(&body)) {
        // The id and the command name are in the error by now; only the code and the message are
        // added.
        error.code = f->code;
        error.message = f->message;
        return error;
    }
    command.body = std::get<CommandBody>(body);
    return command;
}

QByteArray ReplyJson(const Reply& reply) {
    // The reply's own fields go in first: insert replaces an existing key, so a field named "v" or
    // "type" cannot displace the envelope's.
    QJsonObject o = reply.fields;
    o.insert(QStringLiteral("v"), kProtocolVersion);
    o.insert(QStringLiteral("type"), reply.error ? QStringLiteral("error") : QStringLiteral("reply"));
    // Left out when the client gave none, instead of being sent as null.
    if (!reply.id.isNull() && !reply.id.isUndefined()) o.insert(QStringLiteral("id"), reply.id);
    if (!reply.command.isEmpty()) o.insert(QStringLiteral("cmd"), reply.command);
    if (reply.error) {
        o.insert(QStringLiteral("code"), ErrorCodeName(*reply.error));
        o.insert(QStringLiteral("message"), reply.message);
    } else {
        o.insert(QStringLiteral("ok"), true);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

Reply ErrorReply(const ParseError& error) {
    Reply r;
    r.id = error.id;
    r.command = error.command;
    r.error = error.code;
    r.message = error.message;
    return r;
}

QString EventName(const Event& e) {
    // The order must follow Event's alternatives, with the same limit to what the assertion proves
    // as in CommandName.
    static const char* const names[] = {"focus", "aperture", "zoom", "lens", "device", "progress"};
    static_assert(std::size(names) == std::variant_size_v<Event>);
    return QLatin1String(names[e.index()]);
}

QJsonObject EventObject(const Event& e) {
    QJsonObject o;
    o.insert(QStringLiteral("v"), kProtocolVersion);
    o.insert(QStringLiteral("type"), QStringLiteral("event"));
    o.insert(QStringLiteral("event"), EventName(e));
    if (const auto* f = std::get_if<FocusEvent>(&e)) {
        o.insert(QStringLiteral("raw"), f->raw);
        // Infinity takes precedence over a distance. Metres are rounded to the millimetre, so
        // 1.23456 goes out as 1.235; with neither known, raw stands alone.
        if (f->infinity)
            o.insert(QStringLiteral("infinity"), true);
        else if (f->metres)
            o.insert(QStringLiteral("metres"), std::round(*f->metres * 1000) / 1000);
    } else if (const auto* a = std::get_if<ApertureEvent>(&e)) {
        o.insert(QStringLiteral("position"), a->position);
        // Present in each aperture event, null when the f-number is not known, unlike metres
        // above, which is dropped.
        o.insert(QStringLiteral("f"), NumberOrNull(a->fNumber));
    } else if (const auto* z = std::get_if<ZoomEvent>(&e)) {
        o.insert(QStringLiteral("position"), z->position);
        if (!z->focalLength.isEmpty()) o.insert(QStringLiteral("focalLength"), z->focalLength);
    } else if (const auto* l = std::get_if<LensEvent>(&e)) {
        o.insert(QStringLiteral("attached"), l->attached);
        if (l->attached) o.insert(QStringLiteral("name"), l->name);
    } else if (const auto* d = std::get_if<DeviceEvent>(&e)) {
        o.insert(QStringLiteral("found"), d->found);
        // Sent whether or not the adapter was found; the serial number and the library only when
        // it was.
        o.insert(QStringLiteral("port"), d->port);
        if (d->found) {
            o.insert(QStringLiteral("serialNumber"), d->serialNumber);
            o.insert(QStringLiteral("library"), d->library);
        }
    } else if (const auto* p = std::get_if<ProgressEvent>(&e)) {
        o.insert(QStringLiteral("operation"), p->operation);
        // A negative percent means there is no figure and the key is omitted; 0 is a real value
        // and is sent.
        if (p->percent >= 0) o.insert(QStringLiteral("percent"), p->percent);
        o.insert(QStringLiteral("done"), p->done);
        if (!p->detail.isEmpty()) o.insert(QStringLiteral("detail"), p->detail);
    }
    return o;
}

QByteArray EventJson(const Event& e) { return QJsonDocument(EventObject(e)).toJson(QJsonDocument::Compact); }

}  // namespace remote
