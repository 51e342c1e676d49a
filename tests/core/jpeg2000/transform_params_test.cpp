// ATK, MCT, MCC and MCO parameters: hand-built segments read, finalised and
// written back by value; the errors of malformed segments and attributes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/jpeg2000/params/rvu_atk_params.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/params/rvu_mct_params.h"
#include "core/jpeg2000/common/rvu_output.h"
#include "core/jpeg2000/params/siz_params.h"
#include "engine_test_support.h"

using namespace rvu_core;
using rv_test::engine_error_of;
using rv_test::put16;
using rv_test::put32;
using rv_test::split_segments;
using bytes = std::vector<uint8_t>;

namespace {

// Prefixed to the expected messages below, because the engine's text is compared together with its
// header line.
const std::string L = "Ruvello Core Error:\n";

// For messages whose tail is not checked. compare clamps the length to what `a` holds, so a text
// shorter than `e` gives false instead of reading past its end.
bool starts(const std::string& a, const std::string& e) {
  return a.compare(0, e.size(), e) == 0;
}


// Copies the bit pattern rather than converting the value, so 1.0f gives 0x3F800000. Through put32
// these bits become a float element of a segment.
uint32_t fbits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A parameter set of `comps` components and `tiles` tiles with the
// transform clusters linked in the code-stream's order.
struct param_set {
  // `tiles` goes to the link calls alone. The SIZ body built here keeps a 64x64 image with 32x32
  // tiles, which is 2x2 = 4 tiles, matching the default.
  explicit param_set(int comps = 3, int tiles = 4, int mcomps = 0) {
    siz.reset(new siz_params);
    bytes b = {0x40, 0x00};  // Rsiz: Part-2
    for (uint32_t v : {64u, 64u, 0u, 0u, 32u, 32u, 0u, 0u}) put32(b, v);
    put16(b, comps);
    // Three bytes for each component: precision minus one (7 means 8-bit unsigned), then
    // horizontal and vertical subsampling of 1.
    for (int c = 0; c < comps; c++) {
      b.push_back(7);
      b.push_back(1);
      b.push_back(1);
    }
    EXPECT_TRUE(siz->take_marker_segment(RVU_SIZ, int(b.size()), b.data(), -1, 0));
    // Left unset for mcomps == 0. McoParams.FinaliseAndCopyWithNullStage relies on that to provoke
    // the error about a missing `Mcomponents` value.
    if (mcomps > 0) siz->set_int("Mcomponents", 0, 0, mcomps);
    (new mct_params)->link(siz.get(), -1, -1, tiles, 0);
    (new mcc_params)->link(siz.get(), -1, -1, tiles, 0);
    (new mco_params)->link(siz.get(), -1, -1, tiles, 0);
    (new atk_params)->link(siz.get(), -1, -1, tiles, 0);
  }
  // The result tells whether some linked cluster claimed the segment. An unclaimed one, such as an
  // ATK segment with index 1, gives false without raising an error; malformed content raises one.
  // Tile -1 stands for the main header.
  bool take(int code, const bytes& b, int tile = -1, int tpart = 0) {
    return siz->take_marker_segment(code, int(b.size()), b.data(), tile, tpart);
  }
  rvu_params* cluster(const char* n) { return siz->find_cluster(n); }
  // Instances are the indices carried in the segments: Satk, Imct or the MCC index. The lookup is
  // exact, so callers assert on null where the object might not be there.
  rvu_params* at(const char* n, int inst, int tile = -1) {
    return cluster(n)->locate_exact(tile, -1, inst);
  }
  // Writes the segments of every instance of one cluster's main header,
  // checking that measuring gives the size written.
  bytes write(const char* n) {
    rv_test::vector_output out;
    int total = 0;
    // Starts at the cluster head and follows the instance chain, so segments of several instances
    // end up in one byte string, which split_segments takes apart again.
    for (rvu_params* p = cluster(n); p != nullptr; p = p->next_instance()) {
      const int measured = p->write_marker(nullptr, nullptr, 0);
      const int written = p->write_marker(&out, nullptr, 0);
      EXPECT_EQ(measured, written);
      total += written;
    }
    // Returning `d` by value copies the bytes, so the result stays valid after `out` is destroyed.
    const bytes& d = out.take();
    EXPECT_EQ(int(d.size()), total);
    return d;
  }
  std::unique_ptr<siz_params> siz;
};

// Yields -999 for a null object as well as for a value that was not set, so a missing attribute
// shows up as a failed comparison instead of a crash. A field index past the last one throws an
// int, which is not caught here.
int geti(rvu_params* p, const char* name, int rec = 0, int fld = 0) {
  int v = -999;
  return p != nullptr && p->get_int(name, rec, fld, v, false, false) ? v : -999;
}
float getf(rvu_params* p, const char* name, int rec = 0) {
  float v = -999.0f;
  return p != nullptr && p->get_float(name, rec, 0, v, false, false) ? v : -999.0f;
}
int records(rvu_params* p, const char* name) { return p->num_records(name); }

// Compares attributes of two objects by value: integer attributes field by
// field, float attributes (single-field) record by record.
void expect_same(rvu_params* a, rvu_params* b, const std::vector<const char*>& ints,
                 const std::vector<const char*>& floats = {}) {
  for (const char* n : ints) {
    // The ASSERT macros leave this helper, not the calling test. Equal record counts also keep the
    // loops below inside both objects.
    ASSERT_EQ(records(a, n), records(b, n)) << n;
    for (int r = 0; r < records(a, n); r++)
      for (int f = 0; f < 5; f++) {
        // Five fields are enough for the widest attribute compared, `Mstage_xforms`. Attributes
        // with fewer fields end the loop through the exception below.
        int ia, ib;
        bool ha = false;
        try {
          ha = a->get_int(n, r, f, ia, false, false);
        } catch (int) {  // past the last field
          break;
        }
        // A field unset in `a` is skipped without looking at `b`, so the comparison runs one way:
        // what `a` holds must be in `b`.
        if (!ha) continue;
        ASSERT_TRUE(b->get_int(n, r, f, ib, false, false)) << n;
        EXPECT_EQ(ia, ib) << n << " " << r << " " << f;
      }
  }
  for (const char* n : floats) {
    ASSERT_EQ(records(a, n), records(b, n)) << n;
    // Exact float equality is intended, since the values went through a segment as bit patterns or
    // as integers that a float holds exactly.
    for (int r = 0; r < records(a, n); r++) EXPECT_EQ(getf(a, n, r), getf(b, n, r)) << n << r;
  }
}

// ---------------------------------------------------------------------------
// ATK

// A reversible symmetric 5/3-like kernel: Satk index 2, 16-bit
// coefficients, symmetric, reversible, first-step parity even (2 steps),
// symmetric extension.  Steps last first: step 1 {Eatk 2, Batk 2, Latk 1,
// 1 (0.25 * 4)}, step 0 {Eatk 1, Batk 1, Latk 1, -1 (-0.5 * 2)}.
bytes atk_53_segment(int idx = 2) {
  bytes b;
  // Low byte: kernel index. 0x100 selects 16-bit coefficients, 0x800 symmetric, 0x1000 reversible,
  // 0x4000 symmetric extension. Leaving out 0x2000 announces even parity, which fits the two
  // steps.
  put16(b, idx | 0x100 | 0x800 | 0x1000 | 0x4000);
  // The step count follows the flags directly, because a reversible kernel carries no Katk gain.
  // The steps have no offset field either: for a symmetric kernel the reader derives it.
  b.push_back(2);
  b.push_back(2);
  put16(b, 2);
  b.push_back(1);
  put16(b, 1);
  b.push_back(1);
  put16(b, 1);
  b.push_back(1);
  put16(b, -1);
  return b;
}

const std::vector<const char*> kAtkInts = {"Kreversible", "Ksymmetric", "Kextension", "Ksteps"};

}  // namespace

