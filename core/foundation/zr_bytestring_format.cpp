// printf-style formatting of byte strings.
//
// The format is in the Windows C runtime's dialect (size prefixes h, l, I,
// I32, I64, ll; %S and %ls for UTF-16 text, %hs for byte text; F, L and N
// ignored). Every conversion is parsed here and handed to the C library only
// in its own dialect, one conversion at a time, into a buffer that grows with
// the output: nothing is ever truncated or read beyond the arguments.
//
// Before any output, the format is walked once to estimate the length; that
// walk is what rejects a width or precision beyond 0x20000 (the content then
// becomes "Bad width" or "Bad precision").
#include <cstdio>
#include <cstring>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_format_p.h"

namespace {

constexpr int32_t kMaxWidth = 0x20000;
constexpr size_t kMaxOutput = 0x7FFFFFF0;

enum class ArgSize : uint8_t { kDefault, kChar, kShort, kLong32, kInt64, kPtr };

struct Spec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  bool has_precision = false;
  bool narrow = false;  // h: byte text or byte character
  bool wide = false;    // l or w: UTF-16 text or unit
  ArgSize size = ArgSize::kDefault;
  int32_t width = 0;
  int32_t precision = 0;
  char conv = 0;
};

enum class Parse { kOk, kEnd, kBadWidth, kBadPrecision };

enum class Kind { kByteText, kWideText, kByteChar, kWideChar, kInt, kFloat, kFixed, kPointer,
                  kCount, kOther };

// Decimal digits accumulated in 32 bits, wrapping on overflow.
int32_t ParseDigits(const char*& p) {
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + uint32_t(*p++ - '0');
  return int32_t(v);
}

// p points just after the '%' of a conversion (not "%%"). Arguments of "*"
// width and precision are taken from ap.
Parse ParseSpec(const char*& p, va_list& ap, Spec& spec) {
  for (;; ++p) {
    if (*p == '-') spec.left = true;
    else if (*p == '+') spec.plus = true;
    else if (*p == ' ') spec.space = true;
    else if (*p == '0') spec.zero = true;
    else if (*p == '#') spec.alt = true;
    else break;
  }
  if (*p == '*') {
    spec.width = va_arg(ap, int);
    ++p;
  } else {
    spec.width = ParseDigits(p);
  }
  if (spec.width < 0 || spec.width > kMaxWidth) return Parse::kBadWidth;
  if (*p == '.') {
    ++p;
    spec.has_precision = true;
    if (*p == '*') {
      spec.precision = va_arg(ap, int);
      ++p;
    } else {
      spec.precision = ParseDigits(p);
    }
    if (uint32_t(spec.precision) > uint32_t(kMaxWidth)) return Parse::kBadPrecision;
  }
  switch (*p) {
    case 'h':
      ++p;
      spec.narrow = true;
      spec.size = ArgSize::kShort;
      if (*p == 'h') {
        ++p;
        spec.size = ArgSize::kChar;
      }
      break;
    case 'l':
      ++p;
      if (*p == 'l') {
        ++p;
        spec.size = ArgSize::kInt64;
      } else {
        spec.size = ArgSize::kLong32;  // long is 32 bits in this dialect
        spec.wide = true;
      }
      break;
    case 'w':
      ++p;
      spec.wide = true;
      break;
    case 'I':
      if (p[1] == '6' && p[2] == '4') {
        p += 3;
        spec.size = ArgSize::kInt64;
      } else if (p[1] == '3' && p[2] == '2') {
        p += 3;
        spec.size = ArgSize::kLong32;
      } else {
        ++p;
        spec.size = ArgSize::kPtr;
      }
      break;
    case 'z':
    case 't':
      ++p;
      spec.size = ArgSize::kPtr;
      break;
    case 'j':
      ++p;
      spec.size = ArgSize::kInt64;
      break;
    case 'L':
    case 'F':
    case 'N':
      ++p;
      break;
    default:
      break;
  }
  if (!*p) return Parse::kEnd;
  spec.conv = *p++;
  return Parse::kOk;
}

