// Precinct lengths from the PLT segments of a tile's tile-part headers.
//
// The packet lengths of each precinct (its packets are consecutive in the
// orders where all of a precinct's layers follow each other) are summed into
// one total per precinct, kept in the PLT number form (7-bit groups, most
// significant first, bit 7 set on all but the last byte) in a chain of
// cells that are given back as they are consumed.  The totals turn into the
// source positions where each precinct's data starts.  Code-streams whose
// packet order or parameters make the totals unreliable switch the index
// off (or, once addresses were handed out, end with an error).
#pragma once

#include <cstdint>

#include "core/jpeg2000/common/rv_cells.h"
#include "core/jpeg2000/codestream/rv_markers.h"
#include "core/jpeg2000/params/rvu_params.h"

namespace rv_core_local {

class rv_precinct_length_index {
 public:
  rv_precinct_length_index() = default;
  rv_precinct_length_index(const rv_precinct_length_index&) = delete;
  rv_precinct_length_index& operator=(const rv_precinct_length_index&) = delete;
  ~rv_precinct_length_index() { release(); }

  // Switches indexing on with the cells of `user`.
  void init(rv_cell_user* cell_user) { user = cell_user; }
  bool is_on() const { return user != nullptr; }
  // A PLT segment of the current tile-part header; `cod` and `poc` are the
  // tile's parameter objects (`poc` may be null).
  void add_plt_segment(const rv_marker_reader& m, rvu_core::rvu_params* cod,
                       rvu_core::rvu_params* poc) {
    add_plt_segment(m.get_bytes(), m.get_length(), cod, poc);
  }
  void add_plt_segment(const uint8_t* bytes, int length, rvu_core::rvu_params* cod,
                       rvu_core::rvu_params* poc);
  // A tile-part's body: its start, its length and whether it runs to the end
  // of the code-stream (`no_limit`).
  void start_tile_part(int64_t start, int64_t length, rvu_core::rvu_params* cod,
                       rvu_core::rvu_params* poc, bool packed, bool no_limit);
  // The source position of the next precinct's first packet; 0 with the
  // index off, -1 when the tile-part's precincts are used up.
  int64_t next_precinct_address();
  // The bytes of the precinct whose address was given last.
  int64_t last_total() const { return last; }
  // Gives every cell back and switches indexing off for good.
  void release();
  // Gives every cell back and starts afresh with the cells of `cell_user`
  // (a tile's index serving another tile).
  void restart(rv_cell_user* cell_user);
  int stored_precincts() const { return stored; }
  // Packet lengths its PLT segments have given so far, over the tile's
  // tile-parts.
  int64_t lengths_given() const { return given; }
  // Whether the tile's packet count has been checked against its PLT
  // segments (rv_tile::check_plt_count), and marks it so.
  bool count_checked() const { return counted; }
  void set_count_checked() { counted = true; }
  // Bytes of the current tile-part body that no precinct total placed; 0
  // for a tile-part that runs to the end of the code-stream.
  int64_t unplaced_bytes() const { return no_limit ? 0 : bytes_left; }

 private:
  void store_total(int64_t v);
  int64_t take_total();

  rv_cell_user* user = nullptr;
  rv_cell* read_cell = nullptr;
  int read_pos = 0;
  rv_cell* write_cell = nullptr;
  int write_pos = 0;
  int stored = 0;
  int64_t next_address = 0;
  int64_t bytes_left = 0;
  bool no_limit = false;
  int layers = 0;
  int expected_z = 0;
  int64_t sum = 0;
  int packets_left = 0;
  bool used = false;
  int64_t last = 0;
  int64_t given = 0;
  bool counted = false;
};

}  // namespace rv_core_local
