// Bitmaps drawn by the render device on a memory DC (a banner with alpha at
// its own size and stretched to 800 x 160, an opaque 1024 x 768 photo),
// with and without GDI+, beside cairo painting the same pixels (OVER, same
// scale, bilinear) on an image surface. Each device benchmark reports
// "x_cairo", its CPU time per drawing over cairo's measured in the same run.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <time.h>
#include <unistd.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/graphics/win/zr_renderdevice.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"

namespace {

// A photo-like pattern; a banner fades from opaque to clear across.
std::unique_ptr<CZR_DIBitmap> MakeImage(int w, int h, bool alpha) {
  std::unique_ptr<CZR_DIBitmap> b(new CZR_DIBitmap);
  if (!b->Create(w, h, alpha ? 0x220 : 0x018)) return nullptr;
  const int bytes = alpha ? 4 : 3;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanlineAt(y);
    for (int x = 0; x < w; ++x) {
      uint8_t* p = row + x * bytes;
      p[0] = (uint8_t)(x * 3 + y);
      p[1] = (uint8_t)((x ^ y) * 5);
      p[2] = (uint8_t)(y * 2 + (x >> 3));
      if (alpha) p[3] = (uint8_t)(255 - 255 * x / (w - 1));
    }
  }
  return b;
}

struct MemoryDC {
  HDC dc;
  HBITMAP bmp;
  MemoryDC(int w, int h) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = -h;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bmp = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(dc, bmp);
    memset(bits, 0x80, (size_t)w * h * 4);
  }
  ~MemoryDC() {
    DeleteDC(dc);
    DeleteObject(bmp);
  }
};

// The thread's CPU time per call of draw, over at least 0.3 s (a shared
// machine's other work does not count).
template <typename F>
double CpuSecondsPerCall(F draw) {
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
  };
  draw();
  int runs = 0;
  const double start = now();
  double elapsed = 0;
  while (elapsed < 0.3) {
    draw();
    ++runs;
    elapsed = now() - start;
  }
  return elapsed / runs;
}

// cairo's time per drawing of the same image at the same scale.
double CairoSeconds(const CZR_DIBitmap& image, int dw, int dh) {
  const int w = image.GetWidth(), h = image.GetHeight();
  const bool alpha = image.GetBPP() == 32;
  cairo_surface_t* src =
      cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
  uint8_t* data = cairo_image_surface_get_data(src);
  const int stride = cairo_image_surface_get_stride(src);
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = image.ScanlineAt(y);
    uint32_t* out = reinterpret_cast<uint32_t*>(data + (size_t)y * stride);
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = in + x * (alpha ? 4 : 3);
      uint32_t a = alpha ? p[3] : 255;
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      out[x] = a << 24 | pre(p[2]) << 16 | pre(p[1]) << 8 | pre(p[0]);
    }
  }
  cairo_surface_mark_dirty(src);
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_RGB24, dw, dh);
  cairo_t* cr = cairo_create(dst);
  auto draw = [&]() {
    cairo_save(cr);
    cairo_scale(cr, (double)dw / w, (double)dh / h);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_flush(dst);
  };
  const double seconds = CpuSecondsPerCall(draw);
  cairo_destroy(cr);
  cairo_surface_destroy(dst);
  cairo_surface_destroy(src);
  return seconds;
}

// The graphics module with or without GDI+ (an empty system folder).
struct Module {
  explicit Module(bool gdiplus) {
    char folder[] = "/tmp/zr_bench_nogdiplus_XXXXXX";
    if (!gdiplus && mkdtemp(folder)) {
      empty = folder;
      ZRPlatform_SetSystemDirectory(folder);
    }
    CZR_GraphicsModule::Create();
    ZRPlatform_SetSystemDirectory(nullptr);
  }
  ~Module() {
    CZR_GraphicsModule::Destroy();
    if (!empty.empty()) rmdir(empty.c_str());
  }
  std::string empty;
};

void Device(benchmark::State& state, int w, int h, bool alpha, int dw, int dh, bool gdiplus) {
  Module module(gdiplus);
  std::unique_ptr<CZR_DIBitmap> image = MakeImage(w, h, alpha);
  MemoryDC target(dw, dh);
  CZR_WindowsDevice device(target.dc, 0, 0, 2);
  if (((device.GetRenderCaps() & 0x30) != 0) != gdiplus) {
    state.SkipWithError("GDI+ is not as asked");
    return;
  }
  for (auto _ : state) device.StretchDIBits(image.get(), 0, 0, dw, dh, 0, nullptr, 0);
  state.SetItemsProcessed(state.iterations() * (int64_t)dw * dh);
  const double cairo = CairoSeconds(*image, dw, dh);
  const double ours = CpuSecondsPerCall(
      [&] { device.StretchDIBits(image.get(), 0, 0, dw, dh, 0, nullptr, 0); });
  state.counters["x_cairo"] = ours / cairo;
}

void BM_Device_Banner600x120(benchmark::State& s) { Device(s, 600, 120, true, 600, 120, false); }
void BM_Device_Banner600x120_GdiPlus(benchmark::State& s) { Device(s, 600, 120, true, 600, 120, true); }
void BM_Device_Banner_to_800x160(benchmark::State& s) { Device(s, 600, 120, true, 800, 160, false); }
void BM_Device_Banner_to_800x160_GdiPlus(benchmark::State& s) { Device(s, 600, 120, true, 800, 160, true); }
void BM_Device_Photo1024x768(benchmark::State& s) { Device(s, 1024, 768, false, 1024, 768, false); }
void BM_Device_Photo1024x768_GdiPlus(benchmark::State& s) { Device(s, 1024, 768, false, 1024, 768, true); }

BENCHMARK(BM_Device_Banner600x120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Device_Banner600x120_GdiPlus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Device_Banner_to_800x160)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Device_Banner_to_800x160_GdiPlus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Device_Photo1024x768)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Device_Photo1024x768_GdiPlus)->Unit(benchmark::kMicrosecond);

}  // namespace
