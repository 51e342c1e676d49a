// A dlopen of the test program's own, standing for a machine that lacks
// some libraries: the names listed in ZR_REFUSE_DLOPEN (separated by commas)
// are refused; "NAME=OTHER" opens OTHER in NAME's place (a library without
// NAME's functions). Everything else goes to the next dlopen.
//
// It is linked into the test program itself (and exported from it), so it
// comes before the C library's dlopen and the sanitizer runtime's, which is
// the first of the shared libraries and could not come after a preloaded
// one.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The listed entry for `file`: refused (null substitute) or replaced.
bool Listed(const char* file, std::string* substitute) {
  const char* list = getenv("ZR_REFUSE_DLOPEN");
  if (!list || !file) return false;
  const char* slash = strrchr(file, '/');
  const std::string base = slash ? slash + 1 : file;
  const std::string entries = list;
  size_t start = 0;
  while (start <= entries.size()) {
    size_t end = entries.find(',', start);
    if (end == std::string::npos) end = entries.size();
    const std::string entry = entries.substr(start, end - start);
    const size_t equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    if (!name.empty() && (name == file || name == base)) {
      *substitute = equals == std::string::npos ? std::string() : entry.substr(equals + 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" void* dlopen(const char* file, int mode) {
  using Open = void* (*)(const char*, int);
  static const Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  std::string substitute;
  if (!Listed(file, &substitute)) return next(file, mode);
  // Asking whether a library is loaded already is answered truly.
  if (mode & RTLD_NOLOAD) return next(file, mode);
  return substitute.empty() ? nullptr : next(substitute.c_str(), mode);
}
