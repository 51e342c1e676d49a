// Code-streams whose PLT segments the engine refuses to place packets by,
// while reading them in sequence (where PLT segments go unused) decodes
// them: the PLT segments of every tile-part with their Zplt out of order
// (legal), an index that does not start at 0, a packet length cut by the
// end of its segment, the last packet's length left out.  Each tile-part's
// length (Psot) follows its header; the packets stay as they were.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/core/jpeg2000/photo_stream.h"

namespace rv_test {

enum class plt_edit {
  none,           // the segments as they were
  swapped,        // the lengths split over two segments, Zplt 1 before Zplt 0
  starts_at_one,  // the first segment's Zplt is 1
  cut_number,     // a byte opening one more length ends the last segment
  last_left_out,  // the last packet's length left out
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
// cannot be followed).
inline std::vector<uint8_t> EditPlt(const std::vector<uint8_t>& stream, plt_edit edit) {
  const std::vector<uint8_t>& d = stream;
  size_t p = 2;
  while (p + 4 <= d.size() && !(d[p] == 0xFF && d[p + 1] == 0x90))
    p += 2 + (size_t(d[p + 2]) << 8 | d[p + 3]);
  std::vector<uint8_t> out(d.begin(), d.begin() + long(p));
  bool edited = false;
  while (p + 12 <= d.size() && d[p] == 0xFF && d[p + 1] == 0x90) {
    const uint32_t psot = plt_detail::psot_at(d, p + 6);
    const size_t end = psot == 0 ? d.size() - 2 : p + psot;
    if (end > d.size()) return {};
    // The header's segments up to SOD: the PLT segments' lengths gathered.
    size_t q = p + 12;
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> lengths;
    size_t plt_at = std::string::npos;  // where the PLT segments stood in `header`
    while (q + 2 <= end && !(d[q] == 0xFF && d[q + 1] == 0x93)) {
      const size_t len = size_t(d[q + 2]) << 8 | d[q + 3];
      if (q + 2 + len > end) return {};
      if (d[q + 1] == 0x58) {
        if (plt_at == std::string::npos) plt_at = header.size();
        const std::vector<std::vector<uint8_t>> n = plt_detail::lengths_of(&d[q + 5], len - 3);
        lengths.insert(lengths.end(), n.begin(), n.end());
      } else {
        header.insert(header.end(), d.begin() + long(q), d.begin() + long(q + 2 + len));
      }
      q += 2 + len;
    }
    if (plt_at != std::string::npos) {
      std::vector<uint8_t> plt;
      const size_t half = lengths.size() / 2;
      switch (edit) {
        case plt_edit::none:
          plt = plt_detail::plt_segment(0, lengths, 0, lengths.size());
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
          plt = plt_detail::plt_segment(0, lengths, 0, lengths.size());
          break;
        case plt_edit::last_left_out:
          plt = plt_detail::plt_segment(0, lengths, 0, lengths.size() - 1);
          break;
      }
      header.insert(header.begin() + long(plt_at), plt.begin(), plt.end());
      edited = true;
    }
    // SOT with the new Psot, the header, SOD and the packets.
    const size_t rest = end - q;  // from SOD
    const size_t length = psot == 0 ? 0 : 12 + header.size() + rest;
    out.insert(out.end(), d.begin() + long(p), d.begin() + long(p + 6));
    for (int k = 24; k >= 0; k -= 8) out.push_back(uint8_t(length >> k));
    out.insert(out.end(), d.begin() + long(p + 10), d.begin() + long(p + 12));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), d.begin() + long(q), d.begin() + long(end));
    p = end;
  }
  if (!edited) return {};
  out.insert(out.end(), d.begin() + long(p), d.end());
  return out;
}

// The photograph (coffee.png) at 520 x 400, coded by opj_compress
// losslessly with PLT segments, as `kind` says: "untiled" (one tile, one
// layer, LRCP), "precincts" (precincts of 64 and 32, RPCL, two layers),
// "sop_eph" (SOP and EPH markers, RPCL, two layers) or "tiled" (tiles of
// 256 x 256).  The stream's bytes, empty when a tool (imagemagick,
// opj_compress) fails; made once a process.
inline std::vector<uint8_t> PltPhoto(const std::string& kind) {
  const std::map<std::string, std::string> options = {
      {"untiled", ""},
      {"precincts", " -c [64,64],[32,32] -p RPCL -r 20,1"},
      {"sop_eph", " -SOP -EPH -p RPCL -r 20,1"},
      {"tiled", " -t 256,256"},
  };
  return PhotoStream(520, 400, "-PLT" + options.at(kind));
}

// The streams and edits of the tests: each row's edit leaves PLT segments
// that the engine refuses, "none" keeps them (written again as one
// segment).
struct plt_row {
  const char* kind;
  plt_change change;
  bool peer = true;  // opj_decompress decodes it (it refuses a malformed segment)
};

inline std::vector<plt_row> PltRows() {
  return {
      {"untiled", {"segments as they were", plt_edit::none}},
      {"untiled", {"Zplt 1 before Zplt 0", plt_edit::swapped}},
      {"untiled", {"Zplt 1 alone", plt_edit::starts_at_one}},
      {"untiled", {"a length cut by the segment's end", plt_edit::cut_number}, false},
      {"untiled", {"the last packet's length left out", plt_edit::last_left_out}},
      {"precincts", {"segments as they were", plt_edit::none}},
      {"precincts", {"Zplt 1 before Zplt 0", plt_edit::swapped}},
      {"precincts", {"the last packet's length left out", plt_edit::last_left_out}},
      {"sop_eph", {"segments as they were", plt_edit::none}},
      {"sop_eph", {"Zplt 1 before Zplt 0", plt_edit::swapped}},
      {"tiled", {"Zplt 1 before Zplt 0", plt_edit::swapped}},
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

}  // namespace rv_test
