// Stages of the multi-component transform built from parameter sets: the
// standard and ATK kernels, block kinds and the luminance-like input, the
// refusals of malformed networks, the analysis of the components wanted
// outputs need, and the weights of block outputs over their inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rv_transform_stages.h"
#include "core/jpeg2000/params/rvu_atk_params.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/params/rvu_mct_params.h"
#include "core/jpeg2000/params/siz_params.h"
#include "engine_test_support.h"

using namespace rvu_core;
using namespace rv_core_local;
using rv_test::engine_error_of;
using rv_test::put16;
using rv_test::put32;

namespace {

// Heading the engine puts in front of its error text, newline included. The tests compare whole
// messages, so a changed prefix or wording fails them.
const std::string L = "Ruvello Core Error:\n";

// A parameter set of `comps` 8-bit components with the transform clusters,
// and the component and output records the chain is built against.
struct network {
  // The chain is built from pointers into comps and outs, so both vectors get their final size
  // here and must not be resized after build().
  explicit network(int comps = 3, int outputs = 3) : comps(size_t(comps)), outs(size_t(outputs)) {
    siz.reset(new siz_params);
    // Body of a SIZ segment without marker or length: capabilities with the Part 2 extension bit,
    // a 64x64 image at the origin in one 64x64 tile, the component count, then three bytes per
    // component. With three components that is 2 + 32 + 2 + 9 = 45 bytes.
    std::vector<uint8_t> b = {0x80, 0x00};
    for (uint32_t v : {64u, 64u, 0u, 0u, 64u, 64u, 0u, 0u}) put32(b, v);
    put16(b, comps);
    for (int c = 0; c < comps; c++) {
      // Precision is stored less one and the top bit marks signed samples, so 7 means 8-bit
      // unsigned. The two ones that follow are the subsampling factors.
      b.push_back(7);
      b.push_back(1);
      b.push_back(1);
    }
    // An ASSERT cannot be used here because it returns from the function, which a constructor does
    // not allow. A refused segment is therefore reported while construction goes on.
    EXPECT_TRUE(siz->take_marker_segment(RVU_SIZ, int(b.size()), b.data(), -1, 0));
    (new mct_params)->link(siz.get(), -1, -1, 1, 0);
    (new mcc_params)->link(siz.get(), -1, -1, 1, 0);
    (new mco_params)->link(siz.get(), -1, -1, 1, 0);
    (new atk_params)->link(siz.get(), -1, -1, 1, 0);
    // The parameter hides the member of the same name, hence the explicit this->.
    for (int c = 0; c < comps; c++) {
      this->comps[size_t(c)] = rv_component_record();
      this->comps[size_t(c)].precision = 8;
    }
    // Each output record refers to itself, so apparent and real indices agree until a test asks
    // analyse() for a subset.
    for (int o = 0; o < outputs; o++) {
      rv_output_component_record& r = outs[size_t(o)];
      r = rv_output_component_record();
      r.precision = 8;
      r.apparent_idx = o;
      r.real_idx = o;
      r.weight = 1.0f;
    }
  }
  // The body runs before the members are destroyed, so the parameters and records still exist
  // while the stages are freed. The unique_ptr member rules out copying a network, which would
  // free the same chain twice.
  ~network() { rv_free_stages(first); }
  // Uses tile and component -1, the same position the clusters were linked at, so only the
  // instance number tells parameter sets apart.
  rvu_params* obj(const char* cluster, int inst) {
    return siz->find_cluster(cluster)->locate(-1, -1, inst, false);
  }
  // The size attribute takes the total number of coefficients, not a row or column count: a 3x3
  // matrix stores 9, the dependency triangle of three components stores 3.
  void array(int inst, const char* size_name, const char* coeff_name,
             const std::vector<double>& v) {
    rvu_params* m = obj("MCT", inst);
    m->set_int(size_name, 0, 0, int(v.size()));
    for (size_t i = 0; i < v.size(); i++) m->set_float(coeff_name, int(i), 0, v[i]);
  }
  // Appends a block to stage (MCC instance) `inst`.
  void block(int inst, std::vector<int> in, std::vector<int> out, std::vector<int> xform) {
    rvu_params* c = obj("MCC", inst);
    // All three counts are read before anything is written, because they are the append positions.
    // For a second block after one with three inputs and three outputs, n is 1 and ri and ro are
    // 3.
    const int n = c->num_records("Mstage_collections");
    const int ri = c->num_records("Mstage_inputs"), ro = c->num_records("Mstage_outputs");
    for (size_t k = 0; k < in.size(); k++) {
      // Both fields of a record get the same number, so each record names a single component even
      // where the list is consecutive.
      c->set_int("Mstage_inputs", ri + int(k), 0, in[k]);
      c->set_int("Mstage_inputs", ri + int(k), 1, in[k]);
    }
    for (size_t k = 0; k < out.size(); k++) {
      c->set_int("Mstage_outputs", ro + int(k), 0, out[k]);
      c->set_int("Mstage_outputs", ro + int(k), 1, out[k]);
    }
    // A collection holds only counts. Its components are the next ones in the shared input and
    // output lists, so blocks must be appended to all the lists in the same order.
    c->set_int("Mstage_collections", n, 0, int(in.size()));
    c->set_int("Mstage_collections", n, 1, int(out.size()));
    // The list must have five entries, since it is indexed without a check. As used below, the
    // first is the kind of block, the second the coefficient array or DWT kernel, the third the
    // offset vector, and the fourth the reversible flag of a matrix or the number of DWT levels.
    // An instance of 0 means no array.
    for (int k = 0; k < 5; k++) c->set_int("Mstage_xforms", n, k, xform[size_t(k)]);
  }
  // The order of the list is the order of the stages, and its values are MCC instances: {1, 2}
  // runs the blocks of instance 1 first.
  void stages(std::vector<int> insts) {
    rvu_params* m = obj("MCO", 0);
    m->set_int("Mnum_stages", 0, 0, int(insts.size()));
    for (size_t i = 0; i < insts.size(); i++) m->set_int("Mstages", int(i), 0, insts[i]);
  }
  // Call this once, after all parameters are set. The ends of the chain come back through first
  // and last.
  void build() {
    rv_transform_stage::build_chain(first, last, siz.get(), -1, int(comps.size()), comps.data(),
                                    int(outs.size()), outs.data());
  }
  std::unique_ptr<siz_params> siz;
  std::vector<rv_component_record> comps;
  std::vector<rv_output_component_record> outs;
  // The network owns the whole chain and frees it from this end. Tests only borrow the stages and
  // blocks they reach through it.
  rv_transform_stage* first = nullptr;
  rv_transform_stage* last = nullptr;
};

}  // namespace

