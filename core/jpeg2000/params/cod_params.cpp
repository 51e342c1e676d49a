// COD/COC parameters: registration, marker reading, the decomposition
// structure words and finalisation (the steps shared with generation; the
// generation-only steps live in cod_params_generate.cpp).
#include "core/jpeg2000/params/cod_params.h"

#include <cstring>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_markers.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// The position of each character is its 2-bit split code: bit 0 means a horizontal split and bit 1
// a vertical one, so B (3) is both. A structure word holds the primary code in bits 0-1 and then
// three 10-bit fields, one per detail band, at bits 2, 12 and 22. Within a field, bits 0-1 hold
// the first split of that band and bits 2-9 up to four codes for the bands this split yields.
constexpr const char kSplitChars[4] = {'-', 'H', 'V', 'B'};
constexpr int kRepeatExtend = RV_ATTR_REPEATS | RV_ATTR_EXTENDS;

// The table has no terminator entry, so '\0' gives -1 like any unknown character; parse_decomp
// relies on this to stop at the end of its text.
int split_code(char ch) {
  for (int i = 0; i < 4; i++)
    if (kSplitChars[i] == ch) return i;
  return -1;
}

// Primary detail subbands of a primary split code.
int detail_bands(int primary) { return primary == 0 ? 0 : primary == 3 ? 3 : 1; }
// Further codes after a code-0 split.
int further_codes(int code) { return code == 0 ? 0 : code == 3 ? 4 : 2; }

// Field 2 takes bits 22-31, including the sign bit, so a valid word may be a negative int; the
// shift is done unsigned.
int field_of(int word, int i) {
  return (static_cast<uint32_t>(word) >> (2 + 10 * i)) & 0x3FF;
}

}  // namespace

cod_params::cod_params() : rvu_params("COD", true, true, false) {
  depend_on("QCD");
  // The attributes registered with this flag are those read_marker takes from a COD alone; a COC
  // segment has no bytes for them.
  const int all = RV_ATTR_NOT_PER_COMPONENT;
  add_attribute("Cycc",
                "Colour transform (RCT or ICT) over the first three "
                "components.",
                "B", all);
  add_attribute("Cmct",
                "Part-2 multi-component transform kinds in use; 0 for none.",
                "[ARRAY=2|DWT=4]", all);
  add_attribute("Clayers", "Number of quality layers (1 to 16384); 1 by default.",
                "I", all);
  add_attribute("Cuse_sop", "SOP marker segments before packets; no by default.",
                "B", all);
  add_attribute("Cuse_eph", "EPH markers after packet headers; no by default.",
                "B", all);
  add_attribute("Corder", "Default progression order; LRCP by default.",
                "(LRCP=0,RLCP=1,RPCL=2,PCRL=3,CPRL=4)", all);
  add_attribute("Calign_blk_last",
                "Code-block partition aligned to the last sample of nominal "
                "blocks: vertical, horizontal; no, no by default.",
                "BB", all);
  add_attribute("Clevels", "Number of DWT levels (at most 32); 5 by default.",
                "I");
  add_attribute("Cads", "Index (1 to 127) of the ADS information used; 0 none.",
                "I");
  add_attribute("Cdfs",
                "Index (1 to 127) of the DFS information used; 0 none; main "
                "header only.",
                "I");
  // The one attribute with a "C" pattern, and the one name parse_field and print_field handle: its
  // value is a packed structure word shown as text.
  add_attribute("Cdecomp",
                "Decomposition structure of each DWT level, highest "
                "frequency first; B(-:-:-) by default.",
                "C", kRepeatExtend);
  add_attribute("Creversible", "Reversible processing path.", "B");
  add_attribute("Ckernels",
                "DWT kernel; ATK names an arbitrary kernel through `Catk'.",
                "(W9X7=0,W5X3=1,ATK=-1)");
  add_attribute("Catk",
                "Instance (2 to 255) of the ATK information holding the "
                "kernel; 0 for W5X3 and W9X7.",
                "I");
  add_attribute("Cuse_precincts", "Precinct sizes are explicit.", "B");
  add_attribute("Cprecincts",
                "Precinct height and width per resolution (powers of 2), "
                "highest resolution first; the last record repeats.",
                "II", kRepeatExtend);
  add_attribute("Cblk",
                "Nominal code-block height and width: powers of 2, at least "
                "4, area at most 4096; 64, 64 by default.",
                "II");
  // The two BYPASS_E flags do not come from the style byte of the marker; read_marker derives them
  // from the extension word that may end the segment.
  add_attribute("Cmodes", "Block-coder style flags; 0 by default.",
                "[BYPASS=1|RESET=2|RESTART=4|CAUSAL=8|ERTERM=16|SEGMARK=32|"
                "BYPASS_E1=64|BYPASS_E2=128]");
  add_attribute("Cweight", "Multiplier of all subband weights (rate control).",
                "F");
  add_attribute("Clev_weights",
                "Weight per resolution level, highest first (rate control).",
                "F", kRepeatExtend);
  add_attribute("Cband_weights",
                "Weight per subband HH1, LH1, HL1, HH2 ... (rate control).",
                "F", kRepeatExtend);
  add_attribute("Cvis",
                "Visibility floor of the visual masking model (rate control).",
                "F");
  add_attribute("Creslengths",
                "Cumulative byte limits per resolution; zero or negative "
                "entries separate quality layers (rate control).",
                "I", RV_ATTR_REPEATS);
  add_attribute("Cagglengths",
                "Component whose tally aggregates each resolution's bytes "
                "(rate control).",
                "I", kRepeatExtend);
}

