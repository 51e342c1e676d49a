/*
 * Fills one static table per library with its functions and hands out the table's address. The
 * first result is kept, null included, so a failed load is not tried again.
 */
#include "core/codecs/codec_libs.h"

namespace {

const CCodec_TiffApi* LoadTiff() {
  static CCodec_TiffApi api;
  zrplatform::LazyLibrary library("libtiff.so.6", "TIFF files are not read or written");
  ZR_TIFF_FUNCTIONS(ZR_API_RESOLVE)
  return library.Keep() ? &api : nullptr;
}

const CCodec_LcmsApi* LoadLcms() {
  static CCodec_LcmsApi api;
  zrplatform::LazyLibrary library("liblcms2.so.2",
                                  "colour stays unmanaged (colour profiles are not applied)");
  ZR_LCMS_FUNCTIONS(ZR_API_RESOLVE)
  return library.Keep() ? &api : nullptr;
}

}  // namespace

const CCodec_TiffApi* Codec_Tiff() {
  // Threads that race here wait for one load.
  static const CCodec_TiffApi* api = LoadTiff();
  return api;
}

const CCodec_LcmsApi* Codec_Lcms() {
  static const CCodec_LcmsApi* api = LoadLcms();
  return api;
}
