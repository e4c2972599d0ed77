// The Help menu's report items: a report window per item, fed from the core
// through the window's view of it.
#include <QString>

#include "app/settings.h"
#include "core/appcore.h"
#include "device/commandchannel.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/focusscale.h"
#include "lens/lensrules.h"
#include "lens/lenssession.h"
#include "report/lensdata.h"
#include "report/systeminfo.h"
#include "ui/form/mainform.h"
#include "ui/reportsubmitter.h"
#include "update/versionrules.h"

namespace TOVLensController {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The lens data read's neighbours: the poll and the focus range.
class LensDataWiring : public report::LensDataHost {
public:
    explicit LensDataWiring(AppCore& core) : c(core) {}
    void HoldOffBackgroundQueries() override {
        if (c.Lens()) c.Lens()->HoldOffBackgroundQueries();
    }
    void RestartBackgroundQueries() override {
        if (c.Lens()) c.Lens()->RestartBackgroundQueries();
    }
    void ClaimLearnComplete() override { c.Focus().ClaimLearnComplete(); }
    void ReleaseLearnComplete() override { c.Focus().ReleaseLearnComplete(); }
    QString ReadFocusRange() override {
        c.Focus().GetFocusRange();
        return c.Focus().FocusRange();
    }
    void Log(const std::string& text, int level) override { c.Log(text, level); }

private:
    AppCore& c;
};

class ReportWiring : public ReportHost {
public:
    explicit ReportWiring(AppCore& core) : c(core) {}

    QString AppVersion() override { return Q(GetApplicationVersion()); }
    report::DeviceTexts DeviceTexts() override {
        const DeviceIdentity id = c.Device().Identity();
        return {Q(id.libraryText), Q(id.hwRev), Q(id.bootloaderRev), Q(id.serialNumber)};
    }
    QString GatherLensData() override {
        const DeviceIdentity id = c.Device().Identity();
        report::LensDataInput input;
        report::LensPresence presence = report::LensPresence::Connected;
        if (!c.Device().Connected())
            presence = report::LensPresence::NoDevice;
        else if (!c.Lens() || !c.Lens()->LensConnected())
            presence = report::LensPresence::NoLens;
        if (presence == report::LensPresence::Connected) {
            LensDataWiring host(c);
            input.reading = report::ReadLensData(c.Channel(), host);
            input.selectedLens = Q(c.Lens()->CurrentLensName());
            const FocusScaleState& scale = c.FocusScale().State();
            input.metric = scale.metric;
            if (scale.drawn)
                for (const DistanceStop& stop : scale.stops)
                    input.stops.push_back({stop.labelled, stop.IsInfinity(), stop.text, stop.focusPosition});
        }
        return report::LensDataSection(presence, input, Q(id.serialNumber));
    }
    QString SystemInformation() override { return report::GatherSystemInformation(); }
    QStringList LensListLines() override {
        QStringList lines;
        if (const auto read = ReadLensListLines(c.LensListPath()))
            for (const std::string& line : *read) lines.append(Q(line));
        return lines;
    }
    SettingsDictionary Settings() override { return c.Settings().dictionary; }
    void ChangeSetting(const QString& key, const QString& value) override { c.ChangeSetting(key, value); }
    void Log(const QString& line, int level) override { c.Log(line.toStdString(), level); }

private:
    AppCore& c;
};

}  // namespace

void MainForm::submitReportToolStripMenuItem_Click(int reportType) {
    const QString lensName = m_core->Lens() ? Q(m_core->Lens()->CurrentLensName()) : QString();
    auto* window = new ReportSubmitter(std::make_unique<ReportWiring>(*m_core), reportType, lensName, this);
    window->setWindowIcon(windowIcon());
    window->show();
}

}  // namespace TOVLensController
