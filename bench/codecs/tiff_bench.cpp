// TIFF decoding into 32 bpp beside plain libtiff, in one run: coffee_lzw.tif
// (LZW with predictor) and page_g4.tif (Group 4), both from memory. Ours is
// the module's open, frame information and decoding into a bitmap; libtiff's
// is its open over the same bytes and TIFFReadRGBAImageOriented. Both decode
// into a raster allocated once. Counters:
// each side's CPU time per iteration and ratio = ours / libtiff (the aim is
// at most 1.05).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/codecs/codec_startup.h"
#include "core/codecs/codec_tiff.h"
#include "core/foundation/zr_stream.h"
#include "core/graphics/zr_dib.h"

namespace {

std::vector<uint8_t> ReadData(const char* name) {
  std::ifstream in(std::string(ZR_TEST_DATA_DIR) + "/tiff/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// libtiff reading from memory.
struct Memory {
  const std::vector<uint8_t>* bytes;
  uint64_t pos = 0;
};
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<Memory*>(h);
  const uint64_t left = m->pos < m->bytes->size() ? m->bytes->size() - m->pos : 0;
  const tmsize_t got = tmsize_t(std::min<uint64_t>(left, uint64_t(n)));
  memcpy(buf, m->bytes->data() + m->pos, size_t(got));
  m->pos += uint64_t(got);
  return got;
}
tmsize_t MemWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Memory*>(h);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->pos) : int64_t(m->bytes->size());
  m->pos = uint64_t(base + int64_t(off));
  return m->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<Memory*>(h)->bytes->size(); }
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

void DecodeBoth(benchmark::State& state, const char* name) {
  static CCodec_ModuleHost* host = ZR_StartImagingCore();
  ICodec_TiffModule* tiff = host ? host->GetTiffModule() : nullptr;
  std::vector<uint8_t> bytes = ReadData(name);
  if (!tiff || bytes.empty()) return state.SkipWithError("no module or no file");
  // Each side decodes into a raster made once, outside the timing: the
  // bitmap for ours, a vector for libtiff's.
  uint32_t w = 0, h = 0, c, bpc;
  std::unique_ptr<CZR_DIBitmap> bmp(new CZR_DIBitmap);
  {
    IZR_MemoryStream* stream = ZR_CreateMemoryStream(bytes.data(), bytes.size(), false);
    CCodec_TiffContext* ctx = tiff->CreateDecoder(stream);
    const bool ok = ctx && tiff->LoadFrameInfo(ctx, 0, w, h, c, bpc, nullptr) &&
                    bmp->Create(int(w), int(h), ZR_DIB_RGB32);
    if (ctx) tiff->DestroyDecoder(ctx);
    stream->Release();
    if (!ok) return state.SkipWithError("no frame");
  }
  std::vector<uint32_t> raster(size_t(w) * h);
  double ours = 0, theirs = 0;
  auto runOurs = [&] {
    IZR_MemoryStream* stream = ZR_CreateMemoryStream(bytes.data(), bytes.size(), false);
    CCodec_TiffContext* ctx = tiff->CreateDecoder(stream);
    if (!ctx || !tiff->LoadFrameInfo(ctx, 0, w, h, c, bpc, nullptr) ||
        !tiff->Decode(ctx, bmp.get()))
      state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(bmp->GetBuffer());
    if (ctx) tiff->DestroyDecoder(ctx);
    stream->Release();
  };
  auto runLibtiff = [&] {
    Memory m{&bytes};
    TIFF* tif = TIFFClientOpen("bench", "r", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                               MemMap, MemUnmap);
    if (!tif) return state.SkipWithError("libtiff cannot open");
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), orientation, 1))
      state.SkipWithError("libtiff failed");
    benchmark::DoNotOptimize(raster.data());
    TIFFClose(tif);
  };
  // The side that runs first in an iteration finds colder caches: the order
  // alternates.
  bool oursFirst = true;
  for (auto _ : state) {
    const double t0 = CpuSeconds();
    oursFirst ? runOurs() : runLibtiff();
    const double t1 = CpuSeconds();
    oursFirst ? runLibtiff() : runOurs();
    const double t2 = CpuSeconds();
    ours += oursFirst ? t1 - t0 : t2 - t1;
    theirs += oursFirst ? t2 - t1 : t1 - t0;
    oursFirst = !oursFirst;
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["libtiff_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void BM_TiffLzwInto32Bpp(benchmark::State& state) { DecodeBoth(state, "coffee_lzw.tif"); }
void BM_TiffGroup4Into32Bpp(benchmark::State& state) { DecodeBoth(state, "page_g4.tif"); }
BENCHMARK(BM_TiffLzwInto32Bpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffGroup4Into32Bpp)->Unit(benchmark::kMillisecond);

}  // namespace
