// Writing the SIZ, CBD and CAP marker segments.
#include <cstdint>
#include <climits>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/common/rvu_output.h"
#include "core/jpeg2000/params/siz_params.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Shared exit for canvas values that cannot be expressed as positive 32-bit marker fields. It does
// not return, so callers go on to use a value right after checking it.
[[noreturn]] void range_error() {
  rv_param_error(
      "Error attempting to convert geometrically transformed canvas "
      "coordinates to legal marker ranges.  Try using a smaller precinct "
      "size (you can use the transcoding utility to achieve this at the same "
      "time as geometric transformations.");
}

}  // namespace

// A flipping copy can leave the tile origin negative.  The canvas is then
// moved right (down) by a multiple of every tile size and of every precinct
// size at every resolution of every tile-component, so that the partitions
// keep their relation to the image.
void siz_params::shift_negative_canvas(int size[2], int origin[2],
                                       const int tiles[2],
                                       int tile_origin[2], int comps) {
  // Index 0 is vertical and index 1 horizontal. The arithmetic is done in 64 bits so that sums and
  // multiples can be compared with INT32_MAX before they are narrowed.
  int64_t align[2];
  int64_t first[2];
  int64_t across[2];
  for (int d = 0; d < 2; d++) {
    align[d] = tiles[d];
    first[d] = tile_origin[d];
    // When the first tile already reaches the far edge of the image, no second tile starts in this
    // direction. The tile size then puts no constraint on the shift, and a negative tile origin
    // can be pulled up to the image origin.
    if (int64_t(tile_origin[d]) + tiles[d] >= size[d]) {
      align[d] = 1;
      first[d] = origin[d];
      if (tile_origin[d] < 0) tile_origin[d] = origin[d];
    }
    // Tiles needed in this direction, rounded up: size 100, first tile at -20 and tile size 50
    // give (100 + 20 + 49) / 50 = 3. A tile size that is not positive gives 0 instead of a
    // division by zero.
    across[d] = tiles[d] > 0 ? (int64_t(size[d]) - first[d] + tiles[d] - 1) /
                                   tiles[d]
                             : 0;
  }
  rvu_params* cod = find_cluster("COD");
  if (cod == nullptr)
    rv_param_error(
        "Attempting to write geometrically transformed SIZ marker "
        "information without attaching and finalizing all tile-component "
        "COD marker information.  This is essential to establish canvas "
        "coordinate equivalence relationships.");
  int64_t num_tiles = across[0] * across[1];
  if (num_tiles > cod->get_num_tiles()) num_tiles = cod->get_num_tiles();
  // Starting at -1 makes the body run at least once per component, even when the tile count is 0.
  for (int64_t t = -1; t < num_tiles; t++)
    for (int c = 0; c < comps; c++) {
      rvu_params* obj = cod->locate(int(t), c, 0);
      int levels = 0;
      bool use_precincts = false;
      if (obj == nullptr || !obj->get_int("Clevels", 0, 0, levels) ||
          !obj->get_bool("Cuse_precincts", 0, 0, use_precincts))
        rv_param_error(
            "Attempting to write geometrically transformed SIZ marker "
            "information without attaching and finalizing all tile-component "
            "COD marker information.  This is essential to establish canvas "
            "coordinate equivalence relationships.");
      for (int d = 0; d < 2; d++) {
        int sampling = 1;
        get_int("Ssampling", c, d, sampling);
        for (int n = levels; n >= 0; n--) {
          // 15 is the exponent of the largest JPEG 2000 precinct, 2^15, which applies when no
          // precinct sizes are given. Explicit sizes have to be exact powers of two.
          int exponent = 15;
          if (use_precincts) {
            int ext = 0;
            if (!obj->get_int("Cprecincts", levels - n, d, ext) ||
                (exponent = rv_exact_log2(ext)) < 0)
              range_error();
          }
          // In 64 bits: the value must be a positive 32-bit int.
          if (sampling < 1 || n + exponent > 62) range_error();
          // Precinct size projected onto the canvas: sampling 2, n = 3 and exponent 7 give 2 << 10
          // = 2048.
          const int64_t v = int64_t(sampling) << (n + exponent);
          if (v > INT32_MAX) range_error();
          // The common multiple keeps every partition seen so far aligned: a tile size of 1000 and
          // a precinct of 2048 give 256000. It can grow quickly, so it is checked after each step.
          align[d] = rv_lcm(align[d], v);
          if (align[d] > INT32_MAX) range_error();
        }
      }
    }
  for (int d = 0; d < 2; d++) {
    if (tile_origin[d] >= 0) continue;
    // The smallest multiple of the alignment that brings the tile origin to zero or above: origin
    // -300 with alignment 256 gives 2 * 256 = 512, and the origin becomes 212.
    const int64_t shift =
        ((-int64_t(tile_origin[d]) + align[d] - 1) / align[d]) * align[d];
    // All three coordinates move by the same amount, which leaves the image extent and its offset
    // within the tile unchanged.
    const int64_t s = size[d] + shift, o = origin[d] + shift,
                  to = tile_origin[d] + shift;
    if (s > INT32_MAX || o > INT32_MAX || to > INT32_MAX) range_error();
    size[d] = int(s);
    origin[d] = int(o);
    tile_origin[d] = int(to);
  }
}