TEST(TransformStages, StandardKernels) {
  network n;
  rv_kernel_desc k;
  rv_read_kernel(1, 0, n.siz.get(), -1, k);
  EXPECT_TRUE(k.reversible);
  EXPECT_TRUE(k.symmetric);
  EXPECT_TRUE(k.symmetric_extension);
  ASSERT_EQ(k.num_steps, 2);
  // Four numbers per lifting step: coefficient count, index of the first one, downshift and
  // rounding offset. The first step has two coefficients from index 0 with shift 1, which matches
  // -0.5 = -1/2; the second has shift 2, matching 0.25 = 1/4.
  EXPECT_EQ(k.steps, (std::vector<int>{2, 0, 1, 1, 2, -1, 2, 2}));
  EXPECT_EQ(k.coeffs, (std::vector<float>{-0.5f, -0.5f, 0.25f, 0.25f}));
  // The same descriptor is used again, so reading a kernel must replace the earlier steps and
  // coefficients, not add to them.
  rv_read_kernel(0, 0, n.siz.get(), -1, k);
  EXPECT_FALSE(k.reversible);
  ASSERT_EQ(k.num_steps, 4);
  // Bit patterns of the four 9/7 lifting factors, about -1.5861, -0.0530, 0.8829 and 0.4435. Both
  // coefficients of a step must carry the same pattern, as the kernel is symmetric.
  const uint32_t bits[4] = {0xBFCB0673u, 0xBD5901AEu, 0x3F620676u, 0x3EE31355u};
  for (int s = 0; s < 4; s++) {
    EXPECT_EQ(k.steps[size_t(4 * s)], 2);
    EXPECT_EQ(k.steps[size_t(4 * s + 1)], (s & 1) ? -1 : 0);
    for (int j = 0; j < 2; j++) {
      uint32_t u;
      std::memcpy(&u, &k.coeffs[size_t(2 * s + j)], 4);
      EXPECT_EQ(u, bits[s]);
    }
  }
}

