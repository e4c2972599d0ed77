#pragma once
// Wire-level rules shared by the program and the adapter simulator, kept in
// one place so that both sides agree: the check digit of the focus and zoom
// position commands, the f-number scale of the iris, the lens-ID challenge
// and the lens-data cipher constants, and the adapter's report lines.
// Pure functions, std only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TovProtocol {

// ---- focus ("eh") and zoom ("zh") position commands ----------------------

// Exclusive-or of the four low hexadecimal digits of v.
unsigned PositionCheckDigit(unsigned v);
// prefix + v as at least four lower-case hex digits + "," + check digit:
// PositionCommand("eh", 0x1234) == "eh1234,4".
std::string PositionCommand(std::string_view prefix, unsigned v);

enum class PositionParse { Ok, Malformed, BadCheckDigit };
// Reads the argument part of a position command ("1234,4"). The position
// takes one to four hex digits (either case), the check digit one.
PositionParse ParsePositionArgument(std::string_view arg, unsigned* value);

// ---- iris scale ------------------------------------------------------------

// Iris index i stands for f-number 2^((i - 8) / 16): eighth stops, 8 = f/1.0.
double FNumberFromIrisIndex(int i);
// Index of an f-number, nearest on the scale (ties to the higher index);
// exact within f/200; -1 when beyond index 127.
int IrisIndexFromFNumber(double f);
// An f-number times ten as the lens reports it ("f28" for f/2.8).
int FNumberTimesTen(double f);

// ---- lens-ID challenge ("gu" / "x2") ---------------------------------------

inline constexpr uint16_t kChallengeMultiplier = 0x9E35;
inline constexpr uint16_t kChallengeIncrement = 0x3C6B;
inline constexpr int kChallengeRounds = 7;

// x = x * M + A (16 bits), kChallengeRounds times.
uint16_t ChallengeAlgorithm(uint16_t x);
// What the adapter puts after the four-character prefix of its "x2" answer
// for a correct response: the lens ID masked by the algorithm applied twice.
uint16_t MaskLensId(uint16_t lensId, uint16_t challenge);

// ---- lens-data cipher ------------------------------------------------------

inline constexpr uint32_t kKeyWord0Mix = 0x5A17C3E9u;  // xor-ed into key word 0 with the seed
inline constexpr uint32_t kKeyWord1 = 0x2F6B1D84u;
inline constexpr uint32_t kKeyWord2 = 0xC0DE7A51u;
inline constexpr uint32_t kKeyWord3 = 0x93E4B60Fu;
inline constexpr uint32_t kSeedMultiplier = 17u;           // initial generator state = seed * this
inline constexpr uint32_t kShiftMultiplier = 1103515245u;  // generator: add - state * mul, low 31 bits
inline constexpr uint32_t kShiftAdd = 12345u;
inline constexpr uint32_t kFallbackSeed = 0x1D2C3B4Au;  // serial number not a decimal integer
inline constexpr uint32_t kXteaDelta = 0x9E3779B9u;

// The XTEA block cipher on an 8-byte block, two 32-bit words each least
// significant byte first; written back in the same order.
void XteaEncipher(uint8_t block[8], const uint32_t key[4], unsigned cycles = 32);
void XteaDecipher(uint8_t block[8], const uint32_t key[4], unsigned cycles = 32);

// ---- report lines (without the final CR) ----------------------------------

std::string FocusReport(int position);                    // "%:" + 4 upper-case hex digits
std::string ApertureReport(int eighths);                  // "&:" + hex; "&:?" for a negative value
std::string FlagsReport(uint32_t flags);                  // "#:" + 4 upper-case hex digits
std::string LensStatusReport(const std::string& status);  // "@:" + status text
// "70mm,f28,24,f220": focal length, widest f x10, steps, narrowest f x10.
std::string LensStatusText(int focalMm, int widestTimesTen, int steps, int narrowestTimesTen);
// "$:" d1 ":" d2 ":" position, each 4 upper-case hex digits.
std::string DistanceStopLine(int d1, int d2, int position);
inline constexpr int kInfinityCm = 65535;

}  // namespace TovProtocol