Kind KindOf(const Spec& spec) {
  switch (spec.conv) {
    case 'c': return spec.wide ? Kind::kWideChar : Kind::kByteChar;
    case 'C': return spec.narrow ? Kind::kByteChar : Kind::kWideChar;
    case 's': return spec.wide ? Kind::kWideText : Kind::kByteText;
    case 'S': return spec.narrow ? Kind::kByteText : Kind::kWideText;
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': return Kind::kInt;
    case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': return Kind::kFloat;
    case 'f': return Kind::kFixed;
    case 'p': return Kind::kPointer;
    case 'n': return Kind::kCount;
    default: return Kind::kOther;
  }
}

bool IsSigned(char conv) { return conv == 'd' || conv == 'i'; }

int64_t FetchSigned(va_list& ap, ArgSize size) {
  switch (size) {
    case ArgSize::kInt64: return va_arg(ap, long long);
    case ArgSize::kPtr: return va_arg(ap, ptrdiff_t);
    case ArgSize::kShort: return static_cast<short>(va_arg(ap, int));
    case ArgSize::kChar: return static_cast<signed char>(va_arg(ap, int));
    default: return va_arg(ap, int);
  }
}

uint64_t FetchUnsigned(va_list& ap, ArgSize size) {
  switch (size) {
    case ArgSize::kInt64: return va_arg(ap, unsigned long long);
    case ArgSize::kPtr: return va_arg(ap, size_t);
    case ArgSize::kShort: return static_cast<unsigned short>(va_arg(ap, unsigned));
    case ArgSize::kChar: return static_cast<unsigned char>(va_arg(ap, unsigned));
    default: return va_arg(ap, unsigned);
  }
}

size_t WideLength(const char16_t* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n]) ++n;
  return n;
}

// The length estimate; ap is consumed.
Parse Estimate(const char* format, va_list& ap, int64_t* estimate) {
  const size_t total = strlen(format);
  int64_t sum = 0;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      sum += int64_t(total - size_t(p - format));
      ++p;
      continue;
    }
    ++p;
    if (*p == '%') {
      sum += int64_t(total - size_t(p - format));
      ++p;
      continue;
    }
    Spec spec;
    Parse st = ParseSpec(p, ap, spec);
    if (st == Parse::kBadWidth || st == Parse::kBadPrecision) return st;
    if (spec.alt) sum += 2;
    if (st == Parse::kEnd) break;
    const int64_t width_precision = int64_t(spec.width) + spec.precision;
    int64_t item = 0;
    bool text_rules = false;
    switch (KindOf(spec)) {
      case Kind::kByteChar:
      case Kind::kWideChar:
        (void)va_arg(ap, int);
        item = 2;
        text_rules = true;
        break;
      case Kind::kByteText: {
        const char* s = va_arg(ap, const char*);
        // With a precision the text need not be terminated within it.
        item = !s ? 6
                  : int64_t(spec.has_precision ? strnlen(s, size_t(spec.precision)) : strlen(s));
        if (item < 1) item = 1;
        text_rules = true;
        break;
      }
      case Kind::kWideText: {
        const char16_t* s = va_arg(ap, const char16_t*);
        item = !s ? 6
                  : int64_t(WideLength(s, spec.has_precision ? size_t(spec.precision) : SIZE_MAX));
        if (item < 1) item = 1;
        text_rules = true;
        break;
      }
      case Kind::kFloat:
        (void)va_arg(ap, double);
        item = width_precision > 128 ? width_precision : 128;
        break;
      case Kind::kInt:
        (void)FetchUnsigned(ap, spec.size);
        item = width_precision > 32 ? width_precision : 32;
        break;
      case Kind::kPointer:
        (void)va_arg(ap, void*);
        item = width_precision > 32 ? width_precision : 32;
        break;
      case Kind::kFixed: {
        double v = va_arg(ap, double);
        if (width_precision <= 100) {
          char scratch[256] = {};
          int n = snprintf(scratch, 255, "%*.*f", spec.width, spec.precision + 6, v);
          item = n < 0 ? 0 : (n > 254 ? 254 : n);
        } else {
          item = width_precision + 128;
        }
        break;
      }
      case Kind::kCount:
        (void)va_arg(ap, void*);
        break;
      case Kind::kOther:
        break;
    }
    if (text_rules) {
      if (spec.has_precision && spec.precision < item) item = spec.precision;
      if (item < spec.width) item = spec.width;
    }
    sum += item;
  }
  *estimate = sum;
  return Parse::kOk;
}

