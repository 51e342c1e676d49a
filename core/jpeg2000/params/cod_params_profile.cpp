// Coding-style rules of the digital cinema, broadcast and IMF profiles,
// applied while a code-stream is being generated.
#include <cstdint>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/rv_param_util.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Reports a profile violation and lets generation carry on. check_profile uses it for faults that
// could still be put right in the finished code-stream, such as surplus quality layers or missing
// SOP markers; the others go to rv_param_error.
void warn(const char* text) {
  rvu_warning w(RVU_CORE_WARNING);
  w << text;
}

// The byte limits are only quoted here as advice: check_profile tests whether `Creslengths' is
// present, not what it holds.
const char kResLengthsWarning[] =
    "Profile violation may occur without noticing, since you have requested "
    "Digital Cinema profile CINEMA2K, CINEMA4K, CINEMA2S or CINEMA4S, without "
    "providing a `Creslengths' attribute.  The latter is generally required "
    "to be sure that the compressed lengths of resolution/component subsets "
    "conform to the tight Digital Cinema prescription.  The actual allowed "
    "sizes depend upon the projected frame rate, so are not enforced "
    "internally.  By way of example, you can generate a legal CINEMA2K "
    "codestream for 24 fps by supplying \"Creslengths=1302083\" together "
    "with \"Creslengths:Cn=1041666\" replacing n=0,1,2.  For 48 fps, use "
    "651041 and 520833 instead.  For a CINEMA4K codestream at 24 fps, use "
    "\"Creslengths=1302083\", together with \"Creslenths:Cn=1302083,1041666\", "
    "with the same replacements for 48 fps.  For a CINEMA2S codestream at, "
    "48fps, use \"Creslengths=651041,0,1302083\" and "
    "\"Creslengths:Cn=1520833,0,104166.  Be sure to read the official size "
    "constraints defined for the Digital Cinema profile that is of interest "
    "to you.";

// One text serves profiles 4 to 10 and repeats in words the limits that level_range computes, so a
// change to one has to be made in the other.
const char kLevelsError[] =
    "Profile violation detected.  The Digital Cinema, BROADCAST and IMF "
    "profiles impose strict limits on the number of DWT decomposition "
    "levels.  The maximum number of levels is 5 for CINEMA2K, CINEMA2S and "
    "BROADCAST profiles, 6 for CINEMA4K and CINEMA4S profiles, and somewhere "
    "between 4 and 7 for IMF profiles, depending on the tile dimensions, if "
    "tiled, and image dimensions.  The minimum number of levels is 1 for "
    "CINEMA4K, CINEMA4S, BROADCAST and IMF profiles, while the \"long term "
    "storage\" profile CINEMASS requires sufficient levels to ensure that the "
    "LL subband's dimensions will be at most 64.";

// Image and tile geometry and the profile's reversibility flag.
struct siz_view {
  // Extents are 64-bit so that size minus origin cannot overflow an int. With no SIZ cluster they
  // stay 0, and tiled() is then false.
  int64_t height = 0, width = 0;
  int tile_h = 0, tile_w = 0;
  bool reversible_flag = false;

  explicit siz_view(rvu_params* siz, int profile) {
    if (siz == nullptr) return;
    int size[2] = {0, 0}, origin[2] = {0, 0}, tiles[2] = {0, 0};
    // Field 0 of each SIZ pair is vertical and field 1 horizontal, the same order as in `Cblk' and
    // `Cprecincts'.
    for (int d = 0; d < 2; d++) {
      siz->get_int("Ssize", 0, d, size[d]);
      siz->get_int("Sorigin", 0, d, origin[d]);
      siz->get_int("Stiles", 0, d, tiles[d]);
    }
    height = int64_t(size[0]) - origin[0];
    width = int64_t(size[1]) - origin[1];
    tile_h = tiles[0];
    tile_w = tiles[1];
    int flag = 0;
    // Only profiles 6 and 10 carry a reversibility flag, in field 2 of their own attribute. For
    // other profiles it stays false and check_profile does not consult it.
    if (profile == 6 && siz->get_int("Sbroadcast", 0, 2, flag))
      reversible_flag = flag != 0;
    if (profile == 10 && siz->get_int("Simf", 0, 2, flag))
      reversible_flag = flag != 0;
  }
  bool tiled() const {
    // A tile smaller than the image in one direction is enough. A tile size of 0 counts as not set
    // rather than as a very small tile.
    return (tile_h > 0 && tile_h < height) || (tile_w > 0 && tile_w < width);
  }
};

