// Code-streams of the shared conformance set opened through the engine: the
// component sizes at every reduction the stream allows are those that
// opj_decompress writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/jpeg2000/rvu_codestream.h"
#include "tests/core/jpeg2000/jp2_test_files.h"
#include "zr_test_data.h"

using namespace rvu_core;

namespace {

const char* const kFiles[] = {
    "a1_mono.j2c", "a2_colr.j2c", "b1_mono.j2c", "c1_mono.j2c", "file1.jp2",
    "file2.jp2",   "file3.jp2",   "file4.jp2",   "p0_01.j2k",   "p0_02.j2k",
    "p0_03.j2k",   "p0_04.j2k",   "p0_05.j2k",   "p0_06.j2k",   "p0_08.j2k",
    "p1_01.j2k",   "p1_02.j2k",   "p1_03.j2k",
};

// Heights and widths of the PGX components opj_decompress writes at
// reduction r; empty when it refuses.
// `extra` adds options (a component selection).
std::vector<std::pair<int, int>> opj_sizes(const std::string& file, int r,
                                           const std::string& extra = "") {
  char dir[] = "/tmp/j2k_geomXXXXXX";
  std::vector<std::pair<int, int>> out;
  if (mkdtemp(dir) == nullptr) return out;
  const std::string cmd = "opj_decompress " + extra + " -r " +
                          std::to_string(r) + " -i '" +
                          file + "' -o '" + dir + "/c.pgx' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) == 0) {
    for (int c = 0;; c++) {
      std::ifstream in(std::string(dir) + "/c_" + std::to_string(c) + ".pgx");
      if (!in) break;
      std::string pg, ml, sign;
      int depth = 0, w = 0, h = 0;
      in >> pg >> ml >> sign >> depth >> w >> h;
      out.push_back({h, w});
    }
  }
  (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return out;
}

// A JP2 file's contiguous code-stream box written to its own file, so that
// opj_decompress reports the code-stream's components (not colour-converted
// ones); other files as they are.
std::string codestream_file(const std::string& path,
                            const std::vector<uint8_t>& data) {
  if (path.compare(path.size() - 4, 4, ".jp2") != 0) return path;
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    size_t len = (size_t(data[pos]) << 24) | (size_t(data[pos + 1]) << 16) |
                 (size_t(data[pos + 2]) << 8) | data[pos + 3];
    if (len == 0) len = data.size() - pos;
    if (len < 8 || pos + len > data.size()) break;
    if (std::string(data.begin() + long(pos) + 4, data.begin() + long(pos) + 8) ==
        "jp2c") {
      const std::string out = "/tmp/j2k_geom_" + std::to_string(getpid()) + ".j2k";
      std::ofstream f(out, std::ios::binary);
      f.write(reinterpret_cast<const char*>(data.data() + pos + 8),
              std::streamsize(len - 8));
      return out;
    }
    pos += len;
  }
  ADD_FAILURE() << "no code-stream box in " << path;
  return path;
}

// The file opened as the codec module opens it: a raw code-stream over
// memory, a JP2 file through its code-stream box.
struct opened_file {
  explicit opened_file(const std::string& path)
      : data(zr_test::ReadFileBytes(path)), raw(data.data(), int(data.size())) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".jp2") == 0) {
      jp2.reset(new jp2_test::opened_jp2(data));
      EXPECT_TRUE(jp2->opened);
      EXPECT_TRUE(jp2->source.read_header());
      cs.create(&jp2->source);
    } else {
      cs.create(&raw);
    }
  }
  ~opened_file() { cs.destroy(); }
  std::vector<uint8_t> data;
  rvu_simple_mem_source raw;
  std::unique_ptr<jp2_test::opened_jp2> jp2;
  rvu_codestream cs;
};

TEST(CodestreamConformanceTest, ComponentSizesAtEveryReduction) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const std::string path =
        zr_test::DataPath(std::string("jpeg2000/conformance/input/") + name);
    opened_file f(path);
    const std::string cs_path = codestream_file(path, f.data);
    const int levels = f.cs.get_fewest_levels();
    for (int r = 0; r <= levels; r++) {
      SCOPED_TRACE(r);
      std::vector<std::pair<int, int>> want = opj_sizes(cs_path, r);
      if (r == 0) {
        ASSERT_FALSE(want.empty());
      }
      if (want.empty()) continue;  // a tile with fewer levels
      f.cs.apply_input_restrictions(0, 0, r, 0, nullptr);
      const int n = f.cs.get_component_count();
      ASSERT_EQ(size_t(n), want.size());
      rvu_coords s0;
      f.cs.get_sampling(0, s0);
      for (int c = 0; c < n; c++) {
        rvu_dims d;
        f.cs.get_dims(c, d);
        rvu_coords s;
        f.cs.get_sampling(c, s);
        if (s != s0) {  // opj_decompress would upsample it with the others
          std::vector<std::pair<int, int>> one =
              opj_sizes(cs_path, r, "-c " + std::to_string(c));
          ASSERT_EQ(one.size(), 1u);
          want[size_t(c)] = one[0];
        }
        EXPECT_EQ(d.size.y, want[size_t(c)].first) << "component " << c;
        EXPECT_EQ(d.size.x, want[size_t(c)].second) << "component " << c;
      }
    }
    if (cs_path != path) std::remove(cs_path.c_str());
  }
}

}  // namespace
