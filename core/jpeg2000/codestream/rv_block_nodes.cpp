// Code-block packet headers (T.800 B.10): inclusion and zero bit-plane tag
// trees, pass counts, Lblock and codeword-segment lengths, and the block
// chains that keep what the headers and bodies carry.
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/decode/rv_block_decoder.h"

namespace rv_core_local {

// Levels lie one after another in the array: leaves first in row order, then each coarser level at
// half size rounded up, the root last. A 3 x 5 grid gives 15 + 6 + 2 + 1 = 24 nodes. Parents are
// raw pointers into the vector, so it must not be resized or copied elsewhere once the links are
// set. An empty grid leaves no nodes.
void rv_build_block_tree(std::vector<rv_block_node>& nodes, int rows,
                         int cols) {
  nodes.clear();
  if (rows <= 0 || cols <= 0) return;
  size_t total = 0;
  for (int m = rows, n = cols;; m = (m + 1) >> 1, n = (n + 1) >> 1) {
    total += size_t(m) * size_t(n);
    if (m == 1 && n == 1) break;
  }
  nodes.resize(total);
  size_t level = 0;
  // Stops before the 1 x 1 level, so the root's parent is not set here. For the 3 x 5 grid, leaf
  // (2, 4) at index 14 links to index 15 + 1 * 3 + 2 = 20.
  for (int m = rows, n = cols; m > 1 || n > 1; m = (m + 1) >> 1, n = (n + 1) >> 1) {
    const size_t next = level + size_t(m) * size_t(n);
    const int pn = (n + 1) >> 1;
    for (int y = 0; y < m; y++)
      for (int x = 0; x < n; x++)
        nodes[level + size_t(y) * size_t(n) + size_t(x)].parent =
            &nodes[next + size_t(y >> 1) * size_t(pn) + size_t(x >> 1)];
    level = next;
  }
}

namespace {

// The path from the root down to `leaf`; returns its length.
int tree_path(rv_block_node* leaf, rv_block_node** path) {
  int n = 0;
  // 40 is the size of the callers' path arrays; halving an int dimension reaches 1 well before
  // that.
  for (rv_block_node* p = leaf; p != nullptr && n < 40; p = p->parent) path[n++] = p;
  for (int i = 0; i < n / 2; i++) {
    rv_block_node* t = path[i];
    path[i] = path[n - 1 - i];
    path[n - 1 - i] = t;
  }
  return n;
}

}  // namespace

// Reads this block's part of one packet header and returns the body bytes it announces, which
// read_body must then take before the next header is parsed, as `pending` starts again from zero
// here. `lblock` is 0 until the block is first included, which is what chooses between the
// inclusion tree and a single bit. Contradictory or oversized input throws an int.
int rv_block_node::parse_header(rv_header_in& in, rv_cell_user* user,
                                int layer) {
  pending = 0;
  rv_block_node* path[40];
  if (lblock == 0) {
    const int n = tree_path(this, path);
    int passed = 0;
    for (int i = 0; i < n; i++) {
      rv_block_node* node = path[i];
      // A node can't be included earlier than its parent, so its bound starts from what the parent
      // has settled without reading a bit.
      if (node->incl_bound < passed) node->incl_bound = node->incl_value = uint16_t(passed);
      // Equal value and bound mean the value is still unknown. A 0 bit raises both, a 1 bit raises
      // the bound alone and so fixes the value. At layer 2 from a fresh root, bits 0, 0, 1 end
      // with value 2 and bound 3. The test against `layer` leaves the rest of the question to
      // later packets.
      while (node->incl_value == node->incl_bound && node->incl_bound <= layer) {
        node->incl_bound++;
        if (in.read_bit() == 0) node->incl_value++;
      }
      passed = node->incl_value;
    }
    if (incl_value == incl_bound) return 0;  // not yet included
    // A block with no inclusion so far whose tree names an earlier layer contradicts the packets
    // already read.
    if (incl_value != layer) throw int(21);
  } else if (in.read_bit() == 0) {
    return 0;
  }
  // 255 is the mark left by release_data. The header must still be read bit by bit, since the
  // blocks after this one share its bit stream, but nothing is stored.
  const bool discarding = stored_passes == 255;
  if (lblock == 0) {
    // Zero bit-planes: the same walk, each node's value read in full (the
    // leaf's value is at least each ancestor's, so a node reads no bit
    // before its ancestors' values are fixed).
    const int n = tree_path(this, path);
    int passed = 0;
    for (int i = 0; i < n; i++) {
      rv_block_node* node = path[i];
      if (node->zero_bound < passed) node->zero_bound = node->zero_planes = uint8_t(passed);
      while (node->zero_planes == node->zero_bound) {
        // Bounds the run of 0 bits in damaged data. The block is put back to its not-included
        // state before the throw.
        if (node->zero_bound >= 74) {
          lblock = 0;
          stored_passes = 0;
          throw int(74);
        }
        node->zero_bound++;
        if (in.read_bit() == 0) node->zero_planes++;
      }
      passed = node->zero_planes;
    }
    stored_bytes = 0;
    // A non-zero `lblock` also records that the block has been included, so later packets take the
    // one-bit branch above.
    lblock = 3;
    if (!discarding) {
      first = cursor_cell = user->get_cell();
      cursor_pos = 0;
    }
  }
  // Works on a copy of the cursor. The node's cursor and pass counts are written back only after
  // the whole header has been read.
  rv_chain_cursor cur(cursor_cell, cursor_pos);
  // Opens the layer's record: the layer index, then a 16-bit length and an 8-bit pass count per
  // segment, then the body or its address. The functions that walk the chain rely on this order.
  if (!discarding) cur.append_u16(uint16_t(layer), user);
  // Number of new passes.
  int passes;
  if (in.read_bit() == 0) {
    passes = 1;
  } else if (in.read_bit() == 0) {
    passes = 2;
  } else {
    // Each all-ones field escapes to the next longer one: 3 to 5 passes here, 6 to 36 with five
    // more bits, 37 to 164 with seven more.
    const int two = in.read_bits(2);
    if (two < 3) {
      passes = 3 + two;
    } else {
      const int five = in.read_bits(5);
      passes = (five < 31) ? 6 + five : 37 + in.read_bits(7);
    }
  }
  // The total stays under 255 because that value in `stored_passes` means released data.
  if (parsed_passes + passes > 254) throw int(13);
  while (in.read_bit() == 1) {
    if (lblock == 255) throw int(13);
    lblock++;
  }
  // Codeword segments.
  int done = 0;
  int total = 0;
  while (done < passes) {
    int n = passes - done;
    const int p = parsed_passes + done;
    if (modes & 4) {  // RESTART: every pass its own segment
      n = 1;
    } else if (modes & 1) {  // BYPASS: raw and cleanup segments
      int d = 10;
      if ((modes & 64) && (modes & 128))
        d = 1;
      else if (modes & 64)
        d = 7;
      else if (modes & 128)
        d = 4;
      // With d = 10 the first segment takes passes 0 to 9, then runs of 2 and 1 alternate: 10-11,
      // 12, 13-14. A layer may begin inside a run, so starting at pass 8 leaves 2 passes in the
      // first segment.
      int seg = (p < d) ? d - p : (((p - d) % 3 == 0) ? 2 : 1);
      if (seg < n) n = seg;
    }
    int bits = lblock;
    // Adds floor(log2 n) to the field width: for n = 5 and `lblock` 3, k goes 5, 2, 1 and the
    // length takes 5 bits.
    for (int k = n; k > 1; k >>= 1) bits++;
    const int length = in.read_bits(bits);
    // Bit 15 of the stored length is the "another follows" flag, so a length has 15 bits at most,
    // and the sum must fit the 16-bit `pending`.
    if (length >= 0x8000 || total + length >= 0x10000) throw int(13);
    total += length;
    done += n;
    if (!discarding) {
      cur.append_u16(uint16_t(length | (done < passes ? 0x8000 : 0)), user);
      cur.append_byte(uint8_t(n), user);
    }
  }
  parsed_passes = uint8_t(parsed_passes + passes);
  if (!discarding) {
    stored_passes = parsed_passes;
    cursor_cell = cur.get_cell();
    cursor_pos = uint8_t(cur.get_pos());
  }
  pending = uint16_t(total);
  return total;
}

void rv_block_node::read_body(rv_input* in, rv_cell_user* user, bool address_mode) {
  // An empty body stores no address either; the readers of the chain expect one only when the
  // layer's lengths add up to more than zero.
  if (pending == 0) return;
  if (stored_passes == 255) {
    in->skip_bytes(pending);
  } else if (address_mode) {
    // The bytes stay in the source's memory: the chain keeps where.
    int address = 0;
    const int got = static_cast<rv_compressed_input*>(in)->take_span(pending, address);
    // Counts the bytes that were really there, which may be fewer than announced. The readers
    // compare this total with the recorded lengths to find where the data ended.
    stored_bytes += uint32_t(got);
    rv_chain_cursor cur(cursor_cell, cursor_pos);
    cur.append_u32(uint32_t(address), user);
    cursor_cell = cur.get_cell();
    cursor_pos = uint8_t(cur.get_pos());
  } else {
    rv_cell* cell = cursor_cell;
    int pos = cursor_pos;
    stored_bytes += uint32_t(in->read_into_cells(cell, pos, user, pending));
    cursor_cell = cell;
    cursor_pos = uint8_t(pos);
  }
  pending = 0;
}

// Frees the chain but keeps the tag-tree state, `lblock` and `parsed_passes`, so that headers of
// later layers still parse correctly while their bodies are skipped.
void rv_block_node::release_data(rv_cell_user* user) {
  user->give_back_chain(first);
  first = cursor_cell = nullptr;
  cursor_pos = 0;
  stored_passes = 255;
}

// Gathers the block's first `layers` layers into one contiguous buffer with a length per pass.
// `drop` passes are taken off the end, and `memory` must be given exactly when the bodies were
// read in address mode, because the chain then holds addresses instead of bytes.
void rv_block_node::fill_codeblock(rv_codeblock_record& rec, int layers, int drop, int limit,
                                   const uint8_t* memory) const {
  rec.num_passes = 0;
  rec.num_bytes = 0;
  rec.zero_bitplanes = zero_planes;
  int last = stored_passes - drop;
  // Each missing bit-plane takes its three coding passes from the limit: 30 with 4 missing planes
  // leaves 18.
  limit -= 3 * int(zero_planes);
  if (last > limit) last = limit;
  if (lblock == 0 || first == nullptr || stored_passes == 255 || last <= 0) return;
  // Two bytes more than the data are needed for the zeros written after it. The buffers only grow,
  // so a record can serve block after block.
  if (rec.bytes.size() < size_t(stored_bytes) + 2) rec.bytes.resize(size_t(stored_bytes) + 4096);
  if (rec.pass_lengths.size() < size_t(last)) rec.pass_lengths.resize(size_t(last) + 32);
  uint8_t* const out = rec.bytes.data();
  int* const lengths = rec.pass_lengths.data();
  rv_chain_cursor cur(first, 0);
  int64_t remaining = stored_bytes;
  int passes = 0, nbytes = 0;
  while (passes < last && remaining >= 0) {
    if (cur.read_u16() >= layers) break;
    // A layer's segments: 16-bit length (bit 15: another follows), then
    // its pass count.
    int seg_len[256], seg_passes[256];
    int segs = 0;
    int64_t total = 0;
    for (;;) {
      const int v = cur.read_u16();
      const int n = cur.read_byte();
      seg_len[segs] = v & 0x7FFF;
      seg_passes[segs] = n;
      total += v & 0x7FFF;
      segs++;
      if (!(v & 0x8000) || n == 0 || segs == 256) break;
    }
    // Bytes of passes cut off at the end of the data are not delivered.
    const int64_t have = total < remaining ? total : remaining;
    if (memory != nullptr && total > 0) {  // an address only for a body
      const uint32_t address = cur.read_u32();
      if (have > 0) std::memcpy(out + nbytes, memory + address, size_t(have));
    } else if (have > 0) {
      cur.copy_out(out + nbytes, int(have));
    }
    int used = 0;
    for (int s = 0; s < segs && passes < last; s++) {
      // A segment is delivered whole or not at all. Setting `remaining` to -1 ends the outer loop
      // too, so nothing from later layers is joined on after a gap.
      if (used + seg_len[s] > have) {
        remaining = -1;
        break;
      }
      used += seg_len[s];
      // The segment's length goes on its first pass and 0 on the others. If `last` cuts the
      // segment short, its full length and bytes are still delivered.
      for (int k = 0; k < seg_passes[s] && passes < last; k++)
        lengths[passes++] = (k == 0) ? seg_len[s] : 0;
    }
    // Advances by the accepted segments only, so bytes copied beyond them are overwritten or left
    // outside `num_bytes`.
    nbytes += used;
    if (remaining >= 0) remaining -= total;
  }
  out[nbytes] = out[nbytes + 1] = 0;
  rec.num_passes = passes;
  rec.num_bytes = nbytes;
}

int rv_passes_to_drop(const rv_stream_state* cs, const rv_resolution& res) {
  const int t = cs->block_truncation;
  if (t <= 0) return 0;
  // Decomposition level of the resolution's subbands.
  const int levels = res.tc->levels;
  const int d = (res.r == 0) ? levels : levels - res.r + 1;
  int drop = t >> 8;
  // The low 8 bits of the truncation act as a fraction that reaches the finest resolutions first.
  // With 5 levels and t = 299 (1 * 256 + 43), r = 5 gives d = 1 and 256 < 6 * 43, so 2 passes go;
  // r = 1 gives d = 5 and 1280 > 258, so 1 goes. For r = 0 the test never holds.
  if (int64_t(d) * 256 < int64_t(d + res.r) * (t & 255)) drop++;
  return drop;
}

}  // namespace rv_core_local

