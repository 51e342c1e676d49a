// The 64-byte block buffering the digests share.
#pragma once

#include <cstdint>
#include <cstring>

// Feeds bytes through a 64-byte block that already holds `used` bytes:
// every completed block, and then every whole block of the data in place,
// goes to transform(const uint8_t*). Returns the bytes the block then holds.
template <typename Transform>
inline uint32_t ZR_DigestFeed(uint8_t* block, uint32_t used, const uint8_t* data, uint32_t length,
                              Transform transform) {
  if (used) {
    const uint32_t room = 64 - used;
    if (length < room) {
      memcpy(block + used, data, length);
      return used + length;
    }
    memcpy(block + used, data, room);
    transform(block);
    data += room;
    length -= room;
  }
  for (; length >= 64; data += 64, length -= 64) transform(data);
  if (length) memcpy(block, data, length);
  return length;
}
