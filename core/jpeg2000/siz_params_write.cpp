// Writing the SIZ, CBD and CAP marker segments.
#include <cstdint>

#include "core/jpeg2000/rv_param_util.h"
#include "core/jpeg2000/rvu_markers.h"
#include "core/jpeg2000/rvu_output.h"
#include "core/jpeg2000/siz_params.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Checks the image, tile and component parameters and turns them into marker segments in the main
// header. The writer first works out the total length, and with a null output it returns just
// that, so a caller can size the header before writing it. With a real output it goes on to check
// the canvas, derive the capability word and emit the segments in order. Bad or missing values end
// in an error, not in a shortened segment.
[[noreturn]] void error_with_value(const char* a, int v, const char* b) {
  {
    // The inner block ends the life of e, and so completes its message, before rv_error_ended() is
    // reached.
    rvu_error e(RVU_CORE_ERROR);
    e << a << v << b;
  }
  rv_error_ended();
}

}  // namespace

int siz_params::write_marker(rvu_output* out, rvu_params*, int tpart_idx) {
  // These segments belong to the main header, so later tile-parts contribute no bytes.
  if (tpart_idx != 0) return 0;
  int profile, size[2], origin[2], tiles[2], tile_origin[2], comps, ext;
  bool cap;
  bool ok = get_int("Sprofile", 0, 0, profile) &&
            get_bool("Scap", 0, 0, cap) &&
            get_int("Sextensions", 0, 0, ext) &&
            get_int("Scomponents", 0, 0, comps);
  // Index 0 is vertical and index 1 horizontal. The loop stops at the first missing attribute.
  for (int d = 0; d < 2 && ok; d++)
    ok = get_int("Ssize", 0, d, size[d]) && get_int("Sorigin", 0, d, origin[d]) &&
         get_int("Stiles", 0, d, tiles[d]) &&
         get_int("Stile_origin", 0, d, tile_origin[d]);
  if (!ok) rv_param_error("Unable to write SIZ marker segment yet!");
  if (comps < 1 || comps > 16384)
    rv_param_error(
        "Illegal number of image components! Must be in the range 1 to "
        "16384.");
  // Both attributes are optional; zero means that the matching segment is left out.
  int mcomps = 0, caps = 0;
  get_int("Mcomponents", 0, 0, mcomps);
  get_int("SCpart2_caps", 0, 0, caps);
  // Counts the 2-byte marker as well as the segment: 2 + 38 + 3 per component, so three components
  // take 49 bytes. The additions below must likewise match what is written, CBD being 2 + 4 +
  // mcomps and CAP 2 + 8.
  int total = 40 + 3 * comps;
  if (mcomps != 0) {
    if (mcomps < 1 || mcomps > 16384)
      rv_param_error(
          "Illegal number of MCT output components, `Mcomponents'! Must be "
          "in the range 0 to 16384.");
    total += mcomps + 6;
  }
  if (caps != 0) {
    // A negative value also has bits above the low 16 and is refused here.
    if (caps & ~0xFFFF)
      rv_param_error(
          "Illegal `SCpart2_caps' attribute value.  Attribute must be an "
          "unsigned 16-bit flags word.");
    total += 10;
  }
  // The canvas and per-component checks come later, so a sizing call does not report those errors.
  if (out == nullptr) return total;

  // The image origin must fall inside the first tile and before the image's end. With tile origin
  // 0 and tile size 256, origin 255 passes and 256 fails. The sum is taken in 64 bits so that
  // large tiles cannot overflow it.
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
    // The -1 entries are at 3, 6 and 10, which have branches of their own, so they are not read.
    static const int kRsiz[11] = {1, 2, 0, -1, 3, 4, -1, 5, 6, 7, -1};
    if (profile == 6) {
      int level = 1, multi = 1, rev = 0;
      get_int("Sbroadcast", 0, 0, level);
      get_int("Sbroadcast", 0, 1, multi);
      get_int("Sbroadcast", 0, 2, rev);
      // With the defaults of level 1, multi 1 and rev 0 this gives 0x0100 + 1 + 0x0100 = 0x0201.
      rsiz = 0x0100 + (level & 15) + (multi ? 0x0100 : 0) + (rev ? 0x0100 : 0);
    } else if (profile == 10) {
      int main_level = 0, sub_level = 0, rev = 0;
      get_int("Simf", 0, 0, main_level);
      get_int("Simf", 0, 1, sub_level);
      get_int("Simf", 0, 2, rev);
      // The size class is added on top of the two levels. A 3840 by 2160 image with main level 5
      // and sub-level 2 gives 0x25 + 0x0500 = 0x0525, or 0x0825 when rev is set.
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
  out->put_word16(38 + 3 * comps);
  out->put_word16(rsiz);
  // The marker wants horizontal before vertical, the reverse of the attribute order, hence index 1
  // first. The sub-sampling bytes below are swapped for the same reason.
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
      error_with_value("Illegal image sample bit-depth, ", prec,
                       ". Legal range is from 1 to 38 bits per sample.");
    if (fy < 1 || fy > 255 || fx < 1 || fx > 255) {
      {
        rvu_error e(RVU_CORE_ERROR);
        e << "Illegal component sub-sampling factors, {" << fy << "," << fx
          << "}. Legal range is from 1 to 255.";
      }
      rv_error_ended();
    }
    // The top bit holds the sign and the low seven the depth less one: signed 8-bit samples give
    // 0x87.
    out->put_byte(uint8_t((sgn ? 0x80 : 0) | (prec - 1)));
    out->put_byte(uint8_t(fx));
    out->put_byte(uint8_t(fy));
  }
  if (mcomps > 0) {
    out->put_word16(RVU_CBD);
    // The length covers itself and the count, two bytes each, plus one byte per output component.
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
        error_with_value("Illegal precision for MCT output component, ", prec,
                         ". Legal range is from 1 to 38 bits per sample.");
      out->put_byte(uint8_t((sgn ? 0x80 : 0) | (prec - 1)));
    }
  }
  if (caps != 0) {
    out->put_word16(RVU_CAP);
    out->put_word16(8);
    out->put_word32(uint32_t(0x40000000));
    out->put_word16(caps);
  }
  return total;
}

}  // namespace rvu_core
