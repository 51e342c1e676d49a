// Copying image-size, progression, registration and organisation parameters
// into the parameters of a rewritten code-stream.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/poc_params.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/params/siz_params.h"
#include "engine_test_support.h"

using namespace rvu_core;
using rv_test::engine_error_of;
using rv_test::put32;
using bytes = std::vector<uint8_t>;

namespace {

// Engine errors arrive with this heading. The tests compare the whole text, so the heading,
// spacing and punctuation must all match exactly.
const std::string L = "Ruvello Core Error:\n";

// Values for one SIZ segment, in the order they are written to it. Sizes are canvas extents
// measured from zero, so an image with w 1001 and x0 3 is 998 columns wide. Here x comes before y,
// while `geometry()` returns y before x.
struct canvas {
  int rsiz;
  uint32_t w, h, x0, y0, tw, th, tx0, ty0;
  // The low seven bits of Ssiz hold the precision minus one and the top bit marks signed samples:
  // 7 means 8 bits unsigned, 0x8B means 12 bits signed.
  std::vector<std::array<int, 3>> comps;  // Ssiz, XRsiz, YRsiz
};

// A parameter set read from a SIZ segment and finalised as after reading.
struct param_set {
  // Builds the body of a SIZ segment, without marker code or length, and lets the engine parse it.
  // Only the SIZ object is finalised: the other clusters are linked afterwards, so a test can
  // still set their attributes by hand.
  explicit param_set(const canvas& c) {
    siz.reset(new siz_params);
    bytes b = {uint8_t(c.rsiz >> 8), uint8_t(c.rsiz)};
    for (uint32_t v : {c.w, c.h, c.x0, c.y0, c.tw, c.th, c.tx0, c.ty0})
      put32(b, v);
    b.push_back(uint8_t(c.comps.size() >> 8));
    b.push_back(uint8_t(c.comps.size()));
    // Three bytes per component. Each value is cut to a byte, so a sub-sampling factor above 255
    // would wrap silently here.
    for (const auto& k : c.comps)
      for (int v : k) b.push_back(uint8_t(v));
    // A fatal ASSERT cannot be used in a constructor because it expands to a return statement, so
    // a rejected segment is recorded as a failure and construction goes on.
    EXPECT_TRUE(siz->take_marker_segment(RVU_SIZ, int(b.size()), b.data(), -1, 0));
    siz->finalize(true);
    link_clusters(siz.get(), int(c.comps.size()));
  }
  // An empty set to copy into.
  explicit param_set(int comps) {
    // `comps` must be the number of components left after the copy, that is, the source's count
    // less the skipped ones. No SIZ attribute is set here, so what a test later reads from this
    // object was put there by the copy.
    siz.reset(new siz_params);
    link_clusters(siz.get(), comps);
  }
  // Puts the same clusters beside every SIZ object so that source and destination match. Only COD
  // is given the component count, which lets a test address the coding parameters of a single
  // component. The pointers are not kept here; `cluster()` finds the objects again by name.
  static void link_clusters(siz_params* s, int comps) {
    (new cod_params)->link(s, -1, -1, 1, comps);
    (new poc_params)->link(s, -1, -1, 1, 0);
    (new org_params)->link(s, -1, -1, 1, 0);
    (new crg_params)->link(s, -1, -1, 0, 0);
  }
  rvu_params* cluster(const char* n) { return siz->find_cluster(n); }
  std::unique_ptr<siz_params> siz;
};

// Returns -999 for a null object as well as for a value that is not there, so a test can also
// check that an attribute was not copied. The marker must stay clear of real values: flipped
// canvases have negative origins such as -1023.
int get(rvu_params* p, const char* name, int rec = 0, int fld = 0) {
  int v = -999;
  return p != nullptr && p->get_int(name, rec, fld, v) ? v : -999;
}

// Canvas fields of a SIZ object: height, width, origin y, x, tile height,
// width, tile origin y, x.
std::array<int, 8> geometry(rvu_params* s) {
  return {get(s, "Ssize", 0, 0),  get(s, "Ssize", 0, 1),
          get(s, "Sorigin", 0, 0), get(s, "Sorigin", 0, 1),
          get(s, "Stiles", 0, 0), get(s, "Stiles", 0, 1),
          get(s, "Stile_origin", 0, 0), get(s, "Stile_origin", 0, 1)};
}

}  // namespace

