/*
 * Resolves cairo's functions on the first Cairo() call and keeps the outcome, a null included, for
 * later calls.
 */
#include "platform/gdi/cairo_api.h"

namespace zrgdi {
namespace {

const CairoApi* Load() {
  static CairoApi api;
  zrplatform::LazyLibrary library("libcairo.so.2", "paths are not filled or clipped to");
  ZR_CAIRO_FUNCTIONS(ZR_API_RESOLVE)
  return library.Keep() ? &api : nullptr;
}

}  // namespace

const CairoApi* Cairo() {
  static const CairoApi* api = Load();
  return api;
}

}  // namespace zrgdi
