// MCT parameters: coefficient arrays of the multi-component transform.
#include "core/jpeg2000/params/rvu_mct_params.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/common/rvu_output.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Attribute names per array kind, in the order of the segment's kind code.
const char* const kSizeName[3] = {"Mtriang_size", "Mmatrix_size",
                                  "Mvector_size"};
// Indexed by the same kind code as kSizeName, so entry k of both tables must name the same array.
// Kind 3 has no entry in either table, which is why the marker readers turn it away before they
// index.
const char* const kCoeffName[3] = {"Mtriang_coeffs", "Mmatrix_coeffs",
                                   "Mvector_coeffs"};
// Both element types the writer uses take four bytes, so the largest length field is 6 + 2 + 4 *
// 4092 = 16376, which fits its 16 bits. The reader does not depend on this limit.
constexpr int kMaxElements = 4092;  // per segment, as written

// Copies the bit pattern with memcpy, because reading a float through an integer pointer would
// break the aliasing rules.
uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

const char* const kTooSmall =
    "Malformed MCT marker segment encountered.  Marker segment is too small.";

}  // namespace

mct_params::mct_params() : rvu_params("MCT", true, false, true, false, true) {
  add_attribute("Mmatrix_size",
                "Number of matrix coefficients held by this instance.", "I");
  add_attribute("Mmatrix_coeffs", "Matrix coefficients, row by row.", "F",
                RV_ATTR_REPEATS);
  add_attribute("Mvector_size",
                "Number of offset-vector coefficients held by this instance.",
                "I");
  add_attribute("Mvector_coeffs",
                "Offset-vector coefficients; the last value repeats.", "F",
                RV_ATTR_REPEATS | RV_ATTR_EXTENDS);
  add_attribute("Mtriang_size",
                "Number of sub-triangular matrix coefficients held by this "
                "instance.",
                "I");
  add_attribute("Mtriang_coeffs",
                "Sub-triangular matrix coefficients, row by row below the "
                "diagonal.",
                "F", RV_ATTR_REPEATS);
  // The two counter arrays have no initialisers in the class, so they hold indeterminate values
  // until this call.
  reset_state();
}

void mct_params::reset_state() {
  for (int k = 0; k < 3; k++) {
    // With -1 here, a series that starts with a non-zero Zmct is out of range at once, and
    // finalize treats a kind that was not seen as complete.
    announced[k] = -1;
    segments_read[k] = 0;
  }
}

// Claims a segment by its Imct word: bytes 0 and 1 are Zmct, byte 3 is the instance index and byte
// 2 carries the array kind. Index 0 and kind 3 are refused, although c_idx then still receives the
// index.
bool mct_params::check_marker(int code, int num_bytes, const uint8_t* bytes,
                              int& c_idx) {
  c_idx = -1;
  if (code != RVU_MCT || num_bytes < 4) return false;
  const int idx = bytes[3];
  // Byte 2 is the high half of Imct, so its two low bits are the bits 8 and 9 that read_marker
  // takes from the whole word.
  const int kind = (bytes[2] >> 0) & 3;
  c_idx = idx;
  return idx != 0 && kind != 3;
}

// Appends one segment's coefficients to the array of its kind, so a long array builds up over
// several calls. Returns false, with nothing stored, for a segment that belongs to another
// instance.
bool mct_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int tpart_idx) {
  if (tpart_idx != 0 || code != RVU_MCT || num_bytes <= 3 ||
      get_instance() == 0 || bytes[3] != get_instance())
    return false;
  const uint8_t* bp = bytes;
  const uint8_t* end = bytes + num_bytes;
  try {
    const int z = int(rv_read_big(2, end, bp));
    const int imct = int(rv_read_big(2, end, bp));
    const int kind = (imct >> 8) & 3;
    const int etype = (imct >> 10) & 3;
    if (kind == 3) return false;  // never claimed
    // The first segment of a series carries the index of the last one, not the number of segments:
    // a series of three announces 2.
    if (z == 0) announced[kind] = int(rv_read_big(2, end, bp));
    // This catches repeats and indices past the end, and the next test catches gaps. With 3
    // announced and one segment read, Zmct 0 and 4 fail here, 2 fails below and 1 is accepted.
    if (z > announced[kind] || z < segments_read[kind])
      rv_param_error(
          "Encountered repeat or out-of-range `Zmct' field while parsing an "
          "MCT marker segment.  The `Zmct' field is used to enumerate marker "
          "segments which belong to a common series, but the value "
          "encountered is inconsistent with the rest of the series.  This is "
          "a malformed codestream.");
    if (z != segments_read[kind])
      rv_param_error(
          "Encountered out-of-order `Zmct' field while parsing MCT marker "
          "segments belonging to a series.  While this is not strictly "
          "illegal, it makes no sense for a content creator to write MCT "
          "marker segments out of order.  Ruvello does not currently support "
          "reordering of these optional Part-2 marker segments.");
    segments_read[kind]++;
    static const int kElementBytes[4] = {2, 4, 4, 8};
    const int esize = kElementBytes[etype];
    // Rounds down, so a trailing partial element is not read: 10 bytes of 4-byte elements give 2,
    // and the other 2 bytes are reported as left over at the end.
    const int count = int((end - bp) / esize);
    int previous = 0;
    // The size so far is where this segment's elements start. After a first segment of 4092, a
    // second one of 100 fills entries 4092 to 4191 and the size becomes 4192.
    if (!get_int(kSizeName[kind], 0, 0, previous, false)) previous = 0;
    set_int(kSizeName[kind], 0, 0, previous + count);
    for (int i = 0; i < count; i++) {
      double v;
      switch (etype) {
        case 0:
          // Going through int16_t restores the sign: 0xFFFE becomes -2, not 65534.
          v = double(int16_t(uint16_t(rv_read_big(2, end, bp))));
          break;
        case 1:
          v = double(int32_t(rv_read_big(4, end, bp)));
          break;
        case 2:
          v = double(rv_read_float(bp, end));
          break;
        default:
          v = rv_read_double(bp, end);
          break;
      }
      set_float(kCoeffName[kind], previous + i, 0, v);
    }
  } catch (const unsigned char*) {
    // Running out of bytes arrives as a thrown byte pointer. The header words are what can run
    // short, since the element count was worked out from the bytes that remain.
    rv_segment_too_small(kTooSmall);
  }
  if (bp != end) rv_segment_left_over("MCT", end - bp);
  return true;
}

