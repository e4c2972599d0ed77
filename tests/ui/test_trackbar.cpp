// CustomTrackBar as a widget: which user actions raise Scroll (and that
// programmatic changes do not), range clamping, keyboard steps and the
// KeyChangeOption, the mouse/key events owners listen to, hover highlight,
// and the drawing at device pixel ratios 1 and 2.

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "ui/customtrackbar.h"

namespace {

// Mouse events are sent directly so that the button state of a drag is
// explicit and nothing depends on the platform's cursor.
void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void Press(QWidget* w, const QPoint& pos) {
    SendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
}
void DragTo(QWidget* w, const QPoint& pos) { SendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton); }
void HoverTo(QWidget* w, const QPoint& pos) { SendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton); }
void Release(QWidget* w, const QPoint& pos) {
    SendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

void SendKey(QWidget* w, QEvent::Type type, int key, bool autoRepeat) {
    QKeyEvent e(type, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(w, &e);
}

// The focus slider as the window sets it up.
void SetUpFocus(CustomTrackBar& bar) {
    bar.resize(730, 50);
    bar.SetMaximum(16383);
    bar.SetNumTicks(25);
    bar.SetTickFrequency(256);
    bar.SetTickSpacing(10);
    bar.SetTickHeight(10);
    bar.SetTickWidth(2);
}

QPoint ButtonCentre(const CustomTrackBar& bar) {
    return QPoint(bar.GetPixelPositionFromValue(bar.Value()), bar.SliderButtonSize().height() / 2);
}

// Renders the slider onto an image filled with the palette's window colour.
QImage Render(const CustomTrackBar& bar, qreal dpr) {
    QImage img(QSize(qRound(bar.width() * dpr), qRound(bar.height() * dpr)), QImage::Format_ARGB32);
    img.setDevicePixelRatio(dpr);
    img.fill(bar.palette().color(QPalette::Window));
    QPainter p(&img);
    bar.PaintTrackBar(p);
    p.end();
    return img;
}

// True when every device pixel of the logical rectangle has the colour.
bool AllPixels(const QImage& img, const QRect& logical, QColor colour, qreal dpr) {
    const QRect r(qRound(logical.x() * dpr), qRound(logical.y() * dpr), qRound(logical.width() * dpr),
                  qRound(logical.height() * dpr));
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y).rgb() != colour.rgb()) return false;
    return true;
}

bool AnyPixel(const QImage& img, const QRect& logical, QColor colour, qreal dpr) {
    const QRect r(qRound(logical.x() * dpr), qRound(logical.y() * dpr), qRound(logical.width() * dpr),
                  qRound(logical.height() * dpr));
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y).rgb() == colour.rgb()) return true;
    return false;
}

QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(40, 40, 40));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(55, 55, 55));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(60, 120, 220));
    return p;
}

QPalette LightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(239, 239, 239));
    p.setColor(QPalette::WindowText, QColor(20, 20, 20));
    p.setColor(QPalette::Button, QColor(245, 245, 245));
    p.setColor(QPalette::ButtonText, QColor(20, 20, 20));
    p.setColor(QPalette::Base, QColor(255, 255, 255));
    p.setColor(QPalette::Text, QColor(20, 20, 20));
    p.setColor(QPalette::Highlight, QColor(48, 140, 198));
    return p;
}

}  // namespace

class TestTrackBar : public QObject {
    Q_OBJECT

private slots:
    // Programmatic changes are silent: owners that move the slider from a
    // device report already do the follow-up, and an echo would resend the
    // position to the adapter.
    void programmaticChangesClampAndDoNotScroll() {
        CustomTrackBar bar;
        SetUpFocus(bar);
        QSignalSpy scroll(&bar, &CustomTrackBar::Scroll);
        QSignalSpy changed(&bar, &CustomTrackBar::ValueChanged);
        bar.SetValue(5000);
        QCOMPARE(bar.Value(), 5000);
        bar.SetValue(-3);
        QCOMPARE(bar.Value(), 0);
        bar.SetValue(99999);
        QCOMPARE(bar.Value(), 16383);
        bar.SetValue(16383);  // no change, no signal
        QCOMPARE(changed.count(), 3);
        // Shrinking the range pulls the value in, as a lens with fewer aperture
        // steps does to the aperture slider.
        bar.SetMaximum(24);
        QCOMPARE(bar.Value(), 24);
        QCOMPARE(changed.count(), 4);
        QCOMPARE(changed.last().at(0).toInt(), 24);
        QCOMPARE(scroll.count(), 0);
    }

