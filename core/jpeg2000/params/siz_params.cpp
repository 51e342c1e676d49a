// SIZ, CAP and CBD parameters: registration, marker reading and
// finalisation.
#include "core/jpeg2000/params/siz_params.h"

#include <cstdint>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_markers.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Turns the image-wide SIZ, CBD and CAP marker segments into named attributes of one object, then
// fills in and checks whatever those attributes leave open. The constructor registers the
// attributes, and the readers and finalisation steps share state through them, by name.
// check_marker claims a segment and read_marker passes its bytes to the matching reader. finalize
// then settles geometry before profile, each step relying on values the earlier ones stored.
// Directions are indexed 0 for vertical and 1 for horizontal throughout, although SIZ stores the
// horizontal value first.
constexpr int kRepeatExtend = RV_ATTR_REPEATS | RV_ATTR_EXTENDS;

// The engine's limit on sample precision (also that of the SIZ writer).
constexpr int kMaxPrecision = 38;

// Rounds towards plus infinity for either sign. Integer division truncates towards zero, so a
// negative numerator needs no adjustment: -7 over 2 gives -(7 / 2) = -3, while 7 over 2 gives (7 +
// 1) / 2 = 4.
int64_t ceil_div(int64_t a, int64_t b) {  // b > 0
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Dimension of a component on a canvas direction.
int64_t comp_dim(int64_t extent, int64_t origin, int64_t factor) {
  // Keeps a zero factor from reaching the division; the value returned matches no dimension, so a
  // comparison with one fails. For a valid factor, extent 17, origin 3 and factor 2 give 9 - 2 = 7
  // samples.
  if (factor < 1) return INT64_MIN;  // never a dimension
  return ceil_div(extent, factor) - ceil_div(origin, factor);
}

}  // namespace

// The three false flags rule out tile, component and further-instance objects, so per-component
// values are kept as records indexed by component in the single root object.
siz_params::siz_params() : rvu_params("SIZ", false, false, false) {
  // The numbers in this pattern are the ones read_siz stores and finalize_profile chooses, so the
  // three places must change together.
  add_attribute("Sprofile", "Profile of the code-stream.",
                "(PROFILE0=0,PROFILE1=1,PROFILE2=2,PART2=3,CINEMA2K=4,"
                "CINEMA4K=5,BROADCAST=6,CINEMA2S=7,CINEMA4S=8,CINEMASS=9,"
                "IMF=10)");
  add_attribute("Sextensions", "Part-2 features in use; 0 by default.",
                "[DC=1|VARQ=2|TCQ=4|PRECQ=2048|VIS=8|SSO=16|DECOMP=32|"
                "ANY_KNL=64|SYM_KNL=128|MCT=256|CURVE=512|ROI=1024]");
  // The three fields of one record are addressed by position: 0 for the level, 1 for single or
  // multi, 2 for irreversible or reversible.
  add_attribute("Sbroadcast",
                "Broadcast level, single or multi-tile, irreversible or "
                "reversible.",
                "I(single=0,multi=1)(irrev=0,rev=1)");
  add_attribute("Simf", "IMF main level, sub-level, irreversible or reversible.",
                "II(irrev=0,rev=1)");
  add_attribute("Scap",
                "Capabilities recorded in a CAP segment must be understood to "
                "decode the code-stream.",
                "B");
  // 32768 is 0x8000, the one bit read_cap keeps. The mere presence of this attribute also tells
  // check_marker that a CAP segment has been read.
  add_attribute("SCpart2_caps",
                "Part-2 capability word of the CAP segment; 0 by default.",
                "[EXTENDED_COD=32768]");
  add_attribute("Ssize", "Canvas extent: height, width.", "II");
  add_attribute("Sorigin", "Image origin on the canvas: vertical, horizontal.",
                "II");
  add_attribute("Stiles", "Tile size: height, width.", "II");
  add_attribute("Stile_origin", "Tile origin: vertical, horizontal.", "II");
  add_attribute("Scomponents", "Number of code-stream components.", "I");
  // Reads past the last record return that record, so one entry can serve all components. The
  // other per-component attributes work the same way.
  add_attribute("Ssigned", "Per component: signed samples.", "B",
                kRepeatExtend);
  add_attribute("Sprecision", "Per component: bits per sample.", "I",
                kRepeatExtend);
  add_attribute("Ssampling",
                "Per component: sub-sampling factors, vertical and "
                "horizontal.",
                "II", kRepeatExtend);
  add_attribute("Sdims", "Per component: height and width.", "II",
                kRepeatExtend);
  // read_cbd stores this even when the count is 0, which lets check_marker tell a first CBD
  // segment from a repeated one.
  add_attribute("Mcomponents",
                "Number of output components of the multi-component "
                "transform; 0 or absent for none.",
                "I");
  add_attribute("Msigned", "Per output component: signed samples.", "B",
                kRepeatExtend);
  add_attribute("Mprecision", "Per output component: bits per sample.", "I",
                kRepeatExtend);
}