TEST(AtkParams, ClaimsAndReadsSymmetricReversibleKernel) {
  param_set s;
  EXPECT_FALSE(s.take(RVU_ATK, atk_53_segment(1)));  // 0 and 1: standard kernels
  ASSERT_TRUE(s.take(RVU_ATK, atk_53_segment()));
  rvu_params* k = s.at("ATK", 2);
  ASSERT_NE(k, nullptr);
  // A `Ksteps` record is {length, offset, downshift, rounding}. The segment stores one coefficient
  // for each step, and mirroring it gives length 2.
  EXPECT_EQ(geti(k, "Ksteps", 0, 0), 2);
  EXPECT_EQ(geti(k, "Ksteps", 0, 1), 0);
  EXPECT_EQ(geti(k, "Ksteps", 0, 2), 1);
  EXPECT_EQ(geti(k, "Ksteps", 0, 3), 1);
  EXPECT_EQ(geti(k, "Ksteps", 1, 0), 2);
  // Derived offset. A symmetric step of length L sits at 1 - L/2 for step 0 and at -L/2 for step
  // 1, so L = 2 gives 0 and -1.
  EXPECT_EQ(geti(k, "Ksteps", 1, 1), -1);
  EXPECT_EQ(geti(k, "Ksteps", 1, 2), 2);
  // Stored integers are divided by 2^downshift: -1 / 2 = -0.5 for step 0 and 1 / 4 = 0.25 for step
  // 1. Each value appears twice because of the mirroring.
  EXPECT_EQ(getf(k, "Kcoeffs", 0), -0.5f);
  EXPECT_EQ(getf(k, "Kcoeffs", 1), -0.5f);
  EXPECT_EQ(getf(k, "Kcoeffs", 2), 0.25f);
  EXPECT_EQ(getf(k, "Kcoeffs", 3), 0.25f);
  EXPECT_EQ(records(k, "Kcoeffs"), 4);
  s.siz->finalize_all(-1, true);
  EXPECT_EQ(geti(k, "Ksymmetric"), 1);
  EXPECT_EQ(geti(k, "Kextension"), 1);

  const bytes w = s.write("ATK");
  auto segs = split_segments(w);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].code, RVU_ATK);
  // Byte equality shows that the writer halves the mirrored coefficients again, scales them back
  // to integers and puts the last step first.
  EXPECT_EQ(segs[0].body, atk_53_segment());
  param_set t;
  ASSERT_TRUE(t.take(RVU_ATK, segs[0].body));
  t.siz->finalize_all(-1, true);
  expect_same(k, t.at("ATK", 2), kAtkInts, {"Kcoeffs"});
}

TEST(AtkParams, IrreversibleAsymmetricKernelRoundTrip) {
  // Irreversible, 32-bit floats, not symmetric, CON extension, 3 steps with
  // first-step parity odd (no empty step).  Steps last first.
  bytes b;
  // Without 0x1000 the kernel is irreversible, so a Katk word follows and the steps carry no
  // downshift or rounding. 0x2000 announces odd parity, which agrees with the three steps.
  put16(b, 7 | 0x200 | 0x2000);
  put32(b, fbits(1.0f));  // Katk, derived again when written
  b.push_back(3);
  // First step in the segment, hence record 2 of `Ksteps`. Without symmetry the offset is written
  // as a signed byte, followed by the length and that many coefficients.
  b.push_back(uint8_t(-1));
  b.push_back(1);
  put32(b, fbits(0.125f));
  b.push_back(uint8_t(-2));
  b.push_back(3);
  for (float f : {0.25f, 0.5f, -0.0625f}) put32(b, fbits(f));
  b.push_back(0);
  b.push_back(2);
  for (float f : {-1.5f, 0.75f}) put32(b, fbits(f));
  param_set s;
  ASSERT_TRUE(s.take(RVU_ATK, b));
  rvu_params* k = s.at("ATK", 7);
  EXPECT_EQ(geti(k, "Ksteps", 0, 0), 2);
  EXPECT_EQ(geti(k, "Ksteps", 0, 1), 0);
  EXPECT_EQ(geti(k, "Ksteps", 1, 0), 3);
  EXPECT_EQ(geti(k, "Ksteps", 1, 1), -2);
  EXPECT_EQ(geti(k, "Ksteps", 2, 1), -1);
  // Coefficients are kept first step first, the reverse of the segment's step order; within a step
  // their order is unchanged.
  const float want[6] = {-1.5f, 0.75f, 0.25f, 0.5f, -0.0625f, 0.125f};
  for (int i = 0; i < 6; i++) EXPECT_EQ(getf(k, "Kcoeffs", i), want[i]);
  s.siz->finalize_all(-1, true);
  EXPECT_EQ(geti(k, "Ksymmetric"), 0);
  EXPECT_EQ(geti(k, "Kextension"), 0);
  const bytes w = s.write("ATK");
  auto segs = split_segments(w);
  ASSERT_EQ(segs.size(), 1u);
  bytes expect = b;
  // Coefficient sums for steps 0, 1 and 2: -1.5 + 0.75 = -0.75, 0.25 + 0.5 - 0.0625 = 0.6875, and
  // 0.125.
  const double sums[3] = {-0.75, 0.6875, 0.125};
  const uint32_t g = fbits(float(atk_params::dc_gain(3, sums)));
  // Overwrites the four Katk bytes after the 2-byte Satk, high byte first. The 1.0 that was read
  // is not kept: the writer computes the gain from the steps.
  for (int i = 0; i < 4; i++) expect[size_t(2 + i)] = uint8_t(g >> (24 - 8 * i));
  EXPECT_EQ(segs[0].body, expect);
  param_set t;
  ASSERT_TRUE(t.take(RVU_ATK, segs[0].body));
  t.siz->finalize_all(-1, true);
  expect_same(k, t.at("ATK", 7), kAtkInts, {"Kcoeffs"});
}

TEST(AtkParams, EmptyFirstStepWhenParityDiffers) {
  // One step (odd count) announced with first-step parity even: step 0 is
  // empty and the step read becomes step 1.
  bytes b;
  // 0x2000 is absent, so parity is announced as even while the step count below is 1.
  put16(b, 3 | 0x200);
  put32(b, fbits(1.0f));
  b.push_back(1);
  b.push_back(uint8_t(-1));
  b.push_back(2);
  put32(b, fbits(0.5f));
  put32(b, fbits(0.5f));
  param_set s;
  ASSERT_TRUE(s.take(RVU_ATK, b));
  rvu_params* k = s.at("ATK", 3);
  EXPECT_EQ(records(k, "Ksteps"), 2);
  // The inserted step has length 0 and so uses no coefficients; both values read belong to step 1.
  for (int f = 0; f < 4; f++) EXPECT_EQ(geti(k, "Ksteps", 0, f), 0);
  EXPECT_EQ(geti(k, "Ksteps", 1, 0), 2);
  EXPECT_EQ(geti(k, "Ksteps", 1, 1), -1);
  // Passes if nothing is thrown: a zero-length first step is valid in a finished kernel.
  s.siz->finalize_all(-1, true);
}

