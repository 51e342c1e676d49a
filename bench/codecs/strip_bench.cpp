// Strip decoding beside libtiff, in one run: Group 4 (the strips of
// page_g4.tif, through FaxG4Decode) and LZW with the TIFF predictor (the
// strip of coffee_lzw.tif, through DecodeFlateOrLzw). Each iteration decodes
// every strip with both; the counters give each side's CPU time per
// iteration and ratio = ours / libtiff (at most 1.0 is the aim).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <ctime>
#include <cstdint>
#include <string>
#include <vector>

#include "core/codecs/codec_fax.h"
#include "core/codecs/codec_flate.h"

namespace {

// Compares two strip decoders on identical compressed data. Load opens a file, copies its raw
// strips into memory and leaves the TIFF handle open, because libtiff's side still decodes through
// it. Each benchmark keeps its Strips in a static, so repeated calls by the benchmark library load
// the file once. SideBySide then runs our lambda and libtiff's in turn, timing each on its own.
struct Strips {
  TIFF* tif = nullptr;
  uint32_t width = 0, rowsPerStrip = 0, length = 0;
  uint16_t samples = 1, bits = 1, predictor = 1;
  std::vector<std::vector<uint8_t>> raw;
  tmsize_t stripSize = 0;
};

Strips Load(const char* name) {
  Strips s;
  std::string path = std::string(ZR_TEST_DATA_DIR) + "/tiff/" + name;
  s.tif = TIFFOpen(path.c_str(), "rm");  // read whole strips from memory-mapped data
  // A null tif is the only sign of failure; the callers test it before using any other field.
  if (!s.tif) return s;
  TIFFGetField(s.tif, TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(s.tif, TIFFTAG_IMAGELENGTH, &s.length);
  TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &s.rowsPerStrip);
  TIFFGetFieldDefaulted(s.tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
  TIFFGetFieldDefaulted(s.tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
  TIFFGetFieldDefaulted(s.tif, TIFFTAG_PREDICTOR, &s.predictor);
  // The array belongs to libtiff and is valid while the file is open, so it isn't freed here.
  uint64_t* counts = nullptr;
  TIFFGetField(s.tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  for (uint32_t i = 0; i < TIFFNumberOfStrips(s.tif); ++i) {
    std::vector<uint8_t> raw(counts[i]);
    // Fetches the strip still compressed, which is what our decoders take as input.
    TIFFReadRawStrip(s.tif, i, raw.data(), raw.size());
    s.raw.push_back(std::move(raw));
  }
  s.stripSize = TIFFStripSize(s.tif);
  return s;
}

// Thread CPU time: the machine may be busy with other work.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Expects two callables that each decode all strips once. The reading t1 both ends our span and
// starts libtiff's. The benchmark's own time covers the two together, so only the counters tell
// them apart.
template <typename Ours, typename Theirs>
void SideBySide(benchmark::State& state, Ours ours, Theirs theirs) {
  double oursSeconds = 0, theirsSeconds = 0;
  for (auto _ : state) {
    double t0 = CpuSeconds();
    ours();
    double t1 = CpuSeconds();
    theirs();
    double t2 = CpuSeconds();
    oursSeconds += t1 - t0;
    theirsSeconds += t2 - t1;
  }
  double n = static_cast<double>(state.iterations());
  // Seconds over all iterations become milliseconds per iteration: 0.5 s over 100 iterations gives
  // 5.
  state.counters["ours_ms"] = oursSeconds / n * 1e3;
  state.counters["libtiff_ms"] = theirsSeconds / n * 1e3;
  state.counters["ratio"] = theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0;
}

void BM_Group4Strips(benchmark::State& state) {
  static Strips s = Load("page_g4.tif");
  if (!s.tif) return state.SkipWithError("page_g4.tif missing");
  std::vector<uint8_t> out(s.stripSize + 64);
  SideBySide(
      state,
      [&] {
        for (size_t i = 0; i < s.raw.size(); ++i) {
          // The last strip may be shorter: with 1000 rows in strips of 300, strip 3 has min(300,
          // 100) = 100. A file without the tag gets libtiff's huge default, and the minimum is
          // then the whole length.
          int rows = std::min(s.rowsPerStrip, s.length - static_cast<uint32_t>(i) * s.rowsPerStrip);
          // Each strip is a separate stream in its own vector, so decoding starts again at 0.
          int pos = 0;
          FaxG4Decode(nullptr, s.raw[i].data(), s.raw[i].size(), &pos, out.data(), s.width,
                      rows, 0);
        }
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        for (uint32_t i = 0; i < s.raw.size(); ++i)
          TIFFReadEncodedStrip(s.tif, i, out.data(), s.stripSize);
        benchmark::DoNotOptimize(out.data());
      });
}

void BM_LzwPredictorStrip(benchmark::State& state) {
  static Strips s = Load("coffee_lzw.tif");
  if (!s.tif) return state.SkipWithError("coffee_lzw.tif missing");
  static CCodec_FlateModule flate;
  std::vector<uint8_t> out(s.stripSize + 64);
  SideBySide(
      state,
      [&] {
        for (const auto& raw : s.raw) {
          // Our side hands back a buffer per strip, freed inside the timed lambda, so its memory
          // handling counts towards our time. libtiff's side writes into the one buffer made
          // outside the loop.
          uint8_t* dest = nullptr;
          uint32_t size = 0;
          flate.DecodeFlateOrLzw(1, raw.data(), raw.size(), 1, s.predictor, s.samples, s.bits,
                                 s.width, 0, dest, size);
          benchmark::DoNotOptimize(dest);
          ZR_MemFree(dest, 0);
        }
      },
      [&] {
        for (uint32_t i = 0; i < s.raw.size(); ++i)
          TIFFReadEncodedStrip(s.tif, i, out.data(), s.stripSize);
        benchmark::DoNotOptimize(out.data());
      });
}

}  // namespace

BENCHMARK(BM_Group4Strips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwPredictorStrip)->Unit(benchmark::kMillisecond);
