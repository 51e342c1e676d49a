/*
 * Feeds drawing calls to a PostScript writer and carries the resulting text either to a stream or,
 * in length-prefixed escapes, to a Windows printer DC. The driver refuses blend modes and
 * translucent bitmaps itself and hands the rest to m_PSWriter, which sends its text out through
 * m_pOutput. An init method has to succeed first, because it creates that output and connects the
 * writer to it. Rendering then runs as BeginRendering, a BeginPage and EndPage pair around each
 * page's drawing, and EndRendering.
 */
#include "core/graphics/win/zr_psdriver.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_path.h"

namespace {

constexpr int kEscapeData = 1024;

int TextLength(const char* text, int length) {
  if (!text) return 0;
  return length < 0 ? static_cast<int>(strlen(text)) : length;
}

}  // namespace

CZR_PSOutput::~CZR_PSOutput() { ZR_MemFree(m_pEscapeBuffer, 0); }

bool CZR_PSOutput::Init() {
  if (!m_pEscapeBuffer)
    m_pEscapeBuffer = static_cast<uint8_t*>(ZR_MemAlloc(kEscapeData + 2, 1, 0));
  return m_pEscapeBuffer != nullptr;
}

// Returns 1 or 0 for a stream write but the text length when there is no stream, so results can
// only be compared as zero or non-zero.
int CZR_PSOutput::OutputPS(const char* text, int length) {
  length = TextLength(text, length);
  if (!m_pStream) return length;
  return m_pStream->WriteBlock(text, static_cast<size_t>(length)) ? 1 : 0;
}

// The DC takes priority, and the own stream is used only without one. The DC path needs the buffer
// made by Init and returns 0 if there is none.
int CPSOutput::OutputPS(const char* text, int length) {
  length = TextLength(text, length);
  if (!m_hDC) {
    if (!m_pOwnStream) return length;
    return m_pOwnStream->WriteBlock(text, static_cast<size_t>(length)) ? 1 : 0;
  }
  if (!m_pEscapeBuffer) return 0;
  int sent = 0;
  while (sent < length) {
    int piece = length - sent < kEscapeData ? length - sent : kEscapeData;
    // The escape data opens with its byte count, low byte first. A text of 2500 bytes goes out as
    // pieces of 1024, 1024 and 452; the last is prefixed with 0xC4 and 0x01, as 452 is 0x1C4.
    m_pEscapeBuffer[0] = static_cast<uint8_t>(piece & 0xFF);
    m_pEscapeBuffer[1] = static_cast<uint8_t>(piece >> 8);
    memcpy(m_pEscapeBuffer + 2, text + sent, static_cast<size_t>(piece));
    // The escape's result is not examined: the driver has no channel for it.
    ExtEscape(m_hDC, PASSTHROUGH, piece + 2, reinterpret_cast<LPCSTR>(m_pEscapeBuffer), 0,
              nullptr);
    sent += piece;
  }
  return length;
}

CZR_PSPrinterDriver::CZR_PSPrinterDriver() = default;

CZR_PSPrinterDriver::~CZR_PSPrinterDriver() {
  // EndRendering still writes through m_pOutput, so it has to run before the release.
  if (m_bEndOnDestroy) EndRendering();
  if (m_pOutput) m_pOutput->Release();
}

// Takes ownership of output: it is released here on failure and otherwise kept until the next
// successful init or the destructor. settings must not be null; the Init methods test it before
// calling.
int CZR_PSPrinterDriver::InitWithOutput(IZR_PSOutput* output, const ZR_PSPageSettings* settings,
                                        int level, int cmykOutput) {
  if (!output) return 0;
  if (!output->Init()) {
    output->Release();
    return 0;
  }
  m_bCmykOutput = cmykOutput;
  m_Width = settings->m_Width;
  m_Height = settings->m_Height;
  m_MarginLeft = settings->m_MarginLeft;
  m_MarginTop = settings->m_MarginTop;
  m_MarginRight = settings->m_MarginRight;
  m_MarginBottom = settings->m_MarginBottom;
  m_bLandscape = settings->m_bLandscape;
  m_Dpi = settings->m_Dpi;
  m_Copies = settings->m_Copies;
  if (m_Dpi > 0) {
    // Pixels to millimetres, rounded to nearest: 2550 pixels at 300 dpi are 215.9 mm, stored as
    // 216.
    m_HorzSize = static_cast<int32_t>(static_cast<float>(m_Width) / m_Dpi * 25.4f + 0.5f);
    m_VertSize = static_cast<int32_t>(static_cast<float>(m_Height) / m_Dpi * 25.4f + 0.5f);
  } else {
    m_HorzSize = m_VertSize = 0;
  }
  m_Bpp = 32;
  m_PageCount = 0;
  m_bDSCMode = 1;
  m_bDocumentEnded = 0;
  if (m_pOutput) m_pOutput->Release();
  m_pOutput = output;
  m_PSWriter.Init(m_pOutput, level, m_Width, m_Height, cmykOutput);
  return 1;
}

