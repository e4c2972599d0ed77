// How the main window takes in the application settings: read from the
// store at start-up and after the preferences dialog, applied to the
// window's fields, and re-applied to what depends on them.
#include "app/appsettings.h"
#include "ui/form/mainform.h"

#include <QLabel>

#include <cstdio>
#include <string>

namespace TOVLensController {

void MainForm::GetSettings() {
    const AppCore::StoredSettings& stored = m_core->LoadSettings();
    m_appSettings = stored.dictionary;
    if (!stored.unreadableWarning.empty() && !m_settingsWarningGiven) {
        // Said once a run: the lines are kept, nothing else is done about them.
        m_settingsWarningGiven = true;
        LogLine(stored.unreadableWarning, 0);
        std::fprintf(stderr, "tov-device-interface: %s\n", stored.unreadableWarning.c_str());
    }
    m_portsToIgnore = stored.portsToIgnore;
    // Told now, while the window is there to show it, rather than only when
    // the write at shut-down fails.
    if (!stored.writeProblem.isEmpty()) WarnSettingsCannotBeSaved(stored.writeProblem);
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
