#pragma once
// The control API's dispatcher, whatever carries its messages (WebSocket,
// OSC): a client's typed command checked and applied to the core as the
// window's intents are (the controllers' calls), and what happens to the
// lens and the adapter told back to every client as typed events.
//
// Interface for transports (kept stable):
//   - a transport implements RemoteClient for each peer and registers it
//     with AddClient (RemoveClient before the peer object goes);
//   - each message it receives is either text for HandleMessage (the JSON
//     of remote/remoteprotocol.h, parsed here) or a Command it built itself
//     for Handle;
//   - every message gets exactly one Reply through RemoteClient::Reply,
//     before HandleMessage/Handle returns;
//   - events reach a client through RemoteClient::Deliver once it has
//     given the token, at most one batch each EventQueue::kInterval, the
//     positions in a batch coalesced (remote/eventqueue.h);
//   - EventRaised carries every event, uncoalesced, for a transport that
//     streams on its own terms (lens data out).
//
// Safety, in this order, for the commands that move the lens or write a
// preset (hello, identify and state only read):
//   no token yet or a wrong one -> Unauthorized (the token is compared in
//   constant time and never logged); a library upload, a device
//   configuration, a chain scan or a search running -> Busy; the user holding a slider
//   of the window (AppCore::Hold) -> UserActive; no adapter -> NoDevice;
//   no lens that answers -> NoLens; that section's "Allow Control" off ->
//   ControlOff. A message that does not parse gets its error and never
//   reaches the core.
//
// Every client's arrival and departure and every command with its outcome
// is a line of the debug log (level 2, with the client's description).
//
// Main thread only.
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "remote/eventqueue.h"
#include "remote/remoteprotocol.h"

namespace TOVLensController {
class AppCore;
class LensSession;
}  // namespace TOVLensController

namespace remote {

// One peer of a transport.
class RemoteClient {
public:
    virtual ~RemoteClient() = default;
    // The answer to one of its messages.
    virtual void Reply(const remote::Reply& reply) = 0;
    // Events, oldest first.
    virtual void Deliver(const std::vector<Event>& events) = 0;
    // For the log: "websocket 127.0.0.1:51234".
    virtual QString Describe() const = 0;
    // Its events piled up unread (EventQueue::kMaxWaiting): the transport
    // closes it. RemoteControl forgets it after this call.
    virtual void Overrun() {}
};

class RemoteControl : public QObject {
    Q_OBJECT
public:
    using ClientId = int;

    // `token`: what a client must give (an empty token lets no one in).
    RemoteControl(TOVLensController::AppCore& core, QString token, QObject* parent = nullptr);
    ~RemoteControl() override;

    // `authenticated`: the transport has checked the token itself (an
    // HTTP header of the WebSocket's handshake).
    ClientId AddClient(RemoteClient& client, bool authenticated = false);
    void RemoveClient(ClientId id);
    bool Authenticated(ClientId id) const;
    int ClientCount() const { return static_cast<int>(m_clients.size()); }

    // One message of a client, parsed here.
    void HandleMessage(ClientId id, QByteArrayView text);
    // One command of a client.
    void Handle(ClientId id, const Command& command);

    // True when `token` is the program's (constant time).
    bool TokenMatches(const QString& token) const;

    // What the state command answers, and the events' values now.
    QJsonObject StateFields() const;
    QJsonObject IdentityFields() const;

signals:
    // Every event as it happens, before any coalescing.
    void EventRaised(const remote::Event& event);

private:
    struct Client {
        RemoteClient* peer = nullptr;
        bool authenticated = false;
        EventQueue queue;
    };

    // The refusal of a command that moves the lens, if any.
    std::optional<std::pair<ErrorCode, QString>> RefusalToMove() const;
    Reply Apply(const Command& command);
    Reply ApplyFocus(const FocusCommand& c, Reply r);
    Reply ApplyAperture(const ApertureCommand& c, Reply r);
    Reply ApplyZoom(const ZoomCommand& c, Reply r);
    Reply ApplyPreset(const PresetCommand& c, Reply r);
    void Log(const QString& line) const;

    void WatchLens(TOVLensController::LensSession& lens);
    void Raise(const Event& event);
    void Flush();
    void ScheduleFlush();

    FocusEvent FocusNow() const;
    ApertureEvent ApertureNow() const;
    ZoomEvent ZoomNow() const;

    TOVLensController::AppCore& m_core;
    QString m_token;
    std::map<ClientId, Client> m_clients;
    ClientId m_nextId = 1;
    QTimer m_flush;
    // The last of each told, so that a state change that moved nothing says nothing.
    std::optional<FocusEvent> m_lastFocus;
    std::optional<ApertureEvent> m_lastAperture;
    std::optional<ZoomEvent> m_lastZoom;
    bool m_lensAttached = false;
    QString m_lensName;
    bool m_deviceFound = false;
    QString m_devicePort;
    bool m_uploading = false;
};

}  // namespace remote

Q_DECLARE_METATYPE(remote::Event)
