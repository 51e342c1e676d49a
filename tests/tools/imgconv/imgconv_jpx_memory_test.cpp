// Memory that runs out while the image tool decodes JPEG 2000: the decode is
// made again and again, each time refusing one more allocation (the first,
// the second, ... until a decode no longer meets the one refused), for a
// raw code-stream, a JP2 file and a code-stream whose TLM segment lists a
// tile that is not there (read again in sequence).  Each must end with the
// image the decode that nothing refused gives, or with "out of memory":
// never with a failure told as bad data, a crash or a leak.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/codecs/codec_startup.h"
#include "core/graphics/zr_dib.h"
#include "core/jpeg2000/common/rv_sample_memory.h"
#include "tests/core/jpeg2000/alloc_hook.h"
#include "tests/core/jpeg2000/jp2_test_files.h"
#include "tests/core/jpeg2000/tlm_edits.h"
#include "tools/imgconv/imgconv.h"
#include "zr_test_data.h"

namespace {

using bytes = std::vector<uint8_t>;

// The bitmap's rows, or the error text when there is none.
std::string Decode(CCodec_ModuleHost* host, const bytes& file, bool armed) {
  std::string error;
  g_armed = armed;
  std::unique_ptr<CZR_DIBitmap> bitmap(ImgConv_DecodeJpx(host, file, error, 0));
  g_armed = false;
  if (!bitmap) return "error: " + error;
  std::string rows;
  const size_t width = size_t(bitmap->GetWidth()) * size_t(bitmap->GetBPP() / 8);
  for (int y = 0; y < bitmap->GetHeight(); y++) {
    const uint8_t* row = bitmap->ScanlineAt(y);
    rows.append(reinterpret_cast<const char*>(row), width);
  }
  return rows;
}

TEST(ImgconvJpxMemory, EveryAllocationRefusedSaysOutOfMemory) {
  const bytes p0_01 = zr_test::ReadDataFile("jpeg2000/conformance/input/p0_01.j2k");
  ASSERT_FALSE(p0_01.empty());
  using namespace jp2_test;
  const bytes jp2 = cat({signature(), ftyp(),
                         box("jp2h", cat({ihdr(128, 128, 1, 7), colr_enum(17)})),
                         box("jp2c", p0_01)});
  // p0_03 (four tiles, a TLM segment) whose first entry names tile 1.
  const bytes p0_03 = rv_test::EditTlm(
      zr_test::ReadDataFile("jpeg2000/conformance/input/p0_03.j2k"),
      {"", rv_test::tlm_edit::tile, 0, 1});
  ASSERT_FALSE(p0_03.empty());
  CCodec_ModuleHost* host = ZR_StartImagingCore();
  ASSERT_NE(host, nullptr);
  const struct {
    const char* what;
    const bytes& file;
  } inputs[] = {{"p0_01.j2k", p0_01}, {"p0_01.j2k in a JP2 file", jp2},
                {"p0_03.j2k, its TLM segment naming tile 1 first", p0_03}};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.what);
    const std::string whole = Decode(host, input.file, false);
    ASSERT_EQ(whole.find("error: "), std::string::npos) << whole;
    int refused = 0, other = 0;
    for (long n = 0;; n++) {
      rv_core_local::rv_sample_release_kept();
      g_seen = 0;
      g_refused = false;
      g_refuse_at = n;
      const std::string got = Decode(host, input.file, true);
      g_refuse_at = -1;
      if (!g_refused) {
        EXPECT_EQ(got, whole) << "nothing refused";
        break;
      }
      if (got == "error: out of memory") {
        refused++;
      } else if (got != whole) {
        other++;
        ADD_FAILURE() << "allocation " << n << " refused: "
                      << (got.compare(0, 7, "error: ") == 0 ? got : "other pixels");
      }
      ASSERT_LT(n, 100000) << "no end to the allocations";
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(other, 0);
  }
  ZR_StopImagingCore(host);
}

}  // namespace
