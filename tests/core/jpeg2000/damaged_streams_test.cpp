// Damaged code-streams through the whole packet walk: each conformance
// stream cut at 100 evenly spread points, and every file of the shared
// malformed collection.  Each ends as a walk or an engine error; sanitizer
// builds add their own checks.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "core/jpeg2000/jp2/jp2_source.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "tests/core/jpeg2000/block_records.h"
#include "tests/core/jpeg2000/conformance_inputs.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

// Opens every tile and reads every block; true when no engine error came.
bool walk_source(rvu_compressed_source* src) {
  rvu_codestream cs;
  bool ok = true;
  try {
    cs.create(src);
    rvu_dims canvas;
    cs.get_dims(-1, canvas);
    if (canvas.area() <= (int64_t(1) << 26)) {
      rvu_dims range;
      cs.get_tile_range(range);
      rv_codeblock_record rec;
      for (int ty = 0; ty < range.size.y; ty++)
        for (int tx = 0; tx < range.size.x; tx++) {
          rvu_tile tile = cs.open_tile(rvu_coords(range.pos.y + ty, range.pos.x + tx));
          if (rv_tile* t = tile.get_state())
            for (rv_tile_component& tc : t->comps)
              for (rv_resolution& res : tc.res)
                for (int py = 0; py < res.prec_range.size.y; py++)
                  for (int px = 0; px < res.prec_range.size.x; px++)
                    for (rv_precinct_band& pb : res.precinct(py, px)->bands)
                      for (int i = 0; i < pb.blocks.y * pb.blocks.x; i++)
                        (void)rv_test::block_record(pb.nodes[size_t(i)], t->num_layers, rec);
          tile.close();
        }
    }
  } catch (int) {
    ok = false;
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  cs.destroy();
  return ok;
}

bool walk_bytes(const std::vector<uint8_t>& data) {
  rv_test::scoped_collectors quiet;
  rvu_simple_mem_source mem(data.data(), int(data.size()));
  if (data.size() >= 12 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 12) {
    bool ok = false;
    try {
      rvu_supp::jp2_family_src family;
      rvu_supp::jp2_source jp2;
      family.open(&mem);
      if (jp2.open(&family, rvu_supp::jp2_locator(0, -1, 0)) && jp2.read_header())
        ok = walk_source(&jp2);
      jp2.close();
      family.close();
    } catch (int) {
    } catch (const std::bad_alloc&) {
    }
    return ok;
  }
  return walk_source(&mem);
}

class CutStreamTest : public testing::TestWithParam<const char*> {};

TEST_P(CutStreamTest, EveryCutEndsCleanly) {
  const std::vector<uint8_t> full = zr_test::ReadDataFile(
      std::string("jpeg2000/conformance/input/") + GetParam());
  ASSERT_FALSE(full.empty());
  EXPECT_TRUE(walk_bytes(full));
  int walked = 0;
  for (int k = 1; k <= 100; k++) {
    const size_t cut = full.size() * size_t(k) / 101;
    std::vector<uint8_t> part(full.begin(), full.begin() + long(cut));
    if (walk_bytes(part)) walked++;
  }
  // Cuts after the main header walk through what is there.
  EXPECT_GT(walked, 50);
}

INSTANTIATE_TEST_SUITE_P(Conformance, CutStreamTest, testing::ValuesIn(jp2_test::kConformanceInputs),
                         jp2_test::ConformanceInputName);

TEST(MalformedStreamTest, EveryFileEndsCleanly) {
  const std::string dir = zr_test::DataPath("jpeg2000/malformed");
  const std::vector<std::string> names = zr_test::ListDataDir("jpeg2000/malformed");
  EXPECT_GT(names.size(), 50u);
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    walk_bytes(zr_test::ReadFileBytes(dir + "/" + n));
  }
}

}  // namespace

TEST(MalformedStreamTest, BadSegmentAfterPackedHeadersInATilePartHeader) {
  // p1_02 carries its packet headers in a PPT segment of its only tile-part
  // header; a COD segment with an unknown progression order after it ends
  // the walk with an engine error, and the PPT data read so far is freed
  // (the ASan build checks).
  std::vector<uint8_t> data = zr_test::ReadDataFile("jpeg2000/conformance/input/p1_02.j2k");
  ASSERT_GT(data.size(), 3445u);
  ASSERT_EQ(data[3445], 0xFF);
  ASSERT_EQ(data[3446], 0x93);  // SOD, after the PPT segment
  const uint8_t cod[] = {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x09, 0x00, 0x01,
                         0x00, 0x05, 0x05, 0x04, 0x00, 0x00};
  data.insert(data.begin() + 3445, cod, cod + sizeof(cod));
  // The tile-part's Psot grows by the segment.
  uint32_t psot = uint32_t(data[256]) << 24 | uint32_t(data[257]) << 16 |
                  uint32_t(data[258]) << 8 | data[259];
  psot += sizeof(cod);
  for (int i = 0; i < 4; i++) data[size_t(256 + i)] = uint8_t(psot >> (24 - 8 * i));
  EXPECT_FALSE(walk_bytes(data));
  EXPECT_NE(rv_test::scoped_collectors::errors().text.find("Corder"), std::string::npos);
}
