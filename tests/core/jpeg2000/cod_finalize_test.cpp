// Completing COD/COC parameters before a code-stream is written: defaults,
// DFS/ADS allocation, transform flags, profile rules, transformed copies and
// the written segments read back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/poc_params.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/params/rvu_mct_params.h"
#include "core/jpeg2000/common/rvu_output.h"
#include "core/jpeg2000/params/siz_params.h"
#include "engine_test_support.h"

using namespace rvu_core;
using rv_test::vector_output;
using rv_test::split_segments;
using bytes = std::vector<uint8_t>;

namespace {

// Lead-in put before the expected error texts. Tests that compare with EXPECT_EQ need the whole
// message to match, while those using rfind(..., 0) check only that the collected text begins with
// it.
const std::string kErr = "Ruvello Core Error:\n";

// An image description, set on the SIZ object by hand.
struct image_desc {
  int profile = -1;  // -1: no `Sprofile'
  int width = 64, height = 64;
  int comps = 3;
  int precision = 8;
  int tile_w = 0, tile_h = 0;  // 0: one tile
  // Passed to `link' for the COD and ADS clusters, and for MCC and MCO when they are made. It is
  // not derived from `tile_w' and `tile_h': several tests ask for two tiles while `Stiles' still
  // covers the whole image.
  int tiles = 1;               // tiles of the clusters
};

// A parameter set with the clusters the coding style touches.
struct gen_set {
  // Fills the SIZ attributes and then hangs the clusters on the SIZ object. DFS is linked with no
  // tiles and no components, since its instances are looked up in the main header, whereas ADS
  // gets a slot range per tile. Only `siz' is held by a smart pointer here; the clusters are
  // reached through it.
  explicit gen_set(const image_desc& d, bool with_mct = false) {
    siz.reset(new siz_params);
    if (d.profile >= 0) siz->set_int("Sprofile", 0, 0, d.profile);
    siz->set_int("Scomponents", 0, 0, d.comps);
    // Field 0 is the vertical value and field 1 the horizontal one. The same order holds for
    // `Stiles' and, further down, for `Cblk', `Cprecincts' and `Calign_blk_last'.
    siz->set_int("Ssize", 0, 0, d.height);
    siz->set_int("Ssize", 0, 1, d.width);
    siz->set_int("Sorigin", 0, 0, 0);
    siz->set_int("Sorigin", 0, 1, 0);
    siz->set_int("Stiles", 0, 0, d.tile_h > 0 ? d.tile_h : d.height);
    siz->set_int("Stiles", 0, 1, d.tile_w > 0 ? d.tile_w : d.width);
    for (int c = 0; c < d.comps; c++) {
      siz->set_int("Ssampling", c, 0, 1);
      siz->set_int("Ssampling", c, 1, 1);
      siz->set_int("Sprecision", c, 0, d.precision);
      siz->set_bool("Ssigned", c, 0, false);
    }
    (new cod_params)->link(siz.get(), -1, -1, d.tiles, d.comps);
    (new dfs_params)->link(siz.get(), -1, -1, 0, 0);
    (new ads_params)->link(siz.get(), -1, -1, d.tiles, 0);
    // Made on request only. The colour transform cases that set `Mcomponents' run without these
    // two clusters, so completing a COD object has to cope with their absence.
    if (with_mct) {
      (new mcc_params)->link(siz.get(), -1, -1, d.tiles, 0);
      (new mco_params)->link(siz.get(), -1, -1, d.tiles, 0);
    }
  }
  rvu_params* cluster(const char* n) { return siz->find_cluster(n); }
  rvu_params* cod() { return cluster("COD"); }
  // The COD object of a position, made when missing.
  rvu_params* cod(int tile, int comp) {
    // A tile or component of -1 means the main header or all components. Some tests call this only
    // for its effect: finalize_cod() visits just the objects that exist, so an object must have
    // been located once to be completed.
    return cod()->locate(tile, comp, 0, false);
  }
  // Finalises the COD objects of the main header (tile -1) or of one tile
  // in the order the parameter set uses: the head, then its components.
  void finalize_cod(int tile = -1) {
    rvu_params* root = cod();
    // The exact lookup yields null for a position without an object and creates nothing. Using
    // cod(tile, comp) here instead would give every component an object and spoil the tests that
    // check which objects exist.
    rvu_params* head = root->locate_exact(tile, -1, 0);
    if (head != nullptr) head->finalize(false);
    for (int c = 0; c < root->get_num_comps(); c++)
      if (rvu_params* p = root->locate_exact(tile, c, 0)) p->finalize(false);
  }
  // Root of the parameter set. Pointers handed out by cluster() and cod() are borrowed from it and
  // must not outlive this structure.
  std::unique_ptr<siz_params> siz;
};

// Reads a value with inheritance, so a tile or component object may answer with what the main
// header holds. Flags come back as 0 or 1. A null object or an absent value gives -999, which none
// of the tables uses as a real setting.
int get(rvu_params* p, const char* name, int rec = 0, int fld = 0) {
  int v = -999;
  return p != nullptr && p->get_int(name, rec, fld, v) ? v : -999;
}
// Reads only what the object itself holds, without inheritance; -999 then shows that nothing was
// stored there. For example, a component that follows its tile head gives the index through get(),
// and own() is used where the test must prove that the object has a value of its own.
int own(rvu_params* p, const char* name, int rec = 0, int fld = 0) {
  int v = -999;
  return p != nullptr && p->get_int(name, rec, fld, v, false, false) ? v
                                                                      : -999;
}

// Turns a splitting text into the integer stored in `Cdecomp'. A text that does not parse is
// reported with a non-fatal check, so the test goes on with whatever `w' then holds.
int word(const char* text) {
  int w = -1;
  EXPECT_GT(cod_params::parse_decomp(text, w), 0) << text;
  return w;
}
// The inverse of word(), used so that mismatches are printed as readable texts. The longest texts
// in these tests, such as "B(B----:B----:B----)", have 20 characters, which fits the buffer with
// its terminator.
std::string text_of(int w) {
  char buf[32];
  cod_params::textualize_decomp(buf, w);
  return buf;
}
// Record 0 belongs to the first decomposition level, the one that goes first when resolution
// levels are discarded. Fewer records than levels are allowed: the last record then stands for all
// remaining levels.
void set_decomp(rvu_params* p, const std::vector<const char*>& records) {
  for (size_t r = 0; r < records.size(); r++)
    p->set_int("Cdecomp", int(r), 0, word(records[r]));
}

struct outcome {
  std::string error;  // "<none>" or the error text
  std::string warnings;
};
// Runs `f' with error and warning texts collected. The engine signals an error by throwing an int;
// an exception of another type is not caught here and fails the test through the framework.
outcome run(const std::function<void()>& f) {
  rv_test::scoped_collectors collect;
  outcome o{"<none>", ""};
  try {
    f();
  } catch (int code) {
    EXPECT_EQ(code, 1);
    o.error = rv_test::scoped_collectors::errors().text;
  }
  // Read after the try block on both paths, so warnings issued before an error are kept as well.
  o.warnings = rv_test::scoped_collectors::warnings().text;
  return o;
}

// ---------------------------------------------------------------------------
// Defaults

TEST(CodGeneration, PlainImageDefaults) {
  image_desc d;
  gen_set s(d);
  const outcome o = run([&] { s.siz->finalize_all(-1, false); });
  ASSERT_EQ(o.error, "<none>");
  EXPECT_EQ(o.warnings, "");
  rvu_params* cod = s.cod();
  // Each row is checked in record 0. The colour transform is expected to be on because the default
  // image has three components of equal precision and sampling that share one kernel.
  const struct {
    const char* name;
    int field, value;
  } want[] = {{"Clayers", 0, 1},     {"Clevels", 0, 5},   {"Cblk", 0, 64},
              {"Cblk", 1, 64},       {"Corder", 0, 0},    {"Cycc", 0, 1},
              {"Cmct", 0, 0},        {"Cuse_sop", 0, 0},  {"Cuse_eph", 0, 0},
              {"Calign_blk_last", 0, 0}, {"Calign_blk_last", 1, 0},
              {"Cdecomp", 0, 3},     {"Cads", 0, 0},      {"Cdfs", 0, 0},
              {"Creversible", 0, 0}, {"Ckernels", 0, Ckernels_W9X7},
              {"Catk", 0, 0},        {"Cmodes", 0, 0},    {"Cuse_precincts", 0, 0}};
  for (const auto& w : want)
    EXPECT_EQ(get(cod, w.name, 0, w.field), w.value) << w.name << w.field;
  EXPECT_EQ(cod->num_records("Cprecincts"), 0);
}

TEST(CodGeneration, ColourTransformDefault) {
  // A null `setup' leaves the image as described. The table covers both the default and explicit
  // requests: asking for the transform does not help when there are only two components or when
  // output components are set, but refusing it is respected.
  struct ycc_case {
    const char* name;
    int comps;
    std::function<void(gen_set&)> setup;
    int want;
  } cases[] = {
      {"three matching", 3, nullptr, 1},
      {"two components", 2, nullptr, 0},
      {"one component", 1, nullptr, 0},
      {"four matching", 4, nullptr, 1},
      {"output components", 3,
       [](gen_set& s) { s.siz->set_int("Mcomponents", 0, 0, 3); }, 0},
      {"precision differs", 3,
       [](gen_set& s) { s.siz->set_int("Sprecision", 2, 0, 10); }, 0},
      {"sampling differs", 3,
       [](gen_set& s) { s.siz->set_int("Ssampling", 1, 1, 2); }, 0},
      {"component 1 reversible", 3,
       [](gen_set& s) { s.cod(-1, 1)->set_int("Ckernels", 0, 0, Ckernels_W5X3); },
       0},
      {"all reversible", 3,
       [](gen_set& s) { s.cod()->set_bool("Creversible", 0, 0, true); }, 1},
      {"asked for with two components", 2,
       [](gen_set& s) { s.cod()->set_bool("Cycc", 0, 0, true); }, 0},
      {"asked for with output components", 3,
       [](gen_set& s) {
         s.cod()->set_bool("Cycc", 0, 0, true);
         s.siz->set_int("Mcomponents", 0, 0, 3);
       },
       0},
      {"refused with three matching", 3,
       [](gen_set& s) { s.cod()->set_bool("Cycc", 0, 0, false); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    image_desc d;
    d.comps = c.comps;
    gen_set s(d);
    if (c.setup) c.setup(s);
    // Only the COD objects are completed, so the result does not depend on what the SIZ rules
    // would say about a changed precision or sampling.
    ASSERT_EQ(run([&] { s.finalize_cod(); }).error, "<none>");
    EXPECT_EQ(get(s.cod(), "Cycc"), c.want);
  }
}

TEST(CodGeneration, KernelsFromReversibility) {
  // Shows the chain in both directions: `Creversible' picks the kernel, a given kernel fixes
  // `Creversible', and with neither given the profile's own flag decides before the irreversible
  // default does.
  struct kernel_case {
    const char* name;
    int profile;
    std::function<void(gen_set&)> setup;
    int rev, kernels;
  } cases[] = {
      {"nothing given", 2, nullptr, 0, Ckernels_W9X7},
      {"reversible asked for", 2,
       [](gen_set& s) { s.cod()->set_bool("Creversible", 0, 0, true); }, 1,
       Ckernels_W5X3},
      {"kernel asked for", 2,
       [](gen_set& s) { s.cod()->set_int("Ckernels", 0, 0, Ckernels_W5X3); }, 1,
       Ckernels_W5X3},
      {"broadcast reversible flag", 6,
       [](gen_set& s) {
         // Stores 1, 0, 1 in fields 0 to 2. The next case stores 1, 0, 0, so the two differ only
         // in field 2, and that field alone turns the default from the 9/7 to the 5/3 kernel.
         for (int f = 0; f < 3; f++) s.siz->set_int("Sbroadcast", 0, f, f == 1 ? 0 : 1);
       },
       1, Ckernels_W5X3},
      {"broadcast irreversible flag", 6,
       [](gen_set& s) {
         for (int f = 0; f < 3; f++) s.siz->set_int("Sbroadcast", 0, f, f == 0 ? 1 : 0);
       },
       0, Ckernels_W9X7},
      {"imf reversible flag", 10,
       [](gen_set& s) {
         // Stores 2, 2, 1; as with `Sbroadcast', field 2 carries the reversibility.
         for (int f = 0; f < 3; f++) s.siz->set_int("Simf", 0, f, f == 2 ? 1 : 2);
       },
       1, Ckernels_W5X3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    image_desc d;
    d.profile = c.profile;
    gen_set s(d);
    if (c.setup) c.setup(s);
    run([&] { s.finalize_cod(); });  // profile rules may object; not checked
    // run() absorbs an error raised by a profile rule, so the attributes chosen before that point
    // can still be read.
    EXPECT_EQ(get(s.cod(), "Creversible"), c.rev);
    EXPECT_EQ(get(s.cod(), "Ckernels"), c.kernels);
  }
}

TEST(CodGeneration, LayerAndLevelLimits) {
  // Each limit is tried at its last legal value and one above it: 16384 and 16385 layers, 32 and
  // 33 levels. The errors are compared in full, so the offending number must appear in the text.
  struct limit_case {
    const char* attr;
    int value;
    std::string error;
  } cases[] = {
      {"Clayers", 16384, "<none>"},
      {"Clayers", 16385,
       kErr + "Illegal number of quality layers, 16385, detected by coding "
              "parameter sub-system; legal code-streams may have no more "
              "than 16384 quality layers."},
      {"Clevels", 32, "<none>"},
      {"Clevels", 33,
       kErr + "Illegal number of DWT levels, 33, detected by coding parameter "
              "sub-system; legal code-streams may have no more than 32 DWT "
              "levels in any given tile-component."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.attr) + " " + std::to_string(c.value));
    image_desc d;
    d.width = d.height = 1 << 20;
    gen_set s(d);
    s.cod()->set_int(c.attr, 0, 0, c.value);
    EXPECT_EQ(run([&] { s.finalize_cod(); }).error, c.error);
  }
  // A level count given for a component only is checked there as well.
  image_desc d;
  gen_set s(d);
  // The main header keeps a legal level count here. The error can therefore come only from the
  // component object, which finalize_cod() reaches after the head.
  s.cod(-1, 2)->set_int("Clevels", 0, 0, 40);
  EXPECT_NE(run([&] { s.finalize_cod(); }).error.find("Illegal number of DWT levels, 40"),
            std::string::npos);
}

TEST(CodGeneration, CodeBlockSizes) {
  const std::string bad =
      kErr + "Illegal code-block dimensions supplied for `Cblk' parameter "
             "attribute -- code-block width and height values must be powers "
             "of 2 in the range 4 to 1024, whose product does not exceed 4096.";
  // Covers each condition by itself where possible. 4x1024 and 32x128 both give exactly 4096 and
  // pass; 128x64 gives 8192 and fails on the product alone; 48 is in range but no power of two;
  // 2048x2 has a legal product of 4096 but both sides are out of range. Zero and negative sizes
  // must be refused as well.
  struct blk_case {
    int h, w;
    bool ok;
  } cases[] = {{64, 64, true}, {4, 1024, true}, {1024, 4, true}, {4, 4, true},
               {32, 128, true}, {128, 64, false}, {2, 64, false},
               {48, 64, false}, {64, 0, false},  {2048, 2, false},
               {-64, 64, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.w));
    image_desc d;
    gen_set s(d);
    s.cod()->set_int("Cblk", 0, 0, c.h);
    s.cod()->set_int("Cblk", 0, 1, c.w);
    EXPECT_EQ(run([&] { s.finalize_cod(); }).error, c.ok ? "<none>" : bad);
  }
  // A component's own size is checked too.
  image_desc d;
  gen_set s(d);
  // A height of 3 is below the minimum and no power of two, while the main header still has its
  // legal default size.
  s.cod(-1, 1)->set_int("Cblk", 0, 0, 3);
  s.cod(-1, 1)->set_int("Cblk", 0, 1, 64);
  EXPECT_EQ(run([&] { s.finalize_cod(); }).error, bad);
}

// ---------------------------------------------------------------------------
// DFS and ADS information

TEST(CodGeneration, DfsIndexForNonMallatLevels) {
  image_desc d;
  d.tiles = 2;
  gen_set s(d);
  // One record for each of the three levels. The first letter is the primary split, and because
  // not all of them are "B" the levels need a DFS instance; nothing splits further, so no ADS
  // index is needed.
  set_decomp(s.cod(), {"H(-)", "V(-)", "B(-:-:-)"});
  s.cod()->set_int("Clevels", 0, 0, 3);
  ASSERT_EQ(run([&] { s.finalize_cod(); }).error, "<none>");
  EXPECT_EQ(own(s.cod(), "Cdfs"), 1);
  EXPECT_EQ(own(s.cod(), "Cads"), 0);
  // The third argument is the instance number, the same number that `Cdfs' holds. Index 0 means
  // that no DFS instance is used, so the first one allocated is 1.
  rvu_params* dfs = s.cluster("DFS")->locate_exact(-1, -1, 1);
  ASSERT_NE(dfs, nullptr);
  EXPECT_EQ(dfs->num_records("DSdfs"), 3);
  // The records follow the primary letters level by level: "H" gives 1, "V" gives 2 and "B" gives
  // 3.
  EXPECT_EQ(own(dfs, "DSdfs", 0), 1);
  EXPECT_EQ(own(dfs, "DSdfs", 1), 2);
  EXPECT_EQ(own(dfs, "DSdfs", 2), 3);
  // The index is carried by main-header COC segments, so every component
  // has an object of its own; no tile objects are needed.
  for (int c = 0; c < 3; c++) {
    rvu_params* p = s.cod()->locate_exact(-1, c, 0);
    ASSERT_NE(p, nullptr) << c;
    EXPECT_EQ(get(p, "Cdfs"), 1);
  }
  EXPECT_EQ(s.cod()->locate_exact(0, -1, 0), nullptr);
}

TEST(CodGeneration, ComponentsWithTheSameDownsamplingShareAnIndex) {
  image_desc d;
  d.comps = 4;
  gen_set s(d);
  // Components 0 and 2 share primary splits (their finer splits differ);
  // component 1 has its own; component 3 stays with the main COD.
  set_decomp(s.cod(-1, 0), {"H(-)", "B(-:-:-)"});
  // With the last record repeated, component 0 has the primary letters H, B, B, ... and so does
  // component 2, though component 2 spells out one record more. Component 1 starts with V and
  // therefore needs a second instance.
  set_decomp(s.cod(-1, 1), {"V(-)", "B(-:-:-)"});
  set_decomp(s.cod(-1, 2), {"H(H--)", "B(-:-:-)", "B(-:-:-)"});
  // Sets a level count but no splits, which gives component 3 an object of its own without needing
  // a DFS index.
  s.cod(-1, 3)->set_int("Clevels", 0, 0, 2);
  ASSERT_EQ(run([&] { s.finalize_cod(); }).error, "<none>");
  EXPECT_EQ(own(s.cod(-1, 0), "Cdfs"), 1);
  EXPECT_EQ(own(s.cod(-1, 1), "Cdfs"), 2);
  EXPECT_EQ(own(s.cod(-1, 2), "Cdfs"), 1);
  EXPECT_EQ(get(s.cod(-1, 3), "Cdfs"), 0);
  EXPECT_EQ(own(s.cod(-1, 0), "Cads"), 0);
  EXPECT_GT(own(s.cod(-1, 2), "Cads"), 0);  // "H--" splits further
  EXPECT_EQ(own(s.cluster("DFS")->locate_exact(-1, -1, 2), "DSdfs", 0), 2);
  // Two distinct letter sequences must give exactly two instances; a third would mean that
  // components 0 and 2 had not been matched.
  EXPECT_EQ(s.cluster("DFS")->locate_exact(-1, -1, 3), nullptr);
}

TEST(CodGeneration, TileMayNotChangeTheDownsampling) {
  image_desc d;
  d.tiles = 2;
  gen_set s(d);
  set_decomp(s.cod(1, -1), {"H(-)", "B(-:-:-)"});
  // The main header is completed by itself first and must succeed, which pins the error that
  // follows to the tile.
  ASSERT_EQ(run([&] { s.finalize_cod(); }).error, "<none>");
  EXPECT_EQ(run([&] { s.finalize_cod(1); }).error,
            kErr + "You are attempting to define a decomposition structure "
                   "within a tile, which involves a different downsampling "
                   "structure (different primary subband decomposition -- "
                   "first character code of each record in `Cdecomp' "
                   "attribute) to that defined (implicitly or explicitly) for "
                   "the main codestream header.  This is illegal.");
  // Nor may a tile go back to Mallat splits under main-header DFS styles.
  gen_set m(d);
  // Here the main header has a DFS instance and component 0 of tile 1 asks for plain "B" splits.
  // The tile must be refused even though its own splits need no DFS index.
  set_decomp(m.cod(), {"H(-)", "B(-:-:-)"});
  set_decomp(m.cod(1, 0), {"B(-:-:-)"});
  ASSERT_EQ(run([&] { m.finalize_cod(); }).error, "<none>");
  EXPECT_NE(run([&] { m.finalize_cod(1); })
                .error.find("which involves a different downsampling structure"),
            std::string::npos);
  // Mallat splits in a tile of a component the main header leaves alone.
  gen_set n(d);
  // Only component 0 has an unusual downsampling in the main header. Component 1 of the tile is
  // compared with what the main header says for component 1, which is plain "B" splitting, so its
  // index is 0.
  set_decomp(n.cod(-1, 0), {"H(-)", "B(-:-:-)"});
  set_decomp(n.cod(1, 1), {"B(-:-:-)", "B(-:-:-)"});
  ASSERT_EQ(run([&] {
              n.finalize_cod();
              n.finalize_cod(1);
            }).error,
            "<none>");
  EXPECT_EQ(own(n.cod(1, 1), "Cdfs"), 0);
  // The same primary splits as the main header are fine in a tile.
  gen_set t(d);
  set_decomp(t.cod(), {"H(-)", "B(-:-:-)"});
  set_decomp(t.cod(1, -1), {"H(-)", "B(-:-:-)"});
  ASSERT_EQ(run([&] {
              t.finalize_cod();
              t.finalize_cod(1);
            }).error,
            "<none>");
  EXPECT_EQ(own(t.cod(1, -1), "Cdfs"), 1);
  // Other primary splits than those of the main header's DFS records.
  gen_set u(d);
  // In contrast to the first case the main header already has a DFS instance, and the tile uses
  // unusual splits too. The tile takes up that instance, the comparison finds V against H in the
  // first level, and a different message results.
  set_decomp(u.cod(), {"H(-)", "B(-:-:-)"});
  set_decomp(u.cod(1, -1), {"V(-)", "B(-:-:-)"});
  EXPECT_EQ(run([&] {
              u.finalize_cod();
              u.finalize_cod(1);
            }).error,
            kErr + "Incompatible `DSdfs' and `Cdecomp' values seem to have "
                   "been created.  Should not be possible.");
}

TEST(CodGeneration, AdsIndicesInATile) {
  image_desc d;
  d.tiles = 2;
  gen_set s(d);
  // Every subband is split in the same way, so this text may stand as the last record and be
  // repeated for the remaining levels.
  const char* split_once = "B(B----:B----:B----)";
  set_decomp(s.cod(0, -1), {split_once});
  // One record and two equal records describe the same five levels once the last is repeated, so
  // component 0 has to share index 1 with the tile head. Comparing only record counts would
  // wrongly allocate another instance.
  set_decomp(s.cod(0, 0), {split_once, split_once});  // same structure
  set_decomp(s.cod(0, 1), {"B(H--:V--:-)", "B(-:-:-)"});
  ASSERT_EQ(run([&] {
              // The main header goes first because a tile takes the values it does not set, such
              // as the level count, from there.
              s.siz->finalize_all(-1, false);
              s.siz->finalize_all(0, false);
            }).error,
            "<none>");
  EXPECT_EQ(own(s.cod(0, -1), "Cads"), 1);
  EXPECT_EQ(own(s.cod(0, 0), "Cads"), 1);
  EXPECT_EQ(own(s.cod(0, 1), "Cads"), 2);
  EXPECT_EQ(get(s.cod(0, 2), "Cads"), 1);  // inherited from the tile head
  EXPECT_EQ(own(s.cod(0, -1), "Cdfs"), 0);
  rvu_params* ads = s.cluster("ADS");
  rvu_params* one = ads->locate_exact(0, -1, 1);
  rvu_params* two = ads->locate_exact(0, -1, 2);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(one->num_records("Ddecomp"), 5);  // one per level
  EXPECT_EQ(text_of(own(one, "Ddecomp", 4)), split_once);
  // The second instance starts with the structure of component 1, whose uneven first record is
  // followed by a uniform one that can be repeated.
  EXPECT_EQ(text_of(own(two, "Ddecomp", 0)), "B(H--:V--:-)");
  EXPECT_EQ(text_of(own(two, "Ddecomp", 1)), "B(-:-:-)");
  // The ADS class turned the records into its segment values.
  EXPECT_EQ(own(one, "DOads", 0), 2);
  EXPECT_EQ(ads->locate_exact(1, -1, 1), nullptr);  // tile 1 untouched
  EXPECT_EQ(get(s.cod(1, -1), "Cads"), 0);
}

TEST(CodGeneration, AdsIndicesFromTheMainHeader) {
  image_desc d;
  d.tiles = 3;
  d.comps = 2;
  gen_set s(d);
  // The head's structure gets index 1 and that of component 1 gets index 2, although both are
  // given once for the whole image and not for a tile.
  set_decomp(s.cod(), {"B(H--:V--:-)", "B(-:-:-)"});
  set_decomp(s.cod(-1, 1), {"B(-:-:BBBBB)", "B(-:-:-)"});
  ASSERT_EQ(run([&] { s.siz->finalize_all(-1, false); }).error, "<none>");
  EXPECT_EQ(own(s.cod(), "Cads"), 1);
  // A structure of its own never shares an index allocated for another
  // object, even before that index holds any records.
  EXPECT_EQ(own(s.cod(-1, 1), "Cads"), 2);
  // ADS indices are written in tile headers: every tile has the objects.
  for (int t = 0; t < 3; t++) {
    // Only the main header has been completed at this point, so the tile objects must have been
    // made by that step and not by completing the tiles.
    EXPECT_NE(s.cod()->locate_exact(t, -1, 0), nullptr) << t;
    EXPECT_NE(s.cod()->locate_exact(t, 1, 0), nullptr) << t;
  }
  for (int t = 0; t < 3; t++) {
    SCOPED_TRACE(t);
    // Completing a tile fills its own two ADS instances. The numbers 1 and 2 must mean the same
    // structures in all three tiles, because the indices were already fixed in the main header.
    ASSERT_EQ(run([&] { s.siz->finalize_all(t, false); }).error, "<none>");
    rvu_params* one = s.cluster("ADS")->locate_exact(t, -1, 1);
    rvu_params* two = s.cluster("ADS")->locate_exact(t, -1, 2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(text_of(own(one, "Ddecomp", 0)), "B(H--:V--:-)");
    EXPECT_EQ(text_of(own(two, "Ddecomp", 0)), "B(-:-:BBBBB)");
  }
}

TEST(CodGeneration, InvalidTerminalRecordForAds) {
  image_desc d;
  gen_set s(d);
  // The only record is also the last one and would be repeated for all lower levels, but its three
  // subbands are split differently. In the tests above the same text is legal because "B(-:-:-)"
  // follows it.
  set_decomp(s.cod(0, -1), {"B(H--:V--:-)"});
  const outcome o = run([&] { s.finalize_cod(0); });
  EXPECT_EQ(o.error.rfind(kErr + "Encountered invalid terminal `Cdecomp' "
                                 "attribute value, \"B(H--:V--:-)\".  Terminal "
                                 "splitting styles must have identical",
                          0),
            0u)
      << o.error;
}

// ---------------------------------------------------------------------------
// Multi-component transform flags

TEST(CodGeneration, MctFlagsFromStages) {
  // The expected flags are a union over the stages. A stage of kind 9 or 0 contributes 2 and a
  // stage of kind 3 contributes 4, so the stages {9} and {3} together give 2 + 4 = 6.
  struct mct_case {
    const char* name;
    int mcomps;
    std::vector<std::vector<int>> stage_kinds;  // per MCC instance 1, 2, ...
    int want;
  } cases[] = {
      {"matrix and wavelet", 3, {{9}, {3}}, 6},
      {"dependency only", 3, {{0, 0}}, 2},
      {"wavelet only", 3, {{3}}, 4},
      {"no output components", 0, {{9}}, 0},
      {"no stages", 3, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    image_desc d;
    gen_set s(d, true);
    if (c.mcomps > 0) s.siz->set_int("Mcomponents", 0, 0, c.mcomps);
    rvu_params* mco = s.cluster("MCO");
    // The stage count is set only together with output components. In the "no output components"
    // case a stage and its MCC instance exist all the same, and the flags must still come out as
    // 0.
    if (c.mcomps > 0) mco->set_int("Mnum_stages", 0, 0, int(c.stage_kinds.size()));
    for (size_t k = 0; k < c.stage_kinds.size(); k++) {
      // MCC instances are numbered from 1, so stage k refers to instance k + 1 and the inner list
      // becomes the transform records of that instance.
      const int idx = int(k) + 1;
      mco->set_int("Mstages", int(k), 0, idx);
      rvu_params* mcc = s.cluster("MCC")->locate(-1, -1, idx, false);
      ASSERT_NE(mcc, nullptr);
      for (size_t r = 0; r < c.stage_kinds[k].size(); r++)
        mcc->set_int("Mstage_xforms", int(r), 0, c.stage_kinds[k][r]);
    }
    s.cod()->set_int("Cmct", 0, 0, 6);  // recomputed, whatever was given
    // Asking for the colour transform shows that it gives way to output components; with three
    // matching components and no `Mcomponents' the request stands.
    s.cod()->set_bool("Cycc", 0, 0, true);
    ASSERT_EQ(run([&] { s.finalize_cod(); }).error, "<none>");
    EXPECT_EQ(get(s.cod(), "Cmct"), c.want);
    EXPECT_EQ(get(s.cod(), "Cycc"), c.mcomps > 0 ? 0 : 1);
  }
}

TEST(CodGeneration, MctFlagsOfATileUseItsOwnStages) {
  image_desc d;
  d.tiles = 2;
  gen_set s(d, true);
  s.siz->set_int("Mcomponents", 0, 0, 3);
  rvu_params* mco = s.cluster("MCO");
  mco->set_int("Mnum_stages", 0, 0, 1);
  mco->set_int("Mstages", 0, 0, 1);
  s.cluster("MCC")->locate(-1, -1, 1, false)->set_int("Mstage_xforms", 0, 0, 9);
  // Tile 1 replaces stage collection 1 by a wavelet.
  s.cluster("MCC")->locate(1, -1, 1, false)->set_int("Mstage_xforms", 0, 0, 3);
  // Called only to create the COD object of tile 1. Without it finalize_cod(1) would find nothing
  // to complete and the tile would have no flags of its own.
  s.cod(1, -1);
  ASSERT_EQ(run([&] {
              s.finalize_cod();
              s.finalize_cod(1);
            }).error,
            "<none>");
  EXPECT_EQ(get(s.cod(), "Cmct"), 2);
  // The tile's version of instance 1 replaces the main one instead of adding to it: the result is
  // 4, not 2 + 4. The stage list itself is still taken from the main header.
  EXPECT_EQ(own(s.cod(1, -1), "Cmct"), 4);
}

// ---------------------------------------------------------------------------
// Precincts and profiles

// A configuration each profile accepts without a word.
image_desc profile_image(int profile) {
  image_desc d;
  d.profile = profile;
  d.comps = 3;
  d.precision = 12;
  // The sizes matter for the level rules: 4096 wide needs six levels under profile 9, and
  // 2048x1556 is the largest size for which profile 10 stops at five. Profiles without a case of
  // their own, such as 2, 3 and 10, share the last size.
  switch (profile) {
    case 4: case 7: d.width = 2048, d.height = 1080; break;
    case 5: case 8: d.width = 4096, d.height = 2160; break;
    case 6: d.width = 1920, d.height = 1080; break;
    case 9: d.width = 4096, d.height = 2048; break;
    default: d.width = 2048, d.height = 1556; break;
  }
  return d;
}

// Supplies what the profile does not choose by itself when only the COD objects are completed.
// Tests apply their own settings after this call, so that a case can replace one of these values
// and break just one rule.
void profile_basics(gen_set& s, int profile) {
  rvu_params* cod = s.cod();
  cod->set_int("Clevels", 0, 0, (profile == 5 || profile == 8 || profile == 9) ? 6 : 5);
  if (profile == 7 || profile == 8) cod->set_int("Clayers", 0, 0, 2);
  // Profiles 4, 5, 7 and 8 warn when `Creslengths' is absent. Giving it here keeps that warning
  // out of tests that expect no warnings.
  if (profile >= 4 && profile <= 8 && profile != 6)
    cod->set_int("Creslengths", 0, 0, 1302083);
  // Field 2 stays 0 for both attributes, which asks for the irreversible path. Cases about
  // reversibility overwrite that field.
  if (profile == 6)
    for (int f = 0; f < 3; f++) s.siz->set_int("Sbroadcast", 0, f, f == 0 ? 1 : 0);
  if (profile == 10)
    for (int f = 0; f < 3; f++) s.siz->set_int("Simf", 0, f, f == 0 ? 2 : 0);
}

TEST(CodGeneration, PrecinctDefaults) {
  // `first' also selects the check: 0 expects no records at all, 64 marks the case with given
  // records, and other values expect a full set written by the defaults.
  struct precinct_case {
    const char* name;
    int profile;
    std::function<void(gen_set&)> setup;
    bool use;
    int first, last;  // sizes of records 0 and `levels', 0 when none
  } cases[] = {
      {"part 1", 2, nullptr, false, 0, 0},
      {"cinema 2k", 4, nullptr, true, 256, 128},
      {"cinema 4s", 8, nullptr, true, 256, 128},
      {"broadcast", 6, nullptr, true, 256, 128},
      {"imf", 10, nullptr, true, 256, 128},
      {"long term storage", 9, nullptr, true, 256, 128},
      {"long term storage without precincts", 9,
       [](gen_set& s) { s.cod()->set_bool("Cuse_precincts", 0, 0, false); },
       false, 0, 0},
      {"cinema overrides no precincts", 4,
       [](gen_set& s) { s.cod()->set_bool("Cuse_precincts", 0, 0, false); },
       true, 256, 128},
      {"own records", 2,
       [](gen_set& s) {
         s.cod()->set_int("Cprecincts", 0, 0, 64);
         s.cod()->set_int("Cprecincts", 0, 1, 32);
       },
       true, 64, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gen_set s(profile_image(c.profile));
    profile_basics(s, c.profile);
    if (c.setup) c.setup(s);
    const outcome o = run([&] { s.finalize_cod(); });
    ASSERT_EQ(o.error, "<none>");
    rvu_params* cod = s.cod();
    EXPECT_EQ(get(cod, "Cuse_precincts"), c.use ? 1 : 0);
    const int levels = get(cod, "Clevels");
    if (c.first == 0) {
      EXPECT_EQ(cod->num_records("Cprecincts"), 0);
    } else if (c.first == 64) {
      EXPECT_EQ(get(cod, "Cprecincts", 0, 1), 32);
    } else {
      // There is one record per resolution, which is one more than the number of levels. With five
      // levels, records 0 to 4 hold 256 and record 5, the lowest resolution, holds 128; with six
      // levels the 128 is in record 6.
      EXPECT_EQ(cod->num_records("Cprecincts"), levels + 1);
      for (int r = 0; r <= levels; r++)
        for (int f = 0; f < 2; f++)
          EXPECT_EQ(own(cod, "Cprecincts", r, f), r == levels ? c.last : c.first)
              << r;
    }
  }
}

TEST(CodGeneration, CinemaDefaultsAreLegal) {
  // Defaults chosen under each profile pass its own rules.
  for (int profile : {4, 5, 6, 7, 8, 9, 10}) {
    SCOPED_TRACE(profile);
    gen_set s(profile_image(profile));
    profile_basics(s, profile);
    const outcome o = run([&] { s.finalize_cod(); });
    EXPECT_EQ(o.error, "<none>");
    EXPECT_EQ(o.warnings, "");
    // True for profiles 4, 5, 7, 8 and 10, whose rule demands 32x32 blocks. Profiles 6 and 9 allow
    // 64x64 and keep the general default.
    const bool small = profile != 6 && profile != 9;
    EXPECT_EQ(get(s.cod(), "Cblk", 0, 0), small ? 32 : 64);
    EXPECT_EQ(get(s.cod(), "Cblk", 0, 1), small ? 32 : 64);
    // Value 4 is the CPRL order, the one that the order rule of these profiles insists on.
    EXPECT_EQ(get(s.cod(), "Corder"), 4);
    EXPECT_EQ(get(s.cod(), "Cuse_sop"), profile == 9 ? 1 : 0);
    EXPECT_EQ(get(s.cod(), "Cuse_eph"), profile == 9 ? 1 : 0);
  }
}

// One setting tried under a profile. A null `warning' means that the collected warnings must be
// empty even if the case expects an error, so an additional warning fails the test too.
struct profile_case {
  const char* name;
  int profile;
  std::function<void(gen_set&)> setup;
  const char* error;    // start of the error after the lead-in, or null
  const char* warning;  // text within the warnings, or null for none
};

void set_cod(gen_set& s, const char* name, int v, int fld = 0) {
  s.cod()->set_int(name, 0, fld, v);
}
// Height comes first, as in the attribute: the "32x64 blocks" case is 32 high and 64 wide.
void set_blk(gen_set& s, int h, int w) {
  set_cod(s, "Cblk", h, 0);
  set_cod(s, "Cblk", w, 1);
}

// These texts are the beginnings of messages, so whatever follows them is left unchecked. The
// three layer texts, the two marker texts and kResLengths are warnings and are searched for
// anywhere; the others are errors and must directly follow the lead-in.
const char kLayers1[] = "Profile violation detected.  The Digital Cinema profiles CINEMA2K and CINEMA4K and the BROADCAST and IMF profiles do not strictly allow the use of multiple quality layers";
const char kLayers2[] = "Profile violation detected.  The Scalable Digital Cinema profiles CINEMA2S and CINEMA4S expect exactly two (2) quality layers";
const char kLayers5[] = "Profile violation detected.  The Scalable Digital Cinema \"long term storage\" profile CINEMASS expects at most 5 quality layers";
const char kNeedSop[] = "Profile violation detected.  The \"long term storage\" cinema profile requires EPH markers and SOP marker segments";
const char kNoSop[] = "Profile violation detected.  Neither EPH markers nor SOP marker segments may be used";
const char kBlk32[] = "Profile violation detected.  The Digital Cinema profiles CINEMA2K, CINEMA4K, CINEMA2S and the IMF profiles require a code-block size of exactly 32x32.  You have specified something different.";
const char kBlk64[] = "Profile violation detected.  The \"long term storage\" cinema profile CINEMASS requires code-block dimensions to be no larger than 64 in each direction.";
const char kBlkBroadcast[] = "Profile violation detected.  The BROADCAST profiles require horizontal code-block sizes of 32, 64 or 128 and vertical code-block sizes of 32 or 64.";
const char kModesSS[] = "Profile violation detected.  Requested block coding mode is incompatible with the use of the \"long term storage\" digital cinema profile.";
const char kModes[] = "Profile violation detected.  Requested block coding mode is incompatible with the use of Digital Cinema profiles CINEMA2K, CINEMA4K, CINEMA2S or CINEMA4S and is also incompatible with all BROADCAST and IMF profiles.";
const char kPrecSS[] = "Profile violation detected.  Requested precinct dimensions are incompatible with the \"long term storage\" cinema profile CINEMASS.";
const char kPrec[] = "Profile violation detected.  Requested precinct dimensions are incompatible with the use of Digital Cinema profiles CINEMA2K, CINEMA4K, CINEMA2S, CINEMA4S or a BROADCAST or IMF profile.  All precincts need to be of size 256x256 except the lowest resolution level which needs 128x128";
const char kResLengths[] = "Profile violation may occur without noticing, since you have requested Digital Cinema profile CINEMA2K, CINEMA4K, CINEMA2S or CINEMA4S, without providing a `Creslengths' attribute.";
const char kLevels[] = "Profile violation detected.  The Digital Cinema, BROADCAST and IMF profiles impose strict limits on the number of DWT decomposition levels.";
const char kOrder[] = "Profile violation detected.  Digital Cinema, BROADCAST and IMF profiles require the CPRL packet progression order.";
const char kRevFlag[] = "Profile violation detected.  The reversibility of the selected wavelet transform is incompatible with the reversibility indicated via an `Sbroadcast' or `Simf' attribute.";
const char kIrrev[] = "Profile violation detected.  Digital Cinema profiles CINEMA2K, CINEMA4K, CINEMA2S and CINEMA4S, must use the irreversible processing path, with the 9/7 DWT.";

TEST(CodGeneration, ProfileRules) {
  // Makes a setup function for a level count. The count is captured by value because the returned
  // function runs long after this call has ended.
  auto levels = [](int n) { return [n](gen_set& s) { set_cod(s, "Clevels", n); }; };
  const profile_case cases[] = {
      // Quality layers (warnings).
      {"2k two layers", 4, [](gen_set& s) { set_cod(s, "Clayers", 2); }, nullptr, kLayers1},
      {"broadcast three layers", 6, [](gen_set& s) { set_cod(s, "Clayers", 3); }, nullptr, kLayers1},
      {"imf two layers", 10, [](gen_set& s) { set_cod(s, "Clayers", 2); }, nullptr, kLayers1},
      {"2s one layer", 7, [](gen_set& s) { set_cod(s, "Clayers", 1); }, nullptr, kLayers2},
      {"4s three layers", 8, [](gen_set& s) { set_cod(s, "Clayers", 3); }, nullptr, kLayers2},
      {"ss six layers", 9, [](gen_set& s) { set_cod(s, "Clayers", 6); }, nullptr, kLayers5},
      {"ss five layers", 9, [](gen_set& s) { set_cod(s, "Clayers", 5); }, nullptr, nullptr},
      // SOP and EPH (warnings).
      {"ss without sop", 9, [](gen_set& s) { s.cod()->set_bool("Cuse_sop", 0, 0, false); }, nullptr, kNeedSop},
      {"ss without eph", 9, [](gen_set& s) { s.cod()->set_bool("Cuse_eph", 0, 0, false); }, nullptr, kNeedSop},
      {"4k with eph", 5, [](gen_set& s) { s.cod()->set_bool("Cuse_eph", 0, 0, true); }, nullptr, kNoSop},
      {"2s with sop", 7, [](gen_set& s) { s.cod()->set_bool("Cuse_sop", 0, 0, true); }, nullptr, kNoSop},
      {"broadcast with sop", 6, [](gen_set& s) { s.cod()->set_bool("Cuse_sop", 0, 0, true); }, nullptr, nullptr},
      // Code-block sizes.
      {"2k 64x64 blocks", 4, [](gen_set& s) { set_blk(s, 64, 64); }, kBlk32, nullptr},
      {"4s 32x64 blocks", 8, [](gen_set& s) { set_blk(s, 32, 64); }, kBlk32, nullptr},
      {"imf 64x32 blocks", 10, [](gen_set& s) { set_blk(s, 64, 32); }, kBlk32, nullptr},
      {"ss 32x128 blocks", 9, [](gen_set& s) { set_blk(s, 32, 128); }, kBlk64, nullptr},
      {"ss 16x64 blocks", 9, [](gen_set& s) { set_blk(s, 16, 64); }, nullptr, nullptr},
      {"broadcast 32x128 blocks", 6, [](gen_set& s) { set_blk(s, 32, 128); }, nullptr, nullptr},
      {"broadcast 64x16 blocks", 6, [](gen_set& s) { set_blk(s, 64, 16); }, kBlkBroadcast, nullptr},
      {"broadcast 128x32 blocks", 6, [](gen_set& s) { set_blk(s, 128, 32); }, kBlkBroadcast, nullptr},
      {"broadcast 16x64 blocks", 6, [](gen_set& s) { set_blk(s, 16, 64); }, kBlkBroadcast, nullptr},
      // Block coding modes.
      {"ss reset", 9, [](gen_set& s) { set_cod(s, "Cmodes", Cmodes_RESET); }, kModesSS, nullptr},
      {"ss causal", 9, [](gen_set& s) { set_cod(s, "Cmodes", Cmodes_CAUSAL); }, kModesSS, nullptr},
      {"ss bypass and segmark", 9,
       [](gen_set& s) { set_cod(s, "Cmodes", Cmodes_BYPASS | Cmodes_SEGMARK | Cmodes_ERTERM); },
       nullptr, nullptr},
      {"2k bypass", 4, [](gen_set& s) { set_cod(s, "Cmodes", Cmodes_BYPASS); }, kModes, nullptr},
      {"imf segmark", 10, [](gen_set& s) { set_cod(s, "Cmodes", Cmodes_SEGMARK); }, kModes, nullptr},
      // Precincts.
      {"2k 128 precincts", 4,
       [](gen_set& s) {
         // The single record stands for every resolution, so all of them get 128x128, where only
         // the lowest may have that size.
         set_cod(s, "Cprecincts", 128, 0);
         set_cod(s, "Cprecincts", 128, 1);
       },
       kPrec, nullptr},
      {"broadcast 256 down to the lowest", 6,
       [](gen_set& s) {
         // 256 is right for the upper resolutions, but being repeated it also reaches the lowest
         // one, which must have 128.
         set_cod(s, "Cprecincts", 256, 0);
         set_cod(s, "Cprecincts", 256, 1);
       },
       kPrec, nullptr},
      {"ss precincts smaller than blocks", 9,
       [](gen_set& s) {
         // This profile compares precincts with the code-block size, by default 64 here: 32 is too
         // small, and 64 in the next case is just enough.
         set_cod(s, "Cprecincts", 32, 0);
         set_cod(s, "Cprecincts", 32, 1);
       },
       kPrecSS, nullptr},
      {"ss precincts as large as blocks", 9,
       [](gen_set& s) {
         set_cod(s, "Cprecincts", 64, 0);
         set_cod(s, "Cprecincts", 64, 1);
       },
       nullptr, nullptr},
      // Levels.
      {"2k 6 levels", 4, levels(6), kLevels, nullptr},
      {"2k 0 levels", 4, levels(0), nullptr, nullptr},
      {"2s 6 levels", 7, levels(6), kLevels, nullptr},
      {"4k 0 levels", 5, levels(0), kLevels, nullptr},
      {"4k 7 levels", 5, levels(7), kLevels, nullptr},
      {"4s 1 level", 8, levels(1), nullptr, nullptr},
      {"broadcast 0 levels", 6, levels(0), kLevels, nullptr},
      {"broadcast 6 levels", 6, levels(6), kLevels, nullptr},
      {"broadcast 1 level", 6, levels(1), nullptr, nullptr},
      {"ss 5 levels on 4096 wide", 9, levels(5), kLevels, nullptr},
      {"ss 32 levels", 9, levels(32), nullptr, nullptr},
      {"imf 2k 5 levels", 10, levels(5), nullptr, nullptr},
      {"imf 2k 6 levels", 10, levels(6), kLevels, nullptr},
      {"imf 0 levels", 10, levels(0), kLevels, nullptr},
      // Progression order and reversibility.
      {"2k LRCP", 4, [](gen_set& s) { set_cod(s, "Corder", 0); }, kOrder, nullptr},
      {"ss RPCL", 9, [](gen_set& s) { set_cod(s, "Corder", 2); }, kOrder, nullptr},
      {"broadcast reversible flag, irreversible kernel", 6,
       [](gen_set& s) {
         // The kernel has to be given explicitly to reach the rule. With the flag alone the
         // default would follow it and choose the 5/3 kernel, as the accepted case "imf reversible
         // flag" shows.
         s.siz->set_int("Sbroadcast", 0, 2, 1);
         set_cod(s, "Ckernels", Ckernels_W9X7);
       },
       kRevFlag, nullptr},
      {"imf irreversible flag, reversible path", 10,
       [](gen_set& s) { s.cod()->set_bool("Creversible", 0, 0, true); }, kRevFlag, nullptr},
      {"imf reversible flag", 10, [](gen_set& s) { s.siz->set_int("Simf", 0, 2, 1); }, nullptr, nullptr},
      {"2k reversible", 4, [](gen_set& s) { s.cod()->set_bool("Creversible", 0, 0, true); }, kIrrev, nullptr},
      {"ss reversible", 9, [](gen_set& s) { s.cod()->set_bool("Creversible", 0, 0, true); }, nullptr, nullptr},
      // The first rule broken is the one reported.
      {"blocks before order", 4,
       [](gen_set& s) {
         // Breaks the block rule and the order rule at once. Since only one error is reported, the
         // expected text fixes the sequence of the checks.
         set_blk(s, 64, 64);
         set_cod(s, "Corder", 0);
       },
       kBlk32, nullptr},
      {"levels before order", 10,
       [](gen_set& s) {
         set_cod(s, "Clevels", 9);
         set_cod(s, "Corder", 0);
       },
       kLevels, nullptr},
      // No rules outside the profiles.
      {"part 2 anything", 3,
       [](gen_set& s) {
         // Settings that bring an error or a warning under the cinema profiles, gathered in one
         // case to show that profile 3 applies none of those rules.
         set_blk(s, 64, 64);
         set_cod(s, "Corder", 0);
         set_cod(s, "Clayers", 9);
         set_cod(s, "Cmodes", Cmodes_RESET);
       },
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gen_set s(profile_image(c.profile));
    profile_basics(s, c.profile);
    // Runs after the basics so that its values win.
    c.setup(s);
    const outcome o = run([&] { s.finalize_cod(); });
    if (c.error == nullptr)
      EXPECT_EQ(o.error, "<none>");
    else
      EXPECT_EQ(o.error.rfind(kErr + c.error, 0), 0u) << o.error;
    if (c.warning == nullptr)
      EXPECT_EQ(o.warnings, "");
    else
      EXPECT_NE(o.warnings.find(c.warning), std::string::npos) << o.warnings;
  }
}

TEST(CodGeneration, ResLengthsWarningOnlyForCinemaCod) {
  for (int profile : {4, 5, 7, 8}) {
    SCOPED_TRACE(profile);
    image_desc d = profile_image(profile);
    gen_set u(d);
    // Repeats the level and layer settings of profile_basics() but leaves out `Creslengths', so
    // the warning about it is the only one due.
    u.cod()->set_int("Clevels", 0, 0, (profile == 5 || profile == 8) ? 6 : 5);
    if (profile >= 7) u.cod()->set_int("Clayers", 0, 0, 2);
    u.cod(-1, 1);  // a COC: warned once, by the COD only
    const outcome o = run([&] { u.finalize_cod(); });
    EXPECT_EQ(o.error, "<none>");
    const std::string full =
        "Ruvello Core Warning:\n" + std::string(kResLengths);
    EXPECT_EQ(o.warnings.rfind(full, 0), 0u) << o.warnings;
    // The search starts behind the first occurrence, so it finds a second warning if the component
    // object had issued one.
    EXPECT_EQ(o.warnings.find(kResLengths, full.size()), std::string::npos);
    EXPECT_NE(o.warnings.find("\"Creslenths:Cn=1302083,1041666\""), std::string::npos);
  }
  for (int profile : {6, 9, 10}) {
    SCOPED_TRACE(profile);
    gen_set s(profile_image(profile));
    profile_basics(s, profile);
    EXPECT_EQ(run([&] { s.finalize_cod(); }).warnings, "");
  }
}

TEST(CodGeneration, ImfLevelLimits) {
  // Doubling the image size adds one level: 2048x1556 allows 5, 4096x3112 allows 6 and 8192x6224
  // allows 7. One sample more in either direction, as in 2049x1556 or 2048x1557, moves to the next
  // class. For reversible tiled images the tile size takes over, giving 4, 5 and 6 levels for
  // tiles of 1024, 2048 and 4096.
  struct imf_case {
    int width, height, tile_w, tile_h;
    bool reversible;
    int max_levels;
  } cases[] = {
      {2048, 1556, 0, 0, false, 5},
      {2049, 1556, 0, 0, false, 6},
      {2048, 1557, 0, 0, false, 6},
      {4096, 3112, 0, 0, false, 6},
      {4097, 3112, 0, 0, false, 7},
      {8192, 6224, 0, 0, false, 7},
      // Reversible and tiled: the tiles bound the levels, down to 4.
      {4096, 3112, 2048, 2048, true, 5},
      {8192, 6224, 4096, 4096, true, 6},
      {2048, 1556, 1024, 1024, true, 4},
      {8192, 6224, 1024, 1024, true, 4},
      // A single tile covering the image sets no bound.
      {4096, 3112, 4096, 3112, true, 6},
  };
  for (const auto& c : cases) {
    // Every count up to the limit must pass and every count above it must fail, so a limit that is
    // off by one in either direction is noticed.
    for (int levels = 1; levels <= 8; levels++) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                   " tiles " + std::to_string(c.tile_w) + " levels " +
                   std::to_string(levels));
      image_desc d = profile_image(10);
      d.width = c.width;
      d.height = c.height;
      d.tile_w = c.tile_w;
      d.tile_h = c.tile_h;
      // A new set for each count, because completing the COD object stores derived values in it
      // that would be taken as given the next time.
      gen_set s(d);
      profile_basics(s, 10);
      // The kernel is not given and so follows this flag; the reversibility rule is satisfied and
      // only the level rule can object.
      s.siz->set_int("Simf", 0, 2, c.reversible ? 1 : 0);
      set_cod(s, "Clevels", levels);
      const std::string e = run([&] { s.finalize_cod(); }).error;
      if (levels <= c.max_levels)
        EXPECT_EQ(e, "<none>");
      else
        EXPECT_EQ(e.rfind(kErr + kLevels, 0), 0u) << e;
    }
  }
}

TEST(CodGeneration, LongTermStorageMinimumLevels) {
  // The cases fit the rule that the width shifted right by the level count must not exceed 64.
  // 4096 >> 6 is 64; 4097 >> 6 is also 64, so the remainder is dropped; 4160 >> 6 is 65 and needs
  // a seventh level; 65 needs one level and 64 none.
  struct ss_case {
    int width, height, min_levels;
  } cases[] = {{4096, 2048, 6}, {4097, 64, 6}, {4160, 64, 7}, {64, 64, 0}, {65, 10, 1},
               {16384, 8640, 8}};
  for (const auto& c : cases) {
    for (int levels = 0; levels <= 9; levels++) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                   " levels " + std::to_string(levels));
      image_desc d = profile_image(9);
      d.width = c.width;
      d.height = c.height;
      gen_set s(d);
      profile_basics(s, 9);
      set_cod(s, "Clevels", levels);
      // Precincts bigger than the blocks at every level.
      set_cod(s, "Cprecincts", 256, 0);
      set_cod(s, "Cprecincts", 256, 1);
      const std::string e = run([&] { s.finalize_cod(); }).error;
      if (levels >= c.min_levels)
        EXPECT_EQ(e, "<none>");
      else
        EXPECT_EQ(e.rfind(kErr + kLevels, 0), 0u) << e;
    }
  }
}

// ---------------------------------------------------------------------------
// Transformed copies

TEST(CodCopy, TransposedDecompositionWords) {
  // Transposing exchanges H and V everywhere and swaps the first two subbands of a "B" split.
  // Within a five-letter code the third and fourth letters change places as well: "BHVB-" becomes
  // "BVHB-" by exchanging letters and "BVBH-" by swapping the middle pair.
  const struct {
    const char* from;
    const char* to;
  } cases[] = {
      {"B(-:-:-)", "B(-:-:-)"},
      {"H(-)", "V(-)"},
      {"V(H--)", "H(V--)"},
      {"B(H--:-:-)", "B(-:V--:-)"},
      {"B(H--:V--:-)", "B(H--:V--:-)"},
      {"B(-:-:BH-V-)", "B(-:-:BVH--)"},
      {"B(BHVB-:-:-)", "B(-:BVBH-:-)"},
      {"B(B----:B----:B----)", "B(B----:B----:B----)"},
      {"H(BH-V-)", "V(BVH--)"},
      {"-()", "-()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const int t = cod_params::transpose_decomp(word(c.from));
    EXPECT_EQ(text_of(t), c.to);
    // Transposing twice must give back the very same word, not just the same text.
    EXPECT_EQ(cod_params::transpose_decomp(t), word(c.from));
  }
}

// A source COD object with every attribute the copy carries.
void fill_source(rvu_params* src) {
  src->set_bool("Cycc", 0, 0, true);
  src->set_int("Cmct", 0, 0, 0);
  src->set_int("Clayers", 0, 0, 3);
  src->set_bool("Cuse_sop", 0, 0, true);
  src->set_bool("Cuse_eph", 0, 0, false);
  src->set_int("Corder", 0, 0, 2);
  src->set_bool("Calign_blk_last", 0, 0, true);
  src->set_bool("Calign_blk_last", 0, 1, false);
  src->set_int("Clevels", 0, 0, 5);
  src->set_int("Cdfs", 0, 0, 0);
  // Three records for five levels, with the last standing for levels 2 to 4. The first two are not
  // symmetric, so a transposition that was left out or done twice shows up.
  set_decomp(src, {"B(H--:-:-)", "V(H--)", "B(-:-:-)"});
  src->set_bool("Creversible", 0, 0, true);
  src->set_int("Ckernels", 0, 0, Ckernels_W5X3);
  src->set_int("Catk", 0, 0, 0);
  src->set_bool("Cuse_precincts", 0, 0, true);
  src->set_int("Cblk", 0, 0, 32);
  src->set_int("Cblk", 0, 1, 64);
  src->set_int("Cmodes", 0, 0, Cmodes_BYPASS | Cmodes_ERTERM);
  // Height and width differ in every record and each record halves the one before, so both a wrong
  // shift and a wrong field order change the values.
  const int prec[3][2] = {{256, 128}, {128, 64}, {64, 32}};
  for (int r = 0; r < 3; r++)
    for (int f = 0; f < 2; f++) src->set_int("Cprecincts", r, f, prec[r][f]);
  // The weights here and below are exact in binary floating point, which lets the copies be
  // compared for equality.
  src->set_float("Cweight", 0, 0, 2.0);
  src->set_float("Clev_weights", 0, 0, 1.5);
  src->set_float("Clev_weights", 1, 0, 0.5);
  for (int r = 0; r < 3; r++) src->set_float("Cband_weights", r, 0, 0.25 * (r + 1));
  src->set_float("Cvis", 0, 0, 0.125);
  // Stores 1000, 0 and 3000. The zero is a real record, and the copy has to carry it over instead
  // of stopping there.
  for (int r = 0; r < 3; r++) src->set_int("Creslengths", r, 0, r == 1 ? 0 : 1000 * (r + 1));
  src->set_int("Cagglengths", 0, 0, 1);
  src->set_int("Cagglengths", 1, 0, 2);
}

TEST(CodCopy, DiscardSkipAndTranspose) {
  image_desc d;
  gen_set from(d), to(d);
  fill_source(from.cod());
  // The arguments after the source are the skipped components, the discarded levels, and then
  // transpose, vertical flip and horizontal flip.
  to.cod()->copy_transformed(from.cod(), 1, 1, true, false, false);
  rvu_params* t = to.cod();
  EXPECT_EQ(own(t, "Cycc"), 0);  // components were skipped
  EXPECT_EQ(own(t, "Clayers"), 3);
  EXPECT_EQ(own(t, "Cuse_sop"), 1);
  EXPECT_EQ(own(t, "Cuse_eph"), 0);
  EXPECT_EQ(own(t, "Corder"), 2);
  EXPECT_EQ(own(t, "Cmct"), 0);
  EXPECT_EQ(own(t, "Clevels"), 4);
  EXPECT_EQ(own(t, "Cdfs"), 0);
  ASSERT_EQ(t->num_records("Cdecomp"), 2);
  // Record 0 of the source belongs to the discarded level. Record 1, "V(H--)", moves to the front
  // and is transposed to "H(V--)".
  EXPECT_EQ(text_of(own(t, "Cdecomp", 0)), "H(V--)");
  EXPECT_EQ(text_of(own(t, "Cdecomp", 1)), "B(-:-:-)");
  EXPECT_EQ(own(t, "Creversible"), 1);
  EXPECT_EQ(own(t, "Ckernels"), Ckernels_W5X3);
  EXPECT_EQ(own(t, "Catk"), 0);
  EXPECT_EQ(own(t, "Cuse_precincts"), 1);
  EXPECT_EQ(own(t, "Cblk", 0, 0), 64);
  EXPECT_EQ(own(t, "Cblk", 0, 1), 32);
  EXPECT_EQ(own(t, "Cmodes"), Cmodes_BYPASS | Cmodes_ERTERM);
  // Precinct records shift by the discarded level and are transposed.
  ASSERT_EQ(t->num_records("Cprecincts"), 2);
  EXPECT_EQ(own(t, "Cprecincts", 0, 0), 64);
  EXPECT_EQ(own(t, "Cprecincts", 0, 1), 128);
  EXPECT_EQ(own(t, "Cprecincts", 1, 0), 32);
  EXPECT_EQ(own(t, "Cprecincts", 1, 1), 64);
  // Rate-control values travel unshifted.
  float f = 0;
  ASSERT_TRUE(t->get_float("Cweight", 0, 0, f, false));
  EXPECT_EQ(f, 2.0f);
  EXPECT_EQ(t->num_records("Clev_weights"), 2);
  ASSERT_TRUE(t->get_float("Clev_weights", 1, 0, f, false));
  EXPECT_EQ(f, 0.5f);
  EXPECT_EQ(t->num_records("Cband_weights"), 3);
  ASSERT_TRUE(t->get_float("Cband_weights", 2, 0, f, false));
  EXPECT_EQ(f, 0.75f);
  ASSERT_TRUE(t->get_float("Cvis", 0, 0, f, false));
  EXPECT_EQ(f, 0.125f);
  EXPECT_EQ(t->num_records("Creslengths"), 3);
  EXPECT_EQ(own(t, "Creslengths", 1), 0);
  EXPECT_EQ(own(t, "Creslengths", 2), 3000);
  EXPECT_EQ(t->num_records("Cagglengths"), 2);
  EXPECT_EQ(own(t, "Cagglengths", 1), 2);

  // Without skipping or transposing the values come across unchanged.
  gen_set plain(d);
  // With nothing skipped the colour transform survives, which shows that the 0 above came from the
  // skipped component and not from the copying itself.
  plain.cod()->copy_transformed(from.cod(), 0, 0, false, false, false);
  EXPECT_EQ(own(plain.cod(), "Cycc"), 1);
  EXPECT_EQ(own(plain.cod(), "Clevels"), 5);
  EXPECT_EQ(plain.cod()->num_records("Cdecomp"), 3);
  EXPECT_EQ(text_of(own(plain.cod(), "Cdecomp", 0)), "B(H--:-:-)");
  EXPECT_EQ(own(plain.cod(), "Cblk", 0, 0), 32);
  EXPECT_EQ(plain.cod()->num_records("Cprecincts"), 3);
  EXPECT_EQ(own(plain.cod(), "Cprecincts", 0, 0), 256);
}

TEST(CodCopy, DiscardingBeyondTheRecords) {
  image_desc d;
  gen_set from(d);
  fill_source(from.cod());
  // Three decomposition records and three precinct records, four levels
  // discarded: the last records stand for the rest.
  gen_set to(d);
  // The first remaining level is number 4, but the source has records 0 to 2 only. Record 2 is
  // used for both attributes: "B(-:-:-)" and the precinct size 64x32.
  to.cod()->copy_transformed(from.cod(), 0, 4, false, false, false);
  EXPECT_EQ(own(to.cod(), "Clevels"), 1);
  ASSERT_EQ(to.cod()->num_records("Cdecomp"), 1);
  EXPECT_EQ(text_of(own(to.cod(), "Cdecomp", 0)), "B(-:-:-)");
  ASSERT_EQ(to.cod()->num_records("Cprecincts"), 1);
  EXPECT_EQ(own(to.cod(), "Cprecincts", 0, 0), 64);
  EXPECT_EQ(own(to.cod(), "Cprecincts", 0, 1), 32);
  // Exactly as many levels as the source has.
  gen_set all(d);
  // Discarding all five levels is legal and leaves 0 levels; a splitting record is still written.
  all.cod()->copy_transformed(from.cod(), 0, 5, true, false, false);
  EXPECT_EQ(own(all.cod(), "Clevels"), 0);
  EXPECT_EQ(text_of(own(all.cod(), "Cdecomp", 0)), "B(-:-:-)");
  // One more is an error.
  gen_set over(d);
  EXPECT_EQ(run([&] { over.cod()->copy_transformed(from.cod(), 0, 6, false, false, false); })
                .error,
            kErr + "Attempting to discard too many resolution levels!  Cannot "
                   "discard more resolution levels than there are DWT levels.");
}

TEST(CodCopy, AlignmentUnderTransposeAndFlips) {
  // A flip inverts the flag of its own direction and a transposition exchanges the two flags. With
  // all three, (1, 0) is exchanged to (0, 1) and then inverted to (1, 0). Flipping first gives the
  // same pair, so that row does not fix the order of the steps.
  struct align_case {
    bool src_v, src_h, transpose, vflip, hflip;
    int want_v, want_h;
  } cases[] = {
      {true, false, false, false, false, 1, 0},
      {true, false, true, false, false, 0, 1},
      {true, false, false, true, false, 0, 0},
      {true, false, false, false, true, 1, 1},
      {true, false, true, true, true, 1, 0},
      {false, false, false, true, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.transpose) + std::to_string(c.vflip) +
                 std::to_string(c.hflip));
    image_desc d;
    gen_set from(d), to(d);
    from.cod()->set_bool("Calign_blk_last", 0, 0, c.src_v);
    from.cod()->set_bool("Calign_blk_last", 0, 1, c.src_h);
    to.cod()->copy_transformed(from.cod(), 0, 0, c.transpose, c.vflip, c.hflip);
    EXPECT_EQ(own(to.cod(), "Calign_blk_last", 0, 0), c.want_v);
    EXPECT_EQ(own(to.cod(), "Calign_blk_last", 0, 1), c.want_h);
  }
}

TEST(CodCopy, ComponentObjectsAndInheritedValues) {
  image_desc d;
  gen_set from(d), to(d);
  fill_source(from.cod());
  // This object holds a level count and a block size of its own; everything else that it can
  // answer comes from the main header object filled above.
  rvu_params* src = from.cod(-1, 1);
  src->set_int("Clevels", 0, 0, 3);
  src->set_int("Cblk", 0, 0, 16);
  src->set_int("Cblk", 0, 1, 64);
  rvu_params* dst = to.cod(-1, 1);
  // Component-neutral attributes are not copied into a component object;
  // values the source only inherits are not copied either.
  ASSERT_EQ(run([&] { dst->copy_transformed(src, 0, 2, true, true, true); }).error,
            "<none>");
  // 3 - 2 = 1 level, and the 16x64 blocks become 64x16 below. The -999 results further down show
  // that the destination object itself received nothing else.
  EXPECT_EQ(own(dst, "Clevels"), 1);
  EXPECT_EQ(own(dst, "Cblk", 0, 0), 64);
  EXPECT_EQ(own(dst, "Cblk", 0, 1), 16);
  EXPECT_EQ(own(dst, "Clayers"), -999);
  EXPECT_EQ(own(dst, "Cycc"), -999);
  EXPECT_EQ(own(dst, "Creversible"), -999);
  EXPECT_EQ(dst->num_records("Cdecomp"), 0);
  EXPECT_EQ(dst->num_records("Cprecincts"), 0);
}

// ---------------------------------------------------------------------------
// Written segments read back

// A reading set for the same image, fed with written segments.
struct read_set {
  explicit read_set(const image_desc& d) {
    // The SIZ object is left empty: its values arrive with the SIZ segment of the main header,
    // which therefore has to be taken before anything is completed.
    siz.reset(new siz_params);
    (new cod_params)->link(siz.get(), -1, -1, d.tiles, d.comps);
    (new dfs_params)->link(siz.get(), -1, -1, 0, 0);
    (new ads_params)->link(siz.get(), -1, -1, d.tiles, 0);
  }
  // Offers each segment of the listed kinds to the parameter set and expects some object to accept
  // it; other kinds are passed over. A `tile' of -1 stands for the main header.
  void take(const bytes& data, int tile) {
    for (const auto& seg : split_segments(data)) {
      if (seg.code != RVU_SIZ && seg.code != RVU_COD && seg.code != RVU_COC &&
          seg.code != RVU_DFS && seg.code != RVU_ADS)
        continue;
      EXPECT_TRUE(siz->take_marker_segment(seg.code, int(seg.body.size()),
                                           seg.body.data(), tile, 0))
          << std::hex << seg.code;
    }
  }
  std::unique_ptr<siz_params> siz;
};

// Attributes with a single value in record 0. `Cdfs' and `Cads' are left to the tests themselves,
// while the splits they lead to are compared level by level below.
const char* const kCodAttrs[] = {
    "Cycc",   "Cmct",    "Clayers",     "Cuse_sop", "Cuse_eph", "Corder",
    "Clevels", "Creversible", "Ckernels", "Catk",     "Cmodes",   "Cuse_precincts"};

// The values a segment carries, compared between the generating and the
// reading set (both with inheritance).
void expect_same_coding(rvu_params* a, rvu_params* b) {
  // A fatal check only leaves this helper and not the calling test, so the caller goes on to its
  // next object.
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (const char* n : kCodAttrs) EXPECT_EQ(get(a, n), get(b, n)) << n;
  for (int f = 0; f < 2; f++) {
    EXPECT_EQ(get(a, "Cblk", 0, f), get(b, "Cblk", 0, f));
    EXPECT_EQ(get(a, "Calign_blk_last", 0, f), get(b, "Calign_blk_last", 0, f));
  }
  const int levels = get(a, "Clevels");
  // Goes through all levels instead of the stored records, because the two sides may hold
  // different numbers of records for the same structure.
  for (int r = 0; r < levels; r++)
    EXPECT_EQ(text_of(get(a, "Cdecomp", r)), text_of(get(b, "Cdecomp", r))) << r;
  // Without precincts in use there need not be any records to compare. Otherwise there is one size
  // per resolution, hence the inclusive upper bound.
  if (get(a, "Cuse_precincts") == 1) {
    for (int r = 0; r <= levels; r++)
      for (int f = 0; f < 2; f++)
        EXPECT_EQ(get(a, "Cprecincts", r, f), get(b, "Cprecincts", r, f)) << r;
  }
}

TEST(CodRoundTrip, MainHeaderSegments) {
  image_desc d;
  d.comps = 3;
  d.tiles = 2;
  gen_set s(d);
  rvu_params* cod = s.cod();
  cod->set_int("Clayers", 0, 0, 7);
  cod->set_bool("Cuse_eph", 0, 0, true);
  cod->set_int("Corder", 0, 0, 3);
  cod->set_bool("Calign_blk_last", 0, 1, true);
  cod->set_int("Cmodes", 0, 0, Cmodes_BYPASS | Cmodes_BYPASS_E2 | Cmodes_RESTART);
  // Records 0 and 1 only; the 64x64 of record 1 stands for the remaining resolutions, and the
  // reading side has to arrive at the same sizes.
  cod->set_int("Cprecincts", 0, 0, 128);
  cod->set_int("Cprecincts", 0, 1, 256);
  cod->set_int("Cprecincts", 1, 0, 64);
  cod->set_int("Cprecincts", 1, 1, 64);
  // Component 1: reversible, other levels and blocks, DFS-coded levels.
  rvu_params* c1 = s.cod(-1, 1);
  c1->set_bool("Creversible", 0, 0, true);
  c1->set_int("Cblk", 0, 0, 16);
  c1->set_int("Cblk", 0, 1, 128);
  // Component 2 uses downsampling styles of its own.
  set_decomp(s.cod(-1, 2), {"H(-)", "V(-)", "B(-:-:-)"});
  ASSERT_EQ(run([&] { s.siz->finalize_all(-1, false); }).error, "<none>");
  EXPECT_EQ(get(cod, "Cycc"), 0);  // component 1 is reversible
  EXPECT_EQ(get(s.cod(-1, 2), "Cdfs"), 1);

  vector_output out;
  // Writing comes after completing, since the segments need the derived values, such as the kernel
  // and the DFS index, that were not set by hand.
  ASSERT_EQ(run([&] { s.siz->write_marker_segments(&out, -1, 0); }).error, "<none>");
  const bytes data = out.take();
  read_set r(d);
  r.take(data, -1);
  // The set that reads passes true here, where the set that generates passes false. The values now
  // come from segments and are not to be chosen as defaults.
  ASSERT_EQ(run([&] { r.siz->finalize_all(-1, true); }).error, "<none>");
  rvu_params* rc = r.siz->find_cluster("COD");
  {
    SCOPED_TRACE("COD");
    expect_same_coding(cod, rc);
  }
  for (int c = 0; c < 3; c++) {
    SCOPED_TRACE(c);
    expect_same_coding(s.cod()->locate(-1, c, 0), rc->locate(-1, c, 0));
  }
  EXPECT_EQ(get(rc->locate(-1, 2, 0), "Cdfs"), 1);
  EXPECT_NE(rc->locate_exact(-1, 1, 0), nullptr);
}

TEST(CodRoundTrip, TileWithArbitraryDecomposition) {
  image_desc d;
  d.comps = 2;
  d.tiles = 2;
  gen_set s(d);
  // The tile head and component 1 have different structures, which makes two ADS instances and so
  // two ADS segments in the tile header.
  set_decomp(s.cod(1, -1), {"B(H--:V--:B----)", "B(B----:B----:B----)"});
  set_decomp(s.cod(1, 1), {"B(-:-:BBBBB)", "B(-:-:-)"});
  ASSERT_EQ(run([&] {
              s.siz->finalize_all(-1, false);
              s.siz->finalize_all(1, false);
            }).error,
            "<none>");
  // The main header and the tile header are kept in separate outputs because take() must be told
  // for each which tile it belongs to.
  vector_output main_out, tile_out;
  ASSERT_EQ(run([&] {
              s.siz->write_marker_segments(&main_out, -1, 0);
              s.siz->write_marker_segments(&tile_out, 1, 0);
            }).error,
            "<none>");
  const bytes tile_data = tile_out.take();
  int ads_segments = 0;
  for (const auto& seg : split_segments(tile_data))
    if (seg.code == RVU_ADS) ads_segments++;
  EXPECT_EQ(ads_segments, 2);
  read_set r(d);
  r.take(main_out.take(), -1);
  r.take(tile_data, 1);
  ASSERT_EQ(run([&] {
              // Same order as on the writing side: the main header first, then the tile that
              // inherits from it.
              r.siz->finalize_all(-1, true);
              r.siz->finalize_all(1, true);
            }).error,
            "<none>");
  rvu_params* rc = r.siz->find_cluster("COD");
  for (int c = -1; c < 2; c++) {
    SCOPED_TRACE(c);
    expect_same_coding(s.cod()->locate(1, c, 0), rc->locate(1, c, 0));
    // Component -1 is the tile head. It and component 0, which has no structure of its own, use
    // instance 1; component 1 uses instance 2.
    EXPECT_EQ(get(rc->locate(1, c, 0), "Cads"), c == 1 ? 2 : 1);
  }
}

}  // namespace

namespace {

// The image-size rules run first and choose the profile's level count; the
// coding style then completes a legal header.
TEST(CodRoundTrip, ProfileStreamsThroughTheWholeSet) {
  // The `levels', `blk' and `rev' columns are results, not inputs. The test sets only the image
  // and, for profiles 6 and 10, the profile's flags, without the help of profile_basics().
  struct stream_case {
    int profile;
    int levels, blk, rev;
    bool reslengths_warning;
  } cases[] = {{4, 5, 32, 0, true},  {5, 6, 32, 0, true},  {6, 5, 64, 1, false},
               {9, 6, 64, 0, false}, {10, 5, 32, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    image_desc d = profile_image(c.profile);
    gen_set s(d);
    // Stores 6, 0, 1, so the reversible flag in field 2 is set. The next loop does the same for
    // profile 10 with 2, 0, 1, which is why both rows expect a reversible path.
    if (c.profile == 6)
      for (int f = 0; f < 3; f++) s.siz->set_int("Sbroadcast", 0, f, f == 0 ? 6 : f - 1);
    if (c.profile == 10)
      for (int f = 0; f < 3; f++) s.siz->set_int("Simf", 0, f, f == 0 ? 2 : f - 1);
    const outcome o = run([&] { s.siz->finalize_all(-1, false); });
    ASSERT_EQ(o.error, "<none>");
    // `Creslengths' is not given anywhere in this test, so the warning must appear for the cinema
    // profiles 4 and 5 and stay away for the others.
    EXPECT_EQ(o.warnings.find(kResLengths) != std::string::npos, c.reslengths_warning)
        << o.warnings;
    rvu_params* cod = s.cod();
    EXPECT_EQ(get(cod, "Clevels"), c.levels);
    EXPECT_EQ(get(cod, "Cblk", 0, 1), c.blk);
    EXPECT_EQ(get(cod, "Creversible"), c.rev);
    EXPECT_EQ(get(cod, "Corder"), 4);
    EXPECT_EQ(get(cod, "Cycc"), 1);
    // Record number `levels' is the lowest resolution, the one that gets 128 instead of 256.
    EXPECT_EQ(get(cod, "Cprecincts", c.levels, 0), 128);

    vector_output out;
    ASSERT_EQ(run([&] { s.siz->write_marker_segments(&out, -1, 0); }).error, "<none>");
    read_set r(d);
    r.take(out.take(), -1);
    ASSERT_EQ(run([&] { r.siz->finalize_all(-1, true); }).error, "<none>");
    expect_same_coding(cod, r.siz->find_cluster("COD"));
  }
}

}  // namespace
