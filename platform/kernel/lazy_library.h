// Libraries called on some paths only (the X display, cairo, the font
// libraries, libtiff, lcms2) are loaded when first needed rather than at the
// program's start: each is opened by its run-time name and the functions
// called are resolved into a table of pointers typed as the library's own
// header declares them, so the calls keep their types. The loader of each
// runs once (a function-local static) and every caller of it checks for
// null.
//
//   #define MY_FUNCTIONS(F) F(XOpenDisplay) F(XFlush)
//   struct XlibApi { MY_FUNCTIONS(ZR_API_SLOT) };
//
//   const XlibApi* Load() {
//     static XlibApi api;
//     zrplatform::LazyLibrary library("libX11.so.6", "windows stay off the display");
//     MY_FUNCTIONS(ZR_API_RESOLVE)
//     return library.Keep() ? &api : nullptr;
//   }
//
// A library that cannot be opened, lacks a function, or whose own set-up
// call fails (Fail), is closed again and told on standard error, once,
// naming its file and what goes without it:
//   zr-platform: libtiff.so.6 could not be loaded (REASON); TIFF files are not read or written
#pragma once

#include <string>

namespace zrplatform {

class LazyLibrary {
 public:
  // Opens the library by its run-time name ("libX11.so.6"); `effect` says
  // what the program does without it.
  LazyLibrary(const char* soname, const char* effect);
  // Closes the library unless it was kept.
  ~LazyLibrary();
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Resolves `name` into `slot` (null when the library is missing or
  // lacks it; the first missing name is remembered).
  template <typename F>
  void Resolve(const char* name, F& slot) {
    slot = reinterpret_cast<F>(Symbol(name));
  }

  // True when the library opened and had every function resolved so far;
  // otherwise tells why on standard error (once per library object).
  bool Complete();
  // Complete, and the library then stays open for the life of the process.
  // A loader of several libraries checks Complete on each before keeping
  // any, so that a failure closes them all.
  bool Keep();
  // Marks the library unusable for `reason` (its set-up call failed after
  // every function resolved) and tells it as Complete does; false.
  bool Fail(const std::string& reason);

 private:
  void* Symbol(const char* name);

  const char* soname_;
  const char* effect_;
  void* handle_ = nullptr;
  std::string reason_;  // why the library is not usable; empty while it is
  bool told_ = false;
  bool kept_ = false;
};

}  // namespace zrplatform

// A member named and typed as the library's function.
#define ZR_API_SLOT(name) decltype(&::name) name;
// Resolves that member of `api` from `library` (a LazyLibrary in scope).
#define ZR_API_RESOLVE(name) library.Resolve(#name, api.name);
