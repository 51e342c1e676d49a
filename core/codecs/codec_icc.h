// The ICC module over Little CMS 2: profile colour spaces, direct and cached
// colour transforms, single colours and whole rows; and Codec_CmykToSrgb,
// the profile-free CMYK to sRGB conversion by a 9x9x9x9 grid.
#pragma once

#include <cstdint>

#include "core/codecs/codec_host.h"

class CZR_ByteStringMap;

// Format flag of the profile parameters and the direct transforms: the
// colour bytes are in swapped order (B, G, R; for CMYK K, Y, M, C).
#define ZR_ICC_FLAG_SWAP 0x400
// Little CMS colour space in bits 16-20 of the profile parameters' flags that
// marks a Lab (double precision) source.
#define ZR_ICC_FLAG_LAB_SPACE 10

// The colour-transform handle. The two format words record the pixel
// layouts the transform reads and writes.
class CCodec_IccTransform : public CZR_Object {
 public:
  void* m_hTransform = nullptr;  // cmsHTRANSFORM
  int32_t m_nSrcComponents = 0;
  int32_t m_nDstComponents = 0;
  int32_t m_bLabSource = 0;
  uint32_t m_nSrcFormat = 0;
  uint32_t m_nDstFormat = 0;
};

// One profile of a cached transform.
struct CCodec_IccProfileParams {
  enum Kind : int32_t { kNone = 0, kProfileData = 1, kBuiltIn = 2 };

  int32_t m_Reserved = 0;
  // Colour-space code (ZR_ICC_SPACE_*); built-in profiles: GRAY or RGB.
  int32_t m_nColourSpace = 0;
  int32_t m_nKind = kNone;
  // ZR_ICC_FLAG_SWAP; bits 16-20: ZR_ICC_FLAG_LAB_SPACE for Lab sources.
  uint32_t m_nFormatFlags = 0;
  const uint8_t* m_pProfileData = nullptr;
  uint32_t m_nProfileSize = 0;
  // Gamma of the built-in grey profile.
  double m_dGamma = 0.0;
};

class CCodec_IccModule : public ICodec_IccModule {
 public:
  CCodec_IccModule();
  ~CCodec_IccModule() override;

  int GetProfileColourSpaceFromStream(IZR_FileRead* stream) override;
  int GetProfileColourSpace(const uint8_t* profile, uint32_t size) override;
  CCodec_IccTransform* CreateCachedTransform(const CCodec_IccProfileParams* source,
                                             const CCodec_IccProfileParams* dest,
                                             const CCodec_IccProfileParams* proof,
                                             uint32_t intent, uint32_t flags,
                                             uint32_t proofIntent,
                                             uint32_t proofFlags) override;
  CCodec_IccTransform* CreateTransformToSrgb(const uint8_t* profile, uint32_t size,
                                             int components, int intent,
                                             uint32_t sourceFlags) override;
  CCodec_IccTransform* CreateTransformToCmykProfile(const uint8_t* sourceProfile,
                                                    uint32_t sourceSize, int sourceComponents,
                                                    const uint8_t* destProfile,
                                                    uint32_t destSize, int intent,
                                                    uint32_t sourceFlags,
                                                    uint32_t destFlags) override;
  void ReleaseTransform(CCodec_IccTransform* transform) override;
  bool TranslateColour(CCodec_IccTransform* transform, const float* in, float* out) override;
  void ConvertRow(CCodec_IccTransform* transform, uint8_t* dest, const uint8_t* src,
                  int pixelCount) override;

  // Number of entries of the two caches (for inspection).
  int GetCachedTransformCount() const;
  int GetCachedProfileCount() const;

 private:
  struct CachedProfile;
  struct CachedTransform;

  // The cached profile for a parameter record (created on a miss); the
  // profile's 24 key bytes are appended to key. Null for kind 0 or when the
  // profile cannot be made.
  void* LookupProfile(const CCodec_IccProfileParams* params, int which,
                      class CZR_GrowBuffer& key);

  CZR_ByteStringMap* m_pTransformCache;
  CZR_ByteStringMap* m_pProfileCache;
};

// Little CMS format word of a profile colour space in cached transforms (0:
// no transform for that space); swap: ZR_ICC_FLAG_SWAP of the caller.
uint32_t Codec_IccFormatForSpace(uint32_t cmsSpace, bool swap);
// Colour-space code (ZR_ICC_SPACE_*) of a Little CMS colour space.
int Codec_IccSpaceCode(uint32_t cmsSpace);

// One CMYK colour (each 0..255; values outside are clamped) to 8-bit sRGB, interpolated in the grid; the
// last colour and its result are kept in a one-entry cache.
void Codec_CmykToSrgb(int c, int m, int y, int k, uint8_t& r, uint8_t& g, uint8_t& b);
// The grid itself: 9^4 R, G, B triples.
const uint8_t* Codec_CmykGrid();
