// The ICC module's caches: profiles and transforms keyed by the MD5 digests
// of the profiles (or of a built-in profile's settings) and the transform's
// settings. Entries live until the module is destroyed.
#include <cstdio>
#include <cstring>

#include "core/codecs/codec_icc.h"
#include "core/codecs/codec_libs.h"
#include "core/foundation/zr_buffer.h"
#include "core/foundation/zr_digest.h"
#include "core/foundation/zr_map.h"

// One opened profile, shared by the cached transforms that are built from it. The entry owns
// hProfile, which may be null when the profile could not be made.
struct CCodec_IccModule::CachedProfile : public CZR_Object {
  cmsHPROFILE hProfile = nullptr;
  int32_t nUseCount = 0;
};

struct CCodec_IccModule::CachedTransform : public CZR_Object {
  cmsHTRANSFORM hTransform = nullptr;
  // Counts the creation and each later hit. It is not used to drop entries.
  int32_t nUseCount = 0;
  // The handle given to callers. It holds the same transform as hTransform, so the transform must
  // be deleted through one of the two and not both.
  CCodec_IccTransform* pHandle = nullptr;
};

namespace {

void AppendInt(CZR_GrowBuffer& buf, int32_t v) { buf.Append(&v, sizeof(v)); }

cmsHPROFILE CreateBuiltInProfile(const CCodec_IccProfileParams* params) {
  if (params->m_nColourSpace == ZR_ICC_SPACE_GRAY) {
    cmsCIExyY white;
    // The grey profile gets a daylight white point of 6504 K, the temperature of D65.
    Codec_Lcms()->cmsWhitePointFromTemp(&white, 6504);
    cmsToneCurve* curve = Codec_Lcms()->cmsBuildGamma(nullptr, params->m_dGamma);
    if (!curve) return nullptr;
    cmsHPROFILE h = Codec_Lcms()->cmsCreateGrayProfile(&white, curve);
    // The profile keeps its own copy of the curve, so the curve is freed whether or not the
    // profile was made.
    Codec_Lcms()->cmsFreeToneCurve(curve);
    return h;
  }
  if (params->m_nColourSpace == ZR_ICC_SPACE_RGB) return Codec_Lcms()->cmsCreate_sRGBProfile();
  return nullptr;
}

}  // namespace

