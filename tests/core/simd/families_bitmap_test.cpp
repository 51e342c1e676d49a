// BlendBitmap and BlendMask with the compositor families: for every pair the
// engine routes to a compositor, wide bitmaps give the same bytes with the
// processor level capped below SSE4.2 (plain rows) and uncapped; a counting
// compositor placed around every create function shows that a compositor was
// made for each call and that no row fell back to the plain rows.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <vector>
#include <utility>

#include "core/graphics/zr_clipregion.h"
#include "core/graphics/zr_dib.h"
#include "core/simd/zr_simd_cpu.h"
#include "core/simd/zr_simd_factory.h"
#include "tests/core/simd/families_row_util.h"

namespace {

// Forwards every operation to the compositor the original create function
// made, counting creations and failed operations.
class Counting : public CZRHAL_SIMDContext {
 public:
  // These tallies are static because the table holds plain functions with no object to keep them
  // in. Compare sets created and failed back to zero for its own pair of runs.
  static inline int created = 0;
  static inline int failed = 0;
  // Filled over a whole test and emptied only in SetUp, so the loops at the end of each test can
  // ask which indices were reached by any of its calls.
  static inline std::set<int> indices;

  // Takes ownership of inner. The creation is counted here, before Init is called, so a compositor
  // whose Init then refuses still counts as created.
  Counting(int index, CZRHAL_SIMDContext* inner) : inner_(inner) {
    ++created;
    indices.insert(index);
  }
  ~Counting() override { delete inner_; }

  // Init and Reset results pass through without Count: failed covers only the row operations,
  // where a zero would send the row elsewhere.
  int Init(int b, int w, int s, int d, CCodec_IccTransform* t) override {
    return inner_->Init(b, w, s, d, t);
  }
  int Reset() override { return inner_->Reset(); }
  int SetRectLine(const uint8_t* a, uint8_t* b, uint8_t* c, int d, int e, int f) override {
    return Count(inner_->SetRectLine(a, b, c, d, e, f));
  }
  int SetMaskLine(const uint8_t* a, uint8_t* b, const uint8_t* c, uint8_t* d, int e, int f, int g,
                  int h, int i, int j) override {
    return Count(inner_->SetMaskLine(a, b, c, d, e, f, g, h, i, j));
  }
  int SetPalRgbLine(const uint8_t* a, uint8_t* b, const uint8_t* c, uint8_t* d, const uint8_t* e,
                    const uint32_t* f, int g) override {
    return Count(inner_->SetPalRgbLine(a, b, c, d, e, f, g));
  }
  int SetPalGrayLine(const uint8_t* a, uint8_t* b, const uint8_t* c, uint8_t* d,
                     const uint8_t* e, const uint32_t* f, int g) override {
    return Count(inner_->SetPalGrayLine(a, b, c, d, e, f, g));
  }
  int SetPalRgbLineByteOrder(const uint8_t* a, uint8_t* b, const uint8_t* c, const uint32_t* d,
                             int e) override {
    return Count(inner_->SetPalRgbLineByteOrder(a, b, c, d, e));
  }
  int SetArgbLine(const uint8_t* a, uint8_t* b, const uint8_t* c, uint8_t* d,
                  const uint8_t* e) override {
    return Count(inner_->SetArgbLine(a, b, c, d, e));
  }
  int SetArgb2RgbLine(const uint8_t* a, uint8_t* b, const uint8_t* c, const uint8_t* d) override {
    return Count(inner_->SetArgb2RgbLine(a, b, c, d));
  }
  int SetRgb2ArgbLine(const uint8_t* a, uint8_t* b, const uint8_t* c, uint8_t* d) override {
    return Count(inner_->SetRgb2ArgbLine(a, b, c, d));
  }
  int SetClipLine(const uint8_t* a, uint8_t* b, const uint8_t* c) override {
    return Count(inner_->SetClipLine(a, b, c));
  }
  int SetPlainLine(const uint8_t* a, uint8_t* b) override {
    return Count(inner_->SetPlainLine(a, b));
  }
  int SetClipMaskLine(uint8_t* a, const uint8_t* b) override {
    return Count(inner_->SetClipMaskLine(a, b));
  }
  int StoreLineWithAlpha(uint8_t* a, uint8_t* b) override {
    return Count(inner_->StoreLineWithAlpha(a, b));
  }
  int StoreLine(uint8_t* a) override { return Count(inner_->StoreLine(a)); }
  int Compose() override { return Count(inner_->Compose()); }

