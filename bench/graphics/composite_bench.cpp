// Bitmap compositing over 1024x1024 bitmaps beside pixman's matching
// operators: ARGB over ARGB (normal, multiply, hue) and an 8-bit mask drawn
// in one colour. The engine works on straight alpha, pixman on premultiplied
// alpha; the work per pixel is comparable, the results are not compared.
//
// pixman chooses its code path once, when it loads, from PIXMAN_DISABLE. So
// the program times the engine and pixman's SSE2 path, then runs itself again
// with PIXMAN_DISABLE="sse2 ssse3 mmx" to time pixman's C path (PixmanC_*),
// with the same flags, in the same output.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/graphics/zr_dib.h"

namespace {

constexpr int kSize = 1024;

void Fill(uint8_t* p, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

struct Bitmaps {
  CZR_DIBitmap dest, src, mask;
  std::vector<uint8_t> destInit;
  Bitmaps() {
    dest.Create(kSize, kSize, ZR_DIB_ARGB);
    src.Create(kSize, kSize, ZR_DIB_ARGB);
    mask.Create(kSize, kSize, ZR_DIB_8BPP_MASK);
    Fill(src.GetBuffer(), size_t(src.GetPitch()) * kSize, 1);
    Fill(mask.GetBuffer(), size_t(mask.GetPitch()) * kSize, 2);
    destInit.resize(size_t(dest.GetPitch()) * kSize);
    Fill(destInit.data(), destInit.size(), 3);
    memcpy(dest.GetBuffer(), destInit.data(), destInit.size());
  }
};

Bitmaps& Shared() {
  static Bitmaps b;
  return b;
}

void Engine_ArgbOverArgb(benchmark::State& state) {
  Bitmaps& b = Shared();
  const int blend = static_cast<int>(state.range(0));
  for (auto _ : state) {
    b.dest.BlendBitmap(0, 0, kSize, kSize, &b.src, 0, 0, blend, nullptr, 0, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void Engine_MaskInColour(benchmark::State& state) {
  Bitmaps& b = Shared();
  for (auto _ : state) {
    b.dest.BlendMask(0, 0, kSize, kSize, &b.mask, 0xFF3080C0, 0, 0, 0, nullptr, 0, 0, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

struct PixmanImages {
  std::vector<uint32_t> dest, src;
  std::vector<uint8_t> mask;
  pixman_image_t *d, *s, *m, *solid;
  PixmanImages() : dest(size_t(kSize) * kSize), src(size_t(kSize) * kSize), mask(size_t(kSize) * kSize) {
    Fill(reinterpret_cast<uint8_t*>(src.data()), src.size() * 4, 1);
    Fill(reinterpret_cast<uint8_t*>(dest.data()), dest.size() * 4, 3);
    Fill(mask.data(), mask.size(), 2);
    // Premultiply so that the inputs are valid for pixman.
    for (auto* v : {&src, &dest})
      for (uint32_t& p : *v) {
        uint32_t a = p >> 24;
        uint32_t r = ((p >> 16) & 255) * a / 255, g = ((p >> 8) & 255) * a / 255, bl = (p & 255) * a / 255;
        p = a << 24 | r << 16 | g << 8 | bl;
      }
    d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, dest.data(), kSize * 4);
    s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, src.data(), kSize * 4);
    m = pixman_image_create_bits(PIXMAN_a8, kSize, kSize, reinterpret_cast<uint32_t*>(mask.data()), kSize);
    pixman_color_t c = {0x3030, 0x8080, 0xC0C0, 0xFFFF};
    solid = pixman_image_create_solid_fill(&c);
  }
};

PixmanImages& SharedPixman() {
  static PixmanImages p;
  return p;
}

void Pixman_ArgbOverArgb(benchmark::State& state) {
  PixmanImages& p = SharedPixman();
  pixman_op_t op = state.range(0) == 0 ? PIXMAN_OP_OVER
                   : state.range(0) == 1 ? PIXMAN_OP_MULTIPLY
                                         : PIXMAN_OP_HSL_HUE;
  for (auto _ : state) {
    pixman_image_composite32(op, p.s, nullptr, p.d, 0, 0, 0, 0, 0, 0, kSize, kSize);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void Pixman_MaskInColour(benchmark::State& state) {
  PixmanImages& p = SharedPixman();
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, p.solid, p.m, p.d, 0, 0, 0, 0, 0, 0, kSize, kSize);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

constexpr const char* kCPathVariable = "ZR_BENCH_PIXMAN_C_PATH";

void RegisterPixman(const std::string& prefix) {
  for (int op : {0, 1, 21})
    benchmark::RegisterBenchmark((prefix + "_ArgbOverArgb").c_str(), Pixman_ArgbOverArgb)
        ->Arg(op)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((prefix + "_MaskInColour").c_str(), Pixman_MaskInColour)
      ->Unit(benchmark::kMillisecond);
}

// The same program with pixman's C path; true when it ran and succeeded.
bool RunCPath(char** argv) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setenv("PIXMAN_DISABLE", "sse2 ssse3 mmx", 1);
    setenv(kCPathVariable, "1", 1);
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// range(0): 0 normal, 1 multiply (separable), 21 hue (non-separable);
// pixman: OVER, MULTIPLY, HSL_HUE.
int main(int argc, char** argv) {
  std::vector<char*> original(argv, argv + argc);
  original.push_back(nullptr);
  const bool cPath = getenv(kCPathVariable) != nullptr;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (cPath) {
    RegisterPixman("PixmanC");
  } else {
    for (int blend : {0, 1, 21})
      benchmark::RegisterBenchmark("Engine_ArgbOverArgb", Engine_ArgbOverArgb)
          ->Arg(blend)
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Engine_MaskInColour", Engine_MaskInColour)
        ->Unit(benchmark::kMillisecond);
    RegisterPixman("PixmanSse2");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (cPath) return 0;
  fflush(stdout);
  return RunCPath(original.data()) ? 0 : 1;
}
