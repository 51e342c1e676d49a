// Sample conversion between the line forms of the region decompressor:
// palette indices and lookups, gathering the tile lines of a bank into one
// channel line, and writing channel lines to caller byte buffers.
//
// Line forms: 1 16-bit fixed point (13 fractional bits, -4096..4095 for
// [-0.5, 0.5)), 2 16-bit integers and 8 32-bit integers (reversible samples
// of bit depth B, centred on 0), 4 32-bit floats ([-0.5, 0.5)).
#pragma once

#include <cstdint>

namespace rvu_supp {

enum : int {
  RVU_LINE_FIXED16 = 1,
  RVU_LINE_INT16 = 2,
  RVU_LINE_FLOAT = 4,
  RVU_LINE_INT32 = 8
};

// One tile's line of a component within a bank.
struct rvu_tile_line {
  const void* buf = nullptr;
  int width = 0;
  int form = RVU_LINE_INT32;
};

// Palette indices (0..2^bits - 1, clipped) of one tile line, stored at
// `indices + offset`.
void make_palette_indices(const rvu_tile_line& line, int32_t* indices, int bit_depth,
                          bool is_signed, int bits, int offset);

// Plain palette lookup: out[k] = table[indices[first + k]] for k < count,
// where positions before 0 repeat index 0 and positions past `avail`
// repeat the last one.
void lookup_palette(const int32_t* indices, int avail, int first, const int16_t* table,
                    int16_t* out, int count);

// Gathering: the tiles' lines (in order) form one line; output k takes
// sample `start + k` of it, positions before the first sample repeating
// the first and positions past the end repeating the last.  B is the
// precision of integer forms.
void gather_fixed16(const rvu_tile_line* tiles, int num_tiles, int bit_depth, int start,
                    int16_t* out, int count);
void gather_int32(const rvu_tile_line* tiles, int num_tiles, int bit_depth, int start,
                  int32_t* out, int count);
void gather_float(const rvu_tile_line* tiles, int num_tiles, int bit_depth, int start,
                  float* out, int count);

// Box-car averaging, one component row at a time: output k of a row sums
// the samples start + k bx .. start + k bx + bx - 1 of the tiles' line
// (converted and edge-repeated as by `gather_fixed16` or `gather_float`, or
// looked up in the palette) into acc[k]; `first` starts a block, setting
// the sums instead of adding to them.  The finish routines end a block of
// 2^log2_samples samples: the sum rounded down to 13 fractional bits
// ((sum + 2^(log2 - 1)) >> log2), or the mean.
void gather_boxcar_fixed16(const rvu_tile_line* tiles, int num_tiles, int bit_depth, int start,
                           int bx, int64_t* acc, int count, bool first);
void gather_boxcar_float(const rvu_tile_line* tiles, int num_tiles, int bit_depth, int start,
                         int bx, double* acc, int count, bool first);
void lookup_palette_boxcar(const int32_t* indices, int avail, int first_pos,
                           const int16_t* table, int bx, int64_t* acc, int count, bool first);
void finish_boxcar_fixed16(const int64_t* acc, int log2_samples, int16_t* out, int count);
void finish_boxcar_float(const double* acc, int log2_samples, float* out, int count);

// Writes `count` samples of a channel line, starting at `offset`, as
// unsigned values of precision P (1..8) to `buf`, advancing by `gap`.
void transfer_fixed16_to_bytes(const int16_t* line, int bit_depth, int offset, int count,
                               uint8_t* buf, int precision, int gap);
void transfer_int32_to_bytes(const int32_t* line, int bit_depth, int offset, int count,
                             uint8_t* buf, int precision, int gap);
void transfer_float_to_bytes(const float* line, int bit_depth, int offset, int count,
                             uint8_t* buf, int precision, int gap);

// Sets `count` samples of a line to 0.
void clear_line(void* line, int count, bool is_32bit);

}  // namespace rvu_supp
