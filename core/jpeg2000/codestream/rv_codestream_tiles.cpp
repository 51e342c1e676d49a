// Opening and closing tiles of a code-stream being read.
#include "core/jpeg2000/codestream/rv_cs_thread_context.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/codestream/rv_tiles.h"

namespace rvu_core {

using namespace rv_core_local;

rvu_tile rvu_codestream::open_tile(rvu_coords idx, rvu_thread_env* env) {
  rv_stream_state& cs = *state;
  rv_cs_scope_lock hold(&cs, env);
  if (env != nullptr) rv_process_deferred_releases(&cs, env);
  cs.tiles_accessed = true;
  cs.finalize_structure();
  idx.from_view(cs.transpose, cs.vflip, cs.hflip);
  const int row = idx.y - cs.valid_tiles.pos.y, col = idx.x - cs.valid_tiles.pos.x;
  if (row < 0 || col < 0 || row >= cs.valid_tiles.size.y || col >= cs.valid_tiles.size.x)
    rv_param_error("Attempting to open a tile which has already been discarded or "
                   "permanently closed!");
  const int t = row * cs.valid_tiles.size.x + col;
  rv_tile_slot& slot = cs.slots[t];
  if (slot.status & RV_TILE_OPEN_QUEUED) {
    // Opening it now hands it over from the background job.
    if (env == nullptr)
      rv_param_error(
          "Attempting to open a tile that has been scheduled for multi-threaded background "
          "opening wihtout providing a `rvu_thread_env' reference to make the open call "
          "thread-safe!");
    slot.status &= ~RV_TILE_OPEN_QUEUED;
  }
  if (slot.status & RV_TILE_CLOSE_PENDING) rv_finish_pending_closure(&cs, t, env);
  if (!(slot.status & RV_TILE_CLOSED_FOR_GOOD) && slot.tile != RV_EMPTY_TILE) {
    rvu_dims r(rvu_coords(int(int64_t(cs.tile_origin.y) + int64_t(idx.y) * cs.tile_size.y),
                          int(int64_t(cs.tile_origin.x) + int64_t(idx.x) * cs.tile_size.x)),
               cs.tile_size);
    r.intersect(cs.canvas);
    if (!cs.persistent && !r.intersects(cs.region) && slot.tile == nullptr) {
      slot.tile = RV_EMPTY_TILE;
    } else {
      rv_load_tile(&cs, t);
      if (slot.tile != nullptr && slot.tile != RV_EMPTY_TILE && !slot.tile->is_open) {
        // A persistent tile keeps all its data: the restrictions in force
        // now say which part of it is wanted.
        if (cs.persistent) slot.tile->apply_region();
        slot.tile->is_open = true;
        slot.tile->update_cache_state();
        cs.num_open_tiles++;
        slot.status |= 1;
        return rvu_tile(&cs, t);
      }
      if (slot.tile == nullptr) {  // no data at all: an empty tile
        slot.status |= 1;
        cs.num_open_tiles++;
        return rvu_tile(&cs, t);
      }
    }
  }
  slot.status |= RV_TILE_CLOSED_FOR_GOOD;
  rv_param_error(
      "Attempting to open a tile which has already been discarded or "
      "permanently closed!");
}

void rvu_tile::close(rvu_thread_env* env, bool background) {
  rv_stream_state* st = cs;
  const int t = idx;
  cs = nullptr;
  auto closed_already = [&] {
    rvu_warning w(RVU_CORE_WARNING);
    w << "Attempting to invoke `rvu_tile::close' on a tile interface that is "
         "already closed (or has at least been scheduled for background "
         "closure).  It seems that you are keeping invalid tile references "
         "around.";
  };
  if (st == nullptr) {
    closed_already();
    return;
  }
  rv_tile_slot& slot = st->slots[t];
  if (env == nullptr) {
    if (!(slot.status & 1) || (slot.status & RV_TILE_CLOSE_QUEUED)) {
      closed_already();
      return;
    }
    rv_close_tile(st, t, nullptr);
    return;
  }
  bool queued = false;
  {
    rv_cs_scope_lock hold(st, env);
    if (!(slot.status & 1) || (slot.status & RV_TILE_CLOSE_QUEUED)) {
      closed_already();
      return;
    }
    if (background) {
      slot.status |= RV_TILE_CLOSE_PENDING | RV_TILE_CLOSE_QUEUED;
      st->thread_context->queue_tile(t);
      queued = true;
    } else {
      rv_close_tile(st, t, env);
    }
  }
  if (queued) st->thread_context->schedule_work(RV_WORK_TILES, env);
}

}  // namespace rvu_core

namespace rv_core_local {

void rv_close_tile(rv_stream_state* cs, int idx, rvu_core::rvu_thread_env* env) {
  rv_tile_slot& slot = cs->slots[idx];
  if (!(slot.status & 1)) return;
  // Precincts closed on other threads may belong to the tile: they are
  // taken before it can go.
  if (cs->deferred_precincts.load() != nullptr) rv_process_deferred_releases(cs, env);
  slot.status &= ~(1 | RV_TILE_CLOSE_PENDING | RV_TILE_CLOSE_QUEUED);
  cs->num_open_tiles--;
  rv_tile* t = (slot.tile == RV_EMPTY_TILE) ? nullptr : slot.tile;
  if (cs->persistent) {
    // Closed tiles keep their data and can be opened again; one without
    // data is asked for again then.  The blocks of interest of its
    // precincts are counted again when they are next opened.
    if (t != nullptr) {
      t->is_open = false;
      // Closed, it waits among the inactive tiles, which it cannot while
      // being read.
      if (cs->current_tile == t && cs->tlm_seeking()) rv_park_current_tile(cs);
      for (rv_tile_component& tc : t->comps)
        for (rv_resolution& res : tc.res)
          for (rv_precinct* p : res.slots) {
            if (p == nullptr) continue;
            p->outstanding = 0;
            p->recount = true;
          }
      if (t->no_data)
        rv_release_tile(cs, t);
      else
        t->update_cache_state();
    }
  } else {
    slot.status |= RV_TILE_CLOSED_FOR_GOOD;
    if (t != nullptr) {
      t->is_open = false;
      t->closed = true;
      if (t->finished) {
        if (!cs->keep_tiles) rv_release_tile(cs, t);
      } else if (!cs->keep_tiles && cs->tlm_seeking()) {
        // Its tile-parts are sought, never passed over on the way to
        // another tile's: the rest of its data is left unread.
        t->finish();
        rv_release_tile(cs, t);
      } else if (!cs->keep_tiles) {
        // The rest of its data is parsed when reading passes over it (and
        // the tile released then); its blocks keep none of it.
        rv_cell_user* user = rv_user_for(cs, env);
        for (rv_tile_component& tc : t->comps)
          for (rv_resolution& res : tc.res)
            for (rv_precinct* p : res.slots) {
              if (p == nullptr) continue;
              for (rv_precinct_band& b : p->bands) {
                const size_t leaves = size_t(b.blocks.y) * size_t(b.blocks.x);
                for (size_t i = 0; i < leaves; i++) b.nodes[i].release_data(user);
              }
            }
      }
    }
  }
}

}  // namespace rv_core_local

namespace rvu_core {

rv_tile* rvu_tile::get_state() const {
  if (cs == nullptr) return nullptr;
  rv_tile* t = cs->slots[idx].tile;
  return (t == RV_EMPTY_TILE) ? nullptr : t;
}

}  // namespace rvu_core
