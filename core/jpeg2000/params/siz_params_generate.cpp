// SIZ rules that apply only while a code-stream is being generated: the
// capability flag, the broadcast and IMF variants and the restrictions of the
// digital cinema, broadcast and IMF profiles.
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/params/siz_params.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

const char kPrecisionRule[] =
    "Profile violation detected.  Code-streams with one of the Digital "
    "Cinema profiles CINEMA2K, CINEMA4K, CINEMA2S or CINEMA4S must have "
    "unsigned image components with a precision of 12 bits and all "
    "sub-sampling factors equal to 1.  Those marked with a BROADCAST profile "
    "have similar restrictions, except that the precision can be anywhere "
    "from 8 to 12 and the second and third image components may "
    "alternatively both have horizontal sub-sampling factors of 2.  "
    "Codestreams with an IMF profile have almost the same restrictions as "
    "the BROADCAST case, except that the maximum allowed precision is 16.";

// The sum is formed in 64 bits so that adding b - 1 cannot overflow; 2049 over 1024 gives 3. A
// tile size of zero or less yields 0 tiles, which the caller does not count as a single tile.
int ceil_div(int64_t a, int64_t b) { return b > 0 ? int((a + b - 1) / b) : 0; }

}  // namespace

// Finds the extension features the coding parameters use; stores the
// flags, the capability word and, when features were found, the PART2
// profile.  Returns the profile as detected; `profile' becomes the one the
// remaining checks use.
int siz_params::detect_part2_features(int& profile) {
  int extensions = 0;
  get_int("Sextensions", 0, 0, extensions);
  // Extension flags that are already set force profile 3 before the scan. As this changes the
  // caller's profile too, the later comparison with the detected value finds no difference and no
  // warning is issued.
  if (extensions != 0 && profile != 3) {
    profile = 3;
    set_int("Sprofile", 0, 0, 3);
  }
  int detected = profile, flags = 0, caps = 0, v = 0;
  get_int("SCpart2_caps", 0, 0, caps);
  const int old_caps = caps;
  if (get_int("Mcomponents", 0, 0, v) && v > 0) flags |= 256;
  bool part2 = false;
  int comps = 0;
  get_int("Scomponents", 0, 0, comps);
  rvu_params* cod = find_cluster("COD");
  rvu_params* atk = find_cluster("ATK");
  const int num_tiles = cod != nullptr ? cod->get_num_tiles() : 0;
  // Both loops start at -1, so the objects that belong to no particular tile or component are
  // scanned as well. Combinations without an object of their own are skipped.
  for (int t = -1; t < num_tiles && cod != nullptr; t++)
    for (int c = -1; c < comps; c++) {
      rvu_params* obj = cod->locate_exact(t, c, 0);
      if (obj == nullptr) continue;
      if (obj->get_int("Cads", 0, 0, v) && v != 0) flags |= 32;
      if (t < 0 && obj->get_int("Cdfs", 0, 0, v) && v != 0) flags |= 32;
      // Reads successive records until one is missing, at most 64. A single code other than 3 is
      // enough to set the flag that copy_transformed later tests before it counts splits.
      for (int r = 0; r < 64 && obj->get_int("Cdecomp", r, 0, v, true, false);
           r++)
        if (v != 3) flags |= 32;
      // A nonzero Catk doubles as the instance index for looking up the ATK object. A kernel that
      // is not found, or whose Ksymmetric is unset or false, is given flag 64 rather than 128.
      if (obj->get_int("Catk", 0, 0, v) && v != 0) {
        part2 = true;
        rvu_params* k = atk != nullptr ? atk->locate(t, -1, v) : nullptr;
        bool sym = false;
        flags |= (k != nullptr && k->get_bool("Ksymmetric", 0, 0, sym) && sym)
                     ? 128
                     : 64;
      }
      // This feature has no bit in Sextensions, so part2 alone carries it and raises the profile.
      bool align = false;
      for (int f = 0; f < 2; f++)
        if (obj->get_bool("Calign_blk_last", 0, f, align) && align)
          part2 = true;
      // Needs bit 0 together with bit 6 or bit 7 of the low byte: 65 qualifies, 64 and 1 do not.
      // It affects only the capability word and does not by itself move the profile to PART2.
      if (obj->get_int("Cmodes", 0, 0, v) && (v & 1) && (v & 0xFF) >= 64)
        caps |= 0x8000;
    }
  if (flags != 0 || part2) detected = 3;
  // The stored attribute changes, but the caller's profile keeps the requested value. That
  // difference is how finalize_for_generation learns that a restricted profile was given up.
  if (detected != profile) set_int("Sprofile", 0, 0, detected);
  // Written only when the scan found a new bit; flags set earlier are kept, never cleared.
  if ((extensions | flags) != extensions)
    set_int("Sextensions", 0, 0, extensions | flags);
  if (caps != old_caps) set_int("SCpart2_caps", 0, 0, caps);
  return detected;
}

