// Small helpers shared by the marker-segment classes.
#pragma once

#include "core/jpeg2000/params/rvu_params.h"

namespace rv_core_local {

// SIZ "Scomponents" of the set (the cluster's component count when the SIZ
// cluster does not give it).
int rv_siz_components(rvu_core::rvu_params* any);

// SIZ "Sprofile" of the set, `fallback` when absent.
int rv_siz_profile(rvu_core::rvu_params* any, int fallback);

// Engine error with one text, ending the calling function.
[[noreturn]] void rv_param_error(const char* text);
// The same with a number between two texts.
[[noreturn]] void rv_param_error(const char* lead, int value, const char* tail);

// The code-stream's data end in its main header before its SIZ, COD and
// QCD marker segments are whole: "... the main header is cut short ...".
[[noreturn]] void rv_main_header_cut_short();

// "Malformed <seg> marker segment encountered.<tail>" and the left-over
// report "... The final N bytes were not consumed!".
[[noreturn]] void rv_segment_too_small(const char* text);
[[noreturn]] void rv_segment_left_over(const char* seg, long count);

// Bytes of a component index field: 2 when the image has more than 256
// components.
inline int rv_comp_field_bytes(rvu_core::rvu_params* any) {
  return rv_siz_components(any) > 256 ? 2 : 1;
}

}  // namespace rv_core_local
