// Copying the image size of one code-stream into the parameters of a
// rewritten one: skipped leading components, discarded resolution levels,
// transposition and flips of the canvas.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/siz_params.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Same bit that detect_part2_features sets when a Cdecomp split code differs from 3, so a set bit
// here means that a discarded level may not halve both directions.
constexpr int kExtDecomp = 32;  // "Sextensions" DECOMP flag

// Trailing zero bits shared by the values (31 when all are 0).
int shared_trailing_zeros(const int64_t* v, int n) {
  // OR-ing the values leaves the lowest set bit of the whole group, so one scan gives the minimum.
  // For 12, 8 and 0 the OR is 12 and the result is 2. Negative values work too, because two's
  // complement keeps their trailing zeros.
  uint64_t bits = 0;
  for (int i = 0; i < n; i++) bits |= static_cast<uint64_t>(v[i]);
  int z = 0;
  while (z < 31 && ((bits >> z) & 1) == 0) z++;
  return z;
}

void missing_canvas() {
  rv_param_error(
      "Unable to copy SIZ parameters, unless all canvas coordinates are "
      "available.  Try using `siz_params::finalize' before attempting the "
      "copy.");
}

}  // namespace

// Writes into this object and only reads from source, in a fixed order: fetch and transpose the
// canvas, shift out the discarded levels, flip, range-check, then store. Whatever part of the
// reduction the canvas cannot absorb exactly goes into the component sub-sampling factors at the
// end.
void siz_params::copy_transformed(rvu_params* source, int skip, int discard,
                                  bool transpose, bool vflip, bool hflip) {
  if (source == nullptr) return;
  skip = std::max(skip, 0);
  discard = std::max(discard, 0);
  const int a = transpose ? 1 : 0;  // source field of target field 0
  const int b = 1 - a;

  // Geometry per target direction (index 0 vertical, 1 horizontal):
  // canvas extent, image origin, tile size, tile origin.
  int profile = 0, ext = 0;
  bool cap = false;
  int64_t size[2], origin[2], tiles[2], tile_origin[2];
  {
    int v[4][2];
    const char* names[4] = {"Ssize", "Sorigin", "Stiles", "Stile_origin"};
    // The chain stops at the first attribute that cannot be read, so v is completely filled only
    // when ok is still true.
    bool ok = source->get_int("Sprofile", 0, 0, profile) &&
              source->get_bool("Scap", 0, 0, cap) &&
              source->get_int("Sextensions", 0, 0, ext);
    for (int k = 0; k < 4 && ok; k++)
      ok = source->get_int(names[k], 0, 0, v[k][0]) &&
           source->get_int(names[k], 0, 1, v[k][1]);
    if (!ok) missing_canvas();
    // With transpose, a is 1 and b is 0, so the vertical target values come from source field 1
    // and the horizontal ones from field 0.
    for (int d = 0; d < 2; d++) {
      const int f = d == 0 ? a : b;
      size[d] = v[0][f];
      origin[d] = v[1][f];
      tiles[d] = v[2][f];
      tile_origin[d] = v[3][f];
    }
  }

  // Must come before the variant attributes are copied: a flipped BROADCAST or IMF source becomes
  // profile 3, so its Sbroadcast or Simf stays behind. Generation rejects either attribute under
  // another profile.
  if (vflip || hflip) profile = 3;  // flipped geometry needs Part-2 rules
  set_int("Sprofile", 0, 0, profile);
  set_bool("Scap", 0, 0, cap);
  set_int("Sextensions", 0, 0, ext);
  if (profile == 6) {
    const int dflt[3] = {1, 1, 0};
    for (int f = 0; f < 3; f++) {
      int v = dflt[f];
      source->get_int("Sbroadcast", 0, f, v);
      set_int("Sbroadcast", 0, f, v);
    }
  } else if (profile == 10) {
    for (int f = 0; f < 3; f++) {
      int v = 0;
      if (source->get_int("Simf", 0, f, v)) set_int("Simf", 0, f, v);
    }
  }
  int v = 0;
  if (source->get_int("SCpart2_caps", 0, 0, v)) set_int("SCpart2_caps", 0, 0, v);
  if (source->get_int("Mcomponents", 0, 0, v)) set_int("Mcomponents", 0, 0, v);

  int src_comps = 0;
  if (!source->get_int("Scomponents", 0, 0, src_comps)) missing_canvas();
  if (src_comps <= skip)
    rv_param_error(
        "Attempting to discard all of the components from an existing "
        "code-stream!");
  const int comps = src_comps - skip;
  set_int("Scomponents", 0, 0, comps);

  // Splits each remaining component undergoes in the discarded levels, in
  // target directions.
  std::vector<int> own(2 * static_cast<size_t>(comps), discard);
  // reduce is the shift applied to the canvas, shared by all components, while own holds the
  // splits of each component separately.
  int64_t reduce[2] = {discard, discard};
  if (ext & kExtDecomp) {
    rvu_params* cod = source->find_cluster("COD");
    // Starts at the maximum so that the minimum over the remaining components replaces it; at
    // least one component is left at this point.
    reduce[0] = reduce[1] = std::numeric_limits<int>::max();
    for (int c = 0; c < comps; c++) {
      int splits[2] = {0, 0};  // source vertical, horizontal
      rvu_params* obj = cod ? cod->locate(-1, c + skip, 0, true) : nullptr;
      for (int r = 0; r < discard; r++) {
        // Bit 0 of a split code counts a horizontal split and bit 1 a vertical one. The default 3
        // splits both ways, which matches the plain case without the extension.
        int w = 3;
        if (obj != nullptr) obj->get_int("Cdecomp", r, 0, w);
        splits[1] += w & 1;
        splits[0] += (w >> 1) & 1;
      }
      own[2 * c] = splits[a];
      own[2 * c + 1] = splits[b];
      for (int d = 0; d < 2; d++)
        reduce[d] = std::min<int64_t>(reduce[d], own[2 * c + d]);
    }
  }
  for (int d = 0; d < 2; d++) {
    const int64_t coords[4] = {tile_origin[d], tiles[d], origin[d], size[d]};
    // Limits the shift to what divides all four coordinates exactly, so no rounding occurs. With
    // discard 3, zero origins, tile size 1024 and image size 1084 (4 x 271), the shift is 2 and
    // the size becomes 271; the third halving ends up in Ssampling.
    reduce[d] = std::min<int64_t>(reduce[d], shared_trailing_zeros(coords, 4));
    size[d] >>= reduce[d];
    origin[d] >>= reduce[d];
    tiles[d] >>= reduce[d];
    tile_origin[d] >>= reduce[d];
  }

  // Flips mirror the canvas about coordinate 1/2; the tile grid then starts
  // at or before the new image origin.
  const bool flip[2] = {vflip, hflip};
  for (int d = 0; d < 2; d++) {
    if (!flip[d]) continue;
    // Saved first because origin is overwritten on the next line. An extent from 0 to 100 becomes
    // one from -99 to 1, so negative coordinates are normal here.
    const int64_t new_size = 1 - origin[d];
    origin[d] = 1 - size[d];
    size[d] = new_size;
    tile_origin[d] = 1 - tile_origin[d];
    // Moves the tile origin back by whole tiles, rounding up, which keeps the grid phase. With
    // origin -99, tile size 64 and tile origin 1, the distance 100 needs 2 tiles and gives -127.
    // The test on tiles also prevents a division by zero.
    if (tile_origin[d] > origin[d] && tiles[d] > 0)
      tile_origin[d] -=
          (tile_origin[d] - origin[d] + tiles[d] - 1) / tiles[d] * tiles[d];
  }
  // The arithmetic above is 64-bit, so this test must precede the narrowing casts to int below.
  for (int d = 0; d < 2; d++)
    for (int64_t c : {size[d], origin[d], tiles[d], tile_origin[d]})
      if (c < std::numeric_limits<int>::min() ||
          c > std::numeric_limits<int>::max())
        rv_param_error(
            "Cannot flip the canvas of this code-stream: the tile origin "
            "moves outside the range of canvas coordinates.");
  for (int d = 0; d < 2; d++) {
    set_int("Ssize", 0, d, int(size[d]));
    set_int("Sorigin", 0, d, int(origin[d]));
    set_int("Stiles", 0, d, int(tiles[d]));
    set_int("Stile_origin", 0, d, int(tile_origin[d]));
  }

  for (int c = 0; c < comps; c++) {
    const int sc = c + skip;
    bool sgn = false;
    if (source->get_int("Sprecision", sc, 0, v)) set_int("Sprecision", c, 0, v);
    if (source->get_bool("Ssigned", sc, 0, sgn)) set_bool("Ssigned", c, 0, sgn);
    int sub[2];
    if (!source->get_int("Ssampling", sc, a, sub[0]) ||
        !source->get_int("Ssampling", sc, b, sub[1]))
      continue;
    for (int d = 0; d < 2; d++) {
      // Never negative, since reduce is at most the split count of each component. It is the
      // number of halvings the canvas shift did not cover.
      const int64_t shift = own[2 * c + d] - reduce[d];
      // Shifts of 31 or more are replaced by a huge value, which avoids overflow and still fails
      // the limit. A factor of 2 with shift 3 gives 16, while 128 with shift 1 gives 256 and is
      // refused.
      const int64_t f = shift >= 31 ? INT64_MAX : int64_t(sub[d]) << shift;
      if (f > 255)
        rv_param_error(
            "Cannot apply requested resolution reduction without creating a "
            "SIZ marker segment with illegal component sub-sampling factors.  "
            "For the current code-stream, sub-sampling factors would be "
            "required which exceed the legal range of 1 to 255.");
      set_int("Ssampling", c, d, int(f));
    }
  }

  int outputs = 0;
  get_int("Mcomponents", 0, 0, outputs);
  // Output components keep their index, as skip applies to codestream components only. Copying
  // ends at the first index for which the source has neither attribute.
  for (int m = 0; m < outputs; m++) {
    bool sgn = false;
    const bool has_prec = source->get_int("Mprecision", m, 0, v, false, false);
    const bool has_sign = source->get_bool("Msigned", m, 0, sgn, false, false);
    if (!has_prec && !has_sign) break;
    if (has_prec) set_int("Mprecision", m, 0, v);
    if (has_sign) set_bool("Msigned", m, 0, sgn);
  }
}

}  // namespace rvu_core
