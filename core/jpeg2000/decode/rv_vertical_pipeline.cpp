// The vertical lifting pipeline's bookkeeping: which rows a line synthesis
// pulls, lifts and gives back, in what order.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "core/jpeg2000/decode/rv_dwt_synthesis.h"
#include "core/jpeg2000/decode/rv_synthesis.h"

namespace rv_core_local {

// Produces the rows of a vertical synthesis one at a time: make_row asks for the next finished
// row, ensure works back through the lifting stages to whatever must be loaded or lifted first,
// and a worker does the sample work. Values sit in numbered pairs, tracked in live until no later
// read needs them, then reused through free_pairs. configure comes first, then make_row and
// release_row alternate. rv_vertical_schedule runs this once with a recorder as worker and keeps
// the distinct operation sequences, which run_row replays for a node of the same shape without the
// bookkeeping.
void rv_vertical_pipeline::configure(int first_row, int height, bool symmetric_extension,
                                     const stage_shape* shapes, int num_stages,
                                     bool output_scratch) {
  y0 = first_row;
  y1 = first_row + height;
  sym = symmetric_extension;
  scratch = output_scratch;
  stages.assign(size_t(num_stages), stage_state());
  reach = 0;
  for (int j = 0; j < num_stages; j++) {
    const stage_shape& sh = shapes[j];
    // Both signs are tried whatever the stage's parity, so reach is an upper bound: support_min -1
    // and length 2 give lo = -2, hi = 0 and reach 3, though an even target reads only t - 1 and t
    // + 1. It must be final before update_min_needed uses it below.
    const int lo = 2 * sh.support_min, hi = 2 * (sh.support_min + sh.support_length - 1);
    reach = std::max({reach, std::abs(lo - 1), std::abs(lo + 1), std::abs(hi - 1),
                      std::abs(hi + 1)});
  }
  for (int j = 0; j < num_stages; j++) {
    stage_state& s = stages[size_t(j)];
    s.shape = shapes[j];
    s.rows.assign(size_t(std::max(0, s.shape.support_length)), 0);
    s.pairs.assign(s.rows.size(), 0);
    // First row of the stage's parity at or after y0: y0 = 5 with parity 0 starts at 6.
    s.next = y0 + (((y0 & 1) != s.shape.parity) ? 1 : 0);
    update_min_needed(s);
  }
  live.clear();
  free_pairs.clear();
  made = 0;
  pulled = y0;
  out_next = y0;
  out_pair = out_scratch = -1;
}

// With two or more rows the reflection keeps a row's parity, so a stage's sources stay rows it
// does not itself update. For rows 0 to 4 under symmetric extension, -1 becomes 1 and 5 becomes 3.
int rv_vertical_pipeline::reflect(int r) const {
  if (r >= y0 && r < y1) return r;
  return rv_extend_index(r, y0, y1 - y0, sym);
}

// The smallest row any remaining target of the stage reads.  Targets far
// from both ends read rows no lower than the next target's lowest source;
// reflection matters only for targets within reach of the ends.
void rv_vertical_pipeline::update_min_needed(stage_state& s) {
  if (s.next >= y1) {
    // A finished stage reads nothing more, so it no longer holds back any row in collect.
    s.min_needed = INT_MAX;
    return;
  }
  const int N = s.shape.support_min, L = s.shape.support_length;
  const int span = 2 * (reach + 2);
  // Far from both ends no source is reflected: the next target's first
  // source is the lowest any remaining target reads (the last targets'
  // reflected sources lie above it).
  const int first = s.next + 2 * N + ((s.next & 1) ? -1 : 1);
  if (first >= y0 && s.next + 2 * span < y1 - 1) {
    s.min_needed = first;
    return;
  }
  int m = INT_MAX;
  auto visit = [&](int t) {
    const int off = (t & 1) ? -1 : 1;
    for (int k = 0; k < L; k++) m = std::min(m, reflect(t + 2 * (N + k) + off));
  };
  int t = s.next;
  for (; t <= y1 - 1 && t <= s.next + span; t += 2) visit(t);
  // Only targets near the two ends are visited. With next 0, span 10 and y1 = 102, the first loop
  // covers 0 to 10; t2 starts at 91 and moves to 92 to match the parity of next.
  int t2 = y1 - 1 - span;
  if (t2 < t)
    t2 = t;
  else
    t2 += (t2 - s.next) & 1;
  for (; t2 <= y1 - 1; t2 += 2) visit(t2);
  s.min_needed = m;
}

// The stage whose output is the row's value at `version`; -1 means the row is still as loaded.
int rv_vertical_pipeline::last_update_before(int version, int parity) const {
  for (int j = version - 1; j >= 0; j--)
    if (stages[size_t(j)].shape.parity == parity) return j;
  return -1;
}

// The stage that will overwrite the row; the stage count stands for the output as last reader.
int rv_vertical_pipeline::next_update_from(int stage, int parity) const {
  const int S = int(stages.size());
  for (int j = stage; j < S; j++)
    if (stages[size_t(j)].shape.parity == parity) return j;
  return S;
}

// One value serves a span of versions. With stages of parity 0 then 1, a loaded row 3 answers for
// versions 0 and 1, and its lifted value for version 2. The pointer goes into live, so use it
// before live changes.
rv_vertical_pipeline::held* rv_vertical_pipeline::find(int row, int version) {
  for (held& h : live)
    if (h.row == row && h.made <= version && version <= h.self_stage) return &h;
  return nullptr;
}

// Reuses the pair freed last and numbers a new one only when none is free, so `made` ends as the
// count of pairs needed.
int rv_vertical_pipeline::take() {
  if (!free_pairs.empty()) {
    const int p = free_pairs.back();
    free_pairs.pop_back();
    return p;
  }
  return made++;
}

// Gives back every value whose next update (or the output) has read it and
// that no stage in between still reads as a source.
void rv_vertical_pipeline::collect() {
  for (size_t i = 0; i < live.size();) {
    const held& h = live[i];
    bool done = h.self_done;
    for (int j = h.made; done && j < h.self_stage; j++)
      done = stages[size_t(j)].min_needed > h.row;
    if (done) {
      free_pairs.push_back(h.pair);
      // The last entry fills the gap, so i stays put and that entry is tested next.
      live[i] = live.back();
      live.pop_back();
    } else {
      i++;
    }
  }
}

void rv_vertical_pipeline::pull_one(worker* w) {
  const int r = pulled++;
  const int p = take();
  w->load(p, r);
  live.push_back({r, 0, next_update_from(0, r & 1), p, false});
}

// Row `row` as it is after the stages before `version`.
void rv_vertical_pipeline::ensure(int version, int row, worker* w) {
  // Recursion ends because step(j) asks only for versions up to j, which earlier stages or loads
  // produce.
  const int j = last_update_before(version, row & 1);
  if (j < 0) {
    while (pulled <= row) pull_one(w);
  } else {
    while (stages[size_t(j)].next <= row) step(j, w);
  }
}

void rv_vertical_pipeline::step(int j, worker* w) {
  const int t = stages[size_t(j)].next;
  const int N = stages[size_t(j)].shape.support_min;
  const int L = stages[size_t(j)].shape.support_length;
  const int off = (t & 1) ? -1 : 1;
  // Stage j's own buffers: ensuring the sources runs earlier stages only.
  int* rows = stages[size_t(j)].rows.data();
  int* pairs = stages[size_t(j)].pairs.data();
  for (int k = 0; k < L; k++) {
    rows[k] = reflect(t + 2 * (N + k) + off);
    ensure(j, rows[k], w);
  }
  ensure(j, t, w);
  // The sources are still held here: min_needed of stage j moves on only after the lift, so no
  // collect during the ensures could free them.
  for (int k = 0; k < L; k++) pairs[k] = find(rows[k], j)->pair;
  // Taken while the old value and the sources are still live, so the destination differs from all
  // of them.
  const int d = take();
  held* old = find(t, j);
  w->lift(j, t, d, old->pair, pairs);
  // Set before the push_back, which may move the entries of live and leave `old` dangling.
  old->self_done = true;
  live.push_back({t, j + 1, next_update_from(j + 1, t & 1), d, false});
  stage_state& s = stages[size_t(j)];
  s.next += 2;
  // Must precede collect, which compares rows against min_needed.
  update_min_needed(s);
  collect();
}

int rv_vertical_pipeline::make_row(worker* w) {
  const int S = int(stages.size());
  ensure(S, out_next, w);
  out_pair = find(out_next, S)->pair;
  if (!scratch) return out_pair;
  // A later stage may still read the finished row as a source; with the copy, writes to the
  // returned pair leave that row intact.
  out_scratch = take();
  w->copy(out_scratch, out_pair);
  return out_scratch;
}

void rv_vertical_pipeline::release_row() {
  // Marks only the output's read as done; collect keeps the pair while a stage still has to read
  // it.
  find(out_next, int(stages.size()))->self_done = true;
  if (out_scratch >= 0) free_pairs.push_back(out_scratch);
  out_scratch = out_pair = -1;
  out_next++;
  collect();
}

namespace {

enum : int32_t { OP_LOAD, OP_LIFT, OP_COPY, OP_DONE };

// Periods looked for in the sequences of a node's middle rows.
constexpr int kMaxPeriod = 16;

// Writes down the work the bookkeeping asks for, rows relative to `base`.
class recorder : public rv_vertical_pipeline::worker {
 public:
  explicit recorder(const std::vector<rv_vertical_pipeline::stage_shape>& stages)
      : stages(stages) {}
  // Relative rows let middle rows with the same pattern of work and pairs record identical
  // sequences.
  void load(int pair, int row) override { seq.insert(seq.end(), {OP_LOAD, pair, row - base}); }
  void lift(int stage, int row, int dst, int src, const int* sources) override {
    seq.insert(seq.end(), {OP_LIFT, stage, row - base, dst, src});
    seq.insert(seq.end(), sources, sources + stages[size_t(stage)].support_length);
  }
  void copy(int dst, int src) override { seq.insert(seq.end(), {OP_COPY, dst, src}); }

