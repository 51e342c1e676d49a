// The region decompressor over whole code-streams: sub-regions equal the
// same rectangle of the whole render, slices follow the suggested
// increment, and misuse and damage are reported as the engine does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/common/rv_cells.h"
#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/render/rvu_region_decompressor.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/jp2_test_files.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rvu_supp;

namespace {

// A grey or RGB image written by the test and compressed by opj_compress.
std::vector<uint8_t> OpjStream(int w, int h, bool rgb, const std::string& options) {
  char dir[] = "/tmp/rd_testXXXXXX";
  std::vector<uint8_t> out;
  if (mkdtemp(dir) == nullptr) return out;
  const std::string in = std::string(dir) + (rgb ? "/in.ppm" : "/in.pgm");
  FILE* f = std::fopen(in.c_str(), "wb");
  std::fprintf(f, "%s\n%d %d\n255\n", rgb ? "P6" : "P5", w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      std::fputc((x * 7 + y * 3) & 255, f);
      if (rgb) {
        std::fputc((x * y / 5) & 255, f);
        std::fputc((255 - y * 2 + x) & 255, f);
      }
    }
  std::fclose(f);
  const std::string j2k = std::string(dir) + "/out.j2k";
  const std::string cmd =
      "opj_compress -i '" + in + "' -o '" + j2k + "' " + options + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) == 0) out = zr_test::ReadFileBytes(j2k);
  (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return out;
}

struct Render {
  int channels = 0;
  rvu_dims region;
  std::vector<uint8_t> pixels;
  std::vector<rvu_dims> slices;
  bool ok = false;
};

// Renders `region` (the whole image when empty) of a raw code-stream.
Render RenderRegion(const std::vector<uint8_t>& data, rvu_dims region, int increment = 100000) {
  Render r;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  try {
    cs.create(&src);
    rvu_channel_mapping mapping;
    mapping.configure_for_codestream(cs);
    rvu_region_decompressor rd;
    if (region.is_empty())
      region = rd.get_rendered_image_dims(cs, &mapping, -1, 0, rvu_coords(1, 1),
                                          rvu_coords(1, 1));
    r.region = region;
    r.channels = mapping.num_channels;
    r.pixels.assign(size_t(region.area()) * size_t(r.channels), 0);
    if (!rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF, region, rvu_coords(1, 1), rvu_coords(1, 1))) {
      cs.destroy();
      return r;
    }
    std::vector<uint8_t*> bufs(size_t(r.channels));
    for (int c = 0; c < r.channels; c++) bufs[size_t(c)] = r.pixels.data() + c;
    rvu_dims incomplete = region, fresh;
    while (rd.process(bufs.data(), false, r.channels, region.pos, region.size.x * r.channels,
                      increment, 0, incomplete, fresh, 8, false)) {
      if (!fresh.is_empty()) r.slices.push_back(fresh);
      if (incomplete.is_empty()) break;
    }
    r.ok = rd.finish() && incomplete.is_empty();
    cs.destroy();
  } catch (int) {
    if (cs.exists()) cs.destroy();
  }
  return r;
}

TEST(RegionDecompressor, SubRegionsEqualTheWholeRender) {
  const std::vector<std::vector<uint8_t>> streams = {
      OpjStream(150, 120, true, "-n 4"),
      OpjStream(150, 120, true, "-n 3 -t 40,32"),
      OpjStream(150, 120, false, "-I -n 3 -t 64,50 -r 8,2"),
      zr_test::ReadFileBytes(zr_test::DataPath("jpeg2000/conformance/input/p0_04.j2k")),
  };
  for (size_t s = 0; s < streams.size(); s++) {
    ASSERT_FALSE(streams[s].empty());
    const Render whole = RenderRegion(streams[s], rvu_dims());
    ASSERT_TRUE(whole.ok) << s;
    const rvu_dims& W = whole.region;
    const rvu_dims subs[] = {
        rvu_dims(rvu_coords(W.pos.y + 13, W.pos.x + 7), rvu_coords(41, 53)),
        rvu_dims(rvu_coords(W.pos.y + W.size.y - 9, W.pos.x), rvu_coords(9, W.size.x)),
        rvu_dims(rvu_coords(W.pos.y, W.pos.x + 31), rvu_coords(W.size.y, 1)),
    };
    for (const rvu_dims& sub : subs) {
      const Render part = RenderRegion(streams[s], sub);
      ASSERT_TRUE(part.ok) << s;
      for (int y = 0; y < sub.size.y; y++)
        for (int x = 0; x < sub.size.x * whole.channels; x++) {
          const size_t gi = (size_t(sub.pos.y - W.pos.y + y) * size_t(W.size.x) +
                             size_t(sub.pos.x - W.pos.x)) * size_t(whole.channels) + size_t(x);
          const size_t pi = size_t(y) * size_t(sub.size.x) * size_t(whole.channels) + size_t(x);
          ASSERT_EQ(part.pixels[pi], whole.pixels[gi])
              << "stream " << s << " at " << x / whole.channels << "," << y;
        }
    }
  }
}

