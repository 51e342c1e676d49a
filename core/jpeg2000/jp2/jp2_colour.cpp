// The colour description box and embedded ICC profiles.
#include <cstring>

#include "core/jpeg2000/jp2/jp2_header.h"

namespace rvu_supp {

namespace {

// Takes the most significant byte first, so the caller must already know that four bytes are
// there. Casting before the shift keeps a top byte of 0x80 or more out of the sign bit of an int.
// The bytes 00 00 02 0C give 524.
uint32_t be32(const rvu_byte* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
         (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Colour count of an enumerated space; 0 for a space not known here.
int enumerated_colours(uint32_t cs) {
  switch (cs) {
    case 0: case 15: case 17:
      return 1;
    case 1: case 3: case 4: case 9: case 11: case 14: case 16: case 18:
    case 19: case 20: case 21: case 22: case 23: case 24:
      return 3;
    case 12: case 13:
      return 4;
    // read_colr takes 0 as the sign to pass over the whole box, so a new space needs its code in
    // one of the cases above.
    default:
      return 0;
  }
}

const char* const colr_short =
    "JP2-family data source terminated unexpectedly inside the colour "
    "specification (colr) box.";

// The rest of a box's body.  The buffer grows with the data actually read,
// never with the length the box claims.
std::vector<rvu_byte> read_rest(jp2_input_box* box) {
  std::vector<rvu_byte> data;
  // A negative count means that the body's length is not known; a short read is then the normal
  // end instead of an error. With 100000 bytes remaining, the loop reads 65536, then 34464, and
  // stops when nothing is left.
  int remaining = box->get_remaining();
  for (;;) {
    size_t want = 65536;
    if (remaining >= 0) {
      size_t left = size_t(remaining) - data.size();
      if (left == 0) break;
      if (left < want) want = left;
    }
    size_t old = data.size();
    data.resize(old + want);
    int got = box->read(data.data() + old, int(want));
    // Cuts the buffer back to the bytes really delivered; a negative result counts as none.
    data.resize(old + size_t(got > 0 ? got : 0));
    if (size_t(got > 0 ? got : 0) < want) {
      if (remaining >= 0) jp2_raise(colr_short);
      break;
    }
  }
  return data;
}

int icc_colours(uint32_t sig) {
  static const char* const three[] = {"XYZ ", "Lab ", "Luv ", "YCbr", "Yxy ",
                                      "RGB ", "HSV ", "HLS ", "CMY "};
  for (const char* t : three)
    if (sig == be32(reinterpret_cast<const rvu_byte*>(t))) return 3;
  if (sig == jp2_box_code("GRAY")) return 1;
  if (sig == jp2_box_code("CMYK")) return 4;
  // Only the last three characters are compared, because the first one holds the count as a single
  // digit: "3CLR" gives 3 and "FCLR" gives 15.
  if ((sig & 0xFFFFFF) == (jp2_box_code("xCLR") & 0xFFFFFF)) {
    int c = int(sig >> 24);
    if (c >= '2' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return 0;
}

}  // namespace

// Takes over the data and records offsets into it instead of copying curves or colorants out. Each
// length is checked before the reads that depend on it, so the order of the checks matters.
void j2_icc_profile::init(std::vector<rvu_byte>&& data) {
  if (data.size() < 4)
    jp2_raise(
        "ICC profile embedded in JP2 colour description box appears to have "
        "been truncated!");
  uint32_t size = be32(data.data());
  // 132 bytes are the 128-byte header plus the tag count that follows it. This minimum keeps the
  // fixed reads at 12, 16, 20 and 128 inside the profile.
  if (size < 132)
    jp2_raise(
        "Embedded ICC profile in JP2 colour description box does not have a "
        "complete header -- or the profile may be ridiculously long!");
  if (size > data.size())
    jp2_raise(
        "Embedded ICC profile in JP2 colour description box is too large for "
        "input buffer.");
  buffer = std::move(data);
  // The size stated by the profile is kept, not that of the buffer, which may be longer; the tag
  // bounds below use the stated size too.
  num_bytes = int(size);
  // Taken from buffer after the move, since data no longer holds the bytes.
  const rvu_byte* p = buffer.data();
  uint32_t cls = be32(p + 12);
  is_input = (cls == jp2_box_code("scnr"));
  is_display = (cls == jp2_box_code("mntr"));
  is_output = (cls == jp2_box_code("prtr"));
  num_colours = icc_colours(be32(p + 16));
  if (num_colours == 0)
    jp2_raise(
        "Unknown colour space signature found in embedded ICC profile within "
        "a JP2-family data source's colour description (colr) box.");
  uint32_t pcs = be32(p + 20);
  if (pcs != jp2_box_code("XYZ ") && pcs != jp2_box_code("Lab "))
    jp2_raise(
        "Unknown PCS signature found in embedded ICC profile within a "
        "JP2-family data source's colour description (colr) box.");
  pcs_is_xyz = (pcs == jp2_box_code("XYZ "));
  int32_t tags = int32_t(be32(p + 128));
  // A count of 2^31 or more has turned negative and is refused. Table entries take 12 bytes, so a
  // 156-byte profile can hold at most (156 - 132) / 12 = 2 tags, which keeps the loop's table
  // reads in range.
  if (tags < 0 || uint32_t(tags) > (size - 132) / 12)
    jp2_raise(
        "Embedded ICC profile in JP2 colour description box specifies more "
        "tags than can be accommodated by the length of the profile");
  num_tags = tags;
  uint32_t prev_end = 0;
  for (int t = 0; t < tags; t++) {
    const rvu_byte* e = p + 132 + 12 * t;
    uint32_t sig = be32(e), off = be32(e + 4), len = be32(e + 8);
    // The sum is made in 64 bits: offset 0xFFFFFFF0 with length 0x20 must come out above size, not
    // wrap round to 0x10 and pass.
    int64_t end = int64_t(off) + len;
    bool colorant = sig == jp2_box_code("rXYZ") || sig == jp2_box_code("gXYZ") ||
                    sig == jp2_box_code("bXYZ");
    if (colorant && end > size) {
      // Some writers get these lengths wrong; the previous tag's end is the
      // better guess.
      off = prev_end;
      // The guessed place gets no special trust: it must still pass the size and type checks for
      // colorants below.
      end = int64_t(off) + len;
    }
    prev_end = uint32_t(end);
    int curve = -1, which = -1;
    // Grey and red curves share slot 0, so a one-colour profile needs just that slot filled.
    if (sig == jp2_box_code("kTRC") || sig == jp2_box_code("rTRC")) curve = 0;
    if (sig == jp2_box_code("gTRC")) curve = 1;
    if (sig == jp2_box_code("bTRC")) curve = 2;
    if (sig == jp2_box_code("rXYZ")) which = 0;
    if (sig == jp2_box_code("gXYZ")) which = 1;
    if (sig == jp2_box_code("bXYZ")) which = 2;
    if (curve >= 0) {
      if (end > size)
        jp2_raise(
            "Illegal tag offset or length value supplied in the JP2 embedded "
            "icc profile.");
      if (len < 12 || be32(p + off) != jp2_box_code("curv"))
        jp2_raise(
            "Did not find a valid `curv' data type in the embedded ICC "
            "profile's tone reproduction curve tag.");
      uint32_t count = be32(p + off + 8);
      // Twelve bytes come before the two-byte entries, so a curve of 256 entries must have a
      // length of exactly 524.
      if (int64_t(len) != 12 + 2 * int64_t(count))
        jp2_raise(
            "The `curv' data type used to represent an embedded ICC profile's "
            "tone reproduction curve appears to have been truncated.");
      trc_offsets[curve] = int(off);
    } else if (which >= 0) {
      if (end > size)
        jp2_raise(
            "Illegal tag offset or length value supplied in JP2 embedded icc "
            "profile.");
      if (len < 20 || be32(p + off) != jp2_box_code("XYZ "))
        jp2_raise(
            "Did not find a valid `XYZ ' data type in the embedded ICC "
            "profile's colorant description tag.");
      colorant_offsets[which] = int(off);
    }
  }
  // There are three curve slots, so a four-colour profile is checked for three curves and a grey
  // one for one.
  int ncurves = num_colours < 3 ? num_colours : 3;
  for (int c = 0; c < ncurves; c++)
    if (trc_offsets[c] == 0) {
      if (is_input) curves_unusable = true;
      if (is_display)
        jp2_raise(
            "Embedded ICC profile in JP2 colour description box specifies a "
            "display profile, but does not contain a complete set of tone "
            "reproduction curves!  This condition is not compatible with any "
            "legal ICC profile.");
    }
  if (num_colours == 3)
    for (int c = 0; c < 3; c++)
      if (colorant_offsets[c] == 0) {
        if (is_input) curves_unusable = true;
        if (is_display)
          jp2_raise(
              "Embedded ICC profile in JP2 colour description box specifies a "
              "3 colour display profile, but does not contain a complete set "
              "of primary colorant specifications.");
      }
}

void j2_colour::read_colr(jp2_input_box* box) {
  rvu_byte hdr[3];
  if (box->read(hdr, 3) != 3 || hdr[0] < 1 || hdr[0] > 4 || hdr[2] > 4)
    jp2_raise(
        "Malformed colour description (colr) box found in JP2-family data "
        "source.  Insufficient fields, or illegal `approx' or `meth' field "
        "found in box.");
  int meth = hdr[0];
  // The byte is signed: 0xFF means a precedence of -1.
  precedence = int(int8_t(hdr[1]));
  approx = hdr[2];
  // -1 marks a value as not given; validate later fills such entries in.
  for (int i = 0; i < 3; i++) precision[i] = range[i] = offset[i] = -1;
  if (meth == 1) {
    uint32_t cs = 0;
    if (!box->read_word32(cs))
      jp2_raise(
          "Malformed colour description (colr) box found in JP2-family data "
          "source.  Box appears to terminate prematurely.");
    int n = enumerated_colours(cs);
    // Returning here leaves initialized as it was, so validate still raises an error if no other
    // description is read.
    if (n == 0) {
      // Not known here: a later colr box may describe the colour.
      box->close();
      return;
    }
    space = int(cs);
    num_colours = n;
    if (cs == JP2_CIELab_SPACE || cs == JP2_CIEJab_SPACE) {
      // Lab has three range and offset pairs plus an illuminant; Jab has the pairs alone.
      int want = (cs == JP2_CIELab_SPACE) ? 7 : 6;
      uint32_t ep[7];
      int have = 0;
      while (have < want && box->read_word32(ep[have])) have++;
      // The fields are all or nothing: with none, the -1 marks stay and validate supplies
      // defaults, but a partial set is an error.
      if (have != 0 && have != want)
        jp2_raise(
            "JP2-family data source terminated unexpectedly; unable to read "
            "all EP parameter fields for CIELab or CIEJab enumerated colour "
            "space.");
      if (have == want) {
        for (int i = 0; i < 3; i++) {
          range[i] = int(ep[2 * i]);
          offset[i] = int(ep[2 * i + 1]);
        }
        if (want == 7) {
          // The low 16 bits then hold the temperature itself: 0x43541964 gives 6500.
          if ((ep[6] >> 16) == 0x4354) {  // "CT": a colour temperature
            temperature = int(ep[6] & 0xFFFF);
            illuminant = int(0x43540000);
          } else {
            illuminant = int(ep[6]);
            // Three known codes get a temperature; for others it is 0 and the illuminant code
            // alone is kept.
            temperature = (ep[6] == 0x00443530)   ? 5000
                          : (ep[6] == 0x00443635) ? 6500
                          : (ep[6] == 0x00443735) ? 7500
                                                  : 0;
          }
        }
      }
    }
  } else if (meth == 2 || meth == 3) {
    std::vector<rvu_byte> data = read_rest(box);
    // Tested ahead of init so that a profile cut short by its box is reported as truncated.
    if (data.size() < 4 || be32(data.data()) > data.size())
      jp2_raise(
          "ICC profile embedded in JP2 colour description box appears to have "
          "been truncated!");
    icc.init(std::move(data));
    if (meth == 3)
      space = JP2_iccANY_SPACE;
    else
      space = (icc.num_colours == 1) ? JP2_iccLUM_SPACE : JP2_iccRGB_SPACE;
    num_colours = icc.num_colours;
  } else {
    space = JP2_vendor_SPACE;
    // The colour count is not known from a vendor box; validate takes it from the channels.
    num_colours = 0;
    if (box->read(vendor_uuid, 16) != 16) jp2_raise(colr_short);
    vendor_data = read_rest(box);
  }
  initialized = true;
  if (!box->close())
    jp2_raise(
        "Malformed JP2 colour description (colr) box found in JP2-family data "
        "source.  The box appears to be too large.");
}

// Must run after the colr box has been read and the channels are known, since default offsets
// depend on the channels' bit depths.
void j2_colour::validate(const j2_channels& channels) {
  if (!initialized)
    jp2_raise(
        "No colour description found in JP2-family data source, or provided "
        "for generating a JP2-family file!");
  if (num_colours == 0) num_colours = channels.num_colours;
  if (space != JP2_CIELab_SPACE && space != JP2_CIEJab_SPACE) return;
  for (int c = 0; c < 3; c++) {
    int actual = (c < int(channels.colours.size()))
                     ? channels.colours[size_t(c)].bit_depth
                     : -1;
    if (precision[c] < 0)
      precision[c] = actual;
    else if (precision[c] != actual)
      jp2_raise(
          "The sample precisions specified when initializing a `jp2_colour' "
          "object to represent a CIE Lab or Jab colour space do not agree with "
          "the actual precisions of the relevant codestream image components "
          "or palette lookup tables.");
  }
  // A positive first range means that the box gave its own values, which are kept.
  if (range[0] > 0) return;
  // 2^(p-1) and 3 x 2^(p-3), clamped to what an int holds.
  auto pow2 = [](int e) -> int64_t {
    if (e < 0) return 0;
    // The cap keeps the shift, and three times its result, well within 64 bits; clamp then brings
    // 2^31 down to 2147483647.
    if (e > 31) e = 31;
    return int64_t(1) << e;
  };
  auto clamp = [](int64_t v) {
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : int(v);
  };
  int p1 = precision[1], p2 = precision[2];
  if (space == JP2_CIELab_SPACE) {
    range[0] = 100;
    range[1] = 170;
    range[2] = 200;
    offset[0] = 0;
    offset[1] = clamp(pow2(p1 - 1));
    // Eight bits give 3 x 2^5 = 96. Below three bits the exponent would be negative, so the
    // product is divided by 8 instead: two bits give 12 >> 3 = 1.
    offset[2] = clamp(p2 >= 3 ? 3 * pow2(p2 - 3) : (3 * pow2(p2)) >> 3);
    if (illuminant == 0 && temperature == 0) illuminant = 0x00443530;
  } else {
    range[0] = 0;
    range[1] = 255;
    range[2] = 255;
    offset[0] = 0;
    offset[1] = clamp(pow2(p1 - 1));
    offset[2] = clamp(pow2(p2 - 1));
  }
}

}  // namespace rvu_supp
