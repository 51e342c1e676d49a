// The lines every output component of every tile gives, byte for byte, for
// the conformance inputs in both sample forms, at two resolutions and for a
// region: a digest of the raw lines
// (their samples as the multi-component synthesis hands them out) must stay
// what the decoder has always given.  ZR_PRINT_LINE_DIGESTS=1 prints the
// table instead of checking it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "tests/core/jpeg2000/conformance_inputs.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/threaded_lines.h"
#include "tools/common/j2k_tool_io.h"
#include "zr_test_data.h"

using namespace rvu_core;

namespace {

struct variant {
  const char* name;
  int flags;     // bit 0: 32-bit lines
  int discard;   // resolution levels discarded
  bool region;   // the middle of the image only
};

const variant kVariants[] = {
    {"16", 0, 0, false},          {"32", 1, 0, false},
    {"16r1", 0, 1, false},        {"32r1", 1, 1, false},
    {"16roi", 0, 0, true},
    {"32roi", 1, 1, true},
};

// The digest of every line of every tile, or of the failure that ended
// the decode (an engine error code); with `env` and synthesis flags `mode`
// (bit 8: double-buffered stripes) and `stripe_height` when given.
uint64_t digest(rvu_compressed_source* src, const variant& v, rvu_thread_env* env = nullptr,
                int mode = 0, int stripe_height = 1) {
  auto restrict = [&](rvu_codestream& cs) {
    rvu_dims region;
    const rvu_dims* roi = nullptr;
    if (v.region) {
      cs.apply_input_restrictions(0, 0, v.discard, 0, nullptr);
      rvu_dims full;
      cs.get_dims(-1, full);
      region.pos = rvu_coords(full.pos.y + full.size.y / 3, full.pos.x + full.size.x / 4);
      region.size = rvu_coords(full.size.y / 3 + 1, full.size.x / 2 + 1);
      roi = &region;
    }
    cs.apply_input_restrictions(0, 0, v.discard, 0, roi);
  };
  return rv_test::tile_lines_digest(src, env, v.flags | mode, stripe_height, restrict);
}

struct expected {
  const char* file;
  uint64_t digests[sizeof(kVariants) / sizeof(kVariants[0])];
};

// Digests of the lines as decoded by the plane-by-plane decoder that the
// line pipeline replaced.  The region's ("roi") were retaken when a region's
// lines narrowed to the samples of interest, after the region lines test
// showed those lines to be the whole decode's cut to the region (and the
// decode tool's regions to agree with opj_decompress -d).
const expected kExpected[] = {
#include "tests/core/jpeg2000/decoded_lines_digests.inc"
};

TEST(DecodedLines, EveryConformanceInputGivesTheSameLines) {
  const bool print = std::getenv("ZR_PRINT_LINE_DIGESTS") != nullptr;
  rv_test::scoped_collectors quiet;
  for (const char* file : jp2_test::kConformanceInputs) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> data =
        zr_test::ReadFileBytes(zr_test::DataPath(std::string("jpeg2000/conformance/input/") + file));
    ASSERT_FALSE(data.empty());
    const expected* want = nullptr;
    for (const expected& e : kExpected)
      if (std::strcmp(e.file, file) == 0) want = &e;
    if (print) std::printf("    {\"%s\", {", file);
    for (size_t i = 0; i < sizeof(kVariants) / sizeof(kVariants[0]); i++) {
      uint64_t got = 0;
      zr_tools::WithCodestreamSource(data, [&](rvu_compressed_source* src) {
        got = digest(src, kVariants[i]);
        return 0;
      });
      if (print) {
        std::printf("%s0x%016" PRIx64 "ull", i ? ", " : "", got);
        continue;
      }
      ASSERT_NE(want, nullptr);
      EXPECT_EQ(got, want->digests[i]) << kVariants[i].name;
    }
    if (print) std::printf("}},\n");
  }
}

// Decoding with a thread environment gives the same lines: environments
// of 1, 2, 3 and 8 threads, without and with double-buffered stripes (of
// one row, and of the height chosen from the width).
class ThreadedLines : public testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(ThreadedLines, ConformanceInputGivesTheSameLines) {
  const char* file = std::get<1>(GetParam());
  rv_test::scoped_collectors quiet;
  rv_test::thread_group group(std::get<0>(GetParam()));
  const struct {
    int mode, height;
  } kModes[] = {{0, 1}, {0x100, 1}, {0x100, -1}};
  const std::vector<uint8_t> data =
      zr_test::ReadFileBytes(zr_test::DataPath(std::string("jpeg2000/conformance/input/") + file));
  ASSERT_FALSE(data.empty());
  const expected* want = nullptr;
  for (const expected& e : kExpected)
    if (std::strcmp(e.file, file) == 0) want = &e;
  ASSERT_NE(want, nullptr);
  for (size_t i = 0; i < sizeof(kVariants) / sizeof(kVariants[0]); i++)
    for (const auto& m : kModes) {
      uint64_t got = 0;
      zr_tools::WithCodestreamSource(data, [&](rvu_compressed_source* src) {
        got = digest(src, kVariants[i], group.env(0), m.mode, m.height);
        return 0;
      });
      EXPECT_EQ(got, want->digests[i]) << kVariants[i].name << " flags 0x" << std::hex << m.mode
                                       << std::dec << " stripe height " << m.height;
    }
  int code = 0;
  EXPECT_TRUE(group.main.destroy(&code)) << code;
}

std::string ThreadedLinesName(const testing::TestParamInfo<std::tuple<int, const char*>>& i) {
  std::string n = std::get<1>(i.param);
  std::replace(n.begin(), n.end(), '.', '_');
  return n + "_" + std::to_string(std::get<0>(i.param)) + "_threads";
}