// Detection runs first because it may rewrite Sprofile and SCpart2_caps, which the following steps
// depend on. Next come the capability flag and the BROADCAST and IMF variants, which are checked
// under every profile. The remaining restrictions and defaults apply only to profiles 4 to 10, and
// the defaults are set only after all restrictions have passed.
void siz_params::finalize_for_generation() {
  int profile = 2;
  get_int("Sprofile", 0, 0, profile);
  const int detected = detect_part2_features(profile);
  int caps = 0;
  get_int("SCpart2_caps", 0, 0, caps);
  bool cap = false;
  // A nonzero capability word forces the flag on, even over an explicit false. Otherwise an
  // existing setting stands, and only a missing one is filled in with false.
  if (caps != 0)
    set_bool("Scap", 0, 0, true);
  else if (!get_bool("Scap", 0, 0, cap))
    set_bool("Scap", 0, 0, false);

  // Broadcast variant: level, multi-tile, reversible.
  int bc[3] = {1, 0, 0};
  if (!get_int("Sbroadcast", 0, 0, bc[0])) {
    bc[0] = 1;
    if (profile == 6)
      for (int f = 0; f < 3; f++) set_int("Sbroadcast", 0, f, bc[f]);
  } else {
    get_int("Sbroadcast", 0, 1, bc[1]);
    get_int("Sbroadcast", 0, 2, bc[2]);
    // Compares the requested profile, not the detected one. A BROADCAST request that the scan
    // raised to PART2 therefore gets past this test and meets the warning further down, whereas
    // one with nonzero Sextensions has already become profile 3 and fails here.
    if (profile != 6)
      rv_param_error(
          "The `Sprofile' and `Sbroadcast' parameter attributes are "
          "incompatible.  You have specified `Sbroadcast' parameters, yet "
          "the `Sprofile' value was set to something other than "
          "\"BROADCAST\".");
    // The level must be 0 to 11, and a set reversible field narrows it to 6 or 7.
    if (bc[0] < 0 || bc[0] > 11 || (bc[2] && bc[0] != 6 && bc[0] != 7))
      rv_param_error(
          "The `Sbroadcast' parameter attributes are incompatible.  The first "
          "first field of this attribute identifies the broadcast level, "
          "which must be in the range 0 to 11.  The multi-tile reversible "
          "profile is restricted to levels 6 and 7 only, but no level "
          "restrictions apply to the single-tile or multi-tile irreversible "
          "profiles, since the introduction of IS15444-1/AMD8.");
  }

  int size[2] = {0, 0}, origin[2] = {0, 0}, tiles[2] = {0, 0},
      tile_origin[2] = {0, 0}, comps = 0;
  get_int("Scomponents", 0, 0, comps);
  for (int d = 0; d < 2; d++) {
    get_int("Ssize", 0, d, size[d]);
    get_int("Sorigin", 0, d, origin[d]);
    get_int("Stiles", 0, d, tiles[d]);
    get_int("Stile_origin", 0, d, tile_origin[d]);
  }
  // Index 0 is vertical and 1 horizontal throughout. Both dimensions must fit a class: 3840x2160
  // is class 1, and 2048x1600 is also class 1 because its height exceeds 1556.
  const int width = size[1], height = size[0];
  const int size_class = (width <= 2048 && height <= 1556)   ? 0
                         : (width <= 4096 && height <= 3112) ? 1
                                                             : 2;

  // IMF variant: main level, sub-level, reversible.
  int imf[3] = {0, 0, 0};
  if (!get_int("Simf", 0, 0, imf[0])) {
    imf[0] = 0;
    if (profile == 10)
      for (int f = 0; f < 3; f++) set_int("Simf", 0, f, 0);
  } else {
    get_int("Simf", 0, 1, imf[1]);
    get_int("Simf", 0, 2, imf[2]);
    if (profile != 10)
      rv_param_error(
          "The `Sprofile' and `Simf' parameter attributes are incompatible.  "
          "You have specified `Simf' parameters, yet the `Sprofile' value was "
          "set to something other than \"IMF\".");
    // Sub-levels 0 and 1 go with any main level; higher ones must stay two below it. Main level 5
    // accepts sub-level 3 but not 4.
    if (imf[1] < 0 || imf[1] > 9 || imf[0] < 0 || imf[0] > 11 ||
        (imf[1] > 1 && imf[1] > imf[0] - 2))
      rv_param_error(
          "The `Simf' main-level and sub-level parameters are incompatible.  "
          "The main-level must lie in the range 0 to 11, while the sub-level "
          "must lie in the range 0 to 9.  Moreover, sub-level may not exceed "
          "the larger of 1 and the main-level minus 2.");
  }

  if (profile < 4 || profile > 10) return;
  // Sprofile already holds the PART2 value by now, so the restrictions of the requested profile no
  // longer apply and its defaults must not be set.
  if (detected != profile) {
    rvu_warning w(RVU_CORE_WARNING);
    w << "Code-stream profile had to be changed from a digital cinema, "
         "broadcast or IMF profile to a PART2 profile, since one or more "
         "PART2 features have been used.";
    return;
  }
  const bool broadcast = profile == 6, imf_profile = profile == 10;

  if (profile != 9)
    for (int c = 0; c < comps; c++) {
      bool sgn = false;
      int prec = 0, fy = 0, fx = 0, fx1 = 1;
      get_bool("Ssigned", c, 0, sgn);
      get_int("Sprecision", c, 0, prec);
      get_int("Ssampling", c, 0, fy);
      get_int("Ssampling", c, 1, fx);
      // The precision range is 12 to 12 for the cinema profiles, 8 to 12 for BROADCAST and 8 to 16
      // for IMF.
      const int lo = (broadcast || imf_profile) ? 8 : 12;
      const int hi = imf_profile ? 16 : 12;
      bool ok = !sgn && fy == 1 && prec >= lo && prec <= hi;
      // Component 1 may have horizontal factor 1 or 2, and component 2 must repeat it: factors 1,
      // 2, 2 pass, while 1, 2, 1 fail at component 2. Component 0 and a fourth component need
      // factor 1, and the vertical factor is 1 for all of them.
      if (c == 1 && (broadcast || imf_profile))
        ok = ok && (fx == 1 || fx == 2);
      else if (c == 2 && (broadcast || imf_profile))
        ok = ok && get_int("Ssampling", 1, 1, fx1) && fx == fx1;
      else
        ok = ok && fx == 1;
      if (!ok) rv_param_error(kPrecisionRule);
    }

  // The final branch serves profiles 4, 5, 7 and 8, which need exactly three components.
  const bool comps_ok = (profile == 6)   ? (comps >= 1 && comps <= 4)
                        : (profile == 9) ? (comps >= 1 && comps <= 8)
                        : (profile == 10) ? (comps >= 1 && comps <= 3)
                                          : comps == 3;
  if (!comps_ok)
    rv_param_error(
        "Profile violation detected.  Code-streams marked with one of the "
        "Digital Cinema profiles CINEMA2K, CINEMA4K, CINEMA2S or CINEMA4S "
        "must have exactly 3 image components; those marked with a BROADCAST "
        "profile may have at most 4 image components, while those marked "
        "with an IMF profile may have at most 3 components and the \"long "
        "term storage\" cinema profile allows at most 8 image components.");

  if (origin[0] != 0 || origin[1] != 0 || tile_origin[0] != 0 ||
      tile_origin[1] != 0)
    rv_param_error(
        "Profile violation detected.  Code-streams marked with a Digital "
        "Cinema (CINEMA2K, CINEMA4K, CINEMA2S, CINEMA4S or CINEMASS), "
        "BROADCAST or IMF profile must have their image and tile partition "
        "anchored at the origin.");

  // Plain division counts the tiles correctly only because the check above has established that
  // image and tile grid both start at 0.
  const int across = ceil_div(width, tiles[1]), down = ceil_div(height, tiles[0]);
  const bool one_tile = across == 1 && down == 1;
  // The branch order matters: the last one demands a single tile and catches every profile or
  // variant without a tiling rule of its own, including BROADCAST with its multi-tile field clear
  // and IMF with its reversible field clear.
  if (profile == 9) {
    if (!one_tile && (tiles[1] < 1024 || tiles[0] < 512))
      rv_param_error(
          "Profile violation detected.  Code-streams marked with the \"long "
          "term storage\" cinema profile must have tiles that are at least "
          "1024 wide and 512 high, or else use only a single tile.");
  } else if (broadcast && bc[1]) {
    if (!one_tile && !(across == 2 && down == 2) && !(across == 1 && down == 4))
      rv_param_error(
          "Profile violation detected.  Code-streams marked with a multi-tile "
          "BROADCAST profile may have either 1 tile, or 4 tiles all of the "
          "same size, where multiple tiles must be arranged either as 2 "
          "across by 2 down, or 1 across by 4 down.");
  } else if (imf_profile && imf[2]) {
    bool ok = one_tile;
    // Tiles must be square, and each size class permits one further doubling. Class 1 accepts 1024
    // and 2048, and only class 2 accepts 4096.
    for (int j = 0; j <= size_class && !ok; j++)
      ok = tiles[0] == (1024 << j) && tiles[1] == (1024 << j);
    if (!ok)
      rv_param_error(
          "Profile violation detected.  Code-streams marked with a reversible "
          "IMF profile must either be untiled, or else tiled with tiles of "
          "size 1024x1024, 2048x2048 or 4096x4096; moreover, the larger tiles "
          "are only compatible with images large enough to require the "
          "larger format IMF profile variants.");
  } else if (!one_tile) {
    rv_param_error(
        "Profile violation detected.  Code-streams marked with a Digital "
        "Cinema (CINEMA2K or CINEMA4K) or a single-tile BROADCAST or IMF "
        "profile must have only one tile.");
  }

  if ((profile == 4 || profile == 7) && (width > 2048 || height > 1080))
    rv_param_error(
        "Profile violation detected.  Code-streams marked with the CINEMA2K "
        "Digital Cinema profile may have a maximum width of 2048 and a "
        "maximum height of 1080.");
  if ((profile == 5 || profile == 8) && (width > 4096 || height > 2160))
    rv_param_error(
        "Profile violation detected.  Code-streams marked with the CINEMA4K "
        "Digital Cinema profile may have a maximum width of 4096 and a "
        "maximum height of 2160.");
  if (profile == 9 && (width > 16384 || height > 8640))
    rv_param_error(
        "Profile violation detected.  Code-streams marked with the CINEMASS "
        "Digital Cinema profile (for \"long term storage\") may have a "
        "maximum width of 16384 and a maximum height of 8640.");
  // Classes 0 and 1 meet this limit by the way size_class was chosen, so the test can fail only
  // for class 2, where the bounds are 8192 wide and 6224 high.
  if (imf_profile && (width > (2048 << size_class) ||
                      height > (1556 << size_class)))
    rv_param_error(
        "Profile violation detected.  Code-streams marked with an IMF profile "
        "may not have dimensions that exceed the 8K limit of 6224x8192 "
        "(height x width).");

  set_profile_defaults(profile, size_class, across, down, comps, width,
                       height, tiles);
}