// ---------------------------------------------------------------------------
// SIZ

TEST(SizCopy, ReductionTranspositionAndFlips) {
  // 1024 wide, 768 high, tiles of 256, three components, the chroma ones
  // sub-sampled 2x horizontally.
  const canvas c{0, 1024, 768, 0, 0, 256, 256, 0, 0,
                 {{7, 1, 1}, {7, 2, 1}, {0x8B, 2, 1}}};
  // `skip` counts the leading source components to drop and `discard` the resolution levels. In
  // "two levels", 1024x768 is divided by 4 to 256x192 and tiles of 256 become 64. In "transposed",
  // one level gives 512x384, which is then exchanged to a height of 512 and a width of 384.
  struct copy_case {
    const char* name;
    int skip, discard;
    bool transpose, vflip, hflip;
    std::array<int, 8> want;             // as geometry()
    std::vector<std::array<int, 2>> sampling;  // per output component (y, x)
    int profile;  // -1: the source's
  } cases[] = {
      {"plain", 0, 0, false, false, false,
       {768, 1024, 0, 0, 256, 256, 0, 0}, {{1, 1}, {1, 2}, {1, 2}}, -1},
      {"two levels", 1, 2, false, false, false,
       {192, 256, 0, 0, 64, 64, 0, 0}, {{1, 2}, {1, 2}}, -1},
      {"transposed", 0, 1, true, false, false,
       {512, 384, 0, 0, 128, 128, 0, 0}, {{1, 1}, {2, 1}, {2, 1}}, -1},
      // Mirrored about 1/2: the extent becomes 1 - origin, the origin
      // 1 - extent; the tile grid moves back to start at or before it.
      {"horizontal flip", 0, 0, false, false, true,
       {768, 1, 0, -1023, 256, 256, 0, -1023}, {{1, 1}, {1, 2}, {1, 2}}, 3},
      {"both flips", 2, 0, false, true, true,
       {1, 1, -767, -1023, 256, 256, -767, -1023}, {{1, 2}}, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    param_set src(c), dst(3 - k.skip);
    ASSERT_EQ(engine_error_of([&] {
                dst.siz->copy_transformed(src.siz.get(), k.skip, k.discard,
                                          k.transpose, k.vflip, k.hflip);
              }),
              "<none>");
    EXPECT_EQ(geometry(dst.siz.get()), k.want);
    // The profile travels unless a flip needs the Part-2 rules.
    EXPECT_EQ(get(dst.siz.get(), "Sprofile"),
              k.profile >= 0 ? k.profile : get(src.siz.get(), "Sprofile"));
    EXPECT_EQ(get(dst.siz.get(), "Scomponents"), int(k.sampling.size()));
    for (size_t i = 0; i < k.sampling.size(); i++) {
      // Output component i comes from source component i + skip. With two skipped, output 0 is
      // source component 2, the only one with 12-bit signed samples.
      const int sc = int(i) + k.skip;
      EXPECT_EQ(get(dst.siz.get(), "Ssampling", int(i), 0), k.sampling[i][0]);
      EXPECT_EQ(get(dst.siz.get(), "Ssampling", int(i), 1), k.sampling[i][1]);
      EXPECT_EQ(get(dst.siz.get(), "Sprecision", int(i)), sc == 2 ? 12 : 8);
      EXPECT_EQ(get(dst.siz.get(), "Ssigned", int(i)), sc == 2 ? 1 : 0);
    }
    // The copied canvas is a valid one.
    if (!k.vflip && !k.hflip) {
      // Finalising checks the copied attributes as a set. Flipped copies are left out; their
      // origins are negative.
      EXPECT_EQ(engine_error_of([&] { dst.siz->finalize(true); }), "<none>");
    }
  }
}

TEST(SizCopy, ReductionLimitedByCanvasAlignment) {
  // An odd image origin cannot be halved: the canvas keeps its resolution
  // and the sub-sampling factors grow instead.
  const canvas c{0, 1001, 640, 3, 0, 1001, 640, 0, 0, {{7, 1, 1}, {7, 1, 1}}};
  param_set src(c), dst(2);
  dst.siz->copy_transformed(src.siz.get(), 0, 2, false, false, false);
  // Each direction is reduced on its own. Vertically the origin is 0, so 640 becomes 160 and the
  // factor stays 1; horizontally the origin is 3, so 1001 stays and the factor becomes 4. The
  // parentheses keep the macro from splitting its argument at the commas.
  EXPECT_EQ(geometry(dst.siz.get()),
            (std::array<int, 8>{160, 1001, 0, 3, 160, 1001, 0, 0}));
  EXPECT_EQ(get(dst.siz.get(), "Ssampling", 0, 0), 1);
  EXPECT_EQ(get(dst.siz.get(), "Ssampling", 1, 1), 4);
  // Factors beyond a byte cannot be recorded.
  const canvas big{0, 1001, 640, 3, 0, 1001, 640, 0, 0, {{7, 1, 1}, {7, 100, 1}}};
  param_set src2(big), dst2(2);
  // Component 1 already has a horizontal factor of 100. The two levels that the canvas cannot
  // absorb would make it 400.
  EXPECT_EQ(engine_error_of([&] {
              dst2.siz->copy_transformed(src2.siz.get(), 0, 2, false, false, false);
            }),
            L + "Cannot apply requested resolution reduction without creating a SIZ marker segment with illegal component sub-sampling factors.  For the current code-stream, sub-sampling factors would be required which exceed the legal range of 1 to 255.");
}

TEST(SizCopy, ArbitraryDecompositionsReduceEachDirection) {
  // Part-2 stream (Rsiz 0x8000 | DECOMP): component 0 splits only
  // horizontally at its first level ("H(-)"), component 1 both ways.
  const canvas c{0x8020, 1024, 768, 0, 0, 1024, 768, 0, 0, {{7, 1, 1}, {7, 1, 1}}};
  param_set src(c);
  // The rest of the test relies on this extension bit having been read from Rsiz, so it stops here
  // if the bit is missing.
  ASSERT_EQ(get(src.siz.get(), "Sextensions") & 32, 32);
  // Component 0 gets its own value, 1, for a horizontal split. The 3 set on the cluster head is
  // the default, which component 1 uses because it has none of its own.
  rvu_params* cod0 = src.cluster("COD")->locate(-1, 0, 0, false);
  cod0->set_int("Cdecomp", 0, 0, 1);
  src.cluster("COD")->set_int("Cdecomp", 0, 0, 3);
  struct {
    bool transpose;
    std::array<int, 8> want;
    std::array<int, 2> sampling1;
  } cases[] = {
      // Vertically only component 1 was split: the canvas keeps its height
      // and component 1 is sub-sampled by 2 vertically.
      {false, {768, 512, 0, 0, 768, 512, 0, 0}, {2, 1}},
      {true, {512, 768, 0, 0, 512, 768, 0, 0}, {1, 2}},
  };
  // Discarding one level halves both components horizontally, so the canvas width drops from 1024
  // to 512. Only component 1 is halved vertically, so that factor of 2 goes into its sub-sampling.
  // Transposing exchanges the two directions in both results.
  for (const auto& k : cases) {
    param_set dst(2);
    dst.siz->copy_transformed(src.siz.get(), 0, 1, k.transpose, false, false);
    EXPECT_EQ(geometry(dst.siz.get()), k.want);
    EXPECT_EQ(get(dst.siz.get(), "Ssampling", 0, 0), 1);
    EXPECT_EQ(get(dst.siz.get(), "Ssampling", 0, 1), 1);
    EXPECT_EQ(get(dst.siz.get(), "Ssampling", 1, 0), k.sampling1[0]);
    EXPECT_EQ(get(dst.siz.get(), "Ssampling", 1, 1), k.sampling1[1]);
  }
}

TEST(SizCopy, ProfileVariantsOutputComponentsAndErrors) {
  // Broadcast: the level and flags travel with the profile.
  const canvas bc{0x0205, 1920, 1080, 0, 0, 1920, 1080, 0, 0, {{9, 1, 1}}};
  param_set src(bc), dst(1);
  dst.siz->copy_transformed(src.siz.get(), 0, 0, false, false, false);
  EXPECT_EQ(get(dst.siz.get(), "Sprofile"), 6);
  // A field missing on both sides would compare equal as -999, so the check for 5 after the loop,
  // the low digit of 0x0205, proves that a real value travelled.
  for (int f = 0; f < 3; f++)
    EXPECT_EQ(get(dst.siz.get(), "Sbroadcast", 0, f),
              get(src.siz.get(), "Sbroadcast", 0, f));
  EXPECT_EQ(get(dst.siz.get(), "Sbroadcast", 0, 0), 5);
  // Output components of a multi-component transform.
  param_set src2(bc), dst2(1);
  // Two output components are described on a stream with one coded component. Signedness is given
  // for the first only, and the copy must keep that single record rather than add one for the
  // second.
  src2.siz->set_int("Mcomponents", 0, 0, 2);
  src2.siz->set_int("Mprecision", 0, 0, 10);
  src2.siz->set_int("Mprecision", 1, 0, 12);
  src2.siz->set_bool("Msigned", 0, 0, true);
  dst2.siz->copy_transformed(src2.siz.get(), 0, 0, false, false, false);
  EXPECT_EQ(get(dst2.siz.get(), "Mcomponents"), 2);
  EXPECT_EQ(get(dst2.siz.get(), "Mprecision", 1), 12);
  EXPECT_EQ(dst2.siz->num_records("Msigned"), 1);

  param_set dst3(1);
  // The source has a single component, so skipping one leaves nothing to write.
  EXPECT_EQ(engine_error_of([&] {
              dst3.siz->copy_transformed(src.siz.get(), 1, 0, false, false, false);
            }),
            L + "Attempting to discard all of the components from an existing code-stream!");
  // Holds a profile but no canvas size and is never finalised, so the copy has no coordinates to
  // work from.
  siz_params bare, dst4;
  bare.set_int("Sprofile", 0, 0, 0);
  EXPECT_EQ(engine_error_of([&] { dst4.copy_transformed(&bare, 0, 0, false, false, false); }),
            L + "Unable to copy SIZ parameters, unless all canvas coordinates are available.  Try using `siz_params::finalize' before attempting the copy.");
}

// ---------------------------------------------------------------------------
// POC, CRG, ORG

TEST(PocCopy, ComponentRangesFollowSkippedComponents) {
  const canvas c{0, 64, 64, 0, 0, 64, 64, 0, 0, {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}, {7, 1, 1}}};
  param_set src(c), dst(2);
  rvu_params* poc = src.cluster("POC");
  // The fields follow the POC marker: first resolution, first component, end layer, end
  // resolution, end component, progression order. The end values are exclusive.
  const int recs[3][6] = {{0, 1, 3, 5, 4, 2}, {1, 3, 2, 6, 4, 1}, {0, 0, 2, 6, 2, 4}};
  for (int r = 0; r < 3; r++)
    for (int f = 0; f < 6; f++) poc->set_int("Porder", r, f, recs[r][f]);
  dst.cluster("POC")->copy_transformed(poc, 2, 1, true, false, false);
  // Two components are skipped, so component bounds drop by 2 and the start stops at 0: in record
  // 0, 1 to 4 becomes 0 to 2. Record 2 covered only skipped components; it is kept but made empty
  // by an end layer of 0, with its end component held at 1. Resolution bounds stay as they were
  // despite the discarded level.
  const int want[3][6] = {{0, 0, 3, 5, 2, 2}, {1, 1, 2, 6, 2, 1}, {0, 0, 0, 6, 1, 4}};
  ASSERT_EQ(dst.cluster("POC")->num_records("Porder"), 3);
  for (int r = 0; r < 3; r++)
    for (int f = 0; f < 6; f++)
      EXPECT_EQ(get(dst.cluster("POC"), "Porder", r, f), want[r][f]) << r << "," << f;
}

