// Writing the COD and COC marker segments.
#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/common/rvu_output.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// The values a COD/COC segment carries, all with inheritance.
struct cod_values {
  // Flags are held as int next to the numeric values. align_v and align_h are fields 0 and 1 of
  // `Calign_blk_last'. Precinct sizes are not held here; `precincts' only says whether they are
  // used.
  int ycc, mct, layers, sop, eph, order, align_v, align_h, levels, dfs, ads,
      rev, kernels, atk, blk_h, blk_w, modes, precincts;
  // Returns false as soon as one attribute cannot be found, leaving members unset. The object may
  // be read only after a true result, which is why write_marker guards `ref' with have_ref.
  bool fetch(rvu_params* p) {
    bool b[7];
    bool ok = p->get_bool("Cycc", 0, 0, b[0]) && p->get_int("Cmct", 0, 0, mct) &&
              p->get_int("Clayers", 0, 0, layers) &&
              p->get_bool("Cuse_sop", 0, 0, b[1]) &&
              p->get_bool("Cuse_eph", 0, 0, b[2]) &&
              p->get_int("Corder", 0, 0, order) &&
              p->get_bool("Calign_blk_last", 0, 0, b[3]) &&
              p->get_bool("Calign_blk_last", 0, 1, b[4]) &&
              p->get_int("Clevels", 0, 0, levels) &&
              p->get_int("Cdfs", 0, 0, dfs) && p->get_int("Cads", 0, 0, ads) &&
              p->get_bool("Creversible", 0, 0, b[5]) &&
              p->get_int("Ckernels", 0, 0, kernels) &&
              p->get_int("Catk", 0, 0, atk) && p->get_int("Cblk", 0, 0, blk_h) &&
              p->get_int("Cblk", 0, 1, blk_w) &&
              p->get_int("Cmodes", 0, 0, modes) &&
              p->get_bool("Cuse_precincts", 0, 0, b[6]);
    // The flags are copied out only now, because the chain of reads stops at the first failure and
    // later entries of b would be uninitialised.
    if (!ok) return false;
    ycc = b[0];
    sop = b[1];
    eph = b[2];
    align_v = b[3];
    align_h = b[4];
    rev = b[5];
    precincts = b[6];
    return true;
  }
  bool same_as(const cod_values& o) const {
    return ycc == o.ycc && mct == o.mct && layers == o.layers && sop == o.sop &&
           eph == o.eph && order == o.order && align_v == o.align_v &&
           align_h == o.align_h && levels == o.levels && dfs == o.dfs &&
           ads == o.ads && rev == o.rev && kernels == o.kernels &&
           atk == o.atk && blk_h == o.blk_h && blk_w == o.blk_w &&
           modes == o.modes && precincts == o.precincts;
  }
};

}  // namespace

