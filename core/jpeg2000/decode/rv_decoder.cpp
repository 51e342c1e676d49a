// Subband decoder: the code-blocks of one subband, a row of blocks at a
// time, decoded, dequantised and written into a stripe of lines that
// `pull` hands out top to bottom.
//
// All the decoder's memory (its stripe state, job records and stripe lines)
// is one block reserved in the sample arena when the decoder is made and
// laid out by the first `start` once the arena is finalised.  A row of
// blocks is cut into jobs of whole blocks; without a thread environment
// (the only way the engine runs) the jobs of the stripe run in turn inside
// `pull` whenever the stripe has been read out.
//
// With a thread environment the decoder is also a thread queue: its 2 to 4
// stripes form a ring that jobs on the group's threads fill ahead of the
// puller, one block row per stripe at a time.  One 32-bit word, changed
// only by compare-and-swap, says which stripe is read, what each stripe is
// doing, how many job groups of the stripe filled last are released, how
// many more block rows the code-stream's background loading allows, how
// many threads are scheduling jobs, and whether the puller waits or the
// queue was told to terminate.
//
// Block rows and background loading.  When the code-stream loads the
// band's precincts in the background (rv_background_loading.h) the decoder
// attaches to that loading as it is made and announces the rows its ring
// can take at once (one per stripe, at most the band's block rows): that is
// its initial dependency.  Each time the puller starts reading a stripe it
// announces one more row while rows remain, the row that stripe will take
// next, so the loading stays a row ahead of the ring and no further.  The
// loading tells the queue (`note_dependencies`) how many of the announced
// rows became ready; a stripe whose row is not yet allowed is held, and
// the notification that allows it schedules its jobs.  Jobs thus find
// their precincts loaded and read no packets.  Without background loading
// the count says "no limit".
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/jpeg2000/codestream/rv_background_loading.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/common/rv_threads.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/decode/rv_dequant.h"
#include "core/jpeg2000/decode/rvu_pull.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

[[noreturn]] void precision_error() {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << "Insufficient implementation precision available for true "
         "reversible processing!";
  }
  rv_error_ended();
}

[[noreturn]] void layout_error() {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << "Memory allocation/assignment error in `rv_decoder::start'; pre-allocated memory "
         "block has different size to actual required memory block!  Compile and run in "
         "debug mode to catch this error.";
  }
  rv_error_ended();
}

[[noreturn]] void form_error() {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << "Attempting to pull subband samples into a line whose sample form (16-bit or "
         "32-bit) differs from the one the subband decoder was created with.";
  }
  rv_error_ended();
}

[[noreturn]] void queue_error() {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << "Failed to create thread queue when constructing `rvu_decoder' object.  One possible "
         "cause is that the thread group might not have been created first using "
         "`rvu_thread_env::create', before passing its reference to `rvu_decoder', or an "
         "exception may have occurred.  Another possible (highly unlikely) cause is that too "
         "many thread working domains are in use.";
  }
  rv_error_ended();
}

[[noreturn]] void no_env_error() {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << "Attempting to pull lines from a subband decoder that was created with a thread "
         "environment, without supplying a `rvu_thread_env' reference.";
  }
  rv_error_ended();
}

class rv_decoder;

// The synchronisation word of the threaded mode.  Bits 0-1: the stripe
// being read; bits 2 + 2s and 3 + 2s: the state of stripe s (free, being
// filled, complete, or held until its block row is allowed); bits 10-12:
// job groups released in the stripe released last; bits 13-19: block rows
// allowed and not yet given to a stripe (all ones: no limit); bits 20-27:
// threads scheduling jobs of the queue; bit 29: the puller waits; bit 30:
// termination.  While rows are allowed no stripe is held.
enum : uint32_t {
  SYNC_READ_MASK = 0x3,
  SYNC_GROUPS_SHIFT = 10,
  SYNC_GROUPS_MASK = uint32_t(7) << SYNC_GROUPS_SHIFT,
  SYNC_ALLOWED_SHIFT = 13,
  SYNC_ALLOWED_MASK = uint32_t(0x7F) << SYNC_ALLOWED_SHIFT,
  SYNC_SCHEDULING_SHIFT = 20,
  SYNC_SCHEDULING_UNIT = uint32_t(1) << SYNC_SCHEDULING_SHIFT,
  SYNC_SCHEDULING_MASK = uint32_t(0xFF) << SYNC_SCHEDULING_SHIFT,
  SYNC_WAITING = uint32_t(1) << 29,
  SYNC_TERMINATED = uint32_t(1) << 30
};
constexpr int ROWS_UNLIMITED = 0x7F;
enum : uint32_t { STRIPE_FREE = 0, STRIPE_FILLING = 1, STRIPE_COMPLETE = 2, STRIPE_HELD = 3 };
inline uint32_t stripe_state(uint32_t w, int s) { return (w >> (2 + 2 * s)) & 3; }
inline uint32_t with_stripe_state(uint32_t w, int s, uint32_t st) {
  return (w & ~(uint32_t(3) << (2 + 2 * s))) | (st << (2 + 2 * s));
}
inline int groups_released(uint32_t w) { return int((w & SYNC_GROUPS_MASK) >> SYNC_GROUPS_SHIFT); }
inline uint32_t with_groups(uint32_t w, int g) {
  return (w & ~SYNC_GROUPS_MASK) | (uint32_t(g) << SYNC_GROUPS_SHIFT);
}
inline int rows_allowed(uint32_t w) { return int((w & SYNC_ALLOWED_MASK) >> SYNC_ALLOWED_SHIFT); }
inline uint32_t with_allowed(uint32_t w, int n) {
  return (w & ~SYNC_ALLOWED_MASK) | (uint32_t(n) << SYNC_ALLOWED_SHIFT);
}
// Takes one allowed row for a stripe (the word unchanged without a limit);
// false when none is allowed.
inline bool take_row(uint32_t& w) {
  const int n = rows_allowed(w);
  if (n == 0) return false;
  if (n != ROWS_UNLIMITED) w = with_allowed(w, n - 1);
  return true;
}

