// The handle table and the calls common to every GDI object: SelectObject,
// DeleteObject, GetObject, GetObjectType, stock objects, brushes, pens and
// font objects.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/gdi/gdi_core.h"
#include "zr_win/codepage.h"
#include "zr_win/error.h"

namespace zrgdi {

// Keeps the set of live GDI objects and implements the calls that make, select, query and delete
// pens, brushes and fonts. A creating call puts the object into the set and hands out its address
// as the handle; later calls turn the handle back through Lookup, which accepts only addresses in
// the set. A selected object carries a reference, so deleting it then only marks it, and the Drop
// of the last reference frees it. Destroy, Retain and Drop take no lock themselves: their callers
// must hold the GdiLock. Stock objects are made on demand and live outside this deletion scheme,
// and a font's face comes from installed hooks.
std::recursive_mutex& Mutex() {
  static std::recursive_mutex m;
  return m;
}

namespace {
// Allocated once and never freed, so the set is still usable while other static objects are
// destroyed at exit.
std::unordered_set<const Object*>& Table() {
  static auto* t = new std::unordered_set<const Object*>;
  return *t;
}
}  // namespace

// An object whose deletion waits for its last reference is still in the table, so it is counted
// too.
int CountObjects(int type) {
  GdiLock lock;
  int n = 0;
  for (const Object* o : Table())
    if (!o->stock && (type == 0 || o->type == type)) ++n;
  return n;
}

HGDIOBJ Register(Object* object) {
  if (!object) return nullptr;
  GdiLock lock;
  Table().insert(object);
  return HandleOf(object);
}

Object* Lookup(HGDIOBJ handle) {
  if (!handle) return nullptr;
  GdiLock lock;
  Object* o = (Object*)handle;
  // The table is searched by address before the object is read, so a stale or made-up handle is
  // not dereferenced. An object waiting for deletion yields null: its handle is dead to callers
  // although device contexts still use it.
  return Table().count(o) && !o->deletePending ? o : nullptr;
}

// Ignores null and stock objects. A referenced object stays in the table with deletePending set,
// and Drop finishes the work.
void Destroy(Object* object) {
  if (!object || object->stock) return;
  if (object->refs > 0) {
    object->deletePending = true;
    return;
  }
  Table().erase(object);
  delete object;
}

void Retain(Object* object) {
  if (object) ++object->refs;
}

// Reaching zero frees the object only when Destroy has been asked for it before; otherwise it
// lives on, unselected. The count is held at zero and does not go negative.
void Drop(Object* object) {
  if (!object) return;
  if (--object->refs <= 0) {
    object->refs = 0;
    if (object->deletePending) {
      Table().erase(object);
      delete object;
    }
  }
}

int RegionKind(const pixman_region32_t* r) {
  int n = pixman_region32_n_rects(const_cast<pixman_region32_t*>(r));
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

pixman_color_t PixmanColour(uint32_t argb) {
  // pixman takes colours premultiplied by their alpha.
  const uint32_t a = argb >> 24;
  // Each channel is scaled by alpha with rounding, then widened from 8 to 16 bits by 0x101. For
  // 0x80FF4000 red is (255 * 128 + 127) / 255 = 128, giving 0x8080, and green is (64 * 128 + 127)
  // / 255 = 32, giving 0x2020.
  auto x = [a](uint32_t v) { return (uint16_t)(((v & 0xFF) * a + 127) / 255 * 0x101); };
  return pixman_color_t{x(argb >> 16), x(argb >> 8), x(argb), (uint16_t)(a * 0x101)};
}

namespace {

// While a hook is null its step is skipped: fonts then get no face, or give none back.
ZRGDIFONTHOOKS g_FontHooks{nullptr, nullptr};

// The brush is not registered yet; the caller does that. The mask drops the high byte of the
// COLORREF, leaving the three colour bytes.
Brush* NewBrush(UINT style, COLORREF colour) {
  Brush* b = new Brush;
  b->style = style;
  b->colour = colour & 0xFFFFFF;
  return b;
}

// Returned unregistered, so that CreatePen can still set the width and type bits before the handle
// exists.
Pen* NewCosmeticPen(int style, COLORREF colour) {
  Pen* p = new Pen(OBJ_PEN);
  p->style = (DWORD)style;
  p->width = 0;
  p->colour = colour & 0xFFFFFF;
  return p;
}

// Fills both the ANSI and the wide record, so that either GetObject call can answer later and the
// face hook can take the wide one. `wide` must agree with the type of `lf`; the casts are there
// because both branches are compiled for both types.
template <typename Log>
HFONT NewFont(const Log& lf, bool wide) {
  Font* f = new Font;
  if (wide) {
    memcpy(&f->logW, &lf, sizeof(LOGFONTW));
    // The fields before the face name are laid out alike in both records, so they are copied as
    // one block; only the name needs converting.
    memcpy(&f->logA, &lf, offsetof(LOGFONTA, lfFaceName));
    const WCHAR* name = reinterpret_cast<const LOGFONTW*>(&lf)->lfFaceName;
    // The caller's name may fill all LF_FACESIZE characters without a terminator, so the count
    // stops there.
    int n = 0;
    while (n < LF_FACESIZE && name[n]) ++n;
    int len = WideCharToMultiByte(CP_ACP, 0, name, n, f->logA.lfFaceName, LF_FACESIZE - 1,
                                  nullptr, nullptr);
    // A conversion that yields nothing leaves an empty name.
    f->logA.lfFaceName[len > 0 ? len : 0] = 0;
  } else {
    memcpy(&f->logA, &lf, sizeof(LOGFONTA));
    memcpy(&f->logW, &lf, offsetof(LOGFONTW, lfFaceName));
    const CHAR* name = reinterpret_cast<const LOGFONTA*>(&lf)->lfFaceName;
    int n = (int)strnlen(name, LF_FACESIZE);
    int len = MultiByteToWideChar(CP_ACP, 0, name, n, f->logW.lfFaceName, LF_FACESIZE - 1);
    f->logW.lfFaceName[len > 0 ? len : 0] = 0;
  }
  // The names copied whole by memcpy may lack a terminator, so the last character is forced to
  // zero in both records.
  f->logA.lfFaceName[LF_FACESIZE - 1] = 0;
  f->logW.lfFaceName[LF_FACESIZE - 1] = 0;
  return (HFONT)Register(f);
}

// The stock objects, made on first use; DEFAULT_GUI_FONT's face and
// character set are a setting.
Object* g_Stock[DC_PEN + 1] = {};
std::u16string g_GuiFace = u"Tahoma";
BYTE g_GuiCharset = ANSI_CHARSET;

Object* MakeStock(int i) {
  Object* o = nullptr;
  switch (i) {
    case WHITE_BRUSH: o = NewBrush(BS_SOLID, 0xFFFFFF); break;
    case LTGRAY_BRUSH: o = NewBrush(BS_SOLID, 0xC0C0C0); break;
    case GRAY_BRUSH: o = NewBrush(BS_SOLID, 0x808080); break;
    case DKGRAY_BRUSH: o = NewBrush(BS_SOLID, 0x404040); break;
    case BLACK_BRUSH: o = NewBrush(BS_SOLID, 0); break;
    case NULL_BRUSH: o = NewBrush(BS_NULL, 0); break;
    case DC_BRUSH: o = NewBrush(BS_SOLID, 0xFFFFFF); break;
    case WHITE_PEN: o = NewCosmeticPen(PS_SOLID, 0xFFFFFF); break;
    case BLACK_PEN: o = NewCosmeticPen(PS_SOLID, 0); break;
    case NULL_PEN: o = NewCosmeticPen(PS_NULL, 0); break;
    case DC_PEN: o = NewCosmeticPen(PS_SOLID, 0); break;
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT:
    case SYSTEM_FIXED_FONT:
    case DEFAULT_GUI_FONT: {
      LOGFONTW lf{};
      bool fixed = i == OEM_FIXED_FONT || i == ANSI_FIXED_FONT || i == SYSTEM_FIXED_FONT;
      // A positive height means the character cell, a negative one the character height without
      // internal leading.
      lf.lfHeight = i == DEFAULT_GUI_FONT ? -11 : 16;
      lf.lfWeight = i == SYSTEM_FONT || i == DEVICE_DEFAULT_FONT ? FW_BOLD : FW_NORMAL;
      lf.lfCharSet = DEFAULT_CHARSET;
      lf.lfPitchAndFamily = fixed ? 1 : 2;
      const char* name = fixed ? "Courier" : i == ANSI_VAR_FONT ? "MS Sans Serif" : "System";
      for (int k = 0; name[k]; ++k) lf.lfFaceName[k] = (WCHAR)name[k];
      if (i == DEFAULT_GUI_FONT) {
        // The name written above must be cleared first: a shorter face copied over "System" would
        // keep its tail, "Foo" becoming "Footem". The setter holds g_GuiFace to LF_FACESIZE - 1
        // characters, so a terminator remains.
        memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
        std::copy(g_GuiFace.begin(), g_GuiFace.end(), lf.lfFaceName);
        lf.lfCharSet = g_GuiCharset;
      }
      o = (Font*)NewFont(lf, true);
      break;
    }
    default: return nullptr;
  }
  o->stock = true;
  // NewFont has registered the fonts already; inserting the same address again changes nothing in
  // the set. Brushes and pens are registered here for the first time.
  Register(o);
  return o;
}

}  // namespace

Font::~Font() {
  // A font whose face was never asked for, or for which none was found, has nothing to give back.
  if (face && g_FontHooks.release_face) g_FontHooks.release_face(face);
}

void* Font::FaceOf() {
  GdiLock lock;
  if (!faceChosen) {
    // Set before the hook runs, so that a null result is remembered and not asked for again, and a
    // nested call on the same font does not enter the hook a second time.
    faceChosen = true;
    if (g_FontHooks.create_face) face = g_FontHooks.create_face(&logW);
  }
  return face;
}

// Selects an object into a DC's state; returns the previous one (handled by
// the callers per type).
static HGDIOBJ Replace(Object*& slot, Object* next) {
  Object* prev = slot;
  // The new reference comes first: when the object is already in the slot its count goes 1, 2, 1
  // and never touches zero.
  Retain(next);
  slot = next;
  // Taken before Drop, which may free the previous object. The returned handle is then no longer
  // live.
  HGDIOBJ h = HandleOf(prev);
  Drop(prev);
  return h;
}

}  // namespace zrgdi

using namespace zrgdi;

HGDIOBJ GetStockObject(int i) {
  GdiLock lock;
  // Index 9 has no stock object. Other indexes that MakeStock does not know also give null.
  if (i < 0 || i > DC_PEN || i == 9) return nullptr;
  if (!g_Stock[i]) g_Stock[i] = MakeStock(i);
  return HandleOf(g_Stock[i]);
}

// A null face restores the initial face and character set, whatever `charset` says.
void ZRPlatform_SetDefaultGuiFont(const WCHAR* face, BYTE charset) {
  GdiLock lock;
  g_GuiFace = face ? face : u"Tahoma";
  if (g_GuiFace.size() > LF_FACESIZE - 1) g_GuiFace.resize(LF_FACESIZE - 1);
  g_GuiCharset = face ? charset : ANSI_CHARSET;
  Font* f = static_cast<Font*>(g_Stock[DEFAULT_GUI_FONT]);
  // Not made yet: MakeStock will read the new settings when it is.
  if (!f) return;
  // The stock font keeps its handle and takes the new face.
  memset(f->logW.lfFaceName, 0, sizeof f->logW.lfFaceName);
  std::copy(g_GuiFace.begin(), g_GuiFace.end(), f->logW.lfFaceName);
  f->logW.lfCharSet = g_GuiCharset;
  f->logA.lfCharSet = g_GuiCharset;
  // The ANSI name is rebuilt too, so that both records keep naming the same face.
  int len = WideCharToMultiByte(CP_ACP, 0, f->logW.lfFaceName, (int)g_GuiFace.size(),
                                f->logA.lfFaceName, LF_FACESIZE - 1, nullptr, nullptr);
  f->logA.lfFaceName[len > 0 ? len : 0] = 0;
  // The old face is released and the choice reopened, so the next FaceOf asks the hook with the
  // new name.
  if (f->face && g_FontHooks.release_face) g_FontHooks.release_face(f->face);
  f->face = nullptr;
  f->faceChosen = false;
}

DWORD GetObjectType(HGDIOBJ h) {
  GdiLock lock;
  Object* o = Lookup(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return (DWORD)o->type;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  GdiLock lock;
  return (HBRUSH)Register(NewBrush(BS_SOLID, color));
}

HPEN CreatePen(int iStyle, int cWidth, COLORREF color) {
  if (iStyle < PS_SOLID || iStyle > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiLock lock;
  Pen* p = NewCosmeticPen(iStyle, color);
  // A negative width counts as 0. Widths 0 and 1 stay cosmetic; from 2 on the pen gets the
  // geometric bit, which GetObject masks out again for this pen type.
  p->width = cWidth < 0 ? 0 : (DWORD)cWidth;
  // Wide pens are geometric with round caps and joins.
  if (p->width > 1) p->style |= PS_GEOMETRIC;
  return (HPEN)Register(p);
}

HPEN ExtCreatePen(DWORD iPenStyle, DWORD cWidth, const LOGBRUSH* plbrush, DWORD cStyle,
                  const DWORD* pstyle) {
  DWORD kind = iPenStyle & PS_STYLE_MASK;
  bool geometric = (iPenStyle & PS_TYPE_MASK) == PS_GEOMETRIC;
  // A pen that is not geometric must be 1 wide, dash entries must be given exactly when the style
  // is PS_USERSTYLE, at most 16 of them, and the brush must be solid or null.
  bool bad = !plbrush || kind > PS_ALTERNATE || (iPenStyle & PS_TYPE_MASK) > PS_GEOMETRIC ||
             (!geometric && cWidth != 1) || (kind == PS_USERSTYLE) != (cStyle != 0) ||
             cStyle > 16 || (cStyle && !pstyle) ||
             (plbrush->lbStyle != BS_SOLID && plbrush->lbStyle != BS_NULL);
  // Entries are read only after the checks above have passed the pointer and the count. A pattern
  // of zeros alone has no length to repeat and is refused.
  if (!bad && cStyle) {
    DWORD sum = 0;
    for (DWORD i = 0; i < cStyle; ++i) sum += pstyle[i];
    bad = sum == 0;
  }
  if (bad) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiLock lock;
  Pen* p = new Pen(OBJ_EXTPEN);
  p->style = iPenStyle;
  p->width = cWidth;
  p->colour = plbrush->lbColor & 0xFFFFFF;
  p->brushStyle = plbrush->lbStyle;
  // Without dash entries the range is empty, even when pstyle is null.
  p->dashes.assign(pstyle, pstyle + cStyle);
  return (HPEN)Register(p);
}

HFONT CreateFontIndirectA(const LOGFONTA* lplf) {
  if (!lplf) return nullptr;
  GdiLock lock;
  return NewFont(*lplf, false);
}

HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
  if (!lplf) return nullptr;
  GdiLock lock;
  return NewFont(*lplf, true);
}

// Shared by CreateFontA and CreateFontW. The DWORD arguments are narrowed to bytes, so only their
// low 8 bits count.
template <typename Log, typename Char>
static Log MakeLogFont(int h, int w, int esc, int orient, int weight, DWORD italic,
                       DWORD underline, DWORD strike, DWORD charset, DWORD outPrec,
                       DWORD clipPrec, DWORD quality, DWORD pitch, const Char* face) {
  Log lf{};
  lf.lfHeight = h;
  lf.lfWidth = w;
  lf.lfEscapement = esc;
  lf.lfOrientation = orient;
  lf.lfWeight = weight;
  lf.lfItalic = (BYTE)italic;
  lf.lfUnderline = (BYTE)underline;
  lf.lfStrikeOut = (BYTE)strike;
  lf.lfCharSet = (BYTE)charset;
  lf.lfOutPrecision = (BYTE)outPrec;
  lf.lfClipPrecision = (BYTE)clipPrec;
  lf.lfQuality = (BYTE)quality;
  lf.lfPitchAndFamily = (BYTE)pitch;
  // Copies at most LF_FACESIZE - 1 characters into the zeroed record, which leaves the terminator
  // in place; a null face leaves the name empty.
  for (int i = 0; face && i < LF_FACESIZE - 1 && face[i]; ++i) lf.lfFaceName[i] = face[i];
  return lf;
}

HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                  DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                  DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality,
                  DWORD iPitchAndFamily, LPCSTR pszFaceName) {
  LOGFONTA lf = MakeLogFont<LOGFONTA>(cHeight, cWidth, cEscapement, cOrientation, cWeight,
                                      bItalic, bUnderline, bStrikeOut, iCharSet, iOutPrecision,
                                      iClipPrecision, iQuality, iPitchAndFamily, pszFaceName);
  return CreateFontIndirectA(&lf);
}

HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                  DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                  DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality,
                  DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
  LOGFONTW lf = MakeLogFont<LOGFONTW>(cHeight, cWidth, cEscapement, cOrientation, cWeight,
                                      bItalic, bUnderline, bStrikeOut, iCharSet, iOutPrecision,
                                      iClipPrecision, iQuality, iPitchAndFamily, pszFaceName);
  return CreateFontIndirectW(&lf);
}

