// What the multi-component transform network (rv_multi_transform.cpp)
// shares with its transform blocks (rv_mct_blocks.cpp): the lines that rows
// move through, the view of an input row, the base of the blocks, the
// arithmetic of sample forms both use, and the making of the block a
// tile's description names.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rv_cells.h"

namespace rv_core_local {

class rv_multi_block;

// 2^e as a double, e within the range of bit depths.
inline double pow2(int e) { return std::ldexp(1.0, e); }

inline int32_t clamp32(int64_t v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFF - 1) return int32_t(-0x7FFFFFFF - 1);
  return int32_t(v);
}

// Exponent e of d = 2^e (d > 0), or -1.
inline int power_of_two(int d) {
  if (d <= 0 || (d & (d - 1)) != 0) return -1;
  int e = 0;
  while ((1 << e) != d) e++;
  return e;
}

// A nominal offset in 16-bit fixed point, floor(off x 8192 + 0.5).
inline int32_t fixed16_offset(double off) {
  const double f = std::floor(off * 8192.0 + 0.5);
  if (!(f == f)) return 0;
  return int32_t(std::max(-2147483648.0, std::min(2147483647.0, f)));
}

inline int16_t narrow16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }

// Value v of a line of precision p (13 for integers, else the bit depth of
// fixed-point samples) in 16-bit fixed point at bit depth q, plus offset o
// (fixed point at q).
inline int32_t to_fixed16(int32_t v, int p, int q, int32_t o) {
  if (p == q) return int32_t(uint32_t(o) + uint32_t(v));
  if (p > q) {
    const int k = p - q > 31 ? 31 : p - q;
    return int32_t(uint32_t(o) + (uint32_t(v) << k));
  }
  const int k = q - p > 31 ? 31 : q - p;
  return int32_t((int64_t(v) + int64_t(o) * (int64_t(1) << k) + (int64_t(1) << (k - 1))) >> k);
}

struct rv_mct_line {
  // Made in a record of the synthesis's sample pool (see
  // rvu_sample_arena::take_record), given back when it goes.
  static void* operator new(std::size_t bytes, rvu_core::rvu_sample_arena* pool) {
    return pool->take_record(bytes);
  }
  static void operator delete(void* p, rvu_core::rvu_sample_arena*) {
    rvu_core::rvu_sample_arena::give_record(p);
  }
  static void operator delete(void* p) { rvu_core::rvu_sample_arena::give_record(p); }

  rvu_core::rvu_coords size;  // rows, columns (0 until settled)
  bool reversible = false;
  bool must_irrev = false;
  bool constant = false;
  bool is32 = false;  // 32-bit samples (settled before memory is made)
  int bit_depth = 0;
  int int_offset = 0;
  float float_offset = 0.0f;
  rv_multi_block* producer = nullptr;
  int source_idx = -1;
  int consumers = 0;
  // A null block's output: the line it routes.
  rv_mct_line* route = nullptr;
  // The row the line holds (-1 before the first) and the readers that
  // have not yet taken it.
  int row = -1;
  int outstanding = 0;
  // Its samples: a piece of the pool, or (a source line) the ring line
  // holding its current row.
  rvu_core::rvu_sample_line line;
  bool shorts() const { return !is32; }

  int rows() const { return size.y; }
  int cols() const { return size.x; }
};
static_assert(alignof(rv_mct_line) <= 16, "records start 16-byte aligned");

// Sample r, x of an input line in sample units (floats times 2^B).
struct rv_row_view {
  const rv_mct_line* line = nullptr;
  const void* row = nullptr;
  // Integer sample x of a reversible input line (16- or 32-bit).
  int32_t rev_at(int x) const {
    if (line->shorts()) return static_cast<const int16_t*>(row)[x];
    return static_cast<const int32_t*>(row)[x];
  }
  double at(int x) const {
    if (line->shorts() && line->reversible) return double(static_cast<const int16_t*>(row)[x]);
    if (line->shorts())
      return double(static_cast<const int16_t*>(row)[x]) * pow2(line->bit_depth - 13);
    if (line->reversible) return double(static_cast<const int32_t*>(row)[x]);
    return double(static_cast<const float*>(row)[x]) * pow2(line->bit_depth);
  }
};

class rv_multi_block {
 public:
  virtual ~rv_multi_block() {}
  bool is_null = false;
  std::vector<rv_mct_line*> inputs;   // null where missing or folded
  std::vector<rv_mct_line*> outputs;  // owned by the transform
  std::vector<int> desc_int_offsets;
  std::vector<float> desc_float_offsets;
  int fetched = 0;  // inputs made to hold the row being computed