// Output that grows as needed, first on the stack.
class Output {
 public:
  explicit Output(int64_t hint) {
    if (hint + 32 > int64_t(sizeof stack_)) {
      size_t want = hint + 32 > 0x10000 ? 0x10000 : size_t(hint + 32);
      char* p = static_cast<char*>(ZR_MemAlloc(want, 1, ZR_MEM_QUIET));
      if (p) {
        buf_ = p;
        cap_ = want;
      }
    }
  }
  ~Output() {
    if (buf_ != stack_) ZR_MemFree(buf_, 0);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Room for n more bytes and a terminator.
  bool Reserve(size_t n) {
    if (failed_) return false;
    if (n < cap_ - len_) return true;
    if (n > kMaxOutput - len_) return Fail();
    size_t want = cap_ * 2;
    if (want < len_ + n + 1) want = len_ + n + 1;
    if (want > kMaxOutput + 1) want = kMaxOutput + 1;
    char* p;
    if (buf_ == stack_) {
      p = static_cast<char*>(ZR_MemAlloc(want, 1, 0));
      if (p) memcpy(p, buf_, len_);
    } else {
      p = static_cast<char*>(ZR_MemRealloc(buf_, want, 1, 0));
    }
    if (!p) return Fail();
    buf_ = p;
    cap_ = want;
    return true;
  }
  void Put(const char* s, size_t n) {
    if (n && Reserve(n)) {
      memcpy(buf_ + len_, s, n);
      len_ += n;
    }
  }
  void Fill(char c, size_t n) {
    if (n && Reserve(n)) {
      memset(buf_ + len_, c, n);
      len_ += n;
    }
  }
  char* Tail() { return buf_ + len_; }
  size_t Room() const { return cap_ - len_; }
  void Advance(size_t n) { len_ += n; }
  bool failed() const { return failed_; }
  const char* data() const { return buf_; }
  size_t size() const { return len_; }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  char stack_[512];
  char* buf_ = stack_;
  size_t cap_ = sizeof stack_;
  size_t len_ = 0;
  bool failed_ = false;
};

// One conversion through the C library, into the output.
template <typename... Args>
void EmitPrintf(Output& out, const char* fmt, Args... args) {
  int n = snprintf(out.Tail(), out.Room(), fmt, args...);
  if (n < 0) return;
  if (size_t(n) >= out.Room()) {
    if (!out.Reserve(size_t(n))) return;
    n = snprintf(out.Tail(), out.Room(), fmt, args...);
    if (n < 0) return;
  }
  out.Advance(size_t(n));
}

// "%" + flags + "*" [+ ".*"] + length + conversion, in the C library's terms.
void BuildCSpec(const Spec& spec, const char* length, char conv, char* out) {
  *out++ = '%';
  if (spec.left) *out++ = '-';
  if (spec.plus) *out++ = '+';
  if (spec.space) *out++ = ' ';
  if (spec.zero) *out++ = '0';
  if (spec.alt) *out++ = '#';
  *out++ = '*';
  if (spec.has_precision) {
    *out++ = '.';
    *out++ = '*';
  }
  while (*length) *out++ = *length++;
  *out++ = conv;
  *out = 0;
}

// Text padded to the width; a "0" flag pads with zeros, as the Windows C
// runtime does for every conversion.
void EmitPadded(Output& out, const Spec& spec, const char* s, size_t n) {
  size_t pad = size_t(spec.width) > n ? size_t(spec.width) - n : 0;
  if (!spec.left) out.Fill(spec.zero ? '0' : ' ', pad);
  out.Put(s, n);
  if (spec.left) out.Fill(' ', pad);
}

void EmitInteger(Output& out, const Spec& spec, va_list& ap) {
  const bool is_signed = IsSigned(spec.conv);
  uint64_t magnitude;
  bool negative = false;
  if (is_signed) {
    int64_t v = FetchSigned(ap, spec.size);
    negative = v < 0;
    magnitude = negative ? 0 - uint64_t(v) : uint64_t(v);
  } else {
    magnitude = FetchUnsigned(ap, spec.size);
  }
  if (spec.plus || spec.space || spec.alt || spec.has_precision) {
    char cspec[16];
    BuildCSpec(spec, "ll", spec.conv, cspec);
    long long sv = negative ? -static_cast<long long>(magnitude - 1) - 1
                            : static_cast<long long>(magnitude);
    if (is_signed) {
      if (spec.has_precision)
        EmitPrintf(out, cspec, spec.width, spec.precision, sv);
      else
        EmitPrintf(out, cspec, spec.width, sv);
    } else {
      if (spec.has_precision)
        EmitPrintf(out, cspec, spec.width, spec.precision, (unsigned long long)magnitude);
      else
        EmitPrintf(out, cspec, spec.width, (unsigned long long)magnitude);
    }
    return;
  }
  // Plain digits, optionally padded: done here.
  const char* digits =
      spec.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned base = spec.conv == 'o' ? 8 : (spec.conv == 'x' || spec.conv == 'X') ? 16 : 10;
  char scratch[24];
  char* end = scratch + sizeof scratch;
  char* p = end;
  do {
    *--p = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude);
  size_t n = size_t(end - p) + (negative ? 1 : 0);
  size_t pad = size_t(spec.width) > n ? size_t(spec.width) - n : 0;
  if (spec.left) {
    if (negative) out.Put("-", 1);
    out.Put(p, size_t(end - p));
    out.Fill(' ', pad);
  } else if (spec.zero) {
    if (negative) out.Put("-", 1);
    out.Fill('0', pad);
    out.Put(p, size_t(end - p));
  } else {
    out.Fill(' ', pad);
    if (negative) out.Put("-", 1);
    out.Put(p, size_t(end - p));
  }
}

void EmitFloat(Output& out, const Spec& spec, va_list& ap) {
  double v = va_arg(ap, double);
  char cspec[16];
  BuildCSpec(spec, "", spec.conv, cspec);
  if (spec.has_precision)
    EmitPrintf(out, cspec, spec.width, spec.precision, v);
  else
    EmitPrintf(out, cspec, spec.width, v);
}

// UTF-16 text in the ANSI code page. With a precision, whole characters
// (a surrogate pair counts as one) are taken while their bytes fit in it.
void EmitWide(Output& out, const Spec& spec, const char16_t* s, size_t units) {
  size_t bytes = size_t(ZR_FormatWideToAnsi(s, int32_t(units), nullptr, 0));
  if (spec.has_precision && bytes > size_t(spec.precision)) {
    size_t taken_units = 0, taken_bytes = 0;
    while (taken_units < units) {
      size_t step = (s[taken_units] >= 0xD800 && s[taken_units] < 0xDC00 &&
                     taken_units + 1 < units && s[taken_units + 1] >= 0xDC00 &&
                     s[taken_units + 1] < 0xE000)
                        ? 2
                        : 1;
      size_t b = size_t(ZR_FormatWideToAnsi(s + taken_units, int32_t(step), nullptr, 0));
      if (taken_bytes + b > size_t(spec.precision)) break;
      taken_units += step;
      taken_bytes += b;
    }
    units = taken_units;
    bytes = taken_bytes;
  }
  size_t pad = size_t(spec.width) > bytes ? size_t(spec.width) - bytes : 0;
  if (!spec.left) out.Fill(spec.zero ? '0' : ' ', pad);
  if (bytes && out.Reserve(bytes)) {
    ZR_FormatWideToAnsi(s, int32_t(units), out.Tail(), int32_t(bytes));
    out.Advance(bytes);
  }
  if (spec.left) out.Fill(' ', pad);
}

void EmitConversion(Output& out, const Spec& spec, va_list& ap) {
  switch (KindOf(spec)) {
    case Kind::kByteChar: {
      char c = static_cast<char>(va_arg(ap, int));
      EmitPadded(out, spec, &c, 1);
      break;
    }
    case Kind::kWideChar: {
      char16_t c = static_cast<char16_t>(va_arg(ap, int));
      Spec whole = spec;
      whole.has_precision = false;
      EmitWide(out, whole, &c, 1);
      break;
    }
    case Kind::kByteText: {
      const char* s = va_arg(ap, const char*);
      if (!s) s = "(null)";
      size_t n = spec.has_precision ? strnlen(s, size_t(spec.precision)) : strlen(s);
      EmitPadded(out, spec, s, n);
      break;
    }
    case Kind::kWideText: {
      const char16_t* s = va_arg(ap, const char16_t*);
      if (!s) {
        size_t n = spec.has_precision ? strnlen("(null)", size_t(spec.precision)) : 6;
        EmitPadded(out, spec, "(null)", n);
        break;
      }
      // Every unit yields at least one byte: a precision bounds the units read.
      EmitWide(out, spec, s, WideLength(s, spec.has_precision ? size_t(spec.precision) : SIZE_MAX));
      break;
    }
    case Kind::kInt:
      EmitInteger(out, spec, ap);
      break;
    case Kind::kFloat:
    case Kind::kFixed:
      EmitFloat(out, spec, ap);
      break;
    case Kind::kPointer: {
      // Upper-case hex digits, zero-filled to the pointer's width.
      Spec hex = spec;
      hex.has_precision = true;
      hex.precision = int32_t(2 * sizeof(void*));
      char cspec[16];
      BuildCSpec(hex, "ll", 'X', cspec);
      auto v = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(ap, void*)));
      EmitPrintf(out, cspec, hex.width, hex.precision, v);
      break;
    }
    case Kind::kCount:
      // Writing the count through a pointer is refused: the argument is
      // taken and nothing is written.
      (void)va_arg(ap, void*);
      break;
    case Kind::kOther:
      out.Put(&spec.conv, 1);
      break;
  }
}

