// Tile-part starts from the TLM segments of the main header.
#include <cstring>
#include <new>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/codestream/rv_stream_state.h"

namespace rv_core_local {

using namespace rvu_core;

struct rv_tile_part_index::node_block {
  node_block* prev;
  rv_tile_part_node nodes[32];
};

void rv_tile_part_index::add_segment(const rv_marker_reader& reader) {
  built = false;
  const int len = reader.get_length();
  if (len < 4) rv_param_error("TLM marker segments must be at least 6 bytes long!");
  const int z = reader.get_bytes()[0];
  segment* pred = nullptr;
  for (segment* s = segments; s != nullptr && s->z <= z; s = s->next) pred = s;
  if (pred != nullptr && pred->z == z)
    rv_param_error(
        "Found multiple TLM marker segments with identical Ztlm indices "
        "within the main header!");
  segment* n = new segment;
  n->bytes = new (std::nothrow) uint8_t[size_t(len)];
  if (n->bytes == nullptr) {
    delete n;
    throw std::bad_alloc();
  }
  std::memcpy(n->bytes, reader.get_bytes(), size_t(len));
  n->length = len;
  n->z = z;
  if (pred == nullptr) {
    n->next = segments;
    segments = n;
  } else {
    n->next = pred->next;
    pred->next = n;
  }
}

void rv_tile_part_index::append(rv_tile_slot* slot, int pos, int len) {
  if (free_nodes == nullptr) {
    node_block* b = new node_block;
    b->prev = blocks;
    blocks = b;
    for (int i = 0; i < 32; i++) {
      b->nodes[i].next = free_nodes;
      free_nodes = &b->nodes[i];
    }
  }
  rv_tile_part_node* node = free_nodes;
  free_nodes = node->next;
  node->pos = pos;
  node->len = len;
  node->next = nullptr;
  if (slot->tpart_head == nullptr) {
    slot->tpart_head = slot->tpart_tail = node;
  } else if (slot->tpart_tail != nullptr) {
    slot->tpart_tail->next = node;
    slot->tpart_tail = node;
  }
}

void rv_tile_part_index::build(int first_pos, int num_tiles,
                               rv_tile_slot* slots) {
  int64_t pos = first_pos;
  int last_tile = -1;
  stopped = false;
  from_segments = segments != nullptr;
  while (segments != nullptr && !stopped) {
    segment* s = segments;
    const int stlm = s->bytes[1];
    const int st = (stlm >> 4) & 3;
    const int sp = (stlm >> 6) & 1;
    if (st == 3) rv_param_error("Illegal Stlm field encountered in TLM marker segment!");
    const int entry = st + (sp ? 4 : 2);
    const int body = s->length - 2;
    if (body < entry || body % entry != 0)
      rv_param_error(
          "Malformed TLM marker segment encountered in main header.  Segment "
          "length is inconsistent with the number of bytes used to represent "
          "pointer info for each tile-part.");
    const uint8_t* p = s->bytes + 2;
    for (int e = body / entry; e > 0; e--) {
      int tile = last_tile + 1;
      if (st == 1) tile = *p++;
      if (st == 2) {
        tile = (p[0] << 8) | p[1];
        p += 2;
      }
      if (tile >= num_tiles)
        rv_param_error(
            "Illegal TLM marker segment data encountered in main header.  An "
            "illegal tile number has been identified, either explicitly or "
            "implicitly (through the rule that missing tile identifiers are "
            "legal only when tiles appear in order with only one tile-part "
            "each).");
      int64_t len = 0;
      for (int k = sp ? 4 : 2; k > 0; k--) len = (len << 8) | *p++;
      // A sum beyond the 32-bit range is as unusable as a short length;
      // the tile-part starts where it does, its length is not known.
      const bool usable = len >= 14 && pos + len <= 0x7FFFFFFF;
      append(slots + tile, int(pos), usable ? int(len) : -1);
      last_tile = tile;
      if (!usable) {
        rvu_warning w(RVU_CORE_WARNING);
        w << "TLM marker segments contain one or more illegal lengths (< 14 "
             "bytes).  Proceeding with incomplete tile-part length "
             "information.";
        stopped = true;
        break;
      }
      pos += len;
    }
    if (stopped) break;
    segments = s->next;
    delete[] s->bytes;
    delete s;
  }
  built = true;
  complete = !stopped;
  end = pos;
  for (int t = 0; t < num_tiles; t++)
    if (slots[t].tpart_head != nullptr) slots[t].tpart_tail = nullptr;
}

void rv_tile_part_index::clear() {
  while (segments != nullptr) {
    segment* s = segments;
    segments = s->next;
    delete[] s->bytes;
    delete s;
  }
  while (blocks != nullptr) {
    node_block* b = blocks;
    blocks = b->prev;
    delete b;
  }
  free_nodes = nullptr;
  built = false;
  complete = false;
  stopped = false;
  from_segments = false;
  end = 0;
}

void rv_check_tile_part_entry(rv_stream_state* cs, int t, int k, const rv_tile_part_node* node,
                              int isot, int64_t psot, int tpsot) {
  if (isot != t)
    rv_tlm_disagrees(cs, [&](rvu_message& e) {
      e << "where they place a tile-part of tile " << t
        << ", the code-stream holds the SOT marker of tile " << isot << ".";
    });
  // TPsot has 8 bits: writers that give a tile more than 255 tile-parts
  // (opj_compress does) let it wrap.
  if (tpsot != (k & 0xFF))
    rv_tlm_disagrees(cs, [&](rvu_message& e) {
      e << "where they place tile-part " << k << " of tile " << t
        << ", the code-stream holds its tile-part " << tpsot << ".";
    });
  // A length that would end past the 32-bit range runs to the end, as the
  // reading takes it.
  if (psot != 0 && int64_t(node->pos) + psot > 0x7FFFFFFF) psot = 0;
  const bool to_the_end =
      psot == 0 && int64_t(node->pos) + node->len == cs->tpart_index->get_end();
  if (node->len >= 0 && psot != node->len && !to_the_end)
    rv_tlm_disagrees(cs, [&](rvu_message& e) {
      e << "where they place a tile-part of tile " << t << " of " << node->len
        << " bytes, the code-stream holds one of " << int(psot) << " bytes.";
    });
}

// Every tile-part listed for a tile of the region must be where the lists
// put it, as its SOT marker segment describes it, and the tile-parts a
// tile's SOT markers announce (TNsot) must all be listed; after the last
// tile-part listed only the EOC marker, or the end of the data, may follow
// (the data may end inside the EOC marker: a code-stream cut by a byte or
// so is none of the lists' doing).  Then the tile-parts listed are all the
// code-stream holds, one after another from the first.  A tile-part
// listed beyond the end of the data (a code-stream cut short) leaves the
// lists incomplete: what they do not lead to is looked for in sequence.
// A few bytes are read for each tile-part, and only for tiles the region
// meets (all of them when the lists leave a tile of the region out), each
// tile once; the input then stands where it stood.
void rv_stream_state::check_tile_part_index() {
  rv_tile_part_index& index = *tpart_index;
  if (cached_source || !index.is_built() || !index.has_segments()) return;
  if (tlm_end_checked && tparts_checked_for == region) return;
  const int resume = in->get_offset();
  // Lists that stopped at an illegal length hold only the first tile-parts.
  const bool whole = index.is_complete();
  uint8_t b[12];
  rvu_dims range = region_tiles();
  // A tile of the region that the lists leave out may have its tile-parts
  // listed as another tile's: then every tile's are checked.
  bool left_out = false;
  for (int row = range.pos.y; row < range.pos.y + range.size.y; row++)
    for (int col = range.pos.x; col < range.pos.x + range.size.x; col++)
      left_out = left_out || slots[row * tile_cols + col].tpart_head == nullptr;
  if (left_out) range = rvu_dims(rvu_coords(0, 0), rvu_coords(tile_rows, tile_cols));
  for (int row = range.pos.y; row < range.pos.y + range.size.y; row++)
    for (int col = range.pos.x; col < range.pos.x + range.size.x; col++) {
      const int t = row * tile_cols + col;
      rv_tile_slot& slot = slots[t];
      if (slot.tparts_checked) continue;
      slot.tparts_checked = true;
      int listed = 0, announced = 0;
      for (const rv_tile_part_node* node = slot.tpart_head; node != nullptr;
           node = node->next, listed++) {
        if (in->read_at(node->pos, b, 12) < 12) {
          index.mark_incomplete();
          (listed == 0 ? slot.cut_off : slot.tparts_cut) = true;
          continue;
        }
        if (b[0] != 0xFF || b[1] != 0x90 || b[2] != 0 || b[3] != 10)
          rv_tlm_disagrees(this, [&](rvu_message& e) {
            e << "where they place a tile-part of tile " << t << ", the code-stream holds no "
              << "SOT marker.";
          });
        const int64_t psot = (int64_t(b[6]) << 24) | (b[7] << 16) | (b[8] << 8) | b[9];
        rv_check_tile_part_entry(this, t, listed, node, (b[4] << 8) | b[5], psot, b[10]);
        if (b[11] != 0 && announced == 0) announced = b[11];
      }
      if (whole && announced != 0 && announced != (listed & 0xFF))
        rv_tlm_disagrees(this, [&](rvu_message& e) {
          e << "they list " << listed << " tile-parts of tile " << t
            << ", whose SOT markers give it " << announced << ".";
        });
    }
  tparts_checked_for = region;
  if (!tlm_end_checked && index.is_complete() && index.get_end() < 0x7FFFFFFF) {
    const int got = in->read_at(int(index.get_end()), b, 2);
    if (got > 0 && !(b[0] == 0xFF && (got == 1 || b[1] == 0xD9)))
      rv_tlm_disagrees(this, [&](rvu_message& e) {
        e << "after the last tile-part they list, the code-stream holds "
          << (got == 2 && b[0] == 0xFF && b[1] == 0x90 ? "another tile-part."
                                                        : "more than an EOC marker.");
      });
  }
  tlm_end_checked = true;
  in->seek_to(resume);
}

}  // namespace rv_core_local
