// Tile-components of a code-stream pulled line by line (through the line
// synthesis of their top resolution, or through the subband decoder of a
// component decoded down to its lowest resolution), optionally under
// reduced resolution, a region or a transposed or flipped view.  Every
// sample is put back at its position in the plain view, so that a view's
// samples can be compared with the plain view's, and the plain view's
// with a stored digest of what the decoder has always given for the same
// stream (see pulled_digests.h).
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
};

// The samples of some tile-components, each laid out in the plain view's
// order (rows of the plain view's width).
struct pulled_samples {
  struct comp {
    int tile = 0, c = 0;
    int width = 0, height = 0;  // in the plain view
    int y0 = 0, x0 = 0;         // its first row and column (plain views; not digested)
    int bytes = 4;              // per sample
    bool floats = false;        // 32-bit float samples
    std::vector<uint8_t> samples;
  };
  std::vector<comp> comps;  // by tile, then component
  std::string error;        // an engine error, or empty
  int syntheses = 0;        // tile-components pulled through a synthesis

  void add(comp&& c) {
    size_t at = comps.size();
    while (at > 0 && (comps[at - 1].tile > c.tile ||
                      (comps[at - 1].tile == c.tile && comps[at - 1].c > c.c)))
      at--;
    comps.insert(comps.begin() + long(at), std::move(c));
  }
  // FNV-1a over every component's place, size, form and samples.
  uint64_t digest() const {
    uint64_t h = 1469598103934665603ull;
    auto add_bytes = [&](const void* p, size_t n) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (const comp& c : comps) {
      const int32_t head[6] = {c.tile, c.c, c.width, c.height, c.bytes, c.floats ? 1 : 0};
      add_bytes(head, sizeof head);
      add_bytes(c.samples.data(), c.samples.size());
    }
    if (!error.empty()) add_bytes(error.data(), error.size());
    return h;
  }
};

// The first difference between two sets of samples ("" when they are the
// same); float samples may differ by up to `float_tolerance`.
inline std::string compare_samples(const pulled_samples& want, const pulled_samples& got,
                                   float float_tolerance = 0.0f) {
  std::ostringstream why;
  if (want.error != got.error) {
    why << "engine error \"" << got.error << "\" for \"" << want.error << "\"";
    return why.str();
  }
  if (want.comps.size() != got.comps.size()) {
    why << got.comps.size() << " tile-components for " << want.comps.size();
    return why.str();
  }
  for (size_t i = 0; i < want.comps.size(); i++) {
    const pulled_samples::comp &a = want.comps[i], &b = got.comps[i];
    if (a.tile != b.tile || a.c != b.c || a.width != b.width || a.height != b.height ||
        a.bytes != b.bytes || a.floats != b.floats) {
      why << "tile " << b.tile << " component " << b.c << ": sizes or forms differ";
      return why.str();
    }
    const size_t n = size_t(a.width) * size_t(a.height);
    for (size_t k = 0; k < n; k++) {
      const uint8_t* pa = a.samples.data() + k * size_t(a.bytes);
      const uint8_t* pb = b.samples.data() + k * size_t(b.bytes);
      if (std::memcmp(pa, pb, size_t(a.bytes)) == 0) continue;
      if (a.floats && float_tolerance > 0.0f) {
        float fa, fb;
        std::memcpy(&fa, pa, 4);
        std::memcpy(&fb, pb, 4);
        if (std::fabs(fa - fb) <= float_tolerance) continue;
      }
      uint32_t va = 0, vb = 0;
      std::memcpy(&va, pa, size_t(a.bytes));
      std::memcpy(&vb, pb, size_t(b.bytes));
      why << "tile " << b.tile << " component " << b.c << " row " << k / size_t(a.width)
          << " column " << k % size_t(a.width) << ": 0x" << std::hex << vb << " for 0x" << va;
      return why.str();
    }
  }
  return "";
}

// Whether every tile-component of `part` (pulled under a region) holds
// the samples of the same tile-component of `whole` (pulled without one)
// at the same places: "" when it does, else the first difference.  A
// decode of the whole tile-component cut to the region is the oracle of
// what the region gives.
inline std::string compare_with_cut(const pulled_samples& whole, const pulled_samples& part) {
  std::ostringstream why;
  if (part.comps.empty() && part.error.empty()) return "no tile-components under the region";
  if (whole.error != part.error) {
    why << "engine error \"" << part.error << "\" for \"" << whole.error << "\"";
    return why.str();
  }
  for (const pulled_samples::comp& b : part.comps) {
    if (b.width <= 0 || b.height <= 0) continue;  // none of its samples in the region
    const pulled_samples::comp* a = nullptr;
    for (const pulled_samples::comp& w : whole.comps)
      if (w.tile == b.tile && w.c == b.c) a = &w;
    if (a == nullptr) {
      why << "tile " << b.tile << " component " << b.c << " is not in the whole decode";
      return why.str();
    }
    if (b.bytes != a->bytes || b.floats != a->floats || b.y0 < a->y0 || b.x0 < a->x0 ||
        b.y0 + b.height > a->y0 + a->height || b.x0 + b.width > a->x0 + a->width) {
      why << "tile " << b.tile << " component " << b.c << ": " << b.width << " x " << b.height
          << " at " << b.x0 << "," << b.y0 << " is not inside the whole " << a->width << " x "
          << a->height << " at " << a->x0 << "," << a->y0;
      return why.str();
    }
    const size_t n = size_t(b.width) * size_t(b.bytes);
    for (int y = 0; y < b.height; y++) {
      const uint8_t* got = b.samples.data() + size_t(y) * n;
      const uint8_t* want =
          a->samples.data() + (size_t(b.y0 - a->y0 + y) * size_t(a->width) +
                               size_t(b.x0 - a->x0)) * size_t(a->bytes);
      if (std::memcmp(got, want, n) != 0) {
        why << "tile " << b.tile << " component " << b.c << " row " << b.y0 + y
            << " differs from the whole decode's";
        return why.str();
      }
    }
  }
  return "";
}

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