 private:
  // Zero means failure. The result goes back unchanged, so the caller behaves just as it would
  // with the bare compositor.
  static int Count(int result) {
    if (!result) ++failed;
    return result;
  }
  // Owned, and never null, since CreateCounting wraps only a compositor that was really made.
  CZRHAL_SIMDContext* inner_;
};

// The real create functions, by index: InstallCounting fills the array, CreateCounting calls
// through it and TearDown copies it back into the table.
std::array<ZRHAL_CompositorCreateFn, ZRHAL_COMPOSITOR_TABLE_SIZE> g_saved{};

// A create function receives only the blend type, so the index has to be part of the function
// itself; each slot gets its own instantiation.
template <int I>
CZRHAL_SIMDContext* CreateCounting(int blendType) {
  CZRHAL_SIMDContext* inner = g_saved[I](blendType);
  // A refusal by the real function stays a null pointer and leaves created alone.
  return inner ? new Counting(I, inner) : nullptr;
}

// The fold handles one slot at a time, saving the entry before replacing it; an empty slot stays
// empty. It must not run twice without a restore between: g_saved would then hold CreateCounting
// itself, which would call itself without end.
template <size_t... I>
void InstallCounting(std::index_sequence<I...>) {
  ((g_saved[I] = ZRHAL_CompositorCreateTable[I],
    ZRHAL_CompositorCreateTable[I] = g_saved[I] ? &CreateCounting<int(I)> : nullptr),
   ...);
}

std::unique_ptr<CZR_DIBitmap> RandomBitmap(int w, int h, uint32_t format, std::mt19937& rng) {
  auto bmp = std::make_unique<CZR_DIBitmap>();
  EXPECT_TRUE(bmp->Create(w, h, format));
  // The whole pitch is filled, padding included, and then the separate alpha rows if the format
  // has them.
  for (int y = 0; y < h; ++y) zr_test::FillEdge(bmp->ScanlineAt(y), bmp->GetPitch(), rng);
  if (CZR_DIBitmap* a = bmp->AlphaMaskBitmap())
    for (int y = 0; y < h; ++y) zr_test::FillEdge(a->ScanlineAt(y), a->GetPitch(), rng);
  return bmp;
}

// Relies on equal width and format giving equal pitch, because the source's pitch sets the number
// of bytes copied. A palette is not carried over; the destinations in these tests are given none.
std::unique_ptr<CZR_DIBitmap> Copy(const CZR_DIBitmap& src) {
  auto copy = std::make_unique<CZR_DIBitmap>();
  EXPECT_TRUE(copy->Create(src.GetWidth(), src.GetHeight(), src.GetFormat()));
  for (int y = 0; y < src.GetHeight(); ++y) {
    memcpy(copy->ScanlineAt(y), src.ScanlineAt(y), src.GetPitch());
    if (src.AlphaMaskBitmap())
      memcpy(copy->AlphaMaskBitmap()->ScanlineAt(y), src.AlphaMaskBitmap()->ScanlineAt(y),
             src.AlphaMaskBitmap()->GetPitch());
  }
  return copy;
}

bool SameBitmap(const CZR_DIBitmap& a, const CZR_DIBitmap& b) {
  // Padding after the last pixel is left out of the comparison: a row of 1030 pixels at 24 bits
  // compares 3090 bytes. Both bitmaps must have the same size and format, as two results of Copy
  // do.
  const int rowBytes = a.GetWidth() * a.GetBPP() / 8;
  for (int y = 0; y < a.GetHeight(); ++y) {
    if (memcmp(a.ScanlineAt(y), b.ScanlineAt(y), rowBytes)) return false;
    if (a.AlphaMaskBitmap() &&
        memcmp(a.AlphaMaskBitmap()->ScanlineAt(y), b.AlphaMaskBitmap()->ScanlineAt(y),
               a.GetWidth()))
      return false;
  }
  return true;
}

// A geometry: destination rectangle and source origin.
struct Span {
  int left, top, width, height, srcLeft, srcTop;
};
// Both fit the 1030 by 50 destinations and 1040 by 60 sources. The first is a multiple of 16
// pixels wide; the second starts off the origin and leaves a tail, 700 being 43 * 16 + 12.
constexpr Span kSpans[] = {{0, 0, 1024, 48, 0, 0}, {5, 3, 700, 17, 11, 7}};
// Every blend type (0-11, 21-24) and one without a blend function (12).
constexpr int kBlends[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 22, 23, 24, 12};

class FamiliesBitmap : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ZRHAL_GetCpuLevel() < 7) GTEST_SKIP() << "the processor is below SSE4.2";
    InstallCounting(std::make_index_sequence<ZRHAL_COMPOSITOR_TABLE_SIZE>());
    // The tallies outlive a test, so without this the indices reached by one test could satisfy
    // the check of the next.
    Counting::created = Counting::failed = 0;
    Counting::indices.clear();
  }
  void TearDown() override {
    for (int i = 0; i < ZRHAL_COMPOSITOR_TABLE_SIZE; ++i) ZRHAL_CompositorCreateTable[i] = g_saved[i];
    ZRHAL_SetCpuLevelCap(-1);
  }

  // Clip kinds: none, a box, a box with a coverage mask.
  static std::unique_ptr<CZR_ClipRegion> Clip(int kind, std::mt19937& rng) {
    if (kind == 0) return nullptr;
    auto clip = std::make_unique<CZR_ClipRegion>();
    if (kind == 1) {
      clip->SetBox(ZR_IntRect{2, 1, 1020, 40});
      return clip;
    }
    // The mask spans the whole destination, so this kind varies coverage only and cuts nothing off
    // by its box.
    auto* mask = new CZR_CountedMask;
    EXPECT_TRUE(mask->Create(1030, 50, 0x108));
    for (int y = 0; y < 50; ++y) zr_test::FillEdge(mask->ScanlineAt(y), 1030, rng);
    clip->SetBoxAndMask(ZR_IntRect{0, 0, 1030, 50}, mask);
    return clip;
  }

  // Runs `op` on a copy of dest capped to the plain rows and on another
  // uncapped; the two results (a refusal included) must be equal, and a compositor the uncapped
  // run made must never have failed.
  template <class Op>
  void Compare(const CZR_DIBitmap& dest, const std::string& what, Op op) {
    auto plain = Copy(dest), fast = Copy(dest);
    // Level 6 is the highest that fails the flag 64 requirement; level 7 meets it.
    ZRHAL_SetCpuLevelCap(6);
    Counting::created = Counting::failed = 0;
    const int plainResult = op(*plain);
    EXPECT_EQ(Counting::created, 0) << what;
    ZRHAL_SetCpuLevelCap(-1);
    // A fatal failure returns from Compare alone, which is why the callers test HasFatalFailure
    // after each call.
    ASSERT_EQ(op(*fast), plainResult) << what;
    // Zero is allowed, since some combinations stay on the engine's own rows; the index loops at
    // the end of the tests catch a family that is never used.
    EXPECT_LE(Counting::created, 1) << what;
    EXPECT_EQ(Counting::failed, 0) << what;
    EXPECT_TRUE(SameBitmap(*plain, *fast)) << what;
  }
};

