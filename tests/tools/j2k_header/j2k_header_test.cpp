// The header tool against opj_dump (Debian's libopenjp2-tools) over the
// conformance code-streams, and over the collection of malformed files.
#include <gtest/gtest.h>


#include <cstdio>
#include <map>
#include <new>
#include <cctype>
#include <string>
#include <vector>

#include "tools/j2k_header/j2k_header_reader.h"
#include "header_test_support.h"
#include "zr_test_data.h"

namespace {

using j2k_test::list_dir;
using j2k_test::run;

// "Name=rec,rec" lines of the tool; each record a list of integers
// ("yes"/"no" as 1/0, enumeration names kept out).
using records = std::vector<std::vector<long>>;
std::map<std::string, records> parse_tool(const std::string& text) {
  std::map<std::string, records> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    start = nl + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    records recs;
    std::vector<long> cur;
    std::string tok;
    bool in_brace = false;
    auto flush_tok = [&] {
      if (tok.empty()) return;
      cur.push_back(tok == "yes" ? 1 : tok == "no" ? 0 : std::strtol(tok.c_str(), nullptr, 10));
      tok.clear();
    };
    for (char ch : line.substr(eq + 1) + ",") {
      if (ch == '{') in_brace = true;
      else if (ch == '}') in_brace = false;
      else if (ch == ',') {
        flush_tok();
        if (!in_brace) {
          recs.push_back(cur);
          cur.clear();
        }
      } else tok += ch;
    }
    out[line.substr(0, eq)] = recs;
  }
  return out;
}

struct opj_info {
  long x0 = -1, y0 = -1, x1 = -1, y1 = -1, numcomps = -1;
  std::vector<long> dx, dy, prec, sgnd;
  long tx0 = -1, ty0 = -1, tdx = -1, tdy = -1, tw = -1, th = -1;
};

opj_info parse_opj(const std::string& text) {
  opj_info info;
  // Every "key=number" pair, in order.
  for (size_t eq = text.find('='); eq != std::string::npos;
       eq = text.find('=', eq + 1)) {
    size_t k = eq;
    while (k > 0 && (std::isalnum(static_cast<unsigned char>(text[k - 1])) ||
                     text[k - 1] == '_'))
      k--;
    const std::string key = text.substr(k, eq - k);
    const char* s = text.c_str() + eq + 1;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s) continue;
    if (key == "x0") info.x0 = v;
    else if (key == "y0") info.y0 = v;
    else if (key == "x1") info.x1 = v;
    else if (key == "y1") info.y1 = v;
    else if (key == "numcomps") info.numcomps = v;
    else if (key == "dx") info.dx.push_back(v);
    else if (key == "dy") info.dy.push_back(v);
    else if (key == "prec") info.prec.push_back(v);
    else if (key == "sgnd") info.sgnd.push_back(v);
    else if (key == "tx0") info.tx0 = v;
    else if (key == "ty0") info.ty0 = v;
    else if (key == "tdx") info.tdx = v;
    else if (key == "tdy") info.tdy = v;
    else if (key == "tw") info.tw = v;
    else if (key == "th") info.th = v;
  }
  return info;
}

long field(const std::map<std::string, records>& m, const std::string& name,
           size_t rec, size_t fld) {
  auto it = m.find(name);
  if (it == m.end() || it->second.empty()) return -999;
  const records& r = it->second;
  const auto& row = r[rec < r.size() ? rec : r.size() - 1];  // last repeats
  return fld < row.size() ? row[fld] : -999;
}

const std::string kTool = std::string(ZR_BUILD_DIR) + "/tools/j2k_header/j2k_header";

TEST(J2kHeaderTool, AgreesWithOpjDumpOnConformanceStreams) {
  const std::string dir = zr_test::DataPath("jpeg2000/conformance/input");
  const auto files = list_dir(dir);
  ASSERT_GE(files.size(), 18u);
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    const auto ours = parse_tool(run(kTool + " '" + path + "' 2>/dev/null"));
    const opj_info ref = parse_opj(run("opj_dump -i '" + path + "' 2>/dev/null"));
    ASSERT_GT(ref.numcomps, 0) << "opj_dump gave no image info";
    ASSERT_FALSE(ours.empty()) << "the tool printed nothing";
    EXPECT_EQ(field(ours, "Sorigin", 0, 1), ref.x0);
    EXPECT_EQ(field(ours, "Sorigin", 0, 0), ref.y0);
    EXPECT_EQ(field(ours, "Ssize", 0, 1), ref.x1);
    EXPECT_EQ(field(ours, "Ssize", 0, 0), ref.y1);
    EXPECT_EQ(field(ours, "Stile_origin", 0, 1), ref.tx0);
    EXPECT_EQ(field(ours, "Stile_origin", 0, 0), ref.ty0);
    EXPECT_EQ(field(ours, "Stiles", 0, 1), ref.tdx);
    EXPECT_EQ(field(ours, "Stiles", 0, 0), ref.tdy);
    const long cols = (field(ours, "Ssize", 0, 1) - ref.tx0 + ref.tdx - 1) / ref.tdx;
    const long rows = (field(ours, "Ssize", 0, 0) - ref.ty0 + ref.tdy - 1) / ref.tdy;
    EXPECT_EQ(cols, ref.tw);
    EXPECT_EQ(rows, ref.th);
    ASSERT_EQ(field(ours, "Scomponents", 0, 0), ref.numcomps);
    ASSERT_EQ(ref.dx.size(), size_t(ref.numcomps));
    for (long c = 0; c < ref.numcomps; c++) {
      SCOPED_TRACE(c);
      EXPECT_EQ(field(ours, "Ssampling", c, 1), ref.dx[c]);
      EXPECT_EQ(field(ours, "Ssampling", c, 0), ref.dy[c]);
      EXPECT_EQ(field(ours, "Sprecision", c, 0), ref.prec[c]);
      EXPECT_EQ(field(ours, "Ssigned", c, 0), ref.sgnd[c]);
    }
  }
}

