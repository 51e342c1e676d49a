// The compositor families against the graphics engine's own rows: for every
// source and destination format, byte order, clip row, alpha row and blend
// type the engine routes to a compositor, random rows composed through the
// compositor give exactly the bytes of the plain rows, and no row falls back.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/graphics/zr_composite_simd.h"
#include "core/graphics/zr_rows.h"
#include "core/graphics/zr_rowcompositor.h"
#include "core/simd/zr_simd_context.h"
#include "core/simd/zr_simd_cpu.h"
#include "core/simd/zr_simd_factory.h"
#include "core/simd/zr_simd_runners.h"
#include "core/codecs/codec_icc.h"
#include "tests/core/simd/families_row_util.h"
#include "zr_test_data.h"

namespace {

using zr_test::GuardedBuffer;

constexpr int kWidths[] = {640, 641, 650, 656, 700, 1024};
constexpr int kMaxWidth = 1100;
const int kBlends[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 22, 23, 24};

int Bpp(uint32_t f) { return int(f & 0xFF); }
bool HasAlphaRow(uint32_t f) { return (f & 0x200) && f != 0x220; }

struct BitmapCase {
  uint32_t src, dest;
  bool rgbOrder, clip;
  int blend;
  std::string Name() const {
    std::ostringstream os;
    os << std::hex << "src 0x" << src << " dest 0x" << dest << std::dec << " order " << rgbOrder
       << " clip " << clip << " blend " << blend;
    return os.str();
  }
};

// The rows of one run: the source, its alpha row, the clip row, and two
// copies of the destination and its alpha row (one per path).
struct Rows {
  GuardedBuffer src{kMaxWidth * 4 + 8}, srcAlpha{kMaxWidth}, clip{kMaxWidth};
  GuardedBuffer dest[2] = {GuardedBuffer(kMaxWidth * 4), GuardedBuffer(kMaxWidth * 4)};
  GuardedBuffer destAlpha[2] = {GuardedBuffer(kMaxWidth), GuardedBuffer(kMaxWidth)};
};

class FamiliesBase {
 protected:

