// Construction of the main window's controls. The window has a fixed size and
// its sections are stacked at designed positions, because collapsing a section
// moves every later section up by an exact number of pixels. All designed
// coordinates are at scale 1 and are multiplied by m_designScale.
#include "ui/form/mainform.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "ui/collapselayout.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/windowgeometry.h"

// The window's images are compiled into the ui library; a static library
// needs its resources registered explicitly.
int qInitResources_tovresources();

namespace TOVLensController {

namespace {

// Designed geometry (scale 1, central-widget coordinates).
constexpr int kMarginX = 8;
// Designed pixels like the other constants here. The triangle starts 3 pixels into a section and
// is 16 wide, so it ends at 19, which is also where SectionStyle starts the title. Changing the
// triangle's size or inset means changing that 19 as well.
constexpr int kSectionWidth = 764;
constexpr int kTriangleSize = 16;
// Sections follow each other with a gap of 6 pixels: the status panel ends at 4 + 166 = 170 and
// the functions start at 176, which end at 262 with the focus section at 268. A taller section
// therefore needs every later top moved by the same amount.
constexpr int kStatusTop = 4, kStatusHeight = 166;
constexpr int kFunctionsTop = 176, kFunctionsHeight = 86;
constexpr int kFocusTop = 268, kFocusHeight = 150;
constexpr int kApertureTop = 424, kApertureHeight = 124;
// The miscellaneous and the zoom section share one top. At 554 the first reaches down to 642 and
// the second to 690, so they would overlap if both were shown there; BuildZoomGroup leaves its
// section hidden.
constexpr int kLastTop = 554, kMiscHeight = 88, kZoomHeight = 136;
constexpr int kSliderX = 17;
// Boxes are 24 high and buttons 28. In rows that hold both, the boxes are set 2 pixels lower than
// the buttons, half the difference, so that their middles line up.
constexpr int kBoxHeight = 24;
constexpr int kButtonHeight = 28;

// Sections are drawn as rounded frames whose bold title sits on the top edge,
// leaving room at its left for the disclosure triangle. The rules name each
// section so that groups nested inside keep the platform's own look.
QString SectionStyle(const QString& selector) {
    // Both %1 are replaced by the same selector. The 8 pixel top margin moves the frame line down
    // to the middle of the 16 pixel triangle, and the title's window-coloured background
    // interrupts that line behind the text.
    return QStringLiteral(
               "%1 { border: 1px solid palette(mid); border-radius: 5px; margin-top: 8px; font-weight: bold; }"
               "%1::title { subcontrol-origin: margin; subcontrol-position: top left; left: 19px;"
               " top: 0px; padding: 0px 4px 0px 4px; background-color: palette(window); }")
        .arg(selector);
}

}  // namespace

// Builds the window in an order that matters: resources before the images that come from them,
// menus before the size that allows for their bar, sections before the raising and naming that
// need their widgets. The constructor calls it before CreateLensControls and the other Create
// functions, which work on these controls.
void MainForm::InitializeComponent() {
    ::qInitResources_tovresources();

    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("TOV Device Interface"));
    // The image paths start with ":/", so they are looked up in the compiled-in resources and
    // depend on the registration above. Qt picks the nearest of the three sizes for each use.
    QIcon icon;
    icon.addFile(QStringLiteral(":/tov/icon-32.png"));
    icon.addFile(QStringLiteral(":/tov/icon-64.png"));
    icon.addFile(QStringLiteral(":/tov/icon-256.png"));
    setWindowIcon(icon);
    // CustomizeWindowHint switches off the default title bar buttons, so just those listed appear:
    // minimize and close, no maximize. The last flag gives the thin fixed frame on Windows; on
    // every platform the fixed size itself comes from setFixedSize in ApplyWindowSize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    // The window scales with the screen's resolution; the device pixel ratio
    // is handled by Qt on top of this.
    double dpiScale = 1.0;
    // Without a primary screen the factor stays 1.0. Otherwise 96 dots per inch count as scale 1,
    // so 120 give 1.25.
    if (QScreen* screen = QGuiApplication::primaryScreen()) dpiScale = screen->logicalDotsPerInch() / 96.0;
    // Rounded to the nearest quarter and never below 1. For example 110 dots per inch give 1.146,
    // times 4 is 4.58, rounded 5, so the scale is 1.25; 100 dots per inch give 1.04 and end at
    // 1.0. The Build functions read this value, so it has to be settled before them.
    m_designScale = dpiScale < 1.0 ? 1.0 : std::round(dpiScale * 4.0) / 4.0;

    // Comes before ApplyWindowSize, which takes the menu bar's height hint off the content's
    // height. An empty bar could report a different height.
    BuildMenus();

    // The sections lie on one widget inside a scroll area: a window larger
    // than the screen (a large scale factor) is made to fit, and the area
    // then scrolls so that every control can still be reached.
    auto* central = new QWidget;
    central->setObjectName(QStringLiteral("centralWidget"));
    // Kept because ApplyWindowSize fixes this widget's size and KeepWindowOnScreen later reads the
    // designed size back from it.
    m_content = central;
    m_contentScroll = new QScrollArea(this);
    m_contentScroll->setObjectName(QStringLiteral("contentScrollArea"));
    m_contentScroll->setFrameShape(QFrame::NoFrame);
    // The area must leave the content's size alone. If it resized the content to its viewport, a
    // window cut down to the screen would have nothing to scroll.
    m_contentScroll->setWidgetResizable(false);
    // Not a stop of its own in the tab chain: it scrolls the control that
    // Tab reaches into view.
    m_contentScroll->setFocusPolicy(Qt::NoFocus);
    // The content was created without a parent; the scroll area takes ownership of it here, and
    // the window takes the scroll area on the next line.
    m_contentScroll->setWidget(central);
    setCentralWidget(m_contentScroll);

    // Each call places its section on the content widget. The first five also create the triangle
    // and the caption of sections 0 to 4, as children of the content and not of the section; the
    // zoom section gets neither. The order of creation is also the default Tab order.
    BuildStatusPanel(central);
    BuildFunctionsGroup(central);
    BuildFocusGroup(central);
    BuildApertureGroup(central);
    BuildMiscGroup(central);
    BuildZoomGroup(central);