// Reads a file through the tool's reader in this process (so the sanitizers
// watch it); returns "ok", "engine error" (a JP2 file without a code-stream
// among them) or what else escaped.
std::string read_through_reader(const std::vector<unsigned char>& data) {
  try {
    std::vector<uint8_t> cs;
    if (!j2k_header::codestream_of(data, cs)) return "engine error";
    auto params = j2k_header::read_main_header(cs.data(), cs.size());
    return params ? "ok" : "null";
  } catch (int) {
    return "engine error";
  } catch (const std::bad_alloc&) {
    return "engine error";
  } catch (...) {
    return "foreign exception";
  }
}

TEST(J2kHeaderTool, MalformedFilesReadOrFailCleanly) {
  const std::string dir = zr_test::DataPath("jpeg2000/malformed");
  const auto files = list_dir(dir);
  ASSERT_GE(files.size(), 50u);
  int ok = 0, refused = 0;
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    const std::string r = read_through_reader(zr_test::ReadFileBytes(dir + "/" + name));
    EXPECT_TRUE(r == "ok" || r == "engine error") << r;
    (r == "ok" ? ok : refused)++;
  }
  // Non-JPEG 2000 files are in the collection too: some must be refused.
  EXPECT_GT(refused, 0);
  EXPECT_GT(ok, 0);
}

TEST(J2kHeaderTool, ManyComponentsOverManyTiles) {
  // 16,384 components, 65,535 tiles and a COC segment per component.
  const j2k_test::bytes cs = j2k_test::many_coc_header(16384, 65535);
  EXPECT_EQ(cs.size(), 245853u);
  j2k_header::param_set set = j2k_header::read_main_header(cs.data(), cs.size());
  rvu_core::rvu_params* cod = set->find_cluster("COD");
  ASSERT_NE(cod, nullptr);
  EXPECT_EQ(cod->get_num_tiles(), 65535);
  for (int c : {0, 1, 255, 256, 9999, 16383}) {
    SCOPED_TRACE(c);
    int levels = -1, tile_levels = -1;
    ASSERT_NE(cod->locate_exact(-1, c, 0), nullptr);
    ASSERT_TRUE(cod->locate(-1, c, 0)->get_int("Clevels", 0, 0, levels));
    EXPECT_EQ(levels, c % 6);
    // Every tile inherits the component's values.
    ASSERT_TRUE(cod->locate(65534, c, 0)->get_int("Clevels", 0, 0, tile_levels));
    EXPECT_EQ(tile_levels, c % 6);
  }
}

