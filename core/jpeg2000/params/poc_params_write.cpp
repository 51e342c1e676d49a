// Writing the POC, CRG, ADS and DFS marker segments.
#include <cmath>
#include <vector>

#include "core/jpeg2000/params/poc_params.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/common/rvu_output.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Turns the attributes of the POC, CRG, ADS and DFS clusters into marker segments, and prepares
// the ADS and DFS ones in finalize. A write_marker call with a null output just returns the size
// in bytes, so a caller can measure first and write later; a return of 0 means that no segment is
// written. POC and ADS also leave out a segment that repeats last_marked. finalize(false) has to
// run before write_marker, because it fills the ADS lists from Ddecomp and rejects DFS split
// values that the packing would cut to two bits.
[[noreturn]] void bound_error(const char* a, int v, const char* b,
                              int limit = -1) {
  {
    // The inner braces destroy the message object before rv_error_ended runs.
    rvu_error e(RVU_CORE_ERROR);
    e << a << v << b;
    if (limit >= 0) e << limit << ".";
  }
  rv_error_ended();
}

// Split codes as the ADS and DFS segments carry them.
constexpr int kSplitToSegment[4] = {0, 2, 3, 1};

// Packs 2-bit values four to a byte, the first in the top bits.
void put_packed(rvu_output* out, const std::vector<int>& v) {
  for (size_t i = 0; i < v.size(); i += 4) {
    int byte = 0;
    // Missing values in the last byte become zero bits: {1, 2, 3} packs to 0x6C.
    for (size_t k = 0; k < 4; k++)
      byte |= (i + k < v.size() ? (v[i + k] & 3) : 0) << (6 - 2 * k);
    out->put_byte(uint8_t(byte));
  }
}

std::vector<int> own_values(rvu_params* p, const char* name) {
  std::vector<int> v;
  int x;
  // The loop ends only when get_int fails. These attributes are registered as extending, so the
  // two false arguments are needed to keep the lookup to records that exist.
  for (int r = 0; p->get_int(name, r, 0, x, false, false); r++) v.push_back(x);
  return v;
}

}  // namespace

int poc_params::write_marker(rvu_output* out, rvu_params* last_marked,
                             int tpart_idx) {
  // Instance n is written with tile-part n.
  if (tpart_idx != get_instance()) return 0;
  const int records = num_records("Porder");
  if (records == 0) return 0;
  // Reading through this helper turns an unset field into an error rather than a stray value.
  auto field = [this](int r, int f) {
    int v;
    if (!get_int("Porder", r, f, v, false, false))
      rv_param_error(
          "Information required to write POC marker segment is not currently "
          "complete!");
    return v;
  };
  // A segment equal to the one in last_marked, from a different tile, may be dropped, but not when
  // the next instance has records too.
  if (last_marked != nullptr && last_marked->get_tile() != get_tile() &&
      (next_instance() == nullptr ||
       next_instance()->num_records("Porder") == 0)) {
    bool same = last_marked->num_records("Porder") == records;
    for (int r = 0; r < records && same; r++)
      for (int f = 0; f < 6 && same; f++)
        same = compare_int(last_marked, "Porder", r, f, field(r, f));
    if (same) return 0;
  }
  // The profile tests come after the repeat test, so a dropped segment raises no error, and before
  // the size return, so measuring reports violations too.
  const int profile = rv_siz_profile(this, 2);
  if (profile == 4 || profile == 6)
    rv_param_error(
        "Profile violation detected.  POC marker segments may not be "
        "included in 2K Digital Cinema (CINEMA2K) or BROADCAST code-streams.  "
        "You should either modify the `Sprofile' attribute or remove the "
        "`Porder' attribute.");
  if (profile == 9)
    rv_param_error(
        "Profile violation detected.  POC marker segments may not be "
        "included in code-streams marked with the \"long term storage\" "
        "digital cinema profile.");
  if ((profile == 5 || profile == 7 || profile == 8) && get_tile() >= 0)
    rv_param_error(
        "Profile violation detected.  POC marker segments may not be "
        "included in tile-part headers of Digital Cinema code-streams.  You "
        "should either remove the `Sprofile' attribute, or remove the "
        "tile-specific `Porder' attribute.");
  const int cb = rv_comp_field_bytes(this);
  // Four bytes of marker and length, then the records: 3 records with one-byte components take 4 +
  // 3 * 7 = 25, and the length field, which leaves out the marker code, holds 23.
  const int size = 4 + records * (2 * cb + 5);
  if (out == nullptr) return size;
  // One-byte fields reach an exclusive end of 256 because that value is written as 0.
  const int M = cb == 1 ? 256 : 16384;
  for (int r = 0; r < records; r++) {
    const int rs = field(r, 0), cs = field(r, 1), le = field(r, 2),
              re = field(r, 3), ce = field(r, 4);
    // The result is dropped; the call makes a missing order fail before output starts.
    field(r, 5);
    if (rs < 0 || rs > 32)
      bound_error("Illegal lower bound, ", rs,
                  ", for resolution level indices in progression order change "
                  "attribute.  Legal range is from 0 to 32.");
    if (re <= rs || re > 33)
      bound_error("Illegal upper bound (exclusive), ", re,
                  ", for resolution level indices in progression order change "
                  "attribute.  Legal range is from the lower bound + 1 to 33.");
    if (cs < 0 || cs > M - 1)
      bound_error("Illegal lower bound, ", cs,
                  ", for component indices in progression order change "
                  "attribute.  Legal range is from 0 to ",
                  M - 1);
    if (ce <= cs || ce > M)
      bound_error("Illegal upper bound (exclusive), ", ce,
                  ", for component indices in progression order change "
                  "attribute.  Legal range is from the lower bound + 1 to ",
                  M);
    // Zero is legal and selects no layers; copy_transformed uses it for records whose components
    // are gone.
    if (le < 0 || le > 65535)
      bound_error("Illegal upper bound (exclusive), ", le,
                  ", for layer indices in progression order change attribute. "
                  " Legal range is from 0 to ",
                  65535);
  }
  // Output begins only after the records have passed the tests above, so a bad record leaves no
  // partial segment.
  out->put_word16(RVU_POC);
  out->put_word16(size - 2);
  for (int r = 0; r < records; r++) {
    out->put_byte(uint8_t(field(r, 0)));
    const int cs = field(r, 1), ce = field(r, 4);
    if (cb == 2) out->put_word16(cs); else out->put_byte(uint8_t(cs));
    out->put_word16(field(r, 2));
    out->put_byte(uint8_t(field(r, 3)));
    if (cb == 2) out->put_word16(ce); else out->put_byte(uint8_t(ce == 256 ? 0 : ce));
    out->put_byte(uint8_t(field(r, 5)));
  }
  return size;
}

