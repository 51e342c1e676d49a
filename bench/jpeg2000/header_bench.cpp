// Reading a code-stream's main header into a parameter set, beside
// libopenjp2's opj_read_header over the same bytes: crafted headers of
// 16,384 components with a COC segment per component, and a conformance
// stream.  libopenjp2 builds a table for every tile-component while reading
// the header (about 1.2 kB each), so it runs the crafted header on 16 tiles
// only; ours runs it on 65,535 tiles as well, where the peer would need
// more than a terabyte.
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <cstring>
#include <vector>

#include "tools/j2k_header/j2k_header_reader.h"
#include "../../tests/tools/j2k_header/header_test_support.h"
#include "bench/jpeg2000/opj_memory_stream.h"

namespace {

using j2k_test::bytes;

const bytes& Crafted() {
  static const bytes cs = j2k_test::many_coc_header(16384, 16);
  return cs;
}

const bytes& CraftedAllTiles() {
  static const bytes cs = j2k_test::many_coc_header(16384, 65535);
  return cs;
}

const bytes& Conformance() {
  static const bytes cs = [] {
    bytes b;
    if (FILE* f = std::fopen(ZR_TEST_DATA_DIR "/jpeg2000/conformance/input/p0_03.j2k", "rb")) {
      uint8_t buf[65536];
      for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) b.insert(b.end(), buf, buf + n);
      std::fclose(f);
    }
    return b;
  }();
  return cs;
}

void Ours(benchmark::State& state, const bytes& cs) {
  for (auto _ : state) {
    try {
      j2k_header::param_set set = j2k_header::read_main_header(cs.data(), cs.size());
      benchmark::DoNotOptimize(set.get());
    } catch (int) {
      state.SkipWithError("the header was refused");
      return;
    }
  }
}

void Openjpeg(benchmark::State& state, const bytes& cs) {
  for (auto _ : state) {
    bool ok;
    {
      OpjReader peer(cs, 0);
      ok = peer.header_read;
      benchmark::DoNotOptimize(peer.image);
      opj_image_destroy(peer.image);
    }
    if (!ok) {
      state.SkipWithError("opj_read_header refused the header");
      return;
    }
  }
}

BENCHMARK_CAPTURE(Ours, crafted_16384_comps_16_tiles, Crafted())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Openjpeg, crafted_16384_comps_16_tiles, Crafted())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, crafted_16384_comps_65535_tiles, CraftedAllTiles())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, p0_03, Conformance())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Openjpeg, p0_03, Conformance())->Unit(benchmark::kMicrosecond);

}  // namespace
