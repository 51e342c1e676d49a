// Printf-style formatting of wide strings. The format is first walked for
// its widths and precisions (a bad one makes the text "Bad width" or "Bad
// precision"); the text is then measured and written by the platform's wide
// formatter, so the buffer is always exactly as large as the result.
#include <windows.h>

#include "core/foundation/zr_widestring.h"

namespace {

constexpr int64_t kMaxWidth = 0x20000;

enum class Walk { kOk, kBadWidth, kBadPrecision };

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int64_t ReadNumber(const char16_t*& p) {
  int64_t v = 0;
  while (IsDigit(*p)) {
    if (v <= kMaxWidth) v = v * 10 + (*p - u'0');
    ++p;
  }
  return v;
}

// Checks every width and precision, taking the arguments as the formatter
// takes them so that a "*" later in the format reads the right one.
Walk CheckFormat(const char16_t* format, va_list ap) {
  va_list args;
  va_copy(args, ap);
  Walk result = Walk::kOk;
  for (const char16_t* p = format; *p && result == Walk::kOk;) {
    if (*p++ != u'%') continue;
    if (*p == u'%') {
      ++p;
      continue;
    }
    while (*p == u'-' || *p == u'+' || *p == u'0' || *p == u' ' || *p == u'#') ++p;
    int64_t width;
    if (*p == u'*') {
      ++p;
      width = va_arg(args, int);
    } else {
      width = ReadNumber(p);
    }
    if (width < 0 || width > kMaxWidth) {
      result = Walk::kBadWidth;
      break;
    }
    if (*p == u'.') {
      ++p;
      int64_t precision;
      if (*p == u'*') {
        ++p;
        precision = va_arg(args, int);
      } else {
        precision = ReadNumber(p);
      }
      if (precision < 0 || precision > kMaxWidth) {
        result = Walk::kBadPrecision;
        break;
      }
    }
    bool wide64 = false;
    for (bool more = true; more;) {
      switch (*p) {
        case u'I':
          if (p[1] == u'3' && p[2] == u'2') {
            wide64 = false;
            p += 3;
          } else if (p[1] == u'6' && p[2] == u'4') {
            wide64 = true;
            p += 3;
          } else {
            wide64 = true;
            ++p;
          }
          break;
        case u'l':
          wide64 = p[1] == u'l';
          p += wide64 ? 2 : 1;
          break;
        case u'z':
        case u't':
        case u'j':
        case u'q':
          wide64 = true;
          ++p;
          break;
        case u'h':
        case u'w':
        case u'L':
        case u'F':
        case u'N':
          ++p;
          break;
        default:
          more = false;
      }
    }
    switch (*p) {
      case u'c':
      case u'C':
        (void)va_arg(args, int);
        break;
      case u'd':
      case u'i':
      case u'o':
      case u'u':
      case u'x':
      case u'X':
        if (wide64)
          (void)va_arg(args, long long);
        else
          (void)va_arg(args, int);
        break;
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        (void)va_arg(args, double);
        break;
      case u's':
      case u'S':
      case u'p':
      case u'n':
        (void)va_arg(args, void*);
        break;
      default:
        break;
    }
    if (*p) ++p;
  }
  va_end(args);
  return result;
}

}  // namespace

int32_t CZR_WideString::Format(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t len = FormatV(format, args);
  va_end(args);
  return len;
}

int32_t CZR_WideString::FormatV(const char16_t* format, va_list args) {
  if (!format || !*format) {
    Empty();
    return 0;
  }
  switch (CheckFormat(format, args)) {
    case Walk::kBadWidth:
      *this = u"Bad width";
      return GetLength();
    case Walk::kBadPrecision:
      *this = u"Bad precision";
      return GetLength();
    case Walk::kOk:
      break;
  }
  va_list ap;
  va_copy(ap, args);
  int need = _vscwprintf(format, ap);
  va_end(ap);
  if (need <= 0 || need >= 0x3FFFFFF0) {
    Empty();
    return 0;
  }
  // The text goes to a buffer of its own first: the arguments may be this
  // string's own units.
  char16_t* text = static_cast<char16_t*>(ZR_MemAlloc(size_t(need) + 1, 2, 0));
  if (!text) {
    Empty();
    return 0;
  }
  va_copy(ap, args);
  int written = vswprintf(text, size_t(need) + 1, format, ap);
  va_end(ap);
  // The text ends at its first NUL (a %c of 0 ends it, as in a C buffer).
  int32_t len = written > 0 ? int32_t(wcsnlen(text, size_t(written))) : 0;
  if (len == 0)
    Empty();
  else
    AssignCopy(text, len);
  ZR_MemFree(text, 0);
  return GetLength();
}
