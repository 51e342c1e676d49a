// MultiByteToWideChar, WideCharToMultiByte and the ANSI code page setting.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/codepage_p.h"
#include "zr_win/codepage.h"
#include "zr_win/error.h"

using zr_codepage::Output;
using zr_codepage::Status;
using zr_codepage::Table;

namespace {

// 0 until the setting is first read or made.
std::atomic<UINT> g_acp{0};

// Gates each value that g_acp can take, from the environment or from ZRPlatform_SetACP. The table
// check matters because Resolve hands GetACP's answer on unchecked and the converters then
// dereference GetTable's result. UTF-8 passes without one, as it is converted by its own routines.
bool IsSettableAcp(UINT cp) {
  switch (cp) {
    case CP_UTF8:
      return true;
    case 1252:
    case 932:
    case 936:
    case 949:
    case 950:
      return zr_codepage::GetTable(cp) != nullptr;
    default:
      return false;
  }
}

// An unset, empty, partly numeric or unsupported value falls back to UTF-8: "1252x" stops the
// parse at 'x' and is refused. The range test comes before the cast because a 64-bit unsigned long
// could hold 4294968548, which would be cut to 1252.
UINT ReadAcpFromEnvironment() {
  const char* text = getenv("ZR_ANSI_CODEPAGE");
  if (!text || !*text) return CP_UTF8;
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 10);
  if (*end != '\0' || v > UINT_MAX || !IsSettableAcp(static_cast<UINT>(v))) return CP_UTF8;
  return static_cast<UINT>(v);
}