    void clickOnTrackJumpsAndScrolls() {
        CustomTrackBar bar;
        SetUpFocus(bar);
        bar.SetValue(1000);
        QStringList events;
        connect(&bar, &CustomTrackBar::MouseDown, this, [&] { events << "down"; });
        connect(&bar, &CustomTrackBar::Scroll, this, [&] { events << "scroll:" + QString::number(bar.Value()); });
        connect(&bar, &CustomTrackBar::MouseUp, this, [&] { events << "up"; });
        const int target = 12000;
        const QPoint at(bar.GetPixelPositionFromValue(target), 40);  // on the tick row, right of the button
        Press(&bar, at);
        Release(&bar, at);
        // The press reaches the owner before the move so that it can hold off
        // its background work first.
        QVERIFY2(qAbs(bar.Value() - target) <= 12, qPrintable(QString::number(bar.Value())));  // half a pixel
        QCOMPARE(events, (QStringList{"down", "scroll:" + QString::number(bar.Value()), "up"}));
    }

    void dragFollowsPointerWithGrabOffset() {
        CustomTrackBar bar;
        SetUpFocus(bar);
        bar.SetValue(8192);
        QSignalSpy scroll(&bar, &CustomTrackBar::Scroll);
        const QPoint grab = ButtonCentre(bar) + QPoint(6, 0);  // off centre inside the button
        Press(&bar, grab);
        QCOMPARE(bar.Value(), 8192);  // grabbing the button does not move it
        QCOMPARE(scroll.count(), 0);
        QVERIFY(bar.IsDragging());
        DragTo(&bar, grab + QPoint(100, 20));
        const int expected = bar.GetPixelPositionFromValue(8192) + 100;
        QCOMPARE(bar.GetPixelPositionFromValue(bar.Value()), expected);
        QCOMPARE(scroll.count(), 1);
        DragTo(&bar, grab + QPoint(100, 25));  // vertical wobble: same value, no Scroll
        QCOMPARE(scroll.count(), 1);
        DragTo(&bar, QPoint(-500, 15));  // beyond the left end
        QCOMPARE(bar.Value(), 0);
        QCOMPARE(scroll.count(), 2);
        Release(&bar, QPoint(-500, 15));
        QVERIFY(!bar.IsDragging());
        HoverTo(&bar, QPoint(600, 15));  // moves after the release do nothing
        QCOMPARE(bar.Value(), 0);
        QCOMPARE(scroll.count(), 2);
    }

    void pressAndReleaseOnButtonDoesNotScroll() {
        CustomTrackBar bar;
        SetUpFocus(bar);
        bar.SetValue(300);
        QSignalSpy scroll(&bar, &CustomTrackBar::Scroll);
        QSignalSpy down(&bar, &CustomTrackBar::MouseDown);
        QSignalSpy up(&bar, &CustomTrackBar::MouseUp);
        Press(&bar, ButtonCentre(bar));
        Release(&bar, ButtonCentre(bar));
        QCOMPARE(bar.Value(), 300);
        QCOMPARE(scroll.count(), 0);
        QCOMPARE(down.count(), 1);
        QCOMPARE(up.count(), 1);
        // Right button: the owner hears about it, the value stays.
        SendMouse(&bar, QEvent::MouseButtonPress, QPoint(600, 15), Qt::RightButton, Qt::RightButton);
        QCOMPARE(down.count(), 2);
        QCOMPARE(down.last().at(1).value<Qt::MouseButton>(), Qt::RightButton);
        QCOMPARE(bar.Value(), 300);
    }

