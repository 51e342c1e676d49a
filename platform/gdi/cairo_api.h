// cairo, loaded when first needed (a GDI fill's coverage, a GDI+ path
// drawn): a program that fills no path does not load it (nor the X, font
// and image libraries under it). GDI+'s module takes it from here too.
#pragma once

#include <cairo.h>

#include "platform/kernel/lazy_library.h"

namespace zrgdi {

#define ZR_CAIRO_FUNCTIONS(F)                                                               \
  F(cairo_image_surface_create) F(cairo_image_surface_create_for_data) F(cairo_surface_flush) \
  F(cairo_surface_destroy) F(cairo_create) F(cairo_destroy) F(cairo_set_tolerance)            \
  F(cairo_set_antialias) F(cairo_matrix_init) F(cairo_set_matrix) F(cairo_move_to)            \
  F(cairo_line_to) F(cairo_curve_to) F(cairo_close_path) F(cairo_copy_path_flat)              \
  F(cairo_path_destroy) F(cairo_set_line_width) F(cairo_set_line_join) F(cairo_set_line_cap)  \
  F(cairo_set_miter_limit) F(cairo_set_dash) F(cairo_set_fill_rule) F(cairo_stroke)           \
  F(cairo_fill) F(cairo_status)

struct CairoApi {
  ZR_CAIRO_FUNCTIONS(ZR_API_SLOT)
};

// Loads libcairo once; null when it (or a function) is missing.
const CairoApi* Cairo();

}  // namespace zrgdi
