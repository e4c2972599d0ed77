#pragma once
// The focus scale of the attached lens: learning it from the adapter (or
// from the file given on the command line), keeping it per lens in the
// settings store, and the distance for a focus position.
//
// The controller holds no widget. Intents come in as calls; what the window
// draws goes out as values: the scale (ScaleChanged: the stops with their
// label texts, whether a scale is drawn, whether one is being learned) and
// the distance read-out (ReadoutChanged). Errors the user must see go out as
// a code (Failed); the window makes the text.
//
// The state lives on the main thread (Gathering() is read by the poll's
// tick too); the exchanges with the adapter (the read request, the focus
// range once the list is complete) are operations on the device runner, and
// the question whether to replace a stored scale is asked from there
// through the client's thread.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "lens/focusscalerules.h"

class CommandChannel;
class DeviceRunner;

// What the focus scale needs from the rest of the program besides the engine.
class FocusScaleHost {
public:
    virtual ~FocusScaleHost() = default;
    virtual bool DeviceConnected() const = 0;
    virtual bool LensError() const = 0;
    virtual bool DetectingLens() const = 0;
    virtual void DetectLens() = 0;
    // The poll stays off while the adapter reads the scale.
    virtual void HoldOffBackgroundQueries() = 0;
    virtual void RestartBackgroundQueries() = 0;
    // Asks the adapter for the lens's focus range and returns the answer;
    // device work, on the runner.
    virtual QString ReadFocusRange() = 0;
    // The focus range as read (or a scale from a file brings its own).
    virtual void SetFocusRange(const QString& focusRange) = 0;
    // The focus position last sent or reported (-1: none), the slider's now.
    virtual int LastFocusValue() const = 0;
    virtual int FocusSliderValue() const = 0;
    // The name the scale is kept under.
    virtual QString CurrentLensName() const = 0;
    // Metres (true) or feet: the units new labels are drawn in.
    virtual bool MetricUnits() const = 0;
    // A scale is stored for this lens already: true to replace it.
    virtual bool ConfirmReplaceStoredScale() = 0;
    virtual void Log(const std::string& line, int level) = 0;
};

struct FocusScaleState {
    // The stops in order, positions in slider units once drawn.
    std::vector<DistanceStop> stops;
    // The stops are on the slider (labels, ticks, infinity bar).
    bool drawn = false;
    // Stop lines are being collected.
    bool gathering = false;
    bool metric = true;
};

struct FocusReadoutState {
    int position = -1;
    // Centimetres; -1 infinity, 0 unknown.
    float distanceCm = 0;
    DistanceReadout readout;
};

class FocusScaleControl : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        NoFocusScale,  // the lens does not report one
        SlowModeOnly,  // the lens needs the adapter's normal collection mode
    };
    Q_ENUM(Failure)

    FocusScaleControl(CommandChannel& channel, DeviceRunner& runner, FocusScaleHost& host, QObject* parent = nullptr);

    const FocusScaleState& State() const { return m_s; }
    const FocusReadoutState& Readout() const { return m_readout; }
    // Any thread.
    bool Gathering() const { return m_gathering.load(); }

    // "Learn Focus Scale" and "Cancel Learning" (the same button).
    void LearnOrCancel();
    // A "$:" line of the adapter.
    void HandleStopLine(std::string_view line);
    // The poll gave up waiting for the end of the list: stop quietly, keep
    // nothing.
    void Abandon();
    // The scale from the file given on the command line, in place of the
    // adapter's; it is drawn but not stored.
    void BuildFromLines(const QStringList& lines);

    // Takes the scale off the slider and forgets it.
    void Remove();
    // Loads the scale stored for `lensName` and draws it; false when none is stored.
    bool Load(const QString& lensName);
    // The label texts in other units.
    void SetUnits(bool metric);
    // Recomputes the read-out for a focus position.
    void ShowDistanceAt(int position, bool metric);

    // Stored form, through the program's settings store.
    bool ReadLensParmsFromUserDefaults(const QString& lensName, std::vector<DistanceStop>& stops);
    void WriteLensParmsToUserDefaults(const QString& lensName, const std::vector<DistanceStop>& stops);
    float GetDistanceFromEncoderPosition(int position) const;

signals:
    void ScaleChanged(const FocusScaleState& state);
    void ReadoutChanged(const FocusReadoutState& readout);
    void Failed(FocusScaleControl::Failure failure);

private:
    void StartGathering();
    void StopGathering();
    // The list is complete: the focus range is read on the runner, then the
    // list drawn from the collected encoder counts and stored.
    void Finish();
    // On the main thread once the range is read: draws the list; true when
    // it is drawn and may be stored.
    bool DrawFinished(const QString& focusRange);
    // Draws the collected stops; false when the range gives no scale.
    bool DrawCollected(const std::optional<long long>& fmax);
    void Draw(std::vector<DistanceStop> stops);
    void EmitScale() { emit ScaleChanged(m_s); }

    CommandChannel& m_channel;
    DeviceRunner& m_runner;
    FocusScaleHost& m_host;
    DistanceStopCollector m_collector;
    FocusScaleState m_s;
    FocusReadoutState m_readout;
    std::atomic<bool> m_gathering{false};
};
