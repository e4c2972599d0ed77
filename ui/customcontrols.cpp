/*
 * Measures and paints the push button, check box and radio button, leaving state and input to the
 * Qt classes beneath. Each paintEvent reads the widget's current state, picks palette colours for
 * it and draws the shape first, then the text. The check box and radio button share their
 * measuring, colour choice and label drawing through the helpers at the top, so a change there
 * affects both. The size hints and the painting use the same paddings and gaps and have to be
 * changed together, or text no longer fits its widget.
 */
#include "ui/customcontrols.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include <algorithm>

namespace {

constexpr int kButtonPaddingX = 12;
constexpr int kButtonPaddingY = 5;
constexpr int kIconTextGap = 5;
constexpr int kIndicatorTextGap = 6;
constexpr qreal kRadius = 4.0;

// Linear blend per channel: t = 0 gives a, t = 1 gives b, and black to white at 0.35 gives a 35 %
// grey. Alpha is not carried over, so the result is opaque.
QColor Mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// An enabled widget uses the Active group even in a window without focus, so its colours stay the
// same when the window is deactivated.
QPalette::ColorGroup Group(const QWidget* w) { return w->isEnabled() ? QPalette::Active : QPalette::Disabled; }

// Side of the check box square and the radio circle: follows the font so the
// controls scale with the system font and the screen.
int IndicatorSize(const QWidget* w) { return std::clamp(w->fontMetrics().height(), 13, 40); }

// Text with mnemonics underlined as the rest of the toolkit does.
constexpr int kTextFlags = Qt::TextShowMnemonic;

// A one-pixel pen is centred on the outline, so pulling each edge in by half a pixel puts the
// stroke exactly on the outermost pixels. A box spanning 1 to 17 becomes 1.5 to 16.5.
QRectF Inset(const QRect& r) { return QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5); }

// Indicator (square or circle) plus its label, laid out from the left.
void PaintIndicatorLabel(QPainter& p, const QAbstractButton* b, const QRect& indicator) {
    const QPalette& pal = b->palette();
    // QRect::right() is the last column inside the rectangle, hence the + 1. A 16-pixel box at x =
    // 1 has right() = 16, so the text starts at 23.
    const int x = indicator.right() + 1 + kIndicatorTextGap;
    const QRect textRect(x, 0, std::max(0, b->width() - x), b->height());
    p.setPen(pal.color(Group(b), QPalette::WindowText));
    p.setFont(b->font());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | kTextFlags, b->text());
    // Without a label there is nothing to underline; focus then shows only in the indicator's
    // border, which ColorsOf highlights.
    if (b->hasFocus() && !b->text().isEmpty()) {
        // Keyboard focus: a thin line under the label, out of the way of the text.
        const int w = std::min(textRect.width(), b->fontMetrics().horizontalAdvance(b->text()));
        // Kept on the last pixel row at most, so the line stays visible when the widget is barely
        // taller than its font.
        const int y = std::min(b->height() - 1, textRect.center().y() + b->fontMetrics().height() / 2);
        p.fillRect(QRect(x, y, w, 1), pal.color(QPalette::Active, QPalette::Highlight));
    }
}

// Has to cover what IndicatorRect and PaintIndicatorLabel use. A 16-pixel box with 50 pixels of
// text needs 1 for the left margin, 16 for the box, 6 for the gap, 50 for the text and 2 to spare,
// 75 in all.
QSize IndicatorLabelSize(const QAbstractButton* b) {
    const int box = IndicatorSize(b);
    const QFontMetrics fm = b->fontMetrics();
    const int textWidth = b->text().isEmpty() ? 0 : kIndicatorTextGap + fm.horizontalAdvance(b->text()) + 2;
    return QSize(box + textWidth + 1, std::max(box, fm.height()) + 4);
}

QRect IndicatorRect(const QAbstractButton* b) {
    const int box = IndicatorSize(b);
    return QRect(1, (b->height() - box) / 2, box, box);
}

