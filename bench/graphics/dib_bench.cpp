// Whole-bitmap fills and copies against the plain memory routines that bound
// them: Clear beside memset of the same bytes, Clone, Mirror and Transpose
// beside a row-by-row memcpy of the same bytes per depth (into a buffer made
// once), and 32-bpp Transpose beside pixman's 90-degree transform.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "core/graphics/zr_dib.h"

namespace {

constexpr int kSide = 2000;

void BM_ClearGrey(benchmark::State& state) {
  CZR_DIBitmap bitmap;
  bitmap.Create(kSide, kSide, ZR_DIB_RGB);
  for (auto _ : state) {
    bitmap.Clear(0xFF808080);
    benchmark::DoNotOptimize(bitmap.GetBuffer());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bitmap.GetPitch()) * kSide);
}

void BM_ClearColour(benchmark::State& state) {
  CZR_DIBitmap bitmap;
  bitmap.Create(kSide, kSide, static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    bitmap.Clear(0xFF102030);
    benchmark::DoNotOptimize(bitmap.GetBuffer());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bitmap.GetPitch()) * kSide);
}

void BM_MemsetPeer(benchmark::State& state) {
  std::vector<uint8_t> bytes(size_t(kSide) * kSide * 3);
  for (auto _ : state) {
    std::memset(bytes.data(), 0x80, bytes.size());
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

void BM_Clone(benchmark::State& state) {
  CZR_DIBitmap bitmap;
  bitmap.Create(kSide, kSide, ZR_DIB_RGB);
  bitmap.Clear(0xFF102030);
  for (auto _ : state) {
    std::unique_ptr<CZR_DIBitmap> copy(bitmap.Clone());
    benchmark::DoNotOptimize(copy.get());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bitmap.GetPitch()) * kSide);
}

// A new bitmap made by op from a kSide x kSide bitmap of format range(0).
// Two results are made and dropped before the timing, so that the heap has
// memory for the result at hand, as the peers' buffers are made once: the
// first touch of fresh pages costs here about 20 us a page, several times
// the whole operation.
template <typename Op>
void NewBitmapBench(benchmark::State& state, Op op) {
  CZR_DIBitmap bitmap;
  bitmap.Create(kSide, kSide, static_cast<uint32_t>(state.range(0)));
  for (int warm = 0; warm < 2; ++warm) std::unique_ptr<CZR_DIBitmap>(op(bitmap));
  for (auto _ : state) {
    std::unique_ptr<CZR_DIBitmap> copy(op(bitmap));
    benchmark::DoNotOptimize(copy.get());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bitmap.GetPitch()) * kSide);
}

void BM_MirrorX(benchmark::State& state) {
  NewBitmapBench(state, [](const CZR_DIBitmap& b) { return b.Mirror(true, false); });
}

// Best time of one call of f over `runs` calls.
template <typename F>
double BestSeconds(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Row-by-row memcpy of rows rows of pitch bytes.
void CopyRows(const uint8_t* from, uint8_t* to, size_t pitch, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(to + y * pitch, from + y * pitch, pitch);
  benchmark::DoNotOptimize(to);
  benchmark::ClobberMemory();
}

void PixmanRotate90(pixman_image_t* s, pixman_image_t* d) {
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSide, kSide);
  benchmark::ClobberMemory();
}

// pixman's kSide x kSide a8r8g8b8 source turned by 90 degrees (SRC,
// nearest) into a destination, both over the given pixels.
struct PixmanTurn {
  pixman_image_t* s;
  pixman_image_t* d;
  PixmanTurn(uint32_t* from, uint32_t* to) {
    s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, from, kSide * 4);
    d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, to, kSide * 4);
    pixman_transform_t t;
    pixman_transform_init_rotate(&t, 0, pixman_fixed_1);
    pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(kSide), 0);
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
  ~PixmanTurn() {
    pixman_image_unref(s);
    pixman_image_unref(d);
  }
};