TEST(CrgCopy, OffsetsScaledTransposedOrCleared) {
  const canvas c{0, 1024, 512, 0, 0, 1024, 512, 0, 0, {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}}};
  // Field 0 is the vertical offset and differs per record, which shows which source record a
  // result came from. The values are exact binary fractions, so the float results can be compared
  // for equality.
  auto make_src = [&](param_set& s, int records) {
    for (int r = 0; r < records; r++) {
      s.cluster("CRG")->set_float("CRGoffset", r, 0, 0.5 + 0.125 * r);
      s.cluster("CRG")->set_float("CRGoffset", r, 1, 0.25);
    }
  };
  auto offset = [](param_set& s, int r, int f) {
    float v = -1;
    return s.cluster("CRG")->get_float("CRGoffset", r, f, v, false, false) ? v : -1.0f;
  };
  {  // Half the width, same height, one component skipped.
    param_set src(c);
    make_src(src, 3);
    const canvas half{0, 512, 512, 0, 0, 512, 512, 0, 0, {{7, 1, 1}, {7, 1, 1}}};
    // This destination needs a real canvas, because the offsets are scaled by the ratio of the two
    // image sizes. The horizontal 0.25 is multiplied by 512/1024 to give 0.125. The heights match,
    // so source record 1 arrives unchanged as 0.625 in record 0.
    param_set dst(half);
    dst.cluster("CRG")->copy_transformed(src.cluster("CRG"), 1, 0, false, false, false);
    ASSERT_EQ(dst.cluster("CRG")->num_records("CRGoffset"), 2);
    EXPECT_EQ(offset(dst, 0, 0), 0.625f);
    EXPECT_EQ(offset(dst, 0, 1), 0.125f);
    EXPECT_EQ(offset(dst, 1, 0), 0.75f);
  }
  {  // Transposed: the fields exchange; the sizes are compared transposed.
    param_set src(c);
    make_src(src, 1);
    const canvas tr{0, 512, 1024, 0, 0, 512, 1024, 0, 0, {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}}};
    param_set dst(tr);
    // The source is 1024x512 and the destination 512x1024, so the sizes agree once transposed and
    // the offsets exchange places without scaling.
    dst.cluster("CRG")->copy_transformed(src.cluster("CRG"), 0, 0, true, false, false);
    EXPECT_EQ(offset(dst, 0, 0), 0.25f);
    EXPECT_EQ(offset(dst, 0, 1), 0.5f);
  }
  {  // More components skipped than records: record 0 takes the last one.
    param_set src(c);
    make_src(src, 2);
    param_set dst(c);
    // Component 2 has no record of its own, so the last one, record 1 with 0.5 + 0.125 = 0.625,
    // stands for it.
    dst.cluster("CRG")->copy_transformed(src.cluster("CRG"), 2, 0, false, false, false);
    ASSERT_EQ(dst.cluster("CRG")->num_records("CRGoffset"), 1);
    EXPECT_EQ(offset(dst, 0, 0), 0.625f);
  }
  for (bool v : {false, true}) {  // any flip clears the offsets
    param_set src(c);
    make_src(src, 3);
    param_set dst(c);
    // Passing v and !v gives one flip per pass, first horizontal and then vertical.
    dst.cluster("CRG")->copy_transformed(src.cluster("CRG"), 0, 0, false, v, !v);
    EXPECT_EQ(dst.cluster("CRG")->num_records("CRGoffset"), 0);
  }
}

