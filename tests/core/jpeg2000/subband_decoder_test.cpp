// The subband decoder, pulled line by line: for a tile-component decoded
// down to its lowest resolution (a component without wavelet levels, or
// every level discarded) the whole component is subband 0, and its lines
// must be what the decoder has always given (stored digests), in both
// sample forms and in regions, and transposed and flipped views must give
// the plain view's samples moved.  Then the decoder's own cases: lead
// samples, empty subbands, pull offsets, blocks without coding passes, the
// precision limit of reversible 32-bit lines, and its memory staying
// inside the block it reserved.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/codestream/rvu_tile_structure.h"
#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/decode/rvu_pull.h"
#include "tests/core/jpeg2000/conformance_inputs.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/line_pull_check.h"
#include "tests/core/jpeg2000/pulled_digests.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/threads/zr_test_threads.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

// How a code-stream is opened: levels discarded, a region (on the
// canvas), and the view's geometry.
struct view_setup {
  int discard = 0;
  bool has_region = false;
  rvu_dims region;
  bool transpose = false, vflip = false, hflip = false;
};

// Opens `data` as set up and runs `f` on each open tile in turn.
void for_each_tile(const std::vector<uint8_t>& data, const view_setup& v,
                   const std::function<void(rvu_tile&)>& f) {
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  try {
    cs.create(&src);
    rv_stream_state* st = cs.get_state();
    st->transpose = v.transpose;
    st->vflip = v.vflip;
    st->hflip = v.hflip;
    cs.apply_input_restrictions(0, 0, v.discard, 0, v.has_region ? &v.region : nullptr);
    rvu_dims tiles;
    cs.get_tile_range(tiles);
    for (int ty = 0; ty < tiles.size.y; ty++)
      for (int tx = 0; tx < tiles.size.x; tx++) {
        rvu_tile tile = cs.open_tile(rvu_coords(tiles.pos.y + ty, tiles.pos.x + tx));
        f(tile);
        tile.close();
      }
  } catch (int) {
    ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
  }
  cs.destroy();
}

// Every row of `band` pulled through a subband decoder into one line.
struct pulled_band {
  std::vector<uint8_t> rows;
  int width = 0, height = 0;
  bool exchanged = false;  // some pull swapped the line's buffer
};
pulled_band pull_band(rvu_subband band, bool shorts, bool exchangeable) {
  pulled_band out;
  rvu_dims d;
  band.get_dims(d);
  out.width = d.size.x;
  out.height = d.size.y;
  rvu_sample_arena arena;
  rvu_decoder dec(band, &arena, shorts);
  rvu_sample_line line;
  line.reserve(&arena, out.width, band.is_reversible(), shorts, 0, 0);
  if (exchangeable) line.flags |= rvu_sample_line::EXCHANGEABLE;
  arena.finalize();
  line.create(&arena);
  const size_t bytes = size_t(out.width) * (shorts ? 2 : 4);
  try {
    EXPECT_TRUE(dec.start(nullptr));
    for (int y = 0; y < out.height; y++) {
      uint8_t* before = line.buf;
      dec.pull(line, nullptr);
      out.exchanged = out.exchanged || line.buf != before;
      out.rows.insert(out.rows.end(), line.buf, line.buf + bytes);
    }
  } catch (...) {
    dec.release();
    throw;
  }
  dec.release();
  return out;
}

// Subband 0 of every tile-component decoded down to its lowest resolution,
// pulled through a subband decoder, at plain positions.
rv_test::pulled_samples pull_lowest(const std::vector<uint8_t>& data, const view_setup& v,
                                    bool shorts, bool exchangeable, int* roi = nullptr) {
  rv_test::line_pull_view lv;
  lv.discard = v.discard;
  lv.region = v.has_region ? &v.region : nullptr;
  lv.transpose = v.transpose;
  lv.vflip = v.vflip;
  lv.hflip = v.hflip;
  rv_test::pulled_samples out;
  out.error = rv_test::for_each_tile_component(
      data, lv, [&](int t, int c, rvu_tile_component& tc, rv_tile_component& rtc) {
        if (rtc.levels > v.discard) return;
        rvu_subband band = tc.top_resolution().subband(0);
        ASSERT_TRUE(band.exists());
        if (roi != nullptr && band.kmax() < band.magnitude_bitplanes()) ++*roi;
        rvu_dims d;
        band.get_dims(d);
        rv_test::pulled_samples::comp pc;
        pc.tile = t;
        pc.c = c;
        pc.y0 = d.pos.y;
        pc.x0 = d.pos.x;
        rv_test::pull_rows_into(pc, d.size.x, d.size.y, band.is_reversible(), shorts, lv,
                                [&](rvu_sample_arena* arena) -> rvu_pull_handle {
                                  return rvu_decoder(band, arena, shorts);
                                },
                                exchangeable ? int(rvu_sample_line::EXCHANGEABLE) : 0);
        out.add(std::move(pc));
      });
  return out;
}