// The synchronisation word and the count of block rows decoded, in a
// 64-byte line of their own; each stripe's completion counter has one too.
struct alignas(64) rv_sync_line {
  std::atomic<uint32_t> word{0};
  std::atomic<int32_t> rows_done{0};
};
struct alignas(64) rv_counter_line {
  std::atomic<int32_t> jobs_left{0};
};
static_assert(sizeof(rv_sync_line) == 64 && sizeof(rv_counter_line) == 64,
              "synchronisation lines are one cache line each");

// Progress of the decoder through its stripes: the first record of the
// reserved block, followed by the line-pointer table (every line of every
// stripe, stripe after stripe) and, per stripe, the pointers to its jobs.
struct rv_stripe_state {
  int32_t rows_to_announce;
  int32_t stripes_completed;
  int32_t stripes_started;
  int32_t rows_announced;
  int32_t release_stage;
  int32_t groups_released;
  int32_t read_stripe;
  int32_t lines_read;
  int32_t lines_available;
  int32_t next_stripe_height;
  int32_t rows_to_come;
  int32_t total_lines;
  int32_t stripe0_height;
  int32_t lead_samples;
  uint8_t** line_table() { return reinterpret_cast<uint8_t**>(this + 1); }
};
static_assert(sizeof(rv_stripe_state) == 56, "the stripe state is 14 words");

// One job: a run of whole code-blocks across a row of blocks.  The first
// job of a stripe is followed (after the stripe's other job records) by the
// stripe's line-pointer array, which the later jobs share.  The thread
// job it starts with names the decoder as its owner.
struct rv_decoder_job : rvu_thread_job {
  rvu_subband band;
  int16_t kmax, kmax_shifted;
  uint8_t reversible, shorts;
  float step;
  int32_t num_stripes;
  int32_t stripe;
  int32_t first_sample;  // within the line, lead samples included
  int32_t width;         // samples
  int32_t num_blocks;
  int32_t next_row;   // block row decoded next
  int32_t first_col;  // first block column
  uint8_t** lines;    // the stripe's lines
  rv_counter_line* counter;  // the stripe's completion counter (threaded)
};
constexpr size_t kJobBytes = 128;  // a header of 32 words
static_assert(sizeof(rv_decoder_job) <= kJobBytes, "job records fit their 32 words");

constexpr int kMaxStripes = 4;

class rv_decoder : public rvu_pull_ifc_base, public rvu_thread_queue {
 public:
  rv_decoder(rvu_subband band, rvu_sample_arena* pool, bool use_shorts, float normalization,
             int pull_offset, rvu_thread_env* env, rvu_thread_queue* env_queue, int flags);
  ~rv_decoder() override;
  bool start(rvu_thread_env* env) override;
  void pull(rvu_sample_line& line, rvu_thread_env* env) override;
  bool rebind(rvu_subband next, float normalization, int offset) override;

  // As a thread queue.
  int get_max_jobs() override { return num_stripes * jobs_per_stripe; }
  // The background loading made `new_rows` more block rows ready (with
  // `no_limit` non-zero every row is): held stripes whose rows are now
  // allowed have their jobs scheduled.
  bool note_dependencies(int new_rows, int no_limit, rvu_thread_env* caller) override;
  void on_terminate(rvu_thread_env* caller) override;

 private:
  // The band's quantities and the jobs across a row of blocks, with
  // `threads` threads; false for a band without samples or blocks.
  bool plan_band(float normalization, int threads);
  // The memory plan of the stripes (their number set), in `block_bytes`.
  void plan_memory();
  // Lays out the stripe state, the jobs and (unless `keep_lines`) the
  // stripe lines in the reserved block.
  void lay_out(uint8_t* block, bool keep_lines);
  // Sets the stripe state at `state` back to the first row (the line table
  // after it is left as it is).
  void restart_state();
  // Takes the next band, laid out as the last one but for its position
  // (dims, blocks and dequantisation the same): true when it is, having
  // set the stripes and jobs back to the first row.
  bool take_same_shape(float normalization);
  static void job_function(rvu_thread_job* job, rvu_thread_env* env);
  void run_job(rv_decoder_job& job, rvu_thread_env* env);
  // Threaded mode: the job's row of blocks, then the count of the stripe.
  void run_threaded(rv_decoder_job& job, rvu_thread_env* env);
  // The last job of stripe s is done: the stripe is complete.
  void stripe_complete(int s, rvu_thread_env* env);
  // Sets stripe s filling its next row and releases `groups` of its job
  // groups.
  void release_stripe(int s, int groups, rvu_thread_env* env);
  // Schedules job groups [from, to) of stripe s.
  void schedule_groups(int s, int from, int to, rvu_thread_env* env);
  // Ends a scheduling begun (by adding SYNC_SCHEDULING_UNIT) in the change
  // of the word that decided it: the last one out after a termination
  // reports the queue's work done.
  void end_scheduling(rvu_thread_env* env);
  // Calls end_scheduling when it goes, also when scheduling throws.
  struct scheduling_scope {
    rv_decoder* d;
    rvu_thread_env* env;
    ~scheduling_scope() { d->end_scheduling(env); }
  };
  // Raises the groups released in the stripe released last to `to`.
  void raise_groups(int to, rvu_thread_env* env);
  // Waits until stripe s is complete; false once the queue was terminated.
  bool wait_for_stripe(int s, rvu_thread_env* env);
  // The stripe read has been read out: it takes its next row, the ring
  // moves on.
  void advance(rvu_thread_env* env);
  // Writes the decoded block `rec` (its apparent size rows x cols) at
  // sample `first` of lines 0 to rows - 1.
  void write_block(rv_codeblock_record& rec, uint8_t** lines, int first, int rows, int cols);
  void zero_block(uint8_t** lines, int first, int rows, int cols) const;
  // Dequantises n block samples into a line at `dst`.
  void dequantise(const int32_t* src, int n, uint8_t* dst) const;
  // Height of block row k and width of block column k of the valid range
  // (0 the first).
  int row_height(int k) const;
  int col_width(int k) const;
  int sample_bytes() const { return shorts ? 2 : 4; }
  // Job j of stripe s.
  rv_decoder_job& job(int s, int j) {
    return *reinterpret_cast<rv_decoder_job*>(reinterpret_cast<uint8_t*>(jobs[s]) +
                                              kJobBytes * size_t(j));
  }

