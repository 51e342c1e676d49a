// Which SIMD compositor takes the rows of a compositing call: the type
// number handed to the compositor factory and the source bytes per pixel it
// is created with. A type of 0 or less means the plain rows.
#pragma once

#include <cstdint>

// byteorder[16] by row index, colour[128] by row index, cmyk[128] by row
// index, palette[16] by palette row index.
extern const int ZR_SimdTypeTable[288];

struct ZR_BitmapSimdQuery {
  int rowIndex;           // of the row compositor (the palette row index for palette sources)
  uint32_t srcFormat;
  uint32_t destFormat;
  bool rgbByteOrder;
  bool srcHasAlphaMask;   // the source keeps its alpha in a separate mask
  bool destHasAlphaMask;
  bool clipMask;          // a clip mask is present
  int blendType;
};

struct ZR_SimdChoice {
  int type;
  int srcBytesPerPixel;
};

ZR_SimdChoice ZR_ChooseBitmapSimdType(const ZR_BitmapSimdQuery& q);
int ZR_ChooseMaskSimdType(uint32_t maskFormat, uint32_t destFormat, bool rgbByteOrder,
                          bool clipMask, int blendType);

class CZRHAL_SIMDContext;
class CCodec_IccTransform;

// The SIMD compositor for a compositing call of `width` pixels per row: the
// type choice, the source bytes per pixel it asks for, then the factory.
// `transform` is the row compositor's own (null without an ICC module).
// Null: the call composes on the plain rows.
CZRHAL_SIMDContext* ZR_CreateBitmapSimdCompositor(const ZR_BitmapSimdQuery& q, int width,
                                                  int destBytesPerPixel,
                                                  CCodec_IccTransform* transform);
CZRHAL_SIMDContext* ZR_CreateMaskSimdCompositor(uint32_t maskFormat, uint32_t destFormat,
                                                bool rgbByteOrder, bool clipMask, int blendType,
                                                int width, int destBytesPerPixel,
                                                CCodec_IccTransform* transform);

// The processor offers SSE4.2 or better; asked once per call.
int ZRHAL_IsSimdUsable();
