#pragma once
// The "Updates" window: whether the server has a newer application or
// library, and the ways to fetch them (the browser, a file, straight into the
// adapter), and the release notes. The check is the core's UpdateChecker on
// a worker of its own; this window draws its state. The library downloads
// run as ServerDownload jobs with a progress bar and Cancel, so the window
// never waits on the network; closing it cancels whatever still runs.
#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "update/updatechecker.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace TOVLensController {

class ReleaseNotes;

class UpdatesWindow : public QDialog {
    Q_OBJECT
public:
    // `updateDevice` takes a downloaded library image to the firmware update
    // (after this window has closed).
    UpdatesWindow(UpdateServerSettings server, InstalledLibrary installed,
                  std::function<void(const QByteArray&)> updateDevice, QWidget* parent = nullptr);
    ~UpdatesWindow() override;

    // Resets the window and starts the check.
    void CheckForUpdates();
    const UpdateChecker& Checker() const { return *m_checker; }
    // The release notes window opened from here last, while it is open.
    ReleaseNotes* ReleaseNotesWindow() const;
    bool Downloading() const { return m_download != nullptr; }

    QLabel* lblMyAppVersion = nullptr;
    QLabel* lblCurrentAppVersion = nullptr;
    QPushButton* cmdDownloadApp = nullptr;
    QLabel* lblMyLibVersion = nullptr;
    QLabel* lblCurrentLibVersion = nullptr;
    QPushButton* cmdUpdateDevice = nullptr;
    QPushButton* cmdSaveLibrary = nullptr;
    QLabel* lblAppStatus = nullptr;
    QLabel* lblLibraryStatus = nullptr;
    QPushButton* cmdReleaseNotes = nullptr;
    QPushButton* cmdOK = nullptr;
    // While a library download runs.
    QProgressBar* pbarDownload = nullptr;
    QPushButton* cmdCancelDownload = nullptr;

signals:
    // A library download ended in the "Server Error" box (tests, the log).
    void DownloadFailed(const QString& why);
    // "Save To Disk" wrote the file.
    void LibrarySaved(const QString& path);

private:
    void ResetForm();
    void ShowState(const UpdateCheckState& state);
    void cmdDownloadApp_Click();
    void cmdSaveLibrary_Click();
    void SaveFileOK(const QString& path);
    void cmdUpdateDevice_Click();
    void cmdReleaseNotes_Click();
    // Downloads the library image; `done` gets the bytes.
    void DownloadLibrary(std::function<void(const QByteArray&)> done);
    void EndDownload();
    void ShowServerError(const QString& why);
    void EnableLibraryButtons();

    UpdateServerSettings m_server;
    InstalledLibrary m_installed;
    std::function<void(const QByteArray&)> m_updateDevice;
    std::unique_ptr<UpdateChecker> m_checker;
    std::unique_ptr<ServerDownload> m_download;
    QPointer<ReleaseNotes> m_releaseNotesForm;
};

// "Current ..." texts and the "My Library Version" line.
QString MyLibraryVersionText(const InstalledLibrary& installed);

}  // namespace TOVLensController
