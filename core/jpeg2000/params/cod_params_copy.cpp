// Copying COD/COC parameters into a transformed code-stream: components
// skipped, resolution levels discarded, rows and columns exchanged and the
// image flipped.
#include <cstdint>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/rv_param_util.h"

namespace rvu_core {

using namespace rv_core_local;

int cod_params::transpose_decomp(int word) {
  uint32_t w = uint32_t(word);
  if ((w & 3) == 3) {  // HL and LH change places
    const uint32_t hl = (w >> 2) & 0x3FF, lh = (w >> 12) & 0x3FF;
    w = (w & ~(uint32_t(0xFFFFF) << 2)) | (lh << 2) | (hl << 12);
  }
  for (int i = 0; i < 3; i++) {
    const int shift = 2 + 10 * i;
    uint32_t field = (w >> shift) & 0x3FF;
    if ((field & 3) != 3) continue;
    // Quarters of a "B" split: codes 2 (HL) and 3 (LH) change places.
    const uint32_t c2 = (field >> 4) & 3, c3 = (field >> 6) & 3;
    field = (field & ~uint32_t(0xF0)) | (c3 << 4) | (c2 << 6);
    w = (w & ~(uint32_t(0x3FF) << shift)) | (field << shift);
  }
  // Every split changes direction: the two bits of each code swap.
  w = ((w & 0x55555555u) << 1) | ((w >> 1) & 0x55555555u);
  return static_cast<int>(w);
}

void cod_params::copy_transformed(rvu_params* source, int skip_components,
                                  int discard_levels, bool transpose,
                                  bool vflip, bool hflip) {
  // Only the source object's own values travel.
  int v;
  bool b;
  float f;
  auto copy_int = [&](const char* name) {
    if (source->get_int(name, 0, 0, v, false)) set_int(name, 0, 0, v);
  };
  auto copy_bool = [&](const char* name) {
    if (source->get_bool(name, 0, 0, b, false)) set_bool(name, 0, 0, b);
  };
  auto copy_float = [&](const char* name) {
    if (source->get_float(name, 0, 0, f, false)) set_float(name, 0, 0, f);
  };
  auto copy_records = [&](const char* name, bool is_float) {
    for (int r = 0;; r++) {
      if (is_float) {
        if (!source->get_float(name, r, 0, f, false, false)) break;
        set_float(name, r, 0, f);
      } else {
        if (!source->get_int(name, r, 0, v, false, false)) break;
        set_int(name, r, 0, v);
      }
    }
  };

  if (get_comp() < 0) {
    if (source->get_bool("Cycc", 0, 0, b, false))
      set_bool("Cycc", 0, 0, skip_components > 0 ? false : b);
    copy_int("Cmct");
    copy_int("Clayers");
    copy_bool("Cuse_sop");
    copy_bool("Cuse_eph");
    copy_int("Corder");
    // Field 0 is vertical, field 1 horizontal.
    for (int from = 0; from < 2; from++) {
      if (!source->get_bool("Calign_blk_last", 0, from, b, false)) continue;
      const int to = transpose ? 1 - from : from;
      set_bool("Calign_blk_last", 0, to, b != (to == 0 ? vflip : hflip));
    }
  }

  if (source->get_int("Clevels", 0, 0, v, false)) {
    if (v - discard_levels < 0)
      rv_param_error(
          "Attempting to discard too many resolution levels!  Cannot discard "
          "more resolution levels than there are DWT levels.");
    set_int("Clevels", 0, 0, v - discard_levels);
  }

  copy_int("Cdfs");
  {
    int count = 0, last = 0;
    for (int r = 0; source->get_int("Cdecomp", r, 0, v, false, false); r++) {
      const int w = transpose ? transpose_decomp(v) : v;
      if (r >= discard_levels) set_int("Cdecomp", r - discard_levels, 0, w);
      last = w;
      count = r + 1;
    }
    if (count > 0 && count <= discard_levels) set_int("Cdecomp", 0, 0, last);
  }

  copy_bool("Creversible");
  copy_int("Ckernels");
  copy_int("Catk");
  copy_bool("Cuse_precincts");
  int blk[2];
  if (source->get_int("Cblk", 0, 0, blk[0], false) &&
      source->get_int("Cblk", 0, 1, blk[1], false)) {
    set_int("Cblk", 0, 0, transpose ? blk[1] : blk[0]);
    set_int("Cblk", 0, 1, transpose ? blk[0] : blk[1]);
  }
  copy_int("Cmodes");

  // Precinct record r of the copy is record r + D of the source; only the
  // first read may fall back on the source's last record.
  for (int r = 0;; r++) {
    int p[2];
    const bool extend = r == 0;
    if (!source->get_int("Cprecincts", r + discard_levels, 0, p[0], false,
                         extend) ||
        !source->get_int("Cprecincts", r + discard_levels, 1, p[1], false,
                         extend))
      break;
    set_int("Cprecincts", r, 0, transpose ? p[1] : p[0]);
    set_int("Cprecincts", r, 1, transpose ? p[0] : p[1]);
  }

  copy_float("Cweight");
  copy_records("Clev_weights", true);
  copy_records("Cband_weights", true);
  copy_float("Cvis");
  copy_records("Creslengths", false);
  copy_records("Cagglengths", false);
}

}  // namespace rvu_core
