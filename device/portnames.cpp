/*
 * Turns the system's serial ports into display names such as "USB Serial (ttyUSB0)" and gets port
 * names, numbers and device paths back out of them. A listing comes from an installed provider or
 * from Qt; only Qt's entries go through the phantom filter, while both are sorted by port number.
 * The provider is the one piece of shared state and is guarded by a mutex. Option resolving works
 * on a list the caller passes in, so it opens and enumerates nothing itself.
 */
#include "device/portnames.h"

#include <QSerialPortInfo>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "base/numbers.h"

namespace {

std::mutex g_providerMutex;
SerialPortListProvider g_provider;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string DecoratePortName(std::string_view description, std::string_view portName) {
    std::string name(description.empty() ? std::string_view("Serial Port") : description);
    name += " (";
    name += portName;
    name += ")";
    return name;
}

std::string GetPortNameFromDecoratedName(std::string_view pname) {
    // The last "(" counts, since a description may hold brackets too: "Adapter (rev 2) (ttyUSB0)"
    // gives "ttyUSB0". Text without "(" is taken as a bare port name, and an unclosed bracket
    // gives an empty one.
    const auto open = pname.rfind('(');
    if (open == std::string_view::npos) return std::string(pname);
    const auto close = pname.find(')', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(pname.substr(open + 1, close - open - 1));
}

std::optional<int> GetPortNumberFromDecoratedName(std::string_view pname) {
    const std::string port = GetPortNameFromDecoratedName(pname);
    // Walks back over the trailing digits only: "ttyUSB12" gives 12, while "ttyS" has none and
    // yields no number.
    size_t start = port.size();
    while (start > 0 && IsDigit(port[start - 1])) --start;
    if (start == port.size()) return std::nullopt;
    return ParseDecimalInt(std::string_view(port).substr(start));
}

std::string GetPortDevicePath(std::string_view portName) {
    if (!portName.empty() && portName.front() == '/') return std::string(portName);
    return "/dev/" + std::string(portName);
}

int CustomSerialPortSort::Compare(std::string_view x, std::string_view y) {
    const auto nx = GetPortNumberFromDecoratedName(x);
    const auto ny = GetPortNumberFromDecoratedName(y);
    // A name without a number ties with every other name, so this is not a consistent ordering of
    // the kind std::sort requires.
    if (!nx || !ny) return 0;
    if (*nx < *ny) return -1;
    if (*nx > *ny) return 1;
    return 0;
}

void CustomSerialPortSort::Sort(std::vector<std::string>& names) {
    for (size_t i = 1; i < names.size(); ++i) {
        size_t j = i;
        // Swapping only on a strictly greater number keeps ports with equal numbers, such as ttyS0
        // and ttyUSB0, in their incoming order.
        while (j > 0 && Compare(names[j - 1], names[j]) > 0) {
            std::swap(names[j - 1], names[j]);
            --j;
        }
    }
}

bool IsPhantomSerialPort(const std::string& portName, const std::string& sysfsTtyRoot) {
    if (portName.empty() || portName.find('/') != std::string::npos) return false;
    std::ifstream typeFile(sysfsTtyRoot + "/" + portName + "/type");
    if (typeFile) {
        std::string text;
        std::getline(typeFile, text);
        const auto type = ParseDecimalInt(text);
        // A readable type attribute settles the matter without opening the port; text that is not
        // a number counts as a real port.
        if (type) return *type == PORT_UNKNOWN;
        return false;
    }
    if (portName.rfind("ttyS", 0) != 0) return false;
    // No sysfs attribute: ask the driver. O_NONBLOCK keeps the open from
    // waiting for carrier on a port without CLOCAL.
    const int fd = ::open(GetPortDevicePath(portName).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    const bool known = ::ioctl(fd, TIOCGSERIAL, &info) == 0;
    ::close(fd);
    return known && info.type == PORT_UNKNOWN;
}

std::vector<std::string> DecoratedPortNames(const std::vector<SystemPortEntry>& entries,
                                            const std::function<bool(const std::string&)>& isPhantom) {
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        if (entry.portName.empty()) continue;
        if (isPhantom && isPhantom(entry.portName)) continue;
        names.push_back(DecoratePortName(entry.description, entry.portName));
    }
    return names;
}

std::vector<std::string> ListSerialPorts() {
    std::vector<std::string> names;
    SerialPortListProvider provider;
    {
        // The provider is copied under the lock and called after its release, so it can itself
        // call SetSerialPortListProvider without deadlock.
        std::lock_guard lock(g_providerMutex);
        provider = g_provider;
    }
    if (provider) {
        names = provider();
    } else {
        std::vector<SystemPortEntry> entries;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            entries.push_back({info.description().toStdString(), info.portName().toStdString()});
        names = DecoratedPortNames(entries, [](const std::string& port) { return IsPhantomSerialPort(port); });
    }
    CustomSerialPortSort::Sort(names);
    return names;
}

void SetSerialPortListProvider(SerialPortListProvider provider) {
    std::lock_guard lock(g_providerMutex);
    g_provider = std::move(provider);
}

PortOptionChoice ResolvePortOption(std::string_view value, const std::vector<std::string>& listedPorts) {
    PortOptionChoice choice;
    if (value.empty()) return choice;
    bool decimal = true;
    for (char c : value) decimal = decimal && IsDigit(c);
    if (decimal) {
        const auto wanted = ParseDecimalInt(value);
        choice.portName = std::string(value);
        if (!wanted) return choice;
        for (const auto& name : listedPorts) {
            // The first match wins: with ttyS3 listed before ttyUSB3, "3" picks ttyS3. Names
            // without a number never match.
            if (GetPortNumberFromDecoratedName(name) == *wanted) {
                choice.valid = true;
                choice.decoratedName = name;
                choice.portName = GetPortNameFromDecoratedName(name);
                return choice;
            }
        }
        return choice;
    }
    // Anything but pure digits is accepted as a device name without looking it up in the list, so
    // an unlisted path can be used.
    choice.valid = true;
    choice.decoratedName = std::string(value);
    choice.portName = std::string(value);
    return choice;
}
