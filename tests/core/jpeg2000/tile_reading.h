// Reads all of an open tile's data at once, as code-blocks opened one by
// one would pull it in: for tests that look into the tile's precincts
// without decoding them; and what an open tile holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/jpeg2000/codestream/rv_tiles.h"

namespace rv_test {

inline void read_whole_tile(rv_core_local::rv_tile* t) {
  using namespace rv_core_local;
  if (t == nullptr) return;
  rv_stream_state* cs = t->cs;
  // In progression order to the tile's end (its tile-parts sought through
  // TLM segments, or met in sequence with other tiles' tile-parts read on
  // the way), then every precinct: those the PLT index addresses by
  // seeking, in the order their packets lie in the stream.
  while (!t->finished && t->make_current())
    if (!t->read_next_packet() && cs->current_tile == t) break;
  std::vector<rv_precinct*> all;
  for (rv_tile_component& tc : t->comps)
    for (rv_resolution& res : tc.res)
      for (int py = 0; py < res.prec_range.size.y; py++)
        for (int px = 0; px < res.prec_range.size.x; px++)
          if (!res.is_closed(py, px)) all.push_back(res.precinct(py, px));
  std::stable_sort(all.begin(), all.end(), [](const rv_precinct* a, const rv_precinct* b) {
    const int64_t x = a->seek_address > 0 ? a->seek_address : 0;
    const int64_t y = b->seek_address > 0 ? b->seek_address : 0;
    return x < y;
  });
  for (rv_precinct* p : all) t->load_packets(p);
}

// Cells held by the code-block chains of an open tile, and its precincts.
inline void held_by(rv_core_local::rv_tile* tl, int64_t& cells, int& precincts) {
  using namespace rv_core_local;
  cells = 0;
  precincts = 0;
  for (rv_tile_component& tc : tl->comps)
    for (rv_resolution& res : tc.res)
      for (rv_precinct* p : res.slots) {
        if (p == nullptr) continue;
        precincts++;
        for (rv_precinct_band& b : p->bands)
          for (const rv_block_node& n : b.nodes)
            for (const rv_cell* c = n.first; c != nullptr; c = c->next) cells++;
      }
}

}  // namespace rv_test
