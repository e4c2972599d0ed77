/*
 * Carries out clients' commands on the core's controls and tells the clients what changes. A
 * command passes the token check, then, if it can move something, the test whether moving is
 * possible now, then Apply, and its reply goes to the client that sent it. Changes in the core
 * arrive as signals, become events in Raise, wait in a queue per client and leave in batches
 * through Flush. Both paths share m_clients, and since calls to a client or the core may remove
 * entries, clients are looked up again by id after such calls.
 */
#include "remote/remotecontrol.h"

#include <QJsonArray>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/appcore.h"
#include "lens/aperturecontrol.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/lenssession.h"
#include "lens/presets.h"
#include "lens/zoomcontrol.h"
#include "remote/remoterules.h"
#include "update/firmwareupdate.h"

namespace remote {

using TOVLensController::AppCore;
using TOVLensController::LensSession;
using TOVLensController::LensState;
using TOVLensController::UserHold;

namespace {

// The focus scale works in centimetres: 10 ft becomes 304.8.
constexpr double kCmPerFoot = 30.48;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The command as the log shows it: its name and values, never the token.
QString Describe(const Command& c) {
    // Taken before the command runs, so refusals and results are logged with the same text.
    QString text = CommandName(c.body);
    if (const auto* f = std::get_if<FocusCommand>(&c.body)) {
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
                break;
        }
    } else if (const auto* a = std::get_if<ApertureCommand>(&c.body)) {
        // One of the two must be set: without an f-number the position is read unchecked.
        text +=
            a->fNumber ? QStringLiteral(" f/%1").arg(*a->fNumber) : QStringLiteral(" position %1").arg(*a->position);
    } else if (const auto* z = std::get_if<ZoomCommand>(&c.body)) {
        text += QStringLiteral(" position %1").arg(z->position);
    } else if (const auto* p = std::get_if<PresetCommand>(&c.body)) {
        text += p->action == PresetCommand::Action::Recall ? QStringLiteral(" recall") : QStringLiteral(" store");
        text += p->kind == PresetCommand::Kind::Focus ? QStringLiteral(" focus") : QStringLiteral(" aperture");
    }
    return text;
}

// Works on a copy of the reply, so the id and command name already filled in go back with the
// refusal.
Reply Refused(Reply r, ErrorCode code, const QString& message) {
    r.error = code;
    r.message = message;
    return r;
}

// Lists the commands that do not move anything, so a new kind of command counts as moving until it
// is named here. Sync and storing a preset count as moving too.
bool Moves(const CommandBody& body) {
    return !std::holds_alternative<HelloCommand>(body) && !std::holds_alternative<IdentifyCommand>(body) &&
           !std::holds_alternative<StateCommand>(body);
}

}  // namespace

