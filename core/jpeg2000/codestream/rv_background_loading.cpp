#include "core/jpeg2000/codestream/rv_background_loading.h"

#include <algorithm>
#include <thread>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/common/rv_threads.h"

namespace rv_core_local {

using rvu_core::rvu_thread_env;
using rvu_core::rvu_thread_queue;

rv_resolution_loader::rv_resolution_loader(rv_resolution* res, rv_stream_state* cs)
    : res(res), cs(cs), num_bands(int(res->bands.size())),
      bands(new rv_band_loading[res->bands.size()]) {
  for (int b = 0; b < num_bands; b++) {
    bands[b].loader = this;
    bands[b].band = b;
  }
}

int rv_resolution_loader::rows_ready(const rv_band_loading& b, int lines) const {
  // `need` never decreases down the rows.
  return int(std::upper_bound(b.need.begin(), b.need.end(), lines) - b.need.begin());
}

int rv_resolution_loader::lines_wanted() const {
  int wanted = 0;
  for (int i = 0; i < num_bands; i++) {
    const rv_band_loading& b = bands[i];
    const int a = std::min(b.announced.load(), b.rows);
    if (b.attached && a > 0) wanted = std::max(wanted, b.need[size_t(a - 1)]);
  }
  return wanted;
}

void rv_resolution_loader::load_line(int line) {
  // The precincts of interest along the slot row (column when transposed)
  // the decoders read `line`-th, through the path the decoders' own block
  // openings take.
  rv_resolution& r = *res;
  rv_tile* tile = r.tc->tile;
  const int l = descending ? first_line + total_lines - 1 - line : first_line + line;
  const int from = across_columns ? r.prec_interest.pos.y - r.prec_range.pos.y
                                  : r.prec_interest.pos.x - r.prec_range.pos.x;
  const int count = across_columns ? r.prec_interest.size.y : r.prec_interest.size.x;
  for (int o = from; o < from + count; o++) {
    const int row = across_columns ? o : l, col = across_columns ? l : o;
    if (row < 0 || col < 0 || row >= r.prec_range.size.y || col >= r.prec_range.size.x) continue;
    const size_t slot = size_t(row) * size_t(r.prec_range.size.x) + size_t(col);
    // One already given back is the decoders' business (an engine error,
    // or an empty precinct made again).
    if (!r.closed.empty() && r.closed[slot] != 0) continue;
    rv_precinct* p = r.precinct(row, col);
    if (!(p->flags & rv_precinct::LOADED)) tile->load_packets(p);
  }
}

void rv_resolution_loader::tell(rv_band_loading& b, rvu_thread_env* env) {
  // Counted as busy before the queue is read: a detaching decoder either
  // finds the count up and waits, or this finds the queue gone.
  b.busy.fetch_add(1);
  struct leave {
    rv_band_loading& b;
    ~leave() { b.busy.fetch_sub(1); }
  } done{b};
  rvu_thread_queue* q = b.queue.load();
  if (q == nullptr) return;
  for (;;) {
    int told = b.told.load();
    const int ready = b.ready.load();
    const bool unlimited = lifted.load() || ready >= b.rows;
    const int target = unlimited ? b.rows : std::min(b.announced.load(), ready);
    if (target <= told) return;
    if (!b.told.compare_exchange_weak(told, target)) continue;
    q->note_dependencies(target - told, unlimited ? 1 : 0, env);
    return;
  }
}

void rv_resolution_loader::kick(rvu_thread_env* env) {
  if ((counter.fetch_add(1) & ~DEAD) == 0) requeue(env);
}

void rv_resolution_loader::requeue(rvu_thread_env* env) {
  rv_cs_thread_context* ctx = cs->thread_context;
  if (ctx != nullptr) {
    ctx->queue_resolution(this);
    if (ctx->schedule_work(RV_WORK_PACKETS, env)) return;
  }
  // The context is ending or being reset and will not run the record: the
  // decoders must not wait for rows it would load.  They open their
  // precincts themselves.
  lifted = true;
  for (int i = 0; i < num_bands; i++) tell(bands[i], env);
}

void rv_resolution_loader::finish_run(int seen, bool more, rvu_thread_env* env) {
  if (more) {
    requeue(env);  // the count stays positive: announcements do not queue it
    return;
  }
  const int left = counter.fetch_sub(seen) - seen;
  if ((left & ~DEAD) != 0)
    requeue(env);  // announced while it ran
  else if (left & DEAD)
    delete this;
}

void rv_resolution_loader::run(rvu_thread_env* env) {
  const int seen = counter.load() & ~DEAD;
  bool more = false;
  try {
    {
      rv_cs_scope_lock hold(cs, env);  // lock 0, a failure of the group rethrown
      // With no decoder attached the resolution may be going: nothing of
      // it is touched.
      if (attached > 0 && !failed) {
        try {
          int loaded = lines_loaded.load();
          if (loaded < lines_wanted()) {
            load_line(loaded);
            lines_loaded.store(++loaded);
            for (int i = 0; i < num_bands; i++) {
              rv_band_loading& b = bands[i];
              if (!b.attached) continue;
              const int r = rows_ready(b, loaded);
              int old = b.ready.load();
              while (old < r && !b.ready.compare_exchange_weak(old, r)) {
              }
            }
          }
          more = loaded < lines_wanted();
        } catch (...) {
          failed = true;
          throw;
        }
      }
    }
    for (int i = 0; i < num_bands; i++) tell(bands[i], env);
  } catch (...) {
    finish_run(seen, false, env);
    throw;
  }
  finish_run(seen, more, env);
}

void rv_resolution_loader::dropped() {
  if (counter.exchange(0) & DEAD) delete this;
}

rv_band_loading* rv_attach_band_loading(rv_resolution& res, int b, int rows, rvu_thread_env* env) {
  rv_stream_state* cs = res.tc->tile->cs;
  if (env == nullptr || cs->thread_context == nullptr || cs->cached_source ||
      b < 0 || b >= int(res.bands.size()) || rows <= 0)
    return nullptr;
  rv_resolution_loader* l;
  bool run = false;
  {
    rv_cs_scope_lock hold(cs, env);  // lock 0, a failure of the group rethrown
    if (res.loader == nullptr) res.loader = new rv_resolution_loader(&res, cs);
    l = res.loader;
    rv_band_loading& bl = l->bands[b];
    if (bl.attached) return nullptr;
    if (l->attached == 0) {
      // A fresh start (the tile may have been opened again under other
      // restrictions): the precinct rows of interest, in the decoders'
      // order.  Rows loaded before are found loaded again at once.
      l->across_columns = cs->transpose;
      l->descending = cs->vflip;
      const rvu_dims& pi = res.prec_interest;
      if (pi.is_empty()) {
        l->first_line = l->total_lines = 0;
      } else {
        l->first_line = l->across_columns ? pi.pos.x - res.prec_range.pos.x
                                          : pi.pos.y - res.prec_range.pos.y;
        l->total_lines = l->across_columns ? pi.size.x : pi.size.y;
      }
      l->lines_loaded = 0;
      l->failed = false;
      l->lifted = false;
    }
    // For each block row of the band, in the decoder's order, the precinct
    // rows it needs: those up to its own, counted in loading order.
    const rv_subband& band = res.bands[size_t(b)];
    const rvu_dims valid = rv_region_blocks(band);  // the decoder's valid blocks
    const rvu_coords shift = rv_block_precinct_shift(res, band);
    const int first = l->across_columns ? valid.pos.x : valid.pos.y;
    const int n = l->across_columns ? valid.size.x : valid.size.y;
    const int sh = l->across_columns ? shift.x : shift.y;
    const int origin = l->across_columns ? res.prec_range.pos.x : res.prec_range.pos.y;
    bl.rows = n;
    bl.need.assign(size_t(n > 0 ? n : 0), 0);
    for (int k = 0; k < n; k++) {
      const int idx = l->descending ? first + n - 1 - k : first + k;
      const int line = (idx >> sh) - origin;
      const int pos = l->descending ? l->first_line + l->total_lines - 1 - line
                                    : line - l->first_line;
      bl.need[size_t(k)] = std::max(0, std::min(pos + 1, l->total_lines));
    }
    // The demand never lowers the need down the rows, but keep it so.
    for (int k = 1; k < n; k++)
      bl.need[size_t(k)] = std::max(bl.need[size_t(k)], bl.need[size_t(k - 1)]);
    bl.attached = true;
    l->attached++;
    bl.queue = nullptr;
    bl.told = 0;
    bl.announced = std::min(rows, n);
    bl.ready = l->rows_ready(bl, l->lines_loaded.load());
    run = l->lines_loaded.load() < l->lines_wanted();
  }
  if (run) l->kick(env);
  return &l->bands[b];
}

void rv_arm_band_loading(rv_band_loading* b, rvu_thread_queue* queue, rvu_thread_env* env) {
  b->queue = queue;
  b->loader->tell(*b, env);
}

void rv_announce_rows(rv_band_loading* b, int n, rvu_thread_env* env) {
  if (n <= 0) return;
  rv_resolution_loader* l = b->loader;
  const int a = std::min(b->announced.fetch_add(n) + n, b->rows);
  // Rows already loaded are told at once; otherwise the record runs.  (A
  // run finishing meanwhile sees the count raised, or publishes after the
  // announcement is visible.)
  l->tell(*b, env);
  if (a > 0 && l->lines_loaded.load() < b->need[size_t(a - 1)]) l->kick(env);
}

void rv_detach_band_loading(rv_band_loading* b) {
  rv_resolution_loader* l = b->loader;
  b->queue = nullptr;
  // Taken without an environment: a decoder may go on a thread outside
  // the group, and no group failure is to be thrown from here.
  rv_cs_thread_context* ctx = l->cs->thread_context;
  if (ctx != nullptr) ctx->acquire_lock(0, nullptr, false);
  if (b->attached) {
    b->attached = false;
    l->attached--;
  }
  if (ctx != nullptr) ctx->release_lock(0);
  while (b->busy.load() != 0) std::this_thread::yield();
}

void rv_retire_loader(rv_resolution_loader* l) {
  if (l == nullptr) return;
  if ((l->counter.fetch_or(rv_resolution_loader::DEAD) & ~rv_resolution_loader::DEAD) == 0)
    delete l;
}

}  // namespace rv_core_local
