// One level of wavelet synthesis delivered line by line: the node's bands
// are pulled from child pullers a row at a time, synthesised horizontally
// as they arrive and vertically through a pipeline of lifting stages that
// holds only the rows its steps still need.
#include "core/jpeg2000/decode/rv_dwt_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/decode/rv_synthesis.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/params/rvu_kernels.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

// A sequence of plain records held in the object up to N of them (the
// standard kernels' stages, line pairs and extension samples fit),
// beyond that on the heap: a synthesis is made for every level of every
// tile-component, and allocates nothing of its own for the common kernels.
template <typename T, size_t N>
class held_records {
 public:
  held_records() = default;
  held_records(const held_records&) = delete;
  held_records& operator=(const held_records&) = delete;
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T* data() { return first; }
  const T* data() const { return first; }
  T* begin() { return data(); }
  T* end() { return data() + count; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + count; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  void clear() { assign(0, T()); }
  // Only before the records are pointed into.
  void assign(size_t n, const T& v) {
    count = 0;
    spill.clear();
    first = local;
    for (size_t i = 0; i < n; i++) push_back(v);
  }
  void push_back(const T& v) {
    if (count < N && spill.empty()) {
      local[count++] = v;
      return;
    }
    if (spill.empty()) spill.assign(local, local + count);
    spill.push_back(v);
    first = spill.data();
    count++;
  }

 private:
  T local[N] = {};
  std::vector<T> spill;
  T* first = local;  // local, or the spill's storage
  size_t count = 0;
};

// The lifting steps of one kernel, in step order: the kernel's own
// records, which every synthesis with the kernel lifts with, and a copy of
// what a plan made from them depends on (each record with its taps, and
// the extension rule).  A synthesis moved on to another node knows the
// node's kernel for the last one by the records' stamp, or else by
// comparing the copy with them; never by their address: a kernel freed
// with its tile and another made where it was must not pass for the first.
struct step_records {
  const rv_lifting_step* steps = nullptr;
  uint64_t stamp = 0;
  int count = 0;
  bool symmetric_extension = true;
  // Per step: two words of its fields (`pack`, `pack_kind`), and its taps.
  held_records<uint64_t, 8> fields;
  held_records<uint32_t, 8> taps;  // the float taps' bits, step after step
  held_records<int32_t, 8> itaps;

  static uint64_t pack(const rv_lifting_step& st) {
    return uint64_t(st.step_idx) | uint64_t(st.support_length) << 8 |
           uint64_t(st.downshift) << 16 | uint64_t(st.extend) << 24 |
           uint64_t(uint16_t(st.support_min)) << 32 |
           uint64_t(uint16_t(st.rounding_offset)) << 48;
  }
  static uint64_t pack_kind(const rv_lifting_step& st) {
    return uint64_t(st.reversible) | uint64_t(uint8_t(st.kernel_id)) << 8 |
           uint64_t(st.accel16 != nullptr) << 16 | uint64_t(st.accel32 != nullptr) << 17;
  }
  static uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
  }

  // Takes `k`'s records, and a copy of their values.
  void take(const rvu_kernels& k) {
    steps = k.get_step_records();
    stamp = k.get_records_stamp();
    count = k.get_num_steps();
    symmetric_extension = k.is_symmetric_extension();
    fields.clear();
    taps.clear();
    itaps.clear();
    for (int s = 0; s < count; s++) {
      const rv_lifting_step& st = steps[s];
      fields.push_back(pack(st));
      fields.push_back(pack_kind(st));
      for (int j = 0; j < st.support_length; j++) {
        taps.push_back(bits(st.coeffs[j]));
        itaps.push_back(st.icoeffs[j]);
      }
    }
  }
  // Whether `k`'s steps are those taken last, value for value.
  bool same_values(const rvu_kernels& k) const {
    if (k.get_records_stamp() == stamp && stamp != 0) return true;  // the very records
    if (k.get_num_steps() != count || k.is_symmetric_extension() != symmetric_extension)
      return false;
    const rv_lifting_step* r = k.get_step_records();
    const uint64_t* f = fields.data();
    const uint32_t* t = taps.data();
    const int32_t* it = itaps.data();
    for (int s = 0; s < count; s++, f += 2) {
      const rv_lifting_step& st = r[s];
      if (pack(st) != f[0] || pack_kind(st) != f[1]) return false;
      for (int j = 0; j < st.support_length; j++)
        if (bits(st.coeffs[j]) != t[j] || st.icoeffs[j] != it[j]) return false;
      t += st.support_length;
      it += st.support_length;
    }
    return true;
  }
  // `k`'s records, of the values taken last.
  void move_to(const rvu_kernels& k) {
    steps = k.get_step_records();
    stamp = k.get_records_stamp();
  }
  // Whether step `s` lifts (has taps), as taken last.
  bool lifts(int s) const { return ((fields[size_t(2 * s)] >> 8) & 0xFF) != 0; }
  // Moves to `k`'s records (of the values taken last) with a plan made
  // from the last ones: the plan's first `slots` steps, those that lift in
  // the order synthesis applies them (the last step first), are pointed at
  // `k`'s records through `slot(n)`.
  template <typename Slot>
  void move_plan_to(const rvu_kernels& k, size_t slots, Slot slot) {
    const rv_lifting_step* r = k.get_step_records();
    size_t n = 0;
    for (int st = count - 1; st >= 0 && n < slots; st--)
      if (lifts(st)) slot(n++) = r + st;
    move_to(k);
  }
};