TEST(J2kHeaderTool, ExitStatusAndLimits) {
  // The tool itself: 0 with output for a good stream, 1 for a refused one.
  const std::string good = zr_test::DataPath("jpeg2000/conformance/input/p0_03.j2k");
  EXPECT_EQ(WEXITSTATUS(system((kTool + " '" + good + "' >/dev/null 2>&1").c_str())), 0);
  const std::string bad = zr_test::DataPath("jpeg2000/malformed/Rome.bmp");
  EXPECT_EQ(WEXITSTATUS(system((kTool + " '" + bad + "' >/dev/null 2>&1").c_str())), 1);

  // Hand-built SIZ segments at the tile and component limits, followed by
  // the COD and QCD segments that make a main header whole (no
  // decomposition, reversible).
  auto stream = [](uint32_t w, uint32_t h, uint32_t tw, uint32_t th, int comps) {
    std::vector<unsigned char> s = {0xFF, 0x4F, 0xFF, 0x51};
    const int len = 38 + 3 * comps;
    s.push_back(len >> 8);
    s.push_back(len & 0xFF);
    s.push_back(0);
    s.push_back(0);
    for (uint32_t v : {w, h, 0u, 0u, tw, th, 0u, 0u})
      for (int b = 3; b >= 0; b--) s.push_back((v >> (8 * b)) & 0xFF);
    s.push_back(comps >> 8);
    s.push_back(comps & 0xFF);
    for (int c = 0; c < comps; c++) {
      s.push_back(7);
      s.push_back(1);
      s.push_back(1);
    }
    s.insert(s.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 0, 4, 4, 0, 1});
    s.insert(s.end(), {0xFF, 0x5C, 0, 4, 0x40, 0x40});
    return s;
  };
  EXPECT_EQ(read_through_reader(stream(1, 1, 1, 1, 1)), "ok");
  EXPECT_EQ(read_through_reader(stream(65535, 1, 1, 1, 1)), "ok");
  EXPECT_EQ(read_through_reader(stream(65536, 1, 1, 1, 1)), "engine error");
  EXPECT_EQ(read_through_reader(stream(256, 256, 1, 1, 1)), "engine error");
  EXPECT_EQ(read_through_reader(stream(8, 8, 8, 8, 16384)), "ok");
  EXPECT_EQ(read_through_reader(stream(8, 8, 8, 8, 16385)), "engine error");
  EXPECT_EQ(read_through_reader({0xFF, 0x4F}), "engine error");
  EXPECT_EQ(read_through_reader({0xFF, 0x51}), "engine error");
  // Garbage where a main-header marker should be.
  auto s = stream(8, 8, 8, 8, 1);
  s.push_back(0x12);
  s.push_back(0x34);
  EXPECT_EQ(read_through_reader(s), "engine error");

  // The tool's pixel limit: width times height of the image on the canvas.
  auto tool = [&](const std::vector<unsigned char>& bytes, const std::string& opts,
                  std::string* err) {
    const std::string path = std::string(ZR_BUILD_DIR) + "/j2k_header_limit.j2k";
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    *err = run(kTool + " " + opts + " '" + path + "' 2>&1 >/dev/null");
    return WEXITSTATUS(system((kTool + " " + opts + " '" + path + "' >/dev/null 2>&1").c_str()));
  };
  std::string err;
  EXPECT_EQ(tool(stream(20000, 20000, 20000, 20000, 1), "", &err), 3);
  EXPECT_NE(err.find("image of 20000 x 20000 pixels exceeds the limit of 268435456 pixels"),
            std::string::npos) << err;
  EXPECT_EQ(tool(stream(20000, 20000, 20000, 20000, 1), "--max-pixels 0", &err), 0) << err;
  EXPECT_EQ(tool(stream(16, 8, 16, 8, 1), "--max-pixels 128", &err), 0) << err;
  EXPECT_EQ(tool(stream(16, 8, 16, 8, 1), "--max-pixels 127", &err), 3);
  EXPECT_NE(err.find("image of 16 x 8 pixels"), std::string::npos) << err;
  EXPECT_EQ(tool(stream(16, 8, 16, 8, 1), "--max-pixels x", &err), 2);
}

// Files the tool cannot take say why on stderr, with a non-zero status: a
// JP2 file (file1.jp2 of the conformance set, its code-stream box at 1269)
// cut before its code-stream box or inside the box's header says so as the
// other JPEG 2000 tools do; a folder or a missing file cannot be read (2).
TEST(J2kHeaderTool, FilesItCannotTakeSayWhy) {
  const std::vector<unsigned char> file1 =
      zr_test::ReadDataFile("jpeg2000/conformance/input/file1.jp2");
  ASSERT_EQ(file1.size(), 650678u);
  const std::string folder = std::string(ZR_BUILD_DIR) + "/j2k_header_files";
  ASSERT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/sub'").c_str()), 0);
  const struct {
    const char* name;
    size_t cut;  // the first bytes of file1.jp2 written, or SIZE_MAX for none
    int status;
    std::string message;  // after "PATH: " for status 2
  } cases[] = {
      {"cut before the code-stream box", 1269, 1, "the JP2 file ends before its code-stream box\n"},
      {"cut in the code-stream box's header", 1273, 1,
       "the JP2 file ends before its code-stream box\n"},
      {"cut after the file type box", 36, 1, "the JP2 file ends before its code-stream box\n"},
      {"sub", SIZE_MAX, 2, "Is a directory\n"},
      {"missing", SIZE_MAX, 2, "No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + (c.cut == SIZE_MAX ? c.name : "cut.jp2");
    if (c.cut != SIZE_MAX) {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(file1.data(), 1, c.cut, f);
      std::fclose(f);
    }
    const std::string err = run(kTool + " '" + path + "' 2>&1 >/dev/null");
    EXPECT_EQ(WEXITSTATUS(system((kTool + " '" + path + "' >/dev/null 2>&1").c_str())), c.status);
    EXPECT_EQ(err, (c.status == 2 ? path + ": " : std::string()) + c.message);
  }
  system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
