// Subbands of a tile-component in quantization-record order: the LL band,
// then the levels from the deepest to the first, each with the detail bands
// of its decomposition word (its own low band left out).
#pragma once

#include <cstdint>
#include <vector>

namespace rvu_core {
class rvu_params;
}

namespace rv_core_local {

// The filtering path of one subband in each direction (0 horizontal,
// 1 vertical): the low-pass splits of all finer levels, then the
// subband's own branches, flags[dir][k] set for a high-pass branch
// (k = 0 the finest).
struct qcd_band_pattern {
  int levels[2] = {0, 0};
  int branches[2] = {0, 0};
  int flags[2][3] = {{0, 0, 0}, {0, 0, 0}};
};

// "Cdecomp" record `level` of a COD object (3 when it gives none).
int qcd_decomp_word(rvu_core::rvu_params* cod, int level);

// Patterns of the subbands of `levels` levels of a COD object.
std::vector<qcd_band_pattern> qcd_band_patterns(rvu_core::rvu_params* cod,
                                                int levels);

}  // namespace rv_core_local
