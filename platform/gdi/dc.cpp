// Device contexts: the screen, memory DCs, window DCs over a surface, test
// printers and metafile DCs; their caps, modes, saved states, escapes and
// call log.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/gdi/gdi_core.h"
#include "platform/kernel/posix_error.h"
#include "zr_win/error.h"

namespace zrgdi {

namespace {

ScreenSettings g_Screen;                  // as set
// The open display's screen, width in the high half, height in the low;
// set without the gdi's lock (the display sets it under its own).
std::atomic<uint64_t> g_DisplaySize{0};
// Made by ScreenSurface() and shared by the screen DCs; a DC made before a size change keeps its
// older surface alive.
std::shared_ptr<Surface> g_ScreenSurface;
GetWindowDCHook g_GetWindowDC = nullptr;
ReleaseWindowDCHook g_ReleaseWindowDC = nullptr;
// Atomic because GetDeviceCaps reads it before taking the gdi's lock.
std::atomic<ScreenSizeHook> g_ScreenSizeHook{nullptr};

// The settings in force (under the gdi's lock).
ScreenSettings Screen() {
  ScreenSettings s = g_Screen;
  // One read into a local keeps width and height from the same store; zero means no display size,
  // and the set size stands.
  const uint64_t display = g_DisplaySize;
  if (display) {
    s.width = int(display >> 32);
    s.height = int(display & 0xFFFFFFFFu);
  }
  return s;
}

// Each copy of a DCState, current or saved, owns one reference to each of its four objects. Pair
// every copy with this and every discarded copy with DropState.
void RetainState(const DCState& st) {
  Retain(st.bitmap);
  Retain(st.pen);
  Retain(st.brush);
  Retain(st.font);
}

void DropState(const DCState& st) {
  Drop(st.pen);
  Drop(st.brush);
  Drop(st.font);
  Drop(st.bitmap);
}

// The bitmap is not set here; CreateCompatibleDC puts one in afterwards.
void InitState(DC* dc) {
  DCState& st = dc->st;
  st.pen = static_cast<Pen*>(Lookup(GetStockObject(BLACK_PEN)));
  st.brush = static_cast<Brush*>(Lookup(GetStockObject(WHITE_BRUSH)));
  st.font = static_cast<Font*>(Lookup(GetStockObject(SYSTEM_FONT)));
  RetainState(st);
}

// The unique_ptr frees the DC should InitState or Register throw. The caller must still set the
// surface and visible area, and must Destroy the DC if it gives up later.
DC* NewDC(DC::Kind kind, int objectType) {
  std::unique_ptr<DC> dc(new DC(kind, objectType));
  InitState(dc.get());
  Register(dc.get());
  return dc.release();
}

}  // namespace

DC::~DC() {
  // The bitmap's back pointer is cleared while this DC still holds its reference, so before
  // DropState.
  if (st.bitmap && st.bitmap->selectedInto == this) st.bitmap->selectedInto = nullptr;
  DropState(st);
  for (const DCState& s : saved) DropState(s);
}

DC* LookupDC(HDC hdc) {
  Object* o = Lookup((HGDIOBJ)hdc);
  // The type check is what makes the downcast below valid: a pen's or bitmap's handle gives null
  // here.
  if (!o || (o->type != OBJ_DC && o->type != OBJ_MEMDC && o->type != OBJ_ENHMETADC))
    return nullptr;
  return static_cast<DC*>(o);
}

ScreenSettings GetScreenSettings() {
  GdiLock lock;
  return Screen();
}

// GetDC calls this with the lock already held, so GdiLock has to be re-entrant.
std::shared_ptr<Surface> ScreenSurface() {
  GdiLock lock;
  const ScreenSettings s = Screen();
  if (!g_ScreenSurface || g_ScreenSurface->width != s.width ||
      g_ScreenSurface->height != s.height || g_ScreenSurface->bpp != s.bpp)
    g_ScreenSurface = NewSurface(s.width, s.height, s.bpp, true);
  return g_ScreenSurface;
}

void SetDisplayScreenSize(int width, int height) {
  // 1920 x 1080 is stored as 1920 << 32 | 1080. A size that is not positive stores 0, which sends
  // Screen() back to the set size.
  g_DisplaySize = width > 0 && height > 0 ? uint64_t(width) << 32 | uint64_t(height) : 0;
}

void SetScreenSizeHook(ScreenSizeHook hook) { g_ScreenSizeHook = hook; }

HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, RECT visible, bool rtl,
                    int width) {
  GdiLock lock;
  DC* dc = NewDC(DC::Window, OBJ_DC);
  dc->surface = std::move(surface);
  dc->origin = origin;
  dc->visible = visible;
  dc->rtl = rtl;
  // Drawing mirrors x from this width (pixel x lands on layoutWidth - 1 - x), so it matters only
  // for right-to-left DCs.
  dc->layoutWidth = rtl ? width : 0;
  return (HDC)HandleOf(dc);
}