// ---------------------------------------------------------------------------
// Decomposition structure words

void cod_params::textualize_decomp(char* buf, int word) {
  // The longest result, "B(BBBBB:BBBBB:BBBBB)", has 20 characters, so the 32-byte buffers of the
  // callers suffice. Example: word 73 has primary 1 and field 73 >> 2 = 18, whose codes are 2, 0
  // and 1, which gives "H(V-H)".
  const int primary = word & 3;
  char* p = buf;
  *p++ = kSplitChars[primary];
  *p++ = '(';
  for (int i = 0; i < detail_bands(primary); i++) {
    if (i > 0) *p++ = ':';
    const int field = field_of(word, i);
    const int code0 = field & 3;
    *p++ = kSplitChars[code0];
    // The number of further codes follows from the first one: none for '-', two for H or V, four
    // for B. No separator is needed within a band's sub-string.
    for (int k = 1; k <= further_codes(code0); k++)
      *p++ = kSplitChars[(field >> (2 * k)) & 3];
  }
  *p++ = ')';
  *p = '\0';
}

int cod_params::parse_decomp(const char* text, int& value) {
  // Stays 0 until the closing parenthesis has been seen, so a syntax error leaves no partial word
  // behind.
  value = 0;
  const int primary = split_code(text[0]);
  // A word without primary split still needs its parentheses: "-()" is the form textualize_decomp
  // writes for 0.
  if (primary < 0 || text[1] != '(') return 0;
  uint32_t word = uint32_t(primary);
  const char* p = text + 2;
  for (int i = 0; i < detail_bands(primary); i++) {
    if (i > 0) {
      // A comma is accepted in place of the colon, though the output uses colons.
      if (*p != ':' && *p != ',') return 0;
      p++;
    }
    const int code0 = split_code(*p);
    if (code0 < 0) return 0;
    p++;
    uint32_t field = uint32_t(code0);
    const int n = further_codes(code0);
    // The further codes may be left out as a group, and then count as '-': "B(B:B:B)" gives the
    // same word as "B(B----:B----:B----)". Once one is present, all n must be.
    if (n > 0 && split_code(*p) >= 0) {
      for (int k = 1; k <= n; k++) {
        const int c = split_code(*p);
        if (c < 0) return 0;
        field |= uint32_t(c) << (2 * k);
        p++;
      }
    }
    word |= field << (2 + 10 * i);
  }
  if (*p != ')') return 0;
  value = static_cast<int>(word);
  return static_cast<int>(p + 1 - text);
}

bool cod_params::is_valid_terminal_decomp(int word) {
  const int primary = word & 3;
  // Without a primary split there are no detail bands, so the fields are not looked at.
  if (primary == 0) return true;
  const int first = field_of(word, 0);
  // The last record stands for all lower levels, so the three detail bands must carry identical
  // instructions.
  if (primary == 3 && (field_of(word, 1) != first || field_of(word, 2) != first))
    return false;
  const int code0 = first & 3;
  const int n = further_codes(code0);
  bool all_zero = true, all_repeat = true;
  for (int k = 1; k <= 4; k++) {
    const int c = (first >> (2 * k)) & 3;
    if (c != 0) all_zero = false;
    // Codes up to n must repeat the first split, and the unused ones beyond n must be 0. "V(HHH)"
    // passes as a repetition and "V(H--)" as a single split, but "V(HH-)" is neither and is
    // refused.
    if (k <= n ? c != code0 : c != 0) all_repeat = false;
  }
  return all_zero || all_repeat;
}

