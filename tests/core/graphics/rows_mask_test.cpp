// Mask rows against a per-pixel model: coverage from 1-bit or 8-bit masks
// (8-bit with a clip divides by 255 twice), union onto masks, unblended grey,
// and colour/CMYK mixing where non-separable blends are not weighed by the
// backdrop alpha.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/graphics/zr_blend.h"
#include "core/graphics/zr_rows.h"
#include "row_model.h"

namespace {

using namespace zr_rowtest;

// kArgb holds its alpha in byte 3. kGreya, kRgba and kCmyka have a separate alpha row, so kRgba
// pixels are three bytes long. kRgb is tried with three and four bytes, the fourth being left
// alone.
enum Dest { kMask, kGrey, kGreya, kArgb, kRgba, kRgb, kCmyk, kCmyka };

// A single colour is painted through a mask, so colour and alpha belong to the case, while the
// mask and the clip vary by pixel.
struct Case {
  bool oneBit;
  Dest dest;
  int destStep;
  bool rgbOrder;
  int blend;
  // Index of the first pixel's bit within the mask row; 0 for 8-bit masks.
  int bitPos;
  int alpha;
  int colour[4];  // grey; R,G,B; or C,M,Y,K
};

struct Rows {
  std::vector<uint8_t> dest, mask, clip, destAlpha;
};

void Model(const Case& c, Rows& r, int w) {
  bool clipped = !r.clip.empty();
  for (int i = 0; i < w; ++i) {
    int asp;
    if (c.oneBit) {
      // Bits run from the high end of each byte: with position 3, pixel 5 is bit 8, the top bit of
      // byte 1. A clear bit skips the pixel entirely, whereas a zero byte of an 8-bit mask goes on
      // and can still store the colour in a transparent pixel.
      if (!((r.mask[(c.bitPos + i) / 8] >> (7 - (c.bitPos + i) % 8)) & 1)) continue;
      asp = clipped ? c.alpha * r.clip[i] / 255 : c.alpha;
    } else {
      // The three factors are multiplied before anything is divided. For 200, 200 and 200 that
      // gives 8000000/255 = 31372, then 123; dividing after the first product would give 156, then
      // 122. The largest product, 255 cubed, fits an int.
      asp = clipped ? ((c.alpha * r.clip[i] * r.mask[i]) / 255) / 255 : c.alpha * r.mask[i] / 255;
    }
    if (c.dest == kMask) {
      r.dest[i] = uint8_t(asp + r.dest[i] - asp * r.dest[i] / 255);
      continue;
    }
    if (c.dest == kGrey || c.dest == kGreya) {
      // Grey destinations ignore the blend code, and their routines have no parameter for it.
      int g = c.colour[0];
      if (c.dest == kGrey) {
        if (asp > 0) r.dest[i] = uint8_t((g * asp + r.dest[i] * (255 - asp)) / 255);
        continue;
      }
      int ab = r.destAlpha[i];
      // Tested before zero coverage, so a transparent pixel takes the grey even when its alpha
      // stays 0. It also keeps the two conditions from meeting in the division below, where both
      // at 0 would make a zero divisor.
      if (ab == 0) {
        r.dest[i] = uint8_t(g);
        r.destAlpha[i] = uint8_t(asp);
        continue;
      }
      if (asp == 0) continue;
      int a = asp + ab - asp * ab / 255;
      r.destAlpha[i] = uint8_t(a);
      int ratio = asp * 255 / a;
      r.dest[i] = uint8_t((g * ratio + r.dest[i] * (255 - ratio)) / 255);
      continue;
    }
    bool cmyk = c.dest == kCmyk || c.dest == kCmyka;
    int n = cmyk ? 4 : 3;
    uint8_t* d = &r.dest[i * c.destStep];
    // Colour and backdrop in memory order of the destination.
    int s[4];
    if (cmyk) {
      for (int k = 0; k < 4; ++k) s[k] = c.colour[k];
    } else if (c.rgbOrder) {
      // The case stores colour as R,G,B, so it is used as it stands here and reversed for B,G,R
      // destinations. After this, s[k] and d[k] are the same channel.
      s[0] = c.colour[0], s[1] = c.colour[1], s[2] = c.colour[2];
    } else {
      s[0] = c.colour[2], s[1] = c.colour[1], s[2] = c.colour[0];
    }
    int B[4];
    if (c.blend > 20) {
      if (cmyk) {
        const uint8_t sp[4] = {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])};
        ZR_BlendCmykPixel(c.blend, sp, d, B);
      } else {
        // B,G,R views.
        const uint8_t sp[3] = {uint8_t(c.colour[2]), uint8_t(c.colour[1]), uint8_t(c.colour[0])};
        // The pixel blend works on B,G,R, so an R,G,B backdrop is turned round before the call and
        // the result turned back after it. Separable codes need no such step, as they take channel
        // by channel.
        const uint8_t bp[3] = {d[c.rgbOrder ? 2 : 0], d[1], d[c.rgbOrder ? 0 : 2]};
        int bgr[3];
        ZR_BlendRgbPixel(c.blend, sp, bp, bgr);
        for (int k = 0; k < 3; ++k) B[k] = c.rgbOrder ? bgr[2 - k] : bgr[k];
      }
    } else {
      for (int k = 0; k < n; ++k)
        B[k] = c.blend == 0 ? s[k]
               : cmyk       ? 255 - ZR_BlendChannel(c.blend, 255 - d[k], 255 - s[k])
                            : ZR_BlendChannel(c.blend, d[k], s[k]);
    }
    // Finds the alpha in the row if there is one, else in byte 3 for kArgb. Null means an opaque
    // destination, which is mixed by coverage alone.
    uint8_t* abp = !r.destAlpha.empty() ? &r.destAlpha[i] : c.dest == kArgb ? &d[3] : nullptr;
    if (!abp) {
      if (asp > 0)
        for (int k = 0; k < n; ++k) d[k] = uint8_t((asp * B[k] + d[k] * (255 - asp)) / 255);
      continue;
    }
    int ab = *abp;
    // The plain colour is stored, not the blend result. This matters for codes above 20, whose mix
    // below does not fade the blend out as the backdrop becomes transparent.
    if (ab == 0) {
      for (int k = 0; k < n; ++k) d[k] = uint8_t(s[k]);
      *abp = uint8_t(asp);
      continue;
    }
    if (asp == 0) continue;
    int a = ab + asp - asp * ab / 255;
    *abp = uint8_t(a);
    int ratio = asp * 255 / a;
    // Three formulas, because the weighing differs. With colour 200, blend result 100 and backdrop
    // alpha 128, a separable code mixes in (100*128 + 200*127) / 255 = 149, while a code above 20
    // mixes in the full 100.
    for (int k = 0; k < n; ++k) {
      int v;
      if (c.blend == 0) {
        v = (d[k] * (255 - ratio) + s[k] * ratio) / 255;
      } else if (c.blend > 20) {
        v = (ratio * B[k] + d[k] * (255 - ratio)) / 255;
      } else {
        int m = (B[k] * ab + s[k] * (255 - ab)) / 255;
        v = (d[k] * (255 - ratio) + ratio * m) / 255;
      }
      d[k] = uint8_t(v);
    }
  }
}

