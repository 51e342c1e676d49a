#include "tools/j2k_header/j2k_header_reader.h"

#include <algorithm>
#include <cstring>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/poc_params.h"
#include "core/jpeg2000/params/qcd_params.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_atk_params.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/params/rvu_mct_params.h"
#include "tools/common/j2k_tool_io.h"

namespace j2k_header {

using namespace rvu_core;
using rv_core_local::rv_param_error;

namespace {

// A marker of the main header with its segment.
struct marker {
  int code = 0;
  const uint8_t* body = nullptr;  // after the length field
  int body_bytes = 0;
};

// Sequential marker reader over the code-stream bytes (no scanning).
class marker_reader {
 public:
  // A quiet reader gives no warning (it only finds where markers stand).
  marker_reader(const uint8_t* data, size_t size, bool quiet = false)
      : start(data), pos(data), end(data + size), warned_reserved(quiet) {}

  // The bytes read so far.
  size_t offset() const { return size_t(pos - start); }

  // False at the end of the data (also inside a truncated segment); a byte
  // other than 0xFF where a marker should start is reported to the caller
  // through `corrupt`.
  bool read(marker& m, bool& corrupt) {
    corrupt = false;
    for (;;) {
      if (end - pos < 2) return false;
      if (pos[0] != 0xFF || pos[1] < 0x30) {
        corrupt = true;
        return false;
      }
      m.code = 0xFF00 | pos[1];
      pos += 2;
      if (m.code >= 0xFF30 && m.code <= 0xFF3F) {
        if (!warned_reserved) {
          rvu_warning w(RVU_CORE_WARNING);
          w << "Encountered one or more marker codes in the range 0xFF30 to "
               "0xFF3F.  These are to be ignored.";
          warned_reserved = true;
        }
        continue;
      }
      if (m.code == RVU_SOC || m.code == RVU_EPH || m.code == RVU_SOD ||
          m.code == RVU_EOC) {
        m.body = nullptr;
        m.body_bytes = 0;
        return true;
      }
      if (end - pos < 2) return false;
      const int length = (pos[0] << 8) | pos[1];
      if (length < 2 || end - pos < length) {
        pos = end;
        return false;
      }
      m.body = pos + 2;
      m.body_bytes = length - 2;
      pos += length;
      return true;
    }
  }

