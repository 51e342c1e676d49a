// Quantization ("QCD": QCD and QCC marker segments) and region-of-interest
// ("RGN": RGN marker segments) parameters.
#pragma once

#include <cstdint>

#include "core/jpeg2000/params/rvu_params.h"

namespace rvu_core {

class qcd_params : public rvu_params {
 public:
  qcd_params();
  rvu_params* create_like() override { return new qcd_params; }
  bool check_marker(int code, int num_bytes, const uint8_t* bytes,
                    int& c_idx) override;
  int write_marker(rvu_output* out, rvu_params* last_marked,
                   int tpart_idx) override;
  bool read_marker(int code, int num_bytes, const uint8_t* bytes,
                   int tpart_idx) override;
  void copy_transformed(rvu_params* source, int skip_components,
                        int discard_levels, bool transpose, bool vflip,
                        bool hflip) override;
  // Fills the defaults for generation: guard bits, and ranges (reversible)
  // or steps (irreversible) derived from the kernel's gains; steps end up
  // as the values the marker segment represents.
  void finalize(bool after_reading) override;

  // Step quantizer: an absolute step as (exponent, mantissa); the step it
  // represents is (1 + mantissa / 2048) / 2^exponent.
  static void quantize_step(float step, int& exponent, int& mantissa);
};

class rgn_params : public rvu_params {
 public:
  rgn_params();
  rvu_params* create_like() override { return new rgn_params; }
  bool check_marker(int code, int num_bytes, const uint8_t* bytes,
                    int& c_idx) override;
  int write_marker(rvu_output* out, rvu_params* last_marked,
                   int tpart_idx) override;
  void finalize(bool after_reading) override;
  bool read_marker(int code, int num_bytes, const uint8_t* bytes,
                   int tpart_idx) override;
  void copy_transformed(rvu_params* source, int skip_components,
                        int discard_levels, bool transpose, bool vflip,
                        bool hflip) override;
};

}  // namespace rvu_core