  rvu_subband band;
  int pull_offset;
  rvu_codeblock_decoder block_decoder;
  int width = 0, height = 0;
  rvu_coords first_size, nominal_size;
  rvu_dims valid_blocks;
  // The blocks opened: those of the region of interest in precincts of
  // interest; the samples of the others are zero.
  rvu_dims interest_blocks;
  int log2_job_blocks = 0;
  int jobs_per_stripe = 0, jobs_per_group = 0, num_groups = 0, first_group = 1,
      rows_per_group = 0;
  int num_stripes = 0;
  int line_width = 0;
  int line_flags = 0;
  rvu_sample_arena* pool;
  unsigned block_offset = 0;
  uint64_t block_bytes = 0;
  int kmax = 0, kmax_shifted = 0;
  bool reversible = false, shorts = false, started = false, ready = false;
  // A line of the caller took the place of one of the stripes' lines.
  bool exchanged = false;
  float step_factor = 0.0f;
  rv_decoder_job* jobs[kMaxStripes] = {};
  rv_stripe_state* state = nullptr;
  // Threaded mode: the jobs of every stripe (stripe after stripe), the
  // synchronisation line, the stripes' counters and the puller's wait.
  bool threaded = false;
  int block_rows = 0;
  rvu_thread_job** job_list = nullptr;
  rv_sync_line* sync = nullptr;
  rv_counter_line* counters = nullptr;
  // The synchronisation line itself (threaded mode): owned by the object
  // rather than in the reserved block (whose line for it stays unused), so
  // that the background loading's notification, which may come after the
  // sample pool is gone but not after the object, finds the queue
  // terminated.  Made only with an environment: a decoder without one is an
  // object of ordinary alignment.
  std::unique_ptr<rv_sync_line> sync_line;
  rv_core_local::rv_wait_condition* waiter = nullptr;
  // The band's background loading, or null (no limit on the rows).
  rv_core_local::rv_band_loading* loading = nullptr;
  int initial_rows = 0;  // announced when attached

  // The memory plan.
  int lead_samples = 0;
  int stripe_height[kMaxStripes] = {};
  int total_lines = 0;
  uint64_t line_bytes = 0, state_bytes = 0, job_bytes[kMaxStripes] = {};
  // Dequantisation.
  float float_scale = 0.0f;
  int64_t fixed16_scale = 0;
};

static_assert(alignof(rv_decoder) <= 16, "a decoder fits the alignment of an arena's records");

rv_decoder::rv_decoder(rvu_subband band, rvu_sample_arena* pool, bool use_shorts,
                       float normalization, int pull_offset, rvu_thread_env* env,
                       rvu_thread_queue* env_queue, int flags)
    : band(band), pull_offset(pull_offset), line_flags(flags), pool(pool) {
  shorts = use_shorts;
  const int threads = env != nullptr ? std::max(1, env->get_num_threads()) : 1;
  if (!plan_band(normalization, threads)) {
    jobs_per_stripe = num_stripes = 0;
    return;
  }
  if (env != nullptr) {
    // Threaded: a ring of stripes, more of them with more threads, never
    // more than there are block rows.
    threaded = true;
    sync_line.reset(new rv_sync_line);
    const bool top = band.is_top();
    int target;
    if (top) {
      target = (jobs_per_stripe < threads && threads > 8) ? 3 : 2;
    } else {
      target = 2;
      if (threads > 4) target = 3;
      if (threads > 8 && jobs_per_stripe < threads / 2) target = 4;
    }
    int64_t rows = first_size.y;
    while (num_stripes < target && rows < height) {
      num_stripes++;
      rows += nominal_size.y;
    }
    if (num_groups > 1 && num_stripes > 2 && !top)
      rows_per_group = (nominal_size.y - 1) / num_groups + 1;
    if (!env->attach_queue(this, env_queue, "Block-Coder-Thread-Domain")) queue_error();
  }
  plan_memory();
  uint64_t total = block_bytes;
  // The block is a multiple of 16 bytes, reserved as one line of 16-bit
  // samples (the reservation aligns to 32 first, so it may start 32 bytes
  // past a 64-byte boundary: the threaded layout, whose synchronisation
  // lines must each fill a cache line, starts at the next boundary).
  if (threaded) total += 32;
  pool->prealign(64);
  if (total / 2 > uint64_t(INT_MAX)) {
    pool->overflow = true;
  } else {
    block_offset = pool->reserve_lines(true, 0, int(total / 2), 1);
  }
  pool->prealign(64);
  if (threaded) {
    // The initial dependency: the rows the ring takes at once.
    initial_rows = std::min(num_stripes, block_rows);
    loading = band.attach_loading(initial_rows, env);
  }
}

