// Whole-bitmap fills and copies against the plain memory routines that bound
// them: Clear beside memset of the same bytes, Clone, Mirror and Transpose
// beside a row-by-row memcpy.
#include <benchmark/benchmark.h>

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
template <typename Op>
void NewBitmapBench(benchmark::State& state, Op op) {
  CZR_DIBitmap bitmap;
  bitmap.Create(kSide, kSide, static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<CZR_DIBitmap> copy(op(bitmap));
    benchmark::DoNotOptimize(copy.get());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bitmap.GetPitch()) * kSide);
}

void BM_MirrorX(benchmark::State& state) {
  NewBitmapBench(state, [](const CZR_DIBitmap& b) { return b.Mirror(true, false); });
}

void BM_Transpose(benchmark::State& state) {
  NewBitmapBench(state, [](const CZR_DIBitmap& b) { return b.Transpose(false, false); });
}

void BM_MemcpyPeer(benchmark::State& state) {
  std::vector<uint8_t> from(size_t(kSide) * kSide * 3, 0x5A);
  for (auto _ : state) {
    std::vector<uint8_t> to(from.size());
    for (int y = 0; y < kSide; ++y)
      std::memcpy(to.data() + size_t(y) * kSide * 3, from.data() + size_t(y) * kSide * 3,
                  size_t(kSide) * 3);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(from.size()));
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
BENCHMARK(BM_MemcpyPeer);

}  // namespace
