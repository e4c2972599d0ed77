#pragma once
// The simulated lens behind the adapter: its optical and mechanical model
// (focal range, iris, focus encoder, power zoom, focus scale, accessory
// ports, flags word) and every lens command and lens report the adapter
// speaks. It owns no file descriptor and no clock: the dispatcher passes
// the time in (monotonic microseconds) and sends the lines it gets back,
// each followed by a CR.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/commands.h"

// One printed distance on the lens's focus scale.
struct SimFocusStop {
    int distanceCm = 0;  // 65535 = infinity
    int encoder = 0;     // raw focus encoder count of the mark
};

struct SimLensSpec {
    std::string name;  // display name, as in the lens list
    int focalMinMm = 50;
    int focalMaxMm = 50;     // equal to focalMinMm for a prime
    double widestF = 1.8;    // widest f-number at the short end
    double widestFTele = 0;  // widest f-number at the long end; 0 = constant
    double narrowestF = 22;  // at the short end; on a variable-aperture zoom the
                             // narrowest stop shifts with the widest one
    int apertureSteps = 0;   // quarter-stop steps; 0 = derived from the f-numbers
    int focusMin = 0;        // focus encoder limits (counts)
    int focusMax = 8000;
    bool powerZoom = false;                // zoom can be driven ("zh")
    bool hasFocusScale = true;             // false: "\rds1" answers "$:ERR25"
    bool slowScaleOnly = false;            // true: "\rds1" answers "$:ERR26"
    int closestFocusCm = 45;               // used to generate a scale when none is given
    std::vector<SimFocusStop> focusScale;  // empty with hasFocusScale: generated
    uint16_t lensId = 0x1234;              // answered through the "gu"/"x2" exchange
};

class SimLens {
public:
    SimLens();

    // A prime, a zoom, a power zoom and a lens without a focus scale.
    static std::vector<SimLensSpec> BuiltInLenses();
    // Built-in lens by (case-insensitive) name or by a distinctive part of it
    // such as "prime", "zoom", "powerzoom", "noscale".
    static std::optional<SimLensSpec> BuiltInLens(const std::string& name);
    // A lens picked from a lens list file: the first line whose display name
    // contains `name` (case-insensitive). Focal range and widest aperture come
    // from the name; the rest from optional sim keys in the parameter text
    // (see sim/README.md) or from defaults fitting the focal range.
    static std::optional<SimLensSpec> FromLensList(const std::string& listPath, const std::string& name);
    static std::optional<SimLensSpec> FromLensListLine(const std::string& line);
    // What a "--lens" argument names: a built-in lens, else a lens of the list
    // at listPath (may be empty), else a lens described in the lens-list line
    // form, e.g. "My 35-70mm f/3.5-4.5::fn:22 fr:6000 pz:1".
    static std::optional<SimLensSpec> Resolve(const std::string& arg, const std::string& listPath);
    // Fills derived fields (aperture steps, generated focus scale) and clamps
    // nonsense; Attach calls it.
    static SimLensSpec Normalized(SimLensSpec lensSpec);

    // Lens attach and removal: "Lens Connected" / "Lens Disconnected".
    void Attach(const SimLensSpec& lensSpec, int64_t nowUs, std::vector<std::string>& out);
    void Detach(int64_t nowUs, std::vector<std::string>& out);
    bool Attached() const { return m_attached; }
    const SimLensSpec& LensSpec() const { return m_spec; }

    // Manual-focus switch of the lens (flags bit 20 hex); reported as "#:".
    void SetManualFocus(bool on, int64_t nowUs, std::vector<std::string>& out);
    // Replaces the whole flags word while set (fault injection); reported as "#:".
    void SetFlagsOverride(std::optional<uint32_t> flags, int64_t nowUs, std::vector<std::string>& out);
    // The user turning the focus or zoom ring by hand (slider units 0..16383,
    // zoom 0..65535); reported like a move.
    void SetFocusByHand(int position, int64_t nowUs, std::vector<std::string>& out);
    void SetZoomByHand(int position, int64_t nowUs, std::vector<std::string>& out);
    // Lens communication failure: lens queries answer "ERR3".
    void SetLensError(bool on) { m_lensError = on; }
    // "ls" answers in the report's form, "@:" before the status text.
    void SetStatusAnswerPrefixed(bool on) { m_statusAnswerPrefixed = on; }

    // cmd: the command text with leading CRs removed and no final CR.
    // Returns false when it is not a lens command (out untouched).
    bool HandleCommand(const std::string& cmd, int64_t nowUs, std::vector<std::string>& out);
    // Runs moves, learning and focus-scale output up to nowUs; appends reports,
    // "DONE:LA" and "$:" lines that became due.
    void Tick(int64_t nowUs, std::vector<std::string>& out);
    // Earliest time at which Tick has something to do; -1 when idle.
    int64_t NextWakeUs() const;