    // Buttons and captions lie over their sections.
    for (QToolButton* b : {cmdCollapse0, cmdCollapse1, cmdCollapse2, cmdCollapse3, cmdCollapse4}) b->raise();
    // Has to come after all the Build calls: a sibling created later is stacked on top, so a
    // section moved up by a collapse could otherwise cover an earlier caption.
    for (QLabel* l : {lblStatus, lblFunctions, lblFocus, lblAperture, lblMisc}) l->raise();

    // The window's size is cut down to whole pixels while Scaled rounds to the nearest: at scale
    // 1.25 a length of 101 becomes 126.25 and then 126. This size includes the menu bar.
    const int w = static_cast<int>(std::trunc(kDesignedClientWidth * m_designScale));
    const int h = static_cast<int>(std::trunc(kDesignedClientHeight * m_designScale));
    ApplyWindowSize(QSize(w, h));

    // Controls made without a name get the name of their field, so that every
    // control can be found by it.
    for (const auto& [control, name] :
         std::initializer_list<std::pair<QObject*, const char*>>{{lblDetectedLens, "lblDetectedLens"},
                                                                 {lblOnPort, "lblOnPort"},
                                                                 {lblBaudRateCaption, "lblBaudRateCaption"},
                                                                 {lblHWRevCaption, "lblHWRevCaption"},
                                                                 {lblSWRevCaption, "lblSWRevCaption"},
                                                                 {lblSerialNumCaption, "lblSerialNumCaption"},
                                                                 {lblStepSize, "lblStepSize"},
                                                                 {lblDistance, "lblDistance"},
                                                                 {grpRA0, "grpRA0"},
                                                                 {rdbRA0Low, "rdbRA0Low"},
                                                                 {rdbRA0High, "rdbRA0High"},
                                                                 {rdbRA0Input, "rdbRA0Input"},
                                                                 {lblRA0StateCaption, "lblRA0StateCaption"},
                                                                 {lblRA0State, "lblRA0State"},
                                                                 {grpRA1, "grpRA1"},
                                                                 {rdbRA1Low, "rdbRA1Low"},
                                                                 {rdbRA1High, "rdbRA1High"},
                                                                 {rdbRA1Input, "rdbRA1Input"},
                                                                 {lblRA1StateCaption, "lblRA1StateCaption"},
                                                                 {lblRA1State, "lblRA1State"},
                                                                 {lblCurrentFocalLength2, "lblCurrentFocalLength2"}})
        control->setObjectName(QLatin1String(name));

    // Key presses reach the window before its controls, and clicks on the
    // read-only boxes hand the keyboard focus back (see eventFilter).
    qApp->installEventFilter(this);
}

// Takes the full client size with the menu bar in it and gives the content the part below the bar.
// The content keeps this size even when the window has to be smaller, and the scroll area makes up
// the difference. It is used for the first sizing and again by KeepWindowOnScreen.
void MainForm::ApplyWindowSize(const QSize& designed) {
    // The content keeps the designed size; the window is no larger than the
    // screen's available area leaves after its frame.
    const int menu = menuBar()->sizeHint().height();
    // With a designed height of 700 and a menu bar of 22 the content becomes 678 high.
    // KeepWindowOnScreen relies on exactly this subtraction to get the 700 back.
    m_content->setFixedSize(designed.width(), designed.height() - menu);
    QSize size = designed;
    // With no screen to measure against, the designed size is used as it is.
    if (QScreen* s = screen()) {
        // Before the window is shown its frame has no reliable size, so it counts as zero. A
        // visible window gives the real difference between the outer frame and the client area,
        // which makes a later call more exact than the first.
        const QSize frameExtra = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
        // The style's scroll bar thickness goes in as well, because a window shortened in one
        // direction gets a scroll bar that takes room from the other.
        size = FitWindowInside(designed, frameExtra, s->availableGeometry(),
                               style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    }
    // Sets the minimum and the maximum together, so the user cannot resize the window. Any later
    // change of size has to go through a fixed size again; a plain resize would have no effect.
    setFixedSize(size);
}

// PlaceWindowFromSettings calls this after moving to the stored position. It fits the size first
// and the position second, because the place that keeps the frame on the screen depends on how
// large the frame is. Without a screen neither is changed.
void MainForm::KeepWindowOnScreen() {
    QScreen* s = screen();
    if (!s) return;
    // Adds back the menu height that ApplyWindowSize took off: content 678 plus bar 22 is 700
    // again. Passing the content's size alone would make the content shorter by one menu bar at
    // each call.
    ApplyWindowSize(m_content->size() + QSize(0, menuBar()->sizeHint().height()));
    // Positions here are those of the outer frame, which is what pos() and move() use, so the
    // frame's size is passed and not the client's.
    move(PlaceFrameInside(pos(), frameGeometry().size(), s->availableGeometry()));
}

// Turns a designed rectangle into pixels, rounding the four numbers one by one with halves going
// up. At scale 1.25 the logo's 28, 14, 200, 64 become 35, 18, 250, 80. The right edge follows from
// a rounded left and a rounded width: 6 wide at 6 gives 8 + 8 = 16, although 12 times 1.25 is 15,
// so touching rectangles can be a pixel off.
static QRect Scaled(double s, int x, int y, int w, int h) {
    return QRect(static_cast<int>(std::lround(x * s)), static_cast<int>(std::lround(y * s)),
                 static_cast<int>(std::lround(w * s)), static_cast<int>(std::lround(h * s)));
}

// Makes the triangle of one section. `section` is the index into m_collapseEntries and is captured
// by value in the three handlers, so the numbers given by the Build functions must match the order
// of those entries. `top` is in designed pixels of the content widget, the parent it is given.
QToolButton* MainForm::MakeCollapseButton(QWidget* parent, int section, int top) {
    auto* b = new QToolButton(parent);
    // Just the corner of the rectangle is used; the zero width and height are placeholders, since
    // the size is fixed further down.
    b->move(Scaled(m_designScale, kMarginX + 3, top, 0, 0).topLeft());
    b->setObjectName(QStringLiteral("cmdCollapse%1").arg(section));
    b->setAutoRaise(true);
    // The window colour behind the triangle hides the section frame line.
    b->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 0px; background: palette(window); }"
                       "QToolButton:focus { border: 1px solid palette(highlight); }"));
    // Sections start open. TakeSettings later reads the stored states and updates the window to
    // them.
    b->setIcon(QIcon(QStringLiteral(":/tov/collapse_down.png")));
    const int size = static_cast<int>(std::lround(kTriangleSize * m_designScale));
    b->setIconSize(QSize(size, size));
    // The icon and the button get the same size, so the triangle fills the button and no style
    // padding makes it larger than the 16 pixels the title leaves free.
    b->setFixedSize(size, size);
    // Reached with Tab, toggled with Space like any button; a click leaves
    // the keyboard focus where it was.
    b->setFocusPolicy(Qt::TabFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(QStringLiteral("Click the disclosure triangle to open or close this section."));
    connect(b, &QToolButton::pressed, this, [this, section] { CollapseButtonMouseDown(section); });
    // Qt emits released before clicked, so after a complete click this first draws the old state
    // and the toggle connected below then runs. The bounds check matters because the buttons exist
    // from the constructor on, while the entries are created in TakeSettings.
    connect(b, &QToolButton::released, this, [this, section] {
        // A press dragged off the button ends without a click: show the state again.
        if (section < static_cast<int>(m_collapseEntries.size()) && m_collapseEntries[section].m_button)
            m_collapseEntries[section].m_button->setIcon(QIcon(m_collapseEntries[section].m_state
                                                                   ? QStringLiteral(":/tov/collapse_down.png")
                                                                   : QStringLiteral(":/tov/collapse_right.png")));
    });
    // The toggle hangs on clicked and not on pressed, so that a press dragged off the button
    // changes nothing and the Space key works as well.
    connect(b, &QToolButton::clicked, this, [this, section] { ToggleCollapseSection(section); });
    return b;
}

