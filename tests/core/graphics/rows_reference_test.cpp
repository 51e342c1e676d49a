// Every plain row against its earlier form (rows_reference/) on random rows:
// all blend types, with and without clip, alpha rows, both pixel steps and
// 1-bit offsets 0-7. The bytes of the destination and its alpha row must be
// identical.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/graphics/zr_rows.h"
#include "core/graphics/zr_rows_p.h"
#include "rows_reference/rows_reference.h"

namespace {

// The codes are not contiguous: 12 to 20 are not exercised. Those above 20 matter separately,
// because the grey palette reference handles them without calling ZR_BlendChannel.
const int kBlends[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 22, 23, 24};

// One random case. Bytes lean towards 0 and 255, where the rows branch.
struct Rows {
  // The steps are bytes per pixel, and bit is the offset of the first pixel in a 1-bit row.
  int w = 0, blend = 0, bit = 0, srcStep = 4, destStep = 4;
  bool useClip = false, useDestAlpha = false, useSrcAlpha = false, usePalette = true;
  // c0 to c3 stand for r, g, b or for c, m, y, k, depending on the row called; the grey rows use
  // c0 alone.
  int alpha = 255, c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  std::vector<uint8_t> dest, src, clip, destAlpha, srcAlpha, scratch, grey;
  std::vector<uint32_t> palette;

  // The short accessors keep the table of calls readable. cl(), da(), sa() and palOrNull() return
  // null when their flag is off; the others always return the buffer.
  uint8_t* d() { return dest.data(); }
  const uint8_t* s() { return src.data(); }
  const uint8_t* cl() { return useClip ? clip.data() : nullptr; }
  uint8_t* da() { return useDestAlpha ? destAlpha.data() : nullptr; }
  // For rows that the table never calls without an alpha row; da() is for those that are also
  // tested with null.
  uint8_t* daRow() { return destAlpha.data(); }
  const uint8_t* sa() { return useSrcAlpha ? srcAlpha.data() : nullptr; }
  const uint8_t* saRow() { return srcAlpha.data(); }
  uint8_t* scr() { return scratch.data(); }
  const uint8_t* gp() { return grey.data(); }
  const uint32_t* pal() { return palette.data(); }
  const uint32_t* palOrNull() { return usePalette ? palette.data() : nullptr; }
};

// Half of the draws are forced to an end of the range, so 0 comes up in about 25.2% of the bytes
// instead of 0.4%. Evenly spread bytes would seldom reach the shortcuts for empty and full
// coverage.
uint8_t Byte(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return 0;
    case 1: return 255;
    default: return static_cast<uint8_t>(rng());
  }
}

// The draws come from one shared generator, so adding, removing or reordering one changes each
// case that follows. blend is handed in rather than drawn, which guarantees that each code is
// used.
Rows RandomRows(std::mt19937& rng, int blend) {
  Rows r;
  // Widths run from 1 to 200; an empty row is not drawn.
  r.w = 1 + static_cast<int>(rng() % 200);
  r.blend = blend;
  r.bit = static_cast<int>(rng() % 8);
  r.srcStep = rng() % 2 ? 4 : 3;
  r.destStep = rng() % 2 ? 4 : 3;
  r.useClip = rng() % 2;
  r.useDestAlpha = rng() % 2;
  r.useSrcAlpha = rng() % 2;
  r.usePalette = rng() % 2;
  r.alpha = Byte(rng);
  // The comma operator evaluates left to right, which keeps the sequence of draws well defined.
  r.c0 = Byte(rng), r.c1 = Byte(rng), r.c2 = Byte(rng), r.c3 = Byte(rng);
  auto fill = [&](std::vector<uint8_t>& v, size_t n) {
    v.resize(n);
    for (auto& b : v) b = Byte(rng);
  };
  // Four bytes per pixel suit either step, and the 8 spare bytes cover the scratch requirement of
  // width * 4 + 4. A width of 200 gives 808 bytes. The spare bytes of dest are compared too, so a
  // write just past the row is noticed.
  const size_t n = static_cast<size_t>(r.w) * 4 + 8;
  fill(r.dest, n);
  fill(r.src, n);
  fill(r.clip, n);
  fill(r.destAlpha, n);
  fill(r.srcAlpha, n);
  fill(r.scratch, n);
  // An 8-bit index can be any byte, so both palettes need the full 256 entries.
  fill(r.grey, 256);
  r.palette.resize(256);
  // All 32 bits are random: CMYK rows read the top byte as ink, while the colour rows of the
  // reference must ignore it.
  for (auto& e : r.palette) e = static_cast<uint32_t>(rng());
  return r;
}

// One row function in both versions, each wrapped so that functions with different signatures fit
// in one table. The name appears in the failure message.
struct RowCase {
  const char* name;
  std::function<void(Rows&)> current, reference;
};

