// Colour rows against a per-pixel model of the colour-row rules: the mixing
// rule (backdrop alpha weighs the blend, then the ratio mixes it in) and the
// specialisations of the opaque-source, opaque-destination and R,G,B forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/graphics/zr_blend.h"
#include "core/graphics/zr_rows.h"
#include "row_model.h"

namespace {

using namespace zr_rowtest;

// Tells where a pixel's alpha lives: nowhere (opaque), in byte 3 of the pixel, or in a separate
// row beside 3-byte pixels.
enum Kind { kOpaque, kAByte, kARow };

// Rows that a case does not use stay empty and reach the routine as null through Ptr(). For the
// routines that accept both alpha layouts, that null is what selects byte 3 over a separate row.
struct Rows {
  std::vector<uint8_t> dest, src, clip, destAlpha, srcAlpha;
};

// One combination of pixel layouts, blend code and clip. The model is driven by this description
// alone, while the adapters pick out of it the arguments their routine takes.
struct Case {
  Kind s, d;
  // Bytes per pixel. An opaque kind may still have step 4; its fourth byte is then filler, apart
  // from the plain copy and the fourthByteAlpha forms.
  int sStep, dStep;
  // Concerns the destination alone; source pixels are read as B,G,R in both settings.
  bool rgbOrder;
  int blend;
  bool clip;
  bool fourthByteAlpha;  // R,G,B forms that take a 4-byte source's byte 3 as alpha
};

// Model of one row, pixel by pixel, written from the rules.
void Model(const Case& c, Rows& r, int width) {
  // The plain copy is kept apart because it may carry the fourth byte along, which the mixing path
  // for opaque destinations does not write.
  const bool copyRow = c.s == kOpaque && c.d == kOpaque && c.blend == 0 && !c.clip;
  for (int i = 0; i < width; ++i) {
    const uint8_t* sp = &r.src[i * c.sStep];
    uint8_t* dp = &r.dest[i * c.dStep];
    // Addresses the destination by the source's channel order, so the rules below need no second
    // version: with R,G,B order, channel 0 (blue) lands in byte 2.
    auto at = [&](int k) -> uint8_t& { return dp[c.rgbOrder ? 2 - k : k]; };
    if (copyRow) {
      // Equal layouts are copied as whole pixels, fourth byte included. If the steps or the byte
      // orders differ, three channels are written and a 4-byte destination keeps its own fourth
      // byte.
      if (!c.rgbOrder && c.sStep == c.dStep) {
        memcpy(dp, sp, c.sStep);
      } else {
        for (int k = 0; k < 3; ++k) at(k) = sp[k];
      }
      continue;
    }
    int as = c.s == kAByte ? sp[3] : c.s == kARow ? r.srcAlpha[i] : 255;
    int asp = c.clip ? r.clip[i] * as / 255 : as;
    // Taken before anything is written, since the blend of a pixel and the later mix both need the
    // old backdrop.
    int back[3] = {at(0), at(1), at(2)};
    int bl[3];
    // Codes above 20 are not separable: a result channel depends on all three inputs, so the pixel
    // is blended as a whole. The backdrop is repacked because in R,G,B order the bytes in memory
    // are not in the order of sp.
    if (c.blend > 20) {
      const uint8_t bb[3] = {uint8_t(back[0]), uint8_t(back[1]), uint8_t(back[2])};
      ZR_BlendRgbPixel(c.blend, sp, bb, bl);
    } else {
      for (int k = 0; k < 3; ++k) bl[k] = c.blend == 0 ? sp[k] : ZR_BlendChannel(c.blend, back[k], sp[k]);
    }
    if (c.d == kOpaque) {
      if (asp == 0) continue;
      for (int k = 0; k < 3; ++k) at(k) = uint8_t((bl[k] * asp + back[k] * (255 - asp)) / 255);
      continue;
    }
    uint8_t& abRef = c.d == kAByte ? dp[3] : r.destAlpha[i];
    int ab = abRef;
    // Has to come before the test for a transparent destination, which would otherwise copy the
    // colour in with alpha 0. Sources with alpha do get that copy, so the two kinds differ in the
    // colour bytes left under a zero alpha.
    if (c.s == kOpaque && c.clip && r.clip[i] == 0) continue;
    // With code 0, or onto a transparent pixel, the source replaces the destination and brings its
    // fourth byte as alpha; a 3-byte source counts as 255. With another code onto a visible pixel
    // control falls through, and the source is mixed as fully opaque whatever its byte 3 holds.
    if (c.fourthByteAlpha && (c.blend == 0 || ab == 0)) {
      for (int k = 0; k < 3; ++k) at(k) = sp[k];
      abRef = c.sStep == 4 ? sp[3] : 255;
      continue;
    }
    // For positive coverage the general mix would give the same pixel. What the order fixes is
    // coverage 0 on a transparent destination: the source colour is still stored, with alpha 0.
    if ((c.s == kOpaque && c.blend == 0 && asp == 255) || ab == 0) {
      for (int k = 0; k < 3; ++k) at(k) = sp[k];
      abRef = uint8_t(asp);
      continue;
    }
    if (asp == 0) continue;
    // With backdrop alpha 100 and coverage 200 the union is 300 - 78 = 222 and the ratio
    // 200*255/222 = 229. Coverage is above 0 here, so the division is defined.
    int a = ab + asp - ab * asp / 255;
    abRef = uint8_t(a);
    int ratio = asp * 255 / a;
    for (int k = 0; k < 3; ++k) {
      // A half transparent backdrop takes part of the unblended source: source 200, blend result
      // 100 and backdrop alpha 128 give (127*200 + 128*100) / 255 = 149.
      int m = c.blend == 0 ? sp[k] : ((255 - ab) * sp[k] + ab * bl[k]) / 255;
      at(k) = uint8_t((m * ratio + back[k] * (255 - ratio)) / 255);
    }
  }
}

// A table row: the layouts a routine supports, which blend codes and clips it accepts, and an
// adapter to its signature. The test runs the cross product of these, so a kind listed here must
// be one the routine really handles.
struct Routine {
  std::string name;
  std::vector<Kind> sKinds, dKinds;
  int blendMode;  // 0: code 0 only, 1: non-zero codes, 2: any
  int clipMode;   // 0: none, 1: required, 2: optional
  bool rgbOrder;
  bool fourthByteAlpha;
  std::function<void(const Case&, Rows&, int)> run;
};

std::vector<Routine> Routines() {
  auto C = [](Rows& r) { return Ptr(r.clip); };
  std::vector<Routine> v = {
      {"ArgbOnArgb", {kAByte, kARow}, {kAByte, kARow}, 2, 2, false, false,
       [&](const Case& c, Rows& r, int w) {
         // One adapter covers four layout pairs, because an absent alpha row arrives as null and
         // alpha is then read from or written to byte 3.
         ZR_RowArgbOnArgb(r.dest.data(), r.src.data(), w, c.blend, C(r), Ptr(r.destAlpha),
                          Ptr(r.srcAlpha));
       }},
      {"RgbOnArgbBlend", {kOpaque}, {kAByte, kARow}, 1, 0, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnArgbBlend(r.dest.data(), r.src.data(), w, c.blend, c.sStep, Ptr(r.destAlpha));
       }},
      {"RgbOnArgbBlendClip", {kOpaque}, {kAByte, kARow}, 1, 1, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnArgbBlendClip(r.dest.data(), r.src.data(), w, c.blend, c.sStep, C(r),
                                  Ptr(r.destAlpha));
       }},
      {"RgbOnArgbClip", {kOpaque}, {kAByte, kARow}, 0, 1, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnArgbClip(r.dest.data(), r.src.data(), w, c.sStep, C(r), Ptr(r.destAlpha));
       }},
      {"RgbOnArgb", {kOpaque}, {kAByte, kARow}, 0, 0, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnArgb(r.dest.data(), r.src.data(), w, c.sStep, Ptr(r.destAlpha));
       }},
      {"ArgbOnRgbBlend", {kAByte, kARow}, {kOpaque}, 1, 2, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowArgbOnRgbBlend(r.dest.data(), r.src.data(), w, c.blend, c.dStep, C(r),
                              Ptr(r.srcAlpha));
       }},
      {"ArgbOnRgb", {kAByte, kARow}, {kOpaque}, 0, 2, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowArgbOnRgb(r.dest.data(), r.src.data(), w, c.dStep, C(r), Ptr(r.srcAlpha));
       }},
      {"RgbOnRgbBlend", {kOpaque}, {kOpaque}, 1, 0, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnRgbBlend(r.dest.data(), r.src.data(), w, c.blend, c.dStep, c.sStep);
       }},
      {"RgbOnRgbBlendClip", {kOpaque}, {kOpaque}, 1, 1, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnRgbBlendClip(r.dest.data(), r.src.data(), w, c.blend, c.dStep, c.sStep, C(r));
       }},
      {"RgbOnRgb", {kOpaque}, {kOpaque}, 0, 0, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnRgb(r.dest.data(), r.src.data(), w, c.dStep, c.sStep);
       }},
      {"RgbOnRgbClip", {kOpaque}, {kOpaque}, 0, 1, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnRgbClip(r.dest.data(), r.src.data(), w, c.dStep, c.sStep, C(r));
       }},
      {"ArgbOnArgbRgbOrder", {kAByte}, {kAByte}, 2, 2, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowArgbOnArgbRgbOrder(r.dest.data(), r.src.data(), w, c.blend, C(r));
       }},
      {"RgbOnArgbBlendRgbOrder", {kOpaque}, {kAByte}, 1, 0, true, true,
       [&](const Case& c, Rows& r, int w) {
         // Unclipped R,G,B form with the fourth-byte rule. The clipped form below is listed
         // without it: there the coverage comes from the clip and byte 3 of a 4-byte source is
         // ignored.
         ZR_RowRgbOnArgbBlendRgbOrder(r.dest.data(), r.src.data(), w, c.blend, c.sStep);
       }},
      {"RgbOnArgbBlendClipRgbOrder", {kOpaque}, {kAByte}, 1, 1, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnArgbBlendClipRgbOrder(r.dest.data(), r.src.data(), w, c.blend, c.sStep, C(r));
       }},
      {"RgbOnArgbClipRgbOrder", {kOpaque}, {kAByte}, 0, 1, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnArgbClipRgbOrder(r.dest.data(), r.src.data(), w, c.sStep, C(r));
       }},
      {"RgbOnArgbRgbOrder", {kOpaque}, {kAByte}, 0, 0, true, true,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnArgbRgbOrder(r.dest.data(), r.src.data(), w, c.sStep);
       }},
      {"ArgbOnRgbBlendRgbOrder", {kAByte}, {kOpaque}, 1, 2, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowArgbOnRgbBlendRgbOrder(r.dest.data(), r.src.data(), w, c.blend, c.dStep, C(r));
       }},
      {"ArgbOnRgbRgbOrder", {kAByte}, {kOpaque}, 0, 2, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowArgbOnRgbRgbOrder(r.dest.data(), r.src.data(), w, c.dStep, C(r));
       }},
      {"RgbOnRgbBlendRgbOrder", {kOpaque}, {kOpaque}, 1, 0, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnRgbBlendRgbOrder(r.dest.data(), r.src.data(), w, c.blend, c.dStep, c.sStep);
       }},
      {"RgbOnRgbRgbOrder", {kOpaque}, {kOpaque}, 0, 0, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnRgbRgbOrder(r.dest.data(), r.src.data(), w, c.dStep, c.sStep);
       }},
      {"RgbOnRgbBlendClipRgbOrder", {kOpaque}, {kOpaque}, 1, 1, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnRgbBlendClipRgbOrder(r.dest.data(), r.src.data(), w, c.blend, c.dStep,
                                         c.sStep, C(r));
       }},
      {"RgbOnRgbClipRgbOrder", {kOpaque}, {kOpaque}, 0, 1, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowRgbOnRgbClipRgbOrder(r.dest.data(), r.src.data(), w, c.dStep, c.sStep, C(r));
       }},
  };
  return v;
}