TEST(AtkParams, MalformedSegments) {
  auto err = [](const bytes& b) {
    return engine_error_of([&] {
      param_set s;
      s.take(RVU_ATK, b);
    });
  };
  bytes b = atk_53_segment();
  // b[0] is the high byte of Satk, so 0x40 here is the 0x4000 extension flag.
  b[0] &= ~0x40;  // symmetric without symmetric extension
  EXPECT_EQ(err(b), L + "Malformed ATK marker segment encountered.  Transform kernels identified as whole-sample symmetric must also use the symmetric boundary extension method.");
  b = atk_53_segment();
  // Together with the 0x100 already present this sets both type bits, which selects a
  // floating-point coefficient type.
  b[0] |= 0x02;  // reversible with float coefficients
  EXPECT_EQ(err(b), L + "Cannot process ATK marker segment describing a reversible transform kernel with floating-point coefficient values.");
  b = atk_53_segment();
  b.pop_back();
  EXPECT_EQ(err(b), L + "Malformed ATK marker segment encountered.  Marker segment is too small.");
  b = atk_53_segment();
  b.push_back(0);
  b.push_back(0);
  EXPECT_EQ(err(b), L + "Malformed ATK marker segment encountered. The final 2 bytes were not consumed!");
  const bytes full = atk_53_segment();
  // Tries each proper prefix that still holds the whole Satk word. The cut may fall in the count
  // or inside a step, so an error is required but its text is left open.
  for (size_t n = 2; n < full.size(); n++) {
    bytes t(full.begin(), full.begin() + long(n));
    EXPECT_NE(err(t), "<none>") << n;
  }
}

TEST(AtkParams, FinaliseChecks) {
  // Inner vectors may be shorter than four fields; the remaining fields stay unset, which is how
  // an incomplete record is produced.
  auto steps = [](rvu_params* k, std::vector<std::vector<int>> st, std::vector<double> c) {
    for (size_t s = 0; s < st.size(); s++)
      for (size_t f = 0; f < st[s].size(); f++) k->set_int("Ksteps", int(s), int(f), st[s][f]);
    for (size_t i = 0; i < c.size(); i++) k->set_float("Kcoeffs", int(i), 0, c[i]);
  };
  // `rev` below zero leaves `Kreversible` unset. The object comes from locate, not from at(),
  // because instance 2 does not exist yet in a new set.
  auto with = [](int rev, const std::function<void(rvu_params*)>& fill) {
    return engine_error_of([&] {
      param_set s;
      rvu_params* k = s.cluster("ATK")->locate(-1, -1, 2, false);
      ASSERT_NE(k, nullptr);
      if (rev >= 0) k->set_bool("Kreversible", 0, 0, rev != 0);
      fill(k);
      k->finalize(false);
    });
  };
  EXPECT_EQ(with(-1, [&](rvu_params* k) { steps(k, {{2, 0, 0, 0}}, {0.5, 0.5}); }),
            L + "You cannot provide custom transform kernel data via `Ksteps' or `Kcoeffs' without also providing a value for the `Kreversible' attribute.");
  // The second record has just two of its four fields.
  EXPECT_EQ(with(1, [&](rvu_params* k) { steps(k, {{2, 0, 1, 1}, {2, -1}}, {-0.5, -0.5, 0.25, 0.25}); }),
            L + "Incomplete `Ksteps' record (need 4 fields in each record) found while in `atk_params::finalize'.");
  // 25 is one above the largest downshift allowed.
  EXPECT_EQ(with(1, [&](rvu_params* k) { steps(k, {{2, 0, 25, 1}}, {-0.5, -0.5}); }),
            L + "Invalid downshifting value (3'rd field) found while checking supplied `Ksteps' attributes.  Values must be in the range 0 to 24.");
  EXPECT_EQ(with(0, [&](rvu_params* k) { steps(k, {{2, 0, 1, 0}}, {-0.5, -0.5}); }),
            L + "For irreversible transforms (`Kreversible' = false), the third and fourth fields in each record of the `Ksteps' attribute must both be 0.");
  // Lengths 2 + 2 ask for four coefficients and three are given; the next case gives five. Both
  // bounds matter, as coefficients are assigned to steps by position alone.
  EXPECT_EQ(with(1, [&](rvu_params* k) { steps(k, {{2, 0, 1, 1}, {2, -1, 2, 2}}, {-0.5, -0.5, 0.25}); }),
            L + "Insufficient `Kcoeffs' records found while in `atk_params::finalize'.  The number of coefficients must be equal to the sum of the lifting step lengths recorded in the `Ksteps' attribute.");
  EXPECT_EQ(with(1, [&](rvu_params* k) { steps(k, {{2, 0, 1, 1}, {2, -1, 2, 2}}, {-0.5, -0.5, 0.25, 0.25, 1}); }),
            L + "Too many `Kcoeffs' records found while in `atk_params::finalize'.  The number of coefficients must be equal to the sum of the lifting step lengths recorded in the `Ksteps' attribute.");
  // DC gain: {-0.5,-0.5},{0.25,0.25} passes; {-0.25,-0.25} first gives 1.25.
  EXPECT_EQ(with(1, [&](rvu_params* k) { steps(k, {{2, 0, 1, 1}, {2, -1, 2, 2}}, {-0.5, -0.5, 0.25, 0.25}); }),
            "<none>");
  EXPECT_EQ(with(1, [&](rvu_params* k) { steps(k, {{2, 0, 1, 1}, {2, -1, 2, 2}}, {-0.25, -0.25, 0.25, 0.25}); }),
            L + "Reversible lifting steps defined by `Ksteps' and `Kcoeffs' produce a low-pass analysis filter whose DC gain is not equal to 1.");
  // dc_gain takes the coefficient sum of each step. With -0.5 and 0.5 the odd samples become 0.5
  // and the even ones 1 + 0.5 * 0.5 = 1.25.
  const double sums[2] = {-0.5, 0.5};
  EXPECT_DOUBLE_EQ(atk_params::dc_gain(2, sums), 1.25);
  // The offsets 0 and -1 fit a symmetric kernel, but -0.5 and -0.4 do not mirror each other, so
  // the explicit `Ksymmetric` claim is refused.
  EXPECT_EQ(with(0, [&](rvu_params* k) {
              k->set_bool("Ksymmetric", 0, 0, true);
              steps(k, {{2, 0, 0, 0}, {2, -1, 0, 0}}, {-0.5, -0.4, 0.25, 0.25});
            }),
            L + "Invalid `Ksymmetric' value found while in `atk_params::finalize'.  The lifting step alignment and coefficients are not compatible with the whole-sample symmetric class of wavelet kernels defined by Part-2 of the JPEG2000 standard.");
  // Palindromic steps with matching offsets: symmetric, SYM extension.
  param_set s;
  rvu_params* k = s.cluster("ATK")->locate(-1, -1, 4, false);
  k->set_bool("Kreversible", 0, 0, false);
  // Offset -2 is -L/2 for the length-4 second step, and both coefficient lists read the same
  // backwards. `Ksymmetric` is left unset, so finalize has to work it out.
  steps(k, {{2, 0, 0, 0}, {4, -2, 0, 0}}, {-0.5, -0.5, 0.1, 0.2, 0.2, 0.1});
  k->finalize(false);
  EXPECT_EQ(geti(k, "Ksymmetric"), 1);
  EXPECT_EQ(geti(k, "Kextension"), 1);
}

