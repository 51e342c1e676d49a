// Renderings through the region decompressor do not depend on how the
// code-stream is tiled nor on how the rendering is asked for: a tiled
// lossless stream renders to the bytes of the untiled stream of the same
// image at every expansion and reduction (grey, colour and 4:2:0 chroma;
// fixed-point and precise lines), and one tiled stream gives each output
// pixel the same value whether it is rendered whole, a row per call with
// the smallest increment, or as a sub-region of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/render/rvu_region_decompressor.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rvu_supp;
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

struct request {
  rvu_coords num{1, 1}, den{1, 1};
  bool precise = false;
  rvu_dims region;     // empty: the whole image
  int increment = 100000;
  bool one_row = false;  // buffers of one row, no row gap
};

struct rendering {
  bool ok = false;
  rvu_dims region;
  int channels = 0;
  bytes pixels;  // interleaved
  std::string errors;
};

// Renders through the stream's own channel mapping (with every component
// of a three-component stream).
rendering Render(const bytes& data, const request& q) {
  rendering r;
  rv_test::scoped_collectors collect;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  try {
    cs.create(&src);
    rvu_channel_mapping mapping;
    if (!mapping.configure_for_codestream(cs)) throw 1;
    // Three components make three channels, also when the chroma
    // components are sampled more coarsely than the first (the mapping
    // of a raw code-stream then keeps only the first).
    if (cs.get_component_count() == 3) mapping.num_channels = mapping.num_colour_channels = 3;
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
      bool more = true;
      while (more && !incomplete.is_empty()) {
        more = rd.process(bufs.data(), false, nch, R.pos, q.one_row ? 0 : R.size.x * nch,
                          q.increment, q.one_row ? R.size.x : 0, incomplete, fresh, 8, false);
        if (q.one_row && !fresh.is_empty()) {
          EXPECT_EQ(fresh.size.y, 1);
          std::copy_n(row.data(), size_t(fresh.size.x) * size_t(nch),
                      r.pixels.data() + (size_t(fresh.pos.y - R.pos.y) * size_t(R.size.x) +
                                         size_t(fresh.pos.x - R.pos.x)) * size_t(nch));
        }
      }
      r.ok = rd.finish() && incomplete.is_empty();
    }
  } catch (int) {
  }
  r.errors = rv_test::scoped_collectors::errors().text;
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

// Each output pixel of a tiled stream is the same whether it is rendered
// with the whole image, a row at a time with an increment of 1, or within
// a sub-region rendered on its own (sub-regions picked at random, with a
// fixed seed, across tile edges and at the image's edges; their lines
// start and end elsewhere than the whole image's, which the kernels that
// work out outputs in groups must not see).
TEST(RegionTiling, EveryPixelIsTheSameWhateverTheRequest) {
  struct stream_case {
    const char* what;
    bytes data;
  };
  const stream_case streams[] = {
      {"RGB, tiles of 40 x 20", PhotoStream(kind::rgb, "-n 3 -t 40,20")},
      {"b1_mono", zr_test::ReadFileBytes(
                      zr_test::DataPath("jpeg2000/conformance/input/b1_mono.j2c"))},
      {"4:2:0", PhotoStream(kind::yuv420, "-n 3 -t 40,20")},
      {"p0_03", zr_test::ReadFileBytes(
                    zr_test::DataPath("jpeg2000/conformance/input/p0_03.j2k"))},
  };
  std::mt19937 random(55);
  for (const stream_case& s : streams) {
    SCOPED_TRACE(s.what);
    ASSERT_FALSE(s.data.empty());
    for (request q :
         {Scale(1, 2, 1, 2), Scale(3, 2, 3, 2), Scale(3, 1, 3, 1), Scale(1, 7, 1, 7)}) {
      SCOPED_TRACE(Ratio(q));
      const rendering whole = Render(s.data, q);
      ASSERT_TRUE(whole.ok) << whole.errors;
      request rows = q;
      rows.increment = 1;
      rows.one_row = true;
      const rendering by_rows = Render(s.data, rows);
      ASSERT_TRUE(by_rows.ok) << by_rows.errors;
      EXPECT_EQ(Differences(whole, by_rows), "") << "a row per call";
      const rvu_dims& W = whole.region;
      int differing = 0;
      for (int i = 0; i < 12; i++) {
        request part = q;
        const int h = 1 + int(random() % unsigned(W.size.y));
        const int w = 1 + int(random() % unsigned(W.size.x));
        part.region = rvu_dims(rvu_coords(W.pos.y + int(random() % unsigned(W.size.y - h + 1)),
                                          W.pos.x + int(random() % unsigned(W.size.x - w + 1))),
                               rvu_coords(h, w));
        const rendering r = Render(s.data, part);
        ASSERT_TRUE(r.ok) << r.errors << " sub-region " << part.region.pos.x << ","
                          << part.region.pos.y << " " << w << " x " << h;
        bool same = true;
        for (int y = 0; y < h && same; y++)
          for (int x = 0; x < w * whole.channels && same; x++)
            same = r.pixels[size_t(y) * size_t(w) * size_t(whole.channels) + size_t(x)] ==
                   whole.pixels[(size_t(part.region.pos.y - W.pos.y + y) * size_t(W.size.x) +
                                 size_t(part.region.pos.x - W.pos.x)) *
                                    size_t(whole.channels) + size_t(x)];
        if (!same) {
          differing++;
          ADD_FAILURE() << "sub-region " << part.region.pos.x << "," << part.region.pos.y
                        << " " << w << " x " << h;
        }
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

// Chroma sampled 16 times more coarsely than the first component, over
// tiles two rows high: a chroma line spans eight rows of tiles, more than
// the lines a queue keeps, so each bank is rendered on its own and only
// the chroma shows the banks' edges.  The rendering still succeeds, and the
// first channel, which needs no rows beyond its own, is the untiled one's.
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
  for (const request& q : {Scale(1, 1, 1, 1), Scale(3, 2, 3, 2), Scale(1, 3, 1, 3)}) {
    SCOPED_TRACE(Ratio(q));
    const rendering a = Render(streams[0], q), b = Render(streams[1], q);
    ASSERT_TRUE(a.ok) << a.errors;
    ASSERT_TRUE(b.ok) << b.errors;
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    if (q.num.y != 1 || q.den.y != 1) continue;
    for (size_t i = 0; i < a.pixels.size(); i += 3) ASSERT_EQ(a.pixels[i], b.pixels[i]) << i / 3;
  }
}

}  // namespace
