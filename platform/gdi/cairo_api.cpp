#include "platform/gdi/cairo_api.h"

namespace zrgdi {
namespace {

const CairoApi* Load() {
  static CairoApi api;
  void* library = zrplatform::OpenLibrary("libcairo.so.2");
  if (!library) return nullptr;
  if (!(true ZR_CAIRO_FUNCTIONS(ZR_API_RESOLVE))) {
    dlclose(library);
    return nullptr;
  }
  return &api;
}

}  // namespace

const CairoApi* Cairo() {
  static const CairoApi* api = Load();
  return api;
}

}  // namespace zrgdi