// Opaque pixels are tried with and without a filler byte. The alpha layouts fix the step: 4 when
// alpha is inside the pixel, 3 when it has its own row.
std::vector<int> Steps(Kind k) {
  if (k == kOpaque) return {3, 4};
  return {k == kAByte ? 4 : 3};
}

// Runs the table over layouts, steps, blend codes and clips, and compares destination and alpha
// row with the model byte for byte. No tolerance is allowed, so a change of rounding in a routine
// shows up here as a failure.
TEST(ColourRows, EveryRoutineMatchesTheModel) {
  Rng rng(7);
  // Counts completed comparisons, so that a table or filter mistake which skips nearly everything
  // cannot pass as success.
  int checked = 0;
  for (const Routine& rt : Routines()) {
    for (Kind sk : rt.sKinds)
      for (Kind dk : rt.dKinds)
        for (int sStep : Steps(sk))
          for (int dStep : Steps(dk))
            for (int blend : kBlends) {
              if (rt.blendMode == 0 && blend != 0) continue;
              if (rt.blendMode == 1 && blend == 0) continue;
              for (int clipped = 0; clipped < 2; ++clipped) {
                if (rt.clipMode == 0 && clipped) continue;
                if (rt.clipMode == 1 && !clipped) continue;
                Case c{sk, dk, sStep, dStep, rt.rgbOrder, blend, clipped != 0,
                       rt.fourthByteAlpha};
                for (int rep = 0; rep < 6; ++rep) {
                  // Rows are allocated to exactly this width, down to a single pixel, so that
                  // short rows and odd tails are exercised too.
                  int w = 1 + rng.Below(40);
                  Rows r;
                  r.dest = rng.Row(size_t(w) * dStep);
                  r.src = rng.Row(size_t(w) * sStep);
                  if (clipped) r.clip = rng.Row(w);
                  if (dk == kARow) r.destAlpha = rng.Row(w);
                  if (sk == kARow) r.srcAlpha = rng.Row(w);
                  // The routine overwrites its rows, so the model needs a copy made beforehand. It
                  // reads the same source, clip and alpha values.
                  Rows want = r;
                  Model(c, want, w);
                  rt.run(c, r, w);
                  ASSERT_EQ(r.dest, want.dest) << rt.name << " blend " << blend << " s" << sk
                                               << "/" << sStep << " d" << dk << "/" << dStep
                                               << " clip " << clipped;
                  ASSERT_EQ(r.destAlpha, want.destAlpha) << rt.name << " blend " << blend;
                  ++checked;
                }
              }
            }
  }
  EXPECT_GT(checked, 1000);
}

