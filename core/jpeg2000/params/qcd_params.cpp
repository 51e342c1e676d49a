// QCD/QCC and RGN parameters: registration and marker reading.
#include "core/jpeg2000/params/qcd_params.h"

#include <cmath>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_markers.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// The component named by a QCC or RGN segment.
bool component_of(rvu_params* p, int num_bytes, const uint8_t* bytes,
                  int& c_idx) {
  // Two bytes are asked for even when the index takes one, so bytes[1] is in range and at least
  // one byte follows a short index.
  if (num_bytes < 2) return false;
  // The two-byte form is big-endian: 0x01, 0x02 gives 258.
  c_idx = rv_comp_field_bytes(p) == 2 ? (bytes[0] << 8) | bytes[1] : bytes[0];
  return true;
}

}  // namespace

qcd_params::qcd_params() : rvu_params("QCD", true, true, false) {
  depend_on("COD");
  depend_on("ADS");
  add_attribute("Qguard", "Number of guard bits, 0 to 7; 1 by default.", "I");
  add_attribute("Qderived",
                "Step sizes derived from the LL band's step (scalar derived "
                "quantization); not with the reversible path; no by default.",
                "B");
  add_attribute("Qstep",
                "Base step from which the irreversible step sizes are "
                "derived; 1/256 by default.",
                "F");
  add_attribute("Qabs_steps",
                "Absolute step per subband, as a fraction of the subband's "
                "nominal range.",
                "F", RV_ATTR_REPEATS);
  add_attribute("Qabs_ranges",
                "Range bits per subband on the reversible path.", "I",
                RV_ATTR_REPEATS);
}

void qcd_params::quantize_step(float step, int& exponent, int& mantissa) {
  // Written as a negated test so that NaN is rejected too.
  if (!(step > 0.0f))
    rv_param_error("Absolute quantization step sizes must be strictly positive.");
  exponent = 0;
  double x = step;
  // Normalises x into [1, 2) so that step equals x * 2^-exponent: 0.3 becomes 1.2 with exponent 2,
  // and the mantissa below is then 410. Because step is positive, the loop ends.
  while (x < 1.0) {
    x *= 2.0;
    exponent++;
  }
  if (x >= 2.0) {  // steps of 2 and above (infinity too): the largest step
    exponent = 0;
    mantissa = 2047;
    return;
  }
  mantissa = static_cast<int>(std::floor((x - 1.0) * 2048.0 + 0.5));
  // Keep the mantissa inside its 11 bits.
  if (mantissa >= 2048) {
    // Rounding up to 2048 means a factor of 2, which is mantissa 0 with the exponent one lower.
    mantissa = 0;
    exponent--;
  }
  if (exponent >= 32) {
    // Steps too small for a 5-bit exponent are raised to the smallest one, 2^-31.
    exponent = 31;
    mantissa = 0;
  }
  if (exponent < 0) {
    // Reached when the carry above starts from exponent 0, as with 1.9999; the largest step is
    // used.
    exponent = 0;
    mantissa = 2047;
  }
}

bool qcd_params::check_marker(int code, int num_bytes, const uint8_t* bytes,
                              int& c_idx) {
  c_idx = -1;
  if (code == RVU_QCD) return true;
  if (code != RVU_QCC) return false;
  return component_of(this, num_bytes, bytes, c_idx);
}

