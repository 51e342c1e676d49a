// Fuzzes the caching paths of the JP2 readers: the input is cut into a few
// data-bins (placeholders, withheld boxes, partial bins) that a small cache
// serves.
//
// Input: one byte giving the bin count (1 + b % 4), one byte of "partial"
// flags, then per bin a 2-byte big-endian length and its bytes.  Bin i is
// meta-data bin i; the last bin is also code-stream 0's main-header bin.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <vector>

#include "core/jpeg2000/jp2/jp2_source.h"
#include "tests/fuzz/jp2_box_walk.h"

using namespace rvu_supp;

namespace {

class fuzz_cache : public rvu_cache {
 public:
  struct bin {
    const uint8_t* data;
    int size;
    int available;
  };
  std::map<std::tuple<int, int, int>, bin> bins;

  int set_read_scope(int cls, int cs, int id, bool& complete) override {
    auto it = bins.find(std::make_tuple(cls, cs, id));
    cur = (it == bins.end()) ? nullptr : &it->second;
    pos = 0;
    complete = cur != nullptr && cur->available == cur->size;
    return cur ? cur->available : 0;
  }
  bool seek(int offset) override {
    pos = offset;
    return true;
  }
  int read(rvu_byte* buf, int n) override {
    if (cur == nullptr || n <= 0 || pos < 0 || pos >= cur->available) return 0;
    int count = std::min(n, cur->available - pos);
    std::memcpy(buf, cur->data + pos, size_t(count));
    pos += count;
    return count;
  }

 private:
  bin* cur = nullptr;
  int pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 18)) return 0;
  fuzz_cache cache;
  int count = 1 + data[0] % 4;
  int partial = data[1];
  size_t pos = 2;
  for (int i = 0; i < count && pos + 2 <= size; i++) {
    size_t len = (size_t(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    len = std::min(len, size - pos);
    fuzz_cache::bin b{data + pos, int(len),
                      (partial >> i) & 1 ? int(len / 2) : int(len)};
    cache.bins[std::make_tuple(rvu_core::RVU_META_BIN, 0, i)] = b;
    if (i == count - 1 || pos + len >= size)
      cache.bins[std::make_tuple(rvu_core::RVU_MAIN_HEADER_BIN, 0, 0)] = b;
    pos += len;
  }
  try {
    jp2_family_src family;
    family.open(&cache);
    jp2_source src;
    if (src.open(&family, jp2_locator(0, -1, 0))) {
      for (int attempt = 0; attempt < 2; attempt++) {
        if (src.read_header()) {
          rvu_byte buf[512];
          int total = 0, got;
          while (total < (1 << 16) && (got = src.read(buf, int(sizeof(buf)))) > 0)
            total += got;
          src.load_cached_tile_header(0, 1);
          src.load_cached_precinct(3);
          break;
        }
        for (auto& b : cache.bins) b.second.available = b.second.size;
        family.refresh_cache_scope();
      }
    }
  } catch (int) {
  } catch (std::bad_alloc&) {
  }
  for (int offset : {0, 12, 40}) {
    try {
      jp2_family_src family;
      family.open(&cache);
      jp2_fuzz::WalkTopLevel(family, offset, true);
    } catch (int) {
    } catch (std::bad_alloc&) {
    }
  }
  return 0;
}
