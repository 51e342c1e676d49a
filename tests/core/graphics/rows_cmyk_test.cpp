// CMYK onto CMYK rows against a per-pixel model in the four ink channels.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/graphics/zr_blend.h"
#include "core/graphics/zr_rows.h"
#include "row_model.h"

namespace {

using namespace zr_rowtest;

// An empty clip or alpha row stands for "not supplied": Ptr() hands it to the routine as null, and
// Model reads the same emptiness, so both sides agree on which rows exist. The ink rows hold four
// bytes per pixel, the others one.
struct Rows {
  std::vector<uint8_t> dest, src, clip, destAlpha, srcAlpha;
};

// srcAlpha / destAlpha presence is given by the rows themselves.
void Model(int blend, Rows& r, int w) {
  bool srcHasAlpha = !r.srcAlpha.empty(), destHasAlpha = !r.destAlpha.empty();
  bool clipped = !r.clip.empty();
  // Nothing varies the coverage here, so the inks are replaced outright. The whole-vector
  // assignment relies on source and destination having the same length, four bytes per pixel. An
  // absent alpha row stays empty because the loop has nothing to visit.
  if (!srcHasAlpha && !clipped && blend == 0) {  // copy (with alpha 255)
    r.dest = r.src;
    for (auto& a : r.destAlpha) a = 255;
    return;
  }
  for (int i = 0; i < w; ++i) {
    uint8_t* d = &r.dest[i * 4];
    const uint8_t* s = &r.src[i * 4];
    int as = srcHasAlpha ? r.srcAlpha[i] : 255;
    // Division truncates, so the model has to multiply and divide in the routine's order to agree
    // to the last bit: clip 128 with alpha 128 gives 16384 / 255 = 64.
    int asp = clipped ? r.clip[i] * as / 255 : as;
    int B[4];
    if (blend > 20) {
      ZR_BlendCmykPixel(blend, s, d, B);
    } else {
      // Ink is subtractive, so separable modes work on the complements and the result is turned
      // back into ink. Multiplying ink 128 over bare paper (ink 0) gives 255 - 255*127/255 = 128,
      // the source ink unchanged.
      for (int k = 0; k < 4; ++k) B[k] = blend == 0 ? s[k] : 255 - ZR_BlendChannel(blend, 255 - d[k], 255 - s[k]);
    }
    if (!destHasAlpha) {
      if (asp == 0) continue;
      for (int k = 0; k < 4; ++k) d[k] = uint8_t((d[k] * (255 - asp) + B[k] * asp) / 255);
      continue;
    }
    int ab = r.destAlpha[i];
    if (!srcHasAlpha) {
      // An opaque source under a zero clip leaves even a transparent destination pixel alone, so
      // this test must precede the one for alpha 0. The branch for sources with alpha behaves
      // differently: there a transparent destination takes the source inks although its alpha
      // stays 0.
      if (clipped && r.clip[i] == 0) continue;
      if (ab == 0 || (blend == 0 && asp == 255)) {
        memcpy(d, s, 4);
        r.destAlpha[i] = uint8_t(asp);
        continue;
      }
    } else if (ab == 0) {
      memcpy(d, s, 4);
      r.destAlpha[i] = uint8_t(asp);
      continue;
    }
    if (asp == 0) continue;
    // Union of the two coverages: 128 with 128 gives 256 - 64 = 192, and the source's share of it
    // is 128*255/192 = 170. The skip above guarantees asp > 0, so the divisor is not zero, and
    // since a is at least asp the ratio stays within 255.
    int a = ab + asp - ab * asp / 255;
    r.destAlpha[i] = uint8_t(a);
    int ratio = asp * 255 / a;
    for (int k = 0; k < 4; ++k) {
      // The blend result counts as far as the backdrop is opaque; the rest comes from the plain
      // source ink. At backdrop alpha 255 this is B[k] itself. Codes above 20 are weighed in the
      // same way.
      int m = blend == 0 ? s[k] : ((255 - ab) * s[k] + ab * B[k]) / 255;
      d[k] = uint8_t((m * ratio + d[k] * (255 - ratio)) / 255);
    }
  }
}

struct Routine {
  std::string name;
  bool srcAlpha, destAlpha;
  // Blend mode 0 runs code 0, 1 runs the non-zero codes and 2 runs both. Clip mode 0 means the
  // routine takes no clip, 1 that it needs one, 2 that it is tried with and without.
  int blendMode, clipMode;
  // Adapts differing signatures to one call; routines without a blend parameter simply drop the
  // code, which the filter in the test keeps at 0 for them.
  std::function<void(int, Rows&, int)> run;
};

TEST(CmykRows, EveryRoutineMatchesTheModel) {
  auto C = [](Rows& r) { return Ptr(r.clip); };
  std::vector<Routine> routines = {
      {"CmykaOnCmyka", true, true, 2, 2,
       [&](int b, Rows& r, int w) {
         ZR_RowCmykaOnCmyka(r.dest.data(), r.src.data(), w, b, C(r), Ptr(r.destAlpha), Ptr(r.srcAlpha));
       }},
      {"CmykOnCmykaBlend", false, true, 1, 0,
       [&](int b, Rows& r, int w) { ZR_RowCmykOnCmykaBlend(r.dest.data(), r.src.data(), w, b, Ptr(r.destAlpha)); }},
      {"CmykOnCmykaBlendClip", false, true, 1, 1,
       [&](int b, Rows& r, int w) {
         ZR_RowCmykOnCmykaBlendClip(r.dest.data(), r.src.data(), w, b, C(r), Ptr(r.destAlpha));
       }},
      {"CmykOnCmyka", false, true, 0, 0,
       [&](int, Rows& r, int w) { ZR_RowCmykOnCmyka(r.dest.data(), r.src.data(), w, Ptr(r.destAlpha)); }},
      {"CmykOnCmykaClip", false, true, 0, 1,
       [&](int, Rows& r, int w) { ZR_RowCmykOnCmykaClip(r.dest.data(), r.src.data(), w, C(r), Ptr(r.destAlpha)); }},
      {"CmykaOnCmykBlend", true, false, 1, 2,
       [&](int b, Rows& r, int w) {
         ZR_RowCmykaOnCmykBlend(r.dest.data(), r.src.data(), w, b, C(r), Ptr(r.srcAlpha));
       }},
      {"CmykaOnCmyk", true, false, 0, 2,
       [&](int, Rows& r, int w) { ZR_RowCmykaOnCmyk(r.dest.data(), r.src.data(), w, C(r), Ptr(r.srcAlpha)); }},
      {"CmykOnCmykBlend", false, false, 1, 0,
       [&](int b, Rows& r, int w) { ZR_RowCmykOnCmykBlend(r.dest.data(), r.src.data(), w, b); }},
      {"CmykOnCmykBlendClip", false, false, 1, 1,
       [&](int b, Rows& r, int w) { ZR_RowCmykOnCmykBlendClip(r.dest.data(), r.src.data(), w, b, C(r)); }},
      {"CmykOnCmykClip", false, false, 0, 1,
       [&](int, Rows& r, int w) { ZR_RowCmykOnCmykClip(r.dest.data(), r.src.data(), w, C(r)); }},
  };
  // The seed is fixed, so a failure repeats exactly. All routines draw from this one stream, so
  // adding or moving a table entry changes the data of the entries after it.
  Rng rng(13);
  for (const Routine& rt : routines)
    for (int blend : kBlends) {
      if ((rt.blendMode == 0 && blend != 0) || (rt.blendMode == 1 && blend == 0)) continue;
      for (int clipped = 0; clipped < 2; ++clipped) {
        if ((rt.clipMode == 0 && clipped) || (rt.clipMode == 1 && !clipped)) continue;
        for (int rep = 0; rep < 10; ++rep) {
          int w = 1 + rng.Below(40);
          Rows r;
          r.dest = rng.Row(size_t(w) * 4);
          r.src = rng.Row(size_t(w) * 4);
          if (clipped) r.clip = rng.Row(w);
          if (rt.destAlpha) r.destAlpha = rng.Row(w);
          if (rt.srcAlpha) r.srcAlpha = rng.Row(w);
          // Both sides work in place, so the copy has to be taken before either runs.
          Rows want = r;
          Model(blend, want, w);
          rt.run(blend, r, w);
          ASSERT_EQ(r.dest, want.dest) << rt.name << " " << blend << " " << clipped;
          ASSERT_EQ(r.destAlpha, want.destAlpha) << rt.name << " " << blend << " " << clipped;
        }
      }
    }
}

TEST(CmykRows, WorkedValues) {
  // Multiply on the complements: 128 over 128 gives 255 - 127*127/255 = 192.
  uint8_t s[4] = {128, 0, 0, 0}, d[4] = {128, 0, 0, 0};
  ZR_RowCmykOnCmykBlend(d, s, 1, 1);
  EXPECT_EQ(d[0], 192);
  // Luminosity keeps the source's K, hue the backdrop's.
  uint8_t s2[4] = {10, 20, 30, 40};
  uint8_t lum[4] = {100, 100, 100, 200}, hue[4] = {100, 100, 100, 200};
  ZR_RowCmykOnCmykBlend(lum, s2, 1, 24);
  ZR_RowCmykOnCmykBlend(hue, s2, 1, 21);
  EXPECT_EQ(lum[3], 40);
  EXPECT_EQ(hue[3], 200);
  // Opaque source under a clip onto a transparent destination: inks and clip as alpha.
  uint8_t d3[4] = {9, 9, 9, 9}, a3 = 0, c3 = 90;
  // Coverage is 90*255/255 = 90 and the destination alpha is 0, so the inks are copied unmixed.
  ZR_RowCmykOnCmykaClip(d3, s2, 1, &c3, &a3);
  EXPECT_EQ(std::vector<uint8_t>(d3, d3 + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
  EXPECT_EQ(a3, 90);
}

}  // namespace

#include "core/codecs/codec_icc.h"

namespace {

using namespace zr_rowtest;

// CMYK onto colour destinations: each pixel converted by the codec's CMYK
// to sRGB conversion, then composited by the colour row of the same shape.
TEST(CmykRows, OntoColourConvertsPixelByPixel) {
  // No ink must come out as white. The destination starts at 1, 2, 3, so an untouched pixel would
  // fail the check.
  const uint8_t none[4] = {0, 0, 0, 0};
  uint8_t rgb[3] = {1, 2, 3}, scratch[8];
  ZR_RowCmykOnRgb(rgb, none, 1, 3, nullptr, scratch);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{255, 255, 255}));
  Rng rng(41);
  for (int blend : kBlends)
    for (int clipped = 0; clipped < 2; ++clipped)
      for (int rep = 0; rep < 4; ++rep) {
        int w = 1 + rng.Below(30);
        auto src = rng.Row(size_t(w) * 4), srcAlpha = rng.Row(w), clip = rng.Row(w);
        const uint8_t* c = clipped ? clip.data() : nullptr;
        std::vector<uint8_t> conv(size_t(w) * 3), scr(size_t(w) * 4 + 4);
        // The conversion's red, green and blue outputs are directed to bytes 2, 1 and 0, which
        // makes conv a B,G,R row the colour routines accept as a 3-byte source.
        for (int i = 0; i < w; ++i)
          Codec_CmykToSrgb(src[i * 4], src[i * 4 + 1], src[i * 4 + 2], src[i * 4 + 3],
                           conv[i * 3 + 2], conv[i * 3 + 1], conv[i * 3]);
        auto argb = rng.Row(size_t(w) * 4), want = argb;
        // The converted pixels have no room for alpha, so it travels in its own row, while the
        // destination keeps its alpha in byte 3.
        ZR_RowArgbOnArgb(want.data(), conv.data(), w, blend, c, nullptr, srcAlpha.data());
        ZR_RowCmykaOnArgb(argb.data(), src.data(), w, blend, c, nullptr, srcAlpha.data(), scr.data());
        ASSERT_EQ(argb, want) << blend;
        auto rgbRow = rng.Row(size_t(w) * 3), wantRgb = rgbRow;
        // Code 0 has routines of its own on both sides, so the reference and the tested call have
        // to switch together.
        if (blend == 0) {
          if (c)
            ZR_RowRgbOnRgbClip(wantRgb.data(), conv.data(), w, 3, 3, c);
          else
            ZR_RowRgbOnRgb(wantRgb.data(), conv.data(), w, 3, 3);
          ZR_RowCmykOnRgb(rgbRow.data(), src.data(), w, 3, c, scr.data());
        } else {
          if (c)
            ZR_RowRgbOnRgbBlendClip(wantRgb.data(), conv.data(), w, blend, 3, 3, c);
          else
            ZR_RowRgbOnRgbBlend(wantRgb.data(), conv.data(), w, blend, 3, 3);
          ZR_RowCmykOnRgbBlend(rgbRow.data(), src.data(), w, blend, 3, c, scr.data());
        }
        ASSERT_EQ(rgbRow, wantRgb) << blend;
      }
}

}  // namespace
