// Quantization defaults for generation (guard bits, reversible ranges from
// BIBO gains, irreversible steps from energy gains, derived-step rules),
// copies into transformed code-streams, and the written QCD read back.
// Oracles: gains of cascaded filters computed here in double precision from
// published filter taps, and opj_dump on streams made by opj_compress.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/poc_params.h"
#include "core/jpeg2000/params/qcd_params.h"
#include "core/jpeg2000/params/rvu_atk_params.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/common/rvu_output.h"
#include "core/jpeg2000/params/siz_params.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/tools/j2k_header/header_test_support.h"

using namespace rvu_core;
using rv_test::vector_output;
using rv_test::engine_error_of;
using rv_test::scoped_collectors;
using bytes = std::vector<uint8_t>;
using rv_test::convolve;
using rv_test::filter;
using rv_test::sum_abs;
using rv_test::sum_sq;
using rv_test::upsample;
using j2k_test::run;

namespace {

const std::string kErr = "Ruvello Core Error:\n";
const std::string kWarn = "Ruvello Core Warning:\n";

// ---------------------------------------------------------------------------
// A parameter set for an image of the given component precisions (64 x 64,
// `tiles` tiles of 64 x 64 / tiles wide).  Without precisions the SIZ object
// stays empty.

struct qset {
  explicit qset(const std::vector<int>& precisions, int tiles = 1) {
    siz.reset(new siz_params);
    const int comps = precisions.empty() ? 1 : int(precisions.size());
    if (!precisions.empty()) {
      bytes b = {0, 0};
      const uint32_t tw = uint32_t(64 / tiles);
      for (uint32_t v : {64u, 64u, 0u, 0u, tw, 64u, 0u, 0u})
        for (int k = 3; k >= 0; k--) b.push_back(uint8_t(v >> (8 * k)));
      b.push_back(uint8_t(comps >> 8));
      b.push_back(uint8_t(comps));
      for (int p : precisions) {
        b.push_back(uint8_t(p - 1));
        b.push_back(1);
        b.push_back(1);
      }
      EXPECT_TRUE(siz->take_marker_segment(RVU_SIZ, int(b.size()), b.data(), -1, 0));
      siz->finalize(true);
    }
    (new cod_params)->link(siz.get(), -1, -1, tiles, comps);
    (new ads_params)->link(siz.get(), -1, -1, tiles, 0);
    (new qcd_params)->link(siz.get(), -1, -1, tiles, comps);
    (new rgn_params)->link(siz.get(), -1, -1, tiles, comps);
    (new atk_params)->link(siz.get(), -1, -1, tiles, 0);
  }
  rvu_params* cluster(const char* n) { return siz->find_cluster(n); }
  rvu_params* cod() { return cluster("COD"); }
  rvu_params* qcd() { return cluster("QCD"); }
  // Coding style of the COD object at (tile, comp), as COD finalisation
  // would leave it.
  void style(bool rev, int levels, int kernel, int tile = -1, int comp = -1,
             int catk = 0) {
    rvu_params* c = cod()->locate(tile, comp, 0, false);
    c->set_bool("Creversible", 0, 0, rev);
    c->set_int("Clevels", 0, 0, levels);
    c->set_int("Ckernels", 0, 0, kernel);
    c->set_int("Catk", 0, 0, catk);
  }
  std::unique_ptr<siz_params> siz;
};

int geti(rvu_params* p, const char* name, int rec = 0) {
  int v = -999;
  return p != nullptr && p->get_int(name, rec, 0, v) ? v : -999;
}
float getf(rvu_params* p, const char* name, int rec = 0) {
  float v = -999.0f;
  return p != nullptr && p->get_float(name, rec, 0, v) ? v : -999.0f;
}
std::vector<int> ranges_of(rvu_params* q) {
  std::vector<int> r;
  for (int i = 0; i < q->num_records("Qabs_ranges"); i++) r.push_back(geti(q, "Qabs_ranges", i));
  return r;
}
std::vector<float> steps_of(rvu_params* q) {
  std::vector<float> r;
  for (int i = 0; i < q->num_records("Qabs_steps"); i++) r.push_back(getf(q, "Qabs_steps", i));
  return r;
}

// ---------------------------------------------------------------------------
// Independent gains: published filter taps, cascaded in double precision.

// 5/3 analysis filters (low DC gain 1, high Nyquist gain 1).
const filter kA53Low = {-0.125, 0.25, 0.75, 0.25, -0.125};
const filter kA53High = {-0.5, 1.0, -0.5};
// 9/7 synthesis filters, normalised so that the low-pass filter has DC gain
// 2 and the high-pass filter Nyquist gain 2 (the analysis pair then has
// unit gains).
const filter kS97Low = {-0.091271763114250, -0.057543526228500, 0.591271763114250,
                        1.115087052457000, 0.591271763114250, -0.057543526228500,
                        -0.091271763114250};
const filter kS97High = {0.053497514821620, 0.033728236885750, -0.156446533057980,
                         -0.533727236885750, 1.205898036472720, -0.533727236885750,
                         -0.156446533057980, 0.033728236885750, 0.053497514821620};

// One direction of a subband: low-pass splits of finer levels, then its own
// branches, finest first (true = high-pass).
struct path {
  int levels;
  std::vector<bool> branches;
};

// BIBO gain of the analysis chain of a 5/3 path: the finest filter at
// dilation 1.  Kernel BIBO gains settle with depth and are taken at no more
// than 4 low-pass levels.
double bibo53(const path& p) {
  filter s(1, 1.0);
  size_t d = 1;
  const int levels = p.levels < 4 ? p.levels : 4;
  for (int i = 0; i < levels; i++, d *= 2) s = convolve(s, upsample(kA53Low, d));
  for (bool hi : p.branches) {
    s = convolve(s, upsample(hi ? kA53High : kA53Low, d));
    d *= 2;
  }
  return sum_abs(s);
}

// Energy of the synthesis basis of a 9/7 path: the coarsest filter first.
// Beyond 4 low-pass levels the energy is taken to double per level (it
// does so to within 0.3 %), as the engine's kernels do.
double energy97(const path& p) {
  filter s(1, 1.0);
  for (size_t k = p.branches.size(); k-- > 0;)
    s = convolve(upsample(s, 2), p.branches[k] ? kS97High : kS97Low);
  const int levels = p.levels < 4 ? p.levels : 4;
  for (int i = 0; i < levels; i++) s = convolve(upsample(s, 2), kS97Low);
  return sum_sq(s) * std::ldexp(1.0, p.levels - levels);
}

// The (horizontal, vertical) paths of the Mallat subbands of `levels`
// levels in record order: LL, then HL, LH, HH from the deepest level.
std::vector<std::pair<path, path>> mallat_paths(int levels) {
  std::vector<std::pair<path, path>> out;
  out.push_back({{levels, {}}, {levels, {}}});
  for (int l = levels - 1; l >= 0; l--) {
    out.push_back({{l, {true}}, {l, {false}}});   // HL
    out.push_back({{l, {false}}, {l, {true}}});   // LH
    out.push_back({{l, {true}}, {l, {true}}});    // HH
  }
  return out;
}

// Range bits by the halving rule: the gain product is halved until it is
// at most 0.9 (in single precision), each halving adding a bit.
int range_of(double gain, int base) {
  for (; gain > double(0.9f); gain *= 0.5) base++;
  return base;
}

std::vector<int> expected_ranges53(const std::vector<std::pair<path, path>>& bands,
                                   int base) {
  std::vector<int> r;
  for (const auto& b : bands) r.push_back(range_of(bibo53(b.first) * bibo53(b.second), base));
  return r;
}

// The step the marker segment carries for `step`, computed from the
// quantizer's definition: 11-bit mantissa, 5-bit exponent.
double represented(double step) {
  int e = 0;
  while (step * std::ldexp(1.0, e) < 1.0) e++;
  const double m = std::floor((step * std::ldexp(1.0, e) - 1.0) * 2048.0 + 0.5);
  return std::ldexp(1.0 + m / 2048.0, -e);
}

// A stored step must be exactly representable, and within one mantissa step
// of the wanted value.
void expect_step(float got, double want) {
  int e, m;
  qcd_params::quantize_step(got, e, m);
  EXPECT_EQ(double(got), std::ldexp(1.0 + m / 2048.0, -e)) << "not representable";
  EXPECT_NEAR(double(got), want, want / 2048.0);
}

// ---------------------------------------------------------------------------
// The reversible path

TEST(QcdFinalize, ReversibleDefaultRangesFromBiboGains) {
  struct rcase {
    std::vector<int> precisions;
    int levels, guard, p;  // p: the effective precision of the rule
  } cases[] = {
      {{8}, 5, -1, 8},        {{8, 8, 8}, 5, -1, 9}, {{8, 8, 8}, 5, 2, 9},
      {{12}, 3, 0, 12},       {{8}, 0, -1, 8},       {{3}, 2, -1, 4},
      {{3, 3, 3}, 2, -1, 5},  {{4, 4, 4}, 1, -1, 5}, {{4}, 1, 3, 5},
      {{1, 1}, 4, -1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.precisions.size() << " comps, precision "
                                    << c.precisions[0] << ", levels " << c.levels);
    qset s(c.precisions);
    s.style(true, c.levels, Ckernels_W5X3);
    rvu_params* q = s.qcd();
    if (c.guard >= 0) q->set_int("Qguard", 0, 0, c.guard);
    q->finalize(false);
    const int guard = c.guard >= 0 ? c.guard : 1;
    EXPECT_EQ(geti(q, "Qguard"), guard);
    EXPECT_EQ(geti(q, "Qderived"), 0);
    EXPECT_EQ(ranges_of(q), expected_ranges53(mallat_paths(c.levels), c.p - guard));
    // Derived values are skipped by reads that ask for given ones.
    int r;
    EXPECT_FALSE(q->get_int("Qabs_ranges", 0, 0, r, true, true, false));
    EXPECT_EQ(q->num_records("Qabs_steps"), 0);
  }
}

TEST(QcdFinalize, ReversibleGivenRangesStayAndDerivedBecomesNo) {
  qset s({8});
  s.style(true, 1, Ckernels_W5X3);
  rvu_params* q = s.qcd();
  const std::vector<int> given = {3, 4, 5, 6};
  for (int i = 0; i < 4; i++) q->set_int("Qabs_ranges", i, 0, given[size_t(i)]);
  q->set_bool("Qderived", 0, 0, true);
  q->finalize(false);
  EXPECT_EQ(ranges_of(q), given);
  EXPECT_EQ(geti(q, "Qderived"), 0);
  // Too few given ranges: the defaults replace them.
  qset t({8});
  t.style(true, 1, Ckernels_W5X3);
  t.qcd()->set_int("Qabs_ranges", 0, 0, 20);
  t.qcd()->finalize(false);
  EXPECT_EQ(ranges_of(t.qcd()), expected_ranges53(mallat_paths(1), 7));
}

// A component of another bit-depth gets an object (and ranges) of its own;
// a tile head does the same for its tile.
TEST(QcdFinalize, ComponentOfOtherDepthGetsItsOwnObject) {
  qset s({8, 12, 8}, 2);
  s.style(true, 2, Ckernels_W5X3);
  rvu_params* root = s.qcd();
  root->finalize(false);
  EXPECT_EQ(root->locate_exact(-1, 2, 0), nullptr);
  rvu_params* c1 = root->locate_exact(-1, 1, 0);
  ASSERT_NE(c1, nullptr);
  c1->finalize(false);
  const auto paths = mallat_paths(2);
  EXPECT_EQ(ranges_of(root), expected_ranges53(paths, 9 - 1));
  EXPECT_EQ(ranges_of(c1), expected_ranges53(paths, 13 - 1));
  EXPECT_EQ(ranges_of(root->locate(-1, 2, 0)), ranges_of(root));

  rvu_params* head = root->locate(1, -1, 0, false);
  head->finalize(false);
  EXPECT_NE(root->locate_exact(1, 1, 0), nullptr);
  EXPECT_EQ(root->locate_exact(1, 2, 0), nullptr);
}

TEST(QcdFinalize, Errors) {
  // No precision in the SIZ object.
  {
    qset s({});
    s.style(true, 5, Ckernels_W5X3);
    EXPECT_EQ(engine_error_of([&] { s.qcd()->finalize(false); }),
              kErr + "Trying to finalize quantization parameter attributes without first "
                     "providing any information about the image component bit-depths "
                     "(i.e. \"Sprecision\").");
  }
  // COD information not finalised.
  {
    qset s({8});
    s.cod()->set_int("Clevels", 0, 0, 5);
    EXPECT_EQ(engine_error_of([&] { s.qcd()->finalize(false); }),
              kErr + "Cannot finalize QCD/QCC quantization parameters without first "
                     "completing the relevant COD/COC information (\"Creversible\", "
                     "\"Clevels\" and \"Ckernels\").  The COD/COC parameters must be "
                     "finalized first.");
  }
  // Too many levels.
  {
    qset s({8});
    s.style(false, 40, Ckernels_W9X7);
    EXPECT_EQ(engine_error_of([&] { s.qcd()->finalize(false); }),
              kErr + "Cannot finalize QCD/QCC quantization parameters for 40 DWT levels.  "
                     "Legal range is from 0 to 32.");
  }
  // A reversible process with the 9/7 kernel.
  {
    qset s({8});
    s.style(true, 5, Ckernels_W9X7);
    EXPECT_EQ(engine_error_of([&] { s.qcd()->finalize(false); }),
              kErr + "The W9X7 kernel may not be used for reversible compression!");
  }
  // A user step of zero.
  {
    qset s({8});
    s.style(false, 0, Ckernels_W9X7);
    s.qcd()->set_float("Qabs_steps", 0, 0, 0.0);
    EXPECT_EQ(engine_error_of([&] { s.qcd()->finalize(false); }),
              kErr + "Absolute quantization step sizes must be strictly positive.");
  }
  // Guard bits and precisions outside what the arithmetic is meant for.
  {
    qset s({8});
    s.style(true, 5, Ckernels_W5X3);
    s.qcd()->set_int("Qguard", 0, 0, -2147483647 - 1);
    EXPECT_EQ(engine_error_of([&] { s.qcd()->finalize(false); }),
              kErr + "Illegal number of guard bits, -2147483648. Legal range is from 0 to 7.");
    s.qcd()->set_int("Qguard", 0, 0, 2);
    s.siz->set_int("Sprecision", 0, 0, 2147483647);
    EXPECT_EQ(engine_error_of([&] { s.qcd()->finalize(false); }),
              kErr + "Illegal component bit-depth (\"Sprecision\"), 2147483647, found while "
                     "finalizing quantization parameters.  Legal range is from 1 to 38.");
  }
  // An ATK kernel that is not there.
  {
    qset s({8});
    s.style(false, 2, Ckernels_ATK, -1, -1, 9);
    EXPECT_EQ(engine_error_of([&] { s.qcd()->finalize(false); }),
              kErr + "Unable to find the ATK (arbitrary transform kernel) information "
                     "needed to finalize QCD/QCC quantization parameters.  The value of "
                     "the `Catk' index is 9.");
  }
}

// ---------------------------------------------------------------------------
// The irreversible path

TEST(QcdFinalize, IrreversibleDefaultStepsFromEnergyGains) {
  for (int levels : {0, 1, 3, 5}) {
    SCOPED_TRACE(levels);
    qset s({8, 8, 8});
    s.style(false, levels, Ckernels_W9X7);
    rvu_params* q = s.qcd();
    q->finalize(false);
    EXPECT_EQ(geti(q, "Qguard"), 1);
    EXPECT_EQ(geti(q, "Qderived"), 0);
    EXPECT_EQ(getf(q, "Qstep"), 1.0f / 256);
    const auto paths = mallat_paths(levels);
    const auto steps = steps_of(q);
    ASSERT_EQ(steps.size(), paths.size());
    for (size_t b = 0; b < paths.size(); b++) {
      const double g = energy97(paths[b].first) * energy97(paths[b].second);
      expect_step(steps[b], represented((1.0 / 256) / std::sqrt(g)));
    }
    float f;
    EXPECT_FALSE(q->get_float("Qabs_steps", 0, 0, f, true, true, false));
  }
  // Known value: the 1-level 9/7 LL energy is about 1.9659^2.
  qset s({8});
  s.style(false, 1, Ckernels_W9X7);
  s.qcd()->set_float("Qstep", 0, 0, 1.0);
  s.qcd()->finalize(false);
  EXPECT_NEAR(getf(s.qcd(), "Qabs_steps", 0), 1.0 / 1.9659, 1e-3);
}

TEST(QcdFinalize, DerivedQuantizationRules) {
  const int n = 16;  // 5 Mallat levels
  // One given step: derived from the LL band, kept (quantized).
  {
    qset s({8});
    s.style(false, 5, Ckernels_W9X7);
    rvu_params* q = s.qcd();
    q->set_float("Qabs_steps", 0, 0, 0.3);
    q->finalize(false);
    EXPECT_EQ(geti(q, "Qderived"), 1);
    EXPECT_EQ(getf(q, "Qstep"), -999.0f);
    EXPECT_EQ(steps_of(q), std::vector<float>{0.300048828125f});
    // The object's own steps are not marked derived.
    float f;
    EXPECT_TRUE(q->get_float("Qabs_steps", 0, 0, f, false, false, false));
  }
  // n given steps: not derived, all kept, each replaced by its represented
  // value; a component object inherits them as derived copies.
  {
    qset s({8, 8});
    s.style(false, 5, Ckernels_W9X7);
    rvu_params* q = s.qcd();
    std::vector<float> want;
    for (int i = 0; i < n; i++) {
      const double v = 0.01 * (i + 1) + 0.0003;
      q->set_float("Qabs_steps", i, 0, v);
      want.push_back(float(represented(float(v))));
    }
    q->set_bool("Qderived", 0, 0, true);
    q->finalize(false);
    EXPECT_EQ(geti(q, "Qderived"), 0);
    EXPECT_EQ(steps_of(q), want);
    rvu_params* c1 = q->locate(-1, 1, 0, false);
    c1->finalize(false);
    EXPECT_EQ(steps_of(c1), want);
    float f;
    EXPECT_FALSE(c1->get_float("Qabs_steps", 0, 0, f, false, false, false));
    EXPECT_EQ(getf(c1, "Qstep"), -999.0f);
  }
  // 2 .. n-1 given steps: Qstep is forced to 1/256, the given steps are
  // ignored with a warning and defaults replace them.
  for (int given : {2, n - 1}) {
    qset s({8});
    s.style(false, 5, Ckernels_W9X7);
    rvu_params* q = s.qcd();
    for (int i = 0; i < given; i++) q->set_float("Qabs_steps", i, 0, 0.5);
    {
      scoped_collectors collect;
      q->finalize(false);
      EXPECT_EQ(scoped_collectors::warnings().messages, 1);
    }
    EXPECT_EQ(getf(q, "Qstep"), 1.0f / 256);
    EXPECT_EQ(geti(q, "Qderived"), 0);
    const auto steps = steps_of(q);
    ASSERT_GE(int(steps.size()), n);
    const auto paths = mallat_paths(5);
    for (int b = 0; b < n; b++) {
      const double g = energy97(paths[size_t(b)].first) * energy97(paths[size_t(b)].second);
      expect_step(steps[size_t(b)], represented((1.0 / 256) / std::sqrt(g)));
    }
  }
  // Qstep with Qderived: only the LL step.
  {
    qset s({8});
    s.style(false, 5, Ckernels_W9X7);
    rvu_params* q = s.qcd();
    q->set_float("Qstep", 0, 0, 0.5);
    q->set_bool("Qderived", 0, 0, true);
    q->finalize(false);
    const auto steps = steps_of(q);
    ASSERT_EQ(steps.size(), 1u);
    const double g = energy97({5, {}}) * energy97({5, {}});
    expect_step(steps[0], represented(0.5 / std::sqrt(g)));
  }
}

// Steps of 2 and more (up to infinity) are the largest the segment can
// carry; very small ones the smallest.
TEST(QcdFinalize, QuantizerExtremes) {
  struct q_case {
    float step;
    int exponent, mantissa;
  } cases[] = {{2.0f, 0, 2047}, {1e10f, 0, 2047}, {3.4e38f, 0, 2047},
               {INFINITY, 0, 2047}, {1e-30f, 31, 0}, {1.401298e-45f, 31, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    int e = -1, m = -1;
    qcd_params::quantize_step(c.step, e, m);
    EXPECT_EQ(e, c.exponent);
    EXPECT_EQ(m, c.mantissa);
  }
  EXPECT_EQ(engine_error_of([] {
              int e, m;
              qcd_params::quantize_step(NAN, e, m);
            }),
            kErr + "Absolute quantization step sizes must be strictly positive.");
  // A huge Qstep gives the largest step everywhere.
  qset s({8});
  s.style(false, 1, Ckernels_W9X7);
  s.qcd()->set_float("Qstep", 0, 0, 1e30);
  s.qcd()->finalize(false);
  EXPECT_EQ(steps_of(s.qcd()), std::vector<float>(4, 1.99951171875f));
}

TEST(QcdFinalize, QstepIgnoresGivenStepsWithWarning) {
  const std::string text =
      kWarn +
      "Some absolute step sizes which you have supplied will be ignored, since `Qstep' has "
      "been used or a default value for `Qstep' has been forced.  If you want to specify "
      "explicit absolute step sizes, you must not use `Qstep' anywhere in the inheritance "
      "path of the relevant tile-component.  In practice, this means that you must prevent "
      "a default `Qstep' attribute from being synthesized at a higher level in the "
      "inheritance path (e.g., at the global level) by using one of the available methods "
      "to explicitly specify quantization step sizes -- you can specify a full set, or you "
      "can specify a single value and use the efficient `Qderived' option.";
  qset s({8, 8});
  s.style(false, 2, Ckernels_W9X7);
  rvu_params* root = s.qcd();
  root->set_float("Qstep", 0, 0, 0.125);
  rvu_params* c1 = root->locate(-1, 1, 0, false);
  for (int i = 0; i < 7; i++) c1->set_float("Qabs_steps", i, 0, 0.25);
  scoped_collectors collect;
  root->finalize(false);
  EXPECT_EQ(scoped_collectors::warnings().text, "");
  c1->finalize(false);
  EXPECT_EQ(scoped_collectors::warnings().text, text);
  // The component's steps are the defaults of the inherited Qstep.
  EXPECT_EQ(steps_of(c1), steps_of(root));
  // Finalizing again does not take the derived steps for given ones.
  scoped_collectors::warnings().text.clear();
  c1->finalize(false);
  root->finalize(false);
  EXPECT_EQ(scoped_collectors::warnings().text, "");
}

// ---------------------------------------------------------------------------
// Other decomposition structures and kernels

TEST(QcdFinalize, NonMallatDecompositions) {
  struct dcase {
    std::vector<const char*> words;
    int levels, subbands;
  } cases[] = {
      {{"H(-)"}, 3, 4},
      {{"V(-)", "H(-)"}, 2, 3},
      {{"B(-:-:-)", "H(-)"}, 4, 7},
      {{"B(B----:-:-)"}, 1, 7},
      {{"B(H--:V--:-)"}, 2, 11},
      {{"-()"}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    qset s({8});
    s.style(true, c.levels, Ckernels_W5X3);
    for (size_t i = 0; i < c.words.size(); i++) {
      int w;
      ASSERT_GT(cod_params::parse_decomp(c.words[i], w), 0);
      s.cod()->set_int("Cdecomp", int(i), 0, w);
    }
    s.qcd()->finalize(false);
    EXPECT_EQ(s.qcd()->num_records("Qabs_ranges"), c.subbands);
  }
  // The paths of "B(H--:V--:-)" at its only level: LL; HL split again
  // horizontally (its low and high halves); LH split again vertically; HH.
  qset s({8});
  s.style(true, 1, Ckernels_W5X3);
  int w;
  ASSERT_GT(cod_params::parse_decomp("B(H--:V--:-)", w), 0);
  s.cod()->set_int("Cdecomp", 0, 0, w);
  s.qcd()->finalize(false);
  const std::vector<std::pair<path, path>> paths = {
      {{1, {}}, {1, {}}},
      {{0, {true, false}}, {0, {false}}},
      {{0, {true, true}}, {0, {false}}},
      {{0, {false}}, {0, {true, false}}},
      {{0, {false}}, {0, {true, true}}},
      {{0, {true}}, {0, {true}}},
  };
  EXPECT_EQ(ranges_of(s.qcd()), expected_ranges53(paths, 7));
  // Horizontal-only levels: the vertical direction is never filtered.
  qset h({8});
  h.style(true, 3, Ckernels_W5X3);
  ASSERT_GT(cod_params::parse_decomp("H(-)", w), 0);
  h.cod()->set_int("Cdecomp", 0, 0, w);
  h.qcd()->finalize(false);
  const std::vector<std::pair<path, path>> hp = {
      {{3, {}}, {0, {}}}, {{2, {true}}, {0, {}}}, {{1, {true}}, {0, {}}}, {{0, {true}}, {0, {}}}};
  EXPECT_EQ(ranges_of(h.qcd()), expected_ranges53(hp, 7));
}

// An ATK instance with the standard steps gives the standard kernel's
// defaults; the instance is looked up for the tile.
TEST(QcdFinalize, AtkKernels) {
  for (bool rev : {true, false}) {
    SCOPED_TRACE(rev);
    qset ref({8});
    ref.style(rev, 3, rev ? Ckernels_W5X3 : Ckernels_W9X7);
    ref.qcd()->finalize(false);

    qset s({8}, 2);
    rvu_params* atk = s.cluster("ATK")->locate(-1, -1, 4, false);
    ASSERT_NE(atk, nullptr);
    atk->set_bool("Kreversible", 0, 0, rev);
    atk->set_bool("Ksymmetric", 0, 0, true);
    atk->set_int("Kextension", 0, 0, 1);
    std::vector<float> c;
    const int nsteps = rev ? 2 : 4;
    const float taps97[4] = {-1.586134342f, -0.05298011854f, 0.8829110762f, 0.4435068522f};
    for (int st = 0; st < nsteps; st++) {
      atk->set_int("Ksteps", st, 0, 2);
      atk->set_int("Ksteps", st, 1, (st & 1) ? -1 : 0);
      atk->set_int("Ksteps", st, 2, rev ? st + 1 : 0);
      atk->set_int("Ksteps", st, 3, rev ? st + 1 : 0);
      const float v = rev ? (st == 0 ? -0.5f : 0.25f) : taps97[st];
      c.push_back(v);
      c.push_back(v);
    }
    for (size_t i = 0; i < c.size(); i++) atk->set_float("Kcoeffs", int(i), 0, c[i]);
    s.style(rev, 3, Ckernels_ATK, -1, -1, 4);
    rvu_params* head = s.qcd()->locate(1, -1, 0, false);
    head->finalize(false);
    if (rev)
      EXPECT_EQ(ranges_of(head), ranges_of(ref.qcd()));
    else
      EXPECT_EQ(steps_of(head), steps_of(ref.qcd()));

    // A kernel whose coefficients lack records is refused.
    qset bad({8});
    rvu_params* b = bad.cluster("ATK")->locate(-1, -1, 2, false);
    b->set_bool("Kreversible", 0, 0, rev);
    b->set_int("Ksteps", 0, 0, 2);
    b->set_int("Ksteps", 0, 1, 0);
    b->set_int("Ksteps", 0, 2, 0);
    b->set_int("Ksteps", 0, 3, 0);
    b->set_float("Kcoeffs", 0, 0, -0.5);
    bad.style(rev, 1, Ckernels_ATK, -1, -1, 2);
    EXPECT_EQ(engine_error_of([&] { bad.qcd()->finalize(false); }),
              kErr + "Insufficient `Kcoeffs' records found while finalizing QCD/QCC "
                     "quantization parameters for the kernel of ATK instance 2.");
    // A hostile support length.
    b->set_int("Ksteps", 0, 0, 100000);
    EXPECT_EQ(engine_error_of([&] { bad.qcd()->finalize(false); }),
              kErr + "Invalid or incomplete `Ksteps' record found while finalizing "
                     "QCD/QCC quantization parameters for the kernel of ATK instance 2.");
  }
}

// Kernel coefficients so large that the gains overflow end in an engine
// error, not in an endless halving loop or garbage ranges.
TEST(QcdFinalize, OverflowingKernelGains) {
  for (bool rev : {true, false}) {
    SCOPED_TRACE(rev);
    qset s({8});
    rvu_params* atk = s.cluster("ATK")->locate(-1, -1, 3, false);
    atk->set_bool("Kreversible", 0, 0, rev);
    for (int st = 0; st < 4; st++) {
      atk->set_int("Ksteps", st, 0, 2);
      atk->set_int("Ksteps", st, 1, (st & 1) ? -1 : 0);
      atk->set_int("Ksteps", st, 2, 0);
      atk->set_int("Ksteps", st, 3, 0);
      atk->set_float("Kcoeffs", 2 * st, 0, 3e38);
      atk->set_float("Kcoeffs", 2 * st + 1, 0, 3e38);
    }
    s.style(rev, 5, Ckernels_ATK, -1, -1, 3);
    EXPECT_EQ(engine_error_of([&] { s.qcd()->finalize(false); }),
              kErr + "The transform kernel's gains are not finite; cannot derive "
                     "quantization parameters from them.");
  }
}

// ---------------------------------------------------------------------------
// The written QCD read back

TEST(QcdFinalize, WrittenSegmentReadsBackTheSameValues) {
  struct wcase {
    bool rev, derived;
    int levels, size;
  } cases[] = {{true, false, 5, 21}, {false, false, 5, 37}, {false, true, 5, 7},
               {false, false, 0, 7}, {true, false, 2, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rev << c.derived << c.levels);
    qset s({8, 8, 8});
    s.style(c.rev, c.levels, c.rev ? Ckernels_W5X3 : Ckernels_W9X7);
    if (c.derived) s.qcd()->set_bool("Qderived", 0, 0, true);
    s.qcd()->finalize(false);
    vector_output out;
    ASSERT_EQ(s.qcd()->write_marker(&out, nullptr, 0), c.size);
    const bytes seg = out.take();
    ASSERT_EQ(int(seg.size()), c.size);
    qset r({8, 8, 8});
    ASSERT_TRUE(r.siz->take_marker_segment(RVU_QCD, int(seg.size()) - 4, seg.data() + 4, -1, 0));
    EXPECT_EQ(geti(r.qcd(), "Qguard"), 1);
    if (c.rev) {
      EXPECT_EQ(ranges_of(r.qcd()), ranges_of(s.qcd()));
    } else {
      EXPECT_EQ(geti(r.qcd(), "Qderived"), c.derived ? 1 : 0);
      EXPECT_EQ(steps_of(r.qcd()), steps_of(s.qcd()));
    }
  }
}

// The whole set finalised for generation: the coding-style defaults (9/7,
// 5 levels) lead to the default steps, and a reversible tile to ranges.
TEST(QcdFinalize, WholeSetForGeneration) {
  std::unique_ptr<siz_params> siz(new siz_params);
  bytes b = {0, 0};
  for (uint32_t v : {64u, 64u, 0u, 0u, 32u, 64u, 0u, 0u})
    for (int k = 3; k >= 0; k--) b.push_back(uint8_t(v >> (8 * k)));
  b.push_back(0);
  b.push_back(3);
  for (int c = 0; c < 3; c++) {
    b.push_back(7);
    b.push_back(1);
    b.push_back(1);
  }
  ASSERT_TRUE(siz->take_marker_segment(RVU_SIZ, int(b.size()), b.data(), -1, 0));
  (new cod_params)->link(siz.get(), -1, -1, 2, 3);
  (new dfs_params)->link(siz.get(), -1, -1, 0, 0);
  (new ads_params)->link(siz.get(), -1, -1, 2, 0);
  (new qcd_params)->link(siz.get(), -1, -1, 2, 3);
  (new rgn_params)->link(siz.get(), -1, -1, 2, 3);
  (new poc_params)->link(siz.get(), -1, -1, 2, 0);
  (new org_params)->link(siz.get(), -1, -1, 2, 0);
  (new crg_params)->link(siz.get(), -1, -1, 0, 0);
  (new atk_params)->link(siz.get(), -1, -1, 2, 0);
  rvu_params* cod1 = siz->find_cluster("COD")->locate(1, -1, 0, false);
  cod1->set_bool("Creversible", 0, 0, true);
  {
    scoped_collectors collect;
    siz->finalize_all(-1, false);
    siz->finalize_all(0, false);
    siz->finalize_all(1, false);
  }
  rvu_params* q = siz->find_cluster("QCD");
  const auto paths = mallat_paths(5);
  const auto steps = steps_of(q);
  ASSERT_EQ(steps.size(), paths.size());
  for (size_t i = 0; i < paths.size(); i++)
    expect_step(steps[i],
                represented((1.0 / 256) / std::sqrt(energy97(paths[i].first) *
                                                    energy97(paths[i].second))));
  rvu_params* q1 = q->locate(1, -1, 0, true);
  ASSERT_EQ(q1->get_tile(), 1);
  EXPECT_EQ(ranges_of(q1), expected_ranges53(paths, 9 - 1));
  EXPECT_EQ(geti(q1, "Qderived"), 0);
  // Both segments can be written.
  vector_output out;
  EXPECT_EQ(q->write_marker(&out, nullptr, 0), 37);
  EXPECT_EQ(q1->write_marker(&out, q, 0), 21);
}

// ---------------------------------------------------------------------------
// Copies into transformed code-streams

TEST(QcdCopy, DiscardedLevelsAndTransposition) {
  // Reversible source: 4 Mallat levels, ranges 10, 11, ... in record order.
  qset src({8});
  src.style(true, 4, Ckernels_W5X3);
  rvu_params* sq = src.qcd();
  sq->set_int("Qguard", 0, 0, 3);
  for (int i = 0; i < 13; i++) sq->set_int("Qabs_ranges", i, 0, 10 + i);
  struct ccase {
    int discard;
    bool transpose;
    std::vector<int> want;
  } cases[] = {
      {0, false, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
      {2, false, {10, 11, 12, 13, 14, 15, 16}},
      {4, false, {10}},
      {1, true, {10, 12, 11, 13, 15, 14, 16, 18, 17, 19}},
      {5, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.discard << c.transpose);
    qset dst({8});
    dst.qcd()->copy_transformed(sq, 0, c.discard, c.transpose, false, false);
    EXPECT_EQ(ranges_of(dst.qcd()), c.want);
    EXPECT_EQ(geti(dst.qcd(), "Qguard"), 3);
  }

  // Irreversible, a split HL band: transposed, the split band becomes the
  // LH band and its halves split vertically.
  qset irr({8});
  irr.style(false, 1, Ckernels_W9X7);
  int w;
  ASSERT_GT(cod_params::parse_decomp("B(H--:-:-)", w), 0);
  irr.cod()->set_int("Cdecomp", 0, 0, w);
  rvu_params* iq = irr.qcd();
  iq->set_bool("Qderived", 0, 0, false);
  // Record order: LL, HL-low, HL-high, LH, HH.
  const float v[5] = {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};
  for (int i = 0; i < 5; i++) iq->set_float("Qabs_steps", i, 0, v[i]);
  qset dst({8});
  dst.qcd()->copy_transformed(iq, 0, 0, true, false, false);
  // Target order: LL, HL (was LH), LH-low, LH-high (were HL-low, HL-high), HH.
  EXPECT_EQ(steps_of(dst.qcd()), (std::vector<float>{0.5f, 0.0625f, 0.25f, 0.125f, 0.03125f}));
  EXPECT_EQ(geti(dst.qcd(), "Qderived"), 0);
  EXPECT_EQ(geti(dst.qcd(), "Qguard"), -999);

  // A transposed "B(B----:-:-)" level: the HL band's quarters come out with
  // their HL and LH quarters exchanged.
  qset bb({8});
  bb.style(true, 1, Ckernels_W5X3);
  ASSERT_GT(cod_params::parse_decomp("B(B----:-:-)", w), 0);
  bb.cod()->set_int("Cdecomp", 0, 0, w);
  // LL, HL.LL, HL.HL, HL.LH, HL.HH, LH, HH.
  for (int i = 0; i < 7; i++) bb.qcd()->set_int("Qabs_ranges", i, 0, i);
  qset bt({8});
  bt.qcd()->copy_transformed(bb.qcd(), 0, 0, true, false, false);
  // LL, HL (was LH), LH.LL, LH.HL (was HL.LH), LH.LH (was HL.HL), LH.HH, HH.
  EXPECT_EQ(ranges_of(bt.qcd()), (std::vector<int>{0, 5, 1, 3, 2, 4, 6}));
}

TEST(RgnCopy, Shift) {
  qset src({8, 8});
  rvu_params* r1 = src.cluster("RGN")->locate(-1, 1, 0, false);
  r1->set_int("Rshift", 0, 0, 7);
  qset dst({8, 8});
  rvu_params* d1 = dst.cluster("RGN")->locate(-1, 1, 0, false);
  d1->copy_transformed(r1, 0, 2, true, true, true);
  EXPECT_EQ(geti(d1, "Rshift"), 7);
  rvu_params* d0 = dst.cluster("RGN")->locate(-1, 0, 0, false);
  d0->copy_transformed(src.cluster("RGN")->locate(-1, 0, 0, false), 0, 0, false, false, false);
  EXPECT_EQ(d0->num_records("Rshift"), 0);
}

// ---------------------------------------------------------------------------
// Peer: the reversible ranges opj_compress writes for 8-bit images at 5
// levels, read through opj_dump.  The peer stores the precision plus log2 of
// the subband's nominal gain (0 LL, 1 HL/LH, 2 HH), whatever its guard bits.
// With one guard bit the halving rule over the BIBO gains gives the same
// ranges for the first level's bands, and at most one bit more for the
// deeper ones, whose filter chains have BIBO gains beyond the nominal
// powers of two; with 3 components ours are one bit wider still for the
// colour transform, which the peer does not allow for.

// Exponents of the first "stepsizes (m,e)=" line of opj_dump's output.
std::vector<int> opj_exponents(const std::string& text) {
  std::vector<int> e;
  const size_t at = text.find("stepsizes (m,e)=");
  if (at == std::string::npos) return e;
  const std::string line = text.substr(at, text.find('\n', at) - at);
  int m, x;
  for (size_t p = line.find('('); p != std::string::npos; p = line.find('(', p + 1))
    if (std::sscanf(line.c_str() + p, "(%d,%d)", &m, &x) == 2) e.push_back(x);
  return e;
}

TEST(QcdPeer, ReversibleRangesAgreeWithOpenJpeg) {
  char dir[] = "/tmp/qcd_peer_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  for (int comps : {1, 3}) {
    SCOPED_TRACE(comps);
    const std::string in = d + (comps == 3 ? "/in.ppm" : "/in.pgm");
    {
      FILE* f = std::fopen(in.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fprintf(f, "%s\n64 64\n255\n", comps == 3 ? "P6" : "P5");
      for (int i = 0; i < 64 * 64 * comps; i++) std::fputc((i * 37) & 255, f);
      std::fclose(f);
    }
    const std::string out = d + "/out.j2k";
    run("opj_compress -i '" + in + "' -o '" + out + "' -n 6 >/dev/null 2>&1");
    const std::vector<int> peer = opj_exponents(run("opj_dump -i '" + out + "' 2>/dev/null"));
    ASSERT_EQ(peer.size(), 16u) << "opj_compress/opj_dump gave no ranges";

    qset s(std::vector<int>(size_t(comps), 8));
    s.style(true, 5, Ckernels_W5X3);
    s.qcd()->finalize(false);
    const auto ours = ranges_of(s.qcd());
    ASSERT_EQ(ours.size(), 16u);
    const int widen = comps == 3 ? 1 : 0;
    for (int b = 13; b < 16; b++) EXPECT_EQ(ours[size_t(b)], peer[size_t(b)] + widen) << b;
    for (int b = 0; b < 13; b++) {
      EXPECT_GE(ours[size_t(b)], peer[size_t(b)] + widen) << b;
      EXPECT_LE(ours[size_t(b)], peer[size_t(b)] + widen + 1) << b;
    }
    // The LL band's 4-level BIBO gain is 1.696 in each direction: two
    // halvings of 2.877, one bit above the peer's nominal gain of 1.
    EXPECT_EQ(ours[0], peer[0] + widen + 1);
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
  rmdir(dir);
}

}  // namespace