// The hooks are copied, so the caller's structure need not outlive the call; null removes them.
// Faces already chosen stay with their fonts.
void ZRGdi_SetFontHooks(const ZRGDIFONTHOOKS* hooks) {
  GdiLock lock;
  g_FontHooks = hooks ? *hooks : ZRGDIFONTHOOKS{nullptr, nullptr};
}

// The first call for a font makes it choose its face; a handle that is not a live font gives null.
void* ZRGdi_GetFontFace(HFONT font) {
  GdiLock lock;
  Font* f = LookupAs<Font>(font, OBJ_FONT);
  return f ? f->FaceOf() : nullptr;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  Object* o = Lookup(h);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DCState& st = dc->st;
  switch (o->type) {
    case OBJ_PEN:
    case OBJ_EXTPEN: {
      // Replace works on an Object*, and a Pen* member cannot be bound to that reference, so the
      // slot goes through a local and is cast back. Both pen types share one slot; brushes and
      // fonts work the same way.
      Object* slot = st.pen;
      HGDIOBJ prev = Replace(slot, o);
      st.pen = static_cast<Pen*>(slot);
      return prev;
    }
    case OBJ_BRUSH: {
      Object* slot = st.brush;
      HGDIOBJ prev = Replace(slot, o);
      st.brush = static_cast<Brush*>(slot);
      return prev;
    }
    case OBJ_FONT: {
      Object* slot = st.font;
      HGDIOBJ prev = Replace(slot, o);
      st.font = static_cast<Font*>(slot);
      return prev;
    }
    case OBJ_BITMAP: {
      Bitmap* b = static_cast<Bitmap*>(o);
      if (dc->kind != DC::Memory) return nullptr;
      // Reselecting the current bitmap returns early, so the clip region is kept in this case.
      if (b == st.bitmap) return h;
      // A bitmap held by another device context is refused, without setting an error.
      if (b->selectedInto && b->selectedInto != dc) return nullptr;
      // A bitmap must be compatible: monochrome or the DC's depth (any DIB).
      Bitmap* prevBitmap = st.bitmap;
      // Must happen before Replace, whose Drop may free the previous bitmap.
      if (prevBitmap) prevBitmap->selectedInto = nullptr;
      b->selectedInto = dc;
      Object* slot = prevBitmap;
      HGDIOBJ prev = Replace(slot, o);
      st.bitmap = b;
      // Drawing goes to the bitmap's own pixels from here on, limited to its full area.
      dc->surface = b->surface;
      dc->visible = RECT{0, 0, b->surface->width, b->surface->height};
      // Selecting a bitmap resets the clip region.
      st.hasClip = false;
      pixman_region32_clear(&st.clip.r);
      return prev;
    }
    case OBJ_REGION: {
      // For a region the integer result of SelectClipRgn takes the place of a previous handle, and
      // no reference is taken here.
      int r = SelectClipRgn(hdc, (HRGN)h);
      return (HGDIOBJ)(intptr_t)r;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return nullptr;
  switch (type) {
    // Either pen type asks for the one pen slot, so the pen returned may be of the other type.
    case OBJ_PEN:
    case OBJ_EXTPEN: return HandleOf(dc->st.pen);
    case OBJ_BRUSH: return HandleOf(dc->st.brush);
    case OBJ_FONT: return HandleOf(dc->st.font);
    case OBJ_BITMAP: return HandleOf(dc->st.bitmap);
    default: return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ ho) {
  GdiLock lock;
  Object* o = Lookup(ho);
  // Device contexts are refused here although they are in the same table.
  if (!o || o->type == OBJ_DC || o->type == OBJ_MEMDC || o->type == OBJ_ENHMETADC) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reports success but frees nothing; the handle stays valid.
  if (o->stock) return TRUE;
  // A selected bitmap is refused outright, whereas a selected pen, brush or font is accepted and
  // freed once its last reference is dropped.
  if (o->type == OBJ_BITMAP && static_cast<Bitmap*>(o)->selectedInto) return FALSE;
  Destroy(o);
  return TRUE;
}

// With a null buffer returns the size needed. Otherwise copies as much as fits, cutting the record
// short if necessary, and returns the bytes copied; a count of zero or less copies nothing.
static int CopyOut(const void* data, int size, int c, LPVOID pv) {
  if (!pv) return size;
  int n = c < size ? c : size;
  if (n <= 0) return 0;
  memcpy(pv, data, (size_t)n);
  return n;
}

static int GetObjectCommon(HANDLE h, int c, LPVOID pv, bool wide) {
  GdiLock lock;
  Object* o = Lookup((HGDIOBJ)h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->type) {
    case OBJ_BITMAP: {
      Bitmap* b = static_cast<Bitmap*>(o);
      const Surface& s = *b->surface;
      DIBSECTION ds{};
      ds.dsBm.bmType = 0;
      ds.dsBm.bmWidth = s.width;
      ds.dsBm.bmHeight = s.height;
      // Rows of a plain bitmap are reported padded to 2 bytes, those of a DIB section with their
      // real pitch: 3 pixels at 24 bpp give (72 + 15) / 16 * 2 = 10 against 12.
      ds.dsBm.bmWidthBytes = b->dibSection ? s.pitch : ((s.width * s.bpp + 15) / 16) * 2;
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = (WORD)s.bpp;
      ds.dsBm.bmBits = b->dibSection ? s.bits : nullptr;
      // The longer record is given only when the caller's count has room for all of it; a smaller
      // count gets the BITMAP part alone.
      if (b->dibSection && c >= (int)sizeof(DIBSECTION)) {
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = s.width;
        // A negative height is how the header marks rows stored top first.
        ds.dsBmih.biHeight = s.topDown ? -s.height : s.height;
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = (WORD)s.bpp;
        ds.dsBmih.biSizeImage = (DWORD)(s.pitch * s.height);
        ds.dsBmih.biClrUsed = (DWORD)s.palette.size();
        return CopyOut(&ds, sizeof(DIBSECTION), c, pv);
      }
      return CopyOut(&ds.dsBm, sizeof(BITMAP), c, pv);
    }
    case OBJ_BRUSH: {
      Brush* b = static_cast<Brush*>(o);
      LOGBRUSH lb{b->style, b->colour, 0};
      return CopyOut(&lb, sizeof(lb), c, pv);
    }
    case OBJ_PEN: {
      Pen* p = static_cast<Pen*>(o);
      // LOGPEN has no place for the type, cap and join bits, so only the line style is reported.
      LOGPEN lp{p->style & PS_STYLE_MASK, POINT{(LONG)p->width, 0}, p->colour};
      return CopyOut(&lp, sizeof(lp), c, pv);
    }
    case OBJ_EXTPEN: {
      Pen* p = static_cast<Pen*>(o);
      // EXTLOGPEN declares one style entry, so the buffer has room for at least one even without
      // dashes. The size reported below counts only the real entries.
      std::vector<uint8_t> buf(offsetof(EXTLOGPEN, elpStyleEntry) +
                               sizeof(DWORD) * (p->dashes.empty() ? 1 : p->dashes.size()));
      EXTLOGPEN* e = reinterpret_cast<EXTLOGPEN*>(buf.data());
      e->elpPenStyle = p->style;
      e->elpWidth = p->width;
      e->elpBrushStyle = p->brushStyle;
      e->elpColor = p->colour;
      e->elpNumEntries = (DWORD)p->dashes.size();
      for (size_t i = 0; i < p->dashes.size(); ++i) e->elpStyleEntry[i] = p->dashes[i];
      int size = (int)(offsetof(EXTLOGPEN, elpStyleEntry) + sizeof(DWORD) * p->dashes.size());
      return CopyOut(buf.data(), size, c, pv);
    }
    case OBJ_FONT: {
      Font* f = static_cast<Font*>(o);
      return wide ? CopyOut(&f->logW, sizeof(LOGFONTW), c, pv)
                  : CopyOut(&f->logA, sizeof(LOGFONTA), c, pv);
    }
    // Regions and device contexts are live objects too, but have no record to copy out.
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
}

int GetObjectA(HANDLE h, int c, LPVOID pv) { return GetObjectCommon(h, c, pv, false); }
int GetObjectW(HANDLE h, int c, LPVOID pv) { return GetObjectCommon(h, c, pv, true); }
