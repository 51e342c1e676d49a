// Tables of the single- and double-byte code pages, read once from glibc's
// iconv converters, and the conversions over them.
#include <errno.h>
#include <iconv.h>

#include <cstdlib>
#include <mutex>

#include "platform/kernel/codepage_p.h"

namespace zr_codepage {
namespace {

struct PageInfo {
  UINT codepage;
  const char* iconv_name;
  bool double_byte;
};

constexpr PageInfo kPages[] = {
    {1252, "CP1252", false}, {932, "CP932", true}, {936, "CP936", true},
    {949, "CP949", true},    {950, "CP950", true},
};
constexpr int kPageCount = sizeof(kPages) / sizeof(kPages[0]);

// Windows assigns the five bytes that Windows-1252 leaves undefined to the
// C1 controls of the same value.
constexpr uint8_t kCp1252Holes[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

// Overrides where glibc's converter differs from the Windows table.
struct Override {
  UINT codepage;
  uint16_t code;  // byte, or lead << 8 | trail
  uint16_t unit;
};
constexpr Override kOverrides[] = {
    {936, 0x80, 0x20AC},  // the euro sign of Windows' code page 936
    // Single bytes that Windows' code page 932 maps and glibc's leaves out.
    {932, 0x80, 0x0080},
    {932, 0xA0, 0xF8F0},
    {932, 0xFD, 0xF8F1},
    {932, 0xFE, 0xF8F2},
    {932, 0xFF, 0xF8F3},
};

// Converts in to out through cd; true when all of in was consumed and the
// output length is returned in out_len.
bool Convert(iconv_t cd, const void* in, size_t in_len, void* out, size_t out_cap,
             size_t* out_len) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = static_cast<char*>(const_cast<void*>(in));
  char* op = static_cast<char*>(out);
  size_t il = in_len, ol = out_cap;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  if (r == static_cast<size_t>(-1) || il != 0) return false;
  // Flush any shift state (none of these code pages has one).
  if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return false;
  *out_len = out_cap - ol;
  return true;
}

// Returns the unit that the bytes decode to, or kNone.
uint16_t DecodeOne(iconv_t to_u, const uint8_t* bytes, size_t n) {
  uint8_t out[8];
  size_t out_len;
  if (!Convert(to_u, bytes, n, out, sizeof(out), &out_len) || out_len != 2) return kNone;
  return static_cast<uint16_t>(out[0] | out[1] << 8);
}

bool IsIncomplete(iconv_t to_u, uint8_t b) {
  iconv(to_u, nullptr, nullptr, nullptr, nullptr);
  char in[1] = {static_cast<char>(b)};
  char out[8];
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof(out);
  return iconv(to_u, &ip, &il, &op, &ol) == static_cast<size_t>(-1) && errno == EINVAL;
}

uint16_t Forward(const Table& t, uint16_t code) {
  if (code < 0x100) return t.lead[code] ? kNone : t.single[code];
  return t.pair[code];
}

bool Build(const PageInfo& info, Table& t) {
  iconv_t to_u = iconv_open("UTF-16LE", info.iconv_name);
  if (to_u == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_t from_u = iconv_open(info.iconv_name, "UTF-16LE");
  if (from_u == reinterpret_cast<iconv_t>(-1)) {
    iconv_close(to_u);
    return false;
  }
  t.codepage = info.codepage;
  t.double_byte = info.double_byte;
  for (int b = 0; b < 256; ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    t.single[b] = DecodeOne(to_u, &byte, 1);
    t.lead[b] = info.double_byte && t.single[b] == kNone && IsIncomplete(to_u, byte);
  }
  if (info.double_byte) {
    t.pair = new uint16_t[0x10000];
    for (int i = 0; i < 0x10000; ++i) t.pair[i] = kNone;
    for (int lead = 0x80; lead < 0x100; ++lead) {
      if (!t.lead[lead]) continue;
      for (int trail = 0x01; trail < 0x100; ++trail) {
        uint8_t bytes[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
        t.pair[lead << 8 | trail] = DecodeOne(to_u, bytes, 2);
      }
    }
  }
  for (const Override& o : kOverrides) {
    if (o.codepage != info.codepage) continue;
    if (o.code < 0x100) {
      t.single[o.code] = o.unit;
      t.lead[o.code] = false;
    } else {
      t.pair[o.code] = o.unit;
    }
  }
  if (info.codepage == 1252)
    for (uint8_t b : kCp1252Holes) t.single[b] = b;

  // The reverse table holds only mappings that decode back to the same
  // unit: a unit that the code page can only approximate has no mapping.
  t.reverse = new uint16_t[0x10000];
  for (int u = 0; u < 0x10000; ++u) {
    t.reverse[u] = kNone;
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    uint8_t in[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
    uint8_t out[8];
    size_t out_len;
    if (!Convert(from_u, in, 2, out, sizeof(out), &out_len)) continue;
    uint16_t code;
    if (out_len == 1)
      code = out[0];
    else if (out_len == 2 && info.double_byte)
      code = static_cast<uint16_t>(out[0] << 8 | out[1]);
    else
      continue;
    if (Forward(t, code) == u) t.reverse[u] = code;
  }
  // Every decoding is also an encoding where glibc had none (the overrides
  // and the Windows-1252 holes).
  for (int b = 0; b < 256; ++b)
    if (!t.lead[b] && t.single[b] != kNone && t.reverse[t.single[b]] == kNone)
      t.reverse[t.single[b]] = static_cast<uint16_t>(b);
  for (const Override& o : kOverrides)
    if (o.codepage == info.codepage) t.reverse[o.unit] = o.code;

  iconv_close(to_u);
  iconv_close(from_u);
  return true;
}

struct Slot {
  std::once_flag once;
  Table table;
  bool ok = false;
};

Slot g_slots[kPageCount];

}  // namespace

const Table* GetTable(UINT codepage) {
  for (int i = 0; i < kPageCount; ++i) {
    if (kPages[i].codepage != codepage) continue;
    Slot& s = g_slots[i];
    std::call_once(s.once, [&] { s.ok = Build(kPages[i], s.table); });
    return s.ok ? &s.table : nullptr;
  }
  return nullptr;
}

Status DecodeTable(const Table& t, const uint8_t* src, size_t len, bool strict,
                   Output<char16_t>& out) {
  size_t i = 0;
  while (i < len) {
    uint8_t b = src[i];
    uint16_t u;
    size_t used = 1;
    if (!t.lead[b]) {
      u = t.single[b];
    } else if (i + 1 >= len) {
      u = kNone;  // a lead byte at the end
    } else {
      uint8_t trail = src[i + 1];
      u = t.pair[b << 8 | trail];
      // An unmapped pair takes its trail byte with it unless that byte is
      // ASCII, which then stands on its own.
      if (u != kNone || trail >= 0x80) used = 2;
    }
    if (u == kNone) {
      if (strict) return Status::kInvalid;
      u = 0xFFFD;
    }
    if (!out.Put(u)) return Status::kOverflow;
    i += used;
  }
  return Status::kOk;
}

Status EncodeTable(const Table& t, const char16_t* src, size_t len,
                   const char* default_char, size_t default_len, bool* used_default,
                   Output<char>& out) {
  for (size_t i = 0; i < len; ++i) {
    uint16_t code = t.reverse[src[i]];
    if (code == kNone) {
      *used_default = true;
      if (!out.Room(default_len)) return Status::kOverflow;
      for (size_t k = 0; k < default_len; ++k) out.Put(default_char[k]);
    } else if (code < 0x100) {
      if (!out.Put(static_cast<char>(code))) return Status::kOverflow;
    } else {
      if (!out.Room(2)) return Status::kOverflow;
      out.Put(static_cast<char>(code >> 8));
      out.Put(static_cast<char>(code & 0xFF));
    }
  }
  return Status::kOk;
}

}  // namespace zr_codepage
