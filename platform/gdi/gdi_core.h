// The gdi's objects as the rest of the platform layer sees them: the handle
// table, surfaces, device contexts and the drawing helpers every gdi call
// goes through. Not a Windows header: only the layer itself (gdi, fonts,
// windows, the GDI+ module) includes it.
#pragma once

#include <pixman.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zr_win/gdi.h"

namespace zrgdi {

// Every gdi call holds this lock (recursive) while it runs.
std::recursive_mutex& Mutex();
class GdiLock {
 public:
  GdiLock() : m_Lock(Mutex()) {}

 private:
  std::lock_guard<std::recursive_mutex> m_Lock;
};

// A GDI object; its handle is its address, valid while it is registered.
struct Object {
  explicit Object(int objectType) : type(objectType) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  int type;
  bool stock = false;
  // References held by device contexts (selected or in a saved state).
  int refs = 0;
  bool deletePending = false;
};

// Registers a new object and returns its handle.
HGDIOBJ Register(Object* object);
// The live object behind a handle, or null.
Object* Lookup(HGDIOBJ handle);
template <typename T>
T* LookupAs(HGDIOBJ handle, int type) {
  Object* o = Lookup(handle);
  return o && o->type == type ? static_cast<T*>(o) : nullptr;
}
// Unregisters and frees an object (or defers it while it is referenced).
void Destroy(Object* object);
// A device context's reference to an object: taken when selected or saved,
// dropped when replaced; the last drop frees an object whose deletion waits.
void Retain(Object* object);
void Drop(Object* object);
inline HGDIOBJ HandleOf(const Object* object) { return (HGDIOBJ)object; }

// Pixels in one of the DIB formats: 1, 4, 8 bpp with a colour table, 16
// (5-5-5), 24 (B, G, R) and 32 bpp (B, G, R, unused). Rows are padded to 4
// bytes and stored top first or bottom first.
struct Surface {
  ~Surface();
  int width = 0;
  int height = 0;
  int bpp = 0;
  int pitch = 0;  // bytes per row
  bool topDown = true;
  uint8_t* bits = nullptr;
  bool ownsBits = true;
  // Colour table for 1, 4 and 8 bpp as 0x00RRGGBB.
  std::vector<uint32_t> palette;

