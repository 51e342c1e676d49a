// Formatted text: GetTextExtentPoint32W and DrawTextW over the face chosen
// for the selected font, read with FreeType and painted as grey coverage by
// the gdi's glyph routine. A character the face lacks is taken, at the same
// em size and on the same baseline, from the first face of fontconfig's
// fallback list for the face's family that holds it, as desktop text does.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/font_api.h"
#include "platform/gdi/fonts_p.h"
#include "platform/gdi/gdi_core.h"

namespace {

// Positions further out than this are never on a surface; glyphs there are
// skipped, so no coordinate overflows on its way to the surface.
constexpr long long kFar = 1 << 24;

// Faces stay open for the life of the process, one per file and index; the
// mutex covers FreeType's library and every face (sizes are set per call).
std::mutex& FaceMutex() {
  static std::mutex m;
  return m;
}

FT_Face OpenFace(const std::string& path, int index) {
  static FT_Library library = nullptr;
  static std::map<std::pair<std::string, int>, FT_Face>* faces =
      new std::map<std::pair<std::string, int>, FT_Face>;
  const zrfont::FreeTypeApi* ft = zrfont::FreeType();
  if (!ft || (!library && ft->FT_Init_FreeType(&library))) return nullptr;
  auto key = std::make_pair(path, index);
  auto it = faces->find(key);
  if (it != faces->end()) return it->second;
  FT_Face face = nullptr;
  if (ft->FT_New_Face(library, path.c_str(), index, &face)) face = nullptr;
  (*faces)[key] = face;
  return face;
}

// The selected font at its size; every measure in pixels.
struct TextFont {
  FT_Face face = nullptr;
  const zrfont::Face* record = nullptr;
  LOGFONTW lf{};
  FT_F26Dot6 em = 16 * 64;  // the face's size, which fallback faces take too
  int lineHeight = 16;
  int ascent = 13;
  int underlineOffset = 2;  // from the baseline down to the underline's top
  int underlineThickness = 1;
  int tabStop = 64;  // DT_EXPANDTABS: 8 average character widths
  // Faces set to `em` during this call, and whether that worked: faces are
  // shared by every font, so each call sizes the ones it uses.
  std::vector<std::pair<FT_Face, bool>> sized;
};

bool SizeFace(TextFont& tf, FT_Face face) {
  for (const auto& s : tf.sized)
    if (s.first == face) return s.second;
  const bool ok = zrfont::FreeType()->FT_Set_Char_Size(face, 0, tf.em, 72, 72) == 0;
  tf.sized.emplace_back(face, ok);
  return ok;
}

std::string Utf8(const std::u16string& s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(size_t(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// fontconfig's fallback list for a family (the fonts in the order desktop
// text tries them, each adding characters), and the face chosen from it
// for each code point asked so far (null: none holds it). Built once per
// family and kept for the life of the process; used under FaceMutex().
struct Fallback {
  FcFontSet* set = nullptr;
  std::map<unsigned, FT_Face> chosen;
};

Fallback& FallbackFor(const std::u16string& family) {
  static std::map<std::u16string, Fallback>* lists = new std::map<std::u16string, Fallback>;
  auto it = lists->find(family);
  if (it != lists->end()) return it->second;
  Fallback& list = (*lists)[family];
  const zrfont::FontconfigApi* fc = zrfont::Fontconfig();
  if (!fc) return list;
  // A configuration of our own for the sort (FONTCONFIG_FILE applies),
  // given back once it is made: the sorted fonts hold what they need.
  FcConfig* config = fc->FcInitLoadConfigAndFonts();
  if (!config) return list;
  FcPattern* pattern = fc->FcPatternCreate();
  const std::string name = Utf8(family);
  if (pattern &&
      fc->FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str())) &&
      fc->FcConfigSubstitute(config, pattern, FcMatchPattern)) {
    fc->FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    list.set = fc->FcFontSort(config, pattern, FcTrue, nullptr, &result);
  }
  if (pattern) fc->FcPatternDestroy(pattern);
  fc->FcConfigDestroy(config);
  return list;
}

// The face that draws a code point the font's face lacks: the first in the
// family's fallback list whose character set holds it, that FreeType opens,
// finds the glyph in and can set to the font's size.
FT_Face FallbackFace(TextFont& tf, unsigned code) {
  Fallback& list = FallbackFor(tf.record->family);
  auto it = list.chosen.find(code);
  if (it != list.chosen.end()) return it->second;
  const zrfont::FontconfigApi* fc = zrfont::Fontconfig();
  FT_Face found = nullptr;
  for (int i = 0; list.set && i < list.set->nfont && !found; ++i) {
    FcPattern* font = list.set->fonts[i];
    FcCharSet* charset = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (fc->FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
        !fc->FcCharSetHasChar(charset, code) ||
        fc->FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
      continue;
    fc->FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FT_Face face = OpenFace(reinterpret_cast<const char*>(file), index);
    if (face && zrfont::FreeType()->FT_Get_Char_Index(face, code) &&
        SizeFace(tf, face))
      found = face;
  }
  list.chosen[code] = found;
  return found;
}

// A glyph of the text: the face that draws it and its index there.
struct GlyphRef {
  FT_Face face = nullptr;
  FT_UInt index = 0;
};

bool IsControl(unsigned code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

// The font's own glyph, or a fallback face's where the font lacks one
// (never for control characters); the font's missing glyph when no face
// holds it.
GlyphRef Resolve(TextFont& tf, unsigned code) {
  if (!tf.face) return GlyphRef{};
  GlyphRef ref{tf.face, zrfont::FreeType()->FT_Get_Char_Index(tf.face, code)};
  if (ref.index || IsControl(code) || !tf.record) return ref;
  FT_Face other = FallbackFace(tf, code);
  if (other && SizeFace(tf, other))
    ref = GlyphRef{other, zrfont::FreeType()->FT_Get_Char_Index(other, code)};
  return ref;
}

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

// Reads the DC's font (under the gdi lock) and sizes its face; the caller
// holds FaceMutex(). False for a bad DC, or with ERROR_MOD_NOT_FOUND when
// the font libraries cannot be loaded.
bool LoadTextFont(HDC hdc, TextFont* tf) {
  std::string path;
  int index = 0;
  const zrfont::Face* record = nullptr;
  {
    zrgdi::GdiLock lock;
    zrgdi::DC* dc = zrgdi::LookupDC(hdc);
    if (!dc) return false;
    if (dc->st.font) {
      tf->lf = dc->st.font->logW;
      record = zrfont::FontFaceRecord(dc->st.font->FaceOf());
      tf->record = record;
      if (record) {
        path = record->path;
        index = record->index;
      }
    }
  }
  // No text is measured or drawn without the font libraries.
  if (!record && zrfont::FontLibrariesMissing()) return false;
  const LONG height = tf->lf.lfHeight;
  if (!record) {
    tf->lineHeight = height < 0 ? int(std::min<long long>(-(long long)height, kFar))
                                : height ? int(std::min<long long>(height, kFar)) : 16;
    tf->ascent = tf->lineHeight * 4 / 5;
    tf->tabStop = 8 * std::max(1, tf->lineHeight / 2);
    return true;
  }
  // The same sizes as the font's text metrics.
  const int cellUnits = std::max(1, record->ascent + record->descent);
  double scale;
  if (height < 0)
    scale = double(-(long long)height) / std::max(1, record->unitsPerEm);
  else
    scale = double(height ? height : 16) / cellUnits;
  scale = std::min(scale, 4096.0 / std::max(1, record->unitsPerEm));
  tf->lineHeight = int(std::lround(cellUnits * scale));
  tf->ascent = int(std::lround(record->ascent * scale));
  // The average width as the font's text metrics give it.
  tf->tabStop = 8 * std::max(1, int(std::lround(record->avgCharWidth * scale)));
  tf->em = std::max<FT_F26Dot6>(1, FT_F26Dot6(std::lround(scale * record->unitsPerEm * 64)));
  FT_Face face = OpenFace(path, index);
  if (face && !SizeFace(*tf, face)) face = nullptr;
  tf->face = face;
  if (face && face->underline_thickness > 0) {
    tf->underlineThickness = std::max(1, int(std::lround(face->underline_thickness * scale)));
    // underline_position is the centre of the line, negative below the
    // baseline.
    tf->underlineOffset = std::max(
        1, int(std::lround(-face->underline_position * scale - tf->underlineThickness / 2.0)));
  } else {
    tf->underlineThickness = std::max(1, tf->lineHeight / 16);
    tf->underlineOffset = std::max(1, (tf->lineHeight - tf->ascent) / 2);
  }
  return true;
}

struct Glyph {
  unsigned code;    // Unicode scalar (0xFFFD for a lone surrogate)
  bool underlined;  // a prefixed character
  bool tab;         // an expanded tab: advances to the next stop, draws nothing
  GlyphRef ref;
  int advance = 0;
};

// Code points of the text; lone surrogates become U+FFFD, which faces
// without it show as their missing glyph.
std::vector<unsigned> Decode(const WCHAR* s, size_t n) {
  std::vector<unsigned> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    unsigned c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    out.push_back(c);
  }
  return out;
}

int Advance(const TextFont& tf, const GlyphRef& ref) {
  if (!ref.face) return tf.lineHeight / 2;
  if (zrfont::FreeType()->FT_Load_Glyph(ref.face, ref.index, FT_LOAD_DEFAULT)) return 0;
  return int((ref.face->glyph->advance.x + 32) >> 6);
}

long long Width(const std::vector<Glyph>& line) {
  long long w = 0;
  for (const Glyph& g : line) w += g.advance;
  return w;
}

// Sets the advances of the line's tabs: each to the next stop after the
// pen, counted from the line's left.
void PlaceTabs(std::vector<Glyph>& line, int stop) {
  long long pen = 0;
  for (Glyph& g : line) {
    if (g.tab) {
      const long long q = pen >= 0 ? pen / stop : -((-pen + stop - 1) / stop);
      g.advance = int(std::min<long long>((q + 1) * stop - pen, kFar));
    }
    pen += g.advance;
  }
}

// A place where word wrapping may break a line.
bool Blank(const Glyph& g) { return g.code == ' ' || g.tab; }

// Splits the text into lines by the format.
std::vector<std::vector<Glyph>> Layout(TextFont& tf, const WCHAR* text, size_t n, UINT format,
                                       long long width) {
  const std::vector<unsigned> codes = Decode(text, n);
  std::vector<std::vector<Glyph>> lines(1);
  const bool single = (format & DT_SINGLELINE) != 0;
  const bool prefix = (format & DT_NOPREFIX) == 0;
  const bool tabs = (format & DT_EXPANDTABS) != 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    unsigned c = codes[i];
    if (c == '\r' || c == '\n') {
      if (!single) {
        if (c == '\r' && i + 1 < codes.size() && codes[i + 1] == '\n') ++i;
        lines.emplace_back();
      }
      continue;
    }
    bool underlined = false;
    if (prefix && c == '&') {
      if (i + 1 >= codes.size()) break;
      c = codes[++i];
      underlined = c != '&';
      if (c == '\r' || c == '\n') {
        --i;
        continue;
      }
    }
    if (tabs && c == '\t') {
      lines.back().push_back(Glyph{c, underlined, true, GlyphRef{}, 0});
      continue;
    }
    const GlyphRef ref = Resolve(tf, c);
    lines.back().push_back(Glyph{c, underlined, false, ref, Advance(tf, ref)});
  }
  if (!(format & DT_WORDBREAK) || single) {
    for (auto& line : lines) PlaceTabs(line, tf.tabStop);
    return lines;
  }
  // Greedy word wrapping: a word that does not fit starts the next line;
  // blanks at a break, and at the end of a line, are dropped. Blanks that
  // start a line of the text stay, and the first word joins them however
  // wide.
  std::vector<std::vector<Glyph>> wrapped;
  for (const auto& line : lines) {
    std::vector<Glyph> current;
    size_t i = 0;
    while (i < line.size()) {
      size_t end = i;
      const bool blank = Blank(line[i]);
      while (end < line.size() && Blank(line[end]) == blank) ++end;
      std::vector<Glyph> piece(line.begin() + long(i), line.begin() + long(end));
      i = end;
      if (blank) {
        current.insert(current.end(), piece.begin(), piece.end());
        continue;
      }
      std::vector<Glyph> trial = current;
      trial.insert(trial.end(), piece.begin(), piece.end());
      PlaceTabs(trial, tf.tabStop);
      if (!std::all_of(current.begin(), current.end(), Blank) && Width(trial) > width) {
        while (!current.empty() && Blank(current.back())) current.pop_back();
        wrapped.push_back(std::move(current));
        current = std::move(piece);
      } else {
        current = std::move(trial);
      }
    }
    while (!current.empty() && Blank(current.back())) current.pop_back();
    PlaceTabs(current, tf.tabStop);
    wrapped.push_back(std::move(current));
  }
  return wrapped;
}

void FillBox(HDC hdc, long long l, long long t, long long r, long long b, COLORREF colour) {
  auto clamp = [](long long v) { return int(std::max(-kFar, std::min(kFar, v))); };
  RECT box{clamp(l), clamp(t), clamp(r), clamp(b)};
  if (box.right <= box.left || box.bottom <= box.top) return;
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(hdc, &box, brush);
  DeleteObject(brush);
}

void DrawGlyph(HDC hdc, const GlyphRef& ref, long long x, long long baseline) {
  if (!ref.face || x < -kFar || x > kFar || baseline < -kFar || baseline > kFar) return;
  if (zrfont::FreeType()->FT_Load_Glyph(ref.face, ref.index, FT_LOAD_RENDER)) return;
  const FT_GlyphSlot g = ref.face->glyph;
  if (g->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && g->bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
    return;
  if (g->bitmap.width == 0 || g->bitmap.rows == 0) return;
  ZRGDIGLYPHBITMAP bitmap{int(g->bitmap.width), int(g->bitmap.rows), g->bitmap.pitch,
                          g->bitmap.buffer, g->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY ? 1 : 0};
  ZRGdi_DrawGlyphBitmap(hdc, int(x + g->bitmap_left), int(baseline - g->bitmap_top), &bitmap);
}

}  // namespace

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  if (!psizl || c < 0 || (c > 0 && !lpString)) return FALSE;
  std::lock_guard<std::mutex> lock(FaceMutex());
  TextFont tf;
  if (!LoadTextFont(hdc, &tf)) return FALSE;
  long long width = 0;
  for (unsigned code : Decode(lpString, size_t(c))) width += Advance(tf, Resolve(tf, code));
  psizl->cx = LONG(std::min<long long>(width, 0x7FFFFFFF));
  psizl->cy = tf.lineHeight;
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
  COLORREF textColour = 0, bkColour = 0;
  int bkMode = OPAQUE;
  {
    zrgdi::GdiLock lock;
    zrgdi::DC* dc = zrgdi::LookupDC(hdc);
    if (!dc) return 0;
    textColour = dc->st.textColour;
    bkColour = dc->st.bkColour;
    bkMode = dc->st.bkMode;
    const LOGFONTW* lf = dc->st.font ? &dc->st.font->logW : nullptr;
    char head[256];
    snprintf(head, sizeof head,
             "DrawTextW rect=%ld,%ld,%ld,%ld format=0x%X colour=%06X bkmode=%d bkcolour=%06X",
             long(lprc->left), long(lprc->top), long(lprc->right), long(lprc->bottom), format,
             unsigned(textColour), bkMode, unsigned(bkColour));
    std::string line = head;
    if (lf) {
      snprintf(head, sizeof head, " font=%ld,%ld,%d,%d,\"", long(lf->lfHeight),
               long(lf->lfWeight), int(lf->lfUnderline), int(lf->lfCharSet));
      line += head + Narrow(lf->lfFaceName, LF_FACESIZE) + "\"";
    }
    dc->Log(line + " text=\"" + Narrow(lpchText, n) + "\"");
  }
  std::lock_guard<std::mutex> lock(FaceMutex());
  TextFont tf;
  if (!LoadTextFont(hdc, &tf)) return 0;
  const long long left = lprc->left, top = lprc->top, right = lprc->right,
                  bottom = lprc->bottom;
  const auto lines = Layout(tf, lpchText, n, format, right - left);
  const bool single = (format & DT_SINGLELINE) != 0;
  const long long height = (long long)lines.size() * tf.lineHeight;
  long long y0 = top;
  if (single && (format & DT_BOTTOM))
    y0 = bottom - tf.lineHeight;
  else if (single && (format & DT_VCENTER))
    y0 = top + (bottom - top - tf.lineHeight) / 2;
  if (format & DT_CALCRECT) {
    long long widest = 0;
    for (const auto& line : lines) widest = std::max(widest, Width(line));
    lprc->right = LONG(std::max(-kFar, std::min(kFar, left + widest)));
    lprc->bottom = LONG(std::max(-kFar, std::min(kFar, top + height)));
    return int(std::min<long long>(height, 0x7FFFFFFF));
  }
  int saved = 0;
  if (!(format & DT_NOCLIP)) {
    saved = SaveDC(hdc);
    auto clamp = [](long long v) { return int(std::max(-kFar, std::min(kFar, v))); };
    IntersectClipRect(hdc, clamp(left), clamp(top), clamp(right), clamp(bottom));
  }
  const bool underline = tf.lf.lfUnderline != 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    const long long y = y0 + (long long)i * tf.lineHeight;
    if (y > kFar || y < -kFar) continue;
    const long long w = Width(line);
    long long x = left;
    if (format & DT_RIGHT)
      x = right - w;
    else if (format & DT_CENTER)
      x = left + (right - left - w) / 2;
    if (bkMode == OPAQUE) FillBox(hdc, x, y, x + w, y + tf.lineHeight, bkColour);
    const long long baseline = y + tf.ascent;
    long long pen = x;
    for (const Glyph& g : line) {
      if (g.tab) {
        pen += g.advance;
        continue;
      }
      DrawGlyph(hdc, g.ref, pen, baseline);
      if (underline || g.underlined)
        FillBox(hdc, pen, baseline + tf.underlineOffset, pen + g.advance,
                baseline + tf.underlineOffset + tf.underlineThickness, textColour);
      pen += g.advance;
    }
  }
  if (saved) RestoreDC(hdc, saved);
  const long long result = single && (format & (DT_VCENTER | DT_BOTTOM)) ? y0 + height - top : height;
  return int(std::max<long long>(0, std::min<long long>(result, 0x7FFFFFFF)));
}
