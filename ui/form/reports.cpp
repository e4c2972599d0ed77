// The Help menu's report items: a report window per item, fed from the core
// through the window's view of it.
#include <QString>

#include "app/settings.h"
#include "core/appcore.h"
#include "device/commandchannel.h"
#include "device/devicerunner.h"
#include "device/serialcomms.h"
#include "lens/devicesession.h"
#include "lens/focuscontrol.h"
#include "lens/focusrangeread.h"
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

// The lens data read's neighbours, for the read on the runner: the poll and
// the focus control are the main thread's, reached through the operation.
class LensDataWiring : public report::LensDataHost {
public:
    LensDataWiring(AppCore& core, OperationContext& ctx) : c(core), m_ctx(ctx) {}
    void HoldOffBackgroundQueries() override {
        // The closure holds the core and not `this`, because this object is a local of the
        // runner's operation. Lens() is asked only when the closure runs, so a lens session that
        // is gone by then is skipped.
        m_ctx.OnClient([core = &c] {
            if (core->Lens()) core->Lens()->HoldOffBackgroundQueries();
        });
    }
    void RestartBackgroundQueries() override {
        m_ctx.OnClient([core = &c] {
            if (core->Lens()) core->Lens()->RestartBackgroundQueries();
        });
    }
    void ClaimLearnComplete() override {
        m_ctx.OnClient([core = &c] { core->Focus().ClaimLearnComplete(); });
    }
    void ReleaseLearnComplete() override {
        m_ctx.OnClient([core = &c] { core->Focus().ReleaseLearnComplete(); });
    }
    // Read here, kept by the focus control as its own read would.
    QString ReadFocusRange() override {
        const QString range = Q(ReadFocusRangeFromLens(
            c.Channel(), [core = &c](const std::string& text, int level) { core->Log(text, level); }));
        // The text goes into the closure by value, so the focus control and the report get the
        // same range.
        m_ctx.OnClient([core = &c, range] { core->Focus().SetFocusRange(range); });
        return range;
    }
    void Log(const std::string& text, int level) override { c.Log(text, level); }

private:
    AppCore& c;
    OperationContext& m_ctx;
};

// Holds the core by reference, so the core must outlive every report window that owns one of
// these.
class ReportWiring : public ReportHost {
public:
    explicit ReportWiring(AppCore& core) : c(core) {}

    QString AppVersion() override { return Q(GetApplicationVersion()); }
    report::DeviceTexts DeviceTexts() override {
        const DeviceIdentity id = c.Device().Identity();
        // Filled by position: library text, hardware revision, bootloader revision, serial number.
        // All four are text, so a changed member order would swap them without a compile error.
        return {Q(id.libraryText), Q(id.hwRev), Q(id.bootloaderRev), Q(id.serialNumber)};
    }
    // `done` is called in one of two ways: before this returns when there is no adapter or no
    // lens, or later from the runner's completion. A caller must be ready for both.
    void GatherLensData(std::function<void(const QString& section)> done) override {
        // Taken before the exchange starts, so the section names the adapter that was there when
        // the report was asked for.
        const QString serial = Q(c.Device().Identity().serialNumber);
        report::LensPresence presence = report::LensPresence::Connected;
        // The adapter is tested first, so with neither adapter nor lens the report says NoDevice.
        if (!c.Device().Connected())
            presence = report::LensPresence::NoDevice;
        else if (!c.Lens() || !c.Lens()->LensConnected())
            presence = report::LensPresence::NoLens;
        if (presence != report::LensPresence::Connected) {
            done(report::LensDataSection(presence, {}, serial));
            return;
        }
        // The exchange runs on the adapter's runner; the section is made here
        // from its answers and what the window shows once it is back.
        c.Runner().Submit<report::LensDataReading>(
            "report lens data",
            [core = &c](OperationContext& ctx) {
                // Cancelled only as the run ends: the engine's waits give up.
                ctx.OnCancel([core] { core->Engine().RequestShutDown(); });
                LensDataWiring host(*core, ctx);
                return report::ReadLensData(core->Channel(), host);
            },
            [core = &c, serial, done = std::move(done)](report::LensDataReading reading) {
                // The lens name and the focus scale are looked up now, after the exchange, so they
                // show the window's state at this moment and not at the request.
                report::LensDataInput input;
                input.reading = std::move(reading);
                input.selectedLens = core->Lens() ? Q(core->Lens()->CurrentLensName()) : QString();
                const FocusScaleState& scale = core->FocusScale().State();
                input.metric = scale.metric;
                // A scale that has not been drawn leaves the stops empty, while the unit is still
                // passed on.
                if (scale.drawn)
                    for (const DistanceStop& stop : scale.stops)
                        input.stops.push_back({stop.labelled, stop.IsInfinity(), stop.text, stop.focusPosition});
                done(report::LensDataSection(report::LensPresence::Connected, input, serial));
            });
    }
    QString SystemInformation() override { return report::GatherSystemInformation(); }
    QStringList LensListLines() override {
        QStringList lines;
        // A list that cannot be read gives no lines, the same result as an empty one.
        if (const auto read = ReadLensListLines(c.LensListPath()))
            for (const std::string& line : *read) lines.append(Q(line));
        return lines;
    }
    // Returned by value: changing the result alters nothing in the core, so writes go through
    // ChangeSetting.
    SettingsDictionary Settings() override { return c.Settings().dictionary; }
    void ChangeSetting(const QString& key, const QString& value) override { c.ChangeSetting(key, value); }
    void Log(const QString& line, int level) override { c.Log(line.toStdString(), level); }

private:
    AppCore& c;
};

}  // namespace

// Each call makes a new window; the lens name is the one selected at that moment, or empty without
// a lens session.
void MainForm::submitReportToolStripMenuItem_Click(int reportType) {
    const QString lensName = m_core->Lens() ? Q(m_core->Lens()->CurrentLensName()) : QString();
    auto* window = new ReportSubmitter(std::make_unique<ReportWiring>(*m_core), reportType, lensName, this);
    window->setWindowIcon(windowIcon());
    window->show();
}

}  // namespace TOVLensController
