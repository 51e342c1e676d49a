/*
 * Tests the table that gives, for each result pixel of a stretch, an inclusive span of source
 * pixels and their weights, with 65536 standing for one. Get copies a record out and ExpectRec
 * compares it with numbers worked by hand. Expected computes the same records from the formulas in
 * floating point, so that every mode can be checked over many sizes without relying on the table's
 * own code. The last test covers the cubic kernel and the sizes Calc refuses.
 */
#include "core/graphics/zr_weighttable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Rec {
  int start, end;
  std::vector<int> weights;
};

Rec Get(const CZR_WeightTable& t, int x) {
  const ZR_PixelWeight* w = t.GetPixelWeight(x);
  Rec r{w->m_SrcStart, w->m_SrcEnd, {}};
  // The weights are stored from the start of the span, not from source pixel 0, and m_SrcEnd is
  // itself part of the span.
  for (int j = w->m_SrcStart; j <= w->m_SrcEnd; ++j) r.weights.push_back(w->m_Weights[j - w->m_SrcStart]);
  return r;
}

void ExpectRec(const CZR_WeightTable& t, int x, int start, int end, std::vector<int> weights) {
  Rec r = Get(t, x);
  EXPECT_EQ(r.start, start) << "x=" << x;
  EXPECT_EQ(r.end, end) << "x=" << x;
  EXPECT_EQ(r.weights, weights) << "x=" << x;
}

