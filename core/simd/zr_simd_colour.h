// Colour compositors: ARGB, RGBA and RGB sources onto ARGB, RGBA and RGB
// destinations, in either destination byte order, with or without a clip row
// and a colour transform of the source. They give exactly the bytes of the
// graphics engine's colour rows.
//
// Every class is one CZRHAL_SIMDComp_ColourBase set up by its constructor:
// the row-setting slot it answers takes the caller's rows apart into
// one-byte planes (source channels, source alpha, destination channels,
// destination alpha, clip), Compose works on the planes 16 pixels at a time
// and the store slot puts the planes back into the caller's rows.
#pragma once

#include "core/simd/zr_simd_context.h"
#include "core/simd/zr_simd_wrapper.h"

class CZRHAL_SIMDComp_ColourBase : public CZRHAL_SIMDContext_Base {
 public:
  // How the class uses the blend type: not at all (always normal), separable
  // types only, non-separable types only.
  enum BlendUse { kNoBlend, kSeparable, kNonSeparable };

  // Refuses a width below 1, a blend type the class cannot compose and, for
  // a class with a transform, a missing ICC module.
  int Init(int blendType, int width, int srcBpp, int destBpp,
           CCodec_IccTransform* transform) override;
  int Compose() override;

  // Where a row keeps its alpha: a separate row, the fourth byte of each
  // pixel, or nowhere (opaque).
  enum AlphaAt { kOpaque, kAlphaRow, kAlphaByte };

 protected:
  CZRHAL_SIMDComp_ColourBase(BlendUse use, bool rgbOrder, bool destHasAlpha, bool transform,
                             bool paletteSource = false)
      : use_(use),
        rgbOrder_(rgbOrder),
        destHasAlpha_(destHasAlpha),
        transform_(transform),
        paletteSource_(paletteSource) {}

  // Takes one row apart into the planes. `srcStep`/`destStep` are the bytes
  // per pixel. With copyAlphaFromSource, a pixel over destination alpha 0
  // (and every pixel in normal mode) takes the source's fourth byte, or 255
  // for 3-byte pixels, as its alpha (opaque sources onto R,G,B-ordered ARGB
  // without a clip).
  int Prepare(const uint8_t* src, int srcStep, AlphaAt srcAt, const uint8_t* srcAlpha,
              const uint8_t* dest, int destStep, AlphaAt destAt, const uint8_t* destAlpha,
              const uint8_t* clip, bool copyAlphaFromSource = false);
  // The same for a palette source: 1-bit indices from bit `bitOffset` on, or
  // 8-bit ones, looked up in 32-bit colours 0xAARRGGBB (null: black and
  // white, or the grey ramp). The colour goes over with the clip times the
  // source alpha row (either, or 255), in normal mode.
  int PreparePalette(const uint8_t* src, int bitOffset, const uint32_t* palette,
                     const uint8_t* dest, int destStep, AlphaAt destAt, const uint8_t* destAlpha,
                     const uint8_t* clip, const uint8_t* srcAlpha);
  // Puts the composed planes back (the destination alpha into `destAlpha`
  // when the row keeps it there, else into byte 3).
  int Store(uint8_t* dest, uint8_t* destAlpha);

  // The destination row (and alpha) into the destination planes.
  void SplitDest(const uint8_t* dest, int destStep, AlphaAt destAt, const uint8_t* destAlpha);

  int SrcStep() const { return SrcBpp; }
  int DestStep() const { return DestBpp; }

 private:
  const BlendUse use_;
  const bool rgbOrder_;
  const bool destHasAlpha_;
  const bool transform_;
  const bool paletteSource_;
  // Set by Prepare for the row.
  int destStep_ = 0;
  AlphaAt destAt_ = kOpaque;
  bool srcOpaque_ = true;
  bool hasClip_ = false;
  bool copyAlphaFromSource_ = false;
  // Normal-mode ARGB over ARGB without a clip, and normal mode onto a
  // destination without alpha (directNormal_: the row function): composed
  // on the caller's rows directly.
  const uint8_t* directSrc_ = nullptr;
  uint8_t* directDest_ = nullptr;
  const uint8_t* directSrcAlpha_ = nullptr;
  const uint8_t* directClip_ = nullptr;
  void (*directNormal_)() = nullptr;
};

