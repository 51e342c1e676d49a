/*
 * Turns driver colours into ARGB, implements the device front end and picks a back end for a
 * Windows device context. A CZR_WindowsDevice chooses its driver while being constructed and hands
 * it to AttachDriver, which takes ownership and caches the size, caps and clip box. Drawing calls
 * are then tested against that cached clip box before they reach the driver, so the box is only as
 * fresh as the last ReadDeviceCaps.
 */
#include "core/graphics/win/zr_renderdevice.h"

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_icc.h"
#include "core/graphics/win/zr_gdidriver.h"
#include "core/graphics/win/zr_gdiprinter.h"
#include "core/graphics/win/zr_psdriver.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"

void ZRGE_ColourToArgb(uint32_t& argb, uint32_t colour, int selector,
                       CCodec_IccTransform* transform) {
  bool cmyk = (selector & 0xFF00) != 0;
  if (!transform && !cmyk) {
    argb = colour;
    return;
  }
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  CCodec_ModuleHost* host = module ? module->GetCodecModuleManager() : nullptr;
  ICodec_IccModule* icc = host ? host->GetIccModule() : nullptr;
  // Dropping the transform here keeps the null module from being used below, while CMYK input can
  // still take the plain conversion.
  if (!icc) transform = nullptr;
  if (!transform && !cmyk) {
    argb = colour;
    return;
  }
  uint8_t r, g, b;
  if (transform) {
    uint8_t in[4];
    if (cmyk) {
      // 0xCCMMYYKK into the byte order C, M, Y, K.
      in[0] = (uint8_t)(colour >> 24);
      in[1] = (uint8_t)(colour >> 16);
      in[2] = (uint8_t)(colour >> 8);
      in[3] = (uint8_t)colour;
    } else {
      // Low byte first gives B, G, R for a 0xAARRGGBB colour, the same order in which the result
      // is read back.
      in[0] = (uint8_t)colour;
      in[1] = (uint8_t)(colour >> 8);
      in[2] = (uint8_t)(colour >> 16);
      in[3] = 0;
    }
    uint8_t bgr[3] = {0, 0, 0};
    icc->ConvertRow(transform, bgr, in, 1);
    b = bgr[0];
    g = bgr[1];
    r = bgr[2];
  } else {
    Codec_CmykToSrgb((colour >> 24) & 0xFF, (colour >> 16) & 0xFF, (colour >> 8) & 0xFF,
                     colour & 0xFF, r, g, b);
  }
  // CMYK fills all 32 bits of the colour, so its alpha has to come from the selector. For example,
  // 0x0140FF80 is a fill and yields 0x80, while 0x0040FF80 is a stroke and yields 0x40.
  uint32_t alpha;
  if (!cmyk)
    alpha = colour >> 24;
  else
    alpha = (selector & 0xFF000000) ? (uint32_t)selector & 0xFF : ((uint32_t)selector >> 16) & 0xFF;
  argb = alpha << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

CZR_AffineMatrix IZR_RenderDeviceDriver::GetCTM() { return CZR_AffineMatrix(1, 0, 0, 1, 0, 0); }

CZR_RenderDevice::~CZR_RenderDevice() { delete m_pDriver; }

void CZR_RenderDevice::Reserved1() {
  if (m_pDriver) m_pDriver->Reserved27();
}

void CZR_RenderDevice::AttachDriver(IZR_RenderDeviceDriver* driver) {
  delete m_pDriver;
  m_pDriver = driver;
  // A device without a driver reads no caps.
  if (m_pDriver) ReadDeviceCaps();
}

void CZR_RenderDevice::ReadDeviceCaps() {
  if (!m_pDriver) return;
  m_Width = m_pDriver->GetDeviceCaps(ZR_CAPS_WIDTH);
  m_Height = m_pDriver->GetDeviceCaps(ZR_CAPS_HEIGHT);
  m_Bpp = m_pDriver->GetDeviceCaps(ZR_CAPS_BITS_PER_PIXEL);
  m_RenderCaps = m_pDriver->GetDeviceCaps(ZR_CAPS_RENDER_CAPS);
  m_DeviceClass = m_pDriver->GetDeviceCaps(ZR_CAPS_DEVICE_CLASS);
  // When the driver reports no clip box, the whole device area is used, relying on the width and
  // height read just above.
  if (!m_pDriver->GetClipBox(&m_ClipBox)) m_ClipBox = ZR_IntRect{0, 0, m_Width, m_Height};
}

int CZR_RenderDevice::StretchDIBits(const CZR_DIBSource* bitmap, int left, int top,
                                    int destWidth, int destHeight, int flags,
                                    CCodec_IccTransform* transform, int blendType) {
  // Without a driver nothing can be drawn: report it before the clip test,
  // whose empty box would otherwise say "nothing visible".
  if (!m_pDriver) return 0;
  // Works on a copy, so the device's clip box survives the intersection. The driver gets the full
  // destination rectangle as well as the clip, because the scale depends on the unclipped size.
  ZR_IntRect clip = m_ClipBox;
  clip.Intersect(ZR_IntRect{left, top, left + destWidth, top + destHeight});
  if (clip.left >= clip.right || clip.top >= clip.bottom) return 1;
  return m_pDriver->StretchDIBits(bitmap, 0, left, top, destWidth, destHeight, &clip, flags, 0,
                                  transform, blendType);
}

// Forcing PostScript skips all probing of the DC and passes the level on as given.
CZR_WindowsDevice::CZR_WindowsDevice(HDC hdc, int cmykOutput, int forcePostScript,
                                     int postScriptLevel) {
  if (!forcePostScript) {
    AttachDriver(CreateDriver(hdc, cmykOutput));
    return;
  }
  auto* driver = new CPSPrinterDriver;
  if (driver) driver->InitForDC(hdc, postScriptLevel, cmykOutput);
  AttachDriver(driver);
}

IZR_RenderDeviceDriver* CZR_WindowsDevice::CreateDriver(HDC hdc, int cmykOutput) {
  int technology = ::GetDeviceCaps(hdc, TECHNOLOGY);
  DWORD type = GetObjectType(hdc);
  // An enhanced metafile DC goes on to the printer choice even if its technology is that of a
  // display.
  if (technology != DT_RASPRINTER && technology != DT_PLOTTER && type != OBJ_ENHMETADC)
    return new CGdiDisplayDriver(hdc);
  int level = DetectPostScriptLevel(hdc);
  // Plotters always end up here, since level detection returns 0 for anything but a raster
  // printer.
  if (level == 0) return new CGdiPrinterDriver(hdc);
  auto* driver = new CPSPrinterDriver;
  if (driver) driver->InitForDC(hdc, level, cmykOutput);
  return driver;
}

namespace {

// The query takes the escape number as its input data, hence the pointer to the parameter and the
// size of 4.
bool EscapeSupported(HDC hdc, int32_t escape) {
  return ExtEscape(hdc, QUERYESCSUPPORT, 4, reinterpret_cast<LPCSTR>(&escape), 0, nullptr) != 0;
}

// The language level setting of escape 4121; <= 0 when it gives none.
int QueryFeatureLevel(HDC hdc, int32_t& level) {
  int32_t setting = 2;
  level = 2;
  return ExtEscape(hdc, GET_PS_FEATURESETTING, 4, reinterpret_cast<LPCSTR>(&setting), 4,
                   reinterpret_cast<LPSTR>(&level));
}

}  // namespace

// Asks for the level directly first, then falls back to the identify escape and a second query. A
// driver that supports only raw PostScript data counts as level 2.
int CZR_WindowsDevice::DetectPostScriptLevel(HDC hdc) {
  if (::GetDeviceCaps(hdc, TECHNOLOGY) != DT_RASPRINTER) return 0;
  int32_t level = 2;
  if (EscapeSupported(hdc, GET_PS_FEATURESETTING)) {
    if (QueryFeatureLevel(hdc, level) > 0) return level;
  }
  if (!EscapeSupported(hdc, POSTSCRIPT_IDENTIFY))
    return EscapeSupported(hdc, POSTSCRIPT_DATA) ? 2 : 0;
  int32_t zero = 0;
  if (ExtEscape(hdc, POSTSCRIPT_IDENTIFY, 4, reinterpret_cast<LPCSTR>(&zero), 0, nullptr) <= 0)
    return 2;
  if (!EscapeSupported(hdc, GET_PS_FEATURESETTING)) return 2;
  if (QueryFeatureLevel(hdc, level) <= 0) return 2;
  // Zero would tell CreateDriver that this is no PostScript printer, so a level that is not
  // positive becomes 2.
  return level > 0 ? level : 2;
}