  // Composites one random row both ways; false (with a failure) on a
  // difference. Records the compositor type in reached_.
  bool RunBitmapRow(const BitmapCase& c, int width, int bitOffset, CCodec_IccTransform* transform,
                    std::mt19937& rng) {
    const int srcBpp = Bpp(c.src);
    std::vector<uint32_t> palette(srcBpp == 1 ? 2 : 256);
    zr_test::FillEdge(reinterpret_cast<uint8_t*>(palette.data()), palette.size() * 4, rng);
    const uint32_t* pal = srcBpp <= 8 ? palette.data() : nullptr;
    CZR_RowCompositor plain, fast;
    const int okPlain = plain.Init(c.dest, c.src, width, pal, 0, c.blend, c.clip, c.rgbOrder, 0,
                                   transform);
    const int okFast = fast.Init(c.dest, c.src, width, pal, 0, c.blend, c.clip, c.rgbOrder, 0,
                                 transform);
    EXPECT_EQ(okPlain, okFast);
    if (!okPlain) return true;
    ZR_BitmapSimdQuery q{fast.GetRowIndex(), c.src, c.dest, c.rgbOrder, HasAlphaRow(c.src),
                         HasAlphaRow(c.dest), c.clip, c.blend};
    const int type = ZR_ChooseBitmapSimdType(q).type;
    if (type <= 0 || !ZRHAL_CompositorCreateTable[type]) return true;
    const int destBytes = Bpp(c.dest) / 8;
    std::unique_ptr<CZRHAL_SIMDContext> simd(
        ZR_CreateBitmapSimdCompositor(q, width, destBytes, fast.GetTransform()));
    if (!simd) {
      ADD_FAILURE() << "no compositor " << type << " for " << c.Name();
      return false;
    }
    reached_.insert(type);

    size_t srcBytes = srcBpp == 1 ? size_t(bitOffset + width + 7) / 8
                                  : size_t(width) * size_t(srcBpp / 8);
    uint8_t* src = rows_.src.Tail(srcBytes);
    zr_test::FillEdge(src, srcBytes, rng);
    const uint8_t* srcAlpha = nullptr;
    if (HasAlphaRow(c.src)) {
      uint8_t* a = rows_.srcAlpha.Tail(width);
      zr_test::FillEdge(a, width, rng);
      srcAlpha = a;
    }
    const uint8_t* clip = nullptr;
    if (c.clip) {
      uint8_t* k = rows_.clip.Tail(width);
      zr_test::FillEdge(k, width, rng);
      clip = k;
    }
    const size_t destSize = size_t(width) * destBytes;
    uint8_t* dest[2] = {rows_.dest[0].Tail(destSize), rows_.dest[1].Tail(destSize)};
    uint8_t* destAlpha[2] = {nullptr, nullptr};
    zr_test::FillEdge(dest[0], destSize, rng);
    memcpy(dest[1], dest[0], destSize);
    if (HasAlphaRow(c.dest)) {
      destAlpha[0] = rows_.destAlpha[0].Tail(width);
      destAlpha[1] = rows_.destAlpha[1].Tail(width);
      zr_test::FillEdge(destAlpha[0], width, rng);
      memcpy(destAlpha[1], destAlpha[0], width);
    }
    auto run = [&](CZR_RowCompositor& rc, CZRHAL_SIMDContext* s, int k) {
      if (srcBpp > 8 && !(c.src & 0x400))
        rc.BlendRgbRow(s, dest[k], src, width, clip, srcAlpha, destAlpha[k], s != nullptr);
      else if (srcBpp > 8)
        rc.BlendCmykRow(s, dest[k], src, width, clip, srcAlpha, destAlpha[k], s != nullptr);
      else
        rc.BlendPaletteRow(s, dest[k], src, srcBpp == 1 ? bitOffset : 0, width, clip, srcAlpha,
                           destAlpha[k], s != nullptr);
    };
    run(plain, nullptr, 0);
    run(fast, simd.get(), 1);
    simd->Reset();
    if (fast.SimdFailed()) {
      ADD_FAILURE() << "compositor " << type << " fell back for " << c.Name();
      return false;
    }
    return Same(dest[0], dest[1], destSize, destBytes, type, c.Name(), width) &&
           (!destAlpha[0] || Same(destAlpha[0], destAlpha[1], width, 1, type,
                                  c.Name() + " (alpha row)", width));
  }

