// Sample forms of the multi-component synthesis: reversible components take
// 16-bit lines unless 32-bit ones are forced or their precision plus the
// subband headroom (4 bits, 5 under the colour transform) passes 16; both
// forms decode opj_compress lossless streams exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "engine_test_support.h"
#include "zr_test_data.h"

using namespace rvu_core;
using bytes = std::vector<uint8_t>;

namespace {

using rv_test::run_status;

const int W = 53, H = 29;

struct made_stream {
  bytes j2k;
  std::vector<std::vector<int>> comps;  // source samples per component
};

// A PGM/PPM of `comps` components at `bits` through opj_compress (5/3, the
// colour transform for three components).
made_stream make(int comps, int bits, const std::string& extra = "") {
  made_stream m;
  char t[] = "/tmp/line_forms_XXXXXX";
  if (mkdtemp(t) == nullptr) return m;
  const std::string dir = t;
  const std::string in = dir + (comps == 3 ? "/in.ppm" : "/in.pgm");
  const int maxval = (1 << bits) - 1;
  FILE* f = std::fopen(in.c_str(), "wb");
  std::fprintf(f, "P%d\n%d %d\n%d\n", comps == 3 ? 6 : 5, W, H, maxval);
  m.comps.assign(size_t(comps), {});
  unsigned seed = 5u + unsigned(bits);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      for (int c = 0; c < comps; c++) {
        seed = seed * 1664525u + 1013904223u;
        int v = ((x * 37 + y * 23 + c * 71) * (maxval / 255 + 1)) % (maxval + 1);
        v += int((seed >> 8) % unsigned(maxval / 8 + 1)) - maxval / 16;
        v = v < 0 ? 0 : (v > maxval ? maxval : v);
        m.comps[size_t(c)].push_back(v);
        if (bits > 8) std::fputc(v >> 8, f);
        std::fputc(v & 255, f);
      }
  std::fclose(f);
  if (run_status("opj_compress -i '" + in + "' -o '" + dir + "/o.j2k' -n 4 " + extra +
                 " >/dev/null 2>&1") == 0)
    m.j2k = zr_test::ReadFileBytes(dir + "/o.j2k");
  run_status("rm -rf '" + dir + "'");
  return m;
}

// Whether output component c's lines are 32-bit under `flags`.
std::vector<bool> forms(const bytes& j2k, int flags) {
  rv_test::scoped_collectors quiet;
  std::vector<bool> out;
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  try {
    cs.create(&src);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
    rvu_multi_synthesis ms;
    ms.create(cs, tile, nullptr, nullptr, flags, 1);
    for (int c = 0; c < ms.get_num_components(); c++) out.push_back(ms.line_is_32bit(c));
    ms.destroy();
    tile.close();
  } catch (int) {
    out.clear();
  }
  cs.destroy();
  return out;
}

TEST(LineForms, ReversibleComponentsTakeSixteenBitLinesWhenTheyFit) {
  struct row {
    int comps, bits;
    const char* extra;
    bool wide;  // 32-bit lines expected with flags 0
  };
  const row rows[] = {
      {1, 8, "", false},   {3, 8, "", false},
      {1, 12, "", false},  // 12 + 4 = 16
      {3, 11, "", false},  // 11 + 5 = 16 under the colour transform
      {3, 12, "", true},   // 12 + 5 > 16
      {3, 12, "-mct 0", false},  // no colour transform: 12 + 4
      {1, 13, "", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.comps) + " x " + std::to_string(r.bits) + " " + r.extra);
    const made_stream m = make(r.comps, r.bits, r.extra);
    ASSERT_FALSE(m.j2k.empty()) << "opj_compress failed";
    EXPECT_EQ(forms(m.j2k, 0), std::vector<bool>(size_t(r.comps), r.wide));
    EXPECT_EQ(forms(m.j2k, 1), std::vector<bool>(size_t(r.comps), true));
    for (int flags : {0, 1}) {
      rvu_simple_mem_source src(m.j2k.data(), int(m.j2k.size()));
      rv_decode_options opt;
      opt.flags = flags;
      std::vector<rv_decoded_component> out;
      rv_test::scoped_collectors quiet;
      ASSERT_EQ(rv_decode_all(&src, opt, out, nullptr), 0)
          << rv_test::scoped_collectors::errors().text;
      ASSERT_EQ(out.size(), size_t(r.comps));
      for (int c = 0; c < r.comps; c++)
        EXPECT_EQ(std::vector<int>(out[size_t(c)].samples.begin(), out[size_t(c)].samples.end()),
                  m.comps[size_t(c)])
            << "flags " << flags << " component " << c;
    }
  }
}

