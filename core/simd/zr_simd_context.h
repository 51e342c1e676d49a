// The compositor interface and the base that carries the work rows.
//
// A compositor composes one row at a time: a row-setting operation, then
// Compose, then a store operation (the row runners in zr_simd_runners.h do
// the three). Every operation returns 1 for success and 0 for failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/foundation/zr_memory.h"

class CCodec_IccTransform;

class CZRHAL_SIMDContext : public CZR_Object {
 public:
  CZRHAL_SIMDContext() = default;
  CZRHAL_SIMDContext(const CZRHAL_SIMDContext&) = delete;
  CZRHAL_SIMDContext& operator=(const CZRHAL_SIMDContext&) = delete;
  virtual ~CZRHAL_SIMDContext() = default;

  virtual int Init(int blendType, int width, int srcBpp, int destBpp,
                   CCodec_IccTransform* transform);
  virtual int Reset();
  // Rectangle fill: colour is three bytes in the destination's byte order.
  virtual int SetRectLine(const uint8_t* color, uint8_t* dest, uint8_t* destAlpha, int hasAlpha,
                          int reserved, int alpha);
  // grey, bitOffset, red, green, blue: -1 when not given.
  virtual int SetMaskLine(const uint8_t* mask, uint8_t* dest, const uint8_t* clip,
                          uint8_t* destAlpha, int gray, int maskAlpha, int bitOffset, int red,
                          int green, int blue);
  virtual int SetPalRgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                            uint8_t* destAlpha, const uint8_t* srcAlpha, const uint32_t* palette,
                            int bitOffset);
  virtual int SetPalGrayLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                             uint8_t* destAlpha, const uint8_t* srcAlpha, const uint32_t* palette,
                             int bitOffset);
  virtual int SetPalRgbLineByteOrder(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                                     const uint32_t* palette, int bitOffset);
  virtual int SetArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                          uint8_t* destAlpha, const uint8_t* srcAlpha);
  virtual int SetArgb2RgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                              const uint8_t* srcAlpha);
  virtual int SetRgb2ArgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                              uint8_t* destAlpha);
  virtual int SetClipLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip);
  virtual int SetPlainLine(const uint8_t* src, uint8_t* dest);
  virtual int SetClipMaskLine(uint8_t* dest, const uint8_t* clip);
  virtual int StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha);
  virtual int StoreLine(uint8_t* dest);
  virtual int Compose() = 0;
};

// Byte layout of a compositor's scratch block: each row starts on a
// 16-byte boundary. Sizes are summed in size_t and the block is refused
// above 0x7fffffff bytes.
class CZRHAL_ScratchPlan {
 public:
  static constexpr size_t kMaxBytes = 0x7fffffff;

  // Reserves `bytes` and returns their offset in the block.
  size_t Add(size_t bytes);
  size_t Total() const { return total_; }
  bool Fits() const { return !overflow_ && total_ <= kMaxBytes; }

 private:
  size_t total_ = 0;
  bool overflow_ = false;
};

// Base of every compositor family. A family's Init calls InitSizes, refuses
// the blend types it cannot compose (ZRHAL_HasBlendFunction, and the kind it
// handles) so that no blend-table lookup can go out of range, lays its work
// rows out with a CZRHAL_ScratchPlan of PaddedWidth-pixel rows and allocates
// them with AllocScratch. Its Compose runs whole 16-pixel blocks up to
// PaddedWidth; its store operations write back the first Width pixels only.
// Vector code goes in *_sse41.cpp files (see zr_simd_ops_sse41.h) and the
// create function into ZRHAL_CompositorCreateTable (zr_simd_factory.cpp).
class CZRHAL_SIMDContext_Base : public CZRHAL_SIMDContext {
 public:
  // Width a row is composed to: whole blocks of this many pixels.
  static constexpr int kBlockPixels = 16;

  CZRHAL_SIMDContext_Base() = default;
  // Frees a scratch block still held (Reset not called).
  ~CZRHAL_SIMDContext_Base() override;

  // Frees the scratch block and clears every row pointer and the transform;
  // sizes, blend type and InPlace stay.
  int Reset() override;

  int32_t Width = 0;
  int32_t PaddedWidth = 0;
  int32_t DestBpp = 0;
  int32_t SrcBpp = 0;
  int32_t BlendType = 0;
  int32_t MaskAlpha = 0;
  int32_t MaskGray = 0;
  int32_t MaskColor0 = 0;
  int32_t MaskColor1 = 0;
  int32_t MaskColor2 = 0;
  uint8_t* Scratch = nullptr;
  uint8_t* DestAlphaRow = nullptr;
  uint8_t* SrcAlphaRow = nullptr;
  uint8_t* DestRow = nullptr;
  uint8_t* SrcRow = nullptr;
  uint8_t* ClipRow = nullptr;
  uint8_t* SrcPlane2 = nullptr;
  uint8_t* SrcPlane1 = nullptr;
  uint8_t* SrcPlane0 = nullptr;
  uint8_t* DestPlane2 = nullptr;
  uint8_t* DestPlane1 = nullptr;
  uint8_t* DestPlane0 = nullptr;
  uint8_t* Extra0 = nullptr;
  CCodec_IccTransform* Extra1 = nullptr;
  int32_t InPlace = 0;

 protected:
  // Records the sizes and blend type and sets PaddedWidth (Width rounded up
  // to a whole block) and InPlace (Width already a whole number of blocks).
  // 0 for a width that is not positive.
  int InitSizes(int blendType, int width, int srcBpp, int destBpp);

  // Replaces the scratch block by a zeroed one of plan.Total() bytes.
  // 0, with no block, when the plan is too large or allocation fails.
  int AllocScratch(const CZRHAL_ScratchPlan& plan);

  // Frees the scratch block, if any.
  void FreeScratch();
};
