// Stands in for the memory manager's back end in a test: records the size and
// flags of every allocation and fails the ones asked for. One at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "core/foundation/zr_memory.h"

namespace zr_test {

// Records the size and flags of every allocation the memory manager hands to
// its back end, and fails those of at least `fail_from` bytes.
class AllocationRecorder {
 public:
  AllocationRecorder() {
    mgr_ = ZR_GetMemoryManager();
    saved_ = mgr_->m_pSystemAllocator;
    saved_handler_ = mgr_->m_pOutOfMemoryHandler;
    saved_data_ = mgr_->m_pHandlerData;
    table_ = *saved_;
    table_.Alloc = [](ZR_SystemAllocator*, size_t size, int flags) -> void* {
      AllocationRecorder* r = s_current;
      r->sizes.push_back(size);
      r->flags.push_back(flags);
      const int index = r->count++;
      if (size >= r->fail_from || index == r->fail_index) return nullptr;
      return r->saved_->Alloc(r->saved_, size, flags);
    };
    s_current = this;
    mgr_->m_pSystemAllocator = &table_;
    mgr_->m_pOutOfMemoryHandler = [](ZR_MemoryManager*, void* data) {
      ++static_cast<AllocationRecorder*>(data)->handler_calls;
    };
    mgr_->m_pHandlerData = this;
  }
  ~AllocationRecorder() {
    mgr_->m_pSystemAllocator = saved_;
    mgr_->m_pOutOfMemoryHandler = saved_handler_;
    mgr_->m_pHandlerData = saved_data_;
    s_current = nullptr;
  }

  size_t fail_from = SIZE_MAX;
  int fail_index = -1;  // this allocation (counted from 0) fails
  int count = 0;
  int handler_calls = 0;
  std::vector<size_t> sizes;
  std::vector<int> flags;

 private:
  static AllocationRecorder* s_current;
  ZR_MemoryManager* mgr_;
  ZR_SystemAllocator* saved_;
  ZR_SystemAllocator table_;
  ZR_OutOfMemoryHandler saved_handler_;
  void* saved_data_;
};
inline AllocationRecorder* AllocationRecorder::s_current = nullptr;

}  // namespace zr_test
