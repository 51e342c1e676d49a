// Wrapper compositors: one class per format pair that holds a separable
// inner compositor for blend types below 12 and a non-separable one above,
// and forwards to it the operations its row runner uses.
#pragma once

#include "core/simd/zr_simd_blend.h"
#include "core/simd/zr_simd_context.h"

// The row-setting operation a wrapper forwards.
enum class ZRHAL_RowSlot { kArgb, kArgb2Rgb, kRgb2Argb, kClip, kPlain };
// The store operation a wrapper forwards.
enum class ZRHAL_StoreSlot { kLine, kLineWithAlpha };

template <class Separate, class NoneSeparate, ZRHAL_RowSlot kRow, ZRHAL_StoreSlot kStore>
class CZRHAL_SIMDComp_Wrapper : public CZRHAL_SIMDContext_Base {
 public:
  explicit CZRHAL_SIMDComp_Wrapper(int blendType) {
    if (blendType < 12)
      inner_ = new Separate;
    else
      inner_ = new NoneSeparate;
  }
  ~CZRHAL_SIMDComp_Wrapper() override { delete inner_; }

  CZRHAL_SIMDContext* Inner() const { return inner_; }

  // A blend type without a blend function is refused here, so that no
  // compositor ever looks one up in the blend table.
  int Init(int blendType, int width, int srcBpp, int destBpp,
           CCodec_IccTransform* transform) override {
    BlendType = blendType;
    if (!inner_ || !ZRHAL_HasBlendFunction(blendType)) return 0;
    return Ok(inner_->Init(blendType, width, srcBpp, destBpp, transform));
  }
  int Reset() override { return inner_ ? Ok(inner_->Reset()) : 0; }
  int Compose() override { return inner_ ? Ok(inner_->Compose()) : 0; }

  int SetArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip, uint8_t* destAlpha,
                  const uint8_t* srcAlpha) override {
    if constexpr (kRow == ZRHAL_RowSlot::kArgb)
      return inner_ ? Ok(inner_->SetArgbLine(src, dest, clip, destAlpha, srcAlpha)) : 0;
    return 0;
  }
  int SetArgb2RgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                      const uint8_t* srcAlpha) override {
    if constexpr (kRow == ZRHAL_RowSlot::kArgb2Rgb)
      return inner_ ? Ok(inner_->SetArgb2RgbLine(src, dest, clip, srcAlpha)) : 0;
    return 0;
  }
  int SetRgb2ArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                      uint8_t* destAlpha) override {
    if constexpr (kRow == ZRHAL_RowSlot::kRgb2Argb)
      return inner_ ? Ok(inner_->SetRgb2ArgbLine(src, dest, clip, destAlpha)) : 0;
    return 0;
  }
  int SetClipLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip) override {
    if constexpr (kRow == ZRHAL_RowSlot::kClip)
      return inner_ ? Ok(inner_->SetClipLine(src, dest, clip)) : 0;
    return 0;
  }
  int SetPlainLine(const uint8_t* src, uint8_t* dest) override {
    if constexpr (kRow == ZRHAL_RowSlot::kPlain)
      return inner_ ? Ok(inner_->SetPlainLine(src, dest)) : 0;
    return 0;
  }
  int StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha) override {
    if constexpr (kStore == ZRHAL_StoreSlot::kLineWithAlpha)
      return inner_ ? Ok(inner_->StoreLineWithAlpha(dest, destAlpha)) : 0;
    return 0;
  }
  int StoreLine(uint8_t* dest) override {
    if constexpr (kStore == ZRHAL_StoreSlot::kLine)
      return inner_ ? Ok(inner_->StoreLine(dest)) : 0;
    return 0;
  }

 private:
  static int Ok(int result) { return result ? 1 : 0; }

  CZRHAL_SIMDContext* inner_ = nullptr;
};
