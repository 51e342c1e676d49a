// Reading SIZ, CAP and CBD segments and finalising the image size.
#include "core/jpeg2000/params/siz_params.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/poc_params.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "engine_test_support.h"

using namespace rvu_core;
using rv_test::engine_error_of;
using rv_test::put16;
using rv_test::put32;

namespace {

using bytes = std::vector<uint8_t>;

// One component entry of a SIZ body, as the raw bytes. The low seven bits of ssiz hold the
// precision minus one and the top bit marks signed samples, so {0x87, 1, 2} reads back as signed
// 8-bit data with horizontal factor 1 and vertical factor 2.
struct comp_desc {
  int ssiz, xr, yr;
};

// SIZ body (after the length field).
bytes siz_body(int rsiz, uint32_t w, uint32_t h, uint32_t x0, uint32_t y0,
               uint32_t tw, uint32_t th, uint32_t tx0, uint32_t ty0,
               const std::vector<comp_desc>& comps) {
  // The body is built in segment order, with the horizontal value ahead of the vertical one in
  // each pair. The attributes are indexed the other way round, so tests that read them back have
  // to swap the pair.
  bytes b;
  put16(b, rsiz);
  for (uint32_t v : {w, h, x0, y0, tw, th, tx0, ty0}) put32(b, v);
  // The count comes from the list itself, so a body built here agrees with its own length.
  // Malformed bodies are made by adding or dropping bytes afterwards.
  put16(b, int(comps.size()));
  for (const auto& c : comps) {
    b.push_back(uint8_t(c.ssiz));
    b.push_back(uint8_t(c.xr));
    b.push_back(uint8_t(c.yr));
  }
  return b;
}

// Smallest ordinary SIZ: a 64 by 48 image in one tile, with unsigned 8-bit components (7 is stored
// for 8 bits) and no sub-sampling. It takes 36 bytes plus 3 for each component.
bytes simple_siz(int rsiz, int comps = 1) {
  return siz_body(rsiz, 64, 48, 0, 0, 64, 48, 0, 0,
                  std::vector<comp_desc>(comps, {7, 1, 1}));
}

// Folds the success flag and the value into one number, so an attribute that was not set shows up
// as -999 in a failure message. Callers use this to tell an attribute recorded as 0 from one that
// is absent.
int attr(siz_params& s, const char* name, int rec = 0, int fld = 0) {
  int v = -999;
  return s.get_int(name, rec, fld, v) ? v : -999;
}

// Passes a whole segment body, without code or length field, to the parameter object. For an empty
// vector the data pointer may be null, so a reader must look at the length before touching a byte.
bool take(siz_params& s, int code, const bytes& b) {
  return s.take_marker_segment(code, int(b.size()), b.data(), -1, 0);
}

TEST(SizReading, RsizWords) {
  // Expected split of each Rsiz word. For broadcast words the low nibble is the level and the high
  // byte picks the variant: 0x0206 gives {6,1,0} and 0x0307 gives {7,1,1}. IMF words use both low
  // nibbles: 0x0423 gives main level 3 and sub-level 2. Bit 15 selects profile 3 and leaves the
  // extension bits, so 0x8123 gives 0x123, while bit 14 is reported separately as Scap.
  struct rsiz_case {
    int rsiz;
    int profile, extensions, cap;
    int bc0, bc1, bc2;  // Sbroadcast or Simf fields, -999 when absent
    const char* which;
  } cases[] = {
      {0x0000, 2, 0, 0, -999, -999, -999, ""},
      {0x4000, 2, 0, 1, -999, -999, -999, ""},
      {0x0001, 0, 0, 0, -999, -999, -999, ""},
      {0x0002, 1, 0, 0, -999, -999, -999, ""},
      {0x0003, 4, 0, 0, -999, -999, -999, ""},
      {0x0004, 5, 0, 0, -999, -999, -999, ""},
      {0x0005, 7, 0, 0, -999, -999, -999, ""},
      {0x0006, 8, 0, 0, -999, -999, -999, ""},
      {0x0007, 9, 0, 0, -999, -999, -999, ""},
      {0x8123, 3, 0x123, 0, -999, -999, -999, ""},
      {0xC000, 3, 0, 1, -999, -999, -999, ""},
      {0x0206, 6, 0, 0, 6, 1, 0, "Sbroadcast"},
      {0x0101, 6, 0, 0, 1, 0, 0, "Sbroadcast"},
      {0x0307, 6, 0, 0, 7, 1, 1, "Sbroadcast"},
      {0x0705, 10, 0, 0, 5, 0, 1, "Simf"},
      {0x0423, 10, 0, 0, 3, 2, 0, "Simf"},
      {0x49FF, 10, 0, 1, 15, 15, 1, "Simf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rsiz);
    // A fresh object for each word, so that an attribute recorded for one row cannot satisfy the
    // check of the next.
    siz_params s;
    ASSERT_TRUE(take(s, RVU_SIZ, simple_siz(c.rsiz)));
    EXPECT_EQ(attr(s, "Sprofile"), c.profile);
    EXPECT_EQ(attr(s, "Sextensions"), c.extensions);
    bool cap = false;
    // Scap has to be recorded for every word, also when it is false, which is why the return value
    // is checked apart from the flag.
    EXPECT_TRUE(s.get_bool("Scap", 0, 0, cap));
    EXPECT_EQ(cap, c.cap != 0);
    if (*c.which) {
      EXPECT_EQ(attr(s, c.which, 0, 0), c.bc0);
      EXPECT_EQ(attr(s, c.which, 0, 1), c.bc1);
      EXPECT_EQ(attr(s, c.which, 0, 2), c.bc2);
    }
  }
  // Near misses of accepted words. 0x0216 is 0x0206 with the second nibble set, which IMF words
  // may use but broadcast words may not; 0x0008 is one past the last plain profile; 0x0A00 follows
  // the 0x09 high byte accepted above; the last value works out to 0x03FF.
  for (int bad : {0x0216, 0x0010, 0x0008, 0x0100 + 0x1000, 0x0A00, 0x0400 - 1}) {
    SCOPED_TRACE(bad);
    siz_params s;
    // The message carries the word in decimal, as std::to_string prints it: 0x0216 appears as 534.
    EXPECT_EQ(engine_error_of([&] { take(s, RVU_SIZ, simple_siz(bad)); }),
              "Ruvello Core Error:\nInvalid Rsiz word encountered in SIZ "
              "marker segment!  Value is: " +
                  std::to_string(bad));
  }
}

TEST(SizReading, FieldsAndMalformedSegments) {
  // Each horizontal value differs from its vertical partner (1001 and 1002, 3 and 4, 1 and 2), so
  // a swapped pair cannot pass unnoticed.
  siz_params s;
  ASSERT_TRUE(take(s, RVU_SIZ,
                   siz_body(0, 1001, 1002, 3, 4, 0xFFFFFFFF, 512, 1, 2,
                            {{0x87, 1, 2}, {0x0B, 3, 4}})));
  // Field 0 is the vertical value and field 1 the horizontal one, the reverse of the segment: the
  // width 1001 comes first in the body and is found in field 1.
  EXPECT_EQ(attr(s, "Ssize", 0, 0), 1002);
  EXPECT_EQ(attr(s, "Ssize", 0, 1), 1001);
  EXPECT_EQ(attr(s, "Sorigin", 0, 0), 4);
  EXPECT_EQ(attr(s, "Sorigin", 0, 1), 3);
  // The replacement is the full canvas width of 1001, not reduced by the tile origin of 1, so the
  // single tile still reaches the right edge.
  EXPECT_EQ(attr(s, "Stiles", 0, 1), 1001);  // 2^32-1 becomes the extent
  EXPECT_EQ(attr(s, "Stiles", 0, 0), 512);
  EXPECT_EQ(attr(s, "Stile_origin", 0, 0), 2);
  EXPECT_EQ(attr(s, "Scomponents"), 2);
  // 0x87 has 7 in its low bits and gives 8, and 0x0B is 11 and gives 12. The sign bit must be
  // masked off before the one is added.
  EXPECT_EQ(attr(s, "Sprecision", 0), 8);
  EXPECT_EQ(attr(s, "Sprecision", 1), 12);
  EXPECT_EQ(attr(s, "Ssampling", 0, 0), 2);
  EXPECT_EQ(attr(s, "Ssampling", 0, 1), 1);
  EXPECT_EQ(attr(s, "Ssampling", 1, 0), 4);
  bool sgn = false;
  // The call must succeed and also deliver the value; joining both in one condition keeps a stale
  // sgn from passing for a result.
  EXPECT_TRUE(s.get_bool("Ssigned", 0, 0, sgn) && sgn);
  EXPECT_TRUE(s.get_bool("Ssigned", 1, 0, sgn) && !sgn);
  EXPECT_TRUE(s.is_marked());

  const std::string L = "Ruvello Core Error:\n";
  // One byte beyond what two components need. The reader must compare what it consumed with the
  // segment length, not just stop after the last component.
  bytes spare = simple_siz(0, 2);
  spare.push_back(0);
  bytes cut = simple_siz(0, 2);
  // Dropping two bytes leaves the last component with its precision byte but no sampling factors,
  // so the data ends inside an entry.
  cut.resize(cut.size() - 2);
  // The stored value is one less than the precision, so 37 is the largest byte accepted for
  // unsigned data and 38 already means 39 bits.
  bytes deep = siz_body(0, 8, 8, 0, 0, 8, 8, 0, 0, {{38 - 1, 1, 1}});
  bytes too_deep = siz_body(0, 8, 8, 0, 0, 8, 8, 0, 0, {{38, 1, 1}});
  // 0xFF is the sign bit plus 127, hence 128 bits. The limit applies to the precision after the
  // sign bit has been removed, and the message shows that number.
  bytes signed_deep = siz_body(0, 8, 8, 0, 0, 8, 8, 0, 0, {{0xFF, 1, 1}});
  struct bad_case {
    const char* name;
    bytes body;
    std::string text;
  } cases[] = {
      {"one spare byte", spare,
       L + "Malformed SIZ marker segment encountered. The final 1 bytes were "
           "not consumed!"},
      {"cut inside a component", cut,
       L + "Malformed SIZ marker segment encountered. Marker segment is too "
           "small."},
      {"empty", {}, L + "Malformed SIZ marker segment encountered. Marker "
                        "segment is too small."},
      {"precision 38 is the limit", deep, "<none>"},
      {"precision 39", too_deep,
       L + "Illegal image sample bit-depth, 39. Legal range is from 1 to 38 "
           "bits per sample."},
      {"signed precision 128", signed_deep,
       L + "Illegal image sample bit-depth, 128. Legal range is from 1 to 38 "
           "bits per sample."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    siz_params t;
    EXPECT_EQ(engine_error_of([&] { take(t, RVU_SIZ, c.body); }), c.text);
  }
  // Only tile-part 0 of the main header.
  siz_params t;
  bytes b = simple_siz(0);
  // A segment that does not belong here is declined by returning false, with no error raised:
  // first because the tile-part index is 1, then because the code is not SIZ although the bytes
  // are the same.
  EXPECT_FALSE(t.read_marker(RVU_SIZ, int(b.size()), b.data(), 1));
  EXPECT_FALSE(t.read_marker(RVU_COD, int(b.size()), b.data(), 0));
}

TEST(SizReading, CbdSegments) {
  const std::string L = "Ruvello Core Error:\n";
  {
    siz_params s;
    bytes b;
    // The top bit of the count word says that a single precision byte is shared by all output
    // components; the rest is the count. 0x8005 therefore means five components and one byte, and
    // that byte, 0, means 1 unsigned bit.
    put16(b, 0x8005);
    b.push_back(0);
    ASSERT_TRUE(take(s, RVU_CBD, b));
    EXPECT_EQ(attr(s, "Mcomponents"), 5);
    EXPECT_EQ(s.num_records("Mprecision"), 1);
    EXPECT_EQ(attr(s, "Mprecision", 4), 1);  // the one record serves all
    // Starts as true so that the false expected below must have been written by the call.
    bool sgn = true;
    EXPECT_TRUE(s.get_bool("Msigned", 3, 0, sgn));
    EXPECT_FALSE(sgn);
  }
  {
    siz_params s;
    bytes b;
    // With the top bit clear there is one byte for each of the three components, coded as in SIZ:
    // 0x07 is 8 bits, 0x8F is signed 16 bits and 0x0B is 12 bits.
    put16(b, 3);
    for (int v : {0x07, 0x8F, 0x0B}) b.push_back(uint8_t(v));
    ASSERT_TRUE(take(s, RVU_CBD, b));
    EXPECT_EQ(attr(s, "Mprecision", 0), 8);
    EXPECT_EQ(attr(s, "Mprecision", 1), 16);
    EXPECT_EQ(attr(s, "Mprecision", 2), 12);
    bool sgn = false;
    EXPECT_TRUE(s.get_bool("Msigned", 1, 0, sgn) && sgn);
  }
  // Written out by hand because the counts must disagree with the bytes that follow: one component
  // with two bytes, then three components with one byte. The third body has the right length, but
  // 0x40 is 64 and so means 65 bits.
  bytes spare = {0, 1, 7, 7}, short_seg = {0, 3, 7}, deep = {0, 1, 0x40};
  struct bad_case {
    bytes body;
    std::string text;
  } cases[] = {
      {spare, L + "Malformed CBD marker segment encountered. The final 1 "
                  "bytes were not consumed!"},
      {short_seg, L + "Malformed CBD marker segment encountered. Marker "
                      "segment is too small."},
      {deep, L + "Illegal precision for MCT output component, 65. Legal range "
                 "is from 1 to 38 bits per sample."},
  };
  for (const auto& c : cases) {
    siz_params s;
    EXPECT_EQ(engine_error_of([&] { take(s, RVU_CBD, c.body); }), c.text);
  }
}

TEST(SizReading, CapSegments) {
  const std::string warning =
      "Ruvello Core Warning:\nCodestream contains unrecognized capability "
      "extensions found in a `CAP' marker segment; moreover, the `Scap' "
      "attribute flag is recorded in the `SIZ' marker segment.  It is likely "
      "that we will not be able to decode this codestream correctly.";
  // A CAP body starts with a 32-bit mask, followed by a 16-bit word for each set bit, highest bit
  // first. The second highest bit announces the part 2 word. With 0xC0 the top bit is set too, so
  // 0x1234 has to be stepped over before 0x8000 is read. With 0x60 the part 2 word is the first
  // one, and the absent word for the next bit is not an error.
  struct cap_case {
    const char* name;
    bytes body;
    bool scap;
    int part2;
    bool warns;
  } cases[] = {
      {"part 2 word recognised", {0x40, 0, 0, 0, 0x80, 0x00}, true, 0x8000,
       false},
      {"part 1 bit first", {0xC0, 0, 0, 0, 0x12, 0x34, 0x80, 0x00}, true,
       0x8000, true},
      {"unrecognised without Scap", {0xC0, 0, 0, 0, 0x12, 0x34, 0x80, 0x00},
       false, 0x8000, false},
      {"unknown part 2 bits", {0x40, 0, 0, 0, 0x00, 0x01}, true, 0, true},
      {"no part 2", {0x20, 0, 0, 0, 0x00, 0x01}, true, 0, true},
      {"later words not read", {0x60, 0, 0, 0, 0x80, 0x00}, true, 0x8000,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    siz_params s;
    // Collects warnings for this case alone. It has to exist before the segments are taken, since
    // the warning comes out while CAP is being read.
    rv_test::scoped_collectors collect;
    // SIZ goes in before CAP because the warning depends on Scap: the same unrecognised
    // capabilities warn after Rsiz 0x4000 and stay silent after 0.
    ASSERT_TRUE(take(s, RVU_SIZ, simple_siz(c.scap ? 0x4000 : 0)));
    ASSERT_TRUE(take(s, RVU_CAP, c.body));
    // The attribute is recorded even when no known bit was found. The expected value is then 0,
    // where attr would give -999 for an absent one.
    EXPECT_EQ(attr(s, "SCpart2_caps"), c.part2);
    EXPECT_EQ(rv_test::scoped_collectors::warnings().text,
              c.warns ? warning : "");
  }
  siz_params s;
  // The mask announces a part 2 word but just one of its two bytes follows. Unlike words for bits
  // that are not understood, this one is needed, so the cut is an error.
  EXPECT_EQ(engine_error_of([&] { take(s, RVU_CAP, {0x40, 0, 0, 0, 0x80}); }),
            "Ruvello Core Error:\nMalformed CAP marker segment encountered.  "
            "Marker segment is too small.");
}

TEST(SizFinalize, DimensionsFromSampling) {
  siz_params s;
  ASSERT_TRUE(take(s, RVU_SIZ,
                   siz_body(0, 1001, 1001, 0, 0, 1001, 1001, 0, 0,
                            {{7, 1, 1}, {7, 2, 2}, {7, 2, 2}})));
  s.finalize(true);
  // Sizes round up: 1001 samples at factor 2 give 501, because the last canvas column and row
  // still hold a sample.
  const int expected[3] = {1001, 501, 501};
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(attr(s, "Sdims", c, 0), expected[c]);
    EXPECT_EQ(attr(s, "Sdims", c, 1), expected[c]);
  }
  // The profile read from an Rsiz word of 0 must survive finalisation unchanged.
  EXPECT_EQ(attr(s, "Sprofile"), 2);
  // With an origin the dimensions count the samples inside the image.
  siz_params t;
  ASSERT_TRUE(take(t, RVU_SIZ,
                   siz_body(0, 10, 10, 3, 1, 10, 10, 0, 0, {{7, 2, 3}})));
  t.finalize(true);
  EXPECT_EQ(attr(t, "Sdims", 0, 1), 5 - 2);  // ceil(10/2) - ceil(3/2)
  EXPECT_EQ(attr(t, "Sdims", 0, 0), 4 - 1);  // ceil(10/3) - ceil(1/3)
}

TEST(SizFinalize, DerivedGeometry) {
  // Generation-style inputs: what finalisation derives when parts are missing.
  {
    // The component count comes from the number of Sdims records, and the canvas from dimensions
    // times factors: 100 x 1 and 50 x 2 both give 100 rows. The tile size then defaults to the
    // whole canvas and the tile origin to zero.
    siz_params s;  // dimensions and sampling, no canvas
    s.set_int("Sdims", 0, 0, 100);
    s.set_int("Sdims", 0, 1, 200);
    s.set_int("Sdims", 1, 0, 50);
    s.set_int("Sdims", 1, 1, 100);
    s.set_int("Ssampling", 0, 0, 1);
    s.set_int("Ssampling", 0, 1, 1);
    s.set_int("Ssampling", 1, 0, 2);
    s.set_int("Ssampling", 1, 1, 2);
    s.finalize(false);
    EXPECT_EQ(attr(s, "Scomponents"), 2);
    EXPECT_EQ(attr(s, "Ssize", 0, 0), 100);
    EXPECT_EQ(attr(s, "Ssize", 0, 1), 200);
    EXPECT_EQ(attr(s, "Stiles", 0, 1), 200);
    EXPECT_EQ(attr(s, "Stile_origin", 0, 1), 0);
  }
  {
    // Factors are found by matching rounded-up sizes: 101 rows at factor 3 give 34, while factor 2
    // would give 51 and factor 4 would give 26. Across, 64 at factor 4 gives 16 exactly.
    siz_params s;  // canvas and dimensions, no sampling
    s.set_int("Ssize", 0, 0, 101);
    s.set_int("Ssize", 0, 1, 64);
    s.set_int("Sdims", 0, 0, 101);
    s.set_int("Sdims", 0, 1, 64);
    s.set_int("Sdims", 1, 0, 34);
    s.set_int("Sdims", 1, 1, 16);
    s.finalize(false);
    EXPECT_EQ(attr(s, "Ssampling", 1, 0), 3);
    EXPECT_EQ(attr(s, "Ssampling", 1, 1), 4);
  }
  {
    // With neither canvas nor factors, the larger component sets the canvas at factor 1. The other
    // one then needs factor 2 in both directions: 7 rounds up to 4 and 9 to 5.
    siz_params s;  // dimensions only
    s.set_int("Sdims", 0, 0, 7);
    s.set_int("Sdims", 0, 1, 9);
    s.set_int("Sdims", 1, 0, 4);
    s.set_int("Sdims", 1, 1, 5);
    s.finalize(false);
    EXPECT_EQ(attr(s, "Ssize", 0, 0), 7);
    EXPECT_EQ(attr(s, "Ssize", 0, 1), 9);
    EXPECT_EQ(attr(s, "Ssampling", 1, 0), 2);
  }
  const std::string L = "Ruvello Core Error:\n";
  // Each setup leaves exactly the gap or contradiction its name gives. The expected text is a
  // prefix, because several messages go on to list the attributes known at that point.
  struct bad_case {
    const char* name;
    std::function<void(siz_params&)> setup;
    std::string prefix;
  } cases[] = {
      {"no components", [](siz_params&) {},
       L + "Problem trying to finalize SIZ information. Insufficient data "
           "supplied to determine the number of image components! Available "
           "information is as follows:\n\n"},
      {"no dims or sampling",
       [](siz_params& s) { s.set_int("Scomponents", 0, 0, 1); },
       L + "Problem trying to finalize SIZ information. Must have either the "
           "individual component dimensions or the component sub-sampling "
           "factors."},
      {"zero factor",
       [](siz_params& s) {
         // Both directions are set so that the input passes the check for partial factors and
         // reaches the one for positive values.
         s.set_int("Ssampling", 0, 0, 0);
         s.set_int("Ssampling", 0, 1, 1);
       },
       L + "Image component sub-sampling factors must be strictly positive!"},
      {"sampling without canvas or dims",
       [](siz_params& s) {
         // The attribute list in this message shows how far finalisation had got: the origin was
         // already defaulted to zero and the component count taken from the single Ssampling
         // record.
         s.set_int("Ssampling", 0, 0, 1);
         s.set_int("Ssampling", 0, 1, 1);
       },
       L + "Problem trying to finalize SIZ information. Must have either the "
           "image component dimensions or the canvas size! Available "
           "information is as follows:\n\nSorigin={0,0}\nScomponents=1\n"
           "Ssampling={1,1}\n\n"},
      {"partial sampling",
       [](siz_params& s) { s.set_int("Ssampling", 0, 1, 1); },
       L + "Problem trying to finalize SIZ information Component sub-sampling "
           "factors are only partially available!"},
      {"inconsistent dims",
       [](siz_params& s) {
         // A canvas of 10 rows at factor 1 must hold 10 samples, but the vertical dimension claims
         // 9. The horizontal one agrees, so a single wrong direction is enough to fail.
         s.set_int("Ssize", 0, 0, 10);
         s.set_int("Ssize", 0, 1, 10);
         s.set_int("Ssampling", 0, 0, 1);
         s.set_int("Ssampling", 0, 1, 1);
         s.set_int("Sdims", 0, 0, 9);
         s.set_int("Sdims", 0, 1, 10);
       },
       L + "Problem trying to finalize SIZ information. Dimensions are "
           "inconsistent.  Available information is as follows:\n\n"},
      {"tile origin past the image",
       [](siz_params& s) {
         s.set_int("Ssize", 0, 0, 10);
         s.set_int("Ssize", 0, 1, 10);
         s.set_int("Ssampling", 0, 0, 1);
         s.set_int("Ssampling", 0, 1, 1);
         // The tile origin may not lie beyond the image origin, which defaults to zero here. With
         // a vertical tile origin of 1 the first image row would fall outside the tile grid.
         s.set_int("Stile_origin", 0, 0, 1);
         s.set_int("Stile_origin", 0, 1, 0);
       },
       L + "Problems trying to finalize SIZ information. Illegal tile origin "
           "coordinates."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    siz_params s;
    c.setup(s);
    const std::string text = engine_error_of([&] { s.finalize(true); });
    // Taking substr from position 0 is valid for a shorter string as well, so a short or different
    // message shows up as a mismatch and not as an exception.
    EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix);
  }
}

TEST(SizFinalize, ProfileDefaults) {
  // Sprofile is left unset here and has to be inferred. Non-zero extensions give 3, Sbroadcast
  // gives 6, Simf gives 10, and Sbroadcast wins when both are present. An explicit 0 for the
  // extensions counts the same as leaving them out, and the result is 2.
  struct prof_case {
    int extensions;  // -1 absent
    bool broadcast, imf;
    int expected;
  } cases[] = {
      {-1, false, false, 2}, {0, false, false, 2}, {0x100, false, false, 3},
      {-1, true, false, 6},  {-1, false, true, 10}, {-1, true, true, 6},
  };
  for (const auto& c : cases) {
    siz_params s;
    s.set_int("Ssize", 0, 0, 8);
    s.set_int("Ssize", 0, 1, 8);
    s.set_int("Ssampling", 0, 0, 1);
    s.set_int("Ssampling", 0, 1, 1);
    // The value -1 skips the call, which keeps "never set" apart from "set to 0"; the last check
    // expects the attribute to read 0 after finalisation in both cases.
    if (c.extensions >= 0) s.set_int("Sextensions", 0, 0, c.extensions);
    if (c.broadcast) s.set_int("Sbroadcast", 0, 0, 1);
    if (c.imf) s.set_int("Simf", 0, 0, 1);
    s.finalize(true);
    EXPECT_EQ(attr(s, "Sprofile"), c.expected);
    EXPECT_EQ(attr(s, "Sextensions"), c.extensions < 0 ? 0 : c.extensions);
  }
}

TEST(SizParams, CheckMarkerAndTextForm) {
  siz_params s;
  // Starts at 5 so that the -1 must come from check_marker. The call works on an empty object with
  // no data, so recognising SIZ must depend on the code alone.
  int idx = 5;
  EXPECT_TRUE(s.check_marker(RVU_SIZ, 0, nullptr, idx));
  EXPECT_EQ(idx, -1);
  EXPECT_FALSE(s.check_marker(RVU_COD, 0, nullptr, idx));
  // The word combines the part 2 bit, extension 0x100 and the Scap bit, and these show up in the
  // printed text as PART2, MCT and yes.
  ASSERT_TRUE(take(s, RVU_SIZ, simple_siz(0x8100 | 0x4000, 2)));
  EXPECT_TRUE(s.is_marked());
  // A CAP or CBD segment not yet recorded clears the mark for the writer.
  EXPECT_TRUE(s.check_marker(RVU_CAP, 0, nullptr, idx));
  EXPECT_FALSE(s.is_marked());
  s.finalize(true);
  rv_test::text_collector out;
  s.print_attributes(out);
  // Pairs print vertical first, so a 64 by 48 image appears as {48,64}, and the records of one
  // attribute are separated by commas. Sdims is in the list because finalize has derived it.
  EXPECT_EQ(out.text,
            "Sprofile=PART2\nSextensions=MCT\nScap=yes\nSsize={48,64}\n"
            "Sorigin={0,0}\nStiles={48,64}\nStile_origin={0,0}\n"
            "Scomponents=2\nSsigned=no,no\nSprecision=8,8\n"
            "Ssampling={1,1},{1,1}\nSdims={48,64},{48,64}\n");
  EXPECT_EQ(s.create_like(), nullptr);
}

}  // namespace

namespace {

// One generation request. Vertical factors stay at 1 in each row, so fx1 = fx2 = 2 describes 4:2:2
// sampling. The sizes are given as width then height, and generate swaps them for the attributes.
struct gen_case {
  const char* name;
  int profile, width, height, tile_w, tile_h, comps, prec;
  bool sgn;
  int fx1, fx2;  // horizontal factors of components 1 and 2
  int origin;
  std::vector<int> extra;  // {attribute code, f0, f1, f2}: 1 Sbroadcast, 2 Simf
  const char* error;       // start of the expected message; null: accepted
};

std::string generate(const gen_case& g) {
  siz_params s;
  s.set_int("Sprofile", 0, 0, g.profile);
  s.set_int("Scomponents", 0, 0, g.comps);
  s.set_int("Ssize", 0, 0, g.height);
  s.set_int("Ssize", 0, 1, g.width);
  // The origin is moved vertically only, which is enough to break a profile that demands a zero
  // origin.
  s.set_int("Sorigin", 0, 0, g.origin);
  s.set_int("Sorigin", 0, 1, 0);
  s.set_int("Stiles", 0, 0, g.tile_h);
  s.set_int("Stiles", 0, 1, g.tile_w);
  for (int c = 0; c < g.comps; c++) {
    s.set_int("Ssampling", c, 0, 1);
    // Component 0 and those from 3 upwards keep factor 1, so just the two chroma positions can be
    // sub-sampled.
    s.set_int("Ssampling", c, 1, c == 1 ? g.fx1 : c == 2 ? g.fx2 : 1);
    s.set_int("Sprecision", c, 0, g.prec);
    s.set_bool("Ssigned", c, 0, g.sgn);
  }
  // An empty list leaves Sbroadcast and Simf unset and lets the profile choose its defaults. A
  // filled one needs four entries, since indices 1 to 3 are read without a check.
  if (!g.extra.empty())
    for (int f = 0; f < 3; f++)
      s.set_int(g.extra[0] == 1 ? "Sbroadcast" : "Simf", 0, f, g.extra[1 + f]);
  return engine_error_of([&] { s.finalize(false); });
}

TEST(SizGeneration, ProfileRules) {
  // These prefixes stop where the messages part ways. kComp and kCount differ after
  // "Code-streams", and kOrigin and kSingle after "CINEMA2K", so a shorter prefix would let one
  // rule stand in for another.
  const char* kComp = "Profile violation detected.  Code-streams with one";
  const char* kCount = "Profile violation detected.  Code-streams marked with one of";
  const char* kOrigin = "Profile violation detected.  Code-streams marked with a Digital Cinema (CINEMA2K, CINEMA4K, CINEMA2S";
  const char* kSingle = "Profile violation detected.  Code-streams marked with a Digital Cinema (CINEMA2K or CINEMA4K)";
  // Most rows come in pairs around a limit. Tiles of 1024 by 512 pass for profile 9 and 1024 by
  // 256 fail. Multi-tile broadcast takes two by two tiles or four stacked ones, but not four side
  // by side. Reversible broadcast fails at level 5 and passes at level 6. When changing a row,
  // alter one property at a time, or a different rule may fire first.
  const gen_case cases[] = {
      {"cinema2k", 4, 2048, 1080, 2048, 1080, 3, 12, false, 1, 1, 0, {}, nullptr},
      {"cinema2k 10 bits", 4, 2048, 1080, 2048, 1080, 3, 10, false, 1, 1, 0, {}, kComp},
      {"cinema2k signed", 4, 2048, 1080, 2048, 1080, 3, 12, true, 1, 1, 0, {}, kComp},
      {"cinema2k 4:2:2", 4, 2048, 1080, 2048, 1080, 3, 12, false, 2, 2, 0, {}, kComp},
      {"cinema2k 1 comp", 4, 2048, 1080, 2048, 1080, 1, 12, false, 1, 1, 0, {}, kCount},
      {"cinema2k tiled", 4, 2048, 1080, 1024, 1080, 3, 12, false, 1, 1, 0, {}, kSingle},
      {"cinema2k origin", 4, 2048, 1080, 2048, 1080, 3, 12, false, 1, 1, 8, {}, kOrigin},
      {"cinema2k too wide", 4, 2050, 1080, 2050, 1080, 3, 12, false, 1, 1, 0, {},
       "Profile violation detected.  Code-streams marked with the CINEMA2K"},
      {"cinema4k", 5, 4096, 2160, 4096, 2160, 3, 12, false, 1, 1, 0, {}, nullptr},
      {"cinema4k too tall", 5, 4096, 2161, 4096, 2161, 3, 12, false, 1, 1, 0, {},
       "Profile violation detected.  Code-streams marked with the CINEMA4K"},
      {"cinema2s too big", 7, 4096, 2160, 4096, 2160, 3, 12, false, 1, 1, 0, {},
       "Profile violation detected.  Code-streams marked with the CINEMA2K"},
      {"cinemass 8 comps tiled", 9, 8192, 4096, 1024, 512, 8, 16, true, 1, 1, 0, {}, nullptr},
      {"cinemass small tiles", 9, 8192, 4096, 1024, 256, 2, 16, true, 1, 1, 0, {},
       "Profile violation detected.  Code-streams marked with the \"long term"},
      {"cinemass 9 comps", 9, 1024, 512, 1024, 512, 9, 12, false, 1, 1, 0, {}, kCount},
      {"broadcast 4:2:2", 6, 1920, 1080, 1920, 1080, 3, 10, false, 2, 2, 0, {}, nullptr},
      {"broadcast 4:2:0 mixed", 6, 1920, 1080, 1920, 1080, 3, 10, false, 2, 1, 0, {}, kComp},
      {"broadcast 7 bits", 6, 1920, 1080, 1920, 1080, 3, 7, false, 1, 1, 0, {}, kComp},
      {"broadcast 5 comps", 6, 1920, 1080, 1920, 1080, 5, 10, false, 1, 1, 0, {}, kCount},
      {"broadcast single tile tiled", 6, 1920, 1080, 960, 540, 3, 10, false, 1, 1, 0, {}, kSingle},
      {"broadcast multi 2x2", 6, 1920, 1080, 960, 540, 3, 10, false, 1, 1, 0, {1, 1, 1, 0}, nullptr},
      {"broadcast multi 1x4", 6, 1920, 1080, 1920, 270, 3, 10, false, 1, 1, 0, {1, 1, 1, 0}, nullptr},
      {"broadcast multi 4x1", 6, 1920, 1080, 480, 1080, 3, 10, false, 1, 1, 0, {1, 1, 1, 0},
       "Profile violation detected.  Code-streams marked with a multi-tile BROADCAST"},
      {"broadcast level 12", 6, 1920, 1080, 1920, 1080, 3, 10, false, 1, 1, 0, {1, 12, 0, 0},
       "The `Sbroadcast' parameter attributes are incompatible."},
      {"broadcast reversible level 5", 6, 1920, 1080, 1920, 1080, 3, 10, false, 1, 1, 0,
       {1, 5, 1, 1}, "The `Sbroadcast' parameter attributes are incompatible."},
      {"broadcast reversible level 6", 6, 1920, 1080, 1920, 1080, 3, 10, false, 1, 1, 0,
       {1, 6, 1, 1}, nullptr},
      {"broadcast params on part 1", 2, 64, 64, 64, 64, 1, 8, false, 1, 1, 0, {1, 1, 0, 0},
       "The `Sprofile' and `Sbroadcast' parameter attributes are incompatible."},
      {"imf 4k 16 bits", 10, 4096, 3112, 4096, 3112, 3, 16, false, 2, 2, 0, {}, nullptr},
      {"imf 17 bits", 10, 2048, 1556, 2048, 1556, 3, 17, false, 1, 1, 0, {}, kComp},
      {"imf reversible 1024 tiles", 10, 2048, 1556, 1024, 1024, 3, 12, false, 1, 1, 0,
       {2, 4, 1, 1}, nullptr},
      {"imf reversible 2048 tiles on 4k", 10, 4096, 3112, 2048, 2048, 3, 12, false, 1, 1, 0,
       {2, 4, 1, 1}, nullptr},
      {"imf reversible 4096 tiles on 4k", 10, 4096, 3112, 4096, 2048, 3, 12, false, 1, 1, 0,
       {2, 4, 1, 1}, "Profile violation detected.  Code-streams marked with a reversible IMF"},
      {"imf reversible 512 tiles", 10, 2048, 1556, 512, 512, 3, 12, false, 1, 1, 0,
       {2, 4, 1, 1}, "Profile violation detected.  Code-streams marked with a reversible IMF"},
      {"imf irreversible tiled", 10, 2048, 1556, 1024, 1024, 3, 12, false, 1, 1, 0,
       {2, 4, 1, 0}, kSingle},
      {"imf sub-level 3 main 4", 10, 2048, 1556, 2048, 1556, 3, 12, false, 1, 1, 0,
       {2, 4, 3, 0}, "The `Simf' main-level and sub-level parameters are incompatible."},
      {"imf sub-level 1 main 0", 10, 2048, 1556, 2048, 1556, 3, 12, false, 1, 1, 0,
       {2, 0, 1, 0}, nullptr},
      {"imf beyond 8k", 10, 8193, 4000, 8193, 4000, 3, 12, false, 1, 1, 0, {},
       "Profile violation detected.  Code-streams marked with an IMF profile may not"},
      {"imf params on cinema", 4, 2048, 1080, 2048, 1080, 3, 12, false, 1, 1, 0, {2, 0, 0, 0},
       "The `Sprofile' and `Simf' parameter attributes are incompatible."},
      {"part 1 anything", 2, 100, 100, 30, 30, 5, 7, true, 3, 4, 2, {}, nullptr},
  };
  for (const auto& g : cases) {
    SCOPED_TRACE(g.name);
    const std::string got = generate(g);
    // Calling rfind with position 0 can match only at the start of the string, so the comparison
    // with 0 is a test for the prefix. The full text is printed on failure because it names the
    // rule that fired.
    if (g.error == nullptr)
      EXPECT_EQ(got, "<none>");
    else
      EXPECT_EQ(got.rfind(std::string("Ruvello Core Error:\n") + g.error, 0), 0u)
          << got;
  }
}

TEST(SizGeneration, CapAndVariantDefaults) {
  siz_params s;
  s.set_int("Sprofile", 0, 0, 6);
  s.set_int("Scomponents", 0, 0, 1);
  s.set_int("Ssize", 0, 0, 64);
  s.set_int("Ssize", 0, 1, 64);
  s.set_int("Ssampling", 0, 0, 1);
  s.set_int("Ssampling", 0, 1, 1);
  s.set_int("Sprecision", 0, 0, 8);
  s.set_bool("Ssigned", 0, 0, false);
  // A non-zero capability word must switch Scap on by itself, as the test never sets that flag.
  // Otherwise SIZ would not announce the capabilities.
  s.set_int("SCpart2_caps", 0, 0, 0x8000);
  EXPECT_EQ(engine_error_of([&] { s.finalize(false); }), "<none>");
  bool cap = false;
  EXPECT_TRUE(s.get_bool("Scap", 0, 0, cap));
  EXPECT_TRUE(cap);
  // With profile 6 and no variant given, the defaults are level 1, single tile and irreversible,
  // which corresponds to the Rsiz word 0x0101 in the reading test.
  EXPECT_EQ(attr(s, "Sbroadcast", 0, 0), 1);
  EXPECT_EQ(attr(s, "Sbroadcast", 0, 1), 0);
  EXPECT_EQ(attr(s, "Sbroadcast", 0, 2), 0);
}

}  // namespace

namespace {

// What finalising SIZ is expected to write into the COD and ORG clusters. Where levels depend on
// size, they are the smallest count for which 64 shifted left by it covers the width: 5000 needs
// 7, as 64 << 6 is 4096.
struct defaults_case {
  int profile, width, height, tile_w, tile_h;
  int levels;         // expected main-header `Clevels'
  // For the cinema profiles this is three components times the number of progressions: CINEMA4K,
  // with the two Porder records expected further down, gives 6, and CINEMA4S with four gives 12.
  int tlm;            // expected `ORGgen_tlm'
  bool plt;           // `ORGgen_plt' expected true
};

TEST(SizGeneration, ProfileDefaultsInOtherClusters) {
  const defaults_case cases[] = {
      {4, 2048, 1080, 2048, 1080, 5, 3, false},   // CINEMA2K
      {5, 4096, 2160, 4096, 2160, 6, 6, false},   // CINEMA4K
      {7, 2048, 1080, 2048, 1080, 5, 6, true},    // CINEMA2S
      {8, 4096, 2160, 4096, 2160, 6, 12, true},   // CINEMA4S
      {9, 5000, 3000, 5000, 3000, 7, 3, true},    // CINEMASS: 64 << 7 >= 5000
      {9, 4096, 2048, 4096, 2048, 6, 3, true},    // exactly 64 << 6
      {10, 2048, 1556, 2048, 1556, 5, 3, false},  // IMF 2K
      {10, 4096, 3112, 4096, 3112, 6, 3, false},  // IMF 4K
      {10, 8192, 6224, 8192, 6224, 7, 3, false},  // IMF 8K
      {10, 4096, 3112, 2048, 2048, 5, 12, false}, // tiled: 64 << 6 > 2048
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(c.tile_w);
    siz_params s;
    (new cod_params)->link(&s, -1, -1, 0, 3);
    (new org_params)->link(&s, -1, -1, 0, 0);
    // The COD and ORG clusters are linked before this point because finalize reaches them through
    // the SIZ object and writes the profile defaults into them.
    s.set_int("Sprofile", 0, 0, c.profile);
    s.set_int("Scomponents", 0, 0, 3);
    s.set_int("Ssize", 0, 0, c.height);
    s.set_int("Ssize", 0, 1, c.width);
    s.set_int("Stiles", 0, 0, c.tile_h);
    s.set_int("Stiles", 0, 1, c.tile_w);
    for (int k = 0; k < 3; k++) {
      s.set_int("Ssampling", k, 0, 1);
      s.set_int("Ssampling", k, 1, 1);
      s.set_int("Sprecision", k, 0, 12);
      s.set_bool("Ssigned", k, 0, false);
    }
    // A tiled IMF image is accepted only in the reversible variant, so the tiled row needs Simf
    // {8,1,1}. Without it finalize would stop with the single-tile error.
    if (c.profile == 10 && c.tile_w < c.width) {
      for (int f = 0; f < 3; f++) s.set_int("Simf", 0, f, f == 0 ? 8 : 1);
    }
    EXPECT_EQ(engine_error_of([&] { s.finalize(false); }), "<none>");
    rvu_params* cod = s.find_cluster("COD");
    rvu_params* org = s.find_cluster("ORG");
    int v = -1;
    EXPECT_TRUE(cod->get_int("Clevels", 0, 0, v));
    EXPECT_EQ(v, c.levels);
    EXPECT_TRUE(org->get_int("ORGtparts", 0, 0, v));
    // The same tile-part division is expected for each profile in the table. Choosing another one
    // under profile 7 draws the ORGtparts=C warning in the next test.
    EXPECT_EQ(v, 4);
    EXPECT_TRUE(org->get_int("ORGgen_tlm", 0, 0, v));
    EXPECT_EQ(v, c.tlm);
    bool plt = false;
    // An attribute that was never set counts as false here, so the rows with plt false do not tell
    // "left unset" from "set to false".
    EXPECT_EQ(org->get_bool("ORGgen_plt", 0, 0, plt) && plt, c.plt);
  }
}

// A 1024 x 1024 single-tile canvas of three 12-bit components under a
// cinema profile.
void set_cinema_canvas(siz_params& s, int profile) {
  s.set_int("Sprofile", 0, 0, profile);
  s.set_int("Scomponents", 0, 0, 3);
  for (int d = 0; d < 2; d++) {
    // The canvas fits both the 2K and the 4K limits, so one helper serves all the cinema profiles.
    // It is square, which lets the loop treat both directions alike.
    s.set_int("Ssize", 0, d, 1024);
    s.set_int("Stiles", 0, d, 1024);
  }
  for (int k = 0; k < 3; k++) {
    s.set_int("Ssampling", k, 0, 1);
    s.set_int("Ssampling", k, 1, 1);
    s.set_int("Sprecision", k, 0, 12);
    s.set_bool("Ssigned", k, 0, false);
  }
}

TEST(SizGeneration, ProfileWarningsAndKeptLevels) {
  siz_params s;
  (new cod_params)->link(&s, -1, -1, 0, 3);
  (new org_params)->link(&s, -1, -1, 0, 0);
  set_cinema_canvas(s, 7);
  // These values go against what profile 7 would choose by itself, which is 5 levels, tile-parts
  // by component and PLT on. They must be set before finalize, which fills in only what is still
  // open.
  s.find_cluster("COD")->set_int("Clevels", 0, 0, 3);
  s.find_cluster("ORG")->set_int("ORGtparts", 0, 0, 1);
  s.find_cluster("ORG")->set_bool("ORGgen_plt", 0, 0, false);
  rv_test::scoped_collectors collect;
  // Called without engine_error_of on purpose: departures of this kind may warn but must not raise
  // an error.
  s.finalize(false);
  const std::string w = rv_test::scoped_collectors::warnings().text;
  EXPECT_NE(w.find("must have tile-parts generated according to the "
                   "\"ORGtparts=C\" flavour."),
            std::string::npos)
      << w;
  EXPECT_NE(w.find("yet it appears that you have explicitly disabled this."),
            std::string::npos)
      << w;
  int v = 0;
  EXPECT_TRUE(s.find_cluster("COD")->get_int("Clevels", 0, 0, v));
  // The explicit 3 is kept although the default for this profile is 5.
  EXPECT_EQ(v, 3);
}

}  // namespace

namespace {

TEST(SizGeneration, CinemaProgressionRecords) {
  // The six Porder fields are first resolution, first component, layer end, resolution end,
  // component end and order, with exclusive ends. CINEMA4K with 6 levels has 7 resolutions: its
  // first record covers 0 to 5 and its second just 6. The S variants repeat the records with the
  // layer end raised to 2.
  struct {
    int profile, levels;
    std::vector<std::array<int, 6>> want;
  } cases[] = {
      {4, 5, {}},
      {5, 6, {{0, 0, 1, 6, 3, 4}, {6, 0, 1, 7, 3, 4}}},
      {7, 5, {{0, 0, 1, 6, 3, 4}, {0, 0, 2, 6, 3, 4}}},
      {8, 6,
       {{0, 0, 1, 6, 3, 4}, {6, 0, 1, 7, 3, 4}, {0, 0, 2, 6, 3, 4},
        {6, 0, 2, 7, 3, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    siz_params s;
    (new cod_params)->link(&s, -1, -1, 0, 3);
    (new poc_params)->link(&s, -1, -1, 0, 0);
    set_cinema_canvas(s, c.profile);
    // Records that did not come from text are replaced by the profile's.
    rvu_params* poc = s.find_cluster("POC");
    // Stores {1,1,1,2,1,1}, which equals none of the wanted records, so a leftover would be
    // noticed. For CINEMA2K it must vanish altogether, as no records are expected there.
    for (int f = 0; f < 6; f++) poc->set_int("Porder", 0, f, f == 3 ? 2 : 1);
    EXPECT_EQ(engine_error_of([&] { s.finalize(false); }), "<none>");
    int v = -1;
    ASSERT_TRUE(s.find_cluster("COD")->get_int("Clevels", 0, 0, v));
    EXPECT_EQ(v, c.levels);
    // The count is asserted first so that the loop below never asks for a record that does not
    // exist.
    ASSERT_EQ(poc->num_records("Porder"), int(c.want.size()));
    for (size_t r = 0; r < c.want.size(); r++)
      for (int f = 0; f < 6; f++) {
        ASSERT_TRUE(poc->get_int("Porder", int(r), f, v));
        EXPECT_EQ(v, c.want[r][f]) << r << "," << f;
      }
  }
}

// Progression parameters whose records count as typed in by a user (as
// text), which the profile rules keep and check instead of replacing.
class text_poc_params : public poc_params {
 public:
  // The flag belongs to the attribute and not to a single record, so one call covers all the
  // records stored under the name. The name must be one that the cluster defines, because the
  // result is used without a check.
  void mark_from_text(const char* name) { find_attribute(name)->parsed = true; }
};

TEST(SizGeneration, TextProgressionMustMatchCinemaProfile) {
  // User records must equal the required list exactly: one differing field, a correct but
  // incomplete list, and a correct list with an extra record at the end are all refused.
  struct {
    const char* name;
    std::vector<std::array<int, 6>> records;
    bool accepted;
  } cases[] = {
      {"required records", {{0, 0, 1, 6, 3, 4}, {6, 0, 1, 7, 3, 4}}, true},
      {"differing field", {{0, 0, 1, 6, 3, 4}, {6, 0, 1, 7, 3, 2}}, false},
      {"partial", {{0, 0, 1, 6, 3, 4}}, false},
      {"extra record",
       {{0, 0, 1, 6, 3, 4}, {6, 0, 1, 7, 3, 4}, {0, 0, 2, 7, 3, 4}},
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    siz_params s;
    (new cod_params)->link(&s, -1, -1, 0, 3);
    // The derived type is kept in the variable because mark_from_text is not part of the base
    // cluster that find_cluster returns.
    auto* poc = new text_poc_params;
    poc->link(&s, -1, -1, 0, 0);
    set_cinema_canvas(s, 5);  // CINEMA4K: 6 levels
    for (size_t r = 0; r < k.records.size(); r++)
      for (int f = 0; f < 6; f++) poc->set_int("Porder", int(r), f, k.records[r][f]);
    // The mark has to be in place before finalize. Without it the records would simply be
    // replaced, as in the previous test, and the faulty lists would be accepted.
    poc->mark_from_text("Porder");
    const std::string err = engine_error_of([&] { s.finalize(false); });
    if (k.accepted) {
      EXPECT_EQ(err, "<none>");
      // Accepted records are kept as they are; the profile does not append its own two behind
      // them.
      EXPECT_EQ(poc->num_records("Porder"), 2);
    } else {
      EXPECT_EQ(err, "Ruvello Core Error:\nProfile violation detected.  You have supplied `Porder' attributes which are not consistent with the Digital Cinema or BROADCAST profile specified.  You should let the parameter management system set the `Porder' attributes for you, to ensure profile compliance.");
    }
  }
}

}  // namespace

namespace {

// One coding feature and its effect on SIZ. The want_ fields give the profile, extension bits and
// part 2 capability word after finalisation, and warned tells whether the profile change must be
// reported.
struct part2_case {
  const char* name;
  int profile;
  const char* attr;  // COD attribute set on the main header, or null
  int value;
  int want_profile, want_ext, want_caps;
  bool warned;
};

TEST(SizGeneration, ExtensionFeaturesSwitchToPart2) {
  // Cdfs and Cads share extension bit 32 and Catk has 64; each of them forces profile 3. The high
  // mode bit in Cmodes works differently: 1 | 64 sets capability 0x8000 and leaves the profile at
  // 2. Leaving profile 2 is silent, but giving up a cinema profile has to be reported.
  const part2_case cases[] = {
      {"plain part 1", 2, nullptr, 0, 2, 0, 0, false},
      {"dfs", 2, "Cdfs", 1, 3, 32, 0, false},
      {"ads", 2, "Cads", 1, 3, 32, 0, false},
      {"atk without instance", 2, "Catk", 2, 3, 64, 0, false},
      {"bypass with high mode", 2, "Cmodes", 1 | 64, 2, 0, 0x8000, false},
      {"bypass alone", 2, "Cmodes", 1, 2, 0, 0, false},
      {"cinema with dfs", 4, "Cdfs", 1, 3, 32, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    siz_params s;
    (new cod_params)->link(&s, -1, -1, 0, 3);
    s.set_int("Sprofile", 0, 0, c.profile);
    s.set_int("Scomponents", 0, 0, 3);
    for (int d = 0; d < 2; d++) {
      s.set_int("Ssize", 0, d, 1024);
      s.set_int("Stiles", 0, d, 1024);
    }
    for (int k = 0; k < 3; k++) {
      s.set_int("Ssampling", k, 0, 1);
      s.set_int("Ssampling", k, 1, 1);
      s.set_int("Sprecision", k, 0, 12);
      s.set_bool("Ssigned", k, 0, false);
    }
    // Set on the COD cluster before finalize, because finalising SIZ inspects the linked coding
    // parameters to decide which extensions it must declare.
    if (c.attr != nullptr) s.find_cluster("COD")->set_int(c.attr, 0, 0, c.value);
    rv_test::scoped_collectors collect;
    s.finalize(false);
    EXPECT_EQ(attr(s, "Sprofile"), c.want_profile);
    EXPECT_EQ(attr(s, "Sextensions"), c.want_ext);
    // Starts at 0 and the return value is ignored, so an unset capability word counts as no
    // capabilities. The Scap flag below is handled the same way.
    int caps = 0;
    s.get_int("SCpart2_caps", 0, 0, caps);
    EXPECT_EQ(caps, c.want_caps);
    bool cap = false;
    s.get_bool("Scap", 0, 0, cap);
    // Scap must follow the capability word exactly: on when the word is non-zero, off when
    // extensions alone were declared.
    EXPECT_EQ(cap, c.want_caps != 0);
    const std::string w = rv_test::scoped_collectors::warnings().text;
    EXPECT_EQ(w.find("Code-stream profile had to be changed") !=
                  std::string::npos,
              c.warned)
        << w;
  }
}

}  // namespace