int crg_params::write_marker(rvu_output* out, rvu_params*, int tpart_idx) {
  if (tpart_idx != 0 || num_records("CRGoffset") == 0) return 0;
  const int comps = rv_siz_components(this);
  const int size = 4 * comps + 4;
  if (out == nullptr) return size;
  std::vector<int> words;
  for (int c = 0; c < comps; c++) {
    float y, x;
    if (!get_float("CRGoffset", c, 0, y) || !get_float("CRGoffset", c, 1, x))
      rv_param_error("Component registration information incomplete!");
    if (y < 0.0f || y >= 1.0f || x < 0.0f || x >= 1.0f) {
      {
        rvu_error e(RVU_CORE_ERROR);
        e << "Illegal component registration offsets, {" << y << "," << x
          << "}.  Legal range is from 0.0 to 1.0 (exclusive).";
      }
      rv_error_ended();
    }
    // The segment wants the horizontal offset first, the reverse of the attribute's field order.
    for (float f : {x, y}) {
      int w = int(std::floor(double(f) * 65536.0 + 0.5));
      // Rounding can reach 65536, as 0.999999 does, which 16 bits cannot hold.
      words.push_back(w > 0xFFFF ? 0xFFFF : w);
    }
  }
  out->put_word16(RVU_CRG);
  out->put_word16(size - 2);
  for (int w : words) out->put_word16(w);
  return size;
}

int ads_params::write_marker(rvu_output* out, rvu_params* last_marked,
                             int tpart_idx) {
  const int inst = get_instance();
  if (inst < 1 || inst > 127 || tpart_idx != 0 || get_comp() >= 0) return 0;
  const std::vector<int> o = own_values(this, "DOads");
  const std::vector<int> s = own_values(this, "DSads");
  if (o.empty() && s.empty()) return 0;
  if (last_marked != nullptr) {
    bool same = true;
    for (const char* name : {"DOads", "DSads"}) {
      const std::vector<int> mine = own_values(this, name);
      const std::vector<int> theirs = own_values(last_marked, name);
      for (size_t i = 0; i < mine.size() && same; i++)
        same = compare_int(last_marked, name, int(i), 0, mine[i]);
      int v;
      // This second pass covers entries beyond the first list's end when last_marked holds more
      // values.
      for (size_t i = 0; i < theirs.size() && same; i++)
        same = get_int(name, int(i), 0, v) && v == theirs[i];
    }
    if (same) return 0;
  }
  // Seven bytes cover marker, length, index and two counts; 5 depths and 6 splits add 2 bytes
  // each, giving 11.
  const int size =
      7 + int((o.size() + 3) / 4) + int((s.size() + 3) / 4);
  if (out == nullptr) return size;
  out->put_word16(RVU_ADS);
  out->put_word16(size - 2);
  out->put_byte(uint8_t(inst));
  out->put_byte(uint8_t(o.size()));
  put_packed(out, o);
  std::vector<int> coded;
  for (int v : s) coded.push_back(kSplitToSegment[v & 3]);
  out->put_byte(uint8_t(s.size()));
  put_packed(out, coded);
  return size;
}