// One object accepts three kinds of segment but has a single marked flag. The first CBD or CAP
// therefore clears the flag left by an earlier segment; once the attribute of that segment exists,
// the flag is left alone, so a repeat is not presented as new.
bool siz_params::check_marker(int code, int, const uint8_t*, int& c_idx) {
  c_idx = -1;
  int v;
  if (code == RVU_SIZ) return true;
  if (code == RVU_CBD) {
    if (!get_int("Mcomponents", 0, 0, v)) clear_marked();
    return true;
  }
  if (code == RVU_CAP) {
    if (!get_int("SCpart2_caps", 0, 0, v)) clear_marked();
    return true;
  }
  return false;
}

bool siz_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int tpart_idx) {
  // Segments are accepted from tile-part index 0 alone; any other index is declined before a byte
  // is read.
  if (tpart_idx != 0) return false;
  // A negative length would put the end before the start; as zero it makes the first bounded read
  // report a segment that is too small.
  if (num_bytes < 0) num_bytes = 0;
  const uint8_t* end = bytes + num_bytes;
  if (code == RVU_SIZ)
    read_siz(bytes, end);
  else if (code == RVU_CBD)
    read_cbd(bytes, end);
  else if (code == RVU_CAP)
    read_cap(bytes, end);
  else
    return false;
  return true;
}