std::string Name(uint32_t src, uint32_t dest, int order, int blend, int clip, int span) {
  std::ostringstream os;
  // The switch back to decimal matters because std::hex persists: blend 12 would otherwise print
  // as c.
  os << std::hex << "src 0x" << src << " dest 0x" << dest << std::dec << " order " << order
     << " blend " << blend << " clip " << clip << " span " << span;
  return os.str();
}

TEST_F(FamiliesBitmap, BlendBitmapMatchesThePlainRows) {
  std::mt19937 rng(2504);
  const uint32_t sources[] = {0x018, 0x020, 0x218, 0x220, 0x420, 0x620,
                              0x001, 0x008, 0x208, 0x401, 0x408, 0x608};
  const uint32_t dests[] = {0x008, 0x208, 0x108, 0x018, 0x020, 0x218, 0x220, 0x408};
  for (uint32_t sf : sources) {
    auto src = RandomBitmap(1040, 60, sf, rng);
    // The low byte is the bit depth, so 0x401 gets 2 palette entries and 0x408 gets 256.
    if ((sf & 0xFF) <= 8) {
      std::vector<uint32_t> pal(size_t(1) << (sf & 0xFF));
      zr_test::FillEdge(reinterpret_cast<uint8_t*>(pal.data()), pal.size() * 4, rng);
      src->AssignPalette(pal.data(), int(pal.size()));
    }
    for (uint32_t df : dests) {
      auto dest = RandomBitmap(1030, 50, df, rng);
      for (int order = 0; order < 2; ++order) {
        // Order 1 runs only for three destination formats, and not from 0x218 or sources with bit
        // 0x400: 0x220 onto 0x020 runs in both orders, 0x420 onto 0x020 in order 0 only.
        if (order && ((df != 0x018 && df != 0x020 && df != 0x220) || sf == 0x218 || (sf & 0x400)))
          continue;
        for (int blend : kBlends)
          for (int clipKind = 0; clipKind < 3; ++clipKind)
            for (int s = 0; s < 2; ++s) {
              const Span& g = kSpans[s];
              // Made outside the lambda so that both runs see the same random coverage.
              auto clip = Clip(clipKind, rng);
              Compare(*dest, Name(sf, df, order, blend, clipKind, s),
                      [&](CZR_DIBitmap& d) {
                        return d.BlendBitmap(g.left, g.top, g.width, g.height, src.get(),
                                             g.srcLeft, g.srcTop, blend, clip.get(), order,
                                             nullptr);
                      });
              if (HasFatalFailure()) return;
            }
      }
    }
  }
  // Every index a bitmap composite without a transform reaches.
  for (int index = 1; index <= 62; ++index) {
    // BlendMaskMatchesThePlainRows checks 33 to 47, 15 to 17 need a transform, and this test
    // passes none.
    if (index == 8 || (index >= 15 && index <= 17) || (index >= 33 && index <= 48)) continue;
    EXPECT_TRUE(Counting::indices.count(index)) << "index " << index << " never created";
  }
}

