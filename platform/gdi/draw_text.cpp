// Formatted text: GetTextExtentPoint32W and DrawTextW over the text layout
// (text_layout.h: bidirectional order, shaping, fallback faces), painted as
// grey coverage by the gdi's glyph routine.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/font_api.h"
#include "platform/gdi/gdi_core.h"
#include "platform/gdi/text_layout.h"

using zrtext::kFar;

namespace {

std::string Narrow(const WCHAR* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && s[i]; ++i) {
    WCHAR c = s[i];
    if (c == '"' || c == '\\') out += '\\';
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
      out += buf;
    }
  }
  return out;
}

// The call log's line of a DrawTextW call.
std::string CallLine(const zrgdi::DC& dc, LPCWSTR text, size_t n, const RECT* r, UINT format) {
  char head[256];
  snprintf(head, sizeof head,
           "DrawTextW rect=%ld,%ld,%ld,%ld format=0x%X colour=%06X bkmode=%d bkcolour=%06X",
           long(r->left), long(r->top), long(r->right), long(r->bottom), format,
           unsigned(dc.st.textColour), dc.st.bkMode, unsigned(dc.st.bkColour));
  std::string line = head;
  if (const LOGFONTW* lf = dc.st.font ? &dc.st.font->logW : nullptr) {
    snprintf(head, sizeof head, " font=%ld,%ld,%d,%d,\"", long(lf->lfHeight), long(lf->lfWeight),
             int(lf->lfUnderline), int(lf->lfCharSet));
    line += head + Narrow(lf->lfFaceName, LF_FACESIZE) + "\"";
  }
  return line + " text=\"" + Narrow(text, n) + "\"";
}

// The paragraphs of DrawTextW's text as its format makes them: line feeds
// (CR, LF or both) end a paragraph unless the text is one line, where they
// are dropped; "&" prefixes the next character (underlined; "&&" shows one
// "&") unless DT_NOPREFIX; tabs expand with DT_EXPANDTABS.
std::vector<std::vector<zrtext::TextChar>> Paragraphs(const WCHAR* text, size_t n, UINT format) {
  const std::vector<zrtext::TextChar> chars = zrtext::Decode(text, n);
  std::vector<std::vector<zrtext::TextChar>> paragraphs(1);
  paragraphs.back().reserve(chars.size());
  const bool single = (format & DT_SINGLELINE) != 0;
  const bool prefix = (format & DT_NOPREFIX) == 0;
  const bool tabs = (format & DT_EXPANDTABS) != 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    zrtext::TextChar c = chars[i];
    if (c.code == '\r' || c.code == '\n') {
      if (!single) {
        if (c.code == '\r' && i + 1 < chars.size() && chars[i + 1].code == '\n') ++i;
        paragraphs.emplace_back();
      }
      continue;
    }
    if (prefix && c.code == '&') {
      if (i + 1 >= chars.size()) break;
      c = chars[++i];
      c.underlined = c.code != '&';
      if (c.code == '\r' || c.code == '\n') {
        --i;
        continue;
      }
    }
    c.tab = tabs && c.code == '\t';
    paragraphs.back().push_back(c);
  }
  return paragraphs;
}

void FillBox(HDC hdc, long long l, long long t, long long r, long long b, COLORREF colour) {
  auto clamp = [](long long v) { return int(std::max(-kFar, std::min(kFar, v))); };
  RECT box{clamp(l), clamp(t), clamp(r), clamp(b)};
  if (box.right <= box.left || box.bottom <= box.top) return;
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(hdc, &box, brush);
  DeleteObject(brush);
}

// With `ends` the glyph's box [a, b) goes to [ends - b, ends - a) (see
// PaintLine). A glyph whose ink lies wholly outside `paintable` (logical)
// is not drawn, nor rendered.
void DrawGlyph(HDC hdc, zrtext::TextFont& tf, FT_Face face, unsigned index, long long x,
               long long baseline, const long long* ends, const RECT& paintable) {
  if (!face || x < -kFar || x > kFar || baseline < -kFar || baseline > kFar) return;
  RECT ink;
  if (!tf.Ink(face, index, &ink)) return;
  long long left = x + ink.left;
  const long long width = ink.right - ink.left;
  if (ends) left = *ends - left - width;
  if (left >= paintable.right || left + width <= paintable.left ||
      baseline + ink.top >= paintable.bottom || baseline + ink.bottom <= paintable.top)
    return;
  const zrtext::GlyphImage* image = tf.Image(face, index);
  if (!image) return;
  ZRGDIGLYPHBITMAP bitmap{image->width, image->rows, image->pitch, image->bits.data(),
                          image->grey ? 1 : 0};
  ZRGdi_DrawGlyphBitmap(hdc, int(left), int(baseline + ink.top), &bitmap);
}

// How DrawTextW paints: the DC's colours and background mode, and the
// font's underline.
struct Paint {
  COLORREF text = 0;
  COLORREF background = 0;
  bool opaque = true;
  bool underline = false;
  bool mirrored = false;  // the DC is laid out right to left
};