// Tile-components decoded down to their lowest resolution: the lines
// pulled from subband 0 in the plain view (whole or in the region) against
// the stored digest of the stream `key` names, and the lines of the view
// against the plain view's.  Returns the number of tile-components
// compared; `roi` counts those whose subband has a region-of-interest
// shift.
int compare_lowest(const std::string& key, const std::vector<uint8_t>& data,
                   const view_setup& v, bool shorts, bool exchangeable, int* roi = nullptr) {
  view_setup plain_view = v;
  plain_view.transpose = plain_view.vflip = plain_view.hflip = false;
  const rv_test::pulled_samples got = pull_lowest(data, v, shorts, exchangeable, roi);
  const rv_test::pulled_samples plain =
      plain_view.transpose == v.transpose && plain_view.vflip == v.vflip &&
              plain_view.hflip == v.hflip
          ? got
          : pull_lowest(data, plain_view, shorts, false);
  EXPECT_EQ(got.error, "");
  const std::string name = "SubbandDecoder/" + key +
                           (v.discard ? "/r" + std::to_string(v.discard) : "") +
                           (v.has_region ? "/region" : "") + (shorts ? "/16" : "/32");
  if (v.has_region) {
    // The region's lines only, which are the whole subband's cut to it (the
    // stored digests of regions were taken after that check).
    view_setup whole_view = plain_view;
    whole_view.has_region = false;
    EXPECT_EQ(rv_test::compare_with_cut(pull_lowest(data, whole_view, shorts, false), plain), "");
  }
  EXPECT_EQ(rv_test::check_digest(name, data, plain), "");
  EXPECT_EQ(rv_test::compare_samples(plain, got), "");
  return int(got.comps.size());
}

class SubbandDecoderTest : public rv_test::OpjPhotoStreams {
 protected:
  // A stream of the photograph cropped by `crop` (an ImageMagick
  // geometry), made with `args`.
  static std::vector<uint8_t> make_cropped(const std::string& crop, const std::string& args) {
    static int n = 0;
    const std::string in = *dir + "/crop" + std::to_string(n) + ".ppm";
    const std::string out = *dir + "/crop" + std::to_string(n++) + ".j2k";
    EXPECT_EQ(std::system(("convert " + *dir + "/in.ppm -crop " + crop + " +repage " + in +
                           " && opj_compress -i " + in + " -o " + out + " " + args +
                           " >/dev/null 2>&1")
                              .c_str()),
              0)
        << crop << " " << args;
    return zr_test::ReadFileBytes(out);
  }
};

const view_setup kWhole{};

// Streams without wavelet levels: every line is what the decoder has always
// given, in both sample forms, with and without buffer exchange, in
// regions and in every view.
TEST_F(SubbandDecoderTest, ComponentsWithoutLevelsGiveTheStoredLines) {
  const char* streams[] = {
      "-n 1",
      "-n 1 -I",
      "-n 1 -b 16,16 -c [32,32] -d 3,5",
      "-n 1 -I -b 8,8 -r 40 -t 96,64 -d 1,2",
      "-n 1 -I -b 32,16 -c [64,32] -r 300",
      "-n 1 -b 64,4 -t 120,100",
      "-n 1 -I -b 64,64 -d 3,0",  // lead samples before a row of four jobs
  };
  view_setup region;
  region.has_region = true;
  region.region = rvu_dims(rvu_coords(37, 53), rvu_coords(41, 67));
  view_setup views[] = {kWhole, region, kWhole, kWhole, kWhole, region};
  views[2].transpose = true;
  views[3].hflip = true;
  views[4].vflip = true;
  views[5].transpose = views[5].vflip = views[5].hflip = true;
  for (const char* args : streams) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    for (const view_setup& v : views)
      for (const bool shorts : {true, false}) {
        SCOPED_TRACE(std::string(shorts ? "16-bit" : "32-bit") + " view " +
                     std::to_string(v.transpose) + std::to_string(v.vflip) +
                     std::to_string(v.hflip) + (v.has_region ? " region" : ""));
        rv_test::scoped_collectors quiet;
        EXPECT_GT(compare_lowest(args, data, v, shorts, !shorts), 0);
      }
  }
}

