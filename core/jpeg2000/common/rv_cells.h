// Block allocator of the code-stream machinery, chains of cells, and the
// sample memory arena.
//
// Compressed bytes (packet bodies, packed packet headers, precinct lengths)
// are kept in chains of 64-byte cells: an 8-byte link followed by 56 payload
// bytes.  The pool carves 127048-byte blocks into 64 groups of 31 cells and
// hands groups out in batches through a ring of 64 slots; every consumer owns
// an rv_cell_user that keeps a batch, takes cells one at a time and gives
// them back in whole groups.  Groups return to the pool, never to the memory
// manager; blocks are freed only when the pool is released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/jpeg2000/common/rv_threads.h"

namespace rv_core_local {

constexpr int RV_CELL_PAYLOAD = 56;
constexpr int RV_GROUP_CELLS = 31;
constexpr int RV_BLOCK_GROUPS = 64;
constexpr int RV_UNIT_BYTES = 1984;  // one group of 31 cells
constexpr size_t RV_BLOCK_BYTES = 8 + 63 + 64 * 1984 + 1;

struct rv_cell {
  rv_cell* next;
  uint8_t payload[RV_CELL_PAYLOAD];
};
static_assert(sizeof(rv_cell) == 64, "cells are 64 bytes");

// The head cell of a group keeps the link to the next group in its first
// payload word; the head of a batch keeps the batch's group count in its
// third payload word.
inline rv_cell* rv_group_link(const rv_cell* c) {
  rv_cell* g;
  std::memcpy(&g, c->payload, sizeof(g));
  return g;
}
inline void rv_set_group_link(rv_cell* c, rv_cell* g) {
  std::memcpy(c->payload, &g, sizeof(g));
}
inline int rv_batch_count(const rv_cell* c) {
  int n;
  std::memcpy(&n, c->payload + 16, sizeof(n));
  return n;
}
inline void rv_set_batch_count(rv_cell* c, int n) {
  std::memcpy(c->payload + 16, &n, sizeof(n));
}

class rv_cell_pool {
 public:
  rv_cell_pool();
  rv_cell_pool(const rv_cell_pool&) = delete;
  rv_cell_pool& operator=(const rv_cell_pool&) = delete;

  // Creates the mutex (spin count 4000) unless it exists.
  void go_shared();
  bool is_shared() const { return mutex_made; }
  // The batch of the next ring slot; `count` receives its group count.
  rv_cell* take_batch(int& count);
  // Gives back `count` groups chained through their group links.
  void return_groups(rv_cell* first, rv_cell* last, int count);
  // Gives back single cells chained through their links.
  void return_cells(rv_cell* first, rv_cell* last, int count);
  // Drops one reference; the last one frees every block and the pool.
  // Returns the count before the call.
  int release();
  void add_reference() { references++; }
  // Accounting units of the packet layer (1984 bytes each).
  void add_units(int units);

  int get_available() const { return available; }
  int get_in_use() const { return in_use; }
  int get_peak_in_use() const { return peak_in_use; }
  int get_units() const { return units; }
  int get_peak_units() const { return peak_units; }
  int get_batch_size() const { return batch_size; }
  int get_users() const { return users; }
  int get_pending_cells() const { return pending_count; }
  const rv_cell* ring_slot(int i) const { return ring[i & 63].load(); }
  // Units at or below which the cached structures need not be trimmed; 0
  // and never raised here.
  int cache_threshold = 0;

 private:
  friend class rv_cell_user;
  ~rv_cell_pool();
  // Fills empty ring slots from the refill position on, and from `slot`
  // on when that one is still empty then.
  void refill_ring(int slot);
  // Fills empty slots from the refill position on (under the mutex).
  void fill_ring(int& local_available);
  rv_cell* carve_block();

  rv_mutex mutex;
  bool mutex_made = false;
  std::atomic<int> take_counter{0};
  std::atomic<rv_cell*> shared_returns{nullptr};
  std::atomic<int> available{0};
  std::atomic<int> in_use{0};
  std::atomic<int> peak_in_use{0};
  // Batches ready to be taken: filled under the mutex, emptied by
  // compare-and-swap.
  std::atomic<rv_cell*> ring[64];
  std::atomic<int> users{0};
  std::atomic<int> references{1};
  int refill_position = 0;  // under the mutex
  void* blocks = nullptr;
  rv_cell* free_list = nullptr;
  rv_cell* pending = nullptr;
  int pending_count = 0;
  int batch_size = 0;
  std::atomic<int> units{0};
  std::atomic<int> peak_units{0};
};

// One consumer's access to the pool.  Used by one thread at a time.
class rv_cell_user {
 public:
  rv_cell_user() = default;
  rv_cell_user(const rv_cell_user&) = delete;
  rv_cell_user& operator=(const rv_cell_user&) = delete;

