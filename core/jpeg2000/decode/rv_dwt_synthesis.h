// The bookkeeping of the vertical lifting pipeline of a line synthesis.
//
// A node's rows are made top to bottom by a chain of stages, one per
// vertical lifting step in the order synthesis applies them.  Stage j
// updates the rows of one parity (its targets, in increasing order) from
// rows of the other parity as the previous stages left them: target t
// reads rows t + 2 (N + k) + (1 for even t, -1 for odd t), k = 0 .. L - 1,
// reflected about the node's first and last row (or the nearest row of the
// same parity without symmetric extension).  Rows are made on demand: the
// next output row asks the last stage that updates its parity for it,
// which asks the earlier stages for its sources, down to the rows pulled
// from the bands.  Every value lives in a line pair of its own until no
// stage and not the output needs it; the pairs come from a free list.
// The same bookkeeping run without data at set-up gives the number of
// pairs to reserve, the peak held at once, and the schedule of the work,
// which the synthesis then follows row by row without bookkeeping of its
// own (rv_vertical_schedule).
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/jpeg2000/decode/rvu_pull.h"

namespace rv_core_local {

class rv_vertical_pipeline {
 public:
  struct stage_shape {
    int parity = 0;          // of the rows the stage updates
    int support_min = 0;     // N
    int support_length = 0;  // L (at least 1)
  };
  // Receives the work the bookkeeping asks for, in order.
  class worker {
   public:
    virtual ~worker() {}
    // Pull row `row` from the bands into pair `pair`.
    virtual void load(int pair, int row) = 0;
    // Stage `stage` on target `row`: pair `dst` from the target's old value
    // (pair `src`) and its sources (`sources`, L pairs in tap order).
    virtual void lift(int stage, int row, int dst, int src, const int* sources) = 0;
    // A copy of pair `src` into pair `dst` (the output's scratch pair).
    virtual void copy(int dst, int src) = 0;
  };

  // Rows y0 .. y0 + height - 1 (height at least 2), the stages in the order
  // they are applied.  With `output_scratch` the output of a row is made in
  // a pair of its own (its value may still be a source).
  void configure(int y0, int height, bool symmetric_extension, const stage_shape* stages,
                 int num_stages, bool output_scratch);
  // Makes the next row and returns the pair holding it (valid until
  // `release_row`).
  int make_row(worker* w);
  void release_row();
  // Pairs taken so far that were never given back before being taken
  // again: the number of distinct pairs used.
  int pairs_used() const { return made; }

 private:
  struct held {
    int row, made, self_stage, pair;
    bool self_done;
  };
  struct stage_state {
    stage_shape shape;
    int next = 0;        // next target row
    int min_needed = 0;  // smallest source row still to be read
    std::vector<int> rows, pairs;  // the sources of the target in hand
  };
  int reflect(int r) const;
  void update_min_needed(stage_state& s);
  int last_update_before(int version, int parity) const;
  int next_update_from(int stage, int parity) const;
  void ensure(int version, int row, worker* w);
  void pull_one(worker* w);
  void step(int j, worker* w);
  held* find(int row, int version);
  int take();
  void collect();

  int y0 = 0, y1 = 0;
  bool sym = true, scratch = false;
  int reach = 0;
  std::vector<stage_state> stages;
  std::vector<held> live;
  std::vector<int> free_pairs;
  int made = 0;
  int pulled = 0;  // next row to pull
  int out_next = 0;
  int out_pair = -1, out_scratch = -1;
};

// The work of a vertical pipeline recorded once for a shape of node (its
// stages, extension, first row's parity and height, output in a pair of
// its own or not), then followed for every node of that shape.  Rows are
// kept relative to the output row they are made for, so that the rows of
// the steady middle of a tall node share a few recorded sequences: each
// output row names its sequence, and the names repeat with a period
// through the middle, where only the first period is kept.
class rv_vertical_schedule {
 public:
  struct shape {
    int parity = 0;  // of the first row
    int height = 0;  // at least 2
    bool symmetric_extension = true;
    bool output_scratch = false;
    std::vector<rv_vertical_pipeline::stage_shape> stages;
  };
  explicit rv_vertical_schedule(const shape& s);
  // Whether the schedule was recorded for a node of this shape.
  bool has_shape(int parity, int height, bool symmetric_extension, bool output_scratch,
                 const rv_vertical_pipeline::stage_shape* stages, int num_stages) const;
  // Line pairs the work uses (the pipeline's peak).
  int pairs() const { return num_pairs; }
  // Where a node's synthesis stands in the schedule.
  struct cursor {
    int row = 0;  // the next output row (0 the first)
    int at = 0;   // in the repeated middle, the entry of `lead` it takes
  };
  // Does the work of the next output row of a node whose first row is y0
  // through `w`, and moves the cursor on; returns the pair holding the row,
  // which is read before the work of the next row.
  int run_row(cursor& c, int y0, rv_vertical_pipeline::worker* w) const;

 private:
  shape form;
  int num_pairs = 0;
  // Sequences, one after another: {LOAD, pair, row}, {LIFT, stage, row,
  // target pair, source pair, the taps' pairs}, {COPY, to, from}, ending
  // in {DONE, pair}; rows relative to the output row.
  std::vector<int32_t> code;
  // Where the sequence of each output row starts in `code`: `lead` for
  // rows below `period_end`, those of rows period_start .. period_end - 1
  // again for rows up to `repeat_end`, then `trail`.
  std::vector<uint32_t> lead, trail;
  int period_start = 0, period_end = 0, repeat_end = 0;
};

// The number of line pairs a synthesis puller reserved (0 for an empty
// node; -1 when the handle holds another kind of puller).
int rv_synthesis_line_pairs(const rvu_core::rvu_pull_handle& handle);

}  // namespace rv_core_local
