// Code-streams whose TLM segments no longer describe them, as an editor that
// rewrites them carelessly leaves them: the entries of a stream's TLM
// segments (read as one list, in Ztlm order) with some left out, two
// merged, a tile number changed, or split over two segments of the same
// Ztlm.  The rewritten segments give every entry a two-byte tile number and
// a four-byte length; the tile-parts stay as they were.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/jpeg2000/photo_stream.h"

namespace rv_test {

enum class tlm_edit {
  none,        // the entries as they were
  keep_first,  // only the first `at` entries
  drop,        // entry `at` left out (-1: the last)
  merge,       // entries `at` and `at` + 1 made one (their lengths added)
  tile,        // entry `at` says tile `value`
  same_z,      // the entries split over two segments of the same Ztlm
};

struct tlm_change {
  const char* what;
  tlm_edit edit;
  int at = 0;
  int value = 0;
};

// (tile, length) of every TLM entry of `d`, in order; false when its main
// header holds no TLM segment or one that cannot be read.
inline bool TlmEntries(const std::vector<uint8_t>& d, std::vector<std::pair<int, uint32_t>>& out) {
  size_t p = 2;
  while (p + 4 <= d.size() && !(d[p] == 0xFF && d[p + 1] == 0x90)) {
    const size_t len = size_t(d[p + 2]) << 8 | d[p + 3];
    if (len < 2 || p + 2 + len > d.size()) return false;
    if (d[p] == 0xFF && d[p + 1] == 0x55 && len >= 4) {
      const int st = (d[p + 5] >> 4) & 3, sp = (d[p + 5] >> 6) & 1;
      const size_t entry = size_t(st) + (sp ? 4 : 2);
      int last = -1;
      for (size_t e = p + 6; e + entry <= p + 2 + len; e += entry) {
        int tile = last + 1;
        if (st == 1) tile = d[e];
        if (st == 2) tile = d[e] << 8 | d[e + 1];
        uint32_t length = 0;
        for (size_t k = size_t(st); k < entry; k++) length = length << 8 | d[e + k];
        out.emplace_back(tile, length);
        last = tile;
      }
    }
    p += 2 + len;
  }
  return !out.empty();
}

// `stream` with its TLM segments replaced by the entries changed as `c`
// says; empty when it has no TLM segment.
inline std::vector<uint8_t> EditTlm(const std::vector<uint8_t>& stream, const tlm_change& c) {
  std::vector<std::pair<int, uint32_t>> e;
  if (!TlmEntries(stream, e)) return {};
  const size_t at = c.at < 0 ? e.size() - 1 : size_t(c.at);
  switch (c.edit) {
    case tlm_edit::none:
    case tlm_edit::same_z:
      break;
    case tlm_edit::keep_first:
      e.resize(at);
      break;
    case tlm_edit::drop:
      e.erase(e.begin() + long(at));
      break;
    case tlm_edit::merge:
      e[at].second += e[at + 1].second;
      e.erase(e.begin() + long(at) + 1);
      break;
    case tlm_edit::tile:
      e[at].first = c.value;
      break;
  }
  auto segment = [](size_t from, size_t to, const std::vector<std::pair<int, uint32_t>>& list) {
    const size_t len = 4 + (to - from) * 6;
    std::vector<uint8_t> s = {0xFF, 0x55, uint8_t(len >> 8), uint8_t(len), 0, 0x60};
    for (size_t i = from; i < to; i++) {
      s.push_back(uint8_t(list[i].first >> 8));
      s.push_back(uint8_t(list[i].first));
      for (int k = 24; k >= 0; k -= 8) s.push_back(uint8_t(list[i].second >> k));
    }
    return s;
  };
  std::vector<uint8_t> tlm = segment(0, e.size(), e);
  if (c.edit == tlm_edit::same_z) {
    tlm = segment(0, e.size() / 2, e);
    const std::vector<uint8_t> second = segment(e.size() / 2, e.size(), e);
    tlm.insert(tlm.end(), second.begin(), second.end());
  }
  std::vector<uint8_t> out(stream.begin(), stream.begin() + 2);
  size_t p = 2;
  bool written = false;
  while (!(stream[p] == 0xFF && stream[p + 1] == 0x90)) {
    const size_t len = size_t(stream[p + 2]) << 8 | stream[p + 3];
    if (stream[p + 1] != 0x55) {
      out.insert(out.end(), stream.begin() + long(p), stream.begin() + long(p + 2 + len));
    } else if (!written) {
      out.insert(out.end(), tlm.begin(), tlm.end());
      written = true;
    }
    p += 2 + len;
  }
  out.insert(out.end(), stream.begin() + long(p), stream.end());
  return out;
}

// The photograph (coffee.png) at 520 x 400, in 20 tiles of 128 x 128,
// coded by opj_compress with the 9/7 wavelet at 20:1 and a TLM segment:
// one tile-part a tile (""), a tile-part a resolution ("R") or a layer
// ("L", three layers).  The stream's bytes, empty when a tool (imagemagick,
// opj_compress) fails; made once a process.
inline std::vector<uint8_t> TiledTlmPhoto(const std::string& tile_parts) {
  const std::string tp = tile_parts.empty() ? "" : " -TP " + tile_parts;
  const std::string rates = tile_parts == "L" ? "80,40,20" : "20";
  return PhotoStream(520, 400, "-t 128,128 -TLM -I -r " + rates + tp);
}

// What the tests do to such streams: each leaves TLM segments that the
// engine refuses, or that do not describe the stream (entries left out at
// the start, in the middle, at the end, merged, naming another tile, one
// beyond the grid, Ztlm twice), in streams of one tile-part a tile and of
// several; "none" keeps the entries.  Each row names its stream's
// tile-parts ("", "R" or "L").
struct tlm_row {
  const char* tile_parts;
  tlm_change change;
  // The edit leaves the entries of tile 0, and what the lists add up to,
  // as they were: a decode of tile 0 alone finds nothing wrong.
  bool beside_first_tile = false;
};

inline std::vector<tlm_row> TlmRows() {
  return {
      {"", {"entries as they were", tlm_edit::none}},
      {"", {"the first 10 of 20 entries", tlm_edit::keep_first, 10}},
      {"", {"the first entry left out", tlm_edit::drop, 0}},
      {"", {"entry 9 left out", tlm_edit::drop, 9}},
      {"", {"the last entry left out", tlm_edit::drop, -1}},
      {"", {"the first entry names tile 1", tlm_edit::tile, 0, 1}},
      {"", {"entry 5 names tile 20, beyond the grid", tlm_edit::tile, 5, 20}},
      {"", {"two segments with the same Ztlm", tlm_edit::same_z}},
      {"R", {"entries as they were", tlm_edit::none}},
      {"R", {"the two first entries of tile 0 merged", tlm_edit::merge, 0}},
      {"R", {"the last entry left out", tlm_edit::drop, -1}},
      {"L", {"entries as they were", tlm_edit::none}},
      {"L", {"the two first entries of tile 0 merged", tlm_edit::merge, 0}},
      {"L", {"entry 4 names tile 2", tlm_edit::tile, 4, 2}, true},
      {"L", {"the first entry names tile 1", tlm_edit::tile, 0, 1}},
  };
}

}  // namespace rv_test
