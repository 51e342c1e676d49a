// Creation and destruction of a code-stream read from a compressed source:
// SOC and SIZ, the static structure, the main header and its comments.
#include <cstring>
#include <memory>
#include <new>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/poc_params.h"
#include "core/jpeg2000/params/qcd_params.h"
#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/codestream/rv_cs_thread_context.h"
#include "core/jpeg2000/common/rv_sample_memory.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rv_transform_stages.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/params/rvu_atk_params.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/params/rvu_mct_params.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

// Does not return, so the checks that call it can go on as if their condition held.
[[noreturn]] void core_error(const char* text) { rv_param_error(text); }

void core_warning(const char* text) {
  rvu_warning w(RVU_CORE_WARNING);
  w << text;
}

// Creates a parameter class and links it into the tree; a class that fails
// while being linked is deleted and the error passes on.
template <typename T>
void link_cluster(siz_params* siz, int tiles, int comps) {
  std::unique_ptr<T> p(new T);
  p->link(siz, -1, -1, tiles, comps);
  p.release();
}

}  // namespace

// The order matters: tiles and blocks return their cells to a user, users belong to the pool, and
// so these go last. It also runs on a state whose creation broke off half way, hence the null
// tests where a pointer is followed.
rv_stream_state::~rv_stream_state() {
  rv_flush_deferred_releases(this);
  if (thread_context != nullptr) {
    rv_unbind_env(this, nullptr);
    rv_flush_deferred_releases(this);
  }
  rv_destroy_tiles(this);  // tiles give their cells back to user 0
  for (rv_precinct* p : spare_precincts) delete p;
  delete block_record;
  for (rv_codeblock_record* r : thread_block_records) delete r;
  delete[] comps;
  delete[] out_comps;
  delete[] apparent_outputs;
  delete[] slots;
  delete in;
  // The clusters linked in build_structure are freed with it and must not be deleted separately.
  delete siz;  // the root's destructor frees the whole tree
  delete marker;
  delete ppm;
  delete tpart_index;
  rv_free_stages(stages);
  while (first_comment != nullptr) {
    rv_comment* c = first_comment;
    first_comment = c->next;
    delete[] c->bytes;
    delete c;
  }
  delete slope_stats;
  if (users != nullptr) {
    // 33 matches the array made in build_structure. `users` is still null if creation failed
    // before that point.
    for (int i = 0; i < 33; i++) users[i].detach();
    delete[] users;
  }
  if (pool != nullptr) pool->release();
}

// Adds at the end, so comments keep their order in the code-stream. The record belongs to the
// state, and handles to it are valid only as long as the state lives.
rv_comment* rv_stream_state::append_comment() {
  rv_comment* c = new rv_comment();
  if (last_comment == nullptr)
    first_comment = c;
  else
    last_comment->next = c;
  last_comment = c;
  return c;
}

