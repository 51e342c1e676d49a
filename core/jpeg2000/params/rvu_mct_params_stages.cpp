// MCC and MCO parameters: the stages of the multi-component transform and
// their order.
#include <vector>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/params/rvu_mct_params.h"
#include "core/jpeg2000/common/rvu_output.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Turns the stages of a multi-component transform, and the list that orders them, into attributes
// and back into MCC and MCO segments. A stage keeps its component indices as {first, last} ranges
// that run on across its blocks, while counts per block say how much of them a block takes;
// reading packs indices into ranges and writing expands them. Supplied attributes are checked in
// finalize, parsed ones while reading. When copying changes the components, the list puts a new
// stage in front under an unused instance index, so stages must be copied before the list.
const char* const kMccMalformed =
    "Malformed MCC marker segment encountered.  Invalid component collection "
    "dimensions, transform type or number of DWT levels.";

// Appends component index `c` to a list of {first, last} ranges: a run of
// consecutive indices extends the last range, anything else starts one.
void append_to_ranges(rvu_params* p, const char* name, int& records,
                      int& last, int c) {
  // Indices 0, 1, 2, 5 become {0, 2} and {5, 5}. Block boundaries do not matter here: a block
  // starting at 3 lengthens a range that the block before it ended at 2.
  if (records > 0 && c == last + 1) {
    p->set_int(name, records - 1, 1, c);
  } else {
    // A new range starts as {c, c}, so the record is complete even if no further index follows.
    p->set_int(name, records, 0, c);
    p->set_int(name, records, 1, c);
    records++;
  }
  last = c;
}

