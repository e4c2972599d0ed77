// A control API client's message as anyone on the machine may send it: the
// parser may not crash, every message is either a command whose values lie
// in their ranges or an error whose reply is one JSON object, and no
// message longer than the limit is read.
#include <QByteArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "remote/remoteprotocol.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace remote;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    auto parsed = ParseCommand(text);
    if (const auto* error = std::get_if<ParseError>(&parsed)) {
        const QJsonDocument reply = QJsonDocument::fromJson(ReplyJson(ErrorReply(*error)));
        Require(reply.isObject() && reply.object().value("type").toString() == QStringLiteral("error"));
        return 0;
    }
    Require(text.size() <= kMaxMessageBytes);
    const Command& c = std::get<Command>(parsed);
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
    Reply r;
    r.id = c.id;
    r.command = CommandName(c.body);
    Require(QJsonDocument::fromJson(ReplyJson(r)).isObject());
    return 0;
}
