// Regions, the clip region of a DC and FillRect.
#include <algorithm>

#include "platform/gdi/gdi_core.h"
#include "zr_win/error.h"

using namespace zrgdi;

namespace {

void SetRect(pixman_region32_t* r, int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  pixman_region32_clear(r);
  if (x1 < x2 && y1 < y2) pixman_region32_union_rect(r, r, x1, y1, x2 - x1, y2 - y1);
}

// The whole drawable area of a DC in logical coordinates: its clip when it
// has none.
void WholeArea(const DC* dc, pixman_region32_t* out) {
  pixman_region32_clear(out);
  const Surface* s = dc->Target();
  if (!s) return;
  SetRect(out, dc->visible.left, dc->visible.top, dc->visible.right, dc->visible.bottom);
  RegionToLogical(dc, out);
}

int CombineInto(DC* dc, const pixman_region32_t* rgn, int mode) {
  DCState& st = dc->st;
  if (mode == RGN_COPY) {
    if (!rgn) {
      st.hasClip = false;
      pixman_region32_clear(&st.clip.r);
      return SIMPLEREGION;
    }
    pixman_region32_copy(&st.clip.r, const_cast<pixman_region32_t*>(rgn));
    st.hasClip = true;
    return RegionKind(&st.clip.r);
  }
  if (!rgn) return ERROR;
  if (!st.hasClip) {
    WholeArea(dc, &st.clip.r);
    st.hasClip = true;
  }
  pixman_region32_t* c = &st.clip.r;
  pixman_region32_t* r = const_cast<pixman_region32_t*>(rgn);
  switch (mode) {
    case RGN_AND: pixman_region32_intersect(c, c, r); break;
    case RGN_OR: pixman_region32_union(c, c, r); break;
    case RGN_DIFF: pixman_region32_subtract(c, c, r); break;
    case RGN_XOR: {
      OwnedRegion a, b;
      pixman_region32_subtract(&a.r, c, r);
      pixman_region32_subtract(&b.r, r, c);
      pixman_region32_union(c, &a.r, &b.r);
      break;
    }
    default: return ERROR;
  }
  return RegionKind(c);
}

}  // namespace

namespace zrgdi {

// Used by SelectClipPath: combines a region (logical coordinates) into the
// DC's clip.
int CombineClip(DC* dc, const pixman_region32_t* rgn, int mode) {
  return CombineInto(dc, rgn, mode);
}

}  // namespace zrgdi

HRGN CreateRectRgn(int x1, int y1, int x2, int y2) {
  GdiLock lock;
  Region* r = new Region;
  SetRect(&r->rgn, x1, y1, x2, y2);
  return (HRGN)Register(r);
}

HRGN CreateRectRgnIndirect(const RECT* lprect) {
  if (!lprect) return nullptr;
  return CreateRectRgn(lprect->left, lprect->top, lprect->right, lprect->bottom);
}

int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
  GdiLock lock;
  Region* d = LookupAs<Region>(hrgnDst, OBJ_REGION);
  Region* a = LookupAs<Region>(hrgnSrc1, OBJ_REGION);
  Region* b = LookupAs<Region>(hrgnSrc2, OBJ_REGION);
  if (!d || !a || (iMode != RGN_COPY && !b)) return ERROR;
  switch (iMode) {
    case RGN_COPY: pixman_region32_copy(&d->rgn, &a->rgn); break;
    case RGN_AND: pixman_region32_intersect(&d->rgn, &a->rgn, &b->rgn); break;
    case RGN_OR: pixman_region32_union(&d->rgn, &a->rgn, &b->rgn); break;
    case RGN_DIFF: pixman_region32_subtract(&d->rgn, &a->rgn, &b->rgn); break;
    case RGN_XOR: {
      OwnedRegion x, y;
      pixman_region32_subtract(&x.r, &a->rgn, &b->rgn);
      pixman_region32_subtract(&y.r, &b->rgn, &a->rgn);
      pixman_region32_union(&d->rgn, &x.r, &y.r);
      break;
    }
    default: return ERROR;
  }
  return RegionKind(&d->rgn);
}

