#pragma once
// The control API's OSC transport beside the WebSocket control server: the
// same dispatcher and token (remote/controlserver.h), so it serves while
// the control server listens and "-osc [ADDRESS:]PORT" or the preferences'
// ControlOsc ask (app/controlsettings.h, OscListenAddress), on 127.0.0.1
// unless an address is named. It follows the control server's state and the
// settings as they change.
//
// Main thread only.
#include <QObject>
#include <QString>

#include <optional>

#include "app/controlsettings.h"
#include "remote/oscserver.h"

namespace TOVLensController {
class AppCore;
}

namespace remote {

class ControlServer;
class RemoteControl;

class OscService : public QObject {
    Q_OBJECT
public:
    struct Status {
        bool listening = false;
        QString url;    // osc.udp://127.0.0.1:47541 while listening
        QString error;  // why it does not listen although asked to
        bool operator==(const Status&) const = default;
    };

    OscService(ControlServer& control, TOVLensController::AppCore& core, QObject* parent = nullptr);

    const Status& State() const { return m_status; }
    const OscServer& Server() const { return m_server; }

signals:
    void StateChanged(const remote::OscService::Status& status);

private:
    void Follow();
    void SetStatus(const Status& s);

    ControlServer& m_control;
    TOVLensController::AppCore& m_core;
    OscServer m_server;
    // What it listens on now, for which dispatcher.
    std::optional<ListenAddress> m_address;
    RemoteControl* m_dispatcher = nullptr;
    Status m_status;
};

}  // namespace remote
