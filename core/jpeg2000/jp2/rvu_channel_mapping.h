// Output channels of the region decompressor: which component feeds each
// channel, at what precision, through which palette, and the conversion of
// the colour channels of a JP2 colour space into sRGB.
//
// Converted lines are 16-bit fixed point with 13 fractional bits, centred
// on 0 ([-4096, 4095] for [-0.5, 0.5)).  Curve tables have 8192 entries
// indexed by the uncentred value (sample + 4096).
#pragma once

#include <cstdint>

#include "core/jpeg2000/jp2/jp2_header.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"

namespace rvu_supp {

class jp2_source;

class jp2_colour_converter {
 public:
  jp2_colour_converter() = default;
  jp2_colour_converter(const jp2_colour_converter&) = delete;
  jp2_colour_converter& operator=(const jp2_colour_converter&) = delete;

  // Builds the conversion for a colour description; false (and no
  // conversion) when the space cannot be converted to sRGB.
  bool init(const jp2_colour& colour);

  // False when there is nothing to do (identity first stage, no curves and
  // no grey table).
  bool is_effective() const;
  int get_num_channels() const { return num_channels; }
  bool uses_core_transform() const { return use_core_transform; }

  // In place over n samples (n < 0: the whole line, given as its width).
  bool convert_grey(int16_t* line, int n) const;
  bool convert_three(int16_t* l0, int16_t* l1, int16_t* l2, int n) const;
  bool convert_four(int16_t* l0, int16_t* l1, int16_t* l2, int16_t* l3, int n) const;

  // Table lookup with the odd-symmetric extension below 0 (u = sample +
  // 4096); the result is centred (8192 subtracted after mirroring).
  static int16_t lookup(const int16_t* table, int32_t u);

  // ---- State (read by tests) ----
  int curve_bits = 13;
  int num_channels = 0;
  bool identity_matrix = true;
  bool use_core_transform = false;
  bool no_curves = true;
  bool single_table = false;
  float offsets[3] = {0, 0, 0};
  int32_t fix_offsets[3] = {0, 0, 0};
  float A[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int32_t fix_A[9] = {};
  float B[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int32_t fix_B[9] = {};
  int16_t* tables_in[3] = {nullptr, nullptr, nullptr};
  int16_t* table_out = nullptr;
  int16_t* table_grey = nullptr;

  ~jp2_colour_converter();

 private:
  void set_ycc(double y0, double yr, double c0, double cr, double r0, double rr,
               double kR = 1.402, double kB = 1.772,
               double kG1 = 0.3441362862010222, double kG2 = 0.7141362862010222);
  void set_primaries(const double prim[6], double gamma, double offset);
  bool set_lab(const jp2_colour& colour);
  bool set_icc(const jp2_colour& colour);
  int16_t* new_table();
  void finish_fixed();
};

class rvu_channel_mapping {
 public:
  rvu_channel_mapping();
  ~rvu_channel_mapping();
  rvu_channel_mapping(const rvu_channel_mapping&) = delete;
  rvu_channel_mapping& operator=(const rvu_channel_mapping&) = delete;

  void clear();
  void resize_channels(int n);
  bool configure_for_codestream(rvu_core::rvu_codestream codestream);
  bool configure(jp2_colour colour, jp2_channels channels, int codestream_idx,
                 jp2_palette palette, jp2_dimensions dimensions);
  bool configure_for_jp2_source(const jp2_source& source);

  int num_channels = 0;
  int num_colour_channels = 0;
  int* source_components = nullptr;
  int* default_rendering_precision = nullptr;
  bool* default_rendering_signed = nullptr;
  int palette_bits = 0;
  int16_t** palette = nullptr;
  int* lut_source_precision = nullptr;
  jp2_colour_converter* colour_converter = nullptr;

 private:
  bool prepare(const jp2_colour& colour);
  int capacity = 0;
};

}  // namespace rvu_supp