int CZR_PSPrinterDriver::Init(IZR_StreamWrite* stream, const ZR_PSPageSettings* settings,
                              int level, int cmykOutput) {
  if (!stream || !settings) return 0;
  return InitWithOutput(new CZR_PSOutput(stream), settings, level, cmykOutput);
}

int CZR_PSPrinterDriver::GetDeviceCaps(int capsId) {
  switch (capsId) {
    case ZR_CAPS_DEVICE_CLASS:
      return ZR_DEVICE_CLASS_PRINTER;
    case ZR_CAPS_WIDTH:
      return m_Width;
    case ZR_CAPS_HEIGHT:
      return m_Height;
    case ZR_CAPS_BITS_PER_PIXEL:
      return m_Bpp;
    case 5:
      return m_HorzSize;
    case 6:
      return m_VertSize;
    case ZR_CAPS_RENDER_CAPS:
      return m_bCmykOutput ? 514 : 2;
    default:
      return 0;
  }
}

// In DSC mode the header must be the first text out. SaveState and the drawing calls start the
// prolog on demand, so one made before this would put the prolog ahead of the header.
int CZR_PSPrinterDriver::BeginRendering() {
  if (m_bDSCMode) {
    m_PageCount = 0;
    m_bDocumentEnded = 0;
    // Pixels to points, 72 to the inch: at 300 dpi a width of 2550 becomes 612.
    float scale = m_Dpi > 0 ? 72.0f / static_cast<float>(m_Dpi) : 0.0f;
    m_PSWriter.BeginDocument(m_Width * scale, m_Height * scale, m_MarginLeft * scale,
                             m_MarginTop * scale, m_MarginRight * scale,
                             m_MarginBottom * scale, m_bLandscape, m_Dpi, m_Copies);
  }
  m_PSWriter.StartProlog();
  return 1;
}

// The prolog's closing grestore comes before the trailer. m_bDocumentEnded keeps a second call,
// such as the destructor's after an explicit one, from writing another trailer.
void CZR_PSPrinterDriver::EndRendering() {
  m_PSWriter.EndProlog();
  if (m_bDSCMode && !m_bDocumentEnded) {
    m_PSWriter.EndDocument(m_PageCount);
    m_bDocumentEnded = 1;
  }
}

void CZR_PSPrinterDriver::BeginPage() {
  m_PSWriter.SaveState();
  if (m_bDSCMode) m_PSWriter.BeginPage(m_PageCount);
}

// Two saves are open here, the q from SaveState and the gsave in the page setup. RestoreState
// closes the inner one, and the writer's EndPage closes the outer one after showpage. The count
// rises last, so BeginPage sees a zero-based index and EndRendering the number of finished pages.
void CZR_PSPrinterDriver::EndPage() {
  m_PSWriter.RestoreState(0);
  if (m_bDSCMode) {
    m_PSWriter.EndPage();
    ++m_PageCount;
  }
}

void CZR_PSPrinterDriver::SaveState() { m_PSWriter.SaveState(); }

void CZR_PSPrinterDriver::RestoreState(int keepSaved) { m_PSWriter.RestoreState(keepSaved); }

int CZR_PSPrinterDriver::SetClipByFill(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                                       int fillMode) {
  if (!path) return 0;
  m_PSWriter.SetClipByFill(path, matrix, fillMode);
  return 1;
}

int CZR_PSPrinterDriver::SetClipByStroke(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                                         const CZR_StrokeState* stroke) {
  if (!path) return 0;
  m_PSWriter.SetClipByStroke(path, matrix, stroke);
  return 1;
}

int CZR_PSPrinterDriver::DrawPath(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                                  const CZR_StrokeState* stroke, uint32_t fillColour,
                                  uint32_t strokeColour, int fillMode, int alphaFlag,
                                  CCodec_IccTransform* transform, int blendType) {
  if (blendType != 0 || !path) return 0;
  // Only the low two bits of the mode go on: the writer compares the whole value with 2 and would
  // take 6, say, as even-odd instead of non-zero winding.
  return m_PSWriter.DrawPath(path, matrix, stroke, fillColour, strokeColour, fillMode & 3,
                             alphaFlag, transform);
}

int CZR_PSPrinterDriver::GetClipBox(ZR_IntRect* rect) {
  if (rect) *rect = m_PSWriter.GetClipBox();
  return 1;
}

int CZR_PSPrinterDriver::SetDIBits(const CZR_DIBSource* bitmap, uint32_t argb,
                                   const ZR_IntRect* srcRect, int left, int top, int blendType,
                                   int flags, int alphaFlag, CCodec_IccTransform* transform) {
  (void)srcRect;
  if (blendType != 0) return 0;
  return m_PSWriter.SetDIBits(bitmap, argb, left, top, flags, alphaFlag, transform);
}

