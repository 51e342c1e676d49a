// Wide string routines over WCHAR and the byte case routines, with the C
// locale's ASCII-only case folding.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zr_win/wcrt.h"

namespace {

inline WCHAR Upper(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c; }
inline WCHAR Lower(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; }
inline unsigned char LowerByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
inline bool IsBlank(WCHAR c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); }

int Sign(int d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Digit value of a unit in any base up to 36, or 36 when it is no digit.
int DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 36;
}

// Blanks, an optional sign, then decimal digits; saturates at the 32-bit
// limits with errno ERANGE.
LONG ParseLong(const WCHAR* s) {
  while (IsBlank(*s)) ++s;
  bool negative = false;
  if (*s == u'-' || *s == u'+') negative = *s++ == u'-';
  const unsigned long long limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  unsigned long long magnitude = 0;
  for (; *s >= u'0' && *s <= u'9'; ++s) {
    magnitude = magnitude * 10 + static_cast<unsigned>(*s - u'0');
    if (magnitude > limit) {
      errno = ERANGE;
      return negative ? INT32_MIN : INT32_MAX;
    }
  }
  return negative ? static_cast<LONG>(-static_cast<long long>(magnitude))
                  : static_cast<LONG>(magnitude);
}

}  // namespace

size_t wcslen(const WCHAR* s) {
  const WCHAR* p = s;
  while (*p) ++p;
  return static_cast<size_t>(p - s);
}

size_t wcsnlen(const WCHAR* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
  while (*a && *a == *b) ++a, ++b;
  return Sign(static_cast<int>(*a) - static_cast<int>(*b));
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    if (*a != *b) return Sign(static_cast<int>(*a) - static_cast<int>(*b));
    if (!*a) break;
  }
  return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
  WCHAR ca, cb;
  do {
    ca = Lower(*a++);
    cb = Lower(*b++);
  } while (ca && ca == cb);
  return static_cast<int>(ca) - static_cast<int>(cb);
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (; n; --n) {
    WCHAR ca = Lower(*a++), cb = Lower(*b++);
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    if (!ca) break;
  }
  return 0;
}

WCHAR* wcscpy(WCHAR* dst, const WCHAR* src) {
  WCHAR* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

WCHAR* wcscat(WCHAR* dst, const WCHAR* src) {
  wcscpy(dst + wcslen(dst), src);
  return dst;
}

const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}
WCHAR* wcschr(WCHAR* s, WCHAR c) {
  return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(s), c));
}

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
  const WCHAR* last = nullptr;
  for (;; ++s) {
    if (*s == c) last = s;
    if (!*s) return last;
  }
}
WCHAR* wcsrchr(WCHAR* s, WCHAR c) {
  return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c));
}

const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find) {
  if (!*find) return s;
  for (; *s; ++s) {
    if (*s != *find) continue;
    size_t i = 1;
    while (find[i] && s[i] == find[i]) ++i;
    if (!find[i]) return s;
  }
  return nullptr;
}
WCHAR* wcsstr(WCHAR* s, const WCHAR* find) {
  return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(s), find));
}

WCHAR* _wcsupr(WCHAR* s) {
  for (WCHAR* p = s; *p; ++p) *p = Upper(*p);
  return s;
}

WCHAR* _wcslwr(WCHAR* s) {
  for (WCHAR* p = s; *p; ++p) *p = Lower(*p);
  return s;
}

WCHAR* _wcsdup(const WCHAR* s) {
  size_t n = wcslen(s) + 1;
  WCHAR* d = static_cast<WCHAR*>(malloc(n * sizeof(WCHAR)));
  if (d) memcpy(d, s, n * sizeof(WCHAR));
  return d;
}

LONG _wtol(const WCHAR* s) { return ParseLong(s); }
int _wtoi(const WCHAR* s) { return ParseLong(s); }

double _wtof(const WCHAR* s) {
  // Numbers are ASCII: copy the longest run of characters that can belong to
  // one and let the C locale's strtod read it.
  const WCHAR* p = s;
  while (IsBlank(*p)) ++p;
  size_t n = 0;
  while (p[n] && p[n] < 0x80 &&
         (DigitValue(p[n]) < 36 || p[n] == u'.' || p[n] == u'+' || p[n] == u'-'))
    ++n;
  char local[128];
  char* text = n < sizeof(local) ? local : static_cast<char*>(malloc(n + 1));
  if (!text) return 0.0;
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(p[i]);
  text[n] = 0;
  double v = strtod(text, nullptr);
  if (text != local) free(text);
  return v;
}

char* _strlwr(char* s) {
  for (char* p = s; *p; ++p) *p = static_cast<char>(LowerByte(static_cast<unsigned char>(*p)));
  return s;
}
char* strlwr(char* s) { return _strlwr(s); }

char* _strupr(char* s) {
  for (char* p = s; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  return s;
}
char* strupr(char* s) { return _strupr(s); }

int _stricmp(const char* a, const char* b) {
  unsigned char ca, cb;
  do {
    ca = LowerByte(static_cast<unsigned char>(*a++));
    cb = LowerByte(static_cast<unsigned char>(*b++));
  } while (ca && ca == cb);
  return static_cast<int>(ca) - static_cast<int>(cb);
}

int _strnicmp(const char* a, const char* b, size_t n) {
  for (; n; --n) {
    unsigned char ca = LowerByte(static_cast<unsigned char>(*a++));
    unsigned char cb = LowerByte(static_cast<unsigned char>(*b++));
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    if (!ca) break;
  }
  return 0;
}