// The conformance streams with every level discarded: their lowest subband
// through the decoder is what the decoder has always given, in both forms,
// whole and in a region.  Their region-of-interest streams shift background samples.
TEST_F(SubbandDecoderTest, ConformanceStreamsAtTheirLowestResolution) {
  int roi = 0;
  for (const char* name : jp2_test::kConformanceInputs) {
    const std::string n = name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jp2") == 0) continue;
    SCOPED_TRACE(name);
    const std::vector<uint8_t> data =
        zr_test::ReadFileBytes(zr_test::DataPath("jpeg2000/conformance/input/" + n));
    rv_test::scoped_collectors quiet;
    view_setup v;
    {
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      cs.create(&src);
      v.discard = cs.get_fewest_levels();
      rvu_dims d;
      cs.get_dims(0, d);
      cs.destroy();
      // A region of the middle third of the canvas, as component 0 sees it.
      v.region = rvu_dims(rvu_coords(d.pos.y + d.size.y / 3, d.pos.x + d.size.x / 3),
                          rvu_coords(d.size.y / 3 + 1, d.size.x / 3 + 1));
    }
    for (const bool shorts : {true, false}) {
      v.has_region = false;
      EXPECT_GT(compare_lowest(n, data, v, shorts, shorts, &roi), 0) << shorts;
      v.has_region = true;
      compare_lowest(n, data, v, shorts, false);
    }
  }
  EXPECT_GT(roi, 0);
}

// A region-of-interest stream seen at its lowest resolution: its blocks
// hold background samples (non-zero, with no bit among the top K_max),
// which the decoder shifts up as it always has.
TEST_F(SubbandDecoderTest, RegionOfInterestBackground) {
  {
    const char* name = "p0_03.j2k";
    const std::vector<uint8_t> data = zr_test::ReadFileBytes(
        zr_test::DataPath(std::string("jpeg2000/conformance/input/") + name));
    rv_test::scoped_collectors quiet;
    view_setup v;
    {
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      cs.create(&src);
      v.discard = cs.get_fewest_levels();
      cs.destroy();
    }
    int64_t background = 0;
    for_each_tile(data, v, [&](rvu_tile& tile) {
      for (rv_tile_component& tc : tile.get_state()->comps) {
        if (!tc.of_interest || tc.levels > v.discard) continue;
        rvu_subband band = rvu_tile_component(&tc).top_resolution().subband(0);
        const int kmax = band.kmax();
        if (kmax >= band.magnitude_bitplanes()) continue;
        const uint32_t top = (0x7FFFFFFFu >> (31 - kmax)) << (31 - kmax);
        rvu_dims blocks;
        band.get_valid_blocks(blocks);
        rv_block_decoder dec;
        for (int y = 0; y < blocks.size.y; y++)
          for (int x = 0; x < blocks.size.x; x++) {
            rv_codeblock_record* rec =
                band.open_block(rvu_coords(blocks.pos.y + y, blocks.pos.x + x));
            if (rec->num_passes > 0) {
              dec.decode_block(*rec);
              for (int i = 0; i < rec->rows * rec->cols; i++) {
                const uint32_t m = uint32_t(rec->samples[i]) & 0x7FFFFFFFu;
                background += m != 0 && (m & top) == 0;
              }
            }
            band.close_block(rec);
          }
      }
    });
    EXPECT_GT(background, 0);
    for (const bool shorts : {true, false})
      EXPECT_GT(compare_lowest(name, data, v, shorts, false), 0);
  }
}