RemoteControl::RemoteControl(AppCore& core, QString token, QObject* parent)
    : QObject(parent), m_core(core), m_token(std::move(token)) {
    qRegisterMetaType<remote::Event>();
    // Fires once per start; ScheduleFlush starts it again while events wait.
    m_flush.setSingleShot(true);
    // Qt's default coarse timer may be off by some five percent of the interval.
    m_flush.setTimerType(Qt::PreciseTimer);
    connect(&m_flush, &QTimer::timeout, this, [this] { Flush(); });

    // The positions: every change of what the window's sliders show,
    // whether the adapter reported it or a command moved it.
    connect(&core.Focus(), &FocusControl::StateChanged, this, [this](const FocusState&) {
        // Built from the core rather than from the signal's state, because the event also carries
        // the distance, which comes from the focus scale.
        const FocusEvent e = FocusNow();
        // The state signal also comes for changes that no event shows, such as control being
        // allowed; those end here.
        if (m_lastFocus == e) return;
        m_lastFocus = e;
        Raise(e);
    });
    connect(&core.Aperture(), &ApertureControl::StateChanged, this, [this](const ApertureState&) {
        const ApertureEvent e = ApertureNow();
        if (m_lastAperture == e) return;
        m_lastAperture = e;
        Raise(e);
    });
    connect(&core.Zoom(), &ZoomControl::StateChanged, this, [this](const ZoomState&) {
        const ZoomEvent e = ZoomNow();
        if (m_lastZoom == e) return;
        m_lastZoom = e;
        Raise(e);
    });

    // The adapter found and lost, as the window is shown it.
    connect(&core, &AppCore::IdentityShown, this, [this](const TOVLensController::DeviceIdentity& id) {
        // The identity can be shown again with nothing found or lost; only a change between the
        // two is an event.
        if (id.connected == m_deviceFound) return;
        m_deviceFound = id.connected;
        // Kept when the adapter goes, so the event for its loss still names the port it was on.
        if (id.connected) m_devicePort = Q(id.port);
        Raise(DeviceEvent{id.connected, m_devicePort, Q(id.serialNumber), Q(id.libraryText)});
    });

    // The lens session may come after this (start-up creates it).
    if (LensSession* lens = core.Lens()) WatchLens(*lens);
    connect(&core, &AppCore::LensSessionCreated, this, [this](LensSession& lens) { WatchLens(lens); });

    // Operations' progress.
    connect(&core.Firmware(), &FirmwareUpdate::StateChanged, this, [this](const FirmwareUpdate::State& s) {
        using Phase = FirmwareUpdate::Phase;
        // Idle ends an upload only if one was seen running; other changes while idle raise
        // nothing.
        if (s.phase == Phase::Idle) {
            if (!m_uploading) return;
            m_uploading = false;
            Raise(ProgressEvent{
                QStringLiteral("upload"), 100, true,
                s.lastResult == UploadResult::Success ? QStringLiteral("uploaded") : QStringLiteral("failed")});
            return;
        }
        // Every phase but Idle counts as uploading, the new detection afterwards included, so the
        // closing event waits until that is over too.
        m_uploading = true;
        Raise(ProgressEvent{QStringLiteral("upload"), s.progress, false,
                            s.phase == Phase::Recovering ? QStringLiteral("detecting again") : QString()});
    });
    connect(&core, &AppCore::ChainScanProgressed, this, [this](const chainscan::ScanProgress& p) {
        // The percentage is -1, unknown: the scan reports how deep it is and what it found, not
        // how much is left.
        Raise(ProgressEvent{QStringLiteral("chain scan"), -1, false,
                            QStringLiteral("depth %1, %2 found").arg(p.depth).arg(p.adaptersFound)});
    });
    connect(&core, &AppCore::ChainScanFinished, this, [this](int adapters) {
        Raise(ProgressEvent{QStringLiteral("chain scan"), 100, true, QStringLiteral("%1 found").arg(adapters)});
    });
    // One signal gives both ends: 0 percent and not done at the start, 100 percent and done at the
    // stop.
    connect(&core, &AppCore::ConfigurationRunningChanged, this, [this](bool running) {
        Raise(ProgressEvent{QStringLiteral("configuration"), running ? 0 : 100, !running,
                            running ? QStringLiteral("writing") : QString()});
    });
}

RemoteControl::~RemoteControl() = default;

void RemoteControl::WatchLens(LensSession& lens) {
    // The captured pointer is the signal's own sender, so it is valid whenever this runs.
    connect(&lens, &LensSession::StateChanged, this, [this, lens = &lens](const LensState& s) {
        // A lens counts as attached only once it has a name; the phases before that are reported
        // as no lens.
        const bool attached = s.phase == LensState::Phase::Named;
        const QString name = attached ? Q(lens->CurrentLensName()) : QString();
        // Swapping one named lens for another is an event even with no detached state between
        // them. While detached, the name is not compared.
        if (attached == m_lensAttached && (!attached || name == m_lensName)) return;
        m_lensAttached = attached;
        m_lensName = name;
        Raise(LensEvent{attached, name});
    });
}

void RemoteControl::Log(const QString& line) const { m_core.Log(("Remote: " + line).toStdString(), 2); }

