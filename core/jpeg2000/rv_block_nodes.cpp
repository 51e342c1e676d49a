// Code-block packet headers (T.800 B.10): inclusion and zero bit-plane tag
// trees, pass counts, Lblock and codeword-segment lengths, and the block
// chains that keep what the headers and bodies carry.
#include "core/jpeg2000/rv_tiles.h"

namespace rv_core_local {

// Parses packet headers block by block and keeps what headers and bodies carry in one chain of
// cells per block. Tag-tree nodes are linked from leaf to root by parent pointers; parse_header
// walks them, appends a record of layer, segment lengths and pass counts, and leaves the body size
// in pending. read_body must run before the same block's next header, as it appends at the cursor
// the header saved. rv_read_block later replays the chain in that order. A stored_passes of 255
// marks a released block, whose headers are still parsed and whose bodies are skipped.
void rv_build_block_tree(std::vector<rv_block_node>& nodes, int rows,
                         int cols) {
  nodes.clear();
  if (rows <= 0 || cols <= 0) return;
  size_t total = 0;
  // Leaves come first in raster order, then each halved level, the root last: 3 x 5 blocks need 15
  // + 6 + 2 + 1 = 24 nodes.
  for (int m = rows, n = cols;; m = (m + 1) >> 1, n = (n + 1) >> 1) {
    total += size_t(m) * size_t(n);
    if (m == 1 && n == 1) break;
  }
  // The size is final before any parent pointer is taken; the pointers lead into this vector, so a
  // later reallocation would leave them dangling.
  nodes.resize(total);
  size_t level = 0;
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
  for (rv_block_node* p = leaf; p != nullptr && n < 40; p = p->parent) path[n++] = p;
  for (int i = 0; i < n / 2; i++) {
    rv_block_node* t = path[i];
    path[i] = path[n - 1 - i];
    path[n - 1 - i] = t;
  }
  return n;
}

}  // namespace

