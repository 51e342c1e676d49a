// A ZR_Allocator for tests: counts and remembers what it hands out, can be
// told to fail, and checks that every block it frees is one of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "core/foundation/zr_memory.h"

namespace zr_test {

// Fills the function pointers of ZR_Allocator with captureless lambdas that cast the base pointer
// back and pass the call to DoAlloc, DoRealloc or DoFree, the debug forms dropping their file and
// line arguments. Those three share the set of live blocks, the size log and the failure countdown
// under one mutex. The destructor fails the test if a block is still live, so everything must be
// freed before the object goes away.
class TestAllocator : public ZR_Allocator {
 public:
  TestAllocator() {
    AllocDebug = [](ZR_Allocator* self, size_t size, const char*, int) {
      return Self(self)->DoAlloc(size);
    };
    Alloc = [](ZR_Allocator* self, size_t size) { return Self(self)->DoAlloc(size); };
    ReallocDebug = [](ZR_Allocator* self, void* p, size_t size, const char*, int) {
      return Self(self)->DoRealloc(p, size);
    };
    Realloc = [](ZR_Allocator* self, void* p, size_t size) {
      return Self(self)->DoRealloc(p, size);
    };
    Free = [](ZR_Allocator* self, void* p) { Self(self)->DoFree(p); };
  }
  ~TestAllocator() { EXPECT_EQ(live_.size(), 0u) << "blocks of the test allocator leaked"; }
  TestAllocator(const TestAllocator&) = delete;
  TestAllocator& operator=(const TestAllocator&) = delete;

  // Allocations and reallocations after the next `n` succeed fail (-1: none).
  void FailAfter(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_after_ = n;
  }
  size_t live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
  }
  // Sizes of every allocation and reallocation, in order.
  std::vector<size_t> sizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }
  void ClearSizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_.clear();
  }
  int frees() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frees_;
  }

 private:
  static TestAllocator* Self(ZR_Allocator* a) { return static_cast<TestAllocator*>(a); }

  // Call with mutex_ held, as it changes the countdown. After FailAfter(2), two calls pass (2 to 1
  // to 0), and later ones fail until FailAfter sets a new value.
  bool Failing() {
    if (fail_after_ < 0) return false;
    if (fail_after_ == 0) return true;
    --fail_after_;
    return false;
  }
  void* DoAlloc(size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the failure check, so refused requests show up in sizes() too.
    sizes_.push_back(size);
    if (Failing()) return nullptr;
    // malloc(0) may return null, which would look like a failure.
    void* p = malloc(size ? size : 1);
    if (p) live_.insert(p);
    return p;
  }
  void* DoRealloc(void* p, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_.push_back(size);
    if (p && !live_.count(p)) {
      ADD_FAILURE() << "realloc of a block the test allocator did not hand out";
      return nullptr;
    }
    // A refused realloc leaves the old block valid and still in live_.
    if (Failing()) return nullptr;
    void* q = realloc(p, size ? size : 1);
    if (q) {
      // Erase comes first: when the block was resized in place q equals p, and the reverse order
      // would drop it from the set.
      live_.erase(p);
      live_.insert(q);
    }
    return q;
  }
  void DoFree(void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!p) return;
    // Counts foreign blocks as well, but not null.
    ++frees_;
    if (!live_.erase(p)) {
      ADD_FAILURE() << "free of a block the test allocator did not hand out";
      return;
    }
    free(p);
  }

  std::mutex mutex_;
  std::set<void*> live_;
  std::vector<size_t> sizes_;
  int fail_after_ = -1;
  int frees_ = 0;
};

}  // namespace zr_test
