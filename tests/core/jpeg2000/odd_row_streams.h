// Sampled and odd-row streams of a photograph: opj_compress codes the
// image at a chosen size, depth and chroma sampling, and a stream can have
// one row of tiles coded with the other wavelet (its own COD and QCD in
// its tile-part headers) or left out, or any set of its tiles left out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/jp2_test_files.h"
#include "zr_test_data.h"

namespace rv_test {

using stream_bytes = std::vector<uint8_t>;

// The photograph at W x H with samples of `depth` bits (the 8-bit values
// shifted up, the bits below them varying from sample to sample), coded
// losslessly by opj_compress with `options` (tiles, levels, an image
// offset "-d X,Y", the 9/7 wavelet "-I"): one grey plane when the sampling
// has no chroma planes, RGB when they are sampled as the first (the colour
// transform then applies), else Y'CbCr, the chroma planes averaged over
// blocks of their own sampling (dx across, dy down); with `jp2`, wrapped in
// a JP2 file whose colour space is sYCC.  Every stream of one sampling and
// offset decodes to the same samples, whatever its tiles.  Samples of the
// image where `mid_grey` (column, row) holds are set to the middle of the
// range in every plane before the chroma planes are averaged.  With
// `is_signed` the components are signed: every sample less the middle of
// the range (mid-grey is 0).
struct sampling {
  const char* what;
  int dx1, dy1, dx2, dy2;  // 0: no chroma planes
};

inline stream_bytes SampledStream(const sampling& s, const std::string& options, bool jp2,
                                  int W = 53, int H = 38, int depth = 8,
                                  const std::function<bool(int, int)>& mid_grey = nullptr,
                                  bool is_signed = false) {
  rv_test::temp_dir dir;
  const std::string d = dir.path;
  const int planes = s.dx1 == 0 ? 1 : 3;
  const bool rgb = s.dx1 == 1 && s.dy1 == 1 && s.dx2 == 1 && s.dy2 == 1;
  if (rv_test::run_status("convert '" + zr_test::DataPath("photos/coffee.png") + "' -resize " +
                          std::to_string(W) + "x" + std::to_string(H) + "! -colorspace " +
                          (planes == 1 ? "Gray" : rgb ? "sRGB" : "YCbCr") +
                          " -depth 8 -separate 'gray:" + d + "/p%d.raw' >/dev/null 2>&1") != 0)
    return {};
  std::vector<int> deep[3];
  const int low = (1 << (depth - 8)) - 1;
  for (int c = 0; c < planes; c++) {
    const stream_bytes p = zr_test::ReadFileBytes(d + "/p" + std::to_string(c) + ".raw");
    if (p.size() != size_t(W * H)) return {};
    for (size_t i = 0; i < p.size(); i++)
      deep[c].push_back((p[i] << (depth - 8)) | (int(i * 37 + size_t(c) * 11) & low));
    if (mid_grey)
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
          if (mid_grey(x, y)) deep[c][size_t(y * W + x)] = 1 << (depth - 1);
  }
  // opj_compress reads ceil(W / dx) x ceil(H / dy) samples of each
  // component, one byte each up to 8 bits, else two (big-endian).
  stream_bytes in;
  auto put = [&](int v) {
    if (is_signed) v -= 1 << (depth - 1);
    if (depth > 8) in.push_back(uint8_t(v >> 8));
    in.push_back(uint8_t(v));
  };
  for (int v : deep[0]) put(v);
  const int dxs[2] = {s.dx1, s.dx2}, dys[2] = {s.dy1, s.dy2};
  for (int c = 1; c < planes; c++) {
    const int dx = dxs[c - 1], dy = dys[c - 1];
    for (int y = 0; y < (H + dy - 1) / dy; y++)
      for (int x = 0; x < (W + dx - 1) / dx; x++) {
        int sum = 0, n = 0;
        for (int v = y * dy; v < std::min(H, y * dy + dy); v++)
          for (int u = x * dx; u < std::min(W, x * dx + dx); u++, n++)
            sum += deep[c][size_t(v * W + u)];
        put((sum + n / 2) / n);
      }
  }
  FILE* f = std::fopen((d + "/in.raw").c_str(), "wb");
  if (f == nullptr) return {};
  std::fwrite(in.data(), 1, in.size(), f);
  std::fclose(f);
  std::string format = std::to_string(W) + "," + std::to_string(H) + "," + std::to_string(planes) +
                       "," + std::to_string(depth) + (is_signed ? ",s" : ",u");
  if (planes == 3)
    format += "@1x1:" + std::to_string(s.dx1) + "x" + std::to_string(s.dy1) + ":" +
              std::to_string(s.dx2) + "x" + std::to_string(s.dy2);
  if (rv_test::run_status("opj_compress -i '" + d + "/in.raw' -F " + format + " " + options +
                          " -o '" + d + "/out.j2k' >/dev/null 2>&1") != 0)
    return {};
  stream_bytes stream = zr_test::ReadFileBytes(d + "/out.j2k");
  if (!jp2 || stream.empty()) return stream;
  using namespace jp2_test;
  return cat({signature(), ftyp(),
              box("jp2h", cat({ihdr(uint32_t(H), uint32_t(W), uint16_t(planes), uint8_t(depth - 1)),
                               colr_enum(18)})),
              box("jp2c", stream)});
}

// A code-stream cut into the main header's marker segments (up to the
// first SOT) and its tile-parts, each keyed by tile index << 8 | tile-part
// index.  False when it is not laid out that way.
struct split_stream {
  std::vector<stream_bytes> segments;
  std::vector<std::pair<int, stream_bytes>> parts;
};

inline bool SplitStream(const stream_bytes& d, split_stream& out) {
  auto at = [&](size_t p, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; k++) v = (v << 8) | d[p + size_t(k)];
    return size_t(v);
  };
  size_t p = 2;
  while (p + 4 <= d.size() && at(p, 2) != 0xFF90) {
    const size_t end = p + 2 + at(p + 2, 2);
    if (end > d.size()) return false;
    out.segments.emplace_back(d.begin() + long(p), d.begin() + long(end));
    p = end;
  }
  while (p + 12 <= d.size() && at(p, 2) == 0xFF90) {
    const size_t end = p + at(p + 6, 4);
    if (end < p + 14 || end > d.size()) return false;
    out.parts.emplace_back(int(at(p + 4, 2) << 8 | at(p + 10, 1)),
                           stream_bytes(d.begin() + long(p), d.begin() + long(end)));
    p = end;
  }
  return p + 2 == d.size() && at(p, 2) == 0xFFD9;
}

