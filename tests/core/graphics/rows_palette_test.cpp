// Palette rows against a per-pixel model: palette lookup by byte or by bit
// from any bit position, blend only onto grey, normal mixing elsewhere.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/graphics/zr_blend.h"
#include "core/graphics/zr_rows.h"
#include "row_model.h"

namespace {

using namespace zr_rowtest;

// The value fixes both the pixel size and where alpha lives: kRgba and kCmyka keep it in a
// separate row, kArgb in byte 3 of each pixel, and the others have none, except that grey is also
// run with a row.
enum Dest { kGrey, kRgb, kRgba, kArgb, kCmyk, kCmyka };

// destStep is the distance in bytes between destination pixels. bitPos counts from the top bit of
// the first source byte and stays 0 for byte sources.
struct Case {
  bool oneBit;
  Dest dest;
  int destStep;
  bool rgbOrder;
  int blend;
  int bitPos;
};

// An empty clip, destAlpha or srcAlpha stands for a row that is not supplied. Held by value, so a
// copy gives the model and the tested routine the same starting bytes.
struct Rows {
  std::vector<uint8_t> dest, src, clip, destAlpha, srcAlpha;
  std::vector<uint32_t> pal;
  std::vector<uint8_t> greyPal;
};

// Updates r.dest and r.destAlpha in place, one pixel at a time: look up the palette, work out the
// source alpha, then mix by the rule for a transparent, partly covered or alpha-less destination.
void Model(const Case& c, Rows& r, int w) {
  int channels = c.dest == kGrey ? 1 : (c.dest == kCmyk || c.dest == kCmyka) ? 4 : 3;
  for (int i = 0; i < w; ++i) {
    // Bits run from the top of each byte down. With bitPos 6 and i 3 the position is 9, so byte 1
    // is shifted right by 6.
    int idx = c.oneBit ? (r.src[(c.bitPos + i) / 8] >> (7 - (c.bitPos + i) % 8)) & 1 : r.src[i];
    int v[4];
    if (c.dest == kGrey) {
      v[0] = r.greyPal[idx];
    } else if (channels == 4) {
      uint32_t e = r.pal[idx];
      // The first channel sits in the top byte: 0x11223344 gives 0x11, 0x22, 0x33, 0x44.
      v[0] = e >> 24, v[1] = (e >> 16) & 255, v[2] = (e >> 8) & 255, v[3] = e & 255;
    } else {
      uint32_t e = r.pal[idx];
      int bgr[3] = {int(e & 255), int((e >> 8) & 255), int((e >> 16) & 255)};
      // Entry 0x00112233 is stored as 33 22 11 by default and as 11 22 33 with rgbOrder; its top
      // byte is ignored.
      for (int k = 0; k < 3; ++k) v[k] = c.rgbOrder ? bgr[2 - k] : bgr[k];
    }
    bool hasClip = !r.clip.empty(), hasAlpha = !r.srcAlpha.empty();
    // The product is cut down, not rounded: clip 128 with alpha 128 gives 16384 / 255 = 64. The
    // exact match depends on the same truncation.
    int asp = hasClip && hasAlpha ? r.clip[i] * r.srcAlpha[i] / 255
              : hasAlpha          ? r.srcAlpha[i]
              : hasClip           ? r.clip[i]
                                  : 255;
    uint8_t* d = c.dest == kGrey ? &r.dest[i] : &r.dest[i * c.destStep];
    if (c.dest == kGrey) {
      // Codes 0 and 24 take the source grey, the other codes above 20 keep the destination, and
      // the rest are blended by channel.
      int b = c.blend == 0 || c.blend == 24 ? v[0] : c.blend > 20 ? d[0] : ZR_BlendChannel(c.blend, d[0], v[0]);
      v[0] = b;
    }
    uint8_t* ab = !r.destAlpha.empty() ? &r.destAlpha[i] : c.dest == kArgb ? &d[3] : nullptr;
    if (ab) {
      // This test comes before the asp test, so a transparent pixel takes the colour even when asp
      // is 0. Grey is read from the palette again because v[0] already holds the blended value.
      if (*ab == 0) {
        int raw = c.dest == kGrey ? r.greyPal[idx] : -1;
        for (int k = 0; k < channels; ++k) d[k] = uint8_t(raw >= 0 ? raw : v[k]);
        *ab = uint8_t(asp);
        continue;
      }
      if (asp == 0) continue;
      // Both alphas are above 0 here, so a cannot be 0 in the division below. With 128 and 128, a
      // is 256 - 64 = 192 and ratio is 32640 / 192 = 170.
      int a = asp + *ab - *ab * asp / 255;
      *ab = uint8_t(a);
      int ratio = asp * 255 / a;
      for (int k = 0; k < channels; ++k) d[k] = uint8_t((v[k] * ratio + d[k] * (255 - ratio)) / 255);
      continue;
    }
    if (asp == 0) continue;
    for (int k = 0; k < channels; ++k) d[k] = uint8_t((v[k] * asp + d[k] * (255 - asp)) / 255);
  }
}

// run hides the differing argument orders behind one signature. srcAlphaAllowed is false where the
// wrapped call has no place for a source alpha row, so those cases are skipped.
struct Routine {
  std::string name;
  bool oneBit;
  Dest dest;
  bool rgbOrder;
  bool srcAlphaAllowed;
  std::function<void(const Case&, Rows&, int)> run;
};

// Runs each routine over generated rows and compares every destination byte with Model, for each
// mix of options the routine accepts.
TEST(PaletteRows, EveryRoutineMatchesTheModel) {
  auto C = [](Rows& r) { return Ptr(r.clip); };
  auto SA = [](Rows& r) { return Ptr(r.srcAlpha); };
  auto DA = [](Rows& r) { return Ptr(r.destAlpha); };
  std::vector<Routine> routines = {
      {"8OnGray", false, kGrey, false, true,
       [&](const Case& c, Rows& r, int w) {
         // One table entry covers two functions; the presence of an alpha row picks between them.
         if (r.destAlpha.empty())
           ZR_Row8bppOnGray(r.dest.data(), r.src.data(), r.greyPal.data(), w, c.blend, C(r), SA(r));
         else
           ZR_Row8bppOnGraya(r.dest.data(), r.src.data(), r.greyPal.data(), w, c.blend, C(r), DA(r), SA(r));
       }},
      {"1OnGray", true, kGrey, false, false,
       [&](const Case& c, Rows& r, int w) {
         if (r.destAlpha.empty())
           ZR_Row1bppOnGray(r.dest.data(), r.src.data(), c.bitPos, r.greyPal.data(), w, c.blend, C(r));
         else
           ZR_Row1bppOnGraya(r.dest.data(), r.src.data(), c.bitPos, r.greyPal.data(), w, c.blend, C(r), DA(r));
       }},
      {"8OnRgb", false, kRgb, false, true,
       [&](const Case& c, Rows& r, int w) {
         ZR_Row8bppOnRgb(r.dest.data(), r.src.data(), r.pal.data(), w, c.destStep, C(r), SA(r));
       }},
      {"8OnRgba", false, kRgba, false, true,
       [&](const Case&, Rows& r, int w) {
         ZR_Row8bppOnRgba(r.dest.data(), r.src.data(), w, r.pal.data(), C(r), DA(r), SA(r));
       }},
      {"8OnArgb", false, kArgb, false, true,
       [&](const Case&, Rows& r, int w) { ZR_Row8bppOnArgb(r.dest.data(), r.src.data(), w, r.pal.data(), C(r), SA(r)); }},
      {"8OnCmyk", false, kCmyk, false, true,
       [&](const Case&, Rows& r, int w) { ZR_Row8bppOnCmyk(r.dest.data(), r.src.data(), r.pal.data(), w, C(r), SA(r)); }},
      {"8OnCmyka", false, kCmyka, false, true,
       [&](const Case&, Rows& r, int w) {
         ZR_Row8bppOnCmyka(r.dest.data(), r.src.data(), w, r.pal.data(), C(r), DA(r), SA(r));
       }},
      {"1OnRgb", true, kRgb, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_Row1bppOnRgb(r.dest.data(), r.src.data(), c.bitPos, r.pal.data(), w, c.destStep, C(r));
       }},
      {"1OnRgba", true, kRgba, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_Row1bppOnRgba(r.dest.data(), r.src.data(), c.bitPos, w, r.pal.data(), C(r), DA(r));
       }},
      {"1OnArgb", true, kArgb, false, false,
       [&](const Case& c, Rows& r, int w) { ZR_Row1bppOnArgb(r.dest.data(), r.src.data(), c.bitPos, w, r.pal.data(), C(r)); }},
      {"1OnCmyk", true, kCmyk, false, false,
       [&](const Case& c, Rows& r, int w) { ZR_Row1bppOnCmyk(r.dest.data(), r.src.data(), c.bitPos, r.pal.data(), w, C(r)); }},
      {"1OnCmyka", true, kCmyka, false, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_Row1bppOnCmyka(r.dest.data(), r.src.data(), c.bitPos, w, r.pal.data(), C(r), DA(r));
       }},
      {"8OnRgbRgbOrder", false, kRgb, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_Row8bppOnRgbRgbOrder(r.dest.data(), r.src.data(), r.pal.data(), w, c.destStep, C(r));
       }},
      {"8OnArgbRgbOrder", false, kArgb, true, false,
       [&](const Case&, Rows& r, int w) { ZR_Row8bppOnArgbRgbOrder(r.dest.data(), r.src.data(), w, r.pal.data(), C(r)); }},
      {"1OnRgbRgbOrder", true, kRgb, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_Row1bppOnRgbRgbOrder(r.dest.data(), r.src.data(), c.bitPos, r.pal.data(), w, c.destStep, C(r));
       }},
      {"1OnArgbRgbOrder", true, kArgb, true, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_Row1bppOnArgbRgbOrder(r.dest.data(), r.src.data(), c.bitPos, w, r.pal.data(), C(r));
       }},
  };
  Rng rng(14);
  for (const Routine& rt : routines)
    for (int blend : kBlends) {
      if (rt.dest != kGrey && blend != 0) continue;  // the code is not passed to colour rows
      // Only grey runs both without and with an alpha row, and only kRgb runs with both 3-byte and
      // 4-byte pixels.
      for (int greyAlpha = 0; greyAlpha < (rt.dest == kGrey ? 2 : 1); ++greyAlpha)
        for (int steps = 0; steps < (rt.dest == kRgb ? 2 : 1); ++steps)
          for (int flags = 0; flags < 4; ++flags) {
            // Bit 0 of flags adds a clip row and bit 1 a source alpha row, so 3 means both.
            bool clipped = flags & 1, srcAlpha = flags & 2;
            if (srcAlpha && !rt.srcAlphaAllowed) continue;
            for (int rep = 0; rep < 8; ++rep) {
              int w = 1 + rng.Below(40);
              Case c{rt.oneBit, rt.dest, 0, rt.rgbOrder, blend, rt.oneBit ? rng.Below(8) : 0};
              c.destStep = rt.dest == kRgb ? 3 + steps : rt.dest == kRgba ? 3 : rt.dest == kGrey ? 1 : 4;
              Rows r;
              r.dest = rng.Row(size_t(w) * c.destStep);
              // Rounds up to whole bytes, counting the skipped bits: bitPos 7 with 2 pixels needs
              // (7 + 2 + 7) / 8 = 2 bytes.
              r.src = rt.oneBit ? rng.Row((c.bitPos + w + 7) / 8) : rng.Row(w);
              if (clipped) r.clip = rng.Row(w);
              if (srcAlpha) r.srcAlpha = rng.Row(w);
              if (rt.dest == kRgba || rt.dest == kCmyka || greyAlpha) r.destAlpha = rng.Row(w);
              // A bit can only index entries 0 and 1, while a byte can reach all 256.
              int n = rt.oneBit ? 2 : 256;
              for (int e = 0; e < n; ++e) {
                r.pal.push_back(rng.Next());
                r.greyPal.push_back(rng.Byte());
              }
              // The copy must be taken before either run, since both write over their destination.
              Rows want = r;
              Model(c, want, w);
              rt.run(c, r, w);
              // With a 4-byte kRgb step this also checks that byte 3 of each pixel is left as it
              // was, because the model writes three channels.
              ASSERT_EQ(r.dest, want.dest) << rt.name << " blend " << blend << " flags " << flags;
              ASSERT_EQ(r.destAlpha, want.destAlpha) << rt.name << " blend " << blend;
            }
          }
    }
}

