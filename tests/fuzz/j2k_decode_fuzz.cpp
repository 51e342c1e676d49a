// Whole decoding over memory: the code-stream (or a JP2 file's code-stream)
// is opened and every row of every output component of every tile is
// produced and converted.  The first input byte picks the synthesis flags
// (its low 3 bits), except that a first byte of 0x00 or 0xFF already
// belongs to the stream (a JP2 signature or a code-stream's SOC marker), so
// that plain files serve as seeds too.
// Only the engine's int and std::bad_alloc may leave the engine.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/jpeg2000/jp2/jp2_source.h"
#include "core/jpeg2000/decode/rv_decode_all.h"

using namespace rvu_core;

namespace {

void decode(rvu_compressed_source* src, int flags) {
  rv_decode_options opt;
  opt.flags = flags;
  // Canvases above this many samples are skipped: a bound on fuzzing time,
  // not a limit of the engine.
  opt.max_pixels = uint64_t(1) << 18;
  std::vector<rv_decoded_component> comps;
  std::string message;
  rv_decode_all(src, opt, comps, &message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 262145) return 0;
  int flags = 0;
  if (data[0] != 0x00 && data[0] != 0xFF) {
    flags = data[0] & 0x7;
    data++;
    size--;
  }
  static const uint8_t kJp2[4] = {0, 0, 0, 12};
  rvu_simple_mem_source mem(data, int(size));
  if (size >= 12 && std::memcmp(data, kJp2, 4) == 0) {
    rvu_supp::jp2_family_src family;
    rvu_supp::jp2_source jp2;
    try {
      family.open(&mem);
      if (jp2.open(&family, rvu_supp::jp2_locator(0, -1, 0)) && jp2.read_header())
        decode(&jp2, flags);
      jp2.close();
      family.close();
    } catch (int) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
  }
  decode(&mem, flags);
  return 0;
}