namespace rv_core_local {

// Walks the same records as fill_codeblock but keeps the segments apart, each with its length and
// pass count, and applies no pass limit. `out` is emptied first, so a block never included or
// already released yields only its zero bit-planes.
void rv_read_block(const rv_block_node& node, int layers, rv_block_contents& out,
                   const uint8_t* memory) {
  out = rv_block_contents();
  out.zero_planes = node.zero_planes;
  if (node.lblock == 0 || node.first == nullptr || node.stored_passes == 255) return;
  rv_chain_cursor cur(node.first, 0);
  int64_t remaining = node.stored_bytes;
  int passes = 0;
  while (passes < node.stored_passes) {
    const int layer = cur.read_u16();
    if (layer >= layers) break;
    std::vector<int> lengths, counts;
    int new_passes = 0;
    for (;;) {
      const int v = cur.read_u16();
      const int n = cur.read_byte();
      lengths.push_back(v & 0x7FFF);
      counts.push_back(n);
      new_passes += n;
      // parse_header stores no segment of zero passes, so a zero count ends the list as well.
      if (!(v & 0x8000) || n == 0) break;
    }
    int64_t total = 0;
    for (int l : lengths) total += l;
    // Bytes of passes cut off at the end of the data are not delivered.
    const int64_t have = total < remaining ? total : remaining;
    std::vector<uint8_t> body(size_t(have > 0 ? have : 0));
    if (memory != nullptr && total > 0) {  // an address only for a body
      const uint32_t address = cur.read_u32();
      if (have > 0) std::memcpy(body.data(), memory + address, size_t(have));
    } else if (have > 0) {
      cur.copy_out(body.data(), int(have));
    }
    int64_t used = 0;
    for (size_t s = 0; s < lengths.size(); s++) {
      if (used + lengths[s] > have) {
        remaining = -1;
        break;
      }
      used += lengths[s];
      out.segment_lengths.push_back(lengths[s]);
      out.segment_passes.push_back(counts[s]);
      passes += counts[s];
    }
    // Only the bytes of complete segments are passed on; a partly arrived one is cut off here.
    out.bytes.insert(out.bytes.end(), body.begin(), body.begin() + long(used));
    if (remaining < 0) break;
    remaining -= total;
    (void)new_passes;
  }
  out.passes = passes;
}

}  // namespace rv_core_local