TEST(AtkParams, WriterLimitsAndReference) {
  param_set s;
  rvu_params* k = s.cluster("ATK")->locate(-1, -1, 5, false);
  // `Kreversible` alone is not enough for the writer, since finalize has not filled in
  // `Ksymmetric` and `Kextension`. They are set by hand further down so that the step limit is
  // reached.
  k->set_bool("Kreversible", 0, 0, false);
  EXPECT_EQ(engine_error_of([&] { k->write_marker(nullptr, nullptr, 0); }),
            L + "Unable to write ATK marker segment yet! Some info missing.");
  k->set_bool("Ksymmetric", 0, 0, false);
  k->set_int("Kextension", 0, 0, 0);
  // 256 is the first count that does not fit the one-byte step field. The steps are zero-length,
  // so no coefficients are needed.
  for (int st = 0; st < 256; st++)
    for (int f = 0; f < 4; f++) k->set_int("Ksteps", st, f, 0);
  EXPECT_EQ(engine_error_of([&] { k->write_marker(nullptr, nullptr, 0); }),
            L + "Cannot write ATK (arbitrary transform kernel) marker segment with 256 lifting steps.  Maximum number of lifting steps is 255.");
  // An object equal to its reference writes nothing; a different one does.
  param_set a;
  ASSERT_TRUE(a.take(RVU_ATK, atk_53_segment()));
  rvu_params* ref = a.at("ATK", 2);
  rvu_params* tile = a.cluster("ATK")->locate(1, -1, 2, false);
  // locate must give tile 1 an object of its own; otherwise the change below would alter the
  // reference as well.
  ASSERT_NE(tile, ref);
  tile->copy_transformed(ref, 0, 0, false, false, false);
  EXPECT_EQ(tile->write_marker(nullptr, ref, 0), 0);
  // Changes the last coefficient from 0.25 to 0.5. One differing value is enough to have the whole
  // segment written.
  tile->set_float("Kcoeffs", 3, 0, 0.5);
  EXPECT_GT(tile->write_marker(nullptr, ref, 0), 0);
  // A non-symmetric offset beyond a byte.
  rvu_params* w = s.cluster("ATK")->locate(-1, -1, 6, false);
  w->set_bool("Kreversible", 0, 0, false);
  w->set_bool("Ksymmetric", 0, 0, false);
  w->set_int("Kextension", 0, 0, 0);
  // A single step of length 1, so that the offset of 300 is the one value out of range.
  w->set_int("Ksteps", 0, 0, 1);
  w->set_int("Ksteps", 0, 1, 300);
  w->set_int("Ksteps", 0, 2, 0);
  w->set_int("Ksteps", 0, 3, 0);
  w->set_float("Kcoeffs", 0, 0, 1.0);
  rv_test::vector_output out;
  EXPECT_EQ(engine_error_of([&] { w->write_marker(&out, nullptr, 0); }),
            L + "Cannot write ATK (arbitrary transform kernel) marker segment with a non-symmetric wavelet kernel whose Ns or Ls value (see `Ksteps') is greater than 255.");
}

TEST(AtkParams, CopyWithFlips) {
  param_set a;
  rvu_params* k = a.cluster("ATK")->locate(-1, -1, 2, false);
  k->set_bool("Kreversible", 0, 0, false);
  // Each row is {length, offset}. The different lengths 3 and 2 show whether the flip treats the
  // steps separately.
  const int st[2][2] = {{3, -1}, {2, 0}};
  for (int s = 0; s < 2; s++) {
    k->set_int("Ksteps", s, 0, st[s][0]);
    k->set_int("Ksteps", s, 1, st[s][1]);
    k->set_int("Ksteps", s, 2, 0);
    k->set_int("Ksteps", s, 3, 0);
  }
  const double c[5] = {0.1, 0.2, 0.3, 0.4, 0.5};
  for (int i = 0; i < 5; i++) k->set_float("Kcoeffs", i, 0, c[i]);
  param_set b;
  rvu_params* t = b.cluster("ATK")->locate(-1, -1, 2, false);
  // The last two arguments are the flips. One kernel serves both directions, so flipping just one
  // of them cannot be expressed and is refused.
  EXPECT_TRUE(starts(engine_error_of([&] { t->copy_transformed(k, 0, 0, false, true, false); }),
                     L + "Cannot transpose ATK marker segment information to a new codestream"));
  param_set c2;
  rvu_params* u = c2.cluster("ATK")->locate(-1, -1, 2, false);
  u->copy_transformed(k, 0, 0, false, true, true);
  // Flipping maps offset N of a length-L step to 2 - N - L for step 0 and to -N - L for step 1.
  // Here that gives 2 + 1 - 3 = 0 and 0 - 0 - 2 = -2.
  EXPECT_EQ(geti(u, "Ksteps", 0, 1), 2 - (-1) - 3);
  EXPECT_EQ(geti(u, "Ksteps", 1, 1), 0 - 0 - 2);
  // Coefficients are reversed inside each step and the steps keep their order: 0.1, 0.2, 0.3
  // becomes 0.3, 0.2, 0.1, and 0.4, 0.5 becomes 0.5, 0.4.
  const float want[5] = {0.3f, 0.2f, 0.1f, 0.5f, 0.4f};
  for (int i = 0; i < 5; i++) EXPECT_EQ(getf(u, "Kcoeffs", i), want[i]);
  // No call in this test sets `Ksymmetric` or finalises `u`, so the 0 must come out of the copy
  // itself.
  EXPECT_EQ(geti(u, "Ksymmetric"), 0);
}

// ---------------------------------------------------------------------------
// MCT

namespace {

// MCT segment: Zmct, Imct, (Ymct), elements.
bytes mct_segment(int z, int idx, int kind, int etype, int ymct,
                  const std::vector<double>& v) {
  bytes b;
  put16(b, z);
  // Imct packs the instance in the low byte, the kind in bits 8-9 (0 triangular, 1 matrix, 2
  // vector) and the element type from bit 10. Instance 1, matrix, type 1 gives 0x0501.
  put16(b, idx | (kind << 8) | (etype << 10));
  // Ymct, the Zmct of the last segment in the series, is present in the first segment alone; later
  // ones have a header two bytes shorter.
  if (z == 0) put16(b, ymct);
  for (double x : v) {
    // Element types: 0 is a 16-bit integer, 1 a 32-bit integer, 2 a float and 3 a double.
    switch (etype) {
      case 0: put16(b, int(x)); break;
      case 1: put32(b, uint32_t(int32_t(x))); break;
      case 2: put32(b, fbits(float(x))); break;
      default: {
        uint64_t u;
        std::memcpy(&u, &x, 8);
        // A double goes out high word first, which keeps all eight bytes in big-endian order.
        put32(b, uint32_t(u >> 32));
        put32(b, uint32_t(u));
      }
    }
  }
  return b;
}

const std::vector<const char*> kMctInts = {"Mmatrix_size", "Mvector_size", "Mtriang_size"};
const std::vector<const char*> kMctFloats = {"Mmatrix_coeffs", "Mvector_coeffs", "Mtriang_coeffs"};

}  // namespace