// Returns the segment's length in bytes, marker code included, or 0 when none is needed. With a
// null `out' it only measures; the checks placed after that early return run on the writing call
// alone. Values come through inheritance, so finalisation has to be complete first.
int cod_params::write_marker(rvu_output* out, rvu_params* last_marked,
                             int tpart_idx) {
  if (tpart_idx != 0) return 0;
  cod_values v;
  if (!v.fetch(this))
    rv_param_error(
        "Unable to write COD marker segment yet! Some info missing.  Perhaps "
        "you forgot to call `rvu_params::finalize_all'.");
  // Also keeps precinct_bytes in bounds: 32 levels need 33 entries.
  if (v.levels < 0 || v.levels > 32)
    rv_param_error(
        "Attempting to write COD/COC marker segment with too many DWT levels "
        "-- max value is 32!");
  const int tile = get_tile(), comp = get_comp();

  cod_values ref;
  // A reference whose values are incomplete is treated like no reference, so the segment is
  // written.
  const bool have_ref = last_marked != nullptr && ref.fetch(last_marked);
  if (have_ref) {
    cod_values cmp = v;
    bool same = cmp.same_as(ref);
    // Main-header segments carry no ADS index, so a tile that uses one needs its own segment even
    // when every value equals the main header's.
    if (v.ads != 0 && last_marked->get_tile() < 0) same = false;
    // Likewise the DFS index has to appear in the main-header COC segment, so equal values are no
    // reason to leave that segment out.
    if (v.dfs != 0 && tile < 0) same = false;
    if (same && v.precincts)
      for (int r = 0; r <= v.levels && same; r++)
        for (int f = 0; f < 2 && same; f++) {
          // Precinct sizes are compared record by record, since same_as covers only the flag. One
          // differing dimension at one resolution is enough to require the segment.
          int a = 0;
          get_int("Cprecincts", r, f, a);
          same = compare_int(last_marked, "Cprecincts", r, f, a);
        }
    if (same) return 0;
  }
  // The index takes the place of the level count in the segment, so a reader can only learn the
  // count from the broader one. It must exist and agree.
  if (tile >= 0 && v.ads != 0 && (!have_ref || v.levels != ref.levels))
    rv_param_error(
        "Illegal combination of `Clevels' and `Cads' values detected.  "
        "JPEG2000 Part-2 codestreams record the ADS table index associated "
        "with the `Cads' parameter in a tile-specific COD or COC marker "
        "segment in place of the `Clevels' value.  Thus, you cannot use a "
        "different `Clevels' value to the default inherited from a COD/COC "
        "marker segment with broader scope, while also specifying arbitrary "
        "decomposition styles via `Cads' and/or `Cdecomp'.");
  if (tile < 0 && comp >= 0 && v.dfs != 0 &&
      (!have_ref || v.levels != ref.levels))
    rv_param_error(
        "Illegal combination of `Clevels' and `Cdfs' values detected.  "
        "JPEG2000 Part-2 codestreams record the DFS table index associated "
        "with the `Cdfs' parameter in a main header COC marker segment in "
        "place of the `Clevels' value.  Thus, you cannot use a arbitrary "
        "downsampling factor styles while also providing a new value for "
        "`Clevels'.");

  int extension = -1;
  // With BYPASS set, E1 alone gives 3, E2 alone gives 2 and both give 1. Otherwise -1 remains,
  // meaning no extension word: it then adds nothing to the size, sets no Scod bit and is not
  // written.
  if ((v.modes & Cmodes_BYPASS) &&
      (v.modes & (Cmodes_BYPASS_E1 | Cmodes_BYPASS_E2)))
    extension = 4 - (2 * ((v.modes & Cmodes_BYPASS_E2) != 0) +
                     ((v.modes & Cmodes_BYPASS_E1) != 0));
  const int style = v.modes & 0x3F;
  if (v.layers < 0 || v.layers > 65535)
    rv_param_error("Illegal number of quality layers, ", v.layers, ".");

  if (comp < 0 && v.ycc) {
    if (v.mct != 0)
      rv_param_error(
          "You cannot use a Part-1 colour transform (`Cycc=yes') at the same "
          "time as a Part-2 multi-component transform (`Cmct != 0').");
    rvu_params* siz = find_cluster("SIZ");
    // Component 0 sets the standard for components 1 and 2. A component with no object of its own
    // keeps the starting values copied from component 0 and so compares as equal.
    int rev0 = v.rev, prec0 = 0;
    rvu_params* c0 = locate(tile, 0, 0, true);
    bool b;
    if (c0 != nullptr && c0->get_bool("Creversible", 0, 0, b)) rev0 = b;
    if (siz != nullptr) siz->get_int("Sprecision", 0, 0, prec0);
    for (int c = 1; c < 3 && c < get_num_comps(); c++) {
      rvu_params* cp = locate(tile, c, 0, true);
      int prec = prec0;
      bool rev = rev0;
      if (cp != nullptr) cp->get_bool("Creversible", 0, 0, rev);
      if (siz != nullptr) siz->get_int("Sprecision", c, 0, prec);
      if (rev != bool(rev0) || prec != prec0)
        rv_param_error(
            "You cannot use a colour transform unless the first 3 image "
            "components have identical bit-depths and are either all "
            "reversible or all irreversible.");
    }
  }

  const int comp_bytes = comp < 0 ? 0 : rv_comp_field_bytes(this);
  // COD: marker 2, length 2, Scod 1, order 1, layers 2, transform 1, then levels, two block
  // exponents, style and kernel 5, making 14. COC drops the four bytes of order, layers and
  // transform but adds the component index. A COD with 5 levels and precincts comes to 14 + 6 =
  // 20.
  int size = comp < 0 ? 14 : 10 + comp_bytes;
  if (v.precincts) size += v.levels + 1;
  if (extension >= 0) size += 2;
  if (out == nullptr) return size;

  const int profile = rv_siz_profile(this, 2);
  if (tile >= 0 && profile == 0) {
    rvu_warning w(RVU_CORE_WARNING);
    w << "Profile violation detected (code-stream is technically illegal).  "
         "COD/COC marker segments may only appear in the main header of a "
         "Profile-0 code-stream.  You should set \"Sprofile\" to 1 or 2.  "
         "Problem detected in tile "
      << tile << ".";
  }
  if (profile >= 4 && profile <= 10) {
    if (tile >= 0)
      rv_param_error(
          "Profile violation detected.  COD/COC marker segments may only "
          "appear in the main header of a code-stream marked with one of the "
          "Digital Cinema profiles (CINEMA2K, CINEMA4K, CINEMA2S, CINEMA4S or "
          "CINEMASS) or with a BROADCAST or IMF profile.");
    // Components may still differ in other respects under these profiles, but not in level count
    // or block size.
    if (comp >= 0 && have_ref && v.levels != ref.levels)
      rv_param_error(
          "Profile violation detected.  About to write a component-specific "
          "COD/COC marker segment, which identifies a different number of "
          "DWT decomposition levels (Clevels) to that identified in the main "
          "COD marker segment.  This is not legal for the Digital Cinema, "
          "BROADCAST or IMF profiles.");
    if (comp >= 0 && have_ref && (v.blk_h != ref.blk_h || v.blk_w != ref.blk_w))
      rv_param_error(
          "Profile violation detected.  About to write a component-specific "
          "COD/COC marker segment, which identifies different code-block "
          "dimensions to those identified in the main COD marker segment.  "
          "This is not legal for code-streams marked with a Digital Cinema, "
          "BROADCAST or IMF profile.");
  }
  // Index 1 is refused because the kernel byte already uses 0 and 1 for the built-in irreversible
  // and reversible kernels.
  if (v.atk != 0 && (v.atk < 2 || v.atk > 255))
    rv_param_error(
        "Illegal ATK instance index found when preparing to generate COD/COC "
        "marker segment.  Legal values are in the range 2 to 255.");
  if (v.atk == 0 && v.kernels != (v.rev ? Ckernels_W5X3 : Ckernels_W9X7))
    rv_param_error(
        "Illegal `Ckernels' value found when preparing to generate COD/COC "
        "marker segment.  Reversible processes must use the W5X3 kernel, "
        "while irreversible processes must use the W9X7 kernel, unless you "
        "have explicitly identified a different (Part-2) kernel, via the "
        "`Catk' attribute.");
  const int xcb = rv_exact_log2(v.blk_w), ycb = rv_exact_log2(v.blk_h);
  if (xcb < 0 || ycb < 0)
    rv_param_error("Maximum code-block dimensions must be powers of 2!");
  // The exponents add up to the log of the area, so 64 x 64 (6 + 6) and 1024 x 4 (10 + 2) are just
  // allowed.
  if (xcb < 2 || ycb < 2 || xcb + ycb > 12)
    rv_param_error(
        "Maximum code-block dimensions must be no less than 4 and the "
        "maximum code-block area must not exceed 4096 samples!");
  // Precinct bytes are checked before anything is written.
  uint8_t precinct_bytes[33];
  if (v.precincts)
    for (int i = 0; i <= v.levels; i++) {
      // Records run from the highest resolution down, the segment from the lowest up, hence the
      // reversed index. With 5 levels, byte 0 comes from record 5.
      int ph, pw;
      if (!get_int("Cprecincts", v.levels - i, 0, ph) ||
          !get_int("Cprecincts", v.levels - i, 1, pw))
        rv_param_error("No precinct dimensions supplied for COD/COC!");
      const int eh = rv_exact_log2(ph), ew = rv_exact_log2(pw);
      if (eh < 0 || ew < 0)
        rv_param_error("Precinct dimensions must be exact powers of 2!");
      // Each exponent has only four bits in the byte, height in the upper half and width in the
      // lower: 128 x 128 becomes 0x77 and 256 x 256 becomes 0x88.
      if (eh > 15 || ew > 15)
        rv_param_error("Precinct dimensions may not exceed 2^15!");
      precinct_bytes[i] = uint8_t(eh << 4 | ew);
    }

  out->put_word16(comp < 0 ? RVU_COD : RVU_COC);
  // The length field counts itself but not the marker code, so the 20-byte example stores 18.
  out->put_word16(size - 2);
  if (comp >= 0) {
    if (comp_bytes == 2) out->put_byte(uint8_t(comp >> 8));
    out->put_byte(uint8_t(comp));
  }
  // The precinct and extension bits apply to COD and COC alike; the SOP, EPH and alignment bits
  // are added for COD only.
  int scod = v.precincts ? 1 : 0;
  if (extension >= 0) scod |= 0x20;
  if (comp < 0) {
    scod |= (v.sop ? 2 : 0) | (v.eph ? 4 : 0) | (v.align_h ? 8 : 0) |
            (v.align_v ? 16 : 0);
    out->put_byte(uint8_t(scod));
    out->put_byte(uint8_t(v.order));
    out->put_word16(v.layers);
    // Bit 0 is the Part-1 colour transform; bits 1 and 2 are the array and DWT stages found by
    // recompute_mct. The two kinds were refused together above.
    out->put_byte(uint8_t((v.ycc ? 1 : 0) | (v.ycc ? 0 : (v.mct & 6))));
  } else {
    out->put_byte(uint8_t(scod));
  }
  int levels_byte = v.levels;
  // The top bit marks the byte as a table index: DFS index 1 is stored as 0x81. The main COD keeps
  // the plain count that such segments rely on. The number of precinct bytes still follows
  // v.levels, not this byte.
  if (tile < 0 && comp >= 0 && v.dfs != 0) levels_byte = 0x80 + v.dfs;
  if (tile >= 0 && v.ads != 0) levels_byte = 0x80 + v.ads;
  out->put_byte(uint8_t(levels_byte));
  // Block exponents are stored less 2, the smallest allowed, so a width of 64 is written as 4.
  out->put_byte(uint8_t(xcb - 2));
  out->put_byte(uint8_t(ycb - 2));
  out->put_byte(uint8_t(style));
  out->put_byte(uint8_t(v.atk != 0 ? v.atk : v.rev ? 1 : 0));
  if (v.precincts)
    for (int i = 0; i <= v.levels; i++) out->put_byte(precinct_bytes[i]);
  // The extension word comes after the precinct bytes. Every optional part written here has to
  // match its term in `size', which has already gone out as the length.
  if (extension >= 0) out->put_word16(extension);
  return size;
}

}  // namespace rvu_core
