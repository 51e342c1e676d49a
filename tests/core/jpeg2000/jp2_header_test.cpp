// jp2_source::read_header and the header boxes: the values glymur reads from
// the shared files, hand-built headers, and headers broken on purpose.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/jpeg2000/jp2/jp2_source.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "jp2_test_files.h"
#include "zr_test_data.h"

using namespace rvu_supp;
using namespace jp2_test;

namespace {

// glymur's reading: box type to the rows of words printed for it.
std::multimap<std::string, std::vector<std::string>> glymur_header(
    const std::string& file) {
  // The path is put in single quotes so that spaces in it survive the shell, and the script's
  // stderr is dropped. A script that fails to run therefore gives empty output, not an error here.
  // The caller notices it when its check for exactly one ihdr row fails.
  std::string cmd = "/usr/bin/python3 '" + std::string(ZR_SOURCE_DIR) +
                    "/tests/core/jpeg2000/glymur_header.py' '" + file +
                    "' 2>/dev/null";
  // A multimap, because a key may come up on several lines: the palette prints one "entry" line
  // per row. Rows with equal keys stay in the order they were inserted, and the palette check
  // relies on that.
  std::multimap<std::string, std::vector<std::string>> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, got);
  pclose(p);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, w;
    words >> key;
    // The first word of a line is the key and the rest is its row, split at white space. A
    // composite value must therefore reach us without spaces, as in "0,0,1", which ints() takes
    // apart later.
    std::vector<std::string> row;
    while (words >> w) row.push_back(w);
    out.emplace(key, row);
  }
  return out;
}

// Splits "0,0,1" into {0, 0, 1}. An empty string gives an empty vector, while an item that does
// not start with a number makes std::stoi throw, which fails the test.
std::vector<int> ints(const std::string& csv) {
  std::vector<int> v;
  std::stringstream ss(csv);
  std::string item;
  while (std::getline(ss, item, ',')) v.push_back(std::stoi(item));
  return v;
}

