/*
 * Shows a growing read-only log in a window that the user cannot close. PostString accepts text
 * from any thread and lets RunOnThreadOf run AppendOnOwnThread on the window's thread, where
 * MFGStatusLineFor shapes the line and a cursor adds it at the end.
 */
#include "ui/mfgstatus.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/handover.h"

namespace TOVLensController {

// "A,1,2" becomes A, 1 and 2 separated by tabs, with a line feed after the 2. Commas inside quotes
// are replaced too.
QString MFGStatusLineFor(const QString& s) {
    QString line = s;
    line.replace(QLatin1Char(','), QLatin1Char('\t'));
    line += QLatin1Char('\n');
    return line;
}

MFGStatus::MFGStatus(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("MFGStatus"));
    setWindowTitle(QStringLiteral("Manufacturing Test Script Status"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    txtOutput = new QTextEdit(this);
    txtOutput->setObjectName(QStringLiteral("txtOutput"));
    txtOutput->setReadOnly(true);
    txtOutput->setAcceptRichText(true);
    txtOutput->setTabStopDistance(8 * txtOutput->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    layout->addWidget(txtOutput);
    setFixedSize(560, 380);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

// The lambda can hold s by reference because the hand-over blocks until it has run. The window's
// thread must therefore keep handling events and must not itself be waiting for the caller.
void MFGStatus::PostString(const QString& s) {
    // A line that cannot be handed over is lost, which a status display can
    // afford.
    RunOnThreadOf(this, [&]() { AppendOnOwnThread(s); });
}

MFGStatus::~MFGStatus() = default;

void MFGStatus::AppendOnOwnThread(const QString& s) {
    // A separate cursor adds the text at the end even if the user has clicked elsewhere in the
    // output.
    QTextCursor cursor(txtOutput->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(MFGStatusLineFor(s));
    // Moving the visible cursor scrolls the newest line into view.
    txtOutput->moveCursor(QTextCursor::End);
}

QString MFGStatus::Text() const { return txtOutput->toPlainText(); }

void MFGStatus::closeEvent(QCloseEvent* event) {
    // The batch owns this window for the whole run; the user cannot close it.
    if (event->spontaneous())
        event->ignore();
    else
        QWidget::closeEvent(event);
}

}  // namespace TOVLensController
