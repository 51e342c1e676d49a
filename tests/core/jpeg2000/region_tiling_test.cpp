// Renderings through the region decompressor do not depend on how the
// code-stream is tiled nor on how the rendering is asked for: a tiled
// lossless stream renders to the bytes of the untiled stream of the same
// image at every expansion and reduction (grey, colour and 4:2:0 chroma;
// fixed-point and precise lines), and one tiled stream gives each output
// pixel the same value whether it is rendered whole, a row per call with
// the smallest increment, or as a sub-region of its own, also when a row
// of its tiles is coded with the other wavelet or missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/render/rvu_region_decompressor.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/jp2_test_files.h"
#include "tests/core/jpeg2000/odd_row_streams.h"
#include "tests/threads/zr_test_threads.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rvu_supp;
using namespace rv_test;
using bytes = std::vector<uint8_t>;

namespace {

// The photograph at 243 x 181 (sizes that no tile divides), as 8-bit grey,
// RGB, or Y'CbCr with both chroma planes at half size in each direction.
// opj_compress codes it losslessly with `options`; every stream of one
// image decodes to the same samples, whatever its tiles.
enum class kind { grey, rgb, yuv420 };

bytes PhotoStream(kind k, const std::string& options) {
  rv_test::temp_dir dir;
  const std::string photo = zr_test::DataPath("photos/coffee.png");
  const std::string out = dir.path + "/out.j2k";
  std::string cmd;
  if (k == kind::yuv420) {
    // Planes written one after the other, chroma at half size, for
    // opj_compress's raw input.
    const std::string d = dir.path;
    cmd = "convert '" + photo + "' -resize 243x181! -colorspace YCbCr -depth 8 -separate " +
          "'gray:" + d + "/p%d.raw'";
    for (int c : {1, 2})
      cmd += " && convert -size 243x181 -depth 8 'gray:" + d + "/p" + std::to_string(c) +
             ".raw' -resize 122x91! 'gray:" + d + "/q" + std::to_string(c) + ".raw'";
    cmd += " && cat '" + d + "/p0.raw' '" + d + "/q1.raw' '" + d + "/q2.raw' > '" + d +
           "/in.raw' && opj_compress -i '" + d + "/in.raw' -F 243,181,3,8,u@1x1:2x2:2x2 -o '" +
           out + "' " + options;
  } else {
    const std::string in = dir.path + (k == kind::grey ? "/in.pgm" : "/in.ppm");
    cmd = "convert '" + photo + "' -resize 243x181! " +
          (k == kind::grey ? "-colorspace Gray " : "") + "-depth 8 '" + in +
          "' && opj_compress -i '" + in + "' -o '" + out + "' " + options;
  }
  if (rv_test::run_status(cmd + " >/dev/null 2>&1") != 0) return {};
  return zr_test::ReadFileBytes(out);
}

// How the stream's components become channels: the stream's own mapping
// (with every component of a three-component stream), one channel per
// component as the codec module's raw mode makes them (no colour), or the
// JP2 file's colour description.
enum class mapping_kind { own, raw, jp2 };

struct request {
  mapping_kind mapping = mapping_kind::own;
  rvu_coords num{1, 1}, den{1, 1};
  bool precise = false;
  rvu_dims region;     // empty: the whole image
  int increment = 100000;
  bool one_row = false;  // buffers of one row, no row gap
  bool sequential = false;  // read through a source that cannot seek
};

struct rendering {
  bool ok = false;
  rvu_dims region;
  int channels = 0;
  bytes pixels;  // interleaved
  size_t unwritten = 0;
  std::string errors;
};

rendering Render(const bytes& data, const request& q) {
  rendering r;
  rv_test::scoped_collectors collect;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_sequential_source sequential(&src);
  std::unique_ptr<jp2_test::opened_jp2> jp2;
  rvu_codestream cs;
  try {
    rvu_channel_mapping mapping;
    if (q.mapping == mapping_kind::jp2) {
      jp2.reset(new jp2_test::opened_jp2(data));
      if (!jp2->opened || !jp2->source.read_header()) throw 1;
      cs.create(&jp2->source);
      if (!mapping.configure_for_jp2_source(jp2->source)) throw 1;
    } else {
      cs.create(q.sequential ? static_cast<rvu_compressed_source*>(&sequential) : &src);
      if (!mapping.configure_for_codestream(cs)) throw 1;
    }
    if (q.mapping == mapping_kind::raw) {
      mapping.clear();
      const int n = cs.get_component_count();
      mapping.resize_channels(n);
      for (int c = 0; c < n; c++) mapping.source_components[c] = c;
      mapping.num_colour_channels = 0;
    } else if (q.mapping == mapping_kind::own && cs.get_component_count() == 3) {
      // Three components make three channels, also when the chroma
      // components are sampled more coarsely than the first (the mapping
      // of a raw code-stream then keeps only the first).
      mapping.num_channels = mapping.num_colour_channels = 3;
    }
    rvu_region_decompressor rd;
    r.region = q.region.is_empty()
                   ? rd.get_rendered_image_dims(cs, &mapping, -1, 0, q.num, q.den)
                   : q.region;
    const rvu_dims& R = r.region;
    const int nch = r.channels = mapping.num_channels;
    r.pixels.assign(size_t(R.area()) * size_t(nch), 0);
    bytes row(size_t(R.size.x) * size_t(nch));
    std::vector<uint8_t*> bufs;
    for (int c = 0; c < nch; c++) bufs.push_back((q.one_row ? row.data() : r.pixels.data()) + c);
    if (rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF, R, q.num, q.den, q.precise)) {
      rvu_dims incomplete = R, fresh;
      // The pixels the new regions reported: a region ends complete only
      // when each of its pixels was written.
      std::vector<uint8_t> written(size_t(R.area()), 0);
      bool more = true;
      while (more && !incomplete.is_empty()) {
        more = rd.process(bufs.data(), false, nch, R.pos, q.one_row ? 0 : R.size.x * nch,
                          q.increment, q.one_row ? R.size.x : 0, incomplete, fresh, 8, false);
        for (int y = 0; y < fresh.size.y; y++)
          for (int x = 0; x < fresh.size.x; x++)
            written[size_t(fresh.pos.y - R.pos.y + y) * size_t(R.size.x) +
                    size_t(fresh.pos.x - R.pos.x + x)] = 1;
        if (q.one_row && !fresh.is_empty()) {
          EXPECT_EQ(fresh.size.y, 1);
          std::copy_n(row.data(), size_t(fresh.size.x) * size_t(nch),
                      r.pixels.data() + (size_t(fresh.pos.y - R.pos.y) * size_t(R.size.x) +
                                         size_t(fresh.pos.x - R.pos.x)) * size_t(nch));
        }
      }
      r.ok = rd.finish() && incomplete.is_empty();
      const size_t unwritten = size_t(std::count(written.begin(), written.end(), 0));
      if (r.ok && unwritten > 0) {
        r.ok = false;
        r.unwritten = unwritten;
      }
    }
  } catch (int) {
  }
  r.errors = rv_test::scoped_collectors::errors().text;
  if (r.unwritten > 0)
    r.errors += std::to_string(r.unwritten) + " pixels reported done were never written";
  if (cs.exists()) cs.destroy();
  return r;
}

