// Pulls every row of the top resolution of each tile-component of a
// code-stream through the line synthesis and compares it with the plane
// decoder's output for the same tile-component (sample for sample, bit for
// bit), optionally under reduced resolution, a region or a transposed or
// flipped view (the plane decoder then decodes the plain view, mapped).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/codestream/rvu_tile_structure.h"
#include "core/jpeg2000/decode/rv_dwt_synthesis.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/decode/rvu_pull.h"
#include "engine_test_support.h"

namespace rv_test {

struct line_pull_view {
  int discard = 0;
  const rvu_core::rvu_dims* region = nullptr;  // plain views only
  bool transpose = false, vflip = false, hflip = false;
  // Largest difference accepted between float samples (0: bit for bit).
  float float_tolerance = 0.0f;
};

struct line_pull_result {
  std::string mismatch;  // empty when every row matched
  long long samples = 0;   // samples compared
  int syntheses = 0;       // tile-components pulled through a synthesis
};

// The code-stream of a JP2 file (its "jp2c" box), or the bytes as they are.
inline std::vector<uint8_t> codestream_bytes(const std::vector<uint8_t>& data) {
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0x4F) return data;
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    size_t len = (size_t(data[pos]) << 24) | (size_t(data[pos + 1]) << 16) |
                 (size_t(data[pos + 2]) << 8) | data[pos + 3];
    if (len == 0) len = data.size() - pos;
    if (len < 8 || pos + len > data.size()) break;
    if (std::memcmp(data.data() + pos + 4, "jp2c", 4) == 0)
      return std::vector<uint8_t>(data.begin() + long(pos) + 8, data.begin() + long(pos + len));
    pos += len;
  }
  return {};
}

inline line_pull_result compare_line_synthesis(const std::vector<uint8_t>& j2k, bool shorts,
                                               const line_pull_view& v = line_pull_view()) {
  using namespace rvu_core;
  using namespace rv_core_local;
  line_pull_result out;
  std::ostringstream why;
  rvu_simple_mem_source s1(j2k.data(), int(j2k.size())), s2(j2k.data(), int(j2k.size()));
  rvu_codestream ref, cs;
  const std::string error = engine_error_of([&] {
    ref.create(&s1);
    cs.create(&s2);
    ref.apply_input_restrictions(0, 0, v.discard, 0, v.region);
    cs.apply_input_restrictions(0, 0, v.discard, 0, v.region);
    rv_stream_state& st = *cs.get_state();
    st.transpose = v.transpose;
    st.vflip = v.vflip;
    st.hflip = v.hflip;
    rvu_dims tiles;
    ref.get_tile_range(tiles);
    for (int t = 0; t < int(tiles.area()) && why.str().empty(); t++) {
      const rvu_coords idx(tiles.pos.y + t / tiles.size.x, tiles.pos.x + t % tiles.size.x);
      rvu_dims apparent(idx, rvu_coords(1, 1));
      apparent.to_view(v.transpose, v.vflip, v.hflip);
      rvu_tile rt = ref.open_tile(idx);
      rvu_tile tile = cs.open_tile(apparent.pos);
      if (!rt.exists() || !tile.exists()) continue;
      rv_tile* rtile = rt.get_state();
      for (size_t c = 0; c < rtile->comps.size() && why.str().empty(); c++) {
        rv_tile_component& rtc = rtile->comps[c];
        if (!rtc.of_interest) continue;
        rvu_tile_component tc = tile.access_component(int(c));
        if (!tc.exists()) continue;
        rvu_resolution_level res = tc.top_resolution();
        if (res.index() == 0) continue;  // no levels: no synthesis
        rv_component_plane plane;
        rv_decode_tile_component(rtc, plane, shorts);
        rvu_dims d;
        res.get_dims(d);
        rvu_dims pd = plane.dims;
        pd.to_view(v.transpose, v.vflip, v.hflip);
        if (pd.size != d.size) {
          why << "tile " << t << " component " << c << ": sizes differ";
          break;
        }
        rvu_sample_arena arena;
        rvu_dwt_synthesis syn(res, &arena, shorts, 1.0f);
        struct releaser {
          rvu_pull_handle* h;
          ~releaser() { h->release(); }
        } release_syn{&syn};
        rvu_sample_line line;
        line.reserve(&arena, d.size.x, plane.reversible, shorts, 0, 0);
        arena.finalize();
        line.create(&arena);
        syn.start(nullptr);
        out.syntheses++;
        for (int r = 0; r < d.size.y && why.str().empty(); r++) {
          syn.pull(line, nullptr);
          for (int x = 0; x < d.size.x; x++) {
            // The plane's sample at this apparent position.
            int pr = v.vflip ? d.size.y - 1 - r : r, px = v.hflip ? d.size.x - 1 - x : x;
            if (v.transpose) std::swap(pr, px);
            const size_t at = plane.rows[size_t(pr)] + size_t(px);
            uint32_t want, got;
            if (shorts) {
              want = uint16_t(plane.shorts16[at]);
              got = reinterpret_cast<const uint16_t*>(line.buf)[x];
            } else if (plane.reversible) {
              want = uint32_t(plane.ints[at]);
              got = reinterpret_cast<const uint32_t*>(line.buf)[x];
            } else {
              std::memcpy(&want, &plane.floats[at], 4);
              got = reinterpret_cast<const uint32_t*>(line.buf)[x];
            }
            out.samples++;
            if (want != got && !shorts && !plane.reversible && v.float_tolerance > 0.0f) {
              float a, b;
              std::memcpy(&a, &want, 4);
              std::memcpy(&b, &got, 4);
              if (std::fabs(a - b) <= v.float_tolerance) continue;
            }
            if (want != got) {
              why << "tile " << t << " component " << c << " row " << r << " column " << x
                  << ": 0x" << std::hex << got << " for 0x" << want << std::dec;
              break;
            }
          }
        }
      }
      rt.close();
      tile.close();
    }
  });
  if (error != "<none>") why << " engine error: " << error;
  ref.destroy();
  cs.destroy();
  out.mismatch = why.str();
  return out;
}

}  // namespace rv_test
