/*
 * Shows three finished strings in large type, stacked in a window of fixed size. The constructor
 * builds the labels through MakeReadout, sizes the window to fit them and centres it on the
 * primary screen. The setters only replace a label's text, so units and prefixes are up to the
 * caller. A close by the user becomes a hide, which keeps the labels and their last texts for the
 * next show.
 */
#include "ui/largestatusview.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace TOVLensController {

namespace {

QLabel* MakeReadout(QWidget* parent, const char* name, int pointSize, int height) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(true);
    label->setFont(font);
    label->setFixedHeight(height);
    // Without this the label would not fill its own area, and the Base background role set next
    // would not be seen.
    label->setAutoFillBackground(true);
    label->setBackgroundRole(QPalette::Base);
    label->setForegroundRole(QPalette::Text);
    return label;
}

}  // namespace

LargeStatusView::LargeStatusView(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("LargeStatusView"));
    setWindowTitle(QStringLiteral("Status"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    lblFocusDistance = MakeReadout(this, "lblFocusDistance", 48, 110);
    lblFocalLength = MakeReadout(this, "lblFocalLength", 36, 90);
    lblAperture = MakeReadout(this, "lblAperture", 48, 110);
    layout->addWidget(lblFocusDistance);
    layout->addWidget(lblFocalLength);
    layout->addWidget(lblAperture);
    // The height adds up the margins, label heights and spacings used above, 354 in all; change
    // them together.
    setFixedSize(480, 12 + 110 + 10 + 90 + 10 + 110 + 12);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Uses rect(), so the size must already be set for the window to land in the middle.
        move(area.center() - rect().center());
    }
}

void LargeStatusView::SetFocusDistance(const QString& text) { lblFocusDistance->setText(text); }
void LargeStatusView::SetFocalLength(const QString& text) { lblFocalLength->setText(text); }
void LargeStatusView::SetAperture(const QString& text) { lblAperture->setText(text); }

void LargeStatusView::closeEvent(QCloseEvent* event) {
    // Only the main window releases this window (at shut-down); the user's
    // close just hides it so the next "Show Large Status Window" reuses it.
    if (event->spontaneous()) {
        event->ignore();
        hide();
        return;
    }
    // A close() made from code is not spontaneous and takes Qt's ordinary path.
    QWidget::closeEvent(event);
}

}  // namespace TOVLensController