// Lead samples put every block after the first on a 16-byte boundary:
// (-first width) & 7 for 16-bit samples, & 3 for 32-bit ones, none for a
// subband one block wide.  Only a line that needs no lead samples can take
// the decoder's buffer in exchange; the samples are right either way.
TEST_F(SubbandDecoderTest, LeadSamplesOfTheFirstBlockWidth) {
  struct lead_case {
    const char* args;  // the image offset makes the first block's width
    int first_width;
    bool shorts;
    bool exchanged;  // no lead samples
  } cases[] = {
      {"-n 1 -b 8,8 -d 4,0", 4, true, false},   // 4 lead samples
      {"-n 1 -b 8,8 -d 4,0", 4, false, true},   // none
      {"-n 1 -b 8,8 -d 3,0", 5, true, false},   // 3
      {"-n 1 -b 8,8 -d 3,0", 5, false, false},  // 3
      {"-n 1 -b 8,8 -d 2,0", 6, true, false},   // 2
      {"-n 1 -b 8,8 -d 2,0", 6, false, false},  // 2
      {"-n 1 -b 256,16 -d 3,0", 200, true, true},
      {"-n 1 -b 256,16 -d 3,0", 200, false, true},
  };
  for (const lead_case& k : cases) {
    SCOPED_TRACE(std::string(k.args) + (k.shorts ? " 16-bit" : " 32-bit"));
    rv_test::scoped_collectors quiet;
    const std::vector<uint8_t> data = make(k.args);
    for_each_tile(data, kWhole, [&](rvu_tile& tile) {
      rvu_subband band = tile.access_component(0).top_resolution().subband(0);
      rvu_coords nominal, first;
      band.get_block_size(nominal, first);
      EXPECT_EQ(first.x, k.first_width);
      EXPECT_EQ(pull_band(band, k.shorts, true).exchanged, k.exchanged);
    });
    EXPECT_GT(compare_lowest(k.args, data, kWhole, k.shorts, true), 0);
  }
}

// Creator flag 1 widens the decoder's lines by one sample when no lead
// samples are needed: only a line that wide takes the decoder's buffer in
// exchange; a line of the subband's width gets a copy.
TEST_F(SubbandDecoderTest, WidenedLines) {
  const std::vector<uint8_t> data = make("-n 1 -b 256,16");  // one block wide
  rv_test::scoped_collectors quiet;
  for (const bool shorts : {true, false})
    for (const int extra : {0, 1})
      for (const int flags : {0, 1}) {
        SCOPED_TRACE(std::to_string(shorts) + std::to_string(extra) + std::to_string(flags));
        for_each_tile(data, kWhole, [&](rvu_tile& tile) {
          rvu_subband band = tile.access_component(0).top_resolution().subband(0);
          rvu_dims d;
          band.get_dims(d);
          rvu_sample_arena arena;
          rvu_decoder dec(band, &arena, shorts, 1.0f, 0, nullptr, nullptr, flags);
          rvu_sample_line line;
          line.reserve(&arena, d.size.x + extra, true, shorts, 0, 0);
          line.flags |= rvu_sample_line::EXCHANGEABLE;
          arena.finalize();
          line.create(&arena);
          uint8_t* before = line.buf;
          ASSERT_TRUE(dec.start(nullptr));
          dec.pull(line, nullptr);
          EXPECT_EQ(line.buf != before, extra == flags);
          dec.release();
        });
      }
}

// The first block of a flipped view is the last of the code-stream's
// own order: its size is what the lead samples and jobs are laid out from.
TEST_F(SubbandDecoderTest, FirstBlockOfAFlippedView) {
  const std::vector<uint8_t> data = make("-n 1 -b 16,8 -d 3,5");  // 200 x 133 from (5, 3)
  struct flip_case {
    bool transpose, vflip, hflip;
    int first_y, first_x;
  } cases[] = {
      {false, false, false, 3, 13},  // 8 - 5, 16 - 3
      {false, false, true, 3, 11},   // (3 + 200) % 16
      {false, true, false, 2, 13},   // (5 + 133) % 8
      {true, false, false, 13, 3},
      {true, true, true, 11, 2},
  };
  for (const flip_case& k : cases) {
    SCOPED_TRACE(std::to_string(k.transpose) + std::to_string(k.vflip) + std::to_string(k.hflip));
    rv_test::scoped_collectors quiet;
    view_setup v;
    v.transpose = k.transpose;
    v.vflip = k.vflip;
    v.hflip = k.hflip;
    for_each_tile(data, v, [&](rvu_tile& tile) {
      rvu_coords nominal, first;
      tile.access_component(0).top_resolution().subband(0).get_block_size(nominal, first);
      EXPECT_EQ(first, rvu_coords(k.first_y, k.first_x));
    });
  }
}

