#include "lens/aperturecontrol.h"

#include <QLabel>

#include "device/commandchannel.h"
#include "device/commands.h"
#include "lens/aperturerules.h"
#include "lens/lenscontrolhost.h"
#include "ui/aperturelabelgeometry.h"
#include "ui/customcontrols.h"
#include "ui/customtrackbar.h"

namespace {

// Libraries from this revision on send every slider move at once; older ones
// only get the final position on release.
constexpr int kImmediateApertureRevision = 18;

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

ApertureControl::ApertureControl(CommandChannel& channel, LensControlHost& host, Widgets widgets, double scale)
    : m_channel(channel), m_host(host), m_w(widgets), m_scale(scale) {}

ApertureControl::~ApertureControl() = default;

void ApertureControl::Reset() {
    m_s = State{};
    m_throttle = 0;
}

void ApertureControl::Update() {
    if (m_host.DeviceConnected() && m_host.LensError() && !m_host.DetectingLens()) m_host.DetectLens();
    if (!m_host.DeviceConnected() || m_host.LensError()) return;
    if (!m_w.chkAllowAperture->Checked()) return;
    m_host.RestartBackgroundQueryStopwatch();
    if (m_s.needToInitialize) {
        m_s.needToInitialize = false;
        m_channel.SendCommand(commands::InitializeAperture(), 1000);
    }
    std::atomic<int>& throttle = m_throttle;
    if (!ApertureThrottle::MaySend(throttle.load())) return;
    const std::string command = commands::MoveAperture(m_w.trkAperture->Value());
    if (m_host.NewLibraryFeatures())
        m_channel.SendCommandWithNoResponse(command, true);
    else
        m_channel.SendCommand(command, 250);
    throttle += ApertureThrottle::kPerCommand;
}

void ApertureControl::Scroll() {
    if (m_s.disableUpdate) return;
    Highlight(m_w.trkAperture->Value());
    if (m_host.LibraryRevision() >= kImmediateApertureRevision) Update();
}

void ApertureControl::Released() {
    if (m_host.LibraryRevision() >= kImmediateApertureRevision) return;
    m_throttle.store(ApertureThrottle::kAfterRelease);
    Update();
}

void ApertureControl::AllowChanged() {
    if (m_w.chkAllowAperture->Checked()) Update();
}

void ApertureControl::Initialize() {
    if (m_host.DeviceConnected() && m_host.LensError() && !m_host.DetectingLens()) m_host.DetectLens();
    if (!m_host.DeviceConnected() || m_host.LensError()) return;
    m_host.RestartBackgroundQueryStopwatch();
    m_channel.SendCommand(commands::InitializeAperture(), 1000);
    m_w.trkAperture->SetValue(0);
    Highlight(0);
    m_s.needToInitialize = false;
}

void ApertureControl::StepBy(int delta) {
    CustomTrackBar* trk = m_w.trkAperture;
    if (delta < 0 && trk->Value() > 0) trk->SetValue(trk->Value() - 1);
    if (delta > 0 && trk->Value() < trk->Maximum()) trk->SetValue(trk->Value() + 1);
    Highlight(trk->Value());
    Update();
}

void ApertureControl::CreateLabels(int n, double narrowest) {
    if (n != m_oldNumberOfApertureStops) RemoveLabels();
    m_oldNumberOfApertureStops = n;
    m_s.lastHighlightedLabel = -1;
    RestoreMinLabel();
    if (n <= 0) return;
    const std::vector<QString> texts = ApertureLabelTexts(n, narrowest);
    if (m_labels.empty()) {
        const QFont small = LabelFont(m_w.group, 6, false);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto* l = new QLabel(texts[i], m_w.group);
            l->setObjectName(QStringLiteral("ap_label%1").arg(i));
            l->setFont(small);
            l->setAlignment(Qt::AlignCenter);
            l->show();
            m_labels.push_back(l);
        }
    } else {
        for (std::size_t i = 0; i < texts.size() && i < m_labels.size(); ++i) m_labels[i]->setText(texts[i]);
    }
    PlaceLabels();
    // Drawn over the slider, the narrowest label above them.
    for (QLabel* l : m_labels) l->raise();
    m_w.lblMinAperture->raise();
}

