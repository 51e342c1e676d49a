// The code-stream handle of the JPEG 2000 engine.
//
// rvu_codestream reaches one code-stream read from a compressed source: the
// creation reads SOC, SIZ and the rest of the main header into the parameter
// tree, and the handle then answers the canvas and component geometry,
// accepts input restrictions and opens tiles.  The handle is one pointer;
// copies share the state, which only destroy releases.  Engine errors leave
// every operation as the int 1, allocation failures as std::bad_alloc.
#pragma once

#include <cstdint>

#include "core/jpeg2000/codestream/rvu_compressed.h"

namespace rv_core_local {
struct rv_stream_state;
struct rv_comment;
struct rv_tile;
}  // namespace rv_core_local

namespace rvu_core {

class rvu_thread_env;
class rvu_quality_limiter;  // never made here: restrictions accept none
class rvu_tile_component;
struct rvu_lifting_step_desc;

// A point or an index pair, vertical first.
struct rvu_coords {
  int y = 0;
  int x = 0;
  rvu_coords() = default;
  rvu_coords(int y, int x) : y(y), x(x) {}
  bool operator==(const rvu_coords& o) const { return y == o.y && x == o.x; }
  bool operator!=(const rvu_coords& o) const { return !(*this == o); }
  void transpose() {
    const int t = y;
    y = x;
    x = t;
  }
  // The view mapping: swap for a transpose, negate for flips.
  void to_view(bool t, bool v, bool h) {
    if (t) transpose();
    if (v) y = -y;
    if (h) x = -x;
  }
  void from_view(bool t, bool v, bool h) {
    if (h) x = -x;
    if (v) y = -y;
    if (t) transpose();
  }
};

// A rectangle: position and size.
struct rvu_dims {
  rvu_coords pos;
  rvu_coords size;
  rvu_dims() = default;
  rvu_dims(rvu_coords p, rvu_coords s) : pos(p), size(s) {}
  bool operator==(const rvu_dims& o) const {
    return pos == o.pos && size == o.size;
  }
  bool operator!=(const rvu_dims& o) const { return !(*this == o); }
  int64_t area() const { return int64_t(size.y) * size.x; }
  bool is_empty() const { return size.y <= 0 || size.x <= 0; }
  // The overlap with `o`; sizes clip at 0.
  void intersect(const rvu_dims& o) {
    const int64_t y0 = pos.y > o.pos.y ? pos.y : o.pos.y;
    const int64_t x0 = pos.x > o.pos.x ? pos.x : o.pos.x;
    int64_t y1 = int64_t(pos.y) + size.y;
    int64_t x1 = int64_t(pos.x) + size.x;
    const int64_t oy1 = int64_t(o.pos.y) + o.size.y;
    const int64_t ox1 = int64_t(o.pos.x) + o.size.x;
    if (oy1 < y1) y1 = oy1;
    if (ox1 < x1) x1 = ox1;
    pos = rvu_coords(int(y0), int(x0));
    size = rvu_coords(y1 > y0 ? int(y1 - y0) : 0, x1 > x0 ? int(x1 - x0) : 0);
  }
  // Whether two non-empty rectangles overlap.
  bool intersects(const rvu_dims& o) const;
  // Inline: every subband, decoder and block set up asks for these.
  void to_view(bool t, bool v, bool h) {
    if (t) {
      pos.transpose();
      size.transpose();
    }
    if (h) pos.x = 1 - size.x - pos.x;
    if (v) pos.y = 1 - size.y - pos.y;
  }
  void from_view(bool t, bool v, bool h) {
    if (h) pos.x = 1 - size.x - pos.x;
    if (v) pos.y = 1 - size.y - pos.y;
    if (t) {
      pos.transpose();
      size.transpose();
    }
  }
};

// Floor division (b > 0) and ceiling division (b > 0).
inline int rv_floor_div(int64_t a, int64_t b) {
  return int(a >= 0 ? a / b : ~(~a / b));
}
inline int rv_ceil_div(int64_t a, int64_t b) {
  return int(a > 0 ? (a - 1) / b + 1 : a / b);
}
// The points of the grid of steps (sy, sx) that lie in `box`, as a box in
// grid units.
inline rvu_dims rv_box_on_grid(const rvu_dims& box, int64_t sy, int64_t sx) {
  const int y0 = rv_ceil_div(box.pos.y, sy), x0 = rv_ceil_div(box.pos.x, sx);
  const int y1 = rv_ceil_div(int64_t(box.pos.y) + box.size.y, sy);
  const int x1 = rv_ceil_div(int64_t(box.pos.x) + box.size.x, sx);
  return rvu_dims(rvu_coords(y0, x0), rvu_coords(y1 - y0, x1 - x0));
}

class rvu_codestream_comment {
 public:
  rvu_codestream_comment() = default;
  explicit rvu_codestream_comment(rv_core_local::rv_comment* r) : rec(r) {}
  bool exists() const { return rec != nullptr; }
  // The text of a text comment; "" for a binary one; null without a record.
  const char* get_text() const;
  // Appends to a writable text comment; false without a record or when the
  // comment is frozen or binary.
  bool put_text(const char* text);
  // The raw bytes of a comment (for text including the terminator).
  int get_data(const uint8_t*& bytes) const;
  rv_core_local::rv_comment* record() const { return rec; }

