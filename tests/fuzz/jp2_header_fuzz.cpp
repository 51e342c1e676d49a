// Fuzzes the JP2 readers over memory: the header, every box and sub-box, and
// the code-stream box's body.
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/jpeg2000/jp2_source.h"

using namespace rvu_supp;

namespace {

void walk(jp2_input_box& box, int depth) {
  rvu_byte buf[256];
  int total = 0, got;
  while (total < (1 << 16) && (got = box.read(buf, int(sizeof(buf)))) > 0)
    total += got;
  if (depth < 8 && jp2_is_superbox(box.get_box_type())) {
    jp2_input_box sub;
    while (sub.open(&box)) walk(sub, depth + 1);
  }
  box.close();
}

}  // namespace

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
    jp2_input_box box;
    if (box.open(&family, jp2_locator(0, -1, 0))) {
      int boxes = 0;
      do {
        walk(box, 0);
      } while (++boxes < 1000 && box.open_next());
    }
  } catch (int) {
  } catch (std::bad_alloc&) {
  }
  return 0;
}
