// The JP2 header box and its sub-boxes: image header and bit depths, colour,
// palette, component mapping, channel definitions and resolution.
//
// Each box kind is read into a record (j2_...); jp2_source hands out small
// interface objects (jp2_...) that point into the records.
//
// Precision convention: +n is n-bit unsigned, -n is n-bit signed, 0 is not
// given.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpeg2000/jp2/jp2_family.h"

namespace rvu_supp {

// Colour spaces of the colour box (enumerated numbers; 100 to 102 for
// embedded ICC profiles, 200 for a vendor space).
enum jp2_colour_space : int {
  JP2_bilevel1_SPACE = 0,
  JP2_YCbCr1_SPACE = 1,
  JP2_YCbCr2_SPACE = 3,
  JP2_YCbCr3_SPACE = 4,
  JP2_PhotoYCC_SPACE = 9,
  JP2_CMY_SPACE = 11,
  JP2_CMYK_SPACE = 12,
  JP2_YCCK_SPACE = 13,
  JP2_CIELab_SPACE = 14,
  JP2_bilevel2_SPACE = 15,
  JP2_sRGB_SPACE = 16,
  JP2_sLUM_SPACE = 17,
  JP2_sYCC_SPACE = 18,
  JP2_CIEJab_SPACE = 19,
  JP2_esRGB_SPACE = 20,
  JP2_ROMMRGB_SPACE = 21,
  JP2_YPbPr60_SPACE = 22,
  JP2_YPbPr50_SPACE = 23,
  JP2_esYCC_SPACE = 24,
  JP2_iccLUM_SPACE = 100,
  JP2_iccRGB_SPACE = 101,
  JP2_iccANY_SPACE = 102,
  JP2_vendor_SPACE = 200
};

// Image header (ihdr) and bits per component (bpcc).
class j2_dimensions {
 public:
  void read_ihdr(jp2_input_box* box);
  void read_bpcc(jp2_input_box* box);
  void validate();

  bool initialized = false;
  int height = 0;
  int width = 0;
  int compression_type = -1;
  int num_components = 0;
  bool colour_space_unknown = false;
  bool ipr_box_available = false;
  std::vector<int> precisions;  // 0 while the bpcc box is still due
};

// Palette (pclr): every value left-justified in 32 bits and centred on 0.
class j2_palette {
 public:
  void read_pclr(jp2_input_box* box);
  void validate();

  bool initialized = false;
  int num_luts = 0;
  int num_entries = 0;
  std::vector<int> bit_depths;
  std::vector<int32_t> luts;  // num_luts rows of num_entries values
};

// Component mapping (cmap).
class j2_component_map {
 public:
  struct channel {
    int component_idx = -1;
    int lut_idx = -1;
    int bit_depth = -1;
    bool is_signed = false;
  };
  void read_cmap(jp2_input_box* box);
  void validate(const j2_dimensions& dims, const j2_palette& palette);
  // The channel for a channel index; raises an error when there is none.
  const channel& verify_channel(int channel_idx) const;

  bool use_cmap_box = false;
  std::vector<channel> channels;
};

// Channel definitions (cdef) and opacity (opct).
class j2_channels {
 public:
  enum { COLOUR = 0, OPACITY = 1, PREMULT = 2 };
  struct role {
    int channel_idx = -1;
    int codestream_idx = -1;
    int component_idx = -1;
    int lut_idx = -1;
    bool all_colours = false;
  };
  struct colour_channel {
    role roles[3];
    int chroma_key = 0;
    int bit_depth = -1;
    bool is_signed = false;
  };
  void read_box(jp2_input_box* box);
  void validate(int space_colours, bool reading = true);
  void resolve_mapping(const j2_component_map& map, int codestream_idx);

  bool opct_opacity = false;
  bool opct_premult = false;
  bool have_chroma_key = false;
  std::vector<rvu_byte> chroma_key_bytes;
  int num_colours = 0;
  std::vector<colour_channel> colours;

 private:
  bool empty() const {
    return colours.empty() && !opct_opacity && !opct_premult &&
           !have_chroma_key;
  }
};

// An embedded ICC profile with what the colour conversion needs of it.
class j2_icc_profile {
 public:
  // Takes over `data` (num_bytes long) and parses it.
  void init(std::vector<rvu_byte>&& data);

  std::vector<rvu_byte> buffer;
  int num_bytes = 0;
  bool is_input = false;
  bool is_display = false;
  bool is_output = false;
  int num_colours = 0;
  bool pcs_is_xyz = false;
  int num_tags = 0;
  int trc_offsets[3] = {0, 0, 0};
  int colorant_offsets[3] = {0, 0, 0};
  bool curves_unusable = false;
};

// Colour description (colr).
class j2_colour {
 public:
  // Reads one colr box; false when the box carried an enumerated space that
  // is not known here (a later colr box may then supply the colour).
  void read_colr(jp2_input_box* box);
  void validate(const j2_channels& channels);