// There are no blend or clip modes in this table: each routine is run with all blend codes and
// with and without a clip, and adapters for mask and grey destinations drop the code.
struct Routine {
  std::string name;
  bool oneBit;
  Dest dest;
  bool rgbOrder;
  std::function<void(const Case&, Rows&, int)> run;
};

TEST(MaskRows, EveryRoutineMatchesTheModel) {
  auto C = [](Rows& r) { return Ptr(r.clip); };
  auto DA = [](Rows& r) { return Ptr(r.destAlpha); };
// The routines take the colour as separate arguments, so these expand to several of them. They
// need the parameter to be called c, and they are undefined again right after the table.
#define COL c.colour[0], c.colour[1], c.colour[2]
#define CMYK c.colour[0], c.colour[1], c.colour[2], c.colour[3]
  std::vector<Routine> routines = {
      {"ByteOnMask", false, kMask, false,
       [&](const Case& c, Rows& r, int w) { ZR_RowByteMaskOnMask(r.dest.data(), r.mask.data(), c.alpha, w, C(r)); }},
      {"ByteOnGray", false, kGrey, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowByteMaskOnGray(r.dest.data(), r.mask.data(), c.alpha, c.colour[0], w, C(r));
       }},
      {"ByteOnGraya", false, kGreya, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowByteMaskOnGraya(r.dest.data(), r.mask.data(), c.alpha, c.colour[0], w, C(r), DA(r));
       }},
      {"ByteOnArgb", false, kArgb, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowByteMaskOnArgb(r.dest.data(), r.mask.data(), c.alpha, COL, w, c.blend, C(r));
       }},
      {"ByteOnRgba", false, kRgba, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowByteMaskOnRgba(r.dest.data(), r.mask.data(), c.alpha, COL, w, c.blend, C(r), DA(r));
       }},
      {"ByteOnRgb", false, kRgb, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowByteMaskOnRgb(r.dest.data(), r.mask.data(), c.alpha, COL, w, c.blend, c.destStep, C(r));
       }},
      {"ByteOnCmyk", false, kCmyk, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowByteMaskOnCmyk(r.dest.data(), r.mask.data(), c.alpha, CMYK, w, c.blend, C(r));
       }},
      {"ByteOnCmyka", false, kCmyka, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowByteMaskOnCmyka(r.dest.data(), r.mask.data(), c.alpha, CMYK, w, c.blend, C(r), DA(r));
       }},
      {"ByteOnArgbRgbOrder", false, kArgb, true,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowByteMaskOnArgbRgbOrder(r.dest.data(), r.mask.data(), c.alpha, COL, w, c.blend, C(r));
       }},
      {"ByteOnRgbRgbOrder", false, kRgb, true,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowByteMaskOnRgbRgbOrder(r.dest.data(), r.mask.data(), c.alpha, COL, w, c.blend, c.destStep, C(r));
       }},
      {"BitOnMask", true, kMask, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowBitMaskOnMask(r.dest.data(), r.mask.data(), c.alpha, c.bitPos, w, C(r));
       }},
      {"BitOnGray", true, kGrey, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowBitMaskOnGray(r.dest.data(), r.mask.data(), c.alpha, c.colour[0], c.bitPos, w, C(r));
       }},
      {"BitOnGraya", true, kGreya, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowBitMaskOnGraya(r.dest.data(), r.mask.data(), c.alpha, c.colour[0], c.bitPos, w, C(r), DA(r));
       }},
      {"BitOnArgb", true, kArgb, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowBitMaskOnArgb(r.dest.data(), r.mask.data(), c.alpha, COL, c.bitPos, w, c.blend, C(r));
       }},
      {"BitOnRgba", true, kRgba, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowBitMaskOnRgba(r.dest.data(), r.mask.data(), c.alpha, COL, c.bitPos, w, c.blend, C(r), DA(r));
       }},
      {"BitOnRgb", true, kRgb, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowBitMaskOnRgb(r.dest.data(), r.mask.data(), c.alpha, COL, c.bitPos, w, c.blend, c.destStep, C(r));
       }},
      {"BitOnCmyk", true, kCmyk, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowBitMaskOnCmyk(r.dest.data(), r.mask.data(), c.alpha, CMYK, c.bitPos, w, c.blend, C(r));
       }},
      {"BitOnCmyka", true, kCmyka, false,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowBitMaskOnCmyka(r.dest.data(), r.mask.data(), c.alpha, CMYK, c.bitPos, w, c.blend, C(r), DA(r));
       }},
      {"BitOnArgbRgbOrder", true, kArgb, true,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowBitMaskOnArgbRgbOrder(r.dest.data(), r.mask.data(), c.alpha, COL, c.bitPos, w, c.blend, C(r));
       }},
      {"BitOnRgbRgbOrder", true, kRgb, true,
       [&](const Case& c, Rows& r, int w) {
         ZR_RowBitMaskOnRgbRgbOrder(r.dest.data(), r.mask.data(), c.alpha, COL, c.bitPos, w, c.blend, c.destStep, C(r));
       }},
  };
