// PostScript render-device drivers: CZR_PSPrinterDriver writes a complete DSC
// document into a write stream; CPSPrinterDriver can also drive a PostScript
// printer's device context, sending the writer's text in PASSTHROUGH
// escapes (the printer driver then adds the document structure).
#pragma once

#include "core/foundation/zr_stream.h"
#include "core/graphics/win/zr_pswriter.h"
#include "core/graphics/win/zr_renderdevice.h"

// The writer's text into a write stream (or nowhere without one).
class CZR_PSOutput : public IZR_PSOutput {
 public:
  explicit CZR_PSOutput(IZR_StreamWrite* stream) : m_pStream(stream) {}
  ~CZR_PSOutput() override;
  CZR_PSOutput(const CZR_PSOutput&) = delete;
  CZR_PSOutput& operator=(const CZR_PSOutput&) = delete;

  int OutputPS(const char* text, int length) override;
  void Release() override { delete this; }
  bool Init() override;

 protected:
  // 1024 bytes of escape data after a 2-byte length.
  uint8_t* m_pEscapeBuffer = nullptr;
  IZR_StreamWrite* m_pStream;
};

// The writer's text to a printer DC in PASSTHROUGH escapes of at most 1024
// bytes, or into a stream of its own.
class CPSOutput : public CZR_PSOutput {
 public:
  explicit CPSOutput(HDC hdc) : CZR_PSOutput(nullptr), m_hDC(hdc) {}
  explicit CPSOutput(IZR_StreamWrite* stream) : CZR_PSOutput(nullptr), m_pOwnStream(stream) {}

  int OutputPS(const char* text, int length) override;

 private:
  HDC m_hDC = nullptr;
  IZR_StreamWrite* m_pOwnStream = nullptr;
};

// The page description given to the stream drivers.
struct ZR_PSPageSettings {
  int32_t m_Width = 0;  // device pixels
  int32_t m_Height = 0;
  int32_t m_MarginLeft = 0;  // device pixels
  int32_t m_MarginTop = 0;
  int32_t m_MarginRight = 0;
  int32_t m_MarginBottom = 0;
  int32_t m_bLandscape = 0;
  int32_t m_Dpi = 0;
  int32_t m_Copies = 1;
};

class CZR_PSPrinterDriver : public IZR_RenderDeviceDriver {
 public:
  CZR_PSPrinterDriver();
  // Ends rendering (writing the trailer in DSC mode unless already written),
  // then releases the output.
  ~CZR_PSPrinterDriver() override;

  // A DSC document into the stream; 0 for a null stream or a failed output.
  virtual int Init(IZR_StreamWrite* stream, const ZR_PSPageSettings* settings, int level,
                   int cmykOutput);

  int GetDeviceCaps(int capsId) override;
  int IsPostScriptDriver() override { return 1; }
  int BeginRendering() override;
  void EndRendering() override;
  void BeginPage() override;
  void EndPage() override;
  void SaveState() override;
  void RestoreState(int keepSaved) override;
  int SetClipByFill(const CZR_Path* path, const CZR_AffineMatrix* matrix, int fillMode) override;
  int SetClipByStroke(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                      const CZR_StrokeState* stroke) override;
  int DrawPath(const CZR_Path* path, const CZR_AffineMatrix* matrix,
               const CZR_StrokeState* stroke, uint32_t fillColour, uint32_t strokeColour,
               int fillMode, int alphaFlag, CCodec_IccTransform* transform,
               int blendType) override;
  int GetClipBox(ZR_IntRect* rect) override;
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

  CZR_PSWriter* GetWriter() { return &m_PSWriter; }
  int IsDSCMode() const { return m_bDSCMode; }

 protected:
  // Stores the page settings, creates the output's escape buffer and
  // initialises the writer; releases the output and returns 0 on failure.
  int InitWithOutput(IZR_PSOutput* output, const ZR_PSPageSettings* settings, int level,
                     int cmykOutput);

  int32_t m_bCmykOutput = 0;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_Bpp = 32;
  int32_t m_HorzSize = 0;  // millimetres
  int32_t m_VertSize = 0;
  int32_t m_bLandscape = 0;
  int32_t m_Dpi = 0;
  int32_t m_MarginLeft = 0;
  int32_t m_MarginTop = 0;
  int32_t m_MarginRight = 0;
  int32_t m_MarginBottom = 0;
  int32_t m_PageCount = 0;
  int32_t m_Copies = 1;
  IZR_PSOutput* m_pOutput = nullptr;
  CZR_PSWriter m_PSWriter;
  int32_t m_bDSCMode = 0;
  // The document's trailer has been written (a DSC document ends once).
  int32_t m_bDocumentEnded = 0;
  // The destructor ends rendering (not for the printer-DC driver).
  int32_t m_bEndOnDestroy = 1;
};

class CPSPrinterDriver : public CZR_PSPrinterDriver {
 public:
  CPSPrinterDriver();
  // Releases the output without ending rendering.
  ~CPSPrinterDriver() override;

  int Init(IZR_StreamWrite* stream, const ZR_PSPageSettings* settings, int level,
           int cmykOutput) override;
  // Drives a PostScript printer DC: the writer's text goes out in escapes,
  // the DC's initial clip region (if any) becomes the first clip.
  int InitForDC(HDC hdc, int level, int cmykOutput);

  void* GetNativeSurface() override { return m_hDC; }

 private:
  HDC m_hDC = nullptr;
};
