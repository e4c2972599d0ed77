#pragma once
// Rules of the main window's device connection that need neither a widget nor
// a port: reading device answers and search results, the status texts built
// from them, and which library features the window offers for an identified
// adapter. MainForm's connection code is thin glue around these.
#include "device/commands.h"

#include <optional>
#include <string>
#include <string_view>

#include "device/searchresult.h"

namespace TOVLensController {

// Status texts of the "Detected Unit" box.
inline constexpr std::string_view kLookingText = "Looking...";
inline constexpr std::string_view kLookingAttemptText = "Looking... Attempt #";
inline constexpr std::string_view kLegacyDevicePrefix = "Unsupported legacy device on port ";
inline constexpr std::string_view kNoDeviceFoundText = "No TOV Device Found";
// Why the search failed when the device went away while it was identified.
inline constexpr std::string_view kLostDuringIdentificationReason = "Device lost during identification";
// Why it failed when the device answered the search and then nothing more.
inline constexpr std::string_view kStoppedAnsweringReason = "Device stopped answering during identification";
inline constexpr std::string_view kPerformingActionsText = "Please wait, performing requested actions...";
inline constexpr std::string_view kStayingInBootloaderText = "No Valid Library Found - Staying In Bootloader";
inline constexpr std::string_view kCommunicationsErrorText = "Communications Error!";
inline constexpr std::string_view kLostCommunicationsText = "Lost Communications with Device!";

// Result texts of a device search run from the window.
inline constexpr std::string_view kAlreadyDetectingResult = "Error - already in detecting lens controller";
inline constexpr std::string_view kDeviceNotDetectedResult = "Error - device not detected";

// Window titles.
inline constexpr std::string_view kWindowTitle = "TOV Device Interface";

// Library thresholds: spontaneous reporting and the focus scale came with 18,
// the accessory-port master mode with 19y.
inline constexpr std::string_view kNewFeaturesLibrary = "18";
inline constexpr std::string_view kMasterModeLibrary = "19y";

// Bootloaders of the newer hardware platform start at revision 50.
inline constexpr int kNewPlatformBootloaderRevision = 50;
// A library's version answer carries its version as one number, read as the
// library comparison reads a single number: 100 and above stand for 2.0 and
// later, the dotted versions that only the newer platform's libraries have
// (v2.13 answers 113; the older platform's v18 answers 18).
inline constexpr int kNewPlatformLibraryNumber = 100;

// The platform of the adapter that answered a search with `versionAnswer`,
// before it is identified: true for the newer one. A bootloader by its
// revision, a library by its version number; anything unreadable counts as
// the older platform.
bool NewPlatformFromVersionAnswer(std::string_view versionAnswer);

// The number after the first "ERR" of a device answer (device/commands.h).
using commands::GetErrorCode;

// The library name without its version word: every word of the library text
// but the last, joined with single blanks ("" for a single word).
std::string LibraryBaseName(std::string_view libraryText);

// The letters of the library's version word: the last word without its first
// character, stripped of leading and trailing decimal digits ("" when there is
// no such word).
std::string LibraryLetterVersion(std::string_view libraryText);

// Aperture speed as the library takes it: below 1 becomes 1, and the fastest
// setting (10 and above) is sent as 50, the library's own top speed.
int LibraryApertureSpeed(int aperture_speed);

// Text before / after the first colon of a "port:baud" text. Without a colon
// the port is the whole text and the baud rate is empty.
std::string PortFromPortBaud(std::string_view text);
std::string BaudFromPortBaud(std::string_view text);

// What a search result text means to the window (ReadSearchResult's reading).
enum class SearchOutcome {
    None,        // nothing answered
    LegacyOnly,  // only a legacy adapter answered
    Error,       // no search ran
    Found        // port ":" baud
};
SearchOutcome ClassifySearchResult(std::string_view result);

// "No TOV Device Found", followed by the search's detail in brackets when the
// result carries one ("None: On Port ttyUSB0" gives
// "No TOV Device Found   ( On Port ttyUSB0 )").
std::string NoDeviceFoundText(const SearchResult& result);
// The same for a result text: the detail is whatever follows its first colon.
std::string NoDeviceFoundText(std::string_view searchResult);

// The whole of a "No TOV Device Found" text with its detail, for a box that
// wraps, where the one-line box shows only its start; a refused permission
// gets the command that fixes it. None for any other unit text (a found
// device, a search under way, no detail).
std::optional<std::string> SearchProblemText(std::string_view unitText);

std::string FoundDeviceTitle(std::string_view port, std::string_view baud);

// What the window does for an identified adapter. Fields left empty keep
// whatever the window had before: an adapter staying in its bootloader
// changes neither the library features nor the library-dependent buttons.
struct UnitFeatureDecision {
    bool libraryRuns = false;    // enable the miscellaneous controls, detect the lens
    bool libraryValid = false;   // it runs and is not the "no valid library" answer (ERR17)
    std::string libraryBoxText;  // text for "Detected Unit"
    bool newPlatform = false;
    bool showZoom = false;
    std::optional<bool> enableNewLibraryFeatures;
    std::optional<bool> showDistanceStops;  // "Learn Focus Scale"
    std::optional<bool> showMaster;         // master-mode check box
};

// The device connection as the device session publishes it. The window
// derives from it which of its controls that talk to the adapter are usable
// (DeviceControlsFor); the session itself never switches a widget.
struct ConnectionState {
    enum class Phase {
        NoDevice,   // before the first search, or the last one found nothing
        Searching,  // a search runs
        Connected,  // an adapter answered the search (identified once `identified` says so)
        Lost,       // the adapter went away or stopped answering; the engine watches for it
        LinkError,  // the port failed; the user searches again
        Scanning,   // the chain scan runs
    };
    Phase phase = Phase::NoDevice;
    bool identified = false;   // identification has ended for the adapter connected
    bool libraryRuns = false;  // ... and found its library running
    // "Learn Focus Scale" and the master-mode check box shown; unset until an
    // identification decided it (the window keeps what it has).
    std::optional<bool> distanceStopsShown;
    std::optional<bool> masterShown;
    // A library update has quieted the lens controls (the core's part).
    bool lensControlsQuiet = false;

    bool operator==(const ConnectionState&) const = default;
};

// Which of the window's device controls a connection state leaves usable.
// Other states can switch them off on top (an upload, a collimation); only
// the connection switches them on.
struct DeviceControls {
    bool functions = false;       // the functions section
    bool misc = false;            // the miscellaneous (accessory ports) section
    bool deviceMenus = false;     // "Configure Device..." and "Test Lens Controller..."
    bool scanAllDevices = false;  // the chain scan's button (also its Stop)
    bool findDevice = true;       // "Find TOV Device"
    bool zoom = false;            // the zoom section (its own state decides further)

    bool operator==(const DeviceControls&) const = default;
};
DeviceControls DeviceControlsFor(const ConnectionState& state);

// `no_library` is the identification's verdict (recovery mode always gives
// it), `swrev` the bootloader revision text, `library_text` the library's
// answer to the name query (only looked at when a library runs).
UnitFeatureDecision DecideUnitFeatures(bool no_library, std::string_view swrev, std::string_view library_text);

}  // namespace TOVLensController
