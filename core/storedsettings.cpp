// The core's side of the settings store: what a run reads from it at
// start-up and how it hands its changes back.
#include "app/settings.h"
#include "core/appcore.h"

namespace TOVLensController {

const AppCore::StoredSettings& AppCore::LoadSettings() {
    StoredSettings s;
    s.dictionary = Prefs::Settings::RetrieveSettings();
    s.applied = ReadAppSettings(&s.dictionary);
    // No list stored yet: keep the one already held (none at start-up).
    s.portsToIgnore = Prefs::Settings::RetrievePortsToIgnore();
    if (!s.portsToIgnore) s.portsToIgnore = m_settings.portsToIgnore;
    const QStringList unreadable = Prefs::Settings::UnreadableLineNames();
    if (!unreadable.isEmpty()) {
        // Which lines, so they can be found and mended: the first few are
        // enough when garbage fills the file.
        constexpr qsizetype kNamed = 5;
        QString which = unreadable.mid(0, kNamed).join(QStringLiteral(", "));
        if (unreadable.size() > kNamed) which += QStringLiteral(" and %1 more").arg(unreadable.size() - kNamed);
        s.unreadableWarning = "Warning: " + std::to_string(unreadable.size()) + " line(s) of the settings file " +
                              Prefs::Settings::FilePath().toStdString() +
                              " could not be read; they are kept as they are (" + which.toStdString() +
                              "), the settings they hold are used at their defaults, and a copy of the file is "
                              "kept as " +
                              Prefs::Settings::BackupFilePath().toStdString();
    }
    // Found now rather than only when the write at the end of the run fails.
    s.writeProblem = Prefs::Settings::WriteProblem();
    m_settings = std::move(s);
    m_settingsRead = true;
    if (!m_settings.unreadableWarning.empty() && !m_settingsUnreadableSaid) {
        // Said once a run: the lines are kept, nothing else is done about them.
        m_settingsUnreadableSaid = true;
        Log(m_settings.unreadableWarning, 0);
        m_client.SettingsUnreadable(m_settings.unreadableWarning);
    }
    // Told now, while the user is there to see it, rather than only when the
    // write at the end of the run fails.
    if (!m_settings.writeProblem.isEmpty()) WarnSettingsCannotBeSaved(m_settings.writeProblem);
    emit SettingsChanged();
    return m_settings;
}

std::optional<std::vector<std::string>> AppCore::PortsToIgnore() const {
    if (!m_settings.portsToIgnore) return std::nullopt;
    std::vector<std::string> ports;
    for (const QString& name : *m_settings.portsToIgnore) ports.push_back(name.toStdString());
    return ports;
}

void AppCore::SearchWithSettings(const std::vector<std::string>& args, bool manual, SearchDone done) {
    Search(args, m_settings.applied.checkExtendedBaudRates, PortsToIgnore(), manual, std::move(done));
}

std::optional<discovery::LastDevice> AppCore::SearchFirst() const {
    if (!m_settings.applied.tryLastDevicePortFirst) return std::nullopt;
    const auto last = StoredLastDevice(&m_settings.dictionary);
    if (!last) return std::nullopt;
    return discovery::LastDevice{last->first.toStdString(), last->second};
}

void AppCore::RememberLastDevice(const discovery::LastDevice& device) {
    const SettingsDictionary stored = LastDeviceSettings(QString::fromStdString(device.port), device.baud);
    bool same = true;
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        same = same && m_settings.dictionary.value(it.key()) == *it;
    if (same) return;
    // Written now, not only at the end of the run: a run that is killed
    // still finds the adapter first next time.
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) m_settings.dictionary.insert(it.key(), *it);
    Prefs::Settings::SetSettings(stored);
    if (!Prefs::Settings::WriteSettings()) WarnSettingsCannotBeSaved(Prefs::Settings::WriteError());
}

Preferences AppCore::StoredPreferences() const {
    const SettingsDictionary stored = Prefs::Settings::RetrieveSettings();
    return Preferences{ReadAppSettings(&stored), Prefs::Settings::RetrievePortsToIgnore()};
}

bool AppCore::ApplyPreferences(const Preferences& opened, const Preferences& edited) {
    // Only what the user changed reaches the file: a setting left as it was
    // keeps its line as written (a hand-written "true", a comment after it),
    // and an unchanged port list keeps its group.
    const SettingsDictionary changed = ChangedSettings(opened.settings, edited.settings);
    const bool portsChanged = edited.portsToIgnore && edited.portsToIgnore != opened.portsToIgnore;
    bool written = true;
    if (!changed.isEmpty() || portsChanged) {
        Prefs::Settings::SetSettings(changed);
        if (portsChanged) Prefs::Settings::SetPortsToIgnore(*edited.portsToIgnore);
        written = Prefs::Settings::WriteSettings();
        if (!written) WarnSettingsCannotBeSaved(Prefs::Settings::WriteError());
    }

    // The run goes on with the new value; the dictionary handed back at
    // shut-down carries the same text, so it writes nothing of this again.
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) m_settings.dictionary.insert(it.key(), *it);
    m_settings.applied = edited.settings;
    if (edited.portsToIgnore) m_settings.portsToIgnore = edited.portsToIgnore;
    TestSettings();
    m_client.SettingsApplied();
    emit SettingsChanged();
    return written;
}

bool AppCore::SaveSettings(const SettingsDictionary& dictionary, QString* error, const QStringList& writeAlways) {
    Prefs::Settings::SetSettings(dictionary, writeAlways);
    m_settings.dictionary = dictionary;
    if (Prefs::Settings::WriteSettings()) return true;
    if (error) *error = Prefs::Settings::WriteError();
    return false;
}

}  // namespace TOVLensController
