// Internal state of a code-stream read by the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/jpeg2000/common/rv_cells.h"
#include "core/jpeg2000/codestream/rv_input.h"
#include "core/jpeg2000/codestream/rv_markers.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/params/siz_params.h"

namespace rv_core_local {

using rvu_core::rvu_coords;
using rvu_core::rvu_dims;

constexpr int RV_MAX_COMPONENTS = 16384;
constexpr int RV_MAX_TILES = 65535;

// Status bits of a tile slot.
constexpr int RV_TILE_CLOSED_FOR_GOOD = 0x2;
constexpr int RV_TILE_CLOSE_PENDING = 0x20;
// Queued for closing by the background job (set with 0x20).
constexpr int RV_TILE_CLOSE_QUEUED = 0x40;
// Queued for opening by the background job.
constexpr int RV_TILE_OPEN_QUEUED = 0x10 | 0x80;

struct rv_tile;
struct rv_precinct;
class rv_vertical_schedule;

// The vertical lifting schedules recorded for the line syntheses of a
// code-stream's tiles (rv_dwt_synthesis.h), one per shape of node and
// shared by every node of that shape, newest last; the syntheses' set-up
// looks them up and adds to them under the lock.
struct rv_schedule_store {
  std::mutex lock;
  std::vector<std::shared_ptr<const rv_vertical_schedule>> kept;
};
struct rv_packet_record;
// A tile slot's object for a tile outside the region: never opened.
rv_tile* const RV_EMPTY_TILE = reinterpret_cast<rv_tile*>(~uintptr_t(0));

// Start and length of one tile-part in the source.
struct rv_tile_part_node {
  int pos;
  // As the index gives it (Ptlm, or Psot when met in sequence); -1 for the
  // entry whose illegal length stopped the index.
  int len;
  rv_tile_part_node* next;
};

struct rv_tile_slot {
  rv_tile_part_node* tpart_head;
  rv_tile_part_node* tpart_tail;
  rv_tile* tile;  // null until first opened; RV_EMPTY_TILE outside the region
  int status;
  int tparts_seen;      // tile-parts met so far
  int64_t last_tpart_pos;  // start of the last tile-part read + 1 (0: none)
  int tpart_used;          // nodes of the tile-part list already sought
  bool met;                // the SOT marker segment of a tile-part of it has been read
  // The SOT marker segment of its first tile-part, where the TLM segments
  // put it, lies beyond the end of the data: the tile has no data.
  bool cut_off;
  // That of a later tile-part, where the TLM segments put it, lies beyond
  // the end of the data: the tile is incomplete.
  bool tparts_cut;
  // Every packet of the tile has been read (or placed by its PLT segments).
  bool complete;
  // Its tile-parts the TLM segments list have been checked against their
  // SOT marker segments (rv_stream_state::check_tile_part_index).
  bool tparts_checked;
};

struct rv_component_record {
  rvu_coords sampling;
  float reg_x, reg_y;  // registration offsets (CRG)
  int precision;
  bool is_signed;
  uint8_t hor_splits[33];   // [l]: horizontal splits in the first l levels
  uint8_t vert_splits[33];  // the same vertically
  int apparent_idx;         // position in the apparent list, or -1
  rv_component_record* apparent;  // record shown at this apparent position
  float weight;
  uint32_t type_flags;
};

struct rv_output_component_record {
  int precision;
  bool is_signed;
  rv_component_record* source;
  int apparent_idx;  // position in the apparent output list, or -1
  int real_idx;      // for apparent position i: the output shown there
  float weight;
  uint32_t type_flags;
  bool no_single_registration;
};

struct rv_comment {
  bool frozen;
  bool is_text;
  bool is_binary;
  int capacity;
  int length;  // for text including one terminating zero
  uint8_t* bytes;
  rv_comment* next;
};

class rv_tile_part_index;
struct rv_transform_stage;
class rv_cs_thread_context;
struct rv_slope_stats;
struct rv_deferred_precinct;

class rv_output_state;

struct rv_stream_state {
  rv_stream_state() = default;
  rv_stream_state(const rv_stream_state&) = delete;
  rv_stream_state& operator=(const rv_stream_state&) = delete;
  ~rv_stream_state();

