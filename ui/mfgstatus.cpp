#include "ui/mfgstatus.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace TOVLensController {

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

void MFGStatus::PostString(const QString& s) {
    if (QThread::currentThread() == thread()) {
        AppendOnOwnThread(s);
        return;
    }
    const std::shared_ptr<HandOver> h = m_handOver;
    auto line = std::make_shared<PendingLine>();
    line->text = s;
    {
        std::lock_guard<std::mutex> g(h->lock);
        if (h->closing) return;
        h->pending.push_back(line);
    }
    // A hand-over that cannot be posted loses the line, which a status
    // display can afford.
    if (!QMetaObject::invokeMethod(this, "AppendPendingLines", Qt::QueuedConnection)) {
        std::lock_guard<std::mutex> g(h->lock);
        std::erase(h->pending, line);
        return;
    }
    std::unique_lock<std::mutex> lk(h->lock);
    h->done.wait(lk, [&] { return line->done || h->closing; });
}

void MFGStatus::AppendPendingLines() {
    std::deque<std::shared_ptr<PendingLine>> lines;
    {
        std::lock_guard<std::mutex> g(m_handOver->lock);
        lines.swap(m_handOver->pending);
    }
    for (const auto& line : lines) AppendOnOwnThread(line->text);
    {
        std::lock_guard<std::mutex> g(m_handOver->lock);
        for (const auto& line : lines) line->done = true;
    }
    m_handOver->done.notify_all();
}

MFGStatus::~MFGStatus() {
    // Callers still waiting are released; their lines are dropped.
    {
        std::lock_guard<std::mutex> g(m_handOver->lock);
        m_handOver->closing = true;
        m_handOver->pending.clear();
    }
    m_handOver->done.notify_all();
}

void MFGStatus::AppendOnOwnThread(const QString& s) {
    QTextCursor cursor(txtOutput->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(MFGStatusLineFor(s));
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