// Allowed range of decomposition levels for a profile (4 to 10).
void level_range(int profile, const siz_view& g, int& lo, int& hi) {
  // As the messages show, 4 and 5 are CINEMA2K and CINEMA4K, 6 is BROADCAST, 7 and 8 are CINEMA2S
  // and CINEMA4S, 9 is CINEMASS and 10 is IMF.
  switch (profile) {
    case 4:
    case 7:
      lo = 0, hi = 5;
      return;
    case 5:
    case 8:
      lo = 1, hi = 6;
      return;
    case 6:
      lo = 1, hi = 5;
      return;
    case 9:
      // Finds the fewest halvings that bring both dimensions down to 64. For 4096 x 2160, five
      // halvings give 128 and 67, six give 64 and 33, so lo becomes 6.
      for (lo = 0; lo < 33 && ((g.height >> lo) > 64 || (g.width >> lo) > 64);
           lo++) {
      }
      // No real upper limit: finish_generation has already refused more than 32 levels before
      // check_profile runs.
      hi = 33;
      return;
    default: {  // IMF
      // The comparisons are strict, so an image of exactly 2048 x 1556 still gets 5 levels and one
      // of exactly 4096 x 3112 gets 6. Exceeding either dimension alone moves it to the next
      // class.
      const int extra = (g.width > 4096 || g.height > 3112)   ? 2
                        : (g.width > 2048 || g.height > 1556) ? 1
                                                              : 0;
      lo = 1;
      hi = 5 + extra;
      // Reversible tiled streams need tiles of at least 64 * 2^hi samples both ways, so hi drops
      // until they fit, but not below 4. A 3840 x 2160 image with 2048 x 2048 tiles starts at 6,
      // which would need 4096, and settles at 5, which needs exactly 2048.
      if (g.reversible_flag && g.tiled())
        while (hi > 4 && (int64_t(g.tile_h) < (int64_t(64) << hi) ||
                          int64_t(g.tile_w) < (int64_t(64) << hi)))
          hi--;
    }
  }
}

}  // namespace

