// Files whose code-stream is cut short, as a download or a copy that did
// not finish leaves them: in the main header before its COD and QCD marker
// segments are whole, in a tile-part's SOT marker segment, header or
// packets, where a tile-part starts or ends, at half the file, by its last
// byte, or (in a JP2 file) by a code-stream box shorter than the
// code-stream; and code-streams whose tile-parts are interleaved (the
// first tile-part of every tile, then the second of every tile ..., as
// writers that send a whole image at low resolution first order them),
// cut anywhere.  Also what the engine makes of them: the tiles that get
// no data (their first SOT marker segment is not whole), the tile whose
// data the cut ends (the tiles are decoded as far as the data go), the
// tiles left incomplete (tile-parts of theirs lie beyond the cut), and
// the one warning that says so.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/jpeg2000/photo_stream.h"

namespace rv_test {

// The photograph at 520 x 400 in 20 tiles of 128 x 128 (5 across, 4
// down), coded by opj_compress in a tile-part a resolution (six a tile),
// two layers, SOP markers: "tlm" a raw
// code-stream with a TLM segment, "raw" one without, "jp2" a JP2 file.
// Empty when a tool (imagemagick, opj_compress) fails.
inline std::vector<uint8_t> CutPhoto(const std::string& kind) {
  const std::string options = "-t 128,128 -r 20,1 -p RPCL -TP R -SOP";
  if (kind == "tlm") return PhotoStream(520, 400, options + " -TLM");
  return PhotoStream(520, 400, options, kind == "jp2" ? ".jp2" : ".j2k");
}

// Where a file's code-stream starts: 0 for a raw code-stream, the contents
// of the code-stream box of a JP2 file; where that box starts in `box`.
inline size_t CodestreamStart(const std::vector<uint8_t>& file, size_t* box = nullptr) {
  if (file.size() < 2 || (file[0] == 0xFF && file[1] == 0x4F)) return 0;
  for (size_t p = 0; p + 8 <= file.size();) {
    const size_t length = size_t(file[p]) << 24 | size_t(file[p + 1]) << 16 |
                          size_t(file[p + 2]) << 8 | file[p + 3];
    if (file[p + 4] == 'j' && file[p + 5] == 'p' && file[p + 6] == '2' && file[p + 7] == 'c') {
      if (box != nullptr) *box = p;
      return p + 8;
    }
    if (length < 8) break;
    p += length;
  }
  return file.size();
}

struct tile_part_span {
  int tile;
  size_t sot, end;  // in the file
};

// The tile-parts of the file's code-stream in their order.
inline std::vector<tile_part_span> TileParts(const std::vector<uint8_t>& file) {
  const std::vector<uint8_t>& d = file;
  size_t p = CodestreamStart(file) + 2;
  while (p + 4 <= d.size() && !(d[p] == 0xFF && d[p + 1] == 0x90))
    p += 2 + (size_t(d[p + 2]) << 8 | d[p + 3]);
  std::vector<tile_part_span> parts;
  while (p + 12 <= d.size() && d[p] == 0xFF && d[p + 1] == 0x90) {
    const size_t psot = size_t(d[p + 6]) << 24 | size_t(d[p + 7]) << 16 | size_t(d[p + 8]) << 8 |
                        d[p + 9];
    if (psot < 14 || p + psot > d.size()) break;
    parts.push_back({d[p + 4] << 8 | d[p + 5], p, p + psot});
    p += psot;
  }
  return parts;
}

// `stream` (a raw code-stream) with its tile-parts in the order of their
// index in their tile (TPsot), tiles in order within each: the first
// tile-part of every tile, then the second ...; its TLM segments left out,
// or (with `tlm`) one that lists the tile-parts in that order.  Each
// tile-part keeps its bytes.
inline std::vector<uint8_t> InterleavedTileParts(const std::vector<uint8_t>& stream,
                                                 bool tlm) {
  const std::vector<tile_part_span> parts = TileParts(stream);
  if (parts.empty()) return {};
  std::vector<uint8_t> out(stream.begin(), stream.begin() + 2);
  for (size_t p = 2; p < parts[0].sot;) {
    const size_t end = p + 2 + (size_t(stream[p + 2]) << 8 | stream[p + 3]);
    if (stream[p + 1] != 0x55)
      out.insert(out.end(), stream.begin() + long(p), stream.begin() + long(end));
    p = end;
  }
  std::vector<tile_part_span> order = parts;
  std::stable_sort(order.begin(), order.end(),
                   [&](const tile_part_span& a, const tile_part_span& b) {
                     return std::make_pair(stream[a.sot + 10], a.tile) <
                            std::make_pair(stream[b.sot + 10], b.tile);
                   });
  if (tlm) {
    // Ztlm 0, Stlm: two-byte tile numbers, four-byte lengths.
    const size_t length = 4 + 6 * order.size();
    if (length > 0xFFFF) return {};
    out.insert(out.end(), {0xFF, 0x55, uint8_t(length >> 8), uint8_t(length), 0, 0x60});
    for (const tile_part_span& tp : order) {
      const size_t n = tp.end - tp.sot;
      out.insert(out.end(), {uint8_t(tp.tile >> 8), uint8_t(tp.tile), uint8_t(n >> 24),
                             uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    }
  }
  for (const tile_part_span& tp : order)
    out.insert(out.end(), stream.begin() + long(tp.sot), stream.begin() + long(tp.end));
  out.insert(out.end(), stream.begin() + long(parts.back().end), stream.end());
  return out;
}

// The photograph at 128 x 96, coded by opj_compress as `kind` says:
// "one_tile" (one tile in a tile-part a resolution, six of them), "tiled"
// (twelve tiles of 32 x 32, four across, three down, each in a tile-part a
// resolution, one after another), "interleaved_r" (those tile-parts
// interleaved), "interleaved_l" (tiles of 32 x 32 in a tile-part a layer,
// three layers, interleaved); "_tlm" after the kind adds a TLM segment
// listing the tile-parts in their order.  Empty when a tool (imagemagick,
// opj_compress) fails.
inline std::vector<uint8_t> SmallCutPhoto(const std::string& kind) {
  const bool tlm = kind.size() > 4 && kind.compare(kind.size() - 4, 4, "_tlm") == 0;
  const std::string base = tlm ? kind.substr(0, kind.size() - 4) : kind;
  std::string options = "-t 32,32 -TP R";
  if (base == "one_tile") options = "-TP R";
  if (base == "interleaved_l") options = "-t 32,32 -TP L -r 40,10,1";
  const std::vector<uint8_t> made = PhotoStream(128, 96, options);
  if (made.empty()) return made;
  if (base == "one_tile" || base == "tiled")
    return tlm ? PhotoStream(128, 96, options + " -TLM") : made;
  return InterleavedTileParts(made, tlm);
}

// The tile grid of the file's code-stream (from its SIZ marker segment;
// the image and the tiles start at 0, as opj_compress places them): the
// image's size, the tiles' size and how many there are across and down.
struct tile_grid {
  int width = 0, height = 0;  // of the image (the canvas from its origin)
  int tile_w = 0, tile_h = 0;
  int across = 0, down = 0;
  int tiles() const { return across * down; }
};

inline tile_grid TileGrid(const std::vector<uint8_t>& file) {
  tile_grid g;
  const size_t p = CodestreamStart(file) + 2;
  if (p + 38 > file.size() || file[p] != 0xFF || file[p + 1] != 0x51) return g;
  auto at = [&](size_t k) {
    return int(uint32_t(file[k]) << 24 | uint32_t(file[k + 1]) << 16 |
               uint32_t(file[k + 2]) << 8 | file[k + 3]);
  };
  g.width = at(p + 6);
  g.height = at(p + 10);
  g.tile_w = at(p + 22);
  g.tile_h = at(p + 26);
  if (g.tile_w <= 0 || g.tile_h <= 0) return tile_grid();
  g.across = (g.width + g.tile_w - 1) / g.tile_w;
  g.down = (g.height + g.tile_h - 1) / g.tile_h;
  return g;
}

// Where a marker segment of the main header ends in the file; 0 when
// there is none.
inline size_t MainSegmentEnd(const std::vector<uint8_t>& file, int code) {
  for (size_t p = CodestreamStart(file) + 2; p + 4 <= file.size();) {
    const int c = file[p] << 8 | file[p + 1];
    if (c == 0xFF90) break;
    const size_t end = p + 2 + (size_t(file[p + 2]) << 8 | file[p + 3]);
    if (c == code) return end;
    p = end;
  }
  return 0;
}

enum class cut_at {
  in_cod,            // 5 bytes into the COD marker segment
  in_qcd,            // the QCD marker segment's last byte cut off
  in_sot,            // 5 bytes into the SOT marker segment of tile 7's first tile-part
  in_header,         // after the SOT marker segment, before its SOD marker
  in_packets,        // half way through tile 7's first tile-part
  tile_part_start,   // where tile 7's third tile-part starts
  tile_part_end,     // after tile 7's last tile-part
  half,              // half the file
  last_byte,         // the file's last byte cut off
  short_box,         // a code-stream box that ends half way through tile 7's first tile-part
};

struct cut_row {
  const char* what;
  cut_at at;
  bool header = false;  // the main header is cut short: refused
};

inline std::vector<cut_row> CutRows() {
  return {
      {"in the COD marker segment", cut_at::in_cod, true},
      {"in the QCD marker segment", cut_at::in_qcd, true},
      {"in a SOT marker segment", cut_at::in_sot},
      {"in a tile-part header", cut_at::in_header},
      {"in a tile-part's packets", cut_at::in_packets},
      {"where a tile's third tile-part starts", cut_at::tile_part_start},
      {"at the end of a tile's last tile-part", cut_at::tile_part_end},
      {"at half the file", cut_at::half},
      {"by the last byte", cut_at::last_byte},
      {"by a code-stream box shorter than the code-stream", cut_at::short_box},
  };
}

// `file` cut as `at` says, with the offset of the cut (where its data end)
// in `end`; empty when the file has no such place (a short box in a raw
// code-stream).
inline std::vector<uint8_t> CutFile(const std::vector<uint8_t>& file, cut_at at, size_t& end) {
  const std::vector<tile_part_span> parts = TileParts(file);
  size_t first7 = 0, third7 = 0, last7 = 0;
  int met7 = 0;
  for (const tile_part_span& tp : parts)
    if (tp.tile == 7) {
      if (first7 == 0) first7 = tp.sot;
      if (++met7 == 3) third7 = tp.sot;
      last7 = tp.end;
    }
  size_t box = 0;
  const bool jp2 = CodestreamStart(file, &box) > 0;
  const size_t first7_end = [&] {
    for (const tile_part_span& tp : parts)
      if (tp.sot == first7) return tp.end;
    return size_t(0);
  }();
  switch (at) {
    case cut_at::in_cod:
      end = MainSegmentEnd(file, 0xFF51) + 5;
      break;
    case cut_at::in_qcd:
      end = MainSegmentEnd(file, 0xFF5C) - 1;
      break;
    case cut_at::in_sot:
      end = first7 + 5;
      break;
    case cut_at::in_header:
      end = first7 + 13;
      break;
    case cut_at::in_packets:
    case cut_at::short_box:
      end = (first7 + first7_end) / 2;
      break;
    case cut_at::tile_part_start:
      end = third7;
      break;
    case cut_at::tile_part_end:
      end = last7;
      break;
    case cut_at::half:
      end = file.size() / 2;
      break;
    case cut_at::last_byte:
      end = file.size() - 1;
      break;
  }
  if (first7 == 0 || end <= 5 || end >= file.size()) return {};
  if (at != cut_at::short_box) return std::vector<uint8_t>(file.begin(), file.begin() + long(end));
  if (!jp2) return {};
  std::vector<uint8_t> out = file;
  const size_t length = end - box;
  for (int k = 0; k < 4; k++) out[box + size_t(k)] = uint8_t(length >> (24 - 8 * k));
  return out;
}

// The tiles (of `region`, all when it is empty) that a file cut at `end`
// gives no data: the SOT marker segment of their first tile-part is not
// whole.
inline std::vector<int> TilesWithoutData(const std::vector<uint8_t>& file, size_t end,
                                         const std::vector<int>& region) {
  const std::vector<tile_part_span> parts = TileParts(file);
  std::vector<int> none;
  for (int t = 0; t < TileGrid(file).tiles(); t++) {
    bool in = region.empty();
    for (int r : region) in = in || r == t;
    if (!in) continue;
    bool got = false;
    for (const tile_part_span& tp : parts) got = got || (tp.tile == t && tp.sot + 12 <= end);
    if (!got) none.push_back(t);
  }
  return none;
}

// Whether all of tile `t`'s tile-parts lie before `end`.
inline bool TileWhole(const std::vector<tile_part_span>& parts, int t, size_t end) {
  bool whole = true;
  for (const tile_part_span& tp : parts) whole = whole && (tp.tile != t || tp.end <= end);
  return whole;
}

// A decode of a file cut at `end` beside the whole file's, over the rows
// of the image from `y0` (`rows` of them): `differs(x, y)` tells whether a
// sample differs from the whole file's, `not_zero(x, y)` whether it is not
// the zero sample.  How many samples of the tiles whose tile-parts all lie
// before the cut differ, and how many of the tiles without data are not
// the zero sample.
template <typename Differs, typename NotZero>
std::pair<int, int> CutTileFaults(const std::vector<uint8_t>& file, size_t end, int y0, int rows,
                                  Differs differs, NotZero not_zero) {
  const tile_grid g = TileGrid(file);
  const std::vector<int> none = TilesWithoutData(file, end, {});
  const std::vector<tile_part_span> parts = TileParts(file);
  std::pair<int, int> faults(0, 0);
  for (int t = 0; t < g.tiles(); t++) {
    const bool whole = TileWhole(parts, t, end);
    const bool blank = std::find(none.begin(), none.end(), t) != none.end();
    const int row = t / g.across, col = t % g.across;
    const int top = std::max(y0, row * g.tile_h);
    const int bottom = std::min({g.height, y0 + rows, (row + 1) * g.tile_h});
    for (int y = top; y < bottom; y++)
      for (int x = col * g.tile_w; x < std::min(g.width, (col + 1) * g.tile_w); x++) {
        if (whole) faults.first += differs(x, y);
        if (blank) faults.second += not_zero(x, y);
      }
  }
  return faults;
}

// The tile whose tile-part the data end in (after its SOT marker segment,
// before its end); -1 for none.
inline int TileCutInside(const std::vector<uint8_t>& file, size_t end) {
  for (const tile_part_span& tp : TileParts(file))
    if (tp.sot + 12 <= end && end < tp.end) return tp.tile;
  return -1;
}

// The tiles that the rectangle of the image from column `x0` and row `y0`
// up to (not including) `x1` and `y1` meets.
inline std::vector<int> TilesOf(const std::vector<uint8_t>& file, int x0, int y0, int x1,
                                int y1) {
  const tile_grid g = TileGrid(file);
  std::vector<int> tiles;
  for (int row = y0 / g.tile_h; row <= (y1 - 1) / g.tile_h; row++)
    for (int col = x0 / g.tile_w; col <= (x1 - 1) / g.tile_w; col++)
      tiles.push_back(row * g.across + col);
  return tiles;
}

// The engine's warning about a file cut at `end` for a decode of the tiles
// of `region` (all when empty): "" when nothing the decode reads is
// missing.  It names the tile the data end inside, the tiles left
// incomplete (met before the cut, with a tile-part beyond it) and those
// that got no data.
inline std::string CutNotice(const std::vector<uint8_t>& file, size_t end,
                             const std::vector<int>& region) {
  const std::vector<tile_part_span> parts = TileParts(file);
  const std::vector<int> none = TilesWithoutData(file, end, region);
  int inside = TileCutInside(file, end);
  bool read = region.empty();
  for (int r : region) read = read || r == inside;
  if (!read) inside = -1;
  std::vector<int> incomplete;
  for (int t = 0; t < TileGrid(file).tiles(); t++) {
    bool in = region.empty();
    for (int r : region) in = in || r == t;
    if (in && t != inside && !TileWhole(parts, t, end) &&
        std::find(none.begin(), none.end(), t) == none.end())
      incomplete.push_back(t);
  }
  if (inside < 0 && none.empty() && incomplete.empty()) return "";
  auto tiles = [](const std::vector<int>& list) {
    std::vector<std::pair<int, int>> runs;
    for (int t : list)
      if (!runs.empty() && runs.back().second == t - 1)
        runs.back().second = t;
      else
        runs.emplace_back(t, t);
    std::string text = list.size() == 1 ? "tile " : "tiles ";
    for (size_t i = 0; i < runs.size(); i++) {
      if (i > 0) text += ", ";
      text += std::to_string(runs[i].first);
      if (runs[i].second > runs[i].first) text += "-" + std::to_string(runs[i].second);
    }
    return text;
  };
  std::string text = "Ruvello Core Warning:\nThe code-stream is cut short: its data end ";
  text += inside >= 0 ? "inside tile " + std::to_string(inside) : "before its EOC marker";
  if (!incomplete.empty())
    text += (none.empty() ? ", and " : ", ") + tiles(incomplete) +
            (incomplete.size() == 1 ? " is left incomplete" : " are left incomplete");
  if (!none.empty()) text += ", and " + tiles(none) + " got no data";
  return text + ".  The tiles are decoded as far as the data go.\n";
}

}  // namespace rv_test