TEST(Jp2HeaderTest, MatchesGlymurOnTheSharedFiles) {
  const char* files[] = {
      "jpeg2000/conformance/input/file1.jp2",
      "jpeg2000/conformance/input/file2.jp2",
      "jpeg2000/conformance/input/file3.jp2",
      "jpeg2000/conformance/input/file4.jp2",
      "jpeg2000/malformed/issue104_jpxstream.jp2",
      "jpeg2000/malformed/relax.jp2",
  };
  // The optional boxes are compared only where glymur reports them, so a file list without them
  // would pass with nothing checked. These counters are held to exact totals after the loop.
  // res_seen counts resc and resd separately, so its total of 1 means a single resolution sub-box
  // over all the files.
  int cdef_seen = 0, pclr_seen = 0, cmap_seen = 0, res_seen = 0;
  for (const char* rel : files) {
    SCOPED_TRACE(rel);
    std::string path = zr_test::DataPath(rel);
    auto g = glymur_header(path);
    // These must be ASSERTs: the find() calls below dereference their result without a test, and a
    // missing row would give the end iterator. The failure also ends the whole test, not just this
    // file's turn.
    ASSERT_EQ(g.count("ihdr"), 1u);
    ASSERT_EQ(g.count("colr"), 1u);
    opened_jp2 j(zr_test::ReadFileBytes(path));
    ASSERT_TRUE(j.opened);
    ASSERT_TRUE(j.source.read_header());

    // Image header.
    const std::vector<std::string>& ih = g.find("ihdr")->second;
    jp2_dimensions dims = j.source.get_dimensions();
    EXPECT_EQ(dims.get_height(), std::stoi(ih[0]));
    EXPECT_EQ(dims.get_width(), std::stoi(ih[1]));
    // Asserted before the loop because the count bounds it. glymur's row holds one depth and one
    // sign for the whole image, so the loop expects each component to share them. That limits the
    // list to files without differing component depths.
    ASSERT_EQ(dims.get_num_components(), std::stoi(ih[2]));
    for (int c = 0; c < dims.get_num_components(); c++) {
      EXPECT_EQ(dims.get_precision(c), std::stoi(ih[3]));
      EXPECT_EQ(dims.is_signed(c), ih[4] == "1");
    }
    EXPECT_EQ(dims.get_compression_type(), std::stoi(ih[5]));
    // Word 6 is the flag for an unknown colour space, the opposite sense of colour_space_known(),
    // hence the negation.
    EXPECT_EQ(!dims.colour_space_known(), ih[6] == "1");
    EXPECT_EQ(dims.is_ipr_box_available(), ih[7] == "1");

    // Colour.
    const std::vector<std::string>& co = g.find("colr")->second;
    jp2_colour colour = j.source.get_colour();
    EXPECT_EQ(colour.get_precedence(), std::stoi(co[1]));
    EXPECT_EQ(colour.get_approximation_level(), std::stoi(co[2]));
    // Word 0 is the colour method. Method 1 names an enumerated space, found in word 3. Otherwise
    // the box holds an ICC profile whose length is word 4. Method 3 must then report the "any"
    // space, and another method picks luminance or RGB by the number of colours.
    if (co[0] == "1") {
      EXPECT_EQ(colour.get_space(), std::stoi(co[3]));
    } else {
      int len = 0;
      ASSERT_NE(colour.get_icc_profile(&len), nullptr);
      EXPECT_EQ(len, std::stoi(co[4]));
      EXPECT_EQ(colour.get_space(),
                co[0] == "3" ? JP2_iccANY_SPACE
                             : (colour.get_num_colours() == 1 ? JP2_iccLUM_SPACE
                                                              : JP2_iccRGB_SPACE));
    }

    jp2_channels channels = j.source.get_channels();
    jp2_palette palette = j.source.get_palette();
    // Channel definitions: channel i serves colour Asoc - 1; without a
    // palette channel i is component i.
    if (g.count("cdef")) {
      cdef_seen++;
      // Each triple is channel, type, association. Type 0 is a colour channel, and other types
      // such as opacity are skipped. Associations count colours from 1, while colour_source counts
      // from 0: "2,0,1" says that colour 0 comes from component 2. A lut of -1 means that the
      // samples don't pass through a palette.
      for (const std::string& triple : g.find("cdef")->second) {
        std::vector<int> t = ints(triple);
        if (t[1] != 0) continue;
        int comp, lut, cs;
        ASSERT_TRUE(channels.colour_source(t[2] - 1, comp, lut, cs));
        EXPECT_EQ(comp, t[0]);
        EXPECT_EQ(lut, -1);
        EXPECT_EQ(cs, 0);
      }
    } else if (!g.count("pclr")) {
      // With neither channel definitions nor a palette the mapping has to be the identity: colour
      // c is read straight from component c.
      ASSERT_EQ(channels.get_colour_count(), colour.get_num_colours());
      for (int c = 0; c < channels.get_colour_count(); c++) {
        int comp, lut, cs;
        ASSERT_TRUE(channels.colour_source(c, comp, lut, cs));
        EXPECT_EQ(comp, c);
        EXPECT_EQ(lut, -1);
      }
    }
    // Palette and component mapping.
    if (g.count("pclr")) {
      pclr_seen++;
      const std::vector<std::string>& pc = g.find("pclr")->second;
      // The palette row is the entry count, the LUT count, then one "bits,signed" item per LUT,
      // which is why LUT l is found at index 2 + l.
      int entries = std::stoi(pc[0]), luts = std::stoi(pc[1]);
      ASSERT_EQ(palette.get_entry_count(), entries);
      ASSERT_EQ(palette.get_lut_count(), luts);
      // get_lut_values gets a bare pointer and no size, so each buffer must hold a full set of
      // entries. The counts asserted just above make the sizes agree with what the palette will
      // write.
      std::vector<std::vector<int16_t>> values(
          size_t(luts), std::vector<int16_t>(size_t(entries), 0));
      for (int l = 0; l < luts; l++) {
        std::vector<int> d = ints(pc[size_t(2 + l)]);
        EXPECT_EQ(palette.get_lut_precision(l), d[0]);
        EXPECT_EQ(palette.is_lut_signed(l), d[1] == 1);
        ASSERT_TRUE(palette.get_lut_values(l, values[size_t(l)].data()));
      }
      // equal_range walks the "entry" rows in the order they were printed, so the running number e
      // is the palette index. Its final value must equal the entry count, which catches rows
      // missing from the script's output.
      auto range = g.equal_range("entry");
      int e = 0;
      for (auto it = range.first; it != range.second; ++it, ++e)
        for (int l = 0; l < luts; l++) {
          // An unsigned b-bit value v sits at v * 2^(32-b) - 2^31; the 16-bit
          // view keeps 13 fractional bits with rounding.
          int bits = palette.get_lut_precision(l);
          // For 8 bits, v = 0 gives -2^31 and ends as -4096, v = 128 gives 0, and v = 255 gives
          // 127 * 2^24 and ends as 4064. The sum is done in 64 bits because 255 * 2^24 alone is
          // already too big for a signed 32-bit int.
          int64_t v = std::stoll(it->second[size_t(l)]);
          int64_t stored = v * (int64_t(1) << (32 - bits)) - (int64_t(1) << 31);
          EXPECT_EQ(values[size_t(l)][size_t(e)],
                    int16_t((stored + (1 << 18)) >> 19));
        }
      EXPECT_EQ(e, entries);
    }
    if (g.count("cmap")) {
      cmap_seen++;
      const std::vector<std::string>& cm = g.find("cmap")->second;
      // Each cmap entry makes one channel, given as component, mapping type, palette column. Type
      // 1 sends the component through that column. With another type the column has no meaning,
      // and the expected lut is -1.
      ASSERT_EQ(channels.get_colour_count(), int(cm.size()));
      for (int c = 0; c < int(cm.size()); c++) {
        std::vector<int> t = ints(cm[size_t(c)]);
        int comp, lut, cs;
        ASSERT_TRUE(channels.colour_source(c, comp, lut, cs));
        EXPECT_EQ(comp, t[0]);
        EXPECT_EQ(lut, t[1] == 1 ? t[2] : -1);
      }
    }
    // Resolution.
    jp2_resolution res = j.source.get_resolution();
    for (const char* kind : {"resc", "resd"}) {
      if (!g.count(kind)) continue;
      res_seen++;
      const std::vector<std::string>& r = g.find(kind)->second;
      // The fourth letter tells the two sub-boxes apart: "resd" is the display resolution, "resc"
      // the capture one.
      bool display = kind[3] == 'd';
      double v = std::stod(r[0]), h = std::stod(r[1]);
      EXPECT_NEAR(res.get_vertical_resolution(display), v, v * 1e-6);
      EXPECT_NEAR(res.get_aspect_ratio(display), h / v, 1e-6);
      // When one of the two sub-boxes is absent, its aspect ratio is taken from the one present,
      // so both queries must give the same ratio. The vertical resolution isn't shared in this
      // way.
      if (!g.count(display ? "resc" : "resd")) {
        EXPECT_NEAR(res.get_aspect_ratio(!display), h / v, 1e-6);
      }
    }
  }
  EXPECT_EQ(cdef_seen, 1);
  EXPECT_EQ(pclr_seen, 1);
  EXPECT_EQ(cmap_seen, 1);
  EXPECT_EQ(res_seen, 1);
}

