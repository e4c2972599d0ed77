/*
 * Serves WebSocket peers at the address the core's settings and command line name, passing their
 * text frames to a dispatcher. Listen opens the port, writes the token file and builds the
 * dispatcher; Accept wraps a new socket in a Peer, through which replies and events go back out.
 * Stop takes this down again and runs before every new start, so a dispatcher belongs to one
 * listening period. The socket handlers remember the dispatcher they were made for and compare it
 * with the current one before using it.
 */
#include "remote/controlserver.h"

#include <QNetworkRequest>
#include <QWebSocket>
#include <QWebSocketServer>

#include "core/appcore.h"
#include "remote/oscservice.h"
#include "remote/remotecontrol.h"
#include "remote/tokenfile.h"

namespace remote {

namespace {

// Events a peer leaves unread beyond this: it has stopped reading.
constexpr qint64 kMaxUnsentBytes = 1 << 20;

QString UrlOf(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return QStringLiteral("ws://%1:%2").arg(host).arg(port);
}

}  // namespace

// One WebSocket peer as a client of the dispatcher.
class ControlServer::Peer : public RemoteClient {
public:
    Peer(ControlServer& server, QWebSocket* socket) : m_server(server), m_socket(socket) {
        m_description = QStringLiteral("websocket %1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        const QString origin = socket->origin();
        if (!origin.isEmpty()) m_description += QStringLiteral(" (origin %1)").arg(origin);
    }
    ~Peer() override = default;

    QWebSocket* Socket() const { return m_socket; }
    RemoteControl::ClientId id = 0;

    void Reply(const remote::Reply& reply) override { Send(ReplyJson(reply)); }
    void Deliver(const std::vector<Event>& events) override {
        for (const Event& e : events) Send(EventJson(e));
    }
    QString Describe() const override { return m_description; }
    void Overrun() override { Close(QStringLiteral("events left unread")); }

private:
    void Send(const QByteArray& json) {
        // Once a close has begun, the rest of a batch that Deliver is still walking through is
        // dropped here.
        if (m_closing) return;
        m_socket->sendTextMessage(QString::fromUtf8(json));
        // Checked after the message is queued, so the one that takes the buffer past 1048576 bytes
        // is still handed to the socket before the close.
        if (m_socket->bytesToWrite() > kMaxUnsentBytes) Close(QStringLiteral("events left unread"));
    }
    void Close(const QString& why) {
        if (m_closing) return;
        // Set before the socket is closed: a later overrun or send finds it and does nothing, and
        // the reason is logged once.
        m_closing = true;
        m_server.m_core.Log(("Remote: closing " + m_description + ": " + why).toStdString(), 2);
        m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, why);
    }