    // State, for tests and the control interface.
    uint32_t Flags() const;
    int FocusPosition() const { return m_focusPos; }  // slider units
    int IrisEighths() const { return m_iris; }        // eighth stops from widest
    int ZoomPosition() const { return m_zoomPos; }
    bool ReportingOn() const { return m_reporting; }
    int ReportSelection() const { return m_reportMask; }
    int ApertureSpeed() const { return m_apertureSpeed; }
    bool MasterMode() const { return m_master; }
    bool FocusLearned() const { return m_learned; }

    // Report selection bits of "\rsm".
    static constexpr int kReportFocus = 1;     // "%:"
    static constexpr int kReportAperture = 4;  // "&:"
    static constexpr int kReportLens = 8;      // "@:"
    static constexpr int kReportFlags = 16;    // "#:"

    // Flags word bits (the command layer's).
    static constexpr uint32_t kFlagRA0Input = commands::kFlagRA0Input;
    static constexpr uint32_t kFlagRA1Input = commands::kFlagRA1Input;
    static constexpr uint32_t kFlagRA0High = commands::kFlagRA0High;
    static constexpr uint32_t kFlagRA1High = commands::kFlagRA1High;
    static constexpr uint32_t kFlagManualFocus = commands::kFlagManualFocus;
    static constexpr uint32_t kFlagMaster = commands::kFlagMaster;
    static constexpr uint32_t kFlagPowerZoom = commands::kFlagPowerZoom;

    // Answers to the lens commands' error cases (the ones the program acts on,
    // lens communication, no lens and lens busy, are the command layer's).
    static constexpr int kErrBadArgument = 8;    // malformed or out-of-range argument
    static constexpr int kErrCheckDigit = 9;     // "eh"/"zh" check digit wrong
    static constexpr int kErrIrisNotReady = 23;  // iris not initialised ("in" first)
    static constexpr int kErrNoPowerZoom = 24;   // zoom cannot be driven
    static constexpr int kErrBadResponse = 10;   // "x2" without a challenge or with a wrong response

    // Timings (microseconds) of the model.
    static constexpr int64_t kWakeUpUs = 150'000;        // after attach, lens queries answer ERR22
    static int64_t LearnDurationUs(int focusCounts);     // "la": grows with the focus range
    static constexpr int64_t kLearnCurrentUs = 120'000;  // "la3"
    static constexpr int64_t kScaleLineUs = 15'000;      // between "$:" lines
    static constexpr int64_t kZoomReportUs = 100'000;    // "@:" at most this often while zooming

private:
    struct Move {
        bool active = false;
        int from = 0, to = 0;
        int64_t startUs = 0, endUs = 0;
    };

    void Advance(int64_t nowUs, std::vector<std::string>& out);
    bool HandleLensQuery(const std::string& cmd, int64_t nowUs, std::vector<std::string>& out);
    std::string Err(int code) const;
    // 0 when lens queries can be answered, else the error code to answer.
    int LensNotReady(int64_t nowUs) const;
    void ChangeFlags(uint32_t before, std::vector<std::string>& out) const;
    void Report(int bit, const std::string& line, std::vector<std::string>& out) const;
    void ReportFlags(std::vector<std::string>& out) const;
    void ReportAll(std::vector<std::string>& out, bool selectedOnly) const;
    std::string StatusText() const;      // "70mm,f28,24,f220"
    std::string FocusRangeText() const;  // "fmin:.. fmax:.. current:.."
    int FocalNow() const;
    int EncoderFromSlider(int pos) const;
    void StartMove(Move& m, int from, int to, int64_t durationUs, int64_t nowUs);
    int MovePosition(const Move& m, int64_t nowUs) const;

    SimLensSpec m_spec;
    bool m_attached = false;
    int64_t m_attachUs = 0;
    bool m_lensError = false;
    bool m_manualFocus = false;
    bool m_statusAnswerPrefixed = false;
    std::optional<uint32_t> m_flagsOverride;

    // Focus.
    bool m_learned = false;
    int m_focusPos = 0;  // slider units, where the lens is now (or was when the move began)
    Move m_focusMove;
    int64_t m_learnDoneUs = -1;  // "la"/"la3" completion
    // Iris.
    bool m_irisReady = false;
    int m_iris = 0;
    Move m_irisMove;
    int m_apertureSpeed = 2;
    // Zoom.
    int m_zoomPos = 0;
    Move m_zoomMove;
    std::string m_lastStatus;  // last "@:" text reported or answered
    int64_t m_lastStatusReportUs = -1;
    // Focus-scale output.
    std::vector<std::string> m_scaleLines;
    std::size_t m_scaleNext = 0;
    int64_t m_scaleNextUs = -1;
    // Challenge of the last "gu".
    std::optional<uint16_t> m_challenge;
    // Accessory ports: 0 low, 1 high, 2 input; input level.
    int m_port[2] = {0, 0};
    bool m_inputLevel[2] = {true, true};
    bool m_master = false;
    // Reporting.
    bool m_reporting = false;
    int m_reportMask = 0;
};
