// A code-stream (or a JP2 file, through its code-stream box) opened over
// memory: the geometry of every component is asked at every reduction the
// stream allows, then every tile is opened and every code-block of every
// subband opened and closed through the tile's handles, which reads every
// packet.  The input's length picks the reading mode
// (normal, resilient, resilient with SOPs expected everywhere, fussy) and,
// for a code-stream, whether it is read in place with code-block bodies kept
// as addresses.  Only the engine's int and std::bad_alloc may leave the
// engine.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/jpeg2000/jp2/jp2_source.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_tile_structure.h"
#include "tools/common/j2k_block_walk.h"

using namespace rvu_core;

namespace {

// Canvases above this many samples are skipped: a bound on fuzzing time,
// not a limit of the engine.
constexpr int64_t kMaxSamples = int64_t(1) << 22;

// The fuzz input offered as memory to be read in place.
class in_place_source : public rvu_compressed_source {
 public:
  in_place_source(const uint8_t* d, int n) : data(d), size(n) {}
  int get_capability_flags() override {
    return RVU_SOURCE_CAP_SEQUENTIAL | RVU_SOURCE_CAP_IN_MEMORY;
  }
  int read(rvu_byte*, int) override { return 0; }
  rvu_byte* access_memory(int& pos, rvu_byte*& lim) override {
    pos = 0;
    lim = const_cast<rvu_byte*>(data) + size;
    return const_cast<rvu_byte*>(data);
  }

 private:
  const uint8_t* data;
  int size;
};

void walk(rvu_compressed_source* src, size_t mode, bool address_mode = false) {
  rvu_codestream cs;
  try {
    cs.create(src);
    rv_core_local::rv_stream_state& st = *cs.get_state();
    st.resilient = (mode == 1 || mode == 2);
    st.expect_sop = (mode == 2);
    st.fussy = (mode == 3);
    st.address_mode = address_mode;
    rvu_dims canvas;
    cs.get_dims(-1, canvas);
    if (canvas.area() > kMaxSamples) {
      cs.destroy();
      return;
    }
    const int levels = cs.get_fewest_levels();
    for (int r = 0; r <= levels; r++) {
      cs.apply_input_restrictions(0, 0, r, 0, nullptr);
      rvu_dims range;
      cs.get_tile_range(range);
      for (int c = 0; c < cs.get_component_count(); c++) {
        rvu_dims d;
        rvu_coords s;
        cs.get_dims(c, d);
        cs.get_sampling(c, s);
        cs.get_tile_region(range.pos, c, d);
        cs.get_precision(c);
        if (s.x < 1 || s.y < 1 || d.size.x < 0 || d.size.y < 0)
          __builtin_trap();
      }
    }
    cs.apply_input_restrictions(0, 0, 0, 0, nullptr);
    rvu_dims range;
    cs.get_tile_range(range);
    const int components = cs.get_component_count(false);
    for (int ty = 0; ty < range.size.y; ty++)
      for (int tx = 0; tx < range.size.x; tx++) {
        rvu_tile tile = cs.open_tile(rvu_coords(range.pos.y + ty, range.pos.x + tx));
        if (tile.get_state() != nullptr)
          zr_tools::ForEachCodeBlock(tile, components,
                                     [](int, int, rvu_subband&, rvu_coords,
                                        rv_core_local::rv_codeblock_record&) {});
        tile.close();
      }
  } catch (int) {
  } catch (const std::bad_alloc&) {
  }
  cs.destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  static const uint8_t kJp2[4] = {0, 0, 0, 12};
  rvu_simple_mem_source mem(data, int(size));
  if (size >= 12 && std::memcmp(data, kJp2, 4) == 0) {
    rvu_supp::jp2_family_src family;
    rvu_supp::jp2_source jp2;
    try {
      family.open(&mem);
      if (jp2.open(&family, rvu_supp::jp2_locator(0, -1, 0)) &&
          jp2.read_header())
        walk(&jp2, size % 4);
      jp2.close();
      family.close();
    } catch (int) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
  }
  if ((size / 4) % 2 == 1) {
    in_place_source in_place(data, int(size));
    walk(&in_place, size % 4, true);
  } else {
    walk(&mem, size % 4);
  }
  return 0;
}
