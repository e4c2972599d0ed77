/*
 * Builds and parses the text and the numeric transforms of the adapter protocol, holding no state
 * between calls. Position commands and their parser share one check digit function, so what one
 * side writes the other accepts. The report builders go through common hex formatting, and both
 * cipher directions load and store words byte by byte, which makes the result independent of the
 * host's byte order.
 */
#include "device/protocol.h"

#include <cmath>
#include <cstdio>

namespace TovProtocol {

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Hex4Upper(unsigned v) {
    // Four digits is a minimum width: 0x12345 gives five, and a negative int converted to unsigned
    // gives eight, which still fits buf.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

uint32_t LoadLe(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLe(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

unsigned PositionCheckDigit(unsigned v) { return (v ^ (v >> 4) ^ (v >> 8) ^ (v >> 12)) & 0xF; }

std::string PositionCommand(std::string_view prefix, unsigned v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04x,%x", v, PositionCheckDigit(v));
    return std::string(prefix) + buf;
}

PositionParse ParsePositionArgument(std::string_view arg, unsigned* value) {
    // The size test guarantees exactly one character after the comma, so arg[comma + 1] below is
    // in range. At most four digits also keeps v within 16 bits.
    const auto comma = arg.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma > 4 || arg.size() != comma + 2)
        return PositionParse::Malformed;
    unsigned v = 0;
    for (std::size_t i = 0; i < comma; ++i) {
        const int d = HexDigitValue(arg[i]);
        if (d < 0) return PositionParse::Malformed;
        v = v * 16 + unsigned(d);
    }
    const int check = HexDigitValue(arg[comma + 1]);
    if (check < 0) return PositionParse::Malformed;
    if (unsigned(check) != PositionCheckDigit(v)) return PositionParse::BadCheckDigit;
    // Written only on success; after Malformed or BadCheckDigit the caller's variable is
    // unchanged.
    if (value) *value = v;
    return PositionParse::Ok;
}

double FNumberFromIrisIndex(int i) { return std::pow(2.0, (i - 8) / 16.0); }

int IrisIndexFromFNumber(double f) {
    const double tolerance = f / 200.0;
    for (int i = 0; i <= 127; ++i) {
        const double fi = FNumberFromIrisIndex(i);
        if (std::fabs(fi - f) <= tolerance) return i;
        // First index above f: pick the nearer neighbour. For 2.8, index 32 (2.828) is 0.028 away
        // and index 31 (2.709) 0.091, so 32. Values below the scale, zero and negatives included,
        // end at index 0 because `below` is negative.
        if (i > 0 && fi > f) {
            const double below = f - FNumberFromIrisIndex(i - 1);
            const double above = fi - f;
            return below < above ? i - 1 : i;
        }
    }
    return -1;
}

int FNumberTimesTen(double f) { return int(std::lround(f * 10.0)); }

uint16_t ChallengeAlgorithm(uint16_t x) {
    // Widened to unsigned because the 16-bit operands would otherwise multiply as int, which
    // 0xFFFF * 0x9E35 overflows.
    for (int r = 0; r < kChallengeRounds; ++r) x = uint16_t(unsigned(x) * kChallengeMultiplier + kChallengeIncrement);
    return x;
}

uint16_t MaskLensId(uint16_t lensId, uint16_t challenge) {
    // Being an exclusive-or, the same call on the masked value with the same challenge gives the
    // lens ID back.
    return uint16_t(lensId ^ ChallengeAlgorithm(ChallengeAlgorithm(challenge)));
}

void XteaEncipher(uint8_t block[8], const uint32_t key[4], unsigned cycles) {
    uint32_t v0 = LoadLe(block), v1 = LoadLe(block + 4), sum = 0;
    for (unsigned i = 0; i < cycles; ++i) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        // sum must advance between the two halves, since each half picks its key word from the
        // current sum.
        sum += kXteaDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    StoreLe(block, v0);
    StoreLe(block + 4, v1);
}

void XteaDecipher(uint8_t block[8], const uint32_t key[4], unsigned cycles) {
    // Starts at the sum where enciphering ended (modulo 2^32) and undoes the halves in reverse
    // order, so cycles must match the value used to encipher.
    uint32_t v0 = LoadLe(block), v1 = LoadLe(block + 4), sum = kXteaDelta * cycles;
    for (unsigned i = 0; i < cycles; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kXteaDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    StoreLe(block, v0);
    StoreLe(block + 4, v1);
}

std::string FocusReport(int position) { return "%:" + Hex4Upper(unsigned(position)); }

std::string ApertureReport(int eighths) {
    if (eighths < 0) return "&:?";
    char buf[16];
    std::snprintf(buf, sizeof buf, "&:%X", unsigned(eighths));
    return buf;
}

std::string FlagsReport(uint32_t flags) { return "#:" + Hex4Upper(flags); }

std::string LensStatusReport(const std::string& status) { return "@:" + status; }

std::string LensStatusText(int focalMm, int widestTimesTen, int steps, int narrowestTimesTen) {
    return std::to_string(focalMm) + "mm,f" + std::to_string(widestTimesTen) + "," + std::to_string(steps) + ",f" +
           std::to_string(narrowestTimesTen);
}

std::string DistanceStopLine(int d1, int d2, int position) {
    // kInfinityCm (65535) prints as FFFF, the largest distance that keeps the field at four
    // digits.
    return "$:" + Hex4Upper(unsigned(d1)) + ":" + Hex4Upper(unsigned(d2)) + ":" + Hex4Upper(unsigned(position));
}

}  // namespace TovProtocol