// A subband of width 0 (the horizontal detail band of a tile one column
// wide at an even position): start succeeds and pulls write nothing.
TEST_F(SubbandDecoderTest, EmptySubband) {
  const std::vector<uint8_t> data = make_cropped("65x40+60+50", "-n 2 -t 64,40");
  rv_test::scoped_collectors quiet;
  int seen = 0;
  for_each_tile(data, kWhole, [&](rvu_tile& tile) {
    rvu_subband band = tile.access_component(0).resolution_at(1).subband(1);
    ASSERT_TRUE(band.exists());
    rvu_dims d;
    band.get_dims(d);
    if (d.size.x != 0) return;  // the first tile
    EXPECT_EQ(d.size.y, 20);
    for (const bool shorts : {true, false}) {
      rvu_sample_arena arena;
      rvu_decoder dec(band, &arena, shorts);
      rvu_sample_line line;
      line.reserve(&arena, 8, true, shorts, 0, 0);
      line.flags |= rvu_sample_line::EXCHANGEABLE;
      arena.finalize();
      line.create(&arena);
      std::memset(line.buf, 0x5A, 32);
      uint8_t* buf = line.buf;
      EXPECT_TRUE(dec.start(nullptr));
      for (int y = 0; y < d.size.y; y++) dec.pull(line, nullptr);
      EXPECT_EQ(line.buf, buf);
      for (int i = 0; i < 32; i++) EXPECT_EQ(line.buf[i], 0x5A) << i;
      dec.release();
      seen++;
    }
  });
  EXPECT_EQ(seen, 2);
}

// Samples are written from the pull offset on; a line no wider than the
// offset is left untouched and the row stays to be pulled.
TEST_F(SubbandDecoderTest, PullOffset) {
  const std::vector<uint8_t> data = make("-n 1 -b 32,32");
  rv_test::scoped_collectors quiet;
  EXPECT_GT(compare_lowest("-n 1 -b 32,32", data, kWhole, false, false), 0);
  std::vector<uint8_t> plane;  // the rows without an offset
  for_each_tile(data, kWhole, [&](rvu_tile& tile) {
    plane = pull_band(tile.access_component(0).top_resolution().subband(0), false, false).rows;
  });
  const int offset = 3;
  for_each_tile(data, kWhole, [&](rvu_tile& tile) {
    rvu_subband band = tile.access_component(0).top_resolution().subband(0);
    rvu_dims d;
    band.get_dims(d);
    const int w = d.size.x;
    rvu_sample_arena arena;
    rvu_decoder dec(band, &arena, false, 1.0f, offset);
    rvu_sample_line line;
    line.reserve(&arena, offset + w, true, false, 0, 0);
    arena.finalize();
    line.create(&arena);
    const size_t bytes = size_t(offset + w) * 4;
    std::memset(line.buf, 0x5A, bytes);
    ASSERT_TRUE(dec.start(nullptr));
    for (const int narrow : {0, 2, offset}) {
      line.width = narrow;
      dec.pull(line, nullptr);
      for (size_t i = 0; i < bytes; i++) ASSERT_EQ(line.buf[i], 0x5A) << narrow << " " << i;
    }
    line.width = offset + w;
    for (int y = 0; y < 2; y++) {
      dec.pull(line, nullptr);
      for (size_t i = 0; i < size_t(offset) * 4; i++) ASSERT_EQ(line.buf[i], 0x5A) << i;
      EXPECT_EQ(std::memcmp(line.buf + offset * 4, plane.data() + size_t(y) * size_t(w) * 4,
                            size_t(w) * 4),
                0)
          << "row " << y;
    }
    dec.release();
  });
}

