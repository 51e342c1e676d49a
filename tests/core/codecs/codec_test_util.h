// Shared helpers of the strip codec tests: a scoped memory manager back end
// that refuses large blocks, and bit-row helpers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/foundation/zr_memory.h"

namespace zr_test {

// While alive, allocations and reallocations of limit bytes or more fail.
class RefuseLargeBlocks {
 public:
  explicit RefuseLargeBlocks(size_t limit) {
    s_limit = limit;
    mgr_ = ZR_GetMemoryManager();
    saved_ = *mgr_;
    s_real = saved_.m_pSystemAllocator;
    refusing_ = *s_real;
    refusing_.Alloc = [](ZR_SystemAllocator*, size_t size, int flags) -> void* {
      return size >= s_limit ? nullptr : s_real->Alloc(s_real, size, flags);
    };
    refusing_.Realloc = [](ZR_SystemAllocator*, void* p, size_t size, int flags) -> void* {
      return size >= s_limit ? nullptr : s_real->Realloc(s_real, p, size, flags);
    };
    refusing_.Free = [](ZR_SystemAllocator*, void* p, int flags) { s_real->Free(s_real, p, flags); };
    mgr_->m_pSystemAllocator = &refusing_;
  }
  ~RefuseLargeBlocks() { *mgr_ = saved_; }
  RefuseLargeBlocks(const RefuseLargeBlocks&) = delete;
  RefuseLargeBlocks& operator=(const RefuseLargeBlocks&) = delete;

 private:
  static inline size_t s_limit = 0;
  static inline ZR_SystemAllocator* s_real = nullptr;
  ZR_MemoryManager* mgr_;
  ZR_MemoryManager saved_{};
  ZR_SystemAllocator refusing_{};
};

// Every byte inverted.
inline std::vector<uint8_t> Inverted(std::vector<uint8_t> bytes) {
  for (auto& b : bytes) b = static_cast<uint8_t>(~b);
  return bytes;
}

}  // namespace zr_test