TEST(Jp2HeaderTest, BitsPerComponentBox) {
  // In each byte the low seven bits are the depth minus one and the top bit is the sign: 0x07 is
  // unsigned 8-bit, 0x87 signed 8-bit, 0x0F unsigned 16-bit. The 0xFF passed to ihdr says that
  // depths differ per component and must come from this box.
  bytes bpcc = {0x07, 0x87, 0x0F};
  opened_jp2 j(jp2_file({ihdr(4, 5, 3, 0xFF), box("bpcc", bpcc), colr_enum(16)}));
  ASSERT_TRUE(j.source.read_header());
  jp2_dimensions d = j.source.get_dimensions();
  EXPECT_EQ(d.get_precision(0), 8);
  EXPECT_FALSE(d.is_signed(0));
  EXPECT_EQ(d.get_precision(1), 8);
  EXPECT_TRUE(d.is_signed(1));
  EXPECT_EQ(d.get_precision(2), 16);
  EXPECT_EQ(d.get_precision(3), 0);  // no such component
  // BPC 0x87 everywhere: signed 8-bit.
  opened_jp2 s(jp2_file({ihdr(4, 5, 1, 0x87), colr_enum(17)}));
  ASSERT_TRUE(s.source.read_header());
  EXPECT_TRUE(s.source.get_dimensions().is_signed(0));
  EXPECT_EQ(s.source.get_dimensions().get_precision(0), 8);
}