// Reads fields in segment order through a cursor that each read advances. A short segment makes
// rv_read_big throw the cursor, which the handler below turns into an error; parameter errors are
// thrown as int and pass that handler by. Attributes set before a failure stay set.
void siz_params::read_siz(const uint8_t* bp, const uint8_t* end) {
  try {
    const int rsiz = static_cast<int>(rv_read_big(2, end, bp));
    set_bool("Scap", 0, 0, (rsiz & 0x4000) != 0);
    // Bit 0x4000 is recorded separately as Scap and removed here, so that it cannot disturb the
    // range tests that pick the profile.
    const int r = rsiz & ~0x4000;
    int profile = -1, extensions = 0;
    // This test must come first: the low 14 bits then hold extension flags and must not be taken
    // for a profile number.
    if (r & 0x8000) {
      profile = 3;
      extensions = r & 0x3FFF;
    } else if (r <= 7) {
      // The index is the code in the segment and the entry is the Sprofile value. The two
      // numberings differ: code 0 gives 2 (PROFILE2) and code 3 gives 4 (CINEMA2K).
      static const int kProfiles[8] = {2, 0, 1, 4, 5, 7, 8, 9};
      profile = kProfiles[r];
    } else if (r >= 0x0100 && r <= 0x030F && (r & 0x30F0) == 0) {
      profile = 6;
      const int variant = (r >> 8) & 3;  // 1, 2 or 3 in this range
      set_int("Sbroadcast", 0, 0, r & 0x0F);
      set_int("Sbroadcast", 0, 1, variant >= 2 ? 1 : 0);
      set_int("Sbroadcast", 0, 2, variant == 3 ? 1 : 0);
    } else if (r >= 0x0400 && r <= 0x09FF) {
      // The low two hex digits are sub-level and main level, and the range above them decides
      // reversibility: 0x0723 gives main level 3, sub-level 2 and reversible.
      profile = 10;
      set_int("Simf", 0, 0, r & 0x0F);
      set_int("Simf", 0, 1, (r >> 4) & 0x0F);
      set_int("Simf", 0, 2, r >= 0x0700 ? 1 : 0);
    }
    // Still -1 when no branch recognised the word, for instance 0x0008.
    if (profile < 0) {
      rv_param_error(
          "Invalid Rsiz word encountered in SIZ marker segment!  Value is: ",
          rsiz, "");
    }
    set_int("Sprofile", 0, 0, profile);
    set_int("Sextensions", 0, 0, extensions);

    uint32_t v[8];  // Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz
    for (auto& x : v) x = rv_read_big(4, end, bp);
    auto as_int = [](uint32_t x) { return static_cast<int>(x); };
    // Width precedes height in the segment but has field index 1 in the attribute, hence the
    // crossed indices here and in the pairs that follow.
    set_int("Ssize", 0, 1, as_int(v[0]));
    set_int("Ssize", 0, 0, as_int(v[1]));
    set_int("Sorigin", 0, 1, as_int(v[2]));
    set_int("Sorigin", 0, 0, as_int(v[3]));
    int tile_w = as_int(v[4]), tile_h = as_int(v[5]);
    // A tile size of 2^31 or more turns negative as an int. It is replaced by the canvas extent:
    // 0xFFFFFFFF with a width of 1000 becomes 1000, which still reaches the canvas edge from a
    // tile origin of 0 or more.
    if (tile_w < 0 && as_int(v[0]) >= 0) tile_w = as_int(v[0]);
    if (tile_h < 0 && as_int(v[1]) >= 0) tile_h = as_int(v[1]);
    set_int("Stiles", 0, 1, tile_w);
    set_int("Stiles", 0, 0, tile_h);
    set_int("Stile_origin", 0, 1, as_int(v[6]));
    set_int("Stile_origin", 0, 0, as_int(v[7]));

    const int num_comps = static_cast<int>(rv_read_big(2, end, bp));
    set_int("Scomponents", 0, 0, num_comps);
    for (int c = 0; c < num_comps; c++) {
      const int ssiz = static_cast<int>(rv_read_big(1, end, bp));
      const int xr = static_cast<int>(rv_read_big(1, end, bp));
      const int yr = static_cast<int>(rv_read_big(1, end, bp));
      // The low seven bits hold the precision less one and the top bit the sign, so 0x87 means
      // signed samples of 8 bits.
      const int precision = (ssiz & 0x7F) + 1;
      if (precision > kMaxPrecision) {
        rv_param_error("Illegal image sample bit-depth, ", precision,
                       ". Legal range is from 1 to 38 bits per sample.");
      }
      set_bool("Ssigned", c, 0, (ssiz & 0x80) != 0);
      set_int("Sprecision", c, 0, precision);
      // The horizontal factor comes first in the segment, so yr, read second, goes to field 0.
      set_int("Ssampling", c, 0, yr);
      set_int("Ssampling", c, 1, xr);
    }
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed SIZ marker segment encountered. Marker segment is too small.");
  }
  // Bytes remaining after the last component are reported too: the declared component count must
  // account for the whole segment.
  if (bp != end) rv_segment_left_over("SIZ", end - bp);
}

