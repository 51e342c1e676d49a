// Read-only handles onto the structure of an open tile: tile-components,
// resolution levels, the nodes of each level's split tree and subbands.
// Each handle is one pointer (plus an index where a record lives in an
// array); a null handle reports !exists().  Dimensions and indices are
// given in the code-stream's apparent view (transposition and flips).
#pragma once

#include "core/jpeg2000/codestream/rvu_codestream.h"

namespace rv_core_local {
struct rv_schedule_store;
struct rv_tile_component;
struct rv_resolution;
struct rv_codeblock_record;
struct rv_band_loading;
}  // namespace rv_core_local

namespace rvu_core {

class rvu_kernels;
class rvu_resolution_level;
class rvu_decomposition_node;
class rvu_subband;

class rvu_tile_component {
 public:
  rvu_tile_component() = default;
  explicit rvu_tile_component(rv_core_local::rv_tile_component* s) : state(s) {}
  bool exists() const { return state != nullptr; }
  bool is_reversible() const;
  // The component's precision, plus its subbands' headroom bits when
  // `internal` (4 reversible, 5 reversible under the colour transform,
  // 7 irreversible).
  int bit_depth(bool internal = false) const;
  // The tile-component at the highest resolution in force: its samples of
  // interest under the code-stream's region (all of them without one).
  void get_dims(rvu_dims& dims) const;
  // Resolution r (0 the lowest) up to the highest in force; other indices,
  // and resolutions whose split tree cannot be shown flipped while a flip
  // is in force, are engine errors.
  rvu_resolution_level resolution_at(int r) const;
  rvu_resolution_level top_resolution() const;

 private:
  rv_core_local::rv_tile_component* state = nullptr;
};

class rvu_resolution_level {
 public:
  rvu_resolution_level() = default;
  explicit rvu_resolution_level(rv_core_local::rv_resolution* s) : state(s) {}
  bool exists() const { return state != nullptr; }
  // The level's own node: its child 0 is the next lower resolution's node
  // (none at resolution 0, whose node is the LL subband).
  rvu_decomposition_node node() const;
  // Subband b: 0 the LL band of resolution 0, 1 and up the detail bands in
  // the order of the level's decomposition word (HL, LH, HH when plain);
  // under transposition the band whose splits are b's exchanged.  Null
  // when there is no such band.
  rvu_subband subband(int b) const;
  int num_subbands() const;
  bool is_reversible() const;
  int index() const;
  // The level's samples of interest: those the level above reads under the
  // code-stream's region (all of them without one).
  void get_dims(rvu_dims& dims) const;

 private:
  rv_core_local::rv_resolution* state = nullptr;
};

class rvu_decomposition_node {
 public:
  rvu_decomposition_node() = default;
  rvu_decomposition_node(rv_core_local::rv_resolution* res, int idx) : res(res), idx(idx) {}
  bool exists() const { return res != nullptr; }
  // Child i (0 to 3; bit 0 the horizontal high-pass side, bit 1 the
  // vertical, in the apparent view); null for a leaf or a side the node is
  // not split on.
  rvu_decomposition_node child(int i) const;
  // 0 for a leaf; otherwise bit 0 when split horizontally, bit 1 when split
  // vertically (apparent view), bit 2 when the view is transposed.
  int child_mask() const;
  rvu_subband as_subband() const;  // a leaf's subband, else null
  rvu_resolution_level resolution() const;
  // The node's samples of interest (all of them without a region), placed
  // as a subband's are under a flip.
  void get_dims(rvu_dims& dims) const;
  // The tile-component's transform kernel ("Ckernels": 0 the 9/7, 1 the
  // 5/3, -1 one of an ATK segment).
  int kernel_id() const;
  // The kernel that synthesises the node in one direction of the apparent
  // view: the tile-component's (its lifting steps, band scale factors,
  // symmetry and impulse responses); under a flip in that direction the
  // mirror image of a kernel that is not symmetric (steps in reverse tap
  // order, support starts moved to 2 - start - length - 2 (step mod 2)).
  const rvu_kernels& kernel_description(bool vertical) const;
  // That kernel's taps: tap j of step s at j x (number of steps) + s.
  const float* kernel_coefficients(bool vertical) const;
  // BIBO gains in one direction of the apparent view: entry 0 the node's
  // own gain, then, when the node is split that way, one entry per lifting
  // step of the analysis stage splitting it.  Returns the number of
  // entries; `values` stays valid while the tile is open.
  int gains(bool vertical, const double*& values) const;
  // The code-stream's vertical lifting schedules, which the syntheses of
  // every tile share.
  rv_core_local::rv_schedule_store& schedules() const;