TEST(MctParams, SeriesElementTypesAndRoundTrip) {
  param_set s;
  // Matrix of instance 1 in a series of three segments, 16-bit elements.
  ASSERT_TRUE(s.take(RVU_MCT, mct_segment(0, 1, 1, 0, 2, {1, -2, 3})));
  // -32768 is the lowest 16-bit value, so a reader that forgets the sign would return 32768.
  ASSERT_TRUE(s.take(RVU_MCT, mct_segment(1, 1, 1, 0, 0, {-32768, 5})));
  ASSERT_TRUE(s.take(RVU_MCT, mct_segment(2, 1, 1, 0, 0, {7})));
  // Vector of instance 1 as doubles, triangle of instance 2 as floats.
  ASSERT_TRUE(s.take(RVU_MCT, mct_segment(0, 1, 2, 3, 0, {0.5, -128.25})));
  ASSERT_TRUE(s.take(RVU_MCT, mct_segment(0, 2, 0, 2, 0, {1.5, 2.5, -3.5})));
  // Kind 3 and index 0 are not claimed.
  EXPECT_FALSE(s.take(RVU_MCT, mct_segment(0, 3, 3, 0, 0, {1})));
  // Instance 0 is left unclaimed on reading, in line with finalize, which refuses coefficients on
  // a zero instance.
  EXPECT_FALSE(s.take(RVU_MCT, mct_segment(0, 0, 1, 0, 0, {1})));
  s.siz->finalize_all(-1, true);
  rvu_params* m1 = s.at("MCT", 1);
  rvu_params* m2 = s.at("MCT", 2);
  // The three segments add up to 3 + 2 + 1 = 6 elements, joined in Zmct order.
  EXPECT_EQ(geti(m1, "Mmatrix_size"), 6);
  const float mat[6] = {1, -2, 3, -32768, 5, 7};
  for (int i = 0; i < 6; i++) EXPECT_EQ(getf(m1, "Mmatrix_coeffs", i), mat[i]);
  EXPECT_EQ(geti(m1, "Mvector_size"), 2);
  EXPECT_EQ(getf(m1, "Mvector_coeffs", 1), -128.25f);
  EXPECT_EQ(geti(m2, "Mtriang_size"), 3);
  EXPECT_EQ(getf(m2, "Mtriang_coeffs", 2), -3.5f);

  // Written back: the integer matrix as 32-bit integers, the others as
  // floats, kinds in the order triangular, matrix, vector.
  bytes w = s.write("MCT");
  auto segs = split_segments(w);
  ASSERT_EQ(segs.size(), 3u);
  // The matrix values are whole numbers, which selects 32-bit integers whatever type was read. Six
  // elements fit one segment, so the series of three becomes one with Ymct 0.
  EXPECT_EQ(segs[0].body, mct_segment(0, 1, 1, 1, 0, {1, -2, 3, -32768, 5, 7}));
  // 0.5 and -128.25 have fractions, so floats are used. Both are exact in single precision, and
  // the doubles read lose nothing.
  EXPECT_EQ(segs[1].body, mct_segment(0, 1, 2, 2, 0, {0.5, -128.25}));
  EXPECT_EQ(segs[2].body, mct_segment(0, 2, 0, 2, 0, {1.5, 2.5, -3.5}));
  param_set t;
  for (auto& g : segs) ASSERT_TRUE(t.take(g.code, g.body));
  t.siz->finalize_all(-1, true);
  expect_same(m1, t.at("MCT", 1), kMctInts, kMctFloats);
  expect_same(m2, t.at("MCT", 2), kMctInts, kMctFloats);
  // Finalising objects again after they have been read and written must not raise an error.
  m1->finalize(false);
  m2->finalize(false);
}

TEST(MctParams, LargeArraySplitsIntoSegments) {
  param_set s;
  rvu_params* m = s.cluster("MCT")->locate(-1, -1, 9, false);
  m->set_int("Mmatrix_size", 0, 0, 5000);
  // Whole numbers from -40 to 56 make the writer choose integer elements. The period of 97 lets a
  // lost or shifted element at the split show up.
  for (int i = 0; i < 5000; i++) m->set_float("Mmatrix_coeffs", i, 0, double(i % 97 - 40));
  m->finalize(false);
  // The first segment needs 10 bytes besides its elements: marker, length, Zmct, Imct and Ymct at
  // two bytes each. The second has no Ymct and needs 8, so the total is 20018.
  EXPECT_EQ(m->write_marker(nullptr, nullptr, 0), 8 + 4 * 5000 + 10);
  bytes w = s.write("MCT");
  auto segs = split_segments(w);
  ASSERT_EQ(segs.size(), 2u);
  // 4092 elements go into the first segment and 5000 - 4092 = 908 into the second. Body sizes
  // leave out the marker and length.
  EXPECT_EQ(segs[0].body.size(), 6u + 4 * 4092);
  EXPECT_EQ(segs[1].body.size(), 4u + 4 * 908);
  // Imct is big-endian, so body[3] holds the instance and body[2] the kind and element type: 1 | 4
  // = 5.
  EXPECT_EQ(segs[0].body[3], 9);
  EXPECT_EQ(segs[0].body[2], 1 | (1 << 2));  // matrix, 32-bit integers
  param_set t;
  for (auto& g : segs) ASSERT_TRUE(t.take(g.code, g.body));
  t.siz->finalize_all(-1, true);
  expect_same(m, t.at("MCT", 9), {"Mmatrix_size"}, {"Mmatrix_coeffs"});
}