// Last step of finish_generation, run for component and tile objects as well as the main one. It
// must come after the defaults for block size, modes, progression order and precincts, because it
// judges the resulting values and fills in nothing itself.
void cod_params::check_profile(int profile) {
  const bool cinema = profile == 4 || profile == 5;
  const bool scalable = profile == 7 || profile == 8;
  const bool long_term = profile == 9;
  const bool broadcast = profile == 6, imf = profile == 10;
  const siz_view g(find_cluster("SIZ"), profile);

  int layers = 1, order = 0, levels = 0, blk_h = 0, blk_w = 0, modes = 0;
  bool sop = false, eph = false, rev = false;
  get_int("Clayers", 0, 0, layers);
  get_bool("Cuse_sop", 0, 0, sop);
  get_bool("Cuse_eph", 0, 0, eph);
  get_int("Corder", 0, 0, order);
  get_int("Clevels", 0, 0, levels);
  get_int("Cblk", 0, 0, blk_h);
  get_int("Cblk", 0, 1, blk_w);
  get_int("Cmodes", 0, 0, modes);
  get_bool("Creversible", 0, 0, rev);

  if (cinema || broadcast || imf) {
    if (layers != 1)
      warn(
          "Profile violation detected.  The Digital Cinema profiles CINEMA2K "
          "and CINEMA4K and the BROADCAST and IMF profiles do not strictly "
          "allow the use of multiple quality layers (i.e., Clayers should "
          "strictly be 1).  Letting it go for now, since you could strip the "
          "extra quality layers later on to make it legal.");
  } else if (scalable) {
    if (layers != 2)
      warn(
          "Profile violation detected.  The Scalable Digital Cinema profiles "
          "CINEMA2S and CINEMA4S expect exactly two (2) quality layers (i.e., "
          "Clayers should strictly be 2).  Letting it go for now, since you "
          "could strip the extra quality layers later on to make it legal.");
  } else if (long_term && layers >= 6) {
    warn(
        "Profile violation detected.  The Scalable Digital Cinema \"long term "
        "storage\" profile CINEMASS expects at most 5 quality layers (i.e., "
        "Clayers should strictly be less than 6).  Letting it go for now, "
        "since you could strip the extra quality layers later on to make it "
        "legal.");
  }

  // CINEMASS needs both kinds of marker, while the other cinema profiles may have neither.
  // Profiles 6 and 10 match no branch, so their marker settings pass unremarked.
  if (long_term && !(sop && eph))
    warn(
        "Profile violation detected.  The \"long term storage\" cinema profile "
        "requires EPH markers and SOP marker segments to be included in the "
        "code-stream.  Letting this go for now, since you could add these in "
        "later.");
  else if ((cinema || scalable) && (sop || eph))
    warn(
        "Profile violation detected.  Neither EPH markers nor SOP marker "
        "segments may be used with Digital Cinema profiles CINEMA2K, "
        "CINEMA4K, CINEMA2S and CINEMA4S, or with a BROADCAST profile.  "
        "Letting this go for now, since you could remove these later.");

  // These profiles get 32 x 32 as their default in finish_generation, so this only catches a size
  // that was set beforehand.
  if ((cinema || scalable || imf) && (blk_h != 32 || blk_w != 32))
    rv_param_error(
        "Profile violation detected.  The Digital Cinema profiles CINEMA2K, "
        "CINEMA4K, CINEMA2S and the IMF profiles require a code-block size of "
        "exactly 32x32.  You have specified something different.");
  if (long_term && (blk_h > 64 || blk_w > 64))
    rv_param_error(
        "Profile violation detected.  The \"long term storage\" cinema "
        "profile CINEMASS requires code-block dimensions to be no larger than "
        "64 in each direction.");
  // Sizes are already known to be powers of 2 with a product of at most 4096, so a range test is
  // enough. That earlier limit also means a width of 128 can only go with a height of 32.
  if (broadcast && (blk_w < 32 || blk_w > 128 || blk_h < 32 || blk_h > 64))
    rv_param_error(
        "Profile violation detected.  The BROADCAST profiles require "
        "horizontal code-block sizes of 32, 64 or 128 and vertical code-block "
        "sizes of 32 or 64.");

  // CINEMASS rules out just these two mode bits; the remaining profiles accept no mode bit at all.
  if (long_term) {
    if (modes & (Cmodes_RESET | Cmodes_CAUSAL))
      rv_param_error(
          "Profile violation detected.  Requested block coding mode is "
          "incompatible with the use of the \"long term storage\" digital "
          "cinema profile.");
  } else if (modes != 0) {
    rv_param_error(
        "Profile violation detected.  Requested block coding mode is "
        "incompatible with the use of Digital Cinema profiles CINEMA2K, "
        "CINEMA4K, CINEMA2S or CINEMA4S and is also incompatible with all "
        "BROADCAST and IMF profiles.");
  }

  // Record 0 belongs to the highest resolution and record `levels' to the lowest. With 5 levels,
  // records 0 to 4 must be 256 x 256 and record 5 must be 128 x 128, matching what
  // finish_generation writes by default.
  for (int r = 0; r <= levels; r++) {
    int ph = 0, pw = 0;
    // Precincts may be absent for CINEMASS when `Cuse_precincts' was set to false beforehand, and
    // there is then nothing to compare.
    if (!get_int("Cprecincts", r, 0, ph) || !get_int("Cprecincts", r, 1, pw))
      continue;
    if (long_term) {
      if (ph < blk_h || pw < blk_w)
        rv_param_error(
            "Profile violation detected.  Requested precinct dimensions are "
            "incompatible with the \"long term storage\" cinema profile "
            "CINEMASS.  Precinct dimensions, as recorded in the COD marker "
            "segment, must be no smaller than code-block dimensions in this "
            "case.");
    } else {
      const int need = r == levels ? 128 : 256;
      if (ph != need || pw != need)
        rv_param_error(
            "Profile violation detected.  Requested precinct dimensions are "
            "incompatible with the use of Digital Cinema profiles CINEMA2K, "
            "CINEMA4K, CINEMA2S, CINEMA4S or a BROADCAST or IMF profile.  All "
            "precincts need to be of size 256x256 except the lowest "
            "resolution level which needs 128x128");
    }
  }

  int v;
  // Restricted to component-neutral objects so that the long advice is not repeated for each
  // component.
  if (get_comp() < 0 && (cinema || scalable) && !get_int("Creslengths", 0, 0, v))
    warn(kResLengthsWarning);

  int lo = 0, hi = 32;
  level_range(profile, g, lo, hi);
  if (levels < lo || levels > hi) rv_param_error(kLevelsError);

  if (order != 4)
    rv_param_error(
        "Profile violation detected.  Digital Cinema, BROADCAST and IMF "
        "profiles require the CPRL packet progression order.");
  // The wavelet has to agree with the flag in both directions: a reversible transform without the
  // flag is refused just like an irreversible one with it.
  if ((broadcast || imf) && rev != g.reversible_flag)
    rv_param_error(
        "Profile violation detected.  The reversibility of the selected "
        "wavelet transform is incompatible with the reversibility indicated "
        "via an `Sbroadcast' or `Simf' attribute.");
  if ((cinema || scalable) && rev)
    rv_param_error(
        "Profile violation detected.  Digital Cinema profiles CINEMA2K, "
        "CINEMA4K, CINEMA2S and CINEMA4S, must use the irreversible "
        "processing path, with the 9/7 DWT.");
}

}  // namespace rvu_core
