// HarfBuzz (shaping over the FreeType faces the gdi opens) and FriBidi (the
// Unicode bidirectional algorithm), loaded when text is first measured or
// drawn: a program that draws no text does not load them.
#pragma once

#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

#include "platform/kernel/lazy_library.h"

namespace zrfont {

#define ZR_HARFBUZZ_FUNCTIONS(F)                                                             \
  F(hb_ft_font_create_referenced) F(hb_ft_font_set_load_flags) F(hb_ft_font_changed)         \
  F(hb_buffer_create) F(hb_buffer_destroy) F(hb_buffer_clear_contents)                       \
  F(hb_buffer_add_codepoints) F(hb_buffer_set_direction) F(hb_buffer_set_script)             \
  F(hb_buffer_allocation_successful) F(hb_buffer_get_glyph_infos)                            \
  F(hb_buffer_get_glyph_positions) F(hb_shape) F(hb_unicode_funcs_get_default)               \
  F(hb_unicode_script) F(hb_unicode_general_category) F(hb_font_create_sub_font)             \
  F(hb_font_destroy) F(hb_font_get_parent) F(hb_font_set_funcs)                              \
  F(hb_font_get_glyph_h_advance) F(hb_font_funcs_create)                                     \
  F(hb_font_funcs_set_glyph_h_advance_func) F(hb_font_funcs_make_immutable)

#define ZR_FRIBIDI_FUNCTIONS(F)                                                      \
  F(fribidi_get_bidi_types) F(fribidi_get_bracket_types)                             \
  F(fribidi_get_par_embedding_levels_ex) F(fribidi_reorder_line)

struct ShapingApi {
  ZR_HARFBUZZ_FUNCTIONS(ZR_API_SLOT)
  ZR_FRIBIDI_FUNCTIONS(ZR_API_SLOT)
};

// Loads libharfbuzz and libfribidi once (both or neither); null when either
// (or a function) is missing.
const ShapingApi* Shaping();

}  // namespace zrfont
