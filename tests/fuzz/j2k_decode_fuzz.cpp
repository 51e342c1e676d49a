// Decoding over memory: the code-stream (or a JP2 file's code-stream) is
// opened and every row of every output component of the tiles decoded is
// produced and converted.  The first input byte picks the synthesis flags
// (its low 3 bits), except that a first byte of 0x00 or 0xFF already
// belongs to the stream (a JP2 signature or a code-stream's SOC marker), so
// that plain files serve as seeds too.
// One input's work is bounded (a bound on fuzzing time, not a limit of the
// engine): only the tiles meeting the canvas's top-left 256 x 256 samples
// are decoded, at most 16 of them, at the first reduction (up to 5 levels
// discarded) at which they hold at most 2^15 samples in all; and only the
// first 64 KiB of an input are read.  A large image's headers, first
// packets and first tiles take the paths the rest of it takes again.
// Only the engine's int and std::bad_alloc may leave the engine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/jp2/jp2_source.h"

using namespace rvu_core;

namespace {

constexpr int64_t kMaxSamples = int64_t(1) << 15;
constexpr int kMaxTiles = 16;
constexpr int kMaxDiscard = 5;
constexpr int kCorner = 256;

// Samples of every component of the tiles in `range`, whole, at the
// reduction in force (a tile is synthesised whole whatever the region).
int64_t tile_samples(rvu_codestream& cs, const rvu_dims& range, int comps) {
  int64_t total = 0;
  for (int ty = 0; ty < range.size.y; ty++)
    for (int tx = 0; tx < range.size.x; tx++)
      for (int c = 0; c < comps; c++) {
        rvu_dims dims;
        cs.get_tile_region(rvu_coords(range.pos.y + ty, range.pos.x + tx), c, dims);
        total += int64_t(dims.size.x) * dims.size.y;
        if (total > kMaxSamples) return total;
      }
  return total;
}

void decode_tile(rvu_codestream& cs, rvu_coords idx, int comps, int flags,
                 std::vector<int32_t>& row) {
  rvu_tile tile = cs.open_tile(idx);
  rvu_multi_synthesis ms;
  ms.create(cs, tile, nullptr, nullptr, flags, 1);
  // Rows are read in turn, one of each component, since components may
  // share the lines they are made from.
  const int m = std::min(ms.get_num_components(), comps);
  std::vector<int> next(size_t(m > 0 ? m : 0), 0);
  for (bool progress = true; progress;) {
    progress = false;
    for (int c = 0; c < m; c++) {
      if (next[size_t(c)] >= ms.plane_dims(c).size.y) continue;
      rvu_sample_line* l = ms.get_line(c);
      if (l == nullptr) continue;
      next[size_t(c)]++;
      progress = true;
      row.resize(size_t(l->width > 0 ? l->width : 0));
      rv_convert_line(l->buf, ms.line_is_reversible(c), l->width, cs.get_precision(c),
                      cs.is_signed_component(c), row.data(), !ms.line_is_32bit(c));
    }
  }
  ms.destroy();
  tile.close();
}

void decode(rvu_compressed_source* src, int flags) {
  rvu_codestream cs;
  try {
    cs.create(src);
    rvu_dims corner;
    cs.get_dims(-1, corner);
    corner.size.x = std::min(corner.size.x, kCorner);
    corner.size.y = std::min(corner.size.y, kCorner);
    const int comps = cs.get_component_count(true);
    rvu_dims range;
    cs.apply_input_restrictions(0, 0, 0, 0, &corner);
    cs.get_tile_range(range);
    if (int64_t(range.size.x) * range.size.y > kMaxTiles) {
      cs.destroy();
      return;
    }
    for (int discard = 0; discard <= kMaxDiscard; discard++) {
      cs.apply_input_restrictions(0, 0, discard, 0, nullptr);
      if (tile_samples(cs, range, comps) > kMaxSamples) continue;
      cs.apply_input_restrictions(0, 0, discard, 0, &corner);
      std::vector<int32_t> row;
      for (int ty = 0; ty < range.size.y; ty++)
        for (int tx = 0; tx < range.size.x; tx++)
          decode_tile(cs, rvu_coords(range.pos.y + ty, range.pos.x + tx), comps, flags, row);
      break;
    }
  } catch (int) {
  } catch (const std::bad_alloc&) {
  }
  cs.destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (size > 65537) size = 65537;
  int flags = 0;
  if (data[0] != 0x00 && data[0] != 0xFF) {
    flags = data[0] & 0x7;
    data++;
    size--;
  }
  static const uint8_t kJp2[4] = {0, 0, 0, 12};
  rvu_simple_mem_source mem(data, int(size));
  if (size >= 12 && std::memcmp(data, kJp2, 4) == 0) {
    rvu_supp::jp2_family_src family;
    rvu_supp::jp2_source jp2;
    try {
      family.open(&mem);
      if (jp2.open(&family, rvu_supp::jp2_locator(0, -1, 0)) && jp2.read_header())
        decode(&jp2, flags);
      jp2.close();
      family.close();
    } catch (int) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
  }
  decode(&mem, flags);
  return 0;
}
