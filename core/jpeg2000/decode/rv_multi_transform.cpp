// The multi-component transform network of a tile: code-stream components
// (sources) through stages of transform blocks to the output components,
// one row at a time.
//
// Every line holds one row.  A source takes its rows from a ring of lines
// that its puller refills a stripe at a time; a null block's output copies
// the row of the line it routes, changing sample form and adding offsets;
// a transform block makes one row of all its outputs from one row of all
// its inputs.  Lines count the readers of the row they hold (blocks that
// read it, plus one for a final output), and a line moves to its next row
// only once every reader has taken the current one.  All line memory is
// reserved in one sample pool before the pool is finalised; making rows
// allocates nothing but a block's 16-bit coefficient tables on first use.
//
// Lines hold integers for reversible data and, for irreversible data,
// floats divided by 2^B (B the line's bit depth) or 16-bit fixed point
// (8192 for 1.0, the same scale).  Every line takes 16-bit samples unless
// the synthesis flags force 32 bits, its source's precision does not fit
// or a block it touches needs 32 bits (a block's inputs and outputs share
// one form).  32-bit irreversible blocks compute in sample units (the
// value times 2^B), which gives the same results as scaling their
// coefficients by the bit depths; 16-bit ones scale their coefficients and
// compute in fixed point with 16-bit coefficient tables.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <emmintrin.h>

#include "core/jpeg2000/decode/rv_colour.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/decode/rv_synthesis.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rv_transform_stages.h"
#include "core/jpeg2000/params/rvu_kernels.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/decode/rvu_pull.h"
#include "core/jpeg2000/common/rv_threads.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

const char* const kReversibilityError =
    "Cannot implement multi-component transform.  It seems that one or more transform "
    "steps require image samples to be treated as reversible, where other steps require "
    "the same image samples to be treated as irreversible.  This is illegal in Part-1 of "
    "the JPEG2000 standard.  Although Part-2 is not clear on the matter, Ruvello's "
    "implementation insists only that irreversibly compressed samples not be subjected "
    "to reversible multi-component transform processing during decompression -- this is "
    "eminently reasonable, since exact reversible processing of data which is not "
    "already exactly defined, makes no sense.  The reverse case, in which reversibly "
    "compressed data is processed using an irreversible multi-component transform, can "
    "make sense, particularly where there are multiple ways to render the same original "
    "reversibly compressed codestream components to MCT outputs.";
const char* const kDimensionError =
    "Cannot implement multi-component transform.  It seems that image components which "
    "must be processed by a common transform block (or decorrelating colour transform) "
    "have incompatible dimensions.  This error may also be detected if the sub-sampling "
    "factors associated with an MCT output image component vary from tile to tile or if "
    "relative component size change from resolution level to resolution level (due to "
    "incompatible Part-2 downsampling factor style usage).  While these latter "
    "conditions might not be strictly illegal, they are clearly foolish.";
const char* const kPrecisionError =
    "Part-2 codestream declares a codestream component to have a different bit-depth "
    "(Sprecision) to the output component (Mprecision) with which it is directly "
    "associated.  While this is allowed, it makes very little sense, and Ruvello will "
    "not perform the required multiple scaling for irreversibly transformed components.";
const char* const kQueueError =
    "Failed to create thread queue inside `rv_multi_transform::construct'.  Possible cause "
    "is that the thread group might not have been created first using "
    "`rvu_thread_env::create', before passing its reference to `rvu_multi_analysis' or "
    "`rvu_multi_synthesis'.  Another possible cause is that the super-queue passed into the "
    "relevant `create' function was not itself successfully added to the thread group first "
    "-- you should check the return return value from `rvu_thread_entity::attach_queue'.";
const char* const kDwtDepthError =
    "Inconsistent bit-depths encountered amongst output image components produced by a "
    "DWT transform block embedded inside the multi-component transform network.  All "
    "output (i.e., synthesized) components produced by a single DWT block must be "
    "declared with the same bit-depth.  Anything else makes no sense, so Ruvello does "
    "not bother trying to accommodate this case.";

const char* const kUnderdetermined =
    "Encountered underdetermined system while trying to invert a multi-component transform "
    "block so as to convert MCT output components into codestream components during "
    "compression.";
const char* const kNearSingular =
    "Near singular irreversible decorrelation transform block encountered in "
    "multi-component transform description.  This can prevent the compression process from "
    "proceeding if there are no other paths back from the MCT output components to the "
    "codestream components.";
// The refusal of an irreversible block over reversible code-stream
// samples; `kind` is "decorrelation", "dependency" or "DWT".
std::string irreversible_over_reversible(const char* kind) {
  return std::string("Encountered an irreversible ") + kind +
         " transform block which operates on reversible codestream sample data.  While we "
         "allow such transforms to be processed during decompression, it is unreasonable to "
         "generate reversibly compressed component samples using an irreversible inverse "
         "multi-component transform during compression.  Ruvello will not invert this "
         "transform during compression.  This can prevent the compression process from "
         "proceeding if there are no other paths back from the MCT output components to the "
         "codestream components.";
}
const std::string kMatrixOverReversible = irreversible_over_reversible("decorrelation");
const std::string kDependencyOverReversible = irreversible_over_reversible("dependency");
const std::string kDwtOverReversible = irreversible_over_reversible("DWT");
const char* const kRxformOutputsMissing =
    "Reversible decorrelation transform block cannot be inverted unless all of its outputs "
    "can be computed by downstream transform blocks, or by the application supplying them.";
const char* const kDependencyPrefixMissing =
    "Dependency transform block cannot be inverted or partially inverted unless a "
    "contiguous prefix of the output components can be computed by downstream transform "
    "blocks, or by the application supplying them.";
const char* const kDwtOutputsMissing =
    "DWT transform block cannot be inverted unless all output components can be computed by "
    "downstream transform blocks in the multi-component transform network, or by the "
    "application supplying them.";

// 2^e as a double, e within the range of bit depths.
double pow2(int e) { return std::ldexp(1.0, e); }

int32_t clamp32(int64_t v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFF - 1) return int32_t(-0x7FFFFFFF - 1);
  return int32_t(v);
}

// Exponent e of d = 2^e (d > 0), or -1.
int power_of_two(int d) {
  if (d <= 0 || (d & (d - 1)) != 0) return -1;
  int e = 0;
  while ((1 << e) != d) e++;
  return e;
}

// A nominal offset in 16-bit fixed point, floor(off x 8192 + 0.5).
int32_t fixed16_offset(double off) {
  const double f = std::floor(off * 8192.0 + 0.5);
  if (!(f == f)) return 0;
  return int32_t(std::max(-2147483648.0, std::min(2147483647.0, f)));
}

int16_t narrow16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }

// Value v of a line of precision p (13 for integers, else the bit depth of
// fixed-point samples) in 16-bit fixed point at bit depth q, plus offset o
// (fixed point at q).
int32_t to_fixed16(int32_t v, int p, int q, int32_t o) {
  if (p == q) return int32_t(uint32_t(o) + uint32_t(v));
  if (p > q) {
    const int k = p - q > 31 ? 31 : p - q;
    return int32_t(uint32_t(o) + (uint32_t(v) << k));
  }
  const int k = q - p > 31 ? 31 : q - p;
  return int32_t((int64_t(v) + int64_t(o) * (int64_t(1) << k) + (int64_t(1) << (k - 1))) >> k);
}

}  // namespace

int rv_fixed16_coefficients(const double* c, int n, int16_t* q) {
  double m = 0.00001;
  for (int i = 0; i < n; i++)
    if (std::fabs(c[i]) > m) m = std::fabs(c[i]);
  int k = 0;
  double factor = 1.0;
  while (k < 16) {
    k++;
    factor *= 2.0;
    if (!(m * factor <= 16383.0)) break;
  }
  for (int i = 0; i < n; i++) {
    const double v = std::floor(factor * c[i] + 0.5);
    // A coefficient that is not a number (a damaged segment) counts as 0.
    q[i] = v != v ? int16_t(0) : int16_t(v < -32768.0 ? -32768.0 : (v > 32767.0 ? 32767.0 : v));
  }
  return k;
}

class rv_multi_block;

// Integer offsets add modulo 2^32, as the 32-bit line arithmetic that
// applies them does.  Offsets read from damaged segments sit at the limits
// of an int, so the sum of two may not fit.
inline int offset_sum(int a, uint32_t b) { return int(uint32_t(a) + b); }

struct rv_mct_line {
  rvu_coords size;  // rows, columns (0 until settled)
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
  rvu_sample_line line;
  bool shorts() const { return !is32; }

  int rows() const { return size.y; }
  int cols() const { return size.x; }
};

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

  virtual void setup(rvu_tile& tile, int stage, int block) { (void)tile, (void)stage, (void)block; }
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

struct rv_mct_source;

// The queue of a source: the super-queue of its puller's queues and, with
// double-buffered stripes, the queue of the one job that pulls stripes into
// the ring ahead of the reader.
class rv_multi_queue : public rvu_thread_queue {
 public:
  rv_mct_source* src = nullptr;
  int get_max_jobs() override;
  void on_terminate(rvu_thread_env* caller) override;
};

// A code-stream component read by the network: its line takes each row
// from a ring of `stripes` x `stripe_height` lines, which is refilled from
// the component's puller a stripe at a time once it has been read out.
//
// With more than one stripe (double-buffered stripes with an environment)
// a job on the source's queue fills the stripes ahead of the reader, one
// after another while any is free; the state word tells the stripes filled
// and not yet given back by the reader (the one being read included) and
// whether a job is filling, the reader waits, every row has been pulled,
// a fill failed or the queue was told to terminate.  Only one job fills at
// a time, so the filling fields belong to whichever job runs; the reading
// fields belong to the reader.
struct rv_mct_source {
  enum : uint32_t {
    READY_MASK = 0xFF,
    FILLING = 0x100,
    WAITING = 0x200,
    ALL_PULLED = 0x400,
    FAILED = 0x800,
    TERMINATING = 0x1000
  };
  int comp = 0;
  rv_mct_line* line = nullptr;
  int rows = 0, width = 0;
  int stripes = 1, stripe_height = 1;
  std::vector<rvu_sample_line> ring;
  int read_pos = 0;    // ring line of the next row
  int write_stripe = 0;  // stripe filled next
  int rows_left = 0;   // rows the puller has still to give
  int buffered = 0;    // rows in the ring not yet read
  rvu_pull_handle puller;
  rv_multi_queue queue;
  // Double-buffered stripes.
  rvu_thread_job job;
  std::atomic<uint32_t> state{0};
  int stripe_rows[64] = {};  // rows each stripe holds (set by the filling job)
  bool holding = false;      // the reader reads a stripe (`buffered` rows left)
  int read_stripe = 0;
  rv_core_local::rv_wait_condition* waiter = nullptr;  // the reader's, while WAITING

  rv_mct_source() {
    queue.src = this;
    job.function = &fill;
    job.owner = this;
  }
  ~rv_mct_source() { puller.release(); }
  bool threaded() const { return stripes > 1; }
  // Starts a filling job when none runs, a stripe is free and rows remain.
  void keep_filling(rvu_thread_env* e);
  // The next stripe for the reader; false when none will come.
  bool take_stripe(rvu_thread_env* e);
  // Gives the stripe read out back to the filling.
  void give_back_stripe(rvu_thread_env* e);
  static void fill(rvu_thread_job* job, rvu_thread_env* caller);
  // Changes the state word from `old` to `now` with the waiting flag
  // cleared, waking the reader when it waited; false when the word had
  // changed meanwhile (`old` then holds its value).
  bool update(uint32_t& old, uint32_t now);
};

