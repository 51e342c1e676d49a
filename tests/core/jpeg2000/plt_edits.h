// Code-streams whose PLT segments the engine refuses to place packets by,
// while reading them in sequence (where PLT segments go unused) decodes
// them: the PLT segments of every tile-part with their Zplt out of order
// (legal), an index that does not start at 0, a packet length cut by the
// end of its segment, the last packet's length left out; or with lengths
// that still parse but do not describe the packets: two lengths swapped, a
// length raised or lowered by one, the lengths of the next tile-part, two
// adjacent lengths merged into their sum (in the middle, the last two,
// across two segments, across two tile-parts of a tile) or one split in
// two.  Each tile-part's length (Psot) follows its header, and so do the
// lengths of TLM segments; the packets stay as they were.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/jpeg2000/photo_stream.h"

namespace rv_test {

enum class plt_edit {
  none,           // the segments as they were
  swapped,        // the lengths split over two segments, Zplt 1 before Zplt 0
  starts_at_one,  // the first segment's Zplt is 1
  cut_number,     // a byte opening one more length ends the last segment
  last_left_out,  // the last packet's length left out
  // Lengths that parse, in one segment, wrong in each tile-part:
  lengths_swapped,  // the first length and a later one that differs swapped
  raised,           // the first length one more
  lowered,          // the first length one less
  copied,           // the lengths of the next tile-part (of the first, for the last)
  // The number of lengths wrong, their sum right:
  merged,            // the two lengths in the middle replaced by their sum
  merged_last,       // the last two lengths replaced by their sum
  merged_segments,   // two segments, the last length of the first and the
                     // first of the second replaced by their sum in the first
  merged_tile_parts,  // a tile-part's last length and the first of the tile's
                      // next tile-part replaced by their sum in the first
  split,             // the length in the middle split in two
};

struct plt_change {
  const char* what;
  plt_edit edit;
};

namespace plt_detail {

inline uint32_t psot_at(const std::vector<uint8_t>& d, size_t p) {
  return uint32_t(d[p]) << 24 | uint32_t(d[p + 1]) << 16 | uint32_t(d[p + 2]) << 8 | d[p + 3];
}

// The packet lengths of a PLT segment's body (after Zplt), each as its
// bytes.
inline std::vector<std::vector<uint8_t>> lengths_of(const uint8_t* b, size_t n) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> one;
  for (size_t i = 0; i < n; i++) {
    one.push_back(b[i]);
    if (!(b[i] & 0x80)) {
      out.push_back(one);
      one.clear();
    }
  }
  return out;
}

// A packet length as it is written in a PLT segment, and its value.
inline std::vector<uint8_t> length_bytes(uint32_t v) {
  std::vector<uint8_t> out = {uint8_t(v & 0x7F)};
  for (v >>= 7; v != 0; v >>= 7) out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
  return out;
}
inline uint32_t length_value(const std::vector<uint8_t>& b) {
  uint32_t v = 0;
  for (uint8_t x : b) v = v << 7 | (x & 0x7F);
  return v;
}

inline std::vector<uint8_t> plt_segment(uint8_t z, const std::vector<std::vector<uint8_t>>& lengths,
                                    size_t from, size_t to) {
  std::vector<uint8_t> body = {z};
  for (size_t i = from; i < to; i++) body.insert(body.end(), lengths[i].begin(), lengths[i].end());
  const size_t len = body.size() + 2;
  std::vector<uint8_t> s = {0xFF, 0x58, uint8_t(len >> 8), uint8_t(len)};
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

}  // namespace plt_detail

// `stream` with the PLT segments of every tile-part (gathered into one
// list of lengths) changed as `edit` says; empty when it has none (or
// cannot be followed, or the edit changes nothing).
inline std::vector<uint8_t> EditPlt(const std::vector<uint8_t>& stream, plt_edit edit) {
  const std::vector<uint8_t>& d = stream;
  size_t p = 2;
  while (p + 4 <= d.size() && !(d[p] == 0xFF && d[p + 1] == 0x90))
    p += 2 + (size_t(d[p + 2]) << 8 | d[p + 3]);
  const size_t main_end = p;
  // Every tile-part: where it starts, its SOD, its end, its header's other
  // segments and where its PLT segments stood among them, their lengths.
  struct tile_part {
    size_t at, sod, end;
    std::vector<uint8_t> header;
    size_t plt_at = std::string::npos;
    std::vector<std::vector<uint8_t>> lengths;
  };
  std::vector<tile_part> parts;
  while (p + 12 <= d.size() && d[p] == 0xFF && d[p + 1] == 0x90) {
    const uint32_t psot = plt_detail::psot_at(d, p + 6);
    const size_t end = psot == 0 ? d.size() - 2 : p + psot;
    if (end > d.size()) return {};
    tile_part tp;
    tp.at = p;
    tp.end = end;
    size_t q = p + 12;
    while (q + 2 <= end && !(d[q] == 0xFF && d[q + 1] == 0x93)) {
      const size_t len = size_t(d[q + 2]) << 8 | d[q + 3];
      if (q + 2 + len > end) return {};
      if (d[q + 1] == 0x58) {
        if (tp.plt_at == std::string::npos) tp.plt_at = tp.header.size();
        const std::vector<std::vector<uint8_t>> n = plt_detail::lengths_of(&d[q + 5], len - 3);
        tp.lengths.insert(tp.lengths.end(), n.begin(), n.end());
      } else {
        tp.header.insert(tp.header.end(), d.begin() + long(q), d.begin() + long(q + 2 + len));
      }
      q += 2 + len;
    }
    tp.sod = q;
    parts.push_back(tp);
    p = end;
  }
  const size_t tail = p;
  // Merged across tile-parts: each tile-part of a tile that another of the
  // tile follows gives its last length the next one's first.
  std::vector<std::vector<std::vector<uint8_t>>> across(parts.size());
  for (size_t k = 0; k < parts.size(); k++) across[k] = parts[k].lengths;
  auto tile_of = [&](size_t k) { return d[parts[k].at + 4] << 8 | d[parts[k].at + 5]; };
  if (edit == plt_edit::merged_tile_parts)
    for (size_t k = 0; k < parts.size(); k++)
      for (size_t n = k + 1; n < parts.size(); n++) {
        if (tile_of(n) != tile_of(k)) continue;
        if (across[k].empty() || across[n].size() < 2) break;
        across[k].back() = plt_detail::length_bytes(plt_detail::length_value(across[k].back()) +
                                                    plt_detail::length_value(across[n][0]));
        across[n].erase(across[n].begin());
        break;
      }
  bool edited = false;
  for (size_t k = 0; k < parts.size(); k++) {
    tile_part& tp = parts[k];
    if (tp.plt_at == std::string::npos) continue;
    std::vector<std::vector<uint8_t>> lengths = tp.lengths;
    // The lengths at `i` and `i + 1` replaced by their sum.
    auto merge = [&lengths](size_t i) {
      lengths[i] = plt_detail::length_bytes(plt_detail::length_value(lengths[i]) +
                                            plt_detail::length_value(lengths[i + 1]));
      lengths.erase(lengths.begin() + long(i) + 1);
    };
    std::vector<uint8_t> plt;
    const size_t half = lengths.size() / 2;
    switch (edit) {
      case plt_edit::none:
        break;
      case plt_edit::swapped: {
        if (lengths.size() < 2) return {};
        plt = plt_detail::plt_segment(1, lengths, half, lengths.size());
        const std::vector<uint8_t> first = plt_detail::plt_segment(0, lengths, 0, half);
        plt.insert(plt.end(), first.begin(), first.end());
        break;
      }
      case plt_edit::starts_at_one:
        plt = plt_detail::plt_segment(1, lengths, 0, lengths.size());
        break;
      case plt_edit::cut_number:
        lengths.push_back({0x81});
        break;
      case plt_edit::last_left_out:
        lengths.pop_back();
        break;
      case plt_edit::lengths_swapped:
        for (size_t j = half > 0 ? half : 1; j < lengths.size(); j++)
          if (lengths[j] != lengths[0]) {
            std::swap(lengths[0], lengths[j]);
            break;
          }
        break;
      case plt_edit::raised:
      case plt_edit::lowered: {
        const uint32_t v = plt_detail::length_value(lengths[0]);
        if (edit == plt_edit::lowered && v < 2) return {};
        lengths[0] = plt_detail::length_bytes(edit == plt_edit::raised ? v + 1 : v - 1);
        break;
      }
      case plt_edit::copied: {
        const tile_part& next = parts[(k + 1) % parts.size()];
        if (next.plt_at != std::string::npos) lengths = next.lengths;
        break;
      }
      case plt_edit::merged:
      case plt_edit::merged_last:
        if (lengths.size() < 3) return {};
        merge(edit == plt_edit::merged ? half - 1 : lengths.size() - 2);
        break;
      case plt_edit::merged_segments: {
        if (lengths.size() < 3) return {};
        merge(half - 1);
        plt = plt_detail::plt_segment(0, lengths, 0, half);
        const std::vector<uint8_t> second =
            plt_detail::plt_segment(1, lengths, half, lengths.size());
        plt.insert(plt.end(), second.begin(), second.end());
        break;
      }
      case plt_edit::merged_tile_parts:
        lengths = across[k];
        break;
      case plt_edit::split: {
        const uint32_t v = plt_detail::length_value(lengths[half]);
        if (v < 2) return {};
        lengths[half] = plt_detail::length_bytes(v / 2);
        lengths.insert(lengths.begin() + long(half) + 1, plt_detail::length_bytes(v - v / 2));
        break;
      }
    }
    if (plt.empty()) plt = plt_detail::plt_segment(0, lengths, 0, lengths.size());
    edited = edited || edit == plt_edit::none || lengths != tp.lengths ||
             edit == plt_edit::swapped || edit == plt_edit::starts_at_one;
    tp.header.insert(tp.header.begin() + long(tp.plt_at), plt.begin(), plt.end());
  }
  if (!edited) return {};
  // The main header, with the lengths of its TLM segments (in the order of
  // the tile-parts) those of the tile-parts as they are now.
  std::vector<uint8_t> out(d.begin(), d.begin() + long(main_end));
  size_t entry = 0;
  for (size_t q = 2; q + 4 <= main_end;) {
    const size_t len = size_t(out[q + 2]) << 8 | out[q + 3];
    if (out[q + 1] == 0x55 && len >= 4) {
      const int st = (out[q + 5] >> 4) & 3, sp = (out[q + 5] >> 6) & 1;
      const size_t size = size_t(st) + (sp ? 4 : 2);
      for (size_t e = q + 6; e + size <= q + 2 + len; e += size, entry++) {
        if (entry >= parts.size()) return {};
        const tile_part& tp = parts[entry];
        const size_t length = plt_detail::psot_at(d, tp.at + 6) == 0
                                  ? 0
                                  : 12 + tp.header.size() + (tp.end - tp.sod);
        if (!sp && length > 0xFFFF) return {};
        for (size_t b = 0; b < size - size_t(st); b++)
          out[e + size - 1 - b] = uint8_t(length >> (8 * b));
      }
    }
    q += 2 + len;
  }
  for (const tile_part& tp : parts) {
    // SOT with the new Psot, the header, SOD and the packets.
    const bool to_end = plt_detail::psot_at(d, tp.at + 6) == 0;
    const size_t length = to_end ? 0 : 12 + tp.header.size() + (tp.end - tp.sod);
    out.insert(out.end(), d.begin() + long(tp.at), d.begin() + long(tp.at + 6));
    for (int k = 24; k >= 0; k -= 8) out.push_back(uint8_t(length >> k));
    out.insert(out.end(), d.begin() + long(tp.at + 10), d.begin() + long(tp.at + 12));
    out.insert(out.end(), tp.header.begin(), tp.header.end());
    out.insert(out.end(), d.begin() + long(tp.sod), d.begin() + long(tp.end));
  }
  out.insert(out.end(), d.begin() + long(tail), d.end());
  return out;
}

// The photograph (coffee.png) at 520 x 400, coded by opj_compress
// losslessly with PLT segments, as `kind` says: "untiled" (one tile, one
// layer, LRCP), "rpcl_1" and "lrcp_1" (precincts of 64 and 32, one layer,
// RPCL or LRCP), "tiled_rpcl_1" and "tiled_lrcp_1" (the same in tiles of
// 256 x 256), "parts_1" (tiles of 256 x 256 in a tile-part a resolution,
// precincts of 64, one layer, RPCL), "precincts" (precincts of 64 and 32,
// RPCL, two layers),
// "sop_eph" (SOP and EPH markers, RPCL, two layers), "tiled" (tiles of
// 256 x 256), "tiled_sop" (tiles of 128 x 128, SOP and EPH markers, RPCL,
// two layers), "pcrl" (tiles of 256 x 256, precincts of 64 and 32, PCRL,
// two layers), "cprl_parts" (tiles of 256 x 256 in a tile-part a
// component, SOP and EPH markers, CPRL, two layers, TLM) or "rpcl_parts"
// (tiles of 256 x 256 in a tile-part a resolution, precincts of 64, RPCL,
// two layers, TLM).  The stream's bytes, empty when a tool (imagemagick,
// opj_compress) fails; made once a process.
inline std::vector<uint8_t> PltPhoto(const std::string& kind) {
  const std::map<std::string, std::string> options = {
      {"untiled", ""},
      {"rpcl_1", " -c [64,64],[32,32] -p RPCL"},
      {"lrcp_1", " -c [64,64],[32,32] -p LRCP"},
      {"tiled_rpcl_1", " -t 256,256 -c [64,64],[32,32] -p RPCL"},
      {"tiled_lrcp_1", " -t 256,256 -c [64,64],[32,32] -p LRCP"},
      {"parts_1", " -t 256,256 -TP R -c [64,64] -p RPCL"},
      {"precincts", " -c [64,64],[32,32] -p RPCL -r 20,1"},
      {"sop_eph", " -SOP -EPH -p RPCL -r 20,1"},
      {"tiled", " -t 256,256"},
      {"tiled_sop", " -t 128,128 -SOP -EPH -p RPCL -r 20,1"},
      {"pcrl", " -t 256,256 -c [64,64],[32,32] -p PCRL -r 20,1"},
      {"cprl_parts", " -t 256,256 -TP C -SOP -EPH -p CPRL -r 20,1 -TLM"},
      {"rpcl_parts", " -t 256,256 -TP R -c [64,64] -p RPCL -r 20,1 -TLM"},
  };
  return PhotoStream(520, 400, "-PLT" + options.at(kind));
}

// The streams and edits of the tests: each row's edit leaves PLT segments
// that the engine refuses, or that do not describe the packets where they
// place them; "none" keeps them (written again as one segment).
struct plt_row {
  const char* kind;
  plt_change change;
  bool peer = true;  // opj_decompress decodes it (it refuses a malformed segment)
};

inline std::vector<plt_row> PltRows() {
  const plt_change as_they_were = {"segments as they were", plt_edit::none};
  const plt_change swapped = {"two lengths swapped", plt_edit::lengths_swapped};
  const plt_change raised = {"a length raised by 1", plt_edit::raised};
  const plt_change lowered = {"a length lowered by 1", plt_edit::lowered};
  const plt_change copied = {"the next tile-part's lengths", plt_edit::copied};
  const plt_change merged = {"two lengths merged", plt_edit::merged};
  const plt_change split = {"a length split in two", plt_edit::split};
  return {
      {"untiled", as_they_were},
      {"untiled", {"Zplt 1 before Zplt 0", plt_edit::swapped}},
      {"untiled", {"Zplt 1 alone", plt_edit::starts_at_one}},
      {"untiled", {"a length cut by the segment's end", plt_edit::cut_number}, false},
      {"untiled", {"the last packet's length left out", plt_edit::last_left_out}},
      {"untiled", raised},
      {"precincts", as_they_were},
      {"precincts", {"Zplt 1 before Zplt 0", plt_edit::swapped}},
      {"precincts", {"the last packet's length left out", plt_edit::last_left_out}},
      {"precincts", swapped},
      {"precincts", lowered},
      {"sop_eph", as_they_were},
      {"sop_eph", {"Zplt 1 before Zplt 0", plt_edit::swapped}},
      {"sop_eph", swapped},
      {"sop_eph", raised},
      {"sop_eph", lowered},
      {"tiled", {"Zplt 1 before Zplt 0", plt_edit::swapped}},
      {"tiled", lowered},
      {"tiled", copied},
      {"tiled_sop", swapped},
      {"tiled_sop", copied},
      {"pcrl", as_they_were},
      {"pcrl", swapped},
      {"pcrl", raised},
      {"pcrl", copied},
      {"cprl_parts", as_they_were},
      {"cprl_parts", swapped},
      {"cprl_parts", lowered},
      {"cprl_parts", copied},
      {"rpcl_parts", as_they_were},
      {"rpcl_parts", raised},
      {"rpcl_parts", copied},
      {"rpcl_parts", merged},
      {"rpcl_1", merged},
      {"rpcl_1", split},
      {"rpcl_1", {"the last two lengths merged", plt_edit::merged_last}},
      {"rpcl_1", {"two lengths merged across two segments", plt_edit::merged_segments}},
      {"lrcp_1", merged},
      {"tiled_rpcl_1", merged},
      {"tiled_lrcp_1", split},
      {"parts_1", merged},
      {"parts_1", {"two lengths merged across two tile-parts", plt_edit::merged_tile_parts}},
  };
}

// A row's stream and the stream with its edit; false when either cannot be
// made (a tool missing: imagemagick, opj_compress).
inline bool PltRowStreams(const plt_row& row, std::vector<uint8_t>& original,
                          std::vector<uint8_t>& edited) {
  original = PltPhoto(row.kind);
  edited = original.empty() ? std::vector<uint8_t>() : EditPlt(original, row.change.edit);
  return !edited.empty();
}

// The SOP/EPH stream with its PLT segments out of order (refused) and its
// first EPH marker overwritten, so that reading it in sequence fails too;
// empty when it cannot be made.
inline std::vector<uint8_t> PltStreamWithoutItsFirstEph() {
  std::vector<uint8_t> d = EditPlt(PltPhoto("sop_eph"), plt_edit::swapped);
  size_t sod = 2;
  while (sod + 1 < d.size() && !(d[sod] == 0xFF && d[sod + 1] == 0x93)) sod++;
  size_t eph = sod + 2;
  while (eph + 1 < d.size() && !(d[eph] == 0xFF && d[eph + 1] == 0x92)) eph++;
  if (eph + 1 >= d.size()) return {};
  d[eph] = d[eph + 1] = 0;
  return d;
}

}  // namespace rv_test
