/*
 * Hands out 64-byte cells through a pool and places sample lines in one aligned buffer. A user
 * takes a batch from the pool's ring, splits its groups into cells and gives them back; an empty
 * slot triggers a refill under the mutex, first from returned groups, then from a new block. Cells
 * carry their own links, so giving one back may overwrite its payload. The sample half works in
 * two phases: lines reserve offsets, finalize allocates, and create turns offsets into pointers,
 * in that order.
 */
#include "core/jpeg2000/common/rv_cells.h"

#include <cstdlib>
#include <new>

#include "core/foundation/zr_memory.h"
#include "core/jpeg2000/common/rv_sample_memory.h"
#include "core/jpeg2000/common/rvu_messaging.h"

namespace rv_core_local {

using rvu_core::rvu_error;

// ---- rv_cell_pool ------------------------------------------------------------

namespace {
// A failed exchange reloads `old`, so the loop ends once this thread has stored its value or
// another has stored one at least as high.
void raise_peak(std::atomic<int>& peak, int now) {
  int old = peak.load(std::memory_order_relaxed);
  while (now > old && !peak.compare_exchange_weak(old, now, std::memory_order_relaxed)) {
  }
}
}  // namespace

rv_cell_pool::rv_cell_pool() {
  for (std::atomic<rv_cell*>& slot : ring) slot.store(nullptr, std::memory_order_relaxed);
}

rv_cell_pool::~rv_cell_pool() {
  // The first bytes of each block hold the address of the block carved before it, which must be
  // read before the block is freed.
  while (blocks != nullptr) {
    void* prev;
    std::memcpy(&prev, blocks, sizeof(prev));
    ZR_MemFree(blocks, 0);
    blocks = prev;
  }
  if (mutex_made) mutex.destroy();
}

void rv_cell_pool::go_shared() {
  if (!mutex_made) mutex_made = mutex.create(4000);
}

// The value before the decrement decides: at 1 the pool deletes itself, so a caller that gets 1 or
// less must not touch it again.
int rv_cell_pool::release() {
  const int before = references.fetch_sub(1);
  if (before <= 1) delete this;
  return before;
}

void rv_cell_pool::add_units(int delta) {
  const int now = units.fetch_add(delta) + delta;
  if (delta > 0) raise_peak(peak_units, now);
}

// Puts 63 of the block's 64 groups on the free list and returns the last one directly, its group
// link still unset. The caller holds the mutex when the pool is shared.
rv_cell* rv_cell_pool::carve_block() {
  uint8_t* block = static_cast<uint8_t*>(ZR_MemAlloc(RV_BLOCK_BYTES, 1, 0));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &blocks, sizeof(blocks));
  blocks = block;
  uintptr_t first = reinterpret_cast<uintptr_t>(block) + 8;
  // Skips the 8-byte block link, then rounds up to 64. A block at address 16 gives 24, so its
  // cells start at 64; at most 63 bytes go to this rounding, which the block size includes.
  first = (first + 63) & ~uintptr_t(63);
  rv_cell* cells = reinterpret_cast<rv_cell*>(first);
  for (int g = 0; g < RV_BLOCK_GROUPS; g++) {
    rv_cell* group = cells + g * RV_GROUP_CELLS;
    for (int i = 0; i < RV_GROUP_CELLS - 1; i++) group[i].next = group + i + 1;
    group[RV_GROUP_CELLS - 1].next = nullptr;
    if (g < RV_BLOCK_GROUPS - 1) {
      rv_set_group_link(group, free_list);
      free_list = group;
    }
  }
  return cells + (RV_BLOCK_GROUPS - 1) * RV_GROUP_CELLS;
}

