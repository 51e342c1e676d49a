// Byte output of the code-stream writers.
//
// Marker-segment writers put their bytes one by one into a 512-byte buffer;
// a derived class decides where a full buffer goes (empty_buffer).
#pragma once

#include <cstdint>

#include "core/foundation/zr_memory.h"

namespace rvu_core {

class rvu_output : public CZR_Object {
 public:
  rvu_output() : next(buffer), end(buffer + sizeof(buffer)) {}
  rvu_output(const rvu_output&) = delete;
  rvu_output& operator=(const rvu_output&) = delete;
  virtual ~rvu_output() {}

  bool put_byte(uint8_t byte) {
    if (next == end) empty_buffer();
    *next++ = byte;
    return true;
  }
  int put_word16(int value) {
    put_byte(uint8_t(value >> 8));
    put_byte(uint8_t(value));
    return 2;
  }
  int put_word32(uint32_t value) {
    put_byte(uint8_t(value >> 24));
    put_byte(uint8_t(value >> 16));
    put_byte(uint8_t(value >> 8));
    put_byte(uint8_t(value));
    return 4;
  }
  void put_bytes(const uint8_t* bytes, int count) {
    while (count > 0) {
      if (next == end) empty_buffer();
      int room = int(end - next);
      if (room > count) room = count;
      for (int i = 0; i < room; i++) next[i] = bytes[i];
      next += room;
      bytes += room;
      count -= room;
    }
  }

 protected:
  // Passes the buffered bytes on and empties the buffer (next = buffer);
  // returns the bytes passed on.
  virtual int empty_buffer() = 0;

  uint8_t buffer[512];
  uint8_t* next;
  uint8_t* end;
};

}  // namespace rvu_core
