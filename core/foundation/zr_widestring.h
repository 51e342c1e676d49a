// UTF-16 strings: CZR_WideString (copy-on-write over a shared, reference-
// counted block of char16_t units; null is the empty string), its non-owning
// argument form CZR_WideStringView, printf-style formatting, and the
// allocator-backed CZR_AllocatedWideString used inside XML trees. Lengths and
// indices count UTF-16 code units; surrogate pairs are two units.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_memory.h"

// Number of units before the terminator; 0 for null.
int32_t ZR_WideStrLen(const char16_t* str);

// A shared wide-string block: the units are followed by a 16-bit NUL at
// index m_nDataLength. Released with ZR_ReleaseStringBlock, as byte-string
// blocks are. A negative count marks a block that is never shared.
struct ZR_WideStringBlock {
  std::atomic<int32_t> m_nRefs;
  int32_t m_nDataLength;
  int32_t m_nAllocLength;
  char16_t m_String[1];

  // A block for len units (count 1, length = allocated length = len), or
  // null when len is out of range or the allocation fails.
  static ZR_WideStringBlock* Create(int32_t len);
};

class CZR_WideStringView {
 public:
  CZR_WideStringView() = default;
  CZR_WideStringView(const char16_t* str) : m_Ptr(str), m_Length(ZR_WideStrLen(str)) {}
  // A negative length means up to the terminator.
  CZR_WideStringView(const char16_t* str, int32_t len)
      : m_Ptr(str), m_Length(len >= 0 ? len : ZR_WideStrLen(str)) {}
  // The string's units, or a static empty string when it is empty.
  CZR_WideStringView(const CZR_WideString& str);

  const char16_t* GetPtr() const { return m_Ptr; }
  int32_t GetLength() const { return m_Length; }
  bool IsEmpty() const { return m_Length == 0; }
  char16_t operator[](int32_t index) const { return m_Ptr[index]; }

  bool operator==(const CZR_WideStringView& other) const;
  bool operator!=(const CZR_WideStringView& other) const { return !(*this == other); }

 private:
  const char16_t* m_Ptr = nullptr;
  int32_t m_Length = 0;
};

class CZR_WideString {
 public:
  CZR_WideString() = default;
  // A negative length means up to the terminator (null: empty).
  CZR_WideString(const char16_t* str, int32_t len = -1);
  CZR_WideString(const CZR_WideStringView& view);
  // The first view followed by the second, in one block.
  CZR_WideString(const CZR_WideStringView& first, const CZR_WideStringView& second);
  CZR_WideString(const CZR_WideString& other);
  CZR_WideString(CZR_WideString&& other) noexcept : m_pData(other.m_pData) {
    other.m_pData = nullptr;
  }
  ~CZR_WideString() { ZR_ReleaseStringBlock(m_pData); }

  // Empty for a null pointer or a length of 0; otherwise the units up to
  // their terminator (the length serves only as that test).
  static CZR_WideString FromTerminated(const char16_t* str, int32_t len);

  CZR_WideString& operator=(const char16_t* str);
  CZR_WideString& operator=(const CZR_WideStringView& view);
  CZR_WideString& operator=(const CZR_WideString& other);
  CZR_WideString& operator=(CZR_WideString&& other) noexcept;

  CZR_WideString& operator+=(char16_t ch);
  CZR_WideString& operator+=(const char16_t* str);
  CZR_WideString& operator+=(const CZR_WideString& str);
  CZR_WideString& operator+=(const CZR_WideStringView& view);

  // Releases the block; the string becomes null.
  void Empty();

  int32_t GetLength() const { return m_pData ? m_pData->m_nDataLength : 0; }
  bool IsEmpty() const { return !m_pData || m_pData->m_nDataLength == 0; }
  // The units, NUL-terminated; u"" when empty.
  const char16_t* c_str() const { return m_pData ? m_pData->m_String : u""; }
  CZR_WideStringView AsView() const { return CZR_WideStringView(*this); }
  // index must lie in 0..length-1.
  char16_t GetAt(int32_t index) const { return m_pData->m_String[index]; }
  char16_t operator[](int32_t index) const { return m_pData->m_String[index]; }