// ---- ARGB destinations (alpha in byte 3, or 3-byte pixels and an alpha row) ----

// Source with alpha (byte 3, or 3-byte pixels with the source alpha row).
template <CZRHAL_SIMDComp_ColourBase::BlendUse kUse>
class CZRHAL_SIMDComp_Argb2ArgbT : public CZRHAL_SIMDComp_ColourBase {
 public:
  CZRHAL_SIMDComp_Argb2ArgbT() : CZRHAL_SIMDComp_ColourBase(kUse, false, true, false) {}
  int SetArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip, uint8_t* destAlpha,
                  const uint8_t* srcAlpha) override {
    return Prepare(src, srcAlpha ? 3 : 4, srcAlpha ? kAlphaRow : kAlphaByte, srcAlpha, dest,
                   destAlpha ? 3 : 4, destAlpha ? kAlphaRow : kAlphaByte, destAlpha, clip);
  }
  int StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha) override {
    return Store(dest, destAlpha);
  }
};
using CZRHAL_SIMDComp_Context_Separate_Argb2Argb =
    CZRHAL_SIMDComp_Argb2ArgbT<CZRHAL_SIMDComp_ColourBase::kSeparable>;
using CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Argb =
    CZRHAL_SIMDComp_Argb2ArgbT<CZRHAL_SIMDComp_ColourBase::kNonSeparable>;

// ARGB source through the colour transform, alpha from its byte 3.
template <CZRHAL_SIMDComp_ColourBase::BlendUse kUse>
class CZRHAL_SIMDComp_Argb2ArgbTransformT : public CZRHAL_SIMDComp_ColourBase {
 public:
  CZRHAL_SIMDComp_Argb2ArgbTransformT() : CZRHAL_SIMDComp_ColourBase(kUse, false, true, true) {}
  int SetArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip, uint8_t* destAlpha,
                  const uint8_t*) override {
    return Prepare(src, 4, kAlphaByte, nullptr, dest, destAlpha ? 3 : 4,
                   destAlpha ? kAlphaRow : kAlphaByte, destAlpha, clip);
  }
  int StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha) override {
    return Store(dest, destAlpha);
  }
};
using CZRHAL_SIMDComp_Context_Separate_Argb2Argb_Transform =
    CZRHAL_SIMDComp_Argb2ArgbTransformT<CZRHAL_SIMDComp_ColourBase::kSeparable>;
using CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Argb_Transform =
    CZRHAL_SIMDComp_Argb2ArgbTransformT<CZRHAL_SIMDComp_ColourBase::kNonSeparable>;

// ARGB onto ARGB, destination stored R,G,B,A.
template <CZRHAL_SIMDComp_ColourBase::BlendUse kUse>
class CZRHAL_SIMDComp_Argb2ArgbRgbOrderT : public CZRHAL_SIMDComp_ColourBase {
 public:
  CZRHAL_SIMDComp_Argb2ArgbRgbOrderT() : CZRHAL_SIMDComp_ColourBase(kUse, true, true, false) {}
  int SetClipLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip) override {
    return Prepare(src, 4, kAlphaByte, nullptr, dest, 4, kAlphaByte, nullptr, clip);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
};
using CZRHAL_SIMDComp_Context_Separate_Argb2Argb_RgbByteOrder =
    CZRHAL_SIMDComp_Argb2ArgbRgbOrderT<CZRHAL_SIMDComp_ColourBase::kSeparable>;
using CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Argb_RgbByteOrder =
    CZRHAL_SIMDComp_Argb2ArgbRgbOrderT<CZRHAL_SIMDComp_ColourBase::kNonSeparable>;