RemoteControl::ClientId RemoteControl::AddClient(RemoteClient& client, bool authenticated) {
    // Ids count up and are not given out again, so a late call with an old id finds no client
    // instead of somebody else's entry.
    const ClientId id = m_nextId++;
    Client& c = m_clients[id];
    // Kept as a plain pointer: the client must stay alive until RemoveClient or until it is
    // dropped for an overrun.
    c.peer = &client;
    c.authenticated = authenticated;
    Log(QStringLiteral("client %1 connected: %2%3")
            .arg(id)
            .arg(client.Describe(), authenticated ? QStringLiteral(" (token given)") : QString()));
    return id;
}

void RemoteControl::RemoveClient(ClientId id) {
    const auto it = m_clients.find(id);
    // An unknown id is normal here: a client dropped for an overrun has already been erased when
    // its transport removes it.
    if (it == m_clients.end()) return;
    Log(QStringLiteral("client %1 gone: %2").arg(id).arg(it->second.peer->Describe()));
    m_clients.erase(it);
}

bool RemoteControl::Authenticated(ClientId id) const {
    const auto it = m_clients.find(id);
    return it != m_clients.end() && it->second.authenticated;
}

bool RemoteControl::TokenMatches(const QString& token) const {
    // With no token set nobody gets in, not even with an empty one.
    if (m_token.isEmpty()) return false;
    const QByteArray a = token.toUtf8(), b = m_token.toUtf8();
    // Every byte compared, whatever the first difference: the time taken
    // tells nothing about how much of a guess was right.
    unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
    // Runs over the program's token, with 0 for bytes the guess lacks. Different lengths have
    // already left diff nonzero: 3 against 4 bytes gives 7, so a matching beginning is not enough.
    for (qsizetype i = 0; i < b.size(); ++i) diff |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ b[i]);
    return diff == 0;
}

void RemoteControl::HandleMessage(ClientId id, QByteArrayView text) {
    const auto it = m_clients.find(id);
    if (it == m_clients.end()) return;
    auto parsed = ParseCommand(text);
    if (auto* error = std::get_if<ParseError>(&parsed)) {
        Log(QStringLiteral("client %1: refused a message (%2: %3)")
                .arg(id)
                .arg(ErrorCodeName(error->code), error->message));
        // Answered before any token check, since a message that cannot be parsed has no token to
        // look at.
        it->second.peer->Reply(ErrorReply(*error));
        return;
    }
    Handle(id, std::get<Command>(parsed));
}

// Both transports end here, the JSON one through HandleMessage and OSC with a command already
// built.
void RemoteControl::Handle(ClientId id, const Command& command) {
    auto it = m_clients.find(id);
    if (it == m_clients.end()) return;
    Reply r;
    // Filled in first, so that the refusals below can be matched to their command by the client.
    r.id = command.id;
    r.command = CommandName(command.body);
    const QString what = Describe(command);

    // The token: a wrong one is refused whatever the client gave before.
    if (command.token) {
        // A wrong token also takes back an earlier right one: the client's next commands without a
        // token are refused until it gives the right one.
        it->second.authenticated = TokenMatches(*command.token);
        if (!it->second.authenticated) {
            Log(QStringLiteral("client %1: %2 refused: wrong token").arg(id).arg(what));
            it->second.peer->Reply(Refused(r, ErrorCode::Unauthorized, QStringLiteral("wrong token")));
            return;
        }
    } else if (!it->second.authenticated) {
        Log(QStringLiteral("client %1: %2 refused: no token").arg(id).arg(what));
        it->second.peer->Reply(Refused(r, ErrorCode::Unauthorized, QStringLiteral("a token is needed")));
        return;
    }

    // Hello, identify and state are answered even while the program is busy or no adapter is
    // there.
    if (Moves(command.body)) {
        if (const auto refusal = RefusalToMove()) {
            Log(QStringLiteral("client %1: %2 refused: %3").arg(id).arg(what, refusal->second));
            it->second.peer->Reply(Refused(r, refusal->first, refusal->second));
            return;
        }
    }
    r = Apply(command);
    // Apply returns a new reply without the id.
    r.id = command.id;
    // The command may have waited for the adapter while the client went.
    it = m_clients.find(id);
    // Logged even if the client has gone, because the command was carried out or refused all the
    // same.
    Log(QStringLiteral("client %1: %2: %3")
            .arg(id)
            .arg(what, r.error ? ErrorCodeName(*r.error) + QStringLiteral(" (") + r.message + QStringLiteral(")")
                               : QStringLiteral("done")));
    if (it != m_clients.end()) it->second.peer->Reply(r);
}