// The leading :: selects the current function, the namespace the reference. The arguments are
// expanded inside each lambda, so r there is the Rows passed to that call, and both versions
// receive the same list. The name is recorded without its ZR_ prefix.
#define ROW(fn, ...)                                                     \
  RowCase {                                                              \
    #fn, [](Rows& r) { ::ZR_##fn(__VA_ARGS__); },                       \
        [](Rows& r) { zr_rows_reference::ZR_##fn(__VA_ARGS__); }        \
  }

// A row is compared only if it is listed here, so a new one needs its own entry. Choose da() or
// daRow(), and pal() or palOrNull(), by whether the row accepts null; the wrong choice either
// passes a null it cannot take or leaves the null case untested.
std::vector<RowCase> AllRows() {
  return {
      // Colour rows, B,G,R destinations.
      ROW(RowArgbOnArgb, r.d(), r.s(), r.w, r.blend, r.cl(), r.da(), r.sa()),
      ROW(RowRgbOnArgbBlend, r.d(), r.s(), r.w, r.blend, r.srcStep, r.da()),
      ROW(RowRgbOnArgbBlendClip, r.d(), r.s(), r.w, r.blend, r.srcStep, r.cl(), r.da()),
      ROW(RowRgbOnArgbClip, r.d(), r.s(), r.w, r.srcStep, r.cl(), r.da()),
      ROW(RowRgbOnArgb, r.d(), r.s(), r.w, r.srcStep, r.da()),
      ROW(RowArgbOnRgbBlend, r.d(), r.s(), r.w, r.blend, r.destStep, r.cl(), r.sa()),
      ROW(RowArgbOnRgb, r.d(), r.s(), r.w, r.destStep, r.cl(), r.sa()),
      ROW(RowRgbOnRgbBlend, r.d(), r.s(), r.w, r.blend, r.destStep, r.srcStep),
      ROW(RowRgbOnRgbBlendClip, r.d(), r.s(), r.w, r.blend, r.destStep, r.srcStep, r.cl()),
      ROW(RowRgbOnRgb, r.d(), r.s(), r.w, r.destStep, r.srcStep),
      ROW(RowRgbOnRgbClip, r.d(), r.s(), r.w, r.destStep, r.srcStep, r.cl()),
      // Colour rows, R,G,B destinations.
      ROW(RowArgbOnArgbRgbOrder, r.d(), r.s(), r.w, r.blend, r.cl()),
      ROW(RowRgbOnArgbBlendRgbOrder, r.d(), r.s(), r.w, r.blend, r.srcStep),
      ROW(RowRgbOnArgbBlendClipRgbOrder, r.d(), r.s(), r.w, r.blend, r.srcStep, r.cl()),
      ROW(RowRgbOnArgbClipRgbOrder, r.d(), r.s(), r.w, r.srcStep, r.cl()),
      ROW(RowRgbOnArgbRgbOrder, r.d(), r.s(), r.w, r.srcStep),
      ROW(RowArgbOnRgbBlendRgbOrder, r.d(), r.s(), r.w, r.blend, r.destStep, r.cl()),
      ROW(RowArgbOnRgbRgbOrder, r.d(), r.s(), r.w, r.destStep, r.cl()),
      ROW(RowRgbOnRgbBlendRgbOrder, r.d(), r.s(), r.w, r.blend, r.destStep, r.srcStep),
      ROW(RowRgbOnRgbRgbOrder, r.d(), r.s(), r.w, r.destStep, r.srcStep),
      ROW(RowRgbOnRgbBlendClipRgbOrder, r.d(), r.s(), r.w, r.blend, r.destStep, r.srcStep,
          r.cl()),
      ROW(RowRgbOnRgbClipRgbOrder, r.d(), r.s(), r.w, r.destStep, r.srcStep, r.cl()),
      // Mask and grey destinations.
      ROW(RowAlphaOnMask, r.d(), r.s(), r.w, r.cl(), r.sa()),
      ROW(RowArgbOnMask, r.d(), r.s(), r.w, r.cl()),
      ROW(RowByteAlphaOnMask, r.d(), r.saRow(), r.w, r.cl()),
      ROW(RowClipOnMask, r.d(), r.s(), r.w, r.cl()),
      ROW(RowCmykOnGraya, r.d(), r.s(), r.w, r.blend, r.cl(), r.daRow(), r.sa(), nullptr),
      ROW(RowCmykOnGray, r.d(), r.s(), r.w, r.blend, r.cl(), r.sa(), nullptr),
      ROW(RowArgbOnGraya, r.d(), r.s(), r.w, r.blend, r.cl(), r.sa(), r.daRow(), nullptr),
      ROW(RowArgbOnGray, r.d(), r.s(), r.w, r.blend, r.cl(), r.sa(), nullptr),
      ROW(RowRgbOnGray, r.d(), r.s(), r.srcStep, r.w, r.blend, r.cl(), nullptr),
      ROW(RowRgbOnGraya, r.d(), r.s(), r.srcStep, r.w, r.blend, r.cl(), r.daRow(), nullptr),
      // CMYK sources.
      ROW(RowCmykaOnArgb, r.d(), r.s(), r.w, r.blend, r.cl(), r.da(), r.sa(), r.scr()),
      ROW(RowCmykOnArgbBlend, r.d(), r.s(), r.w, r.blend, r.cl(), r.da(), r.scr()),
      ROW(RowCmykOnArgb, r.d(), r.s(), r.w, r.cl(), r.da(), r.scr()),
      ROW(RowCmykaOnRgbBlend, r.d(), r.s(), r.w, r.blend, r.destStep, r.cl(), r.sa(), r.scr()),
      ROW(RowCmykaOnRgb, r.d(), r.s(), r.w, r.destStep, r.cl(), r.sa(), r.scr()),
      ROW(RowCmykOnRgbBlend, r.d(), r.s(), r.w, r.blend, r.destStep, r.cl(), r.scr()),
      ROW(RowCmykOnRgb, r.d(), r.s(), r.w, r.destStep, r.cl(), r.scr()),
      ROW(RowCmykaOnCmyka, r.d(), r.s(), r.w, r.blend, r.cl(), r.da(), r.sa()),
      ROW(RowCmykOnCmykaBlend, r.d(), r.s(), r.w, r.blend, r.daRow()),
      ROW(RowCmykOnCmykaBlendClip, r.d(), r.s(), r.w, r.blend, r.cl(), r.daRow()),
      ROW(RowCmykOnCmyka, r.d(), r.s(), r.w, r.daRow()),
      ROW(RowCmykOnCmykaClip, r.d(), r.s(), r.w, r.cl(), r.daRow()),
      ROW(RowCmykaOnCmykBlend, r.d(), r.s(), r.w, r.blend, r.cl(), r.sa()),
      ROW(RowCmykaOnCmyk, r.d(), r.s(), r.w, r.cl(), r.sa()),
      ROW(RowCmykOnCmykBlend, r.d(), r.s(), r.w, r.blend),
      ROW(RowCmykOnCmykBlendClip, r.d(), r.s(), r.w, r.blend, r.cl()),
      ROW(RowCmykOnCmykClip, r.d(), r.s(), r.w, r.cl()),
      // Palette sources.
      ROW(Row8bppOnGray, r.d(), r.s(), r.gp(), r.w, r.blend, r.cl(), r.sa()),
      ROW(Row8bppOnGraya, r.d(), r.s(), r.gp(), r.w, r.blend, r.cl(), r.daRow(), r.sa()),
      ROW(Row1bppOnGray, r.d(), r.s(), r.bit, r.gp(), r.w, r.blend, r.cl()),
      ROW(Row1bppOnGraya, r.d(), r.s(), r.bit, r.gp(), r.w, r.blend, r.cl(), r.daRow()),
      ROW(Row8bppOnRgb, r.d(), r.s(), r.pal(), r.w, r.destStep, r.cl(), r.sa()),
      ROW(Row8bppOnRgba, r.d(), r.s(), r.w, r.pal(), r.cl(), r.daRow(), r.sa()),
      ROW(Row8bppOnArgb, r.d(), r.s(), r.w, r.pal(), r.cl(), r.sa()),
      ROW(Row8bppOnCmyk, r.d(), r.s(), r.pal(), r.w, r.cl(), r.sa()),
      ROW(Row8bppOnCmyka, r.d(), r.s(), r.w, r.pal(), r.cl(), r.daRow(), r.sa()),
      ROW(Row1bppOnRgb, r.d(), r.s(), r.bit, r.pal(), r.w, r.destStep, r.cl()),
      ROW(Row1bppOnRgba, r.d(), r.s(), r.bit, r.w, r.pal(), r.cl(), r.daRow()),
      ROW(Row1bppOnArgb, r.d(), r.s(), r.bit, r.w, r.pal(), r.cl()),
      ROW(Row1bppOnCmyk, r.d(), r.s(), r.bit, r.pal(), r.w, r.cl()),
      ROW(Row1bppOnCmyka, r.d(), r.s(), r.bit, r.w, r.pal(), r.cl(), r.daRow()),
      ROW(Row8bppOnRgbRgbOrder, r.d(), r.s(), r.palOrNull(), r.w, r.destStep, r.cl()),
      ROW(Row8bppOnArgbRgbOrder, r.d(), r.s(), r.w, r.palOrNull(), r.cl()),
      ROW(Row1bppOnRgbRgbOrder, r.d(), r.s(), r.bit, r.palOrNull(), r.w, r.destStep, r.cl()),
      ROW(Row1bppOnArgbRgbOrder, r.d(), r.s(), r.bit, r.w, r.palOrNull(), r.cl()),
      // Mask sources in one colour.
      ROW(RowByteMaskOnMask, r.d(), r.s(), r.alpha, r.w, r.cl()),
      ROW(RowByteMaskOnGray, r.d(), r.s(), r.alpha, r.c0, r.w, r.cl()),
      ROW(RowByteMaskOnGraya, r.d(), r.s(), r.alpha, r.c0, r.w, r.cl(), r.daRow()),
      ROW(RowByteMaskOnArgb, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.w, r.blend, r.cl()),
      ROW(RowByteMaskOnRgba, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.w, r.blend, r.cl(),
          r.daRow()),
      ROW(RowByteMaskOnRgb, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.w, r.blend, r.destStep,
          r.cl()),
      ROW(RowByteMaskOnCmyk, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.c3, r.w, r.blend,
          r.cl()),
      ROW(RowByteMaskOnCmyka, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.c3, r.w, r.blend,
          r.cl(), r.daRow()),
      ROW(RowByteMaskOnArgbRgbOrder, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.w, r.blend,
          r.cl()),
      ROW(RowByteMaskOnRgbRgbOrder, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.w, r.blend,
          r.destStep, r.cl()),
      ROW(RowBitMaskOnMask, r.d(), r.s(), r.alpha, r.bit, r.w, r.cl()),
      ROW(RowBitMaskOnGray, r.d(), r.s(), r.alpha, r.c0, r.bit, r.w, r.cl()),
      ROW(RowBitMaskOnGraya, r.d(), r.s(), r.alpha, r.c0, r.bit, r.w, r.cl(), r.daRow()),
      ROW(RowBitMaskOnArgb, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.bit, r.w, r.blend,
          r.cl()),
      ROW(RowBitMaskOnRgba, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.bit, r.w, r.blend,
          r.cl(), r.daRow()),
      ROW(RowBitMaskOnRgb, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.bit, r.w, r.blend,
          r.destStep, r.cl()),
      ROW(RowBitMaskOnCmyk, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.c3, r.bit, r.w,
          r.blend, r.cl()),
      ROW(RowBitMaskOnCmyka, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.c3, r.bit, r.w,
          r.blend, r.cl(), r.daRow()),
      ROW(RowBitMaskOnArgbRgbOrder, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.bit, r.w,
          r.blend, r.cl()),
      ROW(RowBitMaskOnRgbRgbOrder, r.d(), r.s(), r.alpha, r.c0, r.c1, r.c2, r.bit, r.w,
          r.blend, r.destStep, r.cl()),
  };
}

#undef ROW

// a starts at 1 because 0 would divide by zero. The 65280 pairs include those with asp above a,
// where the share exceeds 255: 255 over 1 gives 65025.
TEST(RowsReference, SourceShareIsTheDivisionForEveryAlphaPair) {
  // a >= asp wherever the rows ask, but the product is exact for all pairs.
  for (int asp = 0; asp < 256; ++asp)
    for (int a = 1; a < 256; ++a)
      ASSERT_EQ(zr_rows::SourceShare(asp, a), asp * 255 / a) << asp << " / " << a;
}

TEST(RowsReference, EveryRowGivesTheBytesOfItsEarlierForm) {
  // A fixed seed repeats the same cases on each run. The values are taken straight from the
  // generator, whose sequence the standard defines, and not through a distribution, which may
  // differ between libraries.
  std::mt19937 rng(20261213);
  for (const RowCase& c : AllRows()) {
    for (int blend : kBlends) {
      // With 16 blend codes this makes 192 cases per row. Rows without a blend argument use them
      // as further random cases.
      for (int iter = 0; iter < 12; ++iter) {
        Rows now = RandomRows(rng, blend);
        // The copy must be taken before either call, since the rows write in place. Copying the
        // vectors duplicates their buffers, so neither version sees the other's output.
        Rows before = now;
        c.current(now);
        c.reference(before);
        // The whole buffer is compared, including the fourth byte of pixels and the bytes beyond
        // the row. An ASSERT ends the test at the first difference, so later rows are not
        // reported.
        ASSERT_EQ(now.dest, before.dest) << c.name << " blend " << blend << " width " << now.w;
        // Checked for each row, even if it was not given the alpha row; both copies are then still
        // equal.
        ASSERT_EQ(now.destAlpha, before.destAlpha)
            << c.name << " blend " << blend << " width " << now.w;
      }
    }
  }
}

}  // namespace