// Entry count and values are independent, so a test can claim more entries than it supplies. All
// values are written big-endian at the width of depths[0], so LUTs of different byte widths can't
// be built here, and depths may not be empty when there are values.
bytes pclr_box(int entries, std::vector<uint8_t> depths,
               const std::vector<uint32_t>& values, int drop = 0) {
  bytes body;
  put16(body, uint32_t(entries));
  body.push_back(uint8_t(depths.size()));
  body.insert(body.end(), depths.begin(), depths.end());
  for (uint32_t v : values) {
    int bits = (depths[0] & 0x7F) + 1;
    for (int k = (bits + 7) / 8 - 1; k >= 0; k--) body.push_back(uint8_t(v >> (8 * k)));
  }
  // The cut comes before box() works out the length, so the box is well formed on the outside and
  // just its last value is short.
  body.resize(body.size() - size_t(drop));
  return box("pclr", body);
}

bytes cmap_box(std::initializer_list<std::array<int, 3>> entries) {
  bytes body;
  for (auto& e : entries) {
    put16(body, uint32_t(e[0]));
    body.push_back(uint8_t(e[1]));
    body.push_back(uint8_t(e[2]));
  }
  return box("cmap", body);
}

TEST(Jp2HeaderTest, PaletteValuesAndTheirSixteenBitView) {
  // 8-bit: entry v is stored as (v << 24) - 2^31.
  std::vector<uint32_t> vals;
  for (int v = 0; v < 256; v++) vals.push_back(uint32_t(v));
  opened_jp2 j(jp2_file({ihdr(2, 2, 1, 7), colr_enum(17), pclr_box(256, {7}, vals),
                         cmap_box({{0, 1, 0}})}));
  ASSERT_TRUE(j.source.read_header());
  jp2_palette p = j.source.get_palette();
  std::vector<int16_t> out(256);
  ASSERT_TRUE(p.get_lut_values(0, out.data()));
  for (int v = 0; v < 256; v++) {
    int64_t stored = (int64_t(v) << 24) - (int64_t(1) << 31);
    EXPECT_EQ(out[size_t(v)], int16_t((stored + (1 << 18)) >> 19));
  }
  // This palette has a single LUT, so index 1 is out of range and must be refused with false.
  EXPECT_FALSE(p.get_lut_values(1, out.data()));
  // 16-bit: white must stay white (the rounding must not wrap).
  opened_jp2 w(jp2_file({ihdr(2, 2, 1, 7), colr_enum(17),
                         pclr_box(2, {15}, {0, 0xFFFF}), cmap_box({{0, 1, 0}})}));
  ASSERT_TRUE(w.source.read_header());
  // Worked through for 0xFFFF: stored is 2147418112, and adding the rounding term 2^18 gives
  // 2147680256. That is above the largest signed 32-bit value, so a 32-bit sum would turn white
  // into a large negative number. Done wide, the shift by 19 gives 4096.
  int16_t two[2];
  ASSERT_TRUE(w.source.get_palette().get_lut_values(0, two));
  EXPECT_EQ(two[0], -4096);
  EXPECT_EQ(two[1], 4096);
  EXPECT_GT(two[1], 4000);
}

// The count is taken from the list and so always matches the entries. The case with a false count
// builds its box by hand.
bytes cdef_box(std::initializer_list<std::array<int, 3>> entries) {
  bytes body;
  put16(body, uint32_t(entries.size()));
  for (auto& e : entries)
    for (int v : e) put16(body, uint32_t(v));
  return box("cdef", body);
}

// Each resolution is numerator / denominator * 10^exponent, vertical before horizontal in both the
// fractions and the exponents. The exponents are signed bytes, so 0xFF stands for -1.
bytes res_sub(const char* type, int vn, int vd, int hn, int hd, int ve, int he) {
  bytes body;
  put16(body, uint32_t(vn));
  put16(body, uint32_t(vd));
  put16(body, uint32_t(hn));
  put16(body, uint32_t(hd));
  body.push_back(uint8_t(ve));
  body.push_back(uint8_t(he));
  return box(type, body);
}