// Vertical schedules a code-stream keeps at most.
constexpr size_t kKeptSchedules = 64;

inline int floor_half(int v) { return v >> 1; }  // arithmetic shift: floor
inline int ceil_half(int v) { return (v + 1) >> 1; }

struct line_pair {
  rvu_sample_line lo, hi;
};

class rv_synthesis final : public rvu_pull_ifc_base, private rv_vertical_pipeline::worker {
 public:
  rv_synthesis(rvu_decomposition_node node, rvu_sample_arena* pool, bool use_shorts,
               float normalization, int pull_offset, rvu_thread_env* env, void* env_queue,
               int flags);
  ~rv_synthesis() override { release_children(); }
  bool start(rvu_thread_env* env) override;
  void pull(rvu_sample_line& line, rvu_thread_env* env) override;
  bool rebind(rvu_decomposition_node node, float normalization, int offset) override;
  int line_pairs() const { return int(pairs.size()); }

 private:
  // Works out the node's geometry, its kernels' steps, the horizontal plan
  // and the vertical schedule, then reserves the line pairs and makes the
  // children; when `rebinding`, checks that the pairs and children made
  // for the last node fit and moves the children on instead (false when
  // they do not).
  bool set_up(rvu_decomposition_node node, bool use_shorts, float normalization,
              rvu_thread_env* env, void* env_queue, int flags, bool rebinding);
  void release_children() {
    for (rvu_pull_handle& c : children) c.release();
  }
  // Moves child `i` on to `kid` (a node, or the band of a leaf node).
  bool rebind_child(int i, const rvu_decomposition_node& kid, float normalization, int lead) {
    return kid.child(0).exists() ? children[i].rebind(kid, normalization, lead)
                                 : children[i].rebind(kid.as_subband(), normalization, lead);
  }

  // worker
  void load(int pair, int row) override;
  void lift(int stage, int row, int dst, int src, const int* sources) override;
  void copy(int dst, int src) override;

  template <typename T>
  T* lo_of(int p) {
    return reinterpret_cast<T*>(pairs[size_t(p)].lo.buf);
  }
  template <typename T>
  T* hi_of(int p) {
    return reinterpret_cast<T*>(pairs[size_t(p)].hi.buf);
  }
  template <typename T>
  void replicate(T* line, int base, int first, int last, int band_first, int band_count);
  template <typename T>
  void horizontal(int p);
  template <typename T>
  void halve_rows(int p);
  template <typename T>
  void lift_lines(int stage, int dst, int src, const int* sources);
  template <typename T>
  void write(int p, rvu_sample_line& line);
  void horizontal_any(int p);
  void halve_any(int p);
  // Works out `hsteps` and `extension` from the band layout.
  void plan_horizontal();
  // When rebinding to `node` (`dims`, split `mask`, children `kids` with
  // `kid_dims`) that is the last one moved by an even number of rows and
  // columns, with the same normalisation and pull offset, its layout is
  // the last one's moved along.  -1 when it is not; otherwise the
  // positions are moved and the result is whether the children moved on.
  int shifted_copy(const rvu_decomposition_node& node, const rvu_dims& dims, int mask,
                    const rvu_decomposition_node* kids, const rvu_dims* kid_dims,
                    float normalization);
  int make_row();  // the next row of the cover, in a line pair

