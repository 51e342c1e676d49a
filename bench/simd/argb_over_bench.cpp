// Normal-mode ARGB over ARGB, 1024x1024: the compositor of index 1 driven
// row by row through ZRHAL_ComposeArgb2Argb beside pixman's OVER
// (a8r8g8b8 onto a8r8g8b8, its SSE2 path) on the same bytes, premultiplied
// for pixman. The source is astronaut.png tiled, with a radial alpha (opaque
// centre, transparent corners, a band of partial alpha) or, in the second
// run, uniformly random alpha; the destination is coffee.png at alpha 255.
// Each engine line reports x_pixman: pixman's time over its own.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/simd/zr_simd_factory.h"
#include "core/simd/zr_simd_runners.h"

namespace {

constexpr int kSize = 1024;

// A PNG as B,G,R,A pixels tiled over kSize x kSize (empty when unreadable).
std::vector<uint8_t> TiledPng(const std::string& name) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  const std::string path = std::string(ZR_TEST_DATA_DIR) + "/photos/" + name;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  const int w = int(image.width), h = int(image.height);
  std::vector<uint8_t> out(size_t(kSize) * kSize * 4);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      memcpy(&out[(size_t(y) * kSize + x) * 4], &pixels[(size_t(y % h) * w + x % w) * 4], 4);
  return out;
}

struct Images {
  std::vector<uint8_t> src[2], dest;
  Images() {
    const std::vector<uint8_t> astronaut = TiledPng("astronaut.png");
    dest = TiledPng("coffee.png");
    if (astronaut.empty() || dest.empty()) return;
    for (size_t i = 3; i < dest.size(); i += 4) dest[i] = 255;
    src[0] = src[1] = astronaut;
    const double corner = std::hypot(kSize / 2.0, kSize / 2.0);
    std::mt19937 rng(7);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const double r = std::hypot(x - kSize / 2.0, y - kSize / 2.0) / corner;
        const double a = std::clamp((0.75 - r) / 0.3, 0.0, 1.0);
        src[0][(size_t(y) * kSize + x) * 4 + 3] = uint8_t(std::lround(a * 255));
        src[1][(size_t(y) * kSize + x) * 4 + 3] = uint8_t(rng());
      }
  }
  bool ok() const { return !dest.empty(); }
};

const Images& Shared() {
  static Images images;
  return images;
}

std::vector<uint32_t> Premultiplied(const std::vector<uint8_t>& bgra) {
  std::vector<uint32_t> out(bgra.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint32_t a = bgra[i * 4 + 3];
    out[i] = a << 24 | uint32_t(bgra[i * 4 + 2] * a / 255) << 16 |
             uint32_t(bgra[i * 4 + 1] * a / 255) << 8 | uint32_t(bgra[i * 4] * a / 255);
  }
  return out;
}

// One composite of the whole bitmap through the compositor, row by row.
void EngineOnce(CZRHAL_SIMDContext* c, const std::vector<uint8_t>& src, std::vector<uint8_t>& dest) {
  for (int y = 0; y < kSize; ++y)
    ZRHAL_ComposeArgb2Argb(c, &src[size_t(y) * kSize * 4], &dest[size_t(y) * kSize * 4], nullptr,
                           nullptr, nullptr);
}

struct Pixman {
  std::vector<uint32_t> src, dest;
  pixman_image_t *s = nullptr, *d = nullptr;
  explicit Pixman(int which) {
    const Images& im = Shared();
    src = Premultiplied(im.src[which]);
    dest = Premultiplied(im.dest);
    s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, src.data(), kSize * 4);
    d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, dest.data(), kSize * 4);
  }
  ~Pixman() {
    pixman_image_unref(s);
    pixman_image_unref(d);
  }
  void Once() { pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSize, kSize); }
};

template <class F>
double Best(F f) {
  double best = 1e30;
  for (int rep = 0; rep < 7; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// range(0): 0 radial alpha, 1 uniformly random alpha.
void Engine_NormalArgbOverArgb(benchmark::State& state) {
  const Images& im = Shared();
  if (!im.ok()) {
    state.SkipWithError("photos not found");
    return;
  }
  const int which = int(state.range(0));
  CZRHAL_SIMDContext* c = ZRHAL_CreateCompositor(ZRHAL_COMP_ARGB2ARGB, 0, kSize, 4, 4, nullptr);
  if (!c) {
    state.SkipWithError("no compositor");
    return;
  }
  std::vector<uint8_t> dest = im.dest;
  for (auto _ : state) {
    EngineOnce(c, im.src[which], dest);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
  Pixman p(which);
  const double pixman = Best([&] { p.Once(); });
  const double engine = Best([&] { EngineOnce(c, im.src[which], dest); });
  state.counters["x_pixman"] = pixman / engine;
  c->Reset();
  delete c;
}

void Pixman_Over(benchmark::State& state) {
  if (!Shared().ok()) {
    state.SkipWithError("photos not found");
    return;
  }
  Pixman p(int(state.range(0)));
  for (auto _ : state) {
    p.Once();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

}  // namespace

BENCHMARK(Engine_NormalArgbOverArgb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Pixman_Over)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