TEST(Jp2HeaderTest, ChannelsColoursAndResolution) {
  // Greyscale with three colours defined: a warning, then 3 colours.
  opened_jp2 g3(jp2_file({ihdr(2, 2, 3, 7), colr_enum(17),
                          cdef_box({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}})}));
  ASSERT_TRUE(g3.source.read_header());
  EXPECT_EQ(g3.source.get_channels().get_colour_count(), 3);
  // ... with two it is an error.
  EXPECT_EQ(header_outcome(jp2_file({ihdr(2, 2, 2, 7), colr_enum(17),
                                     cdef_box({{0, 0, 1}, {1, 0, 2}})})),
            -1);
  // Opacity channel defined for all colours.
  opened_jp2 op(jp2_file({ihdr(2, 2, 4, 7), colr_enum(16),
                          cdef_box({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}})}));
  ASSERT_TRUE(op.source.read_header());
  // The fourth channel has type 1, opacity, and association 0, meaning the whole image. Each of
  // the three colours must therefore find its opacity in component 3, while premultiplied opacity,
  // a type of its own, stays undefined.
  int comp, lut, cs;
  for (int c = 0; c < 3; c++) {
    ASSERT_TRUE(op.source.get_channels().opacity_source(c, comp, lut, cs));
    EXPECT_EQ(comp, 3);
    EXPECT_FALSE(op.source.get_channels().premult_source(c, comp, lut, cs));
  }
  // Two colr boxes: the first enumerated one wins; an unknown enumerated
  // space lets the second supply the colour.
  opened_jp2 two(jp2_file({ihdr(2, 2, 3, 7), colr_enum(16), colr_enum(18)}));
  ASSERT_TRUE(two.source.read_header());
  EXPECT_EQ(two.source.get_colour().get_space(), 16);
  opened_jp2 unk(jp2_file({ihdr(2, 2, 3, 7), colr_enum(77), colr_enum(18)}));
  ASSERT_TRUE(unk.source.read_header());
  EXPECT_EQ(unk.source.get_colour().get_space(), 18);
  // Only resd: both aspect ratios are the display aspect.
  opened_jp2 rd(jp2_file({ihdr(2, 2, 1, 7), colr_enum(17),
                          box("res ", res_sub("resd", 300, 1, 600, 1, 0, 0))}));
  ASSERT_TRUE(rd.source.read_header());
  jp2_resolution r = rd.source.get_resolution();
  EXPECT_FLOAT_EQ(r.get_aspect_ratio(true), 2.0f);
  EXPECT_FLOAT_EQ(r.get_aspect_ratio(false), 2.0f);
  EXPECT_FLOAT_EQ(r.get_vertical_resolution(true), 300.0f);
  EXPECT_FLOAT_EQ(r.get_vertical_resolution(false), 0.0f);
  // Exponents scale by ten per step.
  opened_jp2 ex(jp2_file({ihdr(2, 2, 1, 7), colr_enum(17),
                          box("res ", res_sub("resc", 5, 2, 5, 2, 2, 0xFF))}));
  ASSERT_TRUE(ex.source.read_header());
  // Vertical is 5/2 * 10^2 = 250 and horizontal 5/2 * 10^-1 = 0.25, so the aspect ratio,
  // horizontal over vertical, is 0.001. Reading 0xFF as 255 instead of -1 would miss this by far.
  EXPECT_FLOAT_EQ(ex.source.get_resolution().get_vertical_resolution(false), 250.0f);
  EXPECT_NEAR(ex.source.get_resolution().get_aspect_ratio(false), 0.001f, 1e-7);
}

TEST(Jp2HeaderTest, CieLabDefaults) {
  // Method 1, then precedence and approximation 0, then the space number 14 for CIELab. With
  // nothing after it the reader has to fill in the default ranges, offsets and illuminant. The
  // later cases append their fields to this same body.
  bytes body = {1, 0, 0};
  put32(body, 14);
  opened_jp2 lab(jp2_file({ihdr(2, 2, 3, 7), box("colr", body)}));
  ASSERT_TRUE(lab.source.read_header());
  const j2_colour* c = lab.source.get_colour().get_state();
  EXPECT_EQ(c->range[0], 100);
  EXPECT_EQ(c->range[1], 170);
  EXPECT_EQ(c->range[2], 200);
  EXPECT_EQ(c->offset[1], 128);
  EXPECT_EQ(c->offset[2], 96);
  EXPECT_EQ(c->illuminant, 0x00443530);
  // The EP fields, with a colour temperature.
  bytes ep = body;
  // Seven 32-bit words: a range and offset pair for each of the three colours, then the
  // illuminant. The last word carries the temperature in its low 16 bits, which is the 0x1964
  // expected below.
  for (uint32_t v : {100u, 0u, 255u, 128u, 255u, 96u, 0x43541964u}) put32(ep, v);
  opened_jp2 lab2(jp2_file({ihdr(2, 2, 3, 7), box("colr", ep)}));
  ASSERT_TRUE(lab2.source.read_header());
  c = lab2.source.get_colour().get_state();
  EXPECT_EQ(c->range[1], 255);
  EXPECT_EQ(c->temperature, 0x1964);
  // Some but not all EP fields.
  bytes part = body;
  put32(part, 100);
  EXPECT_EQ(header_outcome(jp2_file({ihdr(2, 2, 3, 7), box("colr", part)})), -1);
}

