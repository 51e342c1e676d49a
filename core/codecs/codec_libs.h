// libtiff and lcms2, loaded when first needed: libtiff when a TIFF is first
// opened, lcms2 when a colour profile is first read or made. A program that
// decodes neither (the image tool on a PNG, JPEG or JBIG2 file) loads
// neither, nor the compression libraries under libtiff. The functions keep
// the libraries' own types.
#pragma once

#include <lcms2.h>
#include <tiffio.h>

#include "platform/kernel/lazy_library.h"

#define ZR_TIFF_FUNCTIONS(F)                                                                   \
  F(TIFFClientOpen) F(TIFFClose) F(TIFFSetClientdata) F(TIFFFileName) F(TIFFErrorExtR)         \
  F(TIFFGetField) F(TIFFGetFieldDefaulted) F(TIFFSetField) F(TIFFCurrentDirectory)             \
  F(TIFFSetDirectory) F(TIFFNumberOfDirectories) F(TIFFWriteDirectory) F(TIFFIsTiled)          \
  F(TIFFComputeTile) F(TIFFNumberOfStrips) F(TIFFNumberOfTiles) F(TIFFStripSize)               \
  F(TIFFTileSize) F(TIFFScanlineSize) F(TIFFDefaultStripSize) F(TIFFGetStrileByteCount)        \
  F(TIFFGetStrileByteCountWithErr) F(TIFFGetStrileOffsetWithErr) F(TIFFReadEncodedStrip)       \
  F(TIFFReadEncodedTile) F(TIFFReadRawStrip) F(TIFFReadRawTile) F(TIFFReadScanline)            \
  F(TIFFWriteScanline) F(TIFFRGBAImageOK) F(TIFFRGBAImageBegin) F(TIFFRGBAImageGet)            \
  F(TIFFRGBAImageEnd)
#define ZR_LCMS_FUNCTIONS(F)                                                                   \
  F(cmsOpenProfileFromMem) F(cmsCloseProfile) F(cmsGetColorSpace) F(cmsCreate_sRGBProfile)     \
  F(cmsCreateGrayProfile) F(cmsWhitePointFromTemp) F(cmsBuildGamma) F(cmsFreeToneCurve)        \
  F(cmsCreateTransform) F(cmsCreateProofingTransform) F(cmsDeleteTransform) F(cmsDoTransform)

struct CCodec_TiffApi {
  ZR_TIFF_FUNCTIONS(ZR_API_SLOT)
};
struct CCodec_LcmsApi {
  ZR_LCMS_FUNCTIONS(ZR_API_SLOT)
};

// Each loads its library once ("libtiff.so.6", "liblcms2.so.2"); null when
// it (or a function) is missing, which is told once on standard error. Code
// holding a TIFF, profile or transform made through one may take its
// functions without checking.
const CCodec_TiffApi* Codec_Tiff();
const CCodec_LcmsApi* Codec_Lcms();
