// Compositors of one-colour masks (1-bit and 8-bit coverage) onto masks,
// grey with and without alpha, ARGB, RGBA and RGB in either byte order, and
// of a source's alpha onto an 8-bit mask. They give exactly the bytes of the
// graphics engine's mask rows.
//
// Like the colour compositors, each class takes the caller's rows apart into
// one-byte planes, composes them 16 pixels at a time and puts them back.
#pragma once

#include "core/simd/zr_simd_context.h"

// Holds the planes and settings of one row at a time. After Init, each row takes SetMaskLine,
// Compose and one of the store calls, in this order. The four constructor values fix what the
// class reads and writes; clip, colour and alpha may change from row to row.
class CZRHAL_SIMDComp_MaskBase : public CZRHAL_SIMDContext_Base {
 public:
  // What the destination is.
  enum DestKind { kToMask, kToGrey, kToColour };
  // Where the destination keeps its alpha.
  enum AlphaAt { kOpaque, kAlphaRow, kAlphaByte };

  // The blend type counts for colour destinations alone; masks and greys are composed as normal.
  // The transform is ignored.
  int Init(int blendType, int width, int srcBpp, int destBpp,
           CCodec_IccTransform* transform) override;
  // Which arguments count depends on the class: gray for grey destinations, red, green and blue
  // for colour ones, bitOffset for 1-bit masks, destAlpha where the alpha has its own row. The
  // clip may be null. The caller's rows are copied, so dest stays unchanged until the store call.
  int SetMaskLine(const uint8_t* mask, uint8_t* dest, const uint8_t* clip, uint8_t* destAlpha,
                  int gray, int maskAlpha, int bitOffset, int red, int green, int blue) override;
  // Works in place on the destination planes, so a second call without a new SetMaskLine would
  // apply the mask twice.
  int Compose() override;
  // For destinations without a separate alpha row. Classes with kAlphaRow need StoreLineWithAlpha,
  // since Store answers 0 when that row is null.
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
  int StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha) override {
    return Store(dest, destAlpha);
  }

 protected:
  // Protected, so that objects come from the template below, which supplies the four values at
  // compile time.
  CZRHAL_SIMDComp_MaskBase(bool oneBit, DestKind kind, AlphaAt alphaAt, bool rgbOrder)
      : oneBit_(oneBit), kind_(kind), alphaAt_(alphaAt), rgbOrder_(rgbOrder) {}

 private:
  int Store(uint8_t* dest, uint8_t* destAlpha);

  // True when the mask has one bit per pixel. A clear bit then leaves its pixel untouched,
  // whatever the destination alpha.
  const bool oneBit_;
  const DestKind kind_;
  const AlphaAt alphaAt_;
  // Swaps planes 0 and 2 on the way in and again on the way out, so the arithmetic sees blue,
  // green, red in either byte order.
  const bool rgbOrder_;
  // Set for each row. While it is false, ClipRow may hold an earlier row's clip and must not be
  // read.
  bool hasClip_ = false;
  // Bytes from one destination pixel to the next: 1 for masks and greys, 4 with an alpha byte, 3
  // with an alpha row, otherwise destBpp.
  int destStep_ = 1;
};

// Turns each combination into a type of its own with a default constructor, so the code is shared
// in the base class and a create function needs no arguments for it.
template <bool kOneBit, CZRHAL_SIMDComp_MaskBase::DestKind kKind,
          CZRHAL_SIMDComp_MaskBase::AlphaAt kAlphaAt, bool kRgbOrder>
class CZRHAL_SIMDComp_MaskT : public CZRHAL_SIMDComp_MaskBase {
 public:
  CZRHAL_SIMDComp_MaskT() : CZRHAL_SIMDComp_MaskBase(kOneBit, kKind, kAlphaAt, kRgbOrder) {}
};

using CZRHAL_SIMDComp_BitMask2Graya =
    CZRHAL_SIMDComp_MaskT<true, CZRHAL_SIMDComp_MaskBase::kToGrey,
                          CZRHAL_SIMDComp_MaskBase::kAlphaRow, false>;
using CZRHAL_SIMDComp_BitMask2Gray =
    CZRHAL_SIMDComp_MaskT<true, CZRHAL_SIMDComp_MaskBase::kToGrey,
                          CZRHAL_SIMDComp_MaskBase::kOpaque, false>;
using CZRHAL_SIMDComp_BitMask2Mask =
    CZRHAL_SIMDComp_MaskT<true, CZRHAL_SIMDComp_MaskBase::kToMask,
                          CZRHAL_SIMDComp_MaskBase::kOpaque, false>;
using CZRHAL_SIMDComp_BitMask2Argb =
    CZRHAL_SIMDComp_MaskT<true, CZRHAL_SIMDComp_MaskBase::kToColour,
                          CZRHAL_SIMDComp_MaskBase::kAlphaByte, false>;
using CZRHAL_SIMDComp_BitMask2Argb_RgbByteOrder =
    CZRHAL_SIMDComp_MaskT<true, CZRHAL_SIMDComp_MaskBase::kToColour,
                          CZRHAL_SIMDComp_MaskBase::kAlphaByte, true>;
using CZRHAL_SIMDComp_BitMask2Rgb =
    CZRHAL_SIMDComp_MaskT<true, CZRHAL_SIMDComp_MaskBase::kToColour,
                          CZRHAL_SIMDComp_MaskBase::kOpaque, false>;
