/*
 * Turns UDP datagrams into commands for the dispatcher and sends its replies and events back as
 * datagrams. Read empties the socket into Handle, which finds the sender by address and port or
 * makes a provisional one, passes the command on, and afterwards decides whether the sender keeps
 * a place. The dispatcher holds plain pointers to the senders, so Forget takes a client out of the
 * dispatcher before it destroys the object. Commands can run the event loop, so state looked up
 * before one is looked up again after it.
 */
#include "remote/oscserver.h"

#include <QNetworkDatagram>

#include <algorithm>

#include "core/appcore.h"
#include "remote/oscmessages.h"
#include "remote/remotecontrol.h"

namespace remote {

class OscServer::Sender : public RemoteClient {
public:
    Sender(OscServer& server, QHostAddress address, quint16 port)
        : m_server(server), m_address(std::move(address)), m_port(port) {}

    // Goes out at once, whether or not the sender asked for events.
    void Reply(const remote::Reply& reply) override {
        m_server.Send(m_address, m_port, WriteOscMessage(OscReply(reply)));
    }
    void Deliver(const std::vector<Event>& events) override {
        if (!events_) return;
        for (const Event& e : events) m_server.Send(m_address, m_port, WriteOscMessage(OscEvent(e)));
    }
    QString Describe() const override { return QStringLiteral("osc %1:%2").arg(m_address.toString()).arg(m_port); }
    // UDP has no connection to close: the sender is forgotten, and
    // /tov/events 1 brings the events back.
    void Overrun() override {
        // Set at once for a Handle call that may still be on the stack with this sender; it reads
        // the flag before keeping the sender.
        overrun = true;
        // Queued, because forgetting now would destroy this object inside its own method. The key
        // is copied, as the sender may be gone when the call runs.
        QMetaObject::invokeMethod(
            &m_server, [s = &m_server, key = Key{m_address.toString(), m_port}] { s->Forget(key); },
            Qt::QueuedConnection);
    }

