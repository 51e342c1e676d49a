// The ICC module: profile colour spaces, direct transforms to sRGB or to a
// CMYK profile, single colours and rows.
#include "core/codecs/codec_icc.h"

#include "core/codecs/codec_libs.h"
#include "core/foundation/zr_map.h"

namespace {

// Channel count a profile colour space carries in an 8-bit pixel.
int SpaceChannels(cmsColorSpaceSignature space) {
  // Lab, XYZ, HSV and the other unlisted spaces count as three channels, like RGB.
  // DirectSourceFormat uses this number to split n components into colour channels and extra
  // channels.
  switch (space) {
    case cmsSigGrayData: return 1;
    case cmsSigCmykData: return 4;
    default: return 3;
  }
}

// Checks the component count a direct transform is asked for against the
// profile's colour space.
bool InputMatches(cmsColorSpaceSignature space, int n) {
  // This range holds for every space, so the cases below can set a lower limit alone. It also
  // keeps n inside the 16-element arrays of TranslateColour.
  if (n < 1 || n > 15) return false;
  switch (space) {
    case cmsSigCmykData:
    // Surplus components are accepted and later skipped as extra channels: RGB with n = 4 passes,
    // CMYK with n = 3 does not.
    case cmsSigRgbData: return n >= SpaceChannels(space);
    // A second component beside grey becomes one extra channel.
    case cmsSigGrayData: return n == 1 || n == 2;
    case cmsSigLabData: return n >= 3;
    default: return n == 3;
  }
}

bool OutputMatches(cmsColorSpaceSignature space, int d) {
  // The count must match exactly here, because a destination format has no extra channels.
  // Refusing all other spaces is what lets DirectDestFormat treat its default case as RGB.
  switch (space) {
    case cmsSigCmykData: return d == 4;
    case cmsSigGrayData: return d == 1;
    case cmsSigRgbData: return d == 3;
    default: return false;
  }
}

// 8-bit source of n components: the space's colour channels, the rest as
// extra channels so the stride is n bytes.
uint32_t DirectSourceFormat(cmsColorSpaceSignature space, int n, uint32_t flags) {
  // Lab input is read as doubles, not bytes. The byte-size field of a format word has three bits,
  // so an 8-byte sample is written as 0, together with the float bit.
  if (space == cmsSigLabData)
    return FLOAT_SH(1) | COLORSPACE_SH(PT_Lab) | CHANNELS_SH(3) | EXTRA_SH(n - 3) | BYTES_SH(0);
  // InputMatches has already made sure that n covers the colour channels, so this gives the
  // channel count of the space. For RGB with n = 4 the word gets 3 channels, 1 extra and 1 byte
  // per sample: 24 + 128 + 1 = 153.
  const int channels = SpaceChannels(space) < n ? SpaceChannels(space) : n;
  uint32_t format = CHANNELS_SH(channels) | EXTRA_SH(n - channels) | BYTES_SH(1);
  if (space == cmsSigRgbData && (flags & ZR_ICC_FLAG_SWAP)) format |= DOSWAP_SH(1);
  return format;
}

uint32_t DirectDestFormat(cmsColorSpaceSignature space, uint32_t flags) {
  // The swap flag changes CMYK output alone, giving K, Y, M, C. Grey has one byte to order, and
  // RGB output is B, G, R whatever the flag says.
  switch (space) {
    case cmsSigCmykData: return TYPE_CMYK_8 | ((flags & ZR_ICC_FLAG_SWAP) ? DOSWAP_SH(1) : 0);
    case cmsSigGrayData: return TYPE_GRAY_8;
    default: return TYPE_BGR_8;
  }
}

}  // namespace

