/*
 * Builds a fixed-size modal dialog in code and turns clicks on two plain labels into one signal.
 * The constructor creates the widgets, registers the dialog as event filter on the logo and the
 * link, and stacks everything in a vertical layout. Left-button releases on either label then
 * reach `eventFilter`, which emits `WebSiteRequested`. The dialog opens no page itself; that is up
 * to whoever connects to the signal.
 */
#include "ui/aboutform.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace TOVLensController {

// CustomizeWindowHint switches off the default window decorations, so only the title and the close
// button named here are requested. Widgets created with `this` as parent are deleted with the
// dialog.
x_AboutForm::x_AboutForm(const QString& version, const QString& webAddress, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("x_AboutForm"));
    setWindowTitle(QStringLiteral("About TOV Device Interface"));
    setModal(true);

    picLogo = new QLabel(this);
    picLogo->setObjectName(QStringLiteral("picLogo"));
    picLogo->setPixmap(QPixmap(QStringLiteral(":/tov/logo.png")));
    picLogo->setAlignment(Qt::AlignCenter);
    picLogo->setCursor(Qt::PointingHandCursor);
    // QLabel has no clicked signal, so its mouse events are watched through the filter.
    picLogo->installEventFilter(this);

    auto* lblTitle = new QLabel(QStringLiteral("TOV Device Interface"), this);
    QFont titleFont = lblTitle->font();
    // Relative to the default font, so a 10-point font gives a 14-point title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblTitle->setAlignment(Qt::AlignCenter);

    lblVersion = new QLabel(QStringLiteral("V") + version, this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setAlignment(Qt::AlignCenter);

    lblWebSite = new QLabel(webAddress, this);
    lblWebSite->setObjectName(QStringLiteral("lblWebSite"));
    lblWebSite->setAlignment(Qt::AlignCenter);
    QFont linkFont = lblWebSite->font();
    linkFont.setBold(true);
    linkFont.setUnderline(true);
    lblWebSite->setFont(linkFont);
    // Royal blue keeps the link recognisable on light and dark palettes alike.
    QPalette linkPalette = lblWebSite->palette();
    // WindowText is the palette role a label draws its plain text with.
    linkPalette.setColor(QPalette::WindowText, QColor(65, 105, 225));
    lblWebSite->setPalette(linkPalette);
    lblWebSite->setCursor(Qt::PointingHandCursor);
    lblWebSite->installEventFilter(this);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    // Enter triggers the default button.
    cmdOK->setDefault(true);
    cmdOK->setMinimumWidth(88);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(8);
    layout->addWidget(picLogo);
    layout->addSpacing(6);
    layout->addWidget(lblTitle);
    layout->addWidget(lblVersion);
    layout->addSpacing(4);
    layout->addWidget(lblWebSite);
    layout->addSpacing(10);
    layout->addLayout(buttons);
    // Ties the dialog to its layout's size hint, so it cannot be resized by hand but still grows
    // with a longer version or address.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool x_AboutForm::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == picLogo || watched == lblWebSite) && event->type() == QEvent::MouseButtonRelease) {
        // The cast is valid because the event type was checked first.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            emit WebSiteRequested();
            // Returning true ends the event here; other buttons and events go on to the base
            // class.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace TOVLensController
