// Building, analysing and weighting the stages of the multi-component
// transform.
#include "core/jpeg2000/codestream/rv_transform_stages.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_kernels.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

// Turns the MCO, MCC, MCT and ATK parameters into a linked chain of transform stages, then works
// out which inputs the wanted outputs need and how strongly each block output depends on its
// inputs. build_chain must run first; it links, validates and wires the stages in order and ends
// with a call to analyse, which walks back from the last stage, each stage reading the input_map
// its successor has just rebuilt. model_synthesis is a linear model of one block: analyse probes
// it with unit impulses to find wavelet supports, and build_rows does so to get the weights that
// spread_weight applies. Invalid parameters go to rv_param_error, and the code after those calls
// relies on it not returning.
const char* const kStageTail =
    " (starting from 0) in the multi-component transform for some tile (or in "
    "the main header).  Either the `Mstages' attribute contains insufficient "
    "entries, or no `Mstage_collections' attribute exists with the instance "
    "identifier provided by `Mstages'.";

// Copies the bytes instead of casting the pointer, which would break the aliasing rules. The tap
// tables use it to fix each float to the exact bit.
float float_from_bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Value `rec` of a float attribute, 0 when absent.
double coeff(rvu_params* p, const char* name, int rec) {
  float v = 0.0f;
  if (p == nullptr || !p->get_float(name, rec, 0, v)) return 0.0;
  return double(v);
}

// A null cluster and a failed lookup both give the fallback, so optional fields can be read
// without a check at the call site.
int ival(rvu_params* p, const char* name, int rec, int fld, int fallback) {
  int v = fallback;
  if (p == nullptr || !p->get_int(name, rec, fld, v, true, false)) return fallback;
  return v;
}

