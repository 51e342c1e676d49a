// Whole-image decoding: every output component of every tile at full
// precision, as integer planes at the component's precision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"

namespace rv_core_local {

// Sample memory: large blocks (2 MiB and more) are mapped for themselves,
// outside the heap, aligned to 2 MiB and backed by huge pages where the
// system offers them (first touches of fresh pages are a large part of
// decoding time otherwise: a fault for every 4 KiB).  A few large blocks
// freed lately are kept for the next blocks of their size, their pages left
// to the system to take back meanwhile: a block taken again holds what it
// held, or zeros, and its user writes every sample it reads.  Throws
// std::bad_alloc.
void* rv_sample_alloc(size_t bytes);
void rv_sample_free(void* p, size_t bytes);
// Unmaps every kept block: its memory is the system's again at once.
void rv_sample_release_kept();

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

struct rv_decode_options {
  int discard_levels = 0;
  int flags = 0;  // multi-component synthesis flags (bit 0: 32-bit samples)
  uint64_t max_pixels = uint64_t(1) << 28;  // 0: no limit
  // The thread environment the tiles are decoded with (none: everything on
  // the caller's thread) and the synthesis's stripe height.
  rvu_core::rvu_thread_env* env = nullptr;
  int stripe_height = 1;
};

struct rv_decoded_component {
  int width = 0, height = 0;
  int precision = 0;
  bool is_signed = false;
  // Samples at the component's precision (an unsigned component level
  // shifted back into 0 .. 2^B - 1), clipped to its range.
  rv_core_local::rv_int_samples samples;
};

// Decodes everything the source holds.  Returns 0 on success, 1 when the
// engine refused the data (its message went to the error handler), 3 when
// the canvas at the requested reduction holds more than max_pixels samples
// (then `limit_message` says so).  Allocation failures return 1.  With a
// thread environment a failure the group recorded returns 1 too, and is
// cleared as the call returns: the environment decodes the next stream.
int rv_decode_all(rvu_core::rvu_compressed_source* src, const rv_decode_options& opt,
                  std::vector<rv_decoded_component>& out, std::string* limit_message);

// Converts one line of a component to integers at precision B: integer
// lines as they are, floats f as floor(f 2^B + 0.5), 16-bit fixed point x
// (`shorts`, irreversible) as floor(x 2^B / 8192 + 0.5); then 2^(B-1) added
// for an unsigned component and the result clipped to its range.
void rv_convert_line(const void* line, bool reversible, int width, int precision,
                     bool is_signed, int32_t* dst, bool shorts = false);
