/*
 * Packs lens data into 29-byte D1 packets and unpacks them again. Encode and Decode share the
 * 24-bit helpers and the checksum, so their byte offsets must stay in step; values too large for a
 * field are clamped, not wrapped.
 */
#include "remote/freed.h"

#include <algorithm>
#include <cmath>

namespace freed {

namespace {

constexpr std::int32_t kSignedMin = -(1 << 23);
constexpr std::int32_t kSignedMax = (1 << 23) - 1;
constexpr std::uint32_t kUnsignedMax = (1u << 24) - 1;

void Put24(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 16);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at[2] = static_cast<std::uint8_t>(v);
}

// Clamping comes before the mask, which would otherwise turn 8388608 into the lowest negative
// value. -1 is written as FF FF FF.
void PutSigned(std::uint8_t* at, std::int32_t v) {
    // Two's complement in 24 bits.
    Put24(at, static_cast<std::uint32_t>(std::clamp(v, kSignedMin, kSignedMax)) & kUnsignedMax);
}

std::uint32_t Get24(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 16) | (std::uint32_t{at[1]} << 8) | std::uint32_t{at[2]};
}

std::int32_t GetSigned(const std::uint8_t* at) {
    const std::uint32_t v = Get24(at);
    // Bit 23 is the sign: FF FF FF reads as 16777215, less 16777216 gives -1.
    return v & 0x800000u ? static_cast<std::int32_t>(v) - (1 << 24) : static_cast<std::int32_t>(v);
}

}  // namespace

std::uint8_t Checksum(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    // Unsigned arithmetic wraps, so a sum above 0x40 is fine: a sum of 210 gives 64 - 210 = -146,
    // which is 110 modulo 256.
    return static_cast<std::uint8_t>(0x40u - sum);
}

Packet Encode(const D1& d1) {
    Packet p{};
    p[0] = kD1Type;
    p[1] = d1.cameraId;
    PutSigned(&p[2], d1.pan);
    PutSigned(&p[5], d1.tilt);
    PutSigned(&p[8], d1.roll);
    PutSigned(&p[11], d1.x);
    PutSigned(&p[14], d1.y);
    PutSigned(&p[17], d1.z);
    Put24(&p[20], std::min(d1.zoom, kUnsignedMax));
    Put24(&p[23], std::min(d1.focus, kUnsignedMax));
    p[26] = static_cast<std::uint8_t>(d1.user >> 8);
    p[27] = static_cast<std::uint8_t>(d1.user);
    p[28] = Checksum(std::span(p).first(kD1Size - 1));
    return p;
}

std::optional<D1> Decode(std::span<const std::uint8_t> bytes) {
    // The size is tested first, so an empty span is never indexed.
    if (bytes.size() != kD1Size || bytes[0] != kD1Type) return std::nullopt;
    if (Checksum(bytes.first(kD1Size - 1)) != bytes[kD1Size - 1]) return std::nullopt;
    const std::uint8_t* b = bytes.data();
    D1 d;
    d.cameraId = b[1];
    d.pan = GetSigned(b + 2);
    d.tilt = GetSigned(b + 5);
    d.roll = GetSigned(b + 8);
    d.x = GetSigned(b + 11);
    d.y = GetSigned(b + 14);
    d.z = GetSigned(b + 17);
    d.zoom = Get24(b + 20);
    d.focus = Get24(b + 23);
    d.user = static_cast<std::uint16_t>((b[26] << 8) | b[27]);
    return d;
}

std::uint16_t DistanceField(float distanceCm) {
    if (distanceCm == -1.0f) return kDistanceInfinity;
    if (!(distanceCm > 0.0f)) return kDistanceUnknown;  // also NaN
    const float cm = std::round(distanceCm);
    // Stops at 65534 because 65535 stands for infinity.
    if (cm >= 65534.0f) return 65534;
    // 0.3 cm rounds to 0, which would mean unknown, so it is raised to 1.
    return static_cast<std::uint16_t>(std::max(cm, 1.0f));
}

}  // namespace freed
