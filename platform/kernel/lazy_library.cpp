/*
 * Wraps dlopen and dlsym around one piece of state, reason_: while it is empty the library counts
 * as usable, and the first failure to fill it stays. Complete turns that state into the answer and
 * the single message, and Fail and Keep both go through it.
 */
#include "platform/kernel/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace zrplatform {

LazyLibrary::LazyLibrary(const char* soname, const char* effect)
    : soname_(soname), effect_(effect) {
  dlerror();  // no earlier failure's text
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    reason_ = why && *why ? why : "not found";
  }
}

LazyLibrary::~LazyLibrary() {
  if (handle_ && !kept_) dlclose(handle_);
}

void* LazyLibrary::Symbol(const char* name) {
  if (!handle_) return nullptr;
  void* symbol = dlsym(handle_, name);
  if (!symbol && reason_.empty()) reason_ = std::string("it lacks ") + name;
  return symbol;
}

bool LazyLibrary::Complete() {
  if (reason_.empty()) return true;
  if (!told_) {
    told_ = true;
    std::fprintf(stderr, "zr-platform: %s could not be loaded (%s); %s\n", soname_,
                 reason_.c_str(), effect_);
  }
  return false;
}

bool LazyLibrary::Fail(const std::string& reason) {
  // An empty reason would let Complete report success, so a text stands in for it.
  if (reason_.empty()) reason_ = reason.empty() ? "its set-up failed" : reason;
  return Complete();
}

bool LazyLibrary::Keep() {
  if (!Complete()) return false;
  kept_ = true;
  return true;
}

}  // namespace zrplatform
