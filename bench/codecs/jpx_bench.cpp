// The JPEG 2000 module decoding whole code-streams into 8-bit interleaved
// RGB, single-threaded, beside libopenjp2 (the library behind
// opj_decompress -threads 1) over the same bytes, its planes then packed
// into the same interleaved buffer.  The inputs are the decode benchmark's
// 4096 x 4096 RGB mosaic compressed losslessly and lossily by opj_compress
// (bench/jpeg2000/make_inputs.sh makes them).  Each peer run reports
// ours_over_peer, our time over the peer's (the target is 0.5 or less).
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/codecs/codec_jpx.h"
#include "bench/jpeg2000/bench_streams.h"
#include "bench/jpeg2000/opj_memory_stream.h"

namespace {

using zr_bench::bytes;
using zr_bench::Stream;

int Index(const char* name) { return std::strcmp(name, "lossless") == 0 ? 0 : 1; }

// Ours: the module's decoder over the raw code-stream, its components as
// the channels of an interleaved RGB buffer.
bool DecodeOurs(const bytes& cs, bytes& rgb, int& width, int& height) {
  CCodec_JpxModule module;
  CCodec_JpxContext* ctx = module.CreateDecoder(cs.data(), uint32_t(cs.size()), 1);
  if (ctx == nullptr) return false;
  uint32_t w = 0, h = 0, comps = 0, colours = 0;
  module.GetImageInfo(ctx, w, h, comps, colours, nullptr);
  bool ok = comps >= 3;
  if (ok) {
    width = int(w);
    height = int(h);
    rgb.resize(size_t(w) * size_t(h) * 3);
    const uint8_t offsets[3] = {0, 1, 2};
    ok = module.Decode(ctx, rgb.data(), int(w) * 3, 0, offsets) == 1;
  }
  module.DestroyDecoder(ctx);
  return ok;
}

// The peer: libopenjp2 set up as in the decode benchmark, then its first
// three planes packed into interleaved bytes (clipped to 0-255).
bool DecodePeer(const bytes& cs, bytes& rgb, int& width, int& height) {
  opj_image_t* image;
  bool ok;
  {
    OpjReader peer(cs, 1);
    ok = peer.Decode();
    image = peer.image;
  }
  ok = ok && image != nullptr && image->numcomps >= 3;
  if (ok) {
    width = int(image->comps[0].w);
    height = int(image->comps[0].h);
    for (int c = 0; c < 3; c++)
      ok = ok && int(image->comps[c].w) == width && int(image->comps[c].h) == height;
  }
  if (ok) {
    const size_t n = size_t(width) * size_t(height);
    rgb.resize(n * 3);
    const OPJ_INT32* planes[3] = {image->comps[0].data, image->comps[1].data,
                                  image->comps[2].data};
    uint8_t* out = rgb.data();
    for (size_t i = 0; i < n; i++, out += 3)
      for (int c = 0; c < 3; c++) {
        const OPJ_INT32 v = planes[c][i];
        out[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  }
  opj_image_destroy(image);
  return ok;
}

// Seconds per iteration of our last run of each stream.
double g_ours[2] = {0, 0};
// Bytes of each stream's interleaved result.
size_t g_size[2] = {0, 0};

bool Check(benchmark::State& state, const char* name, const bytes& cs) {
  if (!zr_bench::HaveStream(state, name, cs)) return false;
  static bool checked[2] = {false, false};
  const int k = Index(name);
  if (!checked[k]) {
    bytes ours, peer;
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    if (!DecodeOurs(cs, ours, w1, h1) || !DecodePeer(cs, peer, w2, h2) || w1 != w2 ||
        h1 != h2) {
      state.SkipWithError("a decoder refused the stream");
      return false;
    }
    int peak = 0;
    for (size_t i = 0; i < ours.size(); i++) {
      const int d = std::abs(int(ours[i]) - int(peer[i]));
      if (d > peak) peak = d;
    }
    if (peak > (k == 0 ? 0 : 6)) {
      state.SkipWithError("the decoders disagree");
      return false;
    }
    checked[k] = true;
    g_size[k] = ours.size();
  }
  return true;
}

void Ours(benchmark::State& state, const char* name) {
  const bytes& cs = Stream(name);
  if (!Check(state, name, cs)) return;
  double total = 0;
  // The destination exists before timing on both sides (its first touch
  // would otherwise be timed only when a run has one iteration).
  bytes rgb(g_size[Index(name)]);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int w = 0, h = 0;
    if (!DecodeOurs(cs, rgb, w, h)) {
      state.SkipWithError("decoding failed");
      return;
    }
    benchmark::DoNotOptimize(rgb.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (state.iterations() > 0) g_ours[Index(name)] = total / double(state.iterations());
}

void Openjpeg(benchmark::State& state, const char* name) {
  const bytes& cs = Stream(name);
  if (!Check(state, name, cs)) return;
  double total = 0;
  bytes rgb(g_size[Index(name)]);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int w = 0, h = 0;
    if (!DecodePeer(cs, rgb, w, h)) {
      state.SkipWithError("libopenjp2 failed");
      return;
    }
    benchmark::DoNotOptimize(rgb.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double ours = g_ours[Index(name)];
  if (state.iterations() > 0 && total > 0 && ours > 0)
    state.counters["ours_over_peer"] = ours / (total / double(state.iterations()));
}

BENCHMARK_CAPTURE(Ours, lossless, "lossless")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Openjpeg, lossless, "lossless")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, lossy, "lossy")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Openjpeg, lossy, "lossy")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
