// Decomposition structures other than the plain split of every level into
// four bands: levels split only horizontally or only vertically (DFS
// segments), detail bands split again (ADS segments), and levels not split
// at all.
//
// Oracles:
//  - opj_compress streams given DFS/ADS segments that describe the plain
//    structure decode as the streams without them; a stream given one more
//    level that is not split (and its empty packet) decodes as the stream
//    without that level.
//  - Streams built here from code-blocks of one bit-plane (coded by the MQ
//    encoder and cleanup pass below): band sizes equal the band-size rule
//    applied along each band's chain of splits, and the samples equal a
//    direct inverse 5/3 transform of the coefficients, node by node
//    (horizontal then vertical), on the full-resolution grid.
//  - The handles' quantisation data equal the fields of opj_compress's QCD
//    (and RGN) segments; their kernels' lifting coefficients and scale
//    factors are those of the standard kernels, and each node's BIBO gain is
//    that of the cascade of the standard analysis filters reaching it.
//  - Split trees of irreversible data decode on 16-bit fixed-point lines
//    within the fixed-point bounds of the plain levels of the float
//    decoding, and bit for bit as the plain levels where the tree is plain
//    but for a level without splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/params/rvu_kernels.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/params/rvu_params.h"
#include "core/jpeg2000/codestream/rvu_tile_structure.h"
#include "core/jpeg2000/params/siz_params.h"
#include "engine_test_support.h"
#include "line_pull_check.h"
#include "pulled_digests.h"
#include "precinct_tally.h"
#include "zr_mq_test_encoder.h"
#include "zr_test_data.h"
#include "tests/core/jpeg2000/tile_reading.h"

using namespace rvu_core;
using namespace rv_core_local;
using bytes = std::vector<uint8_t>;

namespace {

using rv_test::put16;
using rv_test::put32;
using rv_test::run_status;

// ---------------------------------------------------------------------------
// MQ encoder (software convention of T.800 Annex C) and its state table.

const std::vector<zr_test::MqTableRow> kQe = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0}};

using mq_context = zr_test::MqContext;

// The encoder over that table; a final 0xFF of the terminated codeword is left out.
class mq_encoder {
 public:
  void encode(int d, mq_context& cx) { m_Coder.Encode(d, cx); }
  bytes finish() {
    bytes b = m_Coder.Flush();
    if (!b.empty() && b.back() == 0xFF) b.pop_back();
    return b;
  }

 private:
  zr_test::MqTestEncoder m_Coder{kQe};
};

// ---------------------------------------------------------------------------
// The first cleanup pass of a code-block whose samples are -1, 0 or 1 (one
// bit-plane): T.800 D.3.4 with the contexts of Tables D.1 and D.3.

int zero_coding_context(int orientation, int h, int v, int d) {
  if (orientation == 1) std::swap(h, v);  // HL: vertical neighbours first
  if (orientation == 3) {
    const int hv = h + v;
    if (d >= 3) return 8;
    if (d == 2) return hv >= 1 ? 7 : 6;
    if (d == 1) return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
    return hv >= 2 ? 2 : hv;
  }
  if (h == 2) return 8;
  if (h == 1) return v >= 1 ? 7 : (d >= 1 ? 6 : 5);
  if (v == 2) return 4;
  if (v == 1) return 3;
  return d >= 2 ? 2 : d;
}

bytes encode_block(const std::vector<int>& s, int rows, int cols, int orientation) {
  mq_context zc[9], sc[5], rl, uni;
  zc[0].state = 4;
  rl.state = 3;
  uni.state = 46;
  std::vector<int> sig(size_t(rows) * size_t(cols), 0);  // 0, or +1 / -1 once coded
  auto at = [&](int y, int x) {
    return (y < 0 || x < 0 || y >= rows || x >= cols) ? 0 : sig[size_t(y) * size_t(cols) + size_t(x)];
  };
  auto context = [&](int y, int x) {
    const int h = (at(y, x - 1) != 0) + (at(y, x + 1) != 0);
    const int v = (at(y - 1, x) != 0) + (at(y + 1, x) != 0);
    const int d = (at(y - 1, x - 1) != 0) + (at(y - 1, x + 1) != 0) + (at(y + 1, x - 1) != 0) +
                  (at(y + 1, x + 1) != 0);
    return zero_coding_context(orientation, h, v, d);
  };
  mq_encoder mq;
  auto code_sign = [&](int y, int x) {
    const int negative = s[size_t(y) * size_t(cols) + size_t(x)] < 0;
    auto clip = [](int v) { return v > 1 ? 1 : (v < -1 ? -1 : v); };
    const int h = clip(at(y, x - 1) + at(y, x + 1));
    const int v = clip(at(y - 1, x) + at(y + 1, x));
    int ctx, flip;
    if (h == 0) {
      ctx = v == 0 ? 9 : 10;
      flip = v < 0;
    } else {
      ctx = v == 0 ? 12 : (v == h ? 13 : 11);
      flip = h < 0;
    }
    mq.encode(negative ^ flip, sc[ctx - 9]);
    sig[size_t(y) * size_t(cols) + size_t(x)] = negative ? -1 : 1;
  };
  auto code_sample = [&](int y, int x) {
    const int bit = s[size_t(y) * size_t(cols) + size_t(x)] != 0;
    mq.encode(bit, zc[context(y, x)]);
    if (bit) code_sign(y, x);
  };
  for (int y0 = 0; y0 < rows; y0 += 4)
    for (int x = 0; x < cols; x++) {
      int y = y0;
      if (y0 + 4 <= rows) {
        bool run = true;
        for (int k = 0; k < 4; k++) run = run && context(y0 + k, x) == 0;
        if (run) {
          int first = -1;
          for (int k = 0; k < 4 && first < 0; k++)
            if (s[size_t(y0 + k) * size_t(cols) + size_t(x)] != 0) first = k;
          if (first < 0) {
            mq.encode(0, rl);
            continue;
          }
          mq.encode(1, rl);
          mq.encode(first >> 1, uni);
          mq.encode(first & 1, uni);
          code_sign(y0 + first, x);
          y = y0 + first + 1;
        }
      }
      for (; y < y0 + 4 && y < rows; y++) code_sample(y, x);
    }
  return mq.finish();
}

// Packet-header bits with the stuffing rule (7 bits after 0xFF).
class header_bits {
 public:
  void put(int bit) {
    if (free == 0) {
      out.push_back(cur);
      free = cur == 0xFF ? 7 : 8;
      cur = 0;
    }
    cur = uint8_t((cur << 1) | (bit & 1));
    free--;
  }
  void put(int value, int n) {
    while (n-- > 0) put((value >> n) & 1);
  }
  bytes finish() {
    if (free < (out.empty() || out.back() != 0xFF ? 8 : 7)) {
      out.push_back(uint8_t(cur << free));
      if (out.back() == 0xFF) out.push_back(0);
    }
    return out;
  }

 private:
  bytes out;
  uint8_t cur = 0;
  int free = 8;
};

// ---------------------------------------------------------------------------
// The test's model of a decomposition: bands of each level with their
// chains of splits, the band-size rule, and the inverse 5/3 transform.