int dfs_params::write_marker(rvu_output* out, rvu_params*, int tpart_idx) {
  const int inst = get_instance();
  if (inst < 1 || inst > 127 || tpart_idx != 0 || get_tile() >= 0) return 0;
  std::vector<int> coded;
  for (int v : own_values(this, "DSdfs")) coded.push_back(kSplitToSegment[v & 3]);
  // The 7 here includes a two-byte index and a single count.
  const int size = int((coded.size() + 3) / 4) + 7;
  if (out == nullptr) return size;
  out->put_word16(RVU_DFS);
  out->put_word16(size - 2);
  out->put_word16(inst);
  out->put_byte(uint8_t(coded.size()));
  put_packed(out, coded);
  return size;
}

}  // namespace rvu_core

namespace rvu_core {

void ads_params::finalize(bool after_reading) {
  if (after_reading) return;
  const int inst = get_instance();
  int word;
  for (int r = 0; get_int("Ddecomp", r, 0, word, false, false); r++) {
    if (inst < 1 || inst > 127)
      rv_param_error(
          "The `Ddecomp' attribute may be defined only for index values in "
          "the range 1 to 127.  Perhaps your decomposition structure "
          "requires too many distinct ADS marker segments.");
    // Bits 0 and 1 hold the primary split; then come 10-bit fields, one per detail band, from bits
    // 2, 12 and 22.
    const int primary = word & 3;
    const int bands = primary == 0 ? 0 : primary == 3 ? 3 : 1;
    bool valid = primary != 0 || word == 0;
    // With one detail band, the bits from 12 up must be clear. The unsigned cast makes a word with
    // bit 31 set count as large, not negative.
    if (primary == 1 || primary == 2) valid = valid && uint32_t(word) < 4096;
    bool any_code = false, only_code0 = true;
    for (int b = 0; b < bands; b++) {
      const int field = (uint32_t(word) >> (2 + 10 * b)) & 0x3FF;
      const int code0 = field & 3;
      if (code0 == 0 && field != 0) valid = false;
      // A one-way split makes two sub-bands, whose codes fill bits 2 to 5; the rest must be clear.
      if ((code0 == 1 || code0 == 2) && (field >> 6) != 0) valid = false;
      if (field != 0) any_code = true;
      if ((field >> 2) != 0) only_code0 = false;
    }
    if (!valid) {
      {
        rvu_error e(RVU_CORE_ERROR);
        e << "Encountered invalid `Ddecomp' attribute value" << ", 0x";
        e.hex_numbers = true;
        e << word;
        e.hex_numbers = false;
        e << ".";
      }
      rv_error_ended();
    }
    // Old lists are cleared once, so that later records append to the new ones; without a Ddecomp
    // record, lists set directly survive.
    if (r == 0) {
      delete_unparsed_attribute("DOads");
      delete_unparsed_attribute("DSads");
    }
    // Depth is 1 with no band split, 2 when bands are split once, 3 when some sub-band is split
    // again.
    const int depth = !any_code ? 1 : only_code0 ? 2 : 3;
    set_int("DOads", r, 0, depth);
    if (depth == 1) continue;
    int n = num_records("DSads");
    // Bands go highest first, and so do the sub-codes. Word 0x40D has primary H and field 0x103,
    // so depth is 3 and DSads gains 3, 1, 0, 0, 0.
    for (int b = bands - 1; b >= 0; b--) {
      const int field = (uint32_t(word) >> (2 + 10 * b)) & 0x3FF;
      const int code0 = field & 3;
      set_int("DSads", n++, 0, code0);
      if (depth == 3 && code0 != 0)
        for (int k = code0 == 3 ? 4 : 2; k >= 1; k--)
          set_int("DSads", n++, 0, (field >> (2 * k)) & 3);
    }
  }
}

void dfs_params::finalize(bool after_reading) {
  if (after_reading) return;
  const int inst = get_instance();
  int v;
  for (int r = 0; get_int("DSdfs", r, 0, v, false, false); r++) {
    if (inst < 1 || inst > 127)
      rv_param_error(
          "The `DSdfs' attribute may be defined only for index values in the "
          "range 1 to 127.  Perhaps your decomposition structure requires too "
          "many distinct DFS marker segments.");
    // write_marker masks values with 3, so without this test 5 would be written as if it were 1.
    if (v < 0 || v > 3)
      rv_param_error(
          "Illegal `DSdfs' attribute value encountered.  Legal values must be "
          "in the range 0 to 3.");
  }
}

}  // namespace rvu_core
