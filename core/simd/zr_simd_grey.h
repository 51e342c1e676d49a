// Compositors of colour and CMYK sources onto 8-bit grey, with and without
// the destination's alpha row. The source becomes one grey value per pixel:
// through the colour transform when there is one, else the luminance of its
// red, green and blue (CMYK pixels converted to RGB first). They give
// exactly the bytes of the graphics engine's grey rows.
#pragma once

#include "core/simd/zr_simd_context.h"

class CZRHAL_SIMDComp_GreyBase : public CZRHAL_SIMDContext_Base {
 public:
  // What the source pixels are.
  enum SourceKind { kRgbSource, kArgbSource, kCmykSource, kPaletteSource };

  // Refuses a width below 1, a blend type without a blend function, a
  // source of other than 3 or 4 bytes per pixel and a transform without an
  // ICC module.
  int Init(int blendType, int width, int srcBpp, int destBpp,
           CCodec_IccTransform* transform) override;
  int Compose() override;

 protected:
  CZRHAL_SIMDComp_GreyBase(SourceKind kind, bool destHasAlpha)
      : kind_(kind), destHasAlpha_(destHasAlpha) {}

  // srcAlpha: the source's alpha row (null: byte 3 of ARGB pixels, or an
  // opaque source).
  int Prepare(const uint8_t* src, uint8_t* dest, const uint8_t* clip, const uint8_t* destAlpha,
              const uint8_t* srcAlpha);
  // A palette source: 1-bit indices from bit `bitOffset` on (SrcBpp 0) or
  // 8-bit ones, looked up in grey bytes. Over destination alpha 0 the grey
  // goes with the clip times the source alpha, even where that is 0.
  int PreparePalette(const uint8_t* src, int bitOffset, const uint8_t* greys, uint8_t* dest,
                     const uint8_t* clip, const uint8_t* destAlpha, const uint8_t* srcAlpha);
  int Store(uint8_t* dest, uint8_t* destAlpha);

 private:
  const SourceKind kind_;
  const bool destHasAlpha_;
  bool hasClip_ = false;
  bool srcOpaque_ = true;
  bool copyFirst_ = false;
};

// Sources with alpha (ARGB, or RGB with its alpha row) and CMYK sources
// (alpha from their row when given) onto grey with alpha.
template <CZRHAL_SIMDComp_GreyBase::SourceKind kKind>
class CZRHAL_SIMDComp_GreyaT : public CZRHAL_SIMDComp_GreyBase {
 public:
  CZRHAL_SIMDComp_GreyaT() : CZRHAL_SIMDComp_GreyBase(kKind, true) {}
  int SetArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip, uint8_t* destAlpha,
                  const uint8_t* srcAlpha) override {
    return Prepare(src, dest, clip, destAlpha, srcAlpha);
  }
  int StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha) override {
    return Store(dest, destAlpha);
  }
};
using CZRHAL_SIMDComp_Context_Argb2Graya =
    CZRHAL_SIMDComp_GreyaT<CZRHAL_SIMDComp_GreyBase::kArgbSource>;
using CZRHAL_SIMDComp_Context_Rgb2Graya =
    CZRHAL_SIMDComp_GreyaT<CZRHAL_SIMDComp_GreyBase::kRgbSource>;
using CZRHAL_SIMDComp_Cmyka2Graya = CZRHAL_SIMDComp_GreyaT<CZRHAL_SIMDComp_GreyBase::kCmykSource>;

class CZRHAL_SIMDComp_Context_Argb2Gray : public CZRHAL_SIMDComp_GreyBase {
 public:
  CZRHAL_SIMDComp_Context_Argb2Gray() : CZRHAL_SIMDComp_GreyBase(kArgbSource, false) {}
  int SetArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip, uint8_t*,
                  const uint8_t* srcAlpha) override {
    return Prepare(src, dest, clip, nullptr, srcAlpha);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
};

class CZRHAL_SIMDComp_Context_Rgb2Gray : public CZRHAL_SIMDComp_GreyBase {
 public:
  CZRHAL_SIMDComp_Context_Rgb2Gray() : CZRHAL_SIMDComp_GreyBase(kRgbSource, false) {}
  int SetClipLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip) override {
    return Prepare(src, dest, clip, nullptr, nullptr);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
};

class CZRHAL_SIMDComp_Cmyka2Gray : public CZRHAL_SIMDComp_GreyBase {
 public:
  CZRHAL_SIMDComp_Cmyka2Gray() : CZRHAL_SIMDComp_GreyBase(kCmykSource, false) {}
  int SetArgb2RgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                      const uint8_t* srcAlpha) override {
    return Prepare(src, dest, clip, nullptr, srcAlpha);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
};