int cod_params::expand_decomp_bands(int word, uint16_t* d) {
  const int primary = word & 3;
  // The primary code is taken apart into its horizontal (hs) and vertical (vs) split, each 0 or 1;
  // these serve both as loop bounds and as shift counts below.
  const int hs = primary & 1, vs = primary >> 1;
  int count = 0, next_field = 0;
  for (int j = 0; j <= vs; j++)
    for (int k = 0; k <= hs; k++) {
      // The low band has no field in the word and is not split here, so it must not advance
      // next_field.
      if (j == 0 && k == 0) {
        d[count++] = uint16_t(hs | vs << 8);
        continue;
      }
      // Fields are used in loop order, vertical index outermost: for a B split, field 0 is
      // horizontally high, field 1 vertically high and field 2 high in both. Word 3 therefore
      // yields 0x0101, 0x0105, 0x0501, 0x0505.
      const int field = field_of(word, next_field++);
      const int code0 = field & 3;
      if (code0 == 0) {
        d[count++] = uint16_t(hs | k << 2 | vs << 8 | j << 10);
        continue;
      }
      const int hb = code0 & 1, vb = code0 >> 1;
      // Advances once per band of the second split, (1 + hb) * (1 + vb) times in total, which is
      // the count further_codes gives for code0.
      int pos = 1;  // next 2-bit code of the field
      for (int m = 0; m <= vb; m++)
        for (int dd = 0; dd <= hb; dd++) {
          const int sub = (field >> (2 * pos++)) & 3;
          const int h_splits = hs + hb, v_splits = vs + vb;
          // The index bit of a later split goes above those of earlier ones. With hs = 1, k = 1
          // and a further horizontal split, dd = 1 gives index 1 | 1 << 1 = 3 at two horizontal
          // splits.
          const int h_idx = k | dd << hs, v_idx = j | m << vs;
          if (sub == 0) {
            d[count++] = uint16_t(h_splits | h_idx << 2 | v_splits << 8 |
                                  v_idx << 10);
            continue;
          }
          // Third and last split. The deepest case has three splits per direction, so an index is
          // at most 7 and fits its 6 bits. With everything split by B the count is 1 + 3 * 16 =
          // 49, which the caller's array must hold.
          const int sh = sub & 1, sv = sub >> 1;
          for (int mm = 0; mm <= sv; mm++)
            for (int ee = 0; ee <= sh; ee++)
              d[count++] = uint16_t((h_splits + sh) |
                                    (h_idx | ee << h_splits) << 2 |
                                    (v_splits + sv) << 8 |
                                    (v_idx | mm << v_splits) << 10);
        }
    }
  return count;
}

int cod_params::parse_field(const char* text, const char* name, int,
                            int& value) {
  value = 0;
  if (std::strcmp(name, "Cdecomp") != 0) return 0;
  // Passes on the number of characters consumed; 0 signals a syntax error, just as it does for a
  // name that is not handled above.
  return parse_decomp(text, value);
}

void cod_params::print_field(rvu_message& out, const char* name, int,
                             int value) {
  if (std::strcmp(name, "Cdecomp") != 0) return;
  char buf[32];
  textualize_decomp(buf, value);
  out << buf;
}

// ---------------------------------------------------------------------------
// Marker segments

bool cod_params::check_marker(int code, int num_bytes, const uint8_t* bytes,
                              int& c_idx) {
  // -1 stands for all components and is what a COD reports. For a COC only the component index is
  // decoded here; read_marker parses the body and reads that index again.
  c_idx = -1;
  if (code == RVU_COD) return true;
  // Two bytes are required even when the index takes one, so the 2-byte read below stays within
  // the segment.
  if (code != RVU_COC || num_bytes < 2) return false;
  c_idx = bytes[0];
  if (rv_comp_field_bytes(this) == 2) c_idx = (bytes[0] << 8) | bytes[1];
  return true;
}

