// 8-bit strings: CZR_ByteString (copy-on-write over a shared, reference-
// counted block; null is the empty string), its non-owning argument form
// CZR_ByteStringView, number-to-text helpers, printf-style formatting, and the
// allocator-backed CZR_AllocatedByteString used inside XML trees.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/foundation/zr_memory.h"

class CZR_ByteString;
class CZR_WideString;
struct ZR_CharMap;

// A shared string block: the characters are followed by a NUL at index
// m_nDataLength. The count is atomic: strings sharing a block may live on
// different threads. A negative count marks a block that is never shared.
struct ZR_StringBlock {
  std::atomic<int32_t> m_nRefs;
  int32_t m_nDataLength;
  int32_t m_nAllocLength;
  char m_String[1];

  // A block for len characters (count 1, length = allocated length = len),
  // or null when len is out of range or the allocation fails.
  static ZR_StringBlock* Create(int32_t len);
};

// Drops one reference to a string block (byte or wide: both begin with the
// atomic count) and frees it when that was the last one. Null is ignored.
void ZR_ReleaseStringBlock(void* block);

// First occurrence of needle in haystack, or null (also for an empty needle or
// one longer than the haystack).
const uint8_t* ZR_FindBytes(const uint8_t* haystack, int32_t length, const uint8_t* needle,
                            int32_t needle_length);

class CZR_ByteStringView {
 public:
  CZR_ByteStringView() = default;
  CZR_ByteStringView(const char* str) : m_Ptr(str), m_Length(str ? int32_t(strlen(str)) : 0) {}
  // A negative length means strlen.
  CZR_ByteStringView(const char* str, int32_t len)
      : m_Ptr(str), m_Length(len >= 0 ? len : (str ? int32_t(strlen(str)) : 0)) {}
  CZR_ByteStringView(const uint8_t* bytes, int32_t len)
      : CZR_ByteStringView(reinterpret_cast<const char*>(bytes), len) {}
  // The string's characters, or null and 0 when it is empty.
  CZR_ByteStringView(const CZR_ByteString& str);

  const char* GetCStr() const { return m_Ptr; }
  const uint8_t* GetPtr() const { return reinterpret_cast<const uint8_t*>(m_Ptr); }
  int32_t GetLength() const { return m_Length; }
  bool IsEmpty() const { return m_Length == 0; }
  char operator[](int32_t index) const { return m_Ptr[index]; }

  bool operator==(const CZR_ByteStringView& other) const {
    return m_Length == other.m_Length &&
           (m_Length == 0 || memcmp(m_Ptr, other.m_Ptr, size_t(m_Length)) == 0);
  }
  bool operator!=(const CZR_ByteStringView& other) const { return !(*this == other); }

 private:
  const char* m_Ptr = nullptr;
  int32_t m_Length = 0;
};

class CZR_ByteString {
 public:
  CZR_ByteString() = default;
  // A negative length means strlen (null: empty).
  CZR_ByteString(const char* str, int32_t len = -1);
  // Length 0 or below: empty.
  CZR_ByteString(const uint8_t* bytes, int32_t len);
  CZR_ByteString(const CZR_ByteStringView& view);
  // The first view followed by the second, in one block.
  CZR_ByteString(const CZR_ByteStringView& first, const CZR_ByteStringView& second);
  CZR_ByteString(const CZR_ByteString& other);
  CZR_ByteString(CZR_ByteString&& other) noexcept : m_pData(other.m_pData) {
    other.m_pData = nullptr;
  }
  ~CZR_ByteString() { ZR_ReleaseStringBlock(m_pData); }

  CZR_ByteString& operator=(const char* str);
  CZR_ByteString& operator=(const CZR_ByteStringView& view);
  CZR_ByteString& operator=(const CZR_ByteString& other);
  CZR_ByteString& operator=(CZR_ByteString&& other) noexcept;

  CZR_ByteString& operator+=(const char* str);
  CZR_ByteString& operator+=(char ch);
  CZR_ByteString& operator+=(const CZR_ByteString& str);
  CZR_ByteString& operator+=(const CZR_ByteStringView& view);

  // Releases the block; the string becomes null.
  void Empty();
  // Empties, then copies the bytes (length 0: stays empty).
  void Load(const uint8_t* bytes, int32_t len);

  int32_t GetLength() const { return m_pData ? m_pData->m_nDataLength : 0; }
  bool IsEmpty() const { return !m_pData || m_pData->m_nDataLength == 0; }
  // The characters, NUL-terminated; "" when empty.
  const char* c_str() const { return m_pData ? m_pData->m_String : ""; }
  // The characters as bytes; null when empty.
  const uint8_t* raw_str() const {
    return m_pData ? reinterpret_cast<const uint8_t*>(m_pData->m_String) : nullptr;
  }
  CZR_ByteStringView AsView() const { return CZR_ByteStringView(*this); }
  // index must lie in 0..length-1.
  char GetAt(int32_t index) const { return m_pData->m_String[index]; }
  char operator[](int32_t index) const { return m_pData->m_String[index]; }

  bool Equal(const CZR_ByteStringView& view) const;
  bool EqualNoCase(const CZR_ByteStringView& view) const;
  bool operator==(const CZR_ByteString& other) const { return Equal(CZR_ByteStringView(other)); }
  bool operator==(const CZR_ByteStringView& view) const { return Equal(view); }
  bool operator==(const char* str) const { return Equal(CZR_ByteStringView(str)); }
  bool operator!=(const CZR_ByteString& other) const { return !(*this == other); }
  bool operator!=(const CZR_ByteStringView& view) const { return !Equal(view); }
  bool operator!=(const char* str) const { return !Equal(CZR_ByteStringView(str)); }
  // Unsigned bytes; then the shorter is less. -1, 0 or 1.
  int Compare(const CZR_ByteStringView& view) const;
  bool operator<(const CZR_ByteString& other) const { return Compare(other) < 0; }