std::string Ratio(const request& q) {
  return std::to_string(q.num.y) + "/" + std::to_string(q.den.y) + ", " +
         std::to_string(q.num.x) + "/" + std::to_string(q.den.x) +
         (q.precise ? " precise" : "");
}

// Bytes that differ, and where the first lies.
std::string Differences(const rendering& a, const rendering& b) {
  if (a.pixels.size() != b.pixels.size()) return "sizes differ";
  size_t count = 0, first = 0;
  for (size_t i = 0; i < a.pixels.size(); i++)
    if (a.pixels[i] != b.pixels[i] && count++ == 0) first = i;
  if (count == 0) return "";
  const size_t px = first / size_t(a.channels);
  return std::to_string(count) + " bytes differ, the first at " +
         std::to_string(px % size_t(a.region.size.x)) + "," +
         std::to_string(px / size_t(a.region.size.x));
}

// The pixels of `whole` within `region` (which lies inside it).
rendering Cut(const rendering& whole, const rvu_dims& region) {
  rendering r = whole;
  r.region = region;
  r.pixels.clear();
  const rvu_dims& W = whole.region;
  const size_t nch = size_t(whole.channels);
  for (int y = 0; y < region.size.y; y++) {
    const auto from = whole.pixels.begin() +
                      ptrdiff_t((size_t(region.pos.y - W.pos.y + y) * size_t(W.size.x) +
                                 size_t(region.pos.x - W.pos.x)) * nch);
    r.pixels.insert(r.pixels.end(), from, from + ptrdiff_t(size_t(region.size.x) * nch));
  }
  return r;
}

// Whether a sub-region's pixels are those of the whole rendering.
bool SameAsWhole(const rendering& part, const rendering& whole) {
  return part.channels == whole.channels && Differences(part, Cut(whole, part.region)).empty();
}

// Expansion by ny/dy down and nx/dx across.
request Scale(int ny, int dy, int nx, int dx) {
  request q;
  q.num = rvu_coords(ny, nx);
  q.den = rvu_coords(dy, dx);
  return q;
}

const request kScales[] = {Scale(3, 2, 3, 2), Scale(1, 3, 1, 3), Scale(1, 7, 1, 7),
                           Scale(1, 100, 1, 100), Scale(3, 2, 1, 7)};