  void attach(rv_cell_pool* pool);
  // Gives every cell and group back to the pool and forgets it.
  void detach();
  rv_cell_pool* get_pool() const { return pool; }

  // A cell with its link cleared; never null (throws std::bad_alloc).
  rv_cell* get_cell() {
    rv_cell* c;
    if (current != nullptr) {
      c = current;
      current = c->next;
      current_count--;
    } else if (returned != nullptr) {
      c = returned;
      returned = c->next;
      if (returned == nullptr) returned_tail = nullptr;
      returned_count--;
    } else {
      c = take_group();
    }
    c->next = nullptr;
    return c;
  }
  void give_back_cell(rv_cell* c);
  // Gives back a whole chain, cell by cell.
  void give_back_chain(rv_cell* first) {
    while (first != nullptr) {
      rv_cell* next = first->next;
      give_back_cell(first);
      first = next;
    }
  }
  // Charges (positive) or credits (negative) bytes of packet-layer structures
  // to the pool in whole 1984-byte units.
  void account_bytes(int delta);

  int get_residue() const { return residue; }
  int get_current_count() const { return current_count; }
  int get_returned_count() const { return returned_count; }
  int get_batch_count() const { return batch_count; }

 private:
  rv_cell* take_group();

  rv_cell_pool* pool = nullptr;
  rv_cell* batch = nullptr;
  int batch_count = 0;
  rv_cell* current = nullptr;
  int current_count = 0;
  rv_cell* returned = nullptr;
  rv_cell* returned_tail = nullptr;
  int returned_count = 0;
  bool flag = false;
  int residue = 0;
};

// Appends or reads values in a chain.  16-bit values sit at even payload
// offsets and 32-bit values at multiples of 4; no value straddles two cells.
// A reader never follows a null link: past the last cell it yields zeros.
class rv_chain_cursor {
 public:
  rv_chain_cursor() = default;
  rv_chain_cursor(rv_cell* cell, int pos) : cell(cell), pos(pos) {}

  rv_cell* get_cell() const { return cell; }
  int get_pos() const { return pos; }
  void set(rv_cell* c, int p) {
    cell = c;
    pos = p;
  }

  void append_byte(uint8_t v, rv_cell_user* user) {
    if (pos >= RV_CELL_PAYLOAD) new_cell(user);
    cell->payload[pos++] = v;
  }
  void append_u16(uint16_t v, rv_cell_user* user) {
    int slot = (pos + 1) >> 1;
    if (2 * slot + 2 > RV_CELL_PAYLOAD) {
      new_cell(user);
      slot = 0;
    }
    std::memcpy(cell->payload + 2 * slot, &v, 2);
    pos = 2 * slot + 2;
  }
  void append_u32(uint32_t v, rv_cell_user* user) {
    int slot = (pos + 3) >> 2;
    if (4 * slot + 4 > RV_CELL_PAYLOAD) {
      new_cell(user);
      slot = 0;
    }
    std::memcpy(cell->payload + 4 * slot, &v, 4);
    pos = 4 * slot + 4;
  }
  uint8_t read_byte() {
    if (pos >= RV_CELL_PAYLOAD && !step()) return 0;
    if (cell == nullptr) return 0;
    return cell->payload[pos++];
  }
  uint16_t read_u16() {
    int slot = (pos + 1) >> 1;
    if (2 * slot + 2 > RV_CELL_PAYLOAD) {
      if (!step()) return 0;
      slot = 0;
    }
    if (cell == nullptr) return 0;
    uint16_t v;
    std::memcpy(&v, cell->payload + 2 * slot, 2);
    pos = 2 * slot + 2;
    return v;
  }
  void skip_u16() {
    const int np = pos + (pos & 1) + 2;
    if (np > RV_CELL_PAYLOAD) {
      if (step()) pos = 2;
    } else {
      pos = np;
    }
  }
  uint32_t read_u32() {
    int slot = (pos + 3) >> 2;
    if (4 * slot + 4 > RV_CELL_PAYLOAD) {
      if (!step()) return 0;
      slot = 0;
    }
    if (cell == nullptr) return 0;
    uint32_t v;
    std::memcpy(&v, cell->payload + 4 * slot, 4);
    pos = 4 * slot + 4;
    return v;
  }
  // Copies the next n bytes; returns the byte after the last one written.
  uint8_t* copy_out(uint8_t* dest, int n);

