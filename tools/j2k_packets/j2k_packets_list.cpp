// The listing of the j2k_packets tool: every packet of every tile of a
// JPEG 2000 code-stream read through the tiles' code-block handles.
#include "tools/j2k_packets/j2k_packets_list.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_tile_structure.h"
#include "tools/common/j2k_block_walk.h"
#include "tools/common/j2k_tool_io.h"
#include "tools/common/pixel_limit.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

uint32_t fnv1a(const uint8_t* b, int n) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < n; i++) h = (h ^ b[i]) * 16777619u;
  return h;
}

// One line per code-block: zero bit-planes, passes, the lengths of its
// codeword segments (the passes grouped as its coding modes terminate
// them) and a checksum of its bytes.
void append_block(std::string& out, int c, int r, const rvu_subband& band, rvu_coords idx,
                  const rv_codeblock_record& rec) {
  char line[160];
  std::snprintf(line, sizeof(line), "block c%d r%d b%d %d,%d zbp %d passes %d segments", c, r,
                band.orientation(), idx.y, idx.x, rec.zero_bitplanes, rec.num_passes);
  out += line;
  std::vector<rv_segment_info> segments;
  rv_block_segments(rec.modes, rec.num_passes,
                    3 * (rec.magnitude_bitplanes - rec.zero_bitplanes) - 2, segments);
  for (size_t s = 0; s < segments.size(); s++) {
    int64_t length = 0;
    for (int i = 0; i < segments[s].num_passes; i++)
      length += rec.pass_lengths[size_t(segments[s].first_pass + i)];
    std::snprintf(line, sizeof(line), "%s%lld", s == 0 ? " " : ",", (long long)length);
    out += line;
  }
  std::snprintf(line, sizeof(line), " sum %08x\n", fnv1a(rec.bytes.data(), rec.num_bytes));
  out += line;
}

// Opens and closes every code-block of every subband of every component
// of the tile, which reads the tile's packets; then lists the packets read
// and the blocks.
void print_tile(rvu_tile& tile, int components, std::string& out) {
  std::string blocks;
  zr_tools::ForEachCodeBlock(tile, components,
                             [&](int c, int r, rvu_subband& band, rvu_coords idx,
                                 rv_codeblock_record& rec) {
                               append_block(blocks, c, r, band, idx, rec);
                             });
  const rv_tile* t = tile.get_state();
  char line[160];
  std::snprintf(line, sizeof(line), "tile %d packets %zu of %d\n", t->idx, t->packets.size(),
                t->total_packets());
  out += line;
  for (const rv_packet_record& p : t->packets) {
    std::snprintf(line, sizeof(line),
                  "packet t%d l%d r%d c%d p%d,%d header %d markers %d body %d%s\n", p.tpart,
                  p.layer, p.resolution, p.component, p.precinct.y, p.precinct.x,
                  p.header_bytes, p.marker_bytes, p.body_bytes, p.packed ? " packed" : "");
    out += line;
  }
  out += blocks;
}

// Lists the code-stream read from `src` on `out`.  With `again` given, the
// listing is held until the code-stream is read, and dropped when its
// length indices were refused: `again` is set to them (the caller reads the
// code-stream again in sequence).
int walk(rvu_compressed_source* src, uint64_t max_pixels, FILE* out, int* again) {
  rvu_codestream cs;
  std::string text;
  // Writes what is listed so far, unless it is held.
  auto flush = [&] {
    if (again != nullptr) return;
    std::fputs(text.c_str(), out);
    text.clear();
  };
  char line[160];
  int status = 0;
  try {
    cs.create(src);
    rvu_dims canvas;
    cs.get_dims(-1, canvas);
    std::snprintf(line, sizeof(line), "canvas %d x %d at %d,%d components %d tiles %d x %d\n",
                  canvas.size.y, canvas.size.x, canvas.pos.y, canvas.pos.x,
                  cs.get_component_count(false), cs.get_num_tiles_down(),
                  cs.get_num_tiles_across());
    text += line;
    if (!zr_tools::WithinPixelLimit(canvas.size.x, canvas.size.y, max_pixels)) {
      zr_tools::Say("%s", zr_tools::PixelLimitMessage(canvas.size.x, canvas.size.y, max_pixels,
                                                      "canvas")
                              .c_str());
      status = zr_tools::kOverLimitStatus;
    } else {
      rvu_dims range;
      cs.get_tile_range(range);
      for (int ty = 0; ty < range.size.y; ty++)
        for (int tx = 0; tx < range.size.x; tx++) {
          rvu_tile tile = cs.open_tile(rvu_coords(range.pos.y + ty, range.pos.x + tx));
          if (tile.get_state() != nullptr) {
            print_tile(tile, cs.get_component_count(false), text);
          } else {
            std::snprintf(line, sizeof(line), "tile %d none\n", ty * range.size.x + tx);
            text += line;
          }
          tile.close();
          flush();
        }
      int n = 0;
      for (const auto& tp : cs.get_state()->tparts) {
        std::snprintf(line, sizeof(line), "tile-part %d tile %d part %d psot %d header %d\n",
                      n++, tp.tile, tp.tpart, tp.psot, tp.header_bytes);
        text += line;
      }
    }
  } catch (int) {
    status = 1;
  } catch (const std::bad_alloc&) {
    zr_tools::Say("out of memory");
    status = 1;
  }
  if (again != nullptr && status != 0 && cs.exists()) *again = cs.refused_length_indices();
  cs.destroy();
  if (again == nullptr || *again == 0) std::fputs(text.c_str(), out);
  return status;
}

// Lists the code-stream at `src`, and lists it again as it is read in
// sequence when its length indices are refused, unless `whole()` says the
// input was not read whole.
template <typename Whole>
int list(rvu_compressed_source* src, uint64_t max_pixels, FILE* out, Whole whole) {
  return zr_tools::ReadAgainInSequenceWhenRefused(
      src, whole, [&](rvu_compressed_source* from, int* again) {
        return walk(from, max_pixels, out, again);
      });
}

}  // namespace

namespace zr_tools {

int ListPackets(const std::vector<uint8_t>& data, uint64_t max_pixels, FILE* out) {
  return WithCodestreamSource(data, [&](rvu_compressed_source* src) {
    return list(src, max_pixels, out, [] { return true; });
  });
}

int ListPackets(zrfile::InputFile& file, uint64_t max_pixels, FILE* out) {
  return WithCodestreamSource(file, [&](rvu_compressed_source* src) {
    return list(src, max_pixels, out,
                [&] { return file.Check() == zrfile::InputFile::kWhole; });
  });
}

}  // namespace zr_tools