  uint8_t* Row(int y) const { return bits + (size_t)(topDown ? y : height - 1 - y) * pitch; }
  uint8_t* TopRow() const { return Row(0); }
  int Stride() const { return topDown ? pitch : -pitch; }
};
// Bytes per row of a DIB (rows padded to 4 bytes); -1 when out of range.
int64_t DibPitch(int64_t width, int bpp);
// A new zeroed surface; null when the size is invalid or memory is short.
std::shared_ptr<Surface> NewSurface(int width, int height, int bpp, bool topDown);

// Read access to pixels anywhere (a surface, or bits described by a
// BITMAPINFO): rows as 0x00RRGGBB values.
struct PixelSource {
  const uint8_t* top = nullptr;  // row 0 (the top row)
  int stride = 0;                // signed
  int width = 0;
  int height = 0;
  int bpp = 0;
  const uint32_t* palette = nullptr;
  int paletteSize = 0;
  // Writes pixels [x0, x0 + count) of row y as 0x00RRGGBB.
  void FetchRow(int y, int x0, int count, uint32_t* out) const;
};
PixelSource SourceOf(const Surface& s);
// Describes caller bits by a BITMAPINFO (uncompressed or BI_BITFIELDS with
// the 5-5-5 or 8-8-8 masks); false for headers this layer does not draw.
bool SourceOfDib(const BITMAPINFO* bmi, UINT usage, const void* bits, PixelSource* out,
                 std::vector<uint32_t>* paletteStore);

// The surface index nearest to a colour (squared distance over 8-bit R, G,
// B; the lowest index on a tie).
int NearestPaletteIndex(const std::vector<uint32_t>& palette, uint32_t rgb);
// Writes 0x00RRGGBB pixels into row y of a surface from x0 on.
void StoreRow(Surface& s, int y, int x0, int count, const uint32_t* in);

struct Bitmap : Object {
  Bitmap() : Object(OBJ_BITMAP) {}
  std::shared_ptr<Surface> surface;
  bool dibSection = false;
  struct DC* selectedInto = nullptr;
};

// The 1 x 1 monochrome bitmap of new memory DCs (a stock object).
Bitmap* DefaultBitmap();

struct Brush : Object {
  Brush() : Object(OBJ_BRUSH) {}
  UINT style = BS_SOLID;
  COLORREF colour = 0;
};

struct Pen : Object {
  explicit Pen(int objectType) : Object(objectType) {}
  DWORD style = PS_SOLID;  // with the type, cap and join bits of ExtCreatePen
  DWORD width = 0;
  COLORREF colour = 0;
  UINT brushStyle = BS_SOLID;
  std::vector<DWORD> dashes;
  bool IsNull() const { return (style & PS_STYLE_MASK) == PS_NULL || brushStyle == BS_NULL; }
  bool IsGeometric() const { return (style & PS_TYPE_MASK) == PS_GEOMETRIC; }
  // Drawn one pixel wide by the layer's own stepping.
  bool IsCosmetic() const { return !IsGeometric() && width <= 1; }
};

struct Font : Object {
  Font() : Object(OBJ_FONT) {}
  ~Font() override;
  // The face, chosen through the font layer's hook when first asked for
  // (FaceOf): making a font, a DC or a stock font reads no font file.
  void* FaceOf();
  LOGFONTA logA{};
  LOGFONTW logW{};
  void* face = nullptr;
  bool faceChosen = false;
};

struct Region : Object {
  Region() : Object(OBJ_REGION) { pixman_region32_init(&rgn); }
  ~Region() override { pixman_region32_fini(&rgn); }
  pixman_region32_t rgn;
};

// A path being built or ended: points in logical coordinates with the types
// PT_MOVETO (6), PT_LINETO (2), PT_BEZIERTO (4), | PT_CLOSEFIGURE (1).
struct PathPoint {
  double x, y;
  BYTE type;
};
struct Path {
  enum State { None, Open, Closed };
  State state = None;
  std::vector<PathPoint> points;
  // After WidenPath: the area is the stroke of the points with this pen.
  bool widened = false;
  DWORD penStyle = 0;
  double penWidth = 0;
  std::vector<DWORD> penDashes;
  double miterLimit = 10;
};

// Region helpers (copy, rectangle, logical <-> surface offsets).
struct OwnedRegion {
  OwnedRegion() { pixman_region32_init(&r); }
  OwnedRegion(const OwnedRegion& o) {
    pixman_region32_init(&r);
    pixman_region32_copy(&r, const_cast<pixman_region32_t*>(&o.r));
  }
  OwnedRegion& operator=(const OwnedRegion& o) {
    if (this != &o) pixman_region32_copy(&r, const_cast<pixman_region32_t*>(&o.r));
    return *this;
  }
  ~OwnedRegion() { pixman_region32_fini(&r); }
  pixman_region32_t r;
};
// RECT-style result of a region (NULLREGION, SIMPLEREGION, COMPLEXREGION).
int RegionKind(const pixman_region32_t* r);

struct DCState {
  Bitmap* bitmap = nullptr;
  Pen* pen = nullptr;
  Brush* brush = nullptr;
  Font* font = nullptr;
  COLORREF textColour = 0;
  COLORREF bkColour = 0xFFFFFF;
  int bkMode = OPAQUE;
  UINT textAlign = 0;  // TA_TOP | TA_LEFT
  int fillMode = ALTERNATE;
  int stretchMode = BLACKONWHITE;
  POINT brushOrg{0, 0};
  float miterLimit = 10.0f;
  POINT position{0, 0};
  bool hasClip = false;
  OwnedRegion clip;  // logical coordinates
  Path path;
};

struct PrinterInfo {
  ZRPRINTERDESC desc{};
  std::vector<int> escapes;
};

struct DC : Object {
  enum Kind { Memory, Screen, Window, Printer, Metafile };
  DC(Kind k, int objectType) : Object(objectType), kind(k) {}
  ~DC() override;
  Kind kind;
  // The surface drawn on: the selected bitmap's (memory DCs), the screen's,
  // a window's or a printer's page.
  std::shared_ptr<Surface> surface;
  // Logical (0, 0) lies at this surface point; drawing stays within
  // visible (surface coordinates).
  POINT origin{0, 0};
  RECT visible{0, 0, 0, 0};
  // Right-to-left layout (the DC of a WS_EX_LAYOUTRTL window): logical x
  // runs leftwards from the right edge of an area layoutWidth wide that
  // starts at origin.x. Lines, fills and clipping are mirrored; pictures
  // (blits, icons, glyphs) are placed mirrored but not flipped.
  bool rtl = false;
  int layoutWidth = 0;
  DCState st;
  std::vector<DCState> saved;
  std::unique_ptr<PrinterInfo> printer;
  bool keepLog = false;
  std::string log;