TEST(ColourRows, WorkedValues) {
  // ARGB (10, 20, 30, 128) onto a transparent ARGB pixel, then under clip 128.
  uint8_t src[4] = {10, 20, 30, 128};
  uint8_t dest[4] = {99, 99, 99, 0};
  ZR_RowArgbOnArgb(dest, src, 1, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + 4), (std::vector<uint8_t>{10, 20, 30, 128}));
  uint8_t clip = 128;
  uint8_t dest2[4] = {99, 99, 99, 0};
  // Clip and source alpha multiply: 128*128/255 = 64, which a transparent destination takes as its
  // new alpha.
  ZR_RowArgbOnArgb(dest2, src, 1, 0, &clip, nullptr, nullptr);
  EXPECT_EQ(dest2[3], 64);
  // Multiply of 128 onto an opaque 200 at full alpha: 100.
  uint8_t s3[3] = {128, 128, 128}, d3[3] = {200, 200, 200};
  // The arguments after the rows are width, blend code, destination step and source step. The
  // result is 128*200/255 = 100.4, truncated.
  ZR_RowRgbOnRgbBlend(d3, s3, 1, 1, 3, 3);
  EXPECT_EQ(d3[0], 100);
  // An opaque source under a clip onto a transparent destination: the clip is the alpha,
  // in both byte orders.
  uint8_t s4[3] = {1, 2, 3}, c4 = 77;
  uint8_t d4[4] = {9, 9, 9, 0}, d5[4] = {9, 9, 9, 0};
  // Code 5 has no effect on the colour, because a transparent backdrop leaves nothing to blend
  // with. The R,G,B form stores the same pixel with bytes 0 and 2 exchanged.
  ZR_RowRgbOnArgbBlendClip(d4, s4, 1, 5, 3, &c4, nullptr);
  ZR_RowRgbOnArgbBlendClipRgbOrder(d5, s4, 1, 5, 3, &c4);
  EXPECT_EQ(std::vector<uint8_t>(d4, d4 + 4), (std::vector<uint8_t>{1, 2, 3, 77}));
  EXPECT_EQ(std::vector<uint8_t>(d5, d5 + 4), (std::vector<uint8_t>{3, 2, 1, 77}));
  // 0x020 destination: the fourth byte is kept, except by the plain copy.
  uint8_t s6[4] = {1, 2, 3, 4}, d6[4] = {0, 0, 0, 42}, d7[4] = {0, 0, 0, 42};
  // Mixing writes three channels, so 42 survives. The copy further down has equal steps and takes
  // the source's 4 along.
  ZR_RowRgbOnRgbBlend(d6, s6, 1, 2, 4, 4);
  EXPECT_EQ(d6[3], 42);
  ZR_RowRgbOnRgb(d7, s6, 1, 4, 4);
  EXPECT_EQ(d7[3], 4);
}

}  // namespace
