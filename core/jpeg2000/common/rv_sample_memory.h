// The sample memory: the planes of whole-image decoding, with a few large
// blocks kept for the next planes of their size (the sample pools give
// those back too when their own block cannot be had).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace rv_core_local {

// Sample memory: large blocks (2 MiB and more) are mapped for themselves,
// outside the heap, aligned to 2 MiB and backed by huge pages where the
// system offers them (first touches of fresh pages are a large part of
// decoding time otherwise: a fault for every 4 KiB).  A few large blocks
// freed lately are kept for the next blocks of their size, their pages left
// to the system to take back meanwhile: a block taken again holds what it
// held, or zeros, and its user writes every sample it reads.  When memory
// cannot be had, the kept blocks are given back and the allocation tried
// once more before std::bad_alloc is thrown: what is kept for later never
// makes a block fail now.  Blocks are kept only for the next whole-image
// decode: it gives back those it did not take once its planes are made,
// and a rendering, which has no use for them, gives them all back when it
// starts.  Until then, what fails for memory while blocks are kept gives
// them back and tries once more: the code-stream's creation and the
// whole-image decode, read again from the start of their source, and
// whoever allocates beside the engine (the caller of a decode, for its
// own buffers: rv_retry_after_release below).
void* rv_sample_alloc(size_t bytes);
void rv_sample_free(void* p, size_t bytes);
// Unmaps every kept block: its memory is the system's again at once.  Safe
// on any thread, at any time.  The bytes given back (0 when nothing was
// kept).
size_t rv_sample_release_kept();
// The bytes the kept blocks hold now.
size_t rv_sample_kept_bytes();

// Runs `make` (an allocation of the caller's, or a step that allocates);
// when it throws std::bad_alloc, gives back the kept blocks and, when that
// gave anything back, runs it once more (its second failure is thrown).
template <typename Make>
auto rv_retry_after_release(Make make) -> decltype(make()) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    if (rv_sample_release_kept() == 0) throw;
  }
  return make();
}
// The same for an allocation that gives null when memory cannot be had.
template <typename Make>
auto rv_retry_null_after_release(Make make) -> decltype(make()) {
  auto p = make();
  if (p == nullptr && rv_sample_release_kept() > 0) p = make();
  return p;
}

// Allocator whose default construction leaves samples unset: planes that
// are written in full before being read are not cleared first.
template <typename T>
struct rv_unset_allocator : std::allocator<T> {
  T* allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(rv_sample_alloc(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) { rv_sample_free(p, n * sizeof(T)); }
  template <typename U>
  struct rebind {
    using other = rv_unset_allocator<U>;
  };
  rv_unset_allocator() = default;
  template <typename U>
  rv_unset_allocator(const rv_unset_allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using rv_int_samples = std::vector<int32_t, rv_unset_allocator<int32_t>>;

}  // namespace rv_core_local
