#include "core/codecs/codec_libs.h"

#include <dlfcn.h>

namespace {

template <typename F>
bool Resolve(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

#define ZR_CODEC_LIB_RESOLVE(name) &&Resolve(library, #name, api.name)

const CCodec_TiffApi* LoadTiff() {
  static CCodec_TiffApi api;
  void* library = dlopen("libtiff.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  if (!(true ZR_TIFF_FUNCTIONS(ZR_CODEC_LIB_RESOLVE))) {
    dlclose(library);
    return nullptr;
  }
  return &api;
}

const CCodec_LcmsApi* LoadLcms() {
  static CCodec_LcmsApi api;
  void* library = dlopen("liblcms2.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  if (!(true ZR_LCMS_FUNCTIONS(ZR_CODEC_LIB_RESOLVE))) {
    dlclose(library);
    return nullptr;
  }
  return &api;
}

}  // namespace

const CCodec_TiffApi* Codec_Tiff() {
  static const CCodec_TiffApi* api = LoadTiff();
  return api;
}

const CCodec_LcmsApi* Codec_Lcms() {
  static const CCodec_LcmsApi* api = LoadLcms();
  return api;
}