// Component indices of a range attribute, expanded in order.  False when a
// record is incomplete.
bool expand_ranges(rvu_params* p, const char* name, std::vector<int>& out) {
  out.clear();
  int first, last;
  for (int r = 0; p->get_int(name, r, 0, first, false, false); r++) {
    if (!p->get_int(name, r, 1, last, false, false)) return false;
    // Keeps component indices within 0 to 16383, which also bounds how much one record can add to
    // the list.
    if (first < 0 || last < first || last > 16383) return false;
    // The reverse of append_to_ranges: {0, 2} and {5, 5} expand to 0, 1, 2, 5, in record order,
    // which decides the component a block gets.
    for (int c = first; c <= last; c++) out.push_back(c);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// MCC

mcc_params::mcc_params() : rvu_params("MCC", true, false, true, false, true) {
  add_attribute("Mstage_inputs",
                "Input component ranges {first, last} of the stage.", "II",
                RV_ATTR_REPEATS);
  add_attribute("Mstage_outputs",
                "Output component ranges {first, last} of the stage.", "II",
                RV_ATTR_REPEATS);
  // Holds counts, not indices: a block takes the next so many entries of the expanded input and
  // output lists, after those used by the blocks before it.
  add_attribute("Mstage_collections",
                "Per transform block: {number of inputs, number of outputs}.",
                "II", RV_ATTR_REPEATS);
  // Record r belongs to record r of `Mstage_collections`. The numbers in the pattern must agree
  // with the Mxform constants, because the code stores and compares those.
  add_attribute("Mstage_xforms",
                "Per transform block: {kind, coefficient instance, offset "
                "instance, DWT levels or reversible flag, DWT offset}.",
                "(DEP=0,MATRIX=9,DWT=3,MAT=1000)IIII", RV_ATTR_REPEATS);
}

// Claims a segment by the instance index in byte 2, which follows the two bytes of Zmcc. Unlike
// MCT, instance 0 is accepted.
bool mcc_params::check_marker(int code, int num_bytes, const uint8_t* bytes,
                              int& c_idx) {
  c_idx = -1;
  if (code != RVU_MCC || num_bytes < 3) return false;
  c_idx = bytes[2];
  return true;
}

// Parses a whole stage from one segment, block by block: transform type, input list, output list,
// then a 24-bit descriptor. Returns false for another instance's segment.
bool mcc_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int tpart_idx) {
  if (tpart_idx != 0 || code != RVU_MCC || num_bytes <= 2 ||
      bytes[2] != get_instance())
    return false;
  const uint8_t* bp = bytes;
  const uint8_t* end = bytes + num_bytes;
  try {
    const int z = int(rv_read_big(2, end, bp));
    // Read just to step over it, since bytes[2] was compared with the instance above.
    rv_read_big(1, end, bp);  // Imcc
    const int y = int(rv_read_big(2, end, bp));
    // A non-zero first word marks a continuation segment and a non-zero second one says that more
    // follow, so either means a stage split over several segments.
    if (z != 0 || y != 0)
      rv_param_error(
          "Encountered MCC (Multi-component transform Component Collection) "
          "information which has been split across multiple marker segments.  "
          "While this is not illegal, Ruvello does not currently support such "
          "massive multi-component transform descriptions.  It is a rare "
          "application indeed that would need multiple marker segments.");
    const int blocks = int(rv_read_big(2, end, bp));
    // These live outside the block loop so that ranges continue from one block to the next.
    // Starting `last` at -2 keeps it from being next to a real index.
    int in_recs = 0, out_recs = 0, in_last = -2, out_last = -2;
    for (int b = 0; b < blocks; b++) {
      const int x = int(rv_read_big(1, end, bp));
      // An unknown type stays -1 and is reported once the rest of the block has been read.
      int kind = -1;
      if (x == 0) kind = Mxform_DEP;
      else if (x == 1) kind = Mxform_MATRIX;
      else if (x == 3) kind = Mxform_DWT;
      int counts[2];
      for (int io = 0; io < 2; io++) {
        const int n = int(rv_read_big(2, end, bp));
        // Bit 15 gives the index width of this list and the low 15 bits its length: 0x8003 means
        // three two-byte indices. The input and output lists of a block carry separate flags.
        const int width = (n & 0x8000) ? 2 : 1;
        counts[io] = n & 0x7FFF;
        for (int i = 0; i < counts[io]; i++) {
          const int c = int(rv_read_big(width, end, bp));
          if (io == 0)
            append_to_ranges(this, "Mstage_inputs", in_recs, in_last, c);
          else
            append_to_ranges(this, "Mstage_outputs", out_recs, out_last, c);
        }
      }
      // The low byte is the coefficient instance, the middle byte the offset instance and the top
      // byte the level count or reversible flag. 0x010203 gives coefficients 3, offsets 2 and flag
      // 1.
      const int t = int(rv_read_big(3, end, bp));
      int levels_or_rev, offset = 0;
      if (kind == Mxform_DWT) {
        // Six bits can hold up to 63, so the limit of 32 levels still has to be tested below.
        levels_or_rev = (t >> 16) & 0x3F;
        // DWT blocks alone have this extra four-byte field. Reading it for another type would put
        // the parser out of step with the next block.
        offset = int(rv_read_big(4, end, bp));
      } else {
        levels_or_rev = (t >> 16) & 1;
      }
      // A matrix may turn its inputs into a different number of outputs; the dependency and DWT
      // types must have as many of one as of the other.
      if (counts[0] == 0 || counts[1] == 0 || kind < 0 || levels_or_rev > 32 ||
          (kind != Mxform_MATRIX && counts[0] != counts[1]))
        rv_param_error(kMccMalformed);
      set_int("Mstage_collections", b, 0, counts[0]);
      set_int("Mstage_collections", b, 1, counts[1]);
      set_int("Mstage_xforms", b, 0, kind);
      // Field order differs from the byte order in the segment: the coefficient instance comes
      // first here but is the last byte of the descriptor.
      set_int("Mstage_xforms", b, 1, t & 0xFF);
      set_int("Mstage_xforms", b, 2, (t >> 8) & 0xFF);
      set_int("Mstage_xforms", b, 3, levels_or_rev);
      set_int("Mstage_xforms", b, 4, offset);
    }
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed MCC marker segment encountered.  Marker segment is too "
        "small.");
  }
  if (bp != end) rv_segment_left_over("MCC", end - bp);
  return true;
}