  virtual void setup(rvu_core::rvu_tile& tile, int stage, int block) { (void)tile, (void)stage, (void)block; }
  virtual bool settle_bit_depths(bool inputs_missing, bool outputs_missing) {
    (void)inputs_missing, (void)outputs_missing;
    return false;
  }
  // Irreversible arithmetic that scales by the lines' bit depths: a line
  // without one makes the block 32-bit.
  virtual bool uses_depths() const { return false; }
  // True when the block has no 16-bit form.
  virtual bool wants32() const { return false; }
  // True when the block's lines are 16-bit.
  bool shorts() const { return !outputs.empty() && !outputs[0]->is32; }
  // "null", "matrix", "rxform", "dependency" or "dwt".
  virtual const char* kind() const = 0;
  // An input line the analysis writes: neither missing nor constant.
  rv_mct_line* writable_input(size_t i) const {
    rv_mct_line* l = i < inputs.size() ? inputs[i] : nullptr;
    return l != nullptr && !l->constant ? l : nullptr;
  }
  // Sizes the scratch of a row of `width` samples, so that rows are made
  // without allocating.
  virtual void prepare(int width) { (void)width; }
  // Computes the current row of every output from the input rows.
  virtual void run_synthesis(const std::vector<rv_row_view>& in, int width) {
    (void)in, (void)width;
  }
  // The analysis direction, which recomputes the inputs' current rows from
  // the outputs' (the way back from output components to code-stream
  // components): null when the block can be inverted with the outputs
  // that have readers, else the reason it cannot.
  virtual const char* prepare_inverse() {
    return "Unimplemented multi-component transform block inversion procedure.";
  }
  // Writes the current row of every input that is neither missing nor
  // constant from the outputs' rows (after `prepare_inverse` found no
  // reason against it).
  virtual void run_analysis(int width) { (void)width; }

 protected:
  // Stores value v (sample units) at column x of output k's current row,
  // with the output line's offsets.
  void put(int k, int x, double v) {
    rv_mct_line* l = outputs[size_t(k)];
    uint8_t* buf = l->line.buf;
    if (l->reversible && l->shorts())
      reinterpret_cast<int16_t*>(buf)[x] = narrow16(int64_t(std::floor(v + 0.5)) + l->int_offset);
    else if (l->reversible)
      reinterpret_cast<int32_t*>(buf)[x] = clamp32(int64_t(std::floor(v + 0.5)) + l->int_offset);
    else if (l->shorts())  // only reached by blocks without a fixed-point form
      reinterpret_cast<int16_t*>(buf)[x] =
          narrow16(fixed16_offset(v / pow2(l->bit_depth) + double(l->float_offset)));
    else
      reinterpret_cast<float*>(buf)[x] = float(v / pow2(l->bit_depth) + double(l->float_offset));
  }
  // Sample x of output k's current row in sample units, its offsets taken
  // away: what `put` was given.
  double out_value(size_t k, int x) const {
    const rv_mct_line* l = outputs[k];
    const uint8_t* buf = l->line.buf;
    if (l->reversible)
      return (l->shorts() ? double(reinterpret_cast<const int16_t*>(buf)[x])
                          : double(reinterpret_cast<const int32_t*>(buf)[x])) -
             double(l->int_offset);
    const double nominal = l->shorts() ? double(reinterpret_cast<const int16_t*>(buf)[x]) / 8192.0
                                       : double(reinterpret_cast<const float*>(buf)[x]);
    return (nominal - double(l->float_offset)) * pow2(l->bit_depth);
  }
  // Stores value v (sample units) at column x of input i's current row, as
  // the input's line holds it (what `rv_row_view::at` reads back).
  void put_input(size_t i, int x, double v) {
    rv_mct_line* l = writable_input(i);
    if (l == nullptr) return;
    uint8_t* buf = l->line.buf;
    if (l->reversible && l->shorts())
      reinterpret_cast<int16_t*>(buf)[x] = narrow16(int64_t(std::floor(v + 0.5)));
    else if (l->reversible)
      reinterpret_cast<int32_t*>(buf)[x] = clamp32(int64_t(std::floor(v + 0.5)));
    else if (l->shorts())
      reinterpret_cast<int16_t*>(buf)[x] = narrow16(fixed16_offset(v / pow2(l->bit_depth)));
    else
      reinterpret_cast<float*>(buf)[x] = float(v / pow2(l->bit_depth));
  }
  bool any_reversible_input() const {
    for (const rv_mct_line* l : inputs)
      if (l != nullptr && !l->constant && l->reversible) return true;
    return false;
  }
};

// The transform block of stage `stage`, block `block` of the tile's
// description, by type (matrix, reversible decorrelation, dependency,
// wavelet, else a null block), before its lines are given to it.
std::unique_ptr<rv_multi_block> rv_new_mct_block(rvu_core::rvu_tile& tile, int stage, int block);

}  // namespace rv_core_local
