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

void rv_tile_part_index::append(rv_tile_slot* slot, int pos) {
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
  bool stopped = false;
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
      append(slots + tile, int(pos));
      last_tile = tile;
      int64_t len = 0;
      for (int k = sp ? 4 : 2; k > 0; k--) len = (len << 8) | *p++;
      // A sum beyond the 32-bit range is as unusable as a short length.
      if (len < 14 || pos + len > 0x7FFFFFFF) {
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
  from_segments = false;
}

}  // namespace rv_core_local
