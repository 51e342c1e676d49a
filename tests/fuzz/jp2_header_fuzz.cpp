// Fuzzes the JP2 readers over memory: the header, every box and sub-box, and
// the code-stream box's body.
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/jpeg2000/jp2/jp2_source.h"
#include "tests/fuzz/jp2_box_walk.h"

using namespace rvu_supp;

// Parses the input twice, each time through its own source and family over the same bytes: first
// the header, the palette and the start of the code-stream body, then a walk of the boxes from
// offset 0. Separate try blocks let the walk run even when the header pass has thrown.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 18)) return 0;
  try {
    rvu_simple_mem_source mem(data, int(size));
    jp2_family_src family;
    family.open(&mem);
    jp2_source src;
    if (src.open(&family, jp2_locator(0, -1, 0)) && src.read_header()) {
      jp2_palette p = src.get_palette();
      int16_t lut[1024];
      for (int l = 0; l < p.get_lut_count(); l++) p.get_lut_values(l, lut);
      rvu_byte buf[512];
      int total = 0, got;
      while (total < (1 << 16) && (got = src.read(buf, int(sizeof(buf)))) > 0)
        total += got;
    }
  } catch (int) {
  } catch (std::bad_alloc&) {
  }
  try {
    rvu_simple_mem_source mem(data, int(size));
    jp2_family_src family;
    family.open(&mem);
    jp2_fuzz::WalkTopLevel(family, 0, false);
  } catch (int) {
  } catch (std::bad_alloc&) {
  }
  return 0;
}
