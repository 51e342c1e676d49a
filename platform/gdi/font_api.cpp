#include "platform/gdi/font_api.h"

namespace zrfont {
namespace {

const FontconfigApi* LoadFontconfig() {
  static FontconfigApi api;
  void* library = zrplatform::OpenLibrary("libfontconfig.so.1");
  if (!library) return nullptr;
  if (!(true ZR_FONTCONFIG_FUNCTIONS(ZR_API_RESOLVE))) {
    dlclose(library);
    return nullptr;
  }
  return &api;
}

const FreeTypeApi* LoadFreeType() {
  static FreeTypeApi api;
  void* library = zrplatform::OpenLibrary("libfreetype.so.6");
  if (!library) return nullptr;
  if (!(true ZR_FREETYPE_FUNCTIONS(ZR_API_RESOLVE))) {
    dlclose(library);
    return nullptr;
  }
  return &api;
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
