#pragma once
// Lens data out: the lens's focus and zoom positions and its focus distance
// as FreeD D1 packets over UDP (remote/freed.h), one packet each time the
// focus, zoom or aperture state or the focus scale changes, so a receiver
// sees the positions at the rate the adapter's reports arrive.
//
// Off unless the settings ("FreeDOutput", "FreeDTarget", "FreeDCameraId")
// or the command line ("-freed HOST:PORT", which wins for the run) name a
// target. It follows the core's settings as they are read and applied
// again. Main thread only; a send never waits (the socket is non-blocking
// and a datagram the system cannot take is dropped, said once in the log).
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/appsettings.h"
#include "remote/freed.h"

namespace TOVLensController {

class AppCore;

struct FreeDTarget {
    QHostAddress address;
    quint16 port = 0;
    std::uint8_t cameraId = 1;
    bool operator==(const FreeDTarget&) const = default;
};

// Where the packets go for these settings and this command line: "-freed
// HOST:PORT" for the run, else the settings' target when their output is
// on; none when off. A target that cannot be read is none, and `problem`
// (when given) says why.
std::optional<FreeDTarget> FreeDTargetFor(const AppSettings& settings, const std::vector<std::string>& args,
                                          std::string* problem = nullptr);

class FreeDSender : public QObject {
    Q_OBJECT
public:
    // `args`: the run's command line, read each time the settings change.
    FreeDSender(AppCore& core, std::vector<std::string> args, QObject* parent = nullptr);

    const std::optional<FreeDTarget>& Target() const { return m_target; }
    // Sends to `target` from now on (none: stops sending).
    void SetTarget(const std::optional<FreeDTarget>& target);
    // The packet the lens's state makes now.
    freed::D1 Current() const;
    // Datagrams handed to the system since the start.
    std::uint64_t PacketsSent() const { return m_sent; }

private:
    void FollowSettings();
    void Send();

    AppCore& m_core;
    std::vector<std::string> m_args;
    QUdpSocket m_socket;
    std::optional<FreeDTarget> m_target;
    std::uint64_t m_sent = 0;
    bool m_failureLogged = false;
};

}  // namespace TOVLensController
