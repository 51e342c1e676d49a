// Stored digests of decoded tile-components, taken from the plane-by-plane
// decoder that the line pipeline replaced: for each case, a digest of the
// code-stream it was taken from (streams made by opj_compress must still
// be the same bytes) and the digest of the samples (pulled_samples).  The
// digests of regions ("/region") were retaken when a region's lines narrowed
// to the samples of interest; the tests that check them first compare those
// samples with the whole decode cut to the region (compare_with_cut).
// ZR_PRINT_PULLED_DIGESTS=1 prints a table entry for every case checked
// instead of checking it (for new cases: their samples must first be
// shown right by other means).
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "line_pull_check.h"

namespace rv_test {

struct pulled_digest {
  const char* key;
  uint64_t stream;
  uint64_t samples;
};

inline uint64_t stream_digest(const std::vector<uint8_t>& data) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
  return h;
}

inline bool printing_pulled_digests() { return std::getenv("ZR_PRINT_PULLED_DIGESTS") != nullptr; }

// "" when `got` (decoded from `stream`) has the digest stored under `key`;
// otherwise why not.
inline std::string check_digest(const std::string& key, const std::vector<uint8_t>& stream,
                                const pulled_samples& got) {
  static const pulled_digest kTable[] = {
#include "tests/core/jpeg2000/pulled_digests.inc"
  };
  if (printing_pulled_digests()) {
    std::printf("    {\"%s\", 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull},\n", key.c_str(),
                stream_digest(stream), got.digest());
    return "";
  }
  for (const pulled_digest& d : kTable) {
    if (key != d.key) continue;
    if (d.stream != stream_digest(stream))
      return key + ": the code-stream is not the one the digest was taken from";
    if (d.samples != got.digest()) {
      std::ostringstream why;
      why << key << ": samples differ from the stored digest";
      if (!got.error.empty()) why << " (engine error " << got.error << ")";
      return why.str();
    }
    return "";
  }
  return key + ": no stored digest";
}

}  // namespace rv_test