bool rv_decoder::plan_band(float normalization, int threads) {
  kmax = band.kmax();
  kmax_shifted = band.magnitude_bitplanes();
  reversible = band.is_reversible();
  const float step = reversible ? 0.0f : band.step();
  step_factor = step * normalization;
  if (!reversible) {
    // The scale of the decoder's sample form only.
    if (shorts)
      fixed16_scale = rv_fixed16_scale(step_factor, kmax);
    else
      float_scale = rv_float_scale(double(step) * double(normalization), kmax);
  }
  rvu_dims dims;
  band.get_layout(dims, valid_blocks, interest_blocks, nominal_size, first_size);
  width = dims.size.x;
  height = dims.size.y;
  if (height < 1 || width < 1 || valid_blocks.is_empty() || nominal_size.x < 1 ||
      nominal_size.y < 1)
    return false;

  // Jobs across a row of blocks: whole blocks, 2^log2 of them each.
  const int64_t n = valid_blocks.size.x;
  int64_t u = nominal_size.x;
  int64_t m = int64_t(nominal_size.x) * (height == first_size.y ? first_size.y : nominal_size.y);
  int64_t b = 1;
  int log2 = 0;
  if (n >= 2) {
    while (b < n && !(u >= 64 && m + m / 2 >= 4096)) {
      u *= 2;
      m *= 2;
      b *= 2;
      log2++;
    }
    while (b < n && m + m / 2 < 16384 && (m + m / 2) * threads <= n) {
      m *= 2;
      b *= 2;
      log2++;
    }
  }
  if (b >= n - b / 2) log2++;
  log2_job_blocks = std::min(log2, 30);
  jobs_per_stripe = int(((n - 1) >> log2_job_blocks) + 1);
  jobs_per_group = ((jobs_per_stripe - 1) >> 2) + 1;
  num_groups = (jobs_per_stripe - 1) / jobs_per_group + 1;
  first_group = 1;
  rows_per_group = 0;
  num_stripes = 1;
  block_rows = valid_blocks.size.y;
  return true;
}

void rv_decoder::plan_memory() {
  // Stripes of a block row's height (the last one no higher than the rows
  // it will ever hold), lead samples that put every block after the first
  // on a 16-byte boundary.
  total_lines = 0;
  for (int s = 0; s < num_stripes; s++) {
    int64_t h = nominal_size.y;
    if (num_stripes == 1)
      h = height;
    else if (s == num_stripes - 1)
      h = int64_t(height) - first_size.y - int64_t(nominal_size.y) * (num_stripes - 2);
    stripe_height[s] = int(std::max<int64_t>(0, std::min<int64_t>(h, nominal_size.y)));
    total_lines += stripe_height[s];
  }
  lead_samples = valid_blocks.size.x > 1 ? (-first_size.x) & (shorts ? 7 : 3) : 0;
  line_width = width + (((line_flags & 1) && lead_samples == 0) ? 1 : 0);
  const uint64_t samples = uint64_t(lead_samples) + uint64_t(line_width);
  line_bytes = shorts ? ((samples + 7) & ~uint64_t(7)) * 2 : ((samples + 3) & ~uint64_t(3)) * 4;
  const uint64_t pad = (64 - (line_bytes & 63)) & 63;
  if (pad * 8 < line_bytes) line_bytes += pad;
  const uint64_t ptr = sizeof(uint8_t*);
  uint64_t total = 0;
  for (int s = 0; s < num_stripes; s++) {
    job_bytes[s] = (uint64_t(stripe_height[s]) * ptr + kJobBytes * uint64_t(jobs_per_stripe) + 63) &
                   ~uint64_t(63);
    total += job_bytes[s];
  }
  state_bytes = (sizeof(rv_stripe_state) + uint64_t(total_lines) * ptr +
                 uint64_t(num_stripes) * uint64_t(jobs_per_stripe) * ptr + 63) &
                ~uint64_t(63);
  total += state_bytes + line_bytes * uint64_t(total_lines);
  if (threaded) total += 64 * uint64_t(num_stripes) + 64;
  block_bytes = total;
}

bool rv_decoder::rebind(rvu_subband next, float normalization, int offset) {
  // Only a decoder whose every row was read, on the caller's thread, whose
  // lines are all its own.
  if (threaded || !ready || exchanged) return false;
  if (num_stripes != 0 && (state->rows_to_come > 0 || state->lines_available > 0)) return false;
  const int old_stripes = num_stripes, old_jobs = jobs_per_stripe, old_lines = total_lines;
  const uint64_t old_block = block_bytes, old_line = line_bytes, old_state = state_bytes,
                 old_job = job_bytes[0];
  band = next;
  pull_offset = offset;
  if (num_stripes != 0 && take_same_shape(normalization)) return true;
  if (!plan_band(normalization, 1)) {
    jobs_per_stripe = num_stripes = 0;
    return old_stripes == 0;
  }
  if (old_stripes == 0) return false;
  plan_memory();
  if (num_stripes != old_stripes || jobs_per_stripe != old_jobs || total_lines != old_lines ||
      block_bytes != old_block || line_bytes != old_line || state_bytes != old_state ||
      job_bytes[0] != old_job)
    return false;
  // The lines stay where they are (the table and the jobs name the same
  // ones after a stripe has been read out).
  lay_out(reinterpret_cast<uint8_t*>(state), true);
  return true;
}

int rv_decoder::row_height(int k) const {
  if (k <= 0) return first_size.y;
  const int64_t left = int64_t(height) - first_size.y - int64_t(k - 1) * nominal_size.y;
  return int(std::max<int64_t>(0, std::min<int64_t>(nominal_size.y, left)));
}

int rv_decoder::col_width(int k) const {
  if (k <= 0) return first_size.x;
  const int64_t left = int64_t(width) - first_size.x - int64_t(k - 1) * nominal_size.x;
  return int(std::max<int64_t>(0, std::min<int64_t>(nominal_size.x, left)));
}

