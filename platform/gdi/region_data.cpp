// GetRegionData: a region's rectangles for callers that walk them.
#include <windows.h>

#include <cstring>

#include "platform/gdi/gdi_core.h"

using namespace zrgdi;

DWORD GetRegionData(HRGN hrgn, DWORD nCount, LPRGNDATA lpRgnData) {
  GdiLock lock;
  Region* r = LookupAs<Region>(hrgn, OBJ_REGION);
  if (!r) return 0;
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&r->rgn, &n);
  const DWORD needed = static_cast<DWORD>(sizeof(RGNDATAHEADER) + sizeof(RECT) * n);
  if (!lpRgnData || nCount < needed) return needed;
  RGNDATAHEADER& h = lpRgnData->rdh;
  h.dwSize = sizeof(RGNDATAHEADER);
  h.iType = RDH_RECTANGLES;
  h.nCount = static_cast<DWORD>(n);
  h.nRgnSize = static_cast<DWORD>(sizeof(RECT) * n);
  const pixman_box32_t* ext = pixman_region32_extents(&r->rgn);
  h.rcBound = n ? RECT{ext->x1, ext->y1, ext->x2, ext->y2} : RECT{0, 0, 0, 0};
  auto* out = reinterpret_cast<RECT*>(reinterpret_cast<char*>(lpRgnData) + sizeof(RGNDATAHEADER));
  for (int i = 0; i < n; ++i) {
    RECT rc{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
    memcpy(out + i, &rc, sizeof rc);
  }
  return needed;
}