void* CCodec_IccModule::LookupProfile(const CCodec_IccProfileParams* params, int which,
                                      CZR_GrowBuffer& key) {
  // Without its cache (memory refused when the module was made) the module
  // gives no profile.
  if (!params || params->m_nKind == CCodec_IccProfileParams::kNone || !Codec_Lcms() ||
      !m_pProfileCache)
    return nullptr;
  // Key layout: bytes 0-3 the colour-space code, 4-7 the role and kind, 8-23 an MD5 digest of the
  // profile data or of the grey gamma. A built-in RGB profile has no settings to digest, so its
  // first eight bytes identify it.
  uint8_t profileKey[24] = {};
  const int32_t code = params->m_nColourSpace;
  // The role keeps source (0), destination (1) and proof (2) apart, so one profile used in two
  // roles gets two entries. A built-in destination gives 1 << 8 | 2 = 258.
  const int32_t tag = which << 8 | params->m_nKind;
  std::memcpy(profileKey, &code, 4);
  std::memcpy(profileKey + 4, &tag, 4);
  if (params->m_nKind == CCodec_IccProfileParams::kProfileData) {
    if (params->m_pProfileData && params->m_nProfileSize)
      ZR_MD5Generate(params->m_pProfileData, params->m_nProfileSize, profileKey + 8);
  } else if (params->m_nKind == CCodec_IccProfileParams::kBuiltIn &&
             code == ZR_ICC_SPACE_GRAY) {
    char text[512];
    // The gamma enters the key as text with six decimals: 2.2 becomes "2.200000". Gammas that
    // agree to six decimals therefore share one profile.
    const int len = std::snprintf(text, sizeof(text), "%lf", params->m_dGamma);
    if (len > 0)
      ZR_MD5Generate(reinterpret_cast<const uint8_t*>(text),
                     static_cast<uint32_t>(len < (int)sizeof(text) ? len : sizeof(text) - 1),
                     profileKey + 8);
  }
  // Appended before the lookup, so the caller's key gets these bytes on a hit, on a miss and when
  // the profile fails to open.
  key.Append(profileKey, sizeof(profileKey));

  const CZR_ByteStringView view(profileKey, sizeof(profileKey));
  void* found = nullptr;
  if (m_pProfileCache->Lookup(view, found)) {
    CachedProfile* entry = static_cast<CachedProfile*>(found);
    ++entry->nUseCount;
    return entry->hProfile;
  }
  cmsHPROFILE h = nullptr;
  if (params->m_nKind == CCodec_IccProfileParams::kProfileData) {
    if (params->m_pProfileData && params->m_nProfileSize)
      h = Codec_Lcms()->cmsOpenProfileFromMem(params->m_pProfileData, params->m_nProfileSize);
  } else if (params->m_nKind == CCodec_IccProfileParams::kBuiltIn) {
    h = CreateBuiltInProfile(params);
  }
  CachedProfile* entry = new CachedProfile;
  if (!entry) {
    if (h) Codec_Lcms()->cmsCloseProfile(h);
    return nullptr;
  }
  // A null profile is stored as well, so a record that could not be opened is answered from the
  // cache next time, without another attempt.
  entry->hProfile = h;
  entry->nUseCount = 1;
  if (!m_pProfileCache->SetAt(view, entry)) {
    if (h) Codec_Lcms()->cmsCloseProfile(h);
    delete entry;
    return nullptr;
  }
  return h;
}