TEST(PaletteRows, BitPositionAndDefaults) {
  // Bit position 5 reads bit 2 (0x04) of the first byte.
  const uint8_t src[1] = {0x04};
  const uint8_t grey[2] = {10, 200};
  uint8_t d = 0;
  ZR_Row1bppOnGray(&d, src, 5, grey, 1, 0, nullptr);
  EXPECT_EQ(d, 200);
  // R,G,B forms without a palette: grey ramp and black/white.
  const uint8_t idx[1] = {77};
  // Alpha 0 in byte 3 selects the transparent case, so the old colour is dropped and, with no
  // clip, alpha becomes 255.
  uint8_t argb[4] = {1, 2, 3, 0};
  ZR_Row8bppOnArgbRgbOrder(argb, idx, 1, nullptr, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(argb, argb + 4), (std::vector<uint8_t>{77, 77, 77, 255}));
  // Only the top bit is set, so the first pixel is white and the second black.
  const uint8_t bits[1] = {0x80};
  uint8_t rgb[6] = {5, 5, 5, 5, 5, 5};
  ZR_Row1bppOnRgbRgbOrder(rgb, bits, 0, nullptr, 2, 3, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
  // An alpha byte of 0 leaves an opaque grey destination alone.
  const uint8_t zero = 0, one = 1;
  // Index 1 would paint 200, so a result of 33 shows that the pixel was skipped.
  uint8_t g = 33;
  ZR_Row8bppOnGray(&g, &one, grey, 1, 0, nullptr, &zero);
  EXPECT_EQ(g, 33);
}

}  // namespace