  // First occurrence at or after start, or -1. An embedded NUL ends the
  // search for a single byte.
  int32_t Find(char ch, int32_t start = 0) const;
  int32_t Find(const CZR_ByteStringView& sub, int32_t start = 0) const;
  int32_t ReverseFind(char ch) const;

  // Gives the string a private block (count above 1: a copy; on allocation
  // failure the string becomes empty).
  void Unshare();
  // A private block of at least len characters whose content is not kept.
  char* ReserveUnshared(int32_t len);
  // A writable buffer of at least len bytes keeping the content; null for an
  // empty string asked for 0, or on allocation failure (string then empty).
  char* GetBuffer(int32_t len);
  // Ends direct writing: -1 takes the length from the terminator. Returns
  // the length.
  int32_t ReleaseBuffer(int32_t len = -1);

  // index must lie in 0..length-1.
  void SetAt(int32_t index, char ch);
  // Index clamped to 0..length; returns the new length.
  int32_t Insert(int32_t index, char ch);
  int32_t Delete(int32_t index, int32_t count = 1);
  // Removes every occurrence; returns how many.
  int32_t Remove(char ch);
  // Replaces every non-overlapping occurrence, left to right; returns how
  // many.
  int32_t Replace(const CZR_ByteStringView& old_text, const CZR_ByteStringView& new_text);
  // Lower-cases in place (C locale rules; stops at an embedded NUL).
  void MakeLower();

  // Substrings share the block when they cover the whole string.
  CZR_ByteString Mid(int32_t index, int32_t count) const;
  CZR_ByteString Mid(int32_t index) const;
  CZR_ByteString Left(int32_t count) const;
  CZR_ByteString Right(int32_t count) const;

  // Flags as for ZR_FormatInteger.
  static CZR_ByteString FormatInteger(int value, uint32_t flags = 0);

  // printf-style formatting (Windows dialect: I64, I32, I, h, l = 32 bits,
  // ll; %S and %ls take UTF-16 text, %hs and %hS byte text, %C and %lc a
  // UTF-16 unit). Replaces the content; returns the new length (0 with the
  // string empty when memory cannot be had). A bad width or precision makes
  // the content "Bad width" or "Bad precision".
  // (No printf format attribute: the dialect differs from glibc's.)
  int32_t Format(const char* format, ...);
  int32_t FormatV(const char* format, va_list args);

  // Text conversion (defined with the code-page and UTF-8 conversions).
  void ConvertFrom(const CZR_WideString& str, ZR_CharMap* map = nullptr);
  static CZR_ByteString FromWideChars(const char16_t* str, int32_t len = -1);
  static CZR_ByteString FromWide(const CZR_WideString& str);
  void UTF8Decode(CZR_WideString& out) const;

  // The block, for diagnostics and tests; null when empty.
  ZR_StringBlock* GetStringBlock() const { return m_pData; }

 private:
  // Content becomes the given bytes (len > 0); false on allocation failure.
  bool AssignCopy(const char* src, int32_t len);
  void AppendBytes(const char* src, int32_t len);
  void CopyFrom(const CZR_ByteString& other);

  ZR_StringBlock* m_pData = nullptr;
};

CZR_ByteString operator+(const CZR_ByteString& a, const CZR_ByteString& b);
CZR_ByteString operator+(const char* a, const CZR_ByteString& b);
CZR_ByteString operator+(const CZR_ByteString& a, const char* b);
CZR_ByteString operator+(const CZR_ByteString& a, char b);
inline bool operator==(const char* a, const CZR_ByteString& b) { return b == a; }
inline bool operator!=(const char* a, const CZR_ByteString& b) { return b != a; }

inline CZR_ByteStringView::CZR_ByteStringView(const CZR_ByteString& str)
    : m_Ptr(str.IsEmpty() ? nullptr : str.c_str()), m_Length(str.GetLength()) {}

// Integer to text without a terminator; returns the length. Flags: 1 signed,
// 2 hexadecimal, 4 upper-case hexadecimal digits. buf needs 12 bytes.
enum : uint32_t {
  ZR_FORMAT_SIGNED = 1,
  ZR_FORMAT_HEX = 2,
  ZR_FORMAT_CAPITAL = 4,
};
int ZR_FormatInteger(int value, char* buf, uint32_t flags);
// Float to short text (at most six decimals of scale, no trailing zeros);
// returns the length. buf needs 32 bytes.
int ZR_FormatFloat(float value, char* buf);

// An owning byte string without sharing whose storage comes from an
// allocator (null: the memory manager) passed to each operation.
struct CZR_AllocatedByteString {
  char* m_pStr = nullptr;
  int32_t m_nLen = 0;

  void Set(const CZR_ByteStringView& view, ZR_Allocator* allocator);
  void Empty(ZR_Allocator* allocator);
  CZR_ByteStringView AsView() const { return CZR_ByteStringView(m_pStr, m_pStr ? m_nLen : 0); }
};

// Frees allocator-backed string storage (byte or wide) and zeroes the pair.
void ZR_AllocatedStringEmpty(void** storage, int32_t* length, ZR_Allocator* allocator);
