#pragma once
// Low-latency mode of a USB serial port. A USB serial converter holds
// received bytes back until its latency timer runs out (16 ms by default on
// the common chips), which a stop-and-wait exchange such as an image upload
// pays once per block. The serial driver's ASYNC_LOW_LATENCY flag makes the
// common drivers set that timer to 1 ms. Ports whose driver has no such flag
// (a pseudo-terminal, many built-in UARTs) refuse the request and keep their
// settings.

// What a request changed: the port's serial flags before it, to be put back.
struct LowLatencyGrant {
    bool applied = false;  // the flag was off and the driver switched it on
    int previousFlags = 0;
};

// Asks the driver of the open port `fd` for low-latency mode. Changes nothing
// when the driver does not know serial flags or refuses the change.
LowLatencyGrant RequestLowLatency(int fd);

// Puts back the flags that RequestLowLatency found; nothing when it did not
// change them.
void RestoreLowLatency(int fd, const LowLatencyGrant& grant);