TEST(MctParams, SeriesErrorsAndFinaliseChecks) {
  EXPECT_EQ(engine_error_of([] {
              param_set s;
              // Ymct 2 promises three segments and two arrive. Neither read can tell that more are
              // missing, so the gap is found when finalising.
              s.take(RVU_MCT, mct_segment(0, 1, 1, 0, 2, {1}));
              s.take(RVU_MCT, mct_segment(1, 1, 1, 0, 0, {1}));
              s.siz->finalize_all(-1, true);
            }),
            L + "Failed to read all MCT marker segments in a series associated with a given `Imct' index within a main or initial tile-part header.  Codestream is not correctly constructed.");
  const std::string repeat = L + "Encountered repeat or out-of-range `Zmct' field while parsing an MCT marker segment.  The `Zmct' field is used to enumerate marker segments which belong to a common series, but the value encountered is inconsistent with the rest of the series.  This is a malformed codestream.";
  EXPECT_EQ(engine_error_of([] {
              param_set s;
              s.take(RVU_MCT, mct_segment(0, 1, 1, 0, 1, {1}));
              // Ymct 1 allows Zmct 0 and 1, so 2 is out of range.
              s.take(RVU_MCT, mct_segment(2, 1, 1, 0, 0, {1}));
            }),
            repeat);
  EXPECT_EQ(engine_error_of([] {
              param_set s;
              // The series starts at Zmct 1, so no Ymct has been seen to check it against.
              s.take(RVU_MCT, mct_segment(1, 1, 1, 0, 0, {1}));
            }),
            repeat);
  EXPECT_TRUE(starts(engine_error_of([] {
                       param_set s;
                       s.take(RVU_MCT, mct_segment(0, 1, 1, 0, 3, {1}));
                       // Zmct 2 is within the announced range 0 to 3 but skips 1, which gives the
                       // out-of-order message instead of the out-of-range one.
                       s.take(RVU_MCT, mct_segment(2, 1, 1, 0, 0, {1}));
                     }),
                     L + "Encountered out-of-order `Zmct' field while parsing MCT marker segments"));
  bytes odd = mct_segment(0, 1, 1, 1, 0, {1});
  // One byte after a complete 4-byte element cannot form another element, so it is reported as not
  // consumed.
  odd.push_back(0);
  EXPECT_EQ(engine_error_of([&] {
              param_set s;
              s.take(RVU_MCT, odd);
            }),
            L + "Malformed MCT marker segment encountered. The final 1 bytes were not consumed!");
  EXPECT_EQ(engine_error_of([] {
              param_set s;
              // Zmct 0 and Imct 0x0101 are complete, but the Ymct required in a first segment is
              // missing.
              s.take(RVU_MCT, {0, 0, 1, 1});
            }),
            L + "Malformed MCT marker segment encountered.  Marker segment is too small.");
  // Size and coefficient count are set independently so that they can disagree, as in the last
  // case with 3 against 2.
  auto fin = [](int inst, int size, int coeffs) {
    return engine_error_of([&] {
      param_set s;
      rvu_params* m = s.cluster("MCT")->locate(-1, -1, inst, false);
      m->set_int("Mvector_size", 0, 0, size);
      for (int i = 0; i < coeffs; i++) m->set_float("Mvector_coeffs", i, 0, 1.0);
      m->finalize(false);
    });
  };
  EXPECT_EQ(fin(1, 2, 2), "<none>");
  EXPECT_EQ(fin(1, 0, 0), L + "Illegal value (anything <= 0) found for `Mmatrix_size', `Mvector_size' or `Mtriang_size' attribute while finalizing the MCT transform coefficients.");
  EXPECT_EQ(fin(0, 2, 2), L + "It is illegal to supply `Mvector_size', `Mtriang_size' or `Mvector_size' attributes with zero-valued instance indices (equivalently, with missing instance indices).  Use the \":I=...\" suffix when providing MCT transform coefficients.");
  EXPECT_EQ(fin(1, 3, 2), L + "The number of `Mmatrix_coeffs', `Mvector_coeffs' or `Mtriang_coeffs' entries found while finalizing MCT transform coefficients does not match the corresponding `Mmatrix_size', `Mvector_size' or `Mtriang_size' value.");
}

// ---------------------------------------------------------------------------
// MCC and MCO

namespace {

// `x` is the block type: 0 for DEP, 1 for MATRIX, 3 for DWT. `t` is a 24-bit field: transform
// instance in the low byte, offset instance in the next, and the reversible flag or the number of
// DWT levels on top.
struct mcc_block {
  int x;
  std::vector<int> in, out;
  int t;
  uint32_t omcc;
};

bytes mcc_segment(int idx, const std::vector<mcc_block>& blocks, bool wide = false) {
  bytes b;
  put16(b, 0);
  b.push_back(uint8_t(idx));
  put16(b, 0);
  put16(b, int(blocks.size()));
  for (const auto& k : blocks) {
    b.push_back(uint8_t(k.x));
    for (const auto* list : {&k.in, &k.out}) {
      // The top bit of a list's length announces two-byte component indices; the low bits hold the
      // number of entries.
      put16(b, int(list->size()) | (wide ? 0x8000 : 0));
      for (int c : *list) {
        if (wide) b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
      }
    }
    b.push_back(uint8_t(k.t >> 16));
    b.push_back(uint8_t(k.t >> 8));
    b.push_back(uint8_t(k.t));
    // Omcc, the DWT offset, exists for that block type alone, so other blocks end after `t`.
    if (k.x == 3) put32(b, k.omcc);
  }
  return b;
}

const std::vector<const char*> kMccInts = {"Mstage_inputs", "Mstage_outputs",
                                           "Mstage_collections", "Mstage_xforms"};

}  // namespace

TEST(MccParams, ReadsRangesBlocksAndRoundTrip) {
  param_set s(8, 4, 8);
  // Block 0: matrix 3 -> 2 (0,1,2 -> 5,6), reversible, matrix instance 4,
  // offsets 2.  Block 1: DWT, 2 levels, 5,6 -> 0,1, offset 7, kernel
  // instance 3.  Block 2: DEP 3 -> 7, reversible, instance 1.
  const std::vector<mcc_block> blocks = {{1, {0, 1, 2}, {5, 6}, 0x010204, 0},
                                         {3, {5, 6}, {0, 1}, 0x020003, 7},
                                         {0, {3}, {7}, 0x010001, 0}};
  ASSERT_TRUE(s.take(RVU_MCC, mcc_segment(2, blocks)));
  rvu_params* m = s.at("MCC", 2);
  ASSERT_NE(m, nullptr);
  // Inputs 0,1,2 | 5,6 | 3 -> {0,2}, {5,6}, {3,3}.
  EXPECT_EQ(records(m, "Mstage_inputs"), 3);
  // Consecutive indices are folded into {first, last} ranges, and a block's end also ends a range.
  // `Mstage_collections` then tells how many components each block takes from the joined list.
  EXPECT_EQ(geti(m, "Mstage_inputs", 0, 0), 0);
  EXPECT_EQ(geti(m, "Mstage_inputs", 0, 1), 2);
  EXPECT_EQ(geti(m, "Mstage_inputs", 1, 0), 5);
  EXPECT_EQ(geti(m, "Mstage_inputs", 1, 1), 6);
  EXPECT_EQ(geti(m, "Mstage_inputs", 2, 0), 3);
  EXPECT_EQ(records(m, "Mstage_outputs"), 3);
  EXPECT_EQ(geti(m, "Mstage_collections", 0, 0), 3);
  EXPECT_EQ(geti(m, "Mstage_collections", 0, 1), 2);
  EXPECT_EQ(geti(m, "Mstage_xforms", 0, 0), Mxform_MATRIX);
  EXPECT_EQ(geti(m, "Mstage_xforms", 0, 1), 4);
  // 0x010204 splits into reversible 1, offset instance 2 and matrix instance 4.
  EXPECT_EQ(geti(m, "Mstage_xforms", 0, 2), 2);
  EXPECT_EQ(geti(m, "Mstage_xforms", 0, 3), 1);
  EXPECT_EQ(geti(m, "Mstage_xforms", 1, 0), Mxform_DWT);
  EXPECT_EQ(geti(m, "Mstage_xforms", 1, 1), 3);
  // The fourth field depends on the type: for DWT it is the level count, here 2 from 0x020003, and
  // for DEP or MATRIX the reversible flag.
  EXPECT_EQ(geti(m, "Mstage_xforms", 1, 3), 2);
  EXPECT_EQ(geti(m, "Mstage_xforms", 1, 4), 7);
  EXPECT_EQ(geti(m, "Mstage_xforms", 2, 0), Mxform_DEP);
  // MCO: two stages, instances 2 and 5.
  ASSERT_TRUE(s.take(RVU_MCO, {2, 2, 5}));
  s.siz->finalize_all(-1, true);
  m->finalize(false);
  s.cluster("MCO")->finalize(false);

  bytes w = s.write("MCC");
  auto segs = split_segments(w);
  ASSERT_EQ(segs.size(), 1u);
  // Byte equality shows that the ranges are expanded back into the original index lists, block by
  // block.
  EXPECT_EQ(segs[0].body, mcc_segment(2, blocks));
  bytes wo = s.write("MCO");
  auto so = split_segments(wo);
  ASSERT_EQ(so.size(), 1u);
  EXPECT_EQ(so[0].body, bytes({2, 2, 5}));
  param_set t(8, 4, 8);
  ASSERT_TRUE(t.take(RVU_MCC, segs[0].body));
  ASSERT_TRUE(t.take(RVU_MCO, so[0].body));
  t.siz->finalize_all(-1, true);
  expect_same(m, t.at("MCC", 2), kMccInts);
  expect_same(s.cluster("MCO"), t.cluster("MCO"), {"Mnum_stages", "Mstages"});
  // Equal to its reference: nothing written.
  EXPECT_EQ(t.cluster("MCO")->write_marker(nullptr, s.cluster("MCO"), 0), 0);
}

