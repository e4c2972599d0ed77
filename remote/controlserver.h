#pragma once
// The control API over WebSocket (Qt WebSockets): one JSON message per text
// frame (remote/remoteprotocol.h), each peer a client of the dispatcher
// (remote/remotecontrol.h). Off by default: it listens while the command
// line's "-control [ADDRESS:]PORT" or the preferences' ControlServer say so
// (app/controlsettings.h), on 127.0.0.1 unless an address is named, and
// follows the preferences when they change. While it listens, the token
// file (remote/tokenfile.h) tells clients the token and the address.
//
// A client gives the token in its first message ("hello" or any command),
// or in the handshake's "Authorization: Bearer <token>" header. A peer that
// sends binary frames, a frame over the message limit, or leaves more than
// 1 MiB of events unread is closed.
//
// The same for the window and the headless run: its owner creates it with
// the core; it listens once the core has read the settings.
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "app/controlsettings.h"

class QWebSocket;
class QWebSocketServer;

namespace TOVLensController {
class AppCore;
}

namespace remote {

class OscService;
class RemoteControl;

class ControlServer : public QObject {
    Q_OBJECT
public:
    struct Status {
        bool listening = false;
        QString url;        // ws://127.0.0.1:47540 while listening
        QString tokenFile;  // where the token is, while listening
        QString error;      // why it does not listen although asked to
        bool operator==(const Status&) const = default;
    };
    // Peers at once; one more is refused at its handshake.
    static constexpr int kMaxClients = 32;

    explicit ControlServer(TOVLensController::AppCore& core, QObject* parent = nullptr);
    ~ControlServer() override;

    // Listens on `address` (none: stops). Once the core has read its
    // settings this follows them by itself; tests and the owner may call it.
    void Listen(const std::optional<ListenAddress>& address);
    const Status& State() const { return m_status; }
    // The run's token (made on the first start; empty before).
    const QString& Token() const { return m_token; }
    // The dispatcher, for another transport (OSC); null while not listening,
    // and a new one at each start: StateChanged follows every change of it.
    RemoteControl* Control() const { return m_control.get(); }
    int ClientCount() const;
    // The OSC transport beside it, on the same dispatcher and token.
    const OscService& Osc() const { return *m_osc; }

signals:
    void StateChanged(const remote::ControlServer::Status& status);

private:
    class Peer;

    void FollowSettings();
    void Stop();
    void Accept();
    void SetStatus(const Status& s);

    TOVLensController::AppCore& m_core;
    QString m_token;
    std::optional<ListenAddress> m_address;
    std::unique_ptr<QWebSocketServer> m_server;
    std::unique_ptr<RemoteControl> m_control;
    Status m_status;
    std::unique_ptr<OscService> m_osc;
};

}  // namespace remote
