/*
 * Turns adapter or file lines into a scale a slider can draw, and turns slider positions back into
 * distances. DistanceStopCollector gathers stops with raw encoder counts; ScaleStopsToSlider then
 * converts them once, and only after that can LabelStops run, because its gap test is in slider
 * units. The labelled flag it sets steers what follows: tick values, the choice of neighbours when
 * interpolating, and which stops are stored. The stored form keeps positions in whatever unit they
 * have when saved. Outside the collector, the functions share no state beyond the vector passed to
 * them.
 */
#include "lens/focusscalerules.h"

#include <cstdint>

#include "device/commands.h"

namespace {

// The stored numbers are obscured so that a settings file does not show the
// scale in the clear: a fixed offset is added and the sum exclusive-ored with
// a fixed mask, each number with its own pair. Arithmetic is modulo 2^32, so
// every int comes back as it went in.
constexpr std::uint32_t kDistanceOffset = 0x3A7D;
constexpr std::uint32_t kDistanceMask = 0x5C93;
constexpr std::uint32_t kPositionOffset = 0x1E4B;
constexpr std::uint32_t kPositionMask = 0x6D2F;

constexpr float kFeetPerMetre = 3.2808f;

std::uint32_t Obscure(int value, std::uint32_t offset, std::uint32_t mask) {
    // For a distance of 100 (0x64): 0x64 + 0x3A7D = 0x3AE1, and exclusive-or with 0x5C93 gives
    // 0x6672. Reveal must undo the steps in reverse order, mask first and then offset.
    return (static_cast<std::uint32_t>(value) + offset) ^ mask;
}
int Reveal(std::uint32_t stored, std::uint32_t offset, std::uint32_t mask) {
    return static_cast<int>((stored ^ mask) - offset);
}

std::optional<std::uint32_t> Hex32(QStringView text) {
    // Eight hex digits are exactly 32 bits, so a longer text could not fit the result.
    if (text.isEmpty() || text.size() > 8) return std::nullopt;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    // toUInt takes a sign and a "0x"; a stored entry has neither.
    for (QChar c : text)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return std::nullopt;
    if (!ok) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

void DistanceStopCollector::Start() {
    m_gathering = true;
    m_stops.clear();
}

DistanceStopCollector::Result DistanceStopCollector::Feed(std::string_view line) { return Take(line, false); }

DistanceStopCollector::Result DistanceStopCollector::FeedFileLine(const QString& line) {
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    // The text before the first colon is replaced by the device prefix, so a line without a colon
    // has nothing to parse and leaves the collection as it was.
    if (colon < 0) return {};
    const std::string asDeviceLine = std::string(commands::kDistanceStopPrefix) + line.mid(colon + 1).toStdString();
    return Take(asDeviceLine, true);
}

DistanceStopCollector::Result DistanceStopCollector::Take(std::string_view line, bool fromFile) {
    Result r;
    const auto parts = commands::ParseDistanceStop(line);
    const bool done = parts && parts->kind == commands::DistanceStopLineParts::Kind::Done;
    if (!m_gathering) {
        // The end of a list nobody is collecting means nothing; anything else
        // is a read the adapter started on its own.
        if (done || fromFile) return r;
        // This happens before the line is known to be readable, so started can be true with any
        // outcome, Ignored included. A caller has to look at both fields.
        Start();
        r.started = true;
    }
    if (!parts) return r;
    switch (parts->kind) {
        case commands::DistanceStopLineParts::Kind::Done:
            // No stop is required before the end line, so Finished can come with an empty list;
            // ScaleStopsToSlider answers false for that.
            m_gathering = false;
            r.outcome = Outcome::Finished;
            return r;
        case commands::DistanceStopLineParts::Kind::Error:
            if (fromFile) return r;
            // Only these two codes end the collection. Any other error is reported as Ignored and
            // gathering goes on.
            if (parts->error == commands::kErrNoFocusScale) {
                m_gathering = false;
                r.outcome = Outcome::NoFocusScale;
            } else if (parts->error == commands::kErrSlowFocusScaleOnly) {
                m_gathering = false;
                r.outcome = Outcome::SlowModeOnly;
            }
            return r;
        case commands::DistanceStopLineParts::Kind::Stop:
            break;
    }
    // Once 50 stops are held, a further finite stop is Ignored but the collection stays open,
    // waiting for its end.
    if (static_cast<int>(m_stops.size()) < kMaxDistanceStops) {
        DistanceStop stop;
        stop.distance1 = parts->distance1;
        stop.distance2 = parts->distance2;
        stop.focusPosition = parts->position;
        m_stops.push_back(stop);
        r.outcome = Outcome::Collected;
    }
    // The infinity stop ends the list even when there was no room for it.
    if (parts->distance1 == kInfinityDistance && parts->distance2 == kInfinityDistance) {
        m_gathering = false;
        // Replaces Collected, so the infinity stop is reported as Finished even though it was
        // normally stored just above.
        r.outcome = Outcome::Finished;
    }
    return r;
}

std::optional<long long> FocusRangeMaximum(const QString& focusRange) {
    const auto range = commands::ParseFocusRange(focusRange.toStdString());
    if (!range || !range->fmax) return std::nullopt;
    return *range->fmax;
}

bool ScaleStopsToSlider(std::vector<DistanceStop>& stops, long long fmax) {
    if (stops.empty()) return false;
    // Read before the loop, which overwrites the first stop's position with 0.
    const long long p0 = stops.front().focusPosition;
    const long long range = fmax - p0;
    // A range the first stop does not lie below gives no usable scale (and
    // a negative one would turn the scale around).
    if (range <= 0) return false;
    // With a first stop at 200 and fmax 1200, a stop at 700 becomes 500 * 16383 / 1000 = 8191. The
    // product needs long long: differences above about 131,080 counts would overflow a 32-bit int.
    for (DistanceStop& s : stops) s.focusPosition = static_cast<int>((s.focusPosition - p0) * 16383 / range);
    return true;
}

QString DistanceLabelText(int distanceCm, bool metric) {
    if (distanceCm == kInfinityDistance) return QStringLiteral("\u221E");
    // Fewer decimals are shown as the value grows, and feet and metres switch at different points:
    // 100 cm gives "1.00" in metres and "3.28" in feet.
    const float v = metric ? distanceCm / 100.0f : distanceCm * kFeetPerMetre / 100.0f;
    int decimals = 0;
    if (v <= 1.0f)
        decimals = 2;
    else if (v <= 5.0f)
        decimals = metric ? 1 : 2;
    else if (v <= 9.99f)
        decimals = 1;
    else if (v <= 99.9f)
        decimals = metric ? 1 : 0;
    return QString::number(v, 'f', decimals);
}

void LabelStops(std::vector<DistanceStop>& stops, bool metric) {
    for (std::size_t i = 0; i < stops.size(); ++i) {
        DistanceStop& s = stops[i];
        s.text = DistanceLabelText(s.distance2, metric);
        s.labelled = true;
        // The previous stop has already been decided, so its flag and text are final here. Only
        // that direct neighbour is compared, and an unlabelled one has no text to repeat.
        if (i > 0 && stops[i - 1].labelled && stops[i - 1].text == s.text) s.labelled = false;
        if (i == 1 && s.focusPosition - stops[0].focusPosition < kMinSecondStopGap) s.labelled = false;
        if (!s.labelled) s.text.clear();
    }
}

void RelabelStops(std::vector<DistanceStop>& stops, bool metric) {
    // The infinity sign is the same in both units, so that stop keeps its text.
    for (DistanceStop& s : stops)
        if (s.labelled && !s.IsInfinity()) s.text = DistanceLabelText(s.distance2, metric);
}

std::vector<int> DistanceTickArray(const std::vector<DistanceStop>& stops) {
    std::vector<int> ticks;
    ticks.reserve(stops.size());
    // The entry stays in place for an unlabelled stop, so tick indexes match stop indexes.
    for (const DistanceStop& s : stops) ticks.push_back(s.labelled ? s.focusPosition : 0);
    return ticks;
}

float DistanceFromPosition(const std::vector<DistanceStop>& stops, int position) {
    if (stops.empty()) return 0;
    const int n = static_cast<int>(stops.size());
    // Has to come before the search: it guarantees that the last stop, the fallback for b, lies
    // above the position.
    if (position >= stops.back().focusPosition) return -1;

    int a = 0;
    // Takes the last labelled stop at or below the position; the loop for b then takes the first
    // labelled one at or above it. A position exactly on a stop makes that stop a, so the fraction
    // is 0 and its own distance comes back.
    for (int i = 0; i < n; ++i)
        if (stops[i].labelled && stops[i].focusPosition <= position) a = i;
    int b = n - 1;
    for (int i = a + 1; i < n; ++i)
        if (stops[i].labelled && stops[i].focusPosition >= position) {
            b = i;
            break;
        }

    const float dA = static_cast<float>(stops[a].distance2);
    // With 200 cm at 8000 and infinity at 16000, dB is 20000, so position 12000 reads 200 + 0.5 *
    // 19800 = 10100 cm.
    const float dB = stops[b].IsInfinity() ? 100.0f * dA : static_cast<float>(stops[b].distance2);
    if (position <= stops[0].focusPosition) return static_cast<float>(stops[0].distance2);
    const int posA = stops[a].focusPosition, posB = stops[b].focusPosition;
    if (posA == posB) return 0;
    return dA + static_cast<float>(position - posA) / static_cast<float>(posB - posA) * (dB - dA);
}

DistanceReadout MakeDistanceReadout(float distanceCm, bool metric) {
    // The exact float comparison works because DistanceFromPosition returns -1 as a literal, not
    // as a computed value.
    if (distanceCm == -1.0f) return {true, QStringLiteral("\u221E")};
    const float v = metric ? distanceCm : distanceCm * kFeetPerMetre;
    // v is in hundredths of the unit, so the limits lie at 1, 10 and 100 units and keep about
    // three significant digits: 72.5 cm gives "0.725m", or v = 237.86 and "2.38ft".
    const int decimals = v < 100 ? 3 : v < 1000 ? 2 : v < 10000 ? 1 : 0;
    return {false, QString::number(v / 100.0f, 'f', decimals) + (metric ? QStringLiteral("m") : QStringLiteral("ft"))};
}

QString FocusScaleKey(const QString& lensName) { return QStringLiteral("User:>") + lensName + QStringLiteral("<"); }

QString LensNameWithoutMaker(const QString& lensName) {
    QString name = lensName;
    return name.remove(QStringLiteral("Canon "));
}

QString SerializeDistanceStop(const DistanceStop& stop) {
    if (!stop.labelled) return {};
    const QString distance =
        QStringLiteral("%1").arg(Obscure(stop.distance2, kDistanceOffset, kDistanceMask), 8, 16, QLatin1Char('0'));
    const QString position =
        QStringLiteral("%1").arg(Obscure(stop.focusPosition, kPositionOffset, kPositionMask), 4, 16, QLatin1Char('0'));
    // A stop of 100 cm at position 0 becomes "00006672.7364".
    return (distance + QLatin1Char('.') + position).toUpper();
}

std::optional<DistanceStop> DeserializeDistanceStop(QStringView entry) {
    const qsizetype dot = entry.indexOf(QLatin1Char('.'));
    if (dot < 0) return std::nullopt;
    const auto distance = Hex32(entry.left(dot));
    const auto position = Hex32(entry.mid(dot + 1));
    if (!distance || !position) return std::nullopt;
    DistanceStop stop;
    stop.distance2 = Reveal(*distance, kDistanceOffset, kDistanceMask);
    // The first distance is not stored. Copying the second keeps both fields at infinity for an
    // infinity stop.
    stop.distance1 = stop.distance2;
    stop.focusPosition = Reveal(*position, kPositionOffset, kPositionMask);
    // Only labelled stops are ever stored, so the flag is implied. The text stays empty until
    // LabelStops fills it; RelabelStops would leave infinity blank.
    stop.labelled = true;
    return stop;
}

QString SerializeFocusScale(const std::vector<DistanceStop>& stops) {
    QString value;
    // The colon is added for an unlabelled stop too, leaving an empty entry that reading skips, so
    // such stops do not come back.
    for (const DistanceStop& s : stops) value += SerializeDistanceStop(s) + QLatin1Char(':');
    return value;
}

std::vector<DistanceStop> DeserializeFocusScale(const QString& value) {
    std::vector<DistanceStop> stops;
    // Splitting an empty value still yields one empty entry, so removing the last one is valid for
    // any input.
    QStringList entries = value.split(QLatin1Char(':'));
    // What follows the last ":" is not an entry.
    entries.removeLast();
    for (const QString& e : entries) {
        if (static_cast<int>(stops.size()) >= kMaxDistanceStops) break;
        const auto stop = DeserializeDistanceStop(e);
        if (!stop || stop->distance2 == 0) continue;
        stops.push_back(*stop);
    }
    return stops;
}
