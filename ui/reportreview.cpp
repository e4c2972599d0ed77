/*
 * Shows a report body read-only in a window of its own, with a choice to send it or to close. The
 * font path comes by default from a search of the font folders; the constructor registers that
 * file with the process or falls back to the system's fixed face. Sending is left to whoever
 * listens for SendRequested.
 */
#include "ui/reportreview.h"

#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextCursor>

#include <QScreen>

namespace TOVLensController {

// Centres the frame with the size it has now, so resize first: a 680 by 560 frame in a free area
// of 1920 by 1040 at 0, 0 goes to 620, 240. Without a screen the window stays where it is.
void CentreOnScreen(QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

// Tries all three names in one folder before the next folder, so an earlier folder's .ttf wins
// over a later folder's .otf. Subfolders are not searched; one counts only if it is listed itself.
QString InconsolataFontFile() {
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::FontsLocation);
    folders << QStringLiteral("/usr/share/fonts/opentype/inconsolata")
            << QStringLiteral("/usr/share/fonts/truetype/inconsolata") << QStringLiteral("/usr/local/share/fonts");
    for (const QString& folder : folders)
        for (const char* name : {"Inconsolata.otf", "Inconsolata.ttf", "Inconsolata-Regular.ttf"}) {
            const QString path = folder + QLatin1Char('/') + QLatin1String(name);
            if (QFile::exists(path)) return path;
        }
    return {};
}

ReportReview::ReportReview(const QString& body, QWidget* parent, const QString& fontFile)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ReportReview"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Report View"));

    txtReport = new QPlainTextEdit(this);
    txtReport->setObjectName(QStringLiteral("txtReport"));
    txtReport->setReadOnly(true);
    txtReport->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtReport->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    cmdSend = new QPushButton(QStringLiteral("Send"), this);
    cmdSend->setObjectName(QStringLiteral("cmdSend"));
    cmdSend->setToolTip(QStringLiteral("Press to send this information to Tarvik Engineering."));
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setToolTip(QStringLiteral("Press to close this window."));

    // The font is registered for the process while this window is open, from
    // the file's bytes, so that it need not be installed for fontconfig.
    QFont font;
    QFile file(fontFile);
    if (!fontFile.isEmpty() && file.open(QIODevice::ReadOnly))
        m_fontId = QFontDatabase::addApplicationFontFromData(file.readAll());
    const QStringList families = m_fontId >= 0 ? QFontDatabase::applicationFontFamilies(m_fontId) : QStringList();
    if (!families.isEmpty()) {
        font = QFont(families.front());
        font.setPointSizeF(10.75);
    } else {
        // A registration that yields no family is taken back and the id reset, since
        // UsesInconsolata() and the destructor both go by m_fontId.
        if (m_fontId >= 0) QFontDatabase::removeApplicationFont(m_fontId);
        m_fontId = -1;
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setStyleHint(QFont::Monospace);
        font.setPointSizeF(9.75);
    }
    font.setBold(true);
    txtReport->setFont(font);
    txtReport->setPlainText(body);
    txtReport->moveCursor(QTextCursor::Start);

    // The text keeps its margins and the buttons their corners when resized.
    auto* grid = new QGridLayout(this);
    grid->addWidget(txtReport, 0, 0, 1, 3);
    grid->addWidget(cmdClose, 1, 0);
    grid->setColumnStretch(1, 1);
    grid->addWidget(cmdSend, 1, 2);

    connect(cmdSend, &QPushButton::clicked, this, &ReportReview::cmdSend_Click);
    connect(cmdClose, &QPushButton::clicked, this, &ReportReview::cmdClose_Click);
    resize(680, 560);
    CentreOnScreen(this);
}

ReportReview::~ReportReview() {
    if (m_fontId >= 0) QFontDatabase::removeApplicationFont(m_fontId);
}

void ReportReview::cmdSend_Click() {
    // With WA_DeleteOnClose, close() only schedules the deletion, so the object still lives for
    // the emit that follows.
    close();
    emit SendRequested();
}

void ReportReview::cmdClose_Click() { close(); }

}  // namespace TOVLensController
