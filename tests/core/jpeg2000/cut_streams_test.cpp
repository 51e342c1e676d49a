// Code-streams cut short anywhere (rv_test::SmallCutPhoto: one tile in six
// tile-parts; twelve tiles, each in a tile-part a resolution, one after
// another or interleaved; twelve tiles in a tile-part a layer,
// interleaved; with and without TLM segments), at every tile-part start,
// inside the SOT marker segment of every fourth tile-part and just after
// it, and at offsets swept over the data: decoded whole (rv_decode_all,
// from memory and through a source that cannot seek) and rendered through
// the region decompressor for a region of two tiles (and whole, at the
// swept offsets), each run gives the one warning that rv_test::CutNotice
// gives (naming the tile the data end inside, the tiles left incomplete
// and those that got no data; none when nothing the run reads is
// missing), every tile whose tile-parts all lie before the cut as the
// whole file gives it, every tile without data the zero sample; a run
// with no warning gives the whole file's samples.  opj_decompress refuses
// these files (every eighth tile-part start tried).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/render/rvu_region_decompressor.h"
#include "tests/core/jpeg2000/cut_streams.h"
#include "tests/core/jpeg2000/engine_test_support.h"

using namespace rvu_core;
using namespace rvu_supp;
using bytes = std::vector<uint8_t>;

namespace {

// What a run gave: its samples (a whole decode's components one after
// another, or a rendering's interleaved channels), the engine's warnings
// and errors.
struct run_result {
  bool ok = false;
  std::vector<int32_t> samples;
  int channels = 0;
  std::string warnings, errors;
};

run_result DecodeWhole(const bytes& data, bool in_sequence = false) {
  run_result r;
  rv_test::scoped_collectors collect;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_sequential_source sequential(&src);
  rv_decode_options opt;
  std::vector<rv_decoded_component> planes;
  r.ok = rv_decode_all(in_sequence ? static_cast<rvu_compressed_source*>(&sequential) : &src,
                       opt, planes, nullptr) == 0;
  for (const rv_decoded_component& p : planes)
    r.samples.insert(r.samples.end(), p.samples.begin(), p.samples.end());
  r.channels = int(planes.size());
  r.warnings = rv_test::scoped_collectors::warnings().text;
  r.errors = rv_test::scoped_collectors::errors().text;
  return r;
}

// The rendering of `region` (the whole image when empty), 8-bit.
run_result Render(const bytes& data, rvu_dims region) {
  run_result r;
  rv_test::scoped_collectors collect;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  try {
    cs.create(&src);
    rvu_channel_mapping mapping;
    if (mapping.configure_for_codestream(cs)) {
      rvu_region_decompressor rd;
      if (region.is_empty()) cs.get_dims(-1, region);
      const int nch = r.channels = mapping.num_channels;
      std::vector<uint8_t> pixels(size_t(region.area()) * size_t(nch));
      std::vector<uint8_t*> bufs;
      for (int c = 0; c < nch; c++) bufs.push_back(pixels.data() + c);
      if (rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF, region, rvu_coords(1, 1), rvu_coords(1, 1),
                   false)) {
        rvu_dims incomplete = region, fresh;
        while (!incomplete.is_empty() &&
               rd.process(bufs.data(), false, nch, region.pos, region.size.x * nch, 100000, 0,
                          incomplete, fresh, 8, false)) {
        }
        r.ok = rd.finish() && incomplete.is_empty();
      }
      r.samples.assign(pixels.begin(), pixels.end());
    }
  } catch (int) {
  }
  if (cs.exists()) cs.destroy();
  r.warnings = rv_test::scoped_collectors::warnings().text;
  r.errors = rv_test::scoped_collectors::errors().text;
  return r;
}

}  // namespace