#undef COL
#undef CMYK
  Rng rng(15);
  for (const Routine& rt : routines)
    for (int blend : kBlends)
      for (int steps = 0; steps < (rt.dest == kRgb ? 2 : 1); ++steps)
        for (int clipped = 0; clipped < 2; ++clipped)
          for (int rep = 0; rep < 10; ++rep) {
            int w = 1 + rng.Below(40);
            // Braced initialisers are evaluated from left to right, so the random draws have a
            // fixed order. The first three repetitions use alpha 255, which makes full coverage
            // common enough to be tested.
            Case c{rt.oneBit, rt.dest, 0, rt.rgbOrder, blend, rt.oneBit ? rng.Below(8) : 0,
                   rep < 3 ? 255 : rng.Byte(), {rng.Byte(), rng.Byte(), rng.Byte(), rng.Byte()}};
            // The step has to match the layout named by dest, because both the row size and the
            // model's pixel addressing are derived from it.
            c.destStep = rt.dest == kRgb ? 3 + steps
                         : rt.dest == kRgba ? 3
                         : (rt.dest == kArgb || rt.dest == kCmyk || rt.dest == kCmyka) ? 4
                                                                                        : 1;
            Rows r;
            r.dest = rng.Row(size_t(w) * c.destStep);
            // A bit row must hold the skipped leading bits as well, rounded up to bytes: position
            // 7 with width 2 needs (7 + 2 + 7) / 8 = 2 bytes, with width 1 just one.
            r.mask = rt.oneBit ? rng.Row((c.bitPos + w + 7) / 8) : rng.Row(w);
            if (clipped) r.clip = rng.Row(w);
            // Must agree with the layouts that keep alpha outside the pixel: for kGreya the model
            // indexes this row without checking that it exists.
            if (rt.dest == kGreya || rt.dest == kRgba || rt.dest == kCmyka) r.destAlpha = rng.Row(w);
            Rows want = r;
            Model(c, want, w);
            rt.run(c, r, w);
            ASSERT_EQ(r.dest, want.dest) << rt.name << " blend " << blend << " clip " << clipped
                                         << " alpha " << c.alpha;
            ASSERT_EQ(r.destAlpha, want.destAlpha) << rt.name << " blend " << blend;
          }
}

