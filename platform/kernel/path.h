// Windows path names to Linux path names: wide names are UTF-16 and become
// UTF-8; byte names are in the ANSI code page; "\" separators become "/".
#pragma once

#include <string>

#include "zr_win/types.h"

// Each returns false with the last error set (ERROR_INVALID_PARAMETER for a
// null name, ERROR_PATH_NOT_FOUND for an empty one, ERROR_INVALID_NAME for a
// name that cannot be converted).
bool ZrPath_FromWide(LPCWSTR name, std::string* out);
bool ZrPath_FromAnsi(LPCSTR name, std::string* out);

// A wide name converted as ZrPath_FromWide does, without allocating for a
// name of up to kBufferBytes bytes (a program cleaning up after memory ran
// out must still be able to delete what it made); a longer one is held in
// a string.
class ZrPathName {
 public:
  static constexpr int kBufferBytes = 4096;
  // False as ZrPath_FromWide.
  bool Set(LPCWSTR name);
  const char* c_str() const { return in_buffer_ ? buffer_ : long_.c_str(); }

 private:
  char buffer_[kBufferBytes];
  std::string long_;
  bool in_buffer_ = false;
};
