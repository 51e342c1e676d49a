// Tile objects once a tile is done with: a typical tile (its parameters
// those of the main header) gives back its data and waits, structures kept,
// to serve the next tile made; any other is destroyed.
#include "core/jpeg2000/codestream/rv_background_loading.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rv_transform_stages.h"

namespace rv_core_local {

namespace {

// Precincts the code-stream keeps for making again: those of a tile or two
// (a handful per tile-component without precinct partitions), so that
// tiles decoded one after another make theirs in the storage of the last
// ones, while many tiles open at once do not leave a store behind them.
constexpr size_t kSparePrecincts = 64;

void give_back(rv_stream_state* cs, rv_precinct* p) {
  if (cs->spare_precincts.size() < kSparePrecincts)
    cs->spare_precincts.push_back(p);
  else
    delete p;
}

}  // namespace

void rv_tile::recycle() {
  for (rv_tile_component& tc : comps)
    for (rv_resolution& res : tc.res) {
      release_precincts(res);
      res.cursor = rvu_coords();
      rv_retire_loader(res.loader);
      res.loader = nullptr;
    }
  delete pph;
  pph = nullptr;
  delete ppt;
  ppt = nullptr;
  if (plt != nullptr) plt->release();
  packets.clear();
  rv_free_stages(mct_stages);
  mct_stages = nullptr;
  mct_built = false;
  packets_read = tparts_read = tparts_announced = 0;
  finished = is_open = closed = no_data = inactive = false;
  inactive_prev = inactive_next = nullptr;
  sop_pending = -1;
  tpart_at = -1;
  parked = false;
  idx = -1;
}

void rv_tile::close_precinct(rv_precinct* p) {
  p->outstanding = 0;
  p->recount = true;
  // A persistent code-stream may open the tile again under other
  // restrictions; a precinct whose packets are not all read still takes
  // them in sequence (its blocks, released, store none of their bytes).
  if (cs->persistent || !(finished || (p->flags & rv_precinct::COMPLETE))) return;
  rv_resolution& res = *p->res;
  const size_t slot = size_t(p->idx.y) * size_t(res.prec_range.size.x) + size_t(p->idx.x);
  rv_cell_user* user = cs->users;
  for (rv_precinct_band& b : p->bands)
    for (rv_block_node& n : b.nodes) user->give_back_chain(n.first);
  user->account_bytes(-p->charged);
  // One no block was opened in (outside the restrictions, its packets all
  // passed) is made again, empty, should a block of it be opened after all.
  const bool opened = (p->flags & (rv_precinct::OF_INTEREST | rv_precinct::LOADED)) != 0;
  give_back(cs, p);
  res.slots[slot] = nullptr;
  if (res.closed.empty()) res.closed.assign(res.slots.size(), 0);
  res.closed[slot] = opened ? 1 : 2;
}

void rv_tile::release_precincts(rv_resolution& res) {
  res.closed.clear();
  rv_cell_user* user = cs->users;
  for (rv_precinct*& p : res.slots) {
    if (p == nullptr) continue;
    for (rv_precinct_band& b : p->bands)
      for (rv_block_node& n : b.nodes) user->give_back_chain(n.first);
    user->account_bytes(-p->charged);
    give_back(cs, p);
    p = nullptr;
  }
}

void rv_tile::reinitialise(int isot, rvu_coords at, const rvu_dims& r) {
  const bool keep = typical && cs->siz->check_typical_tile(isot);
  idx = isot;
  pos = at;
  region = r;
  cs->slots[isot].tile = this;
  // Another tile's parameters: nothing of the old structure fits.
  if (!keep) comps.clear();
  initialise(keep);
}

rv_tile* rv_make_tile(rv_stream_state* cs, int isot) {
  cs->finished_at_end = false;
  const int row = isot / cs->tile_cols, col = isot % cs->tile_cols;
  rvu_dims r(rvu_coords(int(int64_t(cs->tile_origin.y) + int64_t(row) * cs->tile_size.y),
                        int(int64_t(cs->tile_origin.x) + int64_t(col) * cs->tile_size.x)),
             cs->tile_size);
  r.intersect(cs->canvas);
  if (rv_tile* t = cs->recycled) {
    cs->recycled = t->next_recycled;
    t->next_recycled = nullptr;
    t->reinitialise(isot, rvu_coords(row, col), r);
    return t;
  }
  rv_tile* t = new rv_tile;
  t->cs = cs;
  t->idx = isot;
  t->pos = rvu_coords(row, col);
  t->region = r;
  cs->slots[isot].tile = t;
  t->initialise();
  return t;
}

void rv_release_tile(rv_stream_state* cs, rv_tile* t) {
  rv_tile_slot& slot = cs->slots[t->idx];
  if (cs->current_tile == t) cs->current_tile = nullptr;
  // An inactive tile is read again from its first tile-part when opened.
  const bool again = t->inactive;
  t->leave_inactive();
  if (again) {
    slot.tpart_used = 0;
    slot.last_tpart_pos = 0;
  }
  if (t->no_data || !t->typical) {
    // A tile without data leaves its slot empty, to be asked for again.
    slot.tile = (t->no_data || again) ? nullptr : RV_EMPTY_TILE;
    delete t;
    return;
  }
  slot.tile = again ? nullptr : RV_EMPTY_TILE;
  t->recycle();
  t->next_recycled = cs->recycled;
  cs->recycled = t;
}

void rv_tile::update_cache_state() {
  if (!cs->persistent || !cs->random_access()) return;
  if (is_open || cs->current_tile == this || cs->loading_tile == idx) {
    leave_inactive();
    return;
  }
  if (inactive) return;
  inactive = true;
  inactive_prev = cs->inactive_tail;
  inactive_next = nullptr;
  if (cs->inactive_tail != nullptr)
    cs->inactive_tail->inactive_next = this;
  else
    cs->inactive_head = this;
  cs->inactive_tail = this;
  if (cs->early_release == nullptr && !region.intersects(cs->region)) cs->early_release = this;
}

void rv_tile::leave_inactive() {
  if (!inactive) return;
  if (inactive_prev != nullptr)
    inactive_prev->inactive_next = inactive_next;
  else
    cs->inactive_head = inactive_next;
  if (inactive_next != nullptr)
    inactive_next->inactive_prev = inactive_prev;
  else
    cs->inactive_tail = inactive_prev;
  inactive_prev = inactive_next = nullptr;
  inactive = false;
  if (cs->early_release == this) cs->early_release = nullptr;
}

void rv_trim_tile_cache(rv_stream_state* cs) {
  const rv_cell_pool* pool = cs->pool;
  while (cs->inactive_head != nullptr &&
         int64_t(pool->get_units()) + pool->get_in_use() >
             int64_t(pool->cache_threshold) + cs->users[0].get_batch_count()) {
    rv_release_tile(cs, cs->early_release != nullptr ? cs->early_release : cs->inactive_head);
  }
}

}  // namespace rv_core_local
