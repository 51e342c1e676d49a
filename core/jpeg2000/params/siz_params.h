// Image size and capability parameters: cluster "SIZ", the canvas, tiling,
// components and their sample formats, the profile and Part-2 extensions, and
// what the CAP and CBD marker segments carry.  The first cluster of every
// parameter set; a single object (no tile, component or instance diversity).
#pragma once

#include "core/jpeg2000/params/rvu_params.h"

namespace rvu_core {

class siz_params : public rvu_params {
 public:
  siz_params();

  bool check_marker(int code, int num_bytes, const uint8_t* bytes,
                    int& c_idx) override;
  int write_marker(rvu_output* out, rvu_params* last_marked,
                   int tpart_idx) override;
  bool read_marker(int code, int num_bytes, const uint8_t* bytes,
                   int tpart_idx) override;
  void finalize(bool after_reading) override;
  void copy_transformed(rvu_params* source, int skip_components,
                        int discard_levels, bool transpose, bool vflip,
                        bool hflip) override;

 private:
  void read_siz(const uint8_t* bp, const uint8_t* end);
  void read_cbd(const uint8_t* bp, const uint8_t* end);
  void read_cap(const uint8_t* bp, const uint8_t* end);
  [[noreturn]] void fail_with_dump(const char* text);
  void finalize_geometry();
  void finalize_for_generation();
  int detect_part2_features(int& profile);
  void set_profile_progression(int profile, int levels);
  void set_profile_defaults(int profile, int size_class, int across, int down,
                            int comps, int width, int height,
                            const int tiles[2]);
  void shift_negative_canvas(int size[2], int origin[2], const int tiles[2],
                             int tile_origin[2], int comps);
  void finalize_profile();
};

}  // namespace rvu_core