TEST(OrgCopy, CopiesLayoutButNotTlmOrInterrupts) {
  // Neither set has a canvas: the ORG copy is called directly on its cluster and needs no SIZ
  // values here.
  param_set src(1), dst(1);
  rvu_params* org = src.cluster("ORG");
  org->set_int("ORGtparts", 0, 0, 4);
  org->set_bool("ORGgen_plt", 0, 0, true);
  org->set_int("ORGplt_parts", 0, 0, 2);
  org->set_int("ORGgen_tlm", 0, 0, 3);
  org->set_int("ORGtlm_style", 0, 0, 1);
  org->set_int("ORGtlm_style", 0, 1, 4);
  org->set_int("ORGtpart_interrupts", 0, 0, 9);
  rvu_params* out = dst.cluster("ORG");
  out->copy_transformed(org, 0, 0, false, false, false);
  EXPECT_EQ(get(out, "ORGtparts"), 4);
  EXPECT_EQ(get(out, "ORGgen_plt"), 1);
  EXPECT_EQ(get(out, "ORGplt_parts"), 2);
  EXPECT_EQ(get(out, "ORGtlm_style", 0, 0), 1);
  EXPECT_EQ(get(out, "ORGtlm_style", 0, 1), 4);
  // The source held 3 and 9 for these two, so -999 shows that they were left out and not copied as
  // zero. The TLM style checked above does travel, although the request to generate TLM does not.
  EXPECT_EQ(get(out, "ORGgen_tlm"), -999);
  EXPECT_EQ(get(out, "ORGtpart_interrupts"), -999);
}