bool LayoutRtl(HDC hdc) {
  GdiLock lock;
  const DC* dc = LookupDC(hdc);
  return dc && dc->rtl;
}

// Without a get hook GetDC fails for a window; without a release hook ReleaseDC destroys the DC
// itself.
void SetWindowDCHooks(GetWindowDCHook get, ReleaseWindowDCHook release) {
  GdiLock lock;
  g_GetWindowDC = get;
  g_ReleaseWindowDC = release;
}

}  // namespace zrgdi

using namespace zrgdi;

// Each setting is checked by itself and a refused one keeps its old value; width and height are
// taken only as a pair. While a display size is known, it overrides the pair set here.
void ZRPlatform_SetScreenSettings(int width, int height, int bitsPerPixel, int dpi) {
  GdiLock lock;
  if (width > 0 && height > 0) {
    g_Screen.width = width;
    g_Screen.height = height;
  }
  if (bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32)
    g_Screen.bpp = bitsPerPixel;
  if (dpi > 0) g_Screen.dpi = dpi;
}

// A given hdc is only checked for validity, nothing is copied from it; null is accepted too.
HDC CreateCompatibleDC(HDC hdc) {
  GdiLock lock;
  if (hdc && !LookupDC(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The bitmap comes first, so that a failure here leaves no registered DC to undo.
  Bitmap* b = ZrWin_OrOutOfMemory<Bitmap*>(nullptr, [] { return DefaultBitmap(); });
  DC* dc =
      b ? ZrWin_OrOutOfMemory<DC*>(nullptr, [] { return NewDC(DC::Memory, OBJ_MEMDC); }) : nullptr;
  if (!dc) return nullptr;
  dc->st.bitmap = b;
  // This reference belongs to the DC's state and is given back by DropState in the destructor.
  Retain(b);
  dc->surface = b->surface;
  dc->visible = RECT{0, 0, 1, 1};
  return (HDC)HandleOf(dc);
}

BOOL DeleteDC(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Destroy(dc);
  return TRUE;
}

HDC GetDC(HWND hWnd) {
  GdiLock lock;
  // The hook runs with the gdi's lock held.
  if (hWnd) return g_GetWindowDC ? g_GetWindowDC(hWnd) : nullptr;
  DC* dc = NewDC(DC::Screen, OBJ_DC);
  dc->surface = ScreenSurface();
  if (!dc->surface) {
    // NewDC has already registered the DC, so it must be destroyed and not just forgotten.
    Destroy(dc);
    return nullptr;
  }
  dc->visible = RECT{0, 0, dc->surface->width, dc->surface->height};
  return (HDC)HandleOf(dc);
}

int ReleaseDC(HWND hWnd, HDC hDC) {
  GdiLock lock;
  if (hWnd && g_ReleaseWindowDC) return g_ReleaseWindowDC(hWnd, hDC);
  DC* dc = LookupDC(hDC);
  // Memory DCs are refused and live on; they end through DeleteDC.
  if (!dc || dc->kind == DC::Memory) return 0;
  Destroy(dc);
  return 1;
}

HDC ZRPlatform_CreatePrinterDC(const ZRPRINTERDESC* desc) {
  if (!desc) return nullptr;
  GdiLock lock;
  // A metafile DC gets no PrinterInfo: GetDeviceCaps answers with the screen's caps, and ExtEscape
  // logs the call and returns 0.
  if (desc->enhancedMetafile) {
    DC* dc = NewDC(DC::Metafile, OBJ_ENHMETADC);
    const ScreenSettings s = Screen();
    dc->surface = NewSurface(s.width, s.height, 32, true);
    dc->visible = RECT{0, 0, s.width, s.height};
    dc->keepLog = true;
    return (HDC)HandleOf(dc);
  }
  int w = desc->pageWidth > 0 ? desc->pageWidth : 850;
  int h = desc->pageHeight > 0 ? desc->pageHeight : 1100;
  auto surface = NewSurface(w, h, 32, true);
  if (!surface) return nullptr;
  // All bytes 0xFF make the page start white. The cast comes before the product, so it is computed
  // in size_t.
  memset(surface->bits, 0xFF, (size_t)surface->pitch * h);
  DC* dc = NewDC(DC::Printer, OBJ_DC);
  dc->surface = surface;
  dc->visible = RECT{0, 0, w, h};
  dc->printer.reset(new PrinterInfo);
  dc->printer->desc = *desc;
  dc->printer->desc.pageWidth = w;
  dc->printer->desc.pageHeight = h;
  if (desc->escapes && desc->escapeCount > 0)
    dc->printer->escapes.assign(desc->escapes, desc->escapes + desc->escapeCount);
  // The caller's arrays are read during this call only. The kept descriptor must not point to them
  // afterwards; the escapes live on in the vector, the rectangles in the clip.
  dc->printer->desc.escapes = nullptr;
  dc->printer->desc.clipRects = nullptr;
  if (desc->clipRects && desc->clipRectCount > 0) {
    // Set before the rectangles are looked at, so a list of nothing but empty ones still counts as
    // a clip.
    dc->st.hasClip = true;
    for (int i = 0; i < desc->clipRectCount; ++i) {
      const RECT& r = desc->clipRects[i];
      // pixman takes width and height unsigned, so an inverted rectangle would turn into a huge
      // one.
      if (r.right > r.left && r.bottom > r.top)
        pixman_region32_union_rect(&dc->st.clip.r, &dc->st.clip.r, r.left, r.top,
                                   r.right - r.left, r.bottom - r.top);
    }
  }
  dc->keepLog = true;
  return (HDC)HandleOf(dc);
}

int GetDeviceCaps(HDC hdc, int index) {
  // The screen's size, asked of a DC other than a printer's: the display
  // opens first, for its size.
  ScreenSizeHook hook = g_ScreenSizeHook;
  if (hook && (index == HORZRES || index == VERTRES || index == HORZSIZE || index == VERTSIZE)) {
    bool screen;
    {
      GdiLock lock;
      const DC* dc = LookupDC(hdc);
      screen = dc && dc->kind != DC::Printer;
    }
    // Called outside the lock, since opening the display takes a lock of its own and holding both
    // could deadlock.
    if (screen) hook();
  }
  GdiLock lock;
  // Looked up again, because the DC may have been deleted while the lock was free.
  DC* dc = LookupDC(hdc);
  if (!dc) return 0;
  if (dc->kind == DC::Printer) {
    const ZRPRINTERDESC& d = dc->printer->desc;
    int dpiX = d.dpiX > 0 ? d.dpiX : 300, dpiY = d.dpiY > 0 ? d.dpiY : 300;
    switch (index) {
      case TECHNOLOGY: return d.technology;
      case HORZRES:
      case PHYSICALWIDTH: return d.pageWidth;
      case VERTRES:
      case PHYSICALHEIGHT: return d.pageHeight;
      case BITSPIXEL: return d.bitsPerPixel > 0 ? d.bitsPerPixel : 24;
      case PLANES: return 1;
      case LOGPIXELSX: return dpiX;
      case LOGPIXELSY: return dpiY;
      // A given size in millimetres wins; otherwise it is derived and rounded: 850 pixels at 300
      // dpi are 71.97 mm, returned as 72.
      case HORZSIZE: return d.widthMM > 0 ? d.widthMM : (int)(d.pageWidth * 25.4 / dpiX + 0.5);
      case VERTSIZE:
        return d.heightMM > 0 ? d.heightMM : (int)(d.pageHeight * 25.4 / dpiY + 0.5);
      case NUMCOLORS: return -1;
      case RASTERCAPS: return RC_BITBLT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHDIB;
      default: return 0;
    }
  }
  // The screen's caps, also for memory, window and metafile DCs.
  const ScreenSettings s = Screen();
  switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES: return s.width;
    case VERTRES: return s.height;
    case BITSPIXEL: return s.bpp;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return s.dpi;
    // 1920 pixels at 96 dpi give 508 mm.
    case HORZSIZE: return (int)(s.width * 25.4 / s.dpi + 0.5);
    case VERTSIZE: return (int)(s.height * 25.4 / s.dpi + 0.5);
    // 8 bits give 256 colours; deeper screens report -1 here and a palette size of 0.
    case NUMCOLORS: return s.bpp <= 8 ? 1 << s.bpp : -1;
    case SIZEPALETTE: return s.bpp <= 8 ? 1 << s.bpp : 0;
    case NUMBRUSHES:
    case NUMPENS: return -1;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT |
             RC_STRETCHDIB;
    default: return 0;
  }
}

// The returned depth counts from 1 and is the number RestoreDC takes for this state. The copy
// includes the clip and any path under construction.
int SaveDC(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return 0;
  // Pushed before retaining, so that a failed push_back leaves no reference behind.
  dc->saved.push_back(dc->st);
  RetainState(dc->st);
  return (int)dc->saved.size();
}

BOOL RestoreDC(HDC hdc, int nSavedDC) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  int depth = (int)dc->saved.size();
  // A negative number counts back from the newest state: with three saved, -1 means 3 and -3 means
  // 1, while -4 gives 0 and is refused.
  int target = nSavedDC < 0 ? depth + 1 + nSavedDC : nSavedDC;
  if (nSavedDC == 0 || target < 1 || target > depth) return FALSE;
  // Drop the states above the target, then make the target current.
  while ((int)dc->saved.size() > target) {
    DropState(dc->saved.back());
    dc->saved.pop_back();
  }
  Bitmap* before = dc->st.bitmap;
  // Copied out first, as pop_back ends the life of what back() refers to.
  DCState restored = dc->saved.back();
  dc->saved.pop_back();
  DropState(dc->st);
  dc->st = restored;  // the references of the saved copy move to st
  if (dc->kind == DC::Memory && dc->st.bitmap != before) {
    if (before && before->selectedInto == dc) before->selectedInto = nullptr;
    dc->st.bitmap->selectedInto = dc;
    // The surface and visible area are not part of the saved state, so they are derived again from
    // the restored bitmap.
    dc->surface = dc->st.bitmap->surface;
    dc->visible = RECT{0, 0, dc->surface->width, dc->surface->height};
  }
  return TRUE;
}

