// UTF-8 <-> UTF-16 for MultiByteToWideChar and WideCharToMultiByte.
//
// Decoding replaces each maximal ill-formed subpart (a lead byte and the
// continuation bytes that were valid after it, or one stray byte) by one
// U+FFFD; overlong forms, encoded surrogates and values above U+10FFFF are
// ill-formed. Encoding writes a lone surrogate as U+FFFD.
#include <cstring>

#include "platform/kernel/codepage_p.h"

namespace zr_codepage {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

}  // namespace

Status DecodeUtf8(const uint8_t* src, size_t len, bool strict, Output<char16_t>& out) {
  size_t i = 0;
  while (i < len) {
    uint8_t b = src[i];
    if (b < 0x80) {
      // Runs of ASCII go eight bytes at a time.
      while (len - i >= 8 && out.Room(8) && (Load8(src + i) & kHighBits) == 0) {
        if (out.dst) {
          char16_t* d = out.dst + out.n;
          for (int k = 0; k < 8; ++k) d[k] = src[i + k];
        }
        out.n += 8;
        i += 8;
      }
      if (i >= len) break;
      b = src[i];
      if (b < 0x80) {
        if (!out.Put(b)) return Status::kOverflow;
        ++i;
        continue;
      }
    }
    // Lead byte: the number of continuation bytes and the range allowed for
    // the first of them (which excludes overlong forms, surrogates and
    // values above U+10FFFF).
    size_t need;
    uint32_t cp;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      if (strict) return Status::kInvalid;
      if (!out.Put(0xFFFD)) return Status::kOverflow;
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t got = 0;
    while (got < need && j < len) {
      uint8_t c = src[j];
      if (c < lo || c > hi) break;
      lo = 0x80;
      hi = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
      ++j;
      ++got;
    }
    i = j;
    if (got < need) {
      if (strict) return Status::kInvalid;
      if (!out.Put(0xFFFD)) return Status::kOverflow;
      continue;
    }
    if (cp < 0x10000) {
      if (!out.Put(static_cast<char16_t>(cp))) return Status::kOverflow;
    } else {
      cp -= 0x10000;
      if (!out.Room(2)) return Status::kOverflow;
      out.Put(static_cast<char16_t>(0xD800 | (cp >> 10)));
      out.Put(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    }
  }
  return Status::kOk;
}

Status EncodeUtf8(const char16_t* src, size_t len, bool strict, Output<char>& out,
                  bool* replaced) {
  for (size_t i = 0; i < len; ++i) {
    uint32_t u = src[i];
    if (u < 0x80) {
      if (!out.Put(static_cast<char>(u))) return Status::kOverflow;
      continue;
    }
    if (u < 0x800) {
      if (!out.Room(2)) return Status::kOverflow;
      out.Put(static_cast<char>(0xC0 | (u >> 6)));
      out.Put(static_cast<char>(0x80 | (u & 0x3F)));
      continue;
    }
    if ((u & 0xF800) == 0xD800) {
      if (u < 0xDC00 && i + 1 < len && (src[i + 1] & 0xFC00) == 0xDC00) {
        uint32_t cp = 0x10000 + ((u & 0x3FF) << 10) + (src[i + 1] & 0x3FF);
        ++i;
        if (!out.Room(4)) return Status::kOverflow;
        out.Put(static_cast<char>(0xF0 | (cp >> 18)));
        out.Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.Put(static_cast<char>(0x80 | (cp & 0x3F)));
        continue;
      }
      if (strict) return Status::kInvalid;
      if (replaced) *replaced = true;
      u = 0xFFFD;
    }
    if (!out.Room(3)) return Status::kOverflow;
    out.Put(static_cast<char>(0xE0 | (u >> 12)));
    out.Put(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.Put(static_cast<char>(0x80 | (u & 0x3F)));
  }
  return Status::kOk;
}

}  // namespace zr_codepage
