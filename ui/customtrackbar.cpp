/*
 * Implements a horizontal slider that turns mouse and key input into a clamped integer value and
 * paints itself from the palette. Setters store configuration and request a repaint, and the range
 * setters put the value through SetValue again. Press, move and key handlers ask TrackBarGeometry
 * for a value and hand it to UserSetValue, which relies on SetValue and adds Scroll when the value
 * really moved. Painting and hit testing both start from a fresh Metrics() snapshot, so the drawn
 * button and the grabbed button agree. The hover and drag flags link the mouse handlers to the
 * look chosen in PaintTrackBar.
 */
#include "ui/customtrackbar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int kGrooveHeight = 4;

// Blend of two palette colours; used so that every derived colour keeps its
// contrast in light and dark palettes alike.
QColor Mix(const QColor& a, const QColor& b, qreal t) {
    // Each channel moves linearly from a (t = 0) to b (t = 1): from 0.2 to 0.6 at t = 0.5 gives
    // 0.4. Alpha is not carried over, so the result is opaque even when an input is translucent.
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The slider button: a rounded body with a point at the bottom aimed at the
// tick row, its centre line on the value's pixel. `r` is the button rectangle.
QPainterPath ButtonShape(const QRectF& r) {
    // Rounding to an even width keeps half of it whole. For a 38 x 30 button at the origin: 38 *
    // 0.38 = 14.44, so the body is 14 wide, the centre 19 and the sides 12.5 and 25.5. Those
    // half-pixel edges put a one-pixel border on whole pixel columns. The lower limit of 10 keeps
    // narrow buttons recognisable.
    const qreal bodyWidth = std::max<qreal>(10.0, std::round(r.width() * 0.38 / 2.0) * 2.0);
    const qreal cx = r.left() + r.width() / 2.0;
    const qreal left = cx - bodyWidth / 2.0 + 0.5;
    const qreal right = cx + bodyWidth / 2.0 - 0.5;
    const qreal top = r.top() + 1.5;
    const qreal tip = r.bottom() - 1.5;  // QRectF::bottom() is top + height
    // The point takes half the body width, but at most a third of the button height: for 38 x 30
    // that is min(7, 10) = 7, so the sides end at 21.5 and the tip sits at 28.5.
    const qreal shoulder = tip - std::min<qreal>(bodyWidth / 2.0, r.height() / 3.0);
    const qreal radius = 3.0;
    QPainterPath path;
    path.moveTo(left, shoulder);
    path.lineTo(left, top + radius);
    path.quadTo(left, top, left + radius, top);
    path.lineTo(right - radius, top);
    path.quadTo(right, top, right, top + radius);
    path.lineTo(right, shoulder);
    path.lineTo(cx, tip);
    path.closeSubpath();
    return path;
}

// Picks fill, border and grip for the look, then draws halo, body and grip in that order, each
// over the one before. Colours come from the Active palette group for each look, so the disabled
// appearance is made by blending here and not by the palette's own disabled group.
void PaintButton(QPainter& p, const QRectF& r, CustomTrackBar::ButtonLook look, const QPalette& pal, bool focusRing) {
    const QColor button = pal.color(QPalette::Active, QPalette::Button);
    const QColor text = pal.color(QPalette::Active, QPalette::ButtonText);
    const QColor highlight = pal.color(QPalette::Active, QPalette::Highlight);
    const QColor window = pal.color(QPalette::Active, QPalette::Window);
    const QColor windowText = pal.color(QPalette::Active, QPalette::WindowText);
    QColor fill;
    QColor border;
    QColor grip;
    switch (look) {
        case CustomTrackBar::ButtonLook::Normal:
            fill = button;
            border = Mix(button, text, 0.55);
            grip = Mix(button, text, 0.6);
            break;
        case CustomTrackBar::ButtonLook::Highlighted:
            fill = Mix(button, highlight, 0.22);
            border = highlight;
            grip = highlight;
            break;
        case CustomTrackBar::ButtonLook::Pressed:
            fill = Mix(button, highlight, 0.45);
            border = highlight;
            grip = Mix(highlight, text, 0.3);
            break;
        case CustomTrackBar::ButtonLook::Disabled:
            fill = Mix(window, windowText, 0.06);
            border = Mix(window, windowText, 0.3);
            grip = Mix(window, windowText, 0.3);
            break;
    }
    const QPainterPath shape = ButtonShape(r);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (focusRing) {
        // Keyboard focus: a soft halo round the button, distinct from the hover
        // look (which recolours the button itself).
        QColor halo = highlight;
        halo.setAlphaF(0.45f);
        // The wide pen is centred on the outline and the body is painted over its inner half, so
        // just the outer rim of the halo stays visible.
        p.setPen(QPen(halo, 4.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
    p.setPen(QPen(border, 1.0));
    p.setBrush(fill);
    p.drawPath(shape);
    // Restoring before the grip is drawn brings back the caller's render hints, so the smoothing
    // turned on for the outline does not carry over to the grip.
    p.restore();
    // Grip line on the value's pixel: a two-pixel column, square to the grid so
    // it stays sharp at any device pixel ratio.
    const int cx = static_cast<int>(std::lround(r.left() + r.width() / 2.0));
    const int top = static_cast<int>(r.top()) + 6;
    // For a button 30 high this gives 30 / 2 - 4 = 11 rows; very low buttons would come out
    // negative and get no grip instead.
    const int height = std::max(0, static_cast<int>(r.height()) / 2 - 4);
    p.fillRect(QRect(cx - 1, top, 2, height), grip);
}

}  // namespace

// Strong focus accepts Tab and clicks but not the wheel. Mouse tracking is needed for
// mouseMoveEvent to run with no button held, which is how hovering over the slider button is
// noticed.
CustomTrackBar::CustomTrackBar(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

CustomTrackBar::~CustomTrackBar() = default;

// Built anew on each call from the current size and settings, so a copy kept across a resize or a
// setter goes stale.
TrackBarMetrics CustomTrackBar::Metrics() const {
    TrackBarMetrics m;
    m.width = width();
    m.height = height();
    m.minimum = m_minimum;
    m.maximum = m_maximum;
    m.button = m_buttonSize;
    m.tickSpacing = m_tickSpacing;
    m.tickHeight = m_tickHeight;
    return m;
}

// The new value is stored before ValueChanged goes out, so a slot that reads Value() sees it. The
// early return keeps the signal to real changes and also ends the loop when a slot sets the same
// value again.
void CustomTrackBar::SetValue(int value) {
    const int clamped = TrackBarGeometry::Clamp(Metrics(), value);
    if (clamped == m_value) return;
    m_value = clamped;
    update();
    emit ValueChanged(m_value);
}

// Compares the stored value and not the request, so pushing past an end that is already reached
// raises nothing. ValueChanged comes before Scroll.
void CustomTrackBar::UserSetValue(int value) {
    const int before = m_value;
    SetValue(value);
    if (m_value != before) emit Scroll();
}

void CustomTrackBar::SetMinimum(int minimum) {
    m_minimum = minimum;
    if (m_maximum < m_minimum) m_maximum = m_minimum;
    SetValue(m_value);
    update();
}

void CustomTrackBar::SetMaximum(int maximum) {
    m_maximum = maximum;
    if (m_minimum > m_maximum) m_minimum = m_maximum;
    SetValue(m_value);
    // Needed although SetValue may already have asked for a repaint: when the value stays the same
    // it returns early, yet the button and ticks depend on the range.
    update();
}

void CustomTrackBar::SetSmallChange(int step) { m_smallChange = std::max(0, step); }

void CustomTrackBar::SetLargeChange(int step) { m_largeChange = std::max(0, step); }

// Worked out on demand, so the fallback follows later changes of the small step: a small step of 3
// gives 30, and a small step of 0 gives 0.
int CustomTrackBar::EffectiveLargeChange() const { return m_largeChange > 0 ? m_largeChange : 10 * m_smallChange; }

void CustomTrackBar::SetTickFrequency(int frequency) {
    m_tickFrequency = frequency;
    update();
}

void CustomTrackBar::SetNumTicks(int count) {
    m_numTicks = count;
    update();
}

void CustomTrackBar::SetTickSpacing(int spacing) {
    m_tickSpacing = std::max(0, spacing);
    // The preferred height is computed from metrics that include this spacing, so the layout has
    // to ask for the size hints again.
    updateGeometry();
    update();
}

void CustomTrackBar::SetTickHeight(int height) {
    m_tickHeight = std::max(0, height);
    updateGeometry();
    update();
}

void CustomTrackBar::SetTickWidth(int width) {
    m_tickWidth = std::max(1, width);
    update();
}

void CustomTrackBar::SetTickColor(const QColor& color) {
    m_tickColor = color;
    update();
}

void CustomTrackBar::SetTickSource(CustomTrackBarTickSource source) {
    m_tickSource = source;
    update();
}

void CustomTrackBar::SetCustomTickArray(std::optional<std::vector<int>> values) {
    m_tickArray = std::move(values);
    update();
}

void CustomTrackBar::SetCustomTickArray2(std::optional<std::vector<int>> values) {
    m_tickArray2 = std::move(values);
    update();
}

void CustomTrackBar::SetTickColor2(const QColor& color) {
    m_tickColor2 = color;
    update();
}

void CustomTrackBar::SetTickWidth2(int width) {
    m_tickWidth2 = std::max(1, width);
    update();
}

void CustomTrackBar::SetTrackStyle(CustomTrackBarTrackFill style) {
    m_trackStyle = style;
    update();
}

void CustomTrackBar::SetTrackFillColor(const QColor& color) {
    m_trackFillColor = color;
    update();
}

void CustomTrackBar::SetSliderButtonSize(const QSize& size) {
    // Each side is held to at least 2 pixels, so an empty or invalid size cannot reach the
    // geometry code.
    m_buttonSize = size.expandedTo(QSize(2, 2));
    updateGeometry();
    update();
}

void CustomTrackBar::SetHighlightWhenHovered(bool on) {
    m_highlightWhenHovered = on;
    update();
}

void CustomTrackBar::SetDisabledSliderBitmap(const QPixmap& pixmap) {
    m_disabledBitmap = pixmap;
    update();
}

void CustomTrackBar::SetHighlightedSliderBitmap(const QPixmap& pixmap) {
    m_highlightedBitmap = pixmap;
    update();
}

void CustomTrackBar::SetKeyChangeOption(CustomTrackBarKeyChangeOption option) { m_keyChangeOption = option; }

QPixmap CustomTrackBar::CreateSliderBitmap(ButtonLook look, const QSize& size, const QPalette& palette,
                                           qreal devicePixelRatio) {
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Sizes are rounded up so that the scaled button is not cut off: 38 x 30 at ratio 1.25 is 47.5
    // x 37.5 and gets 48 x 38 device pixels.
    QPixmap pixmap(
        QSize(static_cast<int>(std::ceil(size.width() * dpr)), static_cast<int>(std::ceil(size.height() * dpr))));
    // Set before the painter is opened, so that PaintButton can work in logical coordinates. The
    // fill is needed too, because a new pixmap has undefined contents.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    PaintButton(p, QRectF(QPointF(0, 0), QSizeF(size)), look, palette, false);
    return pixmap;
}

int CustomTrackBar::GetPixelPositionFromValue(int value) const {
    return TrackBarGeometry::PixelFromValue(Metrics(), value);
}

// The position argument is ignored, as there is a single tick row.
int CustomTrackBar::GetTickPixelPosition(CustomTrackBarTickPosition) const {
    return TrackBarGeometry::TickRowTop(Metrics());
}

// The drag flag counts as well because a fast drag can leave the pointer outside the button while
// it is still held.
bool CustomTrackBar::IsHighlighted() const {
    return m_highlightWhenHovered && isEnabled() && (m_hovered || m_dragging);
}

// Called on each mouse move without a drag, so the early return avoids repainting when nothing
// changed.
void CustomTrackBar::SetHovered(bool hovered) {
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    update();
}

void CustomTrackBar::PaintTrackBar(QPainter& p) const {
    const TrackBarMetrics m = Metrics();
    const QPalette& pal = palette();
    const bool enabled = isEnabled();
    const QColor window = pal.color(QPalette::Active, QPalette::Window);
    const QColor windowText = pal.color(QPalette::Active, QPalette::WindowText);

    // Groove.
    const QRect groove = TrackBarGeometry::GrooveRect(m, kGrooveHeight);
    p.fillRect(groove, Mix(window, windowText, enabled ? 0.28 : 0.15));
    if (m_trackStyle == CustomTrackBarTrackFill::FillToValue) {
        QColor fill = m_trackFillColor;
        // An unset or fully transparent colour falls back to the highlight colour, so the filled
        // part is visible with the default settings.
        if (!fill.isValid() || fill.alpha() == 0) fill = pal.color(QPalette::Active, QPalette::Highlight);
        if (!enabled) fill = Mix(window, fill, 0.4);
        const int x = TrackBarGeometry::PixelFromValue(m, m_value);
        p.fillRect(QRect(groove.left(), groove.top(), x - groove.left(), groove.height()), fill);
    } else if (m_trackFillColor.isValid() && m_trackFillColor.alpha() > 0) {
        // The inset of one pixel leaves the groove colour as a frame; of the 4 rows, 2 are filled.
        p.fillRect(groove.adjusted(1, 1, -1, -1), m_trackFillColor);
    }

    // Ticks, the second set last so it stays on top.
    QColor tickColor = m_tickColor.isValid() ? m_tickColor : Mix(window, windowText, 0.62);
    QColor tickColor2 = m_tickColor2;
    if (!enabled) {
        tickColor = Mix(window, tickColor, 0.45);
        tickColor2 = Mix(window, tickColor2, 0.5);
    }
    const auto ticks = TrackBarGeometry::Ticks(static_cast<int>(m_tickSource), m_minimum, m_maximum, m_tickFrequency,
                                               m_numTicks, m_tickArray, m_tickArray2);
    for (const TrackBarTick& t : ticks) {
        if (t.second)
            p.fillRect(TrackBarGeometry::TickRect(m, t.value, m_tickWidth2), tickColor2);
        else
            p.fillRect(TrackBarGeometry::TickRect(m, t.value, m_tickWidth), tickColor);
    }

    // Slider button.
    const QRect buttonRect = TrackBarGeometry::SliderButtonRect(m, m_value);
    // Disabled wins over dragging, and dragging over hovering. With highlighting switched off, a
    // dragged button keeps its normal look.
    ButtonLook look = ButtonLook::Normal;
    if (!enabled)
        look = ButtonLook::Disabled;
    else if (m_dragging)
        look = m_highlightWhenHovered ? ButtonLook::Pressed : ButtonLook::Normal;
    else if (IsHighlighted())
        look = ButtonLook::Highlighted;
    const QPixmap* image = nullptr;
    if (look == ButtonLook::Disabled && !m_disabledBitmap.isNull()) image = &m_disabledBitmap;
    // The highlighted image also serves the pressed look. A button drawn from an image shows no
    // focus halo, since the halo is part of PaintButton.
    if ((look == ButtonLook::Highlighted || look == ButtonLook::Pressed) && !m_highlightedBitmap.isNull())
        image = &m_highlightedBitmap;
    if (image) {
        p.drawPixmap(buttonRect, *image);
    } else {
        PaintButton(p, QRectF(buttonRect), look, pal, enabled && hasFocus());
    }
}

// Emits without repainting, so callers have to request the update themselves.
void CustomTrackBar::SetDragging(bool dragging) {
    if (dragging == m_dragging) return;
    m_dragging = dragging;
    emit DraggingChanged(dragging);
}

void CustomTrackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintTrackBar(p);
}

void CustomTrackBar::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // Raised before any value change and for each mouse button, so a slot still reads the value
    // from before the press.
    emit MouseDown(pos, event->button());
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        event->accept();
        return;
    }
    const TrackBarMetrics m = Metrics();
    switch (TrackBarGeometry::HitTest(m, m_value, pos)) {
        case TrackBarGeometry::Hit::Button:
            // Keeps the distance between pointer and centre for DragValue: grabbing at x = 103
            // with the centre at 100 stores 3. Without it a grab off centre would shift the value
            // on the first move.
            m_dragOffset = pos.x() - TrackBarGeometry::PixelFromValue(m, m_value);
            SetDragging(true);
            break;
        case TrackBarGeometry::Hit::TrackBefore:
        case TrackBarGeometry::Hit::TrackAfter:
            // A click on the track moves the button under the pointer and keeps
            // following it, which is what one wants when aiming a lens.
            m_dragOffset = 0;
            // The drag starts before the value moves, so slots on Scroll already find IsDragging()
            // true.
            SetDragging(true);
            UserSetValue(TrackBarGeometry::ValueFromPixel(m, pos.x()));
            break;
        case TrackBarGeometry::Hit::None:
            break;
    }
    update();
    event->accept();
}

void CustomTrackBar::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_dragging) {
        UserSetValue(TrackBarGeometry::DragValue(Metrics(), pos.x(), m_dragOffset));
    } else {
        SetHovered(TrackBarGeometry::SliderButtonRect(Metrics(), m_value).contains(pos));
    }
    event->accept();
}

void CustomTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && m_dragging) {
        // The drag ends before MouseUp goes out, so its slots see IsDragging() false and the final
        // value, which the last move or press already set.
        SetDragging(false);
        // Hover is not tracked during a drag, so it is worked out again here from where the
        // pointer is now.
        SetHovered(TrackBarGeometry::SliderButtonRect(Metrics(), m_value).contains(pos));
        update();
    }
    emit MouseUp(pos, event->button());
    event->accept();
}

void CustomTrackBar::keyPressEvent(QKeyEvent* event) {
    const bool singleStep = m_keyChangeOption == CustomTrackBarKeyChangeOption::SingleStep;
    long long delta = 0;
    int target = m_value;
    bool handled = true;
    const Qt::KeyboardModifiers chords = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // With Ctrl, Alt or Meta held the key is replaced by one that no case matches, so it falls to
    // the default branch and on to QWidget, which leaves it for the parent.
    switch ((event->modifiers() & chords) ? Qt::Key_unknown : event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down:
            delta = -static_cast<long long>(m_smallChange);
            break;
        case Qt::Key_Right:
        case Qt::Key_Up:
            delta = m_smallChange;
            break;
        case Qt::Key_PageDown:
            delta = -static_cast<long long>(singleStep ? m_smallChange : EffectiveLargeChange());
            break;
        case Qt::Key_PageUp:
            delta = singleStep ? m_smallChange : EffectiveLargeChange();
            break;
        case Qt::Key_Home:
            target = m_minimum;
            break;
        case Qt::Key_End:
            target = m_maximum;
            break;
        default:
            handled = false;
            break;
    }
    if (!handled) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // The event is accepted before this check, so ignored repeats stop here and do not travel to
    // the parent. In single-step mode this covers Home and End too.
    if (!isEnabled() || (singleStep && event->isAutoRepeat())) return;
    // A step of 0 leaves the target at the current value, and UserSetValue then does nothing.
    if (delta != 0) target = TrackBarGeometry::StepValue(m_value, delta, m_minimum, m_maximum);
    UserSetValue(target);
}