// Stores the value unchecked; setters that must refuse values, such as SetBkMode, do their own
// work instead.
template <typename T>
static T SwapField(HDC hdc, T DCState::*field, T value, T fail) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return fail;
  T old = dc->st.*field;
  dc->st.*field = value;
  return old;
}

template <typename T>
static T ReadField(HDC hdc, T DCState::*field, T fail) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  return dc ? dc->st.*field : fail;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  return SwapField(hdc, &DCState::textColour, color, (COLORREF)CLR_INVALID);
}
COLORREF GetTextColor(HDC hdc) {
  return ReadField(hdc, &DCState::textColour, (COLORREF)CLR_INVALID);
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return SwapField(hdc, &DCState::bkColour, color, (COLORREF)CLR_INVALID);
}
COLORREF GetBkColor(HDC hdc) { return ReadField(hdc, &DCState::bkColour, (COLORREF)CLR_INVALID); }

int SetBkMode(HDC hdc, int mode) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  // 0 is not a valid mode, so callers can tell it from an old mode.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->st.bkMode;
  dc->st.bkMode = mode;
  return old;
}

int GetBkMode(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  return dc ? dc->st.bkMode : 0;
}

int SetPolyFillMode(HDC hdc, int mode) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || (mode != ALTERNATE && mode != WINDING)) return 0;
  int old = dc->st.fillMode;
  // Fills and SelectClipPath read the mode when they run, so it also applies to a path already
  // recorded.
  dc->st.fillMode = mode;
  dc->Log("SetPolyFillMode " + std::to_string(mode));
  return old;
}

