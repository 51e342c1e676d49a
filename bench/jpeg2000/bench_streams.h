// The decode benchmarks' inputs: the code-streams bench/jpeg2000/make_inputs.sh
// writes into build/bench-data (ZR_BENCH_DATA_DIR overrides the folder), each
// read once.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace zr_bench {

using bytes = std::vector<uint8_t>;

inline std::string DataDir() {
  const char* env = std::getenv("ZR_BENCH_DATA_DIR");
  return env != nullptr ? env : ZR_BENCH_DATA_DIR;
}

// NAME.j2k of the data folder; empty when it is missing.
inline const bytes& Stream(const char* name) {
  static std::map<std::string, bytes> streams;
  bytes& b = streams[name];
  if (b.empty()) {
    const std::string path = DataDir() + "/" + name + ".j2k";
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      uint8_t buf[65536];
      for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) b.insert(b.end(), buf, buf + n);
      std::fclose(f);
    }
  }
  return b;
}

// False, with the benchmark skipped and the script named, for a missing
// stream.
inline bool HaveStream(benchmark::State& state, const char* name, const bytes& cs) {
  if (!cs.empty()) return true;
  state.SkipWithError(
      ("missing " + DataDir() + "/" + name + ".j2k: run bench/jpeg2000/make_inputs.sh").c_str());
  return false;
}

}  // namespace zr_bench