int CZR_PSPrinterDriver::StretchDIBits(const CZR_DIBSource* bitmap, uint32_t argb, int left,
                                       int top, int destWidth, int destHeight,
                                       const ZR_IntRect* clip, int flags, int alphaFlag,
                                       CCodec_IccTransform* transform, int blendType) {
  (void)clip;
  if (blendType != 0) return 0;
  return m_PSWriter.StretchDIBits(bitmap, argb, left, top, destWidth, destHeight, flags,
                                  alphaFlag, transform);
}

int CZR_PSPrinterDriver::StartDIBits(const CZR_DIBSource* bitmap, int bitmapAlpha,
                                     uint32_t argb, const CZR_AffineMatrix* matrix, int flags,
                                     void** handle, int alphaFlag,
                                     CCodec_IccTransform* transform, int blendType) {
  if (blendType != 0 || bitmapAlpha < 255) return 0;
  if (handle) *handle = nullptr;
  return m_PSWriter.DrawImage(bitmap, argb, matrix, flags, alphaFlag, transform);
}

int CZR_PSPrinterDriver::DrawDeviceText(int count, const void* charCodes, void* font,
                                        void* fontCache, const CZR_AffineMatrix* textMatrix,
                                        float fontSize, uint32_t colour, int alphaFlag,
                                        CCodec_IccTransform* transform) {
  // The casts rest on the caller passing count glyph positions, a CZR_TypeFace and a
  // CZR_FaceCacheStore; a null store makes the writer use the module's font cache.
  return m_PSWriter.DrawText(count, static_cast<const ZR_GlyphPos*>(charCodes),
                             static_cast<CZR_TypeFace*>(font),
                             static_cast<CZR_FaceCacheStore*>(fontCache), textMatrix, fontSize,
                             colour, alphaFlag, transform);
}

// The destructor then skips EndRendering, so a caller that writes to a stream has to call it for
// the document to get its trailer.
CPSPrinterDriver::CPSPrinterDriver() { m_bEndOnDestroy = 0; }

CPSPrinterDriver::~CPSPrinterDriver() = default;

int CPSPrinterDriver::Init(IZR_StreamWrite* stream, const ZR_PSPageSettings* settings,
                           int level, int cmykOutput) {
  if (!stream || !settings) return 0;
  return InitWithOutput(new CPSOutput(stream), settings, level, cmykOutput);
}

// The DC is borrowed: it is kept for GetNativeSurface and the escapes and is not deleted here.
int CPSPrinterDriver::InitForDC(HDC hdc, int level, int cmykOutput) {
  m_hDC = hdc;
  m_bCmykOutput = cmykOutput;
  m_HorzSize = ::GetDeviceCaps(hdc, HORZSIZE);
  m_VertSize = ::GetDeviceCaps(hdc, VERTSIZE);
  m_Width = ::GetDeviceCaps(hdc, HORZRES);
  m_Height = ::GetDeviceCaps(hdc, VERTRES);
  m_Bpp = ::GetDeviceCaps(hdc, BITSPIXEL);
  IZR_PSOutput* output = new CPSOutput(hdc);
  if (!output) return 0;
  if (!output->Init()) {
    output->Release();
    return 0;
  }
  if (m_pOutput) m_pOutput->Release();
  m_pOutput = output;
  m_bDSCMode = 0;
  m_PSWriter.Init(m_pOutput, level, m_Width, m_Height, cmykOutput);

  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn gives 1 only when the DC has a clip region, 0 for none and -1 for an error. It
  // copies into the region made above, which therefore remains ours to delete.
  if (region && GetClipRgn(hdc, region) == 1) {
    DWORD size = GetRegionData(region, 0, nullptr);
    if (size >= sizeof(RGNDATAHEADER)) {
      std::vector<uint8_t> data(size);
      auto* header = reinterpret_cast<RGNDATA*>(data.data());
      if (GetRegionData(region, size, header) != 0) {
        DWORD count = header->rdh.nCount;
        // The buffer's size limits the header's count: with a 32-byte header and 16-byte
        // rectangles, 64 bytes hold at most two.
        if (count > (size - sizeof(RGNDATAHEADER)) / sizeof(RECT))
          count = static_cast<DWORD>((size - sizeof(RGNDATAHEADER)) / sizeof(RECT));
        CZR_Path path;
        const auto* rects = reinterpret_cast<const RECT*>(data.data() + sizeof(RGNDATAHEADER));
        for (DWORD i = 0; i < count; ++i) {
          path.AddRectangle(static_cast<float>(rects[i].left),
                            static_cast<float>(rects[i].bottom),
                            static_cast<float>(rects[i].right),
                            static_cast<float>(rects[i].top));
        }
        // All rectangles form one path, since clipping to them one by one would leave their
        // intersection, not their union. The writer must be initialised by now, because this call
        // already sends the prolog.
        if (path.GetPointCount() > 0) m_PSWriter.SetClipByFill(&path, nullptr, 2);
      }
    }
  }
  if (region) DeleteObject(region);
  return 1;
}
