// Resampling of the stretch engine beside pixman (box-filtered separable
// convolution for shrinking, bilinear filter for enlarging), and conversion
// of a true-colour bitmap to an 8-bit palette.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/graphics/zr_bitmapstorer.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_stretch.h"
#include "core/graphics/zr_weighttable.h"

namespace {

// A smooth pattern with some detail, the same for both sides.
void FillPattern(uint8_t* buffer, int width, int height, int pitch, int bytesPerPixel) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < width; ++x) {
      uint8_t* p = row + x * bytesPerPixel;
      // The values wrap at 256. At x = 100, y = 10 the three bytes are 54 (from 310), 38 (from
      // 550) and 32.
      p[0] = static_cast<uint8_t>(x * 3 + y);
      p[1] = static_cast<uint8_t>((x ^ y) * 5);
      p[2] = static_cast<uint8_t>(y * 2 + (x >> 3));
    }
  }
}

// Returns null when the bitmap cannot be created. The format must have at least 3 bytes a pixel,
// since the pattern writes three.
std::unique_ptr<CZR_DIBitmap> MakeSource(int w, int h, uint32_t format) {
  std::unique_ptr<CZR_DIBitmap> b(new CZR_DIBitmap);
  if (!b->Create(w, h, format)) return nullptr;
  FillPattern(b->GetBuffer(), w, h, b->GetPitch(), b->GetBPP() / 8);
  return b;
}

// Rows of the stretch engine stored into a destination made once, outside
// the timed loop, as pixman's destination is.
class FixedDestination : public IZR_ScanlineComposer {
 public:
  FixedDestination(int w, int h, uint32_t format) { m_Bitmap.Create(w, h, format); }
  int SetInfo(int width, int height, uint32_t format, const uint32_t*) override {
    // Only the exact size and format of the bitmap are accepted, because ComposeScanline copies
    // rows without checking or converting them.
    return width == m_Bitmap.GetWidth() && height == m_Bitmap.GetHeight() &&
           format == m_Bitmap.GetFormat();
  }
  void ComposeScanline(int line, const uint8_t* scanline, const uint8_t*) override {
    // Copies the whole pitch, padding included, so the incoming scanline must be at least that
    // long.
    memcpy(m_Bitmap.ScanlineAt(line), scanline, static_cast<size_t>(m_Bitmap.GetPitch()));
  }
  // One resampling of src into the destination.
  void Stretch(const CZR_DIBSource* src, int flags) {
    ZR_IntRect rect;
    rect.right = m_Bitmap.GetWidth();
    rect.bottom = m_Bitmap.GetHeight();
    // A new stretcher for each call puts its setup inside the measured time.
    CZR_ImageStretcher stretcher;
    if (stretcher.Start(this, src, rect.right, rect.bottom, rect, flags)) stretcher.Continue(nullptr);
  }
  const uint8_t* Buffer() const { return m_Bitmap.GetBuffer(); }

 private:
  CZR_DIBitmap m_Bitmap;
};

void BM_Engine_AreaDown_4000x3000_to_800x600(benchmark::State& state) {
  auto src = MakeSource(4000, 3000, 0x018);
  FixedDestination out(800, 600, 0x018);
  for (auto _ : state) {
    out.Stretch(src.get(), 0);
    benchmark::DoNotOptimize(out.Buffer());
    // Makes the compiler treat the written pixels as used, so the work is not dropped.
    benchmark::ClobberMemory();
  }
  // Shrinking counts source pixels, 12 million an iteration, while enlarging counts destination
  // pixels, 4 million. The pixman runs count the same way, so compare rates only between the
  // engine and pixman runs of one task.
  state.SetItemsProcessed(state.iterations() * 4000LL * 3000);
}
BENCHMARK(BM_Engine_AreaDown_4000x3000_to_800x600)->Unit(benchmark::kMillisecond);