// Opaque source (SrcBpp bytes per pixel) onto ARGB or RGBA; kUse kNoBlend
// for the normal-mode clip class.
template <CZRHAL_SIMDComp_ColourBase::BlendUse kUse>
class CZRHAL_SIMDComp_Rgb2ArgbT : public CZRHAL_SIMDComp_ColourBase {
 public:
  CZRHAL_SIMDComp_Rgb2ArgbT() : CZRHAL_SIMDComp_ColourBase(kUse, false, true, false) {}
  int SetRgb2ArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                      uint8_t* destAlpha) override {
    return Prepare(src, SrcStep(), kOpaque, nullptr, dest, destAlpha ? 3 : 4,
                   destAlpha ? kAlphaRow : kAlphaByte, destAlpha, clip);
  }
  int StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha) override {
    return Store(dest, destAlpha);
  }
};
using CZRHAL_SIMDComp_Context_Separate_Rgb2Argb_Basse =
    CZRHAL_SIMDComp_Rgb2ArgbT<CZRHAL_SIMDComp_ColourBase::kSeparable>;
using CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Argb_Base =
    CZRHAL_SIMDComp_Rgb2ArgbT<CZRHAL_SIMDComp_ColourBase::kNonSeparable>;
using CZRHAL_SIMDComp_Context_Separate_Rgb2Argb_Blend_Clip =
    CZRHAL_SIMDComp_Context_Separate_Rgb2Argb_Basse;
using CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Argb_Blend_Clip =
    CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Argb_Base;
using CZRHAL_SIMDComp_Context_Separate_Rgb2Argb_Blend_NoClip =
    CZRHAL_SIMDComp_Context_Separate_Rgb2Argb_Basse;
using CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Argb_Blend_NoClip =
    CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Argb_Base;
using CZRHAL_SIMDComp_Context_Rgb2Argb_NoBlend_Clip =
    CZRHAL_SIMDComp_Rgb2ArgbT<CZRHAL_SIMDComp_ColourBase::kNoBlend>;

// Opaque source onto ARGB stored R,G,B,A, with a clip row (or in normal
// mode).
template <CZRHAL_SIMDComp_ColourBase::BlendUse kUse>
class CZRHAL_SIMDComp_Rgb2ArgbClipRgbOrderT : public CZRHAL_SIMDComp_ColourBase {
 public:
  CZRHAL_SIMDComp_Rgb2ArgbClipRgbOrderT() : CZRHAL_SIMDComp_ColourBase(kUse, true, true, false) {}
  int SetClipLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip) override {
    return Prepare(src, SrcStep(), kOpaque, nullptr, dest, 4, kAlphaByte, nullptr, clip);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
};
using CZRHAL_SIMDComp_Context_Separate_Rgb2Argb_Blend_Clip_RgbByteOrder =
    CZRHAL_SIMDComp_Rgb2ArgbClipRgbOrderT<CZRHAL_SIMDComp_ColourBase::kSeparable>;
using CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Argb_Blend_Clip_RgbByteOrder =
    CZRHAL_SIMDComp_Rgb2ArgbClipRgbOrderT<CZRHAL_SIMDComp_ColourBase::kNonSeparable>;
using CZRHAL_SIMDComp_Context_Rgb2Argb_NoBlend_Clip_RgbByteOrder =
    CZRHAL_SIMDComp_Rgb2ArgbClipRgbOrderT<CZRHAL_SIMDComp_ColourBase::kNoBlend>;

