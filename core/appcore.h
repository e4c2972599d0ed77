#pragma once
// The application core: the engine, the device connection, the lens session
// with its poll, and the focus, aperture and zoom controllers, wired to each
// other here (a new search forgets the lens, a removed lens forgets its
// readings, a lost device stops the poll). It runs on QCoreApplication; the
// window and the headless runner are its clients (core/coreclient.h), and
// they see the controllers' state through the controllers' change signals.
//
// Threads: the core lives on the main thread. The engine's threads reach it
// through DeviceSession::HandleSerialEvent, the poll's tick runs on the poll
// thread and hands what it shows over to the main thread.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/appsettings.h"
#include "core/coreclient.h"

class CommandChannel;
class SerialComms;
class SerialTransport;
class FocusControl;
class ApertureControl;
class ZoomControl;
class FocusScaleControl;
class PresetControl;
class FirmwareUpdate;

namespace TOVLensController {

class DeviceSession;
class LensSession;
class SerialCommsLink;

// The lens list's file name, beside the program or in the installed data folder.
QString LensListFileName();

class AppCore : public QObject {
    Q_OBJECT
public:
    explicit AppCore(CoreClient& client);
    ~AppCore() override;
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    SerialComms& Engine() { return *m_engine; }
    // Commands to whichever engine the core has now (a controller's channel).
    CommandChannel& Channel();
    DeviceSession& Device() { return *m_device; }
    const DeviceSession& Device() const { return *m_device; }
    // Null until CreateLensSession.
    LensSession* Lens() const { return m_lens.get(); }
    FocusControl& Focus() { return *m_focus; }
    const FocusControl& Focus() const { return *m_focus; }
    ApertureControl& Aperture() { return *m_aperture; }
    ZoomControl& Zoom() { return *m_zoom; }
    // The focus scale (learning, stored scales, the distance read-out) and
    // the focus and aperture presets.
    FocusScaleControl& FocusScale() { return *m_focusScale; }
    const FocusScaleControl& FocusScale() const { return *m_focusScale; }
    PresetControl& Presets() { return *m_presets; }
    // The library update (the window's, and the command line's "ff").
    FirmwareUpdate& Firmware() { return *m_firmware; }

    // ---- start-up and shut-down, in this order
    // The engine's threads; `pump` runs the main thread's events while the
    // engine waits on it.
    void StartEngine(const std::function<void()>& pump);
    // The lens session and its poll thread, the poll not started.
    void CreateLensSession();
    // The command line the device connection re-identifies with.
    void SetCommandLine(const std::vector<std::string>& args) { m_args = args; }
    // Stops the poll and ends its thread; `pump` runs meanwhile.
    void StopLens(const std::function<void()>& pump);
    // Ends the engine after a last wait for its answers.
    void ShutDownEngine();
    // Tells the engine's waits to give up at once (a close while one runs).
    void RequestEngineShutDown();

    // ---- the device search
    // `manual`: the user's search (DeviceSession::Detect).
    std::string Search(const std::vector<std::string>& args, bool extended_baud_rates,
                       const std::optional<std::vector<std::string>>& ports_to_ignore, bool manual = false);
    // The lens list read at every detection; empty: the one beside the program.
    void SetLensListPath(const QString& path) { m_lensListPath = path; }
    std::string LensListPath() const;

    // An engine on `transport`, wired as start-up wires its own (tests).
    void ReplaceEngine(std::unique_ptr<SerialTransport> transport, const std::function<void()>& pump);

    // ---- the settings store: read and written the same way for the window
    // and a run without one
    struct StoredSettings {
        SettingsDictionary dictionary;
        AppliedSettings applied;
        // None: no list was ever stored.
        std::optional<QStringList> portsToIgnore;
        // Said once a run (empty when the file read cleanly): lines that could
        // not be read, and that the file cannot be written.
        std::string unreadableWarning;
        QString writeProblem;
    };
    // Reads the store; the search afterwards uses its extended baud rates and
    // its ports to ignore.
    const StoredSettings& LoadSettings();
    const StoredSettings& Settings() const { return m_settings; }
    // The loaded settings' search: extended baud rates and ports to ignore.
    std::string SearchWithSettings(const std::vector<std::string>& args, bool manual = false);
    std::optional<std::vector<std::string>> PortsToIgnore() const;
    // Hands `dictionary` back to the store and writes it: only keys whose
    // value changed reach the file, and with no change it is not touched.
    // False with the reason in `error` when the write failed.
    bool SaveSettings(const SettingsDictionary& dictionary, QString* error);

    // ---- rules that tie the concerns together
    // A new search: the lens, its readings and its poll are forgotten.
    void ForgetLens();
    // A lens was removed: the next lens starts by learning its focus range
    // and initialising its iris, and no reading of the old one counts.
    void ForgetLensReadings();
    // After a detection the next lens status is shown even if it repeats.
    void RemoveApertureLabels();
    // A lens status reading: compared on the caller's thread, shown on the main thread.
    void ShowLensReading(const QString& aperture, const QString& focal);
    void HandleZoomControlEnable();

private:
    class DeviceWiring;
    class LensWiring;
    class ControlWiring;
    class ScaleWiring;
    class FirmwareWiring;

    void SubscribeEngine();

    CoreClient& m_client;
    std::unique_ptr<SerialComms> m_engine;
    int m_serialEventToken = 0;
    std::unique_ptr<ControlWiring> m_controlWiring;
    std::unique_ptr<LensWiring> m_lensWiring;
    std::unique_ptr<SerialCommsLink> m_channel;
    std::unique_ptr<DeviceSession> m_device;
    std::unique_ptr<FocusControl> m_focus;
    std::unique_ptr<ApertureControl> m_aperture;
    std::unique_ptr<ZoomControl> m_zoom;
    std::unique_ptr<ScaleWiring> m_scaleWiring;
    std::unique_ptr<FocusScaleControl> m_focusScale;
    std::unique_ptr<PresetControl> m_presets;
    std::unique_ptr<LensSession> m_lens;
    std::unique_ptr<FirmwareWiring> m_firmwareWiring;
    std::unique_ptr<FirmwareUpdate> m_firmware;
    // While the adapter or the lens is detected again after an upload.
    bool m_firmwareDetecting = false;
    std::vector<std::string> m_args;
    QString m_lensListPath;
    StoredSettings m_settings;
};

}  // namespace TOVLensController
