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
#include "core/jpeg2000/decode/rv_mct_network.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rv_transform_stages.h"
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

}  // namespace

// Integer offsets add modulo 2^32, as the 32-bit line arithmetic that
// applies them does.  Offsets read from damaged segments sit at the limits
// of an int, so the sum of two may not fit.
inline int offset_sum(int a, uint32_t b) { return int(uint32_t(a) + b); }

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
  // Made in a record of the synthesis's sample pool, like its lines.
  static void* operator new(std::size_t bytes, rvu_sample_arena* pool) {
    return pool->take_record(bytes);
  }
  static void operator delete(void* p, rvu_sample_arena*) { rvu_sample_arena::give_record(p); }
  static void operator delete(void* p) { rvu_sample_arena::give_record(p); }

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
  bool borrowed = false;  // the puller is one kept by the creator's object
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
  ~rv_mct_source() {
    if (!borrowed) puller.release();
  }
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
static_assert(alignof(rv_mct_source) <= 16, "records start 16-byte aligned");

// The pullers kept from one tile for the next (flag bit 11), by source in
// the order of the network's sources, in an arena of their own.
struct rv_kept_pullers {
  rvu_sample_arena arena;  // outlives the pullers made in it
  std::vector<int> comps;
  std::vector<char> shorts;
  std::vector<rvu_pull_handle> pullers;

  rv_kept_pullers() = default;
  rv_kept_pullers(const rv_kept_pullers&) = delete;
  rv_kept_pullers& operator=(const rv_kept_pullers&) = delete;
  ~rv_kept_pullers() { release(); }
  void release() {
    for (rvu_pull_handle& p : pullers) p.release();
    pullers.clear();
    comps.clear();
    shorts.clear();
  }
};