// Every row of a puller's `width` x `height` lines, into `out` at their
// plain positions.  `make` makes the puller in the arena it is given; the
// line it fills has flags `line_flags`.
template <typename Make>
void pull_rows_into(pulled_samples::comp& out, int width, int height, bool reversible,
                    bool shorts, const line_pull_view& v, Make&& make, int line_flags = 0) {
  out.bytes = shorts ? 2 : 4;
  out.floats = !shorts && !reversible;
  out.width = v.transpose ? height : width;
  out.height = v.transpose ? width : height;
  out.samples.assign(size_t(width) * size_t(height) * size_t(out.bytes), 0);
  rvu_core::rvu_sample_arena arena;
  rvu_core::rvu_pull_handle puller = make(&arena);
  struct releaser {
    rvu_core::rvu_pull_handle* h;
    ~releaser() { h->release(); }
  } release{&puller};
  rvu_core::rvu_sample_line line;
  line.reserve(&arena, width, reversible, shorts, 0, 0);
  line.flags = uint8_t(line.flags | line_flags);
  arena.finalize();
  line.create(&arena);
  puller.start(nullptr);
  for (int r = 0; r < height; r++) {
    puller.pull(line, nullptr);
    for (int x = 0; x < width; x++) {
      int pr = v.vflip ? height - 1 - r : r, px = v.hflip ? width - 1 - x : x;
      if (v.transpose) std::swap(pr, px);
      std::memcpy(out.samples.data() + (size_t(pr) * size_t(out.width) + size_t(px)) *
                                           size_t(out.bytes),
                  line.buf + size_t(x) * size_t(out.bytes), size_t(out.bytes));
    }
  }
}

// Runs `f` on every tile-component of interest of every tile of `j2k`
// opened in view `v` (with its tile's index in the plain view).
template <typename F>
std::string for_each_tile_component(const std::vector<uint8_t>& j2k, const line_pull_view& v,
                                    F&& f) {
  using namespace rvu_core;
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  const std::string error = engine_error_of([&] {
    cs.create(&src);
    rv_core_local::rv_stream_state& st = *cs.get_state();
    st.transpose = v.transpose;
    st.vflip = v.vflip;
    st.hflip = v.hflip;
    cs.apply_input_restrictions(0, 0, v.discard, 0, v.region);
    rvu_dims tiles;
    cs.get_tile_range(tiles);
    for (int t = 0; t < int(tiles.area()); t++) {
      const rvu_coords idx(tiles.pos.y + t / tiles.size.x, tiles.pos.x + t % tiles.size.x);
      rvu_tile tile = cs.open_tile(idx);
      if (!tile.exists()) continue;
      rv_core_local::rv_tile* rt = tile.get_state();
      for (size_t c = 0; c < rt->comps.size(); c++) {
        if (!rt->comps[c].of_interest) continue;
        rvu_tile_component tc = tile.access_component(int(c));
        if (tc.exists()) f(rt->idx, int(c), tc, rt->comps[c]);
      }
      tile.close();
    }
  });
  cs.destroy();
  return error == "<none>" ? std::string() : error;
}

// The top resolution of every tile-component with wavelet levels left,
// pulled through the line synthesis.
inline pulled_samples pull_line_synthesis(const std::vector<uint8_t>& j2k, bool shorts,
                                          const line_pull_view& v = line_pull_view()) {
  using namespace rvu_core;
  pulled_samples out;
  out.error = for_each_tile_component(j2k, v, [&](int t, int c, rvu_tile_component& tc, rv_core_local::rv_tile_component&) {
    rvu_resolution_level res = tc.top_resolution();
    if (res.index() == 0) return;  // no levels: no synthesis
    rvu_dims d;
    res.get_dims(d);
    pulled_samples::comp pc;
    pc.tile = t;
    pc.c = c;
    pc.y0 = d.pos.y;
    pc.x0 = d.pos.x;
    pull_rows_into(pc, d.size.x, d.size.y, tc.is_reversible(), shorts, v,
                   [&](rvu_sample_arena* arena) -> rvu_pull_handle {
                     return rvu_dwt_synthesis(res, arena, shorts, 1.0f);
                   });
    out.syntheses++;
    out.add(std::move(pc));
  });
  return out;
}

// The samples of an open tile-component at its top resolution: pulled
// through the line synthesis, or through the subband decoder when no
// levels are left.
inline pulled_samples::comp pull_tile_component(rv_core_local::rv_tile_component& rtc,
                                                bool shorts) {
  using namespace rvu_core;
  rvu_tile_component tc(&rtc);
  rvu_resolution_level res = tc.top_resolution();
  rvu_dims d;
  res.get_dims(d);
  pulled_samples::comp pc;
  pc.c = rtc.c;
  pc.y0 = d.pos.y;
  pc.x0 = d.pos.x;
  pull_rows_into(pc, d.size.x, d.size.y, tc.is_reversible(), shorts, line_pull_view(),
                 [&](rvu_sample_arena* arena) -> rvu_pull_handle {
                   if (res.index() == 0) return rvu_decoder(res.subband(0), arena, shorts);
                   return rvu_dwt_synthesis(res, arena, shorts, 1.0f);
                 });
  return pc;
}

}  // namespace rv_test