  bool initialized = false;
  int space = -1;
  int num_colours = 0;
  int precedence = 0;
  int approx = 0;
  int precision[3] = {-1, -1, -1};
  int range[3] = {-1, -1, -1};
  int offset[3] = {-1, -1, -1};
  int illuminant = 0;
  int temperature = 0;
  j2_icc_profile icc;
  rvu_byte vendor_uuid[16] = {};
  std::vector<rvu_byte> vendor_data;
};

// Capture and display resolution (res with resc and resd).
class j2_resolution {
 public:
  // False when a caching source still lacks a sub-box.
  bool read_res(jp2_input_box* res, jp2_input_box* jp2h);
  void validate();

  float display_ratio = 0.0f;
  float capture_ratio = 0.0f;
  float display_res = 0.0f;
  float capture_res = 0.0f;

 private:
  void read_res_subbox(jp2_input_box* box);
};

// The records of one JP2 header box, read together and cross-checked.
class jp2_header {
 public:
  // Reads every sub-box of the jp2h box and validates the whole; true when
  // done, false when a caching source still lacks data.
  bool read_jp2h(jp2_input_box* jp2h);

  jp2_input_box sub_box;
  jp2_input_box* jp2h_box = nullptr;
  j2_dimensions dimensions;
  j2_palette palette;
  j2_component_map component_map;
  j2_channels channels;
  j2_colour colour;
  j2_resolution resolution;
};

// Interface objects handed out by jp2_source; each answers 0 (or false)
// while it points at no record.

class jp2_dimensions {
 public:
  explicit jp2_dimensions(const j2_dimensions* s = nullptr) : state(s) {}
  bool exists() const { return state != nullptr; }
  int get_height() const { return state ? state->height : 0; }
  int get_width() const { return state ? state->width : 0; }
  int get_num_components() const { return state ? state->num_components : 0; }
  int get_compression_type() const { return state ? state->compression_type : 0; }
  bool colour_space_known() const {
    return state != nullptr && !state->colour_space_unknown;
  }
  bool is_ipr_box_available() const {
    return state != nullptr && state->ipr_box_available;
  }
  int get_precision(int c) const;
  bool is_signed(int c) const;

 private:
  const j2_dimensions* state;
};

class jp2_palette {
 public:
  explicit jp2_palette(const j2_palette* s = nullptr) : state(s) {}
  bool exists() const { return state != nullptr; }
  int get_entry_count() const { return state ? state->num_entries : 0; }
  int get_lut_count() const { return state ? state->num_luts : 0; }
  int get_lut_precision(int lut) const;
  bool is_lut_signed(int lut) const;
  // One LUT as 16-bit values with 13 fractional bits, rounded.
  bool get_lut_values(int lut, int16_t* out) const;

 private:
  const j2_palette* state;
};

class jp2_channels {
 public:
  explicit jp2_channels(const j2_channels* s = nullptr) : state(s) {}
  bool exists() const { return state != nullptr; }
  int get_colour_count() const { return state ? state->num_colours : 0; }
  // For colour channel `c`: whether the role is defined, and its image
  // component, palette LUT (-1 none) and code-stream.
  bool colour_source(int c, int& comp, int& lut, int& cs) const {
    return source(c, j2_channels::COLOUR, comp, lut, cs);
  }
  bool opacity_source(int c, int& comp, int& lut, int& cs) const {
    return source(c, j2_channels::OPACITY, comp, lut, cs);
  }
  bool premult_source(int c, int& comp, int& lut, int& cs) const {
    return source(c, j2_channels::PREMULT, comp, lut, cs);
  }
  void set_codestream_base(int base, int offset) {
    codestream_base = base;
    codestream_offset = offset;
  }

 private:
  bool source(int c, int role, int& comp, int& lut, int& cs) const;
  const j2_channels* state;
  int codestream_base = 0;
  int codestream_offset = 0;
};

class jp2_colour {
 public:
  explicit jp2_colour(const j2_colour* s = nullptr) : state(s) {}
  bool exists() const { return state != nullptr; }
  int get_space() const { return state ? state->space : 0; }
  int get_num_colours() const { return state ? state->num_colours : 0; }
  int get_precedence() const { return state ? state->precedence : 0; }
  int get_approximation_level() const { return state ? state->approx : 0; }
  // The embedded profile, or null.
  const rvu_byte* get_icc_profile(int* num_bytes = nullptr) const;
  const j2_colour* get_state() const { return state; }

 private:
  const j2_colour* state;
};

class jp2_resolution {
 public:
  explicit jp2_resolution(const j2_resolution* s = nullptr) : state(s) {}
  bool exists() const { return state != nullptr; }
  float get_aspect_ratio(bool for_display = true) const {
    return state ? (for_display ? state->display_ratio : state->capture_ratio)
                 : 0.0f;
  }
  float get_vertical_resolution(bool for_display = true) const {
    return state ? (for_display ? state->display_res : state->capture_res)
                 : 0.0f;
  }

 private:
  const j2_resolution* state;
};

}  // namespace rvu_supp
