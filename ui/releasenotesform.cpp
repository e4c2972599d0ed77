/*
 * Fetches the release notes and shows them in a text box, or an error text when none can be made
 * of the answer. The constructor builds the controls and then starts the fetch. The loading text
 * stands until the download's Finished signal reaches Show, which fills the document and reports
 * the end.
 */
#include "ui/releasenotesform.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/rtftextdocument.h"
#include "update/releasenotes.h"
#include "update/updatechecker.h"

namespace TOVLensController {

namespace {
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

ReleaseNotes::ReleaseNotes(const QString& baseAddress, const TlsPolicy& tls, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ReleaseNotes"));
    setWindowTitle(QStringLiteral("Release Notes"));
    // The window deletes itself when closed, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);

    rtbNotes = new QTextEdit(this);
    rtbNotes->setObjectName(QStringLiteral("rtbNotes"));
    rtbNotes->setReadOnly(true);
    // Release notes line their bullets up with short tab stops (about 1 cm),
    // not the editor's wide default.
    rtbNotes->setTabStopDistance(rtbNotes->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 4);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setMinimumWidth(88);
    connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);

    // The text fills the window and keeps its margins; OK keeps its place at
    // the lower right corner.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rtbNotes, 1);
    layout->addLayout(buttons);
    resize(640, 560);

    DoMyInitializations(baseAddress, tls);
}

// Defined here, where ServerDownload is a complete type; the header only declares it, which is not
// enough to destroy the unique_ptr.
ReleaseNotes::~ReleaseNotes() = default;

void ReleaseNotes::DoMyInitializations(const QString& baseAddress, const TlsPolicy& tls) {
    rtbNotes->setPlainText(Q(kReleaseNotesLoadingText));
    m_download =
        std::make_unique<ServerDownload>(ReleaseNotesAddress(baseAddress), tls, ServerDownload::EmptyBody::AskOnceMore);
    // Connected before Start, so that no answer can arrive unheard.
    connect(m_download.get(), &ServerDownload::Finished, this, &ReleaseNotes::Show);
    m_download->Start();
}

void ReleaseNotes::Show(const HttpResponse& response) {
    const auto notes = ReleaseNotesFrom(response);
    if (notes)
        FillTextDocument(*rtbNotes->document(), *notes);
    else
        rtbNotes->setPlainText(Q(kReleaseNotesErrorText));
    // Set before the signal, so that a listener asking Loaded() already gets true, after a failed
    // fetch too.
    m_loaded = true;
    emit LoadFinished();
}

}  // namespace TOVLensController
