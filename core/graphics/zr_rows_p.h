// Arithmetic shared by the row routines.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace zr_rows {

// Reciprocals 2^32 / d rounded up, for d = 1..255 (entry 0 unused).
constexpr std::array<uint64_t, 256> MakeReciprocals() {
  std::array<uint64_t, 256> t{};
  for (uint64_t d = 1; d < 256; ++d) t[d] = ((uint64_t{1} << 32) + d - 1) / d;
  return t;
}
inline constexpr std::array<uint64_t, 256> kReciprocal = MakeReciprocals();

// asp * 255 / a (integer division) for 0 <= asp <= 255 and 1 <= a <= 255:
// the share of the source colour in a pixel whose alpha becomes a. The
// product by the rounded-up reciprocal is exact for every numerator below
// 2^16 and every divisor below 256, so no division runs per pixel.
inline int SourceShare(int asp, int a) {
  return static_cast<int>((static_cast<uint64_t>(asp * 255) * kReciprocal[a]) >> 32);
}

// Up to four 8-bit channels held in the 16-bit lanes of one word, so that
// one multiply mixes them all: channel k sits in bits 16k..16k+7.
constexpr uint64_t kLaneLow = 0x00FF00FF00FF00FFull;
constexpr uint64_t kLaneOne = 0x0001000100010001ull;

// x / 255 in every lane, exact for lanes up to 255 * 255: (x + 1 + (x >> 8))
// >> 8 equals x / 255 for 0 <= x < 65535 and never carries into the next lane.
inline uint64_t DivideLanesBy255(uint64_t x) {
  x += kLaneOne + ((x >> 8) & kLaneLow);
  return (x >> 8) & kLaneLow;
}

// (s * w + d * (255 - w)) / 255 in every lane, for 0 <= w <= 255.
inline uint64_t MixLanes(uint64_t s, uint64_t d, int w) {
  return DivideLanesBy255(s * static_cast<uint64_t>(w) + d * static_cast<uint64_t>(255 - w));
}

// Channels p[o0], p[1], p[o2] (and p[3] when four) into lanes 0-2 (3).
template <int N>
inline uint64_t LoadLanes(const uint8_t* p, int o0, int o2) {
  uint64_t v = uint64_t{p[o0]} | uint64_t{p[1]} << 16 | uint64_t{p[o2]} << 32;
  if (N == 4) v |= uint64_t{p[3]} << 48;
  return v;
}

template <int N>
inline void StoreLanes(uint8_t* p, int o0, int o2, uint64_t v) {
  p[o0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[o2] = static_cast<uint8_t>(v >> 32);
  if (N == 4) p[3] = static_cast<uint8_t>(v >> 48);
}

// Lanes 0-2.
constexpr uint64_t kLanes012 = 0x0000FFFFFFFFFFFFull;

// x / 255 for 0 <= x, in unsigned arithmetic (no sign fix-up).
inline int Div255(int x) { return static_cast<int>(static_cast<unsigned>(x) / 255u); }

inline uint32_t LoadPixel(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline void StorePixel(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// The four bytes of a pixel as stored (little-endian word) into lanes 0-3.
inline uint64_t SpreadPixel(uint32_t v) {
  uint64_t x = v;
  x = (x | x << 16) & 0x0000FFFF0000FFFFull;
  return (x | x << 8) & kLaneLow;
}

// Lanes 0-3 (each below 256) back into the four bytes of a pixel.
inline uint32_t GatherPixel(uint64_t x) {
  x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>(x | x >> 16);
}

}  // namespace zr_rows
