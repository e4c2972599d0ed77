// "Check For Updates...": one "Updates" window at a time, made for the adapter
// as it is connected now, and the way back from it into the library update.
#include "ui/form/mainform.h"

#include <QTimer>

#include "ui/updateswindow.h"
#include "update/updatesettings.h"

namespace TOVLensController {

UpdatesWindow* MainForm::UpdateForm() const { return m_updateForm.data(); }

void MainForm::checkForUpdatesToolStripMenuItem_Click() {
    if (m_updateForm) m_updateForm->close();
    const DeviceIdentity& unit = m_core->Device().Identity();
    InstalledLibrary installed{unit.LibraryName(), unit.libraryRevision, unit.LibraryLetterVersion(), unit.connected};
    const UpdateServerSettings server = ReadUpdateServerSettings(m_core->Settings().dictionary);
    if (!server.Usable()) LogLine(server.problem.toStdString(), 0);
    auto* form = new UpdatesWindow(
        server, installed,
        [this](const QByteArray& bytes) {
            // The upload runs from the event loop, not from inside the Updates
            // window's handler that is closing it.
            QTimer::singleShot(0, this, [this, bytes] { DoLibraryUpdateFromData(bytes); });
        },
        this);
    form->setWindowIcon(windowIcon());
    // What went wrong on the server side is kept in the debug log.
    connect(&form->Checker(), &UpdateChecker::Finished, this, [this](const UpdateCheckState& s) {
        if (!s.appError.isEmpty()) LogLine("(Update check, application: " + s.appError.toStdString() + ")", 2);
        if (!s.libraryError.isEmpty()) LogLine("(Update check, library: " + s.libraryError.toStdString() + ")", 2);
    });
    connect(form, &UpdatesWindow::DownloadFailed, this,
            [this](const QString& why) { LogLine("(Library download failed: " + why.toStdString() + ")", 2); });
    m_updateForm = form;
    form->show();
    form->CheckForUpdates();
}

}  // namespace TOVLensController
