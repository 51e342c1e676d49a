// Wide printf-style formatting with the Windows C runtime's conversions.
//
// The format is read over WCHAR; each conversion is parsed here, numbers are
// produced by the C library's snprintf (ASCII output, widened), and text
// arguments are copied (wide) or decoded in the ANSI code page (bytes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zr_win/codepage.h"
#include "zr_win/wcrt.h"

namespace {

// Collects the output: writes what fits into the buffer (leaving room for a
// terminator) and counts everything.
class Sink {
 public:
  Sink(WCHAR* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void Put(WCHAR c) {
    if (length_ < capacity_) buffer_[length_] = c;
    ++length_;
  }
  void Repeat(WCHAR c, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(c);
  }
  void Write(const WCHAR* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
  }
  void WriteAscii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(static_cast<unsigned char>(s[i]));
  }
  size_t length() const { return length_; }

 private:
  WCHAR* buffer_;
  size_t capacity_;
  size_t length_ = 0;
};

enum class Size { kDefault, kChar, kShort, kLong32, kLong64, kNarrow, kWide };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // none
  Size size = Size::kDefault;
  WCHAR type = 0;
};

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

// Decimal digits of the format, saturating far above any usable width.
int ReadNumber(const WCHAR*& p) {
  int v = 0;
  while (IsDigit(*p)) {
    if (v < 100000000) v = v * 10 + (*p - u'0');
    ++p;
  }
  return v;
}

// Spaces that bring text of the given length up to the width.
void Pad(Sink& out, const Spec& spec, size_t text_length) {
  size_t width = static_cast<size_t>(spec.width);
  if (width > text_length) out.Repeat(u' ', width - text_length);
}

void EmitWide(Sink& out, const Spec& spec, const WCHAR* s, size_t n) {
  if (!spec.left) Pad(out, spec, n);
  out.Write(s, n);
  if (spec.left) Pad(out, spec, n);
}

// Byte text decoded in the ANSI code page.
void EmitNarrow(Sink& out, const Spec& spec, const char* s, size_t n) {
  std::vector<WCHAR> wide;
  if (n > 0 && n <= static_cast<size_t>(INT32_MAX)) {
    int count = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0);
    if (count > 0) {
      wide.resize(static_cast<size_t>(count));
      MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), wide.data(), count);
    }
  }
  size_t len = wide.size();
  if (spec.precision >= 0 && len > static_cast<size_t>(spec.precision))
    len = static_cast<size_t>(spec.precision);
  EmitWide(out, spec, wide.data(), len);
}

// Writes number text to the width. Zero padding goes between the sign or
// "0x" prefix and the digits; it does not apply to an integer with a
// precision, nor to infinities and NaNs.
void EmitPadded(Sink& out, const Spec& spec, bool integer, const char* text, size_t n) {
  size_t width = static_cast<size_t>(spec.width);
  if (width <= n) {
    out.WriteAscii(text, n);
    return;
  }
  size_t fill = width - n;
  if (spec.left) {
    out.WriteAscii(text, n);
    out.Repeat(u' ', fill);
    return;
  }
  bool zero = spec.zero && !(integer && spec.precision >= 0);
  for (size_t i = 0; zero && i < n; ++i)
    if (text[i] == 'n' || text[i] == 'N' || text[i] == 'i' || text[i] == 'I') zero = false;
  if (!zero) {
    out.Repeat(u' ', fill);
    out.WriteAscii(text, n);
    return;
  }
  size_t prefix = 0;
  if (prefix < n && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) ++prefix;
  if (prefix + 1 < n && text[prefix] == '0' && (text[prefix + 1] == 'x' || text[prefix + 1] == 'X'))
    prefix += 2;
  out.WriteAscii(text, prefix);
  out.Repeat(u'0', fill);
  out.WriteAscii(text + prefix, n - prefix);
}