// The tiles' edges (columns 64, 128 ... and rows 48, 96 ... of the image,
// and of its chroma at half those) show nowhere: the tiled streams render
// to the untiled stream's bytes.
TEST(RegionTiling, TiledStreamsRenderAsTheUntiledStream) {
  struct layout {
    kind k;
    const char* what;
  };
  for (const layout& l : {layout{kind::grey, "grey"}, layout{kind::rgb, "RGB"},
                          layout{kind::yuv420, "4:2:0"}}) {
    SCOPED_TRACE(l.what);
    const bytes untiled = PhotoStream(l.k, "-n 4");
    ASSERT_FALSE(untiled.empty()) << "convert (imagemagick) or opj_compress "
                                     "(libopenjp2-tools) failed";
    for (const char* tiles : {"-t 64,48", "-t 40,20"}) {
      SCOPED_TRACE(tiles);
      const bytes tiled = PhotoStream(l.k, std::string("-n 3 ") + tiles);
      ASSERT_FALSE(tiled.empty());
      for (request q : kScales)
        for (bool precise : {false, true}) {
          q.precise = precise;
          SCOPED_TRACE(Ratio(q));
          const rendering a = Render(untiled, q), b = Render(tiled, q);
          ASSERT_TRUE(a.ok) << a.errors;
          ASSERT_TRUE(b.ok) << b.errors;
          EXPECT_EQ(Differences(a, b), "");
        }
    }
  }
}

// The first rendering row at or below row `c` of the canvas, expanded by
// n/d (the image's rows start there).
int RenderingRow(int64_t c, int64_t n, int64_t d) {
  const int64_t v = n * c - (n - 1) / 2;
  return int(v >= 0 ? (v + d - 1) / d : -((-v) / d));
}

