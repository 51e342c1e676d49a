// What a tile-component keeps of its precincts once its tile is open: the
// precincts of all its resolutions, those of interest, and the code-blocks
// holding data.
#pragma once

#include <cstdint>

#include "core/jpeg2000/codestream/rv_tiles.h"

namespace rv_test {

inline void tally_precincts(rv_core_local::rv_tile_component& tc, int64_t& precincts,
                            int64_t& of_interest, int64_t& kept_blocks) {
  using namespace rv_core_local;
  for (rv_resolution& res : tc.res)
    for (int py = 0; py < res.prec_range.size.y; py++)
      for (int px = 0; px < res.prec_range.size.x; px++) {
        precincts++;
        if (res.slots[size_t(py) * size_t(res.prec_range.size.x) + size_t(px)] == nullptr)
          continue;
        rv_precinct* p = res.precinct(py, px);
        if (p->flags & rv_precinct::OF_INTEREST) of_interest++;
        for (rv_precinct_band& pb : p->bands)
          for (int i = 0; i < pb.blocks.y * pb.blocks.x; i++)
            if (pb.nodes[size_t(i)].first != nullptr) kept_blocks++;
      }
}

// The code-blocks holding data in the tile-component's precincts.
inline int64_t kept_blocks(rv_core_local::rv_tile_component& tc) {
  int64_t precincts = 0, of_interest = 0, kept = 0;
  tally_precincts(tc, precincts, of_interest, kept);
  return kept;
}

}  // namespace rv_test