// Makes the caption that stands in for a collapsed section. Being a child of the content widget,
// it can stay visible while its section is hidden, but for the same reason it does not inherit the
// section's disabled state; eventFilter copies that over at each EnabledChange.
QLabel* MainForm::MakeCaptionLabel(QWidget* parent, const QString& text, const char* name, int top) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    // The text starts at 8 + 23 = 31. The triangle covers 11 to 27, which leaves 4 pixels between
    // them, and the equal height puts both on one line.
    l->setGeometry(Scaled(m_designScale, kMarginX + 23, top, 200, kTriangleSize));
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    // The caption takes the colour of selected items so that a collapsed row
    // stands out from the sections' own titles in light and dark palettes.
    l->setForegroundRole(QPalette::Link);
    // Palettes give links one colour in every state; a caption whose section
    // is disabled is drawn like any disabled text.
    QPalette palette = l->palette();
    // Replaces one entry of the label's own palette copy: the Link colour in the disabled group.
    // The enabled colour remains the palette's link colour.
    palette.setColor(QPalette::Disabled, QPalette::Link, palette.color(QPalette::Disabled, QPalette::WindowText));
    l->setPalette(palette);
    // Hidden from the start because the sections begin open and show their own titles.
    l->hide();
    return l;
}

namespace {

// `r` is in pixels, already scaled, and relative to `parent`. `align` carries the horizontal part
// alone, as the vertical centring is added here. The default sets the text against its right edge,
// next to the box it describes. No object name is given: callers set one, or InitializeComponent
// does so from its table.
QLabel* Caption(QWidget* parent, const QString& text, const QRect& r, Qt::Alignment align = Qt::AlignRight) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(r);
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

// `r` is in scaled pixels of `parent`, which owns the box. Read-only also matters to the key
// handling: eventFilter holds back a user's shortcut from a text box with the focus just when that
// box can be edited.
QLineEdit* ReadOnlyBox(QWidget* parent, const char* name, const QRect& r, const QString& tip = QString()) {
    auto* t = new QLineEdit(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setReadOnly(true);
    t->setGeometry(r);
    // In the tab chain, so that the keyboard can select and copy what it
    // shows; a click hands the focus back (MainForm::FocusStealer).
    t->setFocusPolicy(Qt::StrongFocus);
    t->setToolTip(tip);
    // Read-only boxes show on the window colour so they do not look editable.
    t->setStyleSheet(QStringLiteral("QLineEdit { background: palette(window); }"));
    return t;
}

// Connects nothing. The click handlers are added later, for example cmdUpdateFirmware's in
// CreateFirmwareUpdate and cmdFindDevice's in ResetForStartUp, so a new button does nothing until
// it is connected there too.
CustomButton* Button(QWidget* parent, const char* name, const QString& text, const QRect& r,
                     const QString& tip = QString()) {
    auto* b = new CustomButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(r);
    b->setToolTip(tip);
    return b;
}

// Makes one section's frame with its bold title. `r` is in scaled pixels of the content widget.
QGroupBox* Group(QWidget* parent, const char* name, const QString& title, const QRect& r) {
    auto* g = new QGroupBox(title, parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setGeometry(r);
    // The selector is built from the object name, for example "QGroupBox#grpFocus", so the name
    // has to be set first and must not change afterwards, or the frame rules stop matching. Naming
    // one widget also keeps the rules off the port boxes nested in the miscellaneous section.
    g->setStyleSheet(SectionStyle(QStringLiteral("QGroupBox#") + g->objectName()));
    return g;
}

// Group content keeps the normal weight; only the title is bold.
void NormalWeight(QWidget* w) {
    // Changes a copy of the widget's current font, so family and size are kept and just the weight
    // is reset. It has to run before anything that makes a single control bold again.
    QFont f = w->font();
    f.setBold(false);
    w->setFont(f);
}

// A label under a slider, in the row where the slider's callers put their
// labels (the tick row plus the tick height), centred on the pixel of `value`
// and kept inside the slider's group.
QRect UnderSlider(const CustomTrackBar* trk, int value, int width, int height) {
    const int top = trk->y() + trk->GetTickPixelPosition(CustomTrackBarTickPosition::Bottom) + trk->TickHeight();
    int left = trk->x() + trk->GetPixelPositionFromValue(value) - width / 2;
    // Without a parent the width is chosen so that the limit below equals `left` itself, and the
    // label stays where it was centred unless that is left of 0.
    const int groupWidth = trk->parentWidget() ? trk->parentWidget()->width() : left + width;
    // In a group 764 wide a label of 40 may start from 0 to 724; one centred on pixel 10 would
    // start at -10 and is moved to 0. The inner max covers a label wider than its group:
    // std::clamp requires an upper limit no lower than the lower one.
    left = std::clamp(left, 0, std::max(0, groupWidth - width));
    return QRect(left, top, width, height);
}

// A section's track bar: the look the three share, along the designed row
// at the top of the section. `height` in designed pixels.
CustomTrackBar* TrackBar(QWidget* parent, const char* name, double s, int height, int maximum, int tickFrequency,
                         int tickSpacing, const QString& tip) {
    auto* trk = new CustomTrackBar(parent);
    trk->setObjectName(QLatin1String(name));
    trk->setGeometry(Scaled(s, kSliderX, 24, kDesignedFocusSliderWidth, height));
    trk->SetMaximum(maximum);
    trk->SetTickFrequency(tickFrequency);
    trk->SetTickSpacing(tickSpacing);
    trk->SetTickHeight(10);
    trk->SetTickWidth(2);
    trk->SetTickSource(CustomTrackBarTickSource::Combined);
    // At scale 1.25 the 38 by 30 handle becomes 48 by 38, as 47.5 and 37.5 both round up.
    trk->SetSliderButtonSize(QSize(static_cast<int>(std::lround(38 * s)), static_cast<int>(std::lround(30 * s))));
    trk->SetHighlightWhenHovered(true);
    trk->setToolTip(tip);
    return trk;
}

}  // namespace

// The status section is a plain frame without a title, unlike the others. Controls placed on it
// use the panel's coordinates, while the triangle and the caption use those of the content widget.
void MainForm::BuildStatusPanel(QWidget* central) {
    const double s = m_designScale;
    pnlStatus = new QFrame(central);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    // The rule has to name the panel. QLabel is derived from QFrame, so a rule for QFrame alone
    // would draw the border around every label inside as well.
    pnlStatus->setStyleSheet(
        QStringLiteral("QFrame#pnlStatus { border: 1px solid palette(mid); border-radius: 5px; }"));
    pnlStatus->setGeometry(Scaled(s, kMarginX, kStatusTop, kSectionWidth, kStatusHeight));
    // Two pixels below the panel's top edge, where the other sections use their top itself: this
    // frame has no title margin, so its line runs along the very top.
    cmdCollapse0 = MakeCollapseButton(central, 0, kStatusTop + 2);
    lblStatus = MakeCaptionLabel(central, QStringLiteral("Status"), "lblStatus", kStatusTop + 2);

    QWidget* p = pnlStatus;
    picLogo = new QLabel(p);
    picLogo->setObjectName(QStringLiteral("picLogo"));
    picLogo->setPixmap(QPixmap(QStringLiteral(":/tov/logo.png")));
    // Stretches the image to the label's 200 by 64 designed pixels at any scale; otherwise it
    // would keep its own size and be cut off or leave a gap.
    picLogo->setScaledContents(true);
    picLogo->setGeometry(Scaled(s, 28, 14, 200, 64));

    cmdFindDevice =
        Button(p, "cmdFindDevice", QStringLiteral("Find TOV Device"), Scaled(s, 28, 94, 200, 34),
               QStringLiteral("Press to automatically scan your computer's serial ports for a compatible TOV device."));
    QFont findFont = cmdFindDevice->font();
    findFont.setBold(true);
    cmdFindDevice->setFont(findFont);

    // Captions run from 252 to 348 and boxes start at 352, with the widest ending at 752 in a
    // panel 764 wide. The rows start at 12, 42, 72 and 102: 24 for the box and 6 between them.
    const int capX = 252, capW = 96, boxX = 352;
    lblDetectedUnit = Caption(p, QStringLiteral("Detected Unit"), Scaled(s, capX, 12, capW, kBoxHeight));
    lblDetectedUnit->setObjectName(QStringLiteral("lblDetectedUnit"));
    // Takes the keyboard focus from the read-only boxes (FocusStealer) but
    // stays out of the tab chain.
    lblDetectedUnit->setFocusPolicy(Qt::NoFocus);
    txtLibraryName = ReadOnlyBox(p, "txtLibraryName", Scaled(s, boxX, 12, 400, kBoxHeight));

    lblDetectedLens = Caption(p, QStringLiteral("Detected Lens"), Scaled(s, capX, 42, capW, kBoxHeight));
    txtLensType = ReadOnlyBox(p, "txtLensType", Scaled(s, boxX, 42, 400, kBoxHeight),
                              QStringLiteral("The lens that is currently connected."));
    // Lies on the same row as txtLensType: the list covers 352 to 622 and its label 630 to 752,
    // together the width of that box. Both start hidden and would cover or overprint it when shown
    // together with it.
    cmbLenses = new QComboBox(p);
    cmbLenses->setObjectName(QStringLiteral("cmbLenses"));
    cmbLenses->setGeometry(Scaled(s, boxX, 42, 270, kBoxHeight));
    cmbLenses->setToolTip(
        QStringLiteral("The possible lenses that are connected; choose one to perform a specific collimation."));
    cmbLenses->hide();
    lblChooseLens =
        Caption(p, QStringLiteral("<--- Choose Lens"), Scaled(s, boxX + 278, 42, 122, kBoxHeight), Qt::AlignLeft);
    lblChooseLens->setObjectName(QStringLiteral("lblChooseLens"));
    lblChooseLens->setToolTip(QStringLiteral(
        "Choose a specific lens for a more accurate collimation or to save/recall distance stops for that lens."));
    lblChooseLens->hide();

    lblOnPort = Caption(p, QStringLiteral("On Port"), Scaled(s, capX, 72, capW, kBoxHeight));
    txtPort = ReadOnlyBox(p, "txtPort", Scaled(s, boxX, 72, 180, kBoxHeight));
    // The right-hand boxes of this row and the next both begin at 632 and end at 752, level with
    // the wide boxes above. Moving one of them breaks that common edge.
    lblBaudRateCaption = Caption(p, QStringLiteral("Baud Rate"), Scaled(s, 540, 72, 84, kBoxHeight));
    txtBaudRate = ReadOnlyBox(p, "txtBaudRate", Scaled(s, 632, 72, 120, kBoxHeight));

    lblHWRevCaption = Caption(p, QStringLiteral("HW Rev"), Scaled(s, capX, 102, capW, kBoxHeight));
    txtHWRev = ReadOnlyBox(p, "txtHWRev", Scaled(s, boxX, 102, 60, kBoxHeight));
    lblSWRevCaption = Caption(p, QStringLiteral("Boot SW Rev"), Scaled(s, 416, 102, 86, kBoxHeight));
    txtSWRev = ReadOnlyBox(p, "txtSWRev", Scaled(s, 508, 102, 60, kBoxHeight));
    lblSerialNumCaption = Caption(p, QStringLiteral("S/N"), Scaled(s, 572, 102, 54, kBoxHeight));
    txtSerialNum = ReadOnlyBox(p, "txtSerialNum", Scaled(s, 632, 102, 120, kBoxHeight));

    // Over the lens, port and revision rows and their captions, which say
    // nothing while no device is found; shown only for a search that failed
    // with a reason.
    lblSearchProblem = new QLabel(p);
    lblSearchProblem->setObjectName(QStringLiteral("lblSearchProblem"));
    lblSearchProblem->setWordWrap(true);
    lblSearchProblem->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets the user select the reason with the mouse and copy it.
    lblSearchProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A label is transparent by default; without the filled background the rows underneath would
    // show through the message. It lies above them because it is created after them.
    lblSearchProblem->setAutoFillBackground(true);
    lblSearchProblem->setFrameShape(QFrame::StyledPanel);
    lblSearchProblem->setMargin(4);
    // The width is 352 + 400 - 252 = 500, from the captions' left edge to the boxes' right edge.
    // From 42 the 84 pixels reach 126, exactly the bottom of the row at 102, so three rows are
    // covered and the detected unit above stays readable.
    lblSearchProblem->setGeometry(Scaled(s, capX, 42, boxX + 400 - capX, 84));
    lblSearchProblem->hide();

    // The same place, while the chain scan runs: the identity rows name the
    // first adapter, which the scan is leaving behind. "Find TOV Device"
    // is its Stop meanwhile (the scan's own button is never shown).
    lblChainScan = new QLabel(p);
    lblChainScan->setObjectName(QStringLiteral("lblChainScan"));
    lblChainScan->setWordWrap(true);
    lblChainScan->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblChainScan->setAutoFillBackground(true);
    lblChainScan->setFrameShape(QFrame::StyledPanel);
    lblChainScan->setMargin(4);
    // The same rectangle as lblSearchProblem. This label is created later, so it would be the one
    // on top if both were shown.
    lblChainScan->setGeometry(Scaled(s, capX, 42, boxX + 400 - capX, 84));
    lblChainScan->hide();

    lblDebugInfo = new QLabel(QStringLiteral("Debug File"), p);
    lblDebugInfo->setObjectName(QStringLiteral("lblDebugInfo"));
    // This font is used again for lblSettingsInfo below, so a change here alters both notices.
    QFont dbg = lblDebugInfo->font();
    dbg.setPointSize(8);
    dbg.setBold(true);
    lblDebugInfo->setFont(dbg);
    lblDebugInfo->setStyleSheet(QStringLiteral("QLabel { color: white; background: #c62828; padding: 1px 6px; }"));
    // Below the last row, which ends at 126, and inside the panel's 166. It spans 352 to 752 and
    // lblSettingsInfo 28 to 228, so both notices can be on view at once. ShowDebugLogState
    // replaces the initial text with the path of the log.
    lblDebugInfo->setGeometry(Scaled(s, boxX, 136, 400, 20));
    lblDebugInfo->hide();

    // Shown when the settings cannot be saved; the reason is its tool tip.
    lblSettingsInfo = new QLabel(QStringLiteral("Settings cannot be saved"), p);
    lblSettingsInfo->setObjectName(QStringLiteral("lblSettingsInfo"));
    lblSettingsInfo->setFont(dbg);
    // Copies the red style from the debug notice, which must have been given its style before this
    // line.
    lblSettingsInfo->setStyleSheet(lblDebugInfo->styleSheet());
    lblSettingsInfo->setGeometry(Scaled(s, 28, 136, 200, 20));
    lblSettingsInfo->hide();
}

// The buttons form an upper row; the texts, the progress bar and the confirmation button share the
// strip below it. Much of this is hidden at first and shown as the device or a running task calls
// for it.
void MainForm::BuildFunctionsGroup(QWidget* central) {
    const double s = m_designScale;
    grpFunctions = Group(central, "grpFunctions", QStringLiteral("Functions"),
                         Scaled(s, kMarginX, kFunctionsTop, kSectionWidth, kFunctionsHeight));
    cmdCollapse1 = MakeCollapseButton(central, 1, kFunctionsTop);
    lblFunctions = MakeCaptionLabel(central, QStringLiteral("Functions"), "lblFunctions", kFunctionsTop);

    QWidget* g = grpFunctions;
    const int y = 26, w = 136, gap = 10, x0 = 16;
    // Gives the place of button `i` in the row: the starts are 146 apart, so 16, 162, 308, 454 and
    // 600, and the fifth ends at 736 of the section's 764. A sixth would not fit.
    auto at = [&](int i) { return Scaled(s, x0 + i * (w + gap), y, w, kButtonHeight); };
    // The buttons that every library offers come first, so that the row
    // stays aligned while the lens buttons (shown once a lens is found) are
    // hidden.
    cmdUpdateFirmware = Button(g, "cmdUpdateFirmware", QStringLiteral("Update Firmware"), at(0),
                               QStringLiteral("Press to download new device controller firmware."));
    cmdDistanceStops = Button(g, "cmdDistanceStops", QStringLiteral("Learn Focus Scale"), at(1),
                              QStringLiteral("Press to learn the focus scale of the lens."));
    cmdSyncFocus = Button(g, "cmdSyncFocus", QStringLiteral("Sync Focus"), at(2),
                          QStringLiteral("Press to learn the current focal position of the lens."));
    cmdFocusPreset = Button(g, "cmdFocusPreset", QStringLiteral("Focus Preset"), at(3),
                            QStringLiteral("Press to learn the current focus position as the preset for this lens."));
    cmdAperturePreset = Button(g, "cmdAperturePreset", QStringLiteral("Aperture Preset"), at(4),
                               QStringLiteral("Press to set the current aperture as the preset for this lens."));
    // Created hidden: the chain scan and the collimation procedure are kept
    // but not offered on the window.
    cmdScanAllDevices = Button(g, "cmdScanAllDevices", QStringLiteral("Scan All Devices"), at(4));
    // Shares place 4 with cmdAperturePreset, as cmdCollimateLens shares place 3 with
    // cmdFocusPreset. Created later, these two would lie on top of the preset buttons if they were
    // shown.
    cmdScanAllDevices->hide();
    cmdCollimateLens = Button(
        g, "cmdCollimateLens", QStringLiteral("Collimate Lens"), at(3),
        QStringLiteral("If enabled, press to perform a lens collimation. Not all lenses are supported at this time."));
    cmdCollimateLens->hide();
    cmdCollimateLens->setEnabled(false);
    cmdConfirmation = Button(g, "cmdConfirmation", QStringLiteral("OK"), Scaled(s, 676, 56, 72, 24),
                             QStringLiteral("Press to confirm and move to the next collimation step."));
    cmdConfirmation->hide();

    lblCollimationInstructions = new QLabel(g);
    lblCollimationInstructions->setObjectName(QStringLiteral("lblCollimationInstructions"));
    lblCollimationInstructions->setGeometry(Scaled(s, 16, 60, 440, 18));
    QFont bold = lblCollimationInstructions->font();
    bold.setBold(true);
    lblCollimationInstructions->setFont(bold);
    lblCollimationInstructions->hide();

    lblDownloadText = new QLabel(g);
    lblDownloadText->setObjectName(QStringLiteral("lblDownloadText"));
    // Starts at the same point as the collimation instructions. ShowFirmwareUpdateState sets this
    // text and shows it when an upload starts, except during a command line upload, which puts its
    // own text here.
    lblDownloadText->setGeometry(Scaled(s, 16, 60, 300, 18));
    lblDownloadText->hide();
    pbarDownloadStatus = new QProgressBar(g);
    pbarDownloadStatus->setObjectName(QStringLiteral("pbarDownloadStatus"));
    // The value set here is the update's progress, from 0 to 100. QProgressBar ignores a value
    // outside its range, so the bar would then stand still.
    pbarDownloadStatus->setRange(0, 100);
    pbarDownloadStatus->setValue(0);
    pbarDownloadStatus->setTextVisible(false);
    pbarDownloadStatus->setGeometry(Scaled(s, 460, 61, 288, 16));
    pbarDownloadStatus->hide();
    // Runs after all the controls exist; one created below this loop would not be reset to normal
    // weight. Direct children are enough, and the instructions are left out because they were made
    // bold on purpose above.
    for (QWidget* c : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (c != lblCollimationInstructions) NormalWeight(c);
}

// Places the focus slider, the marks at its ends and a row of controls under it. Several positions
// are taken from the finished slider and not from designed numbers, so the slider has to be set up
// first.
void MainForm::BuildFocusGroup(QWidget* central) {
    const double s = m_designScale;
    grpFocus = Group(central, "grpFocus", QStringLiteral("Focus"),
                     Scaled(s, kMarginX, kFocusTop, kSectionWidth, kFocusHeight));
    cmdCollapse2 = MakeCollapseButton(central, 2, kFocusTop);
    lblFocus = MakeCaptionLabel(central, QStringLiteral("Focus"), "lblFocus", kFocusTop);

    QWidget* g = grpFocus;
    // The gap under the button holds the focus scale's upper row of labels
    // (15 designed pixels high), so that they stay clear of the handle.
    trkFocus = TrackBar(g, "trkFocus", s, 64, 16383, 256, static_cast<int>(std::lround(16 * s)),
                        QStringLiteral("This is the focus track bar. Drag the pointer or highlight the control and use "
                                       "the keyboard to change focus."));
    // These settings differ from what TrackBar gives the other sliders, and they follow it so that
    // they are not overwritten.
    trkFocus->SetNumTicks(25);
    trkFocus->SetTrackStyle(CustomTrackBarTrackFill::Plain);
    trkFocus->SetTrackFillColor(Qt::transparent);
    trkFocus->SetTickColor2(Qt::red);
    trkFocus->SetTickWidth2(2);

    const int endW = static_cast<int>(std::lround(20 * s)), endH = static_cast<int>(std::lround(14 * s));
    // Values 0 and Maximum() put the two marks under the ends of the range. The rectangles are
    // already in pixels, so the sizes are scaled beforehand and not passed through Scaled.
    lblMinFocus = Caption(g, QStringLiteral("0"), UnderSlider(trkFocus, 0, endW, endH), Qt::AlignHCenter);
    lblMinFocus->setObjectName(QStringLiteral("lblMinFocus"));
    lblMaxFocus =
        Caption(g, QStringLiteral("^"), UnderSlider(trkFocus, trkFocus->Maximum(), endW, endH), Qt::AlignHCenter);
    lblMaxFocus->setObjectName(QStringLiteral("lblMaxFocus"));
    lblInfinityFocusBar = new QLabel(g);
    lblInfinityFocusBar->setObjectName(QStringLiteral("lblInfinityFocusBar"));
    lblInfinityFocusBar->setStyleSheet(QStringLiteral("QLabel { background: palette(dark); }"));
    // With a width and height of zero the result is just a point: the pixel of the maximum, level
    // with the lower edge of the tick row.
    const QRect tickRow = UnderSlider(trkFocus, trkFocus->Maximum(), 0, 0);
    // UnderSlider adds one tick height to the row's top, so taking it off again puts the bar on
    // the tick row itself. It ends at the maximum: if that is at pixel 720, the bar runs from 610
    // to 720.
    lblInfinityFocusBar->setGeometry(tickRow.x() - 110, tickRow.y() - trkFocus->TickHeight(), 110,
                                     trkFocus->TickHeight());
    lblInfinityFocusBar->hide();
    // Shown while the lens's focus-mode switch is at manual (flags report).
    lblManualFocus = Caption(g, QStringLiteral("Lens is Currently in Manual Focus Mode!"), Scaled(s, 430, 4, 320, 18),
                             Qt::AlignRight);
    // The label lies at the top right of the section, level with the title and above the slider,
    // which starts at 24. It therefore takes no room from the scale.
    lblManualFocus->setObjectName(QStringLiteral("lblManualFocus"));
    lblManualFocus->setStyleSheet(QStringLiteral("QLabel { color: #c00000; font-weight: bold; }"));
    lblManualFocus->hide();

    const int row = 108;
    chkEnableFocus = new CustomCheckBox(QStringLiteral("Allow Control"), g);
    chkEnableFocus->setObjectName(QStringLiteral("chkEnableFocus"));
    chkEnableFocus->setGeometry(Scaled(s, 16, row, 124, kButtonHeight));
    chkEnableFocus->SetChecked(true);
    chkEnableFocus->setToolTip(QStringLiteral("Check this box to allow focus control from this program."));
    lblStepSize = Caption(g, QStringLiteral("Step Size"), Scaled(s, 146, row + 2, 66, kBoxHeight));
    txtFocusStep = new QLineEdit(QStringLiteral("1"), g);
    // This box can be edited, so eventFilter swallows a user's shortcut that arrives while it has
    // the focus; without that, the key's letter would also be typed into the step size.
    txtFocusStep->setObjectName(QStringLiteral("txtFocusStep"));
    txtFocusStep->setGeometry(Scaled(s, 218, row + 2, 52, kBoxHeight));
    txtFocusStep->setAlignment(Qt::AlignCenter);
    txtFocusStep->setToolTip(QStringLiteral(
        "The focus step size applied when the focus pointer is moved with the left and right arrow keys."));
    cmdLearnFocusStops =
        Button(g, "cmdLearnFocusStops", QStringLiteral("Re-Learn Stops"), Scaled(s, 286, row, 132, kButtonHeight),
               QStringLiteral("Press to re-learn the focus range. Some lenses will drift during focusing and will "
                              "require re-learning of the focus stops to make this control accurate."));
    lblDistance = Caption(g, QStringLiteral("Distance"), Scaled(s, 430, row + 2, 62, kBoxHeight));
    txtFocusDistance = ReadOnlyBox(g, "txtFocusDistance", Scaled(s, 498, row + 2, 112, kBoxHeight));
    txtFocusDistance->setAlignment(Qt::AlignCenter);
    cmdRecallFocus =
        Button(g, "cmdRecallFocus", QStringLiteral("Recall Preset"), Scaled(s, 628, row, 120, kButtonHeight),
               QStringLiteral("Press to recall the focus preset for this lens."));
    // The button takes up its place at the row's end even while hidden, so showing it moves
    // nothing else.
    cmdRecallFocus->hide();
    // Resets the weight of the controls inside the section. lblManualFocus stays bold all the
    // same, because the weight in its own style sheet takes precedence over the font set here. The
    // triangle and the caption belong to the content widget and are not touched.
    for (QWidget* c : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) NormalWeight(c);
}

// Built like the focus section: slider, labels under its two ends, then one row of controls. The
// labels start empty and get their text later.
void MainForm::BuildApertureGroup(QWidget* central) {
    const double s = m_designScale;
    grpAperture = Group(central, "grpAperture", QStringLiteral("Aperture"),
                        Scaled(s, kMarginX, kApertureTop, kSectionWidth, kApertureHeight));
    cmdCollapse3 = MakeCollapseButton(central, 3, kApertureTop);
    lblAperture = MakeCaptionLabel(central, QStringLiteral("Aperture"), "lblAperture", kApertureTop);

    QWidget* g = grpAperture;
    trkAperture = TrackBar(g, "trkAperture", s, 64, 10, 1, 2,
                           QStringLiteral("This is the aperture track bar. Drag the pointer or highlight the control "
                                          "and use the keyboard to change the aperture."));
    // Set for this slider alone. Its range of 0 to 10 has just 11 positions, against 16384 on the
    // focus slider.
    trkAperture->SetKeyChangeOption(CustomTrackBarKeyChangeOption::SingleStep);

    const int fW = static_cast<int>(std::lround(40 * s)), fH = static_cast<int>(std::lround(16 * s));
    // The label named Max belongs to value 0, the left end, and the one named Min to the slider's
    // maximum. The names follow the aperture and run against the slider's own numbers.
    lblMaxAperture = Caption(g, QString(), UnderSlider(trkAperture, 0, fW, fH), Qt::AlignHCenter);
    lblMaxAperture->setObjectName(QStringLiteral("lblMaxAperture"));
    lblMinAperture = Caption(g, QString(), UnderSlider(trkAperture, trkAperture->Maximum(), fW, fH), Qt::AlignHCenter);
    lblMinAperture->setObjectName(QStringLiteral("lblMinAperture"));

    const int row = 88;
    chkAllowAperture = new CustomCheckBox(QStringLiteral("Allow Control"), g);
    chkAllowAperture->setObjectName(QStringLiteral("chkAllowAperture"));
    chkAllowAperture->setGeometry(Scaled(s, 16, row, 124, kButtonHeight));
    chkAllowAperture->SetChecked(true);
    chkAllowAperture->setToolTip(QStringLiteral("Check this box to allow aperture control from this program."));
    cmdApertureInitialize =
        Button(g, "cmdApertureInitialize", QStringLiteral("Initialize"), Scaled(s, 150, row, 112, kButtonHeight),
               QStringLiteral(
                   "Press to initialize the aperture motor. Aperture selections cannot be made unless the motor is "
                   "initialized. Moving the aperture pointer will perform an automatic initialization if necessary."));
    cmdRecallAperture =
        Button(g, "cmdRecallAperture", QStringLiteral("Recall Preset"), Scaled(s, 274, row, 120, kButtonHeight),
               QStringLiteral("Press to recall the aperture preset for this lens."));
    cmdRecallAperture->hide();
    lblCurrentFocalLength =
        Caption(g, QStringLiteral("Current Focal Length"), Scaled(s, 420, row + 2, 140, kBoxHeight));
    lblCurrentFocalLength->setObjectName(QStringLiteral("lblCurrentFocalLength"));
    txtCurrentZoom = ReadOnlyBox(g, "txtCurrentZoom", Scaled(s, 566, row + 2, 182, kBoxHeight),
                                 QStringLiteral("The current focal length of the lens."));
    // Has to come before the bold fonts below, since it also resets the two aperture labels.
    for (QWidget* c : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) NormalWeight(c);
    QFont boldFont = lblMaxAperture->font();
    boldFont.setBold(true);
    lblMaxAperture->setFont(boldFont);
    boldFont.setPointSizeF(8.25);
    lblMinAperture->setFont(boldFont);
}

// Builds two port boxes of the same make and a check box beside them. They occupy 16 to 316, 328
// to 628 and 644 to 754, which nearly fills the 764 of the section.
void MainForm::BuildMiscGroup(QWidget* central) {
    const double s = m_designScale;
    grpMiscControls = Group(central, "grpMiscControls", QStringLiteral("Miscellaneous"),
                            Scaled(s, kMarginX, kLastTop, kSectionWidth, kMiscHeight));
    cmdCollapse4 = MakeCollapseButton(central, 4, kLastTop);
    lblMisc = MakeCaptionLabel(central, QStringLiteral("Miscellaneous"), "lblMisc", kLastTop);

    QWidget* g = grpMiscControls;
    // Creates one port's box and stores its widgets through the reference parameters into the
    // window's own members. `index` goes into the object names and tool tips, so port 1 gets
    // rdbRA1Low and a text about RA1. `x` is the designed left edge inside the section.
    auto port = [&](int index, int x, QGroupBox*& box, CustomRadioButton*& low, CustomRadioButton*& high,
                    CustomRadioButton*& input, QLabel*& caption, QLabel*& state) {
        box = new QGroupBox(
            index == 0 ? QStringLiteral("Port RA0 (Shutter Close)") : QStringLiteral("Port RA1 (Shutter Open)"), g);
        box->setObjectName(QStringLiteral("grpRA%1").arg(index));
        box->setGeometry(Scaled(s, x, 22, 300, 56));
        // Done before the box has children, because they take their font from it. That is why this
        // section needs no loop at its end, and why the state label can be made bold further down.
        NormalWeight(box);
        low = new CustomRadioButton(QStringLiteral("Low"), box);
        low->setObjectName(QStringLiteral("rdbRA%1Low").arg(index));
        low->setGeometry(Scaled(s, 10, 24, 60, 22));
        low->setToolTip(QStringLiteral("Set accessory port RA%1 to the low state.").arg(index));
        // Low is the selected choice at the start and the state label below begins with the same
        // word; the two have to be changed together.
        low->SetChecked(true);
        high = new CustomRadioButton(QStringLiteral("High"), box);
        high->setObjectName(QStringLiteral("rdbRA%1High").arg(index));
        high->setGeometry(Scaled(s, 74, 24, 60, 22));
        high->setToolTip(QStringLiteral("Set accessory port RA%1 to the high state.").arg(index));
        input = new CustomRadioButton(QStringLiteral("Input"), box);
        input->setObjectName(QStringLiteral("rdbRA%1Input").arg(index));
        input->setGeometry(Scaled(s, 138, 24, 64, 22));
        caption = Caption(box, QStringLiteral("State:"), Scaled(s, 204, 24, 44, 22));
        state = Caption(box, QStringLiteral("Low"), Scaled(s, 252, 24, 40, 22), Qt::AlignLeft);
        state->setObjectName(QStringLiteral("lblRA%1State").arg(index));
        QFont f = state->font();
        f.setBold(true);
        state->setFont(f);
    };
    // The same lambda fills both sets of members. The order of the arguments decides which button
    // becomes Low, High or Input, and the compiler cannot catch a swap because all three have one
    // type.
    port(0, 16, grpRA0, rdbRA0Low, rdbRA0High, rdbRA0Input, lblRA0StateCaption, lblRA0State);
    port(1, 328, grpRA1, rdbRA1Low, rdbRA1High, rdbRA1Input, lblRA1StateCaption, lblRA1State);
    chkMaster = new CustomCheckBox(QStringLiteral("Master Unit"), g);
    chkMaster->setObjectName(QStringLiteral("chkMaster"));
    chkMaster->setGeometry(Scaled(s, 644, 42, 110, kButtonHeight));
    chkMaster->setToolTip(QStringLiteral("Check to turn this mount to a master."));
    NormalWeight(chkMaster);
    chkMaster->hide();
}

// Uses the place of the miscellaneous section and has no triangle or caption of its own.
void MainForm::BuildZoomGroup(QWidget* central) {
    const double s = m_designScale;
    grpZoom =
        Group(central, "grpZoom", QStringLiteral("Zoom"), Scaled(s, kMarginX, kLastTop, kSectionWidth, kZoomHeight));
    // Disabling the group disables everything inside it, including controls added afterwards, so
    // nothing here reacts until the group itself is enabled.
    grpZoom->setEnabled(false);
    grpZoom->hide();

    QWidget* g = grpZoom;
    trkZoom = TrackBar(g, "trkZoom", s, 50, 65535, 1024, 10,
                       QStringLiteral("This is the zoom track bar. Drag the pointer to change zoom."));
    trkZoom->SetNumTicks(25);

    const int zW = static_cast<int>(std::lround(80 * s)), zH = static_cast<int>(std::lround(16 * s));
    // Just the y of this rectangle is used, to put the two labels in the row under the ticks.
    // Their x comes from the slider's outer edges, so they are lined up with the bar and not
    // centred on its end values.
    const QRect wide = UnderSlider(trkZoom, 0, zW, zH);
    lblWide = Caption(g, QStringLiteral("Wide"), QRect(trkZoom->x(), wide.y(), zW, zH), Qt::AlignLeft);
    lblWide->setObjectName(QStringLiteral("lblWide"));
    // QRect::right() is the last pixel inside, so 1 is added to get the edge. For a slider 700
    // wide at 17, right() is 716 and a label of 80 starts at 637 and ends at 716. The text is
    // right-aligned by Caption's default.
    lblTele = Caption(g, QStringLiteral("Tele"), QRect(trkZoom->geometry().right() + 1 - zW, wide.y(), zW, zH));
    lblTele->setObjectName(QStringLiteral("lblTele"));

    // The row ends at 128 inside the section's 136. It starts higher than the focus section's 108
    // because this slider is 50 high and not 64.
    const int row = 100;
    chkAllowZoom = new CustomCheckBox(QStringLiteral("Allow Control"), g);
    chkAllowZoom->setObjectName(QStringLiteral("chkAllowZoom"));
    chkAllowZoom->setGeometry(Scaled(s, 16, row, 124, kButtonHeight));
    chkAllowZoom->SetChecked(true);
    lblCurrentFocalLength2 =
        Caption(g, QStringLiteral("Current Focal Length"), Scaled(s, 420, row + 2, 140, kBoxHeight));
    txtCurrentZoom2 = ReadOnlyBox(g, "txtCurrentZoom2", Scaled(s, 566, row + 2, 182, kBoxHeight),
                                  QStringLiteral("The current focal length of the lens."));
    // As in the focus section, the loop must remain the last step so that it reaches every control
    // made above.
    for (QWidget* c : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) NormalWeight(c);
}

}  // namespace TOVLensController