    RemoteControl::ClientId id = 0;
    bool events_ = false;
    bool overrun = false;
    // The value of m_clock at the last message; the smallest one gives way when the table is full.
    std::uint64_t lastHeard = 0;

private:
    OscServer& m_server;
    QHostAddress m_address;
    quint16 m_port;
};

OscServer::OscServer(TOVLensController::AppCore& core, QObject* parent) : QObject(parent), m_core(core) {
    connect(&m_socket, &QUdpSocket::readyRead, this, &OscServer::Read);
}

// The senders leave the dispatcher here, before their objects are destroyed with the map.
OscServer::~OscServer() { Stop(); }

const RemoteControl* OscServer::Dispatcher() const { return m_control.data(); }

bool OscServer::Listen(RemoteControl& control, const QHostAddress& address, quint16 port, QString* error) {
    Stop();
    if (!m_socket.bind(address, port)) {
        if (error) *error = m_socket.errorString();
        m_core.Log("OSC server cannot listen on " + address.toString().toStdString() + " port " + std::to_string(port) +
                       ": " + m_socket.errorString().toStdString(),
                   1);
        // Leaves the socket unbound, so that the next Listen starts afresh.
        m_socket.close();
        return false;
    }
    // Set only once the bind has worked; while it is null, Handle ignores what arrives.
    m_control = &control;
    m_core.Log(
        "OSC server listens on " + address.toString().toStdString() + " port " + std::to_string(m_socket.localPort()),
        1);
    return true;
}

void OscServer::Stop() {
    while (!m_senders.empty()) Forget(m_senders.begin()->first);
    // Listen calls Stop as well, so a socket that was never bound is passed over without a log
    // line.
    if (m_socket.state() != QAbstractSocket::UnconnectedState) {
        m_socket.close();
        m_core.Log("OSC server stopped", 1);
    }
    // Cleared last: Forget needs it to take the senders out of the dispatcher.
    m_control = nullptr;
}

// The key may be a reference into the map entry itself, so it is not used after the erase.
void OscServer::Forget(const Key& key) {
    const auto it = m_senders.find(key);
    if (it == m_senders.end()) return;
    if (m_control) m_control->RemoveClient(it->second->id);
    m_senders.erase(it);
}

void OscServer::Read() {
    // Every datagram waiting, each handled to its end before the next.
    while (m_socket.hasPendingDatagrams()) {
        // One byte over the limit is asked for, so a datagram that is too long still shows as too
        // long instead of being cut to just the limit.
        const QNetworkDatagram d = m_socket.receiveDatagram(kMaxMessageBytes + 1);
        if (!d.isValid()) break;
        Handle(d.senderAddress(), static_cast<quint16>(d.senderPort()), d.data());
    }
}

void OscServer::Send(const QHostAddress& to, quint16 port, const QByteArray& datagram) {
    // A peer that is not listening (ICMP refused) or a full buffer: the
    // datagram is dropped, as UDP would.
    if (!datagram.isEmpty()) m_socket.writeDatagram(datagram, to, port);
}

void OscServer::Handle(const QHostAddress& from, quint16 port, const QByteArray& datagram) {
    if (!m_control) return;
    const Key key{from.toString(), port};
    const QString who = QStringLiteral("osc %1:%2").arg(key.first).arg(port);
    const std::optional<OscMessage> message = ReadOscMessage(datagram);
    if (!message) {
        // Not an OSC message this API reads (a bundle, a truncated or too
        // long datagram): nothing to answer to.
        m_core.Log(("Remote: " + who + ": refused a datagram that is not one OSC message (" +
                    QString::number(datagram.size()) + " bytes)")
                       .toStdString(),
                   2);
        return;
    }

    auto it = m_senders.find(key);
    const bool known = it != m_senders.end();
    std::unique_ptr<Sender> stranger;
    Sender* sender = nullptr;
    if (known) {
        sender = it->second.get();
    } else {
        // Held outside the map until its token is accepted, so strangers with no token or a wrong
        // one push nobody out.
        stranger = std::make_unique<Sender>(*this, from, port);
        sender = stranger.get();
        sender->id = m_control->AddClient(*sender);
    }
    sender->lastHeard = ++m_clock;

    const auto request = RequestFromOsc(*message);
    if (const auto* error = std::get_if<ParseError>(&request)) {
        m_core.Log(("Remote: " + who + ": refused " + QString::fromStdString(message->path) + " (" +
                    ErrorCodeName(error->code) + ": " + error->message + ")")
                       .toStdString(),
                   2);
        // Such a request never reaches the dispatcher, so the answer is given here, token or not.
        sender->Reply(ErrorReply(*error));
    } else {
        const OscRequest& r = std::get<OscRequest>(request);
        m_control->Handle(sender->id, r.command);
        // The command may have let the main thread's events run: the server
        // stopped or the sender forgotten meanwhile.
        if (!m_control) return;
        // Only a known sender can have been destroyed meanwhile; a stranger is owned by this call.
        if (known) {
            it = m_senders.find(key);
            if (it == m_senders.end()) return;
            sender = it->second.get();
        }
        // After the command, so a token carried by the same message already counts.
        if (r.events && m_control->Authenticated(sender->id)) sender->events_ = *r.events;
    }

    const bool in = m_control->Authenticated(sender->id) && !sender->overrun;
    if (known) {
        // A known sender that has just given a wrong token is no longer authenticated and loses
        // its place.
        if (!in) Forget(key);
        return;
    }
    if (!in) {
        // Answered and forgotten: a stranger takes no place among the senders.
        m_control->RemoveClient(sender->id);
        return;
    }
    // With 32 kept, the 33rd drops the one with the lowest lastHeard first, so the map stays
    // within kMaxSenders.
    if (static_cast<int>(m_senders.size()) >= kMaxSenders) {
        const auto oldest = std::min_element(m_senders.begin(), m_senders.end(), [](const auto& a, const auto& b) {
            return a.second->lastHeard < b.second->lastHeard;
        });
        Forget(oldest->first);
    }
    // Only ownership moves; the object stays where it is, and the dispatcher's pointer to it stays
    // good.
    m_senders.emplace(key, std::move(stranger));
}

}  // namespace remote
