// Compositor families against the graphics engine's own rows. The input is
// a case and pixel bytes:
//   byte 0  the factory index asked for (one routed format pair per index)
//   byte 1  the blend type (0-11, 21-24, and 12 and 25, which no blend has)
//   byte 2-3 the width, 640 to 1100
//   byte 4  flags: bit 0 R,G,B byte order, bit 1 a clip row, bit 2 the
//           source's alpha in a separate row, bit 3 the destination's
//   byte 5  the bit offset of 1-bit rows (0-7)
//   then    the bytes every row is filled from, repeated as needed.
// The row goes through the plain rows and through the compositor the engine
// creates for it; the first byte that differs aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/graphics/zr_composite_simd.h"
#include "core/graphics/zr_rowcompositor.h"
#include "core/simd/zr_simd_context.h"
#include "core/simd/zr_simd_cpu.h"

namespace {

struct Pair {
  uint32_t src, dest;
  bool mask;
};

// A format pair for every routed index (the flags may move it to a
// neighbouring index).
const Pair kPairs[] = {
    {0x220, 0x220, false}, {0x620, 0x108, false}, {0x220, 0x108, false}, {0x218, 0x108, false},
    {0x018, 0x108, false}, {0x018, 0x220, false}, {0x020, 0x220, false}, {0x218, 0x018, false},
    {0x220, 0x018, false}, {0x018, 0x018, false}, {0x020, 0x020, false}, {0x220, 0x020, false},
    {0x220, 0x208, false}, {0x220, 0x008, false}, {0x018, 0x208, false}, {0x020, 0x008, false},
    {0x620, 0x208, false}, {0x420, 0x008, false}, {0x420, 0x220, false}, {0x620, 0x018, false},
    {0x101, 0x208, true},  {0x101, 0x008, true},  {0x101, 0x108, true},  {0x101, 0x220, true},
    {0x101, 0x018, true},  {0x101, 0x020, true},  {0x108, 0x108, true},  {0x108, 0x208, true},
    {0x108, 0x008, true},  {0x108, 0x220, true},  {0x108, 0x218, true},  {0x108, 0x018, true},
    {0x001, 0x208, false}, {0x001, 0x008, false}, {0x001, 0x220, false}, {0x001, 0x218, false},
    {0x001, 0x018, false}, {0x008, 0x208, false}, {0x008, 0x008, false}, {0x008, 0x220, false},
    {0x008, 0x218, false}, {0x008, 0x018, false}, {0x208, 0x220, false}, {0x208, 0x018, false},
    {0x408, 0x220, false}, {0x218, 0x220, false}, {0x218, 0x218, false}, {0x020, 0x218, false},
};
const int kBlends[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 22, 23, 24, 12, 25};

int Bpp(uint32_t f) { return int(f & 0xFF); }
bool HasAlphaRow(uint32_t f) { return (f & 0x200) && f != 0x220; }

// Moves a colour format to its form with (or without) a separate alpha row.
uint32_t WithAlphaRow(uint32_t f, bool row) {
  if (f == 0x220 || f == 0x218) return row ? 0x218 : 0x220;
  if (f == 0x208 || f == 0x008) return row ? 0x208 : 0x008;
  if (f == 0x620 || f == 0x420) return row ? 0x620 : 0x420;
  return f;
}

void Fill(uint8_t* p, size_t n, const uint8_t* bytes, size_t count, size_t& at) {
  for (size_t i = 0; i < n; ++i) {
    p[i] = count ? bytes[at % count] : uint8_t(i * 37);
    ++at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || ZRHAL_GetCpuLevel() < 7) return 0;
  Pair pair = kPairs[data[0] % (sizeof(kPairs) / sizeof(kPairs[0]))];
  const int blend = kBlends[data[1] % (sizeof(kBlends) / sizeof(kBlends[0]))];
  const int width = 640 + (data[2] | data[3] << 8) % 461;
  const bool order = data[4] & 1, clipped = data[4] & 2;
  if (!pair.mask && (data[4] & 4)) pair.src = WithAlphaRow(pair.src, !HasAlphaRow(pair.src));
  if (data[4] & 8) pair.dest = WithAlphaRow(pair.dest, !HasAlphaRow(pair.dest));
  const int bitOffset = data[5] & 7;
  const uint8_t* bytes = data + 6;
  const size_t count = size - 6;
  size_t at = 0;

  // The byte-order rows serve 24- and 32-bit colour bitmaps only.
  if (order && ((pair.dest != 0x018 && pair.dest != 0x020 && pair.dest != 0x220) ||
                pair.src == 0x218))
    return 0;

  const int srcBpp = Bpp(pair.src);
  std::vector<uint32_t> palette(srcBpp == 1 ? 2 : 256);
  Fill(reinterpret_cast<uint8_t*>(palette.data()), palette.size() * 4, bytes, count, at);
  uint32_t colour = 0;
  Fill(reinterpret_cast<uint8_t*>(&colour), 4, bytes, count, at);
  const uint32_t* pal = !pair.mask && srcBpp <= 8 ? palette.data() : nullptr;

  CZR_RowCompositor plain, fast;
  if (!plain.Init(pair.dest, pair.src, width, pal, colour, blend, clipped, order, 0, nullptr))
    return 0;
  if (!fast.Init(pair.dest, pair.src, width, pal, colour, blend, clipped, order, 0, nullptr))
    abort();
  const int destBytes = Bpp(pair.dest) / 8;
  std::unique_ptr<CZRHAL_SIMDContext> simd;
  if (pair.mask) {
    simd.reset(ZR_CreateMaskSimdCompositor(pair.src, pair.dest, order, clipped, blend, width,
                                           destBytes, fast.GetTransform()));
  } else {
    ZR_BitmapSimdQuery q{fast.GetRowIndex(), pair.src, pair.dest, order, HasAlphaRow(pair.src),
                         HasAlphaRow(pair.dest), clipped, blend};
    simd.reset(ZR_CreateBitmapSimdCompositor(q, width, destBytes, fast.GetTransform()));
  }
  if (!simd) return 0;

  const size_t srcBytes = srcBpp == 1 ? size_t(bitOffset + width + 7) / 8
                                      : size_t(width) * size_t(srcBpp < 8 ? 1 : srcBpp / 8);
  std::vector<uint8_t> src(srcBytes), srcAlpha(width), clip(width);
  Fill(src.data(), src.size(), bytes, count, at);
  Fill(srcAlpha.data(), srcAlpha.size(), bytes, count, at);
  Fill(clip.data(), clip.size(), bytes, count, at);
  const size_t destSize = size_t(width) * destBytes;
  std::vector<uint8_t> dest[2] = {std::vector<uint8_t>(destSize), {}};
  std::vector<uint8_t> destAlpha[2] = {std::vector<uint8_t>(width), {}};
  Fill(dest[0].data(), destSize, bytes, count, at);
  Fill(destAlpha[0].data(), size_t(width), bytes, count, at);
  dest[1] = dest[0];
  destAlpha[1] = destAlpha[0];

  const uint8_t* sa = !pair.mask && HasAlphaRow(pair.src) ? srcAlpha.data() : nullptr;
  const uint8_t* k = clipped ? clip.data() : nullptr;
  for (int run = 0; run < 2; ++run) {
    CZR_RowCompositor& rc = run ? fast : plain;
    CZRHAL_SIMDContext* s = run ? simd.get() : nullptr;
    uint8_t* d = dest[run].data();
    uint8_t* da = HasAlphaRow(pair.dest) ? destAlpha[run].data() : nullptr;
    if (pair.mask && srcBpp == 1)
      rc.BlendBitMaskRow(s, d, src.data(), bitOffset, width, k, da, s != nullptr);
    else if (pair.mask)
      rc.BlendByteMaskRow(s, d, src.data(), width, k, da, s != nullptr);
    else if (srcBpp > 8 && !(pair.src & 0x400))
      rc.BlendRgbRow(s, d, src.data(), width, k, sa, da, s != nullptr);
    else if (srcBpp > 8)
      rc.BlendCmykRow(s, d, src.data(), width, k, sa, da, s != nullptr);
    else
      rc.BlendPaletteRow(s, d, src.data(), srcBpp == 1 ? bitOffset : 0, width, k, sa, da,
                         s != nullptr);
  }
  simd->Reset();
  if (fast.SimdFailed()) abort();
  if (dest[0] != dest[1] || destAlpha[0] != destAlpha[1]) abort();
  return 0;
}