// Checks a stage supplied as attributes: ranges first, then block counts against those ranges,
// then transform records against the blocks. Returns at once after reading, since read_marker
// makes its own checks while parsing.
void mcc_params::finalize(bool after_reading) {
  if (after_reading) return;
  const char* const range_error[2] = {
      "Illegal parameters supplied for `Mstage_inputs' attribute.  Component "
      "index ranges must have lower bounds which do not exceed their "
      "corresponding upper bounds, both of which must be in the range 0 to "
      "16383.",
      "Illegal parameters supplied for `Mstage_outputs' attribute.  "
      "Component index ranges must have lower bounds which do not exceed "
      "their corresponding upper bounds, both of which must be in the range "
      "0 to 16383."};
  const char* const names[2] = {"Mstage_inputs", "Mstage_outputs"};
  long totals[2] = {0, 0};
  for (int io = 0; io < 2; io++) {
    int first, last;
    for (int r = 0; get_int(names[io], r, 0, first, false, false); r++) {
      // The missing-field test comes first because `last` has no usable value when the lookup
      // fails.
      if (!get_int(names[io], r, 1, last, false, false) || first < 0 ||
          first > last || last > 16383)
        rv_param_error(range_error[io]);
      // Both bounds are inclusive, so {0, 2} counts as 3 components.
      totals[io] += last - first + 1;
    }
  }
  long used[2] = {0, 0};
  int collections = 0;
  // The loop ends at the first record without a first field, leaving `collections` as the number
  // of records for the comparison with the transforms below.
  for (int n_in; get_int("Mstage_collections", collections, 0, n_in, false,
                         false);
       collections++) {
    int n_out = 0;
    if (!get_int("Mstage_collections", collections, 1, n_out, false, false) ||
        n_in <= 0 || n_out <= 0)
      rv_param_error(
          "Malformed `Mstage_collections' attribute encountered in "
          "`mcc_params::finalize'.  Each transform block must be assigned a "
          "strictly positive number of input and output components.");
    used[0] += n_in;
    used[1] += n_out;
  }
  // Input ranges covering 5 components fit blocks taking 3 and 2, but not 3 and 1. Without this
  // balance, walking the lists block by block would run past the end or leave components over.
  if (used[0] != totals[0] || used[1] != totals[1])
    rv_param_error(
        "Malformed `Mstage_collections' attribute encountered in "
        "`mcc_params::finalize'.  The transform blocks must together consume "
        "all input components defined by `Mstage_inputs' (no more and no "
        "less) and produce all output components defined by `Mstage_outputs' "
        "(no more and no less).");
  int xforms = 0;
  for (int kind; get_int("Mstage_xforms", xforms, 0, kind, false, false);
       xforms++) {
    int f[5] = {kind, 0, 0, 0, 0};
    // Field 1 is read first, so a later missing field can overwrite it with -1 and no further pass
    // of the loop resets it. The range test that follows then reports the record.
    for (int i = 1; i < 5; i++)
      if (!get_int("Mstage_xforms", xforms, i, f[i], false, false))
        f[1] = -1;  // incomplete
    if (f[1] < 0 || f[1] > 255 || f[2] < 0 || f[2] > 255)
      rv_param_error(
          "Malformed `Mstage_xforms' attribute encountered in "
          "`mcc_params::finalize'.  Each record must have 5 fields, the "
          "second and third of which must lie in the range 0 to 255.");
    // The fourth field is a level count for a DWT and a reversible flag for the other kinds, so
    // its limits depend on the kind.
    if (kind == Mxform_DWT) {
      if (f[3] < 0 || f[3] > 32)
        rv_param_error(
            "Malformed `Mstage_xforms' attribute encountered in "
            "`mcc_params::finalize'.  The fourth field in a DWT record must "
            "contain a number of DWT levels in the range 0 to 32.");
    } else if ((f[3] != 0 && f[3] != 1) || f[4] != 0) {
      rv_param_error(
          "Malformed `Mstage_xforms' attribute encountered in "
          "`mcc_params::finalize'.  The fourth field in a DEP or MATRIX record "
          "must hold one of the values 0 (irreversible) or 1 (reversible), "
          "with the fifth field equal to zero.");
    }
  }
  // Block b is described by record b of both attributes, so the two lists must be equally long.
  if (xforms != collections)
    rv_param_error(
        "Malformed `Mstage_xforms' attribute encountered in "
        "`mcc_params::finalize'.  The number of records in this attribute "
        "must be identical to the number of records in `Mstage_collections'.");
}

