// How the main window takes in the application settings: read from the
// store at start-up and after the preferences dialog, applied to the
// window's fields, and re-applied to what depends on them.
#include "app/settings.h"
#include "app/appsettings.h"
#include "ui/form/mainform.h"

#include <QLabel>

#include <cstdio>
#include <string>

namespace TOVLensController {

void MainForm::GetSettings() {
    m_appSettings = Prefs::Settings::RetrieveSettings();
    const int unreadable = Prefs::Settings::UnreadableLines();
    if (unreadable > 0 && !m_settingsWarningGiven) {
        // Said once a run: the lines are kept, nothing else is done about them.
        m_settingsWarningGiven = true;
        const std::string text = "Warning: " + std::to_string(unreadable) + " line(s) of the settings file " +
                                 Prefs::Settings::FilePath().toStdString() +
                                 " could not be read; they are kept as they are, the settings they hold are used "
                                 "at their defaults, and a copy of the file is kept as " +
                                 Prefs::Settings::BackupFilePath().toStdString();
        LogLine(text, 0);
        std::fprintf(stderr, "tov-device-interface: %s\n", text.c_str());
    }
    // No list stored yet: keep what the window had (none at start-up).
    if (auto ports = Prefs::Settings::RetrievePortsToIgnore()) m_portsToIgnore = std::move(*ports);
    // Told now, while the window is there to show it, rather than only when
    // the write at shut-down fails.
    const QString problem = Prefs::Settings::WriteProblem();
    if (!problem.isEmpty()) WarnSettingsCannotBeSaved(problem);
}

void MainForm::WarnSettingsCannotBeSaved(const QString& why) {
    if (m_settingsWriteWarningGiven) return;
    m_settingsWriteWarningGiven = true;
    const QString text =
        QStringLiteral("Warning: the settings cannot be saved: %1; changes made in this run will not be kept").arg(why);
    LogLine(text.toStdString(), 0);
    std::fprintf(stderr, "tov-device-interface: %s\n", text.toLocal8Bit().constData());
    lblSettingsInfo->setToolTip(text);
    lblSettingsInfo->show();
}

void MainForm::FinishSettingsManagement() {
    // The stored aperture speed is not range-checked here: a stored 0 or 15
    // stays until TestSettings.
    m_settings = ApplySettings(&m_appSettings);
}

void MainForm::TestSettings() {
    // The unit choice may have changed: redraw the focus scale and read-out.
    RedoDistanceLabels();
    UpdateUnitLabels();
    m_settings.apertureSpeed = ClampApertureSpeed(m_settings.apertureSpeed);
    // Sends the speed when the connected library has the newer features.
    ActivateLibrarySpecificFeatures(m_settings.apertureSpeed);
}

}  // namespace TOVLensController
