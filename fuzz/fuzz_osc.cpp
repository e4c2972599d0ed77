// An OSC datagram as anyone who reaches the OSC port may send it: reading it
// may not crash, every datagram is either no message, a command whose values
// lie in their ranges, or an error whose answer is an OSC message again.
#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "remote/oscmessages.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace remote;
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<OscMessage> message = ReadOscMessage(datagram);
    if (!message) return 0;
    Require(datagram.size() <= kMaxMessageBytes);
    const auto request = RequestFromOsc(*message);
    if (const auto* error = std::get_if<ParseError>(&request)) {
        const std::optional<OscMessage> answer = ReadOscMessage(WriteOscMessage(OscReply(ErrorReply(*error))));
        Require(answer && answer->path == "/tov/error" && answer->args.size() == 3);
        return 0;
    }
    const Command& c = std::get<OscRequest>(request).command;
    if (const auto* f = std::get_if<FocusCommand>(&c.body)) {
        if (f->target == FocusCommand::Target::Raw) Require(f->raw >= 0 && f->raw <= kFocusMaximum);
        if (f->target == FocusCommand::Target::Metres || f->target == FocusCommand::Target::Feet)
            Require(std::isfinite(f->distance) && f->distance > 0);
    } else if (const auto* a = std::get_if<ApertureCommand>(&c.body)) {
        Require(a->fNumber.has_value() != a->position.has_value());
        if (a->fNumber) Require(std::isfinite(*a->fNumber) && *a->fNumber > 0);
        if (a->position) Require(*a->position >= 0);
    } else if (const auto* z = std::get_if<ZoomCommand>(&c.body)) {
        Require(z->position >= 0 && z->position <= kZoomMaximum);
    }
    return 0;
}
