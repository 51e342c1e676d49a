// Code-block packet headers written: the mirror of the reading in
// rv_block_nodes.cpp (inclusion and zero bit-plane tag trees, pass-count
// codewords, Lblock increments, codeword-segment lengths).
#include "core/jpeg2000/codestream/rv_block_writer.h"

#include <cstring>

namespace rv_core_local {

namespace {

// The cell and offset of byte `offset` of a chain's payload, counting 56
// bytes a cell; null past the last cell.
rv_cell* locate(rv_cell* cell, uint32_t offset, int& pos) {
  // An offset of 130 passes two cells (130 - 112) and gives position 18 in the third. An offset of
  // exactly 56 gives position 0 of the next cell.
  while (cell != nullptr && offset >= uint32_t(RV_CELL_PAYLOAD)) {
    cell = cell->next;
    offset -= RV_CELL_PAYLOAD;
  }
  pos = int(offset);
  return cell;
}

// Reads pass records (slope, length) from pass `first` on.
class pass_reader {
 public:
  pass_reader(rv_cell* chain, int first) {
    int pos;
    // A record is two 16-bit values, 4 bytes, and the records start at the chain's first byte.
    rv_cell* c = locate(chain, uint32_t(first) * 4, pos);
    cur.set(c, pos);
  }
  void next(uint16_t& slope, uint16_t& length) {
    slope = cur.read_u16();
    length = cur.read_u16();
  }

