#pragma once
// Identification of the adapter that a search found: its library's version
// (taking a library before 18 into its bootloader to read the bootloader's
// version there and starting it again), the hardware revision and the
// serial number, and the library's name. Sequences of commands over a
// CommandChannel on the thread that runs them (the device runner); nothing
// here belongs to the engine.
#include <functional>
#include <string>

#include "device/answerwait.h"

class CommandChannel;
class SerialComms;

// Identity of the connected adapter.
struct s_controllerInfo {
    std::string swrev, hwrev, serialnum;
    bool nolibrary = false;
    bool nodevice = false;
    int libraryrevision = -1;
    // The adapter answered the search but stopped answering before its
    // identity could be read: nothing else of the record holds.
    bool noanswer = false;
};

namespace identification {

// What identification talks over and tells.
struct Link {
    CommandChannel& channel;
    // The log of dropped lines and of identification's own notes, and when
    // to give up (the program is ending).
    AnswerWaitOptions waits;
    // Told the serial number read (empty when none came): a port re-opened
    // later is checked against it.
    std::function<void(const std::string&)> recordSerialNumber;
};

// The engine as identification's link: its log, its shut-down, and the
// serial number it checks a re-opened port against.
Link EngineLink(SerialComms& engine);

// Fills `info` with the versions and serial number of the found adapter;
// `recovery` leaves it in its bootloader.
void GetBasicInfo(const Link& link, s_controllerInfo& info, bool recovery);
void GetBasicInfo(SerialComms& engine, s_controllerInfo& info, bool recovery);
// The library's name line, "" when none came.
std::string GetLibraryString(const Link& link);
std::string GetLibraryString(SerialComms& engine);

}  // namespace identification
