// How evenly the JPEG 2000 module spreads a decode over its calls: the
// module renders the decode benchmark's lossless.j2k (4096 x 4096 RGB, one
// tile; bench/jpeg2000/make_inputs.sh makes it) into an interleaved buffer
// with the region decompressor's suggested increment of 100000 samples, and
// a pause that asks to stop after every `process` call makes each
// ContinueDecode call one `process` call.  Counters: the calls, the longest
// call in milliseconds and its share of the whole decode (creating the
// decoder to the last call; the target is at most 0.02).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/codecs/codec_jpx.h"
#include "core/foundation/zr_pause.h"
#include "bench/jpeg2000/bench_streams.h"

namespace {

using zr_bench::bytes;
using zr_bench::Stream;
using clock_type = std::chrono::steady_clock;

class AlwaysPause : public IZR_Pause {
 public:
  int ShouldPause() override { return 1; }
};

struct Slices {
  int calls = 0;
  double longest = 0, total = 0;  // seconds
};

bool DecodeInSlices(const bytes& cs, bytes& rgb, Slices& s) {
  const auto t0 = clock_type::now();
  CCodec_JpxModule module;
  CCodec_JpxContext* ctx = module.CreateDecoder(cs.data(), uint32_t(cs.size()), 0);
  if (ctx == nullptr) return false;
  uint32_t w = 0, h = 0, comps = 0, colours = 0;
  module.GetImageInfo(ctx, w, h, comps, colours, nullptr);
  rgb.resize(size_t(w) * size_t(h) * 3);
  const uint8_t offsets[3] = {0, 1, 2};
  bool ok = comps == 3 && module.StartDecode(ctx, rgb.data(), int(w) * 3, 0, offsets) == 1;
  AlwaysPause pause;
  s = Slices();
  while (ok) {
    const auto c0 = clock_type::now();
    const int status = module.ContinueDecode(ctx, &pause);
    const double took = std::chrono::duration<double>(clock_type::now() - c0).count();
    s.calls++;
    if (took > s.longest) s.longest = took;
    if (status == 5) break;
    ok = status == 1;
  }
  module.DestroyDecoder(ctx);
  s.total = std::chrono::duration<double>(clock_type::now() - t0).count();
  return ok;
}

void LongestCall(benchmark::State& state, const char* name) {
  const bytes& cs = Stream(name);
  if (!zr_bench::HaveStream(state, name, cs)) return;
  bytes rgb;
  Slices worst;
  for (auto _ : state) {
    Slices s;
    if (!DecodeInSlices(cs, rgb, s)) {
      state.SkipWithError("decoding failed");
      return;
    }
    benchmark::DoNotOptimize(rgb.data());
    if (worst.calls == 0 || s.longest / s.total > worst.longest / worst.total) worst = s;
  }
  state.counters["calls"] = worst.calls;
  state.counters["longest_ms"] = worst.longest * 1000;
  state.counters["longest_share"] = worst.total > 0 ? worst.longest / worst.total : 0;
}

BENCHMARK_CAPTURE(LongestCall, lossless, "lossless")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
