/*
 * Opens FreeType at run time on the first call, fills one static table of function pointers, and
 * keeps a failure as null for later calls.
 */
#include "core/graphics/zr_freetypeapi.h"

#include <dlfcn.h>

namespace {

template <typename F>
bool Resolve(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

const ZR_FreeTypeApi* Load() {
  static ZR_FreeTypeApi api;
  void* library = dlopen("libfreetype.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
// Chained with &&, so the first missing symbol ends the lookup.
#define ZR_FREETYPE_RESOLVE(name) &&Resolve(library, #name, api.name)
  if (!(true ZR_FREETYPE_FUNCTIONS(ZR_FREETYPE_RESOLVE))) {
    dlclose(library);
    return nullptr;
  }
#undef ZR_FREETYPE_RESOLVE
  return &api;
}

}  // namespace

const ZR_FreeTypeApi* ZRGE_FreeType() {
  static const ZR_FreeTypeApi* api = Load();
  return api;
}