rv_decoder::~rv_decoder() {
  // The background loading tells the queue nothing more once this returns.
  if (loading != nullptr) rv_detach_band_loading(loading);
  if (!is_attached()) return;
  // Destroyed while still in its group: no job may start decoding, and the
  // ones that did must end before the block decoder goes.
  if (sync != nullptr) sync->word.fetch_or(SYNC_TERMINATED);
  retire();
}

bool rv_decoder::start(rvu_thread_env* env) {
  if (ready) return true;
  if (num_stripes == 0) {
    started = ready = true;
    return true;
  }
  if (started) {
    // Threaded, laid out, waiting for an environment to release the jobs.
    if (env == nullptr) return false;
    for (int s = 0; s < num_stripes && s < block_rows; s++)
      release_stripe(s, (s == num_stripes - 1 && rows_per_group > 0) ? first_group : num_groups,
                     env);
    state->stripes_started = std::min(num_stripes, block_rows);
    ready = true;
    // Stripes whose rows are not ready yet are held: the loading tells the
    // queue from now on.
    if (loading != nullptr) rv_arm_band_loading(loading, this, env);
    return true;
  }
  if (pool->pre_allocating || pool->base == nullptr) return false;
  const uint64_t slack = threaded ? 32 : 0;
  if (uint64_t(block_offset) + block_bytes + slack > pool->capacity) layout_error();
  uint8_t* block = pool->base + block_offset;
  if (threaded)
    block += (64 - (reinterpret_cast<uintptr_t>(block) & 63)) & 63;
  lay_out(block, false);
  started = true;
  if (!threaded) {
    ready = true;
    return true;
  }
  bind_jobs(job_list, num_stripes * jobs_per_stripe, 0);
  return start(env);
}

void rv_decoder::lay_out(uint8_t* block, bool keep_lines) {
  uint8_t* p = block;
  state = reinterpret_cast<rv_stripe_state*>(p);
  restart_state();
  uint8_t** table = state->line_table();
  if (!keep_lines)
    for (int i = 0; i < total_lines; i++) table[i] = nullptr;
  rvu_thread_job** job_table = reinterpret_cast<rvu_thread_job**>(table + total_lines);
  job_list = job_table;
  p += state_bytes;
  if (threaded) {
    sync = sync_line.get();
    sync->rows_done.store(0);
    sync->word.store(with_allowed(0, loading != nullptr ? 0 : ROWS_UNLIMITED));
    p += 64;
    counters = reinterpret_cast<rv_counter_line*>(p);
    for (int s = 0; s < num_stripes; s++) new (p + 64 * size_t(s)) rv_counter_line;
    p += 64 * size_t(num_stripes);
  }

  for (int s = 0; s < num_stripes; s++) {
    jobs[s] = reinterpret_cast<rv_decoder_job*>(p);
    uint8_t** lines = reinterpret_cast<uint8_t**>(p + kJobBytes * size_t(jobs_per_stripe));
    int64_t sample = lead_samples, remaining_width = width;
    int col = valid_blocks.pos.x, remaining_blocks = valid_blocks.size.x;
    const int64_t per_job = int64_t(1) << log2_job_blocks;
    for (int j = 0; j < jobs_per_stripe; j++) {
      rv_decoder_job* job = new (p + kJobBytes * size_t(j)) rv_decoder_job{};
      job_table[s * jobs_per_stripe + j] = job;
      int64_t w = j == 0 ? first_size.x + (per_job - 1) * nominal_size.x
                         : per_job * nominal_size.x;
      const int64_t nb = std::min<int64_t>(per_job, remaining_blocks);
      w = std::min(w, remaining_width);
      job->function = &rv_decoder::job_function;
      job->owner = this;
      job->band = band;
      job->kmax = int16_t(kmax);
      job->kmax_shifted = int16_t(kmax_shifted);
      job->reversible = reversible;
      job->shorts = shorts;
      job->step = step_factor;
      job->num_stripes = num_stripes;
      job->stripe = s;
      job->first_sample = int32_t(sample);
      job->width = int32_t(w);
      job->num_blocks = int32_t(nb);
      job->next_row = valid_blocks.pos.y + s;
      job->first_col = col;
      job->lines = lines;
      job->counter = threaded ? counters + s : nullptr;
      sample += w;
      remaining_width -= w;
      col += int(nb);
      remaining_blocks -= int(nb);
    }
    p += job_bytes[s];
  }

  if (keep_lines) {
    p += line_bytes * uint64_t(total_lines);
  } else {
    int line = 0;
    for (int s = 0; s < num_stripes; s++)
      for (int i = 0; i < stripe_height[s]; i++, line++) {
        jobs[s]->lines[i] = p;
        table[line] = p;
        p += line_bytes;
      }
  }

  if (p != block + block_bytes) layout_error();
}

void rv_decoder::restart_state() {
  state = new (state) rv_stripe_state{};
  rv_stripe_state& st = *state;
  st.rows_to_announce = loading != nullptr ? valid_blocks.size.y - initial_rows : 0;
  st.rows_announced = loading != nullptr ? initial_rows : 0;
  st.rows_to_come = height;
  st.next_stripe_height = std::min(first_size.y, height);
  st.total_lines = total_lines;
  st.stripe0_height = stripe_height[0];
  st.lead_samples = lead_samples;
}

