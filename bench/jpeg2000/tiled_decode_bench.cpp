// Decoding code-streams of small tiles beside libopenjp2 (the library
// behind opj_decompress) over the same bytes, one thread each (the peer as
// opj_decompress decodes without -threads: given no threads): a
// 2000 x 2000 RGB photograph (the shared data's astronaut, resized)
// compressed by opj_compress with its defaults, losslessly and lossily
// (-I -r 20), untiled and in tiles of 256, 64 and 32 samples, and in
// tiles of 64 with a TLM segment, whose every tile-part the code-stream's
// creation checks (bench/jpeg2000/make_inputs.sh makes them).  Ours: the memory source,
// the code-stream, every tile through its multi-component synthesis and
// every row converted to integers, as in the decode benchmark.
//
// Counters: each peer run reports ours_over_peer, our time over the
// peer's (the target is at most 0.8 for the 32 x 32 and 64 x 64 tiles); our
// run of a tiled stream reports tiled_over_untiled, its time over our time
// on the untiled stream of the same compression (the target is at most 2.5
// for the lossy 64 x 64 tiles).  Paired/NAME decodes with ours and the peer
// in turn, one decode each an iteration, so that a machine whose speed
// drifts from second to second slows both alike, and reports the median
// of each decoder's times (ours_ms, peer_ms) and their ratio
// (ours_over_peer).  Memory/NAME decodes once with each decoder
// in a child process of its own and reports how far each raised the
// child's peak resident size (ours_MB, peer_MB) and ours_over_peer.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openjpeg.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/jpeg2000/bench_decoders.h"

namespace {

using zr_bench::bytes;
using zr_bench::DecodeOurs;
using zr_bench::DecodePeer;
using zr_bench::PeakDifference;
using zr_bench::Stream;

struct stream_case {
  const char* name;
  const char* untiled;  // the untiled stream of the same compression, or null
  int tolerance;        // largest difference allowed from the peer
};

const stream_case kCases[] = {
    {"photo_lossless", nullptr, 0},
    {"photo_lossless_t256", "photo_lossless", 0},
    {"photo_lossless_t64", "photo_lossless", 0},
    {"photo_lossless_t32", "photo_lossless", 0},
    {"photo_lossy", nullptr, 6},
    {"photo_lossy_t64", "photo_lossy", 6},
    {"photo_lossless_t64_tlm", "photo_lossless", 0},
    {"photo_lossy_t64_tlm", "photo_lossy", 6},
};

// Seconds per decode of our last run of each stream.
std::map<std::string, double> g_ours;

// The stream's bytes, once both decoders were found to agree on it; empty
// (the benchmark skipped) otherwise.
const bytes* Checked(benchmark::State& state, const stream_case& c) {
  const bytes& cs = Stream(c.name);
  if (!zr_bench::HaveStream(state, c.name, cs)) return nullptr;
  static std::map<std::string, bool> agreed;
  auto it = agreed.find(c.name);
  if (it == agreed.end()) {
    std::vector<rv_decoded_component> ours;
    const bool decoded = DecodeOurs(cs, 0, ours);
    opj_image_t* peer = DecodePeer(cs, 0);
    const int peak = decoded ? PeakDifference(ours, peer) : -1;
    opj_image_destroy(peer);
    it = agreed.emplace(c.name, peak >= 0 && peak <= c.tolerance).first;
  }
  if (!it->second) {
    state.SkipWithError("the decoders disagree (or one refused the stream)");
    return nullptr;
  }
  return &cs;
}

void Ours(benchmark::State& state, const stream_case& c) {
  const bytes* cs = Checked(state, c);
  if (cs == nullptr) return;
  const double mine = zr_bench::TimeOurs(state, *cs, 0);
  if (mine <= 0) return;
  g_ours[c.name] = mine;
  if (c.untiled != nullptr && g_ours[c.untiled] > 0)
    state.counters["tiled_over_untiled"] = mine / g_ours[c.untiled];
}

void Openjpeg(benchmark::State& state, const stream_case& c) {
  const bytes* cs = Checked(state, c);
  if (cs == nullptr) return;
  zr_bench::TimePeer(state, *cs, 0, g_ours[c.name]);
}

// Ours and the peer in turn: each iteration times one decode of each.
void Paired(benchmark::State& state, const stream_case& c) {
  const bytes* cs = Checked(state, c);
  if (cs == nullptr) return;
  std::vector<double> ours, peer;
  for (auto _ : state) {
    const double o = zr_bench::TimeOneOurs(*cs, 0);
    if (o < 0) {
      state.SkipWithError("decoding failed");
      return;
    }
    const double p = zr_bench::TimeOnePeer(*cs, 0);
    if (p < 0) {
      state.SkipWithError("libopenjp2 failed");
      return;
    }
    ours.push_back(o);
    peer.push_back(p);
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  if (ours.empty()) return;
  const double o = median(ours), p = median(peer);
  state.counters["ours_ms"] = o * 1e3;
  state.counters["peer_ms"] = p * 1e3;
  if (p > 0) state.counters["ours_over_peer"] = o / p;
}

// Resident kilobytes of the calling process now.
long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// How far one decode raises the peak resident size, in kilobytes: the
// decode runs in a child process, which reports its peak less what it held
// when it started; -1 when the child failed.  The memory the benchmark's
// earlier decodes freed goes back to the system first (the heap's, and the
// sample blocks our decoder keeps for its next planes), so that the child's
// decode takes fresh pages rather than ones it already holds.
long PeakRiseKb(const bytes& cs, bool ours) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  rv_core_local::rv_sample_release_kept();
  malloc_trim(0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long before = ResidentKb();
    bool ok;
    if (ours) {
      std::vector<rv_decoded_component> out;
      ok = DecodeOurs(cs, 0, out);
    } else {
      opj_image_t* image = DecodePeer(cs, 0);
      ok = image != nullptr;
      opj_image_destroy(image);
    }
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const long rise = ok ? usage.ru_maxrss - before : -1;
    const ssize_t n = write(fds[1], &rise, sizeof(rise));
    _exit(n == ssize_t(sizeof(rise)) ? 0 : 1);
  }
  close(fds[1]);
  long rise = -1;
  if (pid < 0 || read(fds[0], &rise, sizeof(rise)) != ssize_t(sizeof(rise))) rise = -1;
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return rise;
}

void Memory(benchmark::State& state, const stream_case& c) {
  const bytes* cs = Checked(state, c);
  if (cs == nullptr) return;
  long ours = -1, peer = -1;
  for (auto _ : state) {
    ours = PeakRiseKb(*cs, true);
    peer = PeakRiseKb(*cs, false);
  }
  if (ours < 0 || peer < 0) {
    state.SkipWithError("a decoding child failed");
    return;
  }
  state.counters["ours_MB"] = double(ours) / 1024;
  state.counters["peer_MB"] = double(peer) / 1024;
  if (peer > 0) state.counters["ours_over_peer"] = double(ours) / double(peer);
}

// Each stream in table order (every untiled stream before its tiles): ours,
// then the peer, then both in turn, then the memory of both.
const int kRegistered = [] {
  for (const stream_case& c : kCases) {
    const std::string n = c.name;
    benchmark::RegisterBenchmark(("Ours/" + n).c_str(), Ours, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Openjpeg/" + n).c_str(), Openjpeg, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Paired/" + n).c_str(), Paired, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Memory/" + n).c_str(), Memory, c)->Iterations(1);
  }
  return 0;
}();

}  // namespace
