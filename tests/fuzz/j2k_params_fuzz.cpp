// Marker segments into a parameter set: the input is a run of main-header
// segments (0xFF xx, length, body) after a fixed SIZ of 3 components and
// 2 x 2 tiles; an SOT code (0xFF90) followed by one byte moves the following
// segments into the header of that tile.  Every main header and every tile
// touched is finalised as after reading.  The main header is then copied
// into a new set the way a transcoder rewrites it (components skipped,
// levels discarded, transposition and flips chosen by the last input byte),
// and both sets are finalised for generation and their main headers
// written.  Only engine errors may come out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/common/rvu_output.h"
#include "core/jpeg2000/params/siz_params.h"
#include "tools/j2k_header/j2k_header_reader.h"

using namespace rvu_core;

namespace {

// SIZ of a 64 x 64 image in 32 x 32 tiles, 8-bit components, the second and
// third sub-sampled by 2.
const uint8_t kSiz[] = {
    0x00, 0x00,              // Rsiz
    0, 0, 0, 64, 0, 0, 0, 64,  // Xsiz, Ysiz
    0, 0, 0, 0,  0, 0, 0, 0,   // XOsiz, YOsiz
    0, 0, 0, 32, 0, 0, 0, 32,  // XTsiz, YTsiz
    0, 0, 0, 0,  0, 0, 0, 0,   // XTOsiz, YTOsiz
    0, 3,                      // Csiz
    7, 1, 1, 7, 2, 2, 7, 2, 2};

// Output that drops what is written.
class null_output : public rvu_output {
 public:
  ~null_output() override { empty_buffer(); }

 protected:
  int empty_buffer() override {
    const int n = int(next - buffer);
    next = buffer;
    return n;
  }
};

// Finalises a set's main header for generation and writes it.
void generate(siz_params* set) {
  try {
    set->finalize_all(-1, false);
    null_output out;
    const int measured = set->write_marker_segments(nullptr, -1, 0);
    const int written = set->write_marker_segments(&out, -1, 0);
    if (measured != written) __builtin_trap();
  } catch (int) {
  }
}

void run(const uint8_t* data, size_t size) {
  std::unique_ptr<siz_params> siz(new siz_params);
  siz->take_marker_segment(RVU_SIZ, sizeof(kSiz), kSiz, -1, 0);
  siz->finalize(true);
  const int tiles = 4, comps = 3;
  j2k_header::link_clusters(siz.get(), tiles, comps);

  int tile = -1;
  std::vector<int> touched;
  size_t pos = 0;
  while (size - pos >= 4) {
    const int code = 0xFF00 | data[pos + 1];
    if (code == RVU_SOT) {
      siz->finalize_all(tile, true);
      tile = data[pos + 2] % tiles;
      touched.push_back(tile);
      pos += 3;
      continue;
    }
    const size_t length = (size_t(data[pos + 2]) << 8) | data[pos + 3];
    if (length < 2 || length > size - pos - 2) break;
    siz->take_marker_segment(code, int(length - 2), data + pos + 4, tile, 0);
    pos += 2 + length;
  }
  siz->finalize_all(-1, true);
  for (int t : touched) siz->finalize_all(t, true);

  const int choice = size > 0 ? data[size - 1] : 0;
  try {
    j2k_header::param_set copy = j2k_header::copy_main_header(
        siz.get(), choice & 1, (choice >> 1) & 3, (choice & 8) != 0,
        (choice & 16) != 0, (choice & 32) != 0);
    generate(copy.get());
  } catch (int) {
  }
  generate(siz.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    run(data, size);
  } catch (int) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
