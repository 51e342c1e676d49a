// The render device: the front end through which a caller draws onto one
// output target, and the driver interface every output back end implements.
// CZR_WindowsDevice picks the back end from the kind of device context.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/foundation/zr_geometry.h"
#include "core/foundation/zr_memory.h"

class CCodec_IccTransform;
class CZR_DIBSource;
class CZR_DIBitmap;
class CZR_Path;
class CZR_StrokeState;
class CZR_AffineMatrix;
class IZR_Pause;

// Capability ids of IZR_RenderDeviceDriver::GetDeviceCaps.
enum : int {
  ZR_CAPS_DEVICE_CLASS = 1,
  ZR_CAPS_WIDTH = 2,
  ZR_CAPS_HEIGHT = 3,
  ZR_CAPS_BITS_PER_PIXEL = 4,
  ZR_CAPS_RENDER_CAPS = 7,
};
enum : int { ZR_DEVICE_CLASS_DISPLAY = 1, ZR_DEVICE_CLASS_PRINTER = 2 };

// Resolves a driver colour to ARGB. The selector is the alpha flag (bits
// 0-7 fill alpha, 8-15 CMYK colour, 16-23 stroke alpha), ORed with
// 0x1000000 for fill colours.
void ZRGE_ColourToArgb(uint32_t& argb, uint32_t colour, int selector,
                       CCodec_IccTransform* transform);

class IZR_RenderDeviceDriver : public CZR_Object {
 public:
  virtual ~IZR_RenderDeviceDriver() = default;
  virtual void BeginPage() {}
  virtual void EndPage() {}
  virtual int GetDeviceCaps(int capsId) = 0;
  virtual CZR_AffineMatrix GetCTM();
  virtual int IsPostScriptDriver() { return 0; }
  virtual int BeginRendering() { return 1; }
  virtual void EndRendering() {}
  virtual void SaveState() = 0;
  virtual void RestoreState(int keepSaved) = 0;
  virtual int SetClipByFill(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                            int fillMode) = 0;
  virtual int SetClipByStroke(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                              const CZR_StrokeState* stroke) {
    (void)path, (void)matrix, (void)stroke;
    return 0;
  }
  virtual int DrawPath(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                       const CZR_StrokeState* stroke, uint32_t fillColour,
                       uint32_t strokeColour, int fillMode, int alphaFlag,
                       CCodec_IccTransform* transform, int blendType) = 0;
  virtual int SetPixel(int x, int y, uint32_t colour, int alphaFlag,
                       CCodec_IccTransform* transform) {
    (void)x, (void)y, (void)colour, (void)alphaFlag, (void)transform;
    return 0;
  }
  virtual int FillRect(const ZR_IntRect* rect, uint32_t colour, int alphaFlag,
                       CCodec_IccTransform* transform, int blendType) {
    (void)rect, (void)colour, (void)alphaFlag, (void)transform, (void)blendType;
    return 0;
  }
  virtual int DrawThinLine(float x1, float y1, float x2, float y2, uint32_t colour,
                           int alphaFlag, CCodec_IccTransform* transform, int blendType) {
    (void)x1, (void)y1, (void)x2, (void)y2, (void)colour, (void)alphaFlag, (void)transform,
        (void)blendType;
    return 0;
  }
  virtual int GetClipBox(ZR_IntRect* rect) = 0;
  virtual int GetDIBits(CZR_DIBitmap* bitmap, int left, int top,
                        CCodec_IccTransform* transform, int unused) {
    (void)bitmap, (void)left, (void)top, (void)transform, (void)unused;
    return 0;
  }
  virtual int Reserved18() { return 0; }
  virtual int SetDIBits(const CZR_DIBSource* bitmap, uint32_t argb, const ZR_IntRect* srcRect,
                        int left, int top, int blendType, int flags, int alphaFlag,
                        CCodec_IccTransform* transform) = 0;
  virtual int StretchDIBits(const CZR_DIBSource* bitmap, uint32_t argb, int left, int top,
                            int destWidth, int destHeight, const ZR_IntRect* clip, int flags,
                            int alphaFlag, CCodec_IccTransform* transform, int blendType) = 0;
  virtual int StartDIBits(const CZR_DIBSource* bitmap, int bitmapAlpha, uint32_t argb,
                          const CZR_AffineMatrix* matrix, int flags, void** handle,
                          int alphaFlag, CCodec_IccTransform* transform, int blendType) = 0;
  virtual int ContinueDIBits(void* handle, IZR_Pause* pause) {
    (void)handle, (void)pause;
    return 0;
  }
  virtual void CancelDIBits(void* handle) { (void)handle; }
  virtual int DrawDeviceText(int count, const void* charCodes, void* font, void* fontCache,
                             const CZR_AffineMatrix* textMatrix, float fontSize,
                             uint32_t colour, int alphaFlag, CCodec_IccTransform* transform) {
    (void)count, (void)charCodes, (void)font, (void)fontCache, (void)textMatrix,
        (void)fontSize, (void)colour, (void)alphaFlag, (void)transform;
    return 0;
  }
  virtual void* GetNativeSurface() { return nullptr; }
  virtual int Reserved26() { return 0; }
  virtual void Reserved27() {}
};

class CZR_RenderDevice : public CZR_Object {
 public:
  CZR_RenderDevice() = default;
  virtual ~CZR_RenderDevice();
  CZR_RenderDevice(const CZR_RenderDevice&) = delete;
  CZR_RenderDevice& operator=(const CZR_RenderDevice&) = delete;

  virtual void Reserved1();
  virtual void Reserved2() {}
  virtual void Reserved3() {}

  // Takes ownership of the driver (deleting the current one) and reads its
  // caps. A null driver leaves the device without one and reads nothing.
  void AttachDriver(IZR_RenderDeviceDriver* driver);
  void ReadDeviceCaps();
  // Draws the bitmap stretched into (left, top, dest width, dest height)
  // within the clip box; 1 when nothing is visible, 0 without a driver.
  int StretchDIBits(const CZR_DIBSource* bitmap, int left, int top, int destWidth,
                    int destHeight, int flags, CCodec_IccTransform* transform, int blendType);

  int GetWidth() const { return m_Width; }
  int GetHeight() const { return m_Height; }
  int GetBPP() const { return m_Bpp; }
  int GetRenderCaps() const { return m_RenderCaps; }
  int GetDeviceClass() const { return m_DeviceClass; }
  const ZR_IntRect& GetClipBox() const { return m_ClipBox; }
  IZR_RenderDeviceDriver* GetDriver() const { return m_pDriver; }

 protected:
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_Bpp = 0;
  int32_t m_RenderCaps = 0;
  int32_t m_DeviceClass = 0;
  ZR_IntRect m_ClipBox;
  IZR_RenderDeviceDriver* m_pDriver = nullptr;
};

class CZR_WindowsDevice : public CZR_RenderDevice {
 public:
  // With forcePostScript set the device takes a PostScript driver on the DC
  // at the given level; otherwise the driver CreateDriver picks.
  CZR_WindowsDevice(HDC hdc, int cmykOutput = 0, int forcePostScript = 0,
                    int postScriptLevel = 2);
  ~CZR_WindowsDevice() override = default;

  // The driver for a device context: the display driver for screens, memory
  // and window DCs; for printers and metafile DCs the PostScript driver
  // when they report a PostScript level, else the GDI printer driver; null
  // when the allocation fails.
  static IZR_RenderDeviceDriver* CreateDriver(HDC hdc, int cmykOutput);
  // 0 when the DC is not a PostScript printer, else its language level.
  static int DetectPostScriptLevel(HDC hdc);
};
