#pragma once

// CustomTrackBar: the horizontal slider used for focus, aperture and zoom.
//
// The widget keeps the value, range and tick configuration and draws itself
// with QPainter; every pixel position it uses comes from TrackBarGeometry
// (ui/trackbargeometry.h), so owners that place labels under the ticks get the
// same numbers the paint code uses.
//
// Signals:
//   Scroll()      the user changed the value: drag, click on the track, or a
//                 key. Programmatic SetValue() never raises it; owners that
//                 move the slider themselves already do the follow-up work.
//                 It is raised only when the value actually changes.
//
// Input:
//   - a press on the button grabs it; a press elsewhere on the control moves
//     the button under the pointer and grabs it there; either way it follows
//     the pointer until the release;
//   - navigation keys (see CustomTrackBarKeyChangeOption) act only without
//     Ctrl, Alt or Meta, so that shortcut combinations reach the window alone;
//   - the mouse wheel is left to the parent: a wheel turn over the window
//     must not move a lens, and a wheel gives no release on which owners
//     send the final position.
//   ValueChanged  every change of Value(), programmatic ones included.
//   MouseDown / MouseUp / KeyUp  the ordinary press, release and key-release
//                 events (KeyUp is not raised for auto-repeat releases).

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QWidget>

#include "ui/trackbargeometry.h"

#include <optional>
#include <vector>

// Where ticks come from.
//   ByFrequency (1): a tick every TickFrequency values from Minimum, plus one at
//                    Maximum; with TickFrequency <= 0, NumTicks evenly spaced
//                    ticks from Minimum to Maximum (none when NumTicks < 2).
//   FromArray   (3): a tick at every value of CustomTickArray.
//   Combined    (4): everything that is configured: the frequency ticks (only
//                    when TickFrequency > 0), CustomTickArray, and
//                    CustomTickArray2 in TickColor2 / TickWidth2 drawn last.
//                    The second array is shown only with this source.
enum class CustomTrackBarTickSource { ByFrequency = 1, FromArray = 3, Combined = 4 };

// How the groove is drawn.
//   Plain      (0): a plain groove.
//   FillToValue(1): the groove from Minimum to the current value is filled with
//                   TrackFillColor (the palette's highlight colour when that is
//                   transparent or invalid).
enum class CustomTrackBarTrackFill { Plain = 0, FillToValue = 1 };

// Keyboard behaviour.
//   Standard  (0): Left/Down and Right/Up move by SmallChange, PageDown/PageUp
//                  by LargeChange, Home/End jump to the ends; auto-repeat keeps
//                  moving.
//   SingleStep(1): one step of SmallChange per physical key press. Auto-repeat
//                  presses are ignored and Page keys step like arrows; Home/End
//                  still jump to the ends. Used where every position is a
//                  separate move of a motor (the aperture), so that holding a
//                  key does not queue a stream of moves.
enum class CustomTrackBarKeyChangeOption { Standard = 0, SingleStep = 1 };

// The tick row. Ticks are drawn below the groove.
enum class CustomTrackBarTickPosition { Bottom = 1 };

class QKeyEvent;
class QMouseEvent;
class QPainter;

class CustomTrackBar : public QWidget {
    Q_OBJECT

public:
    explicit CustomTrackBar(QWidget* parent = nullptr);
    ~CustomTrackBar() override;

    // Value and range. SetValue clamps into [Minimum, Maximum]; changing the
    // range clamps the value as well.
    int Value() const { return m_value; }
    void SetValue(int value);
    int Minimum() const { return m_minimum; }
    void SetMinimum(int minimum);
    int Maximum() const { return m_maximum; }
    void SetMaximum(int maximum);
    // Step of the arrow keys; 0 makes the arrow keys do nothing. Negative values
    // are stored as 0.
    int SmallChange() const { return m_smallChange; }
    void SetSmallChange(int step);
    // Step of the Page keys; 0 (the default) means 10 x SmallChange.
    int LargeChange() const { return m_largeChange; }
    void SetLargeChange(int step);
    int EffectiveLargeChange() const;

    // Ticks.
    int TickFrequency() const { return m_tickFrequency; }
    void SetTickFrequency(int frequency);
    int NumTicks() const { return m_numTicks; }
    void SetNumTicks(int count);
    // Gap in pixels between the bottom of the slider button and the tick row.
    int TickSpacing() const { return m_tickSpacing; }
    void SetTickSpacing(int spacing);
    int TickHeight() const { return m_tickHeight; }
    void SetTickHeight(int height);
    int TickWidth() const { return m_tickWidth; }
    void SetTickWidth(int width);
    // Colour of the ordinary ticks; invalid (the default) follows the palette.
    QColor TickColor() const { return m_tickColor; }
    void SetTickColor(const QColor& color);
    CustomTrackBarTickSource TickSource() const { return m_tickSource; }
    void SetTickSource(CustomTrackBarTickSource source);
    // std::nullopt means "none".
    const std::optional<std::vector<int>>& CustomTickArray() const { return m_tickArray; }
    void SetCustomTickArray(std::optional<std::vector<int>> values);
    const std::optional<std::vector<int>>& CustomTickArray2() const { return m_tickArray2; }
    void SetCustomTickArray2(std::optional<std::vector<int>> values);
    QColor TickColor2() const { return m_tickColor2; }
    void SetTickColor2(const QColor& color);
    int TickWidth2() const { return m_tickWidth2; }
    void SetTickWidth2(int width);