// Formats one number with snprintf (flags and precision; the width is
// applied here so that a huge width costs no scratch memory).
template <class T>
void EmitNumber(Sink& out, const Spec& spec, bool integer, const char* length_modifier, char type,
                T value) {
  char fmt[16];
  char* f = fmt;
  *f++ = '%';
  if (spec.plus) *f++ = '+';
  if (spec.space) *f++ = ' ';
  if (spec.alternate) *f++ = '#';
  *f++ = '.';
  *f++ = '*';
  for (const char* m = length_modifier; *m;) *f++ = *m++;
  *f++ = type;
  *f = 0;
  // A precision of -1 means none.
  char local[128];
  int n = snprintf(local, sizeof(local), fmt, spec.precision, value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof(local)) {
    EmitPadded(out, spec, integer, local, static_cast<size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  snprintf(big.data(), big.size(), fmt, spec.precision, value);
  EmitPadded(out, spec, integer, big.data(), static_cast<size_t>(n));
}

const WCHAR kNullWide[] = u"(null)";
const char kNullNarrow[] = "(null)";

size_t Format(Sink& out, const WCHAR* format, va_list ap) {
  va_list args;
  va_copy(args, ap);
  const WCHAR* p = format;
  while (*p) {
    if (*p != u'%') {
      out.Put(*p++);
      continue;
    }
    const WCHAR* start = p++;
    if (*p == u'%') {
      out.Put(u'%');
      ++p;
      continue;
    }
    Spec spec;
    for (;; ++p) {
      if (*p == u'-') spec.left = true;
      else if (*p == u'+') spec.plus = true;
      else if (*p == u' ') spec.space = true;
      else if (*p == u'#') spec.alternate = true;
      else if (*p == u'0') spec.zero = true;
      else break;
    }
    if (*p == u'*') {
      ++p;
      int w = va_arg(args, int);
      if (w < 0) {
        spec.left = true;
        w = w == INT32_MIN ? INT32_MAX : -w;
      }
      spec.width = w;
    } else {
      spec.width = ReadNumber(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        ++p;
        int v = va_arg(args, int);
        spec.precision = v < 0 ? -1 : v;
      } else {
        spec.precision = ReadNumber(p);
      }
    }
    // Size prefixes of the Windows C runtime (F and N are ignored).
    for (bool more = true; more;) {
      switch (*p) {
        case u'h':
          if (p[1] == u'h') {
            spec.size = Size::kChar;
            p += 2;
          } else {
            spec.size = Size::kShort;
            ++p;
          }
          break;
        case u'l':
          if (p[1] == u'l') {
            spec.size = Size::kLong64;
            p += 2;
          } else {
            spec.size = Size::kLong32;
            ++p;
          }
          break;
        case u'w':
          spec.size = Size::kWide;
          ++p;
          break;
        case u'I':
          if (p[1] == u'6' && p[2] == u'4') {
            spec.size = Size::kLong64;
            p += 3;
          } else if (p[1] == u'3' && p[2] == u'2') {
            spec.size = Size::kLong32;
            p += 3;
          } else {
            spec.size = Size::kLong64;
            ++p;
          }
          break;
        case u'z':
        case u't':
        case u'j':
        case u'q':
          spec.size = Size::kLong64;
          ++p;
          break;
        case u'L':
        case u'F':
        case u'N':
          ++p;
          break;
        default:
          more = false;
      }
    }
    spec.type = *p;
    if (!spec.type) {
      out.Write(start, static_cast<size_t>(p - start));
      break;
    }
    ++p;
    switch (spec.type) {
      case u'd':
      case u'i':
      case u'o':
      case u'u':
      case u'x':
      case u'X': {
        bool is_signed = spec.type == u'd' || spec.type == u'i';
        long long value;
        if (spec.size == Size::kLong64) {
          value = va_arg(args, long long);
        } else {
          int v = va_arg(args, int);
          if (spec.size == Size::kShort)
            value = is_signed ? static_cast<short>(v) : static_cast<unsigned short>(v);
          else if (spec.size == Size::kChar)
            value = is_signed ? static_cast<signed char>(v) : static_cast<unsigned char>(v);
          else
            value = is_signed ? v : static_cast<long long>(static_cast<unsigned int>(v));
        }
        EmitNumber(out, spec, true, "ll", static_cast<char>(spec.type), value);
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        EmitNumber(out, spec, false, "", static_cast<char>(spec.type), va_arg(args, double));
        break;
      case u'p': {
        char digits[32];
        int n = snprintf(digits, sizeof(digits), "%0*llX", static_cast<int>(2 * sizeof(void*)),
                         static_cast<unsigned long long>(
                             reinterpret_cast<uintptr_t>(va_arg(args, void*))));
        Spec pad = spec;
        pad.zero = false;
        EmitPadded(out, pad, true, digits, static_cast<size_t>(n));
        break;
      }
      case u'c':
      case u'C': {
        int v = va_arg(args, int);
        bool narrow = spec.size == Size::kShort || spec.size == Size::kChar ||
                      (spec.type == u'C' && spec.size != Size::kLong32 && spec.size != Size::kWide);
        Spec one = spec;
        one.precision = -1;
        if (narrow) {
          char b = static_cast<char>(v);
          EmitNarrow(out, one, &b, 1);
        } else {
          WCHAR c = static_cast<WCHAR>(v);
          EmitWide(out, one, &c, 1);
        }
        break;
      }
      case u's':
      case u'S': {
        bool narrow = spec.size == Size::kShort || spec.size == Size::kChar ||
                      (spec.type == u'S' && spec.size != Size::kLong32 && spec.size != Size::kWide);
        size_t max = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
        if (narrow) {
          const char* s = va_arg(args, const char*);
          if (!s) s = kNullNarrow;
          EmitNarrow(out, spec, s, strnlen(s, max));
        } else {
          const WCHAR* s = va_arg(args, const WCHAR*);
          if (!s) s = kNullWide;
          EmitWide(out, spec, s, wcsnlen(s, max));
        }
        break;
      }
      case u'n':
        // Storing the count through an argument is not supported.
        (void)va_arg(args, void*);
        break;
      default:
        // Not a conversion: the text stands as it was written.
        out.Write(start, static_cast<size_t>(p - start));
        break;
    }
  }
  va_end(args);
  return out.length();
}

}  // namespace

int vswprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  if (!buffer || count == 0 || !format) return -1;
  Sink out(buffer, count - 1);
  size_t length = Format(out, format, args);
  if (length >= count) {
    buffer[count - 1] = 0;
    return -1;
  }
  buffer[length] = 0;
  return static_cast<int>(length);
}

int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int r = vswprintf(buffer, count, format, args);
  va_end(args);
  return r;
}

int _vscwprintf(const WCHAR* format, va_list args) {
  if (!format) return -1;
  Sink out(nullptr, 0);
  size_t length = Format(out, format, args);
  return length > INT32_MAX ? -1 : static_cast<int>(length);
}

int _scwprintf(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int r = _vscwprintf(format, args);
  va_end(args);
  return r;
}