struct rv_multi_transform {
  bool use_ycc = false;
  rv_tile* tile = nullptr;
  std::vector<std::unique_ptr<rv_mct_line>> lines;
  std::vector<std::unique_ptr<rv_multi_block>> blocks;
  std::vector<rv_mct_line*> sources;  // per code-stream component, null if not read
  std::vector<int> source_comps;
  std::vector<std::unique_ptr<rv_mct_source>> srcs;  // in the order of source_comps
  std::vector<rv_mct_line*> outputs;  // per output component
  std::vector<rvu_dims> out_dims;
  std::vector<int> rows_delivered;
  rvu_sample_arena pool;
  bool started = false;
  // Created with double-buffered stripes and an environment: rows must be
  // asked for with an environment (they are still made on the caller's
  // thread).
  bool async = false;
  rvu_thread_env* env = nullptr;  // whose queues the sources joined
  std::vector<rv_row_view> views;
  // Set while the analysis direction is checked: one record per block.
  std::vector<rv_block_inversion>* inversions = nullptr;

  ~rv_multi_transform();

  rv_mct_line* new_line() {
    lines.emplace_back(new rv_mct_line);
    return lines.back().get();
  }
  bool settle(bool force32, bool second_pass);
  bool start(rvu_thread_env* e);
  void stop_queues(rvu_thread_env* e);
  // Makes `l` hold row r, without taking it: false when the row cannot be
  // made yet (a line it needs still holds a row owed to other readers).
  bool fetch(rv_mct_line* l, int r, rvu_thread_env* e);
  // One reader has taken the row `l` holds.
  static void release(rv_mct_line* l) {
    if (!l->constant && l->outstanding > 0) l->outstanding--;
  }
  // The next row of source s into its line (the ring refilled when empty).
  void advance_source(rv_mct_source& s, rvu_thread_env* e);
  void add_offsets(rv_mct_line* l);
  void check_inversion(rv_multi_block* b, int w);
};

namespace {

// d[x] = (s[x] << k) + off for x < w, kept to 16 bits (k at most 31); s
// may be d.
void shift_add16(const int16_t* s, int16_t* d, int w, uint32_t off, int k) {
  const __m128i vo = _mm_set1_epi16(int16_t(uint16_t(off)));
  const __m128i vk = _mm_cvtsi32_si128(k);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_add_epi16(_mm_sll_epi16(v, vk), vo));
  }
  for (; x < w; x++) d[x] = int16_t(uint16_t(off + (uint32_t(int32_t(s[x])) << k)));
}

