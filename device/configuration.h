#pragma once
// Writing the adapter's own settings: the default baud rate it takes after a
// reset, its verbose output and its legacy command set. This holds the
// record that the "Configure Device" dialog and the command line fill, the
// result codes of the write, what the user is told about each, and how the
// window comes back afterwards. The write itself is a sequence over the
// wire session, built from these rules.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What is to be written. The dialog fills it when it closes, whichever way;
// the command line from its "v", "l" and "sb" options.
struct ConfigureFormSettings {
    int32_t baud_rate = 115200;  // to be stored as the adapter's default rate
    bool legacy_mode = false;    // the legacy command set on
    bool verbose_mode = false;   // verbose communications on
    bool canceled = false;       // the dialog was left with "Cancel"

    bool operator==(const ConfigureFormSettings&) const = default;
};

// How a write ended. The numbers are what the write returns; anything that
// is not one of them is shown as nothing.
enum class ConfigurationResult : int32_t {
    // The modes are stored in the adapter, and the new default rate when one
    // was asked for. The adapter stays in its bootloader until it is
    // identified again.
    Written = 0,
    // The adapter did not reach its bootloader: nothing was written and the
    // library still runs.
    NoBootloader = -1,
    // Another rate was asked for while the adapter is reached through its USB
    // interface, where the rate means nothing; the modes were written.
    UsbInterface = -2,
    // The adapter refused the rate ("ERR6"): the port went back to the old
    // rate and the old rate was sent again; the modes were written.
    BaudRefused = -3,
    // Another rate was asked for while the adapter is reached through its
    // Bluetooth interface; no rate was sent, the modes were written.
    BluetoothInterface = -4,
};

inline int32_t ResultCode(ConfigurationResult r) { return static_cast<int32_t>(r); }

// The rates the dialog offers, in its order, and the one it selects when the
// port runs at a rate that is not among them.
inline constexpr std::array<int32_t, 6> kConfigurableBaudRates = {9600, 19200, 38400, 57600, 115200, 230400};
inline constexpr int32_t kFallbackBaudRate = 115200;
// The index into kConfigurableBaudRates that the dialog selects for `baud`.
std::size_t BaudRateChoice(int32_t baud);

// Whether the write changes the adapter's rate at all: only a rate other
// than the one the port runs at is sent.
bool BaudChangeAsked(const ConfigureFormSettings& settings, int32_t portBaud);

// What the answer to "qp" says about the interface the adapter is reached
// through, when another rate is asked for: a "4" anywhere in it is the USB
// interface, a "0" anywhere the Bluetooth one (which wins when both are
// there, so an "ERR10" counts as Bluetooth too). Written when the rate may be
// changed, and always when no other rate is asked for.
ConfigurationResult InterfaceRefusal(std::string_view portAnswer, bool baudChangeAsked);

// Whether the adapter's answers to a rate command hold its refusal: a line
// that contains "ERR6".
bool SaysBaudRefused(const std::vector<std::string>& lines);

// What the user is told about a result: a message box with this text and
// caption; nothing for Written and for codes that are none of the above.
struct ConfigurationMessage {
    std::string_view text;
    std::string_view caption;
    bool operator==(const ConfigurationMessage&) const = default;
};
std::optional<ConfigurationMessage> ConfigurationErrorMessage(int32_t code);

// Verbose output and the legacy command set are stored for the adapter's
// next reset, but this program always talks to it with both off: the user
// is told so before they are written.
bool NeedsModeWarning(const ConfigureFormSettings& settings);
inline constexpr std::string_view kModeWarningText =
    "Verbose mode and legacy mode are not valid in this application, but will be programmed into the device and "
    "will be active after a device reset.";
inline constexpr std::string_view kModeWarningCaption = "Attention";

// The status label while the command line writes the settings, and the
// command line's result text when it made no manufacturing record.
inline constexpr std::string_view kWritingConfigurationsText = "Writing configurations...";
inline constexpr std::string_view kTestNotPerformedText = "Error - test not performed";

// How the window comes back after a write from the menu, by its result. In
// every case the lens poll then starts again at the rate the port runs at.
struct ConfigurationRecovery {
    // Nothing was written and the library still runs: only the lens is
    // detected again.
    bool detectLensOnly = false;
    // The baud box shows the rate the port now runs at (unchanged after a
    // USB refusal or a refused rate, so it is left alone then).
    bool showPortBaud = false;
    // The focus stops are learned and the aperture initialised again before
    // they are next used, and the adapter, left in its bootloader, is
    // identified again with the saved command line (which starts its
    // library).
    bool identifyAgain = false;

    bool operator==(const ConfigurationRecovery&) const = default;
};
ConfigurationRecovery RecoveryAfter(ConfigurationResult result);