TEST(MccParams, WideIndicesAndZeroStages) {
  param_set s(300, 1, 300);
  // 299 and 298 exceed one byte, so two-byte indices are needed. The output order 298, 1, 2 must
  // survive, so ranges may not be sorted.
  const std::vector<mcc_block> blocks = {{1, {0, 299}, {298, 1, 2}, 0, 0}};
  ASSERT_TRUE(s.take(RVU_MCC, mcc_segment(1, blocks, true)));
  bytes w = s.write("MCC");
  auto segs = split_segments(w);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].body, mcc_segment(1, blocks, true));
  // Zero stages is valid: the body is just the count byte, and `Mstages` gets no records.
  ASSERT_TRUE(s.take(RVU_MCO, {0}));
  EXPECT_EQ(geti(s.cluster("MCO"), "Mnum_stages"), 0);
  EXPECT_EQ(records(s.cluster("MCO"), "Mstages"), 0);
}

TEST(MccParams, MalformedSegmentsAndAttributes) {
  auto err = [](const bytes& b) {
    return engine_error_of([&] {
      param_set s(8);
      s.take(RVU_MCC, b);
    });
  };
  const std::string bad = L + "Malformed MCC marker segment encountered.  Invalid component collection dimensions, transform type or number of DWT levels.";
  EXPECT_EQ(err(mcc_segment(1, {{1, {0, 1, 2}, {0, 1}, 0, 0}})), "<none>");  // MATRIX 3 -> 2
  // DEP needs as many outputs as inputs, unlike the MATRIX block with the same 3 -> 2 shape just
  // above.
  EXPECT_EQ(err(mcc_segment(1, {{0, {0, 1, 2}, {0, 1}, 0, 0}})), bad);       // DEP 3 -> 2
  EXPECT_EQ(err(mcc_segment(1, {{2, {0}, {0}, 0, 0}})), bad);                // kind 2
  EXPECT_EQ(err(mcc_segment(1, {{1, {}, {0}, 0, 0}})), bad);                 // no inputs
  // The level count sits in the top byte of the 24-bit field; 33 is one above the limit of 32.
  EXPECT_EQ(err(mcc_segment(1, {{3, {0}, {0}, 33 << 16, 0}})), bad);         // 33 levels
  bytes split_seg = mcc_segment(1, {{1, {0}, {0}, 0, 0}});
  split_seg[1] = 1;  // Zmcc
  EXPECT_TRUE(starts(err(split_seg), L + "Encountered MCC (Multi-component transform Component Collection) information which has been split across multiple marker segments."));
  bytes trunc = mcc_segment(1, {{3, {0}, {0}, 1 << 16, 5}});
  // Removes the last Omcc byte. The two bytes pushed afterwards complete that field and leave
  // exactly one over, which gives the second error.
  trunc.pop_back();
  EXPECT_EQ(err(trunc), L + "Malformed MCC marker segment encountered.  Marker segment is too small.");
  trunc.push_back(0);
  trunc.push_back(0);
  EXPECT_EQ(err(trunc), L + "Malformed MCC marker segment encountered. The final 1 bytes were not consumed!");
  EXPECT_EQ(engine_error_of([] {
              param_set s;
              // The count announces two stages but one instance byte follows.
              s.take(RVU_MCO, {2, 1});
            }),
            L + "Malformed MCO marker segment encountered. Marker segment is too small.");

  auto fin = [](const std::function<void(rvu_params*)>& fill) {
    return engine_error_of([&] {
      param_set s(8);
      rvu_params* m = s.cluster("MCC")->locate(-1, -1, 1, false);
      fill(m);
      m->finalize(false);
    });
  };
  auto set2 = [](rvu_params* m, const char* n, int r, int a, int b) {
    m->set_int(n, r, 0, a);
    m->set_int(n, r, 1, b);
  };
  // Sets as many fields as the list holds, so a four-entry list makes a record without its fifth
  // field.
  auto xf = [](rvu_params* m, int r, std::vector<int> f) {
    for (size_t i = 0; i < f.size(); i++) m->set_int("Mstage_xforms", r, int(i), f[i]);
  };
  // One block with components 0 to 2 in and out, valid apart from `Mstage_xforms`. Each case adds
  // a transform record or overwrites one value, so a single rule is broken at a time.
  auto good = [&](rvu_params* m) {
    set2(m, "Mstage_inputs", 0, 0, 2);
    set2(m, "Mstage_outputs", 0, 0, 2);
    set2(m, "Mstage_collections", 0, 3, 3);
  };
  EXPECT_EQ(fin([&](rvu_params* m) { good(m); xf(m, 0, {Mxform_MATRIX, 1, 0, 0, 0}); }), "<none>");
  // Outputs and collections are not set here, yet the range error is the one reported, so ranges
  // are checked before the totals.
  EXPECT_EQ(fin([&](rvu_params* m) { set2(m, "Mstage_inputs", 0, 3, 2); }),
            L + "Illegal parameters supplied for `Mstage_inputs' attribute.  Component index ranges must have lower bounds which do not exceed their corresponding upper bounds, both of which must be in the range 0 to 16383.");
  EXPECT_EQ(fin([&](rvu_params* m) { set2(m, "Mstage_outputs", 0, 0, 16384); }),
            L + "Illegal parameters supplied for `Mstage_outputs' attribute.  Component index ranges must have lower bounds which do not exceed their corresponding upper bounds, both of which must be in the range 0 to 16383.");
  EXPECT_EQ(fin([&](rvu_params* m) { good(m); set2(m, "Mstage_collections", 0, 0, 3); }),
            L + "Malformed `Mstage_collections' attribute encountered in `mcc_params::finalize'.  Each transform block must be assigned a strictly positive number of input and output components.");
  // The block takes 2 of the 3 components in `Mstage_inputs`; the unused one is an error just as a
  // surplus would be.
  EXPECT_EQ(fin([&](rvu_params* m) { good(m); set2(m, "Mstage_collections", 0, 2, 3); }),
            L + "Malformed `Mstage_collections' attribute encountered in `mcc_params::finalize'.  The transform blocks must together consume all input components defined by `Mstage_inputs' (no more and no less) and produce all output components defined by `Mstage_outputs' (no more and no less).");
  const std::string five = L + "Malformed `Mstage_xforms' attribute encountered in `mcc_params::finalize'.  Each record must have 5 fields, the second and third of which must lie in the range 0 to 255.";
  EXPECT_EQ(fin([&](rvu_params* m) { good(m); xf(m, 0, {Mxform_MATRIX, 256, 0, 0, 0}); }), five);
  EXPECT_EQ(fin([&](rvu_params* m) { good(m); xf(m, 0, {Mxform_MATRIX, 1, 0, 0}); }), five);
  EXPECT_EQ(fin([&](rvu_params* m) { good(m); xf(m, 0, {Mxform_DWT, 1, 0, 33, 0}); }),
            L + "Malformed `Mstage_xforms' attribute encountered in `mcc_params::finalize'.  The fourth field in a DWT record must contain a number of DWT levels in the range 0 to 32.");
  // The fifth field is the DWT offset and has no meaning for DEP, so 4 is refused although the
  // reversible flag is valid.
  EXPECT_EQ(fin([&](rvu_params* m) { good(m); xf(m, 0, {Mxform_DEP, 1, 0, 1, 4}); }),
            L + "Malformed `Mstage_xforms' attribute encountered in `mcc_params::finalize'.  The fourth field in a DEP or MATRIX record must hold one of the values 0 (irreversible) or 1 (reversible), with the fifth field equal to zero.");
  // One collection record and no transform record.
  EXPECT_EQ(fin([&](rvu_params* m) { good(m); }),
            L + "Malformed `Mstage_xforms' attribute encountered in `mcc_params::finalize'.  The number of records in this attribute must be identical to the number of records in `Mstage_collections'.");
  // MAT is refused by the writer.
  EXPECT_TRUE(starts(engine_error_of([&] {
                       param_set s(8);
                       rvu_params* m = s.cluster("MCC")->locate(-1, -1, 1, false);
                       good(m);
                       xf(m, 0, {Mxform_MAT, 1, 0, 0, 0});
                       // Measuring is enough to raise this error; no output object is needed, and
                       // finalize has not been called.
                       m->write_marker(nullptr, nullptr, 0);
                     }),
                     L + "You can no longer generate a codestream which uses the `MAT' (`Mxform_MAT' in source code) option"));
}