 private:
  rv_core_local::rv_comment* rec = nullptr;
};

// An open tile.  The handle is valid until close.
class rvu_tile {
 public:
  rvu_tile() = default;
  rvu_tile(rv_core_local::rv_stream_state* cs, int idx) : cs(cs), idx(idx) {}
  bool exists() const { return cs != nullptr; }
  // Closes the tile and clears the handle; a closed handle only warns.
  // With an environment the code-stream's lock is held around the close,
  // or, with `background`, the tile is left for the code-stream's
  // background job to close.
  void close(rvu_thread_env* env = nullptr, bool background = false);
  // The tile's row and column in the tile grid, in the apparent view.
  rvu_coords get_tile_idx();
  // The tile's structure, read up to its last tile-part.
  struct rv_core_local::rv_tile* get_state() const;
  // Tile-component of apparent component c; null when c is out of range or
  // the component is not of interest under the restrictions in force.
  rvu_tile_component access_component(int c);

  // ---- Multi-component transform network ----------------------------------
  // Whether the colour transform is applied: the tile uses it, has three
  // components or more and components 0 to 2 are of interest; when the
  // code-stream's own components are shown (rather than the outputs of the
  // transform network), the first three of them must moreover be
  // components in force.
  bool get_ycc();
  // Stage s, block b (counting blocks with an output in use).  Arrays are
  // filled when given; false (or null) when the stage or block does not
  // exist or is of another kind.  An invalid handle is an engine error.
  bool get_mct_block_info(int stage, int block, int& stage_inputs, int& stage_outputs,
                          int& block_inputs, int& block_outputs, int* input_indices = nullptr,
                          int* output_indices = nullptr, float* irrev_offsets = nullptr,
                          int* rev_offsets = nullptr, int* stage_input_indices = nullptr);
  bool get_mct_matrix_info(int stage, int block, float* coefficients = nullptr);
  bool get_mct_rxform_info(int stage, int block, int* coefficients = nullptr,
                           int* output_positions = nullptr);
  bool get_dependency_info(int stage, int block, bool& reversible,
                           float* irrev_coefficients = nullptr, float* irrev_offsets = nullptr,
                           int* rev_coefficients = nullptr, int* rev_offsets = nullptr,
                           int* output_positions = nullptr);
  const rvu_lifting_step_desc* get_mct_dwt_info(int stage, int block, bool& reversible,
                                                int& num_levels, int& first_comp,
                                                int& comp_limit, int& num_steps,
                                                bool& symmetric, bool& symmetric_extension,
                                                const float*& coefficients,
                                                int* input_positions = nullptr,
                                                int* output_positions = nullptr);

 private:
  // The tile behind an open handle; otherwise clears the handle and raises
  // the invalid-interface error naming `op'.
  struct rv_core_local::rv_tile* checked(const char* op);
  rv_core_local::rv_stream_state* cs = nullptr;
  int idx = -1;
};

// The length indices of a code-stream (rvu_codestream::refused_length_indices).
constexpr int RVU_TLM_INDEX = 1;  // tile-part lengths: TLM segments
constexpr int RVU_PLT_INDEX = 2;  // packet lengths: PLT segments

class rvu_codestream {
 public:
  bool exists() const { return state != nullptr; }
  // Reads the start of the code-stream and its main header.  Any failure
  // throws; the handle then holds the partly built state for destroy.
  // When memory runs out while blocks the sample memory keeps for
  // whole-image planes may hold it, they are given back and the
  // code-stream read once more, from where the source stood (a source
  // that can seek).
  void create(rvu_compressed_source* source, rvu_thread_env* env = nullptr);
  void destroy();
  // After a failure: whether it was that the code-stream's length indices
  // were refused: its tile-part length indices (TLM segments) refused, or
  // disagreeing with the tile-parts they list or leaving some out, or the
  // packet lengths of a tile's PLT segments refused (out of their Zplt
  // order, too few, malformed, not fit to place its precincts, or
  // disagreeing with the packets found where they place them: their
  // lengths, their SOP markers, the tile-part bodies they add up to; any
  // error reading such packets counts).  Such a code-stream is read again
  // from a source that cannot seek (rvu_sequential_source), which leaves
  // the indices unused.  The first tile read (open_tile) checks the
  // tile-parts that the TLM segments list for every tile of the region in
  // force against their SOT marker segments, so that the failure comes
  // then, before any tile data is read; reading tiles checks them again.
  // PLT segments are read with the tile-part headers they stand in.
  bool needs_reading_without_seeking() const;
  // Which of them: RVU_TLM_INDEX, RVU_PLT_INDEX or both; 0 for none.
  int refused_length_indices() const;