 private:
  rv_chain_cursor cur;
};

// The first pass count of the codeword segment starting at pass p
// (counted from the block's first pass), at most `left`.
int segment_passes(int modes, int p, int left) {
  int n = left;
  if (modes & 4) {
    n = 1;
  } else if (modes & 1) {
    int d = 10;
    if ((modes & 64) && (modes & 128))
      d = 1;
    else if (modes & 64)
      d = 7;
    else if (modes & 128)
      d = 4;
    // Must split passes exactly as parse_header does, or the reader would take the lengths with
    // wrong widths. With d = 10, five passes from pass 8 split into 2, 2 and 1.
    const int seg = (p < d) ? d - p : (((p - d) % 3 == 0) ? 2 : 1);
    if (seg < n) n = seg;
  }
  return n;
}

// Gives the extra length bits of a segment of n passes: 0 for 1, 1 for 2 and 3, 2 for 4 to 7.
int floor_log2(int n) {
  int k = 0;
  while (n > 1) {
    n >>= 1;
    k++;
  }
  return k;
}

// Puts the root first, the order in which a child may rely on its parent's settled bounds.
void path_to(rv_block_node* leaf, rv_block_node** path, int& n) {
  n = 0;
  for (rv_block_node* p = leaf; p != nullptr && n < 40; p = p->parent) path[n++] = p;
  for (int i = 0; i < n / 2; i++) {
    rv_block_node* t = path[i];
    path[i] = path[n - 1 - i];
    path[n - 1 - i] = t;
  }
}

}  // namespace

// Replaces whatever the node held with the record's passes and bytes and clears its writing
// progress. The record needs one slope for each length. Inclusion values and ancestors aren't
// touched here: rv_reset_tree_for_layers sets them up for the whole band.
void rv_block_node::pack_from_codeblock(const rv_coded_block& rec, rv_cell_user* user) {
  user->give_back_chain(first);
  first = cursor_cell = nullptr;
  cursor_pos = 0;
  zero_planes = uint8_t(rec.zero_planes);
  stored_passes = uint8_t(rec.passes());
  stored_bytes = uint32_t(rec.bytes.size());
  parsed_passes = 0;
  sent_bytes = 0;
  layer_passes = 0;
  pending = 0;
  lblock = 0;
  first = user->get_cell();
  rv_chain_cursor cur(first, 0);
  for (int i = 0; i < rec.passes(); i++) {
    cur.append_u16(rec.slopes[size_t(i)], user);
    cur.append_u16(uint16_t(rec.lengths[size_t(i)]), user);
  }
  // The body starts right after the last record, at byte 4 * `stored_passes`; write_body computes
  // its position from that.
  for (uint8_t b : rec.bytes) cur.append_byte(b, user);
  cursor_cell = first;
}

// Chooses which unsent passes go into this layer and returns their byte count. It has to run for
// the blocks of a tree before any of their headers is written, because it lowers the ancestors to
// the minimum of their leaves and write_header sends the ancestors first. Nothing is marked as
// sent, so a layer can be prepared again with another threshold.
int rv_block_node::prepare_layer(int layer, int threshold) {
  if (layer == 0) {
    cursor_cell = first;
    cursor_pos = 0;
    // A block without passes takes the highest value, so it can't pull down the minimum of its
    // ancestors.
    if (stored_passes == 0) zero_planes = 255;
    for (rv_block_node* p = parent; p != nullptr; p = p->parent)
      if (p->zero_planes > zero_planes) p->zero_planes = zero_planes;
  }
  layer_passes = 0;
  pending = 0;
  int end = parsed_passes;
  uint32_t bytes = 0, upto_end = 0;
  if (parsed_passes < stored_passes) {
    pass_reader rd(first, parsed_passes);
    for (int i = parsed_passes; i < stored_passes; i++) {
      uint16_t slope, length;
      rd.next(slope, length);
      bytes += length;
      // A pass with slope 0 can't end the layer, but its bytes count once a later pass is taken.
      // With slopes 900, 0, 700, 300, lengths 10, 5, 8, 20 and threshold 500, the layer ends after
      // the third pass with 23 bytes.
      if (slope == 0) continue;
      if (slope <= threshold) break;
      end = i + 1;
      upto_end = bytes;
    }
  }
  if (end - parsed_passes > 164 || upto_end >= 0x10000) {
    // One packet signals at most 164 passes and under 64 KB of a block:
    // the contribution ends at the last pass within both.
    const int limit = (end - parsed_passes > 164) ? parsed_passes + 164 : end;
    upto_end = 0;
    end = parsed_passes;
    // Scans again from the first unsent pass, this time without looking at slopes. 164 is the
    // largest pass count the header code can express, 37 + 127.
    pass_reader rd(first, parsed_passes);
    for (int i = parsed_passes; i < limit; i++) {
      uint16_t slope, length;
      rd.next(slope, length);
      if (upto_end + length >= 0x10000) break;
      upto_end += length;
      end = i + 1;
    }
  }
  layer_passes = uint8_t(end - parsed_passes);
  pending = uint16_t(upto_end);
  // Only a block not yet included gets its first layer here. Others with nothing to send keep the
  // 0xFFFF set at reset, which the tree codes as "later than this layer".
  if (lblock == 0 && layer_passes > 0) {
    incl_value = uint16_t(layer);
    for (rv_block_node* p = parent; p != nullptr; p = p->parent)
      if (p->incl_value > layer) p->incl_value = uint16_t(layer);
  }
  return int(upto_end);
}

// Writes what prepare_layer chose for this block. It moves the tree bounds and `lblock`, which
// rv_restore_tree_state can undo, but leaves `parsed_passes` to write_body, since the records of
// the layer are looked up from there.
void rv_block_node::write_header(rv_header_writer& w, int layer) {
  rv_block_node* path[40];
  int n = 0;
  const bool first_inclusion = lblock == 0;
  if (first_inclusion) {
    // Inclusion tag tree up to threshold layer + 1: each node's lower bound
    // rises one bit at a time until its value is known or the threshold
    // is met.
    path_to(this, path, n);
    int passed = 0;
    for (int i = 0; i < n; i++) {
      rv_block_node* node = path[i];
      // Starts from what the parent has already told, as the reader does; without this, known bits
      // would be sent twice.
      if (node->incl_bound < passed) node->incl_bound = uint16_t(passed);
      // For value 2 at layer 2 a fresh root writes 0, 0, 1. For a value beyond the layer only
      // zeros are written, and the bound stops at layer + 1, where the next packet goes on.
      while (node->incl_bound <= node->incl_value && node->incl_bound <= layer) {
        w.write_bit(node->incl_value > node->incl_bound ? 0 : 1);
        node->incl_bound++;
      }
      passed = node->incl_value < node->incl_bound ? node->incl_value : node->incl_bound;
    }
    // `lblock` stays 0 here, so the next layer continues the tree instead of sending the single
    // inclusion bit.
    if (incl_value > layer) return;
  } else {
    w.write_bit(layer_passes > 0 ? 1 : 0);
    if (layer_passes == 0) return;
  }
  if (first_inclusion) {
    // Zero bit-planes: until the leaf's value is known.
    int passed = 0;
    for (int i = 0; i < n; i++) {
      rv_block_node* node = path[i];
      if (node->zero_bound < passed) node->zero_bound = uint8_t(passed);
      // With a leaf value of 3 under a root value of 1, the root writes 0, 1 and the leaf,
      // starting at 1, writes 0, 0, 1.
      while (node->zero_bound <= node->zero_planes && node->zero_bound <= zero_planes) {
        w.write_bit(node->zero_planes > node->zero_bound ? 0 : 1);
        node->zero_bound++;
      }
      passed = node->zero_planes < node->zero_bound ? node->zero_planes : node->zero_bound;
    }
    // The same starting value as in parse_header, and from now on the mark of an included block.
    lblock = 3;
  }
  // Number of new passes.
  const int np = layer_passes;
  if (np == 1) {
    w.write_bit(0);
  } else if (np == 2) {
    // Writes the bits 1, 0. The longer codes begin with all-ones fields: 5 passes are 11 10, and
    // 20 passes are 1111 01110.
    w.write_bits(2, 2);
  } else if (np <= 5) {
    w.write_bits(3, 2);
    w.write_bits(np - 3, 2);
  } else if (np <= 36) {
    w.write_bits(15, 4);
    w.write_bits(np - 6, 5);
  } else {
    // Nine ones fill the 2-, 2- and 5-bit stages, then seven bits carry the count less 37; 164
    // passes give 127.
    w.write_bits(0x1FF, 9);
    w.write_bits(np - 37, 7);
  }
  // Segments: their pass counts and lengths, and the Lblock increments the
  // longest needs.
  int seg_len[164], seg_n[164], segs = 0;
  {
    pass_reader rd(first, parsed_passes);
    int done = 0;
    while (done < np) {
      const int k = segment_passes(modes, parsed_passes + done, np - done);
      int length = 0;
      for (int i = 0; i < k; i++) {
        uint16_t slope, len;
        rd.next(slope, len);
        length += len;
      }
      seg_len[segs] = length;
      seg_n[segs++] = k;
      done += k;
    }
  }
  int increments = 0;
  for (int s = 0; s < segs; s++) {
    const int extra = floor_log2(seg_n[s]);
    // Raises the common width until this segment's length fits. With `lblock` 3, 4 passes and 40
    // bytes, 2 extra bits give 32, which is too small; one increment gives 64, and the length is
    // written in 6 bits.
    while (lblock + increments + extra < 31 &&
           (int64_t(1) << (lblock + increments + extra)) <= seg_len[s])
      increments++;
  }
  if (lblock + increments > 255) increments = 255 - lblock;
  // The increments come before the first length and hold for all segments, so they had to be
  // settled over the whole list.
  for (int i = 0; i < increments; i++) w.write_bit(1);
  w.write_bit(0);
  lblock = uint8_t(lblock + increments);
  for (int s = 0; s < segs; s++) w.write_bits(seg_len[s], lblock + floor_log2(seg_n[s]));
}

// Sends the layer's bytes and then moves the block past them. Called after write_header, once per
// layer that is really written. With no output the counters still advance.
void rv_block_node::write_body(rvu_core::rvu_output* out) {
  if (pending > 0 && out != nullptr) {
    int pos;
    rv_cell* c = locate(first, uint32_t(stored_passes) * 4 + sent_bytes, pos);
    int left = pending;
    while (left > 0 && c != nullptr) {
      int n = RV_CELL_PAYLOAD - pos;
      if (n > left) n = left;
      out->put_bytes(c->payload + pos, n);
      left -= n;
      c = c->next;
      pos = 0;
    }
  }
  sent_bytes += pending;
  // From here on these passes count as sent; prepare_layer starts after them, and
  // drop_passes_below can no longer remove them.
  parsed_passes = uint8_t(parsed_passes + layer_passes);
  pending = 0;
  layer_passes = 0;
}

// Cuts off the tail after the last pass whose slope is above the threshold and frees its cells.
// Returns true only when passes were cleared.
bool rv_block_node::drop_passes_below(int threshold, rv_cell_user* user) {
  if (first == nullptr || stored_passes == 0) return false;
  int keep = 0;
  uint32_t kept_bytes = 0, bytes = 0;
  {
    pass_reader rd(first, 0);
    for (int i = 0; i < stored_passes; i++) {
      uint16_t slope, length;
      rd.next(slope, length);
      bytes += length;
      if (slope != 0 && slope > threshold) {
        keep = i + 1;
        kept_bytes = bytes;
      }
    }
  }
  if (keep < parsed_passes) {  // passes already written stay
    keep = parsed_passes;
    kept_bytes = sent_bytes;
  }
  if (keep == stored_passes) return false;
  // Clear the records after the kept passes.
  for (int i = keep; i < stored_passes; i++) {
    int pos;
    rv_cell* c = locate(first, uint32_t(i) * 4, pos);
    // A zero slope keeps prepare_layer from choosing the pass. `stored_passes` isn't reduced,
    // because the body's position in the chain is computed from it.
    if (c != nullptr) std::memset(c->payload + pos, 0, 4);
  }
  // Return the cells beyond the kept bytes.
  const uint32_t end = uint32_t(stored_passes) * 4 + kept_bytes;
  int pos;
  // Finds the cell of the last byte in use. With 10 passes and 100 kept bytes that is byte 139, in
  // the third cell; the cells after it go back.
  rv_cell* last = locate(first, end == 0 ? 0 : end - 1, pos);
  if (last != nullptr) {
    user->give_back_chain(last->next);
    last->next = nullptr;
  }
  stored_bytes = kept_bytes;
  return true;
}

// Rebuilds a packable record from a block that was read. It copies bodies straight out of the
// cells, so the block must have been read without address mode.
void rv_coded_block_from_node(const rv_block_node& node, int layers, rv_coded_block& out) {
  out = rv_coded_block();
  out.zero_planes = node.zero_planes;
  if (node.lblock == 0 || node.first == nullptr || node.stored_passes == 255) return;
  rv_chain_cursor cur(node.first, 0);
  int64_t remaining = node.stored_bytes;
  int passes = 0;
  while (passes < node.stored_passes && remaining >= 0) {
    const int layer = cur.read_u16();
    if (layer >= layers) break;
    const int before = passes;
    std::vector<int> lengths, counts;
    for (;;) {
      const int v = cur.read_u16();
      const int n = cur.read_byte();
      lengths.push_back(v & 0x7FFF);
      counts.push_back(n);
      if (!(v & 0x8000) || n == 0) break;
    }
    int64_t total = 0;
    for (int l : lengths) total += l;
    const int64_t have = total < remaining ? total : remaining;
    std::vector<uint8_t> body(size_t(have > 0 ? have : 0));
    if (have > 0) cur.copy_out(body.data(), int(have));
    int64_t used = 0;
    bool complete = true;
    for (size_t s = 0; s < lengths.size(); s++) {
      if (used + lengths[s] > have) {
        // The segments before the missing one are kept and still form a layer end; the outer loop
        // then stops.
        complete = false;
        break;
      }
      used += lengths[s];
      for (int i = 0; i < counts[s]; i++) {
        // Slopes start at 0, and only the last pass of the layer is changed below. As 0xFFFF -
        // layer falls from layer to layer, thresholds can separate the layers again.
        out.lengths.push_back(i == 0 ? lengths[s] : 0);
        out.slopes.push_back(0);
      }
      passes += counts[s];
    }
    // The last pass that arrived ends the layer.
    if (passes > before) out.slopes.back() = uint16_t(0xFFFF - layer);
    out.bytes.insert(out.bytes.end(), body.begin(), body.begin() + long(used));
    if (!complete) break;
    remaining -= total;
  }
}

// Adds the levels in the same way as rv_build_block_tree, so the count matches the array built for
// the same grid. An empty grid gives 0.
size_t rv_block_tree_size(int rows, int cols) {
  if (rows <= 0 || cols <= 0) return 0;
  size_t total = 0;
  for (int m = rows, n = cols;; m = (m + 1) >> 1, n = (n + 1) >> 1) {
    total += size_t(m) * size_t(n);
    if (m == 1 && n == 1) break;
  }
  return total;
}

void rv_reset_tree_for_layers(rv_block_node* first, int rows, int cols) {
  const size_t total = rv_block_tree_size(rows, cols);
  const size_t leaves = size_t(rows > 0 ? rows : 0) * size_t(cols > 0 ? cols : 0);
  for (size_t i = 0; i < total; i++) {
    rv_block_node& n = first[i];
    n.incl_value = 0xFFFF;
    n.incl_bound = 0;
    n.zero_bound = 0;
    if (i >= leaves) {
      // Ancestors start at the highest value because prepare_layer only ever lowers them. The
      // leaves keep `zero_planes`, which holds the packed block's own value.
      n.zero_planes = 255;
      n.lblock = 0;
    } else {
      n.lblock = 0;
      n.parsed_passes = 0;
      n.sent_bytes = 0;
      n.layer_passes = 0;
      n.pending = 0;
    }
  }
  // Commits at once, so a trial of the very first layer has a state to go back to.
  rv_commit_tree_state(first, rows, cols);
}

// Saves what prepare_layer and write_header change in the trees. `zero_planes` isn't saved, since
// preparing layer 0 again arrives at the same minimum.
void rv_commit_tree_state(rv_block_node* first, int rows, int cols) {
  const size_t total = rv_block_tree_size(rows, cols);
  for (size_t i = 0; i < total; i++) {
    rv_block_node& n = first[i];
    n.saved_incl_value = n.incl_value;
    n.saved_incl_bound = n.incl_bound;
    n.saved_zero_bound = n.zero_bound;
    n.saved_lblock = n.lblock;
  }
}

// Pass and byte progress isn't rolled back, so a trial must stop before write_body. `layer_passes`
// and `pending` also keep their trial values until prepare_layer sets them again.
void rv_restore_tree_state(rv_block_node* first, int rows, int cols) {
  const size_t total = rv_block_tree_size(rows, cols);
  for (size_t i = 0; i < total; i++) {
    rv_block_node& n = first[i];
    n.incl_value = n.saved_incl_value;
    n.incl_bound = n.saved_incl_bound;
    n.zero_bound = n.saved_zero_bound;
    n.lblock = n.saved_lblock;
  }
}

}  // namespace rv_core_local