TEST(McoParams, FinaliseAndCopyWithNullStage) {
  EXPECT_EQ(engine_error_of([] {
              // No `mcomps` argument, so `Mcomponents` stays unset.
              param_set s(3);
              s.cluster("MCO")->set_int("Mnum_stages", 0, 0, 1);
              s.cluster("MCO")->finalize(false);
            }),
            L + "You may not provide a value for the `Mnum_stages' attribute without also supplying a non-zero number of MCT output components via the `Mcomponents' attribute.");
  EXPECT_EQ(engine_error_of([] {
              param_set s(3, 4, 3);
              s.cluster("MCO")->set_int("Mnum_stages", 0, 0, 2);
              // Two stages are announced and one record is supplied.
              s.cluster("MCO")->set_int("Mstages", 0, 0, 1);
              s.cluster("MCO")->finalize(false);
            }),
            L + "The number of records supplied for the `Mstages' attribute must match the value identified by `Mnum_stages'.");
  {
    param_set s(3, 4, 3);
    // With no attribute set, finalize fills in a stage count of 0 instead of failing.
    s.cluster("MCO")->finalize(false);
    EXPECT_EQ(geti(s.cluster("MCO"), "Mnum_stages"), 0);
  }
  EXPECT_EQ(engine_error_of([] {
              param_set s(3, 4, 3);
              // One more than the count byte of an MCO segment can hold.
              s.cluster("MCO")->set_int("Mnum_stages", 0, 0, 256);
              s.cluster("MCO")->write_marker(nullptr, nullptr, 0);
            }),
            L + "Cannot write MCO marker segment; `Mnum_stages' value exceeds the limit of 255.");
  // Transcoding 6 components to 3, skipping the first 2: a null stage in
  // front, at the first free MCC index (1 is taken by the copied stage).
  param_set src(6, 1, 6);
  // 0x000201 means irreversible, offset instance 2 and matrix instance 1.
  ASSERT_TRUE(src.take(RVU_MCC, mcc_segment(1, {{1, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, 0x000201, 0}})));
  ASSERT_TRUE(src.take(RVU_MCO, {1, 1}));
  param_set dst(3, 1, 6);
  // The MCC stage must be copied before the MCO: that copy looks for a free MCC index, and without
  // instance 1 in place it could take the index the copied stage needs.
  dst.cluster("MCC")->locate(-1, -1, 1, false)->copy_transformed(src.at("MCC", 1), 2, 0, false, false, false);
  dst.cluster("MCO")->copy_transformed(src.cluster("MCO"), 2, 0, false, false, false);
  rvu_params* mco = dst.cluster("MCO");
  EXPECT_EQ(geti(mco, "Mnum_stages"), 2);
  // The null stage, instance 2, runs first and feeds the copied stage, instance 1.
  EXPECT_EQ(geti(mco, "Mstages", 0), 2);
  EXPECT_EQ(geti(mco, "Mstages", 1), 1);
  rvu_params* null_stage = dst.at("MCC", 2);
  ASSERT_NE(null_stage, nullptr);
  EXPECT_EQ(geti(null_stage, "Mstage_inputs", 0, 1), 2);
  // The three remaining components land on outputs 2 to 4, after the two skipped ones. Outputs 0,
  // 1 and 5 have no source component and get ranges of their own: 2 + 3 + 1 = 6.
  const int outs[3][2] = {{0, 1}, {2, 4}, {5, 5}};
  for (int r = 0; r < 3; r++) {
    EXPECT_EQ(geti(null_stage, "Mstage_outputs", r, 0), outs[r][0]);
    EXPECT_EQ(geti(null_stage, "Mstage_outputs", r, 1), outs[r][1]);
  }
  EXPECT_EQ(geti(null_stage, "Mstage_collections", 0, 0), 3);
  EXPECT_EQ(geti(null_stage, "Mstage_collections", 0, 1), 6);
  // Three inputs and six outputs rule out DEP, which needs equal counts; MATRIX accepts them.
  EXPECT_EQ(geti(null_stage, "Mstage_xforms", 0, 0), Mxform_MATRIX);
  null_stage->finalize(false);
  // The copied stage still refers to components 0 to 5, which is possible because the null stage
  // supplies all six.
  expect_same(src.at("MCC", 1), dst.at("MCC", 1), kMccInts);
}