  rv_compressed_input* in = nullptr;
  rv_cell_pool* pool = nullptr;
  rv_cell_user* users = nullptr;  // 33: entry 0 for the caller's thread
  rvu_core::siz_params* siz = nullptr;
  rv_marker_reader* marker = nullptr;
  rv_packed_header_store* ppm = nullptr;
  rv_tile_part_index* tpart_index = nullptr;
  rv_transform_stage* stages = nullptr;  // the main header's transform
  // Generation state of a code-stream written (built by its owner; nothing
  // in the system opens one), else null.
  rv_output_state* output_state = nullptr;

  int profile = 0;
  int num_components = 0;
  int num_apparent_components = 0;
  int num_output_components = 0;
  int num_apparent_output_components = 0;
  int component_access_mode = 0;
  bool transform_present = false;
  rvu_dims canvas;
  rvu_coords tile_origin, tile_size;
  int tile_rows = 0, tile_cols = 0;
  rvu_dims valid_tiles;  // first row and column, rows and columns
  rv_tile_slot* slots = nullptr;
  rv_component_record* comps = nullptr;
  rv_output_component_record* out_comps = nullptr;
  int* apparent_outputs = nullptr;  // apparent position -> output index
  rvu_dims region;
  int discard_levels = 0;
  int max_layers = 0xFFFF;
  int fewest_levels = 100;
  rv_comment* first_comment = nullptr;
  rv_comment* last_comment = nullptr;
  bool cached_source = false;
  bool memory_input = false;
  bool tiles_accessed = false;
  bool finalized = false;
  bool version_comment = false;
  bool transpose = false, vflip = false, hflip = false;
  bool flip_blocked = false;
  bool persistent = false;  // closed tiles keep their data and can be reopened
  bool keep_tiles = false;   // closed tiles are not released before the end
  bool resilient = false;
  bool expect_sop = false;  // resilient: every packet is expected to carry SOP
  bool fussy = false;
  // Packets outside the restrictions (discarded resolutions, layers beyond
  // the maximum) are read without counting against the input's limit.
  bool byte_limit_sim = false;
  // Tiles built while this is set (over a source read in place) keep their
  // code-block bodies as offsets into the source's memory.
  bool address_mode = false;
  // Coding passes dropped from code-blocks, in 1/256 pass units; higher
  // resolutions lose more (rv_passes_to_drop).
  int block_truncation = 0;
  bool tlm_seen = false;
  // The TLM segments were refused, or disagree with the code-stream they
  // index: the code-stream must be read again without seeking (the
  // segments then go unused).
  bool tlm_contradicted = false;
  // A tile's PLT segments were refused (rv_refusing_plt): the code-stream
  // must be read again without seeking, where they go unused.  Set on
  // whichever thread reads the tile-part.
  std::atomic<bool> plt_refused{false};
  // The code-stream was found cut short and it was said
  // (rv_note_cut_short).
  bool cut_noted = false;
  // The tile-part lists have been checked for the tiles of this region,
  // and what follows the last tile-part listed.
  rvu_dims tparts_checked_for;
  bool tlm_end_checked = false;
  int num_open_tiles = 0;

  // The block record of rvu_subband::open_block, made on first use.
  struct rv_codeblock_record* block_record = nullptr;
  // With a thread environment: one record per thread of its group (by the
  // thread's index), made on first use.
  struct rv_codeblock_record* thread_block_records[32] = {};
  // Set up only when a thread environment is handed in (rv_bind_env).
  rv_cs_thread_context* thread_context = nullptr;
  rv_slope_stats* slope_stats = nullptr;  // main statistics (output only)
  // Precincts whose release waits for a thread holding lock 0.
  std::atomic<rv_deferred_precinct*> deferred_precincts{nullptr};

  // Tiles done with whose structures can serve another typical tile.
  rv_tile* recycled = nullptr;
  // Precincts given back (their bands and code-block trees keep their
  // storage), to be made again for the next precincts opened; taken and
  // given back where the precincts' slots change, under the same rules
  // (rv_tile_cache.cpp bounds their number).
  std::vector<rv_precinct*> spare_precincts;
  rv_schedule_store schedules;
  // Persistent code-streams read by random access: closed tiles kept with
  // their data, oldest first, released (to be read again when opened) while
  // the pool's units and groups in use pass its cache threshold.  A tile
  // outside the region of interest goes first.
  rv_tile* inactive_head = nullptr;
  rv_tile* inactive_tail = nullptr;
  rv_tile* early_release = nullptr;
  int loading_tile = -1;  // tile being read for open_tile: never released