int GetPolyFillMode(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  return dc ? dc->st.fillMode : 0;
}

int SetStretchBltMode(HDC hdc, int mode) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  int old = dc->st.stretchMode;
  dc->st.stretchMode = mode;
  dc->Log("SetStretchBltMode " + std::to_string(mode));
  return old;
}

int GetStretchBltMode(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  return dc ? dc->st.stretchMode : 0;
}

BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  if (lppt) *lppt = dc->st.brushOrg;
  dc->st.brushOrg = POINT{x, y};
  return TRUE;
}

BOOL SetMiterLimit(HDC hdc, FLOAT limit, FLOAT* old) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  // Written as a negated >= so that a NaN is refused as well; limit < 1 would let it through.
  if (!dc || !(limit >= 1.0f)) return FALSE;
  if (old) *old = dc->st.miterLimit;
  dc->st.miterLimit = limit;
  char line[64];
  snprintf(line, sizeof line, "SetMiterLimit %g", (double)limit);
  dc->Log(line);
  return TRUE;
}

BOOL GetMiterLimit(HDC hdc, FLOAT* plimit) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || !plimit) return FALSE;
  *plimit = dc->st.miterLimit;
  return TRUE;
}

// Two digits a byte: 0A FF becomes "0AFF". Reading as uint8_t avoids sign extension, and size 0
// never touches data.
static std::string Hex(const void* data, int size) {
  std::string s;
  char b[3];
  for (int i = 0; i < size; ++i) {
    snprintf(b, sizeof b, "%02X", static_cast<const uint8_t*>(data)[i]);
    s += b;
  }
  return s;
}

int ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput,
              LPSTR lpOutData) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return -1;
  // Hex reads cjInput bytes below, so a length without data has to stop here.
  if (cjInput < 0 || (cjInput > 0 && !lpInData)) return -1;
  char line[96];
  snprintf(line, sizeof line, "ExtEscape %d in=", iEscape);
  // Logged before the printer check, so escapes sent to other DCs reach Log too.
  dc->Log(line + Hex(lpInData, cjInput) + " out=" + std::to_string(cjOutput));
  if (!dc->printer) return 0;
  const PrinterInfo& p = *dc->printer;
  auto supported = [&p](int escape) {
    for (int e : p.escapes)
      if (e == escape) return true;
    return false;
  };
  switch (iEscape) {
    case QUERYESCSUPPORT: {
      if (cjInput < 4) return 0;
      int32_t which;
      // memcpy, because the caller's bytes need not be aligned for an int32_t.
      memcpy(&which, lpInData, 4);
      // The query itself counts as supported even when the printer's list lacks it.
      return which == QUERYESCSUPPORT || supported(which) ? 1 : 0;
    }
    case GET_PS_FEATURESETTING:
      if (!supported(iEscape)) return 0;
      // A short or null buffer gets nothing, yet the result returned is the same.
      if (lpOutData && cjOutput >= 4) memcpy(lpOutData, &p.desc.featureOutput, 4);
      return p.desc.featureResult;
    case POSTSCRIPT_IDENTIFY:
      return supported(iEscape) ? p.desc.identifyResult : 0;
    case PASSTHROUGH:
    case POSTSCRIPT_DATA:
    case POSTSCRIPT_INJECTION:
      // Claims all the input as taken; the data goes nowhere but to the log call above.
      return supported(iEscape) ? cjInput : 0;
    default:
      return supported(iEscape) ? 1 : 0;
  }
}

void ZRPlatform_KeepDCLog(HDC hdc, BOOL keep) {
  GdiLock lock;
  // Only the flag changes; text already logged stays until ZRPlatform_ClearDCLog.
  if (DC* dc = LookupDC(hdc)) dc->keepLog = keep != 0;
}

int ZRPlatform_CountGdiObjects(int type) { return zrgdi::CountObjects(type); }

size_t ZRPlatform_GetDCLog(HDC hdc, char* buffer, size_t size) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return 0;
  // All or nothing: a log of 10 bytes needs a buffer of 11 for its terminator. The length is
  // returned either way, so a call with a null buffer asks for the size.
  if (buffer && size > dc->log.size()) memcpy(buffer, dc->log.c_str(), dc->log.size() + 1);
  return dc->log.size();
}

void ZRPlatform_ClearDCLog(HDC hdc) {
  GdiLock lock;
  if (DC* dc = LookupDC(hdc)) dc->log.clear();
}

// Each out pointer may be null. The row pointer addresses the DC's own pixels and holds no
// reference, so it is good only while the surface lives.
BOOL ZRPlatform_GetDCSurface(HDC hdc, BYTE** topRow, int* rowStride, int* width, int* height,
                             int* bitsPerPixel) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || !dc->Target()) return FALSE;
  Surface* s = dc->Target();
  if (topRow) *topRow = s->TopRow();
  if (rowStride) *rowStride = s->Stride();
  if (width) *width = s->width;
  if (height) *height = s->height;
  if (bitsPerPixel) *bitsPerPixel = s->bpp;
  return TRUE;
}
