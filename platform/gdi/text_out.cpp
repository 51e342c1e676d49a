// Device text by glyph index (what printer output of simple text needs):
// text alignment, ExtTextOutW with ETO_GLYPH_INDEX drawn from the selected
// face through FreeType, and wsprintfW.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/gdi/font_api.h"
#include "platform/gdi/fonts_p.h"
#include "platform/gdi/gdi_core.h"

using namespace zrgdi;

// Keeps a DC's text alignment, and draws strings of glyph indices with it. ExtTextOutW first logs
// the call and copies what it needs (font file, height, alignment) under the gdi lock, then
// releases the lock and renders glyph by glyph with a FreeType library opened for that call alone,
// handing each bitmap back by HDC. wsprintfW stands apart and shares no state with the rest.
UINT SetTextAlign(HDC hdc, UINT align) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return GDI_ERROR;
  UINT old = dc->st.textAlign;
  dc->st.textAlign = align;
  dc->Log("SetTextAlign " + std::to_string(align));
  return old;
}

UINT GetTextAlign(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  return dc ? dc->st.textAlign : GDI_ERROR;
}

namespace {

// For the log only: a unit of 0x80 or above becomes '?', and a null string gives an empty one.
std::string Narrow(const WCHAR* s) {
  std::string out;
  for (; s && *s; ++s) out += *s < 0x80 ? char(*s) : '?';
  return out;
}

}  // namespace

// Text without ETO_GLYPH_INDEX, or on a DC with no font, is logged and reported as success with
// nothing drawn.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString,
                 UINT c, const INT* lpDx) {
  (void)lprect;
  std::string path;
  int faceIndex = 0;
  int height = 0;
  UINT align = 0;
  {
    GdiLock lock;
    DC* dc = LookupDC(hdc);
    if (!dc || (c > 0 && !lpString)) return FALSE;
    const LOGFONTW* lf = dc->st.font ? &dc->st.font->logW : nullptr;
    char head[160];
    snprintf(head, sizeof head, "ExtTextOutW %d,%d options=%u count=%u", x, y, options, c);
    std::string line = head;
    line += " glyphs=";
    for (UINT i = 0; i < c; ++i) line += (i ? "," : "") + std::to_string(lpString[i]);
    line += " dx=";
    for (UINT i = 0; lpDx && i < c; ++i) line += (i ? "," : "") + std::to_string(lpDx[i]);
    if (lf) {
      snprintf(head, sizeof head, " font=%ld,%ld,%ld,%d,\"", long(lf->lfHeight),
               long(lf->lfWidth), long(lf->lfWeight), int(lf->lfCharSet));
      line += head + Narrow(lf->lfFaceName) + "\"";
    }
    snprintf(head, sizeof head, " colour=%06X align=%u bkmode=%d",
             unsigned(dc->st.textColour), dc->st.textAlign, dc->st.bkMode);
    dc->Log(line + head);
    if (!(options & ETO_GLYPH_INDEX) || !lf) return TRUE;
    // Either sign of lfHeight gives the same pixel size: -16 and 16 both become 16.
    height = lf->lfHeight < 0 ? -int(lf->lfHeight) : int(lf->lfHeight);
    align = dc->st.textAlign;
    if (!zrfont::FontFaceFile(dc->st.font->FaceOf(), &path, &faceIndex))
      return zrfont::FontLibrariesMissing() ? FALSE : TRUE;
  }
  if (height <= 0 || height > 2000 || c == 0) return TRUE;
  const zrfont::FreeTypeApi* ft = zrfont::FreeType();
  FT_Library library = nullptr;
  if (!ft) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (ft->FT_Init_FreeType(&library)) return FALSE;
  FT_Face face = nullptr;
  BOOL ok = FALSE;
  if (!ft->FT_New_Face(library, path.c_str(), faceIndex, &face) &&
      !ft->FT_Set_Pixel_Sizes(face, 0, FT_UInt(height))) {
    ok = TRUE;
    // The origin is the baseline (TA_BASELINE) or the top of the cell.
    int baseline = y;
    // TA_BASELINE (24) shares a bit with TA_BOTTOM (8), so the whole mask is compared. Metrics are
    // in 26.6 fixed point: an ascender of 832 lowers the baseline by 13 pixels.
    if ((align & TA_BASELINE) != TA_BASELINE) baseline += int(face->size->metrics.ascender >> 6);
    long pen = x;
    for (UINT i = 0; i < c; ++i) {
      if (!ft->FT_Load_Glyph(face, lpString[i], FT_LOAD_RENDER | FT_LOAD_TARGET_MONO)) {
        FT_GlyphSlot g = face->glyph;
        if (g->bitmap.pixel_mode == FT_PIXEL_MODE_MONO && g->bitmap.width > 0) {
          ZRGDIGLYPHBITMAP bitmap{int(g->bitmap.width), int(g->bitmap.rows), g->bitmap.pitch,
                                  g->bitmap.buffer, 0};
          // bitmap_top counts upwards from the baseline: with the baseline at 100 and a top of 9,
          // the first row lands at y 91.
          ZRGdi_DrawGlyphBitmap(hdc, int(pen) + g->bitmap_left, baseline - g->bitmap_top,
                                &bitmap);
        }
        pen += lpDx ? lpDx[i] : long(g->advance.x >> 6);
      } else if (lpDx) {
        // A glyph that fails to load still takes the caller's advance, so those after it keep
        // their places.
        pen += lpDx[i];
      }
    }
  }
  // The face goes before its library, since FT_Done_FreeType frees the faces still open in it.
  if (face) ft->FT_Done_Face(face);
  ft->FT_Done_FreeType(library);
  return ok;
}

// Returns the characters written, terminator excluded. The buffer's size is not passed in, so the
// caller must provide room for up to 1024 characters.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  if (!buffer || !format) return 0;
  constexpr int kMax = 1024;
  va_list args;
  va_start(args, format);
  int n = 0;
  auto put = [&](WCHAR ch) {
    // Stops at 1023 characters and drops the rest, leaving room for the terminator.
    if (n < kMax - 1) buffer[n++] = ch;
  };
  for (const WCHAR* p = format; *p; ++p) {
    if (*p != u'%') {
      put(*p);
      continue;
    }
    ++p;
    if (*p == u'S') {
      const char* s = va_arg(args, const char*);
      if (!s) s = "(null)";
      int len = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
      if (len > 0) {
        std::vector<WCHAR> wide(size_t(len) + 1);
        MultiByteToWideChar(CP_ACP, 0, s, -1, wide.data(), len);
        // With a length of -1 the count includes the terminator: "abc" gives 4, and 3 are copied.
        for (int i = 0; i < len - 1; ++i) put(wide[i]);
      }
    } else if (*p == u's') {
      const WCHAR* s = va_arg(args, const WCHAR*);
      for (; s && *s; ++s) put(*s);
    } else if (*p == u'%') {
      put(u'%');
    } else if (*p == 0) {
      // A lone '%' ends the format; leaving here keeps the loop's ++p from stepping past the
      // terminator.
      break;
    }
  }
  va_end(args);
  buffer[n] = 0;
  return n;
}