int rv_block_node::parse_header(rv_header_in& in, rv_cell_user* user,
                                int layer) {
  pending = 0;
  rv_block_node* path[40];
  if (lblock == 0) {
    const int n = tree_path(this, path);
    int passed = 0;
    for (int i = 0; i < n; i++) {
      rv_block_node* node = path[i];
      // A node cannot lie below its parent, so both numbers rise to the parent's without reading
      // bits. Equal numbers mean the value is still open: at layer 0 a 0 bit leaves 1 and 1, while
      // a 1 bit leaves bound 1 and value 0, now fixed.
      if (node->incl_bound < passed) node->incl_bound = node->incl_value = uint16_t(passed);
      while (node->incl_value == node->incl_bound && node->incl_bound <= layer) {
        node->incl_bound++;
        if (in.read_bit() == 0) node->incl_value++;
      }
      passed = node->incl_value;
    }
    if (incl_value == incl_bound) return 0;  // not yet included
    if (incl_value != layer) throw int(21);
  } else if (in.read_bit() == 0) {
    return 0;
  }
  const bool discarding = stored_passes == 255;
  if (lblock == 0) {
    // Zero bit-planes: the same walk, until the leaf's value is fixed.
    const int n = tree_path(this, path);
    // Each round settles the path up to one more plane. On a single node the bits 0, 0, 1 end with
    // zero_bound 3 and zero_planes 2, and the difference ends the loop.
    for (int threshold = zero_bound + 1;; threshold = zero_bound + 1) {
      int passed = 0;
      for (int i = 0; i < n; i++) {
        rv_block_node* node = path[i];
        if (node->zero_bound < passed) node->zero_bound = node->zero_planes = uint8_t(passed);
        while (node->zero_planes == node->zero_bound && node->zero_bound < threshold) {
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
      if (zero_planes != zero_bound) break;
    }
    stored_bytes = 0;
    // A non-zero lblock also records that the block is included, so its later headers read one bit
    // instead of walking the tree.
    lblock = 3;
    if (!discarding) {
      first = cursor_cell = user->get_cell();
      cursor_pos = 0;
    }
  }
  rv_chain_cursor cur(cursor_cell, cursor_pos);
  if (!discarding) cur.append_u16(uint16_t(layer), user);
  // Number of new passes.
  int passes;
  if (in.read_bit() == 0) {
    passes = 1;
  } else if (in.read_bit() == 0) {
    passes = 2;
  } else {
    const int two = in.read_bits(2);
    if (two < 3) {
      passes = 3 + two;
    } else {
      const int five = in.read_bits(5);
      passes = (five < 31) ? 6 + five : 37 + in.read_bits(7);
    }
  }
  // The cap of 254 keeps 255 free as the released mark in stored_passes.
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
      // With d = 10, five new passes from p = 8 split into segments of 2 (up to pass 10), 2 (raw)
      // and 1 (cleanup).
      int seg = (p < d) ? d - p : (((p - d) % 3 == 0) ? 2 : 1);
      if (seg < n) n = seg;
    }
    int bits = lblock;
    // Adds the whole part of log2(n) to the field width: lblock 3 and n = 5 give 5 bits.
    for (int k = n; k > 1; k >>= 1) bits++;
    const int length = in.read_bits(bits);
    // Bit 15 of the stored length flags a further segment, and pending holds 16 bits, hence the
    // two limits.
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
  if (pending == 0) return;
  if (stored_passes == 255) {
    in->skip_bytes(pending);
  } else if (address_mode) {
    // The bytes stay in the source's memory: the chain keeps where.
    int address = 0;
    const int got = static_cast<rv_compressed_input*>(in)->take_span(pending, address);
    stored_bytes += uint32_t(got);
    rv_chain_cursor cur(cursor_cell, cursor_pos);
    cur.append_u32(uint32_t(address), user);
    cursor_cell = cur.get_cell();
    cursor_pos = uint8_t(cur.get_pos());
  } else {
    rv_cell* cell = cursor_cell;
    int pos = cursor_pos;
    // Input may run short, so stored_bytes counts what arrived; rv_read_block finds the cut from
    // it.
    stored_bytes += uint32_t(in->read_into_cells(cell, pos, user, pending));
    cursor_cell = cell;
    cursor_pos = uint8_t(pos);
  }
  pending = 0;
}

void rv_block_node::release_data(rv_cell_user* user) {
  user->give_back_chain(first);
  first = cursor_cell = nullptr;
  cursor_pos = 0;
  stored_passes = 255;
}

}  // namespace rv_core_local

namespace rv_core_local {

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
      if (!(v & 0x8000) || n == 0) break;
    }
    int64_t total = 0;
    for (int l : lengths) total += l;
    // Bytes of passes cut off at the end of the data are not delivered.
    const int64_t have = total < remaining ? total : remaining;
    std::vector<uint8_t> body(size_t(have > 0 ? have : 0));
    // A non-null memory must go with blocks read in address mode, since the chain itself does not
    // tell an address from body bytes.
    if (memory != nullptr && total > 0) {  // an address only for a body
      const uint32_t address = cur.read_u32();
      if (have > 0) std::memcpy(body.data(), memory + address, size_t(have));
    } else if (have > 0) {
      cur.copy_out(body.data(), int(have));
    }
    int64_t used = 0;
    for (size_t s = 0; s < lengths.size(); s++) {
      // Only whole segments are delivered: lengths 100 and 50 with 120 bytes left give the first
      // one, and the -1 then stops the later layers too.
      if (used + lengths[s] > have) {
        remaining = -1;
        break;
      }
      used += lengths[s];
      out.segment_lengths.push_back(lengths[s]);
      out.segment_passes.push_back(counts[s]);
      passes += counts[s];
    }
    out.bytes.insert(out.bytes.end(), body.begin(), body.begin() + long(used));
    if (remaining < 0) break;
    remaining -= total;
    (void)new_passes;
  }
  out.passes = passes;
}

}  // namespace rv_core_local
