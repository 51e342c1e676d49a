// Buffered byte readers of the code-stream machinery.
//
// rv_input delivers bytes from a 512-byte look-ahead buffer with a 6-byte
// put-back zone in front of it.  rv_compressed_input fills the buffer from a
// compressed source (seeking when the source can, reading in place when the
// source offers its memory, honouring a byte limit with uncounted sections,
// serving cached tile headers and precincts); rv_pph_input fills it from
// packed packet headers held in a chain of cells.
//
// In marker-catching mode a read stops at a genuine SOP or SOT marker (or at
// any code from 0xFF90 up when every marker is to be rejected): the marker is
// handed back to the input and its code thrown as an int.
#pragma once

#include <cstdint>

#include "core/foundation/zr_memory.h"
#include "core/jpeg2000/common/rv_cells.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"

namespace rv_core_local {

class rv_input : public CZR_Object {
 public:
  rv_input() : next(buffer), end(buffer) {}
  rv_input(const rv_input&) = delete;
  rv_input& operator=(const rv_input&) = delete;
  virtual ~rv_input() {}

  bool get_byte(uint8_t& b) {
    if (exhausted) return false;
    if (next == end && !refill()) return false;
    b = *next++;
    if (catching) catch_marker(b);
    return true;
  }
  int read_bytes(uint8_t* dest, int count);
  virtual int skip_bytes(int count);
  // Copies bytes into the payloads of a chain of cells, linking new cells
  // from `user` behind `cell` as the chain fills; returns the bytes read.
  int read_into_cells(rv_cell*& cell, int& used, rv_cell_user* user,
                      int count);
  void unget_byte(uint8_t b) {
    next--;
    if (!memory_mode) *next = b;
    exhausted = false;
  }
  void unget_word(int v) {
    next -= 2;
    if (!memory_mode) {
      next[0] = uint8_t(v >> 8);
      next[1] = uint8_t(v);
    }
    exhausted = false;
  }
  // Switches marker catching on; `any` rejects every code from 0xFF90 up.
  void begin_marker_catch(bool any = false) {
    catching = true;
    reject_all = any;
    last_was_ff = false;
  }
  // Switches marker catching off; false when the last byte delivered was
  // 0xFF (a marker code cut in two) and the reader is not exhausted.
  bool end_marker_catch() {
    if (!catching) return true;
    catching = false;
    if (exhausted) last_was_ff = false;
    return !last_was_ff;
  }
  bool is_exhausted() const { return exhausted; }
  void set_exhausted() { exhausted = true; }
  bool is_catching() const { return catching; }

 protected:
  // Loads more bytes; false (and exhausted) when there are none.
  virtual bool refill() = 0;

  uint8_t zone[6];
  uint8_t buffer[512];
  uint8_t* next;
  uint8_t* end;
  bool memory_mode = false;
  bool exhausted = false;
  bool catching = false;
  bool last_was_ff = false;
  bool reject_all = false;

 private:
  void catch_marker(uint8_t b);
  int transfer(uint8_t* dest, int count, bool copy);
};

class rv_compressed_input : public rv_input {
 public:
  explicit rv_compressed_input(rvu_core::rvu_compressed_source* source);

  int skip_bytes(int count) override;
  // Moves to an offset of the source; a negative offset loads the cached
  // precinct whose identifier is -offset - 1.
  void seek_to(int offset);
  // One past the furthest offset ever passed over (0 after a cached load).
  int get_furthest_position();
  // Up to `count` bytes at `offset` of the source (not beyond the limit),
  // apart from the buffered reading: copied from the source's memory, or
  // read from the source straight after seeking it, the buffer left empty
  // there.  The bytes delivered; 0 after a cached load.  Not for use inside
  // an uncounted section.
  int read_at(int offset, uint8_t* dest, int count);
  // Whether the data hold the byte before `offset`: the input, exhausted
  // after a skip that sought to or past the end of the data, may stand
  // beyond them.  The input is left as it stands.  An input that cannot
  // seek passes bytes over only by reading them: once exhausted, it never
  // reaches beyond where it stands.
  bool reaches(int64_t offset);
  int get_offset() const {
    if (memory_mode) return int(next - memory_start);
    const uint8_t* true_end = (saved_end != nullptr) ? saved_end : end;
    return buffer_position + last_load - int(true_end - next);
  }
  bool load_tile_header_cache(int tile_idx, int num_tiles);
  bool reads_memory() const { return memory_mode; }
  bool can_seek() const { return (capabilities & rvu_core::RVU_SOURCE_CAP_SEEKABLE) != 0; }
  int get_capabilities() const { return capabilities; }

  // Byte limit and uncounted sections: bytes inside a section do not count
  // against the limit.
  void set_limit(int new_limit);
  int get_limit() const { return limit; }
  void begin_uncounted();
  void end_uncounted();
  // Byte-budget window around a packet whose bytes are not to count
  // against the limit: an uncounted section opened (unless one is open)
  // and closed.
  void limit_packet_bytes(bool open);

  // Takes up to n bytes without copying them: `address` gets the offset of
  // the first (from the start of the source's memory in memory mode), the
  // result the bytes really there; taking beyond the end of the data marks
  // the input exhausted.  In marker-catching mode the bytes pass the
  // catching rule as read bytes do.
  int take_span(int n, int& address);
  // The source's memory when it is read in place, else null.
  const uint8_t* memory() const { return memory_mode ? memory_start : nullptr; }

 protected:
  bool refill() override;

 private:
  int load(int max_bytes);
  void clip_to_limit();

  rvu_core::rvu_compressed_source* source;
  int capabilities;
  int buffer_position = 0;
  int limit = 0x3FFFFFFF;
  int furthest = 0;
  int allowance = 0;
  int last_load = 0;
  uint8_t* uncounted_start = nullptr;
  uint8_t* saved_end = nullptr;
  bool cached = false;
  bool window_open = false;
  uint8_t* memory_start = nullptr;
};

class rv_pph_input : public rv_input {
 public:
  explicit rv_pph_input(rv_cell_user* user) : user(user) {}
  ~rv_pph_input() override;
  void append_bytes(const uint8_t* bytes, int count);
  // Whether every byte appended has been delivered.
  bool at_end() const {
    return next >= end &&
           (first == nullptr || (read_cell == last_cell && read_pos >= last_fill));
  }

 protected:
  bool refill() override;

 private:
  rv_cell_user* user;
  rv_cell* first = nullptr;
  rv_cell* read_cell = nullptr;
  rv_cell* last_cell = nullptr;
  int read_pos = 0;
  int last_fill = 0;
};

}  // namespace rv_core_local