struct range {
  int a = 0, e = 0;  // [a, e)
  int size() const { return e > a ? e - a : 0; }
};
int floor2(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
int ceil2(int v) { return -floor2(-v); }
range split(range r, int high) {
  return high ? range{floor2(r.a), floor2(r.e)} : range{ceil2(r.a), ceil2(r.e)};
}
range along(range r, const std::vector<int>& branches) {
  for (int b : branches) r = split(r, b);
  return r;
}

struct band_model {
  int r = 0;                 // resolution
  std::vector<int> bx, by;   // branches of its splits, primary first
  range x, y;                // its size
  int orientation = 0;
  std::vector<int> coeffs;   // -1, 0, 1
};

// A split node of a level: the branches that lead to it and its splits.
struct node_model {
  std::vector<int> px, py;
  bool sx = false, sy = false;
};

struct level_model {
  range x, y;  // the resolution's size
  std::vector<band_model> bands;
  std::vector<node_model> nodes;  // deepest first, the level's own last
};

// Bands and split nodes of a decomposition word over a resolution.
void model_level(int word, int r, level_model& lv) {
  const int hs = word & 1, vs = (word >> 1) & 1;
  int field = 0;
  std::vector<node_model> primary_nodes, sub_nodes;
  auto add_band = [&](std::vector<int> bx, std::vector<int> by, int orientation) {
    band_model b;
    b.r = r;
    b.bx = bx;
    b.by = by;
    b.x = along(lv.x, bx);
    b.y = along(lv.y, by);
    b.orientation = orientation;
    lv.bands.push_back(b);
  };
  for (int j = 0; j <= vs; j++)
    for (int k = 0; k <= hs; k++) {
      if (j == 0 && k == 0) continue;
      const int f = (word >> (2 + 10 * field++)) & 0x3FF;
      std::vector<int> bx, by;
      if (hs) bx.push_back(k);
      if (vs) by.push_back(j);
      const int orientation = k | (j << 1);
      const int c0 = f & 3;
      if (c0 == 0) {
        add_band(bx, by, orientation);
        continue;
      }
      primary_nodes.push_back({bx, by, (c0 & 1) != 0, (c0 & 2) != 0});
      int pos = 1;
      for (int m = 0; m <= (c0 >> 1); m++)
        for (int d = 0; d <= (c0 & 1); d++) {
          const int sub = (f >> (2 * pos++)) & 3;
          std::vector<int> bx2 = bx, by2 = by;
          if (c0 & 1) bx2.push_back(d);
          if (c0 & 2) by2.push_back(m);
          if (sub == 0) {
            add_band(bx2, by2, orientation);
            continue;
          }
          sub_nodes.push_back({bx2, by2, (sub & 1) != 0, (sub & 2) != 0});
          for (int mm = 0; mm <= (sub >> 1); mm++)
            for (int e = 0; e <= (sub & 1); e++) {
              std::vector<int> bx3 = bx2, by3 = by2;
              if (sub & 1) bx3.push_back(e);
              if (sub & 2) by3.push_back(mm);
              add_band(bx3, by3, orientation);
            }
        }
    }
  lv.nodes = sub_nodes;
  lv.nodes.insert(lv.nodes.end(), primary_nodes.begin(), primary_nodes.end());
  lv.nodes.push_back({{}, {}, hs != 0, vs != 0});
}

// Inverse 5/3 (T.800 F.3.8 with whole-sample symmetric extension) of the
// samples at positions i0 .. i0 + n - 1, in place.
void inverse_53(std::vector<int>& y, int i0) {
  const int n = int(y.size());
  if (n == 1) {
    if (i0 & 1) y[0] = floor2(y[0]);
    return;
  }
  const int pad = 4;
  std::vector<int> e(size_t(n + 2 * pad));
  for (int k = -pad; k < n + pad; k++) {
    int j = k;
    while (j < 0 || j >= n) j = j < 0 ? -j : 2 * (n - 1) - j;
    e[size_t(k + pad)] = y[size_t(j)];
  }
  auto at = [&](int i) -> int& { return e[size_t(i - i0 + pad)]; };
  for (int i = i0 - pad + 1; i < i0 + n + pad - 1; i++)
    if (!(i & 1)) at(i) -= (at(i - 1) + at(i + 1) + 2) >> 2;
  for (int i = i0 - pad + 2; i < i0 + n + pad - 2; i++)
    if (i & 1) at(i) += (at(i - 1) + at(i + 1)) >> 1;
  for (int k = 0; k < n; k++) y[size_t(k)] = at(i0 + k);
}

struct structure {
  int levels = 0;
  std::vector<int> words;  // highest level first
};

struct model {
  range x, y;  // the tile-component
  std::vector<level_model> res;  // 0 the lowest; res[0] holds the LL band
};

model make_model(range x, range y, const structure& st) {
  model m;
  m.x = x;
  m.y = y;
  m.res.resize(size_t(st.levels) + 1);
  for (int r = st.levels; r >= 0; r--) {
    level_model& lv = m.res[size_t(r)];
    lv.x = x;
    lv.y = y;
    if (r == 0) {
      band_model ll;
      ll.x = x;
      ll.y = y;
      lv.bands.push_back(ll);
      break;
    }
    const int word = st.words[size_t(st.levels - r)];
    model_level(word, r, lv);
    if (word & 1) x = split(x, 0);
    if (word & 2) y = split(y, 0);
  }
  return m;
}

// The full-resolution samples of a model's coefficients.
std::vector<int> reference(const model& m, const structure& st) {
  const int W = m.x.size(), H = m.y.size();
  std::vector<int> img(size_t(W) * size_t(H), 0);
  const int L = st.levels;
  // Stride of resolution r's grid on the full-resolution grid.
  std::vector<int> stride_x(size_t(L) + 1, 1), stride_y(size_t(L) + 1, 1);
  for (int r = L - 1; r >= 0; r--) {
    const int w = st.words[size_t(L - r - 1)];
    stride_x[size_t(r)] = stride_x[size_t(r) + 1] * ((w & 1) ? 2 : 1);
    stride_y[size_t(r)] = stride_y[size_t(r) + 1] * ((w & 2) ? 2 : 1);
  }
  auto fold = [](int u, const std::vector<int>& branches) {
    for (size_t i = branches.size(); i-- > 0;) u = 2 * u + branches[i];
    return u;
  };
  auto pixel = [&](int X, int Y) -> int& {
    return img[size_t(Y - m.y.a) * size_t(W) + size_t(X - m.x.a)];
  };
  for (int r = 0; r <= L; r++)
    for (const band_model& b : m.res[size_t(r)].bands)
      for (int v = 0; v < b.y.size(); v++)
        for (int u = 0; u < b.x.size(); u++)
          pixel(fold(b.x.a + u, b.bx) * stride_x[size_t(r)],
                fold(b.y.a + v, b.by) * stride_y[size_t(r)]) =
              b.coeffs[size_t(v) * size_t(b.x.size()) + size_t(u)];
  for (int r = 1; r <= L; r++) {
    const level_model& lv = m.res[size_t(r)];
    for (const node_model& n : lv.nodes) {
      const range nx = along(lv.x, n.px), ny = along(lv.y, n.py);
      auto X = [&](int u) { return fold(u, n.px) * stride_x[size_t(r)]; };
      auto Y = [&](int v) { return fold(v, n.py) * stride_y[size_t(r)]; };
      std::vector<int> line;
      if (n.sx && nx.size() > 0)
        for (int v = ny.a; v < ny.e; v++) {
          line.clear();
          for (int u = nx.a; u < nx.e; u++) line.push_back(pixel(X(u), Y(v)));
          inverse_53(line, nx.a);
          for (int u = nx.a; u < nx.e; u++) pixel(X(u), Y(v)) = line[size_t(u - nx.a)];
        }
      if (n.sy && ny.size() > 0)
        for (int u = nx.a; u < nx.e; u++) {
          line.clear();
          for (int v = ny.a; v < ny.e; v++) line.push_back(pixel(X(u), Y(v)));
          inverse_53(line, ny.a);
          for (int v = ny.a; v < ny.e; v++) pixel(X(u), Y(v)) = line[size_t(v - ny.a)];
        }
    }
  }
  return img;
}

// ---------------------------------------------------------------------------
// Code-streams built here: one 12-bit signed component, one tile, 5/3,
// one layer, LRCP; 64 x 64 code-blocks (every band here is one block) and
// no precinct partition unless the case's layout asks for smaller ones.

constexpr int kGuard = 2, kRange = 9;  // K = 10; blocks code bit-plane 0 only

bytes segment(int code, const bytes& body) {
  bytes s;
  put16(s, code);
  put16(s, int(body.size()) + 2);
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

// 2-bit split codes as the segments carry them.
int split_code(char c) { return c == 'B' ? 1 : c == 'H' ? 2 : c == 'V' ? 3 : 0; }

bytes packed_codes(const std::string& codes) {
  bytes b((codes.size() + 3) / 4, 0);
  for (size_t i = 0; i < codes.size(); i++)
    b[i / 4] = uint8_t(b[i / 4] | split_code(codes[i]) << (6 - 2 * (i % 4)));
  return b;
}

bytes dfs_segment(int instance, const std::string& codes) {
  bytes body;
  put16(body, instance);
  body.push_back(uint8_t(codes.size()));
  const bytes p = packed_codes(codes);
  body.insert(body.end(), p.begin(), p.end());
  return segment(0xFF72, body);
}

bytes ads_segment(int instance, const std::vector<int>& depths, const std::string& codes) {
  bytes body;
  body.push_back(uint8_t(instance));
  body.push_back(uint8_t(depths.size()));
  bytes d((depths.size() + 3) / 4, 0);
  for (size_t i = 0; i < depths.size(); i++)
    d[i / 4] = uint8_t(d[i / 4] | depths[i] << (6 - 2 * (i % 4)));
  body.insert(body.end(), d.begin(), d.end());
  body.push_back(uint8_t(codes.size()));
  const bytes p = packed_codes(codes);
  body.insert(body.end(), p.begin(), p.end());
  return segment(0xFF73, body);
}

// The coding style's code-block exponent bytes (log2 of the size less 2),
// style byte, transform and, with a precinct exponent, one precinct byte per
// resolution.
bytes coding_style_tail(int levels, bool irreversible, int block_code, int precinct_exp) {
  bytes b = {uint8_t(block_code), uint8_t(block_code), 0, uint8_t(irreversible ? 0 : 1)};
  if (precinct_exp > 0)
    for (int r = 0; r <= levels; r++) b.push_back(uint8_t(precinct_exp * 0x11));
  return b;
}

// COC of component 0 whose levels byte names a DFS or ADS instance.
bytes coc_naming(int instance, bool irreversible = false, int levels = 0, int block_code = 4,
                 int precinct_exp = 0) {
  bytes body = {0, uint8_t(precinct_exp > 0 ? 1 : 0), uint8_t(0x80 | instance)};
  const bytes tail = coding_style_tail(levels, irreversible, block_code, precinct_exp);
  body.insert(body.end(), tail.begin(), tail.end());
  return segment(0xFF53, body);
}

// Tag tree over a grid of leaves (T.800 B.10.2): values per leaf, each node
// the least value below it; `encode` writes what a leaf's value adds below
// `threshold` to what earlier leaves wrote.
class tag_tree {
 public:
  tag_tree(int rows, int cols, const std::vector<int>& leaf_values) {
    int first = 0;
    for (;;) {
      levels.push_back({first, rows, cols});
      first += rows * cols;
      if (rows <= 1 && cols <= 1) break;
      rows = (rows + 1) / 2;
      cols = (cols + 1) / 2;
    }
    nodes.assign(size_t(first), node{});
    for (size_t i = 0; i < leaf_values.size(); i++) nodes[i].value = leaf_values[i];
    for (size_t l = 0; l + 1 < levels.size(); l++)
      for (int y = 0; y < levels[l].rows; y++)
        for (int x = 0; x < levels[l].cols; x++) {
          const int up = at(l + 1, y / 2, x / 2);
          nodes[size_t(at(l, y, x))].parent = up;
          node& p = nodes[size_t(up)];
          p.value = std::min(p.value, nodes[size_t(at(l, y, x))].value);
        }
  }
  void encode(header_bits& h, int leaf, int threshold) {
    std::vector<int> path;
    for (int n = leaf; n >= 0; n = nodes[size_t(n)].parent) path.push_back(n);
    int low = 0;
    for (size_t k = path.size(); k-- > 0;) {
      node& n = nodes[size_t(path[k])];
      if (low > n.low)
        n.low = low;
      else
        low = n.low;
      while (low < threshold) {
        if (low >= n.value) {
          if (!n.known) h.put(1);
          n.known = true;
          break;
        }
        h.put(0);
        low++;
      }
      n.low = low;
    }
  }

 private:
  struct node {
    int value = 1 << 30, low = 0, parent = -1;
    bool known = false;
  };
  struct level {
    int first, rows, cols;
  };
  int at(size_t l, int y, int x) const { return levels[l].first + y * levels[l].cols + x; }
  std::vector<level> levels;
  std::vector<node> nodes;
};

struct stream_layout {
  range x, y;
  int levels = 0;
  std::string dfs;           // primary splits, highest level first ("" none)
  std::vector<int> ads_depths;
  std::string ads_codes;     // with ads_depths: an ADS segment in the tile header
  int qcd_entries = -1;      // -1: as many as the model has bands
  // 9/7 kernel, every band's step 1.5 x 2^-6 of the nominal range (5
  // guard bits, so K stays kGuard + kRange - 1).
  bool irreversible = false;
  int block_code = 4;     // code-blocks of 2^(block_code + 2) samples square
  int precinct_exp = 0;   // > 0: precincts of 2^precinct_exp square at every resolution
};

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int ceil_div(int a, int b) { return -floor_div(-a, b); }

bytes build_stream(const stream_layout& sp, const model& m) {
  bytes s = {0xFF, 0x4F};
  bytes siz;
  put16(siz, 0);
  put32(siz, uint32_t(sp.x.e));
  put32(siz, uint32_t(sp.y.e));
  put32(siz, uint32_t(sp.x.a));
  put32(siz, uint32_t(sp.y.a));
  put32(siz, uint32_t(sp.x.e));
  put32(siz, uint32_t(sp.y.e));
  put32(siz, 0);
  put32(siz, 0);
  put16(siz, 1);
  siz.insert(siz.end(), {0x8B, 1, 1});
  bytes head = segment(0xFF51, siz);
  bytes cod_body = {uint8_t(sp.precinct_exp > 0 ? 1 : 0), 0, 0, 1, 0, uint8_t(sp.levels)};
  const bytes tail =
      coding_style_tail(sp.levels, sp.irreversible, sp.block_code, sp.precinct_exp);
  cod_body.insert(cod_body.end(), tail.begin(), tail.end());
  const bytes cod = segment(0xFF52, cod_body);
  head.insert(head.end(), cod.begin(), cod.end());
  const bytes named = coc_naming(1, sp.irreversible, sp.levels, sp.block_code, sp.precinct_exp);
  if (!sp.dfs.empty()) {
    const bytes& coc = named;
    const bytes dfs = dfs_segment(1, sp.dfs);
    head.insert(head.end(), coc.begin(), coc.end());
    head.insert(head.end(), dfs.begin(), dfs.end());
  }
  int nbands = 0;
  for (const level_model& lv : m.res) nbands += int(lv.bands.size());
  bytes qcd = {uint8_t(sp.irreversible ? (5 << 5) | 2 : kGuard << 5)};
  for (int b = 0; b < (sp.qcd_entries < 0 ? nbands : sp.qcd_entries); b++) {
    if (sp.irreversible)
      put16(qcd, ((kGuard + kRange - 5) << 11) | 0x400);
    else
      qcd.push_back(uint8_t(kRange << 3));
  }
  const bytes q = segment(0xFF5C, qcd);
  head.insert(head.end(), q.begin(), q.end());
  s.insert(s.end(), head.begin(), head.end());
  bytes theader;
  if (!sp.ads_depths.empty()) {
    const bytes ads = ads_segment(1, sp.ads_depths, sp.ads_codes);
    const bytes& coc = named;
    theader.insert(theader.end(), ads.begin(), ads.end());
    theader.insert(theader.end(), coc.begin(), coc.end());
  }
  // One packet per precinct of each resolution (one precinct when no
  // partition is given), in raster order; in each band the blocks of the
  // precinct's part of it, with their tag trees.
  const int block_exp = sp.block_code + 2;
  const int pexp = sp.precinct_exp > 0 ? sp.precinct_exp : 15;
  bytes packets;
  for (const level_model& lv : m.res) {
    const int py0 = floor_div(lv.y.a, 1 << pexp), py1 = ceil_div(lv.y.e, 1 << pexp);
    const int px0 = floor_div(lv.x.a, 1 << pexp), px1 = ceil_div(lv.x.e, 1 << pexp);
    for (int py = py0; py < std::max(py1, py0 + 1) && lv.y.size() > 0; py++)
      for (int px = px0; px < std::max(px1, px0 + 1) && lv.x.size() > 0; px++) {
        struct cell_blocks {
          const band_model* band;
          int ey, ex;            // block partition exponents
          range by, bx;          // block indices
        };
        std::vector<cell_blocks> cells;
        bool any_block = false;
        for (const band_model& b : lv.bands) {
          const int cy = pexp - int(b.by.size()), cx = pexp - int(b.bx.size());
          const range ry{std::max(b.y.a, py << cy), std::min(b.y.e, (py + 1) << cy)};
          const range rx{std::max(b.x.a, px << cx), std::min(b.x.e, (px + 1) << cx)};
          cell_blocks c{&b, std::min(block_exp, cy), std::min(block_exp, cx), {}, {}};
          if (ry.size() > 0 && rx.size() > 0) {
            c.by = range{floor_div(ry.a, 1 << c.ey), ceil_div(ry.e, 1 << c.ey)};
            c.bx = range{floor_div(rx.a, 1 << c.ex), ceil_div(rx.e, 1 << c.ex)};
            any_block = true;
          }
          cells.push_back(c);
        }
        header_bits h;
        bytes body;
        h.put(any_block ? 1 : 0);
        for (const cell_blocks& c : cells) {
          const int rows = c.by.size(), cols = c.bx.size();
          if (rows == 0 || cols == 0) continue;
          const band_model& b = *c.band;
          // Each block's samples, and whether any is not 0.
          std::vector<std::vector<int>> samples(size_t(rows) * size_t(cols));
          std::vector<range> ys(samples.size()), xs(samples.size());
          std::vector<int> inclusion(samples.size()), planes(samples.size(), kGuard + kRange - 2);
          for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++) {
              const size_t k = size_t(i) * size_t(cols) + size_t(j);
              const int by = c.by.a + i, bx = c.bx.a + j;
              ys[k] = range{std::max(b.y.a, by << c.ey), std::min(b.y.e, (by + 1) << c.ey)};
              xs[k] = range{std::max(b.x.a, bx << c.ex), std::min(b.x.e, (bx + 1) << c.ex)};
              bool nonzero = false;
              for (int y = ys[k].a; y < ys[k].e; y++)
                for (int x = xs[k].a; x < xs[k].e; x++) {
                  const int v = b.coeffs[size_t(y - b.y.a) * size_t(b.x.size()) +
                                         size_t(x - b.x.a)];
                  samples[k].push_back(v);
                  nonzero = nonzero || v != 0;
                }
              inclusion[k] = nonzero ? 0 : 1;
            }
          tag_tree incl(rows, cols, inclusion), zero(rows, cols, planes);
          for (size_t k = 0; k < samples.size(); k++) {
            incl.encode(h, int(k), 1);
            if (inclusion[k] != 0) continue;
            zero.encode(h, int(k), 1 << 20);  // K - 1 missing planes
            h.put(0);  // one pass
            const bytes code = encode_block(samples[k], ys[k].size(), xs[k].size(), b.orientation);
            int bits = 1;
            while ((int(code.size()) >> bits) != 0) bits++;
            const int extra = bits > 3 ? bits - 3 : 0;
            for (int e = 0; e < extra; e++) h.put(1);
            h.put(0);
            h.put(int(code.size()), 3 + extra);
            body.insert(body.end(), code.begin(), code.end());
          }
        }
        const bytes hb = h.finish();
        packets.insert(packets.end(), hb.begin(), hb.end());
        packets.insert(packets.end(), body.begin(), body.end());
      }
  }
  bytes sot;
  put16(sot, 0);
  put32(sot, uint32_t(12 + theader.size() + 2 + packets.size()));
  sot.push_back(0);
  sot.push_back(1);
  const bytes sots = segment(0xFF90, sot);
  s.insert(s.end(), sots.begin(), sots.end());
  s.insert(s.end(), theader.begin(), theader.end());
  s.insert(s.end(), {0xFF, 0x93});
  s.insert(s.end(), packets.begin(), packets.end());
  s.insert(s.end(), {0xFF, 0xD9});
  return s;
}

struct decoded {
  int status = -1;
  std::string error;
  std::vector<int> samples;
  int width = 0, height = 0;
};

decoded decode(const bytes& j2k, int flags = 0, int discard = 0) {
  decoded d;
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rv_decode_options opt;
  opt.flags = flags;
  opt.discard_levels = discard;
  std::vector<rv_decoded_component> out;
  rv_test::scoped_collectors quiet;
  d.status = rv_decode_all(&src, opt, out, nullptr);
  d.error = rv_test::scoped_collectors::errors().text;
  if (d.status == 0 && !out.empty()) {
    d.samples.assign(out[0].samples.begin(), out[0].samples.end());
    d.width = out[0].width;
    d.height = out[0].height;
  }
  return d;
}

// The decomposition words and band sizes the engine builds for the stream's
// tile-component 0.
struct engine_view {
  std::vector<int> words;
  std::vector<std::vector<std::pair<range, range>>> bands;  // per resolution: (x, y)
  bool flippable = true;  // under a horizontal flip
  std::string error = "<none>";
};

engine_view view_of(const bytes& j2k, int levels) {
  engine_view v;
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  v.error = rv_test::engine_error_of([&] {
    cs.create(&src);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
    rv_tile* t = tile.get_state();
    rv_test::read_whole_tile(t);
    rvu_params* cod = cs.get_state()->siz->find_cluster("COD")->locate(0, 0, 0);
    for (int l = 0; l < levels; l++) {
      int w = 3;
      cod->get_int("Cdecomp", l, 0, w);
      v.words.push_back(w);
    }
    for (const rv_resolution& res : t->comps[0].res) {
      v.bands.emplace_back();
      for (const rv_subband& b : res.bands)
        v.bands.back().push_back(
            {range{b.dims.pos.x, b.dims.pos.x + b.dims.size.x},
             range{b.dims.pos.y, b.dims.pos.y + b.dims.size.y}});
    }
    tile.close();
    rv_stream_state& st = *cs.get_state();
    st.hflip = true;
    v.flippable = cs.can_flip();
    st.hflip = false;
  });
  cs.destroy();
  return v;
}

void fill_coefficients(model& m, unsigned seed) {
  for (level_model& lv : m.res)
    for (band_model& b : lv.bands) {
      b.coeffs.assign(size_t(b.x.size()) * size_t(b.y.size()), 0);
      for (int& c : b.coeffs) {
        seed = seed * 1103515245u + 12345u;
        const int k = int((seed >> 16) % 7);
        c = k == 0 ? 1 : (k == 1 ? -1 : 0);
      }
    }
}

// ---------------------------------------------------------------------------
// opj_compress streams with segments spliced in.

const int kW = 37, kH = 29;

struct opj_streams {
  std::vector<int> pixels;
  bytes lossless3, lossy3;  // three levels (opj_compress -n 4)
  bytes lossless2, lossy2;  // two levels
  bytes roi2;               // two levels, region-of-interest shift 5
  // Three levels in tiles of 16 x 16 (3 x 2 tiles, the last column 5 wide,
  // the last row 13 high).
  bytes lossless_tiled, lossy_tiled;
  bool ok = false;
};

const opj_streams& opj() {
  static opj_streams* s = nullptr;
  if (s != nullptr) return *s;
  s = new opj_streams;
  char t[] = "/tmp/decomposition_XXXXXX";
  if (mkdtemp(t) == nullptr) return *s;
  const std::string dir = t, pgm = dir + "/in.pgm";
  FILE* f = std::fopen(pgm.c_str(), "wb");
  std::fprintf(f, "P5\n%d %d\n255\n", kW, kH);
  unsigned seed = 5;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      seed = seed * 1103515245u + 12345u;
      int v = (x * 7 + y * 4) % 256 + int((seed >> 16) % 31) - 15;
      v = v < 0 ? 0 : (v > 255 ? 255 : v);
      s->pixels.push_back(v);
      std::fputc(v, f);
    }
  std::fclose(f);
  auto make = [&](const std::string& args, bytes& out) {
    const std::string j2k = dir + "/o.j2k";
    if (run_status("opj_compress -i '" + pgm + "' -o '" + j2k + "' " + args +
                   " >/dev/null 2>&1") != 0)
      return false;
    out = zr_test::ReadFileBytes(j2k);
    return !out.empty();
  };
  s->ok = make("-n 4", s->lossless3) && make("-n 4 -I -r 10", s->lossy3) &&
          make("-n 3", s->lossless2) && make("-n 3 -I -r 10", s->lossy2) &&
          make("-n 3 -ROI c=0,U=5", s->roi2) && make("-n 4 -t 16,16", s->lossless_tiled) &&
          make("-n 4 -I -r 10 -t 16,16", s->lossy_tiled);
  run_status("rm -rf '" + dir + "'");
  return *s;
}