// Writes `stream` to a file and has opj_decompress decode it: the oracle
// that a stream put together here is legal.
inline bool PeerDecodes(const stream_bytes& stream) {
  rv_test::temp_dir dir;
  FILE* f = std::fopen((dir.path + "/in.j2k").c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
  return rv_test::run_status("opj_decompress -i '" + dir.path + "/in.j2k' -o '" + dir.path +
                             "/out.pgx' >/dev/null 2>&1") == 0;
}

// A stream whose row of tiles `row` differs from the others: its
// tile-parts come from the same image coded with the other wavelet, the
// main header's COD and QCD segments of that stream carried in the first
// tile-part header of each of its tiles (Psot grown by them), or they are
// left out.  opj_compress writes no such stream itself; opj_decompress
// decoding it is the oracle that it is legal.
enum class odd_row { other_wavelet, missing };

struct odd_stream {
  const char* what;
  sampling s;
  int depth;
  bool irreversible;  // the main header's wavelet is 9/7
  odd_row odd;
  int row;
};

// Image and tiles of the streams with an odd row of tiles.
constexpr int kOddW = 131, kOddH = 97, kOddTileW = 32, kOddTileH = 16;

inline stream_bytes OddRowStream(const odd_stream& o) {
  const std::string tiles =
      "-n 3 -t " + std::to_string(kOddTileW) + "," + std::to_string(kOddTileH);
  const stream_bytes base =
      SampledStream(o.s, tiles + (o.irreversible ? " -I" : ""), false, kOddW, kOddH, o.depth);
  const stream_bytes other =
      SampledStream(o.s, tiles + (o.irreversible ? "" : " -I"), false, kOddW, kOddH, o.depth);
  if (base.empty() || other.empty()) return {};
  split_stream a, b;
  if (!SplitStream(base, a) || !SplitStream(other, b)) return {};
  stream_bytes out = {0xFF, 0x4F},
               coding;  // coding: the other stream's COD, COC, QCD, QCC
  for (const stream_bytes& seg : a.segments) out.insert(out.end(), seg.begin(), seg.end());
  for (const stream_bytes& seg : b.segments)
    if (seg[1] == 0x52 || seg[1] == 0x53 || seg[1] == 0x5C || seg[1] == 0x5D)
      coding.insert(coding.end(), seg.begin(), seg.end());
  const int across = (kOddW + kOddTileW - 1) / kOddTileW;
  for (const std::pair<int, stream_bytes>& ap : a.parts) {
    const int tile = ap.first >> 8, tile_part = ap.first & 255;
    stream_bytes part = ap.second;
    if (tile / across == o.row) {
      if (o.odd == odd_row::missing) continue;
      const auto bp =
          std::find_if(b.parts.begin(), b.parts.end(),
                       [&](const std::pair<int, stream_bytes>& x) { return x.first == ap.first; });
      if (bp == b.parts.end()) return {};
      part = bp->second;
      if (tile_part == 0) {
        part.insert(part.begin() + 12, coding.begin(), coding.end());
        const uint32_t psot = uint32_t(part.size());
        for (int k = 0; k < 4; k++) part[size_t(6 + k)] = uint8_t(psot >> (24 - 8 * k));
      }
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  if (!PeerDecodes(out)) return {};
  return out;
}

// A stream with some of its tiles left out, the same stream with those
// tiles present but empty (one tile-part each, its packets all empty: one
// byte 0 each), and the same
// image coded in full with those tiles' samples at mid-grey: what a tile
// without data decodes to (zeros before the level shift, in R, G and B as
// in Y'CbCr).  Tiles code their samples alone, so with planes sampled
// alike (grey, RGB) the other tiles are coded alike in all three, and they
// render alike at every scale.  (opj_compress reads raw planes sampled more
// coarsely so that the mid-grey samples reach other tiles' chroma.)
struct tiles_left_out {
  stream_bytes stream, empty, filled;
};

// The photograph at W x H with samples of `depth` bits, coded by
// opj_compress with `options` on tiles of tile_w x tile_h from the image's
// corner; the tiles for which `missing` (tile row, tile column) holds are
// left out: their tile-parts are dropped, the main header and the other
// tiles' parts kept as they are.  All streams empty when a tool fails or
// opj_decompress does not decode the stream.
// With `is_signed` the samples are signed (SampledStream).  With `tlm` the
// main headers carry a TLM segment listing every tile-part: that of the
// empty tiles' stream lists its own, that of the stream with tiles left
// out still those of the whole stream (as a stream edited in place keeps
// it), so that it puts tile-parts where they no longer are.
inline tiles_left_out TilesLeftOutStreams(const sampling& s, const std::string& options, int W,
                                          int H, int tile_w, int tile_h,
                                          const std::function<bool(int, int)>& missing,
                                          int depth = 8, bool is_signed = false,
                                          bool tlm = false) {
  const std::string tiles =
      options + " -t " + std::to_string(tile_w) + "," + std::to_string(tile_h);
  const stream_bytes base = SampledStream(s, tiles, false, W, H, depth, nullptr, is_signed);
  tiles_left_out r;
  r.filled = SampledStream(
      s, tiles, false, W, H, depth,
      [&](int x, int y) { return missing(y / tile_h, x / tile_w); }, is_signed);
  split_stream a;
  if (base.empty() || r.filled.empty() || !SplitStream(base, a)) return {};
  stream_bytes out = {0xFF, 0x4F};
  for (const stream_bytes& seg : a.segments) out.insert(out.end(), seg.begin(), seg.end());
  stream_bytes empty = out;
  // TLM (Ztlm 0, Stlm 0x60: a 16-bit tile index and a 32-bit length per
  // tile-part) of the tile-parts of `parts`, in their order.
  auto tlm_of = [](const std::vector<std::pair<int, stream_bytes>>& parts) {
    const size_t length = 4 + 6 * parts.size();
    stream_bytes seg = {0xFF, 0x55, uint8_t(length >> 8), uint8_t(length), 0, 0x60};
    for (const std::pair<int, stream_bytes>& p : parts) {
      const int tile = p.first >> 8;
      const uint32_t n = uint32_t(p.second.size());
      seg.insert(seg.end(), {uint8_t(tile >> 8), uint8_t(tile), uint8_t(n >> 24), uint8_t(n >> 16),
                             uint8_t(n >> 8), uint8_t(n)});
    }
    return seg;
  };
  if (tlm) {
    const stream_bytes seg = tlm_of(a.parts);
    out.insert(out.end(), seg.begin(), seg.end());
  }
  std::vector<std::pair<int, stream_bytes>> empty_parts;
  // The packets of a tile: layers x resolutions x components (one precinct
  // each: opj_compress's default).
  size_t packets = 0;
  for (const stream_bytes& seg : a.segments)
    if (seg[1] == 0x51) packets = size_t(seg[38] << 8 | seg[39]);
  for (const stream_bytes& seg : a.segments)
    if (seg[1] == 0x52) packets *= size_t(seg[6] << 8 | seg[7]) * size_t(seg[9] + 1);
  const int across = (W + tile_w - 1) / tile_w;
  for (const std::pair<int, stream_bytes>& ap : a.parts) {
    const int tile = ap.first >> 8;
    if (missing(tile / across, tile % across)) {
      // SOT (Isot, Psot, TPsot 0, TNsot 1), SOD and the empty packets.
      if ((ap.first & 255) == 0) {
        const size_t psot = 14 + packets;
        stream_bytes part = {0xFF, 0x90, 0x00, 0x0A, uint8_t(tile >> 8), uint8_t(tile),
                             uint8_t(psot >> 24), uint8_t(psot >> 16), uint8_t(psot >> 8),
                             uint8_t(psot), 0, 1, 0xFF, 0x93};
        part.insert(part.end(), packets, 0);
        empty_parts.emplace_back(ap.first, part);
      }
      continue;
    }
    out.insert(out.end(), ap.second.begin(), ap.second.end());
    empty_parts.push_back(ap);
  }
  if (tlm) {
    const stream_bytes seg = tlm_of(empty_parts);
    empty.insert(empty.end(), seg.begin(), seg.end());
  }
  for (const std::pair<int, stream_bytes>& p : empty_parts)
    empty.insert(empty.end(), p.second.begin(), p.second.end());
  for (stream_bytes* b : {&out, &empty}) {
    b->push_back(0xFF);
    b->push_back(0xD9);
  }
  if (!PeerDecodes(out) || !PeerDecodes(empty)) return {};
  r.stream = out;
  r.empty = empty;
  return r;
}

}  // namespace rv_test