// After reading, checks that each started series is complete. Otherwise checks the sizes and
// coefficients that were supplied as attributes.
void mct_params::finalize(bool after_reading) {
  if (after_reading) {
    for (int k = 0; k < 3; k++)
      if (announced[k] >= segments_read[k])
        rv_param_error(
            "Failed to read all MCT marker segments in a series associated "
            "with a given `Imct' index within a main or initial tile-part "
            "header.  Codestream is not correctly constructed.");
    return;
  }
  for (int k = 0; k < 3; k++) {
    int size;
    if (!get_int(kSizeName[k], 0, 0, size, false)) continue;
    if (size <= 0)
      rv_param_error(
          "Illegal value (anything <= 0) found for `Mmatrix_size', "
          "`Mvector_size' or `Mtriang_size' attribute while finalizing the MCT "
          "transform coefficients.");
    if (get_instance() == 0)
      rv_param_error(
          "It is illegal to supply `Mvector_size', `Mtriang_size' or "
          "`Mvector_size' attributes with zero-valued instance indices "
          "(equivalently, with missing instance indices).  Use the \":I=...\" "
          "suffix when providing MCT transform coefficients.");
    float f;
    // A list shorter than its declared size has no entry at size - 1, so one lookup finds the
    // mismatch.
    if (!get_float(kCoeffName[k], size - 1, 0, f, false, false))
      rv_param_error(
          "The number of `Mmatrix_coeffs', `Mvector_coeffs' or "
          "`Mtriang_coeffs' entries found while finalizing MCT transform "
          "coefficients does not match the corresponding `Mmatrix_size', "
          "`Mvector_size' or `Mtriang_size' value.");
  }
}

// Returns the bytes taken by the segments of the three kinds. With a null `out` it computes the
// same total without writing, so a caller can learn the size first.
int mct_params::write_marker(rvu_output* out, rvu_params*, int tpart_idx) {
  const int idx = get_instance();
  if (idx < 1 || idx > 255 || tpart_idx != 0 || get_comp() >= 0) return 0;
  int total = 0;
  for (int kind = 0; kind < 3; kind++) {
    int n;
    if (!get_int(kSizeName[kind], 0, 0, n, false) || n <= 0) continue;
    std::vector<float> c(size_t(n), 0.0f);
    bool integers = true;
    for (int i = 0; i < n; i++) {
      get_float(kCoeffName[kind], i, 0, c[size_t(i)], false);
      const double v = c[size_t(i)];
      // One value that is off an integer by more than 0.0001 turns the whole array into floats,
      // since a segment has a single element type. The negated comparison also sends NaN and
      // values too large for 32 bits to the float form.
      if (std::fabs(v - std::floor(v + 0.5)) > 0.0001 ||
          !(std::fabs(v) < 2147483647.0))
        integers = false;
    }
    // Division rounding up: 4092 coefficients give 1 segment and 4093 give 2.
    const int segments = (n - 1) / kMaxElements + 1;
    // The first segment has 10 bytes around its elements (marker, length, Zmct, Imct and the last
    // index) and later ones have 8. For 4093 coefficients that is 8 + 16372 + 10 = 16390.
    total += (segments - 1) * 8 + 4 * n + 10;
    if (out == nullptr) continue;
    const int etype = integers ? 1 : 2;
    for (int s = 0, pos = 0; s < segments; s++) {
      const int elements = n - pos < kMaxElements ? n - pos : kMaxElements;
      out->put_word16(RVU_MCT);
      out->put_word16(6 + 4 * elements + (s == 0 ? 2 : 0));
      out->put_word16(s);
      // Mirrors the fields read_marker unpacks: index in the low byte, kind from bit 8, type from
      // bit 10. Index 3, matrix, float gives 3 + 256 + 2048 = 2307.
      out->put_word16(idx + 256 * kind + 1024 * etype);
      if (s == 0) out->put_word16(segments - 1);
      for (int e = 0; e < elements; e++, pos++) {
        const float v = c[size_t(pos)];
        // Rounds before the cast, which would otherwise truncate 2.99996 to 2.
        if (integers)
          out->put_word32(uint32_t(int32_t(std::floor(double(v) + 0.5))));
        else
          out->put_word32(bits_of(v));
      }
    }
  }
  return total;
}

// Copies the arrays unchanged, whatever the geometry arguments say. A change in the component
// count is handled by mco_params::copy_transformed instead.
void mct_params::copy_transformed(rvu_params* source, int, int, bool, bool,
                                  bool) {
  for (int k = 0; k < 3; k++) {
    int n;
    if (!source->get_int(kSizeName[k], 0, 0, n, false) || n <= 0) continue;
    set_int(kSizeName[k], 0, 0, n);
    for (int i = 0; i < n; i++) {
      float v;
      if (source->get_float(kCoeffName[k], i, 0, v, false, false))
        set_float(kCoeffName[k], i, 0, v);
    }
  }
}

}  // namespace rvu_core