int word_at(const bytes& b, size_t p) { return (b[p] << 8) | b[p + 1]; }

// Inserts `main_extra` after the main header's COD (whose levels byte
// becomes `levels` when not negative), `tile_extra` after the first SOT,
// and `data_extra` at the end of the first tile-part; Psot follows.
bytes splice(const bytes& s, const bytes& main_extra, const bytes& tile_extra,
             const bytes& data_extra, int levels = -1) {
  bytes out(s.begin(), s.begin() + 2);
  size_t p = 2;
  while (p + 4 <= s.size() && word_at(s, p) != 0xFF90) {
    const size_t len = size_t(word_at(s, p + 2));
    bytes seg(s.begin() + long(p), s.begin() + long(p + 2 + len));
    if (word_at(s, p) == 0xFF52 && levels >= 0) seg[9] = uint8_t(levels);
    out.insert(out.end(), seg.begin(), seg.end());
    if (word_at(s, p) == 0xFF52) out.insert(out.end(), main_extra.begin(), main_extra.end());
    p += 2 + len;
  }
  const size_t sot = p;
  uint32_t psot = (uint32_t(s[sot + 6]) << 24) | (uint32_t(s[sot + 7]) << 16) |
                  (uint32_t(s[sot + 8]) << 8) | s[sot + 9];
  const size_t end = psot != 0 ? sot + psot : s.size() - 2;
  psot = uint32_t(end - sot + tile_extra.size() + data_extra.size());
  bytes sotb(s.begin() + long(sot), s.begin() + long(sot + 12));
  for (int k = 0; k < 4; k++) sotb[size_t(6 + k)] = uint8_t(psot >> (24 - 8 * k));
  out.insert(out.end(), sotb.begin(), sotb.end());
  out.insert(out.end(), tile_extra.begin(), tile_extra.end());
  out.insert(out.end(), s.begin() + long(sot + 12), s.begin() + long(end));
  out.insert(out.end(), data_extra.begin(), data_extra.end());
  out.insert(out.end(), s.begin() + long(end), s.end());
  return out;
}

