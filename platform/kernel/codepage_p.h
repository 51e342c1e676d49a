// Internals of the code-page layer: the UTF-8 codec and the tables of the
// single- and double-byte code pages, shared by the conversion entry points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zr_win/types.h"

namespace zr_codepage {

// Marks "no character" in the tables below (U+FFFF is never a mapping of a
// code page character, and no code page sequence is FF FF).
constexpr uint16_t kNone = 0xFFFF;

// A single- or double-byte code page as glibc's converters define it,
// expanded into lookup tables once on first use.
struct Table {
  UINT codepage = 0;
  bool double_byte = false;
  bool lead[256] = {};       // starts a two-byte character
  uint16_t single[256] = {};  // unit of a one-byte character, or kNone
  uint16_t* pair = nullptr;   // [lead << 8 | trail] -> unit or kNone
  uint16_t* reverse = nullptr;  // [unit] -> byte (< 0x100), lead << 8 | trail, or kNone
};

// The table of a code page of this layer (1252, 932, 936, 949, 950), or null
// for any other code page or when the system's converters are missing.
const Table* GetTable(UINT codepage);

// Output of a conversion: a destination of a given capacity, or counting only
// (dst null). Put fails once the capacity is exhausted.
template <class T>
struct Output {
  T* dst = nullptr;
  size_t cap = 0;
  size_t n = 0;

  bool Put(T v) {
    if (dst) {
      if (n >= cap) return false;
      dst[n] = v;
    }
    ++n;
    return true;
  }
  bool Room(size_t k) const { return !dst || cap - n >= k; }
};

enum class Status { kOk, kInvalid, kOverflow };

// UTF-8 <-> UTF-16. strict: fail on the first invalid sequence (or lone
// surrogate) instead of writing U+FFFD.
Status DecodeUtf8(const uint8_t* src, size_t len, bool strict, Output<char16_t>& out);
// replaced (optional) is set when a lone surrogate became U+FFFD.
Status EncodeUtf8(const char16_t* src, size_t len, bool strict, Output<char>& out,
                  bool* replaced = nullptr);

// Code page table <-> UTF-16. default_char holds one or two bytes.
Status DecodeTable(const Table& t, const uint8_t* src, size_t len, bool strict,
                   Output<char16_t>& out);
Status EncodeTable(const Table& t, const char16_t* src, size_t len,
                   const char* default_char, size_t default_len, bool* used_default,
                   Output<char>& out);

}  // namespace zr_codepage