bool rv_decoder::take_same_shape(float normalization) {
  rvu_dims dims, valid, interest;
  rvu_coords nominal, first;
  band.get_layout(dims, valid, interest, nominal, first);
  auto same_interest = [&] {
    if (interest.is_empty() || interest_blocks.is_empty())
      return interest.is_empty() && interest_blocks.is_empty();
    return interest.size == interest_blocks.size &&
           interest.pos.y - valid.pos.y == interest_blocks.pos.y - valid_blocks.pos.y &&
           interest.pos.x - valid.pos.x == interest_blocks.pos.x - valid_blocks.pos.x;
  };
  if (dims.size.x != width || dims.size.y != height || !(valid.size == valid_blocks.size) ||
      !(nominal == nominal_size) || !(first == first_size) || !same_interest() ||
      band.kmax() != kmax || band.magnitude_bitplanes() != kmax_shifted ||
      band.is_reversible() != reversible ||
      (!reversible && band.step() * normalization != step_factor))
    return false;
  valid_blocks = valid;
  interest_blocks = interest;
  restart_state();
  for (int s = 0; s < num_stripes; s++)
    for (int j = 0; j < jobs_per_stripe; j++) {
      rv_decoder_job& jb = job(s, j);
      jb.band = band;
      jb.next_row = valid_blocks.pos.y + s;
      jb.first_col = valid_blocks.pos.x + (j << log2_job_blocks);
    }
  return true;
}

// ---- threaded mode

void rv_decoder::job_function(rvu_thread_job* job, rvu_thread_env* env) {
  rv_decoder_job& j = *static_cast<rv_decoder_job*>(job);
  static_cast<rv_decoder*>(j.owner)->run_threaded(j, env);
}

void rv_decoder::run_threaded(rv_decoder_job& job, rvu_thread_env* env) {
  rv_counter_line* const counter = job.counter;
  const int s = job.stripe;
  const rvu_thread_failure* failure = env->get_failure();
  if ((sync->word.load() & SYNC_TERMINATED) || (failure != nullptr && failure->failed.load())) {
    job.next_row += job.num_stripes;  // nothing more is decoded
  } else {
    // An error stays with the group (the puller rethrows it); the stripe
    // still completes so that nobody waits for it.
    try {
      run_job(job, env);
    } catch (int code) {
      env->handle_exception(code);
    } catch (const std::bad_alloc&) {
      env->handle_exception(RVU_MEMORY_EXCEPTION);
    } catch (...) {
      env->handle_exception(1);
    }
  }
  // The job record is not touched after this: the stripe's next row may
  // reuse it at once.
  if (counter->jobs_left.fetch_sub(1) == 1) stripe_complete(s, env);
}

void rv_decoder::stripe_complete(int s, rvu_thread_env* env) {
  uint32_t old = sync->word.load(), now;
  do {
    now = with_stripe_state(old, s, STRIPE_COMPLETE);
    if ((old & SYNC_WAITING) && int(old & SYNC_READ_MASK) == s) now &= ~SYNC_WAITING;
  } while (!sync->word.compare_exchange_weak(old, now));
  if ((old & SYNC_WAITING) && !(now & SYNC_WAITING)) rvu_thread_entity::signal_condition(waiter);
  // Every block row decoded: the queue has done all its work.
  if (sync->rows_done.fetch_add(1) + 1 == block_rows) all_done(env);
}

void rv_decoder::schedule_groups(int s, int from, int to, rvu_thread_env* env) {
  const int a = std::min(from * jobs_per_group, jobs_per_stripe);
  const int b = std::min(to * jobs_per_group, jobs_per_stripe);
  if (b > a) schedule_jobs(job_list + size_t(s) * size_t(jobs_per_stripe) + a, b - a, env);
}

void rv_decoder::end_scheduling(rvu_thread_env* env) {
  const uint32_t old = sync->word.fetch_sub(SYNC_SCHEDULING_UNIT);
  if ((old & SYNC_TERMINATED) && ((old & SYNC_SCHEDULING_MASK) == SYNC_SCHEDULING_UNIT))
    all_done(env);
}

void rv_decoder::release_stripe(int s, int groups, rvu_thread_env* env) {
  counters[s].jobs_left.store(jobs_per_stripe);
  uint32_t old = sync->word.load(), now;
  bool go;
  do {
    if (old & SYNC_TERMINATED) return;
    now = with_groups(old, groups);
    go = take_row(now);
    now = with_stripe_state(now, s, go ? STRIPE_FILLING : STRIPE_HELD);
    if (go) now += SYNC_SCHEDULING_UNIT;
  } while (!sync->word.compare_exchange_weak(old, now));
  if (!go) return;  // the loading's notification schedules it
  scheduling_scope done{this, env};
  schedule_groups(s, 0, groups, env);
}

void rv_decoder::raise_groups(int to, rvu_thread_env* env) {
  const int last = (int(sync->word.load() & SYNC_READ_MASK) + num_stripes - 1) % num_stripes;
  uint32_t old = sync->word.load(), now;
  int from;
  bool go;
  do {
    from = groups_released(old);
    if ((old & SYNC_TERMINATED) || from >= to || stripe_state(old, last) == STRIPE_FREE) return;
    // A held stripe only records the groups it will start with.
    go = stripe_state(old, last) == STRIPE_FILLING;
    now = with_groups(old, to);
    if (go) now += SYNC_SCHEDULING_UNIT;
  } while (!sync->word.compare_exchange_weak(old, now));
  if (!go) return;
  scheduling_scope done{this, env};
  schedule_groups(last, from, to, env);
}