// The colours of a check box's or radio button's indicator: filled with the
// highlight while on, a lighter fill while pressed, the border highlighted
// under the mouse or with the keyboard focus.
struct IndicatorColors {
    QColor fill, border, mark;
};

// Later assignments override earlier ones, so the order matters. The pressed tint applies only
// while the indicator is off, because an indicator that is on keeps its full fill. The border
// first matches the fill or a neutral blend, and hover or focus then replaces it. A partly checked
// box is passed in as on.
IndicatorColors ColorsOf(const QAbstractButton* b, bool on) {
    const QPalette& pal = b->palette();
    const QPalette::ColorGroup g = Group(b);
    const QColor base = pal.color(g, QPalette::Base);
    const QColor textColor = pal.color(g, QPalette::Text);
    const QColor highlight = pal.color(g, QPalette::Highlight);
    const bool enabled = b->isEnabled();
    IndicatorColors c;
    c.fill = on ? (enabled ? highlight : Mix(base, textColor, 0.35)) : base;
    if (b->isDown() && !on) c.fill = Mix(base, highlight, 0.25);
    c.border = on ? c.fill : Mix(base, textColor, enabled ? 0.5 : 0.3);
    if ((enabled && b->underMouse()) || b->hasFocus()) c.border = pal.color(QPalette::Active, QPalette::Highlight);
    // On a disabled control the mark takes the base colour, which stands out against the darker
    // blend used as its fill.
    c.mark = enabled ? pal.color(QPalette::Active, QPalette::HighlightedText) : base;
    return c;
}

}  // namespace

// ---------------------------------------------------------------- CustomButton

QSize CustomButton::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    int w = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    int h = fm.height();
    if (!icon().isNull()) {
        w += iconSize().width() + (text().isEmpty() ? 0 : kIconTextGap);
        h = std::max(h, iconSize().height());
    }
    // Flat buttons get only two pixels of margin on each side. For others, 40 pixels of text plus
    // 24 of padding make 64, which is raised to the minimum of 75, while 60 pixels of text give
    // 84.
    if (isFlat()) return QSize(w + 4, h + 4);
    return QSize(std::max(w + 2 * kButtonPaddingX, 75), std::max(h + 2 * kButtonPaddingY, 23));
}

// Lets a layout squeeze the button down to 24 pixels in width, but never below its full height.
QSize CustomButton::minimumSizeHint() const {
    const QSize s = sizeHint();
    return QSize(std::min(s.width(), 24), s.height());
}

void CustomButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    const QPalette::ColorGroup g = Group(this);
    const QColor button = pal.color(g, QPalette::Button);
    const QColor textColor = pal.color(g, QPalette::ButtonText);
    const QColor highlight = pal.color(QPalette::Active, QPalette::Highlight);
    const bool enabled = isEnabled();
    const bool hovered = enabled && underMouse();
    // A checked toggle button keeps the pressed fill after release; the one-pixel content shift
    // further down follows isDown() alone.
    const bool down = isDown() || isChecked();

    if (!isFlat()) {
        QColor fill = button;
        if (down)
            fill = Mix(button, highlight, 0.35);
        else if (hovered)
            fill = Mix(button, highlight, 0.12);
        QColor border = Mix(button, textColor, enabled ? 0.4 : 0.25);
        if (enabled && (hasFocus() || isDefault() || hovered)) border = highlight;
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(border, hasFocus() ? 1.5 : 1.0));
        p.setBrush(fill);
        // Inset plus this second half pixel leaves a full pixel of margin, enough for the outer
        // half of the 1.5-pixel focus pen, which would otherwise be cut off at the widget's edge.
        p.drawRoundedRect(Inset(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        p.setRenderHint(QPainter::Antialiasing, false);
    } else if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(highlight, 1.0, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(Inset(rect()), kRadius, kRadius);
        p.setRenderHint(QPainter::Antialiasing, false);
    }

    // Content: icon then text, centred together; pressed content shifts by a
    // pixel so a click is felt even on a flat button.
    const QFontMetrics fm = fontMetrics();
    const bool hasIcon = !icon().isNull();
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const QSize iconSz = hasIcon ? iconSize() : QSize(0, 0);
    const int gap = hasIcon && textWidth > 0 ? kIconTextGap : 0;
    const int contentWidth = iconSz.width() + gap + textWidth;
    const int shift = isDown() ? 1 : 0;
    // In a 100-pixel button, a 16-pixel icon, the 5-pixel gap and 40 pixels of text make 61, so
    // the icon starts at 19 and the text at 40.
    int x = (width() - contentWidth) / 2 + shift;
    const int cy = height() / 2 + shift;
    if (hasIcon) {
        const QIcon::Mode mode = !enabled ? QIcon::Disabled : (isDown() ? QIcon::Selected : QIcon::Normal);
        // The device pixel ratio is passed so that the icon is rendered at screen resolution,
        // while the target rectangle below stays in logical pixels.
        const QPixmap pm = icon().pixmap(iconSz, devicePixelRatioF(), mode, isChecked() ? QIcon::On : QIcon::Off);
        p.drawPixmap(QRect(QPoint(x, cy - iconSz.height() / 2), iconSz), pm);
        x += iconSz.width() + gap;
    }
    if (textWidth > 0) {
        p.setPen(textColor);
        p.drawText(QRect(x, 0, std::max(0, width() - x), height()).translated(0, shift),
                   Qt::AlignLeft | Qt::AlignVCenter | kTextFlags, text());
    }
}

// -------------------------------------------------------------- CustomCheckBox

QSize CustomCheckBox::sizeHint() const { return IndicatorLabelSize(this); }

QSize CustomCheckBox::minimumSizeHint() const { return sizeHint(); }

void CustomCheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Qt::CheckState state = checkState();
    const QRect box = IndicatorRect(this);
    const IndicatorColors c = ColorsOf(this, state != Qt::Unchecked);

    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(c.border, 1.0));
    p.setBrush(c.fill);
    p.drawRoundedRect(Inset(box), 3.0, 3.0);

    const QColor mark = c.mark;
    const qreal s = box.width();
    const QPointF o = box.topLeft();
    // The mark is placed in fractions of the box side so that it grows with the font. For a
    // 16-pixel box the tick's low corner lies at about (6.9, 11.4) from the top left, and the pen
    // is 2 pixels wide.
    if (state == Qt::Checked) {
        QPainterPath tick;
        tick.moveTo(o + QPointF(s * 0.24, s * 0.52));
        tick.lineTo(o + QPointF(s * 0.43, s * 0.71));
        tick.lineTo(o + QPointF(s * 0.77, s * 0.31));
        p.setPen(QPen(mark, std::max(1.5, s / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else if (state == Qt::PartiallyChecked) {
        p.setPen(QPen(mark, std::max(1.5, s / 8.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(o + QPointF(s * 0.27, s * 0.5), o + QPointF(s * 0.73, s * 0.5));
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    PaintIndicatorLabel(p, this, box);
}

// ----------------------------------------------------------- CustomRadioButton

QSize CustomRadioButton::sizeHint() const { return IndicatorLabelSize(this); }

QSize CustomRadioButton::minimumSizeHint() const { return sizeHint(); }

void CustomRadioButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect box = IndicatorRect(this);
    const IndicatorColors c = ColorsOf(this, isChecked());

    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(c.border, 1.0));
    p.setBrush(c.fill);
    p.drawEllipse(Inset(box));
    if (isChecked()) {
        const qreal r = box.width() * 0.2;
        p.setPen(Qt::NoPen);
        p.setBrush(c.mark);
        // QRectF gives the exact centre. QRect::center() rounds to whole pixels, which would put
        // the dot off centre in a circle with an even side.
        p.drawEllipse(QRectF(box).center(), r, r);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    PaintIndicatorLabel(p, this, box);
}
