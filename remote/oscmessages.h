#pragma once
// The control API over OSC: the address space below mapped to the same
// commands as the JSON messages (remote/remoteprotocol.h), and the replies
// and events written as OSC messages. liblo reads and writes the messages'
// bytes; what a message means is decided here. No socket, no core.
//
// Messages to the program; each may carry the token as its first argument,
// a string, before the arguments below (or the sender gives it once with
// /tov/auth and leaves it out afterwards):
//
//   /tov/auth                      (token)  let the sender in
//   /tov/focus           i         raw position 0-16383
//   /tov/focus           f|d       metres (needs the lens's focus scale)
//   /tov/focus/feet      f|d|i     feet
//   /tov/focus/infinity            infinity (needs the focus scale)
//   /tov/aperture        f|d|i     f-number, the nearest position of the lens
//   /tov/aperture/position i       quarter stops from the widest
//   /tov/zoom            i         position 0-65535
//   /tov/preset/recall   s         "focus" or "aperture"
//   /tov/preset/store    s         "focus" or "aperture"
//   /tov/sync, /tov/identify, /tov/state
//   /tov/events          i|T|F     1/T: the events come back to the sender, 0/F: they stop
//
// Answers, to the sender's address and port:
//   /tov/reply  ,s  COMMAND [,s JSON]      carried out (JSON: the reply's fields, when any)
//   /tov/error  ,sss COMMAND CODE MESSAGE  refused; CODE as in the JSON replies
// Events (after /tov/events 1):
//   /tov/event/focus    ,if  raw metres        metres 0 without a focus scale, -1 at infinity
//   /tov/event/aperture ,if  position f-number f-number 0 when unknown
//   /tov/event/zoom     ,is  position focal-length
//   /tov/event/lens     ,is  attached(0/1) name
//   /tov/event/device   ,isss found(0/1) port serial-number library
//   /tov/event/progress ,siis operation percent(-1 unknown) done(0/1) detail
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "remote/remoteprotocol.h"

namespace remote {

// One argument of an OSC message, as far as this API reads them.
struct OscArg {
    char type = 'N';  // the OSC type tag: i h f d s S T F, or another one (never accepted)
    std::int64_t i = 0;
    double f = 0;
    std::string s;
    bool operator==(const OscArg&) const = default;
};

struct OscMessage {
    std::string path;
    std::vector<OscArg> args;
    bool operator==(const OscMessage&) const = default;
};

// The message in a datagram; none for a bundle, or anything that is not a
// whole, well-formed OSC message.
std::optional<OscMessage> ReadOscMessage(QByteArrayView datagram);
// The datagram of a message (int32, float32, strings, true, false).
QByteArray WriteOscMessage(const OscMessage& message);

// What an OSC message asks for: a command for the dispatcher, with the
// events switched on or off for its sender (/tov/events), or why it cannot
// be carried out.
struct OscRequest {
    Command command;
    std::optional<bool> events;  // /tov/events: a hello with the sender's choice
};
std::variant<OscRequest, ParseError> RequestFromOsc(const OscMessage& message);

OscMessage OscReply(const Reply& reply);
OscMessage OscEvent(const Event& event);

}  // namespace remote