// Returns the byte count of the SIZ segment plus the optional CBD and CAP segments, or 0 for any
// tile-part but the first. With a null `out` it stops after computing that size, before the
// canvas, profile and per-component checks, so a successful sizing call does not mean that writing
// will succeed.
int siz_params::write_marker(rvu_output* out, rvu_params*, int tpart_idx) {
  if (tpart_idx != 0) return 0;
  // These are local copies: the canvas shift below changes what is written, not the stored
  // attributes.
  int profile, size[2], origin[2], tiles[2], tile_origin[2], comps, ext;
  bool cap;
  bool ok = get_int("Sprofile", 0, 0, profile) &&
            get_bool("Scap", 0, 0, cap) &&
            get_int("Sextensions", 0, 0, ext) &&
            get_int("Scomponents", 0, 0, comps);
  for (int d = 0; d < 2 && ok; d++)
    ok = get_int("Ssize", 0, d, size[d]) && get_int("Sorigin", 0, d, origin[d]) &&
         get_int("Stiles", 0, d, tiles[d]) &&
         get_int("Stile_origin", 0, d, tile_origin[d]);
  if (!ok) rv_param_error("Unable to write SIZ marker segment yet!");
  if (comps < 1 || comps > 16384)
    rv_param_error(
        "Illegal number of image components! Must be in the range 1 to "
        "16384.");
  int mcomps = 0, caps = 0;
  get_int("Mcomponents", 0, 0, mcomps);
  get_int("SCpart2_caps", 0, 0, caps);
  // The 2-byte marker plus the segment length of 38 + 3 * comps written below; 3 components give
  // 49 bytes. This total has to change together with the fields put into `out`.
  int total = 40 + 3 * comps;
  if (mcomps != 0) {
    if (mcomps < 1 || mcomps > 16384)
      rv_param_error(
          "Illegal number of MCT output components, `Mcomponents'! Must be "
          "in the range 0 to 16384.");
    // Marker, length and count take two bytes each, followed by one byte per output component.
    total += mcomps + 6;
  }
  if (caps != 0) {
    if (caps & ~0xFFFF)
      rv_param_error(
          "Illegal `SCpart2_caps' attribute value.  Attribute must be an "
          "unsigned 16-bit flags word.");
    total += 10;
  }
  if (out == nullptr) return total;

  if (tile_origin[0] < 0 || tile_origin[1] < 0)
    shift_negative_canvas(size, origin, tiles, tile_origin, comps);

  // This runs after the shift, so it tests the coordinates actually written. A tile size of zero
  // or less also fails here, since no origin can then lie inside the first tile.
  for (int d = 0; d < 2; d++)
    if (tile_origin[d] < 0 || tile_origin[d] > origin[d] ||
        int64_t(origin[d]) >= int64_t(tile_origin[d]) + tiles[d] ||
        origin[d] >= size[d])
      rv_param_error(
          "Cannot write SIZ marker with illegal canvas coordinates.  The "
          "first tile is required to have a non-empty intersection with the "
          "image region on the canvas.");

  int rsiz = 0;
  if (profile == 3) {
    rsiz = 0x8000 | ext;
  } else {
    if (ext != 0 || profile < 0 || profile > 10)
      rv_param_error(
          "Illegal profile index.  \"Sprofile\" must be set in the range 0 "
          "to 9; 3 is required if Part 2 features are to be used.");
    // Indexed by profile. The -1 entries at 3, 6 and 10 are never written, because those profiles
    // take their own branches.
    static const int kRsiz[11] = {1, 2, 0, -1, 3, 4, -1, 5, 6, 7, -1};
    if (profile == 6) {
      int level = 1, multi = 1, rev = 0;
      get_int("Sbroadcast", 0, 0, level);
      get_int("Sbroadcast", 0, 1, multi);
      get_int("Sbroadcast", 0, 2, rev);
      // The flags are added, not OR'ed, because they share the same bit value: level 6 with both
      // flags set gives 0x0306.
      rsiz = 0x0100 + (level & 15) + (multi ? 0x0100 : 0) + (rev ? 0x0100 : 0);
    } else if (profile == 10) {
      int main_level = 0, sub_level = 0, rev = 0;
      get_int("Simf", 0, 0, main_level);
      get_int("Simf", 0, 1, sub_level);
      get_int("Simf", 0, 2, rev);
      // Sub-level goes in the second hex digit and main level in the lowest; the canvas size then
      // picks the base. Levels 6 and 3 at 3840 by 2160 give 0x0536, or 0x0836 when `rev` is set.
      rsiz = (sub_level << 4) + main_level;
      if (size[1] <= 2048 && size[0] <= 1556)
        rsiz += 0x0400;
      else if (size[1] > 4096 || size[0] > 3112)
        rsiz += 0x0600;
      else
        rsiz += 0x0500;
      if (rev) rsiz += 0x0300;
    } else {
      rsiz = kRsiz[profile];
    }
  }
  if (cap) rsiz |= 0x4000;

  out->put_word16(RVU_SIZ);
  // The length field counts itself but not the marker, hence 2 less than the SIZ part of `total`.
  out->put_word16(38 + 3 * comps);
  out->put_word16(rsiz);
  // The marker stores horizontal before vertical, the reverse of the array order.
  for (int v : {size[1], size[0], origin[1], origin[0], tiles[1], tiles[0],
                tile_origin[1], tile_origin[0]})
    out->put_word32(uint32_t(v));
  out->put_word16(comps);
  for (int c = 0; c < comps; c++) {
    bool sgn;
    int prec, fy, fx;
    if (!get_bool("Ssigned", c, 0, sgn) || !get_int("Sprecision", c, 0, prec) ||
        !get_int("Ssampling", c, 0, fy) || !get_int("Ssampling", c, 1, fx))
      rv_param_error(
          "Unable to write SIZ marker segment! Precision or sub-sampling "
          "information missing for at least one component.");
    if (prec < 1 || prec > 38)
      rv_param_error("Illegal image sample bit-depth, ", prec,
                       ". Legal range is from 1 to 38 bits per sample.");
    if (fy < 1 || fy > 255 || fx < 1 || fx > 255) {
      {
        // The inner scope destroys the error object, completing its message, before rv_error_ended
        // is called.
        rvu_error e(RVU_CORE_ERROR);
        e << "Illegal component sub-sampling factors, {" << fy << "," << fx
          << "}. Legal range is from 1 to 255.";
      }
      rv_error_ended();
    }
    // The top bit holds the sign and the low seven bits the depth minus one: signed 12-bit samples
    // give 0x8B.
    out->put_byte(uint8_t((sgn ? 0x80 : 0) | (prec - 1)));
    out->put_byte(uint8_t(fx));
    out->put_byte(uint8_t(fy));
  }
  if (mcomps > 0) {
    out->put_word16(RVU_CBD);
    out->put_word16(4 + mcomps);
    out->put_word16(mcomps);
    for (int c = 0; c < mcomps; c++) {
      bool sgn;
      int prec;
      if (!get_bool("Msigned", c, 0, sgn) || !get_int("Mprecision", c, 0, prec))
        rv_param_error(
            "Unable to write CBD marker segment! Precision or signed/unsigned "
            "information missing for at least one MCT output component.");
      if (prec < 1 || prec > 38)
        rv_param_error("Illegal precision for MCT output component, ", prec,
                         ". Legal range is from 1 to 38 bits per sample.");
      out->put_byte(uint8_t((sgn ? 0x80 : 0) | (prec - 1)));
    }
  }
  if (caps != 0) {
    out->put_word16(RVU_CAP);
    // Length of 8: the field itself, a 32-bit word and the 16-bit flags. The marker makes up the
    // 10 bytes counted in `total`.
    out->put_word16(8);
    out->put_word32(uint32_t(0x40000000));
    out->put_word16(caps);
  }
  return total;
}

}  // namespace rvu_core
