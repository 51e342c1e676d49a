/*
 * Converts text between UTF-8, Windows code pages and UTF-16, and parses decimal numbers. Utf8Step
 * decodes for both the incremental reader and the one-call FromUTF8, and PutCodePoint turns each
 * value it emits into UTF-16 units; encoding runs unit by unit through CZR_Utf8Writer. Code-page
 * conversions go through a ZR_CharMap, whose two functions call the Windows API with the code page
 * the map names. A conversion that fails or runs out of memory gives an empty string rather than a
 * partial one.
 */
#include "core/foundation/zr_textconv.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace {

// The UTF-8 decoding state machine shared by the reader and the one-call
// conversion: feeds one byte and hands each completed value to emit.
struct Utf8State {
  // Continuation bytes still expected; 0 means no sequence is open.
  int32_t pending = 0;
  // The value so far, with each group of bits already at its final position.
  uint32_t bits = 0;
};

// A lead byte sets how many continuation bytes follow and shifts its own bits by 6 times that
// number. E2 82 AC runs as pending 2 with bits 0x2000, pending 1 with 0x2080, then pending 0 with
// 0x20AC, which is emitted. FE and FF leave an open sequence as it is, so it can still be
// completed after them.
template <class Emit>
inline void Utf8Step(Utf8State& st, uint8_t b, Emit&& emit) {
  if (b < 0x80) {
    st.pending = 0;
    emit(b);
  } else if (b < 0xC0) {
    if (st.pending > 0) {
      --st.pending;
      st.bits |= uint32_t(b & 0x3F) << (6 * st.pending);
      // Only a zero built from several bytes is replaced: C0 80 emits U+FFFD, while a plain 00
      // byte takes the first branch and is emitted as 0.
      if (st.pending == 0) emit(st.bits ? st.bits : 0xFFFD);
    }
  } else if (b < 0xE0) {
    st.pending = 1;
    st.bits = uint32_t(b & 0x1F) << 6;
  } else if (b < 0xF0) {
    st.pending = 2;
    st.bits = uint32_t(b & 0x0F) << 12;
  } else if (b < 0xF8) {
    st.pending = 3;
    st.bits = uint32_t(b & 0x07) << 18;
  } else if (b < 0xFC) {
    st.pending = 4;
    st.bits = uint32_t(b & 0x03) << 24;
  } else if (b < 0xFE) {
    st.pending = 5;
    st.bits = uint32_t(b & 0x01) << 30;
  }
  // FE and FF are ignored.
}

// Hands a code point to put as one or two units; nothing above U+10FFFF.
template <class Put>
inline void PutCodePoint(uint32_t v, Put&& put) {
  if (v <= 0xFFFF) {
    put(char16_t(v));
    return;
  }
  // U+1F600 gives w = 0xF600, so the units are D83D and DE00. The low unit can use v instead of w
  // because subtracting 0x10000 leaves the low ten bits alone.
  uint32_t w = v - 0x10000;
  if (w > 0xFFFFF) return;
  put(char16_t(0xD800 | (w >> 10)));
  put(char16_t(0xDC00 | (v & 0x3FF)));
}

int CodePage932() { return 932; }
int CodePage936() { return 936; }
int CodePage949() { return 949; }
int CodePage950() { return 950; }

UINT CodePageOf(const ZR_CharMap* map) {
  return map->m_GetCodePage ? UINT(map->m_GetCodePage()) : CP_ACP;
}

CZR_WideString BytesToWide(ZR_CharMap* map, const CZR_ByteString& bytes) {
  int32_t len = bytes.GetLength();
  if (len == 0) return CZR_WideString();
  UINT cp = CodePageOf(map);
  // The first call only measures. The length is passed explicitly, so embedded NULs are converted
  // too and n does not count a terminator; ReleaseBuffer adds that and sets the length.
  int n = MultiByteToWideChar(cp, 0, bytes.c_str(), len, nullptr, 0);
  if (n <= 0) return CZR_WideString();
  CZR_WideString out;
  char16_t* buf = out.GetBuffer(n);
  if (!buf) return CZR_WideString();
  if (MultiByteToWideChar(cp, 0, bytes.c_str(), len, buf, n) != n) return CZR_WideString();
  out.ReleaseBuffer(n);
  return out;
}