// Each output pixel of a tiled stream is the same whether it is rendered
// with the whole image, a row at a time with an increment of 1, or within
// a sub-region rendered on its own (sub-regions picked at random, with a
// fixed seed, across tile edges and at the image's edges; their lines
// start and end elsewhere than the whole image's, which the kernels that
// work out outputs in groups must not see).  Streams with a row of tiles
// unlike the others (coded with the other wavelet by a COD and QCD of its
// own, or missing) add sub-regions that start in that row, above it and
// below it: how a channel's lines are formed is the image's, wherever a
// region starts.  RGB streams (the colour transform on, 5/3 and 9/7) with
// a column of tiles, one tile or a checkerboard of tiles missing add
// sub-regions beside them, and one-row regions on every edge between rows
// of tiles (where the first bank of a region holds its first rows only):
// the components that the colour transform makes together are taken
// together also in rows of tiles that some tiles leave empty.  They render
// as the same image coded in full with those tiles mid-grey.
TEST(RegionTiling, EveryPixelIsTheSameWhateverTheRequest) {
  struct stream_case {
    const char* what;
    bytes data;
    int odd_first = 0, odd_end = 0;  // image rows of the odd row of tiles
    int odd_left = 0, odd_right = 0;  // image columns of odd tiles
    bytes filled = {};  // renders as `data` (tiles left out of it mid-grey)
    int tile_h = 0;     // with a height, one-row regions on its rows' edges
    int random = 12;    // sub-regions picked at random
  };
  std::vector<stream_case> streams = {
      {"RGB, tiles of 40 x 20", PhotoStream(kind::rgb, "-n 3 -t 40,20")},
      {"b1_mono", zr_test::ReadFileBytes(
                      zr_test::DataPath("jpeg2000/conformance/input/b1_mono.j2c"))},
      {"4:2:0", PhotoStream(kind::yuv420, "-n 3 -t 40,20")},
      {"p0_03", zr_test::ReadFileBytes(
                    zr_test::DataPath("jpeg2000/conformance/input/p0_03.j2k"))},
  };
  const sampling grey = {"grey", 0, 0, 0, 0}, rgb = {"RGB", 1, 1, 1, 1},
                 yuv420 = {"4:2:0", 2, 2, 2, 2};
  const odd_stream odd_streams[] = {
      {"14-bit grey, 5/3 with a row of tiles 9/7", grey, 14, false, odd_row::other_wavelet, 3},
      {"14-bit RGB, 5/3 with a row of tiles 9/7", rgb, 14, false, odd_row::other_wavelet, 3},
      {"14-bit 4:2:0, 5/3 with a row of tiles 9/7", yuv420, 14, false, odd_row::other_wavelet, 3},
      {"14-bit grey, 9/7 with a row of tiles 5/3", grey, 14, true, odd_row::other_wavelet, 2},
      {"14-bit grey, 5/3 with the first row of tiles 9/7", grey, 14, false,
       odd_row::other_wavelet, 0},
      {"grey, a row of tiles missing", grey, 8, false, odd_row::missing, 3},
      {"RGB, a row of tiles missing", rgb, 8, false, odd_row::missing, 4},
      {"4:2:0, a row of tiles missing", yuv420, 8, false, odd_row::missing, 3},
  };
  for (const odd_stream& o : odd_streams)
    streams.push_back({o.what, OddRowStream(o), o.row * kOddTileH,
                       std::min(kOddH, (o.row + 1) * kOddTileH)});
  // 257 x 193 on tiles of 32 x 32 (9 x 7 of them), five levels.
  struct left_out {
    const char* what;
    const char* options;
    int first_row, end_row, first_col, end_col;  // the odd area's tiles
    std::function<bool(int, int)> missing;        // (tile row, column)
  };
  const left_out left_outs[] = {
      {"RGB, tile column 4 missing", "-n 5", 0, 7, 4, 5, [](int, int x) { return x == 4; }},
      {"RGB 9/7, tile column 4 missing", "-n 5 -I", 0, 7, 4, 5,
       [](int, int x) { return x == 4; }},
      {"RGB, tile 3,4 missing", "-n 5", 3, 4, 4, 5,
       [](int y, int x) { return y == 3 && x == 4; }},
      {"RGB 9/7, tile 3,4 missing", "-n 5 -I", 3, 4, 4, 5,
       [](int y, int x) { return y == 3 && x == 4; }},
      {"RGB, a checkerboard of tiles missing", "-n 5", 2, 3, 3, 4,
       [](int y, int x) { return (y + x) % 2 == 1; }},
      {"RGB 9/7, a checkerboard of tiles missing", "-n 5 -I", 2, 3, 3, 4,
       [](int y, int x) { return (y + x) % 2 == 1; }},
  };
  for (const left_out& l : left_outs) {
    const tiles_left_out t = TilesLeftOutStreams(rgb, l.options, 257, 193, 32, 32, l.missing);
    stream_case c{l.what, t.stream, l.first_row * 32, std::min(193, l.end_row * 32),
                  l.first_col * 32, std::min(257, l.end_col * 32)};
    c.filled = t.filled;
    c.tile_h = 32;
    c.random = 30;
    streams.push_back(c);
  }
  std::mt19937 random(55);
  for (const stream_case& s : streams) {
    SCOPED_TRACE(s.what);
    ASSERT_FALSE(s.data.empty()) << "convert (imagemagick), opj_compress or opj_decompress "
                                    "(libopenjp2-tools) failed";
    const bool left_out = !s.filled.empty();
    for (request q : {Scale(1, 1, 1, 1), Scale(1, 2, 1, 2), Scale(3, 2, 3, 2), Scale(3, 1, 3, 1),
                      Scale(1, 3, 1, 3), Scale(1, 7, 1, 7)}) {
      SCOPED_TRACE(Ratio(q));
      const rendering whole = Render(s.data, q);
      ASSERT_TRUE(whole.ok) << whole.errors;
      request rows = q;
      rows.increment = 1;
      rows.one_row = true;
      const rendering by_rows = Render(s.data, rows);
      ASSERT_TRUE(by_rows.ok) << by_rows.errors;
      EXPECT_EQ(Differences(whole, by_rows), "") << "a row per call";
      if (left_out) {
        const rendering filled = Render(s.filled, q);
        ASSERT_TRUE(filled.ok) << filled.errors;
        EXPECT_EQ(Differences(whole, filled), "") << "the image with mid-grey tiles";
      }
      const rvu_dims& W = whole.region;
      std::vector<rvu_dims> parts;
      for (int i = 0; i < s.random; i++) {
        const int h = 1 + int(random() % unsigned(W.size.y));
        const int w = 1 + int(random() % unsigned(W.size.x));
        parts.emplace_back(rvu_coords(W.pos.y + int(random() % unsigned(W.size.y - h + 1)),
                                      W.pos.x + int(random() % unsigned(W.size.x - w + 1))),
                           rvu_coords(h, w));
      }
      if (s.odd_end > s.odd_first) {
        // Rows from `top` to `bottom` (clipped to the image), columns from a
        // seventh of the way in when `narrow`.
        auto rows_from = [&](int64_t top, int64_t bottom, bool narrow) {
          const int64_t end = int64_t(W.pos.y) + W.size.y;
          top = std::max<int64_t>(W.pos.y, std::min(top, end - 1));
          bottom = std::max(top + 1, std::min(bottom, end));
          const int left = narrow ? W.size.x / 7 : 0;
          parts.emplace_back(rvu_coords(int(top), W.pos.x + left),
                             rvu_coords(int(bottom - top), W.size.x - left - (narrow ? 2 : 0)));
        };
        const int r0 = RenderingRow(s.odd_first, q.num.y, q.den.y);
        const int r1 = RenderingRow(s.odd_end, q.num.y, q.den.y);
        const int64_t end = int64_t(W.pos.y) + W.size.y;
        const int mid = (r0 + r1) / 2;
        rows_from(mid, end, true);          // from inside the odd row
        rows_from(mid, mid + 1, false);     // one row of it
        rows_from(r0, r1, false);           // the odd row alone
        rows_from(r0 - 4, r1 + 2, true);    // from above, through it
        rows_from(r1, end, false);          // from the row below it
        rows_from(r1 + 3, end, true);       // from further below
      }
      if (s.odd_right > s.odd_left) {
        // Columns from `left` to `right` (clipped to the image), from the
        // middle of the odd rows (or of the image) down.
        const int64_t end = int64_t(W.pos.x) + W.size.x;
        const int r0 = RenderingRow(s.odd_first, q.num.y, q.den.y);
        const int r1 = RenderingRow(s.odd_end, q.num.y, q.den.y);
        const int top = std::max(W.pos.y, std::min((r0 + r1) / 2, W.pos.y + W.size.y - 1));
        auto columns_from = [&](int64_t left, int64_t right) {
          left = std::max<int64_t>(W.pos.x, std::min(left, end - 1));
          right = std::max(left + 1, std::min(right, end));
          parts.emplace_back(rvu_coords(top, int(left)),
                             rvu_coords(W.pos.y + W.size.y - top, int(right - left)));
        };
        const int c0 = RenderingRow(s.odd_left, q.num.x, q.den.x);
        const int c1 = RenderingRow(s.odd_right, q.num.x, q.den.x);
        const int mid = (c0 + c1) / 2;
        columns_from(W.pos.x, c0);      // up to the odd tiles
        columns_from(W.pos.x, c0 + 1);  // into them by a column
        columns_from(mid, end);         // from inside them
        columns_from(c0 - 3, c1 + 2);   // across them
        columns_from(c1, end);          // from the column after them
        columns_from(c1 - 1, c1 + 4);   // across their right edge
      }
      for (int y = s.tile_h; s.tile_h > 0 && y < W.pos.y + W.size.y; y += s.tile_h) {
        // One row on the edge between two rows of tiles, and the row above.
        const int r = RenderingRow(y, q.num.y, q.den.y);
        for (int row : {r - 1, r})
          if (row >= W.pos.y && row < W.pos.y + W.size.y)
            parts.emplace_back(rvu_coords(row, W.pos.x), rvu_coords(1, W.size.x));
      }
      int differing = 0;
      for (const rvu_dims& region : parts) {
        request part = q;
        part.region = region;
        const std::string where = "sub-region " + std::to_string(region.pos.x) + "," +
                                  std::to_string(region.pos.y) + " " +
                                  std::to_string(region.size.x) + " x " +
                                  std::to_string(region.size.y);
        const rendering r = Render(s.data, part);
        ASSERT_TRUE(r.ok) << r.errors << " " << where;
        if (!SameAsWhole(r, whole)) {
          differing++;
          ADD_FAILURE() << where << ": " << Differences(r, Cut(whole, region));
        }
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

// Whole-image planes of `data` with `discard` levels dropped (on a group
// of `threads` threads when above 0), the components one after another;
// empty when the decode fails.
std::vector<int32_t> DecodeAll(const bytes& data, int discard, int threads = 0,
                               bool sequential = false) {
  std::unique_ptr<rv_test::thread_group> group;
  if (threads > 0) group.reset(new rv_test::thread_group(threads));
  return rv_test::DecodedSamples(data, discard, sequential, group ? group->env(0) : nullptr);
}

// The engine's message when it refuses to decode `data` whole ("" when it
// decodes it).
std::string TlmRefusal(const bytes& data) {
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rv_decode_options opt;
  std::vector<rv_decoded_component> planes;
  rv_test::scoped_collectors collect;
  if (rv_decode_all(&src, opt, planes, nullptr) == 0) return "";
  return rv_test::scoped_collectors::errors().text;
}

// The j2k_decode tool's planes of `data` with -r `discard` (and --region
// `region` when given), the components one after another as DecodeAll
// gives them (empty when the tool fails).
std::vector<int32_t> ToolDecode(const bytes& data, int discard, const char* region = nullptr) {
  rv_test::temp_dir dir;
  const std::string in = dir.path + "/in.j2k", out = dir.path + "/out";
  FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) return {};
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  std::vector<int32_t> all;
  if (rv_test::run_status(std::string(ZR_BUILD_DIR) + "/tools/j2k_decode/j2k_decode -r " +
                          std::to_string(discard) +
                          (region != nullptr ? std::string(" --region ") + region : "") + " '" +
                          in + "' '" + out + "' >/dev/null 2>&1") != 0)
    return all;
  for (int c = 0;; c++) {
    // "PG ML +B W H" and the samples, big-endian in two bytes above 8 bits.
    const bytes pgx = zr_test::ReadFileBytes(out + "_" + std::to_string(c) + ".pgx");
    if (pgx.empty()) break;
    const auto nl = std::find(pgx.begin(), pgx.end(), uint8_t('\n'));
    if (nl == pgx.end()) return {};
    const std::string head(pgx.begin(), nl);
    char sign = 0;
    int depth = 0, w = 0, h = 0;
    if (std::sscanf(head.c_str(), "PG ML %c%d %d %d", &sign, &depth, &w, &h) != 4) return {};
    const size_t unit = depth > 8 ? 2 : 1, n = size_t(w) * size_t(h);
    const size_t at = size_t(nl - pgx.begin()) + 1;
    if (pgx.size() != at + n * unit) return {};
    for (size_t i = 0; i < n; i++) {
      int v = unit == 2 ? (pgx[at + 2 * i] << 8) | pgx[at + 2 * i + 1] : pgx[at + i];
      if (sign == '-' && v >= 1 << (8 * unit - 1)) v -= 1 << (8 * unit);
      all.push_back(v);
    }
  }
  return all;
}

// Samples that differ, and the first of them.
std::string SampleDifferences(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  if (a.size() != b.size())
    return "sizes differ: " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t count = 0, first = 0;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i] && count++ == 0) first = i;
  if (count == 0) return "";
  return std::to_string(count) + " samples differ, the first at " + std::to_string(first) +
         ": " + std::to_string(a[first]) + " and " + std::to_string(b[first]);
}

// A tile with no tile-part in the stream gives what a tile whose tile-part
// holds no data gives, whatever the call: whole-image decoding (without
// and with a thread group), the j2k_decode tool and the region
// decompressor decode the stream with tiles left out as they decode it
// with those tiles present and empty, at every reduction (1/1, 1/2 and 1/4
// of the image for whole-image decoding and the tool, renderings at 1/1,
// 1/2 and 1/3): samples at zero before the level shift (128 in 8 bits, 2048
// in 12; 0 in a signed stream), as opj_compress codes the same image with
// those tiles mid-grey (grey and RGB, whose tiles code their samples
// alone).  An 8-bit image renders at 1/1 to its decoded samples.  A
// region given is decoded by the tool across the tiles left out as across
// the empty tiles.  A stream that keeps the TLM segment of the whole
// stream (it puts tile-parts where others, or none, now lie) is refused
// by the engine with the reason, and read through a source that cannot
// seek decodes as the others; the tool reads it so by itself.
TEST(RegionTiling, TilesLeftOutDecodeAsEmptyTilesWhateverTheCall) {
  const sampling grey = {"grey", 0, 0, 0, 0}, rgb = {"RGB", 1, 1, 1, 1},
                 yuv420 = {"4:2:0", 2, 2, 2, 2};
  struct left_out {
    const char* what;
    sampling s;
    const char* options;
    int depth;
    std::function<bool(int, int)> missing;  // (tile row, column)
    bool is_signed = false;
    bool tlm = false;  // the whole stream's TLM segment kept
    const char* region = nullptr;  // X0,Y0,X1,Y1 for the tool
  };
  const left_out streams[] = {
      {"grey, tile 3,4", grey, "-n 5", 8, [](int y, int x) { return y == 3 && x == 4; }},
      {"12-bit grey, tile column 4", grey, "-n 5", 12, [](int, int x) { return x == 4; }},
      {"RGB, tile 0,0 and tile row 5", rgb, "-n 5",  8,
       [](int y, int x) { return (y == 0 && x == 0) || y == 5; }},
      {"RGB 9/7, a checkerboard", rgb, "-n 5 -I", 8,
       [](int y, int x) { return (y + x) % 2 == 1; }},
      {"12-bit RGB 9/7, tile 6,8", rgb, "-n 5 -I", 12,
       [](int y, int x) { return y == 6 && x == 8; }},
      {"4:2:0, tile 2,3", yuv420, "-n 5", 8, [](int y, int x) { return y == 2 && x == 3; }},
      {"signed grey, tile 3,4", grey, "-n 5", 8, [](int y, int x) { return y == 3 && x == 4; },
       true, false, "100,80,200,150"},
      {"RGB, tiles 0,0 and 2,3, the whole stream's TLM kept", rgb, "-n 5", 8,
       [](int y, int x) { return (y == 0 && x == 0) || (y == 2 && x == 3); }, false, true,
       "40,20,140,110"},
      {"signed 12-bit grey 9/7, a checkerboard, the whole stream's TLM kept", grey, "-n 5 -I",
       12, [](int y, int x) { return (y + x) % 2 == 1; }, true, true, "10,10,120,90"},
  };
  for (const left_out& l : streams) {
    SCOPED_TRACE(l.what);
    const tiles_left_out t = TilesLeftOutStreams(l.s, l.options, 257, 193, 32, 32, l.missing,
                                                 l.depth, l.is_signed, l.tlm);
    ASSERT_FALSE(t.stream.empty()) << "convert (imagemagick), opj_compress or opj_decompress "
                                      "(libopenjp2-tools) failed";
    const bool coded_alone = l.s.dx1 != 2;
    for (int discard : {0, 1, 2}) {
      SCOPED_TRACE("levels discarded: " + std::to_string(discard));
      const std::vector<int32_t> empty = DecodeAll(t.empty, discard);
      ASSERT_FALSE(empty.empty());
      if (l.tlm) {
        EXPECT_TRUE(DecodeAll(t.stream, discard).empty()) << "the TLM segment is not refused";
        EXPECT_NE(TlmRefusal(t.stream).find("open it again, with file seeking disabled"),
                  std::string::npos);
      }
      EXPECT_EQ(SampleDifferences(DecodeAll(t.stream, discard, 0, l.tlm), empty), "")
          << "rv_decode_all";
      EXPECT_EQ(SampleDifferences(DecodeAll(t.stream, discard, 2, l.tlm), empty), "")
          << "rv_decode_all on a group of 2 threads";
      if (l.region != nullptr) {
        const std::vector<int32_t> part = ToolDecode(t.empty, discard, l.region);
        EXPECT_FALSE(part.empty());
        EXPECT_EQ(SampleDifferences(ToolDecode(t.stream, discard, l.region), part), "")
            << "j2k_decode --region " << l.region;
      }
      EXPECT_EQ(SampleDifferences(ToolDecode(t.stream, discard), empty), "") << "j2k_decode";
      EXPECT_EQ(SampleDifferences(ToolDecode(t.empty, discard), empty), "")
          << "j2k_decode, the tiles present and empty";
      if (coded_alone) {
        EXPECT_EQ(SampleDifferences(DecodeAll(t.filled, discard), empty), "")
            << "the image coded with mid-grey tiles";
      }
    }
    for (request q : {Scale(1, 1, 1, 1), Scale(1, 2, 1, 2), Scale(1, 3, 1, 3)}) {
      SCOPED_TRACE(Ratio(q));
      const rendering e = Render(t.empty, q);
      q.sequential = l.tlm;
      const rendering r = Render(t.stream, q);
      ASSERT_TRUE(r.ok) << r.errors;
      ASSERT_TRUE(e.ok) << e.errors;
      EXPECT_EQ(Differences(r, e), "") << "the tiles present and empty";
      if (l.depth == 8 && coded_alone && q.num.x == q.den.x) {
        // Channels interleaved as the planes of the whole image (signed
        // samples rendered as unsigned ones: 128 up).
        const std::vector<int32_t> planes = DecodeAll(t.stream, 0, 0, l.tlm);
        std::vector<int32_t> pixels(r.pixels.size());
        const size_t n = size_t(r.region.area()), nch = size_t(r.channels);
        ASSERT_EQ(planes.size(), n * nch);
        for (size_t i = 0; i < pixels.size(); i++)
          pixels[i] = planes[(i % nch) * n + i / nch] + (l.is_signed ? 128 : 0);
        EXPECT_EQ(SampleDifferences(std::vector<int32_t>(r.pixels.begin(), r.pixels.end()),
                                    pixels), "")
            << "the rendering and the decoded samples";
      }
    }
  }
}

// Components sampled at other rates than the first (4:2:0, 3 x 1 and
// 1 x 3, 1 x 8 and 8 x 1, 4 x 4), over tiles whose rows do not line up
// with the coarser components' rows: tiles 17 rows high, one-row tiles
// (most hold no row of the coarser components, the last none of any), tall
// thin tiles, and a grid offset from an image that is itself offset.  The
// components are rendered as channels of their own (raw components) and as
// an sYCC JP2 file.  A tiled stream renders to the untiled stream's bytes,
// and each of its pixels is the same whether it is rendered whole, a row
// per call, or in a sub-region of its own (one-pixel regions among them);
// a rendering ends complete only when every pixel it reported was
// written.
TEST(RegionTiling, ComponentsSampledAtOtherRatesRenderAlike) {
  const sampling samplings[] = {
      {"2 x 2", 2, 2, 2, 2}, {"3 x 1, 1 x 3", 3, 1, 1, 3}, {"1 x 8, 8 x 1", 1, 8, 8, 1},
      {"4 x 4", 4, 4, 4, 4}};
  struct layout {
    const char* what;
    const char* tiles;
    const char* untiled;  // the same image untiled
  };
  const layout layouts[] = {
      {"33 x 17 tiles", "-t 33,17 -n 2", "-n 3"},
      {"one-row tiles", "-t 1000,1 -n 1", "-n 3"},
      {"7 x 300 tiles", "-t 7,300 -n 1", "-n 3"},
      // opj_compress reads the raw planes alike, tiled or not, when the
      // image offset is a multiple of every sampling.
      {"offset grid", "-d 24,24 -T 9,15 -t 17,11 -n 2", "-d 24,24 -n 3"},
  };
  const request scales[] = {Scale(1, 1, 1, 1), Scale(1, 2, 1, 2),   Scale(1, 3, 1, 3),
                            Scale(1, 7, 1, 7), Scale(3, 2, 3, 2),   Scale(1, 5, 7, 3),
                            Scale(1, 100, 1, 100)};
  std::mt19937 random(59);
  for (const sampling& s : samplings)
    for (const bool jp2 : {false, true}) {
      SCOPED_TRACE(std::string(s.what) + (jp2 ? ", sYCC JP2" : ", raw components"));
      for (const layout& l : layouts) {
        SCOPED_TRACE(l.what);
        const bytes untiled = SampledStream(s, l.untiled, jp2);
        const bytes tiled = SampledStream(s, l.tiles, jp2);
        ASSERT_FALSE(untiled.empty() || tiled.empty())
            << "convert (imagemagick) or opj_compress (libopenjp2-tools) failed";
        for (request q : scales) {
          q.mapping = jp2 ? mapping_kind::jp2 : mapping_kind::raw;
          SCOPED_TRACE(Ratio(q));
          const rendering a = Render(untiled, q), whole = Render(tiled, q);
          if (a.region.is_empty()) {  // nothing of the image at this scale
            EXPECT_TRUE(whole.region.is_empty());
            continue;
          }
          ASSERT_TRUE(a.ok) << a.errors;
          // Failures are counted, not fatal: the table shows every case.
          if (!whole.ok) {
            ADD_FAILURE() << whole.errors;
            continue;
          }
          EXPECT_EQ(Differences(a, whole), "") << "tiled against untiled";
          request rows = q;
          rows.increment = 1;
          rows.one_row = true;
          const rendering by_rows = Render(tiled, rows);
          EXPECT_TRUE(by_rows.ok) << by_rows.errors;
          if (by_rows.ok) {
            EXPECT_EQ(Differences(whole, by_rows), "") << "a row per call";
          }
          const rvu_dims& W = whole.region;
          for (int i = 0; i < 10; i++) {
            request part = q;
            // Every third region is a single pixel.
            const int h = i % 3 == 0 ? 1 : 1 + int(random() % unsigned(W.size.y));
            const int w = i % 3 == 0 ? 1 : 1 + int(random() % unsigned(W.size.x));
            part.region =
                rvu_dims(rvu_coords(W.pos.y + int(random() % unsigned(W.size.y - h + 1)),
                                    W.pos.x + int(random() % unsigned(W.size.x - w + 1))),
                         rvu_coords(h, w));
            const rendering r = Render(tiled, part);
            const std::string where = "sub-region " + std::to_string(part.region.pos.x) +
                                      "," + std::to_string(part.region.pos.y) + " " +
                                      std::to_string(w) + " x " + std::to_string(h);
            EXPECT_TRUE(r.ok) << r.errors << " " << where;
            if (r.ok) {
              EXPECT_TRUE(SameAsWhole(r, whole)) << where;
            }
          }
        }
      }
    }
}

// Chroma sampled 16 times more coarsely than the first component, over
// tiles two rows high: a chroma line spans eight rows of tiles, and its
// kernels reach dozens of rows of tiles further, so the first channel's
// lines wait that long in its queue.  The tiled stream still renders to
// the untiled stream's bytes.
TEST(RegionTiling, ComponentsSampledFarApartOverThinTiles) {
  rv_test::temp_dir dir;
  FILE* f = std::fopen((dir.path + "/in.raw").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int y = 0; y < 75; y++)
    for (int x = 0; x < 97; x++) std::fputc((x * 7 + y * 3) & 255, f);
  for (int c = 0; c < 2; c++)
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 7; x++) std::fputc((x * 29 + y * 11 + c * 40) & 255, f);
  std::fclose(f);
  bytes streams[2];
  for (int tiled = 0; tiled < 2; tiled++) {
    const std::string out = dir.path + (tiled ? "/tiled.j2k" : "/untiled.j2k");
    ASSERT_EQ(rv_test::run_status("opj_compress -i '" + dir.path +
                                  "/in.raw' -F 97,75,3,8,u@1x1:16x16:16x16 -n 1 " +
                                  (tiled ? "-t 32,2 " : "") + "-o '" + out +
                                  "' >/dev/null 2>&1"),
              0);
    streams[tiled] = zr_test::ReadFileBytes(out);
  }
  for (const request& q :
       {Scale(1, 1, 1, 1), Scale(3, 2, 3, 2), Scale(1, 3, 1, 3), Scale(1, 7, 1, 7)}) {
    SCOPED_TRACE(Ratio(q));
    const rendering a = Render(streams[0], q), b = Render(streams[1], q);
    ASSERT_TRUE(a.ok) << a.errors;
    ASSERT_TRUE(b.ok) << b.errors;
    EXPECT_EQ(Differences(a, b), "");
  }
}