int Codec_IccSpaceCode(uint32_t cmsSpace) {
  // The multi-channel spaces (cmsSigMCH5Data and up) have a pixel format in
  // Codec_IccFormatForSpace but no code of their own here, so they come out as unknown.
  switch (static_cast<cmsColorSpaceSignature>(cmsSpace)) {
    case cmsSigXYZData: return ZR_ICC_SPACE_XYZ;
    case cmsSigLabData: return ZR_ICC_SPACE_LAB;
    case cmsSigLuvData: return ZR_ICC_SPACE_LUV;
    case cmsSigYCbCrData: return ZR_ICC_SPACE_YCBCR;
    case cmsSigYxyData: return ZR_ICC_SPACE_YXY;
    case cmsSigHsvData: return ZR_ICC_SPACE_HSV;
    case cmsSigHlsData: return ZR_ICC_SPACE_HLS;
    case cmsSigGrayData: return ZR_ICC_SPACE_GRAY;
    case cmsSigRgbData: return ZR_ICC_SPACE_RGB;
    case cmsSigCmykData: return ZR_ICC_SPACE_CMYK;
    case cmsSigCmyData: return ZR_ICC_SPACE_CMY;
    default: return ZR_ICC_SPACE_UNKNOWN;
  }
}

uint32_t Codec_IccFormatForSpace(uint32_t cmsSpace, bool swap) {
  const uint32_t s = swap ? DOSWAP_SH(1) : 0;
  switch (static_cast<cmsColorSpaceSignature>(cmsSpace)) {
    case cmsSigCmyData: return TYPE_CMY_8;
    case cmsSigCmykData: return TYPE_CMYK_8 | s;
    case cmsSigGrayData: return TYPE_GRAY_8;
    case cmsSigHlsData: return TYPE_HLS_8;
    case cmsSigHsvData: return TYPE_HSV_8;
    // Pixels of this format are three doubles, 24 bytes each, so rows passed to ConvertRow must be
    // laid out that way.
    case cmsSigLabData: return TYPE_Lab_DBL;
    // PT_YUV is the Little CMS number for the Luv space.
    case cmsSigLuvData: return COLORSPACE_SH(PT_YUV) | CHANNELS_SH(3) | BYTES_SH(1);
    case cmsSigMCH5Data: return TYPE_CMYK5_8 | s;
    case cmsSigMCH6Data: return TYPE_CMYK6_8;
    case cmsSigMCH7Data: return TYPE_CMYK7_8 | s;
    case cmsSigMCH8Data: return TYPE_CMYK8_8 | s;
    case cmsSigMCH9Data: return TYPE_CMYK9_8 | s;
    case cmsSigMCHAData: return TYPE_CMYK10_8 | s;
    case cmsSigMCHBData: return TYPE_CMYK11_8 | s;
    case cmsSigMCHCData: return TYPE_CMYK12_8 | s;
    case cmsSigRgbData: return swap ? TYPE_RGB_8 : TYPE_BGR_8;
    // XYZ and Yxy use 16-bit samples. ConvertRow can handle them, but TranslateColour refuses such
    // a format because it works with 8-bit samples.
    case cmsSigXYZData: return TYPE_XYZ_16;
    case cmsSigYCbCrData: return TYPE_YCbCr_8;
    case cmsSigYxyData: return TYPE_Yxy_16;
    // Zero cannot be mistaken for a real format, since each word above has a non-zero channel
    // count. CreateCachedTransform stops on it.
    default: return 0;
  }
}

// Either map may be null when memory is refused, and the cached path checks for that. The direct
// transforms do not touch the maps.
CCodec_IccModule::CCodec_IccModule()
    : m_pTransformCache(new CZR_ByteStringMap(10)), m_pProfileCache(new CZR_ByteStringMap(10)) {}

int CCodec_IccModule::GetProfileColourSpace(const uint8_t* profile, uint32_t size) {
  if (!profile || size == 0 || !Codec_Lcms()) return 0;
  cmsHPROFILE h = Codec_Lcms()->cmsOpenProfileFromMem(profile, size);
  if (!h) return 0;
  const int code = Codec_IccSpaceCode(Codec_Lcms()->cmsGetColorSpace(h));
  Codec_Lcms()->cmsCloseProfile(h);
  return code;
}