// Returns the segment's size in bytes, or 0 when there is nothing to write here: outside tile-part
// 0, for a single component, or for an index that does not fit in one byte. A null `out` asks for
// the size alone.
int mcc_params::write_marker(rvu_output* out, rvu_params*, int tpart_idx) {
  const int idx = get_instance();
  if (idx > 255 || tpart_idx != 0 || get_comp() >= 0) return 0;
  int kind;
  // A stage without a transform record counts as not defined.
  if (!get_int("Mstage_xforms", 0, 0, kind, false, false)) return 0;
  std::vector<int> inputs, outputs;
  const char* const consume_error =
      "Malformed `Mstage_collections' attribute encountered in "
      "`mcc_params::finalize'.  The transform blocks must together consume "
      "all input components defined by `Mstage_inputs' (no more and no "
      "less) and produce all output components defined by `Mstage_outputs' "
      "(no more and no less).";
  // Expanded to plain index lists because the segment names each component, and a block may end in
  // the middle of a range.
  if (!expand_ranges(this, "Mstage_inputs", inputs) ||
      !expand_ranges(this, "Mstage_outputs", outputs))
    rv_param_error(consume_error);
  struct block {
    int n_in = 0, n_out = 0, f[5] = {0, 0, 0, 0, 0};
  };
  std::vector<block> blocks;
  for (int b = 0; get_int("Mstage_xforms", b, 0, kind, false, false); b++) {
    block k;
    k.f[0] = kind;
    for (int i = 1; i < 5; i++)
      get_int("Mstage_xforms", b, i, k.f[i], false, false);
    get_int("Mstage_collections", b, 0, k.n_in, false, false);
    get_int("Mstage_collections", b, 1, k.n_out, false, false);
    blocks.push_back(k);
  }
  // One width serves the whole segment: a single index above 255 makes the input and output lists
  // of every block use two bytes.
  int width = 1;
  for (int c : inputs)
    if (c > 255) width = 2;
  for (int c : outputs)
    if (c > 255) width = 2;
  // The 11 bytes are marker 2, length 2, Zmcc 2, instance 1, Ymcc 2 and block count 2.
  long total = 11 + long(inputs.size() + outputs.size()) * width;
  long used_in = 0, used_out = 0;
  for (const block& k : blocks) {
    if (k.f[0] == Mxform_MAT)
      rv_param_error(
          "You can no longer generate a codestream which uses the `MAT' "
          "(`Mxform_MAT' in source code) option for the `Mstage_xforms' "
          "parameter attribute.  Matrix-based multi-component transform "
          "blocks should use the `MATRIX' (`Mxform_MATRIX' in source code) "
          "identifier.  This change is designed to force awareness of the "
          "fact that the organization of matrix coefficients for reversible "
          "matrix decorrelation transforms has been altered, in order to "
          "comply with IS15444-2.  In particular, earlier versions considered "
          "the coefficients for reversible (SERM) matrix transforms to have a "
          "transposed order, relative to that specified in the standard.  If "
          "you are trying to generate a codestream which employs only "
          "irreversible matrix transforms, you have simply to substitute "
          "`MATRIX' for `MAT'.  If you are working with reversible matrix "
          "multi-component transforms, you should first transpose the "
          "coefficient matrix.");
    // Bit 15 of a written count is the width flag, so a count has 15 bits at most.
    if (k.n_in <= 0 || k.n_out <= 0 || k.n_in > 0x7FFF || k.n_out > 0x7FFF)
      rv_param_error(consume_error);
    used_in += k.n_in;
    used_out += k.n_out;
    // A block needs 1 byte for its type, 4 for two counts and 3 for the descriptor, with 4 more
    // for the DWT offset. One matrix block with 3 one-byte inputs and 3 outputs makes 11 + 6 + 8 =
    // 25.
    total += k.f[0] == Mxform_DWT ? 12 : 8;
  }
  // The blocks must use exactly the listed components.
  if (used_in != long(inputs.size()) || used_out != long(outputs.size()))
    rv_param_error(consume_error);
  // The 16-bit length field reaches 65535 and leaves out the two marker bytes, hence 65537.
  if (total > 65537)
    rv_param_error(
        "Unable to write MCC (Multi-component transform Component "
        "Collection) marker segment, since the amount of information is too "
        "large to fit within a single marker segment.  The codestream syntax "
        "for this Part-2 marker segment allows the information to be split "
        "across multiple marker segments, but this feature is not yet "
        "implemented in Ruvello -- it is a rare application indeed that "
        "should need this.");
  // Comes after the checks, so a call for the size alone reports the same errors as a real write.
  if (out == nullptr) return int(total);
  out->put_word16(RVU_MCC);
  out->put_word16(int(total - 2));
  out->put_word16(0);
  out->put_byte(uint8_t(idx));
  // Zero here, like the zero written before the instance, declares a stage held in one segment,
  // the form read_marker accepts.
  out->put_word16(0);
  out->put_word16(int(blocks.size()));
  // These run on across the blocks and are not reset, so a block picks up where the previous one
  // stopped. The totals checked above keep them inside the lists.
  size_t ip = 0, op = 0;
  const int wide = width == 2 ? 0x8000 : 0;
  for (const block& k : blocks) {
    // The reverse of the type mapping in read_marker; MAT has already been rejected above.
    out->put_byte(uint8_t(k.f[0] == Mxform_DEP ? 0 : (k.f[0] == Mxform_MATRIX ? 1 : 3)));
    out->put_word16(k.n_in | wide);
    for (int i = 0; i < k.n_in; i++, ip++) {
      // High byte first, as the reader puts the bytes together.
      if (width == 2) out->put_byte(uint8_t(inputs[ip] >> 8));
      out->put_byte(uint8_t(inputs[ip]));
    }
    out->put_word16(k.n_out | wide);
    for (int i = 0; i < k.n_out; i++, op++) {
      if (width == 2) out->put_byte(uint8_t(outputs[op] >> 8));
      out->put_byte(uint8_t(outputs[op]));
    }
    // These three bytes form the descriptor from its top byte down, so the fields go out in
    // reverse order.
    out->put_byte(uint8_t(k.f[3]));
    out->put_byte(uint8_t(k.f[2]));
    out->put_byte(uint8_t(k.f[1]));
    if (k.f[0] == Mxform_DWT) out->put_word32(uint32_t(k.f[4]));
  }
  return int(total);
}