// The first reason that holds is the one given, so the order matters. While a search runs with no
// adapter connected yet, the client hears Busy and not NoDevice.
std::optional<std::pair<ErrorCode, QString>> RemoteControl::RefusalToMove() const {
    if (m_core.StopRequested() || m_core.ShutDownDone())
        return std::pair{ErrorCode::Busy, QStringLiteral("the program is ending")};
    if (m_core.Firmware().Busy()) return std::pair{ErrorCode::Busy, QStringLiteral("a library upload runs")};
    if (m_core.ConfigurationRunning()) return std::pair{ErrorCode::Busy, QStringLiteral("a device configuration runs")};
    if (m_core.ChainScanRunning()) return std::pair{ErrorCode::Busy, QStringLiteral("a chain scan runs")};
    if (m_core.SearchRunning() || m_core.Device().Detecting())
        return std::pair{ErrorCode::Busy, QStringLiteral("a device search runs")};
    if (m_core.Hold().Any()) return std::pair{ErrorCode::UserActive, QStringLiteral("the user holds a slider")};
    if (!m_core.Device().Connected()) return std::pair{ErrorCode::NoDevice, QStringLiteral("no adapter connected")};
    // Null until start-up has created the session, which is answered like a missing lens.
    const LensSession* lens = m_core.Lens();
    if (!lens || !lens->State().controlsEnabled || lens->LensError() || lens->DetectingLens())
        return std::pair{ErrorCode::NoLens, QStringLiteral("no lens to drive")};
    return std::nullopt;
}

Reply RemoteControl::Apply(const Command& command) {
    Reply r;
    r.command = CommandName(command.body);
    // Each alternative of the command is told apart at compile time. The last branch takes
    // whatever is not named above it, which is the state command.
    return std::visit(
        [&](const auto& c) -> Reply {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, HelloCommand>) {
                r.fields.insert(QStringLiteral("version"), kProtocolVersion);
                return r;
            } else if constexpr (std::is_same_v<T, FocusCommand>) {
                return ApplyFocus(c, r);
            } else if constexpr (std::is_same_v<T, ApertureCommand>) {
                return ApplyAperture(c, r);
            } else if constexpr (std::is_same_v<T, ZoomCommand>) {
                return ApplyZoom(c, r);
            } else if constexpr (std::is_same_v<T, PresetCommand>) {
                return ApplyPreset(c, r);
            } else if constexpr (std::is_same_v<T, SyncCommand>) {
                m_core.Focus().SyncFocus();
                return r;
            } else if constexpr (std::is_same_v<T, IdentifyCommand>) {
                r.fields = IdentityFields();
                return r;
            } else {
                r.fields = StateFields();
                return r;
            }
        },
        command.body);
}

Reply RemoteControl::ApplyFocus(const FocusCommand& c, Reply r) {
    FocusControl& focus = m_core.Focus();
    const FocusState& s = focus.State();
    if (!s.allowControl) return Refused(r, ErrorCode::ControlOff, QStringLiteral("focus control is off"));
    int position = 0;
    if (c.target == FocusCommand::Target::Raw) {
        // A raw position outside the lens's range is refused, not clamped, so a client never gets
        // a move it did not ask for.
        if (c.raw < s.minimum || c.raw > s.maximum)
            return Refused(r, ErrorCode::OutOfRange,
                           QStringLiteral("focus goes from %1 to %2").arg(s.minimum).arg(s.maximum));
        position = c.raw;
    } else {
        const FocusScaleState& scale = m_core.FocusScale().State();
        if (!scale.drawn || scale.stops.empty())
            return Refused(r, ErrorCode::NoFocusScale, QStringLiteral("the lens has no focus scale"));
        // All targets become centimetres: 2.5 m is 250, and -1 stands for infinity, as negative
        // distances do in FocusNow.
        const double cm = c.target == FocusCommand::Target::Infinity ? -1
                          : c.target == FocusCommand::Target::Metres ? c.distance * 100
                                                                     : c.distance * kCmPerFoot;
        const Position p = PositionForDistance(scale.stops, cm);
        if (!p.position) return Refused(r, ErrorCode::OutOfRange, p.why);
        // The scale's result may lie slightly beyond the focus range, and is pulled to its end
        // instead of being refused.
        position = std::clamp(*p.position, s.minimum, s.maximum);
    }
    focus.MoveTo(position);
    // Tells a client that gave a distance which raw position it became.
    r.fields.insert(QStringLiteral("raw"), position);
    return r;
}