bool cod_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int tpart_idx) {
  // Only the first tile-part may carry these segments; in later ones the marker is declined, not
  // reported as an error.
  if (tpart_idx != 0 || num_bytes < 0) return false;
  const int comp = get_comp(), tile = get_tile();
  // An object for all components accepts only COD, a component object only COC.
  if (comp < 0 ? code != RVU_COD : code != RVU_COC) return false;
  const uint8_t* bp = bytes;
  const uint8_t* end = bytes + num_bytes;
  bool use_precincts = false;
  try {
    if (comp >= 0) {
      const int n = rv_comp_field_bytes(this);
      // A segment for another component is declined without an error, before any attribute has
      // been changed.
      if (int(rv_read_big(n, end, bp)) != comp) return false;
    }
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed COC marker segment encountered. Marker segment is too "
        "small.");
  }
  try {
    const int style = int(rv_read_big(1, end, bp));
    if (comp < 0) {
      // Scod may use bits 0 to 5, bit 5 announcing the extension word at the end of the segment.
      // For a COC only bits 0 and 5 are allowed, since the others describe properties shared by
      // all components.
      if (style & ~0x3F)
        rv_param_error(
            "Malformed COD marker segment encountered. Invalid \"Scod\" "
            "value!");
      use_precincts = (style & 1) != 0;
      set_bool("Cuse_precincts", 0, 0, use_precincts);
      set_bool("Cuse_sop", 0, 0, (style & 2) != 0);
      set_bool("Cuse_eph", 0, 0, (style & 4) != 0);
      // The bits run opposite to the fields: bit 3 is horizontal (field 1) and bit 4 vertical
      // (field 0).
      set_bool("Calign_blk_last", 0, 1, (style & 8) != 0);
      set_bool("Calign_blk_last", 0, 0, (style & 16) != 0);
      set_int("Corder", 0, 0, int(rv_read_big(1, end, bp)));
      set_int("Clayers", 0, 0, int(rv_read_big(2, end, bp)));
      const int xform = int(rv_read_big(1, end, bp));
      set_bool("Cycc", 0, 0, (xform & 1) != 0);
      // Bit 0 excludes the Part-2 kinds: a byte of 3 sets Cycc and leaves Cmct at 0, while 2
      // leaves Cycc off and sets Cmct to 2 (ARRAY).
      set_int("Cmct", 0, 0, (xform & 1) ? 0 : (xform & 6));
    } else {
      if (style & ~0x21)
        rv_param_error(
            "Malformed COC marker segment. Invalid \"Scoc\" value!");
      use_precincts = (style & 1) != 0;
      set_bool("Cuse_precincts", 0, 0, use_precincts);
    }
    if (tile >= 0 && rv_siz_profile(this, 2) == 0) {
      // Only a warning: the attributes are still read and applied.
      rvu_warning w(RVU_CORE_WARNING);
      w << "Profile violation detected (code-stream is technically "
           "illegal).  COD/COC marker segments may only appear in the main "
           "header of a Profile-0 code-stream.  You should set \"Sprofile\" "
           "to 1 or 2.  Problem detected in tile "
        << tile << ".";
    }
    const bool has_extension = (style & 0x20) != 0;
    // Common fields.
    int levels = int(rv_read_big(1, end, bp));
    // With bit 7 set, the byte holds a table index and not a level count: a DFS index in the main
    // header, an ADS index in a tile. For example, 0x83 in the main header sets Cdfs to 3 and Cads
    // to 0. The level count must then come from what is already known, since the precinct loop
    // below needs it.
    if (levels & 0x80) {
      const int index = levels & 0x7F;
      if (tile < 0) {
        set_int("Cdfs", 0, 0, index);
        set_int("Cads", 0, 0, 0);
      } else {
        set_int("Cads", 0, 0, index);
      }
      if (!get_int("Clevels", 0, 0, levels))
        rv_param_error(
            "Found DFS (downsampling factor style) or ADS (arbitrary "
            "decomposition style) extension information in a COD/COC marker "
            "segment, where the number of decomposition levels should be "
            "recorded instead -- DFS/ADS info is allowed only where the "
            "number of levels can be inherited from other COD/COC marker "
            "segments.");
    } else {
      // A plain level count cancels an inherited table index by recording 0. In a tile Cdfs is
      // left alone, as it belongs to the main header.
      set_int("Cads", 0, 0, 0);
      if (tile < 0) set_int("Cdfs", 0, 0, 0);
      if (levels > 32)
        rv_param_error(
            "Illegal number of DWT levels recorded in COD/COC marker segment "
            "-- max value is 32.  Codestream is likely corrupt!");
      set_int("Clevels", 0, 0, levels);
    }
    if (levels < 0 || levels > 32)  // inherited from a broader scope
      rv_param_error(
          "Illegal number of DWT levels recorded in COD/COC marker segment "
          "-- max value is 32.  Codestream is likely corrupt!");
    // The bytes hold exponents less 2, width first, while Cblk stores height first. Two bytes of 4
    // give exponents 6 and 6, that is 64 by 64. The check below comes before the shifts, so their
    // counts stay at 10 or less.
    const int xcb = int(rv_read_big(1, end, bp)) + 2;
    const int ycb = int(rv_read_big(1, end, bp)) + 2;
    if (xcb > 10 || ycb > 10 || xcb + ycb > 12)
      rv_param_error(
          "Illegal code-block width/height exponents found in COD/COC marker "
          "segment.  Code-block dimensions must be powers of 2, in the range "
          "4-1024, whose product lies in the range 16-4096.");
    set_int("Cblk", 0, 0, 1 << ycb);
    set_int("Cblk", 0, 1, 1 << xcb);
    int modes = int(rv_read_big(1, end, bp));
    // These two bits are where Cmodes keeps BYPASS_E1 and BYPASS_E2. Refusing them here means the
    // flags can be set only through the extension word below.
    if (modes & 0xC0)
      rv_param_error(
          "Unrecognized code-block style byte found in COD/COC marker "
          "segment.  Most significant 2 bits should be 0.");
    const int kernel = int(rv_read_big(1, end, bp));
    if (kernel < 2) {
      set_int("Catk", 0, 0, 0);
      set_bool("Creversible", 0, 0, kernel == 1);
      set_int("Ckernels", 0, 0, kernel == 1 ? Ckernels_W5X3 : Ckernels_W9X7);
    } else {
      // Reversibility is not known yet for an arbitrary kernel; finalize_kernels fetches it from
      // the ATK object, which need not have been read at this point.
      set_int("Catk", 0, 0, kernel);
      set_int("Ckernels", 0, 0, Ckernels_ATK);
    }
    if (use_precincts)
      for (int i = 0; i <= levels; i++) {
        // The segment lists precincts from the lowest resolution up, the attribute from the
        // highest down, hence the index levels - i. The high nibble is the height exponent, the
        // low one the width. With 5 levels, a first byte of 0x78 sets record 5 to 128 by 256.
        const int b = int(rv_read_big(1, end, bp));
        set_int("Cprecincts", levels - i, 0, 1 << (b >> 4));
        set_int("Cprecincts", levels - i, 1, 1 << (b & 15));
      }
    if (has_extension) {
      const int e = int(rv_read_big(2, end, bp));
      if (e > 3)
        rv_param_error(
            "Unrecognized block-coding extensions flags found in COD/COC "
            "marker segment -- value is ",
            e, ".");
      // The extension matters only together with BYPASS and is ignored otherwise. Its codes are
      // not a bit mask: 1 sets both flags, 2 only E2 and 3 only E1.
      if ((e & 3) != 0 && (modes & Cmodes_BYPASS)) {
        if ((e & 3) == 1) modes |= Cmodes_BYPASS_E1 | Cmodes_BYPASS_E2;
        if ((e & 3) == 2) modes |= Cmodes_BYPASS_E2;
        if ((e & 3) == 3) modes |= Cmodes_BYPASS_E1;
      }
    }
    set_int("Cmodes", 0, 0, modes);
  } catch (const unsigned char* at) {
    // Fields of the COD alone come before the levels byte.
    const bool cod_only = comp < 0 && at < bytes + 5;
    rv_segment_too_small(
        cod_only ? "Malformed COD marker segment encountered. Marker segment "
                   "is too small."
                 : "Malformed COD/COC marker segment encountered. Marker "
                   "segment is too small.");
  }
  // The segment must be used up exactly; surplus bytes are reported.
  if (bp != end) rv_segment_left_over("COD/COC", end - bp);
  return true;
}

