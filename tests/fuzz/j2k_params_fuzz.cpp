// Marker segments into a parameter set: the input is a run of main-header
// segments (0xFF xx, length, body) after a fixed SIZ of 3 components and
// 2 x 2 tiles; an SOT code (0xFF90) followed by one byte moves the following
// segments into the header of that tile.  Every main header and every tile
// touched is finalised.  Only engine errors may come out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "core/jpeg2000/cod_params.h"
#include "core/jpeg2000/poc_params.h"
#include "core/jpeg2000/qcd_params.h"
#include "core/jpeg2000/rvu_atk_params.h"
#include "core/jpeg2000/rvu_markers.h"
#include "core/jpeg2000/rvu_mct_params.h"
#include "core/jpeg2000/siz_params.h"

using namespace rvu_core;

namespace {

// SIZ of a 64 x 64 image in 32 x 32 tiles, 8-bit components, the second and
// third sub-sampled by 2.
const uint8_t kSiz[] = {
    0x00, 0x00,              // Rsiz
    0, 0, 0, 64, 0, 0, 0, 64,  // Xsiz, Ysiz
    0, 0, 0, 0,  0, 0, 0, 0,   // XOsiz, YOsiz
    0, 0, 0, 32, 0, 0, 0, 32,  // XTsiz, YTsiz
    0, 0, 0, 0,  0, 0, 0, 0,   // XTOsiz, YTOsiz
    0, 3,                      // Csiz
    7, 1, 1, 7, 2, 2, 7, 2, 2};

template <typename T>
void link(siz_params* siz, int tiles, int comps) {
  std::unique_ptr<T> p(new T);
  p->link(siz, -1, -1, tiles, comps);
  p.release();
}

void run(const uint8_t* data, size_t size) {
  std::unique_ptr<siz_params> siz(new siz_params);
  siz->take_marker_segment(RVU_SIZ, sizeof(kSiz), kSiz, -1, 0);
  siz->finalize(true);
  const int tiles = 4, comps = 3;
  link<mct_params>(siz.get(), tiles, 0);
  link<mcc_params>(siz.get(), tiles, 0);
  link<mco_params>(siz.get(), tiles, 0);
  link<atk_params>(siz.get(), tiles, 0);
  link<cod_params>(siz.get(), tiles, comps);
  link<dfs_params>(siz.get(), 0, 0);
  link<ads_params>(siz.get(), tiles, 0);
  link<qcd_params>(siz.get(), tiles, comps);
  link<rgn_params>(siz.get(), tiles, comps);
  link<poc_params>(siz.get(), tiles, 0);
  link<org_params>(siz.get(), tiles, 0);
  link<crg_params>(siz.get(), 0, 0);

  int tile = -1;
  std::vector<int> touched;
  size_t pos = 0;
  while (size - pos >= 4) {
    const int code = 0xFF00 | data[pos + 1];
    if (code == RVU_SOT) {
      siz->finalize_all(tile, true);
      tile = data[pos + 2] % tiles;
      touched.push_back(tile);
      pos += 3;
      continue;
    }
    const size_t length = (size_t(data[pos + 2]) << 8) | data[pos + 3];
    if (length < 2 || length > size - pos - 2) break;
    siz->take_marker_segment(code, int(length - 2), data + pos + 4, tile, 0);
    pos += 2 + length;
  }
  siz->finalize_all(-1, true);
  for (int t : touched) siz->finalize_all(t, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    run(data, size);
  } catch (int) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
