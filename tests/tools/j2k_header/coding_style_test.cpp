// The coding style, code-blocks, precincts, progression, layers,
// quantization and ROI of the main header, as read into the parameter set,
// against opj_dump's "default tile" over the conformance code-streams.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/jpeg2000/params/qcd_params.h"
#include "tools/j2k_header/j2k_header_reader.h"
#include "header_test_support.h"
#include "zr_test_data.h"

using namespace rvu_core;

namespace {

using j2k_test::run;

// One component's values from the dump. A key the dump lacks stays -1, while get() reports a
// missing parameter as -999, so two absent values do not compare equal.
struct opj_comp {
  long csty = -1, numres = -1, cblkw = -1, cblkh = -1, cblksty = -1,
       qmfbid = -1, qntsty = -1, numgbits = -1, roishift = -1;
  // Precinct entries are exponents of two, lowest resolution first.
  std::vector<std::pair<long, long>> precincts, steps;  // (w,h), (m,e)
};
struct opj_tile {
  long csty = -1, prg = -1, numlayers = -1, mct = -1;
  std::vector<opj_comp> comps;
};

// Collects each "(a,b)" pair of integers in order. Text in parentheses that is not two numbers is
// skipped: "(w,h)=(7,6)(8,8)" yields (7,6) and (8,8).
std::vector<std::pair<long, long>> pairs_of(const std::string& s) {
  std::vector<std::pair<long, long>> out;
  long a, b;
  for (size_t p = s.find('('); p != std::string::npos; p = s.find('(', p + 1))
    if (std::sscanf(s.c_str() + p, "(%ld,%ld)", &a, &b) == 2)
      out.push_back({a, b});
  return out;
}

// Keys seen before the first "comp " line belong to the tile, later ones to the latest component.
// This matters for "csty=", which is accepted in both scopes.
opj_tile parse_default_tile(const std::string& text) {
  opj_tile t;
  std::istringstream in(text.substr(text.find("default tile")));
  std::string line;
  opj_comp* c = nullptr;
  while (std::getline(in, line)) {
    // Keys are matched at the start of the line, so indentation has to go first; a blank line
    // becomes empty and matches nothing.
    line.erase(0, line.find_first_not_of(" \t"));
    long v;
    // Matches a key at the start of the line and leaves its number in v. A leading "2^" is
    // dropped, so "cblkw=2^6" gives the exponent 6; base 0 also accepts hexadecimal such as "0x1".
    auto val = [&](const char* key) {
      const size_t n = std::strlen(key);
      if (line.compare(0, n, key) != 0) return false;
      const char* s = line.c_str() + n;
      if (std::strncmp(s, "2^", 2) == 0) s += 2;
      v = std::strtol(s, nullptr, 0);
      return true;
    };
    if (line.compare(0, 5, "comp ") == 0) {
      t.comps.emplace_back();
      // Taken again after each emplace_back, since growth of the vector may move the earlier
      // elements.
      c = &t.comps.back();
    } else if (c == nullptr) {
      if (val("csty=")) t.csty = v;
      else if (val("prg=")) t.prg = v;
      else if (val("numlayers=")) t.numlayers = v;
      else if (val("mct=")) t.mct = v;
    } else if (val("csty=")) c->csty = v;
    else if (val("numresolutions=")) c->numres = v;
    else if (val("cblkw=")) c->cblkw = v;
    else if (val("cblkh=")) c->cblkh = v;
    else if (val("cblksty=")) c->cblksty = v;
    else if (val("qmfbid=")) c->qmfbid = v;
    else if (val("qntsty=")) c->qntsty = v;
    else if (val("numgbits=")) c->numgbits = v;
    else if (val("roishift=")) c->roishift = v;
    else if (line.compare(0, 11, "preccintsize") == 0 ||
             line.compare(0, 12, "preccintsize") == 0)
      c->precincts = pairs_of(line);
    else if (line.compare(0, 9, "stepsizes") == 0)
      c->steps = pairs_of(line);
    // Braces that close a component also read "}" once stripped, so this stops only while no
    // component has been seen.
    if (line == "}" && c == nullptr) break;
  }
  return t;
}

int get(rvu_params* p, const char* name, int rec = 0, int fld = 0) {
  int v = -999;
  return p->get_int(name, rec, fld, v) ? v : -999;
}
// Rounds up to the next power of two: 64 gives 6, 48 also gives 6, and 1 or less, including the
// -999 of get(), gives 0.
int log2_of(int v) {
  int k = 0;
  while ((1 << k) < v) k++;
  return k;
}

void check_against_opj_dump(const std::string& path);

TEST(J2kHeaderCodingStyle, AgreesWithOpjDump) {
  const std::string dir = zr_test::DataPath("jpeg2000/conformance/input");
  const std::vector<std::string> files = j2k_test::list_dir(dir);
  // Without a minimum count, a missing or empty folder would pass with nothing compared.
  ASSERT_GE(files.size(), 18u);
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    check_against_opj_dump(dir + "/" + name);
  }
}

