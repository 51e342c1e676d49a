// Output components of an open tile, one line at a time.
//
// For every code-stream component the transform network reads, a puller
// delivers its rows at the highest resolution in force, a stripe at a time
// into the component's ring of lines; the colour transform converts the
// first three components' rows when the
// tile uses it, and the stages of the multi-component transform (matrix,
// reversible decorrelation, dependency and wavelet blocks, or plain
// routing) give the output components.  Lines hold integers for
// reversible components and, for irreversible ones, 32-bit floats or 16-bit
// fixed point with 13 fraction bits (nominal range -0.5 .. 0.5, the sample
// divided by 2^B); 16-bit forms are used unless flag bit 0 forces 32 bits
// or the precision does not allow them.  Samples are centred on zero (an
// unsigned component's level shift is left to the caller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/jpeg2000/common/rv_cells.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/decode/rv_dequant.h"

namespace rv_core_local {
struct rv_tile_component;
struct rv_tile;

// Sample memory: large blocks are aligned to 2 MB and backed by huge pages
// where the system offers them (first touches of fresh pages are a large
// part of decoding time otherwise).  Throws std::bad_alloc.
void* rv_sample_alloc(size_t bytes);
void rv_sample_free(void* p, size_t bytes);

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
using rv_float_samples = std::vector<float, rv_unset_allocator<float>>;
using rv_short_samples = std::vector<int16_t, rv_unset_allocator<int16_t>>;

// One decoded tile-component at the highest resolution in force.
struct rv_component_plane {
  rvu_core::rvu_dims dims;  // region on the resolution's grid
  bool reversible = true;
  bool shorts = false;      // 16-bit samples
  rv_int_samples ints;      // reversible samples
  rv_float_samples floats;  // irreversible samples
  // 16-bit samples: integers when reversible, else fixed point with 13
  // fraction bits (8192 stands for 1.0).
  rv_short_samples shorts16;
  std::vector<size_t> rows;  // offset of each row's first sample, top down
};

// The output up-shift of one 16-bit irreversible synthesis level with
// normalisation `norm`: the bound D on its samples is norm times the
// largest product of BIBO gains its lifting passes through (`gains`: the
// node's own gain, then one per analysis lifting step; the same in both
// directions); while D > 7.6 it is halved and the shift grows by one.
int rv_fixed16_upshift(const double* gains, int num_steps, float norm, bool vertical_lifting,
                       bool horizontal_lifting);
// The same with gains of their own per direction (`horizontal`: nh
// entries, `vertical`: nv entries, each the node's own gain, then the
// step gains when the node is split that way): the vertical passes bound
// by the first horizontal gain times each vertical one, the horizontal
// passes by the larger of the last two vertical gains (the only one when
// there is one) times each horizontal one.
int rv_fixed16_upshift(const double* horizontal, int nh, const double* vertical, int nv,
                       float norm, bool vertical_lifting, bool horizontal_lifting);

// 16-bit coefficients of an irreversible transform block: with m the
// largest magnitude of the `n` coefficients `c` (at least 0.00001), the
// shift k is the first of 1 .. 16 at which m x 2^k passes 16383 (16 when
// none does); q[i] = floor(c[i] x 2^k + 0.5), clamped to 16 bits.  Returns
// k.
int rv_fixed16_coefficients(const double* c, int n, int16_t* q);

// Decodes tile-component `tc` (every code-block, dequantisation and
// synthesis) into `out`; in 16-bit samples when `shorts` (integers for
// reversible data, 13-bit fixed point for irreversible data).
void rv_decode_tile_component(rv_tile_component& tc, rv_component_plane& out,
                              bool shorts = false);

}  // namespace rv_core_local

namespace rvu_core {
class rvu_multi_synthesis;
}

namespace rv_core_local {
struct rv_multi_transform;

// The analysis direction of one transform block, checked on every row the
// block makes: the inputs recomputed from its outputs against the inputs,
// and the outputs made again from those against the outputs (in samples).
struct rv_block_inversion {
  const char* kind = nullptr;     // "matrix", "rxform", "dependency", "dwt", "null"
  const char* refusal = nullptr;  // why the block cannot be inverted, or null
  int rows = 0;                   // rows checked
  double input_error = 0.0;
  double output_error = 0.0;
};
// Reads every row of every output component of `ms` in turn, checking the
// analysis direction of every transform block on each row it makes; one
// record per block of the network, in the order they were built.
std::vector<rv_block_inversion> rv_check_block_inversion(rvu_core::rvu_multi_synthesis& ms);
}

namespace rvu_core {

class rvu_thread_env;

class rvu_multi_synthesis {
 public:
  rvu_multi_synthesis() = default;
  ~rvu_multi_synthesis() { destroy(); }
  rvu_multi_synthesis(const rvu_multi_synthesis&) = delete;
  rvu_multi_synthesis& operator=(const rvu_multi_synthesis&) = delete;

  // Builds the transform network of the tile, makes a puller for every
  // code-stream component it reads, reserves all line memory in the
  // object's own sample pool and finalises the pool.  Flags: bit 0 force
  // 32-bit samples, bit 1 prefer 16-bit samples, bit 2 ignore the tile's
  // colour transform, bit 8 double-buffered stripes (with an environment
  // only; rows are still made on the caller's thread, but must then be
  // asked for with an environment), bit 10 (0x400) leave starting the
  // pullers to `start` or the first `get_line`.  Each source buffers rows
  // in stripes of `stripe_height` rows (0 taken as 1, at most 256; a
  // negative height is chosen from the width).  With an environment each
  // source's queue joins it, under `env_queue` (an `rvu_thread_queue`)
  // when given.  Returns the bytes of the finalised pool.
  int64_t create(rvu_codestream codestream, rvu_tile tile, rvu_thread_env* env = nullptr,
                 void* env_queue = nullptr, int flags = 0, int stripe_height = 1);
  void destroy();
  bool exists() const { return impl != nullptr; }
  // Starts every source's puller; true once all are ready.
  bool start(rvu_thread_env* env = nullptr);
  // Detaches the sources' queues from the environment (with one only).
  void stop_queues(rvu_thread_env* env);

  // Output components (the last stage's outputs), by their real index.
  int get_num_components() const;
  // Region of output component c (where its lines lie on its grid).
  const rvu_dims& plane_dims(int c) const;
  // Rows and columns of the lines of output component c.
  rvu_coords line_size(int c) const;
  bool line_is_32bit(int c) const;
  bool line_is_reversible(int c) const;
  // The next row of output component c, or null when every row has been
  // delivered (or c is no output), or when the row cannot be made yet: a
  // line it shares with other output components still holds a row one of
  // them has not read.  Rows shared that way are read in turn, a row of
  // each output before the next row of any; the line stays valid until
  // the next call.
  rvu_sample_line* get_line(int c, rvu_thread_env* env = nullptr);

 private:
  friend std::vector<rv_core_local::rv_block_inversion> rv_core_local::rv_check_block_inversion(
      rvu_multi_synthesis& ms);
  rv_core_local::rv_multi_transform* impl = nullptr;
};

}  // namespace rvu_core