// Fills slots in ring order until it meets a full one, so a completely filled ring also ends the
// loop. `local_available` tells whether a group can come from the lists or a block must be carved.
void rv_cell_pool::fill_ring(int& local_available) {
  while (ring[refill_position].load() == nullptr) {
    rv_cell* batch = nullptr;
    for (int i = 0; i < batch_size; i++) {
      rv_cell* group;
      if (local_available > 0) {
        // Takes the whole shared list in one exchange, so threads pushing onto it need no lock and
        // no single group is ever popped from it.
        if (free_list == nullptr) free_list = shared_returns.exchange(nullptr);
        if (free_list == nullptr) {  // the caller's handler unlocks
          {
            rvu_error e(rvu_core::RVU_CORE_ERROR);
            e << "A serious problem has occurred during memory allocation "
                 "within the core codestream machinery; it seems that you must "
                 "have accessed shared memory from multiple threads without "
                 "passing `rvu_thread_env' references into the appropriate "
                 "functions offered by `rvu_codestream' and its descendants.";
          }
          rv_error_ended();
        }
        group = free_list;
        free_list = rv_group_link(group);
        local_available--;
      } else {
        group = carve_block();
        // Of the 64 new groups one is used here, which leaves 63 on the free list.
        local_available += RV_BLOCK_GROUPS - 1;
      }
      // Groups are pushed in front, starting from null, so the last link of a batch is null.
      // rv_cell_user relies on that to see where its batch ends.
      rv_set_group_link(group, batch);
      batch = group;
    }
    rv_set_batch_count(batch, batch_size);
    // The release store pairs with the acquire in take_batch: whoever gets the batch also sees its
    // links and count.
    ring[refill_position].store(batch, std::memory_order_release);
    refill_position = (refill_position + 1) & 63;
  }
}

void rv_cell_pool::refill_ring(int slot) {
  if (mutex_made) mutex.lock();
  // Works on a copy and later adds only the difference, because return_groups may raise the count
  // without the mutex. If 10 becomes 7 here while another thread adds 1, the result is 8.
  const int start_available = available;  // groups on the free lists
  int local_available = start_available;
  try {
    // Chosen at the first refill and then kept. With nothing carved yet the count is 0, both
    // formulas give 0, and the lower bound makes a batch one group.
    if (batch_size == 0) {
      const int u = users;
      batch_size = (u > 64) ? local_available / u : (local_available >> 6);
      if (batch_size < 1) batch_size = 1;
    }
    // Another taker may have filled the slot meanwhile.  When the slots
    // from the refill position on are full while this one is empty, the
    // ring and the take counter fell out of step: filling goes on from the
    // slot itself.
    if (ring[slot].load() == nullptr) {
      fill_ring(local_available);
      if (ring[slot].load() == nullptr) {
        refill_position = slot;
        fill_ring(local_available);
      }
    }
  } catch (...) {
    // Slots filled before the throw have already used groups, so the count is corrected on this
    // path too.
    available += local_available - start_available;
    if (mutex_made) mutex.unlock();
    throw;
  }
  available += local_available - start_available;
  if (mutex_made) mutex.unlock();
}

rv_cell* rv_cell_pool::take_batch(int& count) {
  // The mask keeps the slot within 0 to 63 even after the counter wraps; a count of 130 gives slot
  // 2.
  const int slot = take_counter.fetch_add(1) & 63;
  // The slot is emptied by compare-and-swap: of two takers that meet on
  // it, one gets the batch and the other finds the slot refilled.
  rv_cell* batch = ring[slot].load(std::memory_order_acquire);
  for (;;) {
    if (batch == nullptr) {
      // Either throws or returns after filling; the slot is then read again, since another taker
      // may have emptied it meanwhile.
      refill_ring(slot);
      batch = ring[slot].load(std::memory_order_acquire);
      continue;
    }
    // On failure `batch` receives the slot's current value, so a lost race leads to the refill
    // branch and a spurious failure just tries again.
    if (ring[slot].compare_exchange_weak(batch, nullptr, std::memory_order_acquire))
      break;
  }
  count = rv_batch_count(batch);
  const int now = in_use.fetch_add(count) + count;
  raise_peak(peak_in_use, now);
  return batch;
}

// Only the link of `last` is written, so the groups from `first` to `last` must already be chained
// and `count` must match them.
void rv_cell_pool::return_groups(rv_cell* first, rv_cell* last, int count) {
  if (count < 1 || first == nullptr || last == nullptr) return;
  // The shared path pushes without the mutex, and return_cells calls it while holding that mutex.
  if (mutex_made) {
    rv_cell* head = shared_returns.load();
    do {
      // Set again on each try, because a failed exchange loads a new head.
      rv_set_group_link(last, head);
    } while (!shared_returns.compare_exchange_weak(head, first));
  } else {
    rv_set_group_link(last, free_list);
    free_list = first;
  }
  // Counted only after the groups are on a list, so a refill never counts on groups it cannot find
  // yet.
  available += count;
  in_use -= count;
}

