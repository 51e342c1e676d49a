// Text conversion: the incremental UTF-8 decoder and encoder, the one-call
// UTF-8 conversions of strings, the character maps that convert through a
// Windows code page (the system ANSI code page, 932, 936, 949, 950), and
// decimal parsing of byte and wide text.
#pragma once

#include <cstdint>

#include "core/foundation/zr_buffer.h"
#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_widestring.h"

// Decodes UTF-8 a byte at a time into UTF-16. Invalid input is repaired:
// an unfinished sequence is dropped when a new lead or an ASCII byte comes,
// stray continuation bytes and the bytes FE and FF are ignored, a decoded 0
// becomes U+FFFD, values above U+10FFFF are dropped. Overlong forms and
// encoded surrogates are decoded as they stand.
class CZR_Utf8Reader {
 public:
  CZR_Utf8Reader() : m_Buffer(nullptr) {}

  void Input(uint8_t byte);
  // Appends one code point as one unit (up to U+FFFF, surrogate values
  // included) or a surrogate pair; nothing above U+10FFFF.
  void AppendCodePoint(uint32_t code_point);
  // Empties the output and forgets a pending sequence.
  void Clear();

  // The units decoded; empty once the output could not grow (memory ran
  // out), until Clear.
  CZR_WideStringView GetResult() const {
    return m_bFailed ? CZR_WideStringView() : m_Buffer.GetWideView();
  }

 private:
  int32_t m_nPending = 0;
  uint32_t m_Bits = 0;
  CZR_WideTextWriter m_Buffer;
  bool m_bFailed = false;
};

// Encodes UTF-16 a unit at a time into UTF-8. A surrogate pair becomes one
// four-byte sequence; a lone surrogate is written in its three-byte form
// (a high surrogate when the unit after it is not a low one, which is then
// encoded as usual); a high surrogate still pending at the end of the input
// writes nothing.
class CZR_Utf8Writer {
 public:
  CZR_Utf8Writer() : m_Buffer(nullptr) {}

  void Input(char16_t unit);

  // The bytes encoded; empty once the output could not grow (memory ran
  // out): never a text with pieces left out.
  CZR_ByteStringView GetResult() const {
    return m_bFailed ? CZR_ByteStringView() : m_Buffer.GetView();
  }

 private:
  void Put(const uint8_t* bytes, int count) {
    if (!m_Buffer.Append(bytes, count)) m_bFailed = true;
  }

  CZR_ByteTextWriter m_Buffer;
  int32_t m_PendingHigh = 0;
  bool m_bFailed = false;
};

// A character map: conversion between byte strings in a code page and wide
// strings. A null code-page function means the system ANSI code page.
struct ZR_CharMap {
  CZR_WideString (*m_GetWideString)(ZR_CharMap* map, const CZR_ByteString& bytes);
  CZR_ByteString (*m_GetByteString)(ZR_CharMap* map, const CZR_WideString& text);
  int (*m_GetCodePage)();
};

// The map of code page 0 (the system ANSI code page), 932, 936, 949 or 950;
// null for any other code page.
ZR_CharMap* ZR_GetCharMap(int codepage);

// UTF-8 encoding of len units (-1: up to the terminator).
CZR_ByteString ZR_UTF8EncodeChars(const char16_t* str, int32_t len);
CZR_ByteString ZR_UTF8EncodeString(const CZR_WideString& str);

// Decimal parsing: an optional leading "-" (no plus sign, no blanks), then
// digits up to the first other character, in wrapping 32-bit arithmetic.
// Null gives 0.
int ZR_atoi(const char* str);
int ZR_wtoi(const char16_t* str);