// ---------------------------------------------------------------------------
// Finalisation

// Rebuilds "Cdecomp" from the DFS and ADS information.
void cod_params::rebuild_decomp(int cads, int cdfs) {
  rvu_params* dfs = nullptr;
  rvu_params* ads = nullptr;
  if (cdfs > 0) {
    rvu_params* cl = find_cluster("DFS");
    // DFS tables are looked up in the main header, ADS tables below with the tile of this object.
    dfs = cl ? cl->locate(-1, -1, cdfs, true) : nullptr;
  }
  if (cads > 0) {
    rvu_params* cl = find_cluster("ADS");
    ads = cl ? cl->locate(get_tile(), -1, cads, true) : nullptr;
  }
  // Fails for a missing table as well as past the last record. The loops below depend on that to
  // find the end of each list, so record extension must stay off in this call.
  auto rec = [](rvu_params* p, const char* name, int r, int& v) {
    return p != nullptr && p->get_int(name, r, 0, v, true, false);
  };
  if (ads == nullptr) {
    int v;
    // Without an ADS table each DFS record, a bare primary code, is already a complete word with
    // no further splits.
    for (int r = 0; rec(dfs, "DSdfs", r, v); r++) set_int("Cdecomp", r, 0, v);
    return;
  }
  // Current values of the three lists: p is the primary split of a level, o says how far its
  // detail bands are split, s is the next split code. The values here apply when a list has no
  // records.
  int p = 3, o = 1, s = 0;
  int dfs_pos = 0, do_pos = 0, ds_pos = 0;
  bool dfs_out = !rec(dfs, "DSdfs", 0, p);
  if (dfs_out) p = 3;
  bool do_out = !rec(ads, "DOads", 0, o);
  if (do_out) o = 1;
  bool ds_out = !rec(ads, "DSads", 0, s);
  if (ds_out) s = 0;
  // Returns the current code and steps to the next, repeating the last one when the list ends.
  auto next_s = [&] {
    const int cur = s;
    if (!ds_out) {
      int v;
      if (rec(ads, "DSads", ++ds_pos, v))
        s = v;
      else
        ds_out = true;  // keeps its last value
    }
    return cur;
  };
  // At most 33 records, enough for the 32 levels a marker segment may ask for; this also ends the
  // loop if no valid terminal word turns up.
  for (int r = 0; r < 33; r++) {
    uint32_t word = uint32_t(p);
    const int bands = detail_bands(p);
    // Codes are drawn from the last band to the first, and within a band from the highest further
    // code down. With p = 1, o = 3 and codes 2, 1, 0 the field becomes 2 | 1 << 4 = 18 and the
    // word 73, "H(V-H)".
    for (int b = bands - 1; b >= 0; b--) {
      // With o = 1 the bands stay whole and no code is drawn; with o = 2 a band takes its first
      // split only.
      if (o == 1) continue;
      uint32_t field = uint32_t(next_s());
      const int code0 = int(field & 3);
      if (code0 != 0 && o != 2)
        for (int k = further_codes(code0); k >= 1; k--)
          field |= uint32_t(next_s() & 3) << (2 * k);
      word |= field << (2 + 10 * b);
    }
    set_int("Cdecomp", r, 0, static_cast<int>(word));
    int v;
    if (!dfs_out && rec(dfs, "DSdfs", ++dfs_pos, v))
      p = v;
    else
      dfs_out = true;
    if (!do_out && rec(ads, "DOads", ++do_pos, v))
      o = v;
    else
      do_out = true;
    // When the last o is 1, no further codes are drawn and DSads could not reach its end, so it is
    // counted as finished here.
    if (do_out && o < 2) ds_out = true;
    // Once no list can change the word, the last record stands for all further levels, which is
    // permitted only for a valid terminal word.
    if (dfs_out && do_out && ds_out &&
        is_valid_terminal_decomp(static_cast<int>(word)))
      break;
  }
}

