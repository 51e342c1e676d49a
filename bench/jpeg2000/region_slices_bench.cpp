// How evenly the JPEG 2000 module spreads a decode over its calls: the
// module renders the decode benchmark's lossless.j2k (4096 x 4096 RGB, one
// tile; bench/jpeg2000/make_inputs.sh makes it) into an interleaved buffer
// with the region decompressor's suggested increment of 100000 samples, and
// a pause that asks to stop after every `process` call makes each
// ContinueDecode call one `process` call.  Counters: the calls, the longest
// call in milliseconds and its share of the whole decode (creating the
// decoder to the last call; the target is at most 0.02), the first call's
// share, and in the thread's processor time (which a busy machine disturbs
// less than the clock) the longest call's, the first call's and the longest
// later call's shares.  The output buffer is made before the first decode,
// outside the timed part.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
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

// The calling thread's processor time in seconds.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Slices {
  int calls = 0;
  double longest = 0, first = 0, total = 0;              // seconds
  double longest_cpu = 0, first_cpu = 0, later_cpu = 0, total_cpu = 0;  // processor seconds
};

bool DecodeInSlices(const bytes& cs, bytes& rgb, Slices& s) {
  const auto t0 = clock_type::now();
  const double p0 = ThreadSeconds();
  CCodec_JpxModule module;
  CCodec_JpxContext* ctx = module.CreateDecoder(cs.data(), uint32_t(cs.size()), 0);
  if (ctx == nullptr) return false;
  uint32_t w = 0, h = 0, comps = 0, colours = 0;
  module.GetImageInfo(ctx, w, h, comps, colours, nullptr);
  if (rgb.size() != size_t(w) * size_t(h) * 3) rgb.resize(size_t(w) * size_t(h) * 3);
  const uint8_t offsets[3] = {0, 1, 2};
  bool ok = comps == 3 && module.StartDecode(ctx, rgb.data(), int(w) * 3, 0, offsets) == 1;
  AlwaysPause pause;
  s = Slices();
  while (ok) {
    const auto c0 = clock_type::now();
    const double q0 = ThreadSeconds();
    const int status = module.ContinueDecode(ctx, &pause);
    const double took = std::chrono::duration<double>(clock_type::now() - c0).count();
    const double took_cpu = ThreadSeconds() - q0;
    if (s.calls++ == 0) {
      s.first = took;
      s.first_cpu = took_cpu;
    } else if (took_cpu > s.later_cpu) {
      s.later_cpu = took_cpu;
    }
    if (took > s.longest) s.longest = took;
    if (took_cpu > s.longest_cpu) s.longest_cpu = took_cpu;
    if (status == 5) break;
    ok = status == 1;
  }
  module.DestroyDecoder(ctx);
  s.total = std::chrono::duration<double>(clock_type::now() - t0).count();
  s.total_cpu = ThreadSeconds() - p0;
  return ok;
}

void LongestCall(benchmark::State& state, const char* name) {
  const bytes& cs = Stream(name);
  if (!zr_bench::HaveStream(state, name, cs)) return;
  // The output buffer, made once before the timed decodes.
  bytes rgb;
  {
    CCodec_JpxModule module;
    if (CCodec_JpxContext* ctx = module.CreateDecoder(cs.data(), uint32_t(cs.size()), 0)) {
      uint32_t w = 0, h = 0, comps = 0, colours = 0;
      module.GetImageInfo(ctx, w, h, comps, colours, nullptr);
      rgb.resize(size_t(w) * size_t(h) * 3);
      module.DestroyDecoder(ctx);
    }
  }
  Slices worst, worst_cpu;
  for (auto _ : state) {
    Slices s;
    if (!DecodeInSlices(cs, rgb, s)) {
      state.SkipWithError("decoding failed");
      return;
    }
    benchmark::DoNotOptimize(rgb.data());
    if (worst.calls == 0 || s.longest / s.total > worst.longest / worst.total) worst = s;
    if (worst_cpu.calls == 0 ||
        s.longest_cpu / s.total_cpu > worst_cpu.longest_cpu / worst_cpu.total_cpu)
      worst_cpu = s;
  }
  auto share = [](double part, double whole) { return whole > 0 ? part / whole : 0; };
  state.counters["calls"] = worst.calls;
  state.counters["longest_ms"] = worst.longest * 1000;
  state.counters["longest_share"] = share(worst.longest, worst.total);
  state.counters["first_share"] = share(worst.first, worst.total);
  state.counters["longest_cpu_share"] = share(worst_cpu.longest_cpu, worst_cpu.total_cpu);
  state.counters["first_cpu_share"] = share(worst_cpu.first_cpu, worst_cpu.total_cpu);
  state.counters["later_cpu_share"] = share(worst_cpu.later_cpu, worst_cpu.total_cpu);
}

BENCHMARK_CAPTURE(LongestCall, lossless, "lossless")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