void siz_params::read_cbd(const uint8_t* bp, const uint8_t* end) {
  try {
    const int nbcd = static_cast<int>(rv_read_big(2, end, bp));
    // The top bit says that one entry describes all outputs and the other 15 bits give the count.
    // With 0x8003, three components are recorded but one entry is read, and reads of records 1 and
    // 2 fall back to it.
    const int count = nbcd & 0x7FFF;
    set_int("Mcomponents", 0, 0, count);
    const int entries = (nbcd & 0x8000) ? 1 : count;
    for (int i = 0; i < entries; i++) {
      const int b = static_cast<int>(rv_read_big(1, end, bp));
      const int precision = (b & 0x7F) + 1;
      if (precision > kMaxPrecision) {
        rv_param_error("Illegal precision for MCT output component, ",
                       precision,
                       ". Legal range is from 1 to 38 bits per sample.");
      }
      set_bool("Msigned", i, 0, (b & 0x80) != 0);
      set_int("Mprecision", i, 0, precision);
    }
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed CBD marker segment encountered. Marker segment is too small.");
  }
  if (bp != end) rv_segment_left_over("CBD", end - bp);
}

void siz_params::read_cap(const uint8_t* bp, const uint8_t* end) {
  try {
    const uint32_t pcap = rv_read_big(4, end, bp);
    int count = 0, part2_pos = 0;
    bool unrecognised = false;
    // Bit i is counted from the most significant end, so i = 2 is 0x40000000. Each set bit owns
    // one 16-bit word, in bit order, so the running count gives the position of the Part-2 word:
    // with 0xC0000000 it is the second.
    for (int i = 1; i <= 32; i++) {
      if (!(pcap & (uint32_t(1) << (32 - i)))) continue;
      count++;
      if (i == 2)
        part2_pos = count;
      else
        unrecognised = true;
    }
    int part2 = 0;
    if (part2_pos > 0) {
      // Words of capabilities ahead of Part 2 are read just to move the cursor. Words after it are
      // not read, and no check for left-over bytes follows.
      for (int k = 1; k < part2_pos; k++) rv_read_big(2, end, bp);
      part2 = static_cast<int>(rv_read_big(2, end, bp));
    }
    if (part2 != 0 && part2 != 0x8000) unrecognised = true;
    // Only the capability this engine knows can be recorded: the attribute
    // accepts no other flag.
    set_int("SCpart2_caps", 0, 0, part2 & 0x8000);
    bool cap = false;
    // The warning needs Scap to be set already, so it depends on the SIZ segment having been read
    // before this one.
    if (unrecognised && get_bool("Scap", 0, 0, cap) && cap) {
      rvu_warning w(RVU_CORE_WARNING);
      w << "Codestream contains unrecognized capability extensions found in "
           "a `CAP' marker segment; moreover, the `Scap' attribute flag is "
           "recorded in the `SIZ' marker segment.  It is likely that we will "
           "not be able to decode this codestream correctly.";
    }
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed CAP marker segment encountered.  Marker segment is too small.");
  }
}

// ---------------------------------------------------------------------------
// Finalisation

void siz_params::fail_with_dump(const char* text) {
  {
    // The inner block destroys the message object before rv_error_ended is called. Callers count
    // on not getting control back: step 4, for one, uses the canvas extent right after this call.
    rvu_error e(RVU_CORE_ERROR);
    e << text;
    print_attributes(e);
    e << "\n";
  }
  rv_error_ended();
}

void siz_params::finalize(bool after_reading) {
  // Geometry comes first because it settles the component count, canvas and tiling. Parameters
  // that were read from a code-stream stop after the profile; the generation step is for those
  // about to be written.
  finalize_geometry();
  finalize_profile();
  if (after_reading) return;
  finalize_for_generation();
}

