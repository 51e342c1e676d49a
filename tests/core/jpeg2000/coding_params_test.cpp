// Reading COD/COC, QCD/QCC, RGN, POC, CRG, ADS and DFS segments into a
// parameter set, the decomposition words and the step quantizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/poc_params.h"
#include "core/jpeg2000/params/qcd_params.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/common/rvu_output.h"
#include "core/jpeg2000/params/siz_params.h"
#include "engine_test_support.h"

using namespace rvu_core;
using rv_test::engine_error_of;
using rv_test::vector_output;
using bytes = std::vector<uint8_t>;

namespace {

// A parameter set for an image of `comps` components and `tiles` tiles.
struct param_set {
  // Writes the SIZ body by hand, reads and finalises it, then links one object of each kind to
  // `siz`. The image is 64x64 with 32x32 tiles, so the segment describes 4 tiles whatever `tiles`
  // says. Only `siz` is kept here; the other objects are reached through `cluster`. No ATK object
  // is linked, which one test depends on.
  param_set(int comps, int tiles = 4, int profile_rsiz = 0) {
    siz.reset(new siz_params);
    bytes b = {uint8_t(profile_rsiz >> 8), uint8_t(profile_rsiz)};
    for (uint32_t v : {64u, 64u, 0u, 0u, 32u, 32u, 0u, 0u})
      for (int k = 3; k >= 0; k--) b.push_back(uint8_t(v >> (8 * k)));
    b.push_back(uint8_t(comps >> 8));
    b.push_back(uint8_t(comps));
    for (int c = 0; c < comps; c++) {
      // Each component has 8 unsigned bits (stored as 7) and a sampling of 1 both ways.
      b.push_back(7);
      b.push_back(1);
      b.push_back(1);
    }
    EXPECT_TRUE(siz->take_marker_segment(RVU_SIZ, int(b.size()), b.data(), -1, 0));
    siz->finalize(true);
    (new cod_params)->link(siz.get(), -1, -1, tiles, comps);
    (new dfs_params)->link(siz.get(), -1, -1, 0, 0);
    (new ads_params)->link(siz.get(), -1, -1, tiles, 0);
    (new qcd_params)->link(siz.get(), -1, -1, tiles, comps);
    (new rgn_params)->link(siz.get(), -1, -1, tiles, comps);
    (new poc_params)->link(siz.get(), -1, -1, tiles, 0);
    (new org_params)->link(siz.get(), -1, -1, tiles, 0);
    (new crg_params)->link(siz.get(), -1, -1, 0, 0);
  }
  // Tile -1 stands for the main header. A segment that no object accepts gives false, while a
  // malformed one raises an engine error.
  bool take(int code, const bytes& b, int tile = -1, int tpart = 0) {
    return siz->take_marker_segment(code, int(b.size()), b.data(), tile, tpart);
  }
  rvu_params* cluster(const char* n) { return siz->find_cluster(n); }
  std::unique_ptr<siz_params> siz;
};

// Gives -999 when the object is null or the attribute has no value, so a failed lookup shows up as
// a wrong number and not as a crash.
int get(rvu_params* p, const char* name, int rec = 0, int fld = 0) {
  int v = -999;
  return p != nullptr && p->get_int(name, rec, fld, v) ? v : -999;
}

// Engine error texts start with this prefix, so a test that compares the whole text has to include
// it.
const std::string L = "Ruvello Core Error:\n";

TEST(CodReading, MainCodFields) {
  param_set s(3);
  // Scod 0, LRCP, one layer, no transform, 5 levels, 64x64, style 0, 5/3.
  ASSERT_TRUE(s.take(RVU_COD, {0x00, 0, 0, 1, 0, 5, 4, 4, 0, 1}));
  s.siz->finalize_all(-1, true);
  rvu_params* cod = s.cluster("COD");
  EXPECT_EQ(get(cod, "Clevels"), 5);
  EXPECT_EQ(get(cod, "Cblk", 0, 0), 64);
  EXPECT_EQ(get(cod, "Cblk", 0, 1), 64);
  EXPECT_EQ(get(cod, "Creversible"), 1);
  EXPECT_EQ(get(cod, "Ckernels"), Ckernels_W5X3);
  EXPECT_EQ(get(cod, "Cuse_precincts"), 0);
  EXPECT_EQ(get(cod, "Cdecomp", 3), 3);  // default after reading

  struct xform_case {
    int byte, ycc, mct;
  } xf[] = {{3, 1, 0}, {6, 0, 6}, {1, 1, 0}, {0, 0, 0}};
  // When bit 0 of the transform byte is set, `Cycc` is 1 and `Cmct` stays 0, even if bit 1 is set
  // too, as in 3. With bit 0 clear, 6 goes to `Cmct` unchanged.
  for (const auto& c : xf) {
    param_set t(3);
    ASSERT_TRUE(t.take(RVU_COD, {0, 0, 0, 1, uint8_t(c.byte), 5, 4, 4, 0, 1}));
    EXPECT_EQ(get(t.cluster("COD"), "Cycc"), c.ycc);
    EXPECT_EQ(get(t.cluster("COD"), "Cmct"), c.mct);
  }
}

TEST(CodReading, ComponentsPrecinctsExtensions) {
  {
    // More than 256 components make the component field two bytes wide, so 0x01, 0x2C reads as
    // 300.
    param_set s(301);
    // COC for component 300: 2-byte component field, no precincts.
    ASSERT_TRUE(s.take(RVU_COD, {0, 0, 0, 1, 0, 5, 4, 4, 0, 0}));
    ASSERT_TRUE(s.take(RVU_COC, {0x01, 0x2C, 0x00, 3, 3, 3, 0, 1}));
    rvu_params* c300 = s.cluster("COD")->locate_exact(-1, 300, 0);
    ASSERT_NE(c300, nullptr);
    EXPECT_EQ(get(c300, "Clevels"), 3);
    // The exponent bytes are stored less 2, so 3 means 1 << 5 = 32.
    EXPECT_EQ(get(c300, "Cblk", 0, 0), 32);
    // Component 299 has no COC of its own, so `locate` answers with the 5 levels of the main COD.
    EXPECT_EQ(get(s.cluster("COD")->locate(-1, 299, 0), "Clevels"), 5);
  }
  {
    param_set s(1);
    // Precinct byte 0x78 for resolution 0 of a 2-level stream: record 2.
    ASSERT_TRUE(s.take(RVU_COD, {0x01, 0, 0, 1, 0, 2, 4, 4, 0, 1, 0x78, 0x88, 0xFF}));
    rvu_params* cod = s.cluster("COD");
    // Precinct bytes run from the lowest resolution up, while records count down from the highest.
    // In 0x78 the high digit 7 is the height, 1 << 7 = 128, and the low digit 8 the width, 256;
    // field 0 is the height.
    EXPECT_EQ(get(cod, "Cprecincts", 2, 0), 128);
    EXPECT_EQ(get(cod, "Cprecincts", 2, 1), 256);
    EXPECT_EQ(get(cod, "Cprecincts", 0, 0), 1 << 15);
  }
  struct ext_case {
    int modes, ext, expected;
  } ec[] = {{1, 1, 1 | 64 | 128}, {1, 2, 1 | 128}, {1, 3, 1 | 64}, {0, 1, 0},
            {1, 0, 1}};
  for (const auto& c : ec) {
    SCOPED_TRACE(c.ext);
    param_set s(1);
    // Bit 0x20 of the first byte announces a two-byte extension field at the end. Its value adds
    // mode bits 64 and 128 only when mode bit 0 is set, so the case with modes 0 stays at 0.
    ASSERT_TRUE(s.take(RVU_COD, {0x20, 0, 0, 1, 0, 5, 4, 4, uint8_t(c.modes), 1, 0,
                                 uint8_t(c.ext)}));
    EXPECT_EQ(get(s.cluster("COD"), "Cmodes"), c.expected);
  }
  {
    param_set s(1);
    // The width exponent comes first in the segment, but field 0 of `Cblk` is the height. The
    // product 1024 x 4 = 4096 is just at the limit.
    ASSERT_TRUE(s.take(RVU_COD, {0, 0, 0, 1, 0, 5, 8, 0, 0, 1}));  // 1024 x 4
    EXPECT_EQ(get(s.cluster("COD"), "Cblk", 0, 1), 1024);
    EXPECT_EQ(get(s.cluster("COD"), "Cblk", 0, 0), 4);
  }
  {
    param_set s(1);
    ASSERT_TRUE(s.take(RVU_COD, {0, 0, 0, 1, 0, 5, 4, 4, 0, 7}));
    // A kernel byte of 7 is read as a reference to ATK instance 7. Reading succeeds without that
    // instance, and the error comes only when the set is finalised.
    EXPECT_EQ(get(s.cluster("COD"), "Catk"), 7);
    EXPECT_EQ(get(s.cluster("COD"), "Ckernels"), Ckernels_ATK);
    // Without ATK information the kernel cannot be finalised.
    EXPECT_NE(engine_error_of([&] { s.siz->finalize_all(-1, true); })
                  .find("Unable to access the `Kreversible' attribute"),
              std::string::npos);
  }
}

TEST(CodReading, MalformedSegments) {
  // Each body breaks one rule of an otherwise usable segment. In the block exponent case 1024 and
  // 8 are both allowed sizes, but their product 8192 is above 4096. The level byte 0x81 has its
  // top bit set, which marks a reference and not a count, and the main COD has no other segment to
  // inherit a count from.
  struct bad_case {
    const char* name;
    int code;
    bytes body;
    std::string text;
  } cases[] = {
      {"Scod bits", RVU_COD, {0x40, 0, 0, 1, 0, 5, 4, 4, 0, 1},
       L + "Malformed COD marker segment encountered. Invalid \"Scod\" value!"},
      {"Scoc bits", RVU_COC, {0, 0x02, 5, 4, 4, 0, 1},
       L + "Malformed COC marker segment. Invalid \"Scoc\" value!"},
      {"cut in COD fields", RVU_COD, {0, 0, 0},
       L + "Malformed COD marker segment encountered. Marker segment is too "
           "small."},
      {"cut in common fields", RVU_COD, {0, 0, 0, 1, 0, 5, 4},
       L + "Malformed COD/COC marker segment encountered. Marker segment is "
           "too small."},
      {"spare bytes", RVU_COD, {0, 0, 0, 1, 0, 5, 4, 4, 0, 1, 9, 9},
       L + "Malformed COD/COC marker segment encountered. The final 2 bytes "
           "were not consumed!"},
      {"33 levels", RVU_COD, {0, 0, 0, 1, 0, 33, 4, 4, 0, 1},
       L + "Illegal number of DWT levels recorded in COD/COC marker segment "
           "-- max value is 32.  Codestream is likely corrupt!"},
      {"block exponents 10 and 3", RVU_COD, {0, 0, 0, 1, 0, 5, 8, 1, 0, 1},
       L + "Illegal code-block width/height exponents found in COD/COC "
           "marker segment.  Code-block dimensions must be powers of 2, in "
           "the range 4-1024, whose product lies in the range 16-4096."},
      {"style top bits", RVU_COD, {0, 0, 0, 1, 0, 5, 4, 4, 0x40, 1},
       L + "Unrecognized code-block style byte found in COD/COC marker "
           "segment.  Most significant 2 bits should be 0."},
      {"extension 4", RVU_COD, {0x20, 0, 0, 1, 0, 5, 4, 4, 1, 1, 0, 4},
       L + "Unrecognized block-coding extensions flags found in COD/COC "
           "marker segment -- value is 4."},
      {"levels from DFS in the main COD", RVU_COD,
       {0, 0, 0, 1, 0, 0x81, 4, 4, 0, 1},
       L + "Found DFS (downsampling factor style) or ADS (arbitrary "
           "decomposition style) extension information in a COD/COC marker "
           "segment, where the number of decomposition levels should be "
           "recorded instead -- DFS/ADS info is allowed only where the "
           "number of levels can be inherited from other COD/COC marker "
           "segments."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set for every case, so that a segment half read before an error can't affect the next
    // one.
    param_set s(3);
    EXPECT_EQ(engine_error_of([&] { s.take(c.code, c.body); }), c.text);
  }
}

TEST(CodReading, TileSegmentsAndProfileZeroWarning) {
  param_set s(3, 4, /*rsiz=*/1);  // Profile-0
  ASSERT_TRUE(s.take(RVU_COD, {0, 0, 0, 1, 0, 5, 4, 4, 0, 1}));
  rv_test::scoped_collectors collect;
  // The body means component 1, no precincts, 2 levels, 64x64 blocks and the irreversible kernel.
  // The profile violation only warns, and the segment still takes effect, as the checks below
  // show.
  ASSERT_TRUE(s.take(RVU_COC, {1, 0, 2, 4, 4, 0, 0}, 2));
  EXPECT_EQ(rv_test::scoped_collectors::warnings().text,
            "Ruvello Core Warning:\nProfile violation detected (code-stream "
            "is technically illegal).  COD/COC marker segments may only "
            "appear in the main header of a Profile-0 code-stream.  You "
            "should set \"Sprofile\" to 1 or 2.  Problem detected in tile 2.");
  rvu_params* tc = s.cluster("COD")->locate_exact(2, 1, 0);
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(get(tc, "Clevels"), 2);
  EXPECT_EQ(get(tc, "Creversible"), 0);
  // Component 0 has no COC in tile 2 and keeps the 5 levels of the main header.
  EXPECT_EQ(get(s.cluster("COD")->locate(2, 0, 0), "Clevels"), 5);
  // A COC for a component that does not exist.
  EXPECT_NE(engine_error_of([&] { s.take(RVU_COC, {7, 0, 2, 4, 4, 0, 0}, 1); })
                .find("invalid image component or tile index"),
            std::string::npos);
}

TEST(Decomp, TextFormsAndTerminalRecords) {
  // `consumed` is the number of characters the parser used; 0 means the text was refused and the
  // word set to 0. Among these cases the terminal words split all detail bands alike, unlike
  // "B(B:B:-)" and "V(VV-)".
  struct text_case {
    const char* text;
    int consumed;
    bool terminal;
  } cases[] = {
      {"B(-:-:-)", 8, true},     {"H(-)", 4, true},      {"V(VVV)", 6, true},
      {"V(VV-)", 6, false},      {"B(B:B:-)", 8, false}, {"B(BBBBB:BBBBB:BBBBB)", 20, true},
      {"B(B----:B----:B----)", 20, true}, {"-()", 3, true}, {"H(H--)", 6, true},
      {"B(-,-,-)", 8, true},     {"H", 0, false},        {"X(-)", 0, false},
      {"B(-:-)", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int v = -1;
    EXPECT_EQ(cod_params::parse_decomp(c.text, v), c.consumed);
    if (c.consumed == 0) {
      EXPECT_EQ(v, 0);
      continue;
    }
    EXPECT_EQ(cod_params::is_valid_terminal_decomp(v), c.terminal);
    // The longest form, "B(BBBBB:BBBBB:BBBBB)", takes 20 characters and a NUL, so 32 bytes are
    // enough.
    char buf[32];
    cod_params::textualize_decomp(buf, v);
    int again = -1;
    // The text made from a word may differ from the input, for instance when that used commas, so
    // the check is that it parses completely and gives the same word again.
    EXPECT_EQ(cod_params::parse_decomp(buf, again), int(std::strlen(buf)));
    EXPECT_EQ(again, v);
  }
  int v;
  cod_params::parse_decomp("B(-:-:-)", v);
  // The low two bits hold the primary split, bit 0 horizontal and bit 1 vertical; with no further
  // splits, "B" is just 3.
  EXPECT_EQ(v, 3);
  char buf[32];
  cod_params::textualize_decomp(buf, 3);
  EXPECT_STREQ(buf, "B(-:-:-)");
  // "H" alone after a split character means no further splits.
  cod_params::parse_decomp("B(H:-:-)", v);
  cod_params::textualize_decomp(buf, v);
  EXPECT_STREQ(buf, "B(H--:-:-)");
}

TEST(Decomp, SubbandEnumeration) {
  uint16_t d[64];
  // Mallat level: LL, HL, LH, HH.
  ASSERT_EQ(cod_params::expand_decomp_bands(3, d), 4);
  // The low byte describes the horizontal direction and the high byte the vertical. In each, bits
  // 0 and 1 count the splits and the bits from 2 up tell, first split lowest, which of them took
  // the high band. So 0x0105 is one split each way, high horizontally and low vertically.
  EXPECT_EQ(d[0], 0x0101);
  EXPECT_EQ(d[1], 0x0105);
  EXPECT_EQ(d[2], 0x0501);
  EXPECT_EQ(d[3], 0x0505);
  // Horizontal split only: L, H.
  ASSERT_EQ(cod_params::expand_decomp_bands(1, d), 2);
  // Nothing was split vertically, so the high byte is 0 and only the horizontal half has a count.
  EXPECT_EQ(d[0], 0x0001);
  EXPECT_EQ(d[1], 0x0005);
  // No split.
  ASSERT_EQ(cod_params::expand_decomp_bands(0, d), 1);
  EXPECT_EQ(d[0], 0);
  // Every detail band split once more both ways: 1 + 3 x 4 bands.
  int w;
  cod_params::parse_decomp("B(B----:B----:B----)", w);
  ASSERT_EQ(cod_params::expand_decomp_bands(w, d), 13);
  EXPECT_EQ(d[1], uint16_t(2 | 1 << 2 | 2 << 8 | 0 << 10));  // HL's LL
  EXPECT_EQ(d[4], uint16_t(2 | 3 << 2 | 2 << 8 | 2 << 10));  // HL's HH
  // Deepest: every quarter of every detail band split again.
  cod_params::parse_decomp("B(BBBBB:BBBBB:BBBBB)", w);
  // Each of the 3 detail bands is split into 4 and those into 4 again, giving 49 bands in all,
  // which fits the 64 entries of `d`.
  EXPECT_EQ(cod_params::expand_decomp_bands(w, d), 1 + 3 * 16);
  for (int i = 0; i < 49; i++) {
    // The low band keeps a split count of 1, while the detail bands have gone through three splits
    // each way.
    EXPECT_EQ(d[i] & 3, i == 0 ? 1 : 3);
    EXPECT_EQ((d[i] >> 8) & 3, i == 0 ? 1 : 3);
  }
}

TEST(QcdReading, StepsRangesAndErrors) {
  {
    param_set s(1);
    // The style byte 0x22 holds 1 guard bit in its top three bits and style 2, a step per band,
    // below. Each step has a 5-bit exponent and an 11-bit mantissa: 0x4800 is exponent 9 with
    // mantissa 0, which gives 1/512.
    ASSERT_TRUE(s.take(RVU_QCD, {0x22, 0x48, 0x00, 0x50, 0x00}));
    rvu_params* q = s.cluster("QCD");
    EXPECT_EQ(get(q, "Qguard"), 1);
    EXPECT_EQ(get(q, "Qderived"), 0);
    float f = 0;
    ASSERT_TRUE(q->get_float("Qabs_steps", 0, 0, f));
    EXPECT_EQ(f, 1.0f / 512);
    ASSERT_TRUE(q->get_float("Qabs_steps", 1, 0, f));
    EXPECT_EQ(f, 1.0f / 1024);
  }
  {
    param_set s(3);
    bytes b = {0x40};
    // Style 0 has no mantissas, only one byte per band with the exponent in its top 5 bits. The 16
    // bytes suit 5 levels of 3 bands plus the low band; the third byte gives 8 + 2 = 10.
    for (int i = 0; i < 16; i++) b.push_back(uint8_t((8 + i % 3) << 3));
    ASSERT_TRUE(s.take(RVU_QCD, b));
    EXPECT_EQ(get(s.cluster("QCD"), "Qguard"), 2);
    EXPECT_EQ(s.cluster("QCD")->num_records("Qabs_ranges"), 16);
    EXPECT_EQ(get(s.cluster("QCD"), "Qabs_ranges", 2), 10);
    // QCC of component 1, derived.
    ASSERT_TRUE(s.take(RVU_QCC, {1, 0x21, 0x40, 0x00}));
    rvu_params* q1 = s.cluster("QCD")->locate_exact(-1, 1, 0);
    EXPECT_EQ(get(q1, "Qderived"), 1);
    EXPECT_EQ(get(s.cluster("QCD")->locate(-1, 2, 0), "Qguard"), 2);
  }
  struct bad_case {
    bytes body;
    std::string text;
  } cases[] = {
      {{0x22}, L + "Malformed QCD/QCC marker segment encountered. Marker "
                   "segment is too small."},
      {{0x00}, L + "Malformed QCD/QCC marker segment encountered. Marker "
                   "segment is too small."},
      {{0x22, 1, 2, 3}, L + "Malformed QCD/QCC marker segment encountered. "
                            "The final 1 bytes were not consumed!"},
      {{0x23, 1, 2}, L + "Undefined style byte found in QCD/QCC marker "
                         "segment!"},
  };
  for (const auto& c : cases) {
    param_set s(1);
    EXPECT_EQ(engine_error_of([&] { s.take(RVU_QCD, c.body); }), c.text);
  }
}

TEST(QcdReading, StepQuantizer) {
  // A step is stored as 2^-exponent x (1 + mantissa / 2048), so 0.75 = 0.5 x 1.5 gives exponent 1
  // and mantissa 1024. Values out of reach are clamped: 3.0 to the largest step, 1e-12 to the
  // smallest. The mantissa of 1.9999 would round to 2048, which 11 bits can't hold, so it stays at
  // 2047.
  struct q_case {
    float step;
    int exponent, mantissa;
  } cases[] = {{1.0f / 256, 8, 0}, {0.75f, 1, 1024}, {3.0f, 0, 2047},
               {1.0f, 0, 0},       {1.9999f, 0, 2047}, {1e-12f, 31, 0},
               {0.5f, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    int e = -1, m = -1;
    qcd_params::quantize_step(c.step, e, m);
    EXPECT_EQ(e, c.exponent);
    EXPECT_EQ(m, c.mantissa);
    EXPECT_LT(m, 2048);
  }
  EXPECT_EQ(engine_error_of([] {
              int e, m;
              qcd_params::quantize_step(0.0f, e, m);
            }),
            L + "Absolute quantization step sizes must be strictly positive.");
}

TEST(RgnReading, ShiftsAndErrors) {
  param_set s(3);
  // The body holds the component, the style and the shift. Only style 0 is accepted, so the next
  // segment with style 1 raises an error.
  ASSERT_TRUE(s.take(RVU_RGN, {2, 0, 40}));
  EXPECT_EQ(get(s.cluster("RGN")->locate_exact(-1, 2, 0), "Rshift"), 40);
  EXPECT_EQ(engine_error_of([&] { s.take(RVU_RGN, {1, 1, 4}); }),
            L + "Encountered non-Part1 RGN marker segment!");
  EXPECT_EQ(engine_error_of([&] { s.take(RVU_RGN, {1, 0}); }),
            L + "Malformed RGN marker segment encountered. Marker segment is "
                "too small.");
  EXPECT_EQ(engine_error_of([&] { s.take(RVU_RGN, {1, 0, 3, 3}); }),
            L + "Malformed RGN marker segment encountered. The final 1 bytes "
                "were not consumed!");
  EXPECT_FALSE(s.take(RVU_RGN, {1}));  // too short to name a component
}

TEST(PocReading, RecordsAndWidths) {
  {
    param_set s(3);
    // With up to 256 components a record takes 7 bytes; the layer end uses two of them, here 8.
    // The component end has a single byte, in which 256 can't be written, so 0 stands for it.
    ASSERT_TRUE(s.take(RVU_POC, {0, 0, 0, 8, 33, 0, 2}));
    rvu_params* p = s.cluster("POC");
    EXPECT_EQ(get(p, "Porder", 0, 2), 8);
    EXPECT_EQ(get(p, "Porder", 0, 4), 256);  // 0 means 256
    EXPECT_EQ(get(p, "Porder", 0, 5), 2);
    EXPECT_EQ(engine_error_of([&] {
                // The 13 bytes are one full record and 6 bytes of a second that needs 7; the
                // partial record counts as unconsumed. An incomplete first record, as below, gives
                // the "too small" error instead.
                s.take(RVU_POC, {0, 0, 0, 8, 33, 0, 2, 1, 1, 1, 1, 1, 1}, 1);
              }),
              L + "Malformed POC marker segment encountered. The final 6 "
                  "bytes were not consumed!");
    EXPECT_EQ(engine_error_of([&] { s.take(RVU_POC, {0, 0, 0}, 2); }),
              L + "Malformed POC marker segment encountered. Marker segment "
                  "is too small.");
  }
  {
    param_set s(300);
    // With 300 components both component fields are two bytes wide and a record takes 9 bytes: 0,
    // 5 is the start 5 and 0x01, 0x2C the end 300.
    ASSERT_TRUE(s.take(RVU_POC, {1, 0, 5, 0, 4, 3, 0x01, 0x2C, 4}));
    EXPECT_EQ(get(s.cluster("POC"), "Porder", 0, 4), 300);
    EXPECT_EQ(get(s.cluster("POC"), "Porder", 0, 1), 5);
  }
}

TEST(CrgAdsDfsReading, Values) {
  param_set s(2);
  // Each component has two 16-bit offsets in units of 1/65536, horizontal first. The attribute has
  // the vertical one in field 0, so 0x8000 shows up as 0.5 in field 1 and 0x4000 as 0.25 in field
  // 0.
  ASSERT_TRUE(s.take(RVU_CRG, {0x80, 0x00, 0x40, 0x00, 0x00, 0x00, 0xC0, 0x00}));
  float f = -1;
  rvu_params* crg = s.cluster("CRG");
  ASSERT_TRUE(crg->get_float("CRGoffset", 0, 1, f));
  EXPECT_EQ(f, 0.5f);
  ASSERT_TRUE(crg->get_float("CRGoffset", 0, 0, f));
  EXPECT_EQ(f, 0.25f);
  ASSERT_TRUE(crg->get_float("CRGoffset", 1, 0, f));
  EXPECT_EQ(f, 0.75f);
  EXPECT_NE(engine_error_of([&] {
              // Two components need 8 bytes, so 3 are too few. A separate set takes the bad
              // segment and leaves `s` as it was.
              param_set t(2);
              t.take(RVU_CRG, {0x80, 0x00, 0x40});
            }).find("Malformed CRG marker segment encountered. Marker segment is too small."),
            std::string::npos);

  // ADS instance 2: DOads 3, 2 (0xE0); DSads codes 1, 2 coded 2, 3 (0xB0).
  ASSERT_TRUE(s.take(RVU_ADS, {2, 2, 0xE0, 2, 0xB0}));
  rvu_params* ads = s.cluster("ADS")->locate_exact(-1, -1, 2);
  ASSERT_NE(ads, nullptr);
  EXPECT_EQ(get(ads, "DOads", 0), 3);
  EXPECT_EQ(get(ads, "DOads", 1), 2);
  EXPECT_EQ(get(ads, "DSads", 0), 1);
  EXPECT_EQ(get(ads, "DSads", 1), 2);
  EXPECT_FALSE(s.take(RVU_ADS, {0, 1, 0}));  // instance 0 is not taken

  // DFS whose instance field is 0x0105: instance 5.
  ASSERT_TRUE(s.take(RVU_DFS, {0x01, 0x05, 3, 0xB4}));  // H, V, B coded 2,3,1
  rvu_params* dfs = s.cluster("DFS")->locate_exact(-1, -1, 5);
  ASSERT_NE(dfs, nullptr);
  EXPECT_EQ(get(dfs, "DSdfs", 0), 1);
  EXPECT_EQ(get(dfs, "DSdfs", 1), 2);
  EXPECT_EQ(get(dfs, "DSdfs", 2), 3);
}

TEST(CodFinalize, RebuildFromDfsAndAds) {
  param_set s(1);
  // DFS instance 1: H, V, then B repeated.
  ASSERT_TRUE(s.take(RVU_DFS, {0, 1, 3, 0xB4}));
  ASSERT_TRUE(s.take(RVU_COD, {0, 0, 0, 1, 0, 3, 4, 4, 0, 1}));
  // The level byte 0x81 has its top bit set and names instance 1 in the low bits. In this main
  // header COC it refers to DFS, and the number of levels, 3, comes from the main COD. The
  // structure is rebuilt when the set is finalised, so the DFS segment must have been read by
  // then.
  ASSERT_TRUE(s.take(RVU_COC, {0, 0, 0x81, 4, 4, 0, 1}));
  s.siz->finalize_all(-1, true);
  rvu_params* c0 = s.cluster("COD")->locate_exact(-1, 0, 0);
  EXPECT_EQ(get(c0, "Clevels"), 3);
  EXPECT_EQ(get(c0, "Cdfs"), 1);
  EXPECT_EQ(get(c0, "Cdecomp", 0), 1);
  EXPECT_EQ(get(c0, "Cdecomp", 1), 2);
  EXPECT_EQ(get(c0, "Cdecomp", 2), 3);

  // A tile whose COD names ADS instance 1 (DOads 2: one split code per
  // primary detail band; DSads H, V, B).
  param_set t(1);
  ASSERT_TRUE(t.take(RVU_COD, {0, 0, 0, 1, 0, 2, 4, 4, 0, 1}));
  ASSERT_TRUE(t.take(RVU_ADS, {1, 1, 0x80, 3, 0xB4}, 0));  // DOads 2; 2,3,1
  // The same byte 0x81 in a tile's COD refers to ADS instance 1. The 2 levels are inherited from
  // the main header.
  ASSERT_TRUE(t.take(RVU_COD, {0, 0, 0, 1, 0, 0x81, 4, 4, 0, 1}, 0));
  t.siz->finalize_all(0, true);
  // The tile's component objects (made along with the ADS instance, through
  // QCD) inherit `Cads' and carry the rebuilt structure.
  rvu_params* tile = t.cluster("COD")->locate_exact(0, 0, 0);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(get(tile, "Cads"), 1);
  char buf[32];
  cod_params::textualize_decomp(buf, get(tile, "Cdecomp", 0));
  // Codes are taken from the last primary detail band to the first.
  EXPECT_STREQ(buf, "B(B----:V--:H--)");
  // A tile COD naming an ADS instance that does not exist.
  param_set u(1);
  ASSERT_TRUE(u.take(RVU_COD, {0, 0, 0, 1, 0, 2, 4, 4, 0, 1}));
  // Reading accepts the reference to instance 3; that no such ADS exists is noticed only when tile
  // 1 is finalised.
  ASSERT_TRUE(u.take(RVU_COD, {0, 0, 0, 1, 0, 0x83, 4, 4, 0, 1}, 1));
  EXPECT_NE(engine_error_of([&] { u.siz->finalize_all(1, true); })
                .find("does not refer to accessible ADS"),
            std::string::npos);
}

}  // namespace

namespace {


TEST(AdsGeneration, DdecompToSegmentAndBack) {
  param_set s(1);
  // The object for tile 0, instance 1 is available here although no ADS segment has been read.
  rvu_params* ads = s.cluster("ADS")->locate(0, -1, 1, false);
  ASSERT_NE(ads, nullptr);
  int word;
  ASSERT_GT(cod_params::parse_decomp("B(B----:V--:H--)", word), 0);
  ads->set_int("Ddecomp", 0, 0, word);
  // Finalising turns the decomposition word into the `DOads` and `DSads` codes, which is what gets
  // written, so it has to come before `write_marker`.
  ads->finalize(false);
  EXPECT_EQ(get(ads, "DOads", 0), 2);
  EXPECT_EQ(get(ads, "DSads", 0), 1);
  EXPECT_EQ(get(ads, "DSads", 1), 2);
  EXPECT_EQ(get(ads, "DSads", 2), 3);
  vector_output out;
  EXPECT_EQ(ads->write_marker(&out, nullptr, 0), 9);
  // The same body as the ADS segment read in the rebuild test, so writing and reading agree. The
  // length 7 leaves out the marker, which makes 9 bytes in all.
  EXPECT_EQ(out.take(), (bytes{0xFF, 0x73, 0, 7, 1, 1, 0x80, 3, 0xB4}));
  // An invalid word: "-" with a detail field.
  rvu_params* bad = s.cluster("ADS")->locate(0, -1, 2, false);
  // The low two bits of 0x10 are 0, meaning no primary split, so there is no detail band its
  // higher bit could describe.
  bad->set_int("Ddecomp", 0, 0, 0x10);
  EXPECT_EQ(engine_error_of([&] { bad->finalize(false); }),
            L + "Encountered invalid `Ddecomp' attribute value, 0x10.");
}

TEST(RgnGeneration, DefaultsAndLargeShiftWarning) {
  param_set s(3);
  ASSERT_TRUE(s.take(RVU_RGN, {2, 0, 40}));
  rvu_params* r = s.cluster("RGN")->locate_exact(-1, 2, 0);
  {
    rv_test::scoped_collectors collect;
    // Finalising after reading passes true and stays silent about the shift of 40; the warning
    // comes with false, as when parameters are about to be written.
    s.siz->finalize_all(-1, true);
    EXPECT_EQ(rv_test::scoped_collectors::warnings().text, "");
    r->finalize(false);
    EXPECT_EQ(rv_test::scoped_collectors::warnings().text,
              "Ruvello Core Warning:\nUp-shift values in the RGN marker "
              "segment should not need to exceed 37 under any circumstances.  "
              "The use of a larger value, 40 in this case, may cause "
              "problems.");
  }
  // The segment carried no `Rlevels`, so this 4 was filled in by finalising, while the shift that
  // was read is left alone.
  EXPECT_EQ(get(r, "Rlevels"), 4);
  EXPECT_EQ(get(r, "Rshift"), 40);
}

}  // namespace

namespace {

// SIZ fields Xsiz..YTOsiz as written (after marker, length and Rsiz).
std::vector<uint32_t> written_canvas(const bytes& seg) {
  std::vector<uint32_t> v;
  for (int i = 0; i < 8; i++) {
    uint32_t x = 0;
    for (int k = 0; k < 4; k++) x = (x << 8) | seg[6 + 4 * i + k];
    v.push_back(x);
  }
  return v;
}

// Written canvas fields are unsigned, so a tile origin of -16 can be written only after moving the
// whole canvas. The shift must be a multiple of the tile size and of the precinct sizes scaled by
// the levels, or the partitions would fall elsewhere. That is why the COD attributes must be known
// first and why a shift too large for the fields is an error.
TEST(SizGeneration, NegativeTileOriginShiftsTheCanvas) {
  const std::string kNoCod =
      L + "Attempting to write geometrically transformed SIZ marker "
          "information without attaching and finalizing all tile-component "
          "COD marker information.  This is essential to establish canvas "
          "coordinate equivalence relationships.";
  const std::string kRange =
      L + "Error attempting to convert geometrically transformed canvas "
          "coordinates to legal marker ranges.  Try using a smaller precinct "
          "size (you can use the transcoding utility to achieve this at the "
          "same time as geometric transformations.";
  struct {
    int levels;
    bool precincts;
    int64_t shift;  // 0: error expected
  } cases[] = {
      {1, true, 32},         // lcm(32, 16 << 1, 16) = 32
      {3, true, 128},        // 16 << 3
      {15, false, 1 << 30},  // 1 << (15 + 15) still fits
      {16, false, 0},        // 1 << 31 does not
      {20, false, 0},        // 1 << 35: a 32-bit shift would wrap to 8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    param_set s(1);
    s.siz->set_int("Stile_origin", 0, 0, -16);
    s.siz->set_int("Stile_origin", 0, 1, -16);
    s.siz->set_int("Sorigin", 0, 0, 0);
    s.siz->set_int("Sorigin", 0, 1, 0);
    vector_output out;
    // Before any COD attributes are set the shift can't be worked out, so writing has to fail.
    EXPECT_EQ(engine_error_of([&] { s.siz->write_marker(&out, nullptr, 0); }),
              kNoCod);
    rvu_params* cod = s.cluster("COD");
    cod->set_int("Clevels", 0, 0, c.levels);
    cod->set_bool("Cuse_precincts", 0, 0, c.precincts);
    // One record for each resolution, which is one more than the levels. Without precincts the
    // size counts as 1 << 15, the source of the 15 + 15 in the cases.
    for (int r = 0; r <= c.levels && c.precincts; r++) {
      cod->set_int("Cprecincts", r, 0, 16);
      cod->set_int("Cprecincts", r, 1, 16);
    }
    if (c.shift == 0) {
      EXPECT_EQ(
          engine_error_of([&] { s.siz->write_marker(&out, nullptr, 0); }),
          kRange);
      continue;
    }
    vector_output good;
    EXPECT_EQ(engine_error_of([&] { s.siz->write_marker(&good, nullptr, 0); }),
              "<none>");
    const uint32_t sh = uint32_t(c.shift);
    // Tile sizes stay at 32, while all positions move by the shift. With a shift of 32 the far
    // edges become 96, the image origin 32 and the tile origin 16.
    EXPECT_EQ(written_canvas(good.take()),
              (std::vector<uint32_t>{64 + sh, 64 + sh, sh, sh, 32, 32,
                                     sh - 16, sh - 16}));
  }
}

}  // namespace
