// Copying progression, registration and organisation parameters into the
// parameters of a rewritten code-stream.
#include <algorithm>

#include "core/jpeg2000/params/poc_params.h"

namespace rvu_core {

namespace {

// Image height and width (canvas extent less image origin) of a set; false
// when the SIZ information is incomplete.
bool image_size(rvu_params* any, int size[2]) {
  rvu_params* siz = any->find_cluster("SIZ");
  if (siz == nullptr) return false;
  for (int d = 0; d < 2; d++) {
    int extent = 0, origin = 0;
    if (!siz->get_int("Ssize", 0, d, extent) ||
        !siz->get_int("Sorigin", 0, d, origin))
      return false;
    size[d] = extent - origin;
  }
  return true;
}

}  // namespace

void poc_params::copy_transformed(rvu_params* source, int skip, int, bool,
                                  bool, bool) {
  if (source == nullptr) return;
  const int records = source->num_records("Porder");
  for (int r = 0; r < records; r++) {
    int f[6];
    bool complete = true;
    for (int k = 0; k < 6; k++)
      complete = source->get_int("Porder", r, k, f[k], false, false) && complete;
    if (!complete) continue;
    f[1] = std::max(f[1] - skip, 0);
    f[4] -= skip;
    if (f[4] <= 0) {  // selects nothing once the components are gone
      f[4] = 1;
      f[2] = 0;
    }
    for (int k = 0; k < 6; k++) set_int("Porder", r, k, f[k]);
  }
}

void crg_params::copy_transformed(rvu_params* source, int skip, int,
                                  bool transpose, bool vflip, bool hflip) {
  if (source == nullptr || vflip || hflip) return;  // offsets cleared
  const int records = source->num_records("CRGoffset");
  if (records == 0) return;
  const int a = transpose ? 1 : 0, b = 1 - a;
  int src[2], dst[2];
  if (!image_size(source, src) || !image_size(this, dst)) return;
  // The source's sizes in target directions, and how much larger they are.
  const int src_dir[2] = {src[a], src[b]};
  int ratio[2];
  for (int d = 0; d < 2; d++)
    ratio[d] = dst[d] > 0 ? std::max(src_dir[d] / dst[d], 1) : 1;
  const int first = records > skip ? skip : records - 1;
  for (int r = first, t = 0; r < records; r++, t++) {
    float off[2];
    if (!source->get_float("CRGoffset", r, a, off[0], false, false) ||
        !source->get_float("CRGoffset", r, b, off[1], false, false))
      break;
    for (int d = 0; d < 2; d++) set_float("CRGoffset", t, d, off[d] / ratio[d]);
  }
}

void org_params::copy_transformed(rvu_params* source, int, int, bool, bool,
                                  bool) {
  if (source == nullptr) return;
  int v = 0;
  bool flag = false;
  if (source->get_int("ORGtparts", 0, 0, v, false)) set_int("ORGtparts", 0, 0, v);
  if (source->get_bool("ORGgen_plt", 0, 0, flag, false))
    set_bool("ORGgen_plt", 0, 0, flag);
  if (source->get_int("ORGplt_parts", 0, 0, v, false))
    set_int("ORGplt_parts", 0, 0, v);
  for (int f = 0; f < 2; f++)
    if (source->get_int("ORGtlm_style", 0, f, v, false))
      set_int("ORGtlm_style", 0, f, v);
}

}  // namespace rvu_core