// Defaults the profiles impose on tile-part organisation and on the number
// of decomposition levels.
void siz_params::set_profile_defaults(int profile, int size_class,
                                      int across, int down, int comps,
                                      int width, int height,
                                      const int tiles[2]) {
  // Tile-part settings are treated unequally: a caller's ORGtparts or ORGgen_plt is kept with at
  // most a warning, but ORGgen_tlm is overwritten on every call.
  if (rvu_params* org = find_cluster("ORG")) {
    int tparts = 0;
    if (!org->get_int("ORGtparts", 0, 0, tparts)) {
      org->set_int("ORGtparts", 0, 0, 4);
    } else if (tparts != 4) {
      rvu_warning w(RVU_CORE_WARNING);
      w << "Profile violation detected.  Code-streams marked with a Digital "
           "Cinema profile (CINEMA2K, CINEMA4K, CINEMA2S, CINEMA4S or "
           "CINEMASS), a BROADCAST or an IMF profile must have tile-parts "
           "generated according to the \"ORGtparts=C\" flavour.  Letting "
           "this go for now, since you may be intending to reorganize "
           "tile-parts yourself later on.";
    }
    // Counts one tile-part per tile and component. The multipliers 2 and 4 equal the number of
    // progression records that set_profile_progression requires for these profiles, so one tile
    // with three components gives 12 under profile 8. The product is formed in 64 bits and capped
    // before the cast.
    int64_t tlm = int64_t(across) * down * comps;
    if (profile == 5 || profile == 7) tlm *= 2;
    if (profile == 8) tlm *= 4;
    if (tlm > INT32_MAX) tlm = INT32_MAX;
    org->set_int("ORGgen_tlm", 0, 0, int(tlm));
    if (profile == 7 || profile == 8 || profile == 9) {
      bool plt = true;
      if (!org->get_bool("ORGgen_plt", 0, 0, plt)) {
        org->set_bool("ORGgen_plt", 0, 0, true);
      } else if (!plt) {
        rvu_warning w(RVU_CORE_WARNING);
        w << "Profile violation detected.  Code-streams marked with one of "
             "the scalable digital cinema profiles CINEMA2S, CINEMA4S or "
             "CINEMASS are required to have PLT marker segments in each "
             "tile-part header, yet it appears that you have explicitly "
             "disabled this.  Letting this go for now, since you may be "
             "intending to add these marker segments back in yourself "
             "later.";
      }
    }
  }
  rvu_params* cod = find_cluster("COD");
  int levels = 5;
  // Everything up to the store of Clevels happens only when the caller gave no level count. A
  // count that was supplied is left in levels unchecked, and the progression records below are
  // built from it.
  if (cod != nullptr && !cod->get_int("Clevels", 0, 0, levels, false)) {
  levels = 5;
  if (profile == 5 || profile == 8) levels = 6;
  // Finds the smallest count for which 64 << levels covers both dimensions; 4096x2160 gives 6. The
  // shift is 64-bit, so it cannot overflow before the bound of 32 ends the loop.
  if (profile == 9)
    for (levels = 0; levels < 32 && ((int64_t(64) << levels) < width ||
                                     (int64_t(64) << levels) < height);
         levels++) {
    }
  if (profile == 10) {
    levels = size_class + 5;
    const bool tiled = across > 1 || down > 1;
    // For tiled images the count drops until a tile measures at least 64 << levels each way, but
    // not below 4. In size class 2 the start is 7: tiles of 1024 bring it down to 4 and tiles of
    // 2048 to 5.
    while (tiled && levels > 4 &&
           (tiles[0] < (64 << levels) || tiles[1] < (64 << levels)))
      levels--;
  }
  cod->set_int("Clevels", 0, 0, levels);
  }
  // Runs after the level count is settled, since the record bounds derive from it. IMF is left
  // out, so its Porder records are not checked here.
  if (profile <= 9) set_profile_progression(profile, levels);
}

