#pragma once
// The FreeD D1 packet: the camera-tracking message that virtual-production
// engines and trackers read lens encoder data from. 29 bytes, every field
// big-endian:
//
//   0      message type, 0xD1
//   1      camera id
//   2-4    pan    } signed 24 bit, 1/32768 degree
//   5-7    tilt   }
//   8-10   roll   }
//   11-13  x      } signed 24 bit, 1/64 mm
//   14-16  y      }
//   17-19  z      }
//   20-22  zoom   } unsigned 24 bit, raw encoder counts
//   23-25  focus  }
//   26-27  user data (the spare field), 16 bit
//   28     checksum: 0x40 minus the sum of bytes 0-27, modulo 256
//
// This program knows no camera pose: pan to z go out as 0. Zoom and focus
// carry the adapter's raw positions (zoom 0-65535, focus 0-16383), and the
// user field the focus distance of the lens's focus scale in centimetres
// (DistanceField). Pure functions, std only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace freed {

inline constexpr std::size_t kD1Size = 29;
inline constexpr std::uint8_t kD1Type = 0xD1;

struct D1 {
    std::uint8_t cameraId = 1;
    std::int32_t pan = 0, tilt = 0, roll = 0;
    std::int32_t x = 0, y = 0, z = 0;
    std::uint32_t zoom = 0;
    std::uint32_t focus = 0;
    std::uint16_t user = 0;
    bool operator==(const D1&) const = default;
};

using Packet = std::array<std::uint8_t, kD1Size>;

// 0x40 minus the sum of the bytes, modulo 256.
std::uint8_t Checksum(std::span<const std::uint8_t> bytes);
// The packet; a value beyond its field's 24 bits is held at the field's end.
Packet Encode(const D1& d1);
// None for anything but a whole D1 packet whose checksum holds.
std::optional<D1> Decode(std::span<const std::uint8_t> bytes);

// The user field's focus distance.
inline constexpr std::uint16_t kDistanceUnknown = 0;  // no focus scale, or the position has no distance
inline constexpr std::uint16_t kDistanceInfinity = 0xFFFF;
// A distance in centimetres as the focus scale reads it (-1 infinity, 0 or
// less unknown) in the user field: rounded, 1 to 65534 cm (nearer than 1 cm
// reads 1, farther than 655.34 m 65534).
std::uint16_t DistanceField(float distanceCm);

}  // namespace freed