// A COC of component 0 with the main COD's coding style, its levels byte
// naming a DFS or ADS instance.
bytes coc_like_cod(const bytes& s, int instance) {
  size_t p = 2;
  while (p + 4 <= s.size() && word_at(s, p) != 0xFF52) p += 2 + size_t(word_at(s, p + 2));
  const size_t len = size_t(word_at(s, p + 2));
  bytes body = {0, uint8_t(s[p + 4] & 1), uint8_t(0x80 | instance)};
  body.insert(body.end(), s.begin() + long(p + 10), s.begin() + long(p + 2 + len));
  return segment(0xFF53, body);
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Decomposition, PlainStructureGivenBySegmentsDecodesAsWithout) {
  const opj_streams& o = opj();
  ASSERT_TRUE(o.ok) << "opj_compress failed";
  for (const bytes* plain : {&o.lossless3, &o.lossy3}) {
    // DFS: both splits at all three levels; ADS: a second split of no
    // detail band.
    const bytes j2k =
        splice(*plain, cat({coc_like_cod(*plain, 1), dfs_segment(1, "BBB")}),
               cat({ads_segment(1, {2}, "X"), coc_like_cod(*plain, 1)}), {});
    const engine_view v = view_of(j2k, 3);
    ASSERT_EQ(v.error, "<none>");
    EXPECT_EQ(v.words, std::vector<int>({3, 3, 3}));
    for (int flags : {0, 1}) {
      const decoded want = decode(*plain, flags), got = decode(j2k, flags);
      ASSERT_EQ(want.status, 0) << want.error;
      ASSERT_EQ(got.status, 0) << got.error;
      EXPECT_EQ(got.samples, want.samples);
      if (plain == &o.lossless3) {
        EXPECT_EQ(got.samples, o.pixels);
      }
    }
  }
}

TEST(Decomposition, LevelWithoutSplitsDecodesAsTheStreamWithoutIt) {
  const opj_streams& o = opj();
  ASSERT_TRUE(o.ok) << "opj_compress failed";
  for (const bytes* plain : {&o.lossless2, &o.lossy2}) {
    // Three levels, the first not split: its resolution has no bands and
    // an empty packet, last in the single-layer LRCP sequence.
    const bytes j2k = splice(*plain, cat({coc_like_cod(*plain, 1), dfs_segment(1, "XBB")}), {},
                             {0x00}, 3);
    const engine_view v = view_of(j2k, 3);
    ASSERT_EQ(v.error, "<none>");
    EXPECT_EQ(v.words, std::vector<int>({0, 3, 3}));
    ASSERT_EQ(v.bands.size(), 4u);
    EXPECT_TRUE(v.bands[3].empty());
    for (int flags : {0, 1}) {
      // Discarding the unsplit level changes nothing; one more halves.
      for (int discard : {0, 1, 2}) {
        const decoded want = decode(*plain, flags, discard > 0 ? discard - 1 : 0);
        const decoded got = decode(j2k, flags, discard);
        ASSERT_EQ(want.status, 0) << want.error;
        ASSERT_EQ(got.status, 0) << got.error << " flags " << flags << " discard " << discard;
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        // Also in 16-bit fixed point (lossy, flags 0), where the tree's
        // levels take the plain levels' scaling.
        EXPECT_EQ(got.samples, want.samples) << "flags " << flags << " discard " << discard;
      }
    }
    if (plain == &o.lossless2) {
      EXPECT_EQ(decode(j2k).samples, o.pixels);
    }
  }
}

TEST(Decomposition, MqEncoderReproducesTheStandardSequence) {
  // T.88 Annex H.2 (the coder of T.800 Annex C): one context from state 0.
  const unsigned char decoded_bytes[32] = {
      0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA,
      0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7, 0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
  const bytes encoded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                         0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                         0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF};
  mq_encoder mq;
  mq_context cx;
  for (unsigned char byte : decoded_bytes)
    for (int k = 7; k >= 0; k--) mq.encode((byte >> k) & 1, cx);
  EXPECT_EQ(mq.finish(), encoded);
}

struct split_case {
  const char* name;
  stream_layout layout;
  std::vector<int> words;  // what the segments describe, highest level first
  // False when a band that is high-pass horizontally is split horizontally
  // again (flipping would change which samples are high-pass).
  bool flippable = true;
};