// Copies the stage as it is and ignores the component and geometry arguments.
void mcc_params::copy_transformed(rvu_params* source, int, int, bool, bool,
                                  bool) {
  const char* const pairs[3] = {"Mstage_inputs", "Mstage_outputs",
                                "Mstage_collections"};
  for (const char* name : pairs) {
    int a, b;
    for (int r = 0; source->get_int(name, r, 0, a, false, false); r++) {
      set_int(name, r, 0, a);
      if (source->get_int(name, r, 1, b, false, false)) set_int(name, r, 1, b);
    }
  }
  int f[5];
  for (int r = 0; source->get_int("Mstage_xforms", r, 0, f[0], false, false);
       r++) {
    bool all = true;
    // Gathers the whole record before storing, so a record with a missing field is not copied in
    // part.
    for (int i = 1; i < 5; i++)
      all = all && source->get_int("Mstage_xforms", r, i, f[i], false, false);
    if (!all) continue;
    for (int i = 0; i < 5; i++) set_int("Mstage_xforms", r, i, f[i]);
  }
}

// ---------------------------------------------------------------------------
// MCO

mco_params::mco_params() : rvu_params("MCO", true, false, false) {
  // A stored 0 differs from a missing value: with 0 write_marker still produces a segment with an
  // empty list, and without a value it writes nothing.
  add_attribute("Mnum_stages", "Number of transform stages.", "I");
  add_attribute("Mstages",
                "Per stage, in order: the MCC instance index describing it.",
                "I", RV_ATTR_REPEATS);
}

