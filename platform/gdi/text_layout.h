// Text laid out for the gdi's text calls, over the face chosen for the DC's
// font (read with FreeType). Each paragraph goes through the Unicode
// bidirectional algorithm (FriBidi), reading left to right unless the
// caller asks for right to left. It is then split into runs of one
// embedding level, one script and one face (the font's own, or the first
// face of fontconfig's fallback list for the font's family that holds a
// whole cluster, so that a combining mark keeps its base's face), and each
// run is shaped with HarfBuzz: letters join, conjuncts form and marks sit
// on their base. Lines break in logical order where the Unicode line
// breaking algorithm allows (ICU's line break iterator); each line is then
// reordered visually. What is measured is what is drawn: both read the
// same laid-out lines.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/gdi/freetype_api.h"
#include "platform/gdi/glyph_store.h"

namespace zrfont {
struct Face;
}

namespace zrtext {

// Positions further out than this are never on a surface; glyphs there are
// skipped, so no coordinate overflows on its way to the surface.
constexpr long long kFar = 1 << 24;

// A character of the text as the caller's format made it.
struct TextChar {
  char32_t code = 0;        // Unicode scalar (U+FFFD for a lone surrogate)
  bool underlined = false;  // a prefixed character
  bool tab = false;         // an expanded tab: advances to the next stop, draws nothing
};

// A glyph placed on a line. `pen` is where its advance starts, in pixels
// from the line's left edge; the glyph's origin is `dx` further right and
// `dy` lower. A null face draws nothing (a tab, or a DC font without one).
struct PlacedGlyph {
  FT_Face face = nullptr;
  unsigned index = 0;
  long long pen = 0;
  int advance = 0;
  int dx = 0;
  int dy = 0;
  bool underlined = false;  // its cluster holds a prefixed character
  bool tab = false;
};

// A laid-out line: its glyphs in visual order, left to right, from 0 to
// `width`, on a baseline `ascent` below the line's top and `descent` above
// its bottom. A line is never less than the font's own height; it takes
// the ascent and descent of every face on it, and the ink of every glyph
// as drawn (hinting may take a mark a pixel or two past its face's
// metrics), so that nothing drawn reaches outside it.
struct Line {
  long long width = 0;
  int ascent = 0;
  int descent = 0;
  int height() const { return ascent + descent; }
  std::vector<PlacedGlyph> glyphs;
};

// What the caller asks of the layout.
struct LayoutOptions {
  bool rightToLeft = false;  // the paragraphs read right to left
  bool wrap = false;         // break lines to fit `width`
  long long width = 0;
  // With `shownOnly`, the lines are placed from `top` down, and a wrapped
  // line that lies wholly outside [shownTop, shownBottom) may be laid out
  // for its height alone, which is its height laid out whole: no glyphs,
  // no width (a line placed there is not drawn).
  bool shownOnly = false;
  long long top = 0, shownTop = 0, shownBottom = 0;
};

// A glyph as the gdi draws it: its grey (or, with `grey` false, one-bit)
// coverage, `rows` rows of `pitch` bytes, placed where its ink lies
// (TextFont::Ink).
struct GlyphImage {
  int width = 0, rows = 0, pitch = 0;
  bool grey = true;
  std::vector<unsigned char> bits;
};

class Shaper;

// The DC's font for one call: its face sized to the font's em, its text
// metrics in pixels. Holds the lock of the faces (FreeType's library and
// every face are shared) while it lives.
class TextFont {
 public:
  TextFont();
  ~TextFont();
  TextFont(const TextFont&) = delete;
  TextFont& operator=(const TextFont&) = delete;

  // Reads the DC's font. False for a bad DC, with ERROR_MOD_NOT_FOUND when
  // the font or text libraries cannot be loaded, or with
  // ERROR_FILE_NOT_FOUND when no font is installed.
  bool Load(HDC hdc);

  // The paragraphs laid out in lines.
  std::vector<Line> LayOut(const std::vector<std::vector<TextChar>>& paragraphs,
                           const LayoutOptions& options);

  // A glyph of a laid-out line's face rendered at this font's size; null
  // when it has no ink. Kept in the glyph store once rendered: valid until
  // the next glyph is asked for.
  const GlyphImage* Image(FT_Face face, unsigned index);
  // The box the image of a laid-out line's glyph takes, from its origin
  // (y downwards), known without rendering it; false when it has no ink.
  bool Ink(FT_Face face, unsigned index, RECT* box);

  const LOGFONTW& logFont() const { return lf_; }
  int lineHeight() const { return lineHeight_; }  // the font's own
  int ascent() const { return ascent_; }
  int underlineOffset() const { return underlineOffset_; }  // baseline to the line's top
  int underlineThickness() const { return underlineThickness_; }

 private:
  friend class Shaper;

  std::unique_lock<std::mutex> lock_;
  FT_Face face_ = nullptr;
  const zrfont::Face* record_ = nullptr;
  LOGFONTW lf_{};
  FT_F26Dot6 em_ = 16 * 64;  // the face's size, which fallback faces take too
  int lineHeight_ = 16;
  int ascent_ = 13;
  int underlineOffset_ = 2;
  int underlineThickness_ = 1;
  int tabStop_ = 64;  // 8 average character widths
  std::unique_ptr<Shaper> shaper_;
};

// Code points of UTF-16 text, each with no format of its own; lone
// surrogates become U+FFFD, which faces without it show as their missing
// glyph.
std::vector<TextChar> Decode(const WCHAR* s, size_t n);

}  // namespace zrtext