TEST(J2kHeaderCodingStyle, AgreesWithOpjDumpOnGeneratedStreams) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char tmpl[] = "/tmp/j2k_header_gen_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_TRUE(j2k_test::write_ppm(dir + "/in.ppm", 67, 45));
  const char* options[] = {
      "",
      "-n 3",
      "-n 1",
      "-b 16,32",
      "-b 64,16 -n 4",
      "-c [64,64],[32,32],[16,16]",
      "-c [32,32] -n 4",
      "-p LRCP -r 20,10,1",
      "-p RLCP -r 20,10,1",
      "-p RPCL -c [32,32]",
      "-p PCRL -c [64,64],[32,32]",
      "-p CPRL -r 30,1",
      "-ROI c=0,U=3",
      "-ROI c=2,U=7",
      "-SOP",
      "-EPH",
      "-SOP -EPH -p RPCL",
      "-M 1",
      "-M 63",
      "-I",
      "-I -n 2 -b 32,32",
      "-I -mct 0",
  };
  int made = 0;
  for (const char* opt : options) {
    SCOPED_TRACE(opt);
    const std::string out = dir + "/out.j2k";
    // A stream left from the previous options would otherwise hide a failed run, as only the
    // file's existence is checked below.
    std::remove(out.c_str());
    run("opj_compress -i '" + dir + "/in.ppm' -o '" + out + "' " + opt +
        " >/dev/null 2>&1");
    FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr) << "opj_compress made no stream";
    std::fclose(f);
    made++;
    check_against_opj_dump(out);
    std::remove(out.c_str());
  }
  std::remove((dir + "/in.ppm").c_str());
  // rmdir removes only an empty folder, so the files go first.
  rmdir(dir.c_str());
  EXPECT_EQ(made, int(sizeof(options) / sizeof(options[0])));
}