 private:
  rv_core_local::rv_resolution* res = nullptr;
  int idx = 0;
};

class rvu_subband {
 public:
  rvu_subband() = default;
  rvu_subband(rv_core_local::rv_resolution* res, int b) : res(res), band(b) {}
  bool exists() const { return res != nullptr; }
  // The band's samples of interest (all of them without a region): those
  // the synthesis of the region reads.  Under a flip the position in that
  // direction is 1 lower when a split on the way from the band up to its
  // resolution took the high-pass side in that direction.
  void get_dims(rvu_dims& dims) const;
  // First block index and counts of the blocks holding those samples.
  void get_valid_blocks(rvu_dims& blocks) const;
  // The blocks the decoding of the region of interest opens: those holding
  // samples of the band's region, within the precincts of interest (empty
  // when there are none).  Samples of other blocks decode to zero.
  void get_blocks_of_interest(rvu_dims& blocks) const;
  // Nominal block size, and the size of the part of the first valid block
  // of the apparent view that holds samples of interest.
  void get_block_size(rvu_coords& nominal, rvu_coords& first) const;
  // The four above at once, as a subband decoder asks for them for every
  // band of every tile.
  void get_layout(rvu_dims& dims, rvu_dims& valid_blocks, rvu_dims& blocks_of_interest,
                  rvu_coords& nominal, rvu_coords& first) const;
  // Band descriptor: bits 0-1 horizontal splits, 2-7 horizontal branches,
  // 8-9 and 10-15 the same vertically (internal view).
  int descriptor() const;
  // Magnitude bits K_max; the bit-planes the block coder sees (K_max plus
  // the region-of-interest shift); the quantisation step as a fraction of
  // the nominal range (0 for reversible data).
  int kmax() const;
  int magnitude_bitplanes() const;
  float step() const;
  int orientation() const;  // block-coder contexts: 0 LL, 1 HL, 2 LH, 3 HH
  bool is_top() const;      // in the highest resolution in force
  bool is_reversible() const;

  // Opens code-block `idx` (apparent block indices) for decoding and gives
  // the code-stream's block record filled with its size, the part of it in
  // the region of interest, its coding settings, passes and bytes.  The
  // precinct holding it is made on first use; each block is opened once
  // per opening of its tile, and a block of a precinct already given back
  // is an engine error.  `tpart`, when given, receives the number of the
  // tile's last tile-part read.  `hscan_length` > 0 opens the block as one
  // of a run of blocks along a row of its precinct in the apparent view:
  // each later call must give the next block index and `hscan_length` one
  // less (an engine error otherwise); `hscan_start` starts a new run.  With
  // a thread environment (the code-stream must have been bound to its
  // group) the calling thread gets a record of its own and the lookup holds
  // the code-stream's lock 0; closing with it holds the lock too.  Should
  // opening fail, the block is closed again before the error goes on.
  rv_core_local::rv_codeblock_record* open_block(rvu_coords idx, int* tpart = nullptr,
                                                 rvu_thread_env* env = nullptr,
                                                 int hscan_length = 0,
                                                 bool hscan_start = false) const;
  // Closes the block `rec` holds: without persistence its data are given
  // back, and its precinct is given back once its last block of interest
  // is closed.
  void close_block(rv_core_local::rv_codeblock_record* rec, rvu_thread_env* env = nullptr) const;
  // Threaded decoding: attaches a decoder of the band working with `env` to
  // its resolution's background loading and announces its first `rows`
  // block rows; null when the band has none (rv_background_loading.h).
  rv_core_local::rv_band_loading* attach_loading(int rows, rvu_thread_env* env) const;

 private:
  rv_core_local::rv_resolution* res = nullptr;
  int band = 0;
};

}  // namespace rvu_core
