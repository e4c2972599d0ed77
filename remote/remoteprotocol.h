#pragma once
// The control API's messages as values, and their JSON text: a client's
// message read into a typed command (or the reason it cannot be), replies and
// events written out. Pure: no port, no core, no time; the WebSocket server,
// tov-cli and the fuzz target share it, and a transport of another kind
// (OSC) builds the same Command values itself.
//
// Schema version 1 (README, "Remote control"). Every message is one JSON
// object. A client's message:
//
//   {"v": 1, "id": 7, "token": "...", "cmd": "focus", "metres": 2.5}
//
//   v      optional; when given it must be kProtocolVersion
//   id     optional; a number or a string of at most 64 characters, given
//          back in the reply
//   token  the token of the running program; once a client has given the
//          right one, its later messages may leave it out
//   cmd    hello | focus | aperture | zoom | preset | sync | identify | state
//
// Fields of the commands (fields not named here are ignored):
//   focus     exactly one of "raw" (0..16383, slider units), "metres" or
//             "feet" (a distance > 0, needs the lens's focus scale),
//             "infinity": true (needs the focus scale)
//   aperture  exactly one of "f" (an f-number, the nearest position of the
//             lens's scale) or "position" (quarter stops from the widest)
//   zoom      "position" (0..65535, within the lens's range)
//   preset    "action": "recall" | "store", "kind": "focus" | "aperture"
//   hello, sync, identify, state: none
//
// The program answers every message with one reply:
//   {"v":1,"type":"reply","id":7,"cmd":"focus","ok":true, ...fields}
//   {"v":1,"type":"error","id":7,"cmd":"focus","code":"user-active","message":"..."}
// and tells what happens as events, to every client that gave the token:
//   {"v":1,"type":"event","event":"focus","raw":8191,"metres":2.41}
#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <variant>

namespace remote {

inline constexpr int kProtocolVersion = 1;
// A message longer than this is refused unread.
inline constexpr qsizetype kMaxMessageBytes = 4096;
// The focus slider's range, and the zoom's widest.
inline constexpr int kFocusMaximum = 16383;
inline constexpr int kZoomMaximum = 65535;

// ---- commands
// Only the token: the client is let in for what follows.
struct HelloCommand {
    friend bool operator==(const HelloCommand&, const HelloCommand&) = default;
};
struct FocusCommand {
    enum class Target { Raw, Metres, Feet, Infinity };
    Target target = Target::Raw;
    int raw = 0;          // Target::Raw
    double distance = 0;  // Target::Metres / Feet, > 0
    friend bool operator==(const FocusCommand&, const FocusCommand&) = default;
};
struct ApertureCommand {
    std::optional<double> fNumber;  // one of the two
    std::optional<int> position;
    friend bool operator==(const ApertureCommand&, const ApertureCommand&) = default;
};
struct ZoomCommand {
    int position = 0;
    friend bool operator==(const ZoomCommand&, const ZoomCommand&) = default;
};
struct PresetCommand {
    enum class Action { Recall, Store };
    enum class Kind { Focus, Aperture };
    Action action = Action::Recall;
    Kind kind = Kind::Focus;
    friend bool operator==(const PresetCommand&, const PresetCommand&) = default;
};
// The lens's focus position read again.
struct SyncCommand {
    friend bool operator==(const SyncCommand&, const SyncCommand&) = default;
};
// The adapter's and the lens's identity.
struct IdentifyCommand {
    friend bool operator==(const IdentifyCommand&, const IdentifyCommand&) = default;
};
// Every position and the connection, now.
struct StateCommand {
    friend bool operator==(const StateCommand&, const StateCommand&) = default;
};
using CommandBody = std::variant<HelloCommand, FocusCommand, ApertureCommand, ZoomCommand, PresetCommand, SyncCommand,
                                 IdentifyCommand, StateCommand>;

struct Command {
    QJsonValue id;  // Null when the client gave none
    std::optional<QString> token;
    CommandBody body;
};

// Why a message was not carried out; each has a fixed name on the wire.
enum class ErrorCode {
    Malformed,           // not one JSON object, too long, a field of the wrong type
    UnsupportedVersion,  // "v" other than kProtocolVersion
    UnknownCommand,      // "cmd" missing or not one of the commands
    BadValue,            // a field out of its range, or missing, or two that exclude each other
    Unauthorized,        // no token yet, or a wrong one
    Busy,                // an upload, a configuration, a search or a chain scan runs
    UserActive,          // the user holds a slider of the window: the user wins
    ControlOff,          // the window's "Allow Control" of that section is off
    NoDevice,            // no adapter connected
    NoLens,              // no lens that can be driven
    NoFocusScale,        // a distance asked for, the lens has no focus scale
    NoPowerZoom,         // the lens has no zoom the adapter may drive
    OutOfRange,          // a distance or f-number beyond the lens's
    NoPreset,            // recall of a preset that is not stored
};
// "malformed", "unsupported-version", ...
QString ErrorCodeName(ErrorCode code);

struct ParseError {
    QJsonValue id;    // the message's id when it could be read
    QString command;  // its "cmd" when it could be read
    ErrorCode code = ErrorCode::Malformed;
    QString message;
};

// One message of a client. Never throws; any byte string is either a
// Command or a ParseError.
std::variant<Command, ParseError> ParseCommand(QByteArrayView text);

// The wire name of a command ("focus", ...).
QString CommandName(const CommandBody& body);

// ---- replies
struct Reply {
    QJsonValue id;
    QString command;
    std::optional<ErrorCode> error;  // none: carried out
    QString message;                 // with an error: in words
    QJsonObject fields;              // what the command answers (state, identify, ...)
};
QByteArray ReplyJson(const Reply& reply);
Reply ErrorReply(const ParseError& error);

// ---- events
struct FocusEvent {
    int raw = 0;
    std::optional<double> metres;  // with a focus scale
    bool infinity = false;         // with a focus scale: at or beyond its last stop
    friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};
struct ApertureEvent {
    int position = 0;
    std::optional<double> fNumber;
    friend bool operator==(const ApertureEvent&, const ApertureEvent&) = default;
};
struct ZoomEvent {
    int position = 0;
    QString focalLength;  // as the window shows it; empty: none
    friend bool operator==(const ZoomEvent&, const ZoomEvent&) = default;
};
struct LensEvent {
    bool attached = false;  // false: removed, or no lens
    QString name;
    friend bool operator==(const LensEvent&, const LensEvent&) = default;
};
struct DeviceEvent {
    bool found = false;  // false: lost
    QString port;
    QString serialNumber;
    QString library;
    friend bool operator==(const DeviceEvent&, const DeviceEvent&) = default;
};
struct ProgressEvent {
    QString operation;  // "upload", "chain scan", ...
    int percent = -1;   // -1: not known
    bool done = false;
    QString detail;
    friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};
using Event = std::variant<FocusEvent, ApertureEvent, ZoomEvent, LensEvent, DeviceEvent, ProgressEvent>;

// Positions are coalesced (a newer one of a kind replaces an older one not
// yet sent); the other events never are.
inline bool IsPositionEvent(const Event& e) { return e.index() <= 2; }
QString EventName(const Event& e);
QJsonObject EventObject(const Event& e);
QByteArray EventJson(const Event& e);

}  // namespace remote