TEST(RegionDecompressor, SlicesFollowTheIncrementAndTileTheRegion) {
  const std::vector<uint8_t> stream = OpjStream(1000, 250, false, "-n 2");
  ASSERT_FALSE(stream.empty());
  const Render r = RenderRegion(stream, rvu_dims());
  ASSERT_TRUE(r.ok);
  int next = r.region.pos.y;
  for (size_t i = 0; i < r.slices.size(); i++) {
    const rvu_dims& s = r.slices[i];
    EXPECT_EQ(s.pos.y, next) << i;
    EXPECT_EQ(s.pos.x, r.region.pos.x);
    EXPECT_EQ(s.size.x, r.region.size.x);
    EXPECT_EQ(s.size.y, i + 1 < r.slices.size() ? 101 : 250 - 2 * 101) << i;
    next += s.size.y;
  }
  EXPECT_EQ(next, r.region.pos.y + r.region.size.y);
  // A tiny increment still makes progress, a line at a time.
  const Render small = RenderRegion(stream, rvu_dims(), 1);
  ASSERT_TRUE(small.ok);
  EXPECT_EQ(small.slices.size(), 250u);
  EXPECT_EQ(small.pixels, r.pixels);
}

TEST(RegionDecompressor, MisuseIsReported) {
  const std::vector<uint8_t> stream = OpjStream(64, 48, false, "-n 2");
  rvu_simple_mem_source src(stream.data(), int(stream.size()));
  rvu_codestream cs;
  cs.create(&src);
  rvu_channel_mapping mapping;
  mapping.configure_for_codestream(cs);
  rvu_region_decompressor rd;
  const rvu_dims all(rvu_coords(0, 0), rvu_coords(48, 64));
  // A region one sample larger than the image: false from start.
  EXPECT_FALSE(rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF,
                        rvu_dims(rvu_coords(0, 0), rvu_coords(49, 64)), rvu_coords(1, 1),
                        rvu_coords(1, 1)));
  // Non-positive expansion terms.
  EXPECT_FALSE(rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF, all, rvu_coords(0, 1),
                        rvu_coords(1, 1)));
  ASSERT_TRUE(rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF, all, rvu_coords(1, 1),
                       rvu_coords(1, 1)));
  // Starting again without finishing raises out of start.
  bool thrown = false;
  try {
    rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF, all, rvu_coords(1, 1), rvu_coords(1, 1));
  } catch (int) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(rd.finish());
  EXPECT_TRUE(rd.finish());  // idle: harmless
  cs.destroy();
}

}  // namespace

