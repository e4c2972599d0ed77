/*
 * Translates between OSC datagrams and the dispatcher's commands, replies and events. Inbound,
 * ReadOscMessage turns bytes into a path with typed arguments; RequestFromOsc then has BodyOf
 * match the path and check the arguments, with a second try that takes a leading string as the
 * token. Outbound, OscReply and OscEvent build a message and WriteOscMessage serialises it.
 * Nothing is kept between calls, and bad input comes back as an empty result or a ParseError.
 */
#include "remote/oscmessages.h"

#include <QJsonDocument>

#include <lo/lo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>

namespace remote {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::optional<OscMessage> ReadOscMessage(QByteArrayView datagram) {
    // Tested before the copy below, so an oversized datagram is not duplicated first.
    if (datagram.isEmpty() || datagram.size() > kMaxMessageBytes) return std::nullopt;
    // liblo reads from a buffer it may not change; a copy of the bytes keeps
    // the caller's own.
    QByteArray bytes(datagram.data(), datagram.size());
    const char* path = lo_get_path(bytes.data(), bytes.size());
    if (!path || path[0] != '/') return std::nullopt;  // a bundle starts "#bundle"
    int result = 0;
    // The deleter frees the message on each way out of the function, the early return included.
    const std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> m(
        lo_message_deserialise(bytes.data(), static_cast<size_t>(bytes.size()), &result), lo_message_free);
    if (!m || result != 0) return std::nullopt;
    OscMessage out;
    // Copies the text, because path points into the local bytes.
    out.path = path;
    // One letter for each argument, without the leading comma, so types[k] belongs to argv[k].
    const char* types = lo_message_get_types(m.get());
    const int argc = lo_message_get_argc(m.get());
    lo_arg** argv = lo_message_get_argv(m.get());
    for (int k = 0; k < argc; ++k) {
        OscArg a;
        a.type = types[k];
        // OSC aligns arguments to 4 bytes only, liblo's argument union to 8:
        // each value is copied out of its bytes, never read through the union.
        const char* at = reinterpret_cast<const char*>(argv[k]);
        // liblo has already put the numbers into the host's byte order, so the copies need no
        // swapping.
        switch (a.type) {
            case LO_INT32: {
                std::int32_t v = 0;
                std::memcpy(&v, at, sizeof v);
                a.i = v;
                break;
            }
            case LO_INT64: {
                std::int64_t v = 0;
                std::memcpy(&v, at, sizeof v);
                a.i = v;
                break;
            }
            case LO_FLOAT: {
                float v = 0;
                std::memcpy(&v, at, sizeof v);
                a.f = v;
                break;
            }
            case LO_DOUBLE: {
                double v = 0;
                std::memcpy(&v, at, sizeof v);
                a.f = v;
                break;
            }
            case LO_STRING:
            case LO_SYMBOL:
                a.s = at;  // liblo has checked that it ends within the message
                break;
            // T and F land here too. They carry no data, and BodyOf reads them from the tag alone
            // for /tov/events.
            default:
                break;  // kept by its tag: no command takes it
        }
        out.args.push_back(std::move(a));
    }
    return out;
}

QByteArray WriteOscMessage(const OscMessage& message) {
    const std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> m(lo_message_new(), lo_message_free);
    for (const OscArg& a : message.args) {
        switch (a.type) {
            case LO_INT32:
                lo_message_add_int32(m.get(), static_cast<std::int32_t>(a.i));
                break;
            case LO_FLOAT:
                lo_message_add_float(m.get(), static_cast<float>(a.f));
                break;
            case LO_STRING:
                lo_message_add_string(m.get(), a.s.c_str());
                break;
            case LO_TRUE:
                lo_message_add_true(m.get());
                break;
            case LO_FALSE:
                lo_message_add_false(m.get());
                break;
            // An argument of another type is left out, and those after it move up one place.
            default:
                break;
        }
    }
    size_t size = 0;
    // With no buffer given, liblo allocates one with malloc, which is why it is released with free
    // once its bytes are copied.
    void* data = lo_message_serialise(m.get(), message.path.c_str(), nullptr, &size);
    if (!data) return {};
    QByteArray out(static_cast<const char*>(data), static_cast<qsizetype>(size));
    std::free(data);
    return out;
}

namespace {

bool IsInteger(const OscArg& a) { return a.type == LO_INT32 || a.type == LO_INT64; }
bool IsNumber(const OscArg& a) { return IsInteger(a) || a.type == LO_FLOAT || a.type == LO_DOUBLE; }
bool IsString(const OscArg& a) { return a.type == LO_STRING || a.type == LO_SYMBOL; }
double NumberOf(const OscArg& a) { return IsInteger(a) ? static_cast<double>(a.i) : a.f; }

// An integer argument as an int; one beyond int's range reads as -1, which
// no command takes.
int IntOf(const OscArg& a) {
    // The range is tested on the 64-bit value before the cast. Cut to 32 bits, 4294967296 would
    // become 0 and pass as a valid position.
    return a.i >= std::numeric_limits<int>::min() && a.i <= std::numeric_limits<int>::max() ? static_cast<int>(a.i)
                                                                                            : -1;
}

// What BodyOf gives in place of a command; RequestFromOsc adds the command's name to make the
// ParseError.
struct Failure {
    ErrorCode code;
    QString message;
};

using Body = std::variant<CommandBody, Failure>;

// An address as an answer names it: the answer stays about as short as
// the message it answers.
std::string Shortened(const std::string& path) {
    // The dots come on top: a path of 100 characters is shown as 67.
    constexpr size_t kShown = 64;
    return path.size() <= kShown ? path : path.substr(0, kShown) + "...";
}

// The BadValue code matters beyond the answer, since it is what lets RequestFromOsc try again with
// the first string as the token. The wording matters too: the two tries are told apart by their
// messages.
Failure WrongArguments(const std::string& what) {
    return Failure{ErrorCode::BadValue, Q("takes " + what + " (after the token, when given)")};
}

// The command of `path` with its arguments (the token already taken off).
// `events` is set for /tov/events.
Body BodyOf(const std::string& path, const std::vector<OscArg>& a, std::optional<bool>& events) {
    const size_t n = a.size();
    // With a token the first try fails on the count, and the second, without the token, gets here
    // with no arguments and succeeds.
    if (path == "/tov/auth" || path == "/tov/hello") {
        if (n != 0) return WrongArguments("no argument but the token");
        return CommandBody{HelloCommand{}};
    }
    if (path == "/tov/focus") {
        // The argument's type picks the unit: integer 5 is raw position 5, float 5.0 is five
        // metres.
        if (n != 1 || !IsNumber(a[0])) return WrongArguments("a raw position (i) or metres (f)");
        FocusCommand c;
        if (IsInteger(a[0])) {
            c.target = FocusCommand::Target::Raw;
            c.raw = IntOf(a[0]);
            // The -1 from IntOf for an oversized integer is refused by the lower bound.
            if (c.raw < 0 || c.raw > kFocusMaximum)
                return Failure{ErrorCode::BadValue, QStringLiteral("raw goes from 0 to %1").arg(kFocusMaximum)};
            return CommandBody{c};
        }
        c.target = FocusCommand::Target::Metres;
        c.distance = a[0].f;
        // Written as a negated comparison so that NaN fails it as well; isfinite then refuses
        // positive infinity.
        if (!(c.distance > 0) || !std::isfinite(c.distance))
            return Failure{ErrorCode::BadValue, QStringLiteral("a distance must be above 0")};
        return CommandBody{c};
    }
    if (path == "/tov/focus/feet") {
        if (n != 1 || !IsNumber(a[0])) return WrongArguments("a distance in feet");
        FocusCommand c;
        c.target = FocusCommand::Target::Feet;
        // An integer is a distance here, unlike at /tov/focus: 6 and 6.0 both mean six feet.
        c.distance = NumberOf(a[0]);
        if (!(c.distance > 0) || !std::isfinite(c.distance))
            return Failure{ErrorCode::BadValue, QStringLiteral("a distance must be above 0")};
        return CommandBody{c};
    }
    if (path == "/tov/focus/infinity") {
        if (n != 0) return WrongArguments("no argument");
        FocusCommand c;
        c.target = FocusCommand::Target::Infinity;
        return CommandBody{c};
    }
    if (path == "/tov/aperture") {
        if (n != 1 || !IsNumber(a[0])) return WrongArguments("an f-number");
        ApertureCommand c;
        c.fNumber = NumberOf(a[0]);
        if (!(*c.fNumber > 0) || !std::isfinite(*c.fNumber))
            return Failure{ErrorCode::BadValue, QStringLiteral("an f-number must be above 0")};
        return CommandBody{c};
    }
    if (path == "/tov/aperture/position") {
        if (n != 1 || !IsInteger(a[0])) return WrongArguments("a position (i)");
        ApertureCommand c;
        c.position = IntOf(a[0]);
        // Also catches the -1 from IntOf; no upper limit is applied at this point.
        if (*c.position < 0) return Failure{ErrorCode::BadValue, QStringLiteral("a position is 0 or more")};
        return CommandBody{c};
    }
    if (path == "/tov/zoom") {
        if (n != 1 || !IsInteger(a[0])) return WrongArguments("a position (i)");
        const int p = IntOf(a[0]);
        if (p < 0 || p > kZoomMaximum)
            return Failure{ErrorCode::BadValue, QStringLiteral("zoom goes from 0 to %1").arg(kZoomMaximum)};
        return CommandBody{ZoomCommand{p}};
    }
    if (path == "/tov/preset/recall" || path == "/tov/preset/store") {
        if (n != 1 || !IsString(a[0])) return WrongArguments("\"focus\" or \"aperture\"");
        PresetCommand c;
        c.action = path == "/tov/preset/recall" ? PresetCommand::Action::Recall : PresetCommand::Action::Store;
        if (a[0].s == "focus")
            c.kind = PresetCommand::Kind::Focus;
        else if (a[0].s == "aperture")
            c.kind = PresetCommand::Kind::Aperture;
        else
            return Failure{ErrorCode::BadValue, QStringLiteral("a preset's kind is focus or aperture")};
        return CommandBody{c};
    }
    if (path == "/tov/sync" || path == "/tov/identify" || path == "/tov/state") {
        if (n != 0) return WrongArguments("no argument");
        if (path == "/tov/sync") return CommandBody{SyncCommand{}};
        if (path == "/tov/identify") return CommandBody{IdentifyCommand{}};
        return CommandBody{StateCommand{}};
    }
    if (path == "/tov/events") {
        if (n != 1) return WrongArguments("1 or 0 (i), or T or F");
        if (a[0].type == LO_TRUE || a[0].type == LO_FALSE) {
            // Set when the argument is valid and left empty otherwise, so the caller can tell
            // "off" from "not asked".
            events = a[0].type == LO_TRUE;
        } else if (IsInteger(a[0]) && (a[0].i == 0 || a[0].i == 1)) {
            events = a[0].i == 1;
        } else {
            return WrongArguments("1 or 0 (i), or T or F");
        }
        // The switch itself travels in events; the hello is there because a request needs a
        // command body, which can carry a token like the others.
        return CommandBody{HelloCommand{}};
    }
    // Not a BadValue, so RequestFromOsc does not try this path again without its first argument.
    return Failure{ErrorCode::UnknownCommand, Q("no command at " + Shortened(path))};
}

// The wire name of the command at `path`, for the answer ("focus" for
// /tov/focus/feet), whether it could be read or not.
QString CommandNameOf(const std::string& path) {
    static constexpr std::string_view kPrefix = "/tov/";
    // Searching from position 0 tests the prefix alone. A path outside /tov/ gets a null name.
    if (path.rfind(kPrefix, 0) != 0) return QString();
    std::string rest = path.substr(kPrefix.size());
    const size_t slash = rest.find('/');
    // /tov/focus/feet has become "focus/feet" here and is cut to "focus".
    if (slash != std::string::npos) rest.resize(slash);
    rest = Shortened(rest);
    if (rest == "auth") return QStringLiteral("hello");
    return Q(rest);
}

}  // namespace

std::variant<OscRequest, ParseError> RequestFromOsc(const OscMessage& message) {
    // The token first, when the message carries one more string than its
    // command takes: /tov/preset/recall ,s "focus" and ,ss TOKEN "focus"
    // are told apart by their count.
    std::optional<bool> events;
    // The first try takes the arguments as they stand, so "focus" alone after /tov/preset/recall
    // is read as the kind and not as a token.
    Body body = BodyOf(message.path, message.args, events);
    std::optional<QString> token;
    // A second try makes sense when the arguments were at fault and the first is a string. For
    // /tov/focus with "abc" and 1200, the first try fails on the count; the second sees 1200 alone
    // and succeeds, and "abc" becomes the token.
    if (std::holds_alternative<Failure>(body) && std::get<Failure>(body).code == ErrorCode::BadValue &&
        !message.args.empty() && IsString(message.args.front())) {
        // Kept apart from events, which takes the value over when the second try succeeds.
        std::optional<bool> eventsAfterToken;
        Body afterToken = BodyOf(message.path, {message.args.begin() + 1, message.args.end()}, eventsAfterToken);
        if (std::holds_alternative<CommandBody>(afterToken)) {
            body = afterToken;
            events = eventsAfterToken;
            // The token is passed on as given; it is not compared with anything here.
            token = Q(message.args.front().s);
        } else if (std::get<Failure>(afterToken).code == ErrorCode::BadValue &&
                   std::get<Failure>(afterToken).message != std::get<Failure>(body).message) {
            // The token was there; the value after it is what is wrong.
            body = afterToken;
        }
    }
    if (const auto* f = std::get_if<Failure>(&body)) {
        ParseError e;
        e.command = CommandNameOf(message.path);
        e.code = f->code;
        e.message = f->message;
        return e;
    }
    // BodyOf accepts /tov/auth without arguments, so a missing token has to be caught here.
    // /tov/hello may go without one.
    if (message.path == "/tov/auth" && !token)
        return ParseError{QJsonValue(), QStringLiteral("hello"), ErrorCode::BadValue,
                          QStringLiteral("/tov/auth takes the token")};
    OscRequest r;
    r.command.token = token;
    r.command.body = std::get<CommandBody>(body);
    r.events = events;
    return r;
}

namespace {

// Holds 64 bits, but the tag is int32, and WriteOscMessage narrows the value to match.
OscArg Int(std::int64_t v) {
    OscArg a;
    a.type = LO_INT32;
    a.i = v;
    return a;
}
OscArg Float(double v) {
    OscArg a;
    a.type = LO_FLOAT;
    a.f = v;
    return a;
}
OscArg String(const QString& v) {
    OscArg a;
    a.type = LO_STRING;
    a.s = v.toStdString();
    return a;
}

}  // namespace

OscMessage OscReply(const Reply& reply) {
    OscMessage m;
    if (reply.error) {
        m.path = "/tov/error";
        // An error has these three strings in this order, so a receiver can read them by place.
        m.args = {String(reply.command), String(ErrorCodeName(*reply.error)), String(reply.message)};
        return m;
    }
    m.path = "/tov/reply";
    m.args = {String(reply.command)};
    // The fields follow as one string of compact JSON. Without fields the reply has the command
    // name alone, so a receiver has to look at the argument count.
    if (!reply.fields.isEmpty())
        m.args.push_back(String(QString::fromUtf8(QJsonDocument(reply.fields).toJson(QJsonDocument::Compact))));
    return m;
}

OscMessage OscEvent(const Event& event) {
    OscMessage m;
    m.path = "/tov/event/" + EventName(event).toStdString();
    if (const auto* f = std::get_if<FocusEvent>(&event)) {
        // The argument list keeps its length and types, so missing values need numbers of their
        // own: -1 is infinity, which wins over any metres, and 0 is an unknown distance. Raw 1200
        // at infinity goes out as 1200 and -1.0.
        m.args = {Int(f->raw), Float(f->infinity ? -1.0 : f->metres.value_or(0.0))};
    } else if (const auto* a = std::get_if<ApertureEvent>(&event)) {
        // An unknown f-number goes out as 0, which no real one can be.
        m.args = {Int(a->position), Float(a->fNumber.value_or(0.0))};
    } else if (const auto* z = std::get_if<ZoomEvent>(&event)) {
        m.args = {Int(z->position), String(z->focalLength)};
    } else if (const auto* l = std::get_if<LensEvent>(&event)) {
        // Flags go out as the integers 1 and 0, not as T and F, here and in the device and
        // progress events.
        m.args = {Int(l->attached ? 1 : 0), String(l->name)};
    } else if (const auto* d = std::get_if<DeviceEvent>(&event)) {
        m.args = {Int(d->found ? 1 : 0), String(d->port), String(d->serialNumber), String(d->library)};
    } else if (const auto* p = std::get_if<ProgressEvent>(&event)) {
        m.args = {String(p->operation), Int(p->percent), Int(p->done ? 1 : 0), String(p->detail)};
    }
    return m;
}

}  // namespace remote
