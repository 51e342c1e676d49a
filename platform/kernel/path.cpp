/*
 * Turns a Windows name into the UTF-8, slash-separated form that Linux calls take. The two free
 * functions refuse null and empty names first, convert, swap separators last, and report a failed
 * allocation as a last error, not an exception. Byte names outside a UTF-8 code page go through
 * UTF-16 and so share the wide names' final step. ZrPathName tries its own buffer before falling
 * back to the allocating function.
 */
#include "platform/kernel/path.h"

#include <algorithm>
#include <new>

#include "zr_win/codepage.h"
#include "zr_win/error.h"

namespace {

// Callers compute `empty` as `name && !*name`, so a null name is not dereferenced and gets its own
// error here.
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

// UTF-16 (NUL-terminated) to UTF-8; false with ERROR_INVALID_NAME when the
// text holds an unpaired surrogate, which no Linux name can carry.
bool WideToUtf8(LPCWSTR text, std::string* out) {
  // Length -1 makes the count include the terminator: a\b gives 4, and the last resize leaves 3.
  int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr,
                                  nullptr);
  if (bytes <= 0) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  out->resize(static_cast<size_t>(bytes));
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out->data(), bytes, nullptr,
                          nullptr) != bytes) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  out->resize(static_cast<size_t>(bytes) - 1);  // without the terminator
  return true;
}

}  // namespace

bool ZrPath_FromWide(LPCWSTR name, std::string* out) {
  if (!CheckName(name, name && !*name)) return false;
  try {
    if (!WideToUtf8(name, out)) return false;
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
    if (GetACP() == CP_UTF8) {
      out->assign(name);  // Linux names are UTF-8 already
    } else {
      // Through UTF-16 from the ANSI code page.
      int units = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
      if (units <= 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
      }
      std::u16string wide(static_cast<size_t>(units), u'\0');
      if (MultiByteToWideChar(CP_ACP, 0, name, -1, reinterpret_cast<LPWSTR>(wide.data()),
                              units) != units) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
      }
      if (!WideToUtf8(reinterpret_cast<LPCWSTR>(wide.c_str()), out)) return false;
    }
    // Swapped only after the conversion: in code page 932, for one, the byte 0x5C can be the
    // second half of a character, while in UTF-8 it is always a backslash.
    ToSlashes(out);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

bool ZrPathName::Set(LPCWSTR name) {
  in_buffer_ = false;
  if (!CheckName(name, name && !*name)) return false;
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, buffer_,
                                        kBufferBytes, nullptr, nullptr);
  // The count includes the terminator, so the buffer takes names of up to 4095 bytes. A failure
  // converts again into the string, which also sets the last error if the name is invalid.
  if (bytes <= 0) return ZrPath_FromWide(name, &long_);  // too long, or not a name
  std::replace(buffer_, buffer_ + bytes, '\\', '/');
  in_buffer_ = true;
  return true;
}
