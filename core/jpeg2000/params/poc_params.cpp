// POC, CRG, ADS, DFS and ORG parameters: registration and marker reading.
#include "core/jpeg2000/params/poc_params.h"

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_markers.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Registers the attributes of five parameter clusters and parses POC, CRG, ADS and DFS segments
// into them. For a segment, check_marker matches the code and reports through c_idx the instance
// it names, or -1; read_marker then returns false for a segment meant for another object. Parsing
// moves a cursor towards the segment's end, and a byte pointer thrown on the way is reported as a
// segment that is too small. Bytes left after parsing are reported too.
constexpr int kRepeatExtend = RV_ATTR_REPEATS | RV_ATTR_EXTENDS;
// These attribute-side codes differ from the segment's: H is 1 here but 2 there.
constexpr const char* kSplitPattern = "(X=0,H=1,V=2,B=3)";

// Split codes as the ADS and DFS segments carry them.
constexpr int kSplitFromSegment[4] = {0, 3, 1, 2};

// Reads `count` 2-bit values, four per byte with the first in the top bits.
template <typename F>
void read_packed(int count, const uint8_t* end, const uint8_t*& bp, F store) {
  int byte = 0;
  for (int i = 0; i < count; i++) {
    // A fresh byte is fetched at every fourth value, so count values use (count + 3) / 4 bytes and
    // a count of zero reads nothing.
    if ((i & 3) == 0) byte = int(rv_read_big(1, end, bp));
    // The shifts run 6, 4, 2, 0: byte 0x6C yields 1, 2, 3, 0.
    store(i, (byte >> (6 - 2 * (i & 3))) & 3);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// POC

poc_params::poc_params() : rvu_params("POC", true, false, true) {
  add_attribute("Porder",
                "Progression records: resolution start, component start, "
                "layer end, resolution end, component end (ends exclusive), "
                "progression order.",
                "IIIII(LRCP=0,RLCP=1,RPCL=2,PCRL=3,CPRL=4)", RV_ATTR_REPEATS);
}

bool poc_params::check_marker(int code, int, const uint8_t*, int& c_idx) {
  c_idx = -1;
  return code == RVU_POC;
}

bool poc_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int) {
  if (code != RVU_POC || num_bytes < 0) return false;
  const int cb = rv_comp_field_bytes(this);
  // Five fixed bytes (two resolutions, a two-byte layer end, the order) plus two component fields:
  // 7 bytes with one-byte components, 9 with two-byte ones.
  const int rec_size = 5 + 2 * cb;
  // Division drops a partial record: 16 bytes at 7 per record give 2 records, and the last 2 bytes
  // are reported as left over below.
  const int records = num_bytes / rec_size;
  const uint8_t* bp = bytes;
  const uint8_t* end = bytes + num_bytes;
  if (records < 1)
    rv_segment_too_small(
        "Malformed POC marker segment encountered. Marker segment is too "
        "small.");
  try {
    for (int i = 0; i < records; i++) {
      // Reads advance bp, so these statements must stay in segment order.
      const int res_start = int(rv_read_big(1, end, bp));
      const int comp_start = int(rv_read_big(cb, end, bp));
      const int layer_end = int(rv_read_big(2, end, bp));
      const int res_end = int(rv_read_big(1, end, bp));
      int comp_end = int(rv_read_big(cb, end, bp));
      // A one-byte field cannot hold the exclusive end 256, so 0 stands for it; write_marker makes
      // the reverse change.
      if (cb == 1 && comp_end == 0) comp_end = 256;
      const int order = int(rv_read_big(1, end, bp));
      set_int("Porder", i, 0, res_start);
      set_int("Porder", i, 1, comp_start);
      set_int("Porder", i, 2, layer_end);
      set_int("Porder", i, 3, res_end);
      set_int("Porder", i, 4, comp_end);
      set_int("Porder", i, 5, order);
    }
  } catch (const unsigned char*) {  // not reached: whole records only
    rv_segment_too_small(
        "Malformed POC marker segment encountered. Marker segment is too "
        "small.");
  }
  if (bp != end) rv_segment_left_over("POC", end - bp);
  return true;
}

// ---------------------------------------------------------------------------
// CRG

crg_params::crg_params() : rvu_params("CRG", false, false, false) {
  add_attribute("CRGoffset",
                "Per component: vertical and horizontal registration offset, "
                "in [0, 1) of the sub-sampling factor.",
                "FF", kRepeatExtend);
}

bool crg_params::check_marker(int code, int, const uint8_t*, int& c_idx) {
  c_idx = -1;
  return code == RVU_CRG;
}

bool crg_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int tpart_idx) {
  // Offsets are taken only from tile-part 0 and only by an object that is not tied to a component,
  // since one segment covers the components together.
  if (tpart_idx != 0 || code != RVU_CRG || get_comp() >= 0 || num_bytes < 0)
    return false;
  const uint8_t* bp = bytes;
  const uint8_t* end = bytes + num_bytes;
  const int comps = rv_siz_components(this);
  try {
    // The component count comes from rv_siz_components, not from the segment, so the segment must
    // supply four bytes per component.
    for (int c = 0; c < comps; c++) {
      // The word is a 16-bit fraction: 0x4000 gives 0.25, and the largest, 65535 / 65536, stays
      // below 1.
      const double x = rv_read_big(2, end, bp) / 65536.0;
      const double y = rv_read_big(2, end, bp) / 65536.0;
      // The segment gives the horizontal offset first, while the attribute keeps the vertical one
      // in field 0.
      set_float("CRGoffset", c, 1, x);
      set_float("CRGoffset", c, 0, y);
    }
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed CRG marker segment encountered. Marker segment is too "
        "small.");
  }
  if (bp != end) rv_segment_left_over("CRG", end - bp);
  return true;
}