// A block without coding passes gives exact zeros over its samples,
// whatever the stripe lines held before.
TEST_F(SubbandDecoderTest, BlocksWithoutPassesGiveZeros) {
  const std::vector<uint8_t> data = make("-n 1 -I -b 16,16 -r 600");
  rv_test::scoped_collectors quiet;
  std::vector<uint8_t> passes;  // per block of component 0, row by row
  rvu_dims blocks;
  for_each_tile(data, kWhole, [&](rvu_tile& tile) {
    rvu_subband band = tile.access_component(0).top_resolution().subband(0);
    band.get_valid_blocks(blocks);
    for (int y = 0; y < blocks.size.y; y++)
      for (int x = 0; x < blocks.size.x; x++) {
        rv_codeblock_record* rec =
            band.open_block(rvu_coords(blocks.pos.y + y, blocks.pos.x + x));
        passes.push_back(rec->num_passes > 0);
        band.close_block(rec);
      }
  });
  int empty = 0;
  for (uint8_t p : passes) empty += p == 0;
  ASSERT_GT(empty, 0);
  ASSERT_LT(empty, int(passes.size()));
  for (const bool shorts : {true, false}) {
    SCOPED_TRACE(shorts ? "16-bit" : "32-bit");
    for_each_tile(data, kWhole, [&](rvu_tile& tile) {
      rvu_subband band = tile.access_component(0).top_resolution().subband(0);
      rvu_dims d;
      band.get_dims(d);
      rvu_coords nominal, first;
      band.get_block_size(nominal, first);
      const int sb = shorts ? 2 : 4;
      rvu_sample_arena arena;
      rvu_decoder dec(band, &arena, shorts);
      rvu_sample_line line;
      line.reserve(&arena, d.size.x, false, shorts, 0, 0);
      arena.finalize();
      line.create(&arena);
      std::memset(arena.base, 0x7F, arena.capacity);  // stale samples everywhere
      ASSERT_TRUE(dec.start(nullptr));
      int zero_blocks = 0;
      for (int y = 0; y < d.size.y; y++) {
        dec.pull(line, nullptr);
        const int by = y < first.y ? 0 : 1 + (y - first.y) / nominal.y;
        for (int x = 0; x < d.size.x; x++) {
          const int bx = x < first.x ? 0 : 1 + (x - first.x) / nominal.x;
          if (passes[size_t(by) * size_t(blocks.size.x) + size_t(bx)]) continue;
          for (int b = 0; b < sb; b++) ASSERT_EQ(line.buf[x * sb + b], 0) << y << " " << x;
          zero_blocks++;
        }
      }
      EXPECT_GT(zero_blocks, 0);
      dec.release();
    });
    EXPECT_GT(compare_lowest("-n 1 -I -b 16,16 -r 600", data, kWhole, shorts, false), 0);
  }
}

// K_max above 31 cannot be held by reversible integers: decoding such a
// subband is the precision error; 31 bits still decode.
TEST_F(SubbandDecoderTest, ReversiblePrecisionLimit) {
  const std::vector<uint8_t> base = make("-n 1");
  // The QCD segment: Sqcd (guard bits 2, no quantisation), then the one
  // band's exponent in bits 3 to 7.
  size_t qcd = 0;
  for (size_t i = 0; i + 5 < base.size(); i++)
    if (base[i] == 0xFF && base[i + 1] == 0x5C) {
      qcd = i;
      break;
    }
  ASSERT_GT(qcd, 0u);
  ASSERT_EQ(base[qcd + 4] >> 5, 2);
  struct precision_case {
    int kmax;
    bool fails;
  } cases[] = {{31, false}, {32, true}};
  for (const precision_case& k : cases)
    for (const bool shorts : {false, true}) {
      SCOPED_TRACE("K_max " + std::to_string(k.kmax) + (shorts ? " 16-bit" : " 32-bit"));
      std::vector<uint8_t> data = base;
      data[qcd + 5] = uint8_t((k.kmax + 1 - 2) << 3);  // K_max = guard + exponent - 1
      rv_test::scoped_collectors quiet;
      std::string text = "<none>";
      for_each_tile(data, kWhole, [&](rvu_tile& tile) {
        rvu_subband band = tile.access_component(0).top_resolution().subband(0);
        ASSERT_EQ(band.kmax(), k.kmax);
        text = rv_test::engine_error_of([&] { pull_band(band, shorts, false); });
      });
      if (k.fails)
        EXPECT_NE(text.find("Insufficient implementation precision available for true "
                            "reversible processing!"),
                  std::string::npos)
            << text;
      else
        EXPECT_EQ(text, "<none>");
    }
}