TEST(MaskRows, WorkedValues) {
  // Byte 128 at alpha 255 onto channel 0 with colour 255: 128.
  uint8_t m = 128, d[3] = {0, 0, 0};
  // Coverage is 255*128/255 = 128, and mixing 255 into 0 with it gives 128 again.
  ZR_RowByteMaskOnRgb(d, &m, 255, 255, 255, 255, 1, 0, 3, nullptr);
  EXPECT_EQ(d[0], 128);
  // Clip 128 under mask 255 at alpha 255: 128, seen on an 8-bit mask destination.
  uint8_t full = 255, clip = 128, dm = 0;
  ZR_RowByteMaskOnMask(&dm, &full, 255, 1, &clip);
  EXPECT_EQ(dm, 128);
  // Transparent ARGB under byte 128 takes the colour with alpha 128.
  uint8_t argb[4] = {0, 0, 0, 0};
  // The colour is passed as R,G,B = 30, 20, 10 and appears in memory as B,G,R.
  ZR_RowByteMaskOnArgb(argb, &m, 255, 30, 20, 10, 1, 0, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(argb, argb + 4), (std::vector<uint8_t>{10, 20, 30, 128}));
  // All bits clear: nothing changes.
  uint8_t none[2] = {0, 0}, row[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The numbers after the colour are bit position 3, width 3 and blend code 5. Bits 3 to 5 are
  // clear, so the second pixel, which begins at byte 4, keeps its value.
  ZR_RowBitMaskOnArgb(row, none, 255, 9, 9, 9, 3, 3, 5, nullptr);
  EXPECT_EQ(row[4], 5);
}

}  // namespace