int CCodec_IccModule::GetProfileColourSpaceFromStream(IZR_FileRead* stream) {
  if (!stream) return 0;
  const int64_t size = stream->GetSize();
  // The upper limit keeps the size within 31 bits, so the later cast to uint32_t loses nothing.
  if (size <= 0 || size > 0x7FFFFFFF) return 0;
  uint8_t* data = static_cast<uint8_t*>(ZR_MemAlloc(static_cast<size_t>(size), 1, ZR_MEM_QUIET));
  if (!data) return 0;
  int code = 0;
  // A failed read leaves code at 0 and still reaches the release of the buffer below.
  if (stream->ReadBlock(data, 0, static_cast<size_t>(size)))
    code = GetProfileColourSpace(data, static_cast<uint32_t>(size));
  ZR_MemFree(data, 0);
  return code;
}

namespace {

// Opens both profiles, checks the component counts against their real colour spaces, and wraps the
// Little CMS transform in a handle that the caller owns. Any failure gives null with everything
// opened here closed again.
CCodec_IccTransform* CreateDirectTransform(const uint8_t* srcData, uint32_t srcSize, int n,
                                           const uint8_t* dstData, uint32_t dstSize, int d,
                                           int intent, uint32_t srcFlags, uint32_t dstFlags) {
  if (!srcData || srcSize == 0 || !Codec_Lcms()) return nullptr;
  cmsHPROFILE src = Codec_Lcms()->cmsOpenProfileFromMem(srcData, srcSize);
  if (!src) return nullptr;
  cmsHPROFILE dst = nullptr;
  // No destination data, size 0 and d = 3 together ask for built-in sRGB. A pointer without a
  // size, or a size without a pointer, matches neither branch and ends in failure.
  if (!dstData && dstSize == 0 && d == 3)
    dst = Codec_Lcms()->cmsCreate_sRGBProfile();
  else if (dstData && dstSize)
    dst = Codec_Lcms()->cmsOpenProfileFromMem(dstData, dstSize);
  if (!dst) {
    Codec_Lcms()->cmsCloseProfile(src);
    return nullptr;
  }
  CCodec_IccTransform* handle = nullptr;
  const cmsColorSpaceSignature srcSpace = Codec_Lcms()->cmsGetColorSpace(src);
  const cmsColorSpaceSignature dstSpace = Codec_Lcms()->cmsGetColorSpace(dst);
  if (InputMatches(srcSpace, n) && OutputMatches(dstSpace, d)) {
    const uint32_t srcFormat = DirectSourceFormat(srcSpace, n, srcFlags);
    const uint32_t dstFormat = DirectDestFormat(dstSpace, dstFlags);
    cmsHTRANSFORM t = Codec_Lcms()->cmsCreateTransform(src, srcFormat, dst, dstFormat,
                                                       static_cast<cmsUInt32Number>(intent), 0);
    if (t) {
      handle = new CCodec_IccTransform;
      if (handle) {
        handle->m_hTransform = t;
        handle->m_nSrcComponents = n;
        handle->m_nDstComponents = d;
        handle->m_bLabSource = srcSpace == cmsSigLabData;
        handle->m_nSrcFormat = srcFormat;
        handle->m_nDstFormat = dstFormat;
      } else {
        Codec_Lcms()->cmsDeleteTransform(t);
      }
    }
  }
  // A finished transform no longer needs its profiles, so both are closed on success and on
  // failure alike.
  Codec_Lcms()->cmsCloseProfile(src);
  Codec_Lcms()->cmsCloseProfile(dst);
  return handle;
}

}  // namespace

CCodec_IccTransform* CCodec_IccModule::CreateTransformToSrgb(const uint8_t* profile,
                                                             uint32_t size, int components,
                                                             int intent, uint32_t sourceFlags) {
  return CreateDirectTransform(profile, size, components, nullptr, 0, 3, intent, sourceFlags, 0);
}

