// Rows onto 8-bit masks and grey destinations against per-pixel models of
// their rules: coverage union, grey by luminance, and grey mixing that does
// not weigh the blend by the backdrop alpha.
#include <gtest/gtest.h>

#include "core/graphics/zr_blend.h"
#include "core/graphics/zr_rows.h"
#include "row_model.h"

namespace {

using namespace zr_rowtest;

// Union of two coverages. 0 leaves the other value as it is and 255 gives 255; 128 with 128 gives
// 256 - 64 = 192.
int Unite(int m, int a) { return a + m - a * m / 255; }

// Sends one starting mask through five calls and checks each against the same union rule. The
// sources differ in where coverage comes from: an alpha row, byte 3 of the pixels, or nothing but
// the clip.
TEST(MaskRowsOfSources, UniteCoverage) {
  Rng rng(11);
  for (int rep = 0; rep < 200; ++rep) {
    int w = 1 + rng.Below(40);
    // Odd repetitions have a clip; in even ones the empty vector becomes a null clip.
    bool clipped = rep & 1;
    auto dest = rng.Row(w), clip = clipped ? rng.Row(w) : std::vector<uint8_t>();
    auto argb = rng.Row(size_t(w) * 4), alpha = rng.Row(w);
    auto a = dest, b = dest, c = dest, d = dest, e = dest;
    // The pixel pointer may be null because this routine needs the alpha row alone.
    ZR_RowAlphaOnMask(a.data(), nullptr, w, Ptr(clip), alpha.data());
    ZR_RowArgbOnMask(b.data(), argb.data(), w, Ptr(clip));
    ZR_RowByteAlphaOnMask(c.data(), alpha.data(), w, Ptr(clip));
    ZR_RowClipOnMask(d.data(), nullptr, w, Ptr(clip));
    // Without an alpha row the source counts as opaque, so this call must match ZR_RowClipOnMask.
    ZR_RowAlphaOnMask(e.data(), nullptr, w, Ptr(clip), nullptr);
    for (int i = 0; i < w; ++i) {
      int cv = clipped ? clip[i] : 255;
      int fromAlpha = clipped ? clip[i] * alpha[i] / 255 : alpha[i];
      int fromArgb = clipped ? clip[i] * argb[i * 4 + 3] / 255 : argb[i * 4 + 3];
      ASSERT_EQ(a[i], Unite(dest[i], fromAlpha));
      ASSERT_EQ(b[i], Unite(dest[i], fromArgb));
      ASSERT_EQ(c[i], Unite(dest[i], fromAlpha));
      // An opaque source without a clip fills the mask with 255, whatever was there before.
      ASSERT_EQ(d[i], clipped ? Unite(dest[i], cv) : 255);
      ASSERT_EQ(e[i], clipped ? Unite(dest[i], cv) : 255);
    }
  }
  uint8_t m = 128, cov = 128;
  ZR_RowClipOnMask(&m, nullptr, 1, &cov);
  EXPECT_EQ(m, 192);
}

// kAlphaRow means 3-byte pixels with a separate alpha row. The test loops over these values as
// integers, from the first to the last, so they have to stay contiguous.
enum SrcKind { kRgb3, kRgb4, kArgb, kAlphaRow };

TEST(GreyRows, EveryRoutineMatchesTheModel) {
  Rng rng(12);
  for (int kind = kRgb3; kind <= kAlphaRow; ++kind)
    for (int withDestAlpha = 0; withDestAlpha < 2; ++withDestAlpha)
      for (int blend : kBlends)
        for (int clipped = 0; clipped < 2; ++clipped)
          for (int rep = 0; rep < 8; ++rep) {
            int step = kind == kRgb4 || kind == kArgb ? 4 : 3;
            bool hasAlpha = kind == kArgb || kind == kAlphaRow;
            int w = 1 + rng.Below(40);
            auto dest = rng.Row(w), src = rng.Row(size_t(w) * step);
            auto clip = clipped ? rng.Row(w) : std::vector<uint8_t>();
            auto srcAlpha = kind == kAlphaRow ? rng.Row(w) : std::vector<uint8_t>();
            auto destAlpha = withDestAlpha ? rng.Row(w) : std::vector<uint8_t>();
            auto wantD = dest, wantA = destAlpha;
            for (int i = 0; i < w; ++i) {
              const uint8_t* p = &src[i * step];
              // Source bytes are B,G,R. The weights add up to 100, so white stays 255.
              int g = (30 * p[2] + 59 * p[1] + 11 * p[0]) / 100;
              int as = kind == kArgb ? p[3] : kind == kAlphaRow ? srcAlpha[i] : 255;
              int asp = clipped ? clip[i] * as / 255 : as;
              int d = dest[i];
              // Grey has no hue or saturation to exchange, so code 24 takes the source's grey and
              // the other codes above 20 keep the backdrop's.
              int b = blend == 0 ? g : blend > 20 ? (blend == 24 ? g : d) : ZR_BlendChannel(blend, d, g);
              if (withDestAlpha) {
                int ab = destAlpha[i];
                // Zero coverage is tested before a transparent backdrop, the reverse of the colour
                // rows: here a transparent pixel under coverage 0 keeps its old grey.
                if (asp == 0) continue;
                // The unblended grey is stored, not b. The mix below would let the blend see a
                // backdrop that is fully transparent.
                if (ab == 0) {
                  wantD[i] = uint8_t(g);
                  wantA[i] = uint8_t(asp);
                  continue;
                }
                int a = asp + ab - ab * asp / 255;
                int r = asp * 255 / a;
                wantA[i] = uint8_t(a);
                wantD[i] = uint8_t(((255 - r) * d + b * r) / 255);
              } else if (hasAlpha) {
                if (asp == 0) continue;
                wantD[i] = uint8_t(((255 - asp) * d + b * asp) / 255);
              } else {
                // Without source alpha the clip is the whole coverage, and at 255 the blend result
                // is stored as it is.
                int c = clipped ? clip[i] : 255;
                wantD[i] = uint8_t(c != 255 ? ((255 - c) * d + b * c) / 255 : b);
              }
            }
            if (hasAlpha && withDestAlpha)
              ZR_RowArgbOnGraya(dest.data(), src.data(), w, blend, Ptr(clip), Ptr(srcAlpha),
                                destAlpha.data(), nullptr);
            else if (hasAlpha)
              ZR_RowArgbOnGray(dest.data(), src.data(), w, blend, Ptr(clip), Ptr(srcAlpha),
                               nullptr);
            else if (withDestAlpha)
              ZR_RowRgbOnGraya(dest.data(), src.data(), step, w, blend, Ptr(clip),
                               destAlpha.data(), nullptr);
            else
              ZR_RowRgbOnGray(dest.data(), src.data(), step, w, blend, Ptr(clip), nullptr);
            ASSERT_EQ(dest, wantD) << kind << " " << withDestAlpha << " " << blend << " " << clipped;
            ASSERT_EQ(destAlpha, wantA) << kind << " " << blend << " " << clipped;
          }
}

TEST(GreyRows, LuminosityTakesSourceOthersKeepBackdrop) {
  uint8_t src[3] = {0, 0, 255};  // red: grey 76
  for (int blend : {21, 22, 23, 24}) {
    uint8_t d = 200, a = 128;
    // An opaque source on alpha 128 gives alpha 255 + 128 - 128 = 255 and ratio 255, so the
    // blended grey replaces the old one completely. The expected values are therefore exact.
    ZR_RowRgbOnGraya(&d, src, 3, 1, blend, nullptr, &a, nullptr);
    EXPECT_EQ(d, blend == 24 ? 76 : 200) << blend;
    EXPECT_EQ(a, 255);
  }
}

}  // namespace