CZR_ByteString WideToBytes(ZR_CharMap* map, const CZR_WideString& text) {
  int32_t len = text.GetLength();
  if (len == 0) return CZR_ByteString();
  UINT cp = CodePageOf(map);
  int n = WideCharToMultiByte(cp, 0, text.c_str(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return CZR_ByteString();
  CZR_ByteString out;
  char* buf = out.GetBuffer(n);
  if (!buf) return CZR_ByteString();
  if (WideCharToMultiByte(cp, 0, text.c_str(), len, buf, n, nullptr, nullptr) != n)
    return CZR_ByteString();
  out.ReleaseBuffer(n);
  return out;
}

// These objects are shared by all callers, since ZR_GetCharMap hands out their addresses. The
// default map has no code-page function, which CodePageOf turns into CP_ACP.
ZR_CharMap g_DefaultMap = {BytesToWide, WideToBytes, nullptr};
ZR_CharMap g_Map932 = {BytesToWide, WideToBytes, CodePage932};
ZR_CharMap g_Map936 = {BytesToWide, WideToBytes, CodePage936};
ZR_CharMap g_Map949 = {BytesToWide, WideToBytes, CodePage949};
ZR_CharMap g_Map950 = {BytesToWide, WideToBytes, CodePage950};

template <class Char>
int ParseDecimal(const Char* str) {
  if (!str) return 0;
  bool negative = *str == '-';
  if (negative) ++str;
  // Accumulated unsigned because signed overflow is undefined: "4294967297" wraps to 1. The sign
  // is applied last, also unsigned.
  uint32_t v = 0;
  for (; *str >= '0' && *str <= '9'; ++str) v = v * 10 + uint32_t(*str - '0');
  if (negative) v = 0u - v;
  return int(v);
}

}  // namespace

// UTF-8 decoding.

void CZR_Utf8Reader::Input(uint8_t byte) {
  // The state is loaded from the members and stored back around each step, so a sequence may be
  // split across any number of calls.
  Utf8State st{m_nPending, m_Bits};
  Utf8Step(st, byte, [this](uint32_t v) { AppendCodePoint(v); });
  m_nPending = st.pending;
  m_Bits = st.bits;
}

void CZR_Utf8Reader::AppendCodePoint(uint32_t code_point) {
  PutCodePoint(code_point, [this](char16_t u) {
    if (!m_Buffer.AppendChar(u)) m_bFailed = true;
  });
}

void CZR_Utf8Reader::Clear() {
  m_Buffer.Clear();
  m_nPending = 0;
  m_Bits = 0;
  m_bFailed = false;
}

CZR_WideString CZR_WideString::FromUTF8(const char* bytes, int32_t len) {
  if (!bytes) return CZR_WideString();
  if (len < 0) len = int32_t(strnlen(bytes, size_t(INT32_MAX)));
  if (len == 0) return CZR_WideString();
  // Every byte yields at most one unit (four bytes yield two), so a buffer
  // of len units holds the result; it is kept when nothing shrank.
  CZR_WideString out;
  char16_t* buf = out.GetBuffer(len);
  if (!buf) return CZR_WideString();
  const uint8_t* src = reinterpret_cast<const uint8_t*>(bytes);
  int32_t n = 0;
  // Writes without a bounds check; it relies on the output never exceeding one unit per input
  // byte. A surrogate pair needs a value above U+FFFF, which takes at least four bytes.
  auto put = [buf, &n](char16_t u) { buf[n++] = u; };
  Utf8State st;
  for (int32_t i = 0; i < len;) {
    // Runs of ASCII need no state machine once no sequence is pending.
    if (src[i] < 0x80) {
      // Drops an unfinished sequence, as Utf8Step does for an ASCII byte, so both paths decode
      // alike.
      st.pending = 0;
      do buf[n++] = src[i++];
      while (i < len && src[i] < 0x80);
      continue;
    }
    Utf8Step(st, src[i++], [&put](uint32_t v) { PutCodePoint(v, put); });
  }
  if (n == 0) return CZR_WideString();
  if (n < len) {
    // Shrink the block to exactly the result (in place for the heap).
    void* smaller = ZR_MemRealloc(out.m_pData, offsetof(ZR_WideStringBlock, m_String) +
                                                   (size_t(n) + 1) * sizeof(char16_t), 1, 0);
    // The block may have moved, so buf must not be used from here on. The capacity is lowered with
    // it, because ReleaseBuffer and later appends trust m_nAllocLength. If the shrink fails, the
    // larger block is simply kept.
    if (smaller) {
      out.m_pData = static_cast<ZR_WideStringBlock*>(smaller);
      out.m_pData->m_nAllocLength = n;
    }
  }
  out.ReleaseBuffer(n);
  return out;
}

void CZR_ByteString::UTF8Decode(CZR_WideString& out) const {
  out = CZR_WideString::FromUTF8(c_str(), GetLength());
}

// UTF-8 encoding.

void CZR_Utf8Writer::Input(char16_t unit) {
  uint32_t u = unit;
  // Zero can mean "nothing pending" because a high surrogate is never 0. D83D followed by DE00
  // gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
  if (m_PendingHigh) {
    uint32_t h = uint32_t(m_PendingHigh);
    m_PendingHigh = 0;
    if (u >= 0xDC00 && u <= 0xDFFF) {
      uint32_t v = 0x10000 + ((h & 0x3FF) << 10) + (u & 0x3FF);
      uint8_t seq[4] = {uint8_t(0xF0 | (v >> 18)), uint8_t(0x80 | ((v >> 12) & 0x3F)),
                        uint8_t(0x80 | ((v >> 6) & 0x3F)), uint8_t(0x80 | (v & 0x3F))};
      Put(seq, 4);
      return;
    }
    // Not a pair: the high surrogate is written on its own, as a lone low
    // surrogate is, and the unit goes on as any other.
    uint8_t seq[3] = {uint8_t(0xE0 | (h >> 12)), uint8_t(0x80 | ((h >> 6) & 0x3F)),
                      uint8_t(0x80 | (h & 0x3F))};
    Put(seq, 3);
  }
  if (u >= 0xD800 && u <= 0xDBFF) {
    m_PendingHigh = int32_t(u);
  } else if (u < 0x80) {
    const uint8_t byte = uint8_t(u);
    Put(&byte, 1);
  } else if (u < 0x800) {
    uint8_t seq[2] = {uint8_t(0xC0 | (u >> 6)), uint8_t(0x80 | (u & 0x3F))};
    Put(seq, 2);
  } else {
    uint8_t seq[3] = {uint8_t(0xE0 | (u >> 12)), uint8_t(0x80 | ((u >> 6) & 0x3F)),
                      uint8_t(0x80 | (u & 0x3F))};
    Put(seq, 3);
  }
}

CZR_ByteString ZR_UTF8EncodeChars(const char16_t* str, int32_t len) {
  if (!str) return CZR_ByteString();
  if (len < 0) len = ZR_WideStrLen(str);
  CZR_Utf8Writer writer;
  for (int32_t i = 0; i < len; ++i) writer.Input(str[i]);
  return CZR_ByteString(writer.GetResult());
}

CZR_ByteString ZR_UTF8EncodeString(const CZR_WideString& str) {
  return ZR_UTF8EncodeChars(str.c_str(), str.GetLength());
}

CZR_ByteString CZR_WideString::ToUTF8() const { return ZR_UTF8EncodeString(*this); }

// Character maps.

ZR_CharMap* ZR_GetCharMap(int codepage) {
  switch (codepage) {
    case 0:
      return &g_DefaultMap;
    case 932:
      return &g_Map932;
    case 936:
      return &g_Map936;
    case 949:
      return &g_Map949;
    case 950:
      return &g_Map950;
    default:
      // ConvertFrom reads a null map as the default one, so a caller that must not fall back to
      // the system code page has to test this result first.
      return nullptr;
  }
}

void CZR_WideString::ConvertFrom(const CZR_ByteString& str, ZR_CharMap* map) {
  if (!map) map = &g_DefaultMap;
  *this = map->m_GetWideString(map, str);
}

void CZR_ByteString::ConvertFrom(const CZR_WideString& str, ZR_CharMap* map) {
  if (!map) map = &g_DefaultMap;
  *this = map->m_GetByteString(map, str);
}

CZR_WideString CZR_WideString::FromSystemCodePage(const char* bytes, int32_t len) {
  CZR_WideString out;
  out.ConvertFrom(CZR_ByteString(bytes, len), &g_DefaultMap);
  return out;
}

CZR_ByteString CZR_ByteString::FromWideChars(const char16_t* str, int32_t len) {
  CZR_ByteString out;
  out.ConvertFrom(CZR_WideString(str, len), &g_DefaultMap);
  return out;
}

CZR_ByteString CZR_ByteString::FromWide(const CZR_WideString& str) {
  CZR_ByteString out;
  out.ConvertFrom(str, &g_DefaultMap);
  return out;
}

// Decimal parsing.

int ZR_atoi(const char* str) { return ParseDecimal(str); }
int ZR_wtoi(const char16_t* str) { return ParseDecimal(str); }
