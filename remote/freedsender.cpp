/*
 * Sends the lens's positions by UDP whenever a control or the focus scale reports a change.
 * FollowSettings works out the target with FreeDTargetFor and hands it to SetTarget; from then on
 * each signal runs Send, which encodes what Current reads from the controls at that moment.
 * Without a target Send returns at once.
 */
#include "remote/freedsender.h"

#include <algorithm>

#include "app/cmdline.h"
#include "app/hostport.h"
#include "core/appcore.h"
#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/zoomcontrol.h"

namespace TOVLensController {

std::optional<FreeDTarget> FreeDTargetFor(const AppSettings& settings, const std::vector<std::string>& args,
                                          std::string* problem) {
    std::string text;
    // The argument wins even when its value cannot be read: the output is then off, and the
    // settings' target is not tried instead.
    if (InArguments(args, "freed")) {
        text = GetStringArg(args, "freed");
    } else if (settings.freedOutput) {
        text = settings.freedTarget.toStdString();
    } else {
        return std::nullopt;
    }
    const std::optional<HostPort> hp = ParseHostPort(text);
    if (!hp) {
        if (problem) *problem = "\"" + text + "\" is not an address and port (HOST:PORT)";
        return std::nullopt;
    }
    FreeDTarget t;
    t.address = QHostAddress(QString::fromStdString(hp->host));
    t.port = hp->port;
    t.cameraId = static_cast<std::uint8_t>(ClampFreeDCameraId(settings.freedCameraId));
    return t;
}

FreeDSender::FreeDSender(AppCore& core, std::vector<std::string> args, QObject* parent)
    : QObject(parent), m_core(core), m_args(std::move(args)) {
    // The constructor sets no target; it comes with the first SettingsChanged or a call of
    // SetTarget.
    connect(&core, &AppCore::SettingsChanged, this, &FreeDSender::FollowSettings);
    connect(&core.Focus(), &FocusControl::StateChanged, this, &FreeDSender::Send);
    connect(&core.Zoom(), &ZoomControl::StateChanged, this, &FreeDSender::Send);
    // The packet has no aperture field, so an aperture change repeats the current focus and zoom.
    connect(&core.Aperture(), &ApertureControl::StateChanged, this, &FreeDSender::Send);
    // A scale learned or removed changes the distance at the same position.
    connect(&core.FocusScale(), &FocusScaleControl::ScaleChanged, this, &FreeDSender::Send);
}

void FreeDSender::FollowSettings() {
    std::string problem;
    const std::optional<FreeDTarget> target = FreeDTargetFor(m_core.Settings().applied, m_args, &problem);
    if (!problem.empty() && !(target == m_target)) m_core.Log("FreeD output off: " + problem, 0);
    SetTarget(target);
}

void FreeDSender::SetTarget(const std::optional<FreeDTarget>& target) {
    if (target == m_target) return;
    m_target = target;
    // A new target starts a new run of failures, so its first one is logged.
    m_failureLogged = false;
    if (!m_target) {
        m_core.Log("FreeD output off", 1);
        return;
    }
    m_core.Log("FreeD output to " + m_target->address.toString().toStdString() + " port " +
                   std::to_string(m_target->port) + ", camera " + std::to_string(m_target->cameraId),
               1);
    // Gives the new receiver the current positions without waiting for the lens to move.
    Send();
}

freed::D1 FreeDSender::Current() const {
    freed::D1 d;
    if (m_target) d.cameraId = m_target->cameraId;
    const int focus = m_core.Focus().State().position;
    // A negative position goes out as 0. Cast directly, -1 would become 4294967295, which Encode
    // would hold at 16777215.
    d.focus = static_cast<std::uint32_t>(std::max(focus, 0));
    d.zoom = static_cast<std::uint32_t>(std::max(m_core.Zoom().State().position, 0));
    // The scale gets the position as read, before it is raised to 0.
    d.user = freed::DistanceField(m_core.FocusScale().GetDistanceFromEncoderPosition(focus));
    return d;
}

void FreeDSender::Send() {
    if (!m_target) return;
    const freed::Packet p = freed::Encode(Current());
    const qint64 n = m_socket.writeDatagram(reinterpret_cast<const char*>(p.data()), static_cast<qint64>(p.size()),
                                            m_target->address, m_target->port);
    if (n == static_cast<qint64>(p.size())) {
        ++m_sent;
        // Ends the run of failures, so the next failure is logged again.
        m_failureLogged = false;
        return;
    }
    // A receiver that is not there yet (ICMP refused) or a full buffer: the
    // next state change sends again; the log hears it once per run of failures.
    if (!m_failureLogged) {
        m_failureLogged = true;
        m_core.Log("FreeD packet not sent: " + m_socket.errorString().toStdString(), 1);
    }
}

}  // namespace TOVLensController
