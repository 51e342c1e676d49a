// JPEG decoding and encoding through the module beside plain libjpeg-turbo
// doing the same work on the same bytes: the module's rows (scanline decoder
// over memory) against jpeg_mem_src and jpeg_read_scanlines, and a 24-bpp
// bitmap of coffee.png at quality 75 against jpeg_mem_dest with the same
// settings (no chroma subsampling).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/codecs/codec_jpeg.h"
#include "core/codecs/codec_png.h"
#include "core/codecs/codec_scanline.h"
#include "core/graphics/zr_dib.h"

namespace {

// Measures JPEG decoding and encoding as separate benchmarks, one through the module and one
// calling libjpeg directly, to be compared by their bytes per second. The decode pair reads a file
// before timing, then sets up, runs and tears down a decoder in every iteration. The encode pair
// starts from the bitmap that CoffeeBitmap builds outside the timed loop, and produces and frees a
// whole JPEG each time. Throughput is counted in uncompressed pixel bytes on both sides, so the
// rates of a pair are comparable.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Photo(const char* name) { return std::string(ZR_TEST_DATA_DIR) + "/jpeg/" + name; }

void ModuleDecode(benchmark::State& state, const char* name) {
  const std::vector<uint8_t> data = ReadFile(Photo(name));
  CCodec_JpegModule module;
  int w, h, c, bpc, t;
  // The header is parsed once here; the size, component count and t it fills in are what every
  // CreateDecoder call below needs.
  if (!module.LoadImageInfo(data.data(), uint32_t(data.size()), w, h, c, bpc, t, nullptr, nullptr,
                            nullptr)) {
    state.SkipWithError("unreadable sample");
    return;
  }
  for (auto _ : state) {
    // The decoder is owned by the iteration, so creating and destroying it is timed, as in
    // PlainDecode.
    std::unique_ptr<ICodec_ScanlineDecoder> d(
        module.CreateDecoder(data.data(), uint32_t(data.size()), w, h, c, t));
    for (int y = 0; y < h; ++y) benchmark::DoNotOptimize(d->GetLine(y));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * c);
}

void PlainDecode(benchmark::State& state, const char* name) {
  const std::vector<uint8_t> data = ReadFile(Photo(name));
  int64_t bytes = 0;
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_decompress, which already reports
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output dimensions are final only after jpeg_start_decompress, so the row is sized here.
    // One row is enough, as each one overwrites the last.
    std::vector<uint8_t> row(size_t(cinfo.output_width) * cinfo.output_components);
    JSAMPROW p = row.data();
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, &p, 1);
    jpeg_finish_decompress(&cinfo);
    // Saved before the struct is destroyed, for the throughput figure after the loop.
    bytes = int64_t(cinfo.output_width) * cinfo.output_height * cinfo.output_components;
    jpeg_destroy_decompress(&cinfo);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// coffee.png's pixels (600 x 400 RGB) as a 24-bpp bitmap, through the PNG
// module.
std::unique_ptr<CZR_DIBitmap> CoffeeBitmap() {
  CCodec_PngModule png;
  const std::string path = std::string(ZR_TEST_DATA_DIR) + "/photos/coffee.png";
  std::unique_ptr<ICodec_PngDecoder> d(png.CreateDecoderFromFile(path.c_str(), nullptr));
  auto bitmap = std::make_unique<CZR_DIBitmap>();
  // Any failure from here on returns null, which both encode benchmarks turn into a skipped run.
  if (!d || !bitmap->Create(d->GetWidth(), d->GetHeight(), 0x018)) return nullptr;
  // Both settings are made before ApplyTransforms, and the row size is checked after it, so that a
  // decoded row is known to fit a bitmap line: 600 pixels of 3 bytes need 1800.
  d->SetStrip16();
  d->SetBgrOrder();
  if (!d->ApplyTransforms() || d->GetRowBytes() > bitmap->GetPitch()) return nullptr;
  for (int y = 0; y < bitmap->GetHeight(); ++y)
    if (!d->ReadScanline(0, y, bitmap->ScanlineAt(y))) return nullptr;
  return bitmap;
}

void ModuleEncode(benchmark::State& state) {
  std::unique_ptr<CZR_DIBitmap> bitmap = CoffeeBitmap();
  if (!bitmap) {
    state.SkipWithError("coffee.png unreadable");
    return;
  }
  CCodec_JpegModule module;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t size = 0;
    module.Encode(bitmap.get(), out, size, 75, nullptr, 0, nullptr);
    benchmark::DoNotOptimize(out);
    // The buffer comes from the module, so it goes back through ZR_MemFree; PlainEncode's comes
    // from libjpeg and needs free.
    ZR_MemFree(out, 0);
  }
  // Raw pixel bytes, 720000 per iteration, whatever the size of the JPEG.
  state.SetBytesProcessed(int64_t(state.iterations()) * 600 * 400 * 3);
}

void PlainEncode(benchmark::State& state) {
  std::unique_ptr<CZR_DIBitmap> bitmap = CoffeeBitmap();
  if (!bitmap) {
    state.SkipWithError("coffee.png unreadable");
    return;
  }
  // The 600 and 400 used from here on must match the bitmap's size, since they bound the reads
  // from its lines.
  std::vector<uint8_t> row(600 * 3);
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg keeps both addresses and allocates the buffer itself because out is null; out and
    // size hold the final result only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 600;
    cinfo.image_height = 400;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space set first. It also selects quality 75, which is why no quality call
    // follows.
    jpeg_set_defaults(&cinfo);
    // The defaults sample luma 2 x 2 against chroma 1 x 1; lowering luma to 1 x 1 keeps chroma at
    // full resolution.
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < 400; ++y) {
      const uint8_t* src = bitmap->ScanlineAt(y);
      for (int x = 0; x < 600; ++x) {
        // The bitmap holds blue first and JCS_RGB expects red first, so bytes 10, 20, 30 become
        // 30, 20, 10. This swap is part of the timed work.
        row[3 * x] = src[3 * x + 2];
        row[3 * x + 1] = src[3 * x + 1];
        row[3 * x + 2] = src[3 * x];
      }
      JSAMPROW p = row.data();
      jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    benchmark::DoNotOptimize(out);
    free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 600 * 400 * 3);
}

}  // namespace

// Each sample is registered for both decoders under the same label, so that the two results appear
// next to each other.
BENCHMARK_CAPTURE(ModuleDecode, hubble, "hubble_deep_field.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainDecode, hubble, "hubble_deep_field.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ModuleDecode, rocket, "rocket.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainDecode, rocket, "rocket.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ModuleDecode, retina, "retina.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainDecode, retina, "retina.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK(ModuleEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainEncode)->Unit(benchmark::kMillisecond);