  bool Equal(const CZR_WideStringView& view) const;
  bool operator!=(const char16_t* str) const;
  // Units compared unsigned up to the first difference or the argument's
  // terminator (the stored length is not consulted): -1, 0 or 1.
  int Compare(const char16_t* str) const;
  // Units over the common length, then the shorter is less: -1, 0 or 1.
  int Compare(const CZR_WideString& other) const;
  // Case-insensitive (ASCII letters) against a NUL-terminated string.
  int CompareNoCase(const char16_t* str) const;

  // First occurrence at or after start, or -1. An embedded NUL ends the
  // search.
  int32_t Find(const char16_t* sub, int32_t start = 0) const;
  int32_t Find(char16_t ch, int32_t start = 0) const;

  // Gives the string a private block (count above 1: a copy; on allocation
  // failure the string becomes empty).
  void Unshare();
  // A private block of at least len units whose content is not kept.
  char16_t* ReserveUnshared(int32_t len);
  // A writable buffer of at least len units keeping the content; null for an
  // empty string asked for 0, or on allocation failure (string then empty).
  char16_t* GetBuffer(int32_t len);
  // Ends direct writing: -1 takes the length from the terminator. Returns
  // the length.
  int32_t ReleaseBuffer(int32_t len = -1);

  // index must lie in 0..length-1 (anything else is ignored).
  void SetAt(int32_t index, char16_t ch);
  // ASCII letters to upper case, up to an embedded NUL.
  void MakeUpper();
  int32_t Delete(int32_t index, int32_t count = 1);
  // Replaces every non-overlapping occurrence of old_text (left to right,
  // up to an embedded NUL) by new_text (null: nothing); returns how many.
  int32_t Replace(const char16_t* old_text, const char16_t* new_text);

  // Substrings share the block when they cover the whole string.
  CZR_WideString Mid(int32_t index, int32_t count) const;
  CZR_WideString Mid(int32_t index) const;
  CZR_WideString Left(int32_t count) const;
  CZR_WideString Right(int32_t count) const;

  // printf-style formatting (the Windows C runtime's wide dialect: %s and %c
  // take UTF-16, %S, %hs and %C bytes in the ANSI code page; "l" means 32
  // bits). Replaces the content; returns the new length (0 with the string
  // empty when memory cannot be had). A width from "*" below 0 or any width
  // above 0x20000 makes the content "Bad width"; a precision outside
  // 0..0x20000, "Bad precision".
  int32_t Format(const char16_t* format, ...);
  int32_t FormatV(const char16_t* format, va_list args);

  // Text conversion (defined with the code-page and UTF-8 conversions).
  void ConvertFrom(const CZR_ByteString& str, ZR_CharMap* map = nullptr);
  static CZR_WideString FromSystemCodePage(const char* bytes, int32_t len);
  static CZR_WideString FromUTF8(const char* bytes, int32_t len = -1);
  CZR_ByteString ToUTF8() const;

  // The block, for diagnostics and tests; null when empty.
  ZR_WideStringBlock* GetStringBlock() const { return m_pData; }

 private:
  bool AssignCopy(const char16_t* src, int32_t len);
  void AppendUnits(const char16_t* src, int32_t len);
  void CopyFrom(const CZR_WideString& other);

  ZR_WideStringBlock* m_pData = nullptr;
};

bool operator==(const CZR_WideString& a, const char16_t* b);
bool operator==(const CZR_WideString& a, const CZR_WideString& b);
inline bool operator!=(const CZR_WideString& a, const CZR_WideString& b) { return !(a == b); }
CZR_WideString operator+(const CZR_WideString& a, const CZR_WideString& b);
CZR_WideString operator+(const CZR_WideString& a, const char16_t* b);
CZR_WideString operator+(const char16_t* a, const CZR_WideString& b);

// An owning wide string without sharing whose storage comes from an
// allocator (null: the memory manager) passed to each operation.
class CZR_AllocatedWideString {
 public:
  char16_t* m_pStr = nullptr;
  int32_t m_nLen = 0;

  void Set(const CZR_WideStringView& view, ZR_Allocator* allocator);
  void Empty(ZR_Allocator* allocator);
  // Removes trailing units that occur in the NUL-terminated set.
  void TrimRight(const char16_t* set);
  CZR_WideStringView AsView() const { return CZR_WideStringView(m_pStr, m_pStr ? m_nLen : 0); }
};

inline CZR_WideStringView::CZR_WideStringView(const CZR_WideString& str)
    : m_Ptr(str.c_str()), m_Length(str.GetLength()) {}
