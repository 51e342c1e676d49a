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
#include <vector>

#include "core/jpeg2000/common/rv_cells.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/decode/rv_dequant.h"

namespace rv_core_local {

// 16-bit coefficients of an irreversible transform block: with m the
// largest magnitude of the `n` coefficients `c` (at least 0.00001), the
// shift k is the first of 1 .. 16 at which m x 2^k passes 16383 (16 when
// none does); q[i] = floor(c[i] x 2^k + 0.5), clamped to 16 bits.  Returns
// k.
int rv_fixed16_coefficients(const double* c, int n, int16_t* q);

}  // namespace rv_core_local

namespace rvu_core {
class rvu_multi_synthesis;
}

namespace rv_core_local {
struct rv_multi_transform;
struct rv_kept_pullers;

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
  // sample pool and finalises the pool: the object's own, or `pool`, the
  // creator's, given in its reserving phase (restarted), which must
  // outlive the object; a creator that decodes tile after tile keeps the
  // memory of one for the next.  Flags: bit 0 force
  // 32-bit samples, bit 1 prefer 16-bit samples, bit 2 ignore the tile's
  // colour transform, bit 8 double-buffered stripes (with an environment
  // only; rows are still made on the caller's thread, but must then be
  // asked for with an environment), bit 10 (0x400) leave starting the
  // pullers to `start` or the first `get_line`, bit 11 (0x800) keep the
  // pullers for the next tile (without an environment only): they are made
  // in memory of the object's own, outside the pool, and the next `create`
  // with this flag on the object moves them to the new tile's
  // tile-components when each has the shape of the last (as the tiles of a
  // regular grid do, but for its last row and column), or makes them anew.
  // Each source buffers rows in stripes of `stripe_height` rows (0 taken as
  // 1, at most 256; a negative height is chosen from the width).  With an environment each
  // source's queue joins it, under `env_queue` (an `rvu_thread_queue`)
  // when given.  Returns the bytes of the finalised pool.
  int64_t create(rvu_codestream codestream, rvu_tile tile, rvu_thread_env* env = nullptr,
                 void* env_queue = nullptr, int flags = 0, int stripe_height = 1,
                 rvu_sample_arena* pool = nullptr);
  void destroy();
  // Ends the tile's network; pullers kept (flag bit 11) stay for the next
  // `create`.
  void end_tile();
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
  // The form of the lines of output component `c` (its index under the
  // restrictions in force) in the tiles that the main header codes, those
  // without coding parameters of their own, as `create` with `flags` makes
  // them; the image's form, whatever a tile's own COD or COC chooses.
  // False when a multi-component transform network makes the component,
  // whose forms only a tile's network settles.
  static bool main_header_form(rvu_codestream codestream, int c, int flags, bool& reversible,
                               bool& is32);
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
  rv_core_local::rv_kept_pullers* kept = nullptr;
};

}  // namespace rvu_core