// Rows that no bank can make are never reported done: asked through
// `process' for more rows than the region given to `start' (rows below it,
// or columns beside it, that no tile of the region holds), the region
// fails, and the rows it never wrote stay in the incomplete region.
TEST(RegionTiling, RowsThatCannotBeMadeFailTheRegion) {
  const sampling s = {"2 x 2", 2, 2, 2, 2};
  const bytes data = SampledStream(s, "-t 1000,1 -n 1", false);
  ASSERT_FALSE(data.empty()) << "convert (imagemagick) or opj_compress (libopenjp2-tools) failed";
  for (const bool below : {true, false}) {
    SCOPED_TRACE(below ? "rows below" : "columns beside");
    rv_test::scoped_collectors collect;
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    cs.create(&src);
    rvu_channel_mapping mapping;
    mapping.resize_channels(3);
    for (int c = 0; c < 3; c++) mapping.source_components[c] = c;
    mapping.num_colour_channels = 0;
    rvu_region_decompressor rd;
    const rvu_dims whole = rd.get_rendered_image_dims(cs, &mapping, -1, 0, rvu_coords(1, 1),
                                                      rvu_coords(1, 1));
    rvu_dims started = whole;
    if (below)
      started.size.y /= 2;
    else
      started.size.x /= 2;
    ASSERT_TRUE(rd.start(cs, &mapping, -1, 0, 0x7FFFFFFF, started, rvu_coords(1, 1),
                         rvu_coords(1, 1)));
    bytes pixels(size_t(whole.area()) * 3, 0);
    uint8_t* bufs[3] = {pixels.data(), pixels.data() + 1, pixels.data() + 2};
    rvu_dims incomplete = whole, fresh;
    int calls = 0;
    while (rd.process(bufs, false, 3, whole.pos, whole.size.x * 3, 100000, 0, incomplete, fresh,
                      8, false))
      ASSERT_LT(++calls, 1000);
    int code = 0;
    EXPECT_FALSE(rd.finish(&code));
    EXPECT_NE(code, 0);
    EXPECT_EQ(incomplete, whole);
    cs.destroy();
  }
}

}  // namespace