// Turns the SIZ values into canvas, tile grid and component records, then links the parameter
// classes, sets up the cells and reads the main header. The checks run before the arrays they size
// are allocated, and the main header comes after the classes that take its segments.
void rv_stream_state::build_structure() {
  finalized = false;
  siz->finalize(true);
  int v[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // size, origin, tiles, tile origin
  {
    const char* names[4] = {"Ssize", "Sorigin", "Stiles", "Stile_origin"};
    bool ok = siz->get_int("Sprofile", 0, 0, profile) &&
              siz->get_int("Scomponents", 0, 0, num_components);
    // Index d is 0 for vertical and 1 for horizontal, so the horizontal tile size (i = 2, d = 1)
    // lands in v[5].
    for (int i = 0; ok && i < 4; i++)
      for (int d = 0; ok && d < 2; d++)
        ok = siz->get_int(names[i], 0, d, v[2 * i + d]);
  }
  for (int x : v)
    if (x < 0)
      core_error(
          "One or more 32-bit fields within the SIZ marker segment is greater "
          "than or equal to 2^31.  This is legal, but this version of Ruvello "
          "expects all codestream dimensions (including tile dimensions) to "
          "be positive, when interpreted as 32-bit signed integers.  If this "
          "proves to be a practical limitation, the restriction may be "
          "removed in the future.");
  canvas.pos = rvu_coords(v[2], v[3]);
  // "Ssize" is the far corner on the canvas and not an extent: a far edge of 1000 with an origin
  // of 100 leaves 900.
  canvas.size = rvu_coords(v[0] - v[2], v[1] - v[3]);
  tile_size = rvu_coords(v[4], v[5]);
  tile_origin = rvu_coords(v[6], v[7]);
  // The image origin must lie inside the first tile. The sums are made in 64 bits because origin
  // plus tile size can pass the range of int.
  if (canvas.size.y < 1 || canvas.size.x < 1 || canvas.pos.y < tile_origin.y ||
      canvas.pos.x < tile_origin.x ||
      int64_t(canvas.pos.y) >= int64_t(tile_origin.y) + tile_size.y ||
      int64_t(canvas.pos.x) >= int64_t(tile_origin.x) + tile_size.x)
    core_error(
        "Illegal canvas coordinates: the first tile is required to have a "
        "non-empty intersection with the image on the high resolution grid.");
  if (num_components > RV_MAX_COMPONENTS)
    core_error(
        "Trying to create a `rvu_codestream' object with more than 16384 "
        "image components -- this is the maximum number allowed by the "
        "standard.");
  if (num_components < 1) num_components = 0;
  comps = new rv_component_record[size_t(num_components)]();
  for (int k = 0; k < num_components; k++) {
    rv_component_record& c = comps[k];
    if (!siz->get_int("Sprecision", k, 0, c.precision))
      core_error(
          "No information available concerning component sample bit-depths "
          "(i.e., sample precision).");
    if (!siz->get_bool("Ssigned", k, 0, c.is_signed))
      core_error(
          "No information available regarding whether components are signed "
          "or unsigned.");
    if (!siz->get_int("Ssampling", k, 0, c.sampling.y) ||
        !siz->get_int("Ssampling", k, 1, c.sampling.x))
      core_error(
          "No information available concerning component sub-sampling "
          "factors.");
    c.apparent_idx = k;
    c.apparent = &c;
    c.weight = 1.0f;
    // Default for two-way splitting at every level: after l levels both directions are halved l
    // times. finalize_structure later puts the real counts over these.
    for (int l = 0; l < 33; l++) c.hor_splits[l] = c.vert_splits[l] = uint8_t(l);
  }
  if (tile_size.y < 1 || tile_size.x < 1)
    core_error(
        "Maximum number of allowable tiles is 65535 for any JPEG2000 "
        "code-stream.  You have managed to exceed this number!!");
  // Counts tiles from the tile origin to the far image edge, rounding up: an edge at 1000 with
  // tiles of 256 from 0 gives 4 rows.
  const int64_t rows = rv_ceil_div(int64_t(canvas.pos.y) + canvas.size.y -
                                       tile_origin.y, tile_size.y);
  const int64_t cols = rv_ceil_div(int64_t(canvas.pos.x) + canvas.size.x -
                                       tile_origin.x, tile_size.x);
  // Once this has passed, the product of rows and columns fits an int and can size the slot array.
  if (rows < 1 || cols < 1 || rows > RV_MAX_TILES || cols > RV_MAX_TILES ||
      rows * cols > RV_MAX_TILES)
    core_error(
        "Maximum number of allowable tiles is 65535 for any JPEG2000 "
        "code-stream.  You have managed to exceed this number!!");
  tile_rows = int(rows);
  tile_cols = int(cols);
  valid_tiles = rvu_dims(rvu_coords(0, 0), rvu_coords(tile_rows, tile_cols));
  const int num_tiles = tile_rows * tile_cols;
  slots = new rv_tile_slot[size_t(num_tiles)]();

  // Profile checks: the first failing check warns and ends them.
  if (profile == 0) {
    bool samplings_ok = true;
    for (int k = 0; k < num_components; k++)
      for (int s : {comps[k].sampling.y, comps[k].sampling.x})
        if (s != 1 && s != 2 && s != 4) samplings_ok = false;
    const char* text = nullptr;
    if (num_tiles > 1 && (tile_size.y != 128 || tile_size.x != 128))
      text =
          "Profile violation detected (code-stream is technically illegal).  "
          "Profile-0 code-streams must either be untiled or else the tile "
          "dimensions must be exactly 128x128.  Try setting \"Sprofile\" to 1 "
          "or 2 or avoid using tiles.";
    else if (tile_origin.y != 0 || tile_origin.x != 0 || canvas.pos.y != 0 ||
             canvas.pos.x != 0)
      text =
          "Profile violation detected (code-stream is technically illegal).  "
          "Profile-0 code-streams must have image and tiling origins (anchor "
          "points) set to zero.  Try setting \"Sprofile\" to 1 or 2.";
    else if (!samplings_ok)
      text =
          "Profile violation detected (code-stream is technically illegal).  "
          "Component sub-sampling factors for Profile-0 code-streams are "
          "restricted to the values 1, 2 and 4.  Try setting \"Sprofile\" to "
          "1 or 2.";
    if (text != nullptr) {
      core_warning(text);
      // Treating the stream as profile 2 also keeps read_main_header from warning again about the
      // same profile when a PPM segment comes.
      profile = 2;
    }
  } else if (profile == 1 && num_tiles > 1) {
    const char* text = nullptr;
    if (tile_size.y != tile_size.x) {
      text =
          "Profile violation detected (code-stream is technically illegal).  "
          "Profile-1 code-streams must either be untiled or else the "
          "horizontal and vertical tile dimensions must be identical (square "
          "tiles on the hi-res canvas).  You might like to set \"Sprofile\" "
          "to 2 or avoid using tiles.";
    } else {
      // The limit applies to the tile as seen by a component: with a sampling factor of 2, a
      // canvas tile may be 2048 wide. Multiplying the limit avoids the rounding of a division.
      for (int k = 0; k < num_components && text == nullptr; k++)
        if (int64_t(tile_size.x) > 1024 * int64_t(comps[k].sampling.x) ||
            int64_t(tile_size.y) > 1024 * int64_t(comps[k].sampling.y))
          text =
              "Profile violation detected (code-stream is technically "
              "illegal).  If a Profile-1 code-stream is tiled (has multiple "
              "tiles), the width and height of its tiles, projected onto any "
              "given image component, may not exceed 1024.  You might like to "
              "set \"Sprofile\" to 2 or avoid using tiles.";
    }
    if (text != nullptr) {
      core_warning(text);
      profile = 2;
    }
  }

  // The classes are linked before the main header is read, because read_main_header hands its
  // marker segments to the tree through `siz`.
  link_cluster<mct_params>(siz, num_tiles, 0);
  link_cluster<mcc_params>(siz, num_tiles, 0);
  link_cluster<mco_params>(siz, num_tiles, 0);
  link_cluster<atk_params>(siz, num_tiles, 0);
  link_cluster<cod_params>(siz, num_tiles, num_components);
  link_cluster<dfs_params>(siz, 0, 0);
  link_cluster<ads_params>(siz, num_tiles, 0);
  link_cluster<qcd_params>(siz, num_tiles, num_components);
  link_cluster<rgn_params>(siz, num_tiles, num_components);
  link_cluster<poc_params>(siz, num_tiles, 0);
  link_cluster<org_params>(siz, num_tiles, 0);
  link_cluster<crg_params>(siz, 0, 0);

  pool = new rv_cell_pool;
  users = new rv_cell_user[33];
  // Only user 0 is attached here; it is the one the tiles give their cells back to.
  users[0].attach(pool);

  if (in != nullptr) {
    // Tile-parts can be indexed only if the source can jump to them. With no index, TLM segments
    // are noted but not used.
    if (in->can_seek()) tpart_index = new rv_tile_part_index;
    read_main_header();
  }
  if (out_comps == nullptr) set_up_output_components();
  discard_levels = 0;
  // Until a restriction is set, the region is the whole image and all components are visible.
  region = canvas;
  num_apparent_components = num_components;
  fewest_levels = 100;
  max_layers = 0xFFFF;
  tiles_accessed = false;
  flip_blocked = false;
}

// Reads marker segments up to the first SOT, or to the end of the data, and sends each to its
// user: packed headers, tile-part index, comments or the parameter tree. Parameters are finalized
// only after the last segment, and finalize_structure then reads the results.
void rv_stream_state::read_main_header() {
  // TLM segments the index refuses are an error of the index alone: the
  // code-stream is to be read again without seeking, which leaves them
  // unused.
  auto refusing_index = [this](auto step) {
    try {
      step();
    } catch (int) {
      // Set before the exception passes on, so the caller can ask needs_reading_without_seeking
      // afterwards and tell this from a broken code-stream.
      tlm_contradicted = true;
      throw;
    }
  };
  bool cod = false, qcd = false;
  // Where the main header's last whole marker segment ends: the first
  // tile-part's SOT marker starts there.
  int header_end = in->get_offset();
  while (marker->get_code() != RVU_SOT) {
    // Taken before each read, so it still holds the end of the last whole segment when the read
    // fails.
    header_end = in->get_offset();
    if (!marker->read()) {
      // A failure with data left is an error. If the data simply ended, the header is accepted as
      // it stands once both COD and QCD have been seen.
      if (!in->is_exhausted()) core_error("Main code-stream header appears corrupt!");
      // The data end in the main header: without its coding and
      // quantization defaults no tile can be decoded.
      if ((!cod || !qcd) && !marker->met_eoc()) rv_main_header_cut_short();
      break;
    }
    const int code = marker->get_code();
    cod = cod || code == RVU_COD;
    qcd = qcd || code == RVU_QCD;
    if (code == RVU_PPM) {
      if (cached_source)
        core_error(
            "You cannot use PPM or PPT marker segments (packed packet "
            "headers) with cached compressed data sources.");
      if (profile == 0) {
        core_warning(
            "Profile violation detected (code-stream is technically "
            "illegal).  PPM marker segments may not appear within a "
            "Profile-0 code-stream.  You should set \"Sprofile\" to 1 or 2.");
        profile = 2;
      }
      // Made at the first PPM segment; further ones add to the same store. Its presence also
      // decides below that tile-parts aren't indexed.
      if (ppm == nullptr) ppm = new rv_packed_header_store;
      ppm->add(*marker);
    } else if (code == RVU_TLM) {
      if (tpart_index != nullptr) refusing_index([&] { tpart_index->add_segment(*marker); });
      // Noted with or without an index, so that the warning below appears only for a stream that
      // did carry TLM data.
      tlm_seen = true;
    } else if (code == RVU_COM) {
      const int len = marker->get_length();
      const uint8_t* b = marker->get_bytes();
      // The segment begins with a 16-bit registration value: 0 for binary data, 1 for text. Other
      // values, and segments with nothing after it, are passed over.
      if (len > 2 && b[0] == 0 && b[1] <= 1) {
        rv_comment* c = append_comment();
        // Comments from the code-stream can't be changed; put_text refuses them.
        c->frozen = true;
        c->is_text = b[1] == 1;
        c->is_binary = !c->is_text;
        int n = len - 2;
        // get_text hands the bytes out as a C string, so text without a final zero gets one. For
        // "Hello" len is 7, n is 5, and capacity and length become 6.
        const bool add_zero = c->is_text && b[len - 1] != 0;
        c->capacity = n + (add_zero ? 1 : 0);
        c->bytes = new uint8_t[size_t(c->capacity)];
        std::memcpy(c->bytes, b + 2, size_t(n));
        if (add_zero) c->bytes[n++] = 0;
        c->length = n;
      }
    } else if (code != RVU_SOT) {
      // Tile -1 stands for the main header, whose values serve as defaults for the tiles.
      siz->take_marker_segment(code, marker->get_length(), marker->get_bytes(),
                               -1, 0);
    }
  }
  // Has to come before finalize_structure, which reads attributes such as "Cdecomp" from the
  // finished tree.
  siz->finalize_all(-1, true);
  if (tpart_index != nullptr) {
    if (ppm != nullptr) {
      delete tpart_index;
      tpart_index = nullptr;
      if (tlm_seen)
        core_warning(
            "Dynamic indexing of tile-parts, whether by TLM (tile-part length) "
            "marker segments or otherwise, cannot be used by the current "
            "implementation when PPM (packed packet header) marker segments "
            "are also used.");
    } else {
      // The lists are checked against the tile-parts of the tiles that are
      // read, when the first of them is (rv_load_tile).
      // The data may end before the first SOT marker segment is whole.
      const int first = (marker->get_code() == RVU_SOT) ? in->get_furthest_position() - 12
                                                         : header_end;
      // An SOT segment is 12 bytes: marker, length and 8 bytes of fields. If reading has reached
      // byte 212, the first tile-part therefore starts at 200.
      refusing_index([&] { tpart_index->build(first, tile_rows * tile_cols, slots); });
    }
  }
  finalize_structure();
}

// Takes registration offsets and split counts per component from the finished parameters. The flag
// makes later calls do nothing; build_structure clears it.
void rv_stream_state::finalize_structure() {
  if (finalized) return;
  finalized = true;
  rvu_params* crg = siz->find_cluster("CRG");
  rvu_params* cod = siz->find_cluster("COD");
  for (int c = 0; c < num_components; c++) {
    rv_component_record& rec = comps[c];
    float off_y = 0, off_x = 0;
    // Both offsets must be present. With only one of them the component is registered at 0, 0 and
    // not half shifted.
    if (crg != nullptr && crg->get_float("CRGoffset", c, 0, off_y) &&
        crg->get_float("CRGoffset", c, 1, off_x)) {
      rec.reg_y = off_y;
      rec.reg_x = off_x;
    } else {
      rec.reg_y = rec.reg_x = 0;
    }
    rvu_params* obj = (cod != nullptr) ? cod->locate(-1, c, 0) : nullptr;
    for (int l = 0; l < 32; l++) {
      int d = 3;
      // Reset to 3 on failure, so a level without a value splits in both directions.
      if (obj == nullptr || !obj->get_int("Cdecomp", l, 0, d)) d = 3;
      // Bit 0 of the value splits horizontally, bit 1 vertically, and entry l + 1 counts the
      // splits over the first l + 1 levels. Values 3 then 1 give 0, 1, 2 horizontally and 0, 1, 1
      // vertically.
      rec.hor_splits[l + 1] = uint8_t(rec.hor_splits[l] + (d & 1));
      rec.vert_splits[l + 1] = uint8_t(rec.vert_splits[l] + ((d >> 1) & 1));
    }
  }
  if (transform_present) build_transform_stages();
}

}  // namespace rv_core_local

