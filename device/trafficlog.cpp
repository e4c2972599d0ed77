#include "device/trafficlog.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string TimeStamp(double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "@ time:%0.6f", seconds);
    return buf;
}

// A full hex dump of this many bytes is 299 characters; longer lines are cut.
constexpr size_t kMaxDumpBytes = 100;

}  // namespace

namespace trafficlog {

std::string TransmitLine(const std::string& command, double seconds) {
    std::string text;
    text.reserve(command.size() + 100);
    for (char c : command) {
        if (c != '\r' && c != '\n') text.push_back(c);
    }
    std::string out = "Tx>>>:" + text;
    if (text.size() < 80) out.append(80 - text.size(), ' ');
    out += TimeStamp(seconds);
    return out;
}

std::string ReceiveLine(const std::string& rawText, double seconds) {
    std::string cleaned;
    cleaned.reserve(rawText.size());
    for (char c : rawText) {
        if (c != '\r' && c != '\n') cleaned.push_back(c);
    }
    static const char* hex = "0123456789ABCDEF";
    std::string dump;
    const size_t total = rawText.size() + 1;  // the terminating CR is part of the dump
    const size_t shown = std::min(total, kMaxDumpBytes);
    dump.reserve(shown * 3);
    for (size_t i = 0; i < shown; ++i) {
        const auto b = static_cast<unsigned char>(i < rawText.size() ? rawText[i] : '\r');
        if (i > 0) dump.push_back(' ');
        dump.push_back(hex[b >> 4]);
        dump.push_back(hex[b & 0xF]);
    }
    std::string body = cleaned;
    if (body.size() < 40) body.append(40 - body.size(), ' ');
    body += "(" + dump + ") ";
    if (body.size() < 80) body.append(80 - body.size(), ' ');
    return "Rx<<<:" + body + TimeStamp(seconds);
}

}  // namespace trafficlog