// Resolves CP_ACP and CP_THREAD_ACP; 0 for a code page not supported here.
UINT Resolve(UINT cp) {
  // GetACP never gives 0, so 0 from here always means an unsupported page.
  if (cp == CP_ACP || cp == CP_THREAD_ACP) return GetACP();
  if (cp == CP_UTF8) return cp;
  return zr_codepage::GetTable(cp) ? cp : 0;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Maps the outcome of a conversion to the Windows result.
int Finish(Status status, size_t count) {
  switch (status) {
    case Status::kInvalid:
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
    case Status::kOverflow:
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    case Status::kOk:
      break;
  }
  // Checked before the cast, since a larger count would not survive the conversion to int.
  if (count > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  return static_cast<int>(count);
}

}  // namespace

UINT GetACP() {
  UINT cp = g_acp.load(std::memory_order_acquire);
  if (cp != 0) return cp;
  // The exchange stores the environment's page only while g_acp is still 0. If another thread sets
  // 932 after the load above, the exchange fails and the second load returns 932, so all callers
  // agree on one page.
  UINT expected = 0;
  g_acp.compare_exchange_strong(expected, ReadAcpFromEnvironment(), std::memory_order_acq_rel);
  return g_acp.load(std::memory_order_acquire);
}

// A page set before the first GetACP call keeps the environment from being read at all. A refused
// page leaves the current one in place.
BOOL ZRPlatform_SetACP(UINT CodePage) {
  if (!IsSettableAcp(CodePage)) return FALSE;
  g_acp.store(CodePage, std::memory_order_release);
  return TRUE;
}

BOOL IsValidCodePage(UINT CodePage) {
  return CodePage == CP_UTF8 || zr_codepage::GetTable(CodePage) != nullptr;
}

BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
  UINT cp = Resolve(CodePage);
  if (cp == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Must precede the table lookup: UTF-8 is accepted by Resolve without a table, so t could be
  // null.
  if (cp == CP_UTF8) return FALSE;
  const Table* t = zr_codepage::GetTable(cp);
  return t->lead[TestChar] ? TRUE : FALSE;
}

BOOL IsDBCSLeadByte(BYTE TestChar) { return IsDBCSLeadByteEx(CP_ACP, TestChar); }

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                        int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
  // A length of -1 means zero-terminated text; 0 and other negatives are refused. Source and
  // destination may not start at the same address.
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr) ||
      static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))
    return Fail(ERROR_INVALID_PARAMETER);
  UINT cp = Resolve(CodePage);
  if (cp == 0) return Fail(ERROR_INVALID_PARAMETER);
  // The permitted flags follow the resolved page, so CP_ACP with MB_PRECOMPOSED succeeds under
  // 1252 but fails under UTF-8.
  DWORD allowed = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS
                                : MB_PRECOMPOSED | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if (dwFlags & ~allowed) return Fail(ERROR_INVALID_FLAGS);
  bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;

  // With -1 the terminator is converted and counted too: "ab" gives a length of 3. An explicit
  // length covers just the bytes given.
  size_t len = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(lpMultiByteStr);
  Output<char16_t> out;
  // With a size of 0 the destination is ignored, even when non-null, and out keeps its defaults.
  if (cchWideChar > 0) {
    out.dst = lpWideCharStr;
    out.cap = static_cast<size_t>(cchWideChar);
  }
  Status status = cp == CP_UTF8
                      ? zr_codepage::DecodeUtf8(src, len, strict, out)
                      : zr_codepage::DecodeTable(*zr_codepage::GetTable(cp), src, len, strict, out);
  return Finish(status, out.n);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                        int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                        LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr) ||
      static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))
    return Fail(ERROR_INVALID_PARAMETER);
  UINT cp = Resolve(CodePage);
  if (cp == 0) return Fail(ERROR_INVALID_PARAMETER);

  size_t len = 0;
  // Counted by hand because the units are 16 bits wide; the extra step takes in the terminator.
  if (cchWideChar == -1) {
    while (lpWideCharStr[len]) ++len;
    ++len;
  } else {
    len = static_cast<size_t>(cchWideChar);
  }
  Output<char> out;
  if (cbMultiByte > 0) {
    out.dst = lpMultiByteStr;
    out.cap = static_cast<size_t>(cbMultiByte);
  }

  if (cp == CP_UTF8) {
    if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS);
    bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
    bool replaced = false;
    // Tests the number the caller passed, not the resolved one, so only an explicit CP_UTF8
    // refuses these arguments.
    if (CodePage == CP_UTF8) {
      if (lpDefaultChar || lpUsedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
    }
    // Through the ANSI code page, code written for a single- or double-byte
    // page may pass a default character: it is not used (UTF-8 has no
    // unmappable units) and "used" reports a lone surrogate written as
    // U+FFFD.
    Status status = zr_codepage::EncodeUtf8(lpWideCharStr, len, strict, out, &replaced);
    // Written before the status is examined, so the caller's flag is set even when the conversion
    // fails.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = replaced ? TRUE : FALSE;
    return Finish(status, out.n);
  }

  // Flags are checked per branch because the sets differ: WC_ERR_INVALID_CHARS is valid for UTF-8
  // but fails here.
  if (dwFlags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)) return Fail(ERROR_INVALID_FLAGS);
  const Table& t = *zr_codepage::GetTable(cp);
  // The default character is the first character of the caller's text: one
  // byte, or two for a lead byte with its trail.
  char default_char[2] = {'?', 0};
  size_t default_len = 1;
  if (lpDefaultChar) {
    default_char[0] = lpDefaultChar[0];
    // Under 932, the text 0x81 0x40 gives a two-byte default, while "?x" gives just "?". A lead
    // byte followed by the terminator stays at length 1. The uint8_t cast keeps a signed char such
    // as 0x81 from indexing the table negatively.
    if (t.lead[static_cast<uint8_t>(lpDefaultChar[0])] && lpDefaultChar[1]) {
      default_char[1] = lpDefaultChar[1];
      default_len = 2;
    }
  }
  bool used = false;
  Status status =
      zr_codepage::EncodeTable(t, lpWideCharStr, len, default_char, default_len, &used, out);
  if (lpUsedDefaultChar) *lpUsedDefaultChar = used ? TRUE : FALSE;
  return Finish(status, out.n);
}
