/*
 * Turns the integers of the command layer into f-numbers, slider positions and label texts, and
 * judges whether a lens reading is bad. The functions keep no state; only Drain changes a value
 * shared between threads.
 */
#include "lens/aperturerules.h"

#include <string>

#include "device/commands.h"
#include "lens/connectionrules.h"

QString FNumberText(double f) { return QString::number(f, 'f', 1); }

std::vector<QString> ApertureLabelTexts(int n, double narrowest) {
    std::vector<QString> texts;
    const int index = GetIndexFromIris(narrowest);
    if (n < 2 || index < 0) return texts;
    // The last label must lie two indices below the narrowest. For f/16 (index 72) and n = 8 the
    // start is 58, and the labels take 58, 60 and so on up to 70.
    const int start = index - 2 * n + 2;
    texts.reserve(static_cast<std::size_t>(n - 1));
    for (int p = 1; p <= n - 1; ++p) texts.push_back(FNumberText(GetIrisFromIndex(start + 2 * (p - 1))));
    return texts;
}

std::optional<ApertureReport> ParseApertureReport(std::string_view line) {
    const auto report = commands::ParseApertureReport(line);
    if (!report) return std::nullopt;
    // An odd eighth rounds down to the quarter stop: 7 eighths give position 3.
    return ApertureReport{report->initialised, report->eighths >> 1};
}

ApertureReading ParseApertureReading(const QString& reading) {
    const commands::ApertureFields fields = commands::ParseApertureFields(reading.toStdString());
    ApertureReading r;
    if (fields.widestTimesTen) r.widest = *fields.widestTimesTen / 10.0;
    r.steps = fields.steps;
    if (fields.narrowestTimesTen) r.narrowest = *fields.narrowestTimesTen / 10.0;
    return r;
}

bool IsBadLensReading(const QString& aperture, const QString& focal) {
    const std::string a = aperture.toStdString();
    const std::string f = focal.toStdString();
    const int focalError = TOVLensController::GetErrorCode(f);
    return TOVLensController::GetErrorCode(a) == commands::kErrLensComm || focalError == commands::kErrLensComm ||
           focalError == commands::kErrNoLens || f == commands::kStatusUnknown ||
           a.find(commands::kLensWord) != std::string::npos;
}

void ApertureThrottle::Drain(std::atomic<int>& level) {
    int now = level.load();
    // A failed exchange reloads `now`, so a command counted in between is not lost as it would be
    // with a plain store. A level of 40 drops to 25, one of 10 to 0.
    while (!level.compare_exchange_weak(now, AfterTick(now))) {}
}
