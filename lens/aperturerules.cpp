#include "lens/aperturerules.h"

#include <QStringList>

#include <string>

#include "device/commands.h"
#include "lens/connectionrules.h"

QString FNumberText(double f) { return QString::number(f, 'f', 1); }

std::vector<QString> ApertureLabelTexts(int n, double narrowest) {
    std::vector<QString> texts;
    const int index = GetIndexFromIris(narrowest);
    if (n < 2 || index < 0) return texts;
    const int start = index - 2 * n + 2;
    texts.reserve(static_cast<std::size_t>(n - 1));
    for (int p = 1; p <= n - 1; ++p) texts.push_back(FNumberText(GetIrisFromIndex(start + 2 * (p - 1))));
    return texts;
}

std::optional<ApertureReport> ParseApertureReport(std::string_view line) {
    const auto report = commands::ParseApertureReport(line);
    if (!report) return std::nullopt;
    return ApertureReport{report->initialised, report->eighths >> 1};
}

ApertureReading ParseApertureReading(const QString& reading) {
    ApertureReading r;
    const qsizetype first = reading.indexOf(QLatin1Char(','));
    if (first < 0) return r;
    bool ok = false;
    const double widest = reading.mid(1, first - 1).toDouble(&ok);
    if (!ok) return r;
    r.widest = widest / 10.0;
    const qsizetype second = reading.indexOf(QLatin1Char(','), first + 1);
    if (second < 0) return r;
    const int steps = reading.mid(first + 1, second - first - 1).toInt(&ok);
    if (!ok) return r;
    r.steps = steps;
    const double narrowest = reading.mid(second + 2).toDouble(&ok);
    if (!ok) return r;
    r.narrowest = narrowest / 10.0;
    return r;
}

bool IsBadLensReading(const QString& aperture, const QString& focal) {
    const std::string a = aperture.toStdString();
    const std::string f = focal.toStdString();
    const int focalError = TOVLensController::GetErrorCode(f);
    return TOVLensController::GetErrorCode(a) == 3 || focalError == 3 || focalError == 21 ||
           focal == QLatin1String("0") || aperture.contains(QLatin1String("Lens"));
}

void ApertureThrottle::Drain(std::atomic<int>& level) {
    int now = level.load();
    while (!level.compare_exchange_weak(now, AfterTick(now))) {}
}