 private:
  const uint8_t* start;
  const uint8_t* pos;
  const uint8_t* end;
  bool warned_reserved;
};

// How many bytes at the start of `cs` read_main_header reads: through the
// first SOT or EOC marker, or through the two bytes where a marker should
// start and none does; 0 when the bytes end before that (inside a
// segment, say), so that more may be wanted.
size_t main_header_extent(const uint8_t* cs, size_t size) {
  marker_reader reader(cs, size, true);
  marker m;
  bool corrupt = false;
  while (reader.read(m, corrupt))
    if (m.code == RVU_SOT || m.code == RVU_EOC) return reader.offset();
  return corrupt ? reader.offset() + 2 : 0;
}

// Creates a parameter class and links it into the set; a class that fails
// while being linked is deleted and the error passes on.
template <typename T>
void link_cluster(siz_params* siz, int tiles, int comps) {
  std::unique_ptr<T> p(new T);
  p->link(siz, -1, -1, tiles, comps);
  p.release();
}

}  // namespace

void link_clusters(siz_params* siz, int tiles, int comps) {
  link_cluster<mct_params>(siz, tiles, 0);
  link_cluster<mcc_params>(siz, tiles, 0);
  link_cluster<mco_params>(siz, tiles, 0);
  link_cluster<atk_params>(siz, tiles, 0);
  link_cluster<cod_params>(siz, tiles, comps);
  link_cluster<dfs_params>(siz, 0, 0);
  link_cluster<ads_params>(siz, tiles, 0);
  link_cluster<qcd_params>(siz, tiles, comps);
  link_cluster<rgn_params>(siz, tiles, comps);
  link_cluster<poc_params>(siz, tiles, 0);
  link_cluster<org_params>(siz, tiles, 0);
  link_cluster<crg_params>(siz, 0, 0);
}

bool codestream_of(zrfile::InputFile& file, std::vector<uint8_t>& cs) {
  cs.clear();
  return zr_tools::WithCodestreamSource(file, [&](rvu_compressed_source* src) {
           // Pieces twice as large each time, until the main header is whole.
           for (size_t want = size_t(1) << 16;; want *= 2) {
             size_t have = cs.size();
             cs.resize(want);
             for (int n; have < want &&
                         (n = src->read(cs.data() + have,
                                        int(std::min<size_t>(want - have, size_t(1) << 30)))) > 0;)
               have += size_t(n);
             cs.resize(have);
             if (have < want) return 0;  // the whole code-stream
             const size_t extent = main_header_extent(cs.data(), cs.size());
             if (extent != 0) {
               cs.resize(extent);
               return 0;
             }
           }
         }) == 0;
}

bool codestream_of(const std::vector<uint8_t>& data, std::vector<uint8_t>& cs) {
  cs.clear();
  return zr_tools::WithCodestreamSource(data, [&](rvu_compressed_source* src) {
           uint8_t buf[65536];
           for (int n; (n = src->read(buf, int(sizeof(buf)))) > 0;)
             cs.insert(cs.end(), buf, buf + n);
           return 0;
         }) == 0;
}

void tile_counts(siz_params* siz, int& rows, int& cols) {
  int size[2] = {0, 0}, tile_origin[2] = {0, 0}, tiles[2] = {1, 1};
  rows = cols = 0;
  for (int d = 0; d < 2; d++) {
    siz->get_int("Ssize", 0, d, size[d]);
    siz->get_int("Stile_origin", 0, d, tile_origin[d]);
    siz->get_int("Stiles", 0, d, tiles[d]);
    if (tiles[d] <= 0) return;
  }
  // Ceiling division over the canvas from the tile origin.
  const int64_t r = (int64_t(size[0]) - tile_origin[0] + tiles[0] - 1) / tiles[0];
  const int64_t c = (int64_t(size[1]) - tile_origin[1] + tiles[1] - 1) / tiles[1];
  rows = r > kMaxTiles ? kMaxTiles + 1 : static_cast<int>(r);
  cols = c > kMaxTiles ? kMaxTiles + 1 : static_cast<int>(c);
}

param_set read_main_header(const uint8_t* cs, size_t size) {
  marker_reader reader(cs, size);
  marker m;
  bool corrupt = false;
  if (!reader.read(m, corrupt) || m.code != RVU_SOC)
    rv_param_error("Code-stream must start with an SOC marker!");

  param_set siz(new siz_params);
  const bool read = reader.read(m, corrupt);
  if (!read && !corrupt) rv_core_local::rv_main_header_cut_short();
  if (!read || !siz->take_marker_segment(m.code, m.body_bytes, m.body, -1, 0))
    rv_param_error(
        "Code-stream must contain a valid SIZ marker segment, immediately "
        "after the SOC marker!");
  siz->finalize(true);

  int comps = 0;
  int v[8];  // size, origin, tiles, tile origin; vertical first
  const char* names[4] = {"Ssize", "Sorigin", "Stiles", "Stile_origin"};
  siz->get_int("Scomponents", 0, 0, comps);
  for (int i = 0; i < 4; i++)
    for (int d = 0; d < 2; d++) siz->get_int(names[i], 0, d, v[2 * i + d]);
  for (int x : v)
    if (x < 0)
      rv_param_error(
          "One or more 32-bit fields within the SIZ marker segment is greater "
          "than or equal to 2^31.  This is legal, but this version of Ruvello "
          "expects all codestream dimensions (including tile dimensions) to "
          "be positive, when interpreted as 32-bit signed integers.  If this "
          "proves to be a practical limitation, the restriction may be "
          "removed in the future.");
  for (int d = 0; d < 2; d++) {
    const int64_t pos = v[2 + d], extent = int64_t(v[d]) - v[2 + d];
    if (extent < 1 || pos < v[6 + d] || pos >= int64_t(v[6 + d]) + v[4 + d])
      rv_param_error(
          "Illegal canvas coordinates: the first tile is required to have a "
          "non-empty intersection with the image on the high resolution "
          "grid.");
  }
  if (comps > kMaxComponents)
    rv_param_error(
        "Trying to create a `rvu_codestream' object with more than 16384 "
        "image components -- this is the maximum number allowed by the "
        "standard.");
  int rows = 0, cols = 0;
  tile_counts(siz.get(), rows, cols);
  if (rows <= 0 || cols <= 0 || rows > kMaxTiles || cols > kMaxTiles ||
      int64_t(rows) * cols > kMaxTiles)
    rv_param_error(
        "Maximum number of allowable tiles is 65535 for any JPEG2000 "
        "code-stream.  You have managed to exceed this number!!");

  link_clusters(siz.get(), rows * cols, comps);

  bool cod = false, qcd = false;
  for (;;) {
    if (!reader.read(m, corrupt)) {
      if (corrupt) rv_param_error("Main code-stream header appears corrupt!");
      // A code-stream that ends in its main header, as the engine takes it.
      if (!cod || !qcd) rv_core_local::rv_main_header_cut_short();
      break;
    }
    if (m.code == RVU_SOT || m.code == RVU_EOC) break;
    cod = cod || m.code == RVU_COD;
    qcd = qcd || m.code == RVU_QCD;
    if (m.body == nullptr || m.code == RVU_PPM || m.code == RVU_TLM ||
        m.code == RVU_COM || m.code == RVU_PLM)
      continue;
    siz->take_marker_segment(m.code, m.body_bytes, m.body, -1, 0);
  }
  siz->finalize_all(-1, true);
  return siz;
}

param_set copy_main_header(siz_params* src, int skip, int discard,
                           bool transpose, bool vflip, bool hflip) {
  param_set dst(new siz_params);
  dst->copy_transformed(src, skip, discard, transpose, vflip, hflip);
  dst->finalize(true);
  int comps = 0, rows = 0, cols = 0, src_comps = 0;
  dst->get_int("Scomponents", 0, 0, comps);
  src->get_int("Scomponents", 0, 0, src_comps);
  tile_counts(dst.get(), rows, cols);
  if (rows <= 0 || cols <= 0 || int64_t(rows) * cols > kMaxTiles)
    rv_param_error(
        "Maximum number of allowable tiles is 65535 for any JPEG2000 "
        "code-stream.  You have managed to exceed this number!!");
  link_clusters(dst.get(), rows * cols, comps);
  for (rvu_params* cl = src->next_cluster_root(); cl != nullptr;
       cl = cl->next_cluster_root()) {
    rvu_params* target = dst->find_cluster(cl->identify_cluster());
    if (target == nullptr) continue;
    for (int c = -1; c < src_comps && c < cl->get_num_comps(); c++) {
      if (c >= 0 && c < skip) continue;
      for (rvu_params* o = cl->locate_exact(-1, c, 0); o != nullptr;
           o = o->next_instance()) {
        rvu_params* d =
            target->locate(-1, c < 0 ? -1 : c - skip, o->get_instance(), false);
        if (d != nullptr)
          d->copy_transformed(o, skip, discard, transpose, vflip, hflip);
      }
    }
  }
  return dst;
}

}  // namespace j2k_header