  Surface* Target() const;
  // The surface x of a logical x that lies between pixels (an edge).
  int64_t EdgeX(int64_t x) const {
    return rtl ? (int64_t)origin.x + layoutWidth - x : (int64_t)origin.x + x;
  }
  // The surface x of the left edge of the logical span [x, x + width).
  int64_t SpanX(int64_t x, int64_t width) const { return rtl ? EdgeX(x + width) : EdgeX(x); }
  // Where a picture's span of signed width w from logical x starts on the
  // surface (a negative width's span lies left of its start, which is at
  // its right): the span placed mirrored, the picture not flipped.
  int64_t StartX(int64_t x, int64_t w) const { return w < 0 ? SpanX(x + w, -w) - w : SpanX(x, w); }
  void Log(const std::string& line) {
    if (keepLog) log += line + "\n";
  }
};
DC* LookupDC(HDC hdc);
// Live objects of a type (OBJ_BITMAP ...; 0: all), stock objects left out.
int CountObjects(int type);
// A DC drawing on a surface (window DCs): logical (0, 0) at origin, drawing
// limited to visible (surface coordinates).
// With `rtl` the DC has a right-to-left layout over `width` from origin on.
HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, RECT visible,
                    bool rtl = false, int width = 0);
// Whether a DC has a right-to-left layout.
bool LayoutRtl(HDC hdc);
// GetDC / ReleaseDC for windows: the window manager installs these; GetDC(NULL)
// and ReleaseDC of the screen stay with the gdi.
typedef HDC (*GetWindowDCHook)(HWND);
typedef int (*ReleaseWindowDCHook)(HWND, HDC);
void SetWindowDCHooks(GetWindowDCHook get, ReleaseWindowDCHook release);

// The screen settings (ZRPlatform_SetScreenSettings) and the screen's surface.
// While a display is open its screen's size stands for the set one.
struct ScreenSettings {
  int width = 1024, height = 768, bpp = 32, dpi = 96;
};
ScreenSettings GetScreenSettings();
std::shared_ptr<Surface> ScreenSurface();
// The size of the display's screen, set when a display opens (under any
// lock); 0 x 0 when it closes gives the set size back.
void SetDisplayScreenSize(int width, int height);
// Called, outside the gdi's lock, before the screen's size is read
// (GetDeviceCaps HORZRES, VERTRES, HORZSIZE, VERTSIZE): the window manager
// installs it to open the display, so that its size is known before the
// first window shows.
typedef void (*ScreenSizeHook)();
void SetScreenSizeHook(ScreenSizeHook hook);

// The region a DC may draw to, in surface coordinates: its clip (moved by the
// origin) within the visible rectangle and the surface.
void EffectiveClip(const DC* dc, pixman_region32_t* out);
// A region from the DC's logical coordinates to its surface's, and back.
void RegionToSurface(const DC* dc, pixman_region32_t* r);
void RegionToLogical(const DC* dc, pixman_region32_t* r);

// Drawing on a DC's surface within bounds (surface coordinates) through a
// 32-bit image: the surface itself at 32 bpp, otherwise a working copy of
// the bounds written back on destruction (palette formats map each changed
// pixel to the nearest entry). image coordinates = surface + (dx, dy); the
// image's clip is the DC's effective clip.
class Canvas {
 public:
  Canvas(DC* dc, const pixman_box32_t& bounds);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  bool Ok() const { return m_pImage != nullptr; }
  pixman_image_t* Image() const { return m_pImage; }
  int dx() const { return m_dx; }
  int dy() const { return m_dy; }
  // The clip of the image in image coordinates.
  const pixman_region32_t* Clip() const { return &m_Clip.r; }
  // Pixel access to the image (x8r8g8b8).
  uint32_t* Pixel(int ix, int iy) const;

 private:
  Surface* m_pSurface = nullptr;
  pixman_image_t* m_pImage = nullptr;
  std::vector<uint32_t> m_Work;
  std::vector<uint32_t> m_Original;
  pixman_box32_t m_Bounds{};
  int m_dx = 0, m_dy = 0;
  OwnedRegion m_Clip;
};

// Fills a region (surface coordinates) with a colour through the DC's clip.
void FillRegion(DC* dc, const pixman_region32_t* region, uint32_t rgb);
// Composites an A8 coverage mask (row 0 at surface point (x, y)) in a colour
// (0xAARRGGBB) over the DC's surface through its clip.
void PaintCoverage(DC* dc, int x, int y, pixman_image_t* a8, uint32_t argb);
pixman_color_t PixmanColour(uint32_t argb);
// A 64-bit coordinate held to the 32-bit range.
inline int ClampInt(int64_t v) {
  return (int)(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}
inline uint32_t RgbOfColorref(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

}  // namespace zrgdi