  // The same for one row of a one-colour mask.
  bool RunMaskRow(const BitmapCase& c, int width, int bitOffset, CCodec_IccTransform* transform,
                  std::mt19937& rng) {
    const bool oneBit = c.src == 0x101;
    uint32_t colour = rng();
    colour = (colour & 0x00FFFFFF) | uint32_t(zr_test::EdgeByte(rng)) << 24;
    CZR_RowCompositor plain, fast;
    const int okPlain = plain.Init(c.dest, c.src, width, nullptr, colour, c.blend, c.clip,
                                   c.rgbOrder, 0, transform);
    const int okFast = fast.Init(c.dest, c.src, width, nullptr, colour, c.blend, c.clip,
                                 c.rgbOrder, 0, transform);
    EXPECT_EQ(okPlain, okFast);
    if (!okPlain) return true;
    const int type = ZR_ChooseMaskSimdType(c.src, c.dest, c.rgbOrder, c.clip, c.blend);
    if (type <= 0 || !ZRHAL_CompositorCreateTable[type]) return true;
    const int destBytes = Bpp(c.dest) / 8;
    std::unique_ptr<CZRHAL_SIMDContext> simd(ZR_CreateMaskSimdCompositor(
        c.src, c.dest, c.rgbOrder, c.clip, c.blend, width, destBytes, fast.GetTransform()));
    if (!simd) {
      ADD_FAILURE() << "no compositor " << type << " for " << c.Name();
      return false;
    }
    reached_.insert(type);
    const size_t maskBytes = oneBit ? size_t(bitOffset + width + 7) / 8 : size_t(width);
    uint8_t* mask = rows_.src.Tail(maskBytes);
    zr_test::FillEdge(mask, maskBytes, rng);
    const uint8_t* clip = nullptr;
    if (c.clip) {
      uint8_t* k = rows_.clip.Tail(width);
      zr_test::FillEdge(k, width, rng);
      clip = k;
    }
    const size_t destSize = size_t(width) * destBytes;
    uint8_t* dest[2] = {rows_.dest[0].Tail(destSize), rows_.dest[1].Tail(destSize)};
    uint8_t* destAlpha[2] = {nullptr, nullptr};
    zr_test::FillEdge(dest[0], destSize, rng);
    memcpy(dest[1], dest[0], destSize);
    if (HasAlphaRow(c.dest)) {
      destAlpha[0] = rows_.destAlpha[0].Tail(width);
      destAlpha[1] = rows_.destAlpha[1].Tail(width);
      zr_test::FillEdge(destAlpha[0], width, rng);
      memcpy(destAlpha[1], destAlpha[0], width);
    }
    auto run = [&](CZR_RowCompositor& rc, CZRHAL_SIMDContext* s, int k) {
      if (oneBit)
        rc.BlendBitMaskRow(s, dest[k], mask, bitOffset, width, clip, destAlpha[k], s != nullptr);
      else
        rc.BlendByteMaskRow(s, dest[k], mask, width, clip, destAlpha[k], s != nullptr);
    };
    run(plain, nullptr, 0);
    run(fast, simd.get(), 1);
    simd->Reset();
    if (fast.SimdFailed()) {
      ADD_FAILURE() << "compositor " << type << " fell back for " << c.Name();
      return false;
    }
    return Same(dest[0], dest[1], destSize, destBytes, type, c.Name(), width) &&
           (!destAlpha[0] || Same(destAlpha[0], destAlpha[1], width, 1, type,
                                  c.Name() + " (alpha row)", width));
  }

  static bool Same(const uint8_t* want, const uint8_t* got, size_t n, int step, int type,
                   const std::string& name, int width) {
    for (size_t i = 0; i < n; ++i) {
      if (want[i] != got[i]) {
        ADD_FAILURE() << "compositor " << type << ", " << name << ", width " << width
                      << ": pixel " << i / step << " byte " << i % step << " is " << int(got[i])
                      << ", the plain rows give " << int(want[i]);
        return false;
      }
    }
    return true;
  }

