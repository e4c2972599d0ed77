#include "lens/focusrules.h"

#include "device/protocol.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

std::string PositionCommand(std::string_view prefix, int value) {
    return TovProtocol::PositionCommand(prefix, static_cast<unsigned>(std::clamp(value, 0, 0xffff)));
}

namespace {

std::optional<long long> FieldValue(const QStringList& fields, const QString& key) {
    for (const QString& f : fields) {
        if (!f.startsWith(key)) continue;
        bool ok = false;
        const long long v = f.mid(key.size()).toLongLong(&ok);
        if (!ok) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

// Rounds to the nearest integer, halves to the even neighbour, whatever
// rounding mode the process runs in.
double RoundHalfEven(double x) {
    const double down = std::floor(x);
    const double diff = x - down;
    if (diff < 0.5) return down;
    if (diff > 0.5) return down + 1;
    return std::fmod(down, 2.0) == 0 ? down : down + 1;
}

}  // namespace

std::optional<long long> FocusRangeCounts(const QString& focusRange) {
    const QStringList fields = focusRange.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto fmin = FieldValue(fields, QStringLiteral("fmin:"));
    const auto fmax = FieldValue(fields, QStringLiteral("fmax:"));
    if (!fmin || !fmax) return std::nullopt;
    return *fmax - *fmin;
}

FineFocusStep ComputeFineFocusStep(const QString& stepText, const QString& focusRange) {
    FineFocusStep r;
    bool ok = false;
    const double step = stepText.trimmed().toDouble(&ok);
    if (!ok) return r;  // not a number: one unit per step
    if (!(step > 0)) {
        r.correctedText = QStringLiteral("1");
        return r;
    }
    if (step > 200) {
        r.correctedText = QStringLiteral("200");
        return r;
    }
    if (focusRange.isEmpty()) {
        r.step = static_cast<int>(std::trunc(step));
        return r;
    }
    const auto range = FocusRangeCounts(focusRange);
    if (!range || *range == 0) return r;
    // At most 16383 x 200: no overflow whatever the range.
    r.step = static_cast<int>(RoundHalfEven(static_cast<double>(kFocusMaximum) / static_cast<double>(*range) * step));
    return r;
}

std::optional<int> ParseFocusReport(std::string_view line) {
    if (line.size() < 3) return std::nullopt;
    const QString text = QString::fromLatin1(line.data() + 2, static_cast<qsizetype>(line.size() - 2)).trimmed();
    bool ok = false;
    const int v = text.toInt(&ok, 16);
    if (!ok) return std::nullopt;
    return v;
}

int StepWithin(int value, long long delta, int minimum, int maximum) {
    const long long v = std::clamp<long long>(static_cast<long long>(value) + delta, minimum, maximum);
    return static_cast<int>(v);
}