int GetRgnBox(HRGN hrgn, LPRECT lprc) {
  GdiLock lock;
  Region* r = LookupAs<Region>(hrgn, OBJ_REGION);
  if (!r || !lprc) return ERROR;
  int kind = RegionKind(&r->rgn);
  if (kind == NULLREGION) {
    *lprc = RECT{0, 0, 0, 0};
  } else {
    const pixman_box32_t* e = pixman_region32_extents(&r->rgn);
    *lprc = RECT{e->x1, e->y1, e->x2, e->y2};
  }
  return kind;
}

BOOL PtInRegion(HRGN hrgn, int x, int y) {
  GdiLock lock;
  Region* r = LookupAs<Region>(hrgn, OBJ_REGION);
  return r && pixman_region32_contains_point(&r->rgn, x, y, nullptr) ? TRUE : FALSE;
}

int OffsetRgn(HRGN hrgn, int x, int y) {
  GdiLock lock;
  Region* r = LookupAs<Region>(hrgn, OBJ_REGION);
  if (!r) return ERROR;
  pixman_region32_translate(&r->rgn, x, y);
  return RegionKind(&r->rgn);
}

int ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return ERROR;
  Region* r = hrgn ? LookupAs<Region>(hrgn, OBJ_REGION) : nullptr;
  if (hrgn && !r) return ERROR;
  dc->Log("ExtSelectClipRgn " + std::to_string(mode));
  return CombineInto(dc, r ? &r->rgn : nullptr, mode);
}

int SelectClipRgn(HDC hdc, HRGN hrgn) { return ExtSelectClipRgn(hdc, hrgn, RGN_COPY); }

int GetClipRgn(HDC hdc, HRGN hrgn) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  Region* r = LookupAs<Region>(hrgn, OBJ_REGION);
  if (!dc || !r) return -1;
  if (!dc->st.hasClip) return 0;
  pixman_region32_copy(&r->rgn, &dc->st.clip.r);
  return 1;
}

int GetClipBox(HDC hdc, LPRECT lprect) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || !lprect) return ERROR;
  OwnedRegion area;
  EffectiveClip(dc, &area.r);
  int kind = RegionKind(&area.r);
  if (kind == NULLREGION) {
    *lprect = RECT{0, 0, 0, 0};
    return NULLREGION;
  }
  RegionToLogical(dc, &area.r);
  const pixman_box32_t* e = pixman_region32_extents(&area.r);
  *lprect = RECT{e->x1, e->y1, e->x2, e->y2};
  return kind;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return ERROR;
  dc->Log("IntersectClipRect " + std::to_string(left) + "," + std::to_string(top) + "," +
          std::to_string(right) + "," + std::to_string(bottom));
  OwnedRegion r;
  SetRect(&r.r, left, top, right, bottom);
  return CombineInto(dc, &r.r, RGN_AND);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return ERROR;
  OwnedRegion r;
  SetRect(&r.r, left, top, right, bottom);
  return CombineInto(dc, &r.r, RGN_DIFF);
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  GdiLock lock;
  DC* dc = LookupDC(hDC);
  Brush* b = LookupAs<Brush>(hbr, OBJ_BRUSH);
  if (!dc || !lprc || !b) return 0;
  dc->Log("FillRect " + std::to_string(lprc->left) + "," + std::to_string(lprc->top) + "," +
          std::to_string(lprc->right) + "," + std::to_string(lprc->bottom));
  if (b->style != BS_SOLID) return 1;
  if (lprc->right <= lprc->left || lprc->bottom <= lprc->top) return 1;
  OwnedRegion area;
  int64_t x1 = dc->SpanX(lprc->left, (int64_t)lprc->right - lprc->left),
          y1 = (int64_t)lprc->top + dc->origin.y;
  int64_t x2 = x1 + ((int64_t)lprc->right - lprc->left), y2 = (int64_t)lprc->bottom + dc->origin.y;
  auto clampc = [](int64_t v) { return (int)std::max<int64_t>(-0x3FFFFFFF, std::min<int64_t>(v, 0x3FFFFFFF)); };
  SetRect(&area.r, clampc(x1), clampc(y1), clampc(x2), clampc(y2));
  FillRegion(dc, &area.r, RgbOfColorref(b->colour));
  return 1;
}
