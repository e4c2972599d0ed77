#pragma once
// The control API over OSC on UDP (remote/oscmessages.h for the address
// space): each sender, by its address and port, is a client of the
// dispatcher (remote/remotecontrol.h) once it has given the token, and gets
// the events back after /tov/events 1.
//
// The socket is the program's own, bound to the address asked for (127.0.0.1
// unless the user names another), and read by the main thread's event loop;
// liblo reads and writes the messages' bytes. No other thread is involved,
// so nothing reaches the core from anywhere but the main thread.
//
// A sender that gives no token, or a wrong one, is answered and forgotten;
// at most kMaxSenders senders are kept, the one heard from longest ago
// giving way to a new one. Every sender let in and every command is a line
// of the debug log (the dispatcher's), never with the token.
//
// Main thread only.
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUdpSocket>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace TOVLensController {
class AppCore;
}

namespace remote {

class RemoteControl;

class OscServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxSenders = 32;

    explicit OscServer(TOVLensController::AppCore& core, QObject* parent = nullptr);
    ~OscServer() override;

    // Listens on `address`:`port` (0: any free port) for `control`'s
    // clients, after stopping what listened before. False with the reason
    // in `error` (the port is taken, the address is not this computer's).
    bool Listen(RemoteControl& control, const QHostAddress& address, quint16 port, QString* error = nullptr);
    void Stop();
    bool Listening() const { return m_socket.state() == QAbstractSocket::BoundState; }
    // The port listened on (0 when not listening).
    quint16 Port() const { return Listening() ? m_socket.localPort() : 0; }
    // The dispatcher served now (null when not listening, or once it is gone).
    const RemoteControl* Dispatcher() const;
    // Senders let in now.
    int SenderCount() const { return static_cast<int>(m_senders.size()); }

private:
    class Sender;
    using Key = std::pair<QString, quint16>;

    void Read();
    void Handle(const QHostAddress& from, quint16 port, const QByteArray& datagram);
    void Send(const QHostAddress& to, quint16 port, const QByteArray& datagram);
    void Forget(const Key& key);

    TOVLensController::AppCore& m_core;
    QPointer<RemoteControl> m_control;
    QUdpSocket m_socket;
    std::map<Key, std::unique_ptr<Sender>> m_senders;
    std::uint64_t m_clock = 0;  // counts messages: who was heard from last
};

}  // namespace remote
