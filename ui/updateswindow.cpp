#include "ui/updateswindow.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/releasenotesform.h"
#include "update/versionrules.h"

namespace TOVLensController {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

const char* const kCurrentAppVersion = "Current Application Version: ";
const char* const kCurrentLibVersion = "Current Library Version: ";

QLabel* StatusLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

void SetStatus(QLabel* label, const QString& text, bool highlight, const QString& why) {
    label->setText(text);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, highlight ? QColor(Qt::red) : QColor(Qt::black));
    label->setPalette(p);
    label->setToolTip(why);
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, const char* tip) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(QString::fromLatin1(tip));
    b->setAutoDefault(false);
    return b;
}

// A box that does not block the window's thread; it deletes itself.
QMessageBox* Box(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                 QMessageBox::StandardButtons buttons) {
    auto* box = new QMessageBox(icon, caption, text, buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace

QString MyLibraryVersionText(const InstalledLibrary& installed) {
    if (installed.revision == -1) return QStringLiteral("My Library Version: ?");
    return QStringLiteral("My Library Version: ") + QString::number(installed.revision) + Q(installed.letter);
}

UpdatesWindow::UpdatesWindow(UpdateServerSettings server, InstalledLibrary installed,
                             std::function<void(const QByteArray&)> updateDevice, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_server(std::move(server)),
      m_installed(std::move(installed)),
      m_updateDevice(std::move(updateDevice)) {
    setObjectName(QStringLiteral("UpdateChecker"));
    setWindowTitle(QStringLiteral("Updates"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    lblMyAppVersion = new QLabel(QStringLiteral("My Application Version: ") + Q(GetApplicationVersion()), this);
    lblMyAppVersion->setObjectName(QStringLiteral("lblMyAppVersion"));
    lblCurrentAppVersion = new QLabel(this);
    lblCurrentAppVersion->setObjectName(QStringLiteral("lblCurrentAppVersion"));
    cmdDownloadApp =
        Button(this, "cmdDownloadApp", "Download", "Press to download the latest PC application to your hard drive.");
    lblAppStatus = StatusLabel(this, "lblAppStatus");
    lblMyLibVersion = new QLabel(MyLibraryVersionText(m_installed), this);
    lblMyLibVersion->setObjectName(QStringLiteral("lblMyLibVersion"));
    lblCurrentLibVersion = new QLabel(this);
    lblCurrentLibVersion->setObjectName(QStringLiteral("lblCurrentLibVersion"));
    cmdUpdateDevice = Button(this, "cmdUpdateDevice", "Update Device Firmware",
                             "Press to download and update your device with the latest library firmware.");
    cmdSaveLibrary = Button(this, "cmdSaveLibrary", "Save To Disk",
                            "Press to save the latest library firmware to a file on your hard drive.");
    lblLibraryStatus = StatusLabel(this, "lblLibraryStatus");
    cmdReleaseNotes =
        Button(this, "cmdReleaseNotes", "Read Release Notes", "Press to download and read the latest release notes.");
    cmdOK = Button(this, "cmdOK", "OK", "Exit this window.");
    pbarDownload = new QProgressBar(this);
    pbarDownload->setObjectName(QStringLiteral("pbarDownload"));
    pbarDownload->setTextVisible(true);
    pbarDownload->hide();
    cmdCancelDownload = Button(this, "cmdCancelDownload", "Cancel", "Stop the download.");
    cmdCancelDownload->hide();

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->addWidget(lblMyAppVersion, 0, 0);
    grid->addWidget(lblCurrentAppVersion, 1, 0);
    grid->addWidget(cmdDownloadApp, 1, 1);
    grid->addWidget(lblAppStatus, 2, 0, 1, 3);
    grid->setRowMinimumHeight(3, 10);
    grid->addWidget(lblMyLibVersion, 4, 0);
    grid->addWidget(lblCurrentLibVersion, 5, 0);
    grid->addWidget(cmdUpdateDevice, 5, 1);
    grid->addWidget(cmdSaveLibrary, 5, 2);
    grid->addWidget(lblLibraryStatus, 6, 0, 1, 3);
    grid->setColumnStretch(0, 1);
    auto* progress = new QHBoxLayout;
    progress->addWidget(pbarDownload, 1);
    progress->addWidget(cmdCancelDownload);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdReleaseNotes);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(6);
    layout->addLayout(progress);
    layout->addLayout(buttons);
    // Room for the longest status texts without the window changing size.
    const QFontMetrics metrics = lblCurrentAppVersion->fontMetrics();
    lblAppStatus->setMinimumWidth(
        metrics.horizontalAdvance(QStringLiteral("There Was an Error While Fetching Application Status")) * 6 / 5);
    lblCurrentAppVersion->setMinimumWidth(
        metrics.horizontalAdvance(QStringLiteral("Current Application Version: 888.888.888")));
    lblCurrentLibVersion->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("Current Library Version: 8888zz")));
    cmdOK->setDefault(true);

    connect(cmdDownloadApp, &QPushButton::clicked, this, &UpdatesWindow::cmdDownloadApp_Click);
    connect(cmdSaveLibrary, &QPushButton::clicked, this, &UpdatesWindow::cmdSaveLibrary_Click);
    connect(cmdUpdateDevice, &QPushButton::clicked, this, &UpdatesWindow::cmdUpdateDevice_Click);
    connect(cmdReleaseNotes, &QPushButton::clicked, this, &UpdatesWindow::cmdReleaseNotes_Click);
    connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);
    connect(cmdCancelDownload, &QPushButton::clicked, this, &UpdatesWindow::EndDownload);

    m_checker = std::make_unique<UpdateChecker>(m_server, m_installed);
    connect(m_checker.get(), &UpdateChecker::StateChanged, this, &UpdatesWindow::ShowState);
    ResetForm();

    // Fixed size: the layout's own, with the progress row's room kept.
    pbarDownload->show();
    cmdCancelDownload->show();
    setFixedSize(sizeHint());
    pbarDownload->hide();
    cmdCancelDownload->hide();
    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

UpdatesWindow::~UpdatesWindow() = default;

ReleaseNotes* UpdatesWindow::ReleaseNotesWindow() const { return m_releaseNotesForm.data(); }

void UpdatesWindow::ResetForm() {
    for (QPushButton* b : {cmdDownloadApp, cmdSaveLibrary, cmdReleaseNotes, cmdUpdateDevice}) b->setEnabled(false);
    lblCurrentAppVersion->setText(QString::fromLatin1(kCurrentAppVersion));
    lblCurrentLibVersion->setText(QString::fromLatin1(kCurrentLibVersion));
    SetStatus(lblAppStatus, QString(), false, QString());
    SetStatus(lblLibraryStatus, QString(), false, QString());
}

void UpdatesWindow::CheckForUpdates() {
    ResetForm();
    m_checker->CheckForUpdates();
}

void UpdatesWindow::ShowState(const UpdateCheckState& s) {
    cmdDownloadApp->setEnabled(s.AppDownloadEnabled());
    lblCurrentAppVersion->setText(QString::fromLatin1(kCurrentAppVersion) +
                                  (s.AppDownloadEnabled() ? s.appVersion : QString()));
    SetStatus(lblAppStatus, Q(AppStatusText(s.appStatus)), s.appStatus == CheckStatus::Newer, s.appError);
    lblCurrentLibVersion->setText(QString::fromLatin1(kCurrentLibVersion) +
                                  (s.library.offered ? s.library.VersionText() : QString()));
    SetStatus(lblLibraryStatus, Q(LibraryStatusText(s.libraryStatus)), s.libraryStatus == CheckStatus::Newer,
              s.libraryError);
    EnableLibraryButtons();
    cmdReleaseNotes->setEnabled(s.ReleaseNotesEnabled());
}

void UpdatesWindow::EnableLibraryButtons() {
    const bool offered = m_checker->State().library.offered && !m_download;
    cmdSaveLibrary->setEnabled(offered);
    cmdUpdateDevice->setEnabled(offered && m_installed.deviceConnected);
}

void UpdatesWindow::cmdDownloadApp_Click() {
    const QUrl url(m_checker->State().appDownloadUrl);
    // Only a web address goes to the browser; anything else the file names
    // (a file: or a program's scheme) is not opened.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return;
    QDesktopServices::openUrl(url);
}

void UpdatesWindow::cmdSaveLibrary_Click() {
    auto* dialog =
        new QFileDialog(this, QStringLiteral("Save Library File"), QString(), QStringLiteral("TOV Library (*.tov)"));
    dialog->setObjectName(QStringLiteral("SaveLibraryDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("tov"));
    dialog->selectFile(m_checker->State().library.fileName);
    // Only a confirmed dialog saves; cancelling it downloads nothing.
    connect(dialog, &QFileDialog::fileSelected, this, &UpdatesWindow::SaveFileOK);
    dialog->open();
}

void UpdatesWindow::SaveFileOK(const QString& path) {
    if (path.isEmpty()) return;
    DownloadLibrary([this, path](const QByteArray& bytes) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            ShowServerError(QStringLiteral("%1 could not be written: %2").arg(path, file.errorString()));
            return;
        }
        emit LibrarySaved(path);
    });
}

void UpdatesWindow::cmdUpdateDevice_Click() {
    const QString mine = Q(m_installed.baseName);
    const QString offered = m_checker->State().library.libraryName;
    QMessageBox* box = mine != offered ? Box(this, QMessageBox::Warning, QStringLiteral("Warning - Library Mismatch"),
                                             QStringLiteral("Your library name is ") + mine +
                                                 QStringLiteral(", while the server library is ") + offered +
                                                 QStringLiteral(". Are you sure you want to continue?"),
                                             QMessageBox::Ok | QMessageBox::Cancel)
                                       : Box(this, QMessageBox::Question, QStringLiteral("Library Upgrade"),
                                             QStringLiteral("Are you sure you want to upgrade from ") + mine +
                                                 QStringLiteral(" to ") + offered + QStringLiteral("."),
                                             QMessageBox::Ok | QMessageBox::Cancel);
    box->setObjectName(QStringLiteral("LibraryUpgradeQuestion"));
    connect(box, &QMessageBox::finished, this, [this](int result) {
        if (result != QMessageBox::Ok) return;
        DownloadLibrary([this](const QByteArray& bytes) {
            // The window goes before the upload starts; the main window
            // takes the image from here.
            const auto updateDevice = m_updateDevice;
            close();
            if (updateDevice) updateDevice(bytes);
        });
    });
    box->open();
}

void UpdatesWindow::DownloadLibrary(std::function<void(const QByteArray&)> done) {
    if (m_download) return;
    m_download = std::make_unique<ServerDownload>(m_checker->State().library.downloadUrl, m_server.Tls());
    pbarDownload->setRange(0, 0);
    pbarDownload->show();
    cmdCancelDownload->show();
    EnableLibraryButtons();
    connect(m_download.get(), &ServerDownload::Progress, this, [this](qint64 received, qint64 total) {
        if (total <= 0) return;
        pbarDownload->setRange(0, 100);
        pbarDownload->setValue(static_cast<int>(received * 100 / total));
    });
    connect(m_download.get(), &ServerDownload::Finished, this, [this, done](const HttpResponse& r) {
        EndDownload();
        if (!r.Ok()) {
            ShowServerError(Q(r.error));
            return;
        }
        done(r.body);
    });
    m_download->Start();
}

void UpdatesWindow::EndDownload() {
    if (!m_download) return;
    m_download->Cancel();
    // The job may be the sender of the signal being handled.
    m_download.release()->deleteLater();
    pbarDownload->hide();
    cmdCancelDownload->hide();
    EnableLibraryButtons();
}

void UpdatesWindow::ShowServerError(const QString& why) {
    QMessageBox* box = Box(this, QMessageBox::Warning, QStringLiteral("Server Error"),
                           QStringLiteral("The library file was unable to be downloaded."), QMessageBox::Ok);
    box->setObjectName(QStringLiteral("ServerErrorBox"));
    box->setDetailedText(why);
    box->open();
    emit DownloadFailed(why);
}

void UpdatesWindow::cmdReleaseNotes_Click() {
    if (m_releaseNotesForm) m_releaseNotesForm->close();
    // A window of its own beside this one: it may stay open after this one closes.
    m_releaseNotesForm = new ReleaseNotes(m_checker->State().releaseNotesBase, m_server.Tls(), parentWidget());
    m_releaseNotesForm->setWindowIcon(windowIcon());
    m_releaseNotesForm->show();
}

}  // namespace TOVLensController
