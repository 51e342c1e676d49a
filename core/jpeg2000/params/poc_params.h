// Progression ("POC"), registration ("CRG"), arbitrary decomposition
// ("ADS"), downsampling factor ("DFS") and organisation ("ORG") parameters.
#pragma once

#include <cstdint>

#include "core/jpeg2000/params/rvu_params.h"

namespace rvu_core {

// Declares five parameter clusters that override parts of the rvu_params interface; their values
// live in attributes kept by that base, as none of them adds a data member. On input, check_marker
// identifies a segment and read_marker stores its fields. On output, finalize(false) derives or
// checks attributes first, then write_marker returns the segment's size and emits bytes only if
// given an output. copy_transformed carries values into a rewritten stream.
class poc_params : public rvu_params {
 public:
  poc_params();
  rvu_params* create_like() override { return new poc_params; }
  bool check_marker(int code, int num_bytes, const uint8_t* bytes,
                    int& c_idx) override;
  int write_marker(rvu_output* out, rvu_params* last_marked,
                   int tpart_idx) override;
  bool read_marker(int code, int num_bytes, const uint8_t* bytes,
                   int tpart_idx) override;
  void copy_transformed(rvu_params* source, int skip_components,
                        int discard_levels, bool transpose, bool vflip,
                        bool hflip) override;
};

// Reading and writing act only for tile-part 0. copy_transformed leaves the offsets out when the
// image is flipped, and divides them when the image shrinks.
class crg_params : public rvu_params {
 public:
  crg_params();
  rvu_params* create_like() override { return new crg_params; }
  bool check_marker(int code, int num_bytes, const uint8_t* bytes,
                    int& c_idx) override;
  int write_marker(rvu_output* out, rvu_params* last_marked,
                   int tpart_idx) override;
  bool read_marker(int code, int num_bytes, const uint8_t* bytes,
                   int tpart_idx) override;
  void copy_transformed(rvu_params* source, int skip_components,
                        int discard_levels, bool transpose, bool vflip,
                        bool hflip) override;
};

// Holds a decomposition in two forms: Ddecomp words, and the DOads and DSads lists that the
// segment carries. finalize(false) rebuilds the lists from the words.
class ads_params : public rvu_params {
 public:
  ads_params();
  rvu_params* create_like() override { return new ads_params; }
  bool check_marker(int code, int num_bytes, const uint8_t* bytes,
                    int& c_idx) override;
  int write_marker(rvu_output* out, rvu_params* last_marked,
                   int tpart_idx) override;
  void finalize(bool after_reading) override;
  bool read_marker(int code, int num_bytes, const uint8_t* bytes,
                   int tpart_idx) override;
  void print_field(rvu_message& out, const char* name, int field_idx,
                   int value) override;
};

// Main-header only: objects that belong to a tile neither read nor write the segment.
class dfs_params : public rvu_params {
 public:
  dfs_params();
  rvu_params* create_like() override { return new dfs_params; }
  bool check_marker(int code, int num_bytes, const uint8_t* bytes,
                    int& c_idx) override;
  int write_marker(rvu_output* out, rvu_params* last_marked,
                   int tpart_idx) override;
  void finalize(bool after_reading) override;
  bool read_marker(int code, int num_bytes, const uint8_t* bytes,
                   int tpart_idx) override;
};

// These choices reach a rewritten stream only in part: copy_transformed leaves out ORGgen_tlm and
// ORGtpart_interrupts.
class org_params : public rvu_params {
 public:
  org_params();
  rvu_params* create_like() override { return new org_params; }
  void copy_transformed(rvu_params* source, int skip_components,
                        int discard_levels, bool transpose, bool vflip,
                        bool hflip) override;
  bool check_marker(int, int, const uint8_t*, int& c_idx) override {
    c_idx = -1;
    return false;
  }
};

}  // namespace rvu_core