  // Sequential reading of tile-parts.
  rv_tile* current_tile = nullptr;
  int64_t next_sot = 0;  // start of the next SOT; 0 none pending, -1 end
  // Every tile present was finished when the data ended (rv_read_step),
  // until a tile-part is read or a tile made: opening the remaining tiles
  // of a stream that stops early then costs no pass over all the tiles.
  bool finished_at_end = false;
  // Tiles reached through TLM segments are read by seeking: where reading
  // in sequence goes on (as rv_packet_reading's save_sequence gives it)
  // while the input is elsewhere.
  bool away_from_sequence = false;
  int64_t sequence_resume = 0;
  int tparts_seen = 0;
  // Tile-parts found ahead of reading in sequence by their SOT marker
  // segments alone (a tile's later tile-parts, for the count of its PLT
  // lengths), from `ahead_from` on (-1 before a look ahead): by tile, the
  // position and Psot of each, in the order of the code-stream; where the
  // next one lies (-1 when no more are to be found); whether the look ahead
  // ended at the code-stream's end (else at the end of the data, or at
  // bytes no SOT marker starts).
  std::unordered_map<int, std::vector<std::pair<int64_t, int64_t>>> tparts_ahead;
  int64_t ahead_from = -1;
  int64_t ahead_next = -1;
  bool ahead_to_end = false;
  // Tile-parts met, for statistics: tile, TPsot, Psot, header bytes.
  struct tpart_record {
    int tile, tpart, psot, header_bytes;
    int64_t pos;  // of its SOT marker
  };
  std::vector<tpart_record> tparts;
  // Called for every packet read (tests and tools); may be null.
  void (*packet_hook)(void* ctx, int tile, const rv_packet_record& rec) = nullptr;
  void* packet_hook_ctx = nullptr;

  // The tiles the region meets: first row and column, rows and columns.
  rvu_dims region_tiles() const;
  // Tiles are reached by seeking to the tile-part starts of TLM segments.
  bool tlm_seeking() const;
  // Every tile's data can be read again on demand: a caching source, or
  // TLM segments giving the start of every tile-part.
  bool random_access() const;

  void build_structure();
  void read_main_header();
  // Checks the tile-parts the TLM segments list for the tiles of the
  // region against their SOT marker segments (each tile once), and what
  // follows the last tile-part listed (rv_tile_part_index.cpp).  A tile
  // outside the region is never read and cannot change what is decoded.
  void check_tile_part_index();
  void finalize_structure();
  void set_up_output_components();
  // Builds the main header's transform stages and takes the output
  // components' precision, signedness and source from the last stage.
  void build_transform_stages();
  // The record at an apparent position, or null for an invalid index.
  rv_component_record* lookup(int comp, bool want_output);
  rv_output_component_record* lookup_output(int comp, bool want_output);
  rvu_coords scaled_sampling(const rv_component_record* c) const;
  rv_comment* append_comment();
};

// Tile-part starts from the TLM segments of the main header.
class rv_tile_part_index {
 public:
  rv_tile_part_index() = default;
  rv_tile_part_index(const rv_tile_part_index&) = delete;
  rv_tile_part_index& operator=(const rv_tile_part_index&) = delete;
  ~rv_tile_part_index() { clear(); }

  void add_segment(const rv_marker_reader& reader);
  // Turns the stored segments into per-tile lists, the first tile-part
  // starting at `first_pos`.
  void build(int first_pos, int num_tiles, rv_tile_slot* slots);
  void append(rv_tile_slot* slot, int pos, int len);
  void clear();
  bool is_built() const { return built; }
  // Built from TLM segments that all held usable lengths: every tile-part
  // of the code-stream is in the lists.
  bool is_complete() const { return built && complete; }
  // The lists put a tile-part beyond the end of the data (the code-stream
  // was cut short): they hold more than the code-stream, and what they do
  // not lead to is looked for in sequence.
  void mark_incomplete() { complete = false; }
  // Built from at least one TLM segment.
  bool has_segments() const { return from_segments; }
  // Built from TLM segments that all held usable lengths, whether or not
  // the data hold every tile-part they list: each tile's tile-parts are
  // all in its list.
  bool lists_all() const { return built && !stopped; }
  // One past the last tile-part the built lists give.
  int64_t get_end() const { return end; }