namespace rvu_core {

using namespace rv_core_local;

// Tries once and, when memory runs out, at most once more. Other exceptions go straight to the
// caller and leave `state` in place, so refused_length_indices can still be asked; destroy then
// frees it.
void rvu_codestream::create(rvu_compressed_source* source,
                            rvu_thread_env* env) {
  // Where the code-stream starts, to read it again.
  const int start = source->get_position();
  const bool can_read_again =
      (source->get_capability_flags() & RVU_SOURCE_CAP_SEEKABLE) != 0 && start >= 0;
  const bool kept_before = rv_sample_kept_bytes() > 0;
  try {
    create_once(source, env);
  } catch (const std::bad_alloc&) {
    // Blocks the sample memory kept for whole-image planes may hold what
    // was lacking: they go back to the system, and the code-stream is
    // read once more.
    const bool given = rv_sample_release_kept() > 0;
    // A second try makes sense only if there was kept memory to regain, before or after the
    // attempt, and if the source can go back to the start.
    if (!(kept_before || given) || !can_read_again) throw;
    // Frees the half-built state first, as create_once overwrites the pointer. If the seek then
    // fails, the object is left empty and the memory error goes on.
    destroy();
    if (!source->seek(start)) throw;
    create_once(source, env);
  }
}

// Stores `state` before anything can fail, so whatever has been built by the time of a throw is
// reachable for destroy.
void rvu_codestream::create_once(rvu_compressed_source* source, rvu_thread_env* env) {
  state = new rv_stream_state;
  rv_stream_state& cs = *state;
  cs.in = new rv_compressed_input(source);  // memory manager: null when refused
  if (cs.in == nullptr) throw std::bad_alloc();
  // Must be known before build_structure, because read_main_header refuses PPM segments from a
  // cached source.
  cs.cached_source = (cs.in->get_capabilities() & RVU_SOURCE_CAP_CACHED) != 0;
  cs.memory_input = cs.in->reads_memory();
  cs.marker = new rv_marker_reader(cs.in, &cs.resilient);
  if (!cs.marker->read() || cs.marker->get_code() != RVU_SOC)
    rv_param_error("Code-stream must start with an SOC marker!");
  cs.siz = new siz_params;
  const bool got_siz = cs.marker->read();
  // Separates data that end too early from data that hold something other than a SIZ segment.
  if (!got_siz && cs.in->is_exhausted() && !cs.marker->met_eoc()) rv_main_header_cut_short();
  if (!got_siz ||
      !cs.siz->take_marker_segment(cs.marker->get_code(),
                                   cs.marker->get_length(),
                                   cs.marker->get_bytes(), -1, 0))
    rv_param_error(
        "Code-stream must contain a valid SIZ marker segment, immediately "
        "after the SOC marker!");
  cs.build_structure();
  cs.version_comment = true;
  rv_bind_env(&cs, env);  // nothing in the system hands in an environment
}

// Also valid on an object never created or already destroyed. Comment handles taken earlier point
// to freed records afterwards.
void rvu_codestream::destroy() {
  delete state;
  state = nullptr;
}

bool rvu_codestream::needs_reading_without_seeking() const {
  return refused_length_indices() != 0;
}

// Returns a bit for each kind of length index that was refused, or 0. Each flag is read on its own
// and orders no other data, so a relaxed load is enough.
int rvu_codestream::refused_length_indices() const {
  if (state == nullptr) return 0;
  return (state->tlm_contradicted ? RVU_TLM_INDEX : 0) |
         (state->plt_refused.load(std::memory_order_relaxed) ? RVU_PLT_INDEX : 0);
}

// Steps through the list: an empty handle gives the first comment, and after the last one an empty
// handle comes back, which would start the walk again if passed in.
rvu_codestream_comment rvu_codestream::get_comment(rvu_codestream_comment prev) {
  if (state == nullptr) return rvu_codestream_comment();
  rv_comment* r = prev.record();
  return rvu_codestream_comment(r == nullptr ? state->first_comment : r->next);
}

rvu_codestream_comment rvu_codestream::add_comment() {
  if (state == nullptr) return rvu_codestream_comment();
  return rvu_codestream_comment(state->append_comment());
}

const char* rvu_codestream_comment::get_text() const {
  if (rec == nullptr) return nullptr;
  // Tells three cases apart: null for an empty handle, "" for a binary or still empty comment, and
  // otherwise zero-terminated text.
  if (!rec->is_text || rec->bytes == nullptr) return "";
  return reinterpret_cast<const char*>(rec->bytes);
}

// For text the count includes the final zero.
int rvu_codestream_comment::get_data(const uint8_t*& bytes) const {
  bytes = (rec == nullptr) ? nullptr : rec->bytes;
  return (rec == nullptr) ? 0 : rec->length;
}

// Appends to the comment's text and doesn't replace it. Returns false, changing nothing, for an
// empty handle, a binary comment or one read from a code-stream.
bool rvu_codestream_comment::put_text(const char* text) {
  if (rec == nullptr || rec->frozen || rec->is_binary) return false;
  rec->is_text = true;
  // Leaves out the old final zero, which the new text overwrites.
  const int old = (rec->length > 0) ? rec->length - 1 : 0;
  const size_t add = std::strlen(text);
  int64_t want = int64_t(old) + int64_t(add) + 1;
  if (want > 0xFFFC) {
    rvu_warning w(RVU_CORE_WARNING);
    w << "Call to `rvu_codestream_comment::put_text' leaves the total length "
         "of the codestream comment greater than 65531, which is the longest "
         "comment that can be represented in a COM marker segment in the "
         "codestream.  Comment is being truncated.";
    // 0xFFFC is 65531 characters and the final zero. Only the added text is cut: with 65530
    // characters present, one more is taken.
    want = 0xFFFC;
  }
  if (want > rec->capacity) {
    // The old text is copied before its buffer is freed, and the record changes only after the
    // allocation has succeeded.
    uint8_t* bigger = new uint8_t[size_t(want)];
    if (old > 0) std::memcpy(bigger, rec->bytes, size_t(old));
    delete[] rec->bytes;
    rec->bytes = bigger;
    rec->capacity = int(want);
  }
  // Adding "de" to "abc" has old = 3 and want = 6, so 2 characters are copied and the zero goes to
  // index 5.
  const int copy = int(want) - 1 - old;
  if (copy > 0) std::memcpy(rec->bytes + old, text, size_t(copy));
  rec->length = int(want);
  rec->bytes[rec->length - 1] = 0;
  return true;
}

}  // namespace rvu_core