std::vector<split_case> split_cases() {
  std::vector<split_case> cases;
  auto add = [&](const char* name, range x, range y, int levels, std::string dfs,
                 std::vector<int> depths, std::string codes, std::vector<int> words,
                 bool flippable = true) {
    split_case c;
    c.name = name;
    c.layout.x = x;
    c.layout.y = y;
    c.layout.levels = levels;
    c.layout.dfs = dfs;
    c.layout.ads_depths = depths;
    c.layout.ads_codes = codes;
    c.words = words;
    c.flippable = flippable;
    cases.push_back(c);
  };
  // Horizontal-only and vertical-only levels (DFS), even and odd origins.
  add("HVB", {0, 23}, {0, 17}, 3, "HVB", {}, "", {1, 2, 3});
  add("HVB odd origin", {3, 26}, {5, 22}, 3, "HVB", {}, "", {1, 2, 3});
  add("VHV", {1, 20}, {2, 31}, 3, "VHV", {}, "", {2, 1, 2});
  add("H only", {7, 30}, {0, 9}, 2, "HH", {}, "", {1, 1});
  // Detail bands split once more (ADS, depth 2): every primary detail band
  // split both ways.
  add("B(B----) x2", {0, 29}, {0, 27}, 2, "", {2}, "B", {0x00C0300F, 0x00C0300F},
      false);
  add("B(B----) odd", {5, 34}, {3, 28}, 2, "", {2}, "B", {0x00C0300F, 0x00C0300F}, false);
  // A vertical-only level whose detail band is split horizontally.
  add("V(H--) then B", {2, 27}, {1, 30}, 2, "VB", {2}, "H", {0x6, 0x00401007}, false);
  // Only the vertically high band split, horizontally: flipping allowed.
  add("V(H--) x2", {0, 21}, {4, 25}, 2, "VV", {2}, "H", {0x6, 0x6});
  return cases;
}

structure structure_of(const split_case& c) {
  structure st;
  st.levels = c.layout.levels;
  st.words = c.words;
  return st;
}

TEST(Decomposition, SplitStructuresMatchTheModel) {
  for (const split_case& c : split_cases()) {
    SCOPED_TRACE(c.name);
    const structure st = structure_of(c);
    model m = make_model(c.layout.x, c.layout.y, st);
    fill_coefficients(m, 7u + unsigned(c.layout.x.a * 31 + c.layout.y.a));
    const bytes j2k = build_stream(c.layout, m);
    // The segments describe the structure meant.
    const engine_view v = view_of(j2k, st.levels);
    ASSERT_EQ(v.error, "<none>");
    EXPECT_EQ(v.words, c.words);
    EXPECT_EQ(v.flippable, c.flippable);
    // Band sizes: the halving rule along each band's splits.
    ASSERT_EQ(v.bands.size(), m.res.size());
    for (size_t r = 0; r < m.res.size(); r++) {
      ASSERT_EQ(v.bands[r].size(), m.res[r].bands.size()) << "resolution " << r;
      for (size_t b = 0; b < m.res[r].bands.size(); b++) {
        const band_model& bm = m.res[r].bands[b];
        EXPECT_EQ(v.bands[r][b].first.a, bm.x.a) << r << "/" << b;
        EXPECT_EQ(v.bands[r][b].first.size(), bm.x.size()) << r << "/" << b;
        EXPECT_EQ(v.bands[r][b].second.a, bm.y.a) << r << "/" << b;
        EXPECT_EQ(v.bands[r][b].second.size(), bm.y.size()) << r << "/" << b;
      }
    }
    // Samples: the direct inverse transform of the coefficients.
    const std::vector<int> want = reference(m, st);
    for (int flags : {0, 1}) {
      const decoded d = decode(j2k, flags);
      ASSERT_EQ(d.status, 0) << d.error;
      EXPECT_EQ(d.width, c.layout.x.size());
      EXPECT_EQ(d.height, c.layout.y.size());
      EXPECT_EQ(d.samples, want) << "flags " << flags;
    }
  }
}

// Runs `f` on tile 0's component 0 of a stream; returns the engine error.
template <typename F>
std::string with_component(const bytes& j2k, F&& f) {
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  const std::string error = rv_test::engine_error_of([&] {
    cs.create(&src);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
    f(*cs.get_state(), tile.access_component(0));
    tile.close();
  });
  cs.destroy();
  return error;
}

// Whether tile 0's first output component comes on 32-bit lines.
bool wide_lines(const bytes& j2k, int flags) {
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  bool wide = true;
  EXPECT_EQ(rv_test::engine_error_of([&] {
              cs.create(&src);
              rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
              rvu_multi_synthesis ms;
              ms.create(cs, tile, nullptr, nullptr, flags, 1);
              wide = ms.line_is_32bit(0);
              ms.destroy();
              tile.close();
            }),
            "<none>");
  cs.destroy();
  return wide;
}

TEST(Decomposition, IrreversibleTreesDecodeInSixteenBitFixedPoint) {
  // Each structure with the 9/7 kernel: flags 0 gives 16-bit fixed-point
  // lines, flags 1 floats; they agree within the bounds the plain levels'
  // fixed-point path keeps for 12-bit data (peak 12, PSNR 60 dB).
  for (const split_case& c : split_cases()) {
    SCOPED_TRACE(c.name);
    const structure st = structure_of(c);
    model m = make_model(c.layout.x, c.layout.y, st);
    fill_coefficients(m, 11u + unsigned(c.layout.x.a));
    stream_layout sp = c.layout;
    sp.irreversible = true;
    const bytes j2k = build_stream(sp, m);
    EXPECT_FALSE(wide_lines(j2k, 0));
    EXPECT_TRUE(wide_lines(j2k, 1));
    const decoded fixed = decode(j2k, 0), fl = decode(j2k, 1);
    ASSERT_EQ(fixed.status, 0) << fixed.error;
    ASSERT_EQ(fl.status, 0) << fl.error;
    ASSERT_EQ(fixed.samples.size(), fl.samples.size());
    int peak = 0, spread = 0;
    double sq = 0;
    for (size_t i = 0; i < fl.samples.size(); i++) {
      const int e = std::abs(fixed.samples[i] - fl.samples[i]);
      peak = std::max(peak, e);
      spread = std::max(spread, std::abs(fl.samples[i]));
      sq += double(e) * e;
    }
    const double mse = sq / double(fl.samples.size());
    const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(4095.0 * 4095.0 / mse);
    std::printf("  %-16s peak %d PSNR %.1f (samples up to %d)\n", c.name, peak, psnr, spread);
    EXPECT_LE(peak, 12);
    EXPECT_GE(psnr, 60.0);
    EXPECT_GT(spread, 64);  // the samples are not all near 0
  }
}

// Every split structure, reversible and irreversible, pulled line by line
// through the synthesis tree: the rows are what the decoder has always
// given in both sample forms, also reduced by a level, and transposed and
// (where the tree allows) flipped views give the plain view's samples
// moved; the streams with a plain level given by segments and with a
// level without splits too.
TEST(Decomposition, SplitTreesPulledLineByLineGiveTheStoredRows) {
  std::vector<std::pair<std::string, bytes>> streams;
  std::vector<bool> flippable;
  for (const split_case& c : split_cases())
    for (const bool irreversible : {false, true}) {
      const structure st = structure_of(c);
      model m = make_model(c.layout.x, c.layout.y, st);
      fill_coefficients(m, 5u + unsigned(c.layout.y.a));
      stream_layout sp = c.layout;
      sp.irreversible = irreversible;
      streams.push_back({std::string(c.name) + (irreversible ? " 9/7" : " 5/3"),
                         build_stream(sp, m)});
      flippable.push_back(c.flippable);
    }
  const opj_streams& o = opj();
  ASSERT_TRUE(o.ok) << "opj_compress failed";
  for (const bytes* plain : {&o.lossless3, &o.lossy3}) {
    streams.push_back({"BBB by segments",
                       splice(*plain, cat({coc_like_cod(*plain, 1), dfs_segment(1, "BBB")}),
                              cat({ads_segment(1, {2}, "X"), coc_like_cod(*plain, 1)}), {})});
    flippable.push_back(true);
  }
  for (const bytes* plain : {&o.lossless2, &o.lossy2}) {
    streams.push_back({"XBB", splice(*plain, cat({coc_like_cod(*plain, 1), dfs_segment(1, "XBB")}),
                                     {}, {0x00}, 3)});
    flippable.push_back(true);
  }
  for (size_t i = 0; i < streams.size(); i++) {
    SCOPED_TRACE(streams[i].first);
    for (const bool shorts : {false, true}) {
      const std::string key = "Decomposition/" + std::to_string(i) + " " + streams[i].first +
                              (shorts ? "/16" : "/32");
      rv_test::pulled_samples plain;
      for (int view = 0; view < 6; view++) {
        rv_test::line_pull_view v;
        v.discard = view == 5 ? 1 : 0;
        v.transpose = view == 1 || view == 4;
        v.vflip = view == 2 || view == 4;
        v.hflip = view == 3 || view == 4;
        if ((v.vflip || v.hflip) && !flippable[i]) continue;
        SCOPED_TRACE(testing::Message() << (shorts ? "16-bit" : "32-bit") << " view " << view);
        const rv_test::pulled_samples r =
            rv_test::pull_line_synthesis(streams[i].second, shorts, v);
        EXPECT_EQ(r.error, "");
        EXPECT_GT(r.syntheses, 0);
        if (view == 0) {
          EXPECT_EQ(rv_test::check_digest(key, streams[i].second, r), "");
          plain = r;
        } else if (view == 5) {
          EXPECT_EQ(rv_test::check_digest(key + "/r1", streams[i].second, r), "");
        } else {
          EXPECT_EQ(rv_test::compare_samples(plain, r), "");
        }
      }
    }
  }
}