struct rv_multi_transform {
  // The sample pool, before the lines, sources and pullers made in its
  // records so that it goes after them.
  rvu_sample_arena own_pool;
  rvu_sample_arena* pool = &own_pool;  // own_pool, or the creator's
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
    std::unique_ptr<rv_mct_line> l(new (pool) rv_mct_line);
    lines.push_back(std::move(l));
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

namespace {

// The indices and offsets of block b of stage s of the tile's description.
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

namespace {

// Whether code-stream component `c` takes 16-bit samples in a tile that
// codes it `reversible`, under the colour transform or not.  Reversible
// components do unless 32-bit ones are forced (flag bit 0) or their
// precision with the headroom of their subbands (4 bits, 5 under the
// colour transform) passes 16; irreversible ones take 16-bit fixed point
// unless 32-bit samples are forced or their precision is 17 or more
// without flag bit 1.
bool source_fits16(const rv_stream_state* cs, int c, bool reversible, bool under_ycc, int flags) {
  if (flags & 1) return false;
  if (!reversible) return cs->comps[c].precision < 17 || (flags & 2) != 0;
  return cs->comps[c].precision + (under_ycc ? 5 : 4) <= 16;
}

}  // namespace

}  // namespace rv_core_local

namespace rvu_core {

using namespace rv_core_local;

int64_t rvu_multi_synthesis::create(rvu_codestream codestream, rvu_tile tile,
                                    rvu_thread_env* env, void* env_queue, int flags,
                                    int stripe_height, rvu_sample_arena* creator_pool) {
  if (flags & 0x800)
    end_tile();
  else
    destroy();
  rv_tile* t = tile.get_state();
  if (t == nullptr) return 0;
  rv_stream_state* cs = codestream.exists() ? codestream.get_state() : t->cs;
  std::unique_ptr<rv_multi_transform> mt(new rv_multi_transform);
  mt->tile = t;
  if (creator_pool != nullptr) mt->pool = creator_pool;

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
  // Room made once for the usual network: a line per source and block
  // output.
  mt->lines.reserve(stage_in.size() * 2 + 4);
  mt->srcs.reserve(stage_in.size());
  mt->source_comps.reserve(stage_in.size());
  for (int c : stage_in) {
    if (c < 0 || c >= cs->num_components || mt->sources[size_t(c)] != nullptr) continue;
    rv_mct_line* l = mt->new_line();
    l->source_idx = int(mt->srcs.size());
    std::unique_ptr<rv_mct_source> made(new (mt->pool) rv_mct_source);
    mt->srcs.push_back(std::move(made));
    mt->srcs.back()->comp = c;
    mt->srcs.back()->line = l;
    mt->sources[size_t(c)] = l;
    mt->source_comps.push_back(c);
  }
  if (mt->use_ycc)
    for (int c = 0; c < 3; c++)
      if (mt->sources[size_t(c)] == nullptr) mt->use_ycc = false;
  // Sample forms (see `source_fits16`).  The three components of the
  // colour transform share one form; blocks may widen them (below).
  auto fits16 = [&](int c) {
    return source_fits16(cs, c, t->comps[size_t(c)].reversible, mt->use_ycc && c < 3, flags);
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
      std::unique_ptr<rv_multi_block> blk = rv_new_mct_block(tile, stage, b);
      blk->desc_int_offsets = ioff;
      blk->desc_float_offsets = foff;
      blk->inputs.reserve(size_t(n_in > 0 ? n_in : 0));
      blk->outputs.reserve(size_t(n_out > 0 ? n_out : 0));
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
  // Kept pullers are syntheses only: a decoder at the top may exchange its
  // lines with the sources' rings, which are the tile's own.
  std::vector<rvu_resolution_level> tops;
  tops.reserve(mt->source_comps.size());
  bool keep = (flags & 0x800) != 0 && env == nullptr;
  for (int c : mt->source_comps) {
    const rv_mct_line* l = mt->sources[size_t(c)];
    rvu_tile_component tc(&t->comps[size_t(c)]);
    rvu_dims dims;
    tc.get_dims(dims);
    if (!(dims.size == l->size) || tc.is_reversible() != l->reversible)
      rv_param_error(kDimensionError);
    tops.push_back(tc.top_resolution());
    keep = keep && tops.back().index() > 0;
  }
  if (keep) {
    if (kept == nullptr) kept = new rv_kept_pullers;
    rv_kept_pullers& k = *kept;
    const size_t n = mt->source_comps.size();
    try {
      bool moved = k.comps == mt->source_comps;
      for (size_t i = 0; moved && i < n; i++)
        moved = k.shorts[i] == char(!mt->sources[size_t(k.comps[i])]->is32);
      for (size_t i = 0; moved && i < n; i++) moved = k.pullers[i].rebind(tops[i].node(), 1.0f, 0);
      if (!moved) {
        k.release();
        k.arena.restart();
        // Room first: a puller made is held at once.
        k.pullers.reserve(n);
        k.comps.reserve(n);
        k.shorts.reserve(n);
        for (size_t i = 0; i < n; i++) {
          const int c = mt->source_comps[i];
          const bool shorts = !mt->sources[size_t(c)]->is32;
          k.pullers.push_back(rvu_dwt_synthesis(tops[i], &k.arena, shorts, 1.0f));
          k.comps.push_back(c);
          k.shorts.push_back(char(shorts));
        }
        k.arena.finalize();
      }
    } catch (...) {
      k.release();
      throw;
    }
    for (size_t i = 0; i < n; i++) {
      rv_mct_source& src = *mt->srcs[size_t(mt->sources[size_t(k.comps[i])]->source_idx)];
      src.puller = k.pullers[i];
      src.borrowed = true;
    }
  } else {
    delete kept;
    kept = nullptr;
    for (size_t i = 0; i < mt->source_comps.size(); i++) {
      const int c = mt->source_comps[i];
      rv_mct_line* l = mt->sources[size_t(c)];
      rv_mct_source& src = *mt->srcs[size_t(l->source_idx)];
      const rvu_resolution_level& top = tops[i];
      rvu_thread_queue* queue = env != nullptr ? &src.queue : nullptr;
      if (top.index() > 0)
        src.puller = rvu_dwt_synthesis(top, mt->pool, !l->is32, 1.0f, env, queue);
      else
        src.puller = rvu_decoder(top.subband(0), mt->pool, !l->is32, 1.0f, 0, env, queue, 0);
    }
  }

  // 9. Line memory, all from the pool: the sources' rings, one line for
  // each block output, null block output and constant.
  for (auto& lp : mt->lines)
    if (lp->reversible && lp->must_irrev) rv_param_error(kReversibilityError);
  rvu_sample_arena& pool = *mt->pool;
  for (auto& sp : mt->srcs) {
    rv_mct_source& s = *sp;
    s.ring.assign(size_t(s.stripes) * size_t(s.stripe_height), rvu_sample_line());
    for (rvu_sample_line& rl : s.ring) {
      rl.reserve(&pool, s.width, s.line->reversible, !s.line->is32, 0, 0);
      rl.flags |= rvu_sample_line::EXCHANGEABLE;
    }
  }
  std::vector<rv_mct_line*> own;
  own.reserve(mt->lines.size());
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
  end_tile();
  delete kept;
  kept = nullptr;
}

void rvu_multi_synthesis::end_tile() {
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

bool rvu_multi_synthesis::main_header_form(rvu_codestream codestream, int c, int flags,
                                           bool& reversible, bool& is32) {
  rv_stream_state* cs = codestream.get_state();
  if (cs == nullptr) return false;
  // The code-stream component behind the component shown at `c`.
  int real = -1;
  if (cs->component_access_mode == 0) {
    if (cs->transform_present) return false;  // a network settles the forms
    if (c < 0 || c >= cs->num_apparent_output_components) return false;
    const int o = cs->apparent_outputs[c];
    if (o < 0 || o >= cs->num_output_components) return false;
    const rv_component_record* r = cs->out_comps[o].source;
    real = r != nullptr ? int(r - cs->comps) : o;
  } else {
    if (c < 0 || c >= cs->num_apparent_components || cs->comps[c].apparent == nullptr) return false;
    real = int(cs->comps[c].apparent - cs->comps);
  }
  if (real < 0 || real >= cs->num_components) return false;
  rvu_params* cod = cs->siz->find_cluster("COD");
  auto reversible_of = [&](int k) {
    bool v = false;
    rvu_params* p = cod != nullptr ? cod->locate(-1, k, 0) : nullptr;
    if (p != nullptr) p->get_bool("Creversible", 0, 0, v);
    return v;
  };
  reversible = reversible_of(real);
  const bool declared = rv_ycc_declared(cs, -1);
  const bool ycc = !(flags & 4) && declared && real < 3 &&
                   rv_ycc_applies(cs, rv_components_read(cs, declared).data());
  if (!ycc) {
    is32 = !source_fits16(cs, real, reversible, false, flags);
  } else {
    is32 = false;
    for (int k = 0; k < 3; k++)
      if (!source_fits16(cs, k, reversible_of(k), true, flags)) is32 = true;
  }
  return true;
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