// Opaque source onto ARGB stored R,G,B,A without a clip: a pixel over
// destination alpha 0 takes the source's fourth byte (255 for 3 bytes).
template <CZRHAL_SIMDComp_ColourBase::BlendUse kUse>
class CZRHAL_SIMDComp_Rgb2ArgbNoClipRgbOrderT : public CZRHAL_SIMDComp_ColourBase {
 public:
  CZRHAL_SIMDComp_Rgb2ArgbNoClipRgbOrderT()
      : CZRHAL_SIMDComp_ColourBase(kUse, true, true, false) {}
  int SetPlainLine(const uint8_t* src, uint8_t* dest) override {
    return Prepare(src, SrcStep(), kOpaque, nullptr, dest, 4, kAlphaByte, nullptr, nullptr,
                   true);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
};
using CZRHAL_SIMDComp_Context_Separate_Rgb2Argb_Blend_NoClip_RgbByteOrder =
    CZRHAL_SIMDComp_Rgb2ArgbNoClipRgbOrderT<CZRHAL_SIMDComp_ColourBase::kSeparable>;
using CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Argb_Blend_NoClip_RgbByteOrder =
    CZRHAL_SIMDComp_Rgb2ArgbNoClipRgbOrderT<CZRHAL_SIMDComp_ColourBase::kNonSeparable>;

// ---- RGB destinations (DestBpp 3 or 4, the fourth byte left alone) ----

// Source with alpha (byte 3, or 3-byte pixels with the source alpha row).
template <CZRHAL_SIMDComp_ColourBase::BlendUse kUse>
class CZRHAL_SIMDComp_Argb2RgbT : public CZRHAL_SIMDComp_ColourBase {
 public:
  CZRHAL_SIMDComp_Argb2RgbT() : CZRHAL_SIMDComp_ColourBase(kUse, false, false, false) {}
  int SetArgb2RgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                      const uint8_t* srcAlpha) override {
    return Prepare(src, srcAlpha ? 3 : 4, srcAlpha ? kAlphaRow : kAlphaByte, srcAlpha, dest,
                   DestStep(), kOpaque, nullptr, clip);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
};
using CZRHAL_SIMDComp_Context_Separate_Argb2Rgb_Base =
    CZRHAL_SIMDComp_Argb2RgbT<CZRHAL_SIMDComp_ColourBase::kSeparable>;
using CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Rgb_Base =
    CZRHAL_SIMDComp_Argb2RgbT<CZRHAL_SIMDComp_ColourBase::kNonSeparable>;
using CZRHAL_SIMDComp_Context_Separate_Argb2Rgb_Blend =
    CZRHAL_SIMDComp_Context_Separate_Argb2Rgb_Base;
using CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Rgb_Blend =
    CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Rgb_Base;
using CZRHAL_SIMDComp_Context_Argb2Rgb_NoBlend =
    CZRHAL_SIMDComp_Argb2RgbT<CZRHAL_SIMDComp_ColourBase::kNoBlend>;

// ARGB source through the colour transform, alpha from its byte 3.
template <CZRHAL_SIMDComp_ColourBase::BlendUse kUse>
class CZRHAL_SIMDComp_Argb2RgbTransformT : public CZRHAL_SIMDComp_ColourBase {
 public:
  CZRHAL_SIMDComp_Argb2RgbTransformT() : CZRHAL_SIMDComp_ColourBase(kUse, false, false, true) {}
  int SetArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip, uint8_t*,
                  const uint8_t*) override {
    return Prepare(src, 4, kAlphaByte, nullptr, dest, DestStep(), kOpaque, nullptr, clip);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
};
using CZRHAL_SIMDComp_Context_Separate_Argb2Rgb_Blend_Transform =
    CZRHAL_SIMDComp_Argb2RgbTransformT<CZRHAL_SIMDComp_ColourBase::kSeparable>;
using CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Rgb_Blend_Transform =
    CZRHAL_SIMDComp_Argb2RgbTransformT<CZRHAL_SIMDComp_ColourBase::kNonSeparable>;
using CZRHAL_SIMDComp_Context_Argb2Rgb_NoBlend_Transform =
    CZRHAL_SIMDComp_Argb2RgbTransformT<CZRHAL_SIMDComp_ColourBase::kNoBlend>;

// ARGB source onto RGB stored R,G,B.
template <CZRHAL_SIMDComp_ColourBase::BlendUse kUse>
class CZRHAL_SIMDComp_Argb2RgbRgbOrderT : public CZRHAL_SIMDComp_ColourBase {
 public:
  CZRHAL_SIMDComp_Argb2RgbRgbOrderT() : CZRHAL_SIMDComp_ColourBase(kUse, true, false, false) {}
  int SetClipLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip) override {
    return Prepare(src, 4, kAlphaByte, nullptr, dest, DestStep(), kOpaque, nullptr, clip);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
};
using CZRHAL_SIMDComp_Context_Separate_Argb2Rgb_Blend_RgbByteOrder =
    CZRHAL_SIMDComp_Argb2RgbRgbOrderT<CZRHAL_SIMDComp_ColourBase::kSeparable>;
using CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Rgb_Blend_RgbByteOrder =
    CZRHAL_SIMDComp_Argb2RgbRgbOrderT<CZRHAL_SIMDComp_ColourBase::kNonSeparable>;
using CZRHAL_SIMDComp_Context_Argb2Rgb_NoBlend_RgbByteOrder =
    CZRHAL_SIMDComp_Argb2RgbRgbOrderT<CZRHAL_SIMDComp_ColourBase::kNoBlend>;

// Opaque source onto RGB, in either byte order, with or without a clip row.
template <CZRHAL_SIMDComp_ColourBase::BlendUse kUse, bool kRgbOrder>
class CZRHAL_SIMDComp_Rgb2RgbT : public CZRHAL_SIMDComp_ColourBase {
 public:
  CZRHAL_SIMDComp_Rgb2RgbT() : CZRHAL_SIMDComp_ColourBase(kUse, kRgbOrder, false, false) {}
  int SetClipLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip) override {
    return Prepare(src, SrcStep(), kOpaque, nullptr, dest, DestStep(), kOpaque, nullptr, clip);
  }
  int SetPlainLine(const uint8_t* src, uint8_t* dest) override {
    return Prepare(src, SrcStep(), kOpaque, nullptr, dest, DestStep(), kOpaque, nullptr,
                   nullptr);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
};
using CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Base =
    CZRHAL_SIMDComp_Rgb2RgbT<CZRHAL_SIMDComp_ColourBase::kSeparable, false>;
using CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Base =
    CZRHAL_SIMDComp_Rgb2RgbT<CZRHAL_SIMDComp_ColourBase::kNonSeparable, false>;
using CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Blend_Clip =
    CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Base;
using CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Blend_Clip =
    CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Base;
using CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Blend_NoClip =
    CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Base;
using CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Blend_NoClip =
    CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Base;
using CZRHAL_SIMDComp_Context_Rgb2Rgb_NoBlend_Clip =
    CZRHAL_SIMDComp_Rgb2RgbT<CZRHAL_SIMDComp_ColourBase::kNoBlend, false>;
using CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Blend_Clip_RgbByteOrder =
    CZRHAL_SIMDComp_Rgb2RgbT<CZRHAL_SIMDComp_ColourBase::kSeparable, true>;
using CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Blend_Clip_RgbByteOrder =
    CZRHAL_SIMDComp_Rgb2RgbT<CZRHAL_SIMDComp_ColourBase::kNonSeparable, true>;
using CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Blend_NoClip_RgbByteOrder =
    CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Blend_Clip_RgbByteOrder;
using CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Blend_NoClip_RgbByteOrder =
    CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Blend_Clip_RgbByteOrder;
using CZRHAL_SIMDComp_Context_Rgb2Rgb_NoBlend_Clip_RgbByteOrder =
    CZRHAL_SIMDComp_Rgb2RgbT<CZRHAL_SIMDComp_ColourBase::kNoBlend, true>;

// ---- The wrappers the factory creates ----

using CZRHAL_SIMDComp_Context_Argb2Argb =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Argb2Argb,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Argb, ZRHAL_RowSlot::kArgb,
                            ZRHAL_StoreSlot::kLineWithAlpha>;
using CZRHAL_SIMDComp_Context_Argb2Argb_Transform =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Argb2Argb_Transform,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Argb_Transform,
                            ZRHAL_RowSlot::kArgb, ZRHAL_StoreSlot::kLineWithAlpha>;
using CZRHAL_SIMDComp_Context_Argb2Argb_RgbByteOrder =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Argb2Argb_RgbByteOrder,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Argb_RgbByteOrder,
                            ZRHAL_RowSlot::kClip, ZRHAL_StoreSlot::kLine>;
using CZRHAL_SIMDComp_Context_Rgb2Argb_Blend_Clip =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Rgb2Argb_Blend_Clip,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Argb_Blend_Clip,
                            ZRHAL_RowSlot::kRgb2Argb, ZRHAL_StoreSlot::kLineWithAlpha>;
using CZRHAL_SIMDComp_Context_Rgb2Argb_Blend_NoClip =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Rgb2Argb_Blend_NoClip,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Argb_Blend_NoClip,
                            ZRHAL_RowSlot::kRgb2Argb, ZRHAL_StoreSlot::kLineWithAlpha>;
using CZRHAL_SIMDComp_Context_Rgb2Argb_Blend_Clip_RgbByteOrder =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Rgb2Argb_Blend_Clip_RgbByteOrder,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Argb_Blend_Clip_RgbByteOrder,
                            ZRHAL_RowSlot::kClip, ZRHAL_StoreSlot::kLine>;
using CZRHAL_SIMDComp_Context_Rgb2Argb_Blend_NoClip_RgbByteOrder = CZRHAL_SIMDComp_Wrapper<
    CZRHAL_SIMDComp_Context_Separate_Rgb2Argb_Blend_NoClip_RgbByteOrder,
    CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Argb_Blend_NoClip_RgbByteOrder,
    ZRHAL_RowSlot::kPlain, ZRHAL_StoreSlot::kLine>;
using CZRHAL_SIMDComp_Context_Argb2Rgb_Blend =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Argb2Rgb_Blend,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Rgb_Blend,
                            ZRHAL_RowSlot::kArgb2Rgb, ZRHAL_StoreSlot::kLine>;
using CZRHAL_SIMDComp_Context_Argb2Rgb_Blend_Transform =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Argb2Rgb_Blend_Transform,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Rgb_Blend_Transform,
                            ZRHAL_RowSlot::kArgb, ZRHAL_StoreSlot::kLine>;
using CZRHAL_SIMDComp_Context_Argb2Rgb_Blend_RgbByteOrder =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Argb2Rgb_Blend_RgbByteOrder,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Argb2Rgb_Blend_RgbByteOrder,
                            ZRHAL_RowSlot::kClip, ZRHAL_StoreSlot::kLine>;
using CZRHAL_SIMDComp_Context_Rgb2Rgb_Blend_Clip =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Blend_Clip,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Blend_Clip,
                            ZRHAL_RowSlot::kClip, ZRHAL_StoreSlot::kLine>;
using CZRHAL_SIMDComp_Context_Rgb2Rgb_Blend_Clip_RgbByteOrder =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Blend_Clip_RgbByteOrder,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Blend_Clip_RgbByteOrder,
                            ZRHAL_RowSlot::kClip, ZRHAL_StoreSlot::kLine>;
using CZRHAL_SIMDComp_Context_Rgb2Rgb_Blend_NoClip =
    CZRHAL_SIMDComp_Wrapper<CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Blend_NoClip,
                            CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Blend_NoClip,
                            ZRHAL_RowSlot::kPlain, ZRHAL_StoreSlot::kLine>;
using CZRHAL_SIMDComp_Context_Rgb2Rgb_Blend_NoClip_RgbByteOrder = CZRHAL_SIMDComp_Wrapper<
    CZRHAL_SIMDComp_Context_Separate_Rgb2Rgb_Blend_NoClip_RgbByteOrder,
    CZRHAL_SIMDComp_Context_NoneSeparate_Rgb2Rgb_Blend_NoClip_RgbByteOrder,
    ZRHAL_RowSlot::kPlain, ZRHAL_StoreSlot::kLine>;