void ApertureControl::RemoveLabels() {
    m_oldNumberOfApertureStops = 0;
    m_s.lastHighlightedLabel = -1;
    for (QLabel* l : m_labels) delete l;
    m_labels.clear();
    RestoreMinLabel();
}

void ApertureControl::PlaceLabels() {
    std::vector<QSize> sizes;
    sizes.reserve(m_labels.size());
    for (QLabel* l : m_labels) sizes.push_back(l->sizeHint());
    const ApertureLabelRow row =
        ApertureLabelGeometry::Row(MetricsOf(m_w.trkAperture), m_w.trkAperture->pos(), m_w.group->width(), sizes,
                                   m_w.lblMinAperture->size(), m_s.lastHighlightedLabel, m_scale);
    for (std::size_t i = 0; i < m_labels.size(); ++i) m_labels[i]->setGeometry(row.labels[i]);
    m_w.lblMinAperture->move(row.minLabel.topLeft());
}

void ApertureControl::Highlight(int v) {
    m_s.selectedAperture = v;
    const int n = m_oldNumberOfApertureStops;
    if (!m_labels.empty()) {
        const QFont small = LabelFont(m_w.group, 6, false);
        const int last = m_s.lastHighlightedLabel;
        if (last < 1 || last > static_cast<int>(m_labels.size())) {
            for (QLabel* l : m_labels) l->setFont(small);
        } else {
            m_labels[static_cast<std::size_t>(last - 1)]->setFont(small);
        }
        m_s.lastHighlightedLabel = -1;
        if (v > 0 && v <= static_cast<int>(m_labels.size())) {
            m_labels[static_cast<std::size_t>(v - 1)]->setFont(LabelFont(m_w.group, 8, true));
            m_s.lastHighlightedLabel = v;
        }
    }
    const bool aside = !m_labels.empty() && ApertureLabelGeometry::MinLabelStepsAside(n, v);
    if (aside) {
        m_w.lblMinAperture->setFont(LabelFont(m_w.group, 6, false));
        m_s.lastApertureLabelWasShrunk = true;
    } else if (m_s.lastApertureLabelWasShrunk) {
        RestoreMinLabel();
    }
    if (!m_labels.empty()) PlaceLabels();
    m_host.ShowLargeStatusAperture(QStringLiteral("f/") + CurrentApertureString());
}

void ApertureControl::RestoreMinLabel() {
    m_s.lastApertureLabelWasShrunk = false;
    m_w.lblMinAperture->setFont(LabelFont(m_w.group, 8.25, true));
    const ApertureLabelRow row =
        ApertureLabelGeometry::Row(MetricsOf(m_w.trkAperture), m_w.trkAperture->pos(), m_w.group->width(), {},
                                   m_w.lblMinAperture->size(), -1, m_scale);
    m_w.lblMinAperture->move(row.minLabel.topLeft());
}

QString ApertureControl::CurrentApertureString() const {
    const int s = m_s.selectedAperture;
    const int n = m_oldNumberOfApertureStops;
    if (s == n) return m_w.lblMinAperture->text();
    if (s >= 1 && s < n && s <= static_cast<int>(m_labels.size()))
        return m_labels[static_cast<std::size_t>(s - 1)]->text();
    if (s == 0) return m_w.lblMaxAperture->text();
    return QString();
}

void ApertureControl::HandleReport(std::string_view line) {
    const std::optional<ApertureReport> report = ParseApertureReport(line);
    if (!report) return;
    // Moving the slider here must not send the position back.
    const bool was = m_s.disableUpdate;
    m_s.disableUpdate = true;
    m_w.trkAperture->SetValue(report->position);
    m_s.disableUpdate = was;
    Highlight(report->position);
    m_s.needToInitialize = !report->initialised;
}
