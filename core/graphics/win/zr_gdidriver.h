// Render-device drivers over a Windows device context: CGdiDeviceDriver
// draws paths, clips, rectangles, lines and opaque bitmaps with plain GDI;
// CGdiDisplayDriver adds reading the device back and draws bitmaps with
// alpha or masks by compositing in memory (or through the GDI+ bridge).
#pragma once

#include <cstdint>
#include <memory>

#include "core/foundation/zr_bytestring.h"
#include "core/graphics/win/zr_renderdevice.h"

// A BITMAPINFO for handing a bitmap's rows to GDI: top-down, uncompressed,
// with a colour table for 1 and 8 bpp.
CZR_ByteString ZRGE_BuildBitmapInfo(const CZR_DIBSource* bitmap);

HPEN ZRGE_CreateGdiPen(const CZR_StrokeState* stroke, const CZR_AffineMatrix* matrix,
                       uint32_t argb);
HBRUSH ZRGE_CreateGdiBrush(uint32_t argb);
void ZRGE_EmitGdiPath(const CZR_Path* path, HDC hdc, const CZR_AffineMatrix* matrix);
// Liang-Barsky clip of a segment to a rectangle; false when nothing remains.
bool ZRGE_ClipLineToRect(float& x1, float& y1, float& x2, float& y2, const ZR_IntRect& rect);

class CGdiDeviceDriver : public IZR_RenderDeviceDriver {
 public:
  CGdiDeviceDriver(HDC hdc, int deviceClass);
  ~CGdiDeviceDriver() override = default;

  int GetDeviceCaps(int capsId) override;
  void SaveState() override;
  void RestoreState(int keepSaved) override;
  int SetClipByFill(const CZR_Path* path, const CZR_AffineMatrix* matrix, int fillMode) override;
  int SetClipByStroke(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                      const CZR_StrokeState* stroke) override;
  int DrawPath(const CZR_Path* path, const CZR_AffineMatrix* matrix,
               const CZR_StrokeState* stroke, uint32_t fillColour, uint32_t strokeColour,
               int fillMode, int alphaFlag, CCodec_IccTransform* transform,
               int blendType) override;
  int FillRect(const ZR_IntRect* rect, uint32_t colour, int alphaFlag,
               CCodec_IccTransform* transform, int blendType) override;
  int DrawThinLine(float x1, float y1, float x2, float y2, uint32_t colour, int alphaFlag,
                   CCodec_IccTransform* transform, int blendType) override;
  int GetClipBox(ZR_IntRect* rect) override;
  void* GetNativeSurface() override { return m_hDC; }

  virtual HRGN GetClipRgn();
  virtual int SelectClipRgn(HRGN rgn);
  virtual int DeleteRgn(HRGN rgn);
  virtual void DrawClippedLine(float x1, float y1, float x2, float y2);

  int BlitBitmap(const CZR_DIBitmap* bitmap, const ZR_IntRect* srcRect, int left, int top,
                 int flags, CCodec_IccTransform* transform);
  int StretchBitmap(const CZR_DIBitmap* bitmap, int left, int top, int destWidth,
                    int destHeight, int flags, CCodec_IccTransform* transform);
  int StretchMonoMask(const CZR_DIBitmap* bitmap, int left, int top, int destWidth,
                      int destHeight, uint32_t colour, int unused, int alphaFlag,
                      CCodec_IccTransform* transform);

  HDC GetDC() const { return m_hDC; }

 protected:
  bool GdiPlusLoaded() const;

  HDC m_hDC;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_Bpp = 0;
  int32_t m_DeviceClass;
  int32_t m_RenderCaps = 0;
};

class CGdiDisplayDriver : public CGdiDeviceDriver {
 public:
  explicit CGdiDisplayDriver(HDC hdc);

  int GetDIBits(CZR_DIBitmap* bitmap, int left, int top, CCodec_IccTransform* transform,
                int unused) override;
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

  int StretchInSoftware(const CZR_DIBSource* bitmap, uint32_t argb, int left, int top,
                        int destWidth, int destHeight, const ZR_IntRect* clip, int flags,
                        int alphaFlag, CCodec_IccTransform* transform, int blendType);

 private:
  // A bitmap of the device's pixels read back for compositing; its storage
  // goes back to the driver for the next one.
  class BackBuffer;
  bool ReadBack(BackBuffer* back, int width, int height, uint32_t format, int left, int top);

  std::unique_ptr<uint8_t[]> m_pSpare;
  size_t m_SpareSize = 0;
};