CCodec_IccTransform* CCodec_IccModule::CreateCachedTransform(
    const CCodec_IccProfileParams* source, const CCodec_IccProfileParams* dest,
    const CCodec_IccProfileParams* proof, uint32_t intent, uint32_t flags, uint32_t proofIntent,
    uint32_t proofFlags) {
  // Looks up the profiles, extends their keys with the transform's settings, and returns the
  // stored handle or builds one. The cache keeps ownership of the handle, so it is valid until the
  // module is destroyed.
  if (!source || !dest || !m_pTransformCache) return nullptr;
  CZR_GrowBuffer key;
  // The three lookups must keep this order, because each one appends its 24 bytes to the shared
  // key.
  cmsHPROFILE src = LookupProfile(source, 0, key);
  cmsHPROFILE dst = LookupProfile(dest, 1, key);
  cmsHPROFILE prf = proof ? LookupProfile(proof, 2, key) : nullptr;
  // A proof profile that cannot be made is no failure: prf stays null and a plain transform is
  // built.
  if (!src || !dst) return nullptr;
  // The format follows the colour space found in the opened profile, not m_nColourSpace, which
  // only takes part in the key.
  const uint32_t srcFormat = Codec_IccFormatForSpace(
      Codec_Lcms()->cmsGetColorSpace(src), (source->m_nFormatFlags & ZR_ICC_FLAG_SWAP) != 0);
  const uint32_t dstFormat = Codec_IccFormatForSpace(
      Codec_Lcms()->cmsGetColorSpace(dst), (dest->m_nFormatFlags & ZR_ICC_FLAG_SWAP) != 0);
  if (!srcFormat || !dstFormat) return nullptr;
  // Whatever changes the resulting transform has to be in the key, or two different requests would
  // share a handle. Two profiles and these seven integers make 48 + 28 = 76 bytes; a proof record
  // adds 24.
  AppendInt(key, static_cast<int32_t>(srcFormat));
  AppendInt(key, static_cast<int32_t>(dstFormat));
  AppendInt(key, static_cast<int32_t>(intent));
  AppendInt(key, static_cast<int32_t>(flags));
  AppendInt(key, prf ? 1 : 0);
  AppendInt(key, static_cast<int32_t>(proofIntent));
  AppendInt(key, static_cast<int32_t>(proofFlags));
  if (!key.GetBuffer()) return nullptr;

  const CZR_ByteStringView view = key.GetView();
  void* found = nullptr;
  if (m_pTransformCache->Lookup(view, found)) {
    CachedTransform* entry = static_cast<CachedTransform*>(found);
    ++entry->nUseCount;
    return entry->pHandle;
  }
  cmsHTRANSFORM t =
      prf ? Codec_Lcms()->cmsCreateProofingTransform(src, srcFormat, dst, dstFormat, prf, intent,
                                                     proofIntent, proofFlags)
          : Codec_Lcms()->cmsCreateTransform(src, srcFormat, dst, dstFormat, intent, flags);
  // A transform Little CMS refuses gives no handle (and no cache entry, so a
  // later call tries again).
  if (!t) return nullptr;
  CachedTransform* entry = new CachedTransform;
  CCodec_IccTransform* handle = new CCodec_IccTransform;
  // SetAt comes last in the test, so the map cannot hold an entry that is deleted below. Once it
  // succeeds nothing more can fail, and the entry is filled in afterwards.
  if (!entry || !handle || !m_pTransformCache->SetAt(view, entry)) {
    Codec_Lcms()->cmsDeleteTransform(t);
    delete entry;
    delete handle;
    return nullptr;
  }
  handle->m_hTransform = t;
  // Bits 3 to 6 of a format word hold the channel count: TYPE_BGR_8 gives 3 and TYPE_CMYK_8 gives
  // 4.
  handle->m_nSrcComponents = static_cast<int32_t>((srcFormat >> 3) & 15);
  handle->m_nDstComponents = static_cast<int32_t>((dstFormat >> 3) & 15);
  // This comes from the caller's flags, while the format comes from the profile. If they disagree,
  // TranslateColour returns false, because it checks the sample type of the format first.
  handle->m_bLabSource = ((source->m_nFormatFlags >> 16) & 0x1F) == ZR_ICC_FLAG_LAB_SPACE;
  handle->m_nSrcFormat = srcFormat;
  handle->m_nDstFormat = dstFormat;
  entry->hTransform = t;
  entry->nUseCount = 1;
  entry->pHandle = handle;
  return handle;
}

int CCodec_IccModule::GetCachedTransformCount() const {
  return m_pTransformCache ? m_pTransformCache->GetCount() : 0;
}
// Includes entries whose profile could not be made.
int CCodec_IccModule::GetCachedProfileCount() const {
  return m_pProfileCache ? m_pProfileCache->GetCount() : 0;
}

CCodec_IccModule::~CCodec_IccModule() {
  // Entries exist only if Codec_Lcms() was available when they were made, and it must still be
  // available here to release them.
  if (m_pTransformCache) {
    ZR_Position pos = m_pTransformCache->GetStartPosition();
    while (pos) {
      CZR_ByteString key;
      void* value;
      m_pTransformCache->NextPair(pos, key, value);
      CachedTransform* entry = static_cast<CachedTransform*>(value);
      // The transform is deleted once, through the entry; deleting pHandle afterwards frees just
      // the handle object.
      if (entry->hTransform) Codec_Lcms()->cmsDeleteTransform(entry->hTransform);
      delete entry->pHandle;
      delete entry;
    }
    delete m_pTransformCache;
  }
  if (m_pProfileCache) {
    ZR_Position pos = m_pProfileCache->GetStartPosition();
    while (pos) {
      CZR_ByteString key;
      void* value;
      m_pProfileCache->NextPair(pos, key, value);
      CachedProfile* entry = static_cast<CachedProfile*>(value);
      if (entry->hProfile) Codec_Lcms()->cmsCloseProfile(entry->hProfile);
      delete entry;
    }
    delete m_pProfileCache;
  }
}