Reply RemoteControl::ApplyAperture(const ApertureCommand& c, Reply r) {
    ApertureControl& aperture = m_core.Aperture();
    const ApertureState& s = aperture.State();
    if (!s.allowControl) return Refused(r, ErrorCode::ControlOff, QStringLiteral("aperture control is off"));
    int position = 0;
    if (c.position) {
        if (*c.position > s.maximum)
            return Refused(r, ErrorCode::OutOfRange, QStringLiteral("aperture goes from 0 to %1").arg(s.maximum));
        position = *c.position;
    } else {
        // The f-number is turned into a position of this lens; the reply names the position
        // chosen.
        const Position p = PositionForFNumber(s, *c.fNumber);
        if (!p.position) return Refused(r, ErrorCode::OutOfRange, p.why);
        position = *p.position;
    }
    // As the slider's move and release: a library that moves the iris only
    // on the release gets the release too.
    aperture.MoveTo(position);
    aperture.Released();
    r.fields.insert(QStringLiteral("position"), position);
    // The f-number of the position chosen, which may differ from the one asked for. It is left out
    // when it is not known.
    if (const std::optional<double> f = FNumberAt(aperture.State(), position)) r.fields.insert(QStringLiteral("f"), *f);
    return r;
}

Reply RemoteControl::ApplyZoom(const ZoomCommand& c, Reply r) {
    ZoomControl& zoom = m_core.Zoom();
    const ZoomState& s = zoom.State();
    // Comes before the control test, so a lens without power zoom is reported as that and not as
    // control switched off.
    if (!s.enabled) return Refused(r, ErrorCode::NoPowerZoom, QStringLiteral("the lens has no power zoom to drive"));
    if (!s.allowControl) return Refused(r, ErrorCode::ControlOff, QStringLiteral("zoom control is off"));
    if (c.position > s.maximum)
        return Refused(r, ErrorCode::OutOfRange, QStringLiteral("zoom goes from 0 to %1").arg(s.maximum));
    zoom.MoveTo(c.position);
    r.fields.insert(QStringLiteral("position"), c.position);
    return r;
}

Reply RemoteControl::ApplyPreset(const PresetCommand& c, Reply r) {
    PresetControl& presets = m_core.Presets();
    const PresetState& s = presets.State();
    if (!s.buttonsShown) return Refused(r, ErrorCode::NoLens, QStringLiteral("presets need a named lens"));
    const bool focus = c.kind == PresetCommand::Kind::Focus;
    if (c.action == PresetCommand::Action::Recall) {
        // Read before the recall, so the reply names the position that was stored when the command
        // came.
        const std::optional<int> stored = focus ? s.focus : s.aperture;
        if (!stored) return Refused(r, ErrorCode::NoPreset, QStringLiteral("no preset stored"));
        // Recalling moves the lens and needs that control allowed; storing below does not ask for
        // it.
        if (focus && !m_core.Focus().State().allowControl)
            return Refused(r, ErrorCode::ControlOff, QStringLiteral("focus control is off"));
        if (!focus && !m_core.Aperture().State().allowControl)
            return Refused(r, ErrorCode::ControlOff, QStringLiteral("aperture control is off"));
        focus ? presets.RecallFocus() : presets.RecallAperture();
        r.fields.insert(QStringLiteral("position"), *stored);
    } else {
        focus ? presets.StoreFocus() : presets.StoreAperture();
        // Read again from the control after storing, so the reply gives what is really kept, and
        // no position if nothing is.
        const std::optional<int> stored = focus ? presets.State().focus : presets.State().aperture;
        if (stored) r.fields.insert(QStringLiteral("position"), *stored);
    }
    return r;
}

