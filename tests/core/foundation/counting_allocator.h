// A ZR_Allocator for tests: counts calls, tracks the blocks it handed out,
// and can be told to refuse requests.
#pragma once

#include <cstdlib>
#include <map>

#include "core/foundation/zr_memory.h"

struct CountingAllocator : ZR_Allocator {
  int allocs = 0;
  int reallocs = 0;
  int frees = 0;
  bool refuse = false;          // every request fails
  size_t max_bytes = 1 << 26;   // larger requests fail
  size_t last_request = 0;      // size of the latest allocation or reallocation
  std::map<void*, size_t> live; // block -> size

  CountingAllocator() {
    AllocDebug = [](ZR_Allocator* a, size_t n, const char*, int) { return Self(a)->DoAlloc(n); };
    Alloc = [](ZR_Allocator* a, size_t n) { return Self(a)->DoAlloc(n); };
    ReallocDebug = [](ZR_Allocator* a, void* p, size_t n, const char*, int) {
      return Self(a)->DoRealloc(p, n);
    };
    Realloc = [](ZR_Allocator* a, void* p, size_t n) { return Self(a)->DoRealloc(p, n); };
    Free = [](ZR_Allocator* a, void* p) { Self(a)->DoFree(p); };
  }
  ~CountingAllocator() {
    for (auto& b : live) std::free(b.first);
  }

  int Calls() const { return allocs + reallocs + frees; }
  size_t LiveBytes() const {
    size_t n = 0;
    for (auto& b : live) n += b.second;
    return n;
  }
  size_t SizeOf(const void* p) const {
    auto it = live.find(const_cast<void*>(p));
    return it == live.end() ? 0 : it->second;
  }

 private:
  static CountingAllocator* Self(ZR_Allocator* a) { return static_cast<CountingAllocator*>(a); }
  void* DoAlloc(size_t n) {
    ++allocs;
    last_request = n;
    if (refuse || n > max_bytes) return nullptr;
    void* p = std::malloc(n);
    live[p] = n;
    return p;
  }
  void* DoRealloc(void* p, size_t n) {
    ++reallocs;
    last_request = n;
    if (refuse || n > max_bytes) return nullptr;
    if (p && !live.count(p)) std::abort();  // not ours
    void* q = std::realloc(p, n);
    live.erase(p);
    live[q] = n;
    return q;
  }
  void DoFree(void* p) {
    ++frees;
    if (!p) return;
    if (!live.erase(p)) std::abort();  // not ours, or freed twice
    std::free(p);
  }
};