    void keys_data() {
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("smallChange");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<int>("expected");
        const int std = int(CustomTrackBarKeyChangeOption::Standard);
        const int one = int(CustomTrackBarKeyChangeOption::SingleStep);
        QTest::newRow("right adds SmallChange") << std << 100 << 5 << int(Qt::Key_Right) << false << 105;
        QTest::newRow("up adds SmallChange") << std << 100 << 5 << int(Qt::Key_Up) << false << 105;
        QTest::newRow("left subtracts") << std << 100 << 5 << int(Qt::Key_Left) << false << 95;
        QTest::newRow("down subtracts") << std << 100 << 5 << int(Qt::Key_Down) << false << 95;
        QTest::newRow("left stops at 0") << std << 3 << 5 << int(Qt::Key_Left) << false << 0;
        QTest::newRow("right stops at the end") << std << 16380 << 5 << int(Qt::Key_Right) << false << 16383;
        QTest::newRow("zero step does nothing") << std << 100 << 0 << int(Qt::Key_Right) << false << 100;
        QTest::newRow("page up: 10 x SmallChange") << std << 100 << 5 << int(Qt::Key_PageUp) << false << 150;
        QTest::newRow("page down") << std << 100 << 5 << int(Qt::Key_PageDown) << false << 50;
        QTest::newRow("home") << std << 100 << 5 << int(Qt::Key_Home) << false << 0;
        QTest::newRow("end") << std << 100 << 5 << int(Qt::Key_End) << false << 16383;
        QTest::newRow("auto-repeat keeps moving") << std << 100 << 5 << int(Qt::Key_Right) << true << 105;
        QTest::newRow("single step: arrow") << one << 100 << 5 << int(Qt::Key_Right) << false << 105;
        QTest::newRow("single step: page is one step") << one << 100 << 5 << int(Qt::Key_PageUp) << false << 105;
        QTest::newRow("single step: auto-repeat ignored") << one << 100 << 5 << int(Qt::Key_Right) << true << 100;
        QTest::newRow("single step: end") << one << 100 << 5 << int(Qt::Key_End) << false << 16383;
    }
    void keys() {
        QFETCH(int, option);
        QFETCH(int, start);
        QFETCH(int, smallChange);
        QFETCH(int, key);
        QFETCH(bool, autoRepeat);
        QFETCH(int, expected);
        CustomTrackBar bar;
        SetUpFocus(bar);
        bar.SetKeyChangeOption(static_cast<CustomTrackBarKeyChangeOption>(option));
        bar.SetSmallChange(smallChange);
        bar.SetValue(start);
        QSignalSpy scroll(&bar, &CustomTrackBar::Scroll);
        SendKey(&bar, QEvent::KeyPress, key, autoRepeat);
        QCOMPARE(bar.Value(), expected);
        QCOMPARE(scroll.count(), expected != start ? 1 : 0);
    }