TEST(Decomposition, MalformedStructuresFailCleanly) {
  split_case c = split_cases()[3];  // "H only": two horizontal-only levels
  const structure st = structure_of(c);
  model m = make_model(c.layout.x, c.layout.y, st);
  fill_coefficients(m, 3u);
  {
    // Fewer quantization records than bands: a missing range counts as 0
    // (K_max = guard bits - 1), and the stream still decodes.
    stream_layout sp = c.layout;
    sp.qcd_entries = 2;
    const bytes j2k = build_stream(sp, m);
    const decoded d = decode(j2k);
    EXPECT_EQ(d.status, 0) << d.error;
    EXPECT_EQ(d.samples.size(), size_t(c.layout.x.size()) * size_t(c.layout.y.size()));
    rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
    rvu_codestream cs;
    EXPECT_EQ(rv_test::engine_error_of([&] {
                cs.create(&src);
                rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
                const rvu_tile_component tc = tile.access_component(0);
                EXPECT_EQ(tc.resolution_at(0).subband(0).kmax(), kGuard + kRange - 1);
                EXPECT_EQ(tc.resolution_at(1).subband(1).kmax(), kGuard + kRange - 1);
                EXPECT_EQ(tc.resolution_at(2).subband(1).kmax(), kGuard - 1);
                tile.close();
              }),
              "<none>");
    cs.destroy();
  }
  {
    // A tile-component whose primary splits differ from its component's:
    // tile headers cannot cause it (a tile-component's DFS is always its
    // component's main-header one), so the tile's record is changed here
    // by hand.
    const opj_streams& o = opj();
    ASSERT_TRUE(o.ok) << "opj_compress failed";
    rvu_simple_mem_source src(o.lossless3.data(), int(o.lossless3.size()));
    rvu_codestream cs;
    const std::string error = rv_test::engine_error_of([&] {
      cs.create(&src);
      rvu_params* cod = cs.get_state()->siz->find_cluster("COD")->locate(0, 0, 0, false);
      cod->set_int("Cdecomp", 0, 0, 1);  // the top level split horizontally only
      cs.open_tile(rvu_coords(0, 0));
    });
    EXPECT_NE(error.find("Invalid downsampling factor structure; codestream appears to be "
                         "seriously corrupted."),
              std::string::npos)
        << error;
    cs.destroy();
  }
  // DFS and ADS bodies of every length up to 12 bytes, with fields from a
  // generator: an engine error or a decoded image, nothing else.
  const opj_streams& o = opj();
  ASSERT_TRUE(o.ok) << "opj_compress failed";
  unsigned seed = 99;
  for (int n = 0; n <= 12; n++)
    for (int trial = 0; trial < 6; trial++) {
      bytes dfs, ads;
      for (int k = 0; k < n; k++) {
        seed = seed * 1103515245u + 12345u;
        dfs.push_back(uint8_t(seed >> 16));
        seed = seed * 1103515245u + 12345u;
        ads.push_back(uint8_t(seed >> 16));
      }
      if (n >= 2 && trial % 2 == 0) {  // keep the instances named below
        dfs[0] = 0;
        dfs[1] = 1;
        ads[0] = 1;
      }
      const bytes j2k = splice(o.lossless3,
                               cat({coc_like_cod(o.lossless3, 1), segment(0xFF72, dfs)}),
                               cat({segment(0xFF73, ads), coc_like_cod(o.lossless3, 1)}), {});
      const decoded d = decode(j2k);
      EXPECT_TRUE(d.status == 0 || d.status == 1) << n << "/" << trial;
      if (d.status == 0) {
        EXPECT_EQ(d.samples.size(), size_t(kW) * kH);
      }
    }
}

// A decomposition word seen transposed: for "B" the HL and LH fields
// exchanged, in every field split "B" its HL and LH quarters exchanged,
// then the bits of every 2-bit code exchanged.
int transposed_word(int w) {
  auto swap_code = [](int c) { return ((c & 1) << 1) | ((c >> 1) & 1); };
  int f[3] = {(w >> 2) & 0x3FF, (w >> 12) & 0x3FF, (w >> 22) & 0x3FF};
  if ((w & 3) == 3) std::swap(f[0], f[1]);
  int out = swap_code(w & 3);
  for (int i = 0; i < 3; i++) {
    int codes[5];
    for (int k = 0; k < 5; k++) codes[k] = (f[i] >> (2 * k)) & 3;
    if (codes[0] == 3) std::swap(codes[2], codes[3]);
    int g = 0;
    for (int k = 0; k < 5; k++) g |= swap_code(codes[k]) << (2 * k);
    out |= g << (2 + 10 * i);
  }
  return out;
}

// Sizes of the subbands reached from a node through its children, child 0
// of a resolution's own node (the lower resolution) left out.
void leaf_sizes(const rvu_decomposition_node& n, bool level_node,
                std::vector<std::pair<int, int>>& out) {
  if (n.child_mask() == 0) {
    rvu_dims d;
    n.as_subband().get_dims(d);
    out.push_back({d.size.x, d.size.y});
    return;
  }
  for (int i = level_node ? 1 : 0; i < 4; i++) {
    const rvu_decomposition_node c = n.child(i);
    if (c.exists()) leaf_sizes(c, false, out);
  }
}

TEST(Decomposition, HandlesFollowTheSplitTrees) {
  const std::vector<split_case> cases = split_cases();
  for (const split_case& c : {cases[0], cases[4], cases[6]}) {
    SCOPED_TRACE(c.name);
    const structure st = structure_of(c);
    model m = make_model(c.layout.x, c.layout.y, st);
    fill_coefficients(m, 1u);
    const bytes j2k = build_stream(c.layout, m);
    // The same structure seen transposed.
    structure tst = st;
    for (int& w : tst.words) w = transposed_word(w);
    const model tm = make_model(c.layout.y, c.layout.x, tst);
    rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
    rvu_codestream cs;
    const std::string error = rv_test::engine_error_of([&] {
      cs.create(&src);
      rv_stream_state& state = *cs.get_state();
      rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
      EXPECT_FALSE(tile.access_component(1).exists());
      const rvu_tile_component tc = tile.access_component(0);
      ASSERT_TRUE(tc.exists());
      EXPECT_TRUE(tc.is_reversible());
      EXPECT_EQ(tc.bit_depth(false), 12);
      EXPECT_EQ(tc.bit_depth(true), 16);
      EXPECT_EQ(tc.top_resolution().index(), st.levels);
      for (bool transposed : {false, true}) {
        state.transpose = transposed;
        const model& mm = transposed ? tm : m;
        for (int r = 0; r <= st.levels; r++) {
          SCOPED_TRACE(r);
          const rvu_resolution_level rl = tc.resolution_at(r);
          const level_model& lv = mm.res[size_t(r)];
          EXPECT_EQ(rl.index(), r);
          ASSERT_EQ(rl.num_subbands(), int(lv.bands.size()));
          rvu_dims d;
          rl.get_dims(d);
          EXPECT_EQ(d.size, rvu_coords(lv.y.size(), lv.x.size()));
          const rvu_decomposition_node node = rl.node();
          EXPECT_EQ(node.resolution().index(), r);
          if (r == 0) {
            EXPECT_EQ(node.child_mask(), 0);
            EXPECT_FALSE(node.child(0).exists());
            EXPECT_TRUE(rl.subband(0).exists());
            EXPECT_FALSE(rl.subband(1).exists());
            continue;
          }
          const int word = transposed ? tst.words[size_t(st.levels - r)]
                                      : st.words[size_t(st.levels - r)];
          EXPECT_EQ(node.child_mask(), (word & 3) | (transposed ? 4 : 0));
          EXPECT_EQ(node.child(0).resolution().index(), r - 1);
          // Band b in the apparent view has the size of the (transposed)
          // model's band b.
          for (int b = 1; b <= rl.num_subbands(); b++) {
            const rvu_subband sb = rl.subband(b);
            ASSERT_TRUE(sb.exists()) << b;
            sb.get_dims(d);
            const band_model& bm = lv.bands[size_t(b) - 1];
            EXPECT_EQ(d.size, rvu_coords(bm.y.size(), bm.x.size())) << "band " << b;
            EXPECT_EQ(sb.is_top(), r == st.levels);
          }
          // The tree's leaves are the level's bands.
          std::vector<std::pair<int, int>> got, want;
          leaf_sizes(node, true, got);
          for (const band_model& bm : lv.bands) want.push_back({bm.x.size(), bm.y.size()});
          std::sort(got.begin(), got.end());
          std::sort(want.begin(), want.end());
          EXPECT_EQ(got, want);
        }
      }
      state.transpose = false;
      // Flipped views of trees that cannot be flipped are refused.
      state.hflip = true;
      if (!c.flippable) {
        int refused = 0;
        for (int r = 0; r <= st.levels; r++)
          if (rv_test::engine_error_of([&] { tc.resolution_at(r); }).find("flipping") !=
              std::string::npos)
            refused++;
        EXPECT_GT(refused, 0);
      } else {
        EXPECT_EQ(rv_test::engine_error_of([&] { tc.top_resolution(); }), "<none>");
      }
      state.hflip = false;
      EXPECT_NE(rv_test::engine_error_of([&] { tc.resolution_at(st.levels + 1); })
                    .find("non-existent resolution level"),
                std::string::npos);
      tile.close();
    });
    EXPECT_EQ(error, "<none>");
    cs.destroy();
  }
}

// ---------------------------------------------------------------------------
// Quantisation and kernel data through the handles.

// The QCD of a stream's main header: guard bits and, per band, the
// exponent (and mantissa for irreversible styles).
struct qcd_fields {
  int guard = 0;
  bool irreversible = false;
  std::vector<int> exponents, mantissas;
};