bool rv_decoder::note_dependencies(int new_rows, int no_limit, rvu_thread_env* caller) {
  if (sync == nullptr) return false;
  // The held stripes, oldest first from the one read, take the rows now
  // allowed; the one released last starts with the groups recorded for it.
  int starts[kMaxStripes], groups[kMaxStripes], n;
  uint32_t old = sync->word.load(), now;
  do {
    if (old & SYNC_TERMINATED) return false;
    int allowed = rows_allowed(old);
    if (no_limit != 0)
      allowed = ROWS_UNLIMITED;
    else if (allowed != ROWS_UNLIMITED)
      allowed = std::min(ROWS_UNLIMITED - 1, allowed + std::max(0, new_rows));
    now = with_allowed(old, allowed);
    const int read = int(old & SYNC_READ_MASK);
    const int last = (read + num_stripes - 1) % num_stripes;
    n = 0;
    for (int i = 0; i < num_stripes; i++) {
      const int s = (read + i) % num_stripes;
      if (stripe_state(now, s) != STRIPE_HELD) continue;
      if (!take_row(now)) break;
      now = with_stripe_state(now, s, STRIPE_FILLING);
      starts[n] = s;
      groups[n++] = s == last ? groups_released(now) : num_groups;
    }
    if (n > 0) now += SYNC_SCHEDULING_UNIT;
  } while (!sync->word.compare_exchange_weak(old, now));
  if (n > 0) {
    scheduling_scope done{this, caller};
    for (int i = 0; i < n; i++) schedule_groups(starts[i], 0, groups[i], caller);
  }
  return true;
}

bool rv_decoder::wait_for_stripe(int s, rvu_thread_env* env) {
  for (;;) {
    uint32_t old = sync->word.load();
    if (old & SYNC_TERMINATED) return false;
    if (stripe_state(old, s) == STRIPE_COMPLETE) {
      // A job of the stripe may have failed: its lines are not to be used.
      env->rethrow_group_failure();
      return true;
    }
    rv_core_local::rv_wait_condition* cond = env->begin_wait("pull line");
    waiter = cond;
    // The flag goes up before the wait: the job completing the stripe sees
    // it and signals.
    if (!sync->word.compare_exchange_strong(old, old | SYNC_WAITING)) {
      env->end_wait();
      continue;
    }
    if (!env->wait_condition(cond)) {
      // The group failed.  Take the flag back unless whoever cleared it
      // is about to signal; then rethrow.
      uint32_t cur = sync->word.load();
      while ((cur & SYNC_WAITING) && !sync->word.compare_exchange_weak(cur, cur & ~SYNC_WAITING)) {
      }
      if (!(cur & SYNC_WAITING)) env->wait_condition(cond, false);
      env->end_wait();
      env->rethrow_group_failure();
      return false;
    }
    env->end_wait();
  }
}

void rv_decoder::advance(rvu_thread_env* env) {
  rv_stripe_state& st = *state;
  const int r = st.read_stripe;
  // Whatever of the stripe released last is still held back goes now: at
  // most one stripe is ever released in part.
  raise_groups(num_groups, env);
  const bool more = st.stripes_started < block_rows;
  uint32_t old = sync->word.load(), now;
  do {
    now = with_stripe_state(old, r, STRIPE_FREE);
    now = (now & ~SYNC_READ_MASK) | uint32_t((r + 1) % num_stripes);
  } while (!sync->word.compare_exchange_weak(old, now));
  st.read_stripe = (r + 1) % num_stripes;
  st.stripes_completed++;
  if (more && !(now & SYNC_TERMINATED)) {
    st.stripes_started++;
    st.release_stage = 0;
    release_stripe(r, rows_per_group > 0 ? first_group : num_groups, env);
  }
}

void rv_decoder::on_terminate(rvu_thread_env* caller) {
  if (sync != nullptr) {
    uint32_t old = sync->word.load(), now;
    do {
      now = (old | SYNC_TERMINATED) & ~SYNC_WAITING;
    } while (!sync->word.compare_exchange_weak(old, now));
    if (old & SYNC_WAITING) rvu_thread_entity::signal_condition(waiter);
    // A thread still scheduling jobs (the background loading's, say) ends
    // the queue's work when it is out.
    if (old & SYNC_SCHEDULING_MASK) return;
  }
  all_done(caller);
}

void rv_decoder::zero_block(uint8_t** lines, int first, int rows, int cols) const {
  if (cols <= 0) return;
  const size_t bytes = size_t(cols) * size_t(sample_bytes());
  for (int i = 0; i < rows; i++)
    std::memset(lines[i] + size_t(first) * size_t(sample_bytes()), 0, bytes);
}

void rv_decoder::dequantise(const int32_t* src, int n, uint8_t* dst) const {
  if (shorts) {
    int16_t* d = reinterpret_cast<int16_t*>(dst);
    if (reversible)
      rv_reversible_values(src, n, 31 - kmax, d);
    else
      rv_fixed16_values(src, n, fixed16_scale, d);
  } else if (reversible) {
    rv_reversible_values(src, n, 31 - kmax, reinterpret_cast<int32_t*>(dst));
  } else {
    rv_float_values(src, n, float_scale, reinterpret_cast<float*>(dst));
  }
}

void rv_decoder::write_block(rv_codeblock_record& rec, uint8_t** lines, int first, int rows,
                             int cols) {
  // The part of the decoded block in the region of interest, in the
  // apparent view: under transposition its columns are the output rows;
  // flips run the rows or columns backwards.
  const bool t = rec.transpose;
  const int iw = rec.cols;
  const int ro = t ? rec.region_x : rec.region_y, co = t ? rec.region_y : rec.region_x;
  const int ah = t ? rec.region_cols : rec.region_rows;
  const int aw = t ? rec.region_rows : rec.region_cols;
  if (ah != rows || aw != cols || rec.num_passes <= 0) zero_block(lines, first, rows, cols);
  if (rec.num_passes <= 0) return;
  const int nr = std::min(ah, rows), nc = std::min(aw, cols);
  if (nr <= 0 || nc <= 0) return;
  block_decoder.decode_block(rec);
  if (kmax < kmax_shifted)
    rv_roi_shift(rec.samples, 4 * ((rec.rows + 3) / 4) * iw, kmax, kmax_shifted - kmax);
  const size_t offset = size_t(first) * size_t(sample_bytes());
  constexpr int kChunk = 256;
  int32_t gathered[kChunk];
  for (int i = 0; i < nr; i++) {
    const int src_i = ro + (rec.vflip ? ah - 1 - i : i);
    uint8_t* dst = lines[i] + offset;
    if (!t && !rec.hflip) {
      dequantise(rec.samples + size_t(src_i) * size_t(iw) + size_t(co), nc, dst);
      continue;
    }
    for (int j0 = 0; j0 < nc; j0 += kChunk) {
      const int n = std::min(kChunk, nc - j0);
      for (int j = 0; j < n; j++) {
        const int src_j = co + (rec.hflip ? aw - 1 - (j0 + j) : j0 + j);
        const size_t r = size_t(t ? src_j : src_i), c = size_t(t ? src_i : src_j);
        gathered[j] = rec.samples[r * size_t(iw) + c];
      }
      dequantise(gathered, n, dst + size_t(j0) * size_t(sample_bytes()));
    }
  }
}