// ---------------------------------------------------------------------------
// ADS

ads_params::ads_params() : rvu_params("ADS", true, false, true, false, true) {
  // Only DOads and DSads travel in the segment; finalize derives them from Ddecomp before writing.
  add_attribute("Ddecomp",
                "The `Cdecomp' records of the tile-components whose `Cads' "
                "names this instance.",
                "C", RV_ATTR_REPEATS);
  add_attribute("DOads", "Number of sub-levels (1 to 3) of each DWT level.",
                "I", kRepeatExtend);
  add_attribute("DSads", "Stream of split codes.", kSplitPattern,
                kRepeatExtend);
}

bool ads_params::check_marker(int code, int num_bytes, const uint8_t* bytes,
                              int& c_idx) {
  c_idx = -1;
  // The length is tested before bytes[0] is touched; index 0 is refused because instances run from
  // 1 to 127.
  if (code != RVU_ADS || num_bytes < 1 || bytes[0] < 1 || bytes[0] > 127)
    return false;
  c_idx = bytes[0];
  return true;
}

bool ads_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int tpart_idx) {
  if (tpart_idx != 0 || code != RVU_ADS || num_bytes <= 1 ||
      bytes[0] != get_instance())
    return false;
  const uint8_t* bp = bytes + 1;
  const uint8_t* end = bytes + num_bytes;
  try {
    const int n_o = int(rv_read_big(1, end, bp));
    // Depths are stored as read, with no code translation. Five depths use two bytes, and the
    // unused bits of the second are dropped because the next count starts on a new byte.
    read_packed(n_o, end, bp,
                [this](int i, int v) { set_int("DOads", i, 0, v); });
    const int n_s = int(rv_read_big(1, end, bp));
    read_packed(n_s, end, bp, [this](int i, int v) {
      // Segment codes 1, 2, 3 become B, H, V.
      set_int("DSads", i, 0, kSplitFromSegment[v]);
    });
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed ADS marker segment encountered. Marker segment is too "
        "small.");
  }
  if (bp != end) rv_segment_left_over("ADS", end - bp);
  return true;
}

void ads_params::print_field(rvu_message& out, const char*, int, int value) {
  char buf[32];
  cod_params::textualize_decomp(buf, value);
  out << buf;
}

// ---------------------------------------------------------------------------
// DFS

dfs_params::dfs_params() : rvu_params("DFS", false, false, true, false, true) {
  add_attribute("DSdfs",
                "Primary split of each DWT level, highest-resolution level "
                "first.",
                kSplitPattern, kRepeatExtend);
}

bool dfs_params::check_marker(int code, int num_bytes, const uint8_t* bytes,
                              int& c_idx) {
  c_idx = -1;
  if (code != RVU_DFS || num_bytes < 2 || bytes[1] < 1 || bytes[1] > 127)
    return false;
  c_idx = bytes[1];
  return true;
}

bool dfs_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int tpart_idx) {
  // DFS is accepted from the main header only, hence the refusal when the object belongs to a
  // tile.
  if (tpart_idx != 0 || code != RVU_DFS || get_tile() >= 0 ||
      num_bytes <= 1 || bytes[1] != get_instance())
    return false;
  const uint8_t* bp = bytes + 2;
  const uint8_t* end = bytes + num_bytes;
  try {
    const int n = int(rv_read_big(1, end, bp));
    read_packed(n, end, bp, [this](int i, int v) {
      set_int("DSdfs", i, 0, kSplitFromSegment[v]);
    });
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed DFS marker segment encountered. Marker segment is too "
        "small.");
  }
  if (bp != end) rv_segment_left_over("DFS", end - bp);
  return true;
}

// ---------------------------------------------------------------------------
// ORG

org_params::org_params() : rvu_params("ORG", true, false, true) {
  const int all = RV_ATTR_NOT_PER_COMPONENT;
  // The values are distinct bits, so boundaries can be combined: R with C gives 5.
  add_attribute("ORGtparts",
                "Start new tile-parts at resolution, layer or component "
                "boundaries.",
                "[R=1|L=2|C=4]", all);
  add_attribute("ORGgen_plt",
                "Write PLT marker segments in tile-part headers.", "B", all);
  add_attribute("ORGplt_parts",
                "Start new PLT marker segments at these boundaries.",
                "[R=1|L=2|C=4]", all);
  add_attribute("ORGgen_tlm",
                "Maximum tile-parts per tile for which TLM space is "
                "reserved.",
                "I", all);
  add_attribute("ORGtlm_style",
                "Bytes of the tile number and of the tile-part length in TLM "
                "records.",
                "(implied=0,byte=1,short=2)(short=2,long=4)", all);
  add_attribute("ORGtpart_interrupts",
                "Bound on tile-parts introduced by incremental flushing.", "I",
                all);
}

}  // namespace rvu_core