qcd_fields read_qcd(const bytes& s) {
  qcd_fields q;
  size_t p = 2;
  while (p + 4 <= s.size() && word_at(s, p) != 0xFF5C) p += 2 + size_t(word_at(s, p + 2));
  if (p + 4 > s.size()) return q;
  const size_t end = p + 2 + size_t(word_at(s, p + 2));
  q.guard = s[p + 4] >> 5;
  q.irreversible = (s[p + 4] & 31) == 2;
  for (size_t k = p + 5; k < end;) {
    if (q.irreversible) {
      q.exponents.push_back(word_at(s, k) >> 11);
      q.mantissas.push_back(word_at(s, k) & 0x7FF);
      k += 2;
    } else {
      q.exponents.push_back(s[k] >> 3);
      k += 1;
    }
  }
  return q;
}

TEST(Decomposition, SubbandQuantisationFollowsTheQcdSegment) {
  const opj_streams& o = opj();
  ASSERT_TRUE(o.ok) << "opj_compress failed";
  struct item {
    const bytes* stream;
    int levels, roi_shift;
  };
  for (const item& it : {item{&o.lossy3, 3, 0}, item{&o.lossless3, 3, 0}, item{&o.roi2, 2, 5}}) {
    const qcd_fields q = read_qcd(*it.stream);
    ASSERT_EQ(q.exponents.size(), size_t(3 * it.levels + 1));
    auto check = [&](rv_stream_state&, const rvu_tile_component& tc) {
      // QCD order: LL, then HL, LH, HH of each level from the lowest
      // resolution up.
      size_t k = 0;
      for (int r = 0; r <= it.levels; r++)
        for (int b = r == 0 ? 0 : 1; b <= (r == 0 ? 0 : 3); b++, k++) {
          SCOPED_TRACE(k);
          const rvu_subband sb = tc.resolution_at(r).subband(b);
          ASSERT_TRUE(sb.exists());
          EXPECT_EQ(sb.kmax(), q.guard + q.exponents[k] - 1);
          EXPECT_EQ(sb.magnitude_bitplanes(), sb.kmax() + it.roi_shift);
          EXPECT_EQ(sb.is_reversible(), !q.irreversible);
          const double step =
              q.irreversible ? std::ldexp(1.0 + q.mantissas[k] / 2048.0, -q.exponents[k]) : 0.0;
          EXPECT_EQ(sb.step(), float(step));
        }
    };
    EXPECT_EQ(with_component(*it.stream, check), "<none>");
  }
}

// Low- and high-pass analysis filters of the 9/7 and 5/3 kernels (T.800
// Annex F), scaled to a DC gain of 1 (low) and, for irreversible use, a
// Nyquist gain of 1 (high); centre tap first.
const double k97_low[] = {0.602949018236, 0.266864118443, -0.078223266529, -0.016864118443,
                          0.026748757411};
const double k97_high[] = {1.115087052457 / 2, -0.591271763114 / 2, -0.057543526229 / 2,
                           0.091271763114 / 2};
const double k53_low[] = {0.75, 0.25, -0.125};
const double k53_high[] = {1.0, -0.5};

std::vector<double> symmetric_taps(const double* half, int n) {
  std::vector<double> t(size_t(2 * n - 1));
  for (int i = 0; i < n; i++) t[size_t(n - 1 + i)] = t[size_t(n - 1 - i)] = half[i];
  return t;
}

// Sum of the absolute taps of the analysis cascade reaching a band: `lows`
// low-pass stages, then one stage per branch (coarsest first).
double cascade_gain(bool is97, int lows, const std::vector<int>& branches) {
  const std::vector<double> lo = is97 ? symmetric_taps(k97_low, 5) : symmetric_taps(k53_low, 3);
  const std::vector<double> hi = is97 ? symmetric_taps(k97_high, 4) : symmetric_taps(k53_high, 2);
  std::vector<double> h(1, 1.0);
  int dilation = 1;
  auto stage = [&](const std::vector<double>& f) {
    std::vector<double> out(h.size() + (f.size() - 1) * size_t(dilation), 0.0);
    for (size_t i = 0; i < h.size(); i++)
      for (size_t j = 0; j < f.size(); j++) out[i + j * size_t(dilation)] += h[i] * f[j];
    h.swap(out);
    dilation *= 2;
  };
  for (int k = 0; k < lows; k++) stage(lo);
  for (int b : branches) stage(b ? hi : lo);
  double sum = 0.0;
  for (double v : h) sum += std::fabs(v);
  return sum;
}

// Checks every node's BIBO gains below `node`, reached by `lows` low-pass
// splits per direction (x, y) and then `branches`.
void check_gains(const rvu_decomposition_node& node, bool is97, int lows_x, int lows_y,
                 std::vector<int> bx, std::vector<int> by, bool level_node, int& checked) {
  const rvu_kernels& k = node.kernel_description(false);
  const int S = k.get_num_steps();
  float low_scale = 1.0f, high_scale = 1.0f;
  k.get_scale_factors(low_scale, high_scale);
  const int mask = node.child_mask();
  for (int dir = 0; dir < 2; dir++) {
    const double* g = nullptr;
    const int n = node.gains(dir == 1, g);
    const bool split = (mask >> dir) & 1;
    ASSERT_EQ(n, split ? S + 1 : 1);
    const double want = cascade_gain(is97, dir ? lows_y : lows_x, dir ? by : bx);
    EXPECT_NEAR(g[0], want, want * 1e-5) << "direction " << dir;
    checked++;
    if (!split) continue;
    // The last step completes the low band, the one before it the high
    // band: unscaled, they are the gains of the children on those sides.
    const double* glo = nullptr;
    const double* ghi = nullptr;
    const rvu_decomposition_node lo_child = node.child(0), hi_child = node.child(dir ? 2 : 1);
    if (lo_child.exists() && hi_child.exists()) {
      lo_child.gains(dir == 1, glo);
      hi_child.gains(dir == 1, ghi);
      EXPECT_NEAR(g[S] * low_scale, glo[0], glo[0] * 1e-6);
      EXPECT_NEAR(g[S - 1] * high_scale, ghi[0], ghi[0] * 1e-6);
    }
  }
  for (int i = 0; i < 4; i++) {
    const rvu_decomposition_node c = node.child(i);
    if (!c.exists()) continue;
    if (level_node && i == 0) {
      check_gains(c, is97, lows_x + (mask & 1), lows_y + ((mask >> 1) & 1), {}, {}, true,
                  checked);
      continue;
    }
    std::vector<int> cx = bx, cy = by;
    if (mask & 1) cx.push_back(i & 1);
    if (mask & 2) cy.push_back(i >> 1);
    check_gains(c, is97, lows_x, lows_y, cx, cy, false, checked);
  }
}

TEST(Decomposition, NodesGiveTheKernelAndItsGains) {
  const opj_streams& o = opj();
  ASSERT_TRUE(o.ok) << "opj_compress failed";
  // Lifting coefficients (T.800 Annex F: alpha to delta) and scale factors
  // (1/K and K/2).
  const double want97[4] = {-1.586134342059924, -0.052980118572961, 0.882911075530934,
                            0.443506852043971};
  const double want53[2] = {-0.5, 0.25};
  const double K = 1.230174104914001;
  for (const bytes* s : {&o.lossy3, &o.lossless3}) {
    const bool is97 = s == &o.lossy3;
    auto check = [&](rv_stream_state& st, const rvu_tile_component& tc) {
      const rvu_decomposition_node n = tc.top_resolution().node();
      EXPECT_EQ(n.kernel_id(), is97 ? 0 : 1);
      for (bool vertical : {false, true}) {
        const rvu_kernels& k = n.kernel_description(vertical);
        const float* c = n.kernel_coefficients(vertical);
        const int S = k.get_num_steps();
        ASSERT_EQ(S, is97 ? 4 : 2);
        for (int step = 0; step < S; step++)
          for (int j = 0; j < 2; j++)
            EXPECT_NEAR(c[j * S + step], is97 ? want97[step] : want53[step], 1e-7);
        float lo = 0, hi = 0;
        k.get_scale_factors(lo, hi);
        EXPECT_NEAR(lo, is97 ? 1 / K : 1.0, 1e-6);
        EXPECT_NEAR(hi, is97 ? K / 2 : 1.0, 1e-6);
        EXPECT_TRUE(k.is_symmetric());
      }
      // A flipped view of a symmetric kernel: the same steps.
      st.hflip = true;
      EXPECT_EQ(&n.kernel_description(false), &n.kernel_description(true));
      st.hflip = false;
      // BIBO gains against the filter cascades.
      int checked = 0;
      check_gains(n, is97, 0, 0, {}, {}, true, checked);
      EXPECT_EQ(checked, 2 * 13);  // 4 levels, 9 bands
    };
    EXPECT_EQ(with_component(*s, check), "<none>");
  }
  // Split trees other than the plain one (reversible 5/3): every node of
  // every level, and the directions exchanged under transposition.
  const std::vector<split_case> cases = split_cases();
  for (const split_case& c : {cases[0], cases[4], cases[6]}) {
    SCOPED_TRACE(c.name);
    const structure st = structure_of(c);
    model m = make_model(c.layout.x, c.layout.y, st);
    fill_coefficients(m, 1u);
    auto check = [&](rv_stream_state& state, const rvu_tile_component& tc) {
      const rvu_decomposition_node top = tc.top_resolution().node();
      int checked = 0;
      check_gains(top, false, 0, 0, {}, {}, true, checked);
      EXPECT_GT(checked, 2 * (st.levels + 1));
      const double* g = nullptr;
      int n = top.gains(false, g);
      const std::vector<double> gx(g, g + n);
      n = top.gains(true, g);
      const std::vector<double> gy(g, g + n);
      state.transpose = true;
      n = top.gains(false, g);
      EXPECT_EQ(std::vector<double>(g, g + n), gy);
      n = top.gains(true, g);
      EXPECT_EQ(std::vector<double>(g, g + n), gx);
      state.transpose = false;
      const rvu_subband sb = tc.top_resolution().subband(1);
      EXPECT_EQ(sb.kmax(), kGuard + kRange - 1);
      EXPECT_EQ(sb.step(), 0.0f);
    };
    EXPECT_EQ(with_component(build_stream(c.layout, m), check), "<none>");
  }
}