  Rows rows_;
  std::set<int> reached_;
};

class Families : public FamiliesBase, public ::testing::Test {};

// With the stand-in ICC module installed: the rows translate the source
// through a transform.
class FamiliesWithTransform : public FamiliesBase, public zr_test::IccModuleFixture {
 protected:
  FamiliesWithTransform() : IccModuleFixture(&icc_) {}
  zr_test::TableIcc icc_;
};

std::vector<BitmapCase> BitmapCases() {
  const uint32_t sources[] = {0x018, 0x020, 0x218, 0x220, 0x420, 0x620,
                              0x001, 0x008, 0x208, 0x401, 0x408, 0x608};
  const uint32_t dests[] = {0x008, 0x208, 0x108, 0x018, 0x020, 0x218,
                            0x220, 0x408, 0x608, 0x420, 0x620};
  std::vector<BitmapCase> cases;
  for (uint32_t s : sources)
    for (uint32_t d : dests)
      for (int order = 0; order < 2; ++order) {
        // R,G,B byte order is a property of 24- and 32-bit colour bitmaps.
        if (order && ((d != 0x018 && d != 0x020 && d != 0x220) || s == 0x218)) continue;
        for (int clip = 0; clip < 2; ++clip)
          for (int blend : kBlends) cases.push_back({s, d, order != 0, clip != 0, blend});
      }
  return cases;
}

std::vector<BitmapCase> MaskCases() {
  const uint32_t dests[] = {0x008, 0x208, 0x108, 0x018, 0x020, 0x218, 0x220, 0x408, 0x608};
  std::vector<BitmapCase> cases;
  for (uint32_t s : {0x101u, 0x108u})
    for (uint32_t d : dests)
      for (int order = 0; order < 2; ++order) {
        if (order && d != 0x018 && d != 0x020 && d != 0x220) continue;
        for (int clip = 0; clip < 2; ++clip)
          for (int blend : kBlends) cases.push_back({s, d, order != 0, clip != 0, blend});
      }
  return cases;
}

// The stand-in transform of a case: the bytes the rows hand it per pixel
// (C,M,Y,K or B,G,R; a palette entry or a mask colour the same) and the
// bytes they take back for the destination (grey, C,M,Y,K or B,G,R).
zr_test::TableDirection DirectionFor(const BitmapCase& c) {
  return {(c.src & 0x400) ? 4 : 3, Bpp(c.dest) == 8 ? 1 : (c.dest & 0x400) ? 4 : 3};
}

// Every bitmap and mask case of the plain-row test, each through a
// transform that fits its formats, at every width.
TEST_F(FamiliesWithTransform, TranslatedRowsEqualThePlainRows) {
  if (ZRHAL_GetCpuLevel() < 7) GTEST_SKIP() << "the processor is below SSE4.2";
  std::mt19937 rng(2502);
  for (const BitmapCase& c : BitmapCases()) {
    zr_test::TableDirection dir = DirectionFor(c);
    auto* t = reinterpret_cast<CCodec_IccTransform*>(&dir);
    for (int width : kWidths)
      if (!RunBitmapRow(c, width, int(rng() % 8), t, rng)) return;
  }
  for (const BitmapCase& c : MaskCases()) {
    zr_test::TableDirection dir = DirectionFor(c);
    auto* t = reinterpret_cast<CCodec_IccTransform*>(&dir);
    for (int width : kWidths)
      if (!RunMaskRow(c, width, int(rng() % 8), t, rng)) return;
  }
  // Every index is reached but 8 (none), 17 and 48 (never routed) and the
  // R,G,B byte-order colour rows 18-26 (the engine takes no transform with
  // them).
  for (int index = 1; index < ZRHAL_COMPOSITOR_TABLE_SIZE; ++index) {
    if (index == 8 || index == 17 || index == 48 || (index >= 18 && index <= 26)) continue;
    EXPECT_TRUE(reached_.count(index)) << "index " << index << " never reached";
  }
}

// No caller asks for index 17: it gives the bytes of the engine's ARGB onto
// RGB row with a transform.
TEST_F(FamiliesWithTransform, ArgbOntoRgbThroughATransform) {
  std::mt19937 rng(2503);
  zr_test::TableDirection dir{3, 3};
  auto* t = reinterpret_cast<CCodec_IccTransform*>(&dir);
  std::vector<uint8_t> scratch(kMaxWidth * 4 + 4);
  for (int destBytes : {3, 4})
    for (int clipped = 0; clipped < 2; ++clipped)
      for (int width : kWidths) {
        std::unique_ptr<CZRHAL_SIMDContext> c(
            ZRHAL_CreateCompositor(ZRHAL_COMP_ARGB2RGB_NOBLEND_TRANSFORM, 0, width, 4, destBytes, t));
        ASSERT_NE(c, nullptr);
        uint8_t* src = rows_.src.Tail(size_t(width) * 4);
        zr_test::FillEdge(src, size_t(width) * 4, rng);
        const uint8_t* clip = nullptr;
        if (clipped) {
          uint8_t* k = rows_.clip.Tail(width);
          zr_test::FillEdge(k, width, rng);
          clip = k;
        }
        const size_t n = size_t(width) * destBytes;
        uint8_t* want = rows_.dest[0].Tail(n);
        uint8_t* got = rows_.dest[1].Tail(n);
        zr_test::FillEdge(want, n, rng);
        memcpy(got, want, n);
        ZR_RowArgbOnRgbIcc(want, src, width, destBytes, clip, nullptr, scratch.data(), t);
        ASSERT_EQ(ZRHAL_ComposeWithSrcAlpha(c.get(), src, got, clip, nullptr), 1);
        c->Reset();
        ASSERT_TRUE(Same(want, got, n, destBytes, 17, "ARGB onto RGB", width));
      }
}

// With the Little CMS module: one RGB profile to sRGB, as the ICC tests use.
class FamiliesWithLittleCms : public FamiliesBase, public zr_test::IccModuleFixture {
 protected:
  FamiliesWithLittleCms() : IccModuleFixture(&icc_) {}
  CCodec_IccModule icc_;
};

// The transform takes three bytes to three, so the cases are those onto
// the 24- and 32-bit colour destinations from every source but CMYK, at
// every width and blend type.
TEST_F(FamiliesWithLittleCms, TranslatedRowsEqualThePlainRows) {
  if (ZRHAL_GetCpuLevel() < 7) GTEST_SKIP() << "the processor is below SSE4.2";
  const std::vector<unsigned char> profile =
      zr_test::ReadFileBytes("/usr/share/color/icc/ghostscript/default_rgb.icc");
  ASSERT_FALSE(profile.empty());
  CCodec_IccTransform* t =
      icc_.CreateTransformToSrgb(profile.data(), uint32_t(profile.size()), 3, 0, 0);
  ASSERT_NE(t, nullptr);
  auto rgb = [](const BitmapCase& c) {
    return (c.dest == 0x018 || c.dest == 0x020 || c.dest == 0x218 || c.dest == 0x220) &&
           !(c.src & 0x400);
  };
  std::mt19937 rng(2508);
  bool ok = true;
  for (const BitmapCase& c : BitmapCases()) {
    if (!rgb(c)) continue;
    for (int width : kWidths)
      if (ok) ok = RunBitmapRow(c, width, int(rng() % 8), t, rng);
  }
  for (const BitmapCase& c : MaskCases()) {
    if (!rgb(c)) continue;
    for (int width : kWidths)
      if (ok) ok = RunMaskRow(c, width, int(rng() % 8), t, rng);
  }
  icc_.ReleaseTransform(t);
  if (!ok) return;
  for (int index : {1,  6,  7,  9,  10, 11, 12, 13, 14, 15, 16, 36, 37, 38, 39,
                    43, 44, 45, 46, 47, 51, 52, 53, 54, 55, 58, 59, 60, 61, 62})
    EXPECT_TRUE(reached_.count(index)) << "index " << index << " never reached";
}

TEST_F(Families, BitmapRowsEqualThePlainRows) {
  if (ZRHAL_GetCpuLevel() < 7) GTEST_SKIP() << "the processor is below SSE4.2";
  std::mt19937 rng(2501);
  for (const BitmapCase& c : BitmapCases()) {
    for (int width : kWidths) {
      const int offset = int(rng() % 8);
      if (!RunBitmapRow(c, width, offset, nullptr, rng)) return;
    }
  }
  for (const BitmapCase& c : MaskCases()) {
    for (int width : kWidths) {
      const int offset = int(rng() % 8);
      if (!RunMaskRow(c, width, offset, nullptr, rng)) return;
    }
  }
  // Every index is reached but 8 (none), 17 and 48 (never routed), and 15
  // and 16 (transforms: their own test).
  for (int index = 1; index < ZRHAL_COMPOSITOR_TABLE_SIZE; ++index) {
    if (index == 8 || index == 17 || index == 48 || index == 15 || index == 16) continue;
    EXPECT_TRUE(reached_.count(index)) << "index " << index << " never reached";
  }
}

}  // namespace
