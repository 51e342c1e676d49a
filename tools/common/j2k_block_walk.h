// Every code-block of an open tile, through the tile's handles: every
// component, resolution and subband, each block opened (which reads the
// packets it needs), handed to the caller and closed again.
#pragma once

#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_tile_structure.h"

namespace zr_tools {

// f(component, resolution, subband, block index, block record) for every
// block, band by band in raster order of the band.
template <typename F>
void ForEachCodeBlock(rvu_core::rvu_tile& tile, int components, F&& f) {
  using namespace rvu_core;
  for (int c = 0; c < components; c++) {
    rvu_tile_component tc = tile.access_component(c);
    if (!tc.exists()) continue;
    const int top = tc.top_resolution().index();
    for (int r = 0; r <= top; r++) {
      rvu_resolution_level res = tc.resolution_at(r);
      const int last = r == 0 ? 0 : res.num_subbands();
      for (int b = r == 0 ? 0 : 1; b <= last; b++) {
        rvu_subband band = res.subband(b);
        if (!band.exists()) continue;
        rvu_dims range;
        band.get_valid_blocks(range);
        for (int y = 0; y < range.size.y; y++)
          for (int x = 0; x < range.size.x; x++) {
            const rvu_coords idx(range.pos.y + y, range.pos.x + x);
            rv_core_local::rv_codeblock_record* rec = band.open_block(idx);
            f(c, r, band, idx, *rec);
            band.close_block(rec);
          }
      }
    }
  }
}

}  // namespace zr_tools