// There is one stage list and no instance index in the segment, so the marker code is enough to
// claim it and c_idx stays -1.
bool mco_params::check_marker(int code, int, const uint8_t*, int& c_idx) {
  c_idx = -1;
  return code == RVU_MCO;
}

bool mco_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int tpart_idx) {
  if (tpart_idx != 0 || code != RVU_MCO || num_bytes < 0) return false;
  const uint8_t* bp = bytes;
  const uint8_t* end = bytes + num_bytes;
  try {
    const int n = int(rv_read_big(1, end, bp));
    set_int("Mnum_stages", 0, 0, n);
    // Entries are kept in segment order, since their position is the order of the stages.
    for (int i = 0; i < n; i++) set_int("Mstages", i, 0, int(rv_read_big(1, end, bp)));
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed MCO marker segment encountered. Marker segment is too "
        "small.");
  }
  if (bp != end) rv_segment_left_over("MCO", end - bp);
  return true;
}

// Fills in or checks the stage count of supplied attributes against `Mcomponents` in the SIZ
// cluster.
void mco_params::finalize(bool after_reading) {
  if (after_reading) return;
  int comps = 0;
  rvu_params* siz = find_cluster("SIZ");
  // A missing cluster and a missing attribute both count as zero output components, that is, no
  // multi-component transform.
  if (siz == nullptr || !siz->get_int("Mcomponents", 0, 0, comps)) comps = 0;
  int stages;
  const bool have = get_int("Mnum_stages", 0, 0, stages);
  if (have && comps <= 0)
    rv_param_error(
        "You may not provide a value for the `Mnum_stages' attribute without "
        "also supplying a non-zero number of MCT output components via the "
        "`Mcomponents' attribute.");
  if (!have) {
    // With output components declared but no stages given, an explicit empty list is stored, so
    // write_marker has something to write.
    if (comps > 0) set_int("Mnum_stages", 0, 0, 0);
    return;
  }
  int v;
  // The last entry stands for the list's length, and an empty list needs no entry.
  if (stages > 0 && !get_int("Mstages", stages - 1, 0, v))
    rv_param_error(
        "The number of records supplied for the `Mstages' attribute must "
        "match the value identified by `Mnum_stages'.");
}

// Writes the list unless it equals the one in `ref`, in which case it returns 0. As elsewhere, a
// null `out` gives the size without output.
int mco_params::write_marker(rvu_output* out, rvu_params* ref, int) {
  if (get_instance() != 0 || get_comp() >= 0) return 0;
  int stages;
  if (!get_int("Mnum_stages", 0, 0, stages)) return 0;
  if (stages >= 256)
    rv_param_error(
        "Cannot write MCO marker segment; `Mnum_stages' value exceeds the "
        "limit of 255.");
  if (stages < 0) stages = 0;
  std::vector<int> list(size_t(stages), 0);
  for (int i = 0; i < stages; i++) get_int("Mstages", i, 0, list[size_t(i)]);
  // The counts are compared first, so the entries are compared just for lists of equal length; the
  // loop stops at the first difference.
  if (ref != nullptr && compare_int(ref, "Mnum_stages", 0, 0, stages)) {
    bool same = true;
    for (int i = 0; same && i < stages; i++)
      same = compare_int(ref, "Mstages", i, 0, list[size_t(i)]);
    if (same) return 0;
  }
  // Marker 2, length 2 and count 1, then a byte per stage. Two stages take 7 bytes, with 5 in the
  // length field.
  if (out == nullptr) return 5 + stages;
  out->put_word16(RVU_MCO);
  out->put_word16(3 + stages);
  out->put_byte(uint8_t(stages));
  for (int s : list) out->put_byte(uint8_t(s));
  return 5 + stages;
}