TEST(Jp2HeaderTest, SourceStatesAndOrder) {
  // Before the header is read every interface answers 0.
  opened_jp2 j(jp2_file({ihdr(2, 2, 3, 7), colr_enum(16)}));
  EXPECT_EQ(j.source.get_channels().get_colour_count(), 0);
  EXPECT_EQ(j.source.get_resolution().get_vertical_resolution(), 0.0f);
  EXPECT_EQ(j.source.get_dimensions().get_num_components(), 0);
  ASSERT_TRUE(j.source.read_header());
  // A second call after success is allowed and reports true again.
  EXPECT_TRUE(j.source.read_header());
  // The code-stream box is the open box now.
  EXPECT_EQ(j.source.get_box_type(), jp2_codestream_4cc);
  // The first read from the open box must deliver the start of its contents, the marker FF 4F, and
  // not the box's own length and type.
  rvu_byte soc[2];
  EXPECT_EQ(j.source.read(soc, 2), 2);
  EXPECT_EQ(soc[0], 0xFF);
  EXPECT_EQ(soc[1], 0x4F);
  // Reopening the same family source keeps what was read.
  j.source.close();
  ASSERT_TRUE(j.source.open(&j.family, jp2_locator(0, -1, 0)));
  EXPECT_EQ(j.source.get_dimensions().get_num_components(), 3);
  // A sub-box form of open is refused.
  jp2_input_box other;
  EXPECT_FALSE(j.source.open(&other));

  // Built on its own rather than through jp2_file, so that it can be placed before, after or
  // between the other top-level boxes.
  bytes hdr = box("jp2h", cat({ihdr(2, 2, 3, 7), colr_enum(16)}));
  // Other boxes between the header and the code-stream are skipped.
  EXPECT_EQ(header_outcome(cat({signature(), ftyp(), box("xml ", bytes(5, 'x')),
                                hdr, box("xml ", bytes(3, 'y')), jp2c()})),
            1);
  // jp2h after ftyp is fine in any order with other boxes; jp2c first is not.
  EXPECT_EQ(header_outcome(cat({signature(), ftyp(), jp2c(), hdr})), -1);
  EXPECT_EQ(header_outcome(cat({signature(), hdr, jp2c()})), -1);
  // No code-stream box: not (yet) available.
  EXPECT_EQ(header_outcome(cat({signature(), ftyp(), hdr})), 0);
  // Signature problems.
  EXPECT_EQ(header_outcome(cat({ftyp(), signature(), hdr, jp2c()})), -1);
  // The contents are right but the box is one byte too long. The next one has the right length and
  // a wrong last byte, so length and contents are tested apart.
  bytes sig13 = {0, 0, 0, 13, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0};
  EXPECT_EQ(header_outcome(cat({sig13, ftyp(), hdr, jp2c()})), -1);
  bytes badsig = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0B};
  EXPECT_EQ(header_outcome(cat({badsig, ftyp(), hdr, jp2c()})), -1);
  // A file type box of 9 bytes; any brand otherwise.
  bytes ft9 = box("ftyp", bytes{'a', 'b', 'c', 'd', 0, 0, 0, 0, 7});
  EXPECT_EQ(header_outcome(cat({signature(), ft9, hdr, jp2c()})), -1);
  bytes ft8 = box("ftyp", bytes{'a', 'b', 'c', 'd', 0, 0, 0, 0});
  EXPECT_EQ(header_outcome(cat({signature(), ft8, hdr, jp2c()})), 1);
  // Nothing at all: open fails, read_header raises.
  opened_jp2 empty(bytes{});
  EXPECT_FALSE(empty.opened);
  EXPECT_THROW(empty.source.read_header(), int);
}