bool qcd_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int tpart_idx) {
  if (tpart_idx != 0 || num_bytes < 0) return false;
  const int comp = get_comp(), tile = get_tile();
  // The object without a component takes QCD, and one tied to a component takes QCC.
  if (comp < 0 ? code != RVU_QCD : code != RVU_QCC) return false;
  const uint8_t* bp = bytes;
  const uint8_t* end = bytes + num_bytes;
  try {
    // A QCC segment starts with the component index, which must be consumed before the style byte;
    // a segment for another component is refused before anything is stored.
    if (comp >= 0 &&
        int(rv_read_big(rv_comp_field_bytes(this), end, bp)) != comp)
      return false;
    if (tile >= 0 && rv_siz_profile(this, 2) == 0) {
      rvu_warning w(RVU_CORE_WARNING);
      w << "Profile violation detected (code-stream is technically "
           "illegal).  QCD/QCC marker segments may only appear in the main "
           "header of a Profile-0 code-stream.  You should set \"Sprofile\" "
           "to 1 or 2.  Problem detected in tile "
        << tile << ".";
    }
    // The top three bits are the guard count and the low five the kind: 0x42 means 2 guard bits,
    // kind 2.
    const int style = int(rv_read_big(1, end, bp));
    set_int("Qguard", 0, 0, style >> 5);
    const int kind = style & 31;
    if (kind == 1 || kind == 2) {
      set_bool("Qderived", 0, 0, kind == 1);
      int n = 0;
      // An odd last byte is not read here and is reported as left over.
      for (; end - bp >= 2; n++) {
        const int entry = int(rv_read_big(2, end, bp));
        // The inverse of quantize_step: entry 0x119A has exponent 2 and mantissa 410, giving about
        // 0.30005.
        const double step =
            std::ldexp(1.0 + (entry & 0x7FF) / 2048.0, -(entry >> 11));
        set_float("Qabs_steps", n, 0, step);
      }
      // Throwing a byte pointer joins the path for a segment that ran out, so an empty list is
      // reported as too small.
      if (n == 0) throw static_cast<const unsigned char*>(bp);
    } else if (kind == 0) {
      int n = 0;
      // The range sits in the upper five bits, so 0x48 gives 9.
      for (; bp < end; n++)
        set_int("Qabs_ranges", n, 0, int(rv_read_big(1, end, bp)) >> 3);
      if (n == 0) throw static_cast<const unsigned char*>(bp);
    } else {
      rv_param_error("Undefined style byte found in QCD/QCC marker segment!");
    }
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed QCD/QCC marker segment encountered. Marker segment is too "
        "small.");
  }
  if (bp != end) rv_segment_left_over("QCD/QCC", end - bp);
  return true;
}

rgn_params::rgn_params() : rvu_params("RGN", true, true, false, true) {
  add_attribute("Rshift",
                "Region-of-interest up-shift of the tile-component's samples; "
                "0 to 255; 0 by default.",
                "I");
  add_attribute("Rlevels",
                "Highest-frequency levels through which region geometry is "
                "propagated (encoder side); 4 by default.",
                "I");
  add_attribute("Rweight",
                "Rate-allocation weight of region code-blocks (encoder side); "
                "1 by default.",
                "F");
}

bool rgn_params::check_marker(int code, int num_bytes, const uint8_t* bytes,
                              int& c_idx) {
  // component_of leaves c_idx untouched for a short segment, so -1 is set first.
  c_idx = -1;
  if (code != RVU_RGN) return false;
  return component_of(this, num_bytes, bytes, c_idx);
}

bool rgn_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int tpart_idx) {
  if (tpart_idx != 0 || code != RVU_RGN || get_comp() < 0 || num_bytes < 0)
    return false;
  const uint8_t* bp = bytes;
  const uint8_t* end = bytes + num_bytes;
  try {
    if (int(rv_read_big(rv_comp_field_bytes(this), end, bp)) != get_comp())
      return false;
    if (rv_read_big(1, end, bp) != 0)
      rv_param_error("Encountered non-Part1 RGN marker segment!");
    // The shift is one byte, which gives the range 0 to 255. Rlevels and Rweight are not read from
    // the segment.
    set_int("Rshift", 0, 0, int(rv_read_big(1, end, bp)));
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed RGN marker segment encountered. Marker segment is too "
        "small.");
  }
  if (bp != end) rv_segment_left_over("RGN", end - bp);
  return true;
}

}  // namespace rvu_core
