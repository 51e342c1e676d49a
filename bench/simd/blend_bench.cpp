// Each blend function over 1024-pixel rows: the SSE form (through the blend
// table, as the compositors call it) side by side with the scalar model.
#include <benchmark/benchmark.h>

#include <smmintrin.h>

#include <random>
#include <string>
#include <vector>

#include "core/simd/zr_simd_blend.h"
#include "core/simd/zr_simd_cpu.h"
#include "tests/core/simd/zr_simd_model.h"

namespace {

constexpr int kPixels = 1024;

struct BlendName {
  // Key for both lookups: ZRHAL_IsSeparableBlend decides from it which row function runs, and the
  // SSE table and the scalar model are each indexed with it.
  int type;
  const char* name;
};
constexpr BlendName kBlends[] = {
    {0, "normal"},       {1, "multiply"},    {2, "screen"},     {3, "overlay"},
    {4, "darken"},       {5, "lighten"},     {6, "colordodge"}, {7, "colorburn"},
    {8, "hardlight"},    {9, "softlight"},   {10, "difference"}, {11, "exclusion"},
    {21, "hue"},         {22, "saturation"}, {23, "color"},     {24, "luminosity"},
};

// Random rows: four bytes per pixel, or three planes of one byte per pixel.
struct Rows {
  // All three are sized for the four-byte layout, 4096 bytes; the planar rows use only the first 3
  // * 1024 = 3072 of them.
  std::vector<uint8_t> src, dst, out;
  Rows() : src(4 * kPixels), dst(4 * kPixels), out(4 * kPixels) {
    std::mt19937 rng(5);
    // The fixed seed gives every Rows the same contents, so the SSE and model runs of a blend work
    // on identical bytes.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(rng()), dst[i] = uint8_t(rng());
  }
};

// The target attribute permits SSE4.1 intrinsics in this function alone, so the caller has to
// check the processor before calling it. The loop has no tail: 4 * kPixels = 4096 is a multiple of
// 16, and a kPixels that broke this would read and write past the rows.
__attribute__((target("sse4.1"))) void SeparableRowSse(ZRHAL_SeparableBlendFn fn,
                                                        const uint8_t* s, const uint8_t* d,
                                                        uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 4 * kPixels; i += 16) {
    const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i lo, hi;
    // The blend works on 16-bit lanes, so each 16-byte load is split into its low eight and high
    // eight bytes, both zero-extended.
    fn(_mm_cvtepu8_epi16(vs), _mm_unpackhi_epi8(vs, zero), _mm_cvtepu8_epi16(vd),
       _mm_unpackhi_epi8(vd, zero), &lo, &hi);
    // Packing saturates each signed 16-bit lane to 0..255 and puts the low half first, which
    // restores the byte order of the load.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
}

void SeparableRowModel(zr_model::SeparableFn fn, const uint8_t* s, const uint8_t* d,
                       uint8_t* out) {
  for (int i = 0; i < 4 * kPixels; ++i) out[i] = uint8_t(fn(s[i], d[i]));
}

// Reads exactly eight bytes, so the last step of a plane does not run into the next one.
__attribute__((target("sse4.1"))) inline __m128i Load8(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The vector is packed with itself only to fill both halves; the low eight bytes are what gets
// stored.
__attribute__((target("sse4.1"))) inline void Store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

__attribute__((target("sse4.1"))) void NonSeparableRowSse(ZRHAL_NonSeparableBlendFn fn,
                                                           const uint8_t* s, const uint8_t* d,
                                                           uint8_t* out) {
  // Planes: blue at 0, green at kPixels, red at 2 * kPixels.
  for (int i = 0; i < kPixels; i += 8) {
    __m128i b, g, r;
    // Planes go in as blue, green, red for the source and then the destination, and the results
    // come back in that order.
    fn(Load8(s + i), Load8(s + kPixels + i), Load8(s + 2 * kPixels + i), Load8(d + i),
       Load8(d + kPixels + i), Load8(d + 2 * kPixels + i), &b, &g, &r);
    Store8(out + i, b);
    Store8(out + kPixels + i, g);
    Store8(out + 2 * kPixels + i, r);
  }
}

void NonSeparableRowModel(zr_model::NonSeparableFn fn, const uint8_t* s, const uint8_t* d,
                          uint8_t* out) {
  for (int i = 0; i < kPixels; ++i) {
    // The model takes red first, so the planes are read in the reverse of their storage order and
    // written back by name.
    const zr_model::Rgb p = fn({s[2 * kPixels + i], s[kPixels + i], s[i]},
                               {d[2 * kPixels + i], d[kPixels + i], d[i]});
    out[i] = uint8_t(p.b), out[kPixels + i] = uint8_t(p.g), out[2 * kPixels + i] = uint8_t(p.r);
  }
}

void BM_BlendSse(benchmark::State& state, int type) {
  // Has to come before any row call, since those functions execute SSE4.1 instructions
  // unconditionally.
  if (!ZRHAL_IsCpuLevelSupported(ZRHAL_CPU_FLAG_COMPOSITORS)) {
    state.SkipWithError("processor below SSE4.2");
    return;
  }
  Rows rows;
  const bool separable = ZRHAL_IsSeparableBlend(type);
  for (auto _ : state) {
    // The table lookup sits inside the timed loop, but it happens once per 1024-pixel row, so its
    // share of the time is small.
    if (separable)
      SeparableRowSse(ZRHAL_GetSeparableBlend(type), rows.src.data(), rows.dst.data(),
                      rows.out.data());
    else
      NonSeparableRowSse(ZRHAL_GetNonSeparableBlend(type), rows.src.data(), rows.dst.data(),
                         rows.out.data());
    // Nothing reads the output, so these two calls keep the compiler from dropping the stores or
    // moving them out of the loop.
    benchmark::DoNotOptimize(rows.out.data());
    benchmark::ClobberMemory();
  }
  // Items are pixels in both layouts, although a separable row processes 4096 bytes and a planar
  // one 3072.
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_BlendModel(benchmark::State& state, int type) {
  Rows rows;
  const bool separable = ZRHAL_IsSeparableBlend(type);
  for (auto _ : state) {
    if (separable)
      SeparableRowModel(zr_model::Separable(type), rows.src.data(), rows.dst.data(),
                        rows.out.data());
    else
      NonSeparableRowModel(zr_model::NonSeparable(type), rows.src.data(), rows.dst.data(),
                           rows.out.data());
    benchmark::DoNotOptimize(rows.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Registered in pairs so that each blend's two forms print next to each other.
const bool kRegistered = [] {
  // Runs during static initialisation, so the benchmarks are registered before main starts. Names
  // come out as Blend1024/normal/sse and Blend1024/normal/model.
  for (const BlendName& b : kBlends) {
    benchmark::RegisterBenchmark((std::string("Blend1024/") + b.name + "/sse").c_str(),
                                 BM_BlendSse, b.type);
    benchmark::RegisterBenchmark((std::string("Blend1024/") + b.name + "/model").c_str(),
                                 BM_BlendModel, b.type);
  }
  return true;
}();

}  // namespace
