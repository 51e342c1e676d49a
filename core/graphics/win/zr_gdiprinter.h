// The render-device driver for raster printers that speak no PostScript: no
// blending, so anything with alpha is refused; opaque bitmaps and one-bit
// masks go through GDI, quarter turns as transposed copies, other rotations
// of one-bit bitmaps as a resampled copy inside a clip; simple device text
// with GDI fonts.
#pragma once

#include "core/graphics/win/zr_gdidriver.h"

// A 2x3 matrix in fixed point: each coefficient times 2^bits, rounded.
class CPDF_FixedMatrix {
 public:
  CPDF_FixedMatrix(const CZR_AffineMatrix& m, int bits);
  virtual ~CPDF_FixedMatrix() = default;
  // The last two arguments are not used.
  virtual void Transform(int x, int y, int& outX, int& outY, bool unused1, bool unused2);
  virtual void Transform(int x, int y, int& outX, int& outY);

  int32_t a, b, c, d, e, f;
  int32_t unit;
};

class CGdiPrinterDriver : public CGdiDeviceDriver {
 public:
  explicit CGdiPrinterDriver(HDC hdc);

  int GetDeviceCaps(int capsId) override;
  int SetDIBits(const CZR_DIBSource* bitmap, uint32_t argb, const ZR_IntRect* srcRect,
                int left, int top, int blendType, int flags, int alphaFlag,
                CCodec_IccTransform* transform) override;
  int StretchDIBits(const CZR_DIBSource* bitmap, uint32_t argb, int left, int top,
                    int destWidth, int destHeight, const ZR_IntRect* clip, int flags,
                    int alphaFlag, CCodec_IccTransform* transform, int blendType) override;
  int StartDIBits(const CZR_DIBSource* bitmap, int bitmapAlpha, uint32_t argb,
                  const CZR_AffineMatrix* matrix, int flags, void** handle, int alphaFlag,
                  CCodec_IccTransform* transform, int blendType) override;
  int DrawDeviceText(int count, const void* charCodes, void* font, void* fontCache,
                     const CZR_AffineMatrix* textMatrix, float fontSize, uint32_t colour,
                     int alphaFlag, CCodec_IccTransform* transform) override;

  // One-bit masks are refused while the mask output is off.
  void SetMaskOutput(int on) { m_bSupportMask = on; }

 private:
  int32_t m_HorzSize;  // millimetres
  int32_t m_VertSize;
  int32_t m_bSupportMask = 1;
};

// A copy of a one-bit bitmap resampled under the matrix (the unit square
// maps onto the image, its top row at y = 1) with about as many pixels as the
// source; null when it cannot be made.
CZR_DIBitmap* ZRGE_ResampleMonoBitmap(const CZR_DIBSource* bitmap,
                                      const CZR_AffineMatrix& matrix);
