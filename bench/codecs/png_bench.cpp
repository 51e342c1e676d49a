// PNG decoding through the module (row by row, the desktop's transforms)
// beside plain libpng reading the same bytes with the same transforms, on
// the shared photos and on a large generated image.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/codecs/codec_png.h"
#include "tests/core/codecs/png_desktop_requests.h"

namespace {

// Times how long it takes to decode six inputs, photo files for indices 0 to 4 and a generated
// image for 5. Both benchmarks get the compressed bytes from Input before their timed loop, so
// file reading and image generation aren't measured. Each iteration then sets up a decoder, reads
// all rows of all passes into one reused row buffer and destroys the decoder. On the libpng side
// ReadMem pulls the bytes out of a Source, while WriteVec collects the generated image in a
// vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Source {
  const uint8_t* data;
  size_t size, pos;
};

// libpng asks for exactly n bytes and has no notion of a short read, so a shortage must raise
// png_error, which doesn't return but jumps to the caller's setjmp. With size 100 and pos 96, a
// request for 8 gives 104 > 100 and fails before anything is copied.
void ReadMem(png_structp png, png_bytep out, size_t n) {
  Source* s = static_cast<Source*>(png_get_io_ptr(png));
  if (s->pos + n > s->size) png_error(png, "short");
  std::memcpy(out, s->data + s->pos, n);
  s->pos += n;
}

void WriteVec(png_structp png, png_bytep data, size_t n) {
  auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), data, data + n);
}
void FlushNone(png_structp) {}
void NoWarning(png_structp, png_const_charp) {}

// A large photo-like RGB image: smooth gradients with noise, so it
// compresses like a photograph rather than like a flat fill.
const std::vector<uint8_t>& LargePng() {
  // The static initialiser runs once, on the first call; later calls return the same bytes.
  static std::vector<uint8_t> bytes = [] {
    const int w = 3000, h = 2000;
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng's default one jumps back here, and the result is then an
    // empty vector.
    if (setjmp(png_jmpbuf(png))) return std::vector<uint8_t>();
    png_set_write_fn(png, &out, WriteVec, FlushNone);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The fixed seed gives the same noise, and so the same pixels, on every run.
    std::mt19937 rng(1);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Integer division gives the gradient and the low bits of rng the noise: at x = 1500 red
        // is 127 plus 0 to 7.
        row[3 * x] = uint8_t(x * 255 / w + (rng() & 7));
        row[3 * x + 1] = uint8_t(y * 255 / h + (rng() & 7));
        row[3 * x + 2] = uint8_t((x + y) * 127 / (w + h) + (rng() & 15));
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
  }();
  return bytes;
}

std::vector<uint8_t> Input(int which) {
  static const char* kPhotos[] = {"astronaut.png", "camera.png", "chelsea.png", "coffee.png",
                                  "motorcycle_left.png"};
  // The 5 must match the number of names in kPhotos, and InputName must list the same order with
  // the generated image last.
  if (which < 5) return ReadFile(std::string(ZR_TEST_DATA_DIR) + "/photos/" + kPhotos[which]);
  return LargePng();
}

const char* InputName(int which) {
  static const char* kNames[] = {"astronaut", "camera", "chelsea", "coffee", "motorcycle", "large"};
  return kNames[which];
}

// The module: the desktop control's requests and row-by-row reading.
void BM_ModuleDecode(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Input(int(state.range(0)));
  state.SetLabel(InputName(int(state.range(0))));
  CCodec_PngModule module;
  std::vector<uint8_t> row;
  for (auto _ : state) {
    ICodec_PngDecoder* d = module.CreateDecoderFromMemory(bytes.data(), uint32_t(bytes.size()), nullptr);
    if (!d) {
      state.SkipWithError(module.GetLastErrorText());
      return;
    }
    png_test::RequestDesktopTransforms(d);
    const int passes = d->GetPassCount();
    // The row size is asked for only after the transforms are applied, since they can change the
    // bytes per pixel.
    d->ApplyTransforms();
    row.resize(size_t(d->GetRowBytes()));
    for (int p = 0; p < passes; ++p)
      for (int y = 0; y < d->GetHeight(); ++y) d->ReadScanline(p, y, row.data());
    benchmark::DoNotOptimize(row.data());
    delete d;
  }
  // Counts compressed input bytes, as the libpng benchmark does, so the two rates compare
  // directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// Plain libpng from memory with the same transformations.
void BM_LibpngDecode(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Input(int(state.range(0)));
  state.SetLabel(InputName(int(state.range(0))));
  std::vector<uint8_t> row;
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, NoWarning);
    png_infop info = png_create_info_struct(png);
    Source src{bytes.data(), bytes.size(), 0};
    // Errors raised by the calls below, including ReadMem's, come back here, so the structs are
    // freed on this path too.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      state.SkipWithError("libpng failed");
      return;
    }
    png_set_read_fn(png, &src, ReadMem);
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, type, intent;
    png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    // Gives 7 for an interlaced image and 1 otherwise; the loop below must make that many passes
    // over all rows.
    const int passes = png_set_interlace_handling(png);
    png_set_strip_16(png);
    if (type == 0) png_set_expand_gray_1_2_4_to_8(png);
    if (type == 4 || type == 6) {
      if (depth < 8) png_set_expand(png);
      if (type == 4) png_set_gray_to_rgb(png);
    }
    if (type == 3) png_set_palette_to_rgb(png);
    // Gray stays at one channel and has nothing to swap; palette images are already being expanded
    // to RGB by the line above.
    if (type != 0) png_set_bgr(png);
    double gamma = 0;
    // An sRGB chunk wins over gAMA, and a file with neither gets the same 0.45455. As 2.2 *
    // 0.45455 is about 1, such files need practically no correction.
    if (png_get_sRGB(png, info, &intent) || !png_get_gAMA(png, info, &gamma)) gamma = 0.45455;
    png_set_gamma(png, 2.2, gamma);
    // Must follow every png_set_ call and precede png_get_rowbytes, which then reports the
    // transformed size: 3 bytes per pixel for 8-bit RGB, 1 for gray.
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    for (int p = 0; p < passes; ++p)
      for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, row.data(), nullptr);
    benchmark::DoNotOptimize(row.data());
    png_destroy_read_struct(&png, &info, nullptr);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

BENCHMARK(BM_ModuleDecode)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngDecode)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
