// Coding-style parameters: cluster "COD", the COD and COC marker segments.
// One object per (tile, component); tile -1 is the main header, component -1
// all components (a COD), a component object is a COC.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpeg2000/params/rvu_params.h"

namespace rvu_core {

// Code-block style flags ("Cmodes").
enum {
  Cmodes_BYPASS = 1,
  Cmodes_RESET = 2,
  Cmodes_RESTART = 4,
  Cmodes_CAUSAL = 8,
  Cmodes_ERTERM = 16,
  Cmodes_SEGMARK = 32,
  Cmodes_BYPASS_E1 = 64,
  Cmodes_BYPASS_E2 = 128
};

// Kernel identifiers ("Ckernels").
enum { Ckernels_W9X7 = 0, Ckernels_W5X3 = 1, Ckernels_ATK = -1 };

class cod_params : public rvu_params {
 public:
  cod_params();
  rvu_params* create_like() override { return new cod_params; }
  bool check_marker(int code, int num_bytes, const uint8_t* bytes,
                    int& c_idx) override;
  int write_marker(rvu_output* out, rvu_params* last_marked,
                   int tpart_idx) override;
  bool read_marker(int code, int num_bytes, const uint8_t* bytes,
                   int tpart_idx) override;
  int parse_field(const char* text, const char* name, int field_idx,
                  int& value) override;
  void print_field(rvu_message& out, const char* name, int field_idx,
                   int value) override;
  void finalize(bool after_reading) override;
  void copy_transformed(rvu_params* source, int skip_components,
                        int discard_levels, bool transpose, bool vflip,
                        bool hflip) override;

  // Text form of a decomposition structure word ("B(-:-:-)" for 3); at most
  // 21 characters and the terminator.
  static void textualize_decomp(char* buf, int word);
  // Parses the text form; returns the characters consumed including ")",
  // 0 (and value 0) on a syntax error.
  static int parse_decomp(const char* text, int& value);
  // Whether a word may be the last (repeated) record of "Cdecomp".
  static bool is_valid_terminal_decomp(int word);
  // Subband descriptors of one level's word (bits 0-1 horizontal splits,
  // 2-7 horizontal band index, 8-9 vertical splits, 10-15 vertical band
  // index), the low band first; returns the count (at most 49).
  static int expand_decomp_bands(int word, uint16_t* descriptors);
  // The word of the same structure with rows and columns exchanged: HL and
  // LH bands swap places and every split changes direction.
  static int transpose_decomp(int word);

 private:
  void rebuild_decomp(int cads, int cdfs);
  void check_dfs_ads(int cads, int cdfs);
  void finalize_kernels(bool after_reading);

  // Generation side (finalize without the after-reading flag).
  // Defaults of the layer, marker, alignment and level attributes, and the
  // DFS/ADS indices of an object with decomposition records of its own.
  void set_generation_defaults(int profile);
  int find_dfs_index(const std::vector<int>& decomp);
  int find_ads_index(const std::vector<int>& decomp);
  // Objects that must exist to carry the DFS or ADS index.
  void make_index_carriers(int cads, int cdfs);
  // Transform flags, code-block, order and precinct defaults.
  void finish_generation(int profile);
  int recompute_mct();
  bool default_ycc();
  bool component_reversible(int comp, bool& reversible);
  // The cinema, broadcast and IMF rules.
  void check_profile(int profile);
};

}  // namespace rvu_core