// Collects leftovers of several users until they make whole groups. With 20 cells pending, 15 more
// give 35: one group of 31 goes back and 4 stay. Cells of one group may come from different
// blocks, which is fine because blocks are freed only together.
void rv_cell_pool::return_cells(rv_cell* first, rv_cell* last, int count) {
  if (count < 1 || first == nullptr || last == nullptr) return;
  if (mutex_made) mutex.lock();
  last->next = pending;
  pending = first;
  pending_count += count;
  while (pending_count >= RV_GROUP_CELLS) {
    rv_cell* group = pending;
    rv_cell* tail = group;
    for (int i = 1; i < RV_GROUP_CELLS; i++) tail = tail->next;
    pending = tail->next;
    // A group's cell chain must end in null, since a user walks it until then.
    tail->next = nullptr;
    pending_count -= RV_GROUP_CELLS;
    return_groups(group, group, 1);
  }
  if (mutex_made) mutex.unlock();
}

// ---- rv_cell_user ------------------------------------------------------------

void rv_cell_user::attach(rv_cell_pool* p) {
  // Old pointers are overwritten, not given back, so a user that still holds cells must be
  // detached first.
  batch = current = returned = returned_tail = nullptr;
  batch_count = current_count = returned_count = 0;
  flag = false;
  residue = 0;
  pool = p;
  pool->users++;
}

rv_cell* rv_cell_user::take_group() {
  if (batch == nullptr) batch = pool->take_batch(batch_count);
  rv_cell* group = batch;
  // The group link lies in the payload of the cell about to be handed out, so it is read before
  // the caller can write there. The other 30 cells become the current list.
  batch = rv_group_link(group);
  batch_count--;
  current = group->next;
  current_count = RV_GROUP_CELLS - 1;
  return group;
}

// The first cell returned gets a null link and stays the tail, so at 31 cells the list already has
// the form of a group and goes back as one.
void rv_cell_user::give_back_cell(rv_cell* c) {
  c->next = returned;
  if (returned == nullptr) returned_tail = c;
  returned = c;
  if (++returned_count == RV_GROUP_CELLS) {
    pool->return_groups(returned, returned, 1);
    returned = returned_tail = nullptr;
    returned_count = 0;
  }
}

void rv_cell_user::detach() {
  if (pool == nullptr) return;
  // Unused cells join the returned ones so that they can complete groups: 20 current and 15
  // returned cells send back one group and leave 4 for return_cells.
  while (current != nullptr) {
    rv_cell* c = current;
    current = c->next;
    current_count--;
    give_back_cell(c);
  }
  current_count = 0;
  if (returned_count > 0) pool->return_cells(returned, returned_tail, returned_count);
  returned = returned_tail = nullptr;
  returned_count = 0;
  if (batch != nullptr) {
    rv_cell* last = batch;
    while (rv_group_link(last) != nullptr) last = rv_group_link(last);
    // The batch goes back in one call, which needs its last group, found by following the links.
    pool->return_groups(batch, last, batch_count);
  }
  batch = nullptr;
  batch_count = 0;
  pool->users--;
  pool = nullptr;
  flag = false;
}

// Keeps the residue between -1983 and 0, charging units ahead of use. From 0, adding 100 bytes
// charges one unit and leaves -1884; 1884 more bytes cost nothing. Taking the 100 off again
// instead reaches -1984, which credits the unit and returns to 0.
void rv_cell_user::account_bytes(int delta) {
  residue += delta;
  int u;
  if (residue > 0)
    u = (residue - 1) / RV_UNIT_BYTES + 1;
  else if (residue >= -(RV_UNIT_BYTES - 1))
    return;
  else
    u = residue / RV_UNIT_BYTES;
  residue -= u * RV_UNIT_BYTES;
  if (pool != nullptr) pool->add_units(u);
}

// ---- rv_chain_cursor ---------------------------------------------------------

uint8_t* rv_chain_cursor::copy_out(uint8_t* dest, int n) {
  // Copies piecewise across cells. From position 50, 70 bytes come as 6, 56 and 8, leaving the
  // position at 8. Once the chain has ended, the position stays at 56, so later reads give zeros
  // as well.
  int avail = RV_CELL_PAYLOAD - pos;
  while (avail < n) {
    if (cell != nullptr && avail > 0) std::memcpy(dest, cell->payload + pos, avail);
    else if (avail > 0) std::memset(dest, 0, avail);
    dest += avail;
    n -= avail;
    if (!step()) {  // past the end of the chain: zeros
      std::memset(dest, 0, n);
      return dest + n;
    }
    avail = RV_CELL_PAYLOAD;
  }
  if (n > 0) {
    if (cell != nullptr)
      std::memcpy(dest, cell->payload + pos, n);
    else
      std::memset(dest, 0, n);
    pos += n;
  }
  return dest + (n > 0 ? n : 0);
}

}  // namespace rv_core_local

