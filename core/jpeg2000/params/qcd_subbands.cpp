// Subband patterns of a tile-component for the quantization defaults.
#include "core/jpeg2000/params/qcd_subbands.h"

#include "core/jpeg2000/params/cod_params.h"

namespace rv_core_local {

using rvu_core::cod_params;
using rvu_core::rvu_params;

// Works out the filtering path of each subband, from which the quantization defaults take their
// gains. One pass goes from the finest level to the deepest, expanding decomposition words and
// summing the low-pass splits that come before each level. A second runs back from the deepest, so
// the patterns come out in record order behind the LL band.
int qcd_decomp_word(rvu_params* cod, int level) {
  int w = 3;
  if (!cod->get_int("Cdecomp", level, 0, w)) w = 3;
  return w;
}

std::vector<qcd_band_pattern> qcd_band_patterns(rvu_params* cod, int levels) {
  std::vector<std::vector<uint16_t>> per_level(size_t(levels > 0 ? levels : 0));
  // Low-pass splits accumulated from the finer levels, per level.
  std::vector<int> acc_h(per_level.size(), 0), acc_v(per_level.size(), 0);
  int total_h = 0, total_v = 0;
  for (int l = 0; l < levels; l++) {
    uint16_t d[64];
    const int count = cod_params::expand_decomp_bands(qcd_decomp_word(cod, l), d);
    per_level[size_t(l)].assign(d, d + count);
    acc_h[size_t(l)] = total_h;
    acc_v[size_t(l)] = total_v;
    total_h += d[0] & 3;
    total_v += (d[0] >> 8) & 3;
  }
  std::vector<qcd_band_pattern> out;
  qcd_band_pattern ll;
  ll.levels[0] = total_h;
  ll.levels[1] = total_v;
  out.push_back(ll);
  for (int l = levels - 1; l >= 0; l--) {
    const auto& d = per_level[size_t(l)];
    for (size_t b = 1; b < d.size(); b++) {
      qcd_band_pattern p;
      p.levels[0] = acc_h[size_t(l)];
      p.levels[1] = acc_v[size_t(l)];
      p.branches[0] = d[b] & 3;
      p.branches[1] = (d[b] >> 8) & 3;
      // For d = 0x0105 the low byte gives one horizontal branch with index 1, high-pass, and the
      // high byte one vertical branch with index 0, low-pass.
      const int idx[2] = {(d[b] >> 2) & 0x3F, (d[b] >> 10) & 0x3F};
      for (int dir = 0; dir < 2; dir++)
        for (int k = 0; k < 3; k++) p.flags[dir][k] = (idx[dir] >> k) & 1;
      out.push_back(p);
    }
  }
  return out;
}

}  // namespace rv_core_local
