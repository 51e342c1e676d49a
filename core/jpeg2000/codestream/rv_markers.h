// Marker reading and packed packet headers.
//
// rv_marker_reader finds the next marker in an input, recognises it and
// reads its segment into a buffer of its own.  rv_packed_header_store keeps
// the PPM segments of the main header (or the PPT segments of a tile-part
// header) in index order and feeds each tile-part's packed packet headers to
// an rv_pph_input.
#pragma once

#include <cstdint>

#include "core/jpeg2000/codestream/rv_input.h"
#include "core/jpeg2000/common/rvu_messaging.h"

namespace rv_core_local {

class rv_marker_reader {
 public:
  // `resilient` (may be null) points at the owner's resilient-mode flag.
  rv_marker_reader(rv_input* input, const bool* resilient = nullptr)
      : input(input), resilient(resilient) {}
  rv_marker_reader(const rv_marker_reader&) = delete;
  rv_marker_reader& operator=(const rv_marker_reader&) = delete;
  ~rv_marker_reader() { delete[] bytes; }

  // Reads the next marker and its segment.  `exclude` accepts only codes
  // from 0xFF90 up; `skip` scans forward to the next 0xFF.  False when no
  // marker could be read (code and length are then 0).
  bool read(bool exclude = false, bool skip = false);
  int get_code() const { return code; }
  int get_length() const { return length; }
  const uint8_t* get_bytes() const { return bytes; }
  void set_input(rv_input* in) { input = in; }
  // Forgets the marker read last (it has been dealt with).
  void forget() {
    code = 0;
    length = 0;
  }

  // An EOC marker has been met: the code-stream's data end there.
  bool met_eoc() const { return eoc_met; }

  // Writes a code as <NAME> or as 0x followed by lower-case hexadecimal.
  static void write_name(int code, rvu_core::rvu_message& msg);

 private:
  bool fail() {
    code = 0;
    length = 0;
    return false;
  }

  rv_input* input;
  const bool* resilient;
  int code = 0;
  int length = 0;
  int capacity = 0;
  uint8_t* bytes = nullptr;
  bool reserved_reported = false;
  bool eoc_met = false;
};

class rv_packed_header_store {
 public:
  rv_packed_header_store() = default;
  rv_packed_header_store(const rv_packed_header_store&) = delete;
  rv_packed_header_store& operator=(const rv_packed_header_store&) = delete;
  ~rv_packed_header_store() { clear(); }

  // Stores a copy of the reader's current PPM or PPT segment.
  void add(const rv_marker_reader& reader);
  // Appends the packed headers of the next tile-part to the input.
  void transfer_tile_part(rv_pph_input* input);
  // Consumes the packed headers of the next tile-part.
  void skip_tile_part();
  void drop_first();
  void clear();
  bool is_empty() const { return first == nullptr; }
  bool is_ppm() const { return ppm; }

 private:
  struct entry {
    entry* next;
    int z;
    int pos;
    int length;
    uint8_t* bytes;
  };
  // Drops used-up entries from the front; false when none is left.
  bool drop_used();
  void move_bytes(rv_pph_input* input, int64_t wanted_in);

  bool ppm = false;
  entry* first = nullptr;
};

}  // namespace rv_core_local