FocusEvent RemoteControl::FocusNow() const {
    FocusEvent e;
    e.raw = m_core.Focus().State().position;
    const FocusScaleState& scale = m_core.FocusScale().State();
    if (scale.drawn && !scale.stops.empty()) {
        // In centimetres: below 0 is infinity, and 0 leaves the distance unset. 123.46 cm times 10
        // rounds to 1235, which over 1000 gives 1.235 m.
        const float cm = DistanceFromPosition(scale.stops, e.raw);
        if (cm < 0)
            e.infinity = true;
        else if (cm > 0)
            e.metres = std::round(static_cast<double>(cm) * 10) / 1000;  // to the millimetre
    }
    return e;
}

ApertureEvent RemoteControl::ApertureNow() const {
    const ApertureState& s = m_core.Aperture().State();
    // The f-number stays empty when the lens state gives none for this position.
    return ApertureEvent{s.position, FNumberAt(s, s.position)};
}

ZoomEvent RemoteControl::ZoomNow() const {
    const ZoomState& s = m_core.Zoom().State();
    return ZoomEvent{s.position, s.focalLength};
}

QJsonObject RemoteControl::IdentityFields() const {
    const TOVLensController::DeviceIdentity id = m_core.Device().Identity();
    QJsonObject device;
    device.insert(QStringLiteral("connected"), id.connected);
    device.insert(QStringLiteral("port"), Q(id.port));
    device.insert(QStringLiteral("baud"), Q(id.baud));
    device.insert(QStringLiteral("hardware"), Q(id.hwRev));
    device.insert(QStringLiteral("bootloader"), Q(id.bootloaderRev));
    device.insert(QStringLiteral("serialNumber"), Q(id.serialNumber));
    device.insert(QStringLiteral("library"), Q(id.libraryText));
    QJsonObject lens;
    const LensSession* session = m_core.Lens();
    // The value last recorded by WatchLens, so it agrees with the lens events already raised.
    lens.insert(QStringLiteral("attached"), m_lensAttached);
    // Before start-up has created the session, both texts are empty but the keys are still there.
    lens.insert(QStringLiteral("name"), session ? Q(session->CurrentLensName()) : QString());
    lens.insert(QStringLiteral("text"), session ? session->State().lensText : QString());
    QJsonObject o;
    o.insert(QStringLiteral("program"), QStringLiteral(TOV_APP_VERSION));
    o.insert(QStringLiteral("device"), device);
    o.insert(QStringLiteral("lens"), lens);
    return o;
}