INSTANTIATE_TEST_SUITE_P(
    Threads, ThreadedLines,
    testing::Combine(testing::ValuesIn(rv_test::kThreadCounts),
                     testing::ValuesIn(jp2_test::kConformanceInputs)),
    ThreadedLinesName);

// With 12 and 20 threads, a stream whose top level fills 3 stripes and
// whose lower levels fill rings of 4.
INSTANTIATE_TEST_SUITE_P(
    WideThreads, ThreadedLines,
    testing::Combine(testing::ValuesIn(rv_test::kWideThreadCounts), testing::Values("p0_05.j2k")),
    ThreadedLinesName);

// Every sample of every output component, keyed by its position on the
// component's grid seen without transposition or flips.
struct placed_samples {
  struct comp {
    rvu_dims dims;
    int bytes = 0;
    std::vector<uint8_t> samples;
  };
  std::vector<comp> comps;
  bool failed = false;
};

placed_samples decode_in_view(rvu_compressed_source* src, int flags, bool t, bool vf, bool hf) {
  placed_samples out;
  rvu_codestream cs;
  try {
    cs.create(src);
    rv_core_local::rv_stream_state* st = cs.get_state();
    st->transpose = t;
    st->vflip = vf;
    st->hflip = hf;
    cs.apply_input_restrictions(0, 0, 0, 0, nullptr);
    out.comps.resize(size_t(cs.get_component_count()));
    for (size_t c = 0; c < out.comps.size(); c++) {
      cs.get_dims(int(c), out.comps[c].dims);
      out.comps[c].dims.from_view(t, vf, hf);
    }
    rvu_dims tiles;
    cs.get_tile_range(tiles);
    for (int ty = 0; ty < tiles.size.y; ty++)
      for (int tx = 0; tx < tiles.size.x; tx++) {
        const rvu_coords idx(tiles.pos.y + ty, tiles.pos.x + tx);
        rvu_tile tile = cs.open_tile(idx);
        rvu_multi_synthesis ms;
        ms.create(cs, tile, nullptr, nullptr, flags, 1);
        const int nc = ms.get_num_components();
        std::vector<int> rows(size_t(nc), 0);
        for (bool more = true; more;) {  // a row of each component in turn
          more = false;
          for (int c = 0; c < nc; c++) {
            placed_samples::comp& pc = out.comps[size_t(c)];
            const int bytes = ms.line_is_32bit(c) ? 4 : 2;
            if (pc.samples.empty()) {
              pc.bytes = bytes;
              pc.samples.assign(size_t(pc.dims.area()) * size_t(bytes), 0);
            }
            rvu_dims r;
            cs.get_tile_region(idx, c, r);
            const rvu_coords size = ms.line_size(c);
            if (size != r.size) {
              ADD_FAILURE() << "component " << c << " lines are not the region's size";
              throw 98;
            }
            const int y = rows[size_t(c)];
            if (y >= size.y) continue;
            more = true;
            rvu_sample_line* line = ms.get_line(c);
            if (line == nullptr) continue;
            rows[size_t(c)]++;
            for (int x = 0; x < size.x; x++) {
              rvu_coords p(r.pos.y + y, r.pos.x + x);
              if (vf) p.y = -p.y;
              if (hf) p.x = -p.x;
              if (t) p.transpose();
              const int64_t at =
                  int64_t(p.y - pc.dims.pos.y) * pc.dims.size.x + (p.x - pc.dims.pos.x);
              std::memcpy(pc.samples.data() + at * bytes, line->buf + size_t(x) * size_t(bytes),
                          size_t(bytes));
            }
          }
        }
        ms.destroy();
        tile.close();
      }
  } catch (int) {
    out.failed = true;
  }
  cs.destroy();
  return out;
}

// A transposed or flipped view gives the same samples as the plain view,
// each at its mapped position.
TEST(DecodedLines, ViewsGiveThePlainSamplesMoved) {
  rv_test::scoped_collectors quiet;
  for (const char* file : jp2_test::kConformanceInputs) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> data =
        zr_test::ReadFileBytes(zr_test::DataPath(std::string("jpeg2000/conformance/input/") + file));
    for (int flags : {0, 1}) {
      placed_samples plain;
      zr_tools::WithCodestreamSource(data, [&](rvu_compressed_source* src) {
        plain = decode_in_view(src, flags, false, false, false);
        return 0;
      });
      ASSERT_FALSE(plain.failed);
      for (int view = 1; view < 8; view++) {
        const bool t = view & 1, vf = (view & 2) != 0, hf = (view & 4) != 0;
        SCOPED_TRACE(std::to_string(flags) + " view " + std::to_string(view));
        bool flippable = true;
        zr_tools::WithCodestreamSource(data, [&](rvu_compressed_source* src) {
          rvu_codestream cs;
          cs.create(src);
          flippable = cs.can_flip();
          cs.destroy();
          return 0;
        });
        if ((vf || hf) && !flippable) continue;
        placed_samples seen;
        zr_tools::WithCodestreamSource(data, [&](rvu_compressed_source* src) {
          seen = decode_in_view(src, flags, t, vf, hf);
          return 0;
        });
        ASSERT_FALSE(seen.failed) << rv_test::scoped_collectors::errors().text;
        ASSERT_EQ(seen.comps.size(), plain.comps.size());
        for (size_t c = 0; c < plain.comps.size(); c++) {
          EXPECT_EQ(seen.comps[c].dims, plain.comps[c].dims);
          EXPECT_TRUE(seen.comps[c].samples == plain.comps[c].samples) << "component " << c;
        }
      }
    }
  }
}

}  // namespace