// Copies the stage list. If components were skipped or their number changed, it also builds a
// stage that joins the new code-stream components to the old set and puts it ahead of the others,
// which can then stay as they were.
void mco_params::copy_transformed(rvu_params* source, int skip_components,
                                  int, bool, bool, bool) {
  int stages;
  if (!source->get_int("Mnum_stages", 0, 0, stages)) return;
  int old_count = 0, new_count = 0;
  rvu_params* src_siz = source->find_cluster("SIZ");
  rvu_params* dst_siz = find_cluster("SIZ");
  // `Scomponents` is compared on both sides, so the SIZ parameters of source and destination must
  // be in place before this call.
  if (src_siz != nullptr) src_siz->get_int("Scomponents", 0, 0, old_count);
  if (dst_siz != nullptr) dst_siz->get_int("Scomponents", 0, 0, new_count);
  int shift = 0;
  int null_idx = 0;
  if (skip_components > 0 || old_count != new_count) {
    rvu_params* mcc = find_cluster("MCC");
    const int tile = get_tile();
    rvu_params* target = nullptr;
    // Looks for the first index from 1 to 255 whose stage has no inputs in this tile. The search
    // runs over the destination's own stages, so those must already have been copied, or an index
    // still to be filled would look free.
    for (null_idx = 1; mcc != nullptr && null_idx < 256; null_idx++) {
      rvu_params* obj = mcc->locate(tile, -1, null_idx, true);
      int v;
      if (obj != nullptr && obj->get_int("Mstage_inputs", 0, 0, v, false))
        continue;
      target = mcc->locate(tile, -1, null_idx, false);
      break;
    }
    if (target == nullptr)
      rv_param_error(
          "Unable to modify the existing multi-component transform to work "
          "with a reduced number of codestream image components during "
          "transcoding.  Cannot create a taylored null transform to interface "
          "the components, since all allowed MCC marker segment instance "
          "indices have been used up already.");
    // The output ranges set below cover the old components in up to three pieces. With 5 old
    // components, 1 skipped and 3 kept, the input is {0, 2} and the outputs are {0, 0}, {1, 3} and
    // {4, 4}.
    target->set_int("Mstage_inputs", 0, 0, 0);
    target->set_int("Mstage_inputs", 0, 1, new_count - 1);
    int r = 0;
    if (skip_components > 0) {
      target->set_int("Mstage_outputs", r, 0, 0);
      target->set_int("Mstage_outputs", r++, 1, skip_components - 1);
    }
    target->set_int("Mstage_outputs", r, 0, skip_components);
    target->set_int("Mstage_outputs", r++, 1, new_count + skip_components - 1);
    // Left out when the kept components reach the end of the old set, since the range would then
    // be empty and have its bounds reversed.
    if (new_count + skip_components < old_count) {
      target->set_int("Mstage_outputs", r, 0, new_count + skip_components);
      target->set_int("Mstage_outputs", r++, 1, old_count - 1);
    }
    // A single block takes the full lists: 3 inputs and 5 outputs in the example above.
    target->set_int("Mstage_collections", 0, 0, new_count);
    target->set_int("Mstage_collections", 0, 1, old_count);
    // The matrix kind is needed because it is the one whose input and output counts may differ.
    target->set_int("Mstage_xforms", 0, 0, Mxform_MATRIX);
    // Instance 0 names no coefficient or offset array, as MCT arrays have indices from 1.
    for (int i = 1; i < 5; i++) target->set_int("Mstage_xforms", 0, i, 0);
    shift = 1;
  }
  // The count grows by one when a stage was added: a list of 4, 2 with the new stage at index 1
  // becomes 1, 4, 2.
  set_int("Mnum_stages", 0, 0, stages + shift);
  if (shift) set_int("Mstages", 0, 0, null_idx);
  for (int i = 0; i < stages; i++) {
    int v;
    if (source->get_int("Mstages", i, 0, v)) set_int("Mstages", i + shift, 0, v);
  }
}

}  // namespace rvu_core
