#pragma once
// Serial port names as the search list, the ports-to-ignore list and the
// port ordering use them.
//
// A port is shown by its decorated name, "<description> (<portName>)", for
// instance "FT232R USB UART (ttyUSB0)". The bare port name inside the last
// bracket pair is what gets opened: a relative name lives under /dev/, an
// absolute one is used as it is.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "<description> (<portName>)"; "Serial Port" stands in for an empty description.
std::string DecoratePortName(std::string_view description, std::string_view portName);

// The text inside the last bracket pair of a decorated name. A name without
// "(" is returned unchanged; the empty text when no ")" follows the last "(".
std::string GetPortNameFromDecoratedName(std::string_view pname);

// The decimal number that ends the bracketed port name ("... (ttyUSB10)" -> 10);
// nothing when there is none or it does not fit in 32 bits.
std::optional<int> GetPortNumberFromDecoratedName(std::string_view pname);

// The device path a bare port name is opened at: relative names are taken
// under /dev/ ("ttyUSB0" -> "/dev/ttyUSB0", "pts/3" -> "/dev/pts/3").
std::string GetPortDevicePath(std::string_view portName);

class CustomSerialPortSort {
public:
    // Orders by port number, smallest first: -1 when x comes first, 1 when y
    // does, 0 when the numbers are equal or either cannot be read.
    static int Compare(std::string_view x, std::string_view y);

    // Stable insertion sort with Compare. Compare is not a strict weak order
    // (an unreadable number is "equal" to everything), so std::sort must not
    // be given it; names that compare equal keep their delivered order.
    static void Sort(std::vector<std::string>& names);
};

// True when the kernel knows the tty as a UART of unknown type, i.e. a legacy
// port slot that the serial driver reserves although no chip answers there.
// Reads "<sysfsTtyRoot>/<portName>/type" (0 = unknown); when that attribute is
// missing, a ttyS* device is asked with TIOCGSERIAL if it can be opened.
// Ports that cannot be examined are not called phantoms.
bool IsPhantomSerialPort(const std::string& portName, const std::string& sysfsTtyRoot = "/sys/class/tty");

// One entry of the system's list of serial ports.
struct SystemPortEntry {
    std::string description;
    std::string portName;
};

// Decorated names of the given entries in delivered order, without entries
// whose port name is empty and without phantom ports (by `isPhantom`).
std::vector<std::string> DecoratedPortNames(const std::vector<SystemPortEntry>& entries,
                                            const std::function<bool(const std::string&)>& isPhantom);

// The system's serial ports as decorated names, sorted with
// CustomSerialPortSort. A device list that cannot be read is an empty list.
// When a provider is installed (SetSerialPortListProvider), its list is used
// instead of the system's and sorted the same way.
std::vector<std::string> ListSerialPorts();

// Replaces the system's device list for this process, for instance to run a
// search over simulated adapters; an empty function restores the system's list.
using SerialPortListProvider = std::function<std::vector<std::string>()>;
void SetSerialPortListProvider(SerialPortListProvider provider);

// What a "p" option value selects.
struct PortOptionChoice {
    bool valid = false;         // false when there is nothing to try
    std::string decoratedName;  // the entry of the search list
    std::string portName;       // the name shown in results and events
};

// The "p" option: a decimal value N picks the first listed port whose number
// is N (invalid when none has); any other value names a device itself, which
// is shown as given and opened relative to /dev/ unless absolute.
PortOptionChoice ResolvePortOption(std::string_view value, const std::vector<std::string>& listedPorts);
