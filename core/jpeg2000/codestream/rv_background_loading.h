// Background loading of a resolution's precincts for threaded decoding.
//
// A subband decoder with a thread environment does not have its jobs read
// packets: it attaches to its resolution's background loading and announces
// how many of its block rows it wants.  The resolution's record is then
// queued on the code-stream's thread context and run by job B in the
// background domain: under lock 0 it loads the precincts of interest of the
// resolution's next precinct row (in the order the decoders see the rows,
// which flips and transposition may turn), and publishes per subband how
// many block rows are ready.  Each decoder is told the rows that became
// ready, never more than it asked for; it lets its jobs decode a block row
// only once that row is ready.  Loading goes only as far as the announced
// demand asks, one precinct row per step.
//
// A caching source, which serves every precinct alone by seeking it, has no
// background loading: its decoders run unlimited and their jobs open the
// precincts as they come.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "core/jpeg2000/codestream/rv_cs_thread_context.h"

namespace rvu_core {
class rvu_thread_queue;
}

namespace rv_core_local {

struct rv_resolution;
struct rv_resolution_loader;

// One subband's share of its resolution's background loading.
struct rv_band_loading {
  rv_resolution_loader* loader = nullptr;
  int band = 0;
  // The subband's valid block rows (apparent view), and for each of them
  // the precinct rows of the resolution that must be loaded before it can
  // be decoded.
  int rows = 0;
  std::vector<int> need;
  bool attached = false;  // changed under lock 0
  // The decoder's queue, set once its stripes exist (null before and after).
  std::atomic<rvu_core::rvu_thread_queue*> queue{nullptr};
  // Threads about to tell the queue (a detaching decoder waits for them).
  std::atomic<int> busy{0};
  // Block rows announced by the decoder, made ready by the loading, and
  // told to the decoder (the least of the other two).
  std::atomic<int> announced{0};
  std::atomic<int> ready{0};
  std::atomic<int> told{0};
};

struct rv_resolution_loader final : rv_resolution_work {
  // Set in the work counter once the resolution is gone: whoever brings
  // the count to zero then deletes the record.
  static constexpr int DEAD = 1 << 30;

  rv_resolution_loader(rv_resolution* res, rv_stream_state* cs);
  void run(rvu_core::rvu_thread_env* env) override;
  void dropped() override;

  rv_resolution* res;
  rv_stream_state* cs;
  int num_bands = 0;
  std::unique_ptr<rv_band_loading[]> bands;
  int attached = 0;  // bands with a decoder attached (under lock 0)
  // Precinct rows of interest, in the order the decoders read them: slot
  // rows (columns when transposed), from `first_line` up, or down when
  // `descending`.  Loaded so far: `lines_loaded`.
  int total_lines = 0;
  int first_line = 0;
  bool descending = false;
  bool across_columns = false;  // transposed: a "row" is a column of slots
  std::atomic<int> lines_loaded{0};
  bool failed = false;  // a load threw: nothing more is loaded
  // The background work could not be scheduled (the context is ending):
  // every decoder is told that no limit applies.
  std::atomic<bool> lifted{false};

  // Block rows ready or not, tells the band's queue what it may decode.
  void tell(rv_band_loading& b, rvu_core::rvu_thread_env* env);
  // One more reason to run: queues the record when it was idle.
  void kick(rvu_core::rvu_thread_env* env);
  // Under lock 0: the precinct rows the announced demand asks for.
  int lines_wanted() const;
  // Block rows of `b` ready with `lines` precinct rows loaded.
  int rows_ready(const rv_band_loading& b, int lines) const;

 private:
  void load_line(int line);
  // Puts the record back on the code-stream's list (its count stays
  // positive) and asks for job B.
  void requeue(rvu_core::rvu_thread_env* env);
  // Ends a run that started with a work count of `seen`: queued again when
  // more work came, deleted when the resolution is gone.
  void finish_run(int seen, bool more, rvu_core::rvu_thread_env* env);
};

// Attaches a decoder of band `b` of `res` with environment `env` to the
// resolution's background loading and announces its first `rows` block
// rows.  Null when the code-stream has no background loading for it (not
// bound to a thread environment, a caching source, or the band already has
// a decoder attached): the decoder then runs unlimited.
rv_band_loading* rv_attach_band_loading(rv_resolution& res, int b, int rows,
                                        rvu_core::rvu_thread_env* env);
// The decoder's stripes exist: from now on `queue` is told, through
// `note_dependencies` (count of newly ready block rows; a non-zero limit
// change once no limit is needed any more), as rows become ready.
void rv_arm_band_loading(rv_band_loading* b, rvu_core::rvu_thread_queue* queue,
                         rvu_core::rvu_thread_env* env);
// The decoder wants `n` more block rows.
void rv_announce_rows(rv_band_loading* b, int n, rvu_core::rvu_thread_env* env);
// The decoder goes: it is told nothing more once this returns.
void rv_detach_band_loading(rv_band_loading* b);
// The resolution goes (its tile is destroyed or recycled): its record is
// deleted now or by the run that still holds it.
void rv_retire_loader(rv_resolution_loader* l);

}  // namespace rv_core_local