TEST_F(FamiliesBitmap, BlendMaskMatchesThePlainRows) {
  std::mt19937 rng(2505);
  const uint32_t dests[] = {0x008, 0x208, 0x108, 0x018, 0x020, 0x218, 0x220};
  for (uint32_t mf : {0x101u, 0x108u}) {
    auto mask = RandomBitmap(1040, 60, mf, rng);
    for (uint32_t df : dests) {
      auto dest = RandomBitmap(1030, 50, df, rng);
      for (int order = 0; order < 2; ++order) {
        if (order && df != 0x018 && df != 0x020 && df != 0x220) continue;
        for (int blend : kBlends)
          for (int clipKind = 0; clipKind < 3; ++clipKind)
            for (int s = 0; s < 2; ++s) {
              const Span& g = kSpans[s];
              auto clip = Clip(clipKind, rng);
              // Fixed before the two runs so both use one colour. The top byte follows the span:
              // random bits 0x12ABCDEF become 0xFFABCDEF for the first and 0x80ABCDEF for the
              // second.
              const uint32_t colour = (rng() & 0x00FFFFFF) | (s ? 0x80000000u : 0xFF000000u);
              Compare(*dest, Name(mf, df, order, blend, clipKind, s),
                      [&](CZR_DIBitmap& d) {
                        return d.BlendMask(g.left, g.top, g.width, g.height, mask.get(), colour,
                                           g.srcLeft, g.srcTop, blend, clip.get(), order, 0,
                                           nullptr);
                      });
              if (HasFatalFailure()) return;
            }
      }
    }
  }
  // Stops at 47 because index 48, the rectangle fill, is not reached through a mask.
  for (int index = 33; index <= 47; ++index)
    EXPECT_TRUE(Counting::indices.count(index)) << "index " << index << " never created";
}

}  // namespace