void siz_params::finalize_geometry() {
  // 1. Component count.
  int comps = 0;
  if (!get_int("Scomponents", 0, 0, comps)) {
    // Without an explicit count, the number of sub-sampling records decides, then the number of
    // dimension records. One sub-sampling record meant for all components therefore yields a count
    // of 1.
    if ((comps = num_records("Ssampling")) == 0 &&
        (comps = num_records("Sdims")) == 0)
      fail_with_dump(
          "Problem trying to finalize SIZ information. Insufficient data "
          "supplied to determine the number of image components! Available "
          "information is as follows:\n\n");
    set_int("Scomponents", 0, 0, comps);
  }

  // 2. Image origin.
  int origin[2];
  // An origin with just one coordinate counts as absent, and both are set to 0.
  if (!get_int("Sorigin", 0, 0, origin[0]) ||
      !get_int("Sorigin", 0, 1, origin[1])) {
    origin[0] = origin[1] = 0;
    set_int("Sorigin", 0, 0, 0);
    set_int("Sorigin", 0, 1, 0);
  }

  // 3. What is given of dimensions and sub-sampling.
  const bool dims_given = num_records("Sdims") > 0;
  const bool sampling_given = num_records("Ssampling") > 0;
  if (dims_given)
    for (int c = 0; c < comps; c++) {
      int d;
      if (!get_int("Sdims", c, 0, d) || !get_int("Sdims", c, 1, d))
        rv_param_error(
            "Problem trying to finalize SIZ information. Component "
            "dimensions are only partially available!");
    }
  if (sampling_given)
    for (int c = 0; c < comps; c++) {
      int f[2];
      if (!get_int("Ssampling", c, 0, f[0]) ||
          !get_int("Ssampling", c, 1, f[1]))
        rv_param_error(
            "Problem trying to finalize SIZ information Component "
            "sub-sampling factors are only partially available!");
      // The later steps divide by these factors, so zero and negative ones have to be stopped
      // here.
      if (f[0] < 1 || f[1] < 1)
        rv_param_error(
            "Image component sub-sampling factors must be strictly "
            "positive!");
    }
  if (!dims_given && !sampling_given)
    rv_param_error(
        "Problem trying to finalize SIZ information. Must have either the "
        "individual component dimensions or the component sub-sampling "
        "factors.");

  int extent[2];
  // The second read is skipped when the first fails, so extent may be used only once canvas_given
  // is true or a later step has filled it.
  bool canvas_given =
      get_int("Ssize", 0, 0, extent[0]) && get_int("Ssize", 0, 1, extent[1]);

  // Yields 0 for a missing value; the checks above ensure that supplied dimensions and factors are
  // complete before they are read this way.
  auto get2 = [this](const char* name, int c, int dir) {
    int v = 0;
    get_int(name, c, dir, v);
    return v;
  };

  // 4. Dimensions from the canvas and the sub-sampling.
  if (sampling_given && !dims_given) {
    if (!canvas_given)
      fail_with_dump(
          "Problem trying to finalize SIZ information. Must have either the "
          "image component dimensions or the canvas size! Available "
          "information is as follows:\n\n");
    for (int c = 0; c < comps; c++)
      for (int dir = 0; dir < 2; dir++)
        set_int("Sdims", c, dir,
                static_cast<int>(comp_dim(extent[dir], origin[dir],
                                          get2("Ssampling", c, dir))));
  }

  if (!canvas_given && !sampling_given) {
    // 5. Search a canvas on which every dimension follows from some factor.
    for (int dir = 0; dir < 2; dir++) {
      int big = 0;
      for (int c = 1; c < comps; c++)
        if (get2("Sdims", c, dir) > get2("Sdims", big, dir)) big = c;
      // The largest component drives the search, since its factor j limits the canvas to a short
      // range of candidates. Factors are tried upwards and the first canvas that suits every
      // component is kept.
      const int64_t D = get2("Sdims", big, dir);
      bool found = false;
      for (int64_t j = 1; j <= 255 && !found; j++) {
        // The extents giving dimension D at factor j are the j values ending at hi. With origin 0
        // and dimensions 5 and 4, j = 1 offers 5, where no factor yields 4; j = 2 offers 9 and 10,
        // and 10 works with factors 2 and 3.
        const int64_t hi = j * (D + ceil_div(origin[dir], j));
        for (int64_t e = hi - j + 1; e <= hi && !found; e++) {
          bool all = true;
          for (int c = 0; c < comps && all; c++) {
            const int64_t d = get2("Sdims", c, dir);
            bool any = false;
            for (int64_t f = 1; f <= 255 && !any; f++)
              any = comp_dim(e, origin[dir], f) == d;
            all = any;
          }
          if (all && e >= INT32_MIN && e <= INT32_MAX) {
            extent[dir] = static_cast<int>(e);
            found = true;
          }
        }
      }
      if (!found)
        fail_with_dump(
            "Problem trying to finalize SIZ information Component dimensions "
            "are not consistent with a legal set of sub-sampling factors. "
            "Available information is as follows:\n\n");
    }
    set_int("Ssize", 0, 0, extent[0]);
    set_int("Ssize", 0, 1, extent[1]);
    canvas_given = true;
  } else if (!canvas_given) {
    // 6. Canvas from the dimensions and the sub-sampling.
    for (int dir = 0; dir < 2; dir++) {
      // Each component allows the extents from u - f + 1 to u, and lo and hi hold the overlap.
      // With origin 0, factor 1 and size 9 allow just 9, while factor 2 and size 5 allow 9 to 10,
      // so the extent is 9. Size 4 at factor 2 would allow 7 to 8, leaving no overlap.
      int64_t lo = INT64_MIN, hi = INT64_MAX;
      for (int c = 0; c < comps; c++) {
        const int64_t f = get2("Ssampling", c, dir);
        const int64_t u =
            f * (ceil_div(origin[dir], f) + get2("Sdims", c, dir));
        if (u - f + 1 > lo) lo = u - f + 1;
        if (u < hi) hi = u;
      }
      if (lo > hi || lo < INT32_MIN || lo > INT32_MAX)
        fail_with_dump(
            dir == 1 ? "Problem trying to finalize SIZ information. "
                       "Horizontal component dimensions and sub-sampling "
                       "factors are incompatible. Available information is "
                       "as follows:\n\n"
                     : "Problem trying to finalize SIZ information. Vertical "
                       "component dimensions and sub-sampling factors are "
                       "incompatible. Available information is as "
                       "follows:\n\n");
      // Any extent in the overlap gives the same dimensions; the smallest is taken.
      extent[dir] = static_cast<int>(lo);
    }
    set_int("Ssize", 0, 0, extent[0]);
    set_int("Ssize", 0, 1, extent[1]);
  }
  if (!sampling_given) {
    // 7. Sub-sampling from the canvas and the dimensions.
    for (int c = 0; c < comps; c++)
      for (int dir = 0; dir < 2; dir++) {
        const int64_t d = get2("Sdims", c, dir);
        // The quotient is a first guess, kept within 1 to 255 because a factor occupies one byte
        // in SIZ. The loops then lower it while the component comes out too small and raise it
        // while too large. For extent 10, origin 0 and size 4 the guess 2 gives 5, so it rises to
        // 3.
        int64_t n = d > 0 ? (int64_t(extent[dir]) - origin[dir]) / d : 1;
        if (n < 1) n = 1;
        if (n > 255) n = 255;
        while (n > 1 && comp_dim(extent[dir], origin[dir], n) < d) n--;
        while (n < 255 && d < comp_dim(extent[dir], origin[dir], n)) n++;
        // The loops can step over the wanted size: extent 10 from origin 0 gives 10 samples at
        // factor 1 and 5 at factor 2, so a size of 6 fails here.
        if (comp_dim(extent[dir], origin[dir], n) != d)
          fail_with_dump(
              dir == 1 ? "Problem trying to finalize SIZ information. "
                         "Horizontal canvas and image component dimensions "
                         "are not compatible.  Available information is as "
                         "follows:\n\n"
                       : "Problem trying to finalize SIZ information. "
                         "Vertical canvas and image component dimensions are "
                         "not compatible.  Available information is as "
                         "follows:\n\n");
        set_int("Ssampling", c, dir, static_cast<int>(n));
      }
  }

  // 8. Every component consistent.
  for (int c = 0; c < comps; c++)
    for (int dir = 0; dir < 2; dir++)
      if (comp_dim(extent[dir], origin[dir], get2("Ssampling", c, dir)) !=
          get2("Sdims", c, dir))
        fail_with_dump(
            "Problem trying to finalize SIZ information. Dimensions are "
            "inconsistent.  Available information is as follows:\n\n");

  // 9. Tiling.
  int tile_origin[2], tiles[2];
  if (!get_int("Stile_origin", 0, 0, tile_origin[0]) ||
      !get_int("Stile_origin", 0, 1, tile_origin[1])) {
    // With no complete tile origin, tiling starts at the image origin, which places the first tile
    // on the image.
    tile_origin[0] = origin[0];
    tile_origin[1] = origin[1];
    set_int("Stile_origin", 0, 0, tile_origin[0]);
    set_int("Stile_origin", 0, 1, tile_origin[1]);
  }
  if (!get_int("Stiles", 0, 0, tiles[0]) || !get_int("Stiles", 0, 1, tiles[1])) {
    for (int dir = 0; dir < 2; dir++) {
      // The default is a single tile from the tile origin to the canvas edge. A difference too
      // large for an int becomes 0, which the check below then rejects.
      const int64_t t = int64_t(extent[dir]) - tile_origin[dir];
      tiles[dir] = (t >= INT32_MIN && t <= INT32_MAX) ? static_cast<int>(t) : 0;
    }
    set_int("Stiles", 0, 0, tiles[0]);
    set_int("Stiles", 0, 1, tiles[1]);
  }
  // The image origin must lie inside the first tile, far edge excluded: tile origin 0 and size 64
  // accept origin 63 but not 64. The sum is 64-bit so that it cannot overflow.
  for (int dir = 0; dir < 2; dir++)
    if (tile_origin[dir] > origin[dir] ||
        int64_t(origin[dir]) >= int64_t(tile_origin[dir]) + tiles[dir])
      fail_with_dump(
          "Problems trying to finalize SIZ information. Illegal tile origin "
          "coordinates.  The first tile must have a non-empty intersection "
          "with the image region on the canvas. Available information is as "
          "follows:\n\n");
}