CCodec_IccTransform* CCodec_IccModule::CreateTransformToCmykProfile(
    const uint8_t* sourceProfile, uint32_t sourceSize, int sourceComponents,
    const uint8_t* destProfile, uint32_t destSize, int intent, uint32_t sourceFlags,
    uint32_t destFlags) {
  // CreateDirectTransform would also refuse a missing destination, as sRGB needs d = 3; stopping
  // here saves opening the source profile.
  if (!destProfile || destSize == 0) return nullptr;
  return CreateDirectTransform(sourceProfile, sourceSize, sourceComponents, destProfile,
                               destSize, 4, intent, sourceFlags, destFlags);
}

// Meant for handles from the two direct Create methods. Handles from CreateCachedTransform belong
// to the cache, whose destructor deletes them, so passing one here would lead to a second
// deletion.
void CCodec_IccModule::ReleaseTransform(CCodec_IccTransform* transform) {
  if (!transform) return;
  if (transform->m_hTransform) Codec_Lcms()->cmsDeleteTransform(transform->m_hTransform);
  delete transform;
}

bool CCodec_IccModule::TranslateColour(CCodec_IccTransform* transform, const float* in,
                                       float* out) {
  if (!transform || !transform->m_hTransform || !in || !out) return false;
  const uint32_t dst = transform->m_nDstFormat;
  // Counts are taken from the format word, which is what Little CMS writes by; more than four
  // bytes would overrun result.
  const int dstCount = T_CHANNELS(dst) + T_EXTRA(dst);
  const int d = transform->m_nDstComponents;
  // Only 8-bit results of 1, 3 or 4 channels fit the output rules.
  if (T_BYTES(dst) != 1 || T_FLOAT(dst) || dstCount > 4 || dstCount != d ||
      (d != 1 && d != 3 && d != 4))
    return false;
  const uint32_t srcFmt = transform->m_nSrcFormat;
  const int n = T_CHANNELS(srcFmt) + T_EXTRA(srcFmt);
  if (n < 1 || n > 16) return false;
  uint8_t result[4] = {};
  if (transform->m_bLabSource) {
    if (!T_FLOAT(srcFmt) || T_BYTES(srcFmt) != 0) return false;
    double lab[16];
    // Lab values go through unscaled, so the caller gives L as 0 to 100 and not as 0 to 1.
    for (int i = 0; i < n; ++i) lab[i] = in[i];
    Codec_Lcms()->cmsDoTransform(transform->m_hTransform, lab, result, 1);
  } else {
    if (T_BYTES(srcFmt) != 1 || T_FLOAT(srcFmt)) return false;
    uint8_t bytes[16];
    for (int i = 0; i < n; ++i) {
      const float v = in[i];
      // Values are clamped to 0..1 and then truncated, not rounded: 0.5 gives 127.5 and is stored
      // as 127, while 1.7 gives 255. The order of in is kept, so it must follow the byte order of
      // the source format.
      bytes[i] = v > 1.0f ? 255 : (v < 0.0f ? 0 : static_cast<uint8_t>(v * 255.0f));
    }
    Codec_Lcms()->cmsDoTransform(transform->m_hTransform, bytes, result, 1);
  }
  if (d == 1) {
    out[0] = result[0] / 255.0f;
  } else if (d == 3) {
    // Results are stored B, G, R unless the destination asked for R, G, B.
    const bool bgr = T_DOSWAP(dst) != 0;
    out[0] = result[bgr ? 2 : 0] / 255.0f;
    out[1] = result[1] / 255.0f;
    out[2] = result[bgr ? 0 : 2] / 255.0f;
  } else {
    for (int i = 0; i < 4; ++i) out[i] = result[i] / 255.0f;
  }
  return true;
}

void CCodec_IccModule::ConvertRow(CCodec_IccTransform* transform, uint8_t* dest,
                                  const uint8_t* src, int pixelCount) {
  // The buffers are not measured here. The caller must supply pixelCount pixels in the source
  // format, extra channels included, and room for as many in the destination format.
  if (!transform || !transform->m_hTransform || !dest || !src || pixelCount <= 0) return;
  Codec_Lcms()->cmsDoTransform(transform->m_hTransform, src, dest,
                               static_cast<cmsUInt32Number>(pixelCount));
}
