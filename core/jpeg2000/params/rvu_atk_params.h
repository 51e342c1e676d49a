// Arbitrary transform kernel parameters ("ATK"): a Part-2 wavelet kernel as
// lifting steps, one kernel per instance (2 to 255).
#pragma once

#include <cstdint>

#include "core/jpeg2000/params/rvu_params.h"

namespace rvu_core {

class atk_params : public rvu_params {
 public:
  atk_params();
  rvu_params* create_like() override { return new atk_params; }
  void copy_transformed(rvu_params* source, int skip_components,
                        int discard_levels, bool transpose, bool vflip,
                        bool hflip) override;
  int write_marker(rvu_output* out, rvu_params* last_marked,
                   int tpart_idx) override;
  bool check_marker(int code, int num_bytes, const uint8_t* bytes,
                    int& c_idx) override;
  bool read_marker(int code, int num_bytes, const uint8_t* bytes,
                   int tpart_idx) override;
  void finalize(bool after_reading) override;

  // DC gain of the low-pass analysis filter of lifting steps whose
  // coefficients sum to step_sums[0 .. num_steps - 1].
  static double dc_gain(int num_steps, const double* step_sums);
};

}  // namespace rvu_core
