// Multi-component transform parameters: coefficient arrays ("MCT"),
// transform stages ("MCC") and the ordered list of stages ("MCO").
#pragma once

#include <cstdint>

#include "core/jpeg2000/params/rvu_params.h"

namespace rvu_core {

// Values of the first "Mstage_xforms" field.
enum { Mxform_DEP = 0, Mxform_MATRIX = 9, Mxform_DWT = 3, Mxform_MAT = 1000 };

class mct_params : public rvu_params {
 public:
  mct_params();
  rvu_params* create_like() override { return new mct_params; }
  void copy_transformed(rvu_params* source, int skip_components,
                        int discard_levels, bool transpose, bool vflip,
                        bool hflip) override;
  int write_marker(rvu_output* out, rvu_params* last_marked,
                   int tpart_idx) override;
  bool check_marker(int code, int num_bytes, const uint8_t* bytes,
                    int& c_idx) override;
  bool read_marker(int code, int num_bytes, const uint8_t* bytes,
                   int tpart_idx) override;
  void reset_state() override;
  void finalize(bool after_reading) override;

 private:
  // Per array kind (0 triangular, 1 matrix, 2 vector): the number of
  // further segments announced by the first segment of a series (-1 before
  // it) and the number of segments read.
  int announced[3];
  int segments_read[3];
};

class mcc_params : public rvu_params {
 public:
  mcc_params();
  rvu_params* create_like() override { return new mcc_params; }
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
};

class mco_params : public rvu_params {
 public:
  mco_params();
  rvu_params* create_like() override { return new mco_params; }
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
};

}  // namespace rvu_core
