// The sample memory: large blocks mapped for themselves, a few of them kept
// for the next blocks of their size.
#include "core/jpeg2000/common/rv_sample_memory.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <new>

namespace rv_core_local {

namespace {

constexpr size_t kHugeBlock = size_t(2) << 20;

size_t rounded_block(size_t bytes) { return (bytes + kHugeBlock - 1) & ~(kHugeBlock - 1); }

// Large blocks are mapped for themselves, aligned to 2 MiB so that huge
// pages can back them, and unmapped when given back: the heap never holds
// them, so that what is given back is the system's again at once (a heap
// keeps the memory of large blocks it once handed out, and with it the
// process's resident size, whatever is freed).  Null when the system has
// no room for the block.
void* map_block(size_t rounded) {
  const size_t span = rounded + kHugeBlock;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = uintptr_t(raw);
  const uintptr_t aligned = (start + kHugeBlock - 1) & ~uintptr_t(kHugeBlock - 1);
  // The pieces before and after the aligned block go back at once.
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = aligned + rounded;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
  return p;
}

void unmap_block(void* p, size_t rounded) {
  // What the address checker marked goes with the mapping: the addresses
  // may be mapped again by anyone.
  ASAN_UNPOISON_MEMORY_REGION(p, rounded);
  munmap(p, rounded);
}

// Under the address checker a block in use may be read and written only
// within the bytes asked for, and a kept block not at all.
void mark_in_use(void* p, size_t bytes, size_t rounded) {
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + bytes, rounded - bytes);
}

// Large blocks freed lately, kept for planes of the same size: the pages
// of a document are mostly of one size, and a block taken again is
// neither mapped nor cleared afresh (the system clears every fresh page,
// which costs as much as a tenth of decoding an image of small tiles).
// While kept, a block's pages are the system's to take back whenever it
// needs them (they read as zeros then, which a plane that is written in
// full never notices).  At most kKeptBlocks of them, kKeptBytes in all;
// the oldest gives way.
constexpr int kKeptBlocks = 4;
constexpr size_t kKeptBytes = size_t(256) << 20;

struct kept_blocks {
  std::mutex lock;
  void* block[kKeptBlocks] = {};
  size_t bytes[kKeptBlocks] = {};
  int count = 0;
  size_t total = 0;

  void drop(int i) {
    total -= bytes[i];
    for (int j = i + 1; j < count; j++) {
      block[j - 1] = block[j];
      bytes[j - 1] = bytes[j];
    }
    count--;
  }
  // Takes out the oldest blocks until a slot and `room` bytes are free
  // (every block, for more room than the bound), into `out` and
  // `out_bytes`; their count.
  int make_room(size_t room, void** out, size_t* out_bytes) {
    int n = 0;
    while (count > 0 && (count == kKeptBlocks || total + room > kKeptBytes)) {
      out[n] = block[0];
      out_bytes[n++] = bytes[0];
      drop(0);
    }
    return n;
  }
};

// Never destroyed: planes freed while the process ends still find it.
kept_blocks& kept() {
  static kept_blocks* k = new kept_blocks;
  return *k;
}

// A block of `bytes` from the system, or null when the system has none to
// give.
void* system_block(size_t bytes) {
  if (bytes < kHugeBlock) return std::malloc(bytes > 0 ? bytes : 1);
  const size_t rounded = rounded_block(bytes);
  void* p = map_block(rounded);
  if (p != nullptr) mark_in_use(p, bytes, rounded);
  return p;
}

}  // namespace

void* rv_sample_alloc(size_t bytes) {
  if (bytes > size_t(-1) - 2 * kHugeBlock) throw std::bad_alloc();
  kept_blocks& k = kept();
  if (bytes >= kHugeBlock) {
    // A kept block of its size, when there is one.
    const size_t rounded = rounded_block(bytes);
    void* p = nullptr;
    {
      std::lock_guard<std::mutex> hold(k.lock);
      for (int i = k.count; i-- > 0;)
        if (k.bytes[i] == rounded) {
          p = k.block[i];
          k.drop(i);
          break;
        }
    }
    if (p != nullptr) {
      mark_in_use(p, bytes, rounded);
      return p;
    }
  }
  if (void* p = system_block(bytes)) return p;
  // The kept blocks hold memory that this block needs more: they go, and
  // the system is asked once more.  The kept blocks stay locked meanwhile,
  // so that blocks given back on other threads are not kept in between.
  void* p = nullptr;
  {
    std::lock_guard<std::mutex> hold(k.lock);
    while (k.count > 0) {
      unmap_block(k.block[0], k.bytes[0]);
      k.drop(0);
    }
    p = system_block(bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void rv_sample_free(void* p, size_t bytes) {
  if (p == nullptr) return;
  if (bytes < kHugeBlock) {
    std::free(p);
    return;
  }
  const size_t rounded = rounded_block(bytes);
  if (rounded > kKeptBytes) {
    unmap_block(p, rounded);
    return;
  }
#ifdef MADV_FREE
  madvise(p, rounded, MADV_FREE);  // its pages are the system's to take back meanwhile
#endif
  ASAN_POISON_MEMORY_REGION(p, rounded);
  void* old[kKeptBlocks];
  size_t old_bytes[kKeptBlocks];
  int n = 0;
  {
    kept_blocks& k = kept();
    std::lock_guard<std::mutex> hold(k.lock);
    n = k.make_room(rounded, old, old_bytes);
    k.block[k.count] = p;
    k.bytes[k.count] = rounded;
    k.count++;
    k.total += rounded;
  }
  for (int i = 0; i < n; i++) unmap_block(old[i], old_bytes[i]);
}

size_t rv_sample_release_kept() {
  void* old[kKeptBlocks];
  size_t old_bytes[kKeptBlocks];
  int n = 0;
  {
    kept_blocks& k = kept();
    std::lock_guard<std::mutex> hold(k.lock);
    n = k.make_room(kKeptBytes + 1, old, old_bytes);
  }
  size_t given = 0;
  for (int i = 0; i < n; i++) {
    unmap_block(old[i], old_bytes[i]);
    given += old_bytes[i];
  }
  return given;
}

size_t rv_sample_kept_bytes() {
  kept_blocks& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  return k.total;
}

}  // namespace rv_core_local