    ControlServer& m_server;
    QWebSocket* m_socket;
    QString m_description;
    bool m_closing = false;
};

ControlServer::ControlServer(TOVLensController::AppCore& core, QObject* parent) : QObject(parent), m_core(core) {
    qRegisterMetaType<remote::ControlServer::Status>();
    connect(&core, &TOVLensController::AppCore::SettingsChanged, this, [this] { FollowSettings(); });
    // After the connection above: it follows the settings once this has.
    m_osc = std::make_unique<OscService>(*this, core);
}

// Stop can emit StateChanged, so it runs here, while m_osc and the other members still exist.
ControlServer::~ControlServer() { Stop(); }

int ControlServer::ClientCount() const { return m_control ? m_control->ClientCount() : 0; }

void ControlServer::FollowSettings() { Listen(ControlListenAddress(m_core.CommandLine(), m_core.Settings().applied)); }

void ControlServer::Listen(const std::optional<ListenAddress>& address) {
    // The same address again changes nothing while the server runs, nor does none when none was
    // set. After a failed start m_server is null though m_address is set, so the next settings
    // change tries the same address again.
    if (address == m_address && (m_server || !address)) return;
    Stop();
    // Set after Stop, which clears it.
    m_address = address;
    if (!address) return;

    Status s;
    // QHostAddress parses numeric addresses and looks up no names, so localhost is translated by
    // hand; another host name ends in the error below.
    const QString host = address->host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : address->host;
    const QHostAddress listenOn(host);
    if (listenOn.isNull()) {
        s.error = QStringLiteral("\"%1\" is not an address to listen on").arg(address->host);
        m_core.Log(("Remote: control server off: " + s.error).toStdString(), 0);
        SetStatus(s);
        return;
    }
    // Made once and kept over restarts, so a client that knows the token can use it again after
    // the address has changed.
    if (m_token.isEmpty()) m_token = MakeToken();
    m_server =
        std::make_unique<QWebSocketServer>(QStringLiteral("TOV Device Interface"), QWebSocketServer::NonSecureMode);
    m_server->setMaxPendingConnections(kMaxClients);
    if (!m_server->listen(listenOn, static_cast<quint16>(address->port))) {
        s.error = QStringLiteral("cannot listen on %1:%2: %3")
                      .arg(address->host)
                      .arg(address->port)
                      .arg(m_server->errorString());
        m_server.reset();
        m_core.Log(("Remote: control server off: " + s.error).toStdString(), 0);
        SetStatus(s);
        return;
    }
    // Asks the server for its port, because a requested port of 0 lets the system choose one.
    s.url = UrlOf(listenOn, m_server->serverPort());
    s.tokenFile = TokenFilePath();
    QString why;
    if (!WriteTokenFile(s.tokenFile, m_token, s.url, &why)) {
        // Without the file no client learns the token: nobody could get in.
        s = Status{};
        s.error = QStringLiteral("the token cannot be stored: ") + why;
        m_server.reset();
        m_core.Log(("Remote: control server off: " + s.error).toStdString(), 0);
        SetStatus(s);
        return;
    }
    s.listening = true;
    // Must exist before newConnection is connected: Accept uses m_control without testing it.
    m_control = std::make_unique<RemoteControl>(m_core, m_token);
    connect(m_server.get(), &QWebSocketServer::newConnection, this, [this] { Accept(); });
    const bool loopback = listenOn.isLoopback();
    m_core.Log(("Remote: control server on " + s.url + (loopback ? "" : " (not loopback: reachable from the network)") +
                ", token in " + s.tokenFile)
                   .toStdString(),
               0);
    SetStatus(s);
}

void ControlServer::Stop() {
    if (m_server) {
        // The peers first: each leaves the dispatcher before its socket goes.
        for (QObject* child : children()) {
            if (auto* socket = qobject_cast<QWebSocket*>(child)) {
                // Cut before abort, so that the disconnected signal it raises does not run the
                // handlers made in Accept.
                socket->disconnect(this);
                socket->abort();
                // Deferred, because deleting the socket now would change the child list this loop
                // is walking.
                socket->deleteLater();
            }
        }
        m_server->close();
        // Needs the path still held in m_status, which is why the status is cleared at the end.
        RemoveTokenFile(m_status.tokenFile, m_token);
        m_core.Log("Remote: control server off", 0);
    }
    m_control.reset();
    m_server.reset();
    m_address.reset();
    // Comes last, so whoever hears StateChanged finds Control() already null.
    if (m_status.listening || !m_status.error.isEmpty()) SetStatus(Status{});
}

void ControlServer::Accept() {
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        // Taken over from the server: Stop looks for the sockets among this object's children.
        socket->setParent(this);
        if (m_control->ClientCount() >= kMaxClients) {
            m_core.Log("Remote: refused a client: too many at once", 2);
            socket->close(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("too many clients"));
            socket->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        auto peer = std::make_shared<Peer>(*this, socket);
        // The handshake's header may carry the token.
        const QByteArray authorization = socket->request().rawHeader("Authorization");
        // "Bearer " is 7 characters long, so mid(7) leaves the token: "Bearer abc" gives "abc".
        const bool bearer = authorization.startsWith("Bearer ") &&
                            m_control->TokenMatches(QString::fromUtf8(authorization.mid(7).trimmed()));
        peer->id = m_control->AddClient(*peer, bearer);
        // Held for comparison and not owned. After a Stop or restart m_control no longer matches
        // it, and the handlers leave the old dispatcher alone.
        RemoteControl* control = m_control.get();
        connect(socket, &QWebSocket::textMessageReceived, this, [this, peer, control](const QString& text) {
            if (control != m_control.get()) return;
            control->HandleMessage(peer->id, text.toUtf8());
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [peer, socket] {
            socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("text frames only"));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, peer, control, socket] {
            if (control == m_control.get()) control->RemoveClient(peer->id);
            socket->deleteLater();
        });
        // The peer lives as long as its socket's connections (the lambdas hold it).
        connect(socket, &QObject::destroyed, this, [this, peer, control] {
            // Covers a socket destroyed without a disconnected signal; after an ordinary
            // disconnect it runs a second time for the same id.
            if (control == m_control.get()) control->RemoveClient(peer->id);
        });
    }
}

void ControlServer::SetStatus(const Status& s) {
    // A restart from a listening state passes through the empty status set in Stop, so listeners
    // hear the old dispatcher go before the new one is announced.
    if (s == m_status) return;
    m_status = s;
    emit StateChanged(m_status);
}

}  // namespace remote
