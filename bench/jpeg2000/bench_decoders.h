// The two decoders the JPEG 2000 benchmarks time side by side over the same
// code-stream bytes: ours into int32 planes (rv_decode_all), libopenjp2
// (the library behind opj_decompress) into its image, and the largest
// difference between their results.
#pragma once

#include <openjpeg.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/jpeg2000/bench_streams.h"
#include "bench/jpeg2000/opj_memory_stream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rv_decode_all.h"

namespace zr_bench {

// Ours: every output component as an int32 plane; `flags` are the
// multi-component synthesis's (bit 0: 32-bit samples).  With `env` the
// tiles are decoded with that thread environment and double-buffered
// stripes.
inline bool DecodeOurs(const bytes& cs, int flags, std::vector<rv_decoded_component>& out,
                       rvu_core::rvu_thread_env* env = nullptr) {
  rvu_simple_mem_source src(cs.data(), int(cs.size()));
  rv_decode_options opt;
  opt.flags = flags;
  opt.max_pixels = 0;
  if (env != nullptr) {
    opt.env = env;
    opt.flags |= 0x100;
    opt.stripe_height = -1;
  }
  return rv_decode_all(&src, opt, out, nullptr) == 0;
}

// The peer with `threads` threads (0: none, see OpjReader): the decoded
// image (freed by the caller), or null.
inline opj_image_t* DecodePeer(const bytes& cs, int threads = 1) {
  OpjReader peer(cs, threads);
  if (peer.Decode()) return peer.image;
  opj_image_destroy(peer.image);
  return nullptr;
}

// Seconds one decode with ours takes (arguments as DecodeOurs, the
// planes freed within the time), or -1 when decoding failed.
inline double TimeOneOurs(const bytes& cs, int flags, rvu_core::rvu_thread_env* env = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::vector<rv_decoded_component> out;
    if (!DecodeOurs(cs, flags, out, env)) return -1;
    benchmark::DoNotOptimize(out.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds one decode with the peer takes with `threads` threads (the
// image freed within the time), or -1 when the library refused.
inline double TimeOnePeer(const bytes& cs, int threads) {
  const auto t0 = std::chrono::steady_clock::now();
  opj_image_t* image = DecodePeer(cs, threads);
  if (image == nullptr) return -1;
  benchmark::DoNotOptimize(image->comps[0].data);
  opj_image_destroy(image);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times ours over the benchmark's iterations (arguments as DecodeOurs):
// seconds per decode, or -1 (the benchmark skipped) when decoding failed
// or nothing ran.
inline double TimeOurs(benchmark::State& state, const bytes& cs, int flags,
                       rvu_core::rvu_thread_env* env = nullptr) {
  double total = 0;
  for (auto _ : state) {
    const double t = TimeOneOurs(cs, flags, env);
    if (t < 0) {
      state.SkipWithError("decoding failed");
      return -1;
    }
    total += t;
  }
  return state.iterations() > 0 ? total / double(state.iterations()) : -1;
}

// Times the peer with `threads` threads over the benchmark's iterations
// and reports `ours` (seconds per decode; none when not above 0) over its
// time as the counter ours_over_peer.
inline void TimePeer(benchmark::State& state, const bytes& cs, int threads, double ours) {
  double total = 0;
  for (auto _ : state) {
    const double t = TimeOnePeer(cs, threads);
    if (t < 0) {
      state.SkipWithError("libopenjp2 failed");
      return;
    }
    total += t;
  }
  if (state.iterations() > 0 && total > 0 && ours > 0)
    state.counters["ours_over_peer"] = ours / (total / double(state.iterations()));
}

// Largest difference between the two results, or -1 when they differ in
// shape.
inline int PeakDifference(const std::vector<rv_decoded_component>& ours, const opj_image_t* peer) {
  if (peer == nullptr || ours.size() != peer->numcomps) return -1;
  int peak = 0;
  for (size_t c = 0; c < ours.size(); c++) {
    const opj_image_comp_t& p = peer->comps[c];
    if (int(p.w) != ours[c].width || int(p.h) != ours[c].height) return -1;
    for (size_t i = 0; i < ours[c].samples.size(); i++) {
      const int d = std::abs(ours[c].samples[i] - p.data[i]);
      if (d > peak) peak = d;
    }
  }
  return peak;
}

}  // namespace zr_bench