void FormatInto(Output& out, const char* format, va_list& ap) {
  const char* p = format;
  while (*p && !out.failed()) {
    if (*p != '%') {
      const char* next = strchr(p, '%');
      size_t n = next ? size_t(next - p) : strlen(p);
      out.Put(p, n);
      p += n;
      continue;
    }
    ++p;
    if (*p == '%') {
      out.Put("%", 1);
      ++p;
      continue;
    }
    Spec spec;
    if (ParseSpec(p, ap, spec) != Parse::kOk) break;
    EmitConversion(out, spec, ap);
  }
}

}  // namespace

int32_t CZR_ByteString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t len = FormatV(format, args);
  va_end(args);
  return len;
}

int32_t CZR_ByteString::FormatV(const char* format, va_list args) {
  if (!format || !*format) {
    Empty();
    return 0;
  }
  int64_t estimate = 0;
  va_list ap;
  va_copy(ap, args);
  Parse st = Estimate(format, ap, &estimate);
  va_end(ap);
  if (st == Parse::kBadWidth) {
    *this = "Bad width";
    return GetLength();
  }
  if (st == Parse::kBadPrecision) {
    *this = "Bad precision";
    return GetLength();
  }
  Output out(estimate);
  va_copy(ap, args);
  FormatInto(out, format, ap);
  va_end(ap);
  if (out.failed()) {
    Empty();
    return 0;
  }
  // The text ends at its first NUL (a %c of 0 ends it, as in a C buffer).
  size_t len = strnlen(out.data(), out.size());
  if (len == 0) {
    Empty();
    return 0;
  }
  // Formatting went to a buffer of its own, so the arguments may be this
  // string's own text.
  if (!AssignCopy(out.data(), int32_t(len))) return 0;
  return GetLength();
}
