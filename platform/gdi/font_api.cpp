/*
 * Resolves the fontconfig and FreeType functions from their shared libraries the first time each
 * set is asked for. The function-local statics keep the outcome, so a failed load gives null on
 * every later call and is not retried.
 */
#include "platform/gdi/font_api.h"

namespace zrfont {
namespace {

const FontconfigApi* LoadFontconfig() {
  static FontconfigApi api;
  zrplatform::LazyLibrary library("libfontconfig.so.1", "no installed font is listed");
  ZR_FONTCONFIG_FUNCTIONS(ZR_API_RESOLVE)
  return library.Keep() ? &api : nullptr;
}

const FreeTypeApi* LoadFreeType() {
  static FreeTypeApi api;
  zrplatform::LazyLibrary library("libfreetype.so.6", "no font is read or drawn");
  ZR_FREETYPE_FUNCTIONS(ZR_API_RESOLVE)
  return library.Keep() ? &api : nullptr;
}

}  // namespace

const FontconfigApi* Fontconfig() {
  static const FontconfigApi* api = LoadFontconfig();
  return api;
}

const FreeTypeApi* FreeType() {
  static const FreeTypeApi* api = LoadFreeType();
  return api;
}

}  // namespace zrfont