  const std::vector<rv_vertical_pipeline::stage_shape>& stages;
  std::vector<int32_t> seq;
  int base = 0;
};

}  // namespace

// Compares parity rather than the first row, since recorded rows are relative and replay at any y0
// of that parity.
bool rv_vertical_schedule::has_shape(int parity, int height, bool symmetric_extension,
                                     bool output_scratch,
                                     const rv_vertical_pipeline::stage_shape* stages,
                                     int num_stages) const {
  if (parity != form.parity || height != form.height ||
      symmetric_extension != form.symmetric_extension || output_scratch != form.output_scratch ||
      size_t(num_stages) != form.stages.size())
    return false;
  for (size_t j = 0; j < form.stages.size(); j++)
    if (stages[j].parity != form.stages[j].parity ||
        stages[j].support_min != form.stages[j].support_min ||
        stages[j].support_length != form.stages[j].support_length)
      return false;
  return true;
}

rv_vertical_schedule::rv_vertical_schedule(const shape& s) : form(s) {
  rv_vertical_pipeline p;
  const int y0 = s.parity;
  p.configure(y0, s.height, s.symmetric_extension, s.stages.data(), int(s.stages.size()),
              s.output_scratch);
  recorder rec(form.stages);
  std::map<std::vector<int32_t>, uint32_t> known;
  std::vector<uint32_t> starts(size_t(s.height));
  for (int i = 0; i < s.height; i++) {
    rec.seq.clear();
    rec.base = y0 + i;
    const int pair = p.make_row(&rec);
    rec.seq.insert(rec.seq.end(), {OP_DONE, pair});
    p.release_row();
    // Equal sequences share one copy in code; starts keeps each row's offset.
    auto it = known.find(rec.seq);
    if (it == known.end()) {
      it = known.emplace(rec.seq, uint32_t(code.size())).first;
      code.insert(code.end(), rec.seq.begin(), rec.seq.end());
    }
    starts[size_t(i)] = it->second;
  }
  code.shrink_to_fit();
  num_pairs = p.pairs_used();
  // The longest stretch of rows whose sequences are those of the rows a
  // period before them.
  int run_best = 0, period = 1, end = s.height;
  for (int P = 1; P <= kMaxPeriod && P < s.height; P++)
    for (int i = P, run = 0; i < s.height; i++) {
      run = starts[size_t(i)] == starts[size_t(i - P)] ? run + 1 : 0;
      if (run > run_best) {
        run_best = run;
        period = P;
        end = i + 1;
      }
    }
  // For starts A B C D C D C D E the best run is rows 4 to 7 at period 2: repeat_end 8, period_end
  // 4, period_start 2, lead A B C D, trail E. Without repetition, lead holds every row and trail
  // is empty.
  repeat_end = end;
  period_end = end - run_best;
  period_start = run_best > 0 ? period_end - period : period_end;
  lead.assign(starts.begin(), starts.begin() + period_end);
  trail.assign(starts.begin() + repeat_end, starts.end());
}

// Rows must be run in order, at most `height` of them, with y0 of the recorded parity. The
// returned pair is good until the next call, whose operations may reuse it.
int rv_vertical_schedule::run_row(cursor& c, int y0, rv_vertical_pipeline::worker* w) const {
  const int i = c.row++;
  uint32_t at;
  if (i < period_end) {
    at = lead[size_t(i)];
    c.at = period_start;
  } else if (i < repeat_end) {
    at = lead[size_t(c.at)];
    // In the example above, rows 4 to 7 read lead entries 2, 3, 2, 3.
    if (++c.at == period_end) c.at = period_start;
  } else {
    at = trail[size_t(i - repeat_end)];
  }
  const int base = y0 + i;
  for (const int32_t* op = code.data() + at;;) {
    switch (op[0]) {
      case OP_LOAD:
        w->load(op[1], base + op[2]);
        op += 3;
        break;
      case OP_LIFT:
        w->lift(op[1], base + op[2], op[3], op[4], op + 5);
        // A lift's length varies: five fixed entries, then one pair per source.
        op += 5 + form.stages[size_t(op[1])].support_length;
        break;
      case OP_COPY:
        w->copy(op[1], op[2]);
        op += 3;
        break;
      default:
        return op[1];
    }
  }
}

}  // namespace rv_core_local
