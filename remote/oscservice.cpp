/*
 * Keeps the OSC server in step with the settings and the control server. Each signal from either
 * leads to Follow, which works out the wanted address and dispatcher, restarts the server if
 * something differs, and publishes the outcome through SetStatus.
 */
#include "remote/oscservice.h"

#include "core/appcore.h"
#include "remote/controlserver.h"
#include "remote/remotecontrol.h"

namespace remote {

OscService::OscService(ControlServer& control, TOVLensController::AppCore& core, QObject* parent)
    : QObject(parent), m_control(control), m_core(core), m_server(core) {
    qRegisterMetaType<remote::OscService::Status>();
    // Nothing listens until one of these two signals arrives.
    connect(&control, &ControlServer::StateChanged, this, &OscService::Follow);
    connect(&core, &TOVLensController::AppCore::SettingsChanged, this, &OscService::Follow);
}

void OscService::Follow() {
    const std::optional<ListenAddress> address = OscListenAddress(m_core.CommandLine(), m_core.Settings().applied);
    RemoteControl* dispatcher = m_control.Control();
    // Nothing to do if it already serves this dispatcher here, or if there is nothing to serve. A
    // failed bind meets neither condition, so it is tried again at the next signal.
    if (address == m_address && dispatcher == m_dispatcher &&
        ((m_server.Listening() && m_server.Dispatcher() == dispatcher) || !address || !dispatcher))
        return;
    m_server.Stop();
    m_address = address;
    m_dispatcher = dispatcher;
    if (!address) {
        SetStatus(Status{});
        return;
    }
    Status s;
    if (!dispatcher) {
        s.error = QStringLiteral("OSC serves beside the control server, which is off");
        SetStatus(s);
        return;
    }
    // QHostAddress reads numeric addresses only and looks up no names, so this one name is
    // translated by hand.
    const QString host = address->host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : address->host;
    const QHostAddress on(host);
    if (on.isNull()) {
        s.error = QStringLiteral("\"%1\" is not an address to listen on").arg(address->host);
    } else if (QString why; !m_server.Listen(*dispatcher, on, static_cast<quint16>(address->port), &why)) {
        s.error = QStringLiteral("cannot listen on %1:%2: %3").arg(address->host).arg(address->port).arg(why);
    } else {
        s.listening = true;
        // An IPv6 address needs brackets to keep its colons apart from the port, as in
        // [::1]:47541.
        const QString shown = on.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QLatin1Char('[') + on.toString() + QLatin1Char(']')
                                  : on.toString();
        // The port really bound, which differs from the one asked for when that was 0.
        s.url = QStringLiteral("osc.udp://%1:%2").arg(shown).arg(m_server.Port());
        m_core.Log(("Remote: OSC on " + s.url + (on.isLoopback() ? "" : " (not loopback: reachable from the network)"))
                       .toStdString(),
                   0);
    }
    if (!s.error.isEmpty()) m_core.Log(("Remote: OSC off: " + s.error).toStdString(), 0);
    SetStatus(s);
}

void OscService::SetStatus(const Status& s) {
    // A retry that fails for the same reason changes nothing and is not signalled again.
    if (s == m_status) return;
    m_status = s;
    emit StateChanged(m_status);
}

}  // namespace remote