using CZRHAL_SIMDComp_BitMask2Rgb_RgbByteOrder =
    CZRHAL_SIMDComp_MaskT<true, CZRHAL_SIMDComp_MaskBase::kToColour,
                          CZRHAL_SIMDComp_MaskBase::kOpaque, true>;
using CZRHAL_SIMDComp_ByteMask2Mask =
    CZRHAL_SIMDComp_MaskT<false, CZRHAL_SIMDComp_MaskBase::kToMask,
                          CZRHAL_SIMDComp_MaskBase::kOpaque, false>;
using CZRHAL_SIMDComp_ByteMask2Graya =
    CZRHAL_SIMDComp_MaskT<false, CZRHAL_SIMDComp_MaskBase::kToGrey,
                          CZRHAL_SIMDComp_MaskBase::kAlphaRow, false>;
using CZRHAL_SIMDComp_ByteMask2Gray =
    CZRHAL_SIMDComp_MaskT<false, CZRHAL_SIMDComp_MaskBase::kToGrey,
                          CZRHAL_SIMDComp_MaskBase::kOpaque, false>;
using CZRHAL_SIMDComp_ByteMask2Argb =
    CZRHAL_SIMDComp_MaskT<false, CZRHAL_SIMDComp_MaskBase::kToColour,
                          CZRHAL_SIMDComp_MaskBase::kAlphaByte, false>;
using CZRHAL_SIMDComp_ByteMask2Rgba =
    CZRHAL_SIMDComp_MaskT<false, CZRHAL_SIMDComp_MaskBase::kToColour,
                          CZRHAL_SIMDComp_MaskBase::kAlphaRow, false>;
using CZRHAL_SIMDComp_ByteMask2Argb_RgbByteOrder =
    CZRHAL_SIMDComp_MaskT<false, CZRHAL_SIMDComp_MaskBase::kToColour,
                          CZRHAL_SIMDComp_MaskBase::kAlphaByte, true>;
using CZRHAL_SIMDComp_ByteMask2Rgb =
    CZRHAL_SIMDComp_MaskT<false, CZRHAL_SIMDComp_MaskBase::kToColour,
                          CZRHAL_SIMDComp_MaskBase::kOpaque, false>;
using CZRHAL_SIMDComp_ByteMask2Rgb_RgbByteOrder =
    CZRHAL_SIMDComp_MaskT<false, CZRHAL_SIMDComp_MaskBase::kToColour,
                          CZRHAL_SIMDComp_MaskBase::kOpaque, true>;

// A source's alpha (its own alpha row, byte 3 of ARGB pixels, or none) and
// the clip row united into an 8-bit mask.
class CZRHAL_SIMDComp_Context_Mask : public CZRHAL_SIMDContext_Base {
 public:
  // Decides which set call a class accepts: kFromNothing takes SetClipMaskLine, the other two take
  // SetClipLine. The wrong one returns 0.
  enum AlphaFrom { kFromAlphaRow, kFromArgb, kFromNothing };

  // Ignores the blend type and the transform, as uniting alphas needs neither.
  int Init(int blendType, int width, int srcBpp, int destBpp,
           CCodec_IccTransform* transform) override;
  // src is a row of 4-byte pixels for kFromArgb and a row of alpha bytes for kFromAlphaRow. A null
  // alpha row means an opaque source; null pixels are refused.
  int SetClipLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip) override;
  // For sources without alpha: the clip alone is united into the mask, and a null clip makes the
  // whole row 255.
  int SetClipMaskLine(uint8_t* dest, const uint8_t* clip) override;
  int Compose() override;
  int StoreLine(uint8_t* dest) override;

 protected:
  explicit CZRHAL_SIMDComp_Context_Mask(AlphaFrom from) : from_(from) {}

 private:
  // Common part of both set calls, which first check that the call fits the class.
  int Prepare(const uint8_t* alphaSource, const uint8_t* dest, const uint8_t* clip);

  const AlphaFrom from_;
  // Set for each row with hasClip_; together they tell Compose which planes hold current bytes.
  bool hasAlpha_ = false;
  bool hasClip_ = false;
};

template <CZRHAL_SIMDComp_Context_Mask::AlphaFrom kFrom>
class CZRHAL_SIMDComp_Context_MaskT : public CZRHAL_SIMDComp_Context_Mask {
 public:
  CZRHAL_SIMDComp_Context_MaskT() : CZRHAL_SIMDComp_Context_Mask(kFrom) {}
};

using CZRHAL_SIMDComp_Comtext_Cmyka2Mask =
    CZRHAL_SIMDComp_Context_MaskT<CZRHAL_SIMDComp_Context_Mask::kFromAlphaRow>;
using CZRHAL_SIMDComp_Context_Argb2Mask =
    CZRHAL_SIMDComp_Context_MaskT<CZRHAL_SIMDComp_Context_Mask::kFromArgb>;
using CZRHAL_SIMDComp_Context_Rgba2Mask =
    CZRHAL_SIMDComp_Context_MaskT<CZRHAL_SIMDComp_Context_Mask::kFromAlphaRow>;
using CZRHAL_SIMDComp_Context_Rgb2Mask =
    CZRHAL_SIMDComp_Context_MaskT<CZRHAL_SIMDComp_Context_Mask::kFromNothing>;