  // ---- Geometry (in the view geometry) ------------------------------------
  int get_component_count(bool want_output = true);
  int get_precision(int comp, bool want_output = true);
  bool is_signed_component(int comp, bool want_output = true);
  int get_fewest_levels();
  bool can_flip(bool check_current = true);
  void get_dims(int comp, rvu_dims& dims, bool want_output = true);
  void map_region(int comp, rvu_dims region, rvu_dims& result,
                  bool want_output = true);
  void get_sampling(int comp, rvu_coords& sampling, bool want_output = true);
  void get_relative_offset(int comp, int ref_comp, double scale_y,
                           double scale_x, rvu_coords& offset,
                           bool want_output = true);
  void get_tile_range(rvu_dims& indices);
  void get_tile_region(rvu_coords idx, int comp, rvu_dims& dims,
                       bool want_output = true);
  int get_profile();
  int get_num_tiles_across();
  int get_num_tiles_down();

  // ---- Input restrictions --------------------------------------------------
  // Range form: components [first, first + limit) (limit 0: all from first).
  // Access mode 0 restricts output components, 1 code-stream components.
  void apply_input_restrictions(int first_comp, int comp_limit,
                                int discard_levels, int max_layers,
                                const rvu_dims* region, int access_mode = 0,
                                rvu_thread_env* env = nullptr,
                                const rvu_quality_limiter* limiter = nullptr);
  // List form: the listed components, in the order given.
  void apply_input_restrictions(int num_comps, const int* comps,
                                int discard_levels, int max_layers,
                                const rvu_dims* region, int access_mode = 0,
                                rvu_thread_env* env = nullptr,
                                const rvu_quality_limiter* limiter = nullptr);

  // ---- Tiles --------------------------------------------------------------
  // Opens a tile (index in the view) and reads its data; a tile outside the
  // region, or one already closed, is an engine error.
  rvu_tile open_tile(rvu_coords idx, rvu_thread_env* env = nullptr);

  // ---- Comments -----------------------------------------------------------
  // The comment after `prev` (the first one for an empty handle).
  rvu_codestream_comment get_comment(rvu_codestream_comment prev);
  // A new writable comment at the end of the list.
  rvu_codestream_comment add_comment();

  // ---- Output -------------------------------------------------------------
  // Only a code-stream with a generation state (rv_output_state) writes;
  // on any other these do nothing and return false or 0.
  // Writes what can be written of the layers below `max_layers`; true when
  // the whole code-stream has been written.
  bool generate_codestream(int max_layers);
  // Sizes `num_layer_specs` layers and writes what is ready: by the given
  // slope thresholds (when non-null and, with byte targets also given, the
  // first is non-zero), else to meet the cumulative byte targets.  On
  // return the arrays hold the sizes and the thresholds used.
  bool flush(int64_t* layer_bytes, int num_layer_specs, uint16_t* layer_thresholds = nullptr,
             bool trim_to_rate = true, bool record_in_comseg = false);
  // Writes transcoded blocks with their own layers, emptying the last ones
  // as far as needed to stay within `max_bytes` (0: no limit); returns the
  // non-empty layers.
  int trans_out(int64_t max_bytes = 0, int64_t* layer_lengths = nullptr, int num_layer_specs = 0,
                bool record_in_comseg = false);

  rv_core_local::rv_stream_state* get_state() const { return state; }

 private:
  void create_once(rvu_compressed_source* source, rvu_thread_env* env);

  rv_core_local::rv_stream_state* state = nullptr;
};

}  // namespace rvu_core