// The forms of the kept components' lines ("r16", "r32", "i16", "i32":
// reversible or not, 16 or 32 bits) under restrictions to `keep` (in
// access mode `mode`), as the synthesis of the stream's tile with `flags`
// makes them (`from_tile`), or as the main header tells them.
std::vector<std::string> kept_forms(const bytes& j2k, int flags, int mode,
                                    const std::vector<int>& keep, bool from_tile) {
  rv_test::scoped_collectors quiet;
  std::vector<std::string> out;
  auto name = [](bool reversible, bool is32) {
    return std::string(reversible ? "r" : "i") + (is32 ? "32" : "16");
  };
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  try {
    cs.create(&src);
    cs.apply_input_restrictions(int(keep.size()), keep.data(), 0, 0, nullptr, mode);
    if (from_tile) {
      rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
      rvu_multi_synthesis ms;
      ms.create(cs, tile, nullptr, nullptr, flags, 1);
      for (int c : keep) out.push_back(name(ms.line_is_reversible(c), ms.line_is_32bit(c)));
      ms.destroy();
      tile.close();
    } else {
      for (int k = 0; k < int(keep.size()); k++) {
        bool reversible = false, is32 = false;
        out.push_back(rvu_multi_synthesis::main_header_form(cs, k, flags, reversible, is32)
                          ? name(reversible, is32)
                          : "none");
      }
    }
  } catch (int) {
    out.assign(1, "engine error");
  }
  cs.destroy();
  return out;
}

// What the main header tells of the forms of the components' lines is what
// the synthesis of a tile it codes makes: with the colour transform or
// without, reversible or not, at every precision, whichever components are
// kept (the colour transform applies to output components when one of the
// first three is kept, to code-stream components when all three are), with
// 32-bit lines forced, 16-bit lines preferred, or neither.
TEST(LineForms, TheMainHeaderTellsTheFormsOfItsTiles) {
  struct row {
    int comps, bits;
    const char* extra;
  };
  const row rows[] = {{1, 8, ""},        {3, 8, ""},          {3, 11, ""},   {3, 12, ""},
                      {3, 12, "-mct 0"}, {1, 13, ""},         {3, 16, ""},   {3, 8, "-I"},
                      {3, 12, "-I"},     {1, 16, "-I"},       {3, 16, "-I -mct 0"}};
  const std::vector<int> keeps[] = {{0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.comps) + " x " + std::to_string(r.bits) + " " + r.extra);
    const made_stream m = make(r.comps, r.bits, r.extra);
    ASSERT_FALSE(m.j2k.empty()) << "opj_compress failed";
    for (const std::vector<int>& keep : keeps) {
      if (keep.back() >= r.comps) continue;
      for (int mode : {0, 1})
        for (int flags : {0, 1, 2}) {
          SCOPED_TRACE("mode " + std::to_string(mode) + ", flags " + std::to_string(flags) +
                       ", " + std::to_string(keep.size()) + " kept from " +
                       std::to_string(keep[0]));
          const std::vector<std::string> tile = kept_forms(m.j2k, flags, mode, keep, true);
          ASSERT_EQ(tile.size(), keep.size());
          EXPECT_EQ(kept_forms(m.j2k, flags, mode, keep, false), tile);
        }
    }
  }
}

}  // namespace

TEST(LineForms, FixedPointRowsConvertAsTheFormulaSays) {
  // Rows long enough for the eight-at-a-time path, with extremes, against
  // floor(x 2^B / 8192 + 0.5), plus 2^(B-1) when unsigned, clipped.
  std::vector<int16_t> row(27);
  for (size_t i = 0; i < row.size(); i++) row[i] = int16_t(int(i) * 2521 - 32768);
  row[1] = 32767;
  row[2] = -1;
  row[3] = 16;
  row[4] = -16;
  for (const int B : {1, 5, 8, 12, 13, 14, 16})
    for (const bool is_signed : {false, true}) {
      std::vector<int32_t> got(row.size());
      rv_convert_line(row.data(), false, int(row.size()), B, is_signed, got.data(), true);
      const int64_t lo = is_signed ? -(int64_t(1) << (B - 1)) : 0;
      const int64_t hi = is_signed ? (int64_t(1) << (B - 1)) - 1 : (int64_t(1) << B) - 1;
      for (size_t i = 0; i < row.size(); i++) {
        int64_t v = int64_t(std::floor(double(row[i]) * std::ldexp(1.0, B) / 8192.0 + 0.5));
        if (!is_signed) v += int64_t(1) << (B - 1);
        v = v < lo ? lo : (v > hi ? hi : v);
        EXPECT_EQ(got[i], v) << B << " " << is_signed << " " << i;
      }
    }
}