TEST(TransformStages, AtkKernels) {
  network n;
  rvu_params* a = n.obj("ATK", 2);
  a->set_bool("Kreversible", 0, 0, false);
  a->set_bool("Ksymmetric", 0, 0, false);
  a->set_int("Kextension", 0, 0, 0);
  // Step 0 has three coefficients starting at index -1 and step 1 has a single one at index 0. The
  // four Kcoeffs values are one flat list shared out in that order.
  const int st[2][4] = {{3, -1, 0, 0}, {1, 0, 0, 0}};
  for (int s = 0; s < 2; s++)
    for (int f = 0; f < 4; f++) a->set_int("Ksteps", s, f, st[s][f]);
  // Multiples of 1/8 are exact in float, so the comparison below needs no tolerance.
  for (int i = 0; i < 4; i++) a->set_float("Kcoeffs", i, 0, 0.125 * (i + 1));
  rv_kernel_desc k;
  // Kernel number -1 hands the choice to the next argument, the ATK instance.
  rv_read_kernel(-1, 2, n.siz.get(), -1, k);
  EXPECT_FALSE(k.symmetric);
  EXPECT_FALSE(k.symmetric_extension);
  EXPECT_EQ(k.num_steps, 2);
  EXPECT_EQ(k.steps, (std::vector<int>{3, -1, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(k.coeffs, (std::vector<float>{0.125f, 0.25f, 0.375f, 0.5f}));

  EXPECT_EQ(engine_error_of([&] { rv_read_kernel(-1, 5, n.siz.get(), -1, k); }),
            L + "Unable to find ATK marker segment referenced from within an COD/COC or MCC "
                "marker segment.");
  rvu_params* big = n.obj("ATK", 3);
  // The limit applies to the sum over the steps: 16000 + 385 = 16385 is refused, while 16000 + 384
  // = 16384 is accepted below.
  big->set_int("Ksteps", 0, 0, 16000);
  big->set_int("Ksteps", 1, 0, 385);
  // Starts at field 1 so that the two lengths just set are kept.
  for (int s = 0; s < 2; s++)
    for (int f = 1; f < 4; f++) big->set_int("Ksteps", s, f, 0);
  EXPECT_EQ(engine_error_of([&] { rv_read_kernel(-1, 3, n.siz.get(), -1, k); }),
            L + "Custom DWT kernel found in ATK marker segment contains a ridiculously large "
                "number of coefficients!");
  big->set_int("Ksteps", 1, 0, 384);
  EXPECT_EQ(engine_error_of([&] { rv_read_kernel(-1, 3, n.siz.get(), -1, k); }), "<none>");
}

// A matrix is stored row by row, one row per output. An input counts as luminance-like when its
// column is nearly constant, so that it adds about equally to each output. Column 0 of the first
// case spans 0.2989 to 0.2991 and is taken; in the second it spans 0.299 to 0.31 and the answer is
// -1; in the third, column 1 is 0.6 throughout.
TEST(TransformStages, MatrixBlocksAndLuminanceInput) {
  struct lum_case {
    std::vector<double> m;
    int want;
  } cases[] = {
      {{0.299, 0.5, -0.2, 0.2991, 0.1, 0.3, 0.2989, -0.4, 0.9}, 0},
      {{0.299, 0.5, -0.2, 0.31, 0.1, 0.3, 0.299, -0.4, 0.9}, -1},
      {{1.0, 0.6, 0.0, 0.0, 0.6, 1.0, 1.0, 0.6, 0.0}, 1},
  };
  for (const lum_case& c : cases) {
    network n;
    n.array(1, "Mmatrix_size", "Mmatrix_coeffs", c.m);
    n.block(1, {0, 1, 2}, {0, 1, 2}, {Mxform_MATRIX, 1, 0, 0, 0});
    n.stages({1});
    n.build();
    ASSERT_NE(n.first, nullptr);
    EXPECT_EQ(n.first, n.last);
    ASSERT_EQ(n.first->blocks.size(), 1u);
    rv_transform_block* b = n.first->blocks[0];
    EXPECT_FALSE(b->is_null);
    // Three inputs and three outputs are not enough for this flag; the diagonal matrix further
    // down does get it.
    EXPECT_FALSE(b->square);
    EXPECT_EQ(b->luminance_input, c.want);
  }
  // A diagonal irreversible matrix keeps the square flag; a reversible one
  // (with `Cmct' absent, 0) becomes the legacy reversible kind.
  network d;
  d.array(1, "Mmatrix_size", "Mmatrix_coeffs", {2, 0, 0, 0, 3, 0, 0, 0, 4});
  // The reversible matrix for three components takes 3 * (3 + 1) = 12 coefficients where the
  // irreversible one takes 9.
  d.array(2, "Mmatrix_size", "Mmatrix_coeffs", std::vector<double>(12, 1.0));
  d.block(1, {0, 1, 2}, {0, 1, 2}, {Mxform_MATRIX, 1, 0, 0, 0});
  d.block(2, {0, 1, 2}, {0, 1, 2}, {Mxform_MATRIX, 2, 0, 1, 0});
  d.stages({1, 2});
  d.build();
  ASSERT_NE(d.first, nullptr);
  EXPECT_TRUE(d.first->blocks[0]->square);
  ASSERT_NE(d.first->next, nullptr);
  rv_transform_block* r = d.first->next->blocks[0];
  EXPECT_EQ(r->kind, RV_BLOCK_RMATRIX);
  EXPECT_TRUE(r->legacy_rmatrix);
  EXPECT_TRUE(r->reversible);
  EXPECT_FALSE(r->square);
}

TEST(TransformStages, RefusedNetworks) {
  // Each case starts from a fresh three-component network, so nothing set by one refusal can cause
  // the next. The function only sets parameters; build() is what must fail.
  auto err = [](const std::function<void(network&)>& f) {
    return engine_error_of([&] {
      network n;
      f(n);
      n.build();
    });
  };
  // The message gives the position in the list, 0, and not the instance, 4.
  EXPECT_EQ(err([](network& n) { n.stages({4}); }),
            L + "Unable to access the description of stage 0 (starting from 0) in the "
                "multi-component transform for some tile (or in the main header).  Either the "
                "`Mstages' attribute contains insufficient entries, or no `Mstage_collections' "
                "attribute exists with the instance identifier provided by `Mstages'.");
  // Output 1 is claimed by both blocks.
  EXPECT_EQ(err([](network& n) {
              n.block(1, {0, 1, 2}, {0, 1, 2}, {Mxform_DEP, 0, 0, 0, 0});
              n.block(1, {0}, {1}, {Mxform_DEP, 0, 0, 0, 0});
              n.stages({1});
            }),
            L + "Multi-component transform stage contains multiple transform blocks which "
                "provide different definitions for the same stage output component.");
  EXPECT_EQ(err([](network& n) {
              n.block(1, {0, 1, 2}, {0, 1}, {Mxform_DEP, 0, 0, 0, 0});
              n.stages({1});
            }),
            L + "Except for irreversible matrix-based decorrelation transforms, all "
                "multi-component transform blocks described by the `Mstage_collections' and "
                "`Mstage_xforms' parameter attributes must produce exactly one output "
                "component for each of their input components.");
  // The third number asks for offset vector 3, which was not set.
  EXPECT_EQ(err([](network& n) {
              n.block(1, {0, 1, 2}, {0, 1, 2}, {Mxform_MATRIX, 0, 3, 0, 0});
              n.stages({1});
            }),
            L + "Unable to access the offset parameters identified by an `Mstage_xforms' "
                "parameter attribute.  Specifically, there should be an `Mvector_size' "
                "attribute, with instance index 3, corresponding to the number of output "
                "components produced by the multi-component transform block in question.");
  // Four inputs in and four out suit the block itself, but the codestream has only components 0 to
  // 2.
  EXPECT_EQ(err([](network& n) {
              n.block(1, {0, 1, 2, 3}, {0, 1, 2, 3}, {Mxform_DEP, 0, 0, 0, 0});
              n.stages({1});
            }),
            L + "Multi-component transform does not satisfy the constraints imposed by Part 2 "
                "of the JPEG2000 standard.  The first transform stage must touch every "
                "codestream image component (no more and no less), while subsequent stages "
                "must touch every component produced by the previous stage.");
  // More outputs than inputs are allowed for an irreversible matrix, so this network gets past the
  // block check and fails only against the three output records.
  EXPECT_EQ(err([](network& n) {
              n.block(1, {0, 1, 2}, {0, 1, 2, 3}, {Mxform_MATRIX, 0, 0, 0, 0});
              n.stages({1});
            }),
            L + "The last stage of the multi-component transform may not produce more output "
                "components than the number specified in the CBD marker segment (i.e. the "
                "`Mcomponents' value).");
}

TEST(TransformStages, AnalysisMarksWhatWantedOutputsNeed) {
  // Stage 1: a dependency block over 0..2 and a DWT block (5/3, one level)
  // over 3..5 of six components; stage 2 routes everything.
  network n(6, 6);
  n.array(1, "Mtriang_size", "Mtriang_coeffs", {0.5, 0.25, 0.125});
  n.block(1, {0, 1, 2}, {0, 1, 2}, {Mxform_DEP, 1, 0, 0, 0});
  n.block(1, {3, 4, 5}, {3, 4, 5}, {Mxform_DWT, 1, 0, 1, 0});
  // With instance 0 there are no dependency coefficients, so each component passes through and the
  // needs of stage 1 follow directly from the wanted outputs.
  n.block(2, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, {Mxform_DEP, 0, 0, 0, 0});
  n.stages({1, 2});
  n.build();
  ASSERT_NE(n.last, nullptr);
  ASSERT_NE(n.first, n.last);
  // Before any analysis everything counts as needed.
  for (int i = 0; i < 6; i++) EXPECT_TRUE(n.first->outputs[size_t(i)].needed) << i;
  EXPECT_EQ(n.first->num_needed_inputs, 6);

  // Only output 1 (dependency: inputs 0 and 1) and output 3 (the DWT's
  // position 0, a low-pass sample: its band value and the high-pass one
  // beside it).
  const int wanted[2] = {1, 3};
  // Called on the last stage and checked on the first: the needs travel backwards along the chain.
  n.last->analyse(n.outs.data(), 2, wanted, false);
  std::vector<int> read;
  for (int i = 0; i < 6; i++)
    if (n.first->input_map[size_t(i)] >= 0) read.push_back(i);
  // A three-sample line has two low-pass values and one high-pass value, in that order on inputs
  // 3, 4 and 5. Sample 0 is rebuilt from inputs 3 and 5, so 4 is dropped, as is 2, which only
  // output 2 uses.
  EXPECT_EQ(read, (std::vector<int>{0, 1, 3, 5}));
  EXPECT_EQ(n.first->num_needed_inputs, 4);
  // Needed inputs are numbered without gaps: among 0, 1, 3 and 5, component 3 has position 2.
  // Outputs are renumbered in the same way, so output 3 becomes 1.
  EXPECT_EQ(n.first->input_numbering[3], 2);
  EXPECT_TRUE(n.first->outputs[1].needed);
  EXPECT_FALSE(n.first->outputs[2].needed);
  EXPECT_EQ(n.first->outputs[3].apparent_idx, 1);
}

TEST(TransformStages, WeightsOfBlockOutputs) {
  network n;
  n.array(1, "Mmatrix_size", "Mmatrix_coeffs", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  n.block(1, {0, 1, 2}, {0, 1, 2}, {Mxform_MATRIX, 1, 0, 0, 0});
  n.array(2, "Mtriang_size", "Mtriang_coeffs", {0.5, 0.25, -1.0});
  n.block(2, {0, 1, 2}, {0, 1, 2}, {Mxform_DEP, 2, 0, 0, 0});
  n.stages({1, 2});
  n.build();
  ASSERT_NE(n.last, n.first);
  rv_transform_block* m = n.first->blocks[0];
  // An empty range, which the call widens to the inputs it touches.
  int lo = 0, hi = -1;
  m->spread_weight(1, 2.0f, lo, hi, false);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 2);
  // Twice row 1, {4, 5, 6}. The next call adds row 2 once to these sums, giving 8 + 7 = 15 for the
  // first input.
  EXPECT_EQ(m->accumulators, (std::vector<float>{8, 10, 12}));
  m->spread_weight(2, 1.0f, lo, hi, false);
  EXPECT_EQ(m->accumulators, (std::vector<float>{15, 18, 21}));

  // Dependency: y0 = x0, y1 = x1 + 0.5 y0, y2 = x2 + 0.25 y0 - y1.
  rv_transform_block* d = n.last->blocks[0];
  d->build_rows();
  ASSERT_EQ(d->rows.size(), 3u);
  EXPECT_EQ(d->rows[2].first, 0);
  // Rows are in terms of the inputs alone, with earlier outputs substituted: y2 = x2 + 0.25 x0 -
  // (x1 + 0.5 x0), which leaves -0.25 for x0.
  EXPECT_EQ(d->rows[2].weights, (std::vector<float>{-0.25f, -1.0f, 1.0f}));
  lo = 0, hi = -1;
  d->spread_weight(2, 4.0f, lo, hi, false);
  // The inputs of this block are the outputs of stage 1, so four times the row is collected there.
  EXPECT_EQ(n.first->outputs[0].accumulator, -1.0f);
  EXPECT_EQ(n.first->outputs[1].accumulator, -4.0f);
  EXPECT_EQ(n.first->outputs[2].accumulator, 4.0f);
}
