/*
 * Keeps one label per text of the aperture state and touches them only when the stops, maximum,
 * highlight or texts differ from the last draw. Show makes the labels anew or just changes their
 * texts, sets their fonts, then calls Place, which measures them and takes their rectangles from
 * ApertureLabelGeometry. Fonts have to be set before placing, because the sizes come from the
 * labels' size hints.
 */
#include "ui/form/lens/aperturescale.h"

#include <QLabel>

#include "ui/aperturelabelgeometry.h"
#include "ui/customtrackbar.h"

namespace TOVLensController {

namespace {

QFont LabelFont(const QWidget* group, double points, bool bold) {
    QFont f = group->font();
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

TrackBarMetrics MetricsOf(const CustomTrackBar* t) {
    TrackBarMetrics m;
    m.width = t->width();
    m.height = t->height();
    m.minimum = t->Minimum();
    m.maximum = t->Maximum();
    m.button = t->SliderButtonSize();
    m.tickSpacing = t->TickSpacing();
    m.tickHeight = t->TickHeight();
    return m;
}

}  // namespace

ApertureScale::ApertureScale(QWidget* group, CustomTrackBar* slider, QLabel* minLabel, double scale)
    : m_group(group), m_slider(slider), m_minLabel(minLabel), m_scale(scale) {}

ApertureScale::~ApertureScale() = default;  // the labels belong to the group

void ApertureScale::Show(const ApertureState& s) {
    // m_drawn lets the first call through even if the state equals the members' starting values;
    // the narrowest label still needs its font and position then.
    if (m_drawn && s.stops == m_stops && s.maximum == m_maximum && s.highlighted == m_highlighted &&
        s.labels == m_texts)
        return;
    // A changed stop count makes new labels even when the number of texts is the same.
    const bool recreate = s.labels.size() != m_labels.size() || s.stops != m_stops;
    if (recreate) {
        for (QLabel* l : m_labels) delete l;
        m_labels.clear();
        const QFont small = LabelFont(m_group, 6, false);
        for (std::size_t i = 0; i < s.labels.size(); ++i) {
            auto* l = new QLabel(s.labels[i], m_group);
            l->setObjectName(QStringLiteral("ap_label%1").arg(i));
            l->setFont(small);
            l->setAlignment(Qt::AlignCenter);
            l->show();
            m_labels.push_back(l);
        }
    } else {
        for (std::size_t i = 0; i < s.labels.size(); ++i)
            if (m_labels[i]->text() != s.labels[i]) m_labels[i]->setText(s.labels[i]);
    }
    if (!m_labels.empty()) {
        const QFont small = LabelFont(m_group, 6, false);
        const QFont large = LabelFont(m_group, 8, true);
        // Positions count from 1: a highlight of 3 enlarges m_labels[2], and 0 or -1 leaves them
        // all small.
        for (std::size_t i = 0; i < m_labels.size(); ++i)
            m_labels[i]->setFont(static_cast<int>(i) + 1 == s.highlighted ? large : small);
    }
    Place(s);
    if (recreate) {
        // Drawn over the slider, the narrowest label above them.
        for (QLabel* l : m_labels) l->raise();
        m_minLabel->raise();
    }
    m_drawn = true;
    m_stops = s.stops;
    m_maximum = s.maximum;
    m_highlighted = s.highlighted;
    m_texts = s.labels;
}

void ApertureScale::Place(const ApertureState& s) {
    std::vector<QSize> sizes;
    sizes.reserve(m_labels.size());
    for (QLabel* l : m_labels) sizes.push_back(l->sizeHint());
    // Without labels there is no size a highlighted position could refer to, so -1 is passed.
    const int highlighted = m_labels.empty() ? -1 : s.highlighted;
    const ApertureLabelRow row = ApertureLabelGeometry::Row(MetricsOf(m_slider), m_slider->pos(), m_group->width(),
                                                            sizes, m_minLabel->size(), highlighted, m_scale);
    // Counts on one rectangle for each size passed in, in the same order.
    for (std::size_t i = 0; i < m_labels.size(); ++i) m_labels[i]->setGeometry(row.labels[i]);
    // The narrowest label is drawn small while it steps aside.
    m_minLabel->setFont(row.minLabelAside ? LabelFont(m_group, 6, false) : LabelFont(m_group, 8.25, true));
    m_minLabel->move(row.minLabel.topLeft());
}

}  // namespace TOVLensController
