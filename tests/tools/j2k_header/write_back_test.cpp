// Main-header segments written back from the parameters read: every segment
// the writers keep equals, byte for byte, one of the stream's own.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/jpeg2000/rvu_output.h"
#include "tools/j2k_header/j2k_header_reader.h"
#include "zr_test_data.h"
#include "../../core/jpeg2000/engine_test_support.h"

using namespace rvu_core;
using bytes = std::vector<uint8_t>;

namespace {

class vector_output : public rvu_output {
 public:
  ~vector_output() override { empty_buffer(); }
  bytes take() {
    empty_buffer();
    return data;
  }

 protected:
  int empty_buffer() override {
    const int n = int(next - buffer);
    data.insert(data.end(), buffer, next);
    next = buffer;
    return n;
  }

 private:
  bytes data;
};

// Segments (marker, length, body) of a run of marker segments.
std::vector<bytes> split_segments(const bytes& b, size_t pos, bool stop_at_sot) {
  std::vector<bytes> out;
  while (pos + 4 <= b.size() && b[pos] == 0xFF) {
    const int code = 0xFF00 | b[pos + 1];
    if (stop_at_sot && code == 0xFF90) break;
    const size_t len = (size_t(b[pos + 2]) << 8) | b[pos + 3];
    if (pos + 2 + len > b.size()) break;
    out.emplace_back(b.begin() + long(pos), b.begin() + long(pos + 2 + len));
    pos += 2 + len;
  }
  return out;
}

TEST(J2kHeaderWriteBack, SegmentsEqualTheOriginals) {
  const std::string dir = zr_test::DataPath("jpeg2000/conformance/input");
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 18u);
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    const bytes data = zr_test::ReadFileBytes(dir + "/" + name);
    size_t cs_size = 0;
    const uint8_t* cs = j2k_header::find_codestream(data.data(), data.size(), cs_size);
    ASSERT_NE(cs, nullptr);
    const bytes stream(cs, cs + cs_size);
    j2k_header::param_set set;
    try {
      set = j2k_header::read_main_header(cs, cs_size);
    } catch (int) {
      FAIL() << "engine error while reading";
    }
    const std::vector<bytes> original = split_segments(stream, 2, true);
    vector_output out;
    int measured = -1, written = -1;
    const std::string error = rv_test::engine_error_of([&] {
      measured = set->write_marker_segments(nullptr, -1, 0);
      written = set->write_marker_segments(&out, -1, 0);
    });
    // Some streams carry a main QCD whose kind (ranges or steps) does not
    // match the main COD's path (their components get their own COC and
    // QCC): such a main QCD cannot be written in the main COD's terms.
    bool rev = false;
    int range0 = 0;
    set->find_cluster("COD")->get_bool("Creversible", 0, 0, rev);
    const bool has_ranges =
        set->find_cluster("QCD")->get_int("Qabs_ranges", 0, 0, range0);
    if (rev != has_ranges) {
      EXPECT_NE(error.find("QCD/QCC marker segment"), std::string::npos)
          << error;
      continue;
    }
    ASSERT_EQ(error, "<none>");
    const bytes ours = out.take();
    EXPECT_EQ(measured, written);
    EXPECT_EQ(size_t(written), ours.size());
    const std::vector<bytes> segs = split_segments(ours, 0, false);
    size_t total = 0;
    bool siz = false, cod = false, qcd = false;
    for (const auto& s : segs) {
      total += s.size();
      const int code = 0xFF00 | s[1];
      siz |= code == 0xFF51;
      cod |= code == 0xFF52;
      qcd |= code == 0xFF5C;
      if (code == 0xFF5D &&
          std::find(original.begin(), original.end(), s) == original.end()) {
        // A component with fewer levels than the main COD gets a QCC of its
        // own, carrying the first entries of the main QCD.
        auto q = std::find_if(original.begin(), original.end(),
                              [](const bytes& o) { return o[1] == 0x5C; });
        ASSERT_NE(q, original.end());
        ASSERT_GE(s.size(), 6u);
        EXPECT_EQ(s[5], (*q)[4]);
        EXPECT_TRUE(s.size() - 6 <= q->size() - 5 &&
                    std::equal(s.begin() + 6, s.end(), q->begin() + 5));
        continue;
      }
      EXPECT_NE(std::find(original.begin(), original.end(), s), original.end())
          << "segment 0x" << std::hex << code << " differs from the stream's: "
          << [&] {
               std::string h;
               char b[4];
               for (uint8_t x : s) {
                 std::snprintf(b, sizeof(b), "%02x", x);
                 h += b;
               }
               return h;
             }();
    }
    EXPECT_EQ(total, ours.size());
    EXPECT_TRUE(siz && cod && qcd);
  }
}

}  // namespace