// `data` with `n` bytes of the body of its first packet (after the first
// EPH marker) cleared; empty when it has no EPH marker.
std::vector<uint8_t> with_first_body_cleared(std::vector<uint8_t> data, size_t n) {
  for (size_t i = 0; i + 1 < data.size(); i++)
    if (data[i] == 0xFF && data[i + 1] == 0x92) {
      for (size_t k = i + 2; k < i + 2 + n && k < data.size(); k++) data[k] = 0;
      return data;
    }
  return {};
}

// p0_02.j2k (terminated segments with segmentation symbols, SOP and EPH
// markers) with the body of its first packet, the one code-block of
// resolution 0 in layer 0, cleared: decoding that block finds its segment
// wrongly terminated, an error in fussy mode.
std::vector<uint8_t> p0_02_with_a_damaged_block() {
  return with_first_body_cleared(
      zr_test::ReadFileBytes(zr_test::DataPath("jpeg2000/conformance/input/p0_02.j2k")), 48);
}

// Pulls subband 0 of component 0 of the one tile of `data` (a block of it
// damaged) in fussy mode: the pull ends with the error of the damaged
// block, after which the code-stream's block record holds no block; then
// `check` looks at the tile.
void pull_a_damaged_block(const std::vector<uint8_t>& data, const view_setup& v,
                          const std::function<void(rv_tile*)>& check) {
  ASSERT_FALSE(data.empty());
  rv_test::scoped_collectors quiet;
  int tiles = 0;
  for_each_tile(data, v, [&](rvu_tile& tile) {
    rv_tile* t = tile.get_state();
    t->cs->fussy = true;
    rvu_subband band = tile.access_component(0).top_resolution().subband(0);
    const std::string text = rv_test::engine_error_of([&] { pull_band(band, true, false); });
    EXPECT_NE(text.find("Encountered incorrectly terminated codeword segment"), std::string::npos)
        << text;
    ASSERT_NE(t->cs->block_record, nullptr);
    EXPECT_EQ(t->cs->block_record->precinct, nullptr);
    EXPECT_EQ(t->cs->block_record->block, nullptr);
    check(t);
    t->cs->fussy = false;
    tiles++;
  });
  EXPECT_EQ(tiles, 1);
}

// An error raised while a block is decoded closes the block before it goes
// on: the block's precinct (whose only block it is) is given back at once
// rather than with its tile.
TEST_F(SubbandDecoderTest, AnErrorInsideABlockClosesTheBlock) {
  view_setup lowest;
  lowest.discard = 3;
  pull_a_damaged_block(p0_02_with_a_damaged_block(), lowest, [](rv_tile* t) {
    const rv_resolution& res = t->comps[0].res[0];
    ASSERT_EQ(res.slots.size(), 1u);
    EXPECT_EQ(res.slots[0], nullptr);
  });
}

// A block that fails inside a run of blocks (the blocks of a precinct row
// that one job opens one after another) ends the run: the blocks of the
// run not yet opened never will be, and the precinct's count of blocks
// still to close drops by the whole run.  The photograph without wavelet
// levels in 16 x 16 blocks, 13 to a row of its one precinct, which one job
// opens as one run; the first block's bytes are cleared.
TEST_F(SubbandDecoderTest, AnErrorInsideARunOfBlocksEndsTheRun) {
  const std::vector<uint8_t> data =
      with_first_body_cleared(make("-n 1 -b 16,16 -M 48 -SOP -EPH"), 8);
  pull_a_damaged_block(data, kWhole, [](rv_tile* t) {
    const rv_resolution& res = t->comps[0].res[0];
    ASSERT_EQ(res.slots.size(), 1u);
    const rv_precinct* p = res.slots[0];
    ASSERT_NE(p, nullptr);
    const rvu_coords blocks = p->bands[0].blocks;
    ASSERT_EQ(blocks.x, 13);
    EXPECT_EQ(p->outstanding, blocks.x * blocks.y - blocks.x);
  });
}