void siz_params::finalize_profile() {
  // 10. Extensions and profile.
  int extensions = 0;
  if (!get_int("Sextensions", 0, 0, extensions)) {
    extensions = 0;
    set_int("Sextensions", 0, 0, 0);
  }
  int profile = 0, v = 0;
  // An explicit profile is kept as it is. Otherwise extensions take precedence over broadcast
  // settings, and those over IMF settings; for the last two it matters only that field 0 is
  // present, and v is not used further.
  if (!get_int("Sprofile", 0, 0, profile)) {
    if (extensions != 0)
      profile = 3;
    else if (get_int("Sbroadcast", 0, 0, v))
      profile = 6;
    else if (get_int("Simf", 0, 0, v))
      profile = 10;
    else
      profile = 2;
    set_int("Sprofile", 0, 0, profile);
  }
  if (profile < 0 || profile > 10)
    rv_param_error(
        "Illegal profile index.  \"Sprofile\" must be in the range 0 to 10: "
        "Profile-0 is the most restrictive original Part-1 profile; "
        "Profile-2 is the unrestricted Part-1 profile; 3 means that the "
        "codestream conforms to Part-2 of the standard; 4 and 5 are for the "
        "restrictive Digital Cinema profiles, added by an ammendment to "
        "Part-1 of the standard; 6 is for the similarly restrictive "
        "Broadcast profile, also added as an ammendment to Part-1 of the "
        "standard; 7, 8 and 9 are for scalable digital cinema pofiles, added "
        "by another ammendment to Part-1 of the standard; and 10 is for the "
        "Interoperable Master Format (IMF), added by yet another ammendment "
        "to Part-1 of the standard.");
}

}  // namespace rvu_core
