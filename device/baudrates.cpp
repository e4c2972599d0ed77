/*
 * Translates between baud rates and termios speed constants by searching one table in either
 * direction, matching exactly and never rounding to a near rate.
 */
#include "device/baudrates.h"

#include <termios.h>

namespace baudrates {

namespace {

struct SpeedEntry {
    int baud;
    speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

unsigned SpeedForBaud(int baud) {
    for (const auto& e : kSpeeds)
        if (e.baud == baud) return e.speed;
    // 0 equals B0, which termios takes as a request to hang up, so check for it before setting a
    // port. A rate of 14400, for one, ends here.
    return 0;
}

int BaudForSpeed(unsigned speed) {
    for (const auto& e : kSpeeds)
        if (e.speed == speed) return e.baud;
    return -1;
}

}  // namespace baudrates
