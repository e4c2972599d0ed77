// Collapsible sections: each section folds to its caption row, and every
// section below it moves up by the height it gave back.
#include "ui/form/mainform.h"

#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "ui/collapselayout.h"
#include "ui/customtrackbar.h"

namespace TOVLensController {

// Binds each section's widgets to its entry and measures its height. It can run again when the
// last section switches between miscellaneous and zoom, but every run marks all sections expanded,
// so a caller that wants folded ones sets m_state afterwards and then calls UpdateWindowItems, as
// TakeSettings does. The three arrays share one order, and that index is also the section's bit in
// m_windowState.
void MainForm::CreateCollapseEntries(bool show_zoom) {
    QLabel* labels[kSectionCount] = {lblStatus, lblFunctions, lblFocus, lblAperture, lblMisc};
    QToolButton* buttons[kSectionCount] = {cmdCollapse0, cmdCollapse1, cmdCollapse2, cmdCollapse3, cmdCollapse4};
    QWidget* groups[kSectionCount] = {pnlStatus, grpFunctions, grpFocus, grpAperture, grpMiscControls};

    // The designed positions are those of the window as built, all sections
    // expanded; later rebuilds reuse them.
    if (!m_designedPositionsRecorded) {
        // Recorded once only, because UpdateWindowItems moves these widgets: reading y() on a
        // later run would take a folded layout for the designed one.
        m_collapseEntries.assign(kSectionCount, CollapseManagerEntry{});
        for (int i = 0; i < kSectionCount; ++i) {
            CollapseManagerEntry& e = m_collapseEntries[i];
            e.m_originalFramePosition = static_cast<std::uint32_t>(groups[i]->y());
            e.m_originalButtonPosition = static_cast<std::uint32_t>(buttons[i]->y());
            e.m_originalLabelPosition = static_cast<std::uint32_t>(labels[i]->y());
        }
        m_designedPositionsRecorded = true;
    }

    for (int i = 0; i < kSectionCount; ++i) {
        CollapseManagerEntry& e = m_collapseEntries[i];
        e.m_label = labels[i];
        e.m_button = buttons[i];
        e.m_group = groups[i];
        e.m_state = true;
    }

    CollapseManagerEntry& last = m_collapseEntries[kSectionCount - 1];
    if (show_zoom) {
        // Takes the recorded position, not the group's current y(), which may already have been
        // shifted by folded sections above.
        grpZoom->move(grpMiscControls->x(), static_cast<int>(last.m_originalFramePosition));
        grpMiscControls->hide();
        lblMisc->setText(QStringLiteral("Zoom"));
        txtCurrentZoom->hide();
        lblCurrentFocalLength->hide();
        // Must come before the sizes are taken below, so that the last section is measured by the
        // zoom group's height.
        last.m_group = grpZoom;
    } else {
        // Back to the short form, for a device of the older platform found
        // after one of the newer.
        grpZoom->hide();
        lblMisc->setText(QStringLiteral("Miscellaneous"));
        txtCurrentZoom->show();
        lblCurrentFocalLength->show();
    }

    const int buttonHeight = cmdCollapse0->height();
    for (int i = 0; i < kSectionCount; ++i) {
        CollapseManagerEntry& e = m_collapseEntries[i];
        e.m_size = CollapseSectionSize(i, e.m_group->height(), buttonHeight);
    }
}

// Places everything from the recorded positions and the m_state flags, never from where the
// widgets stand now, so repeated calls do not add up shifts.
void MainForm::UpdateWindowItems(bool show_zoom) {
    // Set first, since the layout computation below takes this scale.
    m_graphicsScale = GraphicsScaleFromSliderWidth(trkFocus->width());

    std::vector<CollapseSectionGeometry> geometry;
    geometry.reserve(m_collapseEntries.size());
    for (const CollapseManagerEntry& e : m_collapseEntries)
        geometry.push_back({static_cast<int>(e.m_originalFramePosition), static_cast<int>(e.m_originalButtonPosition),
                            static_cast<int>(e.m_originalLabelPosition), e.m_size, e.m_state});
    const CollapseLayout layout = ComputeCollapseLayout(geometry, m_graphicsScale, show_zoom);

    const QIcon down(QStringLiteral(":/tov/collapse_down.png"));
    const QIcon right(QStringLiteral(":/tov/collapse_right.png"));
    for (std::size_t i = 0; i < m_collapseEntries.size(); ++i) {
        CollapseManagerEntry& e = m_collapseEntries[i];
        const CollapsePlacement& p = layout.sections[i];
        e.m_label->move(e.m_label->x(), p.labelY);
        e.m_group->move(e.m_group->x(), p.frameY);
        e.m_button->move(e.m_button->x(), p.buttonY);
        if (p.expanded) {
            e.m_label->hide();
            e.m_group->show();
            e.m_button->setIcon(down);
        } else {
            // The caption stands in for the hidden group, so it takes over the group's enabled or
            // greyed look.
            e.m_label->setEnabled(e.m_group->isEnabled());
            e.m_label->show();
            e.m_group->hide();
            e.m_button->setIcon(right);
        }
        // Keeps the button on top of its sibling widgets, so the group cannot cover it.
        e.m_button->raise();
    }
    // Replaces only the section bits and keeps the higher ones. With five sections the mask is 31:
    // a stored 69 keeps 64, and a layout state of 3 makes it 67.
    m_windowState = (m_windowState & ~std::int64_t{(1 << kSectionCount) - 1}) | layout.windowState;
    ApplyWindowSize(QSize(layout.clientWidth, layout.clientHeight));
}

void MainForm::ToggleCollapseSection(int section) {
    // Also rejects every index while the entries have not been created yet.
    if (section < 0 || section >= static_cast<int>(m_collapseEntries.size())) return;
    m_collapseEntries[section].m_state = !m_collapseEntries[section].m_state;
    UpdateWindowItems(m_showZoom);
}

void MainForm::CollapseButtonMouseDown(int section) {
    if (section < 0 || section >= static_cast<int>(m_collapseEntries.size())) return;
    // A passing look for the press: the next UpdateWindowItems puts the down or right icon back.
    m_collapseEntries[section].m_button->setIcon(QIcon(QStringLiteral(":/tov/collapse_angled.png")));
}

void MainForm::UpdateUnitLabels() {
    // Shows the last focus value again in the unit now chosen, so a change of unit alone is enough
    // reason to call this.
    m_core->FocusScale().ShowDistanceAt(m_core->Focus().LastValue(), m_core->Settings().applied.metricUnits);
}

}  // namespace TOVLensController