// The progression records the scalable and 4K cinema profiles require; a
// caller's own records must equal them.
void siz_params::set_profile_progression(int profile, int levels) {
  rvu_params* poc = find_cluster("POC");
  if (poc == nullptr) return;
  poc->delete_unparsed_attribute("Porder");
  const int L = levels;
  // Stays empty for profiles 4, 6 and 9, which means that nothing is written for them and that any
  // Porder record a caller supplies is a mismatch.
  std::vector<std::array<int, 6>> need;
  // With L = 6, profile 5 needs {0,0,1,6,3,4} followed by {6,0,1,7,3,4}, the second record
  // starting where the first one ends. Profile 7 instead raises the third field from 1 to 2, and
  // profile 8 combines both patterns in four records.
  if (profile == 5)
    need = {{0, 0, 1, L, 3, 4}, {L, 0, 1, L + 1, 3, 4}};
  else if (profile == 7)
    need = {{0, 0, 1, L + 1, 3, 4}, {0, 0, 2, L + 1, 3, 4}};
  else if (profile == 8)
    need = {{0, 0, 1, L, 3, 4}, {L, 0, 1, L + 1, 3, 4}, {0, 0, 2, L, 3, 4},
            {L, 0, 2, L + 1, 3, 4}};
  const int have = poc->num_records("Porder");
  if (have == 0) {
    for (size_t r = 0; r < need.size(); r++)
      for (int f = 0; f < 6; f++) poc->set_int("Porder", int(r), f, need[r][f]);
    return;
  }
  // Equal counts are required first, which also keeps need[r] within bounds in the loop. Records
  // written by an earlier call match again as long as the profile and level count are unchanged.
  bool match = size_t(have) == need.size();
  for (int r = 0; r < have && match; r++)
    for (int f = 0; f < 6 && match; f++) {
      int v = 0;
      match = poc->get_int("Porder", r, f, v, false, false) && v == need[r][f];
    }
  if (!match)
    rv_param_error(
        "Profile violation detected.  You have supplied `Porder' attributes "
        "which are not consistent with the Digital Cinema or BROADCAST "
        "profile specified.  You should let the parameter management system "
        "set the `Porder' attributes for you, to ensure profile compliance.");
}

}  // namespace rvu_core