TEST(WeightTableTest, ExamplesOfBilinearAndArea) {
  CZR_WeightTable up;
  // Two pixels become four, a scale of 0.5. The centre of x = 1 is 0.75, between the centres 0.5
  // and 1.5, so pixel 1 weighs 0.25 * 65536 = 16384 and pixel 0 the rest.
  ASSERT_TRUE(up.Calc(4, 0, 4, 2, 0, 2, ZR_STRETCH_BILINEAR));
  ExpectRec(up, 0, 0, 0, {65536});
  ExpectRec(up, 1, 0, 1, {49152, 16384});
  ExpectRec(up, 2, 0, 1, {16384, 49152});
  ExpectRec(up, 3, 1, 1, {65536});
  EXPECT_EQ(up.GetRecordSize(), (1 + 1) * 4 + 8);
  EXPECT_EQ(up.GetWidestSpan(), 1);

  CZR_WeightTable down;
  // One result pixel covers all four source pixels, so each weighs 65536 / 4.
  ASSERT_TRUE(down.Calc(1, 0, 1, 4, 0, 4, 0));
  ExpectRec(down, 0, 0, 3, {16384, 16384, 16384, 16384});
  EXPECT_EQ(down.GetWidestSpan(), 3);

  // Mirrored: 4 -> -2 averages pairs from the right.
  CZR_WeightTable mirror;
  // The scale is 4 / -2 = -2 and positions start from the right end: x = 0 covers 4 down to 2,
  // which is pixels 2 and 3.
  ASSERT_TRUE(mirror.Calc(-2, 0, 2, 4, 0, 4, 0));
  ExpectRec(mirror, 0, 2, 3, {32768, 32768});
  ExpectRec(mirror, 1, 0, 1, {32768, 32768});

  // The clip picks records out of the full table.
  CZR_WeightTable clipped;
  // Records of a clipped table are still asked for by their place in the full result, here 2 and
  // 3.
  ASSERT_TRUE(clipped.Calc(4, 2, 4, 2, 0, 2, ZR_STRETCH_BILINEAR));
  ExpectRec(clipped, 2, 0, 1, {16384, 49152});
  ExpectRec(clipped, 3, 1, 1, {65536});
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The cubic kernel, recomputed here from k(t) with a = -1.
int KernelAt(int i) {
  // The index i is the distance in 256ths of a pixel, and the kernel ends at distance 2.
  if (i >= 512) return 0;
  double t = i / 256.0;
  double k = t <= 1 ? (t * t * t - 2 * t * t + 1) : (-t * t * t + 5 * t * t - 8 * t + 4);
  return static_cast<int>(256 * k + 0.5);
}

// Expected record of each mode, written from the formulas independently of
// the table code: lists of (source index, weight) summed per index.
std::vector<std::pair<int, int>> Expected(int mode, int destLen, int srcLen, int srcMin, int srcMax, int x) {
  // A negative destLen makes the scale negative, so positions then run down from the right edge of
  // the source.
  double scale = static_cast<double>(srcLen) / destLen;
  double base = destLen < 0 ? srcLen : 0;
  std::vector<std::pair<int, int>> out;
  // Clamped taps can land on the same edge pixel, so their weights are added up in one entry.
  auto add = [&](int pos, int w) {
    for (auto& p : out)
      if (p.first == pos) {
        p.second += w;
        return;
      }
    out.push_back({pos, w});
  };
  double c = base + scale * x + scale / 2;
  if (mode == 0) {  // area
    // Under a mirrored stretch the second edge lies left of the first, so the two are put in
    // order.
    double lo = std::fmin(base + scale * x, base + scale * (x + 1));
    double hi = std::fmax(base + scale * x, base + scale * (x + 1));
    for (int j = srcMin; j < srcMax; ++j) {
      if (j + 1 <= lo || j >= hi) continue;
      double a = std::fmax(lo, j), b = std::fmin(hi, j + 1);
      // The weight is the covered share of the footprint. For 7 pixels to 3, x = 0 covers 0 to
      // 2.333, which gives 28087, 28087 and 9362.
      add(j, static_cast<int>(std::floor((b - a) / std::fabs(scale) * 65536 + 0.5)));
    }
  } else if (mode == ZR_STRETCH_BILINEAR) {
    int s = Clamp(static_cast<int>(std::floor(c - 0.5)), srcMin, srcMax - 1);
    int e = Clamp(static_cast<int>(std::floor(c + 0.5)), srcMin, srcMax - 1);
    // At the borders both neighbours clamp to one pixel, which then takes the whole weight.
    if (s == e) {
      add(s, 65536);
    } else {
      int w = static_cast<int>(std::floor((c - s - 0.5) * 65536 + 0.5));
      add(s, 65536 - w);
      add(e, w);
    }
  } else if (mode == ZR_STRETCH_BICUBIC) {
    int b = static_cast<int>(std::floor(c - 0.5));
    // Centre and base move together, so the fraction stays the same while the taps shift. For 3
    // pixels to 7, x = 0 has its centre at 0.214 and base -1; they become 1.214 and 0. The centre
    // has to move first, as it needs the old base.
    if (b < srcMin) {
      c += srcMin - b;
      b = srcMin;
    }
    int f = static_cast<int>(std::floor((c - b - 0.5) * 256 + 0.5));
    // The four taps lie at distances 1 + f, f, 1 - f and 2 - f from the centre, in 256ths.
    int k[4] = {KernelAt(256 + f), KernelAt(f), KernelAt(256 - f), KernelAt(512 - f)};
    // Kernel values count 256 as one, so another factor of 256 brings them to the table's 65536.
    for (int t = 0; t < 4; ++t) add(Clamp(b - 1 + t, srcMin, srcMax - 1), k[t] * 256);
  } else {
    add(Clamp(static_cast<int>(std::floor(c)), srcMin, srcMax - 1), 65536);
  }
  return out;
}

TEST(WeightTableTest, EveryModeMatchesItsFormula) {
  const int modes[] = {0, ZR_STRETCH_BILINEAR, ZR_STRETCH_BICUBIC, ZR_STRETCH_NOSMOOTH};
  struct Case {
    int destLen, srcLen, srcMin, srcMax;
  };
  // The set holds enlarging, shrinking, equal and mirrored sizes, and two source ranges narrower
  // than the source.
  const Case cases[] = {{7, 3, 0, 3},   {13, 5, 1, 4},  {3, 7, 0, 7},    {5, 17, 2, 15}, {-9, 4, 0, 4},
                        {-3, 10, 0, 10}, {100, 37, 0, 37}, {37, 100, 0, 100}, {8, 8, 0, 8}};
  for (int mode : modes) {
    for (const Case& cs : cases) {
      int flags = mode;
      double absScale = std::fabs(static_cast<double>(cs.srcLen) / cs.destLen);
      // The mode asked for is not always the one used: -1 selects the nearest-pixel branch of
      // Expected, and the smooth modes fall back to area once a result pixel spans a whole source
      // pixel or more.
      int expectMode = mode;
      if (mode == 0 && absScale < 1) expectMode = -1;  // nearest
      if (mode == ZR_STRETCH_NOSMOOTH) expectMode = -1;
      if ((mode == ZR_STRETCH_BILINEAR || mode == ZR_STRETCH_BICUBIC) && absScale >= 1) expectMode = 0;
      CZR_WeightTable t;
      int n = std::abs(cs.destLen);
      ASSERT_TRUE(t.Calc(cs.destLen, 0, n, cs.srcLen, cs.srcMin, cs.srcMax, flags));
      for (int x = 0; x < n; ++x) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " dest " << cs.destLen << " src " << cs.srcLen
                                        << " x " << x);
        Rec r = Get(t, x);
        auto want = Expected(expectMode, cs.destLen, cs.srcLen, cs.srcMin, cs.srcMax, x);
        // Compare as per-index sums; zero weights at the span edges are
        // allowed on either side.
        std::vector<int> got(cs.srcMax, 0), exp(cs.srcMax, 0);
        for (int j = r.start; j <= r.end; ++j) got[j] += r.weights[j - r.start];
        for (auto& p : want) exp[p.first] += p.second;
        EXPECT_EQ(got, exp);
        EXPECT_GE(r.start, cs.srcMin);
        EXPECT_LT(r.end, cs.srcMax);
        // A span must fit in the room each record was given, or its weights would run into the
        // next record.
        EXPECT_LE(r.end - r.start + 1, t.GetRecordCapacity());
      }
    }
  }
}

TEST(WeightTableTest, CubicKernelAndRefusals) {
  const int16_t* k = CZR_WeightTable::CubicTable();
  EXPECT_EQ(k[0], 256);
  EXPECT_EQ(k[256], 0);
  EXPECT_EQ(k[512], 0);
  EXPECT_EQ(k[128], 160);   // k(0.5) = 0.625
  EXPECT_EQ(k[384], -31);  // k(1.5) = -0.125: (int)(-32 + 0.5) truncates to -31
  CZR_WeightTable t;
  EXPECT_FALSE(t.Calc(0, 0, 0, 5, 0, 5, 0));
  // Records beyond 0x3FFFFFFC bytes are refused before allocating.
  EXPECT_FALSE(t.Calc(0x7FFFFFFF, 0, 0x7FFFFFFF, 1, 0, 1, ZR_STRETCH_BICUBIC));
  // After a refused Calc the table must not pass for a usable one.
  EXPECT_FALSE(t.IsValid());
}

}  // namespace
