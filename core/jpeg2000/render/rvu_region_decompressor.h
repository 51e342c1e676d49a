// Renders a rectangular region of a code-stream into caller buffers,
// channel by channel, a few lines per call.
//
// `start` installs a region (channel mapping, resolution and quality
// limits, rational expansion), each `process` call decodes up to about a
// suggested number of samples and reports the new rectangle it filled and
// what is still incomplete, and `finish` ends the region.  Tiles are taken
// a bank at a time: a bank is every tile of one row of tiles that the
// region needs, so the kernels read across the tiles' vertical edges.  The
// channels' lines (the vertical queues, box-car sums) carry over from one
// bank to the next for the whole region, each component followed by its
// own rows: a bank makes the rows whose kernels its rows and the lines
// carried into it cover, and before it closes its channels take the rest
// of its rows ahead (all they will read of a component whose rows end
// there).  A bank may hold no row of a component sampled more coarsely.
// The queues are planned from the rows of tiles when the region starts, as
// deep as the components' rows lie apart.  Only each component's first and
// last rows in the region repeat.  The form of a channel's lines (16-bit
// fixed point, 32-bit integers or floats) is the image's, set by the main
// header's coding, the mapping and the scale, whatever the tiles of the
// region's first rows code or hold (a component that a multi-component
// transform network makes takes the forms of the first bank's tiles).  A
// row is reported done only once every channel wrote it; rows that cannot
// be made fail the region.  The component lines of a bank come from one
// sample arena, set up anew for each bank; the channels' lines from
// another, set up once per region.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rv_cells.h"
#include "core/jpeg2000/render/rvu_resampling.h"

namespace rvu_core {
class rvu_multi_synthesis;
class rvu_thread_env;
}  // namespace rvu_core

namespace rvu_supp {

class rvu_region_decompressor {
 public:
  rvu_region_decompressor();
  virtual ~rvu_region_decompressor();
  rvu_region_decompressor(const rvu_region_decompressor&) = delete;
  rvu_region_decompressor& operator=(const rvu_region_decompressor&) = delete;

  // Engine errors and allocation failures inside become false, and the
  // region is ended there and then: the false is the failure's report (a
  // `finish` after it has nothing left to report; with a thread
  // environment the group keeps the code).  Starting while a region is
  // installed raises an error out of this call.  The sample memory's kept
  // blocks, of no use to a rendering, go back to the system first.
  bool start(rvu_core::rvu_codestream codestream, rvu_channel_mapping* mapping,
             int single_component, int discard_levels, int max_layers,
             rvu_core::rvu_dims region, rvu_core::rvu_coords expand_numerator,
             rvu_core::rvu_coords expand_denominator, bool precise = false,
             int access_mode = 0, bool fastest = false,
             rvu_core::rvu_thread_env* env = nullptr, void* env_queue = nullptr);

  // 8-bit form: one buffer per channel (null buffers are skipped).  True
  // while more of the region remains.
  bool process(uint8_t** channel_bufs, bool expand_monochrome, int pixel_gap,
               rvu_core::rvu_coords buffer_origin, int row_gap, int suggested_increment,
               int max_region_pixels, rvu_core::rvu_dims& incomplete_region,
               rvu_core::rvu_dims& new_region, int precision_bits = 8,
               bool measure_row_gap_in_pixels = true);

  // False when processing failed; the code is written through the pointer.
  bool finish(int* failure_code = nullptr, bool wait = true);
  // The code of the failure that made the last `start` return false (the
  // thrown integer, or RVU_MEMORY_EXCEPTION when memory ran out); 0 after
  // a `start` that succeeded.
  int get_start_failure() const { return start_failure; }

  // The whole image on the rendering canvas for the expansion given.  An
  // image whose rows or columns there would lie outside the range of 32-bit
  // coordinates raises an engine error.
  rvu_core::rvu_dims get_rendered_image_dims(rvu_core::rvu_codestream codestream,
                                             rvu_channel_mapping* mapping,
                                             int single_component, int discard_levels,
                                             rvu_core::rvu_coords expand_numerator,
                                             rvu_core::rvu_coords expand_denominator,
                                             int access_mode = 0);

  // Settings.
  float max_overshoot = 0.4f;
  float zero_overshoot_threshold = 2.0f;

  struct component_rec;
  struct channel_rec;
  struct bank;

 private:
  struct descriptor {
    uint8_t* buf;
    int channel;
    uint8_t* at;  // the next row's first sample
  };
  bool general_process(int pixel_gap, rvu_core::rvu_coords origin, int row_gap,
                       int suggested_increment, int max_region_pixels,
                       rvu_core::rvu_dims& incomplete, rvu_core::rvu_dims& new_region,
                       int precision);
  // Builds the next bank for the incomplete region: false when its tiles
  // cannot be rendered (fewer levels than discarded, or no flipping); the
  // bank may come out with no tiles.
  bool build_bank(const rvu_core::rvu_dims& incomplete);
  void setup_bank(const rvu_core::rvu_dims& incomplete);
  // The channels' lines for the region, set up with its first bank.
  void start_lines();
  // The first rendering row from `top` on that a bank cannot make when
  // each component's rows end at `ends` (by component record), or the
  // current bank.
  int64_t stop_after(const std::vector<int64_t>& ends, int64_t top) const;
  int64_t bank_stop(int64_t top) const;
  // The component's channels take its row in hand as far as they read it.
  void feed(component_rec* c);
  // Moves the component on to its next row (peers read at another pace
  // first take theirs).
  void step(component_rec* c);
  // Ends the bank: drained into the channels' lines when more banks follow
  // for the incomplete region, then closed.
  void end_bank(const rvu_core::rvu_dims& incomplete);
  void drain_bank();
  // The canvas area the channels read for `region` (rendering grid), with
  // room for the resampling kernels.
  rvu_core::rvu_dims needed_for(const rvu_core::rvu_dims& region);
  void close_bank();
  // Makes every channel's output line for the bank's next row.
  void render_row();
  void fail(int code);
  // The flags of the tiles' component synthesis.
  int synthesis_flags() const { return (precise ? 1 : 0) | (fastest ? 2 : 0); }

  rvu_core::rvu_codestream codestream;
  rvu_core::rvu_thread_env* env = nullptr;  // given to `start`, or null
  void* env_queue = nullptr;
  bool precise = false, fastest = false;
  int discard_levels = 0, max_layers = 0;
  const jp2_colour_converter* converter = nullptr;
  bool failed = false;
  int error_code = 0;
  int start_failure = 0;
  bool installed = false;
  rvu_core::rvu_dims full_region;
  rvu_core::rvu_dims started_region;  // the region given to `start`
  rvu_core::rvu_dims needed_region;  // on the canvas
  std::vector<int> used;             // components read, in index order
  rvu_core::rvu_dims valid_tiles;
  rvu_core::rvu_coords next_tile{0, 0};  // relative to valid_tiles
  rvu_core::rvu_coords exp_num{1, 1}, exp_den{1, 1};
  int colour_channels = 0;
  std::vector<component_rec*> components;
  std::vector<channel_rec*> channels;
  bank* current = nullptr;
  std::vector<descriptor> descriptors;
  rvu_core::rvu_sample_arena arena;        // the bank's component lines
  rvu_core::rvu_sample_arena lines_arena;  // the channels' lines
  // What the last bank left to the next: its columns and the next
  // rendering row (and each component's end of rows); set while its lines
  // carry over.
  bool lines_started = false;  // the region's channel lines are set up
  bool lines_carried = false;
  int carried_next_row = 0;
  rvu_core::rvu_dims carried_columns;
};

}  // namespace rvu_supp