 private:
  struct segment {
    segment* next;
    int z;
    int length;
    uint8_t* bytes;
  };
  segment* segments = nullptr;
  struct node_block;
  node_block* blocks = nullptr;
  rv_tile_part_node* free_nodes = nullptr;
  bool built = false;
  bool complete = false;
  bool stopped = false;
  bool from_segments = false;
  int64_t end = 0;
};

// The TLM segments disagree with the code-stream they index (they describe
// another one: edited or damaged since they were written): the code-stream
// is marked to be read again without seeking, where it is read whole in
// sequence, and the engine's error ends the operation; `say` writes what
// was found.
template <typename Say>
[[noreturn]] void rv_tlm_disagrees(rv_stream_state* cs, Say say) {
  cs->tlm_contradicted = true;
  {
    rvu_core::rvu_error e(rvu_core::RVU_CORE_ERROR);
    e << "The TLM marker segments of the main header do not agree with the "
         "code-stream: ";
    say(e);
    e << "  To process this code-stream, you will have to open it again, with "
         "file seeking disabled.";
  }
  rv_error_ended();
}

// Checks the SOT marker segment found where the TLM segments put tile-part
// `k` of tile `t` (entry `node`): its tile (Isot), its place among the
// tile's tile-parts (TPsot) and its length (Psot, when the entry's is
// known; 0, running to the end of the code-stream, only for the last
// tile-part listed) must be the entry's, else rv_tlm_disagrees.
void rv_check_tile_part_entry(rv_stream_state* cs, int t, int k, const rv_tile_part_node* node,
                              int isot, int64_t psot, int tpsot);

// Runs `step`, a step of a tile's precinct length index (its PLT segments
// taken in, or a precinct's address taken out): an engine error it raises
// refuses the PLT segments, and marks the code-stream to be read again
// without seeking, where they go unused (as reading in sequence from the
// start would read it); the error goes on.
template <typename Step>
auto rv_refusing_plt(rv_stream_state* cs, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (int) {
    cs->plt_refused.store(true, std::memory_order_relaxed);
    throw;
  }
}

// A tile's PLT segments disagree with the code-stream where they place its
// packets (edited or damaged since they were written): they are refused as
// rv_refusing_plt refuses them, and the engine's error ends the operation;
// `say` writes what was found.
template <typename Say>
[[noreturn]] void rv_plt_disagrees(rv_stream_state* cs, Say say) {
  cs->plt_refused.store(true, std::memory_order_relaxed);
  {
    rvu_core::rvu_error e(rvu_core::RVU_CORE_ERROR);
    e << "The PLT marker segments of a tile-part header do not agree with the "
         "code-stream: ";
    say(e);
    e << "  To process this code-stream, you will have to open it again, with "
         "file seeking disabled.";
  }
  rv_error_ended();
}

// The data have ended where the code-stream goes on (no EOC marker met):
// inside tile `within` (a packet or a tile-part header it was reading; -1
// when the data ended between tile-parts), or with tiles of the region
// left incomplete (met, with tile-parts beyond the end: packets of theirs
// are missing) or never met.  One warning says that the code-stream is
// cut short and names the tile the data end in, the tiles of the region
// left incomplete and those that got no data; nothing when nothing the
// region needs is missing (a code-stream whose tiles are all whole, only
// its EOC marker lacking), and then a later end found inside a tile is
// still said.  Reading goes on as far as the data go.
void rv_note_cut_short(rv_stream_state* cs, int within);

inline bool rv_stream_state::tlm_seeking() const {
  return tpart_index != nullptr && tpart_index->is_built() && tpart_index->has_segments();
}

inline bool rv_stream_state::random_access() const {
  return cached_source || (tlm_seeking() && tpart_index->is_complete());
}

}  // namespace rv_core_local