// Besides the rate, the ratios to the peers in counters: the best of 30
// calls of each, taken in turns (x_memcpy: over a row-by-row memcpy of the
// bitmap's bytes into a buffer made once; x_pixman, 32 bpp: over pixman's
// 90-degree transform). Best times hold up on a loaded machine where means
// do not.
void BM_Transpose(benchmark::State& state) {
  NewBitmapBench(state, [](const CZR_DIBitmap& b) { return b.Transpose(false, false); });
  CZR_DIBitmap bitmap;
  bitmap.Create(kSide, kSide, static_cast<uint32_t>(state.range(0)));
  const size_t pitch = static_cast<size_t>(bitmap.GetPitch());
  std::vector<uint8_t> from(pitch * kSide, 0x5A), to(pitch * kSide);
  std::vector<uint32_t> pixFrom(size_t(kSide) * kSide, 0xFF5A3C1Eu), pixTo(size_t(kSide) * kSide);
  PixmanTurn turn(pixFrom.data(), pixTo.data());
  const bool argb = state.range(0) == ZR_DIB_ARGB;
  double own = 1e30, copy = 1e30, pixman = 1e30;
  for (int round = 0; round < 30; ++round) {
    own = std::min(own, BestSeconds(1, [&] {
                     std::unique_ptr<CZR_DIBitmap> t(bitmap.Transpose(false, false));
                     benchmark::DoNotOptimize(t.get());
                   }));
    copy = std::min(copy, BestSeconds(1, [&] { CopyRows(from.data(), to.data(), pitch, kSide); }));
    if (argb) pixman = std::min(pixman, BestSeconds(1, [&] { PixmanRotate90(turn.s, turn.d); }));
  }
  state.counters["best_ms"] = own * 1e3;
  state.counters["x_memcpy"] = own / copy;
  if (argb) state.counters["x_pixman"] = own / pixman;
}

// Row-by-row memcpy of the bytes of a kSide x kSide bitmap of format
// range(0), into a buffer allocated once.
void BM_MemcpyPeer(benchmark::State& state) {
  CZR_DIBitmap shape;
  shape.Create(kSide, kSide, static_cast<uint32_t>(state.range(0)));
  const size_t pitch = static_cast<size_t>(shape.GetPitch());
  std::vector<uint8_t> from(pitch * kSide, 0x5A), to(pitch * kSide);
  for (auto _ : state) {
    for (int y = 0; y < kSide; ++y)
      std::memcpy(to.data() + y * pitch, from.data() + y * pitch, pitch);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(from.size()));
}

// pixman turning a kSide x kSide a8r8g8b8 image by 90 degrees (SRC, nearest)
// into a destination made once.
void BM_PixmanRotate90(benchmark::State& state) {
  std::vector<uint32_t> from(size_t(kSide) * kSide, 0xFF5A3C1Eu), to(size_t(kSide) * kSide);
  PixmanTurn turn(from.data(), to.data());
  for (auto _ : state) {
    PixmanRotate90(turn.s, turn.d);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(from.size()) * 4);
}

BENCHMARK(BM_ClearGrey);
BENCHMARK(BM_ClearColour)->Arg(ZR_DIB_RGB)->Arg(ZR_DIB_ARGB)->Arg(ZR_DIB_CMYK);
BENCHMARK(BM_MemsetPeer);
BENCHMARK(BM_Clone);
BENCHMARK(BM_MirrorX)->Arg(ZR_DIB_8BPP_RGB)->Arg(ZR_DIB_RGB)->Arg(ZR_DIB_ARGB);
BENCHMARK(BM_Transpose)
    ->Arg(ZR_DIB_1BPP_RGB)
    ->Arg(ZR_DIB_8BPP_RGB)
    ->Arg(ZR_DIB_RGB)
    ->Arg(ZR_DIB_ARGB);
BENCHMARK(BM_MemcpyPeer)
    ->Arg(ZR_DIB_1BPP_RGB)
    ->Arg(ZR_DIB_8BPP_RGB)
    ->Arg(ZR_DIB_RGB)
    ->Arg(ZR_DIB_ARGB);
BENCHMARK(BM_PixmanRotate90);

}  // namespace