namespace rvu_core {

bool rvu_core_sample_alignment_checker(int overread, int prealign, int a16,
                                       int a32, bool return_on_mismatch,
                                       bool strict) {
  bool ok;
  if (strict)
    ok = overread == RVU_OVERREAD_BYTES && prealign == RVU_PREALIGN_BYTES &&
         a16 == RVU_ALIGN_SAMPLES16 && a32 == RVU_ALIGN_SAMPLES32;
  else
    ok = overread <= RVU_OVERREAD_BYTES && prealign <= RVU_PREALIGN_BYTES &&
         a16 <= RVU_ALIGN_SAMPLES16 && a32 <= RVU_ALIGN_SAMPLES32;
  if (ok) return true;
  if (return_on_mismatch) return false;
  {
    rvu_error e(RVU_CORE_ERROR);
    e << "The core system was compiled with sample alignment constraints that "
         "are incompatible with those expected by the application, or another "
         "linked library.  You are receiving this error because a dangerous "
         "condition has arise due to changes in sample alignment constants "
         "such as `RVU_ALIGN_SAMPLE16' between the point at which the core "
         "system was compiled and the point at which another dependent "
         "element was compiled.  For debugging purposes, the call to "
         "`rvu_core_sample_alignment_checker' has been invoked with:\n\t";
    e << "  `strict' = " << (strict ? "true" : "false") << " while:\n\t";
    e << "  `overread_bytes' = " << overread << "; `RVU_OVERREAD_BYTES' = "
      << RVU_OVERREAD_BYTES << "\n\t";
    e << "  `prealign_bytes' = " << prealign << "; `RVU_PREALIGN_BYTES' = "
      << RVU_PREALIGN_BYTES << "\n\t";
    e << "  `align_sample16' = " << a16 << "; `RVU_ALIGN_SAMPLES16' = "
      << RVU_ALIGN_SAMPLES16 << "\n\t";
    e << "  `align_sample32' = " << a32 << "; `RVU_ALIGN_SAMPLES32' = "
      << RVU_ALIGN_SAMPLES32 << "\n\t";
  }
  rv_core_local::rv_error_ended();
}

// The head of a record: the arena it belongs to and its size, 16 bytes
// before what it holds; while given back, the next record of its list.
struct rvu_sample_arena::record_head {
  rvu_sample_arena* arena;
  size_t bytes;
  record_head* next;
};

namespace {

// Distance from the start of the head to the storage handed out; give_record subtracts it to find
// the head again.
constexpr size_t kRecordHead = 32;  // a multiple of 16: records stay aligned

}  // namespace

rvu_sample_arena::~rvu_sample_arena() {
  ZR_MemFree(buffer, 0);
  // Frees only records that were given back; those still in use are not on these lists.
  for (record_list& l : spare_records)
    while (record_head* h = l.first) {
      l.first = h->next;
      std::free(h);
    }
}

// Reuses a record only on an exact size match, and its old contents are not cleared. Arena and
// size in the head stay valid from the first allocation.
void* rvu_sample_arena::take_record(size_t bytes) {
  static_assert(sizeof(record_head) <= kRecordHead, "a record's head fits before it");
  for (record_list& l : spare_records)
    if (l.bytes == bytes && l.first != nullptr) {
      record_head* h = l.first;
      l.first = h->next;
      return reinterpret_cast<uint8_t*>(h) + kRecordHead;
    }
  if (bytes > size_t(-1) - kRecordHead) throw std::bad_alloc();
  void* p = std::malloc(kRecordHead + bytes);
  if (p == nullptr) throw std::bad_alloc();
  record_head* h = static_cast<record_head*>(p);
  h->arena = this;
  h->bytes = bytes;
  h->next = nullptr;
  return static_cast<uint8_t*>(p) + kRecordHead;
}

void rvu_sample_arena::give_record(void* record) {
  if (record == nullptr) return;
  record_head* h = reinterpret_cast<record_head*>(static_cast<uint8_t*>(record) - kRecordHead);
  rvu_sample_arena* a = h->arena;
  record_list* free_slot = nullptr;
  for (record_list& l : a->spare_records) {
    if (l.bytes == h->bytes) {
      h->next = l.first;
      l.first = h;
      return;
    }
    // Remembers the first empty list but keeps searching, since a later list may already hold this
    // size.
    if (free_slot == nullptr && l.first == nullptr) free_slot = &l;
  }
  // A size not kept yet takes a list that holds nothing; with none free
  // the record goes.
  if (free_slot == nullptr) {
    std::free(h);
    return;
  }
  free_slot->bytes = h->bytes;
  h->next = nullptr;
  free_slot->first = h;
}

unsigned rvu_sample_arena::reserve_lines(bool is_16bit, int left, int samples,
                                         int count) {
  prealign(32);
  const unsigned first = requested_bytes;
  // Bad sizes and totals beyond 32 bits only set the flag here; finalize raises the error, and the
  // offset returned must not be used.
  if (left < 0 || samples < 0 || count < 0) {
    overflow = true;
    return first;
  }
  uint64_t line;
  // Both parts are rounded up to 16 bytes; 14 or 12 suffices because the sizes are multiples of 2
  // or 4. With 16-bit samples, 3 on the left and 100 in the line take 16 + 208 bytes.
  if (is_16bit)
    line = ((uint64_t(left) * 2 + 14) & ~uint64_t(15)) +
           ((uint64_t(samples) * 2 + 14) & ~uint64_t(15));
  else
    line = ((uint64_t(left) * 4 + 12) & ~uint64_t(15)) +
           ((uint64_t(samples) * 4 + 12) & ~uint64_t(15));
  const uint64_t total = uint64_t(requested_bytes) + line * uint64_t(count);
  if (total > 0xFFFFFFFFu)
    overflow = true;
  else
    requested_bytes = unsigned(total);
  return first;
}

void rvu_sample_arena::finalize() {
  if (overflow) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Memory allocation failure in sub-system \"Core sample processing\" "
           "with message: \"internal error (numerical overflow)\".";
    }
    rv_core_local::rv_error_ended();
  }
  pre_allocating = false;
  // A buffer that is large and aligned enough is kept, so a restart with equal or smaller needs
  // allocates nothing.
  if (requested_bytes > capacity || requested_room > allocated_room ||
      buffer == nullptr) {
    ZR_MemFree(buffer, 0);
    // Cleared before allocating, so a throw below leaves no pointer to the freed buffer.
    buffer = nullptr;
    base = nullptr;
    capacity = 0;
    allocated_room = 0;
    // One room may go to alignment, one lies before the base and at least one remains after the
    // data. With room 128 and 1000 bytes, 1384 are allocated.
    const uint64_t size = 3 * uint64_t(requested_room) + requested_bytes;
    if (size > 0xFFFFFFFFu) throw std::bad_alloc();
    buffer = static_cast<uint8_t*>(ZR_MemAlloc(size_t(size), 1, 0));
    if (buffer == nullptr) {
      // What the sample memory keeps for later goes back to the system,
      // and the block is asked for once more.
      rv_core_local::rv_sample_release_kept();
      buffer = static_cast<uint8_t*>(ZR_MemAlloc(size_t(size), 1, 0));
    }
    if (buffer == nullptr) throw std::bad_alloc();
    capacity = requested_bytes;
    allocated_room = requested_room;
    uintptr_t a = reinterpret_cast<uintptr_t>(buffer);
    a = (a + allocated_room - 1) & ~uintptr_t(allocated_room - 1);
    base = reinterpret_cast<uint8_t*>(a) + allocated_room;
  }
}

