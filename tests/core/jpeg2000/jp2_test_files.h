// Building small JP2-family files byte by byte for the tests, and opening
// them as the codec module does.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/jpeg2000/jp2/jp2_source.h"

namespace jp2_test {

typedef std::vector<uint8_t> bytes;

inline void put32(bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void put16(bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A box with an ordinary length field.
inline bytes box(const char* type, const bytes& body) {
  bytes b;
  put32(b, uint32_t(body.size() + 8));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A box with the given raw length field (0, 1 with an extended length, or
// anything broken).
inline bytes raw_box(const char* type, uint32_t length, const bytes& body,
                     uint64_t extended = 0, bool has_extended = false) {
  bytes b;
  put32(b, length);
  b.insert(b.end(), type, type + 4);
  if (has_extended) {
    put32(b, uint32_t(extended >> 32));
    put32(b, uint32_t(extended));
  }
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline bytes signature() {
  bytes body;
  put32(body, 0x0D0A870A);
  return box("jP  ", body);
}

inline bytes ftyp() {
  bytes body;
  put32(body, 0x6A703220);  // "jp2 "
  put32(body, 0);
  put32(body, 0x6A703220);
  return box("ftyp", body);
}

inline bytes ihdr(uint32_t height, uint32_t width, uint16_t nc, uint8_t bpc,
                  uint8_t c = 7, uint8_t unk = 0, uint8_t ipr = 0) {
  bytes body;
  put32(body, height);
  put32(body, width);
  put16(body, nc);
  body.push_back(bpc);
  body.push_back(c);
  body.push_back(unk);
  body.push_back(ipr);
  return box("ihdr", body);
}

inline bytes colr_enum(uint32_t space) {
  bytes body = {1, 0, 0};
  put32(body, space);
  return box("colr", body);
}

// A minimal code-stream box (its body is not looked at by the header
// readers).
inline bytes jp2c() { return box("jp2c", bytes{0xFF, 0x4F, 0xFF, 0xD9}); }

// A whole file around the given jp2h sub-boxes.
inline bytes jp2_file(std::initializer_list<bytes> header_boxes) {
  return cat({signature(), ftyp(), box("jp2h", cat(header_boxes)), jp2c()});
}

// A JP2 file opened from memory, as the codec module opens it.
struct opened_jp2 {
  explicit opened_jp2(const bytes& d)
      : data(d), src(data.data(), int(data.size())) {
    family.open(&src);
    opened = source.open(&family, rvu_supp::jp2_locator(0, -1, 0));
  }
  bytes data;
  rvu_simple_mem_source src;
  rvu_supp::jp2_family_src family;
  rvu_supp::jp2_source source;
  bool opened = false;
};

// read_header's outcome: 1 true, 0 false, -1 engine error.
inline int header_outcome(const bytes& file) {
  opened_jp2 j(file);
  try {
    return j.source.read_header() ? 1 : 0;
  } catch (int) {
    return -1;
  }
}

}  // namespace jp2_test
