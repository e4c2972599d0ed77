#pragma once
// Rules of the focus scale (the distances printed on a lens, each at a focus
// encoder position) that need no widget and no port: collecting the stop
// lines, turning encoder counts into slider positions, the label texts and
// which stops get one, the distance for a slider position and its read-out
// text, and the stored form of a scale. Table-tested in
// tests/lens/test_focusscalerules.cpp.
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <string_view>
#include <vector>

// The adapter's distance for infinity, in centimetres.
inline constexpr int kInfinityDistance = 65535;
// A scale holds at most this many stops; the rest of a longer list is dropped.
inline constexpr int kMaxDistanceStops = 50;
// The second stop of a scale is left unlabelled when it is this close (slider
// units) to the first: their labels would sit on top of each other.
inline constexpr int kMinSecondStopGap = 60;

// One stop of a focus scale.
struct DistanceStop {
    int distance1 = 0;  // first distance field of the line; only tells the last stop
    int distance2 = 0;  // centimetres, kInfinityDistance for infinity
    // Raw encoder counts while collecting, slider units (0..16383) after.
    int focusPosition = 0;
    // Whether the scale shows a label for it, and the label's text.
    bool labelled = false;
    QString text;

    bool IsInfinity() const { return distance2 == kInfinityDistance; }
    friend bool operator==(const DistanceStop&, const DistanceStop&) = default;
};

// Collects the "$:" lines of one focus-scale read.
class DistanceStopCollector {
public:
    enum class Outcome {
        Ignored,       // nothing to do (a "DONE" while idle, a line that cannot be read)
        Collected,     // one more stop held
        Finished,      // the list is complete: the stops are ready to draw
        NoFocusScale,  // "ERR25": the lens reports no focus scale
        SlowModeOnly,  // "ERR26": the lens needs the adapter's normal collection mode
    };
    struct Result {
        // The line started a collection that the program had not asked for
        // (the adapter's own button): the old scale must go first.
        bool started = false;
        Outcome outcome = Outcome::Ignored;
    };

    void Start();
    // Stops collecting; the stops held so far stay until the next Start.
    void Stop() { m_gathering = false; }
    bool Gathering() const { return m_gathering; }
    const std::vector<DistanceStop>& Stops() const { return m_stops; }

    // One line of the adapter ("$:" ...). Errors and the end of the list stop
    // the collection.
    Result Feed(std::string_view line);
    // One line of a focus-scale file: as a device line, whatever its first
    // field says; error lines do not occur there and are ignored.
    Result FeedFileLine(const QString& line);

private:
    Result Take(std::string_view line, bool fromFile);

    bool m_gathering = false;
    std::vector<DistanceStop> m_stops;
};

// The "fmax:" field of the focus-range answer; nothing when it is missing.
std::optional<long long> FocusRangeMaximum(const QString& focusRange);

// Turns the collected encoder counts into slider positions: the first stop
// becomes 0 and `fmax` becomes 16383, truncating. False, leaving the stops
// alone, when the range from the first stop to fmax is empty or negative.
bool ScaleStopsToSlider(std::vector<DistanceStop>& stops, long long fmax);

// The label text of a distance in centimetres, in metres or feet; "∞" for
// infinity.
QString DistanceLabelText(int distanceCm, bool metric);
// Decides which stops are labelled and gives them their texts. A stop whose
// text repeats the labelled stop before it, and a second stop too close to
// the first, get none.
void LabelStops(std::vector<DistanceStop>& stops, bool metric);
// Rewrites the texts of the labelled stops in other units; which stops are
// labelled stays as it was.
void RelabelStops(std::vector<DistanceStop>& stops, bool metric);
// The slider's tick array for the scale: one entry per stop, its position
// when labelled, 0 when not.
std::vector<int> DistanceTickArray(const std::vector<DistanceStop>& stops);

// The distance at a slider position in centimetres, interpolated between the
// labelled stops around it: -1 at or beyond the last stop (infinity), 0 with
// no stops. Between the last finite stop and infinity the distance runs up to
// 100 times that stop's.
float DistanceFromPosition(const std::vector<DistanceStop>& stops, int position);

// The read-out for a distance from DistanceFromPosition.
struct DistanceReadout {
    bool infinity = false;
    QString text;  // "∞", or "0.725m" / "2.38ft"
    friend bool operator==(const DistanceReadout&, const DistanceReadout&) = default;
};
DistanceReadout MakeDistanceReadout(float distanceCm, bool metric);

// Stored form. The settings key of a lens's scale, and the same name with
// every "Canon " taken out (scales stored under the shorter name are found).
QString FocusScaleKey(const QString& lensName);
QString LensNameWithoutMaker(const QString& lensName);
// One stop: obscured distance (eight hex digits), ".", obscured position
// (four or more hex digits); an unlabelled stop stores an empty entry.
QString SerializeDistanceStop(const DistanceStop& stop);
// Nothing when the entry is empty or cannot be read.
std::optional<DistanceStop> DeserializeDistanceStop(QStringView entry);
// The whole scale: every stop's entry followed by ":".
QString SerializeFocusScale(const std::vector<DistanceStop>& stops);
// The stops of a stored scale, in order: empty, unreadable and zero-distance
// entries are skipped, and at most kMaxDistanceStops are kept.
std::vector<DistanceStop> DeserializeFocusScale(const QString& value);