TEST(CutStreams, EveryCutIsSaidOrDecodesAsTheWholeFile) {
  rv_test::temp_dir dir;
  int said = 0, silent = 0;
  for (const char* kind : {"one_tile", "tiled", "interleaved_r", "interleaved_r_tlm",
                           "interleaved_l", "interleaved_l_tlm"}) {
    SCOPED_TRACE(kind);
    const bytes file = rv_test::SmallCutPhoto(kind);
    ASSERT_FALSE(file.empty()) << "convert (imagemagick) or opj_compress (libopenjp2-tools)";
    const rv_test::tile_grid g = rv_test::TileGrid(file);
    ASSERT_EQ(g.width, 128);
    const std::vector<rv_test::tile_part_span> parts = rv_test::TileParts(file);
    ASSERT_GE(parts.size(), size_t(g.tiles()) * 3);
    // The region: the second and third tiles of the second row (the one
    // tile for one tile).
    const rvu_dims region(rvu_coords(32, 32), rvu_coords(32, 64));
    const std::vector<int> region_tiles = rv_test::TilesOf(file, 32, 32, 96, 64);
    const run_result whole = DecodeWhole(file);
    const run_result whole_render = Render(file, rvu_dims());
    const run_result whole_region = Render(file, region);
    ASSERT_TRUE(whole.ok && whole_render.ok && whole_region.ok) << whole.errors;
    ASSERT_EQ(whole.warnings + whole_render.warnings + whole_region.warnings, "");
    std::set<size_t> ends, swept = {file.size() - 1}, peer_tried;
    for (size_t k = 0; k < parts.size(); k++) {
      ends.insert(parts[k].sot);
      if (k % 4 == 0) ends.insert({parts[k].sot + 5, parts[k].sot + 12});
      if (k % 8 == 1) peer_tried.insert(parts[k].sot);
    }
    for (size_t k = 1; k < 16; k++)
      swept.insert(parts[0].sot + (file.size() - parts[0].sot) * k / 16);
    ends.insert(swept.begin(), swept.end());
    for (size_t end : ends) {
      SCOPED_TRACE("cut at " + std::to_string(end));
      const bytes cut(file.begin(), file.begin() + long(end));
      // Each run: its warning, and the tiles it holds.
      auto check = [&](const run_result& got, const run_result& ref, const std::string& notice,
                       const rvu_dims& r, bool planar) {
        ASSERT_TRUE(got.ok) << got.errors;
        // The warning as the collector takes it, without a line end.
        EXPECT_EQ(got.warnings, notice.substr(0, notice.empty() ? 0 : notice.size() - 1));
        if (notice.empty()) {
          EXPECT_TRUE(got.samples == ref.samples);
          silent++;
          return;
        }
        said++;
        ASSERT_EQ(got.samples.size(), ref.samples.size());
        const size_t area = size_t(r.area());
        auto at = [&](int x, int y, int c) {
          const size_t px = size_t(y - r.pos.y) * size_t(r.size.x) + size_t(x - r.pos.x);
          return planar ? size_t(c) * area + px : px * size_t(got.channels) + size_t(c);
        };
        auto inside = [&](int x, int y) {
          return x >= r.pos.x && x < r.pos.x + r.size.x && y >= r.pos.y && y < r.pos.y + r.size.y;
        };
        const std::pair<int, int> faults = rv_test::CutTileFaults(
            file, end, 0, g.height,
            [&](int x, int y) {
              bool differs = false;
              for (int c = 0; inside(x, y) && c < got.channels; c++)
                differs = differs || got.samples[at(x, y, c)] != ref.samples[at(x, y, c)];
              return differs;
            },
            [&](int x, int y) {
              bool zero = true;
              for (int c = 0; inside(x, y) && c < got.channels; c++)
                zero = zero && got.samples[at(x, y, c)] == 128;
              return !zero;
            });
        EXPECT_EQ(faults, std::make_pair(0, 0));
      };
      if (peer_tried.count(end)) {
        const std::string in = dir.path + "/cut.j2k";
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(cut.data()),
                                                  std::streamsize(cut.size()));
        EXPECT_NE(rv_test::run_status("opj_decompress -i '" + in + "' -o '" + dir.path +
                                      "/o.pgx' >/dev/null 2>&1"),
                  0)
            << "opj_decompress decodes it";
      }
      const rvu_dims all(rvu_coords(0, 0), rvu_coords(g.height, g.width));
      const std::string notice = rv_test::CutNotice(file, end, {});
      check(DecodeWhole(cut), whole, notice, all, true);
      check(DecodeWhole(cut, true), whole, notice, all, true);
      if (swept.count(end)) check(Render(cut, rvu_dims()), whole_render, notice, all, false);
      check(Render(cut, region), whole_region, rv_test::CutNotice(file, end, region_tiles), region,
            false);
    }
  }
  EXPECT_GT(said, 0);
  EXPECT_GT(silent, 0);
}