    // Look.
    CustomTrackBarTrackFill TrackStyle() const { return m_trackStyle; }
    void SetTrackStyle(CustomTrackBarTrackFill style);
    QColor TrackFillColor() const { return m_trackFillColor; }
    void SetTrackFillColor(const QColor& color);
    QSize SliderButtonSize() const { return m_buttonSize; }
    void SetSliderButtonSize(const QSize& size);
    bool HighlightWhenHovered() const { return m_highlightWhenHovered; }
    void SetHighlightWhenHovered(bool on);
    // Optional images of the slider button. When null (the default) the button
    // is drawn from the palette; when set, the image is drawn in the button's
    // rectangle while the slider is disabled / highlighted.
    QPixmap DisabledSliderBitmap() const { return m_disabledBitmap; }
    void SetDisabledSliderBitmap(const QPixmap& pixmap);
    QPixmap HighlightedSliderBitmap() const { return m_highlightedBitmap; }
    void SetHighlightedSliderBitmap(const QPixmap& pixmap);
    CustomTrackBarKeyChangeOption KeyChangeOption() const { return m_keyChangeOption; }
    void SetKeyChangeOption(CustomTrackBarKeyChangeOption option);

    // The states a slider button can be drawn in.
    enum class ButtonLook { Normal, Highlighted, Pressed, Disabled };
    // Draws a slider button of the given size into a pixmap at the given device
    // pixel ratio, using the palette: the images owners may hand to
    // SetDisabledSliderBitmap / SetHighlightedSliderBitmap.
    static QPixmap CreateSliderBitmap(ButtonLook look, const QSize& size, const QPalette& palette,
                                      qreal devicePixelRatio);

    // Horizontal pixel of a value's position, from the slider's left edge.
    int GetPixelPositionFromValue(int value) const;
    // Vertical pixel of the top of the tick row, from the slider's top.
    int GetTickPixelPosition(CustomTrackBarTickPosition position) const;
    // The slider's geometry as it stands, for placing labels around it
    // (ui/trackbargeometry.h).
    TrackBarMetrics Metrics() const;

    // True while the mouse is over the slider button or the button is dragged
    // (and HighlightWhenHovered is set).
    bool IsHighlighted() const;
    bool IsDragging() const { return m_dragging; }

    // Paints the whole control; paintEvent only calls this. Public so that the
    // drawing can be checked on an image of any device pixel ratio.
    void PaintTrackBar(QPainter& painter) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Scroll();
    void ValueChanged(int value);
    void MouseDown(const QPoint& position, Qt::MouseButton button);
    void MouseUp(const QPoint& position, Qt::MouseButton button);
    void KeyUp(int key, Qt::KeyboardModifiers modifiers);
    // The user took hold of the button (or the track) with the mouse, or let go.
    void DraggingChanged(bool dragging);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Changes the value from a user action; raises Scroll when it changed.
    void UserSetValue(int value);
    void SetHovered(bool hovered);
    void SetDragging(bool dragging);

    int m_value = 0;
    int m_minimum = 0;
    int m_maximum = 10;
    int m_smallChange = 1;
    int m_largeChange = 0;
    int m_tickFrequency = 1;
    int m_numTicks = 0;
    int m_tickSpacing = 10;
    int m_tickHeight = 10;
    int m_tickWidth = 2;
    QColor m_tickColor;
    CustomTrackBarTickSource m_tickSource = CustomTrackBarTickSource::Combined;
    std::optional<std::vector<int>> m_tickArray;
    std::optional<std::vector<int>> m_tickArray2;
    QColor m_tickColor2 = Qt::red;
    int m_tickWidth2 = 2;
    CustomTrackBarTrackFill m_trackStyle = CustomTrackBarTrackFill::Plain;
    QColor m_trackFillColor = Qt::transparent;
    QSize m_buttonSize{38, 30};
    bool m_highlightWhenHovered = true;
    QPixmap m_disabledBitmap;
    QPixmap m_highlightedBitmap;
    CustomTrackBarKeyChangeOption m_keyChangeOption = CustomTrackBarKeyChangeOption::Standard;

    bool m_hovered = false;
    bool m_dragging = false;
    int m_dragOffset = 0;  // press x minus the button's centre pixel
};