// Writes or checks the DFS and ADS records against "Cdecomp".
void cod_params::check_dfs_ads(int cads, int cdfs) {
  int levels = 0;
  get_int("Clevels", 0, 0, levels);
  if (cdfs > 0) {
    rvu_params* cl = find_cluster("DFS");
    rvu_params* dfs = cl ? cl->locate(-1, -1, cdfs, false) : nullptr;
    if (dfs != nullptr) {
      // An empty table is filled from Cdecomp; one that already has records must agree with it, as
      // several objects can refer to the same index.
      const bool fresh = dfs->num_records("DSdfs") == 0;
      for (int r = 0; r < levels; r++) {
        int w = 3, v;
        get_int("Cdecomp", r, 0, w);
        if (fresh)
          dfs->set_int("DSdfs", r, 0, w & 3);
        else if (dfs->get_int("DSdfs", r, 0, v) && v != (w & 3))
          rv_param_error(
              "Incompatible `DSdfs' and `Cdecomp' values seem to have been "
              "created.  Should not be possible.");
      }
    }
  }
  if (cads > 0 && get_tile() >= 0) {
    rvu_params* cl = find_cluster("ADS");
    rvu_params* ads = cl ? cl->locate(get_tile(), -1, cads, false) : nullptr;
    if (ads == nullptr) return;
    const bool fresh = ads->num_records("Ddecomp") == 0;
    int last = 3;
    // Runs at least once even with no levels, so that the terminal check below has a word to
    // examine.
    for (int r = 0; r < (levels > 0 ? levels : 1); r++) {
      int w = 3, v;
      get_int("Cdecomp", r, 0, w);
      last = w;
      if (fresh)
        ads->set_int("Ddecomp", r, 0, w);
      else if (ads->get_int("Ddecomp", r, 0, v) && v != w)
        rv_param_error(
            "Unacceptable interaction between ADS (Arbitrary Decomposition "
            "Style) and DFS (Downsampling Factor Styles) information in "
            "Part-2 codestream.  It makes no sense to use the same ADS table "
            "for two tile-components which have different downsampling "
            "factor styles, since downsampling styles have a strong effect "
            "on the interpretation of information recorded in the ADS marker "
            "segment.");
    }
    if (!is_valid_terminal_decomp(last)) {
      char buf[32];
      textualize_decomp(buf, last);
      {
        // The inner block destroys the message object before rv_error_ended is called.
        rvu_error e(RVU_CORE_ERROR);
        e << "Encountered invalid terminal `Cdecomp' attribute value"
          << ", \"" << buf << "\"." << "  "
          << "Terminal splitting styles must have identical splitting "
             "instructions for all primary detail subbands (i.e., identical "
             "colon-separated sub-strings), in each of which all 2-bit "
             "splitting codes must be identical (i.e., sub-strings must "
             "consist of identical characters from the set, `-', `H', `V' "
             "and `B'.  The only exception to this rule is that where each "
             "primary subband is split only once, in which case it is "
             "sufficient for all primary subbands to be split once in the "
             "same direction (i.e., all `-', all `H--', all `V--' or all "
             "`B----').  These rules derive from the way in which Part-2 of "
             "the JPEG2000 standard extrapolates information found in ADS "
             "and DFS marker segments.";
      }
      rv_error_ended();
    }
  }
}