  rvu_pull_handle children[4];
  rvu_sample_arena* pool = nullptr;
  bool reversible = false, split_v = false, split_h = false, shorts = false;
  bool empty = true, started = false;
  bool wide = false;         // horizontal lifting: two band lines per row
  bool single_col = false;   // horizontal split of one column
  bool single_row = false;   // vertical split of one row (degenerate)
  bool vertical_first = false;
  bool use_pipeline = false;
  int upshift = 0;
  int pull_offset = 0;
  rvu_thread_env* pull_env = nullptr;
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // the bands' cover, ends excluded
  int out_x0 = 0, out_x1 = 0, out_y0 = 0, out_y1 = 0;  // delivered, within it
  int next_row = 0;
  // Band lines: index 0 of the low line is low position lo_base, of the
  // high line high position hi_base; without a horizontal split the one
  // line's index `lead` is column x0.
  int lo_base = 0, hi_base = 0, lead = 0;
  int lfirst = 0, llast = -1, hfirst = 0, hlast = -1;  // positions in [x0, x1)
  int band_first[4] = {0, 0, 0, 0}, band_count[4] = {0, 0, 0, 0};
  int line_width = 0;
  int reserved_width = 0;  // of the line pairs
  // What the layout was worked out from, and what the children were given.
  int last_mask = 0, last_offset = 0;
  float last_normalization = 0.0f;
  bool last_kid_exists[4] = {false, false, false, false};
  rvu_dims last_kid_dims[4];
  float child_normalization[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int child_leads[4] = {0, 0, 0, 0};
  int line_flags = 0;
  // The kernels' steps: vertical, horizontal (a flip of a kernel that is
  // not symmetric gives the directions kernels of their own).
  step_records vrec, hrec;
  // The horizontal lifting of a row, worked out at set-up: for each step,
  // in the order applied, its samples beyond the ends of its source band
  // (each a sample of the row, found by the extension rule), where its
  // taps start in the source band line and the target samples it updates.
  struct extension_copy {
    int to, from;  // indices in the source band line, and in the line read
    bool from_high;
  };
  struct horizontal_step {
    const rv_lifting_step* step;
    rv_lift16_fn lift16;  // its routine for 16-bit lines
    bool to_low;     // updates the low band from the high one
    int taps_at;     // source band line index of tap 0 of the first target
    int target_at;   // target band line index of the first target
    int targets;
    size_t copies_end;  // its copies end here in `extension`
  };
  held_records<horizontal_step, 4> hsteps;
  held_records<extension_copy, 8> extension;
  held_records<const rv_lifting_step*, 4> vstages;  // in the order applied
  held_records<rv_lift16_fn, 4> vlift16;  // their routines for 16-bit lines
  std::shared_ptr<const rv_vertical_schedule> schedule;
  rv_vertical_schedule::cursor schedule_at;
  held_records<line_pair, 8> pairs;
};

static_assert(alignof(rv_synthesis) <= 16, "a synthesis fits the alignment of an arena's records");

rv_synthesis::rv_synthesis(rvu_decomposition_node node, rvu_sample_arena* pool_,
                           bool use_shorts, float normalization, int offset,
                           rvu_thread_env* env, void* env_queue, int flags)
    : pool(pool_), pull_offset(offset) {
  try {
    set_up(node, use_shorts, normalization, env, env_queue, flags, false);
  } catch (...) {
    release_children();
    throw;
  }
}

bool rv_synthesis::rebind(rvu_decomposition_node node, float normalization, int offset) {
  // Lines laid out and every child still there: only a synthesis that was
  // started (an empty one has neither).
  if (!started) return false;
  pull_offset = offset;
  return set_up(node, shorts, normalization, nullptr, nullptr, line_flags, true);
}

bool rv_synthesis::set_up(rvu_decomposition_node node, bool use_shorts, float normalization,
                          rvu_thread_env* env, void* env_queue, int flags, bool rebinding) {
  // The rows and columns delivered are the node's dims (of interest, when
  // a region is in force); they are synthesised from the bands' dims, whose
  // cover (each band position p at 2p, or 2p + 1 on the high-pass side, in
  // a split direction) holds them and, under a region, the neighbours the
  // lifting steps read near them.  Values near the cover's ends that differ
  // from the whole node's are never delivered.
  rvu_dims dims;
  node.get_dims(dims);
  shorts = use_shorts;
  line_flags = flags;
  // What the memory and the children made for the last node depend on.
  const bool was_empty = empty, was_wide = wide;
  const bool had_reversible = reversible, had_split_v = split_v, had_split_h = split_h;
  if (dims.size.y < 1 || dims.size.x < 1) return !rebinding || was_empty;
  if (rebinding && was_empty) return false;
  const int mask = node.child_mask();
  rvu_decomposition_node kids[4];
  rvu_dims kid_dims[4];
  for (int i = 0; i < 4; i++) {
    kids[i] = node.child(i);
    if (kids[i].exists()) kids[i].get_dims(kid_dims[i]);
  }
  if (rebinding) {
    const int moved = shifted_copy(node, dims, mask, kids, kid_dims, normalization);
    if (moved >= 0) return moved != 0;
  }
  last_mask = mask;
  last_normalization = normalization;
  last_offset = pull_offset;
  for (int i = 0; i < 4; i++) {
    last_kid_exists[i] = kids[i].exists();
    last_kid_dims[i] = kid_dims[i];
  }
  empty = false;
  schedule_at = rv_vertical_schedule::cursor();
  pull_env = nullptr;
  hsteps.clear();
  extension.clear();
  vstages.clear();
  vlift16.clear();
  out_y0 = dims.pos.y;
  out_x0 = dims.pos.x;
  out_y1 = out_y0 + dims.size.y;
  out_x1 = out_x0 + dims.size.x;
  split_h = (mask & 1) != 0;
  split_v = (mask & 2) != 0;
  int64_t cy0 = out_y0, cy1 = out_y1, cx0 = out_x0, cx1 = out_x1;
  for (int i = 0; i < 4; i++) {
    if (!kids[i].exists()) continue;
    const rvu_dims& cd = kid_dims[i];
    if (cd.is_empty()) continue;
    int64_t a = cd.pos.y, b = int64_t(cd.pos.y) + cd.size.y;
    if (split_v) {
      a = 2 * a + (i >> 1);
      b = 2 * b + (i >> 1) - 1;
    }
    cy0 = std::min(cy0, a);
    cy1 = std::max(cy1, b);
    a = cd.pos.x;
    b = int64_t(cd.pos.x) + cd.size.x;
    if (split_h) {
      a = 2 * a + (i & 1);
      b = 2 * b + (i & 1) - 1;
    }
    cx0 = std::min(cx0, a);
    cx1 = std::max(cx1, b);
  }
  y0 = int(cy0);
  y1 = int(cy1);
  x0 = int(cx0);
  x1 = int(cx1);
  next_row = y0;
  const int w = x1 - x0, h = y1 - y0;
  reversible = node.resolution().is_reversible();
  // A transposed view shows the code-stream's rows as columns: its
  // vertical lifting comes first, as the code-stream's horizontal lifting
  // does.
  vertical_first = (mask & 4) != 0 && split_h && split_v;
  wide = split_h && w > 1;
  single_col = split_h && w == 1;
  single_row = split_v && h == 1;

  // Kernels and step records.
  const rvu_kernels& kv = node.kernel_description(true);
  const rvu_kernels& kh = node.kernel_description(false);
  float lo_v = 1.0f, hi_v = 1.0f, lo_h = 1.0f, hi_h = 1.0f;
  kv.get_scale_factors(lo_v, hi_v);
  kh.get_scale_factors(lo_h, hi_h);
  // The same kernels as the last node's, compared by value before the new
  // node's are taken.
  const bool same_v = split_v && vrec.same_values(kv), same_h = wide && hrec.same_values(kh);
  if (rebinding && (wide != was_wide || reversible != had_reversible || split_v != had_split_v ||
                    split_h != had_split_h || split_v != same_v || wide != same_h))
    return false;
  if (same_v)
    vrec.move_to(kv);
  else if (split_v)
    vrec.take(kv);
  if (same_h)
    hrec.move_to(kh);
  else if (wide)
    hrec.take(kh);

  // Column layout: the caller's alignment holds for the first column
  // delivered.
  const int unit = shorts ? RVU_ALIGN_SAMPLES16 : RVU_ALIGN_SAMPLES32;
  int A = out_x0 - pull_offset;
  for (int i = 0; i < 4; i++) {
    if (!kids[i].exists()) continue;
    const rvu_dims& cd = kid_dims[i];
    band_first[i] = cd.pos.x;
    band_count[i] = cd.size.x > 0 && cd.size.y > 0 ? cd.size.x : 0;
  }
  if (wide) {
    lfirst = ceil_half(x0);
    llast = floor_half(x1 - 1);
    hfirst = floor_half(x0);
    hlast = floor_half(x1 - 2);
    int lo_need0 = lfirst, lo_need1 = llast, hi_need0 = hfirst, hi_need1 = hlast;
    for (int i = 0; i < 4; i++) {
      if (band_count[i] == 0) continue;
      int& n0 = (i & 1) ? hi_need0 : lo_need0;
      int& n1 = (i & 1) ? hi_need1 : lo_need1;
      n0 = std::min(n0, band_first[i]);
      n1 = std::max(n1, band_first[i] + band_count[i] - 1);
    }
    for (int s = 0; s < hrec.count; s++) {
      const rv_lifting_step& st = hrec.steps[s];
      if (st.support_length == 0) continue;
      const bool to_low = (st.step_idx & 1) != 0;
      const int t0 = to_low ? lfirst : hfirst, t1 = to_low ? llast : hlast;
      int& n0 = to_low ? hi_need0 : lo_need0;
      int& n1 = to_low ? hi_need1 : lo_need1;
      n0 = std::min(n0, t0 + st.support_min);
      n1 = std::max(n1, t1 + st.support_min + st.support_length - 1);
    }
    while (ceil_half(A) > lo_need0 || floor_half(A) > hi_need0) A -= unit;
    lo_base = ceil_half(A);
    hi_base = floor_half(A);
    line_width = std::max(lo_need1 - lo_base + 1, hi_need1 - hi_base + 1);
    plan_horizontal();
  } else {
    while (A > x0) A -= unit;
    lead = x0 - A;
    line_width = lead + w;
  }

  // Vertical stages, in the order synthesis applies them.
  held_records<rv_vertical_pipeline::stage_shape, 4> shapes;
  if (split_v && h > 1) {
    for (int s = vrec.count - 1; s >= 0; s--) {
      const rv_lifting_step& st = vrec.steps[s];
      if (st.support_length == 0) continue;
      rv_vertical_pipeline::stage_shape sh;
      sh.parity = 1 - (s & 1);
      sh.support_min = st.support_min;
      sh.support_length = st.support_length;
      shapes.push_back(sh);
      vstages.push_back(&st);
      vlift16.push_back(rv_choose_lift16(st));
    }
  }
  use_pipeline = !shapes.empty();
  int num_pairs = 1;
  if (use_pipeline && schedule &&
      schedule->has_shape(y0 & 1, h, vrec.symmetric_extension, vertical_first, shapes.data(),
                          int(shapes.size()))) {
    num_pairs = schedule->pairs();  // the last node's (of a tile of the same shape)
  } else if (use_pipeline) {
    schedule.reset();
    rv_schedule_store& store = node.schedules();
    std::lock_guard<std::mutex> hold(store.lock);
    for (const std::shared_ptr<const rv_vertical_schedule>& k : store.kept)
      if (k->has_shape(y0 & 1, h, vrec.symmetric_extension, vertical_first, shapes.data(),
                       int(shapes.size()))) {
        schedule = k;
        break;
      }
    if (!schedule) {
      rv_vertical_schedule::shape form;
      form.parity = y0 & 1;
      form.height = h;
      form.symmetric_extension = vrec.symmetric_extension;
      form.output_scratch = vertical_first;
      form.stages.assign(shapes.begin(), shapes.end());
      schedule = std::make_shared<rv_vertical_schedule>(form);
      // A few shapes serve a whole code-stream (a height per level, and
      // those of the last row and column of tiles): the oldest gives way
      // when a region or odd tile sizes bring many.
      if (store.kept.size() >= kKeptSchedules) store.kept.erase(store.kept.begin());
      store.kept.push_back(schedule);
    }
    num_pairs = schedule->pairs();
  }
  if (rebinding) {
    if (size_t(num_pairs) != pairs.size() || line_width > reserved_width) return false;
  } else {
    pairs.assign(size_t(num_pairs), line_pair());
    for (line_pair& lp : pairs) {
      lp.lo.reserve(pool, line_width, reversible, shorts, 0, 0);
      if (wide) lp.hi.reserve(pool, line_width, reversible, shorts, 0, 0);
    }
    reserved_width = line_width;
  }

  // Normalisations of the bands, and the 16-bit output up-shift, both
  // worked out in the code-stream's own directions (a transposed view's
  // columns are the code-stream's rows), so that every view scales the
  // bands alike.
  const bool vlift = split_v && h > 1, hlift = split_h && w > 1;
  const bool transposed = (mask & 4) != 0;
  if (shorts && !reversible) {
    const double *gh = nullptr, *gv = nullptr;
    const int nh = node.gains(transposed, gh);
    const int nv = node.gains(!transposed, gv);
    upshift = transposed ? rv_fixed16_upshift(gh, nh, gv, nv, normalization, hlift, vlift)
                         : rv_fixed16_upshift(gh, nh, gv, nv, normalization, vlift, hlift);
  }
  for (int i = 0; i < 4; i++) {
    if (band_count[i] == 0) {
      if (rebinding && children[i].exists()) return false;
      continue;
    }
    // Only the bands the node's rows are pulled from.
    const int bx = i & 1, by = i >> 1;
    const bool used_x = wide || (single_col ? bx == (x0 & 1) : bx == 0);
    const bool used_y = split_v ? (!single_row || by == (y0 & 1)) : by == 0;
    if (!used_x || !used_y) {
      if (rebinding && children[i].exists()) return false;
      continue;
    }
    float f = normalization;
    if (!reversible) {
      if (upshift > 0) f = std::ldexp(normalization, -upshift);
      if (transposed) {
        if (hlift) f /= bx ? hi_h : lo_h;
        if (vlift) f /= by ? hi_v : lo_v;
      } else {
        if (vlift) f /= by ? hi_v : lo_v;
        if (hlift) f /= bx ? hi_h : lo_h;
      }
    }
    const int child_lead = wide ? band_first[i] - (bx ? hi_base : lo_base) : lead;
    child_normalization[i] = f;
    child_leads[i] = child_lead;
    if (rebinding) {
      if (!children[i].exists() || !rebind_child(i, kids[i], f, child_lead)) return false;
      continue;
    }
    if (kids[i].child(0).exists())
      children[i] = rvu_dwt_synthesis(kids[i], pool, shorts, f, child_lead, env, env_queue,
                                      flags);
    else
      children[i] = rvu_decoder(kids[i].as_subband(), pool, shorts, f, child_lead, env,
                                env_queue, flags);
  }
  return true;
}

int rv_synthesis::shifted_copy(const rvu_decomposition_node& node, const rvu_dims& dims,
                                int mask, const rvu_decomposition_node* kids,
                                const rvu_dims* kid_dims, float normalization) {
  const int dy = dims.pos.y - out_y0, dx = dims.pos.x - out_x0;
  if (((dy | dx) & 1) != 0 || mask != last_mask || normalization != last_normalization ||
      pull_offset != last_offset || dims.size.y != out_y1 - out_y0 ||
      dims.size.x != out_x1 - out_x0)
    return -1;
  // Bands move by half as much in a direction split.
  const int by = split_v ? dy / 2 : dy, bx = split_h ? dx / 2 : dx;
  for (int i = 0; i < 4; i++) {
    if (kids[i].exists() != last_kid_exists[i]) return -1;
    if (!kids[i].exists()) continue;
    const rvu_dims& a = kid_dims[i];
    const rvu_dims& b = last_kid_dims[i];
    if (!(a.size == b.size) || a.pos.y - b.pos.y != by || a.pos.x - b.pos.x != bx) return -1;
  }
  // The same kernels (a tile's own coding parameters may choose others),
  // compared by value: the plan is made from their steps.
  const rvu_kernels& kv = node.kernel_description(true);
  const rvu_kernels& kh = node.kernel_description(false);
  if (node.resolution().is_reversible() != reversible || (split_v && !vrec.same_values(kv)) ||
      (wide && !hrec.same_values(kh)))
    return -1;
  // The plan lifts with the node's own records from now on (the last
  // node's kernel may go with its tile): the steps it names are those the
  // values list, in the order the plan applies them.
  if (split_v && kv.get_records_stamp() != vrec.stamp)
    vrec.move_plan_to(kv, vstages.size(),
                      [&](size_t n) -> const rv_lifting_step*& { return vstages[n]; });
  if (wide && kh.get_records_stamp() != hrec.stamp)
    hrec.move_plan_to(kh, hsteps.size(),
                      [&](size_t n) -> const rv_lifting_step*& { return hsteps[n].step; });
  out_y0 += dy;
  out_y1 += dy;
  out_x0 += dx;
  out_x1 += dx;
  y0 += dy;
  y1 += dy;
  x0 += dx;
  x1 += dx;
  next_row = y0;
  schedule_at = rv_vertical_schedule::cursor();
  pull_env = nullptr;
  if (wide) {
    lo_base += dx / 2;
    hi_base += dx / 2;
    lfirst += dx / 2;
    llast += dx / 2;
    hfirst += dx / 2;
    hlast += dx / 2;
  }
  for (int i = 0; i < 4; i++) {
    last_kid_dims[i] = kid_dims[i];
    band_first[i] += bx;
  }
  for (int i = 0; i < 4; i++) {
    if (children[i].exists() && !rebind_child(i, kids[i], child_normalization[i], child_leads[i]))
      return 0;
  }
  return 1;
}

bool rv_synthesis::start(rvu_thread_env* env) {
  if (empty) {
    started = true;
    return true;
  }
  if (!started) {
    for (line_pair& lp : pairs) {
      lp.lo.create(pool);
      if (wide) lp.hi.create(pool);
    }
    started = true;
  }
  bool ready = true;
  for (rvu_pull_handle& c : children)
    if (c.exists()) ready = c.start(env) && ready;
  return ready;
}

template <typename T>
void rv_synthesis::replicate(T* line, int base, int first, int last, int bfirst, int bcount) {
  if (bcount <= 0) {
    for (int p = first; p <= last; p++) line[p - base] = T(0);
    return;
  }
  const int blast = bfirst + bcount - 1;
  for (int p = first; p < bfirst && p <= last; p++) line[p - base] = line[bfirst - base];
  for (int p = std::max(first, blast + 1); p <= last; p++) line[p - base] = line[blast - base];
}

void rv_synthesis::load(int p, int row) {
  const int band_row = split_v ? ((row & 1) << 1) : 0;
  line_pair& lp = pairs[size_t(p)];
  // Only a band without samples has no child (every child made exists):
  // its line holds zeros.
  auto fetch = [&](int i, rvu_sample_line& line) {
    if (band_count[i] > 0) {
      children[i].pull(line, pull_env);
    } else {
      std::memset(line.buf, 0, size_t(line_width) * (shorts ? 2 : 4));
    }
  };
  // A band whose samples cover all its positions the row needs has nothing
  // to replicate (most rows): no call then.
  auto extend = [&](auto* line, int base, int first, int last, int i) {
    if (band_count[i] > 0 && first >= band_first[i] && last - band_first[i] < band_count[i])
      return;
    replicate(line, base, first, last, band_first[i], band_count[i]);
  };
  if (wide) {
    fetch(band_row, lp.lo);
    fetch(band_row + 1, lp.hi);
    if (shorts) {
      extend(lo_of<int16_t>(p), lo_base, lfirst, llast, band_row);
      extend(hi_of<int16_t>(p), hi_base, hfirst, hlast, band_row + 1);
    } else {
      extend(lo_of<int32_t>(p), lo_base, lfirst, llast, band_row);
      extend(hi_of<int32_t>(p), hi_base, hfirst, hlast, band_row + 1);
    }
  } else {
    fetch(band_row + (single_col ? (x0 & 1) : 0), lp.lo);
  }
  if (!vertical_first) horizontal_any(p);
}

void rv_synthesis::horizontal_any(int p) {
  if (shorts)
    horizontal<int16_t>(p);
  else if (reversible)
    horizontal<int32_t>(p);
  else
    horizontal<float>(p);
}

void rv_synthesis::halve_any(int p) {
  if (shorts)
    halve_rows<int16_t>(p);
  else
    halve_rows<int32_t>(p);
}

template <typename T>
void rv_synthesis::horizontal(int p) {
  if (!wide) {
    if (single_col && reversible && (x0 & 1)) {
      T& v = lo_of<T>(p)[lead];
      v = T(int32_t(v) >> 1);
    }
    return;
  }
  T* lo = lo_of<T>(p);
  T* hi = hi_of<T>(p);
  const void* in[256];
  const extension_copy* e = extension.data();
  for (const horizontal_step& hs : hsteps) {
    T* src = hs.to_low ? hi : lo;
    T* dst = hs.to_low ? lo : hi;
    for (const extension_copy* end = extension.data() + hs.copies_end; e < end; e++)
      src[e->to] = e->from_high ? hi[e->from] : lo[e->from];
    // The usual kernels' steps have two taps, set without a loop: this runs
    // for every step of every row.
    const T* taps = src + hs.taps_at;
    const int L = hs.step->support_length;
    if (L == 2) {
      in[0] = taps;
      in[1] = taps + 1;
    } else {
      for (int k = 0; k < L; k++) in[k] = taps + k;
    }
    T* d = dst + hs.target_at;
    if constexpr (std::is_same<T, int16_t>::value)
      hs.lift16(*hs.step, in, d, d, hs.targets);
    else
      rv_lift_line(*hs.step, in, d, d, hs.targets);
  }
}

void rv_synthesis::plan_horizontal() {
  const int n = x1 - x0;
  const bool sym = hrec.symmetric_extension;
  for (int s = hrec.count - 1; s >= 0; s--) {
    const rv_lifting_step& st = hrec.steps[s];
    const int L = st.support_length;
    if (L == 0) continue;
    const bool to_low = (s & 1) != 0;
    const int sbase = to_low ? hi_base : lo_base, tbase = to_low ? lo_base : hi_base;
    const int s0 = to_low ? hfirst : lfirst, s1 = to_low ? hlast : llast;
    const int t0 = to_low ? lfirst : hfirst, t1 = to_low ? llast : hlast;
    const int par = to_low ? 1 : 0;
    const int need0 = t0 + st.support_min, need1 = t1 + st.support_min + L - 1;
    // Band position q of the source lies at column 2q + par of the row;
    // beyond the band's ends it takes the column the extension names.
    auto copy = [&](int q) {
      const int j = rv_extend_index(2 * q + par, x0, n, sym);
      const bool high = (j & 1) != 0;
      extension.push_back({q - sbase, floor_half(j) - (high ? hi_base : lo_base), high});
    };
    for (int q = need0; q < s0; q++) copy(q);
    for (int q = std::max(need0, s1 + 1); q <= need1; q++) copy(q);
    hsteps.push_back({&st, rv_choose_lift16(st), to_low, need0 - sbase, t0 - tbase, t1 - t0 + 1,
                      extension.size()});
  }
}

template <typename T>
void rv_synthesis::halve_rows(int p) {
  auto halve = [](T* v, int n) {
    for (int k = 0; k < n; k++) v[k] = T(int32_t(v[k]) >> 1);
  };
  if (wide) {
    halve(lo_of<T>(p) + (lfirst - lo_base), llast - lfirst + 1);
    halve(hi_of<T>(p) + (hfirst - hi_base), hlast - hfirst + 1);
  } else {
    halve(lo_of<T>(p) + lead, x1 - x0);
  }
}

template <typename T>
void rv_synthesis::lift_lines(int stage, int dst, int src, const int* sources) {
  const rv_lifting_step& st = *vstages[size_t(stage)];
  const int L = st.support_length;
  const void* in[256];
  auto line = [&](const T* from, T* to, int n) {
    if constexpr (std::is_same<T, int16_t>::value)
      vlift16[size_t(stage)](st, in, from, to, n);
    else
      rv_lift_line(st, in, from, to, n);
  };
  // The usual two source lines are set without a loop (as in horizontal).
  auto taps_lo = [&](int at) {
    if (L == 2) {
      in[0] = lo_of<T>(sources[0]) + at;
      in[1] = lo_of<T>(sources[1]) + at;
    } else {
      for (int k = 0; k < L; k++) in[k] = lo_of<T>(sources[k]) + at;
    }
  };
  if (wide) {
    const int a = lfirst - lo_base, n = llast - lfirst + 1;
    taps_lo(a);
    line(lo_of<T>(src) + a, lo_of<T>(dst) + a, n);
    const int b = hfirst - hi_base, m = hlast - hfirst + 1;
    if (L == 2) {
      in[0] = hi_of<T>(sources[0]) + b;
      in[1] = hi_of<T>(sources[1]) + b;
    } else {
      for (int k = 0; k < L; k++) in[k] = hi_of<T>(sources[k]) + b;
    }
    line(hi_of<T>(src) + b, hi_of<T>(dst) + b, m);
  } else {
    taps_lo(lead);
    line(lo_of<T>(src) + lead, lo_of<T>(dst) + lead, x1 - x0);
  }
}

void rv_synthesis::lift(int stage, int, int dst, int src, const int* sources) {
  if (shorts)
    lift_lines<int16_t>(stage, dst, src, sources);
  else if (reversible)
    lift_lines<int32_t>(stage, dst, src, sources);
  else
    lift_lines<float>(stage, dst, src, sources);
}

void rv_synthesis::copy(int dst, int src) {
  const size_t bytes = size_t(line_width) * (shorts ? 2 : 4);
  std::memcpy(pairs[size_t(dst)].lo.buf, pairs[size_t(src)].lo.buf, bytes);
  if (wide) std::memcpy(pairs[size_t(dst)].hi.buf, pairs[size_t(src)].hi.buf, bytes);
}

template <typename T>
void rv_synthesis::write(int p, rvu_sample_line& line) {
  using U = typename std::conditional<sizeof(T) == 2, int16_t, int32_t>::type;
  U* out = reinterpret_cast<U*>(line.buf) + pull_offset;
  const int w = out_x1 - out_x0;
  if (wide) {
    const U* lo = reinterpret_cast<const U*>(lo_of<T>(p)) - lo_base;  // by position
    const U* hi = reinterpret_cast<const U*>(hi_of<T>(p)) - hi_base;
    int c = out_x0;
    U* o = out;
    if (c & 1) {
      *o++ = hi[floor_half(c)];
      c++;
    }
    const int pairs_out = (out_x1 - c) >> 1;
    rv_interleave_line(o, lo + (c >> 1), hi + (c >> 1), pairs_out);
    if ((out_x1 - c) & 1) o[2 * pairs_out] = lo[(out_x1 - 1) >> 1];
  } else {
    std::memcpy(out, lo_of<T>(p) + lead + (out_x0 - x0), sizeof(T) * size_t(w));
  }
  if constexpr (sizeof(T) == 2) {
    if (upshift > 0) rv_upshift_line(out, w, upshift);
  }
}

int rv_synthesis::make_row() {
  int p = 0;
  if (use_pipeline) {
    p = schedule->run_row(schedule_at, y0, this);
    if (vertical_first) horizontal_any(p);
  } else {
    load(0, next_row);
    if (single_row && reversible && (y0 & 1)) halve_any(0);
    if (vertical_first) horizontal_any(0);
  }
  return p;
}

void rv_synthesis::pull(rvu_sample_line& line, rvu_thread_env* env) {
  if (!started) start(env);
  if (empty || next_row >= out_y1) return;
  pull_env = env;
  // Rows of the cover above the first row delivered are made and dropped.
  for (; next_row < out_y0; next_row++) make_row();
  const int p = make_row();
  if (shorts)
    write<int16_t>(p, line);
  else
    write<int32_t>(p, line);
  next_row++;
}

// Reads the protected puller pointer of a handle.
struct handle_access : rvu_pull_handle {
  static rvu_pull_ifc_base* of(const rvu_pull_handle& h) { return h.*(&handle_access::ifc); }
};

}  // namespace

int rv_synthesis_line_pairs(const rvu_pull_handle& handle) {
  const rv_synthesis* s = dynamic_cast<const rv_synthesis*>(handle_access::of(handle));
  return s != nullptr ? s->line_pairs() : -1;
}

}  // namespace rv_core_local

namespace rvu_core {

rvu_dwt_synthesis::rvu_dwt_synthesis(rvu_resolution_level resolution, rvu_sample_arena* pool,
                                     bool use_shorts, float normalization, rvu_thread_env* env,
                                     void* env_queue) {
  ifc = new (pool) rv_core_local::rv_synthesis(resolution.node(), pool, use_shorts, normalization, 0,
                                        env, env_queue, 0);
}

rvu_dwt_synthesis::rvu_dwt_synthesis(rvu_decomposition_node node, rvu_sample_arena* pool,
                                     bool use_shorts, float normalization, int pull_offset,
                                     rvu_thread_env* env, void* env_queue, int flags) {
  ifc = new (pool) rv_core_local::rv_synthesis(node, pool, use_shorts, normalization, pull_offset, env,
                                        env_queue, flags);
}

}  // namespace rvu_core
