/*
 * Handles the shared groundwork of a compositor: padding the row width, laying work rows out in
 * one block, and owning that block. InitSizes comes first because the plan's rows are sized from
 * PaddedWidth; each Add then yields a row's offset, and AllocScratch turns the finished plan into
 * memory. The block is held until Reset, the destructor or another AllocScratch releases it.
 */
#include "core/simd/zr_simd_context.h"

#include <cstring>

// The interface defaults: every operation a class does not override fails.
int CZRHAL_SIMDContext::Init(int, int, int, int, CCodec_IccTransform*) { return 0; }
int CZRHAL_SIMDContext::Reset() { return 0; }
int CZRHAL_SIMDContext::SetRectLine(const uint8_t*, uint8_t*, uint8_t*, int, int, int) {
  return 0;
}
int CZRHAL_SIMDContext::SetMaskLine(const uint8_t*, uint8_t*, const uint8_t*, uint8_t*, int, int,
                                    int, int, int, int) {
  return 0;
}
int CZRHAL_SIMDContext::SetPalRgbLine(const uint8_t*, uint8_t*, const uint8_t*, uint8_t*,
                                      const uint8_t*, const uint32_t*, int) {
  return 0;
}
int CZRHAL_SIMDContext::SetPalGrayLine(const uint8_t*, uint8_t*, const uint8_t*, uint8_t*,
                                       const uint8_t*, const uint32_t*, int) {
  return 0;
}
int CZRHAL_SIMDContext::SetPalRgbLineByteOrder(const uint8_t*, uint8_t*, const uint8_t*,
                                               const uint32_t*, int) {
  return 0;
}
int CZRHAL_SIMDContext::SetArgbLine(const uint8_t*, uint8_t*, const uint8_t*, uint8_t*,
                                    const uint8_t*) {
  return 0;
}
int CZRHAL_SIMDContext::SetArgb2RgbLine(const uint8_t*, uint8_t*, const uint8_t*,
                                        const uint8_t*) {
  return 0;
}
int CZRHAL_SIMDContext::SetRgb2ArgbLine(const uint8_t*, uint8_t*, const uint8_t*, uint8_t*) {
  return 0;
}
int CZRHAL_SIMDContext::SetClipLine(const uint8_t*, uint8_t*, const uint8_t*) { return 0; }
int CZRHAL_SIMDContext::SetPlainLine(const uint8_t*, uint8_t*) { return 0; }
int CZRHAL_SIMDContext::SetClipMaskLine(uint8_t*, const uint8_t*) { return 0; }
int CZRHAL_SIMDContext::StoreLineWithAlpha(uint8_t*, uint8_t*) { return 0; }
int CZRHAL_SIMDContext::StoreLine(uint8_t*) { return 0; }

size_t CZRHAL_ScratchPlan::Add(size_t bytes) {
  const size_t offset = total_;
  // Rounds up to a multiple of 16, so 20 bytes take 32 and the next row's offset stays aligned.
  const size_t rounded = (bytes + 15) & ~size_t(15);
  // The first test catches bytes + 15 wrapping round; the second keeps the sum in the third from
  // wrapping.
  if (rounded < bytes || rounded > kMaxBytes || total_ + rounded > kMaxBytes) {
    // The flag is never cleared, so a caller may add all its rows and let AllocScratch reject the
    // plan once; the offset returned here must not be used.
    overflow_ = true;
  } else {
    total_ += rounded;
  }
  return offset;
}

CZRHAL_SIMDContext_Base::~CZRHAL_SIMDContext_Base() { FreeScratch(); }

int CZRHAL_SIMDContext_Base::Reset() {
  FreeScratch();
  DestAlphaRow = SrcAlphaRow = DestRow = SrcRow = ClipRow = nullptr;
  SrcPlane2 = SrcPlane1 = SrcPlane0 = nullptr;
  DestPlane2 = DestPlane1 = DestPlane0 = nullptr;
  Extra0 = nullptr;
  // Only the pointer is dropped; the transform is not deleted.
  Extra1 = nullptr;
  return 1;
}

int CZRHAL_SIMDContext_Base::InitSizes(int blendType, int width, int srcBpp, int destBpp) {
  if (width <= 0) return 0;
  // Width 20 gives 35 / 16 * 16 = 32. The 64-bit sum cannot overflow for widths near INT32_MAX.
  const int64_t padded = (int64_t(width) + kBlockPixels - 1) / kBlockPixels * kBlockPixels;
  if (padded > INT32_MAX) return 0;
  BlendType = blendType;
  Width = width;
  SrcBpp = srcBpp;
  DestBpp = destBpp;
  PaddedWidth = static_cast<int32_t>(padded);
  InPlace = PaddedWidth == Width ? 1 : 0;
  return 1;
}

int CZRHAL_SIMDContext_Base::AllocScratch(const CZRHAL_ScratchPlan& plan) {
  // The old block goes first, so row pointers into it are stale even when this call fails. An
  // empty plan fails too.
  FreeScratch();
  if (!plan.Fits() || plan.Total() == 0) return 0;
  void* block = ZR_MemAlloc(plan.Total(), 1, 0);
  if (!block) return 0;
  std::memset(block, 0, plan.Total());
  Scratch = static_cast<uint8_t*>(block);
  return 1;
}

void CZRHAL_SIMDContext_Base::FreeScratch() {
  if (Scratch) {
    ZR_MemFree(Scratch, 0);
    // Makes a repeated call harmless, such as the destructor running after Reset.
    Scratch = nullptr;
  }
}