TEST(Jp2HeaderTest, BrokenHeadersFailCleanly) {
  bytes i3 = ihdr(2, 2, 3, 7);
  bytes c16 = colr_enum(16);
  // Nine one-byte values fill three entries of three 8-bit LUTs. The case that claims 1024 entries
  // would need 3072 bytes, and the one that cuts the last value is left with eight.
  std::vector<uint32_t> pal(9, 1);
  // The last case claims 2^32 + 53 bytes, and 53 is the true size: 16 of extended header, 22 of
  // ihdr and 15 of colr. A reader that kept just the low 32 bits would accept the file. In the
  // depth cases, 38 in the low seven bits means 39 bits, one more than the format allows.
  struct {
    const char* what;
    bytes file;
    int outcome;
  } cases[] = {
      {"no ihdr", jp2_file({c16}), -1},
      {"no colr", jp2_file({i3}), -1},
      {"two ihdr", jp2_file({i3, i3, c16}), -1},
      {"ihdr too short", jp2_file({box("ihdr", bytes(13, 0)), c16}), -1},
      {"ihdr too long", jp2_file({box("ihdr", bytes(15, 1)), c16}), -1},
      {"ihdr no components", jp2_file({ihdr(2, 2, 0, 7), c16}), -1},
      {"ihdr huge height", jp2_file({ihdr(0x80000000u, 2, 3, 7), c16}), -1},
      {"ihdr depth 39", jp2_file({ihdr(2, 2, 3, 38), c16}), -1},
      {"bpc 255 without bpcc", jp2_file({ihdr(2, 2, 3, 0xFF), c16}), -1},
      {"bpcc short", jp2_file({ihdr(2, 2, 3, 0xFF), box("bpcc", {7, 7}), c16}), -1},
      {"bpcc depth 39", jp2_file({ihdr(2, 2, 3, 0xFF), box("bpcc", {7, 7, 38}), c16}), -1},
      {"pclr counts beyond the box",
       jp2_file({ihdr(2, 2, 1, 7), c16, pclr_box(1024, {7, 7, 7}, pal),
                 cmap_box({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}})}),
       -1},
      {"pclr last value cut",
       jp2_file({ihdr(2, 2, 1, 7), c16, pclr_box(3, {7, 7, 7}, pal, 1),
                 cmap_box({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}})}),
       -1},
      {"pclr no entries", jp2_file({ihdr(2, 2, 1, 7), c16, pclr_box(0, {7}, {})}), -1},
      {"cmap without pclr", jp2_file({i3, c16, cmap_box({{0, 0, 0}})}), -1},
      {"cmap to a missing LUT",
       jp2_file({ihdr(2, 2, 1, 7), c16, pclr_box(3, {7, 7, 7}, pal),
                 cmap_box({{0, 1, 0}, {0, 1, 1}, {0, 1, 5}})}),
       -1},
      {"cmap to a missing component",
       jp2_file({ihdr(2, 2, 1, 7), c16, pclr_box(3, {7, 7, 7}, pal),
                 cmap_box({{0, 1, 0}, {0, 1, 1}, {4, 1, 2}})}),
       -1},
      {"cmap length not a multiple of 4",
       jp2_file({ihdr(2, 2, 1, 7), c16, pclr_box(3, {7, 7, 7}, pal),
                 box("cmap", bytes{0, 0, 1, 0, 0})}),
       -1},
      {"cdef count beyond the box",
       jp2_file({i3, c16, box("cdef", bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 1})}), -1},
      {"cdef duplicate role", jp2_file({i3, c16, cdef_box({{0, 0, 1}, {1, 0, 1}, {2, 0, 3}})}), -1},
      {"cdef missing colour", jp2_file({i3, c16, cdef_box({{0, 0, 1}, {1, 0, 3}})}), -1},
      {"cdef to a missing channel", jp2_file({i3, c16, cdef_box({{0, 0, 1}, {1, 0, 2}, {9, 0, 3}})}), -1},
      {"colr bad method", jp2_file({i3, box("colr", bytes{5, 0, 0, 0, 0, 0, 16})}), -1},
      {"colr too long", jp2_file({i3, box("colr", bytes{1, 0, 0, 0, 0, 0, 16, 0})}), -1},
      {"colr profile cut", jp2_file({i3, box("colr", bytes{2, 0, 0, 0, 0, 1, 0, 1})}), -1},
      {"res empty", jp2_file({i3, c16, box("res ", {})}), -1},
      {"res zero denominator", jp2_file({i3, c16, box("res ", res_sub("resc", 1, 0, 1, 1, 0, 0))}), -1},
      {"two res boxes",
       jp2_file({i3, c16, box("res ", res_sub("resd", 1, 1, 1, 1, 0, 0)),
                 box("res ", res_sub("resd", 1, 1, 1, 1, 0, 0))}),
       -1},
      {"stray bytes in jp2h", jp2_file({i3, c16, bytes{1, 2, 3}}), -1},
      {"sub-box beyond jp2h",
       cat({signature(), ftyp(), box("jp2h", cat({i3, raw_box("colr", 100, bytes(7, 0))})),
            jp2c()}),
       -1},
      {"jp2h beyond 32 bits",
       cat({signature(), ftyp(), raw_box("jp2h", 1, cat({i3, c16}), (1ull << 32) + 53, true),
            jp2c()}),
       -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // header_outcome catches int alone, so -1 means the engine's own error. Another exception,
    // such as std::bad_alloc, would escape and fail the test instead of passing as a refused
    // header.
    EXPECT_EQ(header_outcome(c.file), c.outcome);
  }
}