void rv_decoder::run_job(rv_decoder_job& job, rvu_thread_env* env) {
  if (reversible && kmax > 31) precision_error();
  const int r = job.next_row;
  job.next_row += job.num_stripes;
  const int k = r - valid_blocks.pos.y;
  if (k < 0 || k >= valid_blocks.size.y) return;
  const int rows = std::min(row_height(k), stripe_height[job.stripe]);
  // The blocks of the job to open form one run.
  const int c_begin = job.first_col, c_end = job.first_col + job.num_blocks;
  int open_begin = c_end, open_end = c_end;
  if (r >= interest_blocks.pos.y && r - interest_blocks.pos.y < interest_blocks.size.y &&
      !interest_blocks.is_empty()) {
    open_begin = std::max(c_begin, interest_blocks.pos.x);
    open_end = std::min<int64_t>(c_end, int64_t(interest_blocks.pos.x) + interest_blocks.size.x);
    if (open_end < open_begin) open_end = open_begin;
  }
  const int line_end = lead_samples + width;
  int cursor = job.first_sample;
  for (int bx = c_begin; bx < c_end; bx++) {
    const int cols = std::min(col_width(bx - valid_blocks.pos.x), line_end - cursor);
    if (bx >= open_begin && bx < open_end) {
      rv_codeblock_record* rec =
          band.open_block(rvu_coords(r, bx), nullptr, env, open_end - bx, bx == open_begin);
      try {
        write_block(*rec, job.lines, cursor, rows, cols);
      } catch (...) {
        // The block is closed before the error goes on, so that its
        // precinct is given back as usual rather than with the tile.
        rv_abandon_block(*rec, env);
        throw;
      }
      band.close_block(rec, env);
    } else {
      zero_block(job.lines, cursor, rows, cols);
    }
    cursor += std::max(cols, 0);
  }
}

void rv_decoder::pull(rvu_sample_line& line, rvu_thread_env* env) {
  if (line.width <= pull_offset) return;
  if (threaded && env == nullptr) no_env_error();
  if (!ready && !start(env)) layout_error();  // the arena was never finalised
  if (num_stripes == 0) return;
  if (((line.flags & rvu_sample_line::SHORTS) != 0) != shorts) form_error();
  rv_stripe_state& st = *state;
  if (st.lines_available <= 0) {
    if (st.rows_to_come <= 0) return;  // every row was delivered
    if (threaded && loading != nullptr && st.rows_to_announce > 0) {
      // The row the stripe takes once read out.
      st.rows_to_announce--;
      st.rows_announced++;
      rv_announce_rows(loading, 1, env);
    }
    if (!threaded) {
      for (int j = 0; j < jobs_per_stripe; j++) run_job(job(0, j), env);
    } else if (!wait_for_stripe(st.read_stripe, env)) {
      return;  // terminated: nothing more is decoded
    }
    st.lines_available = st.next_stripe_height;
    st.rows_to_come -= st.next_stripe_height;
    st.next_stripe_height = std::min(nominal_size.y, st.rows_to_come);
  }
  uint8_t** table = st.line_table();
  uint8_t*& src = table[st.read_stripe * st.stripe0_height + st.lines_read];
  const int bytes = sample_bytes();
  if (pull_offset == 0 && lead_samples == 0 && (line.flags & rvu_sample_line::EXCHANGEABLE) &&
      line.left == 0 && line.width + int(line.right) == line_width && line.buf != nullptr) {
    std::swap(line.buf, src);
    exchanged = true;
  } else if (line.buf != nullptr) {
    const int n = std::min(width, line.width - pull_offset);
    std::memcpy(line.buf + size_t(pull_offset) * size_t(bytes),
                src + size_t(lead_samples) * size_t(bytes), size_t(n) * size_t(bytes));
  }
  st.lines_read++;
  st.lines_available--;
  if (threaded && rows_per_group > 0 && st.lines_available > 0 &&
      ++st.release_stage % rows_per_group == 0)
    raise_groups(std::min(num_groups, groups_released(sync->word.load()) + 1), env);
  if (st.lines_available == 0) {
    // Exchanges replaced lines of the table: the jobs write into those.
    uint8_t** lines = jobs[st.read_stripe]->lines;
    for (int i = 0; i < st.lines_read; i++)
      lines[i] = table[st.read_stripe * st.stripe0_height + i];
    st.lines_read = 0;
    if (threaded) advance(env);
  }
}

}  // namespace

}  // namespace rv_core_local

namespace rvu_core {

rvu_decoder::rvu_decoder(rvu_subband band, rvu_sample_arena* pool, bool use_shorts,
                         float normalization, int pull_offset, rvu_thread_env* env,
                         void* env_queue, int flags) {
  ifc = new (pool) rv_core_local::rv_decoder(band, pool, use_shorts, normalization, pull_offset, env,
                                      static_cast<rvu_thread_queue*>(env_queue), flags);
}

}  // namespace rvu_core