// The same with a thread environment: the block is decoded by a job on
// one of the group's threads, whose own block record is left holding no
// block; the error reaches the caller and ends the group.
TEST_F(SubbandDecoderTest, AnErrorInsideABlockOfAJobClosesTheBlock) {
  const std::vector<uint8_t> data = p0_02_with_a_damaged_block();
  ASSERT_FALSE(data.empty());
  rvu_message* old_errors = rvu_customize_errors(nullptr);
  rvu_message* old_warnings = rvu_customize_warnings(nullptr);
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    rv_test::thread_group group(threads);
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    cs.create(&src, group.env(0));
    cs.apply_input_restrictions(0, 0, 3, 0, nullptr);
    rv_stream_state* st = cs.get_state();
    st->fussy = true;
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0), group.env(0));
    rv_tile* t = tile.get_state();
    rvu_multi_synthesis ms;
    int thrown = 0;
    try {
      ms.create(cs, tile, group.env(0), nullptr, 0, 1);
      for (int y = 0; y < ms.line_size(0).y; y++) ms.get_line(0, group.env(0));
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, 1);
    ms.destroy();
    int records = 0;
    for (rv_codeblock_record* rec : st->thread_block_records)
      if (rec != nullptr) {
        records++;
        EXPECT_EQ(rec->precinct, nullptr);
      }
    EXPECT_GT(records, 0);
    EXPECT_EQ(t->comps[0].res[0].slots[0], nullptr);
    tile.close();
    cs.destroy();
    int code = 0;
    EXPECT_FALSE(group.main.destroy(&code));
    EXPECT_EQ(code, 1);
  }
  rvu_customize_errors(old_errors);
  rvu_customize_warnings(old_warnings);
}

// Everything the decoder writes lies in the block it reserved before the
// arena was finalised: bytes reserved before and after it stay as they
// were, and pulling never moves the arena's memory.
TEST_F(SubbandDecoderTest, MemoryStaysInsideItsReservation) {
  const std::vector<uint8_t> data = make("-n 1 -I -b 16,32 -t 160,120");
  for (const bool shorts : {true, false}) {
    SCOPED_TRACE(shorts ? "16-bit" : "32-bit");
    rv_test::scoped_collectors quiet;
    int tiles = 0;
    for_each_tile(data, kWhole, [&](rvu_tile& tile) {
      rvu_subband band = tile.access_component(1).top_resolution().subband(0);
      rvu_dims d;
      band.get_dims(d);
      rvu_sample_arena arena;
      rvu_sample_line before_line, line;
      before_line.reserve(&arena, 40, false, shorts, 0, 0);
      const unsigned begin = arena.requested_bytes;
      rvu_decoder dec(band, &arena, shorts);
      const unsigned end = arena.requested_bytes;
      line.reserve(&arena, d.size.x, false, shorts, 0, 0);
      arena.finalize();
      before_line.create(&arena);
      line.create(&arena);
      const uint8_t* base = arena.base;
      const unsigned capacity = arena.capacity;
      std::memset(arena.base, 0xC3, arena.capacity);
      ASSERT_TRUE(dec.start(nullptr));
      const size_t line_bytes = size_t(d.size.x) * (shorts ? 2 : 4);
      for (int y = 0; y < d.size.y; y++) {
        dec.pull(line, nullptr);
        std::memset(line.buf, 0xC3, line_bytes);  // the caller's own samples
      }
      EXPECT_EQ(arena.base, base);
      EXPECT_EQ(arena.capacity, capacity);
      for (unsigned i = 0; i < capacity; i++)
        if (i < begin || i >= end) {
          ASSERT_EQ(arena.base[i], 0xC3) << i << " of " << capacity;
        }
      dec.release();
      tiles++;
    });
    EXPECT_EQ(tiles, 4);
  }
}

}  // namespace