// Paints a laid-out line with its left edge at x and its top at y: the
// background box (opaque mode, the line's height), each glyph at the
// line's left plus its pen and offsets, on the line's baseline, and the
// underlines of the font or
// of a prefixed character under each glyph's advance. The one place where
// a line's glyphs reach device coordinates. A DC laid out right to left
// places each box mirrored, which would turn the line round glyph by
// glyph: each box [a, b) is first reflected within the line's span, to
// [ends - b, ends - a), so that the line is placed mirrored as a whole and
// its glyphs stay in the order the layout gave them.
void PaintLine(HDC hdc, zrtext::TextFont& tf, const zrtext::Line& line, long long x,
               long long y, const Paint& paint, const RECT& paintable) {
  if (paint.opaque) FillBox(hdc, x, y, x + line.width, y + line.height(), paint.background);
  const long long ends = 2 * x + line.width;
  const long long* reflect = paint.mirrored ? &ends : nullptr;
  const long long baseline = y + line.ascent;
  const long long underTop = baseline + tf.underlineOffset();
  for (const zrtext::PlacedGlyph& g : line.glyphs) {
    if (g.tab) continue;
    const long long pen = x + g.pen;
    DrawGlyph(hdc, tf, g.face, g.index, pen + g.dx, baseline + g.dy, reflect, paintable);
    if (paint.underline || g.underlined) {
      const long long from = reflect ? ends - pen - g.advance : pen;
      FillBox(hdc, from, underTop, from + g.advance, underTop + tf.underlineThickness(),
              paint.text);
    }
  }
}

}  // namespace

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  if (!psizl || c < 0 || (c > 0 && !lpString)) return FALSE;
  zrtext::TextFont tf;
  if (!tf.Load(hdc)) return FALSE;
  std::vector<std::vector<zrtext::TextChar>> paragraphs(1);
  paragraphs[0] = zrtext::Decode(lpString, size_t(c));
  const auto lines = tf.LayOut(paragraphs, zrtext::LayoutOptions{});
  psizl->cx = LONG(std::min<long long>(lines.front().width, 0x7FFFFFFF));
  psizl->cy = lines.front().height();
  return TRUE;
}

int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
  if (!lprc || (!lpchText && cchText != 0)) return 0;
  size_t n = 0;
  if (cchText < 0) {
    while (lpchText[n]) ++n;
  } else {
    n = size_t(cchText);
  }
  // No longer text is laid out (its indices are ints in the libraries).
  if (n > 0x7FFFFFFF) return 0;
  Paint paint;
  {
    zrgdi::GdiLock lock;
    zrgdi::DC* dc = zrgdi::LookupDC(hdc);
    if (!dc) return 0;
    paint.text = dc->st.textColour;
    paint.background = dc->st.bkColour;
    paint.opaque = dc->st.bkMode == OPAQUE;
    paint.mirrored = dc->rtl;
    if (dc->keepLog) dc->Log(CallLine(*dc, lpchText, n, lprc, format));
  }
  zrtext::TextFont tf;
  if (!tf.Load(hdc)) return 0;
  const long long left = lprc->left, top = lprc->top, right = lprc->right,
                  bottom = lprc->bottom;
  const bool single = (format & DT_SINGLELINE) != 0;
  zrtext::LayoutOptions options;
  // A paragraph reads left to right unless the caller asks otherwise, or
  // the DC is laid out right to left (a right-to-left window's).
  options.rightToLeft = (format & DT_RTLREADING) != 0 || paint.mirrored;
  options.wrap = (format & DT_WORDBREAK) && !single;
  options.width = right - left;
  // What can be painted: the DC's clip (with the rectangle's unless
  // DT_NOCLIP) within its surface. A line wholly above or below it is laid
  // out for its height alone and not drawn (the lines are placed below as
  // the layout placed them): no glyph of it is rendered. (DT_SINGLELINE
  // places its one line by its height.)
  int saved = 0;
  RECT paintable{0, 0, 0, 0};
  bool paints = false;
  if (!(format & DT_CALCRECT)) {
    if (!(format & DT_NOCLIP)) {
      saved = SaveDC(hdc);
      auto clamp = [](long long v) { return int(std::max(-kFar, std::min(kFar, v))); };
      IntersectClipRect(hdc, clamp(left), clamp(top), clamp(right), clamp(bottom));
    }
    paints = GetClipBox(hdc, &paintable) > NULLREGION;
    options.shownOnly = !single;
    options.top = top;
    options.shownTop = paints ? paintable.top : LLONG_MAX;
    options.shownBottom = paints ? paintable.bottom : LLONG_MIN;
  }
  const auto lines = tf.LayOut(Paragraphs(lpchText, n, format), options);
  long long height = 0;
  for (const auto& line : lines) height += line.height();
  long long y0 = top;
  if (single && (format & DT_BOTTOM))
    y0 = bottom - height;
  else if (single && (format & DT_VCENTER))
    y0 = top + (bottom - top - height) / 2;
  if (format & DT_CALCRECT) {
    long long widest = 0;
    for (const auto& line : lines) widest = std::max(widest, line.width);
    lprc->right = LONG(std::max(-kFar, std::min(kFar, left + widest)));
    lprc->bottom = LONG(std::max(-kFar, std::min(kFar, top + height)));
    return int(std::min<long long>(height, 0x7FFFFFFF));
  }
  paint.underline = tf.logFont().lfUnderline != 0;
  // With DT_EDITCONTROL the lines end before the first one, after the
  // first, that the bottom would cut.
  const bool whole = (format & DT_EDITCONTROL) && !single;
  long long y = y0;
  for (const zrtext::Line& line : lines) {
    if (y > kFar) break;
    if (whole && &line != &lines.front() && y + line.height() > bottom) break;
    if (paints && y >= -kFar && y < paintable.bottom && y + line.height() > paintable.top) {
      long long x = left;
      if (format & DT_RIGHT)
        x = right - line.width;
      else if (format & DT_CENTER)
        x = left + (right - left - line.width) / 2;
      PaintLine(hdc, tf, line, x, y, paint, paintable);
    }
    y += line.height();
  }
  if (saved) RestoreDC(hdc, saved);
  const long long result = single && (format & (DT_VCENTER | DT_BOTTOM)) ? y0 + height - top : height;
  return int(std::max<long long>(0, std::min<long long>(result, 0x7FFFFFFF)));
}