TEST(Jp2HeaderTest, EveryTruncationOfARealFile) {
  bytes file = zr_test::ReadDataFile("jpeg2000/conformance/input/file2.jp2");
  // Keeps the iterator arithmetic below, up to begin() + 117, inside the file.
  ASSERT_GT(file.size(), 120u);
  // Cut anywhere up to just past the code-stream box header: never true,
  // never a crash; inside the header box it is an engine error.
  for (size_t cut = 0; cut < 117; cut++) {
    SCOPED_TRACE(cut);
    bytes part(file.begin(), file.begin() + long(cut));
    int outcome = header_outcome(part);
    EXPECT_NE(outcome, 1);
    // The header box ends at byte 109 and the next 8 bytes are the code-stream box's length and
    // type. A cut from 109 to 116 therefore leaves a complete header with no code-stream box to
    // open yet, which is 0, not an error. For cuts up to 44 the test asks just that the result
    // isn't success.
    if (cut > 44 && cut < 109) {
      EXPECT_EQ(outcome, -1);
    } else if (cut >= 109) {
      EXPECT_EQ(outcome, 0);
    }
  }
  EXPECT_EQ(header_outcome(bytes(file.begin(), file.begin() + 117)), 1);
}

TEST(Jp2HeaderTest, Broken3ColourBoxPastItsSuperBox) {
  EXPECT_EQ(header_outcome(zr_test::ReadDataFile("jpeg2000/malformed/broken3.jp2")), -1);
}

TEST(Jp2HeaderTest, EveryMalformedFileFailsOrReadsCleanly) {
  std::string dir = zr_test::DataPath("jpeg2000/malformed");
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  int files = 0, read = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Wants at least one character before ".jp2". This also drops "." and "..", which readdir
    // returns as well.
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".jp2") != 0) continue;
    SCOPED_TRACE(name);
    files++;
    int outcome = header_outcome(zr_test::ReadFileBytes(dir + "/" + name));
    if (outcome == 1) read++;
    // From a file, without seeks, the same outcome.
    jp2_family_src family;
    family.open((dir + "/" + name).c_str(), false);
    jp2_source src;
    int from_file = -2;
    // read_header is called even when open failed, since header_outcome does the same for the copy
    // in memory. The call is expected to throw then. Should it return, 1 is recorded and differs
    // from the -1 of the memory run.
    if (!src.open(&family, jp2_locator(0, -1, 0))) {
      try {
        src.read_header();
        from_file = 1;
      } catch (int) {
        from_file = -1;
      }
    } else {
      try {
        from_file = src.read_header() ? 1 : 0;
      } catch (int) {
        from_file = -1;
      }
    }
    EXPECT_EQ(from_file, outcome);
  }
  closedir(d);
  // Lower limits, so that files can be added without touching the test, while a wrong or empty
  // directory or a reader that refuses nearly everything still fails.
  EXPECT_GE(files, 35);
  EXPECT_GE(read, 25);
}

}  // namespace