void cod_params::finalize_kernels(bool after_reading) {
  int atk = 0, kernels = 0;
  bool rev = false;
  // This first lookup may find an inherited index. The lookups with a fifth argument of false
  // below ask for values set on this object itself.
  if (!get_int("Catk", 0, 0, atk)) {
    atk = 0;
    set_int("Catk", 0, 0, 0);
  }
  int own_atk = 0, own_kernels = 0;
  bool own_rev = false;
  // Values of this object win over inherited ones, in the order Catk, Ckernels, Creversible, and
  // the dependent attributes are rewritten to match. An object that sets W5X3 under an inherited
  // Catk of 5 gets Catk 0 and Creversible true. Its own Creversible alone picks a kernel only if
  // no ATK index is in force.
  if (get_int("Catk", 0, 0, own_atk, false) && own_atk != 0) {
    set_int("Ckernels", 0, 0, Ckernels_ATK);
  } else if (get_int("Ckernels", 0, 0, own_kernels, false) &&
             own_kernels != Ckernels_ATK) {
    set_int("Catk", 0, 0, 0);
    set_bool("Creversible", 0, 0, own_kernels == Ckernels_W5X3);
  } else if (get_bool("Creversible", 0, 0, own_rev, false) && atk == 0) {
    set_int("Ckernels", 0, 0, own_rev ? Ckernels_W5X3 : Ckernels_W9X7);
  }
  // Read again because the branches above may have reset the index to 0.
  get_int("Catk", 0, 0, atk);
  if (atk != 0) {
    rvu_params* cl = find_cluster("ATK");
    rvu_params* k = cl ? cl->locate(get_tile(), -1, atk, true) : nullptr;
    bool krev = false;
    if (k == nullptr || !k->get_bool("Kreversible", 0, 0, krev)) {
      {
        rvu_error e(RVU_CORE_ERROR);
        e << "Unable to access the `Kreversible' attribute associated with "
             "the `Catk' index found while finalizing a COD/COC marker "
             "segment.  The value of the `Catk' index is"
          << " " << atk;
      }
      rv_error_ended();
    }
    // The ATK object decides reversibility; a Creversible value set earlier is overwritten.
    set_bool("Creversible", 0, 0, krev);
  }
  if (!after_reading) {
    if (!get_bool("Creversible", 0, 0, rev)) {
      rvu_params* siz = find_cluster("SIZ");
      int flag = 0;
      // Without any setting the path is irreversible, unless field 2 of Sbroadcast or Simf in the
      // SIZ object is nonzero.
      rev = siz != nullptr && ((siz->get_int("Sbroadcast", 0, 2, flag) && flag) ||
                               (siz->get_int("Simf", 0, 2, flag) && flag));
      set_bool("Creversible", 0, 0, rev);
    }
    if (!get_int("Ckernels", 0, 0, kernels))
      set_int("Ckernels", 0, 0, rev ? Ckernels_W5X3 : Ckernels_W9X7);
  }
  if (atk != 0 && (atk < 2 || atk > 255))
    rv_param_error(
        "Illegal ATK instance index found when finalizing a COD/COC marker "
        "segment.  Legal values are in the range 2 to 255.");
  // The pairing of path and kernel is fixed only without ATK; an arbitrary kernel may be of either
  // kind.
  if (atk == 0 && get_bool("Creversible", 0, 0, rev) &&
      get_int("Ckernels", 0, 0, kernels) &&
      kernels != (rev ? Ckernels_W5X3 : Ckernels_W9X7))
    rv_param_error(
        "Illegal `Ckernels' value found while finalizing a COD/COC marker "
        "segment.  Reversible processes must use the W5X3 kernel, while "
        "irreversible processes must use the W9X7 kernel, unless you have "
        "explicitly identified a different (Part-2) kernel, via the `Catk' "
        "attribute.");
}