 private:
  void new_cell(rv_cell_user* user) {
    rv_cell* c = user->get_cell();
    if (cell != nullptr) cell->next = c;
    cell = c;
    pos = 0;
  }
  // Moves to the linked cell; false (and stays) when there is none.
  bool step() {
    if (cell == nullptr || cell->next == nullptr) {
      pos = RV_CELL_PAYLOAD;
      return false;
    }
    cell = cell->next;
    pos = 0;
    return true;
  }

  rv_cell* cell = nullptr;
  int pos = 0;
};

}  // namespace rv_core_local

namespace rvu_core {

constexpr int RVU_OVERREAD_BYTES = 128;
constexpr int RVU_PREALIGN_BYTES = 32;
constexpr int RVU_ALIGN_SAMPLES16 = 8;
constexpr int RVU_ALIGN_SAMPLES32 = 4;

// Checks that a caller was built with the engine's sample alignment
// constants: exactly (strict) or no larger (not strict).  A mismatch returns
// false with `return_on_mismatch`, else is an engine error.
bool rvu_core_sample_alignment_checker(int overread_bytes, int prealign_bytes,
                                       int align_samples16,
                                       int align_samples32,
                                       bool return_on_mismatch, bool strict);

// Two-phase allocator of sample line memory: users reserve sizes and
// alignment while pre-allocating, finalize allocates once, and users then
// take their pieces from the aligned base.
class rvu_sample_arena {
 public:
  rvu_sample_arena() = default;
  rvu_sample_arena(const rvu_sample_arena&) = delete;
  rvu_sample_arena& operator=(const rvu_sample_arena&) = delete;
  ~rvu_sample_arena();

  // Raises the alignment to at least `a` (a power of 2) and adds room up to
  // the next multiple of it; a whole `a` is added when the size is already
  // aligned.
  void prealign(unsigned a) {  // inline: every line and record reserved calls it
    while (requested_room < a) requested_room <<= 1;
    const unsigned sum = requested_bytes + a;
    if (sum < requested_bytes) overflow = true;
    requested_bytes = sum & ~(a - 1);
  }
  // Reserves `count` lines of `samples` samples with a left extension;
  // returns the offset of the first line.
  unsigned reserve_lines(bool is_16bit, int left, int samples, int count);
  // Leaves the pre-allocation phase and makes sure the buffer is large and
  // aligned enough.
  void finalize();
  // Returns to pre-allocation, keeping the buffer for reuse.
  void restart() {
    pre_allocating = true;
    overflow = false;
    requested_bytes = 0;
  }

  // Storage for the records of the objects that reserve their lines in
  // the arena (the line pullers of a tile-component, one per level and
  // subband, and the lines and sources of the multi-component synthesis
  // that makes them): a record given back is handed out again for the next
  // object of its size, so that the objects of tile after tile are made in
  // the memory of the last ones instead of allocated and freed each time.  The
  // arena keeps what it was given back until it goes; it must outlive every
  // object made in its records.  Records start 16-byte aligned.
  void* take_record(size_t bytes);
  static void give_record(void* record);

  bool pre_allocating = true;
  bool overflow = false;
  unsigned requested_bytes = 0;
  unsigned capacity = 0;
  unsigned requested_room = 128;
  unsigned allocated_room = 0;
  uint8_t* base = nullptr;
  uint8_t* buffer = nullptr;

 private:
  struct record_head;
  // Records given back, by size (a few sizes only), each list linked
  // through the records themselves.
  struct record_list {
    size_t bytes;
    record_head* first;
  };
  static constexpr int kRecordSizes = 8;
  record_list spare_records[kRecordSizes] = {};
};

// One line of samples placed in an arena.
class rvu_sample_line {
 public:
  enum : uint8_t { REVERSIBLE = 1, SHORTS = 2, EXCHANGEABLE = 4 };
  // Records the form and reserves the line's bytes; the line is pending
  // until create.
  void reserve(rvu_sample_arena* arena, int width, bool reversible,
               bool use_shorts, int left_extension, int right_extension);
  // Sets the buffer of a pending line from the finalised arena.
  void create(rvu_sample_arena* arena);

  int width = 0;
  uint8_t left = 0;
  uint8_t right = 0;
  uint8_t flags = 0;
  uint8_t pending = 0;
  unsigned offset = 0;
  uint8_t* buf = nullptr;  // past the left extension
};

// The largest integer not above x.
inline long long rvu_floor(double x) {
  long long i = static_cast<long long>(x);
  return (static_cast<double>(i) > x) ? i - 1 : i;
}

}  // namespace rvu_core