QJsonObject RemoteControl::StateFields() const {
    QJsonObject o = IdentityFields();
    const FocusState& f = m_core.Focus().State();
    // Built from the event, so a client reads the same field names in the state reply and in
    // events.
    QJsonObject focus = EventObject(FocusNow());
    // These three belong to the event as a message and have no place inside the reply.
    for (const char* k : {"v", "type", "event"}) focus.remove(QLatin1String(k));
    focus.insert(QStringLiteral("minimum"), f.minimum);
    focus.insert(QStringLiteral("maximum"), f.maximum);
    focus.insert(QStringLiteral("allowControl"), f.allowControl);
    focus.insert(QStringLiteral("focusScale"), m_core.FocusScale().State().drawn);
    const ApertureState& a = m_core.Aperture().State();
    QJsonObject aperture = EventObject(ApertureNow());
    for (const char* k : {"v", "type", "event"}) aperture.remove(QLatin1String(k));
    aperture.insert(QStringLiteral("maximum"), a.maximum);
    aperture.insert(QStringLiteral("allowControl"), a.allowControl);
    QJsonArray fNumbers;
    // The index is the position, from 0 up to and including the smaller limit: a maximum of 20
    // with 24 stops gives 21 entries.
    for (int p = 0; p <= std::min(a.maximum, a.stops); ++p) {
        const std::optional<double> fn = FNumberAt(a, p);
        // An unknown f-number goes in as null; leaving it out would shift those after it to the
        // wrong position.
        fNumbers.append(fn ? QJsonValue(*fn) : QJsonValue());
    }
    aperture.insert(QStringLiteral("fNumbers"), fNumbers);
    const ZoomState& z = m_core.Zoom().State();
    QJsonObject zoom = EventObject(ZoomNow());
    for (const char* k : {"v", "type", "event"}) zoom.remove(QLatin1String(k));
    zoom.insert(QStringLiteral("maximum"), z.maximum);
    zoom.insert(QStringLiteral("enabled"), z.enabled);
    zoom.insert(QStringLiteral("allowControl"), z.allowControl);
    const PresetState& p = m_core.Presets().State();
    QJsonObject presets;
    presets.insert(QStringLiteral("available"), p.buttonsShown);
    // Null means no preset is stored, while 0 would be a position.
    presets.insert(QStringLiteral("focus"), p.focus ? QJsonValue(*p.focus) : QJsonValue());
    presets.insert(QStringLiteral("aperture"), p.aperture ? QJsonValue(*p.aperture) : QJsonValue());
    o.insert(QStringLiteral("focus"), focus);
    o.insert(QStringLiteral("aperture"), aperture);
    o.insert(QStringLiteral("zoom"), zoom);
    o.insert(QStringLiteral("presets"), presets);
    // The same test that moving commands meet. It does not cover the single controls, so a command
    // can still be refused for control that is off while this says accepting.
    const auto refusal = RefusalToMove();
    o.insert(QStringLiteral("accepting"), !refusal);
    if (refusal) o.insert(QStringLiteral("refusal"), ErrorCodeName(refusal->first));
    return o;
}

void RemoteControl::Raise(const Event& event) {
    // Listeners inside the program get every event at once, before any client's queue.
    emit EventRaised(event);
    std::vector<ClientId> overrun;
    // Clients whose queue is full are only noted here; erasing them in this loop would invalidate
    // its iterator. Clients without a token collect nothing.
    for (auto& [id, c] : m_clients)
        if (c.authenticated && !c.queue.Push(event)) overrun.push_back(id);
    for (ClientId id : overrun) {
        const auto it = m_clients.find(id);
        if (it == m_clients.end()) continue;
        RemoteClient* peer = it->second.peer;
        Log(QStringLiteral("client %1 dropped: %2 events unread").arg(id).arg(EventQueue::kMaxWaiting));
        // Erased before the client is told, so if it calls RemoveClient in answer, that finds
        // nothing. The pointer was copied first for this reason.
        m_clients.erase(it);
        peer->Overrun();
    }
    // Events that are already due leave at once; the rest wait for the timer.
    Flush();
}

void RemoteControl::Flush() {
    // One time for all clients, so they are judged by the same moment.
    const auto now = EventQueue::Clock::now();
    std::vector<ClientId> ids;
    // The ids are copied because Deliver runs the client's code, which may remove clients while
    // this goes on.
    for (const auto& [id, c] : m_clients) ids.push_back(id);
    for (ClientId id : ids) {
        const auto it = m_clients.find(id);
        if (it == m_clients.end()) continue;
        // Taken out of the queue before delivery, so the batch survives even if the client's entry
        // is erased meanwhile.
        std::vector<Event> batch = it->second.queue.Take(now);
        if (!batch.empty()) it->second.peer->Deliver(batch);
    }
    ScheduleFlush();
}

void RemoteControl::ScheduleFlush() {
    std::optional<EventQueue::Clock::time_point> next;
    // The earliest due time among all clients decides, as one timer serves them all.
    for (const auto& [id, c] : m_clients)
        if (const auto due = c.queue.Due()) next = next ? std::min(*next, *due) : *due;
    if (!next) {
        m_flush.stop();
        return;
    }
    // Rounded up, because a timer that fires early would find nothing due: 3.2 ms becomes 4. A
    // time already past becomes 0 on the next line.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - EventQueue::Clock::now());
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
    // A running timer is only ever brought forward. If it fires sooner than needed, Flush delivers
    // what is due and sets it again.
    if (!m_flush.isActive() || m_flush.remainingTime() > ms) m_flush.start(ms);
}

}  // namespace remote