void rvu_sample_line::reserve(rvu_sample_arena* arena, int w, bool reversible,
                              bool use_shorts, int left_ext, int right_ext) {
  width = w;
  flags = uint8_t((reversible ? REVERSIBLE : 0) | (use_shorts ? SHORTS : 0));
  const int unit = use_shorts ? RVU_ALIGN_SAMPLES16 : RVU_ALIGN_SAMPLES32;
  left = uint8_t(left_ext);
  // Rounded up to whole alignment units: 5 becomes 8 for both sample sizes. Both extensions are
  // stored in 8 bits and must fit.
  right = uint8_t((right_ext + unit - 1) & ~(unit - 1));
  offset = arena->reserve_lines(use_shorts, left, width + right, 1);
  pending = 1;
  buf = nullptr;
}

void rvu_sample_line::create(rvu_sample_arena* arena) {
  if (!pending) return;
  const bool shorts = (flags & SHORTS) != 0;
  const int unit = shorts ? RVU_ALIGN_SAMPLES16 : RVU_ALIGN_SAMPLES32;
  // Matches the rounding in reserve_lines: 3 samples of 16 bits become 8, or 16 bytes. Sample 0
  // thus starts on a 16-byte boundary relative to the base, with the left extension directly
  // before it.
  const int left_units = (left + unit - 1) & ~(unit - 1);
  buf = arena->base + offset + left_units * (shorts ? 2 : 4);
  pending = 0;
}

}  // namespace rvu_core
