// The focus scale's and the presets' window side: their wiring to the
// window, the questions they ask, and drawing their state (distance labels, ticks, the
// infinity bar, the read-out, the preset marks and buttons). The work is
// FocusScaleControl's and PresetControl's (lens/focusscale.h, lens/presets.h).

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>

#include <cmath>

#include "core/appcore.h"

#include "lens/aperturecontrol.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/presets.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"
#include "ui/distancelabel.h"
#include "ui/distancelabelgeometry.h"
#include "ui/form/mainform.h"
#include "ui/largestatusview.h"

namespace TOVLensController {

namespace {

// A preset mark's top lies this far (designed pixels) above its slider's top.
constexpr int kPresetMarkAbove = 9;
// Side of the focus mark's square box in designed pixels; the scaled value is truncated, so a
// window scale of 1.5 gives 22.
constexpr int kFocusPresetMarkSize = 15;
// Height handed to each distance label, in designed pixels: 18 at a window scale of 1.25.
constexpr int kDistanceLabelHeight = 15;
// Ticks every this many focus units while no scale is drawn.
constexpr int kPlainFocusTickFrequency = 256;

}  // namespace

// ---------------------------------------------------------------- questions

bool MainForm::ConfirmReplaceStoredScale() {
    // Runs its own event loop until answered. Escape or closing the box counts as Cancel, so only
    // Ok returns true.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Focus Scale Already Stored"),
                    QStringLiteral("You already have focus scale information for this lens stored in your "
                                   "preferences. Do you want to write the new focus scale?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("focusScaleOverwriteBox"));
    return box.exec() == QMessageBox::Ok;
}

// ---------------------------------------------------------------- wiring

void MainForm::CreateFocusScaleAndPresets() {
    // Needs the core with both controls in place, and must run once: a second call would connect
    // everything again, and one click would then act twice. The lambdas copy the two pointers, so
    // they stay usable after this function returns as long as the controls exist.
    FocusScaleControl* scale = &m_core->FocusScale();
    PresetControl* presets = &m_core->Presets();
    connect(scale, &FocusScaleControl::ScaleChanged, this, [this] { DoDistanceStopsGUI(); });
    connect(scale, &FocusScaleControl::ReadoutChanged, this, [this] { ShowDistanceReadout(); });
    // The failure is passed on as a plain int, which ShowFocusScaleError casts back to the enum.
    connect(scale, &FocusScaleControl::Failed, this,
            [this](FocusScaleControl::Failure f) { ShowFocusScaleError(static_cast<int>(f)); });
    connect(presets, &PresetControl::StateChanged, this, [this] { ShowPresets(); });
    connect(cmdDistanceStops, &CustomButton::Click, this, [scale] { scale->LearnOrCancel(); });
    connect(cmdFocusPreset, &CustomButton::Click, this, [presets] { presets->StoreFocus(); });
    connect(cmdAperturePreset, &CustomButton::Click, this, [presets] { presets->StoreAperture(); });
    connect(cmdRecallFocus, &CustomButton::Click, this, [presets] { presets->RecallFocus(); });
    connect(cmdRecallAperture, &CustomButton::Click, this, [presets] { presets->RecallAperture(); });
}

// The unit choice may have changed: the scale is drawn again in the current units.
void MainForm::RedoDistanceLabels() { m_core->FocusScale().SetUnits(m_core->Settings().applied.metricUnits); }

// ---------------------------------------------------------------- drawing

void MainForm::DoDistanceStopsGUI() {
    // Draws the scale from scratch on each change instead of updating it: the old labels go first,
    // then either the plain end labels and regular ticks come back, or labels, infinity bar and
    // ticks are built from the stops. Both ways end in RenderFocusTicks, because the tick source
    // depends on whether a scale is drawn.
    const FocusScaleState& s = m_core->FocusScale().State();
    ShowGatheringDisplay(s.gathering);

    for (QLabel* l : m_distanceLabels) delete l;
    m_distanceLabels.clear();
    lblMinFocus->setVisible(!s.drawn);
    lblMaxFocus->setVisible(!s.drawn);
    // Hidden up front, so that a scale whose layout has no infinity bar doesn't keep the previous
    // one.
    lblInfinityFocusBar->hide();
    if (!s.drawn) {
        trkFocus->SetTickFrequency(kPlainFocusTickFrequency);
        trkFocus->SetCustomTickArray(std::nullopt);
        RenderFocusTicks();
        return;
    }

    trkFocus->SetTickFrequency(0);
    const int height = static_cast<int>(kDistanceLabelHeight * m_graphicsScale);
    std::vector<DistanceLabelSpot> spots;
    // Has one entry per stop, null where the stop has no label, so index i means the same stop in
    // s.stops, spots, made and layout.labels. With stops labelled, unlabelled, labelled, made
    // holds a label, null and a label, while m_distanceLabels holds just two.
    std::vector<TOVDistanceLabel*> made(s.stops.size(), nullptr);
    for (std::size_t i = 0; i < s.stops.size(); ++i) {
        const DistanceStop& stop = s.stops[i];
        DistanceLabelSpot spot{stop.focusPosition, stop.labelled, QSize()};
        if (stop.labelled) {
            auto* l = new TOVDistanceLabel(static_cast<int>(i), grpFocus);
            l->ShowDistance(stop.text, stop.IsInfinity(), height);
            // Read only after ShowDistance has been given the text and height, as the layout works
            // with this size.
            spot.size = l->size();
            made[i] = l;
            m_distanceLabels.push_back(l);
        }
        // Unlabelled stops are added too, with an empty size; skipping them would shift the
        // indices of the layout's labels.
        spots.push_back(spot);
    }
    const DistanceScaleLayout layout =
        DistanceLabelGeometry::Layout(trkFocus->Metrics(), trkFocus->pos(), spots, m_graphicsScale);
    for (std::size_t i = 0; i < made.size(); ++i) {
        // A label the layout gives no rectangle is neither placed nor shown here, but it stays in
        // m_distanceLabels and is freed at the next redraw.
        if (!made[i] || !layout.labels[i]) continue;
        made[i]->setGeometry(*layout.labels[i]);
        made[i]->show();
        made[i]->raise();
    }
    if (layout.infinityBar) {
        lblInfinityFocusBar->setGeometry(*layout.infinityBar);
        lblInfinityFocusBar->show();
        lblInfinityFocusBar->raise();
    }
    trkFocus->SetCustomTickArray(DistanceTickArray(s.stops));
    RenderFocusTicks();
}

void MainForm::ShowGatheringDisplay(bool gathering) {
    // DoDistanceStopsGUI calls this on every redraw, so only a real change may pass. The flag is
    // set before the work below, so a call that leads back here with the same value returns at
    // once.
    if (gathering == m_gatheringShown) return;
    m_gatheringShown = gathering;
    if (gathering) {
        lblCollimationInstructions->setAlignment(Qt::AlignCenter);
        lblCollimationInstructions->setText(QStringLiteral("Learning Focus Scale..."));
        lblCollimationInstructions->show();
        // No end is known: the bar runs as a busy indicator.
        pbarDownloadStatus->setRange(0, 0);
        pbarDownloadStatus->show();
        cmdDistanceStops->setText(QStringLiteral("Cancel Learning"));
        m_core->Presets().HideButtons();
    } else {
        lblCollimationInstructions->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        lblCollimationInstructions->clear();
        pbarDownloadStatus->hide();
        // Back to a real range: left at 0 to 0, the bar would still run as a busy indicator when
        // next shown.
        pbarDownloadStatus->setRange(0, 100);
        cmdDistanceStops->setText(QStringLiteral("Learn Focus Scale"));
        m_core->Presets().ShowButtons();
        m_core->Presets().RefreshFocus();
        m_core->Presets().RefreshAperture();
    }
}

// Any failure other than NoFocusScale gets the text about fast stop collection. The call returns
// only once the box is closed.
void MainForm::ShowFocusScaleError(int failure) {
    const QString text = static_cast<FocusScaleControl::Failure>(failure) == FocusScaleControl::Failure::NoFocusScale
                             ? QStringLiteral("This lens does not report a focus scale.")
                             : QStringLiteral(
                                   "This lens does not work well in fast stop collection mode; try "
                                   "normal mode.");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Focus Scale Error"), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("focusScaleErrorBox"));
    box.exec();
}

void MainForm::ShowDistanceReadout() {
    // m_readoutFormShown is empty before the first read-out, so that one always sets the font.
    // After that, going from a number to infinity sets 14.75 points, and further infinity
    // read-outs leave the font alone.
    const DistanceReadout& r = m_core->FocusScale().Readout().readout;
    // The font changes only when the read-out changes between infinity and
    // a number, not on every focus move.
    if (!m_readoutFormShown || *m_readoutFormShown != r.infinity) {
        m_readoutFormShown = r.infinity;
        QFont f = txtFocusDistance->font();
        f.setPointSizeF(r.infinity ? 14.75 : 8.25);
        txtFocusDistance->setFont(f);
    }
    // The large window may have been opened since the last change of form:
    // its font follows the form it shows.
    if (m_largeStatusView) {
        QFont big = m_largeStatusView->lblFocusDistance->font();
        const int points = r.infinity ? 80 : 48;
        // Infinity is shown at 80 points and not bold, a number at 48 and bold, so bold() being
        // equal to r.infinity means the weight belongs to the other form.
        if (big.pointSize() != points || big.bold() == r.infinity) {
            big.setPointSize(points);
            big.setBold(!r.infinity);
            m_largeStatusView->lblFocusDistance->setFont(big);
        }
    }
    txtFocusDistance->setText(r.text);
    if (m_largeStatusView) m_largeStatusView->SetFocusDistance(r.text);
}

// Brings two independent states together, the drawn scale and the focus preset, and so is called
// when either is drawn again. The preset goes alone into the second tick array; the first array
// and the frequency are left as DoDistanceStopsGUI set them. A preset selects Combined whether or
// not a scale is drawn; without one, a drawn scale selects FromArray and no scale ByFrequency.
void MainForm::RenderFocusTicks() {
    const std::optional<int> preset = m_core->Presets().State().focus;
    trkFocus->SetCustomTickArray2(preset ? std::optional<std::vector<int>>(std::vector<int>{*preset}) : std::nullopt);
    if (preset)
        trkFocus->SetTickSource(CustomTrackBarTickSource::Combined);
    else
        trkFocus->SetTickSource(m_core->FocusScale().State().drawn ? CustomTrackBarTickSource::FromArray
                                                                   : CustomTrackBarTickSource::ByFrequency);
}

namespace {

// The red "v" over a slider that marks a preset; made while one exists.
QLabel* PresetMark(QLabel* mark, CustomTrackBar* trk, int position, const QString& name, const QString& tip,
                   std::optional<QSize> size, double scale) {
    // The mark pointer is passed by value, so the caller has to store the returned one, or the
    // next call would make a second mark. Name and tip are used only on creation; later calls just
    // size and move the mark. It shares the slider's parent, so trk->pos() is in the same
    // coordinates as its geometry.
    if (!mark) {
        mark = new QLabel(QStringLiteral("v"), trk->parentWidget());
        mark->setObjectName(name);
        mark->setToolTip(tip);
        // The sign at the top of its box: above the handle, not under it.
        mark->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        mark->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
        QFont f = mark->font();
        f.setPointSizeF(8);
        f.setBold(true);
        mark->setFont(f);
    }
    mark->adjustSize();
    // The focus mark is given a fixed square; the aperture mark passes no size and keeps the one
    // adjustSize has just fitted to its text.
    const QSize s = size.value_or(mark->size());
    const int above = static_cast<int>(kPresetMarkAbove * scale);
    // The last argument is the part of the box below the slider's top: for the focus mark 15 - 9 =
    // 6 at scale 1, and 22 - 13 = 9 at scale 1.5, both values truncated first.
    mark->setGeometry(DistanceLabelGeometry::PresetMark(trk->Metrics(), trk->pos(), position, s, s.height() - above));
    mark->show();
    // Drawn over the slider's top edge.
    mark->raise();
    return mark;
}

}  // namespace

void MainForm::ShowPresets() {
    const PresetState& p = m_core->Presets().State();
    // The casts give the buttons one common pointer type, which the braced list needs.
    for (QWidget* b : {static_cast<QWidget*>(cmdSyncFocus), static_cast<QWidget*>(cmdFocusPreset),
                       static_cast<QWidget*>(cmdAperturePreset), static_cast<QWidget*>(cmdRecallFocus),
                       static_cast<QWidget*>(cmdRecallAperture)})
        b->setVisible(p.buttonsShown);
    // Recalling is possible only while a preset is stored, even when the buttons are shown.
    cmdRecallFocus->setEnabled(p.focus.has_value());
    cmdRecallAperture->setEnabled(p.aperture.has_value());

    if (p.focus) {
        const int side = static_cast<int>(kFocusPresetMarkSize * m_graphicsScale);
        m_focusPresetTickMark =
            PresetMark(m_focusPresetTickMark, trkFocus, *p.focus, QStringLiteral("focus preset"),
                       QStringLiteral("This is the location of your focus preset"), QSize(side, side), m_graphicsScale);
    } else {
        delete m_focusPresetTickMark;
        // Cleared after the delete, so that PresetMark makes a new mark for the next preset
        // instead of using a freed one.
        m_focusPresetTickMark = nullptr;
    }
    // Setting or clearing the focus preset also changes the slider's tick source, so the ticks
    // follow here.
    RenderFocusTicks();

    if (p.aperture) {
        m_aperturePresetTickMark =
            PresetMark(m_aperturePresetTickMark, trkAperture, *p.aperture, QStringLiteral("aperture preset"),
                       QStringLiteral("This is the location of your aperture preset"), std::nullopt, m_graphicsScale);
        trkAperture->SetTickColor2(Qt::red);
        trkAperture->SetTickWidth2(2);
        // The aperture slider's second tick array is set right here, as RenderFocusTicks deals
        // only with the focus slider.
        trkAperture->SetCustomTickArray2(std::vector<int>{*p.aperture});
        trkAperture->SetTickSource(CustomTrackBarTickSource::Combined);
    } else {
        delete m_aperturePresetTickMark;
        m_aperturePresetTickMark = nullptr;
        trkAperture->SetCustomTickArray2(std::nullopt);
    }
}

}  // namespace TOVLensController
