// BlendBitmap and BlendMask over 640x512 and 1024x512 bitmaps for every
// factory index the engine routes, with the compositors on and with the
// processor level capped below SSE4.2 (the plain rows), in one run. Each SIMD
// line reports x_plain: the plain rows' time over its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graphics/zr_clipregion.h"
#include "core/graphics/zr_dib.h"
#include "core/simd/zr_simd_cpu.h"

namespace {

constexpr int kHeight = 512;

struct Case {
  // Used for the benchmark name and for picking the hue cases. It is not passed to the blend
  // calls, so the formats and flags below have to be the ones that lead to this index.
  int index;
  // The low byte is the number of bits per pixel, as Random uses it: 0x220 is 32 bits, 0x101 a
  // single bit.
  uint32_t src, dest;
  bool mask;  // BlendMask with src as the mask format
  bool order, clip;
  int blend;
};

// One representative call per routed index (blend 1 where normal mode is
// routed elsewhere or not at all).
const Case kCases[] = {
    {1, 0x220, 0x220, false, false, false, 1},   {2, 0x620, 0x108, false, false, false, 0},
    {3, 0x220, 0x108, false, false, false, 0},   {4, 0x218, 0x108, false, false, false, 0},
    {5, 0x018, 0x108, false, false, true, 0},    {6, 0x018, 0x220, false, false, false, 1},
    {7, 0x018, 0x220, false, false, true, 1},    {9, 0x218, 0x018, false, false, true, 0},
    {10, 0x018, 0x220, false, false, true, 0},   {11, 0x220, 0x018, false, false, false, 1},
    {12, 0x018, 0x018, false, false, false, 1},  {13, 0x018, 0x018, false, false, true, 1},
    {14, 0x018, 0x018, false, false, true, 0},   {18, 0x220, 0x220, false, true, false, 0},
    {19, 0x018, 0x220, false, true, false, 1},   {20, 0x220, 0x018, false, true, false, 1},
    {21, 0x018, 0x018, false, true, false, 1},   {22, 0x220, 0x018, false, true, false, 0},
    {23, 0x018, 0x220, false, true, true, 1},    {24, 0x018, 0x018, false, true, true, 1},
    {25, 0x018, 0x220, false, true, true, 0},    {26, 0x018, 0x018, false, true, true, 0},
    {27, 0x220, 0x208, false, false, false, 1},  {28, 0x220, 0x008, false, false, false, 1},
    {29, 0x018, 0x208, false, false, false, 1},  {30, 0x018, 0x008, false, false, false, 1},
    {31, 0x620, 0x208, false, false, false, 1},  {32, 0x420, 0x008, false, false, false, 1},
    {33, 0x101, 0x208, true, false, false, 0},   {34, 0x101, 0x008, true, false, true, 0},
    {35, 0x101, 0x108, true, false, false, 0},   {36, 0x101, 0x220, true, false, false, 1},
    {37, 0x101, 0x220, true, true, false, 1},    {38, 0x101, 0x018, true, false, false, 1},
    {39, 0x101, 0x018, true, true, false, 1},    {40, 0x108, 0x108, true, false, false, 0},
    {41, 0x108, 0x208, true, false, false, 0},   {42, 0x108, 0x008, true, false, false, 0},
    {43, 0x108, 0x220, true, false, false, 1},   {44, 0x108, 0x218, true, false, false, 1},
    {45, 0x108, 0x220, true, true, false, 1},    {46, 0x108, 0x018, true, false, false, 1},
    {47, 0x108, 0x018, true, true, false, 1},    {49, 0x001, 0x208, false, false, false, 1},
    {50, 0x001, 0x008, false, false, false, 1},  {51, 0x001, 0x220, false, false, false, 0},
    {52, 0x001, 0x220, false, true, false, 0},   {53, 0x001, 0x218, false, false, true, 0},
    {54, 0x001, 0x018, false, false, false, 0},  {55, 0x001, 0x018, false, true, false, 0},
    {56, 0x208, 0x208, false, false, false, 1},  {57, 0x208, 0x008, false, false, false, 1},
    {58, 0x208, 0x220, false, false, false, 0},  {59, 0x008, 0x220, false, true, true, 0},
    {60, 0x208, 0x218, false, false, false, 0},  {61, 0x208, 0x018, false, false, false, 0},
    {62, 0x008, 0x018, false, true, true, 0},
};

// The wrapper families once more in hue.
const int kHueIndices[] = {1, 6, 7, 11, 12, 13, 18, 19, 20, 21, 23, 24};

// The contents depend only on the size, format and seed, which is how Run and PlainOverSimd get
// equal bitmaps from separate calls.
std::unique_ptr<CZR_DIBitmap> Random(int w, int h, uint32_t format, uint32_t seed) {
  std::mt19937 rng(seed);
  auto bmp = std::make_unique<CZR_DIBitmap>();
  bmp->Create(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < bmp->GetPitch(); ++x) bmp->ScanlineAt(y)[x] = uint8_t(rng());
  // Some formats keep alpha in a bitmap of its own, which the fill above does not reach.
  if (CZR_DIBitmap* a = bmp->AlphaMaskBitmap())
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->ScanlineAt(y)[x] = uint8_t(rng());
  // Depths up to 8 bits get a random palette unless bit 0x100 is set. Format 0x001 gets 1 << 1 = 2
  // entries and 0x208 gets 256, while 0x108 gets none.
  if ((format & 0xFF) <= 8 && !(format & 0x100)) {
    std::vector<uint32_t> pal(size_t(1) << (format & 0xFF));
    for (uint32_t& e : pal) e = rng();
    bmp->AssignPalette(pal.data(), int(pal.size()));
  }
  return bmp;
}

// Times one case at one processor level. The destination is not refilled between iterations, so
// each call blends onto the result of the one before.
void Run(benchmark::State& state, Case c, int width, bool simd) {
  auto src = Random(width, kHeight, c.src, 1);
  auto dest = Random(width, kHeight, c.dest, 2);
  std::unique_ptr<CZR_ClipRegion> clip;
  if (c.clip) {
    clip = std::make_unique<CZR_ClipRegion>();
    auto* mask = new CZR_CountedMask;
    mask->Create(width, kHeight, 0x108);
    std::mt19937 rng(3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < width; ++x) mask->ScanlineAt(y)[x] = uint8_t(rng());
    // The box spans the whole bitmap, so clipping cuts no pixels away and the random mask is
    // applied over the full area.
    clip->SetBoxAndMask(ZR_IntRect{0, 0, width, kHeight}, mask);
  }
  // The cap is global state, not a property of the bitmaps. Setting -1 lifts it and 6 selects the
  // plain rows; it has to be in place before the timed loop begins.
  ZRHAL_SetCpuLevelCap(simd ? -1 : 6);
  for (auto _ : state) {
    if (c.mask)
      dest->BlendMask(0, 0, width, kHeight, src.get(), 0xC03080C0u, 0, 0, c.blend, clip.get(),
                      c.order, 0, nullptr);
    else
      dest->BlendBitmap(0, 0, width, kHeight, src.get(), 0, 0, c.blend, clip.get(), c.order,
                        nullptr);
    benchmark::ClobberMemory();
  }
  // Lifted again so that a plain run does not slow down whichever benchmark comes next.
  ZRHAL_SetCpuLevelCap(-1);
  state.SetItemsProcessed(state.iterations() * int64_t(width) * kHeight);
}

// Google Benchmark reports rates only after a run; the ratio is taken from
// a second timing of both paths here, on the same bitmaps: the best of 7
// calls of each, the two paths in turns, so that a loaded machine slows
// both alike.
double PlainOverSimd(const Case& c, int width) {
  // Seeds 1, 2 and 3 match those in Run, so the ratio is measured on the same starting contents as
  // the reported times.
  auto src = Random(width, kHeight, c.src, 1);
  auto dest = Random(width, kHeight, c.dest, 2);
  std::unique_ptr<CZR_ClipRegion> clip;
  if (c.clip) {
    clip = std::make_unique<CZR_ClipRegion>();
    auto* mask = new CZR_CountedMask;
    mask->Create(width, kHeight, 0x108);
    std::mt19937 rng(3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < width; ++x) mask->ScanlineAt(y)[x] = uint8_t(rng());
    clip->SetBoxAndMask(ZR_IntRect{0, 0, width, kHeight}, mask);
  }
  // Slot 0 holds the plain time and slot 1 the SIMD time, matching the loop variable. The start
  // value is larger than any real timing, so the first call replaces it.
  double best[2] = {1e30, 1e30};
  for (int rep = 0; rep < 7; ++rep)
    for (int simd = 0; simd < 2; ++simd) {
      // Switched before the clock is read, which keeps the cost of changing the cap out of the
      // measurement.
      ZRHAL_SetCpuLevelCap(simd ? -1 : 6);
      const auto t0 = std::chrono::steady_clock::now();
      if (c.mask)
        dest->BlendMask(0, 0, width, kHeight, src.get(), 0xC03080C0u, 0, 0, c.blend, clip.get(),
                        c.order, 0, nullptr);
      else
        dest->BlendBitmap(0, 0, width, kHeight, src.get(), 0, 0, c.blend, clip.get(), c.order,
                          nullptr);
      const auto t1 = std::chrono::steady_clock::now();
      best[simd] = std::min(best[simd], std::chrono::duration<double>(t1 - t0).count());
    }
  ZRHAL_SetCpuLevelCap(-1);
  // Above 1 means the SIMD path is faster: 6 ms plain against 2 ms SIMD gives 3.
  return best[0] / best[1];
}

// Each case becomes four benchmarks, plain and SIMD at two widths, with the plain one registered
// directly before its SIMD partner.
void Register() {
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  for (int index : kHueIndices)
    for (const Case& c : kCases)
      if (c.index == index) {
        Case h = c;
        // Only the blend type changes, so the index in the name stays the same and the blend part
        // tells the two apart: index1/blend1/640 and index1/blend21/640.
        h.blend = 21;
        cases.push_back(h);
      }
  for (const Case& c : cases)
    for (int width : {640, 1024}) {
      const std::string name = "index" + std::to_string(c.index) + "/blend" +
                               std::to_string(c.blend) + "/" + std::to_string(width);
      // The lambda captures the case and width by value because it runs long after Register has
      // returned and its local vector is gone.
      benchmark::RegisterBenchmark((name + "/plain").c_str(),
                                   [c, width](benchmark::State& s) { Run(s, c, width, false); })
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((name + "/simd").c_str(), [c, width](benchmark::State& s) {
        Run(s, c, width, true);
        // Called after Run has finished its timed loop, so the 14 extra calls do not count towards
        // the reported time.
        s.counters["x_plain"] = PlainOverSimd(c, width);
      })->Unit(benchmark::kMillisecond);
    }
}

// Register returns nothing, so the comma expression supplies the value that lets it run as an
// initialiser before main.
const bool kRegistered = (Register(), true);

}  // namespace