void CustomTrackBar::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat()) emit KeyUp(event->key(), event->modifiers());
    QWidget::keyReleaseEvent(event);
}

void CustomTrackBar::leaveEvent(QEvent* event) {
    SetHovered(false);
    QWidget::leaveEvent(event);
}

void CustomTrackBar::changeEvent(QEvent* event) {
    // Disabling in the middle of a drag ends it and raises DraggingChanged(false), but no MouseUp
    // and no value change. The hover flag can be cleared directly because the repaint follows
    // below.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        SetDragging(false);
        m_hovered = false;
    }
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

void CustomTrackBar::focusInEvent(QFocusEvent* event) {
    // The halo depends on hasFocus(), so gaining focus calls for a repaint, as does losing it.
    update();
    QWidget::focusInEvent(event);
}

void CustomTrackBar::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

QSize CustomTrackBar::sizeHint() const {
    TrackBarMetrics m = Metrics();
    // With the default button 38 wide, 4 * 38 = 152, so the width is 200; buttons wider than 50
    // raise it.
    return QSize(std::max(200, 4 * m_buttonSize.width()), TrackBarGeometry::PreferredHeight(m));
}

QSize CustomTrackBar::minimumSizeHint() const {
    return QSize(2 * m_buttonSize.width(), TrackBarGeometry::PreferredHeight(Metrics()));
}
