// A model of the line synthesis's vertical pipeline: it replays the
// pipeline's order of work (rows made on demand, each stage's targets in
// order) and gives each value back after its last reader in the whole
// run, with no bookkeeping of its own; its peak is the number of line
// pairs the pipeline needs.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "core/jpeg2000/decode/rv_dwt_synthesis.h"
#include "core/jpeg2000/params/rvu_kernels.h"

namespace rv_test {

using shape = rv_core_local::rv_vertical_pipeline::stage_shape;

// The stages of a kernel in the order synthesis applies them.
inline std::vector<shape> stages_of(const rvu_core::rvu_kernels& k) {
  std::vector<shape> out;
  for (int s = k.get_num_steps() - 1; s >= 0; s--) {
    const rvu_core::rvu_lifting_step_desc& d = k.get_steps()[s];
    if (d.support_length == 0) continue;
    out.push_back({1 - (s & 1), d.support_min, d.support_length});
  }
  return out;
}

// Whole-sample symmetric reflection into [y0, y1), or the nearest row of
// the same parity.
inline int reflect(int r, int y0, int y1, bool sym) {
  const int n = y1 - y0;
  if (r >= y0 && r < y1) return r;
  if (n == 1) return y0;
  if (sym) {
    const int per = 2 * (n - 1);
    int k = (r - y0) % per;
    if (k < 0) k += per;
    if (k >= n) k = per - k;
    return y0 + k;
  }
  if (r < y0) return ((y0 - r) & 1) ? y0 + 1 : y0;
  return ((r - (y1 - 1)) & 1) ? y1 - 2 : y1 - 1;
}

// The peak number of values live at once when rows y0 .. y1 - 1 are made
// in order.  A value (row, stages applied) is live from the moment it is
// made until after its last reader.
inline int model_peak(int y0, int y1, bool sym, const std::vector<shape>& st, bool scratch) {
  const int S = int(st.size());
  typedef std::pair<int, int> value;  // row, stages applied when made
  std::map<value, int> made_at;
  std::map<value, int> last_read;
  std::vector<std::vector<value>> made_in;  // per event, values made
  int pulled = y0;
  std::vector<int> next(static_cast<size_t>(S));
  for (int j = 0; j < S; j++) next[size_t(j)] = y0 + (((y0 & 1) != st[size_t(j)].parity) ? 1 : 0);
  auto event = [&](std::vector<value> made, const std::vector<value>& read) {
    const int e = int(made_in.size());
    for (const value& v : read) last_read[v] = e;
    for (const value& v : made) {
      made_at[v] = e;
      last_read[v] = e;
    }
    made_in.push_back(std::move(made));
  };
  // The value of `row` after the stages before `version`.
  auto version_of = [&](int version, int row) {
    for (int j = version - 1; j >= 0; j--)
      if (st[size_t(j)].parity == (row & 1)) return j + 1;
    return 0;
  };
  std::function<void(int, int)> need = [&](int version, int row) {
    const int v = version_of(version, row);
    if (v == 0) {
      while (pulled <= row) {
        event({{pulled, 0}}, {});
        pulled++;
      }
      return;
    }
    const int j = v - 1;
    while (next[size_t(j)] <= row) {
      const int t = next[size_t(j)];
      std::vector<value> reads;
      const int off = (t & 1) ? -1 : 1;
      for (int k = 0; k < st[size_t(j)].support_length; k++) {
        const int r = reflect(t + 2 * (st[size_t(j)].support_min + k) + off, y0, y1, sym);
        need(j, r);
        reads.push_back({r, version_of(j, r)});
      }
      need(j, t);
      reads.push_back({t, version_of(j, t)});
      event({{t, j + 1}}, reads);
      next[size_t(j)] += 2;
    }
  };
  for (int y = y0; y < y1; y++) {
    need(S, y);
    const value fin(y, version_of(S, y));
    if (scratch)
      event({{y, -1}}, {fin});  // the output's copy, read by the output itself
    else
      event({}, {fin});
  }
  int peak = 0;
  for (size_t e = 0; e < made_in.size(); e++) {
    if (made_in[e].empty()) continue;
    int live = 0;
    for (const auto& m : made_at)
      if (m.second <= int(e) && last_read[m.first] >= int(e)) live++;
    // Output copies of earlier rows are given back as soon as they are read.
    peak = std::max(peak, live);
  }
  return peak;
}

}  // namespace rv_test