void BM_Engine_Bilinear2x_1000x1000(benchmark::State& state) {
  auto src = MakeSource(1000, 1000, 0x018);
  FixedDestination out(2000, 2000, 0x018);
  for (auto _ : state) {
    out.Stretch(src.get(), ZR_STRETCH_BILINEAR);
    benchmark::DoNotOptimize(out.Buffer());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2000LL * 2000);
}
BENCHMARK(BM_Engine_Bilinear2x_1000x1000)->Unit(benchmark::kMillisecond);

// pixman over 24-bpp images of the same content.
struct PixmanPair {
  // Words rather than bytes, because pixman wants its rows aligned to 32 bits.
  std::vector<uint32_t> srcBits, destBits;
  pixman_image_t* src = nullptr;
  pixman_image_t* dest = nullptr;
  PixmanPair(int sw, int sh, int dw, int dh) {
    // Rounds each row up to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 16.
    int sp = (sw * 3 + 3) / 4 * 4, dp = (dw * 3 + 3) / 4 * 4;
    srcBits.resize(static_cast<size_t>(sp) * sh / 4 + 1);
    destBits.resize(static_cast<size_t>(dp) * dh / 4 + 1);
    FillPattern(reinterpret_cast<uint8_t*>(srcBits.data()), sw, sh, sp, 3);
    // Pixman uses this memory in place and does not own it, so the vectors must outlive the
    // images.
    src = pixman_image_create_bits(PIXMAN_r8g8b8, sw, sh, srcBits.data(), sp);
    dest = pixman_image_create_bits(PIXMAN_r8g8b8, dw, dh, destBits.data(), dp);
    pixman_transform_t t;
    // The transform maps destination to source coordinates, hence source over destination: 4000 /
    // 800 = 5 when shrinking, 1000 / 2000 = 0.5 when enlarging.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(sw) / dw),
                                pixman_double_to_fixed(static_cast<double>(sh) / dh));
    pixman_image_set_transform(src, &t);
    // Samples beyond the edge take the nearest edge pixel; otherwise the borders would blend with
    // transparent black.
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  }
  ~PixmanPair() {
    // The destructor body runs before the vectors are freed, so the images go first.
    pixman_image_unref(src);
    pixman_image_unref(dest);
  }
  void Run(int dw, int dh) { pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dest, 0, 0, 0, 0, 0, 0, dw, dh); }
};

void BM_Pixman_BoxConvolutionDown_4000x3000_to_800x600(benchmark::State& state) {
  PixmanPair pair(4000, 3000, 800, 600);
  int n = 0;
  // The scale 5.0 is 4000 / 800 and 3000 / 600 and must change with the sizes above. The box then
  // averages about 5 by 5 source pixels for each result.
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_double_to_fixed(5.0), pixman_double_to_fixed(5.0), PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE,
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
  pixman_image_set_filter(pair.src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  // Setting the filter copied the parameters, so the array can go before the first run.
  free(params);
  for (auto _ : state) {
    pair.Run(800, 600);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 4000LL * 3000);
}
BENCHMARK(BM_Pixman_BoxConvolutionDown_4000x3000_to_800x600)->Unit(benchmark::kMillisecond);

void BM_Pixman_Bilinear2x_1000x1000(benchmark::State& state) {
  PixmanPair pair(1000, 1000, 2000, 2000);
  pixman_image_set_filter(pair.src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pair.Run(2000, 2000);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2000LL * 2000);
}
BENCHMARK(BM_Pixman_Bilinear2x_1000x1000)->Unit(benchmark::kMillisecond);

void BM_Engine_ConvertToPalette_1MP(benchmark::State& state) {
  auto src = MakeSource(1000, 1000, 0x018);
  for (auto _ : state) {
    // Each iteration allocates a new bitmap and frees it, so both are in the measured time, unlike
    // in the stretch runs.
    std::unique_ptr<CZR_DIBitmap> out(src->CopyAsFormat(0x008));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations() * 1000LL * 1000);
}
BENCHMARK(BM_Engine_ConvertToPalette_1MP)->Unit(benchmark::kMillisecond);

}  // namespace
