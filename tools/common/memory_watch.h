// Whether memory ran out while a tool worked: the foundation's memory
// manager reports every allocation it makes, quiet ones and those of the
// libraries that allocate through it among them, to an extender, which
// notes the ones that failed. A tool watches from its start, and names a
// failure that follows a failed allocation as one for want of memory,
// whatever the module that failed says of it ("File Open Failed!" for a
// file stream that could not be made, a missing module for a host that
// could not be made whole).
#pragma once

#include <atomic>
#include <cstddef>

#include "core/foundation/zr_memory.h"

namespace zr_tools {

// One at a time: the manager has one extender.
class MemoryWatch {
 public:
  MemoryWatch() : manager_(ZR_GetMemoryManager()), saved_(manager_->m_pExtender) {
    ran_out_ = false;
    manager_->m_pExtender = &kExtender;
  }
  ~MemoryWatch() { manager_->m_pExtender = saved_; }
  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;

  // Whether an allocation failed since the watch began or was reset.
  bool RanOut() const { return ran_out_; }
  void Reset() { ran_out_ = false; }

 private:
  static void Note(void* result, size_t size) {
    if (result == nullptr && size != 0) ran_out_ = true;
  }
  static void OnAlloc(ZR_MemoryManager*, void* result, size_t size, int) { Note(result, size); }
  static void OnAllocDebug(ZR_MemoryManager*, void* result, size_t size, int, const char*, int) {
    Note(result, size);
  }
  static void OnRealloc(ZR_MemoryManager*, void*, void* result, size_t size, int) {
    Note(result, size);
  }
  static void OnReallocDebug(ZR_MemoryManager*, void*, void* result, size_t size, int,
                             const char*, int) {
    Note(result, size);
  }
  static void OnFree(ZR_MemoryManager*, void*, int) {}

  static inline std::atomic<bool> ran_out_{false};
  static inline ZR_MemoryExtender kExtender = {OnAlloc, OnAllocDebug, OnRealloc, OnReallocDebug,
                                               OnFree};

  ZR_MemoryManager* manager_;
  ZR_MemoryExtender* saved_;
};

}  // namespace zr_tools
