// Line pullers: the objects that deliver the lines of a subband (the
// subband decoder) or of a node of a tile-component's split tree (one level
// of wavelet synthesis), one row per `pull`, top to bottom.
//
// A puller reserves all the line memory it needs in a sample arena when it
// is made; the arena is then finalised by its owner, and the first `start`
// takes the reserved pieces from it.  Pulling allocates nothing.  A puller
// is held by a one-pointer handle.
#pragma once

#include <cstddef>

#include "core/jpeg2000/codestream/rvu_tile_structure.h"
#include "core/jpeg2000/common/rv_cells.h"

namespace rvu_core {

class rvu_thread_env;

class rvu_pull_ifc_base {
 public:
  virtual ~rvu_pull_ifc_base() {}
  // A puller is made in a record of the arena it reserves its lines in,
  // given back when the puller goes.
  static void* operator new(std::size_t bytes, rvu_sample_arena* arena) {
    return arena->take_record(bytes);
  }
  static void operator delete(void* p, rvu_sample_arena*) { rvu_sample_arena::give_record(p); }
  static void operator delete(void* p) { rvu_sample_arena::give_record(p); }
  // True once the puller can be pulled; the first call (after the arena
  // was finalised) lays out the reserved memory.
  virtual bool start(rvu_thread_env* env) = 0;
  // Writes the next row into `line` (same sample form as the puller's),
  // from the line's first sample on for the puller's first column minus
  // its pull offset.
  virtual void pull(rvu_sample_line& line, rvu_thread_env* env) = 0;
  // Takes over the node (a synthesis) or the subband (a decoder) at the
  // same place of another tile, with the normalisation and pull offset the
  // new parent gives, in the memory the puller has: a puller made without
  // a thread environment and read to its last row, whose new node has the
  // shape of the old one (the same kernels and split, a band for a band,
  // lines and blocks that fit the memory laid out).  False otherwise; the
  // puller is then of no further use, and its owner releases it.
  virtual bool rebind(rvu_decomposition_node, float, int) { return false; }
  virtual bool rebind(rvu_subband, float, int) { return false; }
};

class rvu_pull_handle {
 public:
  rvu_pull_handle() = default;
  bool exists() const { return ifc != nullptr; }
  bool start(rvu_thread_env* env) { return ifc->start(env); }
  void pull(rvu_sample_line& line, rvu_thread_env* env) { ifc->pull(line, env); }
  // See rvu_pull_ifc_base::rebind.
  bool rebind(rvu_decomposition_node node, float normalization, int pull_offset) {
    return ifc->rebind(node, normalization, pull_offset);
  }
  bool rebind(rvu_subband band, float normalization, int pull_offset) {
    return ifc->rebind(band, normalization, pull_offset);
  }
  // Deletes the held puller and clears the handle.
  void release() {
    delete ifc;
    ifc = nullptr;
  }

 protected:
  rvu_pull_ifc_base* ifc = nullptr;
};

// A subband decoder on `band`: lines of dequantised samples, 16-bit when
// `use_shorts` (integers for reversible data, fixed point with 13 fraction
// bits otherwise), else 32-bit (integers or floats); irreversible samples
// are scaled by `normalization`.  `pull_offset` samples at the left of each
// caller line are not written.  Flags: bit 0 widens the lines by one sample
// when no lead samples are needed.  Memory that cannot be had raises
// std::bad_alloc: a handle made is never empty.
class rvu_decoder : public rvu_pull_handle {
 public:
  rvu_decoder(rvu_subband band, rvu_sample_arena* pool, bool use_shorts,
              float normalization = 1.0f, int pull_offset = 0, rvu_thread_env* env = nullptr,
              void* env_queue = nullptr, int flags = 0);
};

// One level of synthesis: the lines of a resolution (pull offset 0, flags
// 0) or of a node of a split tree, rebuilt from the lines of its bands,
// which it pulls from children of its own (further syntheses, or subband
// decoders at the leaves).
class rvu_dwt_synthesis : public rvu_pull_handle {
 public:
  rvu_dwt_synthesis(rvu_resolution_level resolution, rvu_sample_arena* pool, bool use_shorts,
                    float normalization, rvu_thread_env* env = nullptr,
                    void* env_queue = nullptr);
  rvu_dwt_synthesis(rvu_decomposition_node node, rvu_sample_arena* pool, bool use_shorts,
                    float normalization, int pull_offset, rvu_thread_env* env = nullptr,
                    void* env_queue = nullptr, int flags = 0);
};

}  // namespace rvu_core