// Draws the next `count` component indices from the ranges of `name`;
// false when the ranges run out.
struct range_cursor {
  // The position survives between draws, so successive calls take successive indices, even from
  // the middle of a range. With ranges 0-2 and 5-6, drawing two gives 0, 1 and drawing two more
  // gives 2, 5.
  rvu_params* p;
  const char* name;
  int record = 0;
  int64_t next = 0, last = -1;
  bool draw(int count, std::vector<int>& out) {
    out.clear();
    while (int(out.size()) < count) {
      // The initial next = 0, last = -1 counts as an exhausted range, which makes the first draw
      // load record 0. A record whose end lies below its start is skipped in the same way.
      if (next > last) {
        int a, b;
        if (!p->get_int(name, record, 0, a, true, false) ||
            !p->get_int(name, record, 1, b, true, false))
          return false;
        record++;
        next = a;
        last = b;
        continue;
      }
      // Keeps indices within 16 bits, because build_chain sizes its vectors from the largest index
      // drawn. Index 65535 passes here but is rejected there, where the count would become 65536.
      if (next < 0 || next > 0xFFFF) return false;
      out.push_back(int(next++));
    }
    return true;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Kernels

void rv_read_kernel(int kernel_id, int atk_instance, rvu_params* root, int tile,
                    rv_kernel_desc& k) {
  // Starts from a blank descriptor so that nothing from an earlier use of k survives, whichever
  // branch fills it.
  k = rv_kernel_desc();
  if (kernel_id == -1) {
    rvu_params* atk = root->find_cluster("ATK");
    rvu_params* obj = (atk != nullptr) ? atk->locate(tile, -1, atk_instance) : nullptr;
    // Instances 0 and 1 are refused because build_chain uses those two numbers for the built-in
    // kernels, so a custom kernel starts at 2.
    if (obj == nullptr || atk_instance < 2)
      rv_param_error(
          "Unable to find ATK marker segment referenced from within an COD/COC or "
          "MCC marker segment.");
    int ext = 0;
    obj->get_bool("Ksymmetric", 0, 0, k.symmetric);
    obj->get_int("Kextension", 0, 0, ext);
    k.symmetric_extension = (ext == 1);
    obj->get_bool("Kreversible", 0, 0, k.reversible);
    int total = 0, len = 0;
    int n = 0;
    // This first pass only measures: n ends as the number of step records and total as the number
    // of taps over all steps. Both arrays are sized from these before any tap is read.
    for (; obj->get_int("Ksteps", n, 0, len, true, false); n++) {
      if (len < 0) len = 0;
      total += len;
      if (total > 0x4000)
        rv_param_error(
            "Custom DWT kernel found in ATK marker segment contains a ridiculously "
            "large number of coefficients!");
    }
    k.num_steps = n;
    // Flat layout with four integers per step, field f of step s at 4 * s + f. No tap offset is
    // stored, so a reader has to find a step's taps by summing support lengths.
    k.steps.assign(size_t(4) * size_t(n), 0);
    for (int s = 0; s < n; s++)
      for (int f = 0; f < 4; f++) obj->get_int("Ksteps", s, f, k.steps[size_t(4 * s + f)]);
    k.coeffs.assign(size_t(total), 0.0f);
    for (int i = 0; i < total; i++) obj->get_float("Kcoeffs", i, 0, k.coeffs[size_t(i)]);
    return;
  }
  k.symmetric = k.symmetric_extension = true;
  if (kernel_id == 1) {
    k.reversible = true;
    k.num_steps = 2;
    // Step 0 has support 2 from 0, downshift 1, rounding offset 1; step 1 has support 2 from -1,
    // downshift 2, rounding offset 2. The first two taps belong to step 0 and the last two to step
    // 1.
    k.steps = {2, 0, 1, 1, 2, -1, 2, 2};
    k.coeffs = {-0.5f, -0.5f, 0.25f, 0.25f};
  } else {
    // Every kernel_id other than -1 and 1 ends up here. Bit patterns pin the taps down
    // independently of decimal conversion.
    static const uint32_t bits[4] = {0xBFCB0673u, 0xBD5901AEu, 0x3F620676u, 0x3EE31355u};
    k.reversible = false;
    k.num_steps = 4;
    k.steps.assign(16, 0);
    for (int s = 0; s < 4; s++) {
      k.steps[size_t(4 * s)] = 2;
      // The support start alternates because the steps alternate between odd and even targets.
      // Position 5 with start 0 reads 4 and 6, and position 4 with start -1 reads 3 and 5, so both
      // kinds of step use the two direct neighbours.
      k.steps[size_t(4 * s + 1)] = (s & 1) ? -1 : 0;
      k.coeffs.push_back(float_from_bits(bits[s]));
      k.coeffs.push_back(float_from_bits(bits[s]));
    }
  }
}

void rv_dwt_level_ranges(int first, int count, int levels, std::vector<int>& start,
                         std::vector<int>& counts) {
  start.assign(size_t(levels) + 1, 0);
  counts.assign(size_t(levels) + 1, 0);
  start[0] = first;
  counts[0] = count;
  // Halves and rounds up for either sign without shifting a negative number: 5 gives 3, and -3
  // gives -1.
  auto ceil2 = [](int v) { return v >= 0 ? (v + 1) >> 1 : -((-v) >> 1); };
  for (int l = 0; l < levels; l++) {
    // The half-open range [a, e) holds ceil(e/2) - ceil(a/2) even indices. For first 1 and count
    // 5, level 1 starts at 1 with 2 entries (indices 2 and 4 halved), and level 2 starts at 1 with
    // 1 entry.
    const int a = start[size_t(l)], e = a + counts[size_t(l)];
    start[size_t(l) + 1] = ceil2(a);
    counts[size_t(l) + 1] = ceil2(e) - ceil2(a);
  }
}

// ---------------------------------------------------------------------------
// Stages

rv_transform_stage::~rv_transform_stage() {
  // The stage owns its blocks. The parameter pointers held in a block refer into the parameter
  // tree and are not released here.
  for (rv_transform_block* b : blocks) delete b;
}

// Accepts null. The link is read before the delete, since the stage is gone afterwards.
void rv_free_stages(rv_transform_stage* first) {
  while (first != nullptr) {
    rv_transform_stage* n = first->next;
    delete first;
    first = n;
  }
}

void rv_transform_stage::build_chain(rv_transform_stage*& first, rv_transform_stage*& last,
                                     rvu_params* root, int tile, int num_comps,
                                     rv_component_record* comps, int num_outs,
                                     rv_output_component_record* outs) {
  // Both ends are cleared before anything can fail, so the caller always has a valid chain to
  // free. They stay null when no stages are declared.
  first = last = nullptr;
  rvu_params* mco_root = root->find_cluster("MCO");
  rvu_params* mco = (mco_root != nullptr) ? mco_root->locate(tile, -1, 0) : nullptr;
  int num_stages = 0;
  if (mco == nullptr || !mco->get_int("Mnum_stages", 0, 0, num_stages) || num_stages <= 0)
    return;
  rvu_params* cod_root = root->find_cluster("COD");
  rvu_params* cod = (cod_root != nullptr) ? cod_root->locate(tile, -1, 0) : nullptr;
  // Stays 0 when there is no COD; that value selects the legacy coefficient layout for reversible
  // matrices below.
  int cmct = 0;
  if (cod != nullptr) cod->get_int("Cmct", 0, 0, cmct);
  rvu_params* mcc_root = root->find_cluster("MCC");
  rvu_params* mct_root = root->find_cluster("MCT");

  for (int m = 0; m < num_stages; m++) {
    int w = 0, tmp = 0;
    rvu_params* mcc = nullptr;
    if (mco->get_int("Mstages", m, 0, w, true, false) && mcc_root != nullptr && w >= 0)
      mcc = mcc_root->locate(tile, -1, w);
    if (mcc == nullptr || !mcc->get_int("Mstage_collections", 0, 0, tmp, true, false))
      rv_param_error("Unable to access the description of stage ", m, kStageTail);
    // The stage is linked into the chain before its contents are parsed, so an error further down
    // leaves it reachable from first and it can still be freed.
    rv_transform_stage* st = new rv_transform_stage;
    st->prev = last;
    if (last != nullptr)
      last->next = st;
    else
      first = st;
    last = st;

    // Blocks.
    range_cursor in_cur{mcc, "Mstage_inputs"};
    // Both cursors live outside the block loop, so the blocks share out the ranges in listing
    // order. With collections of 2 and 1 inputs and the range 0-2, block 0 gets 0 and 1, and block
    // 1 gets 2.
    range_cursor out_cur{mcc, "Mstage_outputs"};
    int max_in = -1, max_out = -1;
    int n_in, n_out;
    for (int n = 0; mcc->get_int("Mstage_collections", n, 0, n_in, true, false); n++) {
      n_out = ival(mcc, "Mstage_collections", n, 1, 0);
      if (n_in < 1 || n_out < 1)
        rv_param_error(
            "Multi-component transform blocks must each have a strictly positive "
            "number of inputs and outputs, as identified by the `Mstage_collections' "
            "parameter attribute.");
      if (n_in > RV_MAX_COMPONENTS || n_out > RV_MAX_COMPONENTS)
        rv_param_error(
            "Multi-component transform block identifies more input components or more "
            "output components than the maximum number of image components in a "
            "codestream.  Seems like an error!");
      // Handed to the stage at once, so the stage's destructor frees it if one of the checks below
      // fails.
      rv_transform_block* b = new rv_transform_block;
      b->stage = st;
      st->blocks.push_back(b);
      if (!in_cur.draw(n_in, b->inputs))
        rv_param_error(
            "Insufficient input ranges supplied with`Mstage_inputs' codestream "
            "attribute to accommodate the dimensions supplied by an "
            "`Mstage_collections' attribute.");
      if (!out_cur.draw(n_out, b->outputs))
        rv_param_error(
            "Insufficient output ranges supplied with`Mstage_inputs' codestream "
            "attribute to accommodate the dimensions supplied by an "
            "`Mstage_collections' attribute.");
      // The largest index seen, not the number of indices drawn, decides the stage's input and
      // output counts.
      for (int c : b->inputs) max_in = c > max_in ? c : max_in;
      for (int c : b->outputs) max_out = c > max_out ? c : max_out;

      int kind = ival(mcc, "Mstage_xforms", n, 0, 0);
      // T is the instance of the coefficients, or for wavelets the kernel choice; V is the offset
      // instance. R is a reversible flag for matrix and dependency blocks but the level count for
      // wavelets, and O is the wavelet origin. A zero T leaves matrix and dependency blocks null.
      const int T = ival(mcc, "Mstage_xforms", n, 1, 0);
      const int V = ival(mcc, "Mstage_xforms", n, 2, 0);
      const int R = ival(mcc, "Mstage_xforms", n, 3, 0);
      const int O = ival(mcc, "Mstage_xforms", n, 4, 0);
      // legacy_rmatrix later makes model_synthesis read the coefficients row by row. With a
      // non-zero Cmct a reversible matrix keeps its kind and is read column by column.
      if (kind == RV_BLOCK_MATRIX && cmct == 0 && R != 0) {
        kind = RV_BLOCK_RMATRIX;
        b->legacy_rmatrix = true;
      }
      b->kind = kind;
      b->square = (n_in == n_out);
      b->input_needed.assign(size_t(n_in), 0);
      // Instance 0 means no offsets. Otherwise there has to be one offset per block output.
      if (V != 0) {
        rvu_params* p = (mct_root != nullptr) ? mct_root->locate(tile, -1, V) : nullptr;
        int size = 0;
        if (p == nullptr || !p->get_int("Mvector_size", 0, 0, size) || size != n_out)
          rv_param_error(
              "Unable to access the offset parameters identified by an "
              "`Mstage_xforms' parameter attribute.  Specifically, there should be an "
              "`Mvector_size' attribute, with instance index ",
              V,
              ", corresponding to the number of output components produced by the "
              "multi-component transform block in question.");
        b->offset_params = p;
      }
      if (n_in != n_out && !((kind == RV_BLOCK_MATRIX || kind == RV_BLOCK_RMATRIX) && R == 0))
        rv_param_error(
            "Except for irreversible matrix-based decorrelation transforms, all "
            "multi-component transform blocks described by the `Mstage_collections' "
            "and `Mstage_xforms' parameter attributes must produce exactly one output "
            "component for each of their input components.");
      if (kind == RV_BLOCK_DEPENDENCY) {
        b->reversible = (R != 0);
        // Entries strictly below the diagonal, plus a divisor for every row but the first when
        // reversible. Four components need 6 coefficients, or 6 + 3 = 9 when reversible. The
        // product is formed in 64 bits before the comparison.
        const int64_t count =
            int64_t(n_out) * (n_out - 1) / 2 + (b->reversible ? n_out - 1 : 0);
        if (T != 0) {
          rvu_params* p = (mct_root != nullptr) ? mct_root->locate(tile, -1, T) : nullptr;
          int size = 0;
          if (p == nullptr || !p->get_int("Mtriang_size", 0, 0, size) || size != count)
            rv_param_error(
                "Unable to access the matrix parameters identified by an "
                "`Mstage_xforms' parameter attribute.  Specifically, there should be "
                "an `Mtriang_size' attribute, with instance index ",
                T,
                ", corresponding to the total number of coefficients in the lower "
                "triangular matrix which describes the dependency transform in "
                "question.  For irreversible dependency transforms, the matrix should "
                "not contain any diagonal entries.  For reversible dependency "
                "transforms, however, all but the first diagonal entries should also "
                "be included, as normalization factors for the integer predictors.");
          b->triang_params = p;
          b->is_null = false;
        }
      } else if (kind == RV_BLOCK_DWT) {
        // With no levels the block stays null and passes its inputs through.
        if (R >= 1) {
          b->levels = R > 32 ? 32 : R;
          b->origin = O;
          rv_read_kernel((T == 0 || T == 1) ? T : -1, T, root, tile, b->kernel);
          b->reversible = b->kernel.reversible;
          b->is_null = false;
          // Unpacks the flat step array into the descriptor form that rvu_kernels takes. The array
          // is local, like the kernel object that is built from it.
          std::vector<rvu_lifting_step_desc> d(size_t(b->kernel.num_steps));
          for (int s = 0; s < b->kernel.num_steps; s++) {
            d[size_t(s)].support_length = b->kernel.steps[size_t(4 * s)];
            d[size_t(s)].support_min = b->kernel.steps[size_t(4 * s + 1)];
            d[size_t(s)].downshift = b->kernel.steps[size_t(4 * s + 2)];
            d[size_t(s)].rounding_offset = b->kernel.steps[size_t(4 * s + 3)];
          }
          rvu_kernels kern(b->kernel.num_steps, d.data(), b->kernel.coeffs.data(),
                           b->kernel.symmetric, b->kernel.symmetric_extension,
                           b->kernel.reversible);
          int h = 0, lo = 0, hi = 0;
          // Only the support limits are kept, first for the low band and then for the high band;
          // the returned response is dropped.
          kern.get_impulse_response(2, h, &lo, &hi);
          b->low_support_min = lo;
          b->low_support_max = hi;
          kern.get_impulse_response(3, h, &lo, &hi);
          b->high_support_min = lo;
          b->high_support_max = hi;
          float ls = 1.0f, hs = 1.0f;
          kern.get_scale_factors(ls, hs);
          // Reversible kernels run at unit gain, and a zero scale factor falls back to unit gain
          // as well, which avoids a division by zero.
          if (b->reversible || ls == 0.0f || hs == 0.0f) {
            b->low_gain = b->high_gain = 1.0f;
          } else {
            b->low_gain = 1.0f / ls;
            b->high_gain = 0.5f / hs;
          }
        }
      } else if (kind == RV_BLOCK_MATRIX || kind == RV_BLOCK_RMATRIX) {
        b->reversible = (R != 0);
        // An irreversible 3x3 matrix takes 9 coefficients; a reversible one takes 12, because each
        // of its 3 + 1 lifting steps has a column of 3.
        const int64_t count =
            int64_t(n_in) * n_out + (b->reversible ? n_in : 0);
        if (T != 0) {
          rvu_params* p = (mct_root != nullptr) ? mct_root->locate(tile, -1, T) : nullptr;
          int size = 0;
          if (p == nullptr || !p->get_int("Mmatrix_size", 0, 0, size) || size != count)
            rv_param_error(
                "Unable to access the matrix parameters identified by an "
                "`Mstage_xforms' parameter attribute.  Specifically, there should be "
                "an `Mmatrix_size' attribute, with instance index ",
                T,
                ", corresponding to the total number of coefficients required to "
                "describe the irreversible decorrelation transform or reversible SERM "
                "transform in question -- note that reversible transforms are "
                "described by M*(M+1) coefficients, where M is the number of input "
                "(or output) components.");
          b->is_null = false;
          if (b->reversible) {
            b->rmatrix_params = p;
            // For the analysis, square means that output k depends on input k alone. A lifting
            // network mixes its components, so the flag is cleared even though the dimensions
            // match.
            b->square = false;
          } else {
            b->matrix_params = p;
            // Coefficients are stored by output row, so j * n_in + i is the weight of input i in
            // output j. One non-zero entry off the diagonal clears square, which also ends the
            // outer loop.
            for (int j = 0; j < n_out && b->square; j++)
              for (int i = 0; i < n_in; i++)
                if (i != j && coeff(p, "Mmatrix_coeffs", j * n_in + i) != 0.0) {
                  b->square = false;
                  break;
                }
            if (n_in == 3 && n_out == 3) {
              // Looks for an input that feeds all three outputs with nearly the same positive
              // weight, as luminance does in a YCC to RGB matrix. A column of 1, 1, 1 passes,
              // since 0.99 < 1 < 1.01; a column starting with 0 fails at once. The first match
              // wins.
              float c[9];
              for (int i = 0; i < 9; i++) c[i] = float(coeff(p, "Mmatrix_coeffs", i));
              for (int o = 0; o < 3 && b->luminance_input < 0; o++) {
                const float a = c[o], d = c[o + 3], e = c[o + 6];
                if (0 < 0.99f * a && 0.99f * a < d && 0.99f * a < e && d < 1.01f * a &&
                    e < 1.01f * a)
                  b->luminance_input = o;
              }
            }
          }
        }
      }
    }

    // Counts.
    st->num_inputs = max_in + 1;
    const int n_outputs = max_out + 1;
    if (st->num_inputs > 65535 || n_outputs > 65535)
      rv_param_error(
          "Multi-component transform stage appears to have a ridiculous number of "
          "component inputs or outputs -- greater than 65535!  Treating this as an "
          "error.");
    st->outputs.resize(size_t(n_outputs));
    // The last stage is padded to the declared number of output components. Padded records have no
    // block and no source.
    if (m == num_stages - 1 && n_outputs < num_outs) st->outputs.resize(size_t(num_outs));
    // The previous stage must have a record for each input read here, because the wiring below and
    // spread_weight index its outputs directly.
    if (st->prev != nullptr && st->prev->num_outputs() < st->num_inputs)
      st->prev->outputs.resize(size_t(st->num_inputs));
    st->input_map.assign(size_t(st->num_inputs), -1);

    // Wiring.
    std::vector<uint8_t> claimed(st->outputs.size(), 0);
    // Runs after all blocks are parsed, since the output records have their final size only now.
    // It ties each output to its block and to a code-stream component that stands for its
    // dimensions.
    for (rv_transform_block* b : st->blocks) {
      std::vector<rv_component_record*> src(b->inputs.size(), nullptr);
      for (size_t k = 0; k < b->inputs.size(); k++) {
        const int c = b->inputs[k];
        st->input_map[size_t(c)] = c;
        bool nsr = false;
        if (st->prev == nullptr) {
          // An index beyond the code-stream components gets no source here; the coverage check
          // after the wiring then rejects the stage.
          src[k] = (c < num_comps) ? comps + c : nullptr;
        } else {
          src[k] = st->prev->outputs[size_t(c)].source;
          nsr = st->prev->outputs[size_t(c)].no_single_registration;
        }
        const float rx = src[k] ? src[k]->reg_x : 0.0f, ry = src[k] ? src[k]->reg_y : 0.0f;
        // The block takes the registration offset of its first input. Any input that differs, or
        // that already comes from a mixed block, marks the block as having no single registration.
        if (k == 0) {
          b->reg_x = rx;
          b->reg_y = ry;
        } else if (rx != b->reg_x || ry != b->reg_y) {
          b->no_single_registration = true;
        }
        if (nsr) b->no_single_registration = true;
      }
      rv_component_record* last_src = nullptr;
      for (size_t k = 0; k < b->outputs.size(); k++) {
        const int o = b->outputs[k];
        if (claimed[size_t(o)])
          rv_param_error(
              "Multi-component transform stage contains multiple transform blocks "
              "which provide different definitions for the same stage output "
              "component.");
        claimed[size_t(o)] = 1;
        rv_stage_output& rec = st->outputs[size_t(o)];
        rec.block = b;
        rec.index_in_block = int(k);
        // Output k follows input k where one exists, and further outputs reuse the last source
        // found. A block with sources 0, 1, 2 and five outputs gets 0, 1, 2, 2, 2.
        if (k < src.size() && src[k] != nullptr) last_src = src[k];
        if (last_src == nullptr)
          for (rv_component_record* s : src)
            if (s != nullptr) last_src = s;
        rec.source = last_src;
        if (!b->is_null) rec.no_single_registration = b->no_single_registration;
        for (size_t j = 0; j < k; j++) {
          rv_stage_output& e = st->outputs[size_t(b->outputs[j])];
          if (e.source == nullptr) e.source = last_src;
        }
      }
    }
    // Equal counts rule out surplus components, and the scan of input_map rules out gaps. The
    // previous stage may have been widened above, so a shortfall there shows up as a missing
    // source instead.
    const int expected = (st->prev == nullptr) ? num_comps : st->prev->num_outputs();
    bool ok = (st->num_inputs == expected);
    for (int i = 0; ok && i < st->num_inputs; i++)
      if (st->input_map[size_t(i)] < 0) ok = false;
    if (!ok)
      rv_param_error(
          "Multi-component transform does not satisfy the constraints imposed by "
          "Part 2 of the JPEG2000 standard.  The first transform stage must touch "
          "every codestream image component (no more and no less), while subsequent "
          "stages must touch every component produced by the previous stage.");
  }

  // Has to come before the loop below, which indexes outs by output number and would run past its
  // num_outs entries.
  if (last->num_outputs() > num_outs)
    rv_param_error(
        "The last stage of the multi-component transform may not produce more output "
        "components than the number specified in the CBD marker segment (i.e. the "
        "`Mcomponents' value).");
  for (int i = 0; i < last->num_outputs(); i++) {
    rv_stage_output& r = last->outputs[size_t(i)];
    r.precision = outs[i].precision;
    r.is_signed = outs[i].is_signed;
    // Checked for the main header only; a tile's chain may keep outputs without a source.
    if (tile < 0 && r.source == nullptr)
      rv_param_error(
          "Although not strictly illegal, the present Part-2 codestream contains "
          "insufficient information to determine the dimensions of all image "
          "components output by the multi-component transform, based on main header "
          "marker segments.  The fact that this is not illegal is almost certainly an "
          "oversight in the development of the Part-2 syntax, but Ruvello cannot work "
          "with such codestreams.");
  }
  // No count and no list means every apparent output is wanted, so the chain starts with all the
  // inputs those outputs need marked.
  last->analyse(outs, 0, nullptr, false);
}

// ---------------------------------------------------------------------------
// Analysis

void rv_transform_stage::analyse(rv_output_component_record* outs, int wanted_count,
                                 const int* wanted, bool classify) {
  // The order from last to first matters: an earlier stage derives its needed outputs from the
  // input_map and block classifications of the stage after it, which must be up to date by then.
  for (rv_transform_stage* st = this; st != nullptr; st = st->prev) {
    // 1. Outputs.
    if (st == this) {
      for (int i = 0; i < st->num_outputs(); i++) {
        rv_stage_output& r = st->outputs[size_t(i)];
        // With a null outs, the records keep the indices, weights and flags of an earlier call, so
        // just the selection changes.
        if (outs != nullptr) {
          r.apparent_idx = outs[i].apparent_idx;
          r.real_idx = outs[i].real_idx;
          r.weight = outs[i].weight;
          r.type_flags = outs[i].type_flags;
        }
        // Without a list, a positive wanted_count selects the apparent outputs numbered below it,
        // while zero or less selects them all. With a list, this result is replaced just below.
        r.needed = r.apparent_idx >= 0 &&
                   (wanted != nullptr || wanted_count <= 0 || r.apparent_idx < wanted_count);
      }
      // Matches by apparent index, not by position. Duplicates in the list do no harm, and an
      // entry without a match selects nothing.
      if (wanted != nullptr) {
        for (auto& r : st->outputs) r.needed = false;
        for (int k = 0; k < wanted_count; k++)
          for (auto& r : st->outputs)
            if (r.apparent_idx >= 0 && r.apparent_idx == wanted[k]) r.needed = true;
      }
    } else {
      rv_transform_stage* nx = st->next;
      int a = 0;
      for (int i = 0; i < st->num_outputs(); i++) {
        rv_stage_output& r = st->outputs[size_t(i)];
        // An output counts as needed when the next stage reads it. The needed ones are renumbered
        // without gaps, so flags 1, 0, 1 give apparent indices 0, -1, 1.
        r.needed = i < nx->num_inputs && nx->input_map[size_t(i)] >= 0;
        r.apparent_idx = r.needed ? a++ : -1;
        r.real_idx = i;
        r.weight = 1.0f;
        r.type_flags = 0;
      }
      if (classify) {
        // Carries type flags backwards through the next stage. A square block hands output k's
        // flags to input k; other blocks hand the combined classification to every input.
        for (rv_transform_block* b : nx->blocks) {
          if (b->is_null) continue;
          for (size_t k = 0; k < b->inputs.size(); k++) {
            rv_stage_output& in = st->outputs[size_t(b->inputs[k])];
            if (b->square) {
              if (k < b->outputs.size())
                in.type_flags |= nx->outputs[size_t(b->outputs[k])].type_flags;
            } else if (b->luminance_input < 0 || b->classification != 0xFFFFFFFFu) {
              in.type_flags |= b->classification;
            } else {
              // Reached only when the needed outputs together carried all three low flag bits. The
              // luminance input is then told apart from the remaining inputs by its own flag.
              in.type_flags |= (int(k) == b->luminance_input) ? 0x40000000u : 0x80000000u;
            }
          }
        }
      }
    }
    // 2. Needed inputs.
    st->input_map.assign(size_t(st->num_inputs), -1);
    for (rv_transform_block* b : st->blocks) {
      const int n_in = b->num_inputs(), n_out = b->num_outputs();
      std::vector<uint8_t> out_needed(size_t(n_out), 0);
      int any = 0, all = 1, last_needed = -1;
      uint32_t cls = 0;
      // Collects the flags of the needed outputs alone. last_needed is the highest needed
      // position, which bounds the inputs of a dependency block.
      for (int k = 0; k < n_out; k++) {
        const rv_stage_output& r = st->outputs[size_t(b->outputs[size_t(k)])];
        out_needed[size_t(k)] = r.needed;
        if (r.needed) {
          any = 1;
          last_needed = k;
          cls |= r.type_flags;
        } else {
          all = 0;
        }
      }
      if (classify) {
        if (b->luminance_input >= 0) {
          // A single flag bit passes through unchanged, and the full set becomes all ones. Other
          // mixtures count as luminance: needed outputs with flags 1 and 2 give m = 3 and so
          // 0x40000000.
          const uint32_t m = cls & 0xC0000007u;
          if (m == 1 || m == 2 || m == 4 || m == 0x80000000u)
            ;
          else if (m == 7)
            cls = 0xFFFFFFFFu;
          else
            cls = 0x40000000u;
        }
        b->classification = cls;
      }
      b->input_needed.assign(size_t(n_in), 0);
      if (any) {
        if (b->is_null) {
          // A null block copies by position, so output k needs input k and nothing else. Outputs
          // beyond the inputs need none.
          for (int k = 0; k < n_out && k < n_in; k++)
            if (out_needed[size_t(k)]) b->input_needed[size_t(k)] = 1;
        } else if (all || b->matrix_params != nullptr || b->rmatrix_params != nullptr) {
          b->input_needed.assign(size_t(n_in), 1);
        } else if (b->kind == RV_BLOCK_DEPENDENCY) {
          // Each output of a dependency block builds on all the outputs before it. If output 2 of
          // 5 is the only one needed, inputs 0, 1 and 2 have to be read.
          for (int k = 0; k <= last_needed && k < n_in; k++) b->input_needed[size_t(k)] = 1;
        } else {
          // Wavelet blocks: the inputs inside the synthesis supports of the
          // needed outputs.
          std::vector<double> unit(size_t(n_in), 0.0), res;
          // Feeds a unit impulse into one input at a time and marks the input if a needed output
          // responds. Taking taps by magnitude stops opposite contributions from cancelling and
          // hiding an input that is really used.
          for (int j = 0; j < n_in; j++) {
            unit[size_t(j)] = 1.0;
            b->model_synthesis(unit, res, true);
            unit[size_t(j)] = 0.0;
            for (int k = 0; k < n_out; k++)
              if (out_needed[size_t(k)] && res[size_t(k)] != 0.0) b->input_needed[size_t(j)] = 1;
          }
        }
      }
      // Entries are only ever set here, never cleared, so an input shared by several blocks stays
      // marked if one of them needs it.
      for (int k = 0; k < n_in; k++)
        if (b->input_needed[size_t(k)]) st->input_map[size_t(b->inputs[size_t(k)])] = b->inputs[size_t(k)];
    }
    // 3. Numbering of the inputs read.
    st->input_numbering.assign(size_t(st->num_inputs), -1);
    // Gives the inputs that are read consecutive numbers: an input_map of 0, -1, 2 yields 0, -1, 1
    // and a count of 2.
    st->num_needed_inputs = 0;
    for (int i = 0; i < st->num_inputs; i++)
      if (st->input_map[size_t(i)] >= 0) st->input_numbering[size_t(i)] = st->num_needed_inputs++;
  }
}

// ---------------------------------------------------------------------------
// Block models and weights

void rv_transform_block::model_synthesis(const std::vector<double>& in,
                                         std::vector<double>& out, bool support) const {
  // The parameter pointers select the model for matrix and dependency blocks, not kind, since a
  // reversible matrix can appear under two kinds. in needs one value per block input.
  const int n_in = num_inputs(), n_out = num_outputs();
  out.assign(size_t(n_out), 0.0);
  if (is_null) {
    for (int k = 0; k < n_out && k < n_in; k++) out[size_t(k)] = in[size_t(k)];
    return;
  }
  if (matrix_params != nullptr) {
    for (int o = 0; o < n_out; o++)
      for (int j = 0; j < n_in; j++)
        out[size_t(o)] += coeff(matrix_params, "Mmatrix_coeffs", o * n_in + j) * in[size_t(j)];
    return;
  }
  if (rmatrix_params != nullptr) {
    // Lifting network without rounding: N + 1 steps.
    const int N = n_in;
    // Reads the coefficient for a row and a lifting step in either layout. For N = 3, row 1 and
    // step 2, that is index 1 * 4 + 2 = 6 in the legacy layout and 2 * 3 + 1 = 7 otherwise.
    auto c = [&](int row, int col) {
      return legacy_rmatrix ? coeff(rmatrix_params, "Mmatrix_coeffs", row * (N + 1) + col)
                            : coeff(rmatrix_params, "Mmatrix_coeffs", col * N + row);
    };
    out = in;
    for (int s = 0; s <= N; s++) {
      // Targets run from the last component to the first and then return to the last: for N = 3
      // they are 2, 1, 0, 2. Each step works on values already changed by the earlier ones, so the
      // order cannot be altered.
      const int t = N - (s % N) - 1;
      double d = c(t, s);
      bool negative = d < 0;
      // The extra final step uses just the size of its divisor and never flips the sign.
      if (s == N) {
        d = std::fabs(d);
        negative = false;
      }
      if (d == 0.0) continue;
      double acc = 0.0;
      for (int j = 0; j < N; j++)
        if (j != t) acc += c(j, s) * out[size_t(j)];
      // A negative divisor also negates the target. With acc = 6 and a target of 5, d = 2 gives 5
      // - 3 = 2, while d = -2 gives 3 - 5 = -2. A zero divisor was skipped above.
      out[size_t(t)] = negative ? (acc / -d) - out[size_t(t)] : out[size_t(t)] - acc / std::fabs(d);
    }
    return;
  }
  if (triang_params != nullptr) {
    const int N = n_in;
    // One running index walks the packed triangle, so the loops must read in storage order. With
    // three reversible components the order is row 1's single weight and divisor, then row 2's two
    // weights and divisor, 5 in all.
    int rec = 0;
    out = in;
    for (int c = 1; c < N; c++) {
      double acc = 0.0;
      // Uses outputs that are already finished, not the raw inputs, so each row builds on the
      // results before it.
      for (int j = 0; j < c; j++)
        acc += coeff(triang_params, "Mtriang_coeffs", rec++) * out[size_t(j)];
      double d = 1.0;
      if (reversible) d = coeff(triang_params, "Mtriang_coeffs", rec++);
      if (d != 0.0) out[size_t(c)] += acc / d;
    }
    return;
  }
  if (kind == RV_BLOCK_DWT && levels > 0) {
    // Levels finest first: component ranges in the transform's index space.
    const int N = n_in;
    std::vector<int> start, count;
    rv_dwt_level_ranges(origin, N, levels, start, count);
    std::vector<double> v(in.begin(), in.begin() + N), x;
    double n = 1.0;
    std::vector<double> lowf(static_cast<size_t>(levels)), highf(static_cast<size_t>(levels));
    for (int l = 0; l < levels; l++) {
      // Levels with at most one sample involve no lifting, so they get unit factors and leave the
      // running factor n untouched.
      if (kernel.reversible || count[size_t(l)] <= 1) {
        lowf[size_t(l)] = highf[size_t(l)] = 1.0;
      } else {
        lowf[size_t(l)] = n * low_gain;
        highf[size_t(l)] = n * high_gain * 2.0;
        n = lowf[size_t(l)];
      }
    }
    // Coarsest level first, because each result becomes the low band of the next finer level.
    for (int l = levels - 1; l >= 0; l--) {
      const int a = start[size_t(l)], cnt = count[size_t(l)];
      if (cnt <= 0) continue;
      const int nl = count[size_t(l) + 1];
      x.assign(size_t(cnt), 0.0);
      // The low band occupies the first nl values of v and the high band follows. Parity is that
      // of the absolute position, so with a = 1 and cnt = 5 the order is v[2], v[0], v[3], v[1],
      // v[4].
      int li = 0, hi = nl;
      for (int p = 0; p < cnt; p++) {
        const bool odd = ((a + p) & 1) != 0;
        const double s = kernel.reversible ? 1.0 : (odd ? highf[size_t(l)] * 0.5 : lowf[size_t(l)]);
        x[size_t(p)] = v[size_t(odd ? hi++ : li++)] * s;
      }
      if (cnt == 1) {
        // A lone sample at an odd position is halved. On the irreversible path this has already
        // happened, because s was 1.0 * 0.5.
        if ((a & 1) && kernel.reversible) x[0] *= 0.5;
      } else {
        // Lifting steps, last first, each updating positions of parity
        // 1 - (s mod 2) from the neighbours of the other parity.
        size_t ci = kernel.coeffs.size();
        // Undoes the analysis by running the steps in reverse. ci counts down from the end of the
        // taps in the same order, which replaces the per-step offsets that are not stored.
        for (int s = kernel.num_steps - 1; s >= 0; s--) {
          const int L = kernel.steps[size_t(4 * s)], N0 = kernel.steps[size_t(4 * s + 1)];
          ci -= size_t(L);
          const int parity = 1 - (s & 1);
          // Updates go into a copy while all reads come from x, so a step never sees a value it
          // has just changed.
          std::vector<double> y = x;
          for (int p = 0; p < cnt; p++) {
            const int pos = a + p;
            if ((pos & 1) != parity) continue;
            double acc = 0.0;
            for (int k = 0; k < L; k++) {
              // pos ^ 1 switches parity and the rest adds even amounts, so q always falls on the
              // opposite parity to pos.
              int q = (pos ^ 1) + 2 * N0 + 2 * k;
              // Boundary: reflect (symmetric extension) or nearest of the
              // same parity.
              const int lo = a, hi2 = a + cnt - 1;
              // Loops because a long support on a short range can overshoot the other end after a
              // reflection. Both branches keep q's parity: with bounds 1 to 5, reflection takes 0
              // to 2 and 6 to 4.
              while (q < lo || q > hi2) {
                if (kernel.symmetric_extension && cnt > 1) {
                  if (q < lo) q = 2 * lo - q;
                  if (q > hi2) q = 2 * hi2 - q;
                } else {
                  if (q < lo) q += 2 * ((lo - q + 1) / 2);
                  if (q > hi2) q -= 2 * ((q - hi2 + 1) / 2);
                }
              }
              const double c = double(kernel.coeffs[ci + size_t(k)]);
              // The negated magnitude turns the subtraction below into an addition, so
              // contributions of a unit impulse pile up instead of cancelling.
              acc += (support ? -std::fabs(c) : c) * x[size_t(q - a)];
            }
            y[size_t(p)] = x[size_t(p)] - acc;
          }
          x.swap(y);
        }
      }
      // Overwrites only the first cnt values. The finer levels' high bands lie beyond them and are
      // still to be used.
      for (int p = 0; p < cnt; p++) v[size_t(p)] = x[size_t(p)];
    }
    for (int o = 0; o < n_out && o < N; o++) out[size_t(o)] = v[size_t(o)];
    return;
  }
  for (int k = 0; k < n_out && k < n_in; k++) out[size_t(k)] = in[size_t(k)];
}

void rv_transform_block::build_rows() {
  if (rows_built) return;
  // The rows are computed once and then kept, so parameters changed after the first call have no
  // effect on them.
  rows_built = true;
  const int n_in = num_inputs(), n_out = num_outputs();
  rows.assign(size_t(n_out), rv_weight_row());
  if (is_null) {
    for (int o = 0; o < n_out && o < n_in; o++) {
      rows[size_t(o)].first = o;
      rows[size_t(o)].count = 1;
      rows[size_t(o)].weights.assign(1, 1.0f);
    }
    return;
  }
  std::vector<std::vector<double>> full(size_t(n_out), std::vector<double>(size_t(n_in), 0.0));
  std::vector<double> unit(size_t(n_in), 0.0), res;
  // The block is linear here, so the response to a unit impulse at input j is column j of its
  // matrix. full collects these columns so that they can be read back as rows.
  for (int j = 0; j < n_in; j++) {
    unit[size_t(j)] = 1.0;
    model_synthesis(unit, res);
    unit[size_t(j)] = 0.0;
    for (int o = 0; o < n_out; o++) full[size_t(o)][size_t(j)] = res[size_t(o)];
  }
  // Trims zeros at both ends but keeps those in between, so a row stays one contiguous run.
  // Weights 0, 0.5, 0, 0.25 become first 1, count 3 and 0.5, 0, 0.25; an all-zero row keeps count
  // 0.
  for (int o = 0; o < n_out; o++) {
    int lo = -1, hi = -1;
    for (int j = 0; j < n_in; j++)
      if (full[size_t(o)][size_t(j)] != 0.0) {
        if (lo < 0) lo = j;
        hi = j;
      }
    rv_weight_row& r = rows[size_t(o)];
    if (lo < 0) continue;
    r.first = lo;
    r.count = hi - lo + 1;
    for (int j = lo; j <= hi; j++) r.weights.push_back(float(full[size_t(o)][size_t(j)]));
  }
}

void rv_transform_block::spread_weight(int o, float weight, int& low, int& high,
                                       bool only_needed) {
  // An output number outside the block is ignored, leaving the window and accumulators as they
  // were.
  if (o < 0 || o >= num_outputs()) return;
  build_rows();
  // Keeps what earlier calls added, so several outputs can be summed over one window. Passing low
  // > high starts a new sum.
  accumulators.resize(inputs.size(), 0.0f);
  const rv_weight_row& row = rows[size_t(o)];
  for (int j = 0; j < row.count; j++) {
    const int i = row.first + j;
    if (only_needed && !input_needed[size_t(i)]) continue;
    // Values outside the window are stale and must be cleared as it grows. If it covers 2 to 3 and
    // input 5 is touched, entries 4 and 5 are zeroed first and high becomes 5.
    if (low > high) {
      low = high = i;
      accumulators[size_t(i)] = 0.0f;
    }
    while (i < low) accumulators[size_t(--low)] = 0.0f;
    while (i > high) accumulators[size_t(++high)] = 0.0f;
    accumulators[size_t(i)] += weight * row.weights[size_t(j)];
    // Stores the running total rather than adding to it, so the previous stage's record mirrors
    // this block's accumulator. The first stage has no earlier records to update.
    if (stage->prev != nullptr)
      stage->prev->outputs[size_t(inputs[size_t(i)])].accumulator = accumulators[size_t(i)];
  }
}

}  // namespace rv_core_local