// The ASSERT and FAIL macros return from this function only, so after a failure the callers' loops
// go on to the next stream.
void check_against_opj_dump(const std::string& path) {
  {
    const opj_tile ref = parse_default_tile(run("opj_dump -i '" + path + "' 2>/dev/null"));
    ASSERT_FALSE(ref.comps.empty());
    std::vector<uint8_t> cs;
    ASSERT_TRUE(j2k_header::codestream_of(zr_test::ReadFileBytes(path), cs));
    j2k_header::param_set set;
    try {
      set = j2k_header::read_main_header(cs.data(), cs.size());
    } catch (int) {
      FAIL() << "engine error";
    }
    rvu_params* cod = set->find_cluster("COD");
    rvu_params* qcd = set->find_cluster("QCD");
    rvu_params* rgn = set->find_cluster("RGN");
    bool b = false;
    // Packs the three flags as in the Scod byte: SOP and EPH without explicit precincts give 2 + 4
    // = 6. Each b counts only if its own get_bool succeeded.
    int scod = (cod->get_bool("Cuse_precincts", 0, 0, b) && b ? 1 : 0) |
               (cod->get_bool("Cuse_sop", 0, 0, b) && b ? 2 : 0) |
               (cod->get_bool("Cuse_eph", 0, 0, b) && b ? 4 : 0);
    EXPECT_EQ(scod, ref.csty & 7);
    EXPECT_EQ(get(cod, "Corder"), ref.prg);
    EXPECT_EQ(get(cod, "Clayers"), ref.numlayers);
    EXPECT_EQ(get(cod, "Cycc"), ref.mct);
    for (size_t c = 0; c < ref.comps.size(); c++) {
      SCOPED_TRACE(c);
      const opj_comp& rc = ref.comps[c];
      rvu_params* cc = cod->locate(-1, int(c), 0, true);
      rvu_params* qc = qcd->locate(-1, int(c), 0, true);
      rvu_params* gc = rgn->locate(-1, int(c), 0, true);
      const int levels = get(cc, "Clevels");
      // Each decomposition level adds one resolution to the lowest: 5 levels make 6.
      EXPECT_EQ(levels + 1, rc.numres);
      EXPECT_EQ(cc->get_bool("Cuse_precincts", 0, 0, b) && b ? 1 : 0, rc.csty & 1);
      // Two-dimensional parameters hold the height in field 0 and the width in field 1.
      EXPECT_EQ(log2_of(get(cc, "Cblk", 0, 1)), rc.cblkw);
      EXPECT_EQ(log2_of(get(cc, "Cblk", 0, 0)), rc.cblkh);
      EXPECT_EQ(get(cc, "Cmodes") & 0x3F, rc.cblksty);
      EXPECT_EQ(get(cc, "Creversible"), rc.qmfbid);
      // Fatal, because the loop below indexes precincts up to levels.
      ASSERT_EQ(rc.precincts.size(), size_t(levels + 1));
      for (int r = 0; r <= levels; r++) {
        const bool explicit_p = cc->get_bool("Cuse_precincts", 0, 0, b) && b;
        // Cprecincts starts at the finest resolution and the dump at the lowest: with 5 levels, r
        // = 0 reads record 5. Without explicit precincts the size is the standard's default of
        // 2^15.
        const int w = explicit_p ? log2_of(get(cc, "Cprecincts", levels - r, 1)) : 15;
        const int h = explicit_p ? log2_of(get(cc, "Cprecincts", levels - r, 0)) : 15;
        EXPECT_EQ(w, rc.precincts[r].first) << "resolution " << r;
        EXPECT_EQ(h, rc.precincts[r].second) << "resolution " << r;
      }
      EXPECT_EQ(get(qc, "Qguard"), rc.numgbits);
      int range0;
      const bool has_ranges = qc->get_int("Qabs_ranges", 0, 0, range0);
      bool derived = false;
      qc->get_bool("Qderived", 0, 0, derived);
      // 0 is no quantization, 1 a derived step and 2 a step for each sub-band.
      const int qntsty = has_ranges ? 0 : derived ? 1 : 2;
      EXPECT_EQ(qntsty, rc.qntsty);
      // A derived style signals a single step, from which the other sub-bands follow, so only the
      // first entry is compared.
      const size_t entries = qntsty == 1 ? 1 : rc.steps.size();
      for (size_t i = 0; i < entries; i++) {
        int e = -1, m = -1;
        if (has_ranges) {
          // Reversible coding signals an exponent alone, hence the zero mantissa.
          e = get(qc, "Qabs_ranges", int(i));
          m = 0;
        } else {
          float step = 0;
          ASSERT_TRUE(qc->get_float("Qabs_steps", int(i), 0, step));
          // Turns the step back into exponent and mantissa; the outputs come in the order e, m,
          // while the dump's pairs are (m, e).
          qcd_params::quantize_step(step, e, m);
        }
        EXPECT_EQ(m, rc.steps[i].first) << "subband " << i;
        EXPECT_EQ(e, rc.steps[i].second) << "subband " << i;
      }
      // No RGN object or no Rshift value means no region of interest, which is compared as a shift
      // of 0.
      const int shift = gc ? get(gc, "Rshift") : -999;
      EXPECT_EQ(shift == -999 ? 0 : shift, rc.roishift);
    }
  }
}

}  // namespace
