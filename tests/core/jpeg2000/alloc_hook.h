// The allocation hook of the tests that refuse allocations: every
// allocator the engine, the codec modules and the tools' own code reach is
// counted: the global operator new in all its forms (plain, array, nothrow,
// aligned), and, through the linker's symbol wrapping
// (tests/core/jpeg2000/alloc_sweep_test.cmake, which a test including this
// includes too), the C allocation functions called from the statically
// linked libraries (the memory manager's back end, the thread queues' cell
// pages, the decoded planes).  While armed (g_armed), allocation number
// g_refuse_at (from 0) is refused, and g_refused says whether one was.
//
// The same hook also keeps a tally of the memory in use (blocks allocated
// and not yet freed, and mappings), and can refuse whatever would take the
// tally past a limit (g_limit), as an address-space limit would.
//
// It defines the operators and the wrapped functions themselves: one file
// of a test program includes it.
#pragma once

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>


namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_seen{0};       // allocations while armed
std::atomic<long> g_refuse_at{-1};  // the one refused (-1: none)
std::atomic<bool> g_refused{false};

// Called for the allocation refused (a place for a debugger's breakpoint).
__attribute__((noinline)) void refusing() { g_refused = true; }

bool refuse() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  const long n = g_seen.fetch_add(1);
  if (n != g_refuse_at.load(std::memory_order_relaxed)) return false;
  refusing();
  return true;
}

// The tally: bytes of the blocks allocated through the hook and not freed,
// and of the mappings made and not unmapped; its highest value during the
// engine's calls since it was last reset; and the limit on it during the
// engine's calls (-1: none).
std::atomic<long long> g_in_use{0};
std::atomic<long long> g_peak{0};
std::atomic<long long> g_limit{-1};
std::atomic<long> g_limit_refused{0};  // allocations and mappings the limit refused

void tally(long long bytes) {
  const long long now = g_in_use.fetch_add(bytes) + bytes;
  if (!g_armed.load(std::memory_order_relaxed)) return;
  long long peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

// Whether `bytes` more would pass the limit.
bool over_limit(size_t bytes) {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  const long long limit = g_limit.load(std::memory_order_relaxed);
  if (limit < 0 || g_in_use.load(std::memory_order_relaxed) + (long long)bytes <= limit)
    return false;
  g_limit_refused++;
  return true;
}

void* counted(void* p) {
  if (p != nullptr) tally((long long)malloc_usable_size(p));
  return p;
}

}  // namespace

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
void* __real_aligned_alloc(size_t align, size_t n);
int __real_posix_memalign(void** p, size_t align, size_t n);
void __real_free(void* p);
void* __real_mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset);
int __real_munmap(void* addr, size_t n);

void* __wrap_malloc(size_t n) {
  return refuse() || over_limit(n) ? nullptr : counted(__real_malloc(n));
}
void* __wrap_calloc(size_t n, size_t size) {
  if (refuse() || (size != 0 && n > size_t(-1) / size) || over_limit(n * size)) return nullptr;
  return counted(__real_calloc(n, size));
}
void* __wrap_realloc(void* p, size_t n) {
  if (refuse() || over_limit(n)) return nullptr;
  const long long old = p != nullptr ? (long long)malloc_usable_size(p) : 0;
  void* q = __real_realloc(p, n);
  if (q != nullptr || n == 0) tally(-old);
  return counted(q);
}
void* __wrap_aligned_alloc(size_t align, size_t n) {
  return refuse() || over_limit(n) ? nullptr : counted(__real_aligned_alloc(align, n));
}
int __wrap_posix_memalign(void** p, size_t align, size_t n) {
  if (refuse() || over_limit(n)) return ENOMEM;
  const int r = __real_posix_memalign(p, align, n);
  if (r == 0) counted(*p);
  return r;
}
void __wrap_free(void* p) {
  if (p != nullptr) tally(-(long long)malloc_usable_size(p));
  __real_free(p);
}
void* __wrap_mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset) {
  if (over_limit(n)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void* p = __real_mmap(addr, n, prot, flags, fd, offset);
  if (p != MAP_FAILED) tally((long long)n);
  return p;
}
int __wrap_munmap(void* addr, size_t n) {
  const int r = __real_munmap(addr, n);
  if (r == 0) tally(-(long long)n);
  return r;
}
}

namespace {

void* plain_new(size_t n) noexcept {
  if (refuse() || over_limit(n)) return nullptr;
  return counted(__real_malloc(n ? n : 1));
}

void* aligned_new(size_t n, std::align_val_t a) noexcept {
  if (refuse() || over_limit(n)) return nullptr;
  size_t align = size_t(a);
  if (align < sizeof(void*)) align = sizeof(void*);
  void* p = nullptr;
  return __real_posix_memalign(&p, align, n ? n : 1) == 0 ? counted(p) : nullptr;
}

// Out of line, so that the compiler does not pair the frees below with the
// operator new above.
__attribute__((noinline)) void give_back(void* p) noexcept { std::free(p); }

void* throwing(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t n) { return throwing(plain_new(n)); }
void* operator new[](size_t n) { return throwing(plain_new(n)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return plain_new(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return plain_new(n); }
void* operator new(size_t n, std::align_val_t a) { return throwing(aligned_new(n, a)); }
void* operator new[](size_t n, std::align_val_t a) { return throwing(aligned_new(n, a)); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return aligned_new(n, a);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return aligned_new(n, a);
}
void operator delete(void* p) noexcept { give_back(p); }
void operator delete[](void* p) noexcept { give_back(p); }
void operator delete(void* p, size_t) noexcept { give_back(p); }
void operator delete[](void* p, size_t) noexcept { give_back(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete(void* p, std::align_val_t) noexcept { give_back(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give_back(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { give_back(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { give_back(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { give_back(p); }
