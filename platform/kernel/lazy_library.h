// Libraries the layer calls on some paths only (the X display, cairo, the
// font libraries) are loaded when first needed rather than at the program's
// start: each is opened by its run-time name and the functions called are
// resolved into a table of pointers typed as the library's own header
// declares them, so the calls keep their types.
//
//   #define MY_FUNCTIONS(F) F(XOpenDisplay) F(XFlush)
//   struct XlibApi { MY_FUNCTIONS(ZR_API_SLOT) };
//   ... bool ok = library MY_FUNCTIONS(ZR_API_RESOLVE);  (with `library`
//   and `api` in scope)
#pragma once

#include <dlfcn.h>

namespace zrplatform {

// Opens a system library by its run-time name ("libX11.so.6"); null when it
// is not installed.
inline void* OpenLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Resolves `name` into `slot`; false when the library lacks it.
template <typename F>
bool Resolve(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

}  // namespace zrplatform

// A member named and typed as the library's function.
#define ZR_API_SLOT(name) decltype(&::name) name;
// Resolves that member of `api` from `library`, as a term of an && chain.
#define ZR_API_RESOLVE(name) &&zrplatform::Resolve(library, #name, api.name)
