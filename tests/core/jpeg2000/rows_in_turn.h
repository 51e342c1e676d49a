// Reading every row of a tile's output components: a row of each in turn,
// since components may be made from shared lines, which move to their next
// row only once every reader has taken the current one.
#pragma once

#include <functional>
#include <vector>

#include "core/jpeg2000/decode/rvu_multi_synthesis.h"

namespace rv_test {

// Calls f(component, row, line) for every row of every output component of
// `ms`, top to bottom, asking with `env` (the thread environment the
// synthesis was made with, if any); false when the synthesis stopped giving
// rows early.
inline bool for_each_row_in_turn(
    rvu_core::rvu_multi_synthesis& ms,
    const std::function<void(int, int, rvu_core::rvu_sample_line*)>& f,
    rvu_core::rvu_thread_env* env = nullptr) {
  const int n = ms.get_num_components();
  std::vector<int> next(size_t(n > 0 ? n : 0), 0);
  for (bool progress = true; progress;) {
    progress = false;
    for (int c = 0; c < n; c++) {
      if (next[size_t(c)] >= ms.line_size(c).y) continue;
      rvu_core::rvu_sample_line* l = ms.get_line(c, env);
      if (l == nullptr) continue;
      f(c, next[size_t(c)]++, l);
      progress = true;
    }
  }
  for (int c = 0; c < n; c++)
    if (next[size_t(c)] < ms.line_size(c).y) return false;
  return true;
}

}  // namespace rv_test