// Row of `src` (in its form) copied into `dst`'s form with dst's offsets.
void convert_row(const rv_mct_line& src, const void* in, rv_mct_line& dst, void* out, int w) {
  if (dst.reversible) {
    const uint32_t off = uint32_t(dst.int_offset);
    if (dst.shorts() && src.shorts()) {
      shift_add16(static_cast<const int16_t*>(in), static_cast<int16_t*>(out), w, off, 0);
      return;
    }
    if (dst.shorts()) {
      const int32_t* s = static_cast<const int32_t*>(in);
      int16_t* d = static_cast<int16_t*>(out);
      for (int x = 0; x < w; x++) d[x] = int16_t(uint32_t(s[x]) + off);
      return;
    }
    int32_t* d = static_cast<int32_t*>(out);
    if (src.shorts()) {
      const int16_t* s = static_cast<const int16_t*>(in);
      for (int x = 0; x < w; x++) d[x] = int32_t(uint32_t(int32_t(s[x])) + off);
      return;
    }
    const int32_t* s = static_cast<const int32_t*>(in);
    for (int x = 0; x < w; x++) d[x] = int32_t(uint32_t(s[x]) + off);
    return;
  }
  if (dst.shorts()) {
    // 16-bit fixed point: offset o in its units, then a shift between the
    // source's precision p (13 for integers, else its bit depth) and the
    // target's bit depth q.
    int16_t* d = static_cast<int16_t*>(out);
    const int32_t o = fixed16_offset(double(dst.float_offset));
    const int p = src.reversible ? 13 : src.bit_depth, q = dst.bit_depth;
    if (src.shorts() && p >= q) {
      shift_add16(static_cast<const int16_t*>(in), d, w, uint32_t(o), p - q > 31 ? 31 : p - q);
      return;
    }
    const int16_t* s16 = src.shorts() ? static_cast<const int16_t*>(in) : nullptr;
    const int32_t* s32 = !src.shorts() && src.reversible ? static_cast<const int32_t*>(in) : nullptr;
    const float* sf = !src.shorts() && !src.reversible ? static_cast<const float*>(in) : nullptr;
    for (int x = 0; x < w; x++) {
      int32_t v;
      if (s16 != nullptr)
        v = s16[x];
      else if (s32 != nullptr)
        v = s32[x];
      else  // a float source: its fixed-point value at its own bit depth
        v = int32_t(std::max(-2147483648.0, std::min(2147483647.0, std::floor(
                double(sf[x]) * 8192.0 + 0.5))));
      d[x] = int16_t(uint16_t(uint32_t(to_fixed16(v, p, q, o))));
    }
    return;
  }
  float* d = static_cast<float*>(out);
  const float off = dst.float_offset;
  if (src.shorts() && !src.reversible) {
    const int16_t* s = static_cast<const int16_t*>(in);
    const float scale = float(pow2(src.bit_depth - dst.bit_depth - 13));
    for (int x = 0; x < w; x++) d[x] = float(s[x]) * scale + off;
  } else if (src.shorts()) {
    const int16_t* s = static_cast<const int16_t*>(in);
    const float scale = float(1.0 / pow2(dst.bit_depth));
    for (int x = 0; x < w; x++) d[x] = float(s[x]) * scale + off;
  } else if (src.reversible) {
    const int32_t* s = static_cast<const int32_t*>(in);
    const float scale = float(1.0 / pow2(dst.bit_depth));
    for (int x = 0; x < w; x++) d[x] = float(s[x]) * scale + off;
  } else {
    const float* s = static_cast<const float*>(in);
    if (src.bit_depth == dst.bit_depth) {
      for (int x = 0; x < w; x++) d[x] = s[x] + off;
    } else {
      const float scale = float(pow2(src.bit_depth - dst.bit_depth));
      for (int x = 0; x < w; x++) d[x] = s[x] * scale + off;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks

namespace {

void get_block(rvu_tile& tile, int s, int b, int& n_in, int& n_out, std::vector<int>& in_idx,
               std::vector<int>& out_idx, std::vector<float>& foff, std::vector<int>& ioff) {
  int si = 0, so = 0;
  tile.get_mct_block_info(s, b, si, so, n_in, n_out);
  in_idx.assign(size_t(n_in), 0);
  out_idx.assign(size_t(n_out), 0);
  foff.assign(size_t(n_out), 0.0f);
  ioff.assign(size_t(n_out), 0);
  tile.get_mct_block_info(s, b, si, so, n_in, n_out, in_idx.data(), out_idx.data(), foff.data(),
                          ioff.data());
}

class null_block : public rv_multi_block {
 public:
  null_block() { is_null = true; }
  const char* kind() const override { return "null"; }
};

class matrix_block : public rv_multi_block {
 public:
  const char* kind() const override { return "matrix"; }
  std::vector<float> coeffs;  // outputs x inputs, row by row
  void setup(rvu_tile& tile, int s, int b) override {
    coeffs.assign(inputs.size() * outputs.size(), 0.0f);
    tile.get_mct_matrix_info(s, b, coeffs.data());
    const size_t N = inputs.size();
    for (size_t k = 0; k < outputs.size(); k++) {
      outputs[k]->must_irrev = true;
      outputs[k]->float_offset = desc_float_offsets[k];
    }
    for (size_t i = 0; i < N; i++) {
      rv_mct_line* in = inputs[i];
      if (in != nullptr && in->constant) {
        for (size_t k = 0; k < outputs.size(); k++)
          outputs[k]->float_offset += coeffs[k * N + i] * in->float_offset;
        inputs[i] = nullptr;
      }
    }
  }
  bool uses_depths() const override { return true; }

  // The least-squares inverse over the outputs that have readers:
  // (A^T A)^-1 A^T through a Cholesky factorisation, in double precision.
  const char* prepare_inverse() override {
    if (inverse_state != 0) return inverse_state > 0 ? nullptr : inverse_refusal;
    inverse_state = -1;
    const size_t N = inputs.size(), M = outputs.size();
    std::vector<size_t> present, avail;
    for (size_t i = 0; i < N; i++)
      if (writable_input(i) != nullptr) present.push_back(i);
    for (size_t k = 0; k < M; k++)
      if (outputs[k]->consumers > 0) avail.push_back(k);
    if (avail.size() < present.size()) return inverse_refusal = kUnderdetermined;
    if (any_reversible_input()) return inverse_refusal = kMatrixOverReversible.c_str();
    const size_t n = present.size();
    std::vector<double> G(n * n, 0.0), L(n * n, 0.0);
    double largest = 0.0;
    for (size_t a = 0; a < n; a++)
      for (size_t b = 0; b < n; b++) {
        double g = 0.0;
        for (size_t k : avail)
          g += double(coeffs[k * N + present[a]]) * double(coeffs[k * N + present[b]]);
        G[a * n + b] = g;
        if (a == b) largest = std::max(largest, g);
      }
    for (size_t j = 0; j < n; j++) {
      double p = G[j * n + j];
      for (size_t k = 0; k < j; k++) p -= L[j * n + k] * L[j * n + k];
      if (!(p >= 1e-13 * largest) || p <= 0.0) return inverse_refusal = kNearSingular;
      L[j * n + j] = std::sqrt(p);
      for (size_t i = j + 1; i < n; i++) {
        double v = G[i * n + j];
        for (size_t k = 0; k < j; k++) v -= L[i * n + k] * L[j * n + k];
        L[i * n + j] = v / L[j * n + j];
      }
    }
    // Column k of the inverse solves L L^T z = (column k of A^T).
    inverse.assign(N * M, 0.0f);
    std::vector<double> z(n);
    for (size_t k : avail) {
      for (size_t i = 0; i < n; i++) {
        double v = double(coeffs[k * N + present[i]]);
        for (size_t j = 0; j < i; j++) v -= L[i * n + j] * z[j];
        z[i] = v / L[i * n + i];
      }
      for (size_t i = n; i-- > 0;) {
        double v = z[i];
        for (size_t j = i + 1; j < n; j++) v -= L[j * n + i] * z[j];
        z[i] = v / L[i * n + i];
      }
      for (size_t i = 0; i < n; i++) inverse[present[i] * M + k] = float(z[i]);
    }
    inverse_state = 1;
    return nullptr;
  }
  void run_analysis(int w) override {
    const size_t N = inputs.size(), M = outputs.size();
    for (size_t i = 0; i < N; i++) {
      if (writable_input(i) == nullptr) continue;
      for (int x = 0; x < w; x++) {
        double v = 0.0;
        for (size_t k = 0; k < M; k++)
          if (inverse[i * M + k] != 0.0f) v += double(inverse[i * M + k]) * out_value(k, x);
        put_input(i, x, v);
      }
    }
  }
  void prepare(int w) override {
    if (shorts()) acc.assign(size_t(w > 0 ? w : 0), 0);
  }
  void run_synthesis(const std::vector<rv_row_view>& in, int w) override {
    const size_t N = inputs.size();
    if (shorts()) {
      run16(in, w);
      return;
    }
    for (size_t k = 0; k < outputs.size(); k++)
      for (int x = 0; x < w; x++) {
        double v = 0.0;
        for (size_t i = 0; i < N; i++)
          if (in[i].row != nullptr && coeffs[k * N + i] != 0.0f)
            v += double(coeffs[k * N + i]) * in[i].at(x);
        put(int(k), x, v);
      }
  }

 private:
  std::vector<int16_t> q16;  // outputs x inputs
  int k16 = -1;
  std::vector<int64_t> acc;
  std::vector<float> inverse;  // inputs x outputs
  int inverse_state = 0;       // 1 prepared, -1 refused
  const char* inverse_refusal = nullptr;

  // 16-bit lines: coefficients scaled to the lines' nominal units
  // (x 2^(B_in - B_out)) in a 16-bit table with shift k; integer inputs of
  // depth B enter as sample x 2^(13 - B).
  void run16(const std::vector<rv_row_view>& in, int w) {
    const size_t N = inputs.size(), M = outputs.size();
    if (k16 < 0) {
      std::vector<double> c(M * N, 0.0);
      for (size_t k = 0; k < M; k++)
        for (size_t i = 0; i < N; i++)
          if (inputs[i] != nullptr)
            c[k * N + i] = double(coeffs[k * N + i]) *
                           pow2(inputs[i]->bit_depth - outputs[k]->bit_depth);
      q16.assign(M * N, 0);
      k16 = rv_fixed16_coefficients(c.data(), int(M * N), q16.data());
    }
    const int k = k16;
    for (size_t o = 0; o < M; o++) {
      rv_mct_line* l = outputs[o];
      const int64_t base = int64_t(fixed16_offset(double(l->float_offset))) * (int64_t(1) << k) +
                           ((int64_t(1) << k) >> 1);
      std::fill(acc.begin(), acc.begin() + w, base);
      for (size_t i = 0; i < N; i++) {
        const int16_t* s = static_cast<const int16_t*>(in[i].row);
        const int64_t q = q16[o * N + i];
        if (s == nullptr || q == 0) continue;
        const rv_mct_line* il = inputs[i];
        const int B = il->bit_depth;
        if (!il->reversible) {
          for (int x = 0; x < w; x++) acc[size_t(x)] += q * s[x];
        } else if (B <= 13) {
          const int u = 13 - B;
          for (int x = 0; x < w; x++) acc[size_t(x)] += q * (int64_t(s[x]) * (int64_t(1) << u));
        } else {
          const int d = B - 13 > 40 ? 40 : B - 13;
          const int64_t qs = (q + (int64_t(1) << (d - 1))) >> d;
          for (int x = 0; x < w; x++) acc[size_t(x)] += qs * s[x];
        }
      }
      int16_t* out = reinterpret_cast<int16_t*>(l->line.buf);
      for (int x = 0; x < w; x++) out[x] = narrow16(acc[size_t(x)] >> k);
    }
  }
};

class rxform_block : public rv_multi_block {
 public:
  const char* kind() const override { return "rxform"; }
  std::vector<int> coeffs;  // N rows of N + 1
  std::vector<int> positions;  // of the outputs in use
  int N = 0;
  void setup(rvu_tile& tile, int s, int b) override {
    N = int(inputs.size());
    coeffs.assign(size_t(N) * size_t(N + 1), 0);
    positions.assign(outputs.size(), 0);
    tile.get_mct_rxform_info(s, b, coeffs.data(), positions.data());
    bool wide = false;
    for (int c : coeffs) wide = wide || c > 32767 || c < -32767;
    for (rv_mct_line* l : inputs)
      if (l != nullptr) {
        l->reversible = true;
        l->is32 = l->is32 || wide;
      }
    for (rv_mct_line* l : outputs) l->is32 = l->is32 || wide;
    for (size_t k = 0; k < outputs.size(); k++) {
      outputs[k]->reversible = true;
      outputs[k]->int_offset = desc_int_offsets[k];
    }
  }
  void prepare(int) override {
    v.assign(size_t(N), 0);
    e.assign(size_t(N) + 1, 0);
    d.assign(size_t(N) + 1, 0);
    neg.assign(size_t(N) + 1, 0);
  }
  // Divisors of the N + 1 steps: d = 2^e, negative ones (made positive)
  // flagged, except at the last step.
  void divisors() {
    for (int s = 0; s <= N; s++) {
      const int t = N - (s % N) - 1;
      int dv = coeffs[size_t(t) * size_t(N + 1) + size_t(s)];
      neg[size_t(s)] = dv < 0 && s != N ? 1 : 0;
      if (dv < 0) dv = -dv;
      e[size_t(s)] = power_of_two(dv);
      d[size_t(s)] = dv;
      if (e[size_t(s)] < 0) {
        {
          rvu_error err(RVU_CORE_ERROR);
          err << "Multi-component reversible decorrelation transforms must have exact "
                 "positive powers of 2 for the divisors which are used to scale and round "
                 "the update terms.  The offending divisor is "
              << coeffs[size_t(t) * size_t(N + 1) + size_t(s)] << ".";
        }
        rv_error_ended();
      }
    }
  }
  void run_synthesis(const std::vector<rv_row_view>& in, int w) override {
    divisors();
    for (int x = 0; x < w; x++) {
      for (int i = 0; i < N; i++)
        v[size_t(i)] = in[size_t(i)].row ? in[size_t(i)].rev_at(x) : 0;
      for (int s = 0; s <= N; s++) {
        const int t = N - (s % N) - 1;
        int64_t acc = d[size_t(s)] >> 1;
        for (int j = 0; j < N; j++)
          if (j != t) acc += int64_t(coeffs[size_t(j) * size_t(N + 1) + size_t(s)]) * v[size_t(j)];
        const int64_t q = acc >> e[size_t(s)];
        v[size_t(t)] = neg[size_t(s)] ? q - v[size_t(t)] : v[size_t(t)] - q;
        v[size_t(t)] = clamp32(v[size_t(t)]);
      }
      for (size_t k = 0; k < outputs.size(); k++)
        if (positions[k] >= 0 && positions[k] < N) put(int(k), x, double(v[size_t(positions[k])]));
    }
  }
  const char* prepare_inverse() override {
    std::vector<bool> have(size_t(N), false);
    for (size_t k = 0; k < outputs.size(); k++) {
      if (outputs[k]->consumers <= 0) return kRxformOutputsMissing;
      if (positions[k] >= 0 && positions[k] < N) have[size_t(positions[k])] = true;
    }
    for (bool h : have)
      if (!h) return kRxformOutputsMissing;
    return nullptr;
  }
  // The steps in reverse order, each adding back what the synthesis took
  // away (or, for a negative divisor, the same reflection).
  void run_analysis(int w) override {
    divisors();
    for (int x = 0; x < w; x++) {
      for (size_t k = 0; k < outputs.size(); k++)
        if (positions[k] >= 0 && positions[k] < N)
          v[size_t(positions[k])] = int64_t(out_value(k, x));
      for (int s = N; s >= 0; s--) {
        const int t = N - (s % N) - 1;
        int64_t acc = d[size_t(s)] >> 1;
        for (int j = 0; j < N; j++)
          if (j != t) acc += int64_t(coeffs[size_t(j) * size_t(N + 1) + size_t(s)]) * v[size_t(j)];
        const int64_t q = acc >> e[size_t(s)];
        v[size_t(t)] = clamp32(neg[size_t(s)] ? q - v[size_t(t)] : v[size_t(t)] + q);
      }
      for (int i = 0; i < N; i++) put_input(size_t(i), x, double(v[size_t(i)]));
    }
  }

 private:
  std::vector<int64_t> v;
  std::vector<int> e, d;
  std::vector<uint8_t> neg;
};

class dependency_block : public rv_multi_block {
 public:
  const char* kind() const override { return "dependency"; }
  bool reversible = false;
  int N = 0;
  std::vector<int> M;  // N x N, divisors on the diagonal
  std::vector<int> ioffs;
  std::vector<float> a;  // N x N strictly lower
  std::vector<float> foffs;
  std::vector<int> positions;  // of the outputs in use
  void setup(rvu_tile& tile, int s, int b) override {
    N = int(inputs.size());
    const size_t n = size_t(N);
    std::vector<float> fc(n * (n > 0 ? n - 1 : 0) / 2 + 1, 0.0f);
    std::vector<int> ic(n * (n + 1) / 2 + 1, 0);
    foffs.assign(n, 0.0f);
    ioffs.assign(n, 0);
    positions.assign(outputs.size(), 0);
    tile.get_dependency_info(s, b, reversible, fc.data(), foffs.data(), ic.data(), ioffs.data(),
                             positions.data());
    M.assign(n * n, 0);
    a.assign(n * n, 0.0f);
    size_t ri = 0, fi = 0;
    if (N > 0) M[0] = 1;
    for (int c = 1; c < N; c++) {
      for (int j = 0; j < c; j++) {
        if (reversible)
          M[size_t(c) * n + size_t(j)] = ic[ri++];
        else
          a[size_t(c) * n + size_t(j)] = fc[fi++];
      }
      if (reversible) M[size_t(c) * n + size_t(c)] = ic[ri++];
    }
    for (rv_mct_line* l : outputs) (reversible ? l->reversible : l->must_irrev) = true;
    if (reversible)
      for (rv_mct_line* l : inputs)
        if (l != nullptr) l->reversible = true;
    bool wide = false;
    if (reversible)
      for (int v : M) wide = wide || v > 32767 || v < -32767;
    for (rv_mct_line* l : inputs)
      if (l != nullptr) l->is32 = l->is32 || wide;
    for (rv_mct_line* l : outputs) l->is32 = l->is32 || wide;
    if (reversible)
      for (int c = 1; c < N; c++) {
        const int dv = M[size_t(c) * n + size_t(c)];
        if (power_of_two(dv) < 0) {
          {
            rvu_error err(RVU_CORE_ERROR);
            err << "Multi-component reversible dependency transforms must have exact "
                   "positive powers of 2 on the diagonal of their triangular coefficient "
                   "matrix; these are the divisors used to scale and round the prediction "
                   "terms.  The offending divisor is "
                << dv << ".";
          }
          rv_error_ended();
        }
      }
  }
  bool uses_depths() const override { return !reversible; }
  const char* prepare_inverse() override {
    std::vector<int> have(size_t(N), 0);
    for (size_t k = 0; k < outputs.size(); k++)
      if (positions[k] >= 0 && positions[k] < N && outputs[k]->consumers > 0)
        have[size_t(positions[k])] = 1;
    for (int c = 1; c < N; c++)
      if (have[size_t(c)] && !have[size_t(c) - 1]) return kDependencyPrefixMissing;
    if (!reversible && any_reversible_input()) return kDependencyOverReversible.c_str();
    return nullptr;
  }
  // The prediction taken away instead of added, last component first,
  // over the prefix of components whose outputs have readers.
  void run_analysis(int w) override {
    const size_t n = size_t(N);
    int m = 0;
    std::vector<int>& at = out_of;
    at.assign(n, -1);
    for (size_t k = 0; k < outputs.size(); k++)
      if (positions[k] >= 0 && positions[k] < N && outputs[k]->consumers > 0)
        at[size_t(positions[k])] = int(k);
    while (m < N && at[size_t(m)] >= 0) m++;
    for (int x = 0; x < w; x++) {
      for (int c = 0; c < m; c++) vf[size_t(c)] = out_value(size_t(at[size_t(c)]), x);
      for (int c = m - 1; c >= 0; c--) {
        double v;
        if (reversible) {
          int64_t o = int64_t(vf[size_t(c)]) - ioffs[size_t(c)];
          if (c > 0) {
            const int dv = M[size_t(c) * n + size_t(c)];
            int64_t acc = dv >> 1;
            for (int j = 0; j < c; j++)
              acc += int64_t(M[size_t(c) * n + size_t(j)]) * int64_t(vf[size_t(j)]);
            o -= acc >> power_of_two(dv);
          }
          v = double(clamp32(o));
        } else {
          v = vf[size_t(c)] - double(foffs[size_t(c)]);
          for (int j = 0; j < c; j++) v -= vf[size_t(j)] * double(a[size_t(c) * n + size_t(j)]);
        }
        put_input(size_t(c), x, v);
      }
    }
  }
  void prepare(int) override {
    out_of.assign(size_t(N), -1);
    vi.assign(size_t(N), 0);
    vf.assign(size_t(N), 0.0);
    v16.assign(size_t(N), 0);
  }
  void run_synthesis(const std::vector<rv_row_view>& in, int w) override {
    const size_t n = size_t(N);
    if (!reversible && shorts()) {
      run16(in, w);
      return;
    }
    if (reversible) {
      std::vector<int64_t>& v = vi;
      for (int x = 0; x < w; x++) {
        for (int c = 0; c < N; c++) {
          int64_t o = ioffs[size_t(c)];
          if (in[size_t(c)].row) o += in[size_t(c)].rev_at(x);
          if (c > 0) {
            const int dv = M[size_t(c) * n + size_t(c)];
            int64_t acc = dv >> 1;
            for (int j = 0; j < c; j++) acc += int64_t(M[size_t(c) * n + size_t(j)]) * v[size_t(j)];
            o += acc >> power_of_two(dv);
          }
          v[size_t(c)] = clamp32(o);
        }
        for (size_t k = 0; k < outputs.size(); k++)
          if (positions[k] >= 0 && positions[k] < N)
            put(int(k), x, double(v[size_t(positions[k])]));
      }
    } else {
      std::vector<double>& v = vf;
      for (int x = 0; x < w; x++) {
        for (int c = 0; c < N; c++) {
          double o = double(foffs[size_t(c)]);
          if (in[size_t(c)].row) o += in[size_t(c)].at(x);
          for (int j = 0; j < c; j++) o += v[size_t(j)] * double(a[size_t(c) * n + size_t(j)]);
          v[size_t(c)] = o;
        }
        for (size_t k = 0; k < outputs.size(); k++)
          if (positions[k] >= 0 && positions[k] < N) put(int(k), x, v[size_t(positions[k])]);
      }
    }
  }

 private:
  std::vector<int16_t> q16;  // N x N, below the diagonal
  int k16 = -1;
  std::vector<int> depth;    // of each component
  std::vector<int32_t> off16;
  std::vector<int16_t> v16;
  std::vector<int64_t> vi;
  std::vector<double> vf;
  std::vector<int> out_of;  // output of each component with readers, or -1

  // Irreversible, 16-bit lines: component c's depth is that of its output
  // (else its input); coefficients scaled to nominal units
  // (x 2^(B_j - B_c)) in a 16-bit table with shift k.
  void run16(const std::vector<rv_row_view>& in, int w) {
    const size_t n = size_t(N);
    if (k16 < 0) {
      depth.assign(n, 0);
      for (size_t c = 0; c < n; c++)
        if (inputs[c] != nullptr) depth[c] = inputs[c]->bit_depth;
      for (size_t k = 0; k < outputs.size(); k++)
        if (positions[k] >= 0 && positions[k] < N)
          depth[size_t(positions[k])] = outputs[k]->bit_depth;
      std::vector<double> c(n * n, 0.0);
      for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < i; j++)
          c[i * n + j] = double(a[i * n + j]) * pow2(depth[j] - depth[i]);
      q16.assign(n * n, 0);
      k16 = rv_fixed16_coefficients(c.data(), int(n * n), q16.data());
      off16.assign(n, 0);
      for (size_t i = 0; i < n; i++)
        off16[i] = fixed16_offset(double(foffs[i]) / pow2(depth[i]));
    }
    const int k = k16;
    const int64_t half = (int64_t(1) << k) >> 1;
    for (int x = 0; x < w; x++) {
      for (size_t c = 0; c < n; c++) {
        const rv_mct_line* il = inputs[c];
        int32_t v = off16[c];
        if (il != nullptr && in[c].row != nullptr)
          v = to_fixed16(static_cast<const int16_t*>(in[c].row)[x],
                         il->reversible ? 13 : il->bit_depth, depth[c], off16[c]);
        v16[c] = narrow16(v);
        if (c > 0) {
          int64_t acc = half;
          for (size_t j = 0; j < c; j++) acc += int64_t(q16[c * n + j]) * v16[j];
          v16[c] = narrow16(int64_t(v16[c]) + (acc >> k));
        }
      }
      for (size_t o = 0; o < outputs.size(); o++) {
        const int p = positions[o];
        if (p < 0 || p >= N) continue;
        rv_mct_line* l = outputs[o];
        reinterpret_cast<int16_t*>(l->line.buf)[x] =
            narrow16(int64_t(v16[size_t(p)]) + fixed16_offset(double(l->float_offset)));
      }
    }
  }
};

class dwt_block : public rv_multi_block {
 public:
  const char* kind() const override { return "dwt"; }
  bool reversible = false;
  int levels = 0, first = 0;
  std::unique_ptr<rvu_kernels> kernel;
  std::vector<int> start, count;
  std::vector<double> lowf, highf;
  std::vector<int32_t> ibuf, icur;
  std::vector<float> fbuf, fcur;
  int N = 0;  // components of the whole block
  std::vector<int> in_pos, out_pos;

  void setup(rvu_tile& tile, int s, int b) override {
    int limit = 0, steps = 0;
    bool sym = false, symext = false;
    const float* co = nullptr;
    in_pos.assign(inputs.size(), 0);
    out_pos.assign(outputs.size(), 0);
    const rvu_lifting_step_desc* d =
        tile.get_mct_dwt_info(s, b, reversible, levels, first, limit, steps, sym, symext, co,
                              in_pos.data(), out_pos.data());
    kernel.reset(new rvu_kernels(steps, d, co, sym, symext, reversible));
    N = limit - first;
    rv_dwt_level_ranges(first, N, levels, start, count);
    // Normalisation of irreversible levels: with n the incoming factor,
    // low = n / low scale and high = n / high scale; the next coarser
    // level's factor is this level's low.
    float ls = 1.0f, hs = 1.0f;
    kernel->get_scale_factors(ls, hs);
    lowf.assign(size_t(levels), 1.0);
    highf.assign(size_t(levels), 1.0);
    double n = 1.0;
    for (int l = 0; l < levels; l++) {
      if (reversible || count[size_t(l)] <= 1 || ls == 0.0f || hs == 0.0f) {
        lowf[size_t(l)] = highf[size_t(l)] = n;
        if (reversible) lowf[size_t(l)] = highf[size_t(l)] = 1.0;
        continue;
      }
      lowf[size_t(l)] = n / double(ls);
      highf[size_t(l)] = n / double(hs);
      n = lowf[size_t(l)];
    }
    // 16-bit lines: while the bound L on a level's samples (its incoming
    // factor times the largest BIBO gain of the analysis stage splitting
    // it, at least 1) passes 6, its factors are halved and its output
    // shifted up one more bit.
    low16 = lowf;
    high16 = highf;
    upshift.assign(size_t(levels), 0);
    if (!reversible) {
      double in_norm = 1.0;
      for (int l = 0; l < levels; l++) {
        if (count[size_t(l)] <= 1 || ls == 0.0f || hs == 0.0f) continue;
        double lg = 0.0, hg = 0.0;
        const double* g = kernel->get_bibo_gains(l, 0, nullptr, lg, hg);
        double m = 1.0;
        for (int k = 0; k < kernel->get_num_steps(); k++)
          if (g != nullptr && g[k] > m) m = g[k];
        double L = m * in_norm;
        for (int u = 0; L > 6.0 && u < 30; u++) {
          L *= 0.5;
          low16[size_t(l)] *= 0.5;
          high16[size_t(l)] *= 0.5;
          upshift[size_t(l)]++;
        }
        in_norm = lowf[size_t(l)];
      }
    }
    {
      const int S = kernel->get_num_steps();
      lift.assign(size_t(S), rv_lifting_step());
      int total = 0;
      for (int k = 0; k < S; k++) {
        const int sl = kernel->get_steps()[k].support_length;
        total += sl < 0 ? 0 : (sl > 255 ? 255 : sl);
      }
      step_f.assign(size_t(total) + 1, 0.0f);
      step_i.assign(size_t(total) + 1, 0);
      int at = 0;
      for (int k = 0; k < S; k++) {
        rv_init_lifting_step(lift[size_t(k)], *kernel, k, step_f.data() + at, step_i.data() + at);
        at += lift[size_t(k)].support_length;
      }
    }
    for (rv_mct_line* l : outputs) (reversible ? l->reversible : l->must_irrev) = true;
    if (reversible)
      for (rv_mct_line* l : inputs)
        if (l != nullptr) l->reversible = true;
    for (size_t k = 0; k < outputs.size(); k++) {
      outputs[k]->int_offset = desc_int_offsets[k];
      outputs[k]->float_offset = desc_float_offsets[k];
    }
  }

  bool uses_depths() const override { return !reversible; }
  bool settle_bit_depths(bool, bool) override {
    int depth = 0;
    for (rv_mct_line* l : outputs)
      if (l->bit_depth != 0) {
        if (depth != 0 && depth != l->bit_depth) rv_param_error(kDwtDepthError);
        depth = l->bit_depth;
      }
    bool changed = false;
    if (depth != 0)
      for (rv_mct_line* l : outputs)
        if (l->bit_depth == 0) {
          l->bit_depth = depth;
          changed = true;
        }
    return changed;
  }

  const char* prepare_inverse() override {
    if (!reversible && any_reversible_input()) return kDwtOverReversible.c_str();
    std::vector<bool> have(size_t(N > 0 ? N : 0), false);
    for (size_t k = 0; k < outputs.size(); k++) {
      if (outputs[k]->consumers <= 0) return kDwtOutputsMissing;
      if (out_pos[k] >= 0 && out_pos[k] < N) have[size_t(out_pos[k])] = true;
    }
    for (bool h : have)
      if (!h) return kDwtOutputsMissing;
    return nullptr;
  }
  // Finest level first: the level's positions are lifted forward, the
  // irreversible ones divided by the level's normalisation, and split into
  // the low positions (the next coarser level) and the high ones.
  void run_analysis(int w) override {
    const size_t W = size_t(w > 0 ? w : 0), n = size_t(N > 0 ? N : 0);
    if (reversible) {
      icur.assign(n * W, 0);
      ibuf.assign(n * W, 0);
    } else {
      dcur.assign(n * W, 0.0);
      dbuf.assign(n * W, 0.0);
    }
    for (size_t k = 0; k < outputs.size(); k++) {
      const int p = out_pos[k];
      if (p < 0 || p >= N) continue;
      for (int x = 0; x < w; x++) {
        const double v = out_value(k, x);
        if (reversible)
          icur[size_t(p) * W + size_t(x)] = clamp32(int64_t(std::floor(v + 0.5)));
        else
          dcur[size_t(p) * W + size_t(x)] = v;
      }
    }
    for (int l = 0; l < levels; l++) {
      const int a = start[size_t(l)], cnt = count[size_t(l)];
      if (cnt <= 0) continue;
      if (reversible) {
        lift_across(icur.data(), a, cnt, W, w, true);
        std::memcpy(ibuf.data(), icur.data(), size_t(cnt) * W * 4);
      } else {
        lift_across(dcur.data(), a, cnt, W, w, true);
        std::memcpy(dbuf.data(), dcur.data(), size_t(cnt) * W * sizeof(double));
      }
      int li = 0, hi = count[size_t(l) + 1];
      for (int p = 0; p < cnt; p++) {
        const bool odd = ((a + p) & 1) != 0;
        const int dst = odd ? hi++ : li++;
        if (reversible) {
          std::memcpy(icur.data() + size_t(dst) * W, ibuf.data() + size_t(p) * W, W * 4);
        } else {
          const double f = odd ? highf[size_t(l)] * 0.5 : lowf[size_t(l)];
          for (size_t x = 0; x < W; x++)
            dcur[size_t(dst) * W + x] = f != 0.0 ? dbuf[size_t(p) * W + x] / f : 0.0;
        }
      }
    }
    for (size_t k = 0; k < inputs.size(); k++) {
      const int p = in_pos[k];
      if (p < 0 || p >= N) continue;
      for (int x = 0; x < w; x++)
        put_input(k, x, reversible ? double(icur[size_t(p) * W + size_t(x)])
                                   : dcur[size_t(p) * W + size_t(x)]);
    }
  }

  // Room for every level's lines, so that `assign` never reallocates.
  void prepare(int w) override {
    const size_t n = size_t(N > 0 ? N : 0) * size_t(w > 0 ? w : 0);
    if (reversible) {
      icur.reserve(n);
      ibuf.reserve(n);
    } else if (shorts()) {
      cur16.reserve(n);
      buf16.reserve(n);
    } else {
      fcur.reserve(n);
      fbuf.reserve(n);
    }
    from_input.reserve(size_t(N > 0 ? N : 0));
    held_depth.reserve(size_t(N > 0 ? N : 0));
  }

  void run_synthesis(const std::vector<rv_row_view>& in, int w) override {
    const size_t W = size_t(w);
    if (!reversible && shorts()) {
      run16(in, w);
      return;
    }
    if (reversible) {
      icur.assign(size_t(N) * W, 0);
      for (size_t k = 0; k < in.size(); k++)
        if (in[k].row && in_pos[k] >= 0 && in_pos[k] < N)
          for (int x = 0; x < w; x++) icur[size_t(in_pos[k]) * W + size_t(x)] = in[k].rev_at(x);
    } else {
      fcur.assign(size_t(N) * W, 0.0f);
      for (size_t k = 0; k < in.size(); k++)
        if (in[k].row && in_pos[k] >= 0 && in_pos[k] < N)
          for (int x = 0; x < w; x++)
            fcur[size_t(in_pos[k]) * W + size_t(x)] = float(in[k].at(x));
    }
    for (int l = levels - 1; l >= 0; l--) {
      const int a = start[size_t(l)], cnt = count[size_t(l)];
      if (cnt <= 0) continue;
      int li = 0, hi = count[size_t(l) + 1];
      if (reversible) {
        ibuf.assign(size_t(cnt) * W, 0);
        for (int p = 0; p < cnt; p++) {
          const int src = ((a + p) & 1) ? hi++ : li++;
          std::memcpy(ibuf.data() + size_t(p) * W, icur.data() + size_t(src) * W, W * 4);
        }
        lift_across(ibuf.data(), a, cnt, W, w, false);
        std::memcpy(icur.data(), ibuf.data(), size_t(cnt) * W * 4);
      } else {
        fbuf.assign(size_t(cnt) * W, 0.0f);
        for (int p = 0; p < cnt; p++) {
          const bool odd = ((a + p) & 1) != 0;
          const int src = odd ? hi++ : li++;
          const float s = float(odd ? highf[size_t(l)] * 0.5 : lowf[size_t(l)]);
          for (int x = 0; x < w; x++)
            fbuf[size_t(p) * W + size_t(x)] = fcur[size_t(src) * W + size_t(x)] * s;
        }
        lift_across(fbuf.data(), a, cnt, W, w, false);
        std::memcpy(fcur.data(), fbuf.data(), size_t(cnt) * W * 4);
      }
    }
    for (size_t k = 0; k < outputs.size(); k++) {
      const int p = out_pos[k];
      if (p < 0 || p >= N) continue;
      for (int x = 0; x < w; x++)
        put(int(k), x,
            reversible ? double(icur[size_t(p) * W + size_t(x)])
                       : double(fcur[size_t(p) * W + size_t(x)]));
    }
  }

 private:
  std::vector<double> low16, high16;
  std::vector<int> upshift;
  std::vector<rv_lifting_step> lift;
  std::vector<float> step_f;
  std::vector<int32_t> step_i;
  std::vector<int16_t> cur16, buf16;
  std::vector<double> dcur, dbuf;  // the analysis of irreversible blocks
  std::vector<int> from_input, held_depth;

  // The lifting steps over positions a .. a + cnt - 1 of `buf` (lines of
  // W samples, w used): synthesis runs the steps last to first, each
  // taking its update away; analysis runs them first to last, adding it.
  // A reversible position alone at an odd index is halved (doubled).
  template <typename T>
  void lift_across(T* buf, int a, int cnt, size_t W, int w, bool analysis) const {
    if (cnt <= 0 || w <= 0) return;
    if (cnt == 1) {
      if (reversible && (a & 1))
        for (int x = 0; x < w; x++)
          buf[x] = analysis ? T(int32_t(uint32_t(int32_t(buf[x])) << 1)) : T(int32_t(buf[x]) >> 1);
      return;
    }
    const bool sym = kernel->is_symmetric_extension();
    const T* src[256];
    const int S = int(lift.size());
    for (int i = 0; i < S; i++) {
      const int s = analysis ? i : S - 1 - i;
      const rv_lifting_step& st = lift[size_t(s)];
      const int parity = 1 - (s & 1);
      const int L = st.support_length;
      if (L <= 0) continue;
      const int first = a + ((a & 1) != parity ? 1 : 0);
      for (int t = first; t < a + cnt; t += 2) {
        const int off = (t & 1) ? -1 : 1;
        for (int j = 0; j < L; j++)
          src[j] = buf + size_t(rv_extend_index(t + 2 * (st.support_min + j) + off, a, cnt, sym) - a) * W;
        T* d = buf + size_t(t - a) * W;
        for (int x = 0; x < w; x++) d[x] = update(st, d[x], src, x, analysis);
      }
    }
  }
  static int32_t update(const rv_lifting_step& st, int32_t v, const int32_t* const* src, int x,
                        bool analysis) {
    long long acc = st.rounding_offset;
    for (int j = 0; j < st.support_length; j++) acc += (long long)st.icoeffs[j] * src[j][x];
    const uint32_t u = uint32_t(int32_t(acc >> st.downshift));
    return int32_t(analysis ? uint32_t(v) + u : uint32_t(v) - u);
  }
  static float update(const rv_lifting_step& st, float v, const float* const* src, int x,
                      bool analysis) {
    const int L = st.support_length;
    float sum;
    if (L == 2 && st.coeffs[0] == st.coeffs[1]) {
      sum = st.coeffs[0] * (src[0][x] + src[1][x]);
    } else {
      sum = 0.0f;
      for (int j = 0; j < L; j++) sum += st.coeffs[j] * src[j][x];
    }
    return analysis ? v + sum : v - sum;
  }
  static double update(const rv_lifting_step& st, double v, const double* const* src, int x,
                       bool analysis) {
    double sum = 0.0;
    for (int j = 0; j < st.support_length; j++) sum += double(st.coeffs[j]) * src[j][x];
    return analysis ? v + sum : v - sum;
  }

  // dst = src x f in 16 bits: f is brought into 16383 .. 32767 by shifts
  // n, rounded to h, and each sample becomes (2^(n-1) + h x v) >> n (or
  // (h x v) << -n).
  static void scale_row(const int16_t* src, double f, int16_t* dst, int w) {
    if (src == nullptr || !(f > 0.0) || !std::isfinite(f)) {
      std::fill(dst, dst + w, int16_t(0));
      return;
    }
    int n = 0;
    while (f < 16383.0 && n < 30) {
      f *= 2.0;
      n++;
    }
    while (f > 32767.0 && n > -30) {
      f *= 0.5;
      n--;
    }
    const int64_t h = int64_t(std::floor(f + 0.5));
    if (n > 0) {
      const int64_t half = int64_t(1) << (n - 1);
      for (int x = 0; x < w; x++) dst[x] = narrow16((half + h * src[x]) >> n);
    } else {
      for (int x = 0; x < w; x++) dst[x] = narrow16((h * src[x]) * (int64_t(1) << -n));
    }
  }


  // Irreversible, 16-bit lines: fixed point with the kernel's integer
  // lifting steps; a level's lines sit at the outputs' depth, one bit more
  // beyond the first level.
  void run16(const std::vector<rv_row_view>& in, int w) {
    const size_t W = size_t(w);
    int out_depth = 0;
    for (rv_mct_line* l : outputs) out_depth = l->bit_depth;
    cur16.assign(size_t(N) * W, 0);
    from_input.assign(size_t(N), -1);
    held_depth.assign(size_t(N), out_depth);
    for (size_t k = 0; k < in.size(); k++)
      if (in[k].row && in_pos[k] >= 0 && in_pos[k] < N) from_input[size_t(in_pos[k])] = int(k);
    const bool sym = kernel->is_symmetric_extension();
    for (int l = levels - 1; l >= 0; l--) {
      const int a = start[size_t(l)], cnt = count[size_t(l)];
      if (cnt <= 0) continue;
      const int bt = out_depth + (l > 0 ? 1 : 0);
      int li = 0, hi = count[size_t(l) + 1];
      buf16.assign(size_t(cnt) * W, 0);
      for (int p = 0; p < cnt; p++) {
        const bool odd = ((a + p) & 1) != 0;
        const int src = odd ? hi++ : li++;
        const double sc = odd ? high16[size_t(l)] * 0.5 : low16[size_t(l)];
        const int k = from_input[size_t(src)];
        int16_t* dst = buf16.data() + size_t(p) * W;
        if (k >= 0) {
          const rv_mct_line* il = in[size_t(k)].line;
          const double f = sc / pow2(bt) * (il->reversible ? 8192.0 : pow2(il->bit_depth));
          scale_row(static_cast<const int16_t*>(in[size_t(k)].row), f, dst, w);
        } else {
          const double f = sc * pow2(held_depth[size_t(src)] - bt);
          scale_row(cur16.data() + size_t(src) * W, f, dst, w);
        }
      }
      if (cnt > 1) {
        for (int s = int(lift.size()) - 1; s >= 0; s--) {
          const rv_lifting_step& st = lift[size_t(s)];
          const int parity = 1 - (s & 1);
          const int L = st.support_length;
          if (L == 0) continue;
          const int16_t* taps[256];
          const int first = a + ((a & 1) != parity ? 1 : 0);
          for (int t = first; t < a + cnt; t += 2) {
            const int off = (t & 1) ? -1 : 1;
            for (int j = 0; j < L; j++) {
              const int at = rv_extend_index(t + 2 * (st.support_min + j) + off, a, cnt, sym);
              taps[j] = buf16.data() + size_t(at - a) * W;
            }
            int16_t* d = buf16.data() + size_t(t - a) * W;
            for (int x = 0; x < w; x++) {
              int64_t acc = st.rounding_offset;
              for (int j = 0; j < L; j++) acc += int64_t(st.icoeffs[j]) * taps[j][x];
              d[x] = narrow16(int64_t(d[x]) - (acc >> st.downshift));
            }
          }
        }
      }
      const int u = upshift[size_t(l)];
      if (u > 0)
        for (int16_t& v : buf16) v = narrow16(int64_t(v) * (int64_t(1) << u));
      std::memcpy(cur16.data(), buf16.data(), size_t(cnt) * W * 2);
      for (int p = 0; p < cnt; p++) {
        from_input[size_t(p)] = -1;
        held_depth[size_t(p)] = bt;
      }
    }
    for (size_t k = 0; k < outputs.size(); k++) {
      const int p = out_pos[k];
      if (p < 0 || p >= N) continue;
      rv_mct_line* l = outputs[k];
      int16_t* out = reinterpret_cast<int16_t*>(l->line.buf);
      const int32_t o = fixed16_offset(double(l->float_offset));
      const int ki = from_input[size_t(p)];
      if (ki >= 0) {  // no level touched it
        const rv_mct_line* il = in[size_t(ki)].line;
        const int16_t* s16 = static_cast<const int16_t*>(in[size_t(ki)].row);
        for (int x = 0; x < w; x++)
          out[x] = narrow16(to_fixed16(s16[x], il->reversible ? 13 : il->bit_depth,
                                       l->bit_depth, o));
      } else {
        const int16_t* s16 = cur16.data() + size_t(p) * W;
        for (int x = 0; x < w; x++)
          out[x] = narrow16(to_fixed16(s16[x], held_depth[size_t(p)], l->bit_depth, o));
      }
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Settling

bool rv_multi_transform::settle(bool force32, bool second_pass) {
  bool changed = false;
  auto share = [&](bool& a, bool& b) {
    if (a != b) {
      a = b = true;
      changed = true;
    }
  };
  auto set = [&](bool& a) {
    if (!a) {
      a = true;
      changed = true;
    }
  };
  auto agree_size = [&](rvu_coords& a, rvu_coords& b) {
    const bool az = (a.x == 0 && a.y == 0), bz = (b.x == 0 && b.y == 0);
    if (az && !bz) {
      a = b;
      changed = true;
    } else if (bz && !az) {
      b = a;
      changed = true;
    } else if (!(a == b)) {
      rv_param_error(kDimensionError);
    }
  };
  if (use_ycc) {
    rv_mct_line* c[3] = {sources[0], sources[1], sources[2]};
    for (int i = 1; i < 3; i++) {
      share(c[0]->reversible, c[i]->reversible);
      share(c[0]->must_irrev, c[i]->must_irrev);
      share(c[0]->is32, c[i]->is32);
      if (!(c[0]->size == c[i]->size)) rv_param_error(kDimensionError);
    }
    share(c[1]->reversible, c[2]->reversible);
    share(c[1]->must_irrev, c[2]->must_irrev);
    share(c[1]->is32, c[2]->is32);
  }
  for (auto& bp : blocks) {
    rv_multi_block* b = bp.get();
    if (b->is_null) {
      for (size_t k = 0; k < b->outputs.size(); k++) {
        rv_mct_line* o = b->outputs[k];
        rv_mct_line* i = o->route;
        if (force32) set(o->is32);
        if (i != nullptr) {
          share(o->reversible, i->reversible);
          share(o->must_irrev, i->must_irrev);
          share(o->is32, i->is32);
          agree_size(o->size, i->size);
          if (o->bit_depth == 0 && i->bit_depth != 0) {
            o->bit_depth = i->bit_depth;
            changed = true;
          } else if (i->bit_depth == 0 && o->bit_depth != 0) {
            i->bit_depth = o->bit_depth;
            changed = true;
          } else if (i->bit_depth != o->bit_depth) {
            rv_param_error(kPrecisionError);
          }
        } else if (second_pass && o->constant && !o->reversible && !o->must_irrev) {
          o->reversible = true;
          changed = true;
        }
      }
      continue;
    }
    rvu_coords common(0, 0);
    bool in_missing = false, out_missing = false;
    for (rv_mct_line* l : b->inputs)
      if (l != nullptr) {
        if (!(l->size.x == 0 && l->size.y == 0)) common = l->size;
        in_missing = in_missing || l->bit_depth == 0;
      }
    for (rv_mct_line* l : b->outputs) {
      if (!(l->size.x == 0 && l->size.y == 0)) common = l->size;
      out_missing = out_missing || l->bit_depth == 0;
    }
    for (rv_mct_line* l : b->inputs)
      if (l != nullptr) agree_size(l->size, common);
    for (rv_mct_line* l : b->outputs) agree_size(l->size, common);
    // One sample form for the block's lines.
    bool wide = force32 || b->wants32();
    for (rv_mct_line* l : b->inputs) wide = wide || (l != nullptr && l->is32);
    for (rv_mct_line* l : b->outputs) wide = wide || l->is32;
    if (wide) {
      for (rv_mct_line* l : b->inputs)
        if (l != nullptr) set(l->is32);
      for (rv_mct_line* l : b->outputs) set(l->is32);
    }
    if (b->settle_bit_depths(in_missing, out_missing)) changed = true;
  }
  return changed;
}

}  // namespace rv_core_local

namespace rvu_core {

using namespace rv_core_local;

int64_t rvu_multi_synthesis::create(rvu_codestream codestream, rvu_tile tile,
                                    rvu_thread_env* env, void* env_queue, int flags,
                                    int stripe_height) {
  destroy();
  rv_tile* t = tile.get_state();
  if (t == nullptr) return 0;
  rv_stream_state* cs = codestream.exists() ? codestream.get_state() : t->cs;
  std::unique_ptr<rv_multi_transform> mt(new rv_multi_transform);
  mt->tile = t;

  // 1-2. Colour transform and sources.
  mt->use_ycc = !(flags & 4) && tile.get_ycc();
  int si = 0, so = 0, bi = 0, bo = 0;
  if (!tile.get_mct_block_info(0, 0, si, so, bi, bo)) si = 0;
  std::vector<int> stage_in(size_t(si > 0 ? si : 0));
  if (si > 0) tile.get_mct_block_info(0, 0, si, so, bi, bo, nullptr, nullptr, nullptr, nullptr,
                                      stage_in.data());
  mt->sources.assign(size_t(cs->num_components), nullptr);
  if (mt->use_ycc)
    for (int c = 0; c < 3; c++) {
      bool have = false;
      for (int k : stage_in) have = have || k == c;
      if (!have) stage_in.push_back(c);
    }
  for (int c : stage_in) {
    if (c < 0 || c >= cs->num_components || mt->sources[size_t(c)] != nullptr) continue;
    rv_mct_line* l = mt->new_line();
    l->source_idx = int(mt->srcs.size());
    mt->srcs.emplace_back(new rv_mct_source);
    mt->srcs.back()->comp = c;
    mt->srcs.back()->line = l;
    mt->sources[size_t(c)] = l;
    mt->source_comps.push_back(c);
  }
  if (mt->use_ycc)
    for (int c = 0; c < 3; c++)
      if (mt->sources[size_t(c)] == nullptr) mt->use_ycc = false;
  // Sample forms.  Reversible components take 16-bit samples unless 32-bit
  // ones are forced or their precision with the headroom of their subbands
  // (4 bits, 5 under the colour transform) passes 16; irreversible ones
  // take 16-bit fixed point unless 32-bit samples are forced or their
  // precision is 17 or more without flag bit 1.  The three components of
  // the colour transform share one form; blocks may widen them (below).
  auto fits16 = [&](int c) {
    if (flags & 1) return false;
    if (!t->comps[size_t(c)].reversible) return cs->comps[c].precision < 17 || (flags & 2) != 0;
    const int headroom = (mt->use_ycc && c < 3) ? 5 : 4;
    return cs->comps[c].precision + headroom <= 16;
  };
  const bool ycc16 = mt->use_ycc && fits16(0) && fits16(1) && fits16(2);
  for (int c : mt->source_comps) {
    rv_mct_line* l = mt->sources[size_t(c)];
    const rv_tile_component& tc = t->comps[size_t(c)];
    int top = tc.levels - cs->discard_levels;
    if (top < 0) top = 0;
    l->reversible = tc.reversible;
    l->must_irrev = !tc.reversible;
    l->is32 = !((mt->use_ycc && c < 3) ? ycc16 : fits16(c));
    l->bit_depth = cs->comps[c].precision;
    // The samples of interest (the whole tile-component without a
    // region); lines run in the apparent view.
    rvu_dims d = tc.of_interest ? tc.res[size_t(top)].region : tc.res[size_t(top)].dims;
    d.to_view(cs->transpose, cs->vflip, cs->hflip);
    l->size = d.size;
  }

  // 4. Stages.
  std::vector<rv_mct_line*> prev = mt->sources;
  std::vector<rv_mct_line*> cur;
  std::vector<int> in_idx, out_idx, ioff;
  std::vector<float> foff;
  int stage = 0;
  for (; tile.get_mct_block_info(stage, 0, si, so, bi, bo); stage++) {
    cur.assign(size_t(so > 0 ? so : 0), nullptr);
    for (int b = 0; tile.get_mct_block_info(stage, b, si, so, bi, bo); b++) {
      int n_in = 0, n_out = 0;
      get_block(tile, stage, b, n_in, n_out, in_idx, out_idx, foff, ioff);
      std::unique_ptr<rv_multi_block> blk;
      bool rev = false;
      int lv = 0, fc = 0, lim = 0, ns = 0;
      bool sy = false, se = false;
      const float* co = nullptr;
      if (tile.get_mct_matrix_info(stage, b))
        blk.reset(new matrix_block);
      else if (tile.get_mct_rxform_info(stage, b))
        blk.reset(new rxform_block);
      else if (tile.get_dependency_info(stage, b, rev))
        blk.reset(new dependency_block);
      else if (tile.get_mct_dwt_info(stage, b, rev, lv, fc, lim, ns, sy, se, co) != nullptr)
        blk.reset(new dwt_block);
      else
        blk.reset(new null_block);
      blk->desc_int_offsets = ioff;
      blk->desc_float_offsets = foff;
      for (int k = 0; k < n_in; k++) {
        const int i = in_idx[size_t(k)];
        rv_mct_line* l = (i >= 0 && i < int(prev.size())) ? prev[size_t(i)] : nullptr;
        if (l != nullptr) l->consumers++;
        blk->inputs.push_back(l);
      }
      for (int k = 0; k < n_out; k++) {
        const int o = out_idx[size_t(k)];
        rv_mct_line* l = mt->new_line();
        l->producer = blk.get();
        if (o >= 0 && o < int(cur.size())) cur[size_t(o)] = l;
        blk->outputs.push_back(l);
      }
      if (blk->is_null) {
        for (int k = 0; k < n_out; k++) {
          rv_mct_line* o = blk->outputs[size_t(k)];
          rv_mct_line* i = (k < n_in) ? blk->inputs[size_t(k)] : nullptr;
          if (i != nullptr && i->constant) {
            o->constant = true;
            o->int_offset = i->int_offset;
            o->float_offset = i->float_offset;
            o->must_irrev = i->must_irrev;
            o->reversible = i->reversible;
          } else if (i != nullptr) {
            o->route = i;
          } else {
            o->constant = true;
            o->must_irrev = true;
          }
          o->int_offset = offset_sum(o->int_offset, uint32_t(ioff[size_t(k)]));
          o->float_offset += foff[size_t(k)];
        }
      } else {
        blk->setup(tile, stage, b);
      }
      mt->blocks.push_back(std::move(blk));
    }
    prev.swap(cur);
  }
  if (stage == 0) rv_param_error(kDimensionError);  // no description at all

  // 5. Outputs.
  const int n_outputs = int(prev.size());
  mt->outputs.assign(size_t(n_outputs), nullptr);
  mt->out_dims.assign(size_t(n_outputs), rvu_dims());
  rv_transform_stage* last_stage = t->mct_stages;
  while (last_stage != nullptr && last_stage->next != nullptr) last_stage = last_stage->next;
  for (int o = 0; o < n_outputs; o++) {
    rv_mct_line* l = prev[size_t(o)];
    const bool want_output = cs->component_access_mode == 0;
    // Dimensions from the component that determines the output's size.
    const rv_component_record* src = nullptr;
    if (want_output) {
      if (last_stage != nullptr && o < last_stage->num_outputs())
        src = last_stage->outputs[size_t(o)].source;
      if (src == nullptr && o < cs->num_output_components) src = cs->out_comps[o].source;
    } else if (o < cs->num_components) {
      src = cs->comps + o;
    }
    if (src != nullptr) {
      const rv_tile_component& tc = t->comps[size_t(src - cs->comps)];
      int r = tc.levels - cs->discard_levels;
      if (r < 0) r = 0;
      mt->out_dims[size_t(o)] = tc.of_interest ? tc.res[size_t(r)].region : tc.res[size_t(r)].dims;
      mt->out_dims[size_t(o)].to_view(cs->transpose, cs->vflip, cs->hflip);
    }
    if (l == nullptr) {
      l = mt->new_line();
      l->constant = true;
      l->must_irrev = true;
      l->is32 = (flags & 1) != 0;
    }
    mt->outputs[size_t(o)] = l;
    l->consumers++;
    const rvu_coords sz = mt->out_dims[size_t(o)].size;
    if (l->size.x == 0 && l->size.y == 0) {
      l->size = sz;
    } else if (!(l->size == sz)) {
      rv_param_error(kDimensionError);
    }
    int prec = 0;
    if (want_output && o < cs->num_output_components)
      prec = cs->out_comps[o].precision;
    else if (o < cs->num_components)
      prec = cs->comps[o].precision;
    if (l->route != nullptr && l->bit_depth != 0 && l->bit_depth != prec)
      rv_param_error(kPrecisionError);
    l->bit_depth = prec;
  }

  // 6. Settling; offsets of irreversible block outputs in nominal units.
  const bool force32 = (flags & 1) != 0;
  for (int guard = 0; guard < 1000 && mt->settle(force32, false); guard++) {
  }
  for (auto& b : mt->blocks)
    for (rv_mct_line* l : b->outputs)
      if (l->bit_depth != 0 && l->float_offset != 0.0f)
        l->float_offset = float(double(l->float_offset) / pow2(l->bit_depth));
  // Blocks scaling by bit depths need every line's depth for 16-bit forms.
  for (auto& b : mt->blocks) {
    if (!b->uses_depths()) continue;
    bool missing = false;
    for (rv_mct_line* l : b->inputs) missing = missing || (l != nullptr && l->bit_depth == 0);
    for (rv_mct_line* l : b->outputs) missing = missing || l->bit_depth == 0;
    if (missing) {
      for (rv_mct_line* l : b->inputs)
        if (l != nullptr) l->is32 = true;
      for (rv_mct_line* l : b->outputs) l->is32 = true;
    }
  }
  for (int guard = 0; guard < 1000 && mt->settle(force32, false); guard++) {
  }
  for (int guard = 0; guard < 1000 && mt->settle(force32, true); guard++) {
  }

  // 7. Level shift of unsigned outputs.
  for (int o = 0; o < n_outputs; o++) {
    const bool want_output = cs->component_access_mode == 0;
    bool sgn = true;
    if (want_output && o < cs->num_output_components)
      sgn = cs->out_comps[o].is_signed;
    else if (o < cs->num_components)
      sgn = cs->comps[o].is_signed;
    rv_mct_line* l = mt->outputs[size_t(o)];
    if (sgn) continue;
    const int B = l->bit_depth;
    l->float_offset -= 0.5f;
    if (B >= 1)
      l->int_offset = offset_sum(l->int_offset, 0u - (uint32_t(1) << ((B > 31 ? 31 : B) - 1)));
  }

  for (auto& lp : mt->lines)
    if (lp->reversible && lp->must_irrev) rv_param_error(kReversibilityError);

  // 8. Constant outputs of one size and value share a line.
  for (int o = 0; o < n_outputs; o++) {
    rv_mct_line* l = mt->outputs[size_t(o)];
    if (!l->constant) continue;
    for (int p = 0; p < o; p++) {
      rv_mct_line* e = mt->outputs[size_t(p)];
      if (e == l || !e->constant || !(e->size == l->size) || e->float_offset != l->float_offset ||
          e->int_offset != l->int_offset || e->reversible != l->reversible || e->is32 != l->is32)
        continue;
      e->consumers++;
      mt->outputs[size_t(o)] = e;
      break;
    }
  }

  for (int guard = 0; guard < 1000 && mt->settle(force32, true); guard++) {
  }
  if (mt->use_ycc) {
    rv_mct_line** c = mt->sources.data();
    for (int i = 1; i < 3; i++)
      if (!(c[i]->size == c[0]->size) || c[i]->reversible != c[0]->reversible ||
          c[i]->is32 != c[0]->is32)
        rv_param_error(kDimensionError);
  }

  // 3. Stripes: the caller's height (0 taken as 1, at most 256), or,
  // negative, one found from the first source's width.  The sources'
  // queues join the environment before the pullers are made, which hang
  // their own queues under them.
  int height = stripe_height;
  if (height == 0) {
    height = 1;
  } else if (height > 256) {
    height = 256;
  } else if (height < 0) {
    height = 1;
    if (env != nullptr && !mt->srcs.empty()) {
      const rv_mct_line* l = mt->srcs[0]->line;
      const int64_t row_bytes = int64_t(l->cols()) * int64_t(mt->srcs.size()) * 2 * (l->is32 ? 2 : 1);
      for (height = 8; height < 32 && row_bytes * height < 400000; height *= 2) {
      }
    }
  }
  mt->async = (flags & 0x100) != 0 && env != nullptr;
  for (auto& sp : mt->srcs) {
    rv_mct_source& s = *sp;
    s.rows = s.line->rows() > 0 ? s.line->rows() : 0;
    s.width = s.line->cols() > 0 ? s.line->cols() : 0;
    s.rows_left = s.rows;
    s.stripe_height = height;
    s.stripes = 1;
    if (mt->async && s.rows > 0 && s.width > 0) {
      s.stripes = 2;
      if (2 * height >= 47) s.stripes = 3;
      if ((2 * height) / 30 > s.stripes) s.stripes = (2 * height) / 30;
      if (s.stripes > 64) s.stripes = 64;
      s.stripe_height = (2 * height - 1) / s.stripes + 1;
    }
    if (env != nullptr) {
      if (!env->attach_queue(&s.queue, static_cast<rvu_thread_queue*>(env_queue),
                             s.stripes > 1 ? "Transform-Thread-Domain" : nullptr)) {
        {
          rvu_error e(RVU_CORE_ERROR);
          e << kQueueError;
        }
        rv_error_ended();
      }
      mt->env = env;
    }
  }

  // 10. Pullers, reserving their lines in the same pool: a synthesis on
  // the highest resolution in force, or the decoder of its one subband
  // when the component has no wavelet levels.  With an environment their
  // queues join the source's, which must be attached first.
  for (int c : mt->source_comps) {
    rv_mct_line* l = mt->sources[size_t(c)];
    rv_mct_source& src = *mt->srcs[size_t(l->source_idx)];
    rvu_tile_component tc(&t->comps[size_t(c)]);
    rvu_dims dims;
    tc.get_dims(dims);
    if (!(dims.size == l->size) || tc.is_reversible() != l->reversible)
      rv_param_error(kDimensionError);
    const rvu_resolution_level top = tc.top_resolution();
    rvu_thread_queue* queue = env != nullptr ? &src.queue : nullptr;
    if (top.index() > 0)
      src.puller = rvu_dwt_synthesis(top, &mt->pool, !l->is32, 1.0f, env, queue);
    else
      src.puller = rvu_decoder(top.subband(0), &mt->pool, !l->is32, 1.0f, 0, env, queue, 0);
  }

  // 9. Line memory, all from the pool: the sources' rings, one line for
  // each block output, null block output and constant.
  for (auto& lp : mt->lines)
    if (lp->reversible && lp->must_irrev) rv_param_error(kReversibilityError);
  rvu_sample_arena& pool = mt->pool;
  for (auto& sp : mt->srcs) {
    rv_mct_source& s = *sp;
    s.ring.assign(size_t(s.stripes) * size_t(s.stripe_height), rvu_sample_line());
    for (rvu_sample_line& rl : s.ring) {
      rl.reserve(&pool, s.width, s.line->reversible, !s.line->is32, 0, 0);
      rl.flags |= rvu_sample_line::EXCHANGEABLE;
    }
  }
  std::vector<rv_mct_line*> own;
  for (auto& lp : mt->lines) {
    rv_mct_line* l = lp.get();
    if (l->source_idx >= 0) continue;
    if (l->constant && l->consumers == 0) continue;  // shared away or never read
    own.push_back(l);
    l->line.reserve(&pool, l->cols() > 0 ? l->cols() : 0, l->reversible, !l->is32, 0, 0);
  }
  rvu_core_sample_alignment_checker(RVU_OVERREAD_BYTES, RVU_PREALIGN_BYTES, RVU_ALIGN_SAMPLES16,
                                    RVU_ALIGN_SAMPLES32, false, true);
  pool.finalize();
  for (auto& sp : mt->srcs)
    for (rvu_sample_line& rl : sp->ring) rl.create(&pool);
  for (rv_mct_line* l : own) {
    l->line.create(&pool);
    if (!l->constant) continue;
    const int w = l->cols();
    if (l->shorts()) {
      const int16_t v = l->reversible ? narrow16(l->int_offset)
                                      : narrow16(fixed16_offset(double(l->float_offset)));
      std::fill(reinterpret_cast<int16_t*>(l->line.buf), reinterpret_cast<int16_t*>(l->line.buf) + w, v);
    } else if (l->reversible) {
      std::fill(reinterpret_cast<int32_t*>(l->line.buf), reinterpret_cast<int32_t*>(l->line.buf) + w,
                int32_t(l->int_offset));
    } else {
      std::fill(reinterpret_cast<float*>(l->line.buf), reinterpret_cast<float*>(l->line.buf) + w,
                l->float_offset);
    }
  }
  size_t widest = 0;
  for (auto& bp : mt->blocks) {
    rv_multi_block* b = bp.get();
    if (b->is_null || b->outputs.empty()) continue;
    b->prepare(b->outputs[0]->cols());
    widest = std::max(widest, b->inputs.size());
  }
  mt->views.reserve(widest);
  mt->rows_delivered.assign(size_t(n_outputs), 0);
  const int64_t bytes = int64_t(pool.requested_bytes);
  impl = mt.release();
  // 10. The pullers start, unless the caller starts them.
  if (!(flags & 0x400)) impl->start(env);
  return bytes;
}

void rvu_multi_synthesis::destroy() {
  delete impl;
  impl = nullptr;
}

bool rvu_multi_synthesis::start(rvu_thread_env* env) {
  return impl != nullptr && impl->start(env);
}

void rvu_multi_synthesis::stop_queues(rvu_thread_env* env) {
  if (impl != nullptr) impl->stop_queues(env);
}

int rvu_multi_synthesis::get_num_components() const {
  return impl == nullptr ? 0 : int(impl->outputs.size());
}

const rvu_dims& rvu_multi_synthesis::plane_dims(int c) const {
  static const rvu_dims none;
  if (impl == nullptr || c < 0 || c >= int(impl->outputs.size())) return none;
  return impl->out_dims[size_t(c)];
}

rvu_coords rvu_multi_synthesis::line_size(int c) const {
  if (impl == nullptr || c < 0 || c >= int(impl->outputs.size())) return rvu_coords(0, 0);
  return impl->outputs[size_t(c)]->size;
}

bool rvu_multi_synthesis::line_is_32bit(int c) const {
  return impl != nullptr && c >= 0 && c < int(impl->outputs.size()) &&
         impl->outputs[size_t(c)]->is32;
}

bool rvu_multi_synthesis::line_is_reversible(int c) const {
  return impl != nullptr && c >= 0 && c < int(impl->outputs.size()) &&
         impl->outputs[size_t(c)]->reversible;
}

rvu_sample_line* rvu_multi_synthesis::get_line(int c, rvu_thread_env* env) {
  if (impl == nullptr || c < 0 || c >= int(impl->outputs.size())) return nullptr;
  if (impl->async && env == nullptr) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Attempting to invoke `rvu_multi_synthesis::get_line' on an object "
           "that was configured for asynchronous multi-threaded DWT processing, "
           "but without supplying a `rvu_thread_env' reference!";
    }
    rv_error_ended();
  }
  if (!impl->started && !impl->start(env)) return nullptr;
  rv_mct_line* l = impl->outputs[size_t(c)];
  int& row = impl->rows_delivered[size_t(c)];
  if (row >= l->rows()) return nullptr;
  if (!impl->fetch(l, row, env)) return nullptr;
  rv_multi_transform::release(l);
  row++;
  return &l->line;
}

}  // namespace rvu_core

namespace rv_core_local {

rv_multi_transform::~rv_multi_transform() {
  if (env != nullptr) stop_queues(env);
}

bool rv_multi_transform::start(rvu_thread_env* e) {
  if (started) return true;
  for (auto& sp : srcs)
    if (sp->puller.exists() && !sp->puller.start(e)) return false;
  started = true;
  // The first stripes are filled while the caller gets ready to read.
  if (e != nullptr)
    for (auto& sp : srcs)
      if (sp->threaded()) sp->keep_filling(e);
  return true;
}

void rv_multi_transform::stop_queues(rvu_thread_env* e) {
  if (e == nullptr) return;
  // Filling still under way (rows not read, or the pullers' own jobs) is
  // told to end; the queues are detached once their jobs have finished.
  for (auto& sp : srcs)
    if (sp->queue.is_attached()) e->terminate(&sp->queue, false, nullptr);
  env = nullptr;
}

void rv_multi_transform::add_offsets(rv_mct_line* l) {
  const int w = l->cols();
  if (l->reversible) {
    if (l->int_offset == 0) return;
    const uint32_t off = uint32_t(l->int_offset);
    if (l->shorts()) {
      int16_t* d = reinterpret_cast<int16_t*>(l->line.buf);
      shift_add16(d, d, w, off, 0);
    } else {
      int32_t* d = reinterpret_cast<int32_t*>(l->line.buf);
      for (int x = 0; x < w; x++) d[x] = int32_t(uint32_t(d[x]) + off);
    }
    return;
  }
  if (l->float_offset == 0.0f) return;
  if (l->shorts()) {
    const uint32_t off = uint32_t(fixed16_offset(double(l->float_offset)));
    int16_t* d = reinterpret_cast<int16_t*>(l->line.buf);
    shift_add16(d, d, w, off, 0);
  } else {
    float* d = reinterpret_cast<float*>(l->line.buf);
    for (int x = 0; x < w; x++) d[x] += l->float_offset;
  }
}

int rv_multi_queue::get_max_jobs() { return src->threaded() ? 1 : 0; }

void rv_multi_queue::on_terminate(rvu_thread_env* caller) {
  rv_mct_source& s = *src;
  uint32_t st = s.state.load();
  while (!s.update(st, st | rv_mct_source::TERMINATING)) {
  }
  // A running fill closes the queue when it ends.
  if (!(st & rv_mct_source::FILLING)) all_done(caller);
}

bool rv_mct_source::update(uint32_t& old, uint32_t now) {
  now &= ~uint32_t(WAITING);
  if (!state.compare_exchange_strong(old, now)) return false;
  if (old & WAITING) rvu_thread_entity::signal_condition(waiter);
  return true;
}

void rv_mct_source::keep_filling(rvu_thread_env* e) {
  uint32_t st = state.load();
  for (;;) {
    if (st & (FILLING | ALL_PULLED | FAILED | TERMINATING)) return;
    if (int(st & READY_MASK) >= stripes) return;
    if (state.compare_exchange_weak(st, st | FILLING)) break;
  }
  try {
    queue.schedule_job(&job, e, false, RVU_THREAD_JOB_REBIND_0);
  } catch (...) {
    // No job will close the queue: close it here.
    st = state.load();
    while (!update(st, (st | FAILED) & ~uint32_t(FILLING))) {
    }
    queue.all_done(e);
    throw;
  }
}

void rv_mct_source::fill(rvu_thread_job* job, rvu_thread_env* caller) {
  rv_mct_source& s = *static_cast<rv_mct_source*>(job->owner);
  for (;;) {
    uint32_t st = s.state.load();
    if (st & TERMINATING) {
      while (!s.update(st, st & ~uint32_t(FILLING))) {
      }
      break;
    }
    const int n = std::min(s.stripe_height, s.rows_left);
    const int first = s.write_stripe * s.stripe_height;
    int code = 0;
    try {
      for (int i = 0; i < n; i++) s.puller.pull(s.ring[size_t(first + i)], caller);
    } catch (int c) {
      code = c;
    } catch (const std::bad_alloc&) {
      code = RVU_MEMORY_EXCEPTION;
    } catch (...) {
      code = 1;
    }
    st = s.state.load();
    if (code != 0) {
      // Kept by the group (the reader rethrows it); the reader is woken and
      // the queue closed, so nothing waits for this source any more.
      caller->handle_exception(code);
      while (!s.update(st, (st | FAILED) & ~uint32_t(FILLING))) {
      }
      break;
    }
    s.stripe_rows[s.write_stripe] = n;
    s.rows_left -= n;
    s.write_stripe = (s.write_stripe + 1) % s.stripes;
    const bool last = s.rows_left <= 0;
    uint32_t now;
    do {
      now = st + 1;
      if (last) now = (now | ALL_PULLED) & ~uint32_t(FILLING);
      if (int(now & READY_MASK) >= s.stripes || (now & TERMINATING)) now &= ~uint32_t(FILLING);
    } while (!s.update(st, now));
    // Once the flag is clear another job may fill: nothing of the source's
    // filling state is touched after this.
    if (!(now & FILLING)) {
      if (!(now & (ALL_PULLED | TERMINATING))) return;
      break;
    }
  }
  s.queue.all_done(caller);
}

bool rv_mct_source::take_stripe(rvu_thread_env* e) {
  for (;;) {
    keep_filling(e);
    const uint32_t st = state.load();
    if (st & READY_MASK) break;
    if (st & FAILED) {
      e->rethrow_group_failure();
      return false;
    }
    if (st & (ALL_PULLED | TERMINATING)) return false;
    // Armed only while no stripe is ready and the filling goes on: the job
    // that changes that clears the flag and signals the record, so it is
    // given back only once signalled.
    rv_core_local::rv_wait_condition* cond = e->begin_wait("get_new_synthesized_stripe");
    waiter = cond;
    uint32_t now = state.load();
    bool armed = false;
    while (!(now & READY_MASK) && !(now & (FAILED | TERMINATING | ALL_PULLED)))
      if (state.compare_exchange_weak(now, now | WAITING)) {
        armed = true;
        break;
      }
    if (armed) e->wait_condition(cond, false);
    e->end_wait();
    e->rethrow_group_failure();
  }
  holding = true;
  buffered = stripe_rows[read_stripe];
  read_pos = read_stripe * stripe_height;
  return true;
}

void rv_mct_source::give_back_stripe(rvu_thread_env* e) {
  holding = false;
  read_stripe = (read_stripe + 1) % stripes;
  state.fetch_sub(1);
  keep_filling(e);
}

void rv_multi_transform::advance_source(rv_mct_source& s, rvu_thread_env* e) {
  if (s.threaded()) {
    if (s.holding && s.buffered == 0) s.give_back_stripe(e);
    if (!s.holding && !s.take_stripe(e)) return;
    if (s.buffered == 0) return;
    s.line->line = s.ring[size_t(s.read_pos)];
    s.read_pos++;
    s.buffered--;
    return;
  }
  if (s.buffered == 0) {
    const int first = s.write_stripe * s.stripe_height;
    const int n = std::min(s.stripe_height, s.rows_left);
    for (int i = 0; i < n; i++) s.puller.pull(s.ring[size_t(first + i)], e);
    s.rows_left -= n;
    s.buffered = n;
    s.read_pos = first;
    s.write_stripe = (s.write_stripe + 1) % s.stripes;
  }
  if (s.buffered == 0) return;  // past the component's last row
  s.line->line = s.ring[size_t(s.read_pos)];
  s.read_pos++;
  s.buffered--;
}

bool rv_multi_transform::fetch(rv_mct_line* l, int r, rvu_thread_env* e) {
  if (l->constant || l->row == r) return true;
  if (l->row > r || l->outstanding > 0) return false;
  if (l->source_idx >= 0) {
    if (use_ycc && srcs[size_t(l->source_idx)]->comp < 3) {
      // The first three sources move together through the colour
      // transform.
      rv_mct_line* c[3] = {sources[0], sources[1], sources[2]};
      for (rv_mct_line* x : c)
        if (x->row != l->row || x->outstanding > 0) return false;
      for (rv_mct_line* x : c) advance_source(*srcs[size_t(x->source_idx)], e);
      rvu_ycc_to_rgb_lines(c[0]->line, c[1]->line, c[2]->line, c[0]->cols());
      for (rv_mct_line* x : c) {
        add_offsets(x);
        x->row = r;
        x->outstanding = x->consumers;
      }
      return true;
    }
    advance_source(*srcs[size_t(l->source_idx)], e);
    add_offsets(l);
    l->row = r;
    l->outstanding = l->consumers;
    return true;
  }
  if (l->route != nullptr) {
    if (!fetch(l->route, r, e)) return false;
    convert_row(*l->route, l->route->line.buf, *l, l->line.buf, l->cols());
    release(l->route);
    l->row = r;
    l->outstanding = l->consumers;
    return true;
  }
  rv_multi_block* b = l->producer;
  if (b == nullptr) return false;
  for (; b->fetched < int(b->inputs.size()); b->fetched++) {
    rv_mct_line* in = b->inputs[size_t(b->fetched)];
    if (in != nullptr && !fetch(in, r, e)) return false;
  }
  for (rv_mct_line* o : b->outputs)
    if (o->outstanding > 0) return false;
  views.resize(b->inputs.size());
  for (size_t k = 0; k < b->inputs.size(); k++) {
    rv_mct_line* in = b->inputs[k];
    views[k].line = in;
    views[k].row = in != nullptr ? in->line.buf : nullptr;
  }
  b->run_synthesis(views, l->cols());
  if (inversions != nullptr) check_inversion(b, l->cols());
  for (rv_mct_line* in : b->inputs)
    if (in != nullptr) release(in);
  b->fetched = 0;
  for (rv_mct_line* o : b->outputs) {
    o->row = r;
    o->outstanding = o->consumers;
  }
  return true;
}

}  // namespace rv_core_local

namespace rv_core_local {

namespace {

// Sample x of a line's buffer in sample units (what the line holds, its
// offsets included).
double held_value(const rv_mct_line& l, const uint8_t* buf, int x) {
  if (l.reversible)
    return l.shorts() ? double(reinterpret_cast<const int16_t*>(buf)[x])
                      : double(reinterpret_cast<const int32_t*>(buf)[x]);
  const double nominal = l.shorts() ? double(reinterpret_cast<const int16_t*>(buf)[x]) / 8192.0
                                    : double(reinterpret_cast<const float*>(buf)[x]);
  return nominal * pow2(l.bit_depth);
}

size_t row_bytes(const rv_mct_line& l) {
  return size_t(l.cols() > 0 ? l.cols() : 0) * (l.shorts() ? 2 : 4);
}

}  // namespace

void rv_multi_transform::check_inversion(rv_multi_block* b, int w) {
  size_t idx = 0;
  while (idx < blocks.size() && blocks[idx].get() != b) idx++;
  if (idx >= inversions->size()) return;
  rv_block_inversion& rec = (*inversions)[idx];
  rec.kind = b->kind();
  const char* refusal = b->prepare_inverse();
  if (refusal != nullptr) {
    rec.refusal = refusal;
    return;
  }
  rec.rows++;
  std::vector<std::vector<uint8_t>> x(b->inputs.size()), y(b->outputs.size());
  for (size_t i = 0; i < b->inputs.size(); i++)
    if (rv_mct_line* l = b->writable_input(i)) x[i].assign(l->line.buf, l->line.buf + row_bytes(*l));
  for (size_t k = 0; k < b->outputs.size(); k++) {
    rv_mct_line* l = b->outputs[k];
    y[k].assign(l->line.buf, l->line.buf + row_bytes(*l));
  }
  b->run_analysis(w);
  for (size_t i = 0; i < b->inputs.size(); i++)
    if (rv_mct_line* l = b->writable_input(i))
      for (int c = 0; c < w; c++)
        rec.input_error = std::max(rec.input_error, std::fabs(held_value(*l, l->line.buf, c) -
                                                              held_value(*l, x[i].data(), c)));
  b->run_synthesis(views, w);
  for (size_t k = 0; k < b->outputs.size(); k++) {
    rv_mct_line* l = b->outputs[k];
    for (int c = 0; c < w; c++)
      rec.output_error = std::max(rec.output_error, std::fabs(held_value(*l, l->line.buf, c) -
                                                              held_value(*l, y[k].data(), c)));
    std::memcpy(l->line.buf, y[k].data(), y[k].size());
  }
  for (size_t i = 0; i < b->inputs.size(); i++)
    if (rv_mct_line* l = b->writable_input(i)) std::memcpy(l->line.buf, x[i].data(), x[i].size());
}

std::vector<rv_block_inversion> rv_check_block_inversion(rvu_core::rvu_multi_synthesis& ms) {
  std::vector<rv_block_inversion> out;
  rv_multi_transform* mt = ms.impl;
  if (mt == nullptr) return out;
  out.assign(mt->blocks.size(), rv_block_inversion());
  for (size_t i = 0; i < out.size(); i++) out[i].kind = mt->blocks[i]->kind();
  mt->inversions = &out;
  const int n = ms.get_num_components();
  std::vector<int> next(size_t(n), 0);
  for (bool progress = true; progress;) {
    progress = false;
    for (int c = 0; c < n; c++)
      if (next[size_t(c)] < ms.line_size(c).y && ms.get_line(c) != nullptr) {
        next[size_t(c)]++;
        progress = true;
      }
  }
  mt->inversions = nullptr;
  return out;
}

}  // namespace rv_core_local