// Tiles read one after another are served by one tile structure, kept with
// its tile-components' kernels and split trees and what they worked out:
// every tile's nodes, the narrower and lower ones at the edges too, give
// the BIBO gains of the filter cascades.
TEST(Decomposition, KeptTileStructuresGiveEveryTileTheCascadesGains) {
  const opj_streams& o = opj();
  ASSERT_TRUE(o.ok) << "opj_compress failed";
  for (const bytes* s : {&o.lossy_tiled, &o.lossless_tiled}) {
    const bool is97 = s == &o.lossy_tiled;
    SCOPED_TRACE(is97 ? "9/7" : "5/3");
    rvu_simple_mem_source src(s->data(), int(s->size()));
    rvu_codestream cs;
    int tiles = 0;
    const std::string error = rv_test::engine_error_of([&] {
      cs.create(&src);
      rvu_dims range;
      cs.get_tile_range(range);
      for (int ty = 0; ty < range.size.y; ty++)
        for (int tx = 0; tx < range.size.x; tx++) {
          SCOPED_TRACE(testing::Message() << "tile " << ty << ", " << tx);
          rvu_tile tile = cs.open_tile(rvu_coords(range.pos.y + ty, range.pos.x + tx));
          const rvu_decomposition_node n = tile.access_component(0).top_resolution().node();
          int checked = 0;
          check_gains(n, is97, 0, 0, {}, {}, true, checked);
          EXPECT_EQ(checked, 2 * 13);  // 4 levels, 9 bands
          tile.close();
          tiles++;
        }
    });
    cs.destroy();
    EXPECT_EQ(error, "<none>");
    EXPECT_EQ(tiles, 6);
  }
}

// ---------------------------------------------------------------------------
// Regions of interest through the split trees.

// Component 0 of tile 0 decoded under a region (the whole canvas with
// `region` null), with the precincts and code-blocks the tile keeps.
struct region_decode {
  std::string error = "<none>";
  rvu_dims dims;             // the component's region
  std::vector<int> samples;  // over `dims`, row by row
  int64_t kept_blocks = 0;   // code-blocks holding data
  int64_t precincts_of_interest = 0, precincts = 0;
};

region_decode decode_region(const bytes& j2k, const rvu_dims* region, int discard, int flags) {
  region_decode out;
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  out.error = rv_test::engine_error_of([&] {
    cs.create(&src);
    cs.apply_input_restrictions(0, 0, discard, 0, region);
    cs.get_dims(0, out.dims);
    out.samples.assign(size_t(out.dims.area()), 0);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
    rv_test::read_whole_tile(tile.get_state());
    rv_test::tally_precincts(tile.get_state()->comps[0], out.precincts,
                             out.precincts_of_interest, out.kept_blocks);
    rvu_multi_synthesis ms;
    ms.create(cs, tile, nullptr, nullptr, flags, 1);
    const rvu_dims place = ms.plane_dims(0);
    std::vector<int32_t> row(size_t(place.size.x));
    for (int y = 0; y < place.size.y; y++) {
      rvu_sample_line* l = ms.get_line(0);
      ASSERT_NE(l, nullptr) << "row " << y;
      rv_convert_line(l->buf, ms.line_is_reversible(0), l->width, cs.get_precision(0),
                      cs.is_signed_component(0), row.data(), !ms.line_is_32bit(0));
      const int yy = place.pos.y + y - out.dims.pos.y;
      if (yy < 0 || yy >= out.dims.size.y) continue;
      for (int x = 0; x < l->width; x++) {
        const int xx = place.pos.x + x - out.dims.pos.x;
        if (xx >= 0 && xx < out.dims.size.x)
          out.samples[size_t(yy) * size_t(out.dims.size.x) + size_t(xx)] = row[size_t(x)];
      }
    }
    ms.destroy();
    tile.close();
  });
  cs.destroy();
  return out;
}

// Samples of `part` that differ from the same positions of `whole`.
int differing(const region_decode& whole, const region_decode& part) {
  const rvu_dims& w = whole.dims;
  const rvu_dims& p = part.dims;
  int wrong = 0;
  for (int y = 0; y < p.size.y; y++)
    for (int x = 0; x < p.size.x; x++) {
      const int wy = p.pos.y + y - w.pos.y, wx = p.pos.x + x - w.pos.x;
      if (wy < 0 || wx < 0 || wy >= w.size.y || wx >= w.size.x) {
        wrong++;
        continue;
      }
      if (whole.samples[size_t(wy) * size_t(w.size.x) + size_t(wx)] !=
          part.samples[size_t(y) * size_t(p.size.x) + size_t(x)])
        wrong++;
    }
  return wrong;
}

TEST(Decomposition, RegionsThroughSplitTreesDecodeAsTheWholeTile) {
  // The split structures of the cases above on larger tile-components cut
  // into 8 x 8 precincts and code-blocks of at most 4 x 4, so a small region
  // needs a small part of them.  Both kernels; 32-bit and 16-bit lines.
  struct region_case {
    int y, x, h, w;  // relative to the tile-component's first sample
  };
  const region_case regions[] = {
      {0, 0, 1, 1},   {0, 0, 5, 3},    // top-left corner
      {-1, -1, 1, 1},                  // bottom-right corner (from the end)
      {0, -1, 1, 1},  {-1, 0, 1, 1},   // the other corners
      {21, 27, 1, 1}, {16, 17, 2, 3},  // single samples and a small patch inside
      {12, 10, 9, 14},                 // the middle
      {0, 9, 1, 30},  {7, 0, 20, 1},   // strips along the top and left edges
      {-2, 5, 2, 40}, {3, -3, 30, 3},  // and the bottom and right ones
  };
  std::vector<split_case> cases = split_cases();
  {
    // A level without splits between a horizontal-only and a plain one.
    split_case c;
    c.name = "HXB";
    c.layout.x = {2, 0};
    c.layout.y = {1, 0};
    c.layout.levels = 3;
    c.layout.dfs = "HXB";
    c.words = {1, 0, 3};
    cases.push_back(c);
  }
  for (const split_case& base : cases) {
    for (bool irreversible : {false, true}) {
      split_case c = base;
      c.layout.x.e = c.layout.x.a + 61;
      c.layout.y.e = c.layout.y.a + 50;
      c.layout.block_code = 0;
      c.layout.precinct_exp = 3;
      c.layout.irreversible = irreversible;
      SCOPED_TRACE(std::string(c.name) + (irreversible ? " 9/7" : " 5/3"));
      const structure st = structure_of(c);
      model m = make_model(c.layout.x, c.layout.y, st);
      fill_coefficients(m, 19u + unsigned(c.layout.x.a * 7 + c.layout.y.a));
      const bytes j2k = build_stream(c.layout, m);
      for (int discard : {0, 1}) {
        for (int flags : {0, 1}) {
          SCOPED_TRACE("discard " + std::to_string(discard) + " flags " + std::to_string(flags));
          const region_decode whole = decode_region(j2k, nullptr, discard, flags);
          ASSERT_EQ(whole.error, "<none>");
          if (discard == 0 && !irreversible) {
            EXPECT_EQ(whole.samples, reference(m, st));
          }
          if (discard == 0) {
            EXPECT_EQ(whole.precincts_of_interest, whole.precincts);
          }
          // Regions are given on the full-resolution grid: with a level
          // discarded, sizes scaled by its splits, so that they still meet
          // about as many samples of the reduced grid.
          const int sx = discard ? ((st.words[0] & 1) ? 2 : 1) : 1;
          const int sy = discard ? ((st.words[0] & 2) ? 2 : 1) : 1;
          for (const region_case& rc : regions) {
            const int h = rc.h * sy, w = rc.w * sx;
            const int y = rc.y < 0 ? c.layout.y.size() + rc.y * sy : rc.y;
            const int x = rc.x < 0 ? c.layout.x.size() + rc.x * sx : rc.x;
            const rvu_dims region(rvu_coords(c.layout.y.a + y, c.layout.x.a + x), rvu_coords(h, w));
            SCOPED_TRACE(std::to_string(y) + "," + std::to_string(x) + " " + std::to_string(h) +
                         "x" + std::to_string(w));
            const region_decode part = decode_region(j2k, &region, discard, flags);
            ASSERT_EQ(part.error, "<none>");
            ASSERT_GT(part.dims.area(), 0);
            EXPECT_LE(part.dims.size.y, rc.h + 1);
            EXPECT_LE(part.dims.size.x, rc.w + 1);
            EXPECT_EQ(differing(whole, part), 0);
            EXPECT_LE(part.kept_blocks, whole.kept_blocks);
            EXPECT_LE(part.precincts_of_interest, whole.precincts_of_interest);
            if (rc.h * rc.w <= 6) {
              // A small region keeps a small part of the data (less than
              // half at full resolution; with a level discarded the 9/7
              // kernel's reach covers much of what is left).
              const int k = discard == 0 ? 2 : 1;
              EXPECT_LT(part.kept_blocks * k, whole.kept_blocks)
                  << part.kept_blocks << " of " << whole.kept_blocks;
              EXPECT_LT(part.precincts_of_interest * k, whole.precincts_of_interest)
                  << part.precincts_of_interest << " of " << whole.precincts_of_interest;
            }
          }
        }
      }
    }
  }
}

}  // namespace
