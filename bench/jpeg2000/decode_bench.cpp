// Decoding whole code-streams into int32 planes in memory beside
// libopenjp2 (the library behind opj_decompress) over the same bytes: a
// 4096 x 4096 RGB mosaic compressed losslessly and lossily by opj_compress
// (bench/jpeg2000/make_inputs.sh makes them).  Ours: the memory source, the
// code-stream, every tile through its multi-component synthesis and every
// row converted to integers; "precise" forces 32-bit samples.  Each peer
// run reports ours_over_peer, our time over the peer's (the target is 0.5
// or less).
//
// Threaded runs (threads:N): ours with a thread environment of N threads
// (the caller's and N - 1 workers) and double-buffered stripes, the peer
// with opj_codec_set_threads(codec, N), for N = 1, 2, 4, 8.  Our runs
// report speedup, our one-thread time over our time (the target at 8 is 5
// or more on the lossless stream); the peer's report ours_over_peer at the
// same thread count.
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/jpeg2000/bench_decoders.h"
#include "tests/threads/zr_test_threads.h"

namespace {

using zr_bench::bytes;
using zr_bench::DecodeOurs;
using zr_bench::DecodePeer;
using zr_bench::PeakDifference;
using zr_bench::Stream;

// Seconds per iteration of our last run of each stream.
double g_ours[2] = {0, 0};

bool Check(benchmark::State& state, const char* name, const bytes& cs) {
  if (!zr_bench::HaveStream(state, name, cs)) return false;
  static bool checked[2] = {false, false};
  const int k = std::strcmp(name, "lossless") == 0 ? 0 : 1;
  if (!checked[k]) {
    std::vector<rv_decoded_component> ours;
    if (!DecodeOurs(cs, 0, ours)) {
      state.SkipWithError("our decoder refused the stream");
      return false;
    }
    opj_image_t* peer = DecodePeer(cs);
    const int peak = PeakDifference(ours, peer);
    opj_image_destroy(peer);
    if (peak < 0 || peak > (k == 0 ? 0 : 6)) {
      state.SkipWithError("the decoders disagree");
      return false;
    }
    checked[k] = true;
  }
  return true;
}

void Ours(benchmark::State& state, const char* name, int flags) {
  const bytes& cs = Stream(name);
  if (!Check(state, name, cs)) return;
  const double mine = zr_bench::TimeOurs(state, cs, flags);
  if (flags == 0 && mine > 0) g_ours[std::strcmp(name, "lossless") == 0 ? 0 : 1] = mine;
}

void Openjpeg(benchmark::State& state, const char* name) {
  const bytes& cs = Stream(name);
  if (!Check(state, name, cs)) return;
  zr_bench::TimePeer(state, cs, 1, g_ours[std::strcmp(name, "lossless") == 0 ? 0 : 1]);
}

int StreamIndex(const char* name) { return std::strcmp(name, "lossless") == 0 ? 0 : 1; }

// Seconds per iteration of our threaded runs, by stream and thread count.
double g_threaded[2][9] = {};

void OursThreaded(benchmark::State& state, const char* name, int threads) {
  const bytes& cs = Stream(name);
  if (!Check(state, name, cs)) return;
  rv_test::thread_group group(threads);
  if (group.main.get_num_threads() != threads) {
    state.SkipWithError("the thread environment could not start its threads");
    return;
  }
  const double mine = zr_bench::TimeOurs(state, cs, 0, group.env(0));
  if (mine <= 0) return;
  double* t = g_threaded[StreamIndex(name)];
  t[threads] = mine;
  if (t[1] > 0) state.counters["speedup"] = t[1] / mine;
}

void OpenjpegThreaded(benchmark::State& state, const char* name, int threads) {
  const bytes& cs = Stream(name);
  if (!Check(state, name, cs)) return;
  zr_bench::TimePeer(state, cs, threads, g_threaded[StreamIndex(name)][threads]);
}

// The identical results of threaded decoding are checked once per stream
// before its first threaded run: against our own decoding without threads.
void ThreadedMatches(benchmark::State& state, const char* name) {
  const bytes& cs = Stream(name);
  if (!Check(state, name, cs)) return;
  std::vector<rv_decoded_component> plain, threaded;
  if (!DecodeOurs(cs, 0, plain)) {
    state.SkipWithError("decoding failed");
    return;
  }
  rv_test::thread_group group(8);
  if (!DecodeOurs(cs, 0, threaded, group.env(0))) {
    state.SkipWithError("threaded decoding failed");
    return;
  }
  bool same = plain.size() == threaded.size();
  for (size_t c = 0; same && c < plain.size(); c++)
    same = plain[c].samples == threaded[c].samples;
  if (!same) {
    state.SkipWithError("threaded decoding gives other samples");
    return;
  }
  for (auto _ : state) {
  }
}

BENCHMARK_CAPTURE(Ours, lossless, "lossless", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, lossless_precise, "lossless", 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Openjpeg, lossless, "lossless")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, lossy, "lossy", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, lossy_precise, "lossy", 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Openjpeg, lossy, "lossy")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_CAPTURE(ThreadedMatches, lossless, "lossless")->Iterations(1);
BENCHMARK_CAPTURE(ThreadedMatches, lossy, "lossy")->Iterations(1);
// Ours and the peer in turn at each thread count.
const int kThreadedRegistered = [] {
  for (const char* name : {"lossless", "lossy"})
    for (int n : {1, 2, 4, 8}) {
      const std::string suffix = std::string("/") + name + "/threads:" + std::to_string(n);
      benchmark::RegisterBenchmark(("OursThreaded" + suffix).c_str(), OursThreaded, name, n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("OpenjpegThreaded" + suffix).c_str(), OpenjpegThreaded,
                                   name, n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  return 0;
}();

}  // namespace
