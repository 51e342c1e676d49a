#include "platform/kernel/path.h"

#include <algorithm>
#include <new>

#include "zr_win/error.h"

bool ZrPath_Utf16ToUtf8(LPCWSTR text, std::string* out) {
  out->clear();
  for (const WCHAR* p = text; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF) {
      uint32_t low = p[1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++p;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

namespace {

bool CheckName(const void* name, bool empty) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (empty) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

void ToSlashes(std::string* path) { std::replace(path->begin(), path->end(), '\\', '/'); }

}  // namespace

bool ZrPath_FromWide(LPCWSTR name, std::string* out) {
  if (!CheckName(name, name && !*name)) return false;
  try {
    if (!ZrPath_Utf16ToUtf8(name, out)) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    ToSlashes(out);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

bool ZrPath_FromAnsi(LPCSTR name, std::string* out) {
  if (!CheckName(name, name && !*name)) return false;
  try {
    // The ANSI code page is UTF-8 here, as Linux file names are.
    out->assign(name);
    ToSlashes(out);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}