    void keyUpAndUnhandledKeys() {
        CustomTrackBar bar;
        SetUpFocus(bar);
        QSignalSpy keyUp(&bar, &CustomTrackBar::KeyUp);
        QSignalSpy scroll(&bar, &CustomTrackBar::Scroll);
        // A held key: repeat releases are not key-ups; the final release is.
        SendKey(&bar, QEvent::KeyPress, Qt::Key_Right, false);
        SendKey(&bar, QEvent::KeyRelease, Qt::Key_Right, true);
        SendKey(&bar, QEvent::KeyPress, Qt::Key_Right, true);
        SendKey(&bar, QEvent::KeyRelease, Qt::Key_Right, false);
        QCOMPARE(keyUp.count(), 1);
        QCOMPARE(keyUp.first().at(0).toInt(), int(Qt::Key_Right));
        QCOMPARE(bar.Value(), 2);
        QCOMPARE(scroll.count(), 2);
        // Keys the slider does not use, and navigation keys with Ctrl, Alt or
        // Meta, are left for the window's shortcuts.
        QKeyEvent other(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        QApplication::sendEvent(&bar, &other);
        QVERIFY(!other.isAccepted());
        QKeyEvent chord(QEvent::KeyPress, Qt::Key_Right, Qt::ControlModifier);
        QApplication::sendEvent(&bar, &chord);
        QVERIFY(!chord.isAccepted());
        QCOMPARE(bar.Value(), 2);
        QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
        QApplication::sendEvent(&bar, &arrow);
        QVERIFY(arrow.isAccepted());
        QCOMPARE(bar.Value(), 1);
    }

    void wheelLeftToParent() {
        CustomTrackBar bar;
        SetUpFocus(bar);
        bar.SetValue(500);
        QSignalSpy scroll(&bar, &CustomTrackBar::Scroll);
        QWheelEvent wheel(QPointF(300, 15), bar.mapToGlobal(QPointF(300, 15)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&bar, &wheel);
        QVERIFY(!wheel.isAccepted());
        QCOMPARE(bar.Value(), 500);
        QCOMPARE(scroll.count(), 0);
    }

    void disabledIgnoresUser() {
        CustomTrackBar bar;
        SetUpFocus(bar);
        bar.SetValue(500);
        bar.setEnabled(false);
        QSignalSpy scroll(&bar, &CustomTrackBar::Scroll);
        SendKey(&bar, QEvent::KeyPress, Qt::Key_Right, false);
        Press(&bar, QPoint(600, 15));
        QCOMPARE(bar.Value(), 500);
        QCOMPARE(scroll.count(), 0);
        QVERIFY(!bar.IsDragging());
        QVERIFY(!bar.IsHighlighted());
    }

    // What the window needs to place distance and f-number labels.
    void ownerLayoutQueries() {
        CustomTrackBar bar;
        SetUpFocus(bar);
        QCOMPARE(bar.GetPixelPositionFromValue(0), 19);
        QCOMPARE(bar.GetPixelPositionFromValue(16383), 711);
        QCOMPARE(bar.GetTickPixelPosition(CustomTrackBarTickPosition::Bottom), 40);
        bar.SetTickSpacing(2);
        QCOMPARE(bar.GetTickPixelPosition(CustomTrackBarTickPosition::Bottom), 32);
        bar.resize(1460, 50);  // graphics scale 2
        QCOMPARE(bar.GetPixelPositionFromValue(16383), 1441);
        QVERIFY(bar.sizeHint().height() >=
                bar.GetTickPixelPosition(CustomTrackBarTickPosition::Bottom) + bar.TickHeight());
    }

    void hoverHighlight() {
        CustomTrackBar bar;
        SetUpFocus(bar);
        bar.SetValue(8192);
        HoverTo(&bar, ButtonCentre(bar));
        QVERIFY(bar.IsHighlighted());
        HoverTo(&bar, QPoint(100, 15));
        QVERIFY(!bar.IsHighlighted());
        HoverTo(&bar, ButtonCentre(bar));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&bar, &leave);
        QVERIFY(!bar.IsHighlighted());
        bar.SetHighlightWhenHovered(false);
        HoverTo(&bar, ButtonCentre(bar));
        QVERIFY(!bar.IsHighlighted());
    }

    // Ticks land on the pixel columns the geometry gives, with nothing bleeding
    // into the neighbouring columns, at both device pixel ratios.
    void ticksCrisp_data() {
        QTest::addColumn<qreal>("dpr");
        QTest::newRow("dpr 1") << qreal(1.0);
        QTest::newRow("dpr 2") << qreal(2.0);
    }
    void ticksCrisp() {
        QFETCH(qreal, dpr);
        CustomTrackBar bar;
        SetUpFocus(bar);
        bar.SetValue(0);
        const QColor blue(0, 0, 255);
        bar.SetTickColor(blue);
        bar.SetTickColor2(Qt::red);
        bar.SetTickWidth2(2);
        bar.SetCustomTickArray2(std::vector<int>{3000});
        bar.SetTickSource(CustomTrackBarTickSource::Combined);
        const TrackBarMetrics m{730, 50, 0, 16383, QSize(38, 30), 10, 10};
        const QImage img = Render(bar, dpr);
        for (int v : {256, 4096, 16383}) {
            const QRect tick = TrackBarGeometry::TickRect(m, v, 2);
            QVERIFY2(AllPixels(img, tick, blue, dpr), qPrintable(QString("tick %1").arg(v)));
            QVERIFY(!AnyPixel(img, QRect(tick.left() - 1, tick.top(), 1, tick.height()), blue, dpr));
            QVERIFY(!AnyPixel(img, QRect(tick.right() + 1, tick.top(), 1, tick.height()), blue, dpr));
            QVERIFY(!AnyPixel(img, QRect(tick.left(), tick.top() - 1, tick.width(), 1), blue, dpr));
        }
        QVERIFY(AllPixels(img, TrackBarGeometry::TickRect(m, 3000, 2), QColor(Qt::red), dpr));
        // No tick between two frequency ticks.
        QVERIFY(!AnyPixel(img, TrackBarGeometry::TickRect(m, 384, 2), blue, dpr));

        // The second tick set belongs to source 4 only; source 3 with no array
        // leaves the tick row empty.
        bar.SetTickSource(CustomTrackBarTickSource::FromArray);
        const QImage plain = Render(bar, dpr);
        const QRect row(0, TrackBarGeometry::TickRowTop(m), 730, 10);
        QVERIFY(!AnyPixel(plain, row, blue, dpr));
        QVERIFY(!AnyPixel(plain, row, QColor(Qt::red), dpr));
    }

    // The optional images replace the drawn button in their states.
    void sliderBitmapsUsed() {
        CustomTrackBar bar;
        SetUpFocus(bar);
        bar.SetValue(8192);
        QPixmap green(38, 30);
        green.fill(QColor(0, 200, 0));
        QPixmap magenta(38, 30);
        magenta.fill(QColor(200, 0, 200));
        bar.SetHighlightedSliderBitmap(green);
        bar.SetDisabledSliderBitmap(magenta);
        const TrackBarMetrics m{730, 50, 0, 16383, QSize(38, 30), 10, 10};
        const QRect button = TrackBarGeometry::SliderButtonRect(m, 8192);

        QVERIFY(!AnyPixel(Render(bar, 1), button, QColor(0, 200, 0), 1));  // normal: drawn
        HoverTo(&bar, ButtonCentre(bar));
        QVERIFY(AllPixels(Render(bar, 2), button, QColor(0, 200, 0), 2));
        bar.setEnabled(false);
        QVERIFY(AllPixels(Render(bar, 1), button, QColor(200, 0, 200), 1));
    }

    // Generated button images: the requested logical size at the requested
    // ratio, opaque where the button is, transparent around it, one look per
    // state.
    void generatedSliderBitmaps() {
        const QPalette pal = LightPalette();
        using Look = CustomTrackBar::ButtonLook;
        const QPixmap normal = CustomTrackBar::CreateSliderBitmap(Look::Normal, QSize(38, 30), pal, 2.0);
        QCOMPARE(normal.size(), QSize(76, 60));
        QCOMPARE(normal.devicePixelRatio(), 2.0);
        QCOMPARE(normal.deviceIndependentSize(), QSizeF(38, 30));
        const QImage img = normal.toImage();
        QCOMPARE(qAlpha(img.pixel(32, 20)), 255);  // body, beside the grip line
        QCOMPARE(qAlpha(img.pixel(2, 2)), 0);      // corner outside the body
        const QImage highlighted =
            CustomTrackBar::CreateSliderBitmap(Look::Highlighted, QSize(38, 30), pal, 2.0).toImage();
        const QImage disabled = CustomTrackBar::CreateSliderBitmap(Look::Disabled, QSize(38, 30), pal, 2.0).toImage();
        QVERIFY(highlighted != img);
        QVERIFY(disabled != img);
        QVERIFY(disabled != highlighted);
    }

    // Drawn from the palette: in light and dark themes the groove, ticks and
    // button stand out from the window colour, and the disabled button looks
    // different from the enabled one.
    void paletteAware_data() {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light") << LightPalette();
        QTest::newRow("dark") << DarkPalette();
    }
    void paletteAware() {
        QFETCH(QPalette, palette);
        CustomTrackBar bar;
        SetUpFocus(bar);
        bar.setPalette(palette);
        bar.SetValue(0);
        const TrackBarMetrics m{730, 50, 0, 16383, QSize(38, 30), 10, 10};
        const QImage img = Render(bar, 1);
        const QColor window = palette.color(QPalette::Window);
        auto contrast = [&](QPoint p) { return qAbs(qGray(img.pixel(p)) - qGray(window.rgb())); };
        const QRect groove = TrackBarGeometry::GrooveRect(m, 4);
        QVERIFY(contrast(QPoint(400, groove.center().y())) >= 30);
        QVERIFY(contrast(TrackBarGeometry::TickRect(m, 8192, 2).center()) >= 60);
        const QRect button = TrackBarGeometry::SliderButtonRect(m, 0);
        const QPoint edge(bar.GetPixelPositionFromValue(0) - 7, 15);  // left outline of the button's body
        QVERIFY(contrast(edge) >= 30);
        bar.setEnabled(false);
        QVERIFY(Render(bar, 1).copy(button) != img.copy(button));
    }
};

QTEST_MAIN(TestTrackBar)
#include "test_trackbar.moc"
