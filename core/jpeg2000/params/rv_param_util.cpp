/*
 * Reads two SIZ values with fallbacks and reports fatal parameter errors. The SIZ readers look up
 * the cluster in the given set and fall back when the cluster or its value is absent. The
 * reporters stream their text into an rvu_error inside an inner block, or delegate to one that
 * does, so that object is destroyed before rv_error_ended() is called.
 */
#include "core/jpeg2000/params/rv_param_util.h"

namespace rv_core_local {

using namespace rvu_core;

int rv_siz_components(rvu_params* any) {
  rvu_params* siz = any->find_cluster("SIZ");
  int n = 0;
  if (siz != nullptr && siz->get_int("Scomponents", 0, 0, n)) return n;
  return any->get_num_comps();
}

int rv_siz_profile(rvu_params* any, int fallback) {
  rvu_params* siz = any->find_cluster("SIZ");
  int p = fallback;
  if (siz == nullptr || !siz->get_int("Sprofile", 0, 0, p)) return fallback;
  return p;
}

void rv_param_error(const char* text) {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << text;
  }
  rv_error_ended();
}

void rv_param_error(const char* lead, int value, const char* tail) {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << lead << value << tail;
  }
  rv_error_ended();
}

void rv_main_header_cut_short() {
  rv_param_error(
      "The code-stream's data end before its SIZ, COD and QCD marker segments "
      "are whole: the main header is cut short.");
}

void rv_segment_too_small(const char* text) { rv_param_error(text); }

// `count` is the number of bytes between the caller's read position and the segment end.
void rv_segment_left_over(const char* seg, long count) {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << "Malformed " << seg << " marker segment encountered. The final "
      << static_cast<int>(count) << " bytes were not consumed!";
  }
  rv_error_ended();
}

}  // namespace rv_core_local