void cod_params::finalize(bool after_reading) {
  const int profile = rv_siz_profile(this, 0);
  // Must come before the indices are fetched, since it can assign Cads and Cdfs itself.
  if (!after_reading) set_generation_defaults(profile);
  int cads = 0, cdfs = 0;
  get_int("Cads", 0, 0, cads);
  get_int("Cdfs", 0, 0, cdfs);
  // Tables are expanded only after reading. A missing one must fail here, because rebuild_decomp
  // treats an absent table as an empty list and would quietly use default splits.
  if (after_reading && (cads != 0 || cdfs != 0)) {
    if (cads > 0) {
      rvu_params* cl = find_cluster("ADS");
      if (cl == nullptr || cl->locate(get_tile(), -1, cads, true) == nullptr)
        rv_param_error(
            "ADS table index encountered while finalizing COD/COD marker "
            "segment information does not refer to accessible ADS (Arbitrary "
            "Decomposition Styles) information.");
    }
    if (cdfs > 0) {
      rvu_params* cl = find_cluster("DFS");
      if (cl == nullptr || cl->locate(-1, -1, cdfs, true) == nullptr)
        rv_param_error(
            "DFS table index encountered while finalizing COD/COD marker "
            "segment information does not refer to accessible DFS "
            "(Downsampling Factor Styles) information.");
    }
    bool skip = false;
    // If each component has an object of its own in this tile, the one for all components
    // describes none of them, so its tables are not expanded. Clearing the local indices also
    // makes check_dfs_ads pass over them.
    if (cads > 0 && get_comp() < 0 && get_tile() >= 0) {
      skip = true;
      for (int c = 0; c < get_num_comps() && skip; c++)
        if (locate_exact(get_tile(), c, 0) == nullptr) skip = false;
    }
    if (skip)
      cads = cdfs = 0;
    else
      rebuild_decomp(cads, cdfs);
  }
  int w;
  // 3 is "B(-:-:-)", the ordinary split in both directions with whole detail bands.
  if (!get_int("Cdecomp", 0, 0, w)) set_int("Cdecomp", 0, 0, 3);
  if (!after_reading) {
    if (!get_int("Cads", 0, 0, w)) set_int("Cads", 0, 0, 0);
    if (!get_int("Cdfs", 0, 0, w)) set_int("Cdfs", 0, 0, 0);
  }
  // Needs Cdecomp complete, as it copies those words into empty tables or compares them with
  // filled ones.
  check_dfs_ads(cads, cdfs);
  if (!after_reading) make_index_carriers(cads, cdfs);
  finalize_kernels(after_reading);
  if (!after_reading) finish_generation(profile);
}

}  // namespace rvu_core