namespace {

// Renders the whole image at expansion 1/factor through `mapping` (the
// first channel only).
std::vector<uint8_t> RenderReduced(rvu_codestream cs, rvu_channel_mapping* mapping, int factor,
                                   rvu_dims& region) {
  rvu_region_decompressor rd;
  const rvu_coords den(factor, factor);
  region = rd.get_rendered_image_dims(cs, mapping, 0, 0, rvu_coords(1, 1), den);
  const int nch = mapping != nullptr ? mapping->num_channels : 1;
  std::vector<uint8_t> out(size_t(region.area()) * size_t(nch), 0);
  if (!rd.start(cs, mapping, 0, 0, 0x7FFFFFFF, region, rvu_coords(1, 1), den)) return {};
  std::vector<uint8_t*> bufs(static_cast<size_t>(nch));
  for (int c = 0; c < nch; c++) bufs[size_t(c)] = out.data() + c;
  rvu_dims incomplete = region, fresh;
  while (rd.process(bufs.data(), false, nch, region.pos, region.size.x * nch, 100000, 0,
                    incomplete, fresh, 8, false) &&
         !incomplete.is_empty()) {
  }
  if (!rd.finish()) return {};
  std::vector<uint8_t> first(size_t(region.area()));
  for (size_t i = 0; i < first.size(); i++) first[i] = out[i * size_t(nch)];
  return first;
}

// MSE between a 1/factor render and the means of the blocks of the full
// render centred on its samples (output sample (Y, X) sits on sample
// (factor Y, factor X)), away from the edges.
double BlockMeanError(const std::vector<uint8_t>& full, int w, int h,
                      const std::vector<uint8_t>& small, int sw, int factor) {
  double se = 0;
  int n = 0;
  for (int Y = 1; Y + 1 < h / factor; Y++)
    for (int X = 1; X + 1 < w / factor; X++) {
      int sum = 0;
      for (int y = 0; y < factor; y++)
        for (int x = 0; x < factor; x++)
          sum += full[size_t(Y * factor + y - factor / 2) * size_t(w) + size_t(X * factor + x - factor / 2)];
      const double diff = small[size_t(Y) * size_t(sw) + size_t(X)] - double(sum) / (factor * factor);
      se += diff * diff;
      n++;
    }
  return n > 0 ? se / n : 1e9;
}

// Strong reductions average box-car blocks before resampling, so an
// 8- or 16-fold reduction is close to the block means of the full render
// (measured: MSE 8 to 17; without the averaging the kernels alias, MSE 37
// to 340).
TEST(RegionDecompressor, StrongReductionsAverageTheirBlocks) {
  char dir[] = "/tmp/rd_boxcarXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  const std::string photo = zr_test::DataPath("photos/chelsea.png");
  ASSERT_EQ(std::system(("convert '" + photo + "' -colorspace gray -resize 400x300! -depth 8 " +
                         d + "/in.pgm && opj_compress -i " + d + "/in.pgm -o " + d +
                         "/out.j2k >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::vector<uint8_t> data = zr_test::ReadFileBytes(d + "/out.j2k");
  (void)std::system(("rm -rf '" + d + "'").c_str());
  // A raw grey stream (float lines) and a JP2 file with sYCC colour and
  // half-size chroma (16-bit fixed-point lines through the colour
  // conversion, box-car blocks of two sizes).
  const std::vector<uint8_t> ycc =
      zr_test::ReadFileBytes(zr_test::DataPath("jpeg2000/conformance/input/file3.jp2"));
  for (int file = 0; file < 2; file++) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t>& bytes = file == 0 ? data : ycc;
    // Each render over a code-stream of its own.
    auto render = [&](int factor, rvu_dims& region) {
      rv_test::scoped_collectors collect;
      std::vector<uint8_t> out;
      std::unique_ptr<jp2_test::opened_jp2> jp2;
      rvu_simple_mem_source raw(bytes.data(), int(bytes.size()));
      rvu_codestream cs;
      rvu_channel_mapping mapping;
      try {
        if (file == 0) {
          cs.create(&raw);
          mapping.configure_for_codestream(cs);
        } else {
          jp2.reset(new jp2_test::opened_jp2(bytes));
          if (!jp2->opened || !jp2->source.read_header()) return out;
          cs.create(&jp2->source);
          if (!mapping.configure_for_jp2_source(jp2->source)) return out;
        }
        out = RenderReduced(cs, &mapping, factor, region);
      } catch (int) {
        ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
      }
      if (cs.exists()) cs.destroy();
      return out;
    };
    rvu_dims whole;
    const std::vector<uint8_t> full = render(1, whole);
    ASSERT_FALSE(full.empty());
    for (int factor : {8, 16}) {
      SCOPED_TRACE(factor);
      rvu_dims region;
      const std::vector<uint8_t> small = render(factor, region);
      ASSERT_FALSE(small.empty());
      EXPECT_EQ(region.size.x, (whole.size.x + factor - 1) / factor);
      const double e = BlockMeanError(full, whole.size.x, whole.size.y, small, region.size.x, factor);
      EXPECT_LT(e, 25.0);
    }
  }
}

}  // namespace

namespace {

// Channels that read the same component see the same rows whatever the
// order in which the channels ask for them: a channel whose resampling
// window starts below rows another channel has already pulled from the
// tile (the synthesis may deliver every row in one line buffer) still gets
// those rows, not the latest one.
TEST(RegionDecompressor, ChannelsSharingAComponentSeeTheSameRows) {
  struct scale {
    int num, den;
  };
  for (const char* options : {"-n 3 -t 48,40", "-n 3 -mct 0", "-n 3 -I -mct 0 -t 48,40"})
  for (const scale& s : {scale{3, 2}, scale{1, 2}, scale{1, 8}, scale{1, 1}}) {
    SCOPED_TRACE(std::string(options) + " " + std::to_string(s.num) + "/" + std::to_string(s.den));
    const std::vector<uint8_t> stream = OpjStream(90, 70, true, options);
    ASSERT_FALSE(stream.empty());
    rvu_simple_mem_source src(stream.data(), int(stream.size()));
    rvu_codestream cs;
    cs.create(&src);
    rvu_channel_mapping mapping;
    ASSERT_TRUE(mapping.configure_for_codestream(cs));
    ASSERT_EQ(mapping.num_channels, 3);
    mapping.colour_converter = nullptr;
    // Every channel from component 1, channel 0 from component 0 so that
    // the rendering grid stays that of the image.
    mapping.source_components[1] = 1;
    mapping.source_components[2] = 1;
    rvu_region_decompressor rd;
    const rvu_coords num(s.num, s.num), den(s.den, s.den);
    const rvu_dims region = rd.get_rendered_image_dims(cs, &mapping, -1, 0, num, den);
    std::vector<uint8_t> out(size_t(region.area()) * 3, 0);
    ASSERT_TRUE(rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF, region, num, den));
    uint8_t* bufs[3] = {out.data(), out.data() + 1, out.data() + 2};
    rvu_dims incomplete = region, fresh;
    while (rd.process(bufs, false, 3, region.pos, region.size.x * 3, 100000, 0, incomplete,
                      fresh, 8, false) &&
           !incomplete.is_empty()) {
    }
    EXPECT_TRUE(rd.finish());
    cs.destroy();
    int differing = 0;
    for (size_t i = 0; i < size_t(region.area()); i++)
      if (out[3 * i + 1] != out[3 * i + 2]) differing++;
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace

namespace {

// What a render read: packets (through the code-stream's packet hook) and
// the peak of the cell pool's accounting units (code-block data and
// precinct structures).
struct Loaded {
  std::vector<uint8_t> pixels;
  rvu_dims region;
  int packets = 0;
  int peak_cells = 0;
  bool ok = false;
};

void CountPacket(void* ctx, int, const rv_core_local::rv_packet_record&) {
  ++*static_cast<int*>(ctx);
}

// Renders `region` (the whole image when empty) at expansion num/den over
// a code-stream of its own, through the stream's default mapping.
Loaded RenderCounting(const std::vector<uint8_t>& data, rvu_dims region, rvu_coords num,
                      rvu_coords den) {
  Loaded r;
  rv_test::scoped_collectors quiet;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  try {
    cs.create(&src);
    rv_core_local::rv_stream_state& st = *cs.get_state();
    st.packet_hook = CountPacket;
    st.packet_hook_ctx = &r.packets;
    rvu_channel_mapping mapping;
    mapping.configure_for_codestream(cs);
    rvu_region_decompressor rd;
    if (region.is_empty()) region = rd.get_rendered_image_dims(cs, &mapping, -1, 0, num, den);
    r.region = region;
    const int nch = mapping.num_channels;
    r.pixels.assign(size_t(region.area()) * size_t(nch), 0);
    if (rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF, region, num, den)) {
      std::vector<uint8_t*> bufs;
      for (int c = 0; c < nch; c++) bufs.push_back(r.pixels.data() + c);
      rvu_dims incomplete = region, fresh;
      while (rd.process(bufs.data(), false, nch, region.pos, region.size.x * nch, 100000, 0,
                        incomplete, fresh, 8, false) &&
             !incomplete.is_empty()) {
      }
      r.ok = rd.finish() && incomplete.is_empty();
    }
    r.peak_cells = st.pool->get_peak_in_use();
  } catch (int) {
    ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
  }
  if (cs.exists()) cs.destroy();
  return r;
}

// An image far from the canvas origin renders wherever its rows and
// columns on the rendering canvas are 32-bit coordinates: expanded 3 times
// (or 2, or 1, or reduced 3 times) it gives the bytes of the same image at
// the origin, up to the last offset whose rendering ends at 2^31 - 1, down
// or across.  One sample further, or expanded in the direction that takes
// it past that, the image is refused where its rendered dimensions are
// worked out (and `start`, which works them out too, returns false), with
// the reason.
TEST(RegionDecompressor, ImagesFarFromTheOriginRenderWithinTheCoordinateRange) {
  const int w = 67, h = 45;
  // The last offset of an image of `size` samples whose rendering at n/1
  // ends within the range: n (offset + size) - (n - 1) / 2 <= 2^31 - 1.
  auto last_inside = [](int n, int size) {
    return int((int64_t(INT32_MAX) + (n - 1) / 2) / n - size);
  };
  struct far_case {
    const char* what;
    int x, y;  // the image offset
    rvu_coords num, den;
    bool renders;
  };
  const far_case cases[] = {
      {"10^9 both ways, 1/1", 1000000000, 1000000000, {1, 1}, {1, 1}, true},
      {"10^9 both ways, 2/1", 1000000000, 1000000000, {2, 2}, {1, 1}, true},
      {"10^9 + 2 both ways, 1/3", 1000000002, 1000000002, {1, 1}, {3, 3}, true},
      {"10^9 both ways, 3/1", 1000000000, 1000000000, {3, 3}, {1, 1}, false},
      {"10^9 both ways, 3/1 across", 1000000000, 1000000000, {1, 3}, {1, 1}, false},
      {"10^9 both ways, 3/1 down", 1000000000, 1000000000, {3, 1}, {1, 1}, false},
      {"10^9 across, 3/1 down", 1000000000, 0, {3, 1}, {1, 1}, true},
      {"the last column in range, 3/1", last_inside(3, w), 0, {3, 3}, {1, 1}, true},
      {"one column past it, 3/1", last_inside(3, w) + 1, 0, {3, 3}, {1, 1}, false},
      {"the last row in range, 3/1", 0, last_inside(3, h), {3, 3}, {1, 1}, true},
      {"one row past it, 3/1", 0, last_inside(3, h) + 1, {3, 3}, {1, 1}, false},
      {"the last row and column in range, 3/1", last_inside(3, w), last_inside(3, h), {3, 3},
       {1, 1}, true},
      {"the last row and column in range, 7/1", last_inside(7, w), last_inside(7, h), {7, 7},
       {1, 1}, true},
  };
  const std::vector<uint8_t> at_origin = OpjStream(w, h, false, "-n 3");
  ASSERT_FALSE(at_origin.empty());
  for (const far_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> far =
        OpjStream(w, h, false, "-n 3 -d " + std::to_string(c.x) + "," + std::to_string(c.y));
    ASSERT_FALSE(far.empty());
    if (c.renders) {
      const Loaded near_render = RenderCounting(at_origin, rvu_dims(), c.num, c.den);
      const Loaded far_render = RenderCounting(far, rvu_dims(), c.num, c.den);
      ASSERT_TRUE(near_render.ok && far_render.ok);
      EXPECT_EQ(far_render.region.size, near_render.region.size);
      // Its last column: the first past it is ceil((n (x + w) - (n - 1) / 2) / d).
      const int64_t past = (int64_t(c.x) + w) * c.num.x - (c.num.x - 1) / 2;
      EXPECT_EQ(int64_t(far_render.region.pos.x) + far_render.region.size.x,
                (past + c.den.x - 1) / c.den.x);
      EXPECT_TRUE(far_render.pixels == near_render.pixels);
      continue;
    }
    rvu_simple_mem_source src(far.data(), int(far.size()));
    rvu_codestream cs;
    cs.create(&src);
    rvu_channel_mapping mapping;
    mapping.configure_for_codestream(cs);
    rvu_region_decompressor rd;
    const std::string reason =
        "The image, expanded by the ratio given, lies beyond the coordinate range of the "
        "rendering canvas: the rows or columns it would occupy there cannot be expressed as "
        "32-bit signed integers.";
    const std::string refused = rv_test::engine_error_of(
        [&] { rd.get_rendered_image_dims(cs, &mapping, -1, 0, c.num, c.den); });
    EXPECT_NE(refused.find(reason), std::string::npos) << refused;
    rv_test::scoped_collectors collect;
    EXPECT_FALSE(rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF,
                          rvu_dims(rvu_coords(0, 0), rvu_coords(1, 1)), c.num, c.den));
    EXPECT_NE(rv_test::scoped_collectors::errors().text.find(reason), std::string::npos);
    cs.destroy();
  }
}

// A sub-region is rendered from the precincts and code-blocks its samples
// need, not from whole tiles: it equals the same rectangle of the whole
// render (resampled too, where the kernels reach past the region), while
// the code-stream keeps far less code-block data, and streams with packet
// lengths skip the packets of the other precincts.
TEST(RegionDecompressor, SubRegionsLoadOnlyThePrecinctsTheyNeed) {
  struct stream_case {
    bool rgb;
    const char* options;
    bool lengths;  // PLT: packets outside are not read
  };
  const stream_case cases[] = {
      {true, "-n 5 -b 16,16 -c [32,32],[32,32],[32,32],[32,32],[32,32]", false},
      {true, "-I -n 4 -b 16,16 -t 128,96", false},
      {false, "-n 5 -b 16,16 -c [32,32] -p RPCL -PLT", true},
      {true, "-I -n 4 -b 16,16 -c [32,32] -r 20,5,1 -p PCRL -PLT -t 200,160", true},
  };
  struct scale {
    int num, den;
  };
  for (const stream_case& k : cases) {
    SCOPED_TRACE(k.options);
    const std::vector<uint8_t> stream = OpjStream(400, 300, k.rgb, k.options);
    ASSERT_FALSE(stream.empty());
    for (const scale& e : {scale{1, 1}, scale{3, 2}, scale{2, 3}}) {
      SCOPED_TRACE(std::to_string(e.num) + "/" + std::to_string(e.den));
      const rvu_coords num(e.num, e.num), den(e.den, e.den);
      const Loaded whole = RenderCounting(stream, rvu_dims(), num, den);
      ASSERT_TRUE(whole.ok);
      const rvu_dims& W = whole.region;
      const int nch = k.rgb ? 3 : 1;
      const rvu_dims subs[] = {
          rvu_dims(rvu_coords(W.pos.y + W.size.y / 2 - 5, W.pos.x + W.size.x / 3), rvu_coords(17, 23)),
          rvu_dims(W.pos, rvu_coords(9, 12)),
          rvu_dims(rvu_coords(W.pos.y + W.size.y - 7, W.pos.x + W.size.x - 30), rvu_coords(7, 30)),
          rvu_dims(rvu_coords(W.pos.y + 41, W.pos.x + 77), rvu_coords(1, 1)),
      };
      for (const rvu_dims& sub : subs) {
        SCOPED_TRACE(std::to_string(sub.pos.y) + "," + std::to_string(sub.pos.x));
        const Loaded part = RenderCounting(stream, sub, num, den);
        ASSERT_TRUE(part.ok);
        int wrong = 0;
        for (int y = 0; y < sub.size.y; y++)
          for (int x = 0; x < sub.size.x * nch; x++) {
            const size_t gi = (size_t(sub.pos.y - W.pos.y + y) * size_t(W.size.x) +
                               size_t(sub.pos.x - W.pos.x)) * size_t(nch) + size_t(x);
            const size_t pi = size_t(y) * size_t(sub.size.x) * size_t(nch) + size_t(x);
            if (part.pixels[pi] != whole.pixels[gi]) wrong++;
          }
        EXPECT_EQ(wrong, 0);
        // With packet lengths even the whole render reads each precinct
        // only when its blocks are decoded, and holds little at any time.
        if (!k.lengths) {
          EXPECT_LT(part.peak_cells * 3, whole.peak_cells)
              << part.peak_cells << " of " << whole.peak_cells;
        }
        if (k.lengths) {
          EXPECT_LT(part.packets * 2, whole.packets) << part.packets << " of " << whole.packets;
        }
      }
    }
  }
}

}  // namespace

namespace {

// One render of a grey stream through `process` with the caller's choices:
// expansion, increment, buffers addressed with a row gap (the whole region
// in one buffer) or without one (each new region at the start of a buffer
// of `max_pixels` samples, copied out by the test).
struct Call {
  rvu_coords num{1, 1}, den{1, 1};
  int increment = 100000;
  bool row_gap = true;
  int max_pixels = 0;
  rvu_dims region;     // empty: the whole image
  rvu_dims incomplete;  // empty: the region
};

struct Result {
  rvu_dims region;
  std::vector<uint8_t> pixels;
  std::vector<rvu_dims> slices;
  bool ok = false;
  int failure = 0;
  std::string errors;
};

Result RenderGrey(const std::vector<uint8_t>& stream, const Call& call) {
  Result r;
  rv_test::scoped_collectors collect;
  rvu_simple_mem_source src(stream.data(), int(stream.size()));
  rvu_codestream cs;
  cs.create(&src);
  rvu_region_decompressor rd;
  r.region = call.region.is_empty()
                 ? rd.get_rendered_image_dims(cs, nullptr, 0, 0, call.num, call.den)
                 : call.region;
  const rvu_dims& R = r.region;
  r.pixels.assign(size_t(R.area()), 0);
  if (!rd.start(cs, nullptr, 0, 0, 0x7FFFFFFF, R, call.num, call.den)) {
    cs.destroy();
    return r;
  }
  std::vector<uint8_t> window(size_t(call.max_pixels > 0 ? call.max_pixels : 1), 0);
  uint8_t* buf = call.row_gap ? r.pixels.data() : window.data();
  rvu_dims incomplete = call.incomplete.is_empty() ? R : call.incomplete, fresh;
  bool more = true;
  while (more && !incomplete.is_empty()) {
    more = rd.process(&buf, false, 1, R.pos, call.row_gap ? R.size.x : 0, call.increment,
                      call.max_pixels, incomplete, fresh, 8, true);
    if (fresh.is_empty()) continue;
    r.slices.push_back(fresh);
    if (!call.row_gap)
      for (int y = 0; y < fresh.size.y; y++)
        for (int x = 0; x < fresh.size.x; x++)
          r.pixels[size_t(fresh.pos.y - R.pos.y + y) * size_t(R.size.x) +
                   size_t(fresh.pos.x - R.pos.x + x)] = window[size_t(y * fresh.size.x + x)];
  }
  r.ok = rd.finish(&r.failure) && incomplete.is_empty();
  r.errors = rv_test::scoped_collectors::errors().text;
  cs.destroy();
  return r;
}

// Every sample of the region lies in exactly one new region.
void ExpectTiling(const Result& r) {
  std::vector<int> seen(size_t(r.region.area()), 0);
  for (const rvu_dims& s : r.slices)
    for (int y = s.pos.y; y < s.pos.y + s.size.y; y++)
      for (int x = s.pos.x; x < s.pos.x + s.size.x; x++)
        if (r.region.pos.y <= y && y < r.region.pos.y + r.region.size.y &&
            r.region.pos.x <= x && x < r.region.pos.x + r.region.size.x)
          seen[size_t(y - r.region.pos.y) * size_t(r.region.size.x) +
               size_t(x - r.region.pos.x)]++;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), ptrdiff_t(seen.size()));
}

// The banks a render used in its first row of tiles, as ranges of tile
// columns [first, end): the column extents of the new regions, in order.
std::vector<std::pair<int, int>> BanksOfFirstRow(const Result& r, int tile_width,
                                                 int tile_height) {
  std::vector<std::pair<int, int>> banks;
  for (const rvu_dims& s : r.slices) {
    if (s.pos.y >= r.region.pos.y + tile_height) break;
    const std::pair<int, int> b(s.pos.x / tile_width, (s.pos.x + s.size.x) / tile_width);
    if (banks.empty() || banks.back() != b) banks.push_back(b);
  }
  return banks;
}

// A bank is the whole row of tiles, whatever the increment: over a row of
// 16 tiles every new region of the first row of tiles spans all 16, the
// increment bounding only the rows of a call, and every increment renders
// the same samples.
TEST(RegionDecompressor, BanksSpanTheRowOfTiles) {
  struct layout {
    int height, tile_height;
    int increment;
  };
  const layout cases[] = {
      {64, 32, 100000}, {64, 32, 9000}, {64, 32, 3000}, {64, 32, 1}, {400, 200, 8000},
  };
  using banks = std::vector<std::pair<int, int>>;
  for (const layout& c : cases) {
    SCOPED_TRACE("tile height " + std::to_string(c.tile_height) + ", increment " +
                 std::to_string(c.increment));
    const std::vector<uint8_t> stream =
        OpjStream(640, c.height, false, "-n 2 -t 40," + std::to_string(c.tile_height));
    ASSERT_FALSE(stream.empty());
    Call whole;
    const Result reference = RenderGrey(stream, whole);
    ASSERT_TRUE(reference.ok);
    Call call;
    call.increment = c.increment;
    const Result r = RenderGrey(stream, call);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(BanksOfFirstRow(r, 40, c.tile_height), (banks{{0, 16}}));
    ExpectTiling(r);
    EXPECT_EQ(r.pixels, reference.pixels);
  }
}

// An incomplete region that leaves out the left half of the image: the
// tiles it does not meet are passed over (opened and closed at once), the
// banks start at the first tile it meets, and its samples are those of the
// whole render.
TEST(RegionDecompressor, TilesOutsideTheIncompleteRegionArePassedOver) {
  const std::vector<uint8_t> stream = OpjStream(640, 64, false, "-n 2 -t 40,32");
  ASSERT_FALSE(stream.empty());
  const Result reference = RenderGrey(stream, Call());
  ASSERT_TRUE(reference.ok);
  for (int increment : {100000, 3000}) {
    Call call;
    call.increment = increment;
    call.incomplete = rvu_dims(rvu_coords(0, 320), rvu_coords(64, 320));
    const Result r = RenderGrey(stream, call);
    ASSERT_TRUE(r.ok) << increment;
    ASSERT_FALSE(r.slices.empty());
    for (const rvu_dims& s : r.slices) EXPECT_GE(s.pos.x, 320) << increment;
    EXPECT_EQ(r.slices.front().pos.x, 320);
    for (int y = 0; y < 64; y++)
      for (int x = 320; x < 640; x++)
        ASSERT_EQ(r.pixels[size_t(y * 640 + x)], reference.pixels[size_t(y * 640 + x)])
            << increment << " at " << x << "," << y;
  }
}

// Lines per call on a 1000-sample-wide single-tile image: the increment
// over the bank width plus one, scaled by the vertical expansion, bounded
// by the buffers when no row gap is given; an increment below 1 without a
// row gap is worked out from the buffer size and the reduction.
TEST(RegionDecompressor, LinesPerCallFollowTheIncrementAndTheBuffers) {
  const std::vector<uint8_t> stream = OpjStream(1000, 250, false, "-n 2");
  ASSERT_FALSE(stream.empty());
  struct slicing {
    const char* what;
    Call call;
    int lines;  // every slice but the last
  };
  auto make = [](rvu_coords num, rvu_coords den, int increment, bool row_gap, int max_pixels,
                 rvu_dims region) {
    Call c;
    c.num = num;
    c.den = den;
    c.increment = increment;
    c.row_gap = row_gap;
    c.max_pixels = max_pixels;
    c.region = region;
    return c;
  };
  const rvu_coords one(1, 1);
  const slicing cases[] = {
      {"increment 100000", make(one, one, 100000, true, 0, rvu_dims()), 101},
      {"doubled vertically", make(rvu_coords(2, 1), one, 100000, true, 0, rvu_dims()), 202},
      {"buffers of 5000 samples", make(one, one, 100000, false, 5000, rvu_dims()), 5},
      // Doubled both ways: 0 becomes 40000 / 4 + 1, (5 + 1) x 2 lines of
      // the 2000-wide bank, fewer than the buffers' 20.
      {"increment 0, doubled", make(rvu_coords(2, 2), one, 0, false, 40000, rvu_dims()), 12},
      // Halved: 0 becomes 4 x 600 + 1, 5 lines of the 500-wide bank, but
      // the buffers hold 1.
      {"increment 0, halved", make(one, rvu_coords(2, 2), 0, false, 600, rvu_dims()), 1},
  };
  for (const slicing& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = RenderGrey(stream, c.call);
    ASSERT_TRUE(r.ok);
    ASSERT_FALSE(r.slices.empty());
    int next = r.region.pos.y;
    for (size_t i = 0; i < r.slices.size(); i++) {
      const rvu_dims& s = r.slices[i];
      EXPECT_EQ(s.pos.y, next) << i;
      if (i + 1 < r.slices.size())
        EXPECT_EQ(s.size.y, c.lines) << i;
      else
        EXPECT_LE(s.size.y, c.lines);
      next += s.size.y;
    }
    EXPECT_EQ(next, r.region.pos.y + r.region.size.y);
    ExpectTiling(r);
    Call same = c.call;
    same.increment = 100000;
    same.row_gap = true;
    EXPECT_EQ(r.pixels, RenderGrey(stream, same).pixels);
  }
}

// Buffers too small for one line of the new region: `process` fails with
// the engine's error and `finish` reports it.
TEST(RegionDecompressor, BuffersSmallerThanALineAreRefused) {
  const std::vector<uint8_t> stream = OpjStream(1000, 50, false, "-n 2");
  ASSERT_FALSE(stream.empty());
  Call call;
  call.row_gap = false;
  call.max_pixels = 999;
  const Result r = RenderGrey(stream, call);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.slices.empty());
  EXPECT_EQ(r.failure, 1);
  EXPECT_NE(r.errors.find("Channel buffers supplied to `rvr_region_decompressor::process' are "
                          "too small to accommodate even a single line of the new region to be "
                          "decompressed.  You should be careful to ensure that the buffers are "
                          "at least as large as the width indicated by the `incomplete_region' "
                          "argument passed to the `process' function.  Also, be sure to "
                          "identify the buffer sizes correctly through the `max_region_pixels' "
                          "argument supplied to that function."),
            std::string::npos)
      << r.errors;
  call.max_pixels = 1000;
  EXPECT_TRUE(RenderGrey(stream, call).ok);
}

}  // namespace
