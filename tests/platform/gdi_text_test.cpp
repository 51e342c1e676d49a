// Formatted text over the pinned font set: extents against the font's own
// metrics and mono-spacing, DrawTextW's placements by flags (read from the
// line boxes the opaque background mode paints), line and word breaks,
// prefixes, clipping, DT_EDITCONTROL, DT_CALCRECT and the DC's call log.
// Fallback glyphs, tab stops and leading blanks are checked against the
// same pixels drawn piece by piece: each piece on its own, where it
// belongs, in the face that holds it. Shaped text (Arabic, Hebrew,
// Devanagari, Thai, combining marks) is measured against HarfBuzz's own
// hb-shape on the face's file, the order of mixed and right-to-left text
// against FriBidi's own fribidi, and where wrapped lines break against
// ICU's own line break iterator.
#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/glyph_store.h"
#include "zr_dib_surface.h"
#include "zr_pinned_fonts.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZR_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZR_SANITIZED_HEAP 1
#endif
#ifdef ZR_SANITIZED_HEAP
// The sanitizers' allocator (their header comes with clang alone).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

const COLORREF kBack = RGB(0x10, 0x20, 0x30);

// The interface faces of Thai, Devanagari and Arabic.
const char16_t* const kThaiUi = u"Noto Sans Thai UI";
const char16_t* const kDevanagariUi = u"Noto Sans Devanagari UI";
const char16_t* const kArabicUi = u"Noto Sans Arabic UI";

// The bytes the process's heap holds in blocks now.
size_t HeapInUse() {
#ifdef ZR_SANITIZED_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Text for a trace: ASCII as it is, anything else as \uXXXX.
std::string Show(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
    out += c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : std::string(buf);
  }
  return out;
}

// Text to and from UTF-8, for the command-line tools.
std::string Utf8(const std::u16string& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(size_t(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::u16string Utf16(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::u16string out(size_t(std::max(n, 0)), u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
  return out;
}

// The first line a command writes, without its line end.
std::string FirstLine(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    if (fgets(buf, sizeof buf, pipe)) out = buf;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A glyph as hb-shape gives it: index, offsets and advance in 26.6 pixels.
struct HbGlyph {
  unsigned index = 0;
  int dx = 0, dy = 0, advance = 0;
};

// HarfBuzz's shaping of the text in the face's file at an em of 16 pixels,
// through FreeType with the hinting the gdi draws with (load flags 0): the
// independent reference for shaped widths. Empty when hb-shape is missing.
std::vector<HbGlyph> HbShape(const std::string& file, const std::u16string& text) {
  const std::string line =
      FirstLine("hb-shape --font-funcs=ft --ft-load-flags=0 --font-size=1024 --no-glyph-names '" +
                file + "' '" + Utf8(text) + "' 2>/dev/null");
  std::vector<HbGlyph> glyphs;
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return glyphs;
  std::stringstream items(line.substr(1, line.size() - 2));
  std::string item;
  while (std::getline(items, item, '|')) {
    HbGlyph g;
    int cluster = 0;
    if (sscanf(item.c_str(), "%u=%d@%d,%d+%d", &g.index, &cluster, &g.dx, &g.dy, &g.advance) != 5)
      sscanf(item.c_str(), "%u=%d+%d", &g.index, &cluster, &g.advance);
    glyphs.push_back(g);
  }
  return glyphs;
}

// Pixels of a 26.6 value, rounded half up.
int Pixels(int v) { return int(std::floor((v + 32) / 64.0)); }

// FriBidi's visual order of one line of text (base direction from the text,
// or as `args` say).
std::u16string FriBidiVisual(const std::u16string& text, const std::string& args) {
  return Utf16(FirstLine("printf '%s\\n' '" + Utf8(text) + "' | fribidi --nopad --nobreak " + args +
                         " 2>/dev/null"));
}

// The file of a pinned font.
std::string FontFile(const char* package, const char* ending) {
  const auto files = zr_test::PackageFiles(package, {ending});
  return files.empty() ? std::string() : files.front();
}

class GdiText : public ::testing::Test {
 protected:
  // The common set, Symbola for emoji, Loma for Thai and Lohit for
  // Devanagari, and the interface faces of Thai, Arabic, Devanagari, Lao
  // and Myanmar (which text takes before Loma and Lohit).
  static void SetUpTestSuite() {
    ASSERT_EQ(zr_test::PinFonts({{"fonts-symbola", "/Symbola_hint.ttf"},
                                 {"fonts-tlwg-loma-ttf", "/Loma.ttf"},
                                 {"fonts-lohit-deva", "/Lohit-Devanagari.ttf"},
                                 {"fonts-noto-ui-core", "/NotoSansThaiUI-Regular.ttf"},
                                 {"fonts-noto-ui-core", "/NotoSansArabicUI-Regular.ttf"},
                                 {"fonts-noto-ui-core", "/NotoSansDevanagariUI-Regular.ttf"},
                                 {"fonts-noto-ui-core", "/NotoSansLaoUI-Regular.ttf"},
                                 {"fonts-noto-ui-core", "/NotoSansMyanmarUI-Regular.ttf"}}),
              27)
        << "the pinned fonts, fonts-symbola, fonts-tlwg-loma-ttf, fonts-lohit-deva and "
           "fonts-noto-ui-core must be installed";
    ASSERT_EQ(system("hb-shape --version >/dev/null 2>&1"), 0)
        << "hb-shape is missing (package libharfbuzz-bin)";
    ASSERT_EQ(system("fribidi --version >/dev/null 2>&1"), 0)
        << "fribidi is missing (package libfribidi-bin)";
  }
  void SetUp() override {
    LOGFONTW lf{};
    lf.lfHeight = -16;
    const char16_t face[] = u"DejaVu Sans";
    memcpy(lf.lfFaceName, face, sizeof face);
    font = CreateFontIndirectW(&lf);
    const char16_t mono[] = u"DejaVu Sans Mono";
    memcpy(lf.lfFaceName, mono, sizeof mono);
    monoFont = CreateFontIndirectW(&lf);
    SelectObject(s.dc, font);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(s.dc, &tm));
    lineHeight = tm.tmHeight;
    SetBkColor(s.dc, kBack);
    SetTextColor(s.dc, RGB(255, 255, 255));
  }
  void TearDown() override {
    SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
    DeleteObject(monoFont);
  }
  SIZE Extent(const std::u16string& text) {
    SIZE size{-1, -1};
    EXPECT_TRUE(GetTextExtentPoint32W(s.dc, text.c_str(), int(text.size()), &size));
    return size;
  }
  // The bounding box of the pixels of one colour.
  RECT BoxOf(uint32_t rgb) {
    RECT r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        if ((s.px[y * s.w + x] & 0xFFFFFF) == rgb) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    return r;
  }
  bool AnyPixelOutside(const RECT& r) {
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        if ((x < r.left || x >= r.right || y < r.top || y >= r.bottom) && s.px[y * s.w + x] != 0)
          return true;
    return false;
  }
  // A font of the face at an em of 16 pixels.
  static HFONT Font(const char16_t* face) {
    LOGFONTW lf{};
    lf.lfHeight = -16;
    for (int i = 0; face[i] && i + 1 < LF_FACESIZE; ++i) lf.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&lf);
  }
  static TEXTMETRICA Metrics(HDC dc) {
    TEXTMETRICA tm{};
    EXPECT_TRUE(GetTextMetricsA(dc, &tm));
    return tm;
  }
  // Text drawn by itself, in `face` (null: the DC's font) at (x, line),
  // its glyphs on the DC font's baseline there.
  struct Piece {
    std::u16string text;
    int x;
    int line;
    const char16_t* face = nullptr;
  };
  // Draws the text with the flags (white on black, transparent, unclipped)
  // in a box `width` wide at (10, 10) with the DC's font (on a surface of
  // 400 x 240), and the pieces likewise on a second surface; the pixels
  // must be the same, and some drawn. A line is as tall as the greatest
  // ascent and the greatest descent of the faces on it (the DC font's and
  // the pieces' own, from their text metrics: for text whose ink lies
  // within them), its pieces on its baseline, each line below the one
  // before.
  void ExpectDrawnAs(const std::u16string& text, UINT flags, int width,
                     const std::vector<Piece>& pieces) {
    ZRTestDibSurface drawn{400, 240}, want{400, 240};
    HGDIOBJ current = GetCurrentObject(s.dc, OBJ_FONT);
    const TEXTMETRICA tm = Metrics(s.dc);
    SelectObject(drawn.dc, current);
    SetBkMode(drawn.dc, TRANSPARENT);
    SetTextColor(drawn.dc, RGB(255, 255, 255));
    RECT r{10, 10, 10 + width, 240};
    const int height = DrawTextW(drawn.dc, text.c_str(), int(text.size()), &r, flags | DT_NOCLIP);
    SetBkMode(want.dc, TRANSPARENT);
    SetTextColor(want.dc, RGB(255, 255, 255));
    // Each line's ascent and descent, then its top.
    std::vector<int> ascent, descent;
    for (const Piece& p : pieces) {
      if (size_t(p.line) >= ascent.size()) {
        ascent.resize(size_t(p.line) + 1, int(tm.tmAscent));
        descent.resize(size_t(p.line) + 1, int(tm.tmHeight - tm.tmAscent));
      }
      if (!p.face) continue;
      HFONT own = Font(p.face);
      SelectObject(want.dc, own);
      const TEXTMETRICA face = Metrics(want.dc);
      SelectObject(want.dc, GetStockObject(SYSTEM_FONT));
      DeleteObject(own);
      ascent[size_t(p.line)] = std::max(ascent[size_t(p.line)], int(face.tmAscent));
      descent[size_t(p.line)] =
          std::max(descent[size_t(p.line)], int(face.tmHeight - face.tmAscent));
    }
    std::vector<int> tops(1, 10);
    for (size_t k = 0; k < ascent.size(); ++k) tops.push_back(tops[k] + ascent[k] + descent[k]);
    EXPECT_EQ(height, tops.back() - 10);
    for (const Piece& p : pieces) {
      HFONT own = p.face ? Font(p.face) : nullptr;
      SelectObject(want.dc, own ? own : current);
      const int top =
          tops[size_t(p.line)] + ascent[size_t(p.line)] - int(Metrics(want.dc).tmAscent);
      RECT at{10 + p.x, top, 400, 240};
      DrawTextW(want.dc, p.text.c_str(), int(p.text.size()), &at,
                DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
      SelectObject(want.dc, GetStockObject(SYSTEM_FONT));
      if (own) DeleteObject(own);
    }
    SelectObject(drawn.dc, GetStockObject(SYSTEM_FONT));
    ExpectSamePixels(drawn, want);
  }
  // Draws the text as ExpectDrawnAs does, and each of the lines by itself
  // in the DC's font at the left, below the lines before it (each as tall
  // as it measures); the pixels must be the same.
  void ExpectDrawnAsLines(const std::u16string& text, UINT flags, int width,
                          const std::vector<std::u16string>& lines) {
    ZRTestDibSurface drawn{400, 240}, want{400, 240};
    HGDIOBJ current = GetCurrentObject(s.dc, OBJ_FONT);
    for (ZRTestDibSurface* surface : {&drawn, &want}) {
      SelectObject(surface->dc, current);
      SetBkMode(surface->dc, TRANSPARENT);
      SetTextColor(surface->dc, RGB(255, 255, 255));
    }
    RECT r{10, 10, 10 + width, 240};
    EXPECT_GT(DrawTextW(drawn.dc, text.c_str(), int(text.size()), &r, flags | DT_NOCLIP), 0);
    int top = 10;
    const UINT own = DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP | (flags & DT_EXPANDTABS);
    for (const std::u16string& line : lines) {
      RECT at{10, top, 400, 240};
      top += DrawTextW(want.dc, line.c_str(), int(line.size()), &at, own);
    }
    for (ZRTestDibSurface* surface : {&drawn, &want})
      SelectObject(surface->dc, GetStockObject(SYSTEM_FONT));
    ExpectSamePixels(drawn, want);
  }
  static void ExpectSamePixels(const ZRTestDibSurface& drawn, const ZRTestDibSurface& want) {
    EXPECT_GT(want.CountNot(0), 0);
    int differ = 0;
    for (int i = 0; i < drawn.w * drawn.h; ++i) differ += drawn.px[i] != want.px[i];
    EXPECT_EQ(differ, 0) << "pixels differ";
  }
  SIZE ExtentIn(const char16_t* face, const std::u16string& text) {
    HFONT f = Font(face);
    HGDIOBJ old = SelectObject(s.dc, f);
    const SIZE size = Extent(text);
    SelectObject(s.dc, old);
    DeleteObject(f);
    return size;
  }
  ZRTestDibSurface s{320, 200};
  HFONT font = nullptr, monoFont = nullptr;
  int lineHeight = 0;
};

TEST_F(GdiText, ExtentsFollowTheFontMetrics) {
  const SIZE hello = Extent(u"Hello");
  EXPECT_EQ(hello.cy, lineHeight);
  EXPECT_GT(hello.cx, 20);
  EXPECT_EQ(Extent(u"Hel").cx + Extent(u"lo").cx, hello.cx);
  EXPECT_EQ(Extent(u"").cx, 0);
  // Every glyph of a monospaced face advances the same.
  SelectObject(s.dc, monoFont);
  TEXTMETRICA tm;
  GetTextMetricsA(s.dc, &tm);
  EXPECT_EQ(Extent(u"iiii").cx, Extent(u"WWWW").cx);
  EXPECT_NEAR(Extent(u"iiii").cx, 4 * tm.tmAveCharWidth, 4);
  // A pair of surrogates is one character; a lone one is one too (a code
  // point no face holds shows the missing glyph, as wide as any other).
  EXPECT_EQ(Extent(u"\U0010FFFD").cx, Extent(u"\xD800").cx);
  SIZE bad;
  EXPECT_FALSE(GetTextExtentPoint32W(s.dc, u"x", -1, &bad));
  EXPECT_FALSE(GetTextExtentPoint32W(nullptr, u"x", 1, &bad));
}

TEST_F(GdiText, PlacementByFlags) {
  const RECT box{20, 30, 260, 130};
  const int w = Extent(u"Hello").cx, h = lineHeight;
  const int midX = 20 + (240 - w) / 2, midY = 30 + (100 - h) / 2;
  const struct {
    UINT flags;
    RECT want;  // the line's box
    int result;
  } cases[] = {
      {DT_LEFT, {20, 30, 20 + w, 30 + h}, h},
      {DT_CENTER, {midX, 30, midX + w, 30 + h}, h},
      {DT_RIGHT, {260 - w, 30, 260, 30 + h}, h},
      {DT_SINGLELINE | DT_VCENTER, {20, midY, 20 + w, midY + h}, midY + h - 30},
      {DT_SINGLELINE | DT_BOTTOM | DT_RIGHT, {260 - w, 130 - h, 260, 130}, 100},
      {DT_SINGLELINE | DT_VCENTER | DT_CENTER, {midX, midY, midX + w, midY + h}, midY + h - 30},
      // Vertical placement needs a single line.
      {DT_VCENTER | DT_BOTTOM, {20, 30, 20 + w, 30 + h}, h},
      {DT_WORDBREAK | DT_CENTER, {midX, 30, midX + w, 30 + h}, h},
  };
  SetBkMode(s.dc, OPAQUE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    for (int i = 0; i < s.w * s.h; ++i) s.px[i] = 0;
    RECT r = box;
    EXPECT_EQ(DrawTextW(s.dc, u"Hello", -1, &r, c.flags), c.result);
    const RECT got = BoxOf(0x102030);
    EXPECT_EQ(got.left, c.want.left);
    EXPECT_EQ(got.top, c.want.top);
    EXPECT_EQ(got.right, c.want.right);
    EXPECT_EQ(got.bottom, c.want.bottom);
    EXPECT_NE(BoxOf(0xFFFFFF).left, INT_MAX) << "no white text pixels";
  }
}

TEST_F(GdiText, LinesWordsAndCalcRect) {
  const int h = lineHeight;
  const struct {
    const char16_t* text;
    UINT flags;
    int width;  // the rectangle's
    int lines;
    const char16_t* widest;
  } cases[] = {
      {u"one\ntwo", DT_LEFT, 300, 2, u"one"},
      {u"one\r\ntwo\rthree", DT_LEFT, 300, 3, u"three"},
      {u"one\ntwo", DT_SINGLELINE, 300, 1, u"onetwo"},
      {u"alpha beta gamma", DT_WORDBREAK, 300, 1, u"alpha beta gamma"},
      {u"alpha beta gamma", DT_WORDBREAK, 1, 3, u"gamma"},
      {u"alpha beta gamma", 0, 1, 1, u"alpha beta gamma"},
      {u"", DT_LEFT, 300, 1, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    RECT r{5, 7, 5 + c.width, 8};
    EXPECT_EQ(DrawTextW(s.dc, c.text, -1, &r, c.flags | DT_CALCRECT), c.lines * h);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 7);
    EXPECT_EQ(r.bottom, 7 + c.lines * h);
    EXPECT_EQ(r.right, 5 + Extent(c.widest).cx);
  }
  // Nothing is drawn while calculating.
  RECT r{0, 0, 300, 100};
  DrawTextW(s.dc, u"Hello", -1, &r, DT_CALCRECT);
  EXPECT_FALSE(AnyPixelOutside(RECT{0, 0, 0, 0}));
}

TEST_F(GdiText, PrefixesAndUnderlines) {
  const int file = Extent(u"File").cx;
  const struct {
    const char16_t* text;
    UINT flags;
    const char16_t* shown;
  } cases[] = {
      {u"&File", 0, u"File"},
      {u"a&&b", 0, u"a&b"},
      {u"&File", DT_NOPREFIX, u"&File"},
      {u"end&", 0, u"end"},
  };
  for (const auto& c : cases) {
    RECT r{0, 0, 300, 100};
    DrawTextW(s.dc, c.text, -1, &r, c.flags | DT_CALCRECT);
    EXPECT_EQ(r.right, Extent(c.shown).cx);
  }
  // "&F" underlines the F alone: a row below the baseline is inked within
  // the F's advance and nowhere else.
  SetBkMode(s.dc, TRANSPARENT);
  RECT r{0, 0, 300, 100};
  DrawTextW(s.dc, u"&File", -1, &r, 0);
  const RECT ink = BoxOf(0xFFFFFF);
  EXPECT_GT(ink.bottom, 0);
  int underlineRow = -1;
  for (int y = lineHeight - 1; y >= 0 && underlineRow < 0; --y) {
    int count = 0;
    for (int x = 0; x < file; ++x) count += (s.px[y * s.w + x] & 0xFFFFFF) == 0xFFFFFF;
    if (count >= Extent(u"F").cx - 1) underlineRow = y;
  }
  ASSERT_GE(underlineRow, 0);
  for (int x = Extent(u"F").cx + 1; x < file; ++x)
    EXPECT_NE(s.px[underlineRow * s.w + x] & 0xFFFFFF, 0xFFFFFFu) << x;
  // Right to left, the prefixed first letter shows at the right, and so
  // does its underline.
  for (int i = 0; i < s.w * s.h; ++i) s.px[i] = 0;
  DrawTextW(s.dc, u"&\u05D0\u05D1", -1, &r, 0);
  const int bet = Extent(u"\u05D1").cx, both = Extent(u"\u05D0\u05D1").cx;
  int inked = 0;
  for (int x = 0; x < s.w; ++x) {
    if ((s.px[underlineRow * s.w + x] & 0xFFFFFF) != 0xFFFFFF) continue;
    ++inked;
    EXPECT_TRUE(x >= bet && x < both) << x;
  }
  EXPECT_GE(inked, both - bet - 1);
  // An underlined font underlines the whole line.
  LOGFONTW lf;
  GetObjectW(font, sizeof lf, &lf);
  lf.lfUnderline = 1;
  HFONT under = CreateFontIndirectW(&lf);
  SelectObject(s.dc, under);
  for (int i = 0; i < s.w * s.h; ++i) s.px[i] = 0;
  DrawTextW(s.dc, u"File", -1, &r, 0);
  int count = 0;
  for (int x = 0; x < file; ++x) count += (s.px[underlineRow * s.w + x] & 0xFFFFFF) == 0xFFFFFF;
  EXPECT_GE(count, file - 1);
  SelectObject(s.dc, font);
  DeleteObject(under);
}

TEST_F(GdiText, ClippedToTheRectangleUnlessNoClip) {
  SetBkMode(s.dc, TRANSPARENT);
  const RECT small{10, 10, 30, 20};
  RECT r = small;
  DrawTextW(s.dc, u"Wide text here", -1, &r, 0);
  EXPECT_FALSE(AnyPixelOutside(small));
  r = small;
  DrawTextW(s.dc, u"Wide text here", -1, &r, DT_NOCLIP);
  EXPECT_TRUE(AnyPixelOutside(small));
  // Rectangles of any size and sign draw nothing harmful.
  for (RECT huge : {RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, RECT{100, 100, -100, -100},
                    RECT{INT_MAX - 5, 0, INT_MIN, 10}}) {
    EXPECT_GE(DrawTextW(s.dc, u"a b\nc", -1, &huge, DT_WORDBREAK | DT_CENTER), 0);
    EXPECT_GE(DrawTextW(s.dc, u"a", -1, &huge, DT_SINGLELINE | DT_BOTTOM | DT_RIGHT), 0);
  }
}

// DT_EDITCONTROL: at every height of the rectangle the text draws as its
// first k lines alone without the flag, k the most whose height fits (one
// at least, cut by the bottom when it does not fit), clipped or not: the
// next line is not drawn cut. Lines of different heights (a Thai line
// stands taller), line feeds and wrapped words; measuring is unchanged.
TEST_F(GdiText, EditControlDrawsNoLineCut) {
  const struct {
    const char16_t* text;
    UINT flags;
    std::vector<std::u16string> lines;
    bool taller;  // the second line is taller than the first
  } cases[] = {
      {u"Eins\nZwei\nDrei", 0, {u"Eins", u"Zwei", u"Drei"}, false},
      {u"Eins\n\u0e01\u0e33\u0e25\u0e31\u0e07\u0e2a\u0e48\u0e07\nDrei", 0,
       {u"Eins", u"\u0e01\u0e33\u0e25\u0e31\u0e07\u0e2a\u0e48\u0e07", u"Drei"}, true},
      {u"Eins zwei drei", DT_WORDBREAK, {u"Eins", u"zwei", u"drei"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text));
    int width = 0;
    for (const std::u16string& line : c.lines) width = std::max<int>(width, Extent(line).cx);
    ASSERT_LT(width, Extent(c.lines[0] + u" " + c.lines[1]).cx);
    // The height of the first k lines.
    std::vector<int> tall(1, 0);
    std::u16string first;
    for (const std::u16string& line : c.lines) {
      first += (first.empty() ? u"" : u"\n") + line;
      RECT r{0, 0, width, 0};
      tall.push_back(DrawTextW(s.dc, first.c_str(), -1, &r, DT_CALCRECT));
    }
    EXPECT_EQ(tall[2] - tall[1] > tall[1], c.taller);
    RECT all{0, 0, width, 0};
    EXPECT_EQ(DrawTextW(s.dc, c.text, -1, &all, c.flags | DT_EDITCONTROL | DT_CALCRECT),
              tall.back());
    for (const UINT clip : {0u, UINT(DT_NOCLIP)}) {
      for (int h = 1; h <= tall.back() + 2; ++h) {
        size_t k = 1;
        while (k + 1 < tall.size() && tall[k + 1] <= h) ++k;
        std::u16string shown;
        for (size_t i = 0; i < k; ++i) shown += (i ? u"\n" : u"") + c.lines[i];
        ZRTestDibSurface drawn{width + 20, tall.back() + 40}, want{width + 20, tall.back() + 40};
        for (ZRTestDibSurface* surface : {&drawn, &want}) {
          SelectObject(surface->dc, font);
          SetBkMode(surface->dc, TRANSPARENT);
          SetTextColor(surface->dc, RGB(255, 255, 255));
        }
        RECT r{10, 10, 10 + width, 10 + h};
        DrawTextW(drawn.dc, c.text, -1, &r, c.flags | clip | DT_EDITCONTROL);
        DrawTextW(want.dc, shown.c_str(), -1, &r, clip);
        int differ = 0;
        for (int i = 0; i < drawn.w * drawn.h; ++i) differ += drawn.px[i] != want.px[i];
        EXPECT_EQ(differ, 0) << "at a height of " << h << (clip ? ", unclipped" : "");
        for (ZRTestDibSurface* surface : {&drawn, &want})
          SelectObject(surface->dc, GetStockObject(SYSTEM_FONT));
      }
    }
  }
}

TEST_F(GdiText, CallLogRecordsTextCalls) {
  ZRPlatform_KeepDCLog(s.dc, TRUE);
  SetTextColor(s.dc, RGB(0, 0, 0xFF));
  SetBkMode(s.dc, TRANSPARENT);
  RECT r{1, 2, 3, 4};
  DrawTextW(s.dc, u"Go", -1, &r, DT_CENTER | DT_SINGLELINE);
  char log[1024];
  ZRPlatform_GetDCLog(s.dc, log, sizeof log);
  const std::string line = log;
  EXPECT_NE(line.find("DrawTextW rect=1,2,3,4 format=0x21 colour=FF0000 bkmode=1"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("font=-16,0,0,0,\"DejaVu Sans\""), std::string::npos) << line;
  EXPECT_NE(line.find("text=\"Go\""), std::string::npos) << line;
}

TEST_F(GdiText, DefaultFontIsTheSystemFont) {
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTW lf;
  ASSERT_EQ(GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof lf, &lf), int(sizeof lf));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
  SIZE size;
  EXPECT_TRUE(GetTextExtentPoint32W(dc, u"abc", 3, &size));
  EXPECT_GT(size.cx, 0);
  EXPECT_GT(size.cy, 0);
  DeleteDC(dc);
}

// Characters the font lacks come from the face fontconfig falls back to
// for its family (in the pinned set only WenQuanYi Zen Hei's file holds
// the ideographs, and only Symbola these emoji), at the same em size on the
// font's baseline; measured as drawn.
TEST_F(GdiText, FallbackFacesDrawWhatTheFontLacks) {
  const char16_t* const kWqy = u"WenQuanYi Zen Hei";
  const char16_t* const kLatin = u"Liberation Sans";
  const int a = ExtentIn(kLatin, u"a").cx, ri = ExtentIn(kWqy, u"日").cx;
  const struct {
    const char16_t* font;
    std::u16string text;
    std::vector<Piece> pieces;
  } cases[] = {
      {kLatin, u"日本語", {{u"日本語", 0, 0, kWqy}}},
      {u"DejaVu Sans", u"日本語", {{u"日本語", 0, 0, kWqy}}},
      {kLatin, u"a日b", {{u"a", 0, 0}, {u"日", a, 0, kWqy}, {u"b", a + ri, 0}}},
      {kLatin, u"\U0001F642\U0001F44D", {{u"\U0001F642\U0001F44D", 0, 0, u"Symbola"}}},
      // Thai (a word with marks), Devanagari (a conjunct) and Arabic in the
      // interface face of their script, though other faces hold them too
      // (Loma, Lohit, DejaVu), the marks and virama with their base; the
      // line as tall as both faces need.
      {u"DejaVu Sans", u"ที่นี่", {{u"ที่นี่", 0, 0, kThaiUi}}},
      {kLatin, u"aक्षb",
       {{u"a", 0, 0}, {u"क्ष", a, 0, kDevanagariUi},
        {u"b", a + ExtentIn(kDevanagariUi, u"क्ष").cx, 0}}},
      {kLatin, u"شكرا", {{u"شكرا", 0, 0, kArabicUi}}},
      // A font that holds the script keeps it.
      {u"DejaVu Sans", u"شكرا", {{u"شكرا", 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text));
    HFONT f = Font(c.font);
    SelectObject(s.dc, f);
    ExpectDrawnAs(c.text, 0, 300, c.pieces);
    long long want = 0;
    for (const Piece& p : c.pieces) want += ExtentIn(p.face ? p.face : c.font, p.text).cx;
    EXPECT_EQ(Extent(c.text).cx, want);
    RECT r{0, 0, 300, 0};
    DrawTextW(s.dc, c.text.c_str(), -1, &r, DT_CALCRECT);
    EXPECT_EQ(r.right, want);
    SelectObject(s.dc, font);
    DeleteObject(f);
  }
}

// DT_EXPANDTABS: a tab draws nothing and takes the pen to the next stop,
// every 8 average character widths from the line's start (its left, or its
// right edge when it reads right to left); without it a tab is a glyph like
// any other.
TEST_F(GdiText, TabsExpandToStops) {
  const int stop = 8 * int(Metrics(s.dc).tmAveCharWidth);
  const std::u16string past = u"abcdefghijk";
  const int pastW = Extent(past).cx;
  ASSERT_GT(pastW, stop);
  ASSERT_LT(pastW, 2 * stop);
  const int aaaa = Extent(u"aaaa").cx;
  const int alef = Extent(u"א").cx, bet = Extent(u"ב").cx;
  const int abc = Extent(u"abc").cx, def = Extent(u"def").cx;
  const std::u16string hebrewPast = u"אבגדהוזחטיכלמנ";
  const int hebrewPastW = Extent(hebrewPast).cx;
  ASSERT_GT(hebrewPastW, stop);
  ASSERT_LT(hebrewPastW, 2 * stop);
  const UINT tabs = DT_EXPANDTABS;
  const UINT rtl = DT_EXPANDTABS | DT_RTLREADING | DT_RIGHT;
  const struct {
    std::u16string text;
    UINT flags;
    int width;
    std::vector<Piece> pieces;
    int right;  // DT_CALCRECT's
  } cases[] = {
      {u"a\tb", tabs, 300, {{u"a", 0, 0}, {u"b", stop, 0}}, stop + Extent(u"b").cx},
      {u"\t\tx", tabs, 300, {{u"x", 2 * stop, 0}}, 2 * stop + Extent(u"x").cx},
      {past + u"\ty", tabs, 300, {{past, 0, 0}, {u"y", 2 * stop, 0}}, 2 * stop + Extent(u"y").cx},
      // Each line counts from its own left.
      {u"ab\nc\td", tabs, 300, {{u"ab", 0, 0}, {u"c", 0, 1}, {u"d", stop, 1}},
       stop + Extent(u"d").cx},
      // A blank for word breaking: dropped at the break.
      {u"aaaa\tbbbb", tabs | DT_WORDBREAK, aaaa + 2, {{u"aaaa", 0, 0}, {u"bbbb", 0, 1}},
       std::max(aaaa, int(Extent(u"bbbb").cx))},
      {u"a\tb", DT_WORDBREAK | tabs, 300, {{u"a", 0, 0}, {u"b", stop, 0}},
       stop + Extent(u"b").cx},
      // Reading right to left: the stops count from the right edge, where
      // the line starts, whatever the script of the text between them.
      {u"א\tב", rtl, 300, {{u"א", 300 - alef, 0}, {u"ב", 300 - stop - bet, 0}}, stop + bet},
      {u"א\t\tב", rtl, 300, {{u"א", 300 - alef, 0}, {u"ב", 300 - 2 * stop - bet, 0}},
       2 * stop + bet},
      {hebrewPast + u"\tב", rtl, 300,
       {{hebrewPast, 300 - hebrewPastW, 0}, {u"ב", 300 - 2 * stop - bet, 0}}, 2 * stop + bet},
      {u"abc\tdef", rtl, 300, {{u"abc", 300 - abc, 0}, {u"def", 300 - stop - def, 0}},
       stop + def},
      // Without the flag the tab is the face's glyph for it.
      {u"a\tb", 0, 300, {{u"a\tb", 0, 0}}, Extent(u"a\tb").cx},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text) + " flags " + std::to_string(c.flags));
    ExpectDrawnAs(c.text, c.flags, c.width, c.pieces);
    RECT r{0, 0, c.width, 0};
    DrawTextW(s.dc, c.text.c_str(), int(c.text.size()), &r, c.flags | DT_CALCRECT);
    EXPECT_EQ(r.right, c.right);
  }
}

// With DT_WORDBREAK, blanks that start the text or follow a line feed are
// kept; those at a break made by wrapping are dropped.
TEST_F(GdiText, LeadingBlanksStayAfterLineFeeds) {
  const int space = Extent(u" ").cx;
  const int stop = 8 * int(Metrics(s.dc).tmAveCharWidth);
  const int aaaa = Extent(u"aaaa").cx;
  const UINT wrap = DT_WORDBREAK;
  const struct {
    std::u16string text;
    int width;
    std::vector<Piece> pieces;
    int lines;
  } cases[] = {
      {u"x\n   y", 300, {{u"x", 0, 0}, {u"y", 3 * space, 1}}, 2},
      {u"  x", 300, {{u"x", 2 * space, 0}}, 1},
      {u"x\r\n y z", 300, {{u"x", 0, 0}, {u"y z", space, 1}}, 2},
      {u"aaaa   bbbb", aaaa + 2, {{u"aaaa", 0, 0}, {u"bbbb", 0, 1}}, 2},
      {u"x\n\ty", 300, {{u"x", 0, 0}, {u"y", stop, 1}}, 2},
      // A first word too wide for the line stays after its blanks.
      {u"  aaaa bb", aaaa, {{u"aaaa", 2 * space, 0}, {u"bb", 0, 1}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text));
    ExpectDrawnAs(c.text, wrap | DT_EXPANDTABS, c.width, c.pieces);
    RECT r{0, 0, c.width, 0};
    EXPECT_EQ(DrawTextW(s.dc, c.text.c_str(), int(c.text.size()), &r,
                        wrap | DT_EXPANDTABS | DT_CALCRECT),
              c.lines * lineHeight);
  }
}

// Shaped text measures what HarfBuzz's hb-shape gives for the face that
// holds it (the font's own or its fallback), with no missing glyph, and is
// drawn with ink inside the measured box: Arabic letters joined, Hebrew,
// Devanagari conjuncts and reordered vowel signs, Thai marks, and a
// decomposed accent composed over its letter.
TEST_F(GdiText, ShapedAsHarfBuzzShapesThem) {
  const std::string dejavu = FontFile("fonts-dejavu-core", "/DejaVuSans.ttf");
  const std::string devanagari =
      FontFile("fonts-noto-ui-core", "/NotoSansDevanagariUI-Regular.ttf");
  const std::string thai = FontFile("fonts-noto-ui-core", "/NotoSansThaiUI-Regular.ttf");
  const std::string arabic = FontFile("fonts-noto-ui-core", "/NotoSansArabicUI-Regular.ttf");
  const struct {
    const char16_t* font;
    std::u16string text;
    const std::string& file;  // of the face that draws it
  } cases[] = {
      {u"DejaVu Sans", u"ببب", dejavu},
      {u"DejaVu Sans", u"العربية", dejavu},
      {u"DejaVu Sans", u"\uFE8F\uFE8F\uFE8F", dejavu},  // isolated forms
      {u"Liberation Sans", u"ببب", arabic},
      {u"Liberation Sans", u"أإآ", arabic},  // hamza above and below, madda
      {u"DejaVu Sans", u"עברית", dejavu},
      {u"DejaVu Sans", u"क्ष", devanagari},
      {u"DejaVu Sans", u"हिन्दी", devanagari},
      {u"Liberation Sans", u"ที่นี่", thai},
      {u"DejaVu Sans", u"e\u0301", dejavu},
  };
  SetBkMode(s.dc, TRANSPARENT);
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text));
    ASSERT_FALSE(c.file.empty());
    const std::vector<HbGlyph> glyphs = HbShape(c.file, c.text);
    ASSERT_FALSE(glyphs.empty()) << "hb-shape gave nothing";
    int want = 0;
    for (const HbGlyph& g : glyphs) {
      EXPECT_NE(g.index, 0u) << "the face lacks a glyph";
      want += Pixels(g.advance);
    }
    HFONT f = Font(c.font);
    SelectObject(s.dc, f);
    EXPECT_EQ(Extent(c.text).cx, want);
    RECT r{10, 10, 300, 0};
    DrawTextW(s.dc, c.text.c_str(), -1, &r, DT_CALCRECT);
    EXPECT_EQ(r.right - 10, want);
    for (int i = 0; i < s.w * s.h; ++i) s.px[i] = 0;
    const LONG bottom = r.bottom;
    r = RECT{10, 10, 300, 100};
    DrawTextW(s.dc, c.text.c_str(), -1, &r, DT_NOCLIP);
    const RECT ink = BoxOf(0xFFFFFF);
    ASSERT_NE(ink.left, INT_MAX) << "no ink";
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 10 + want);
    EXPECT_GE(ink.top, 10);
    EXPECT_LE(ink.bottom, bottom);
    SelectObject(s.dc, font);
    DeleteObject(f);
  }
  // Joined, three behs take much less than their isolated forms.
  EXPECT_LT(Extent(u"ببب").cx * 10, Extent(u"\uFE8F\uFE8F\uFE8F").cx * 6);
  // The accent sits over its letter: as the precomposed letter.
  ExpectDrawnAs(u"e\u0301", 0, 300, {{u"\u00E9", 0, 0}});
}

// Paragraphs in the order of the bidirectional algorithm, as FriBidi's own
// fribidi gives it for each line: left to right whatever the first strong
// character, or right to left with DT_RTLREADING; lines wrapped in logical
// order, each then reordered. Each character of the visual order is drawn
// by itself where the ones before it end.
TEST_F(GdiText, BidirectionalOrderAsFriBidiGivesIt) {
  const int twoWords = Extent(u"אבג דהו").cx;
  const struct {
    std::u16string text;
    UINT flags;
    int width;
    std::vector<std::u16string> lines;  // in logical order
    const char* fribidi;                // its options for the direction
  } cases[] = {
      {u"עברית", 0, 300, {u"עברית"}, "--ltr"},
      {u"abc עברית 123 def", 0, 300, {u"abc עברית 123 def"}, "--ltr"},
      {u"abc עברית 123 def", DT_RTLREADING, 300, {u"abc עברית 123 def"}, "--rtl"},
      {u"עברית abc 123.", 0, 300, {u"עברית abc 123."}, "--ltr"},
      {u"עברית abc 123.", DT_RTLREADING, 300, {u"עברית abc 123."}, "--rtl"},
      {u"one\nשתיים 2", 0, 300, {u"one", u"שתיים 2"}, "--ltr"},
      {u"אבג דהו זחט", DT_WORDBREAK, twoWords + 2, {u"אבג דהו", u"זחט"}, "--ltr"},
      // Tarvek's Hebrew status line: its dots after its words at the right,
      // or at the left when it reads right to left.
      {u"מתחבר לשרת...", DT_WORDBREAK, 300, {u"מתחבר לשרת..."}, "--ltr"},
      {u"מתחבר לשרת...", DT_WORDBREAK | DT_RTLREADING, 300, {u"מתחבר לשרת..."}, "--rtl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text) + " flags " + std::to_string(c.flags));
    std::vector<Piece> pieces;
    for (size_t line = 0; line < c.lines.size(); ++line) {
      const std::u16string visual = FriBidiVisual(c.lines[line], c.fribidi);
      ASSERT_EQ(visual.size(), c.lines[line].size()) << "fribidi gave " << Show(visual);
      int x = 0;
      for (char16_t ch : visual) {
        pieces.push_back(Piece{std::u16string(1, ch), x, int(line)});
        x += Extent(std::u16string(1, ch)).cx;
      }
    }
    ExpectDrawnAs(c.text, c.flags, c.width, pieces);
  }
}

// Tarvek's Hebrew status line drawn at the left without right-to-left
// reading, as the progress dialog draws it with a dot more on every tick:
// its words stay where they are, only the dots grow after them.
TEST_F(GdiText, RightToLeftWordsStayInPlaceAsTextIsAddedAfterThem) {
  const std::u16string words = u"מתחבר לשרת";
  const int wordsW = Extent(words).cx;
  SetBkMode(s.dc, TRANSPARENT);
  std::vector<uint32_t> first;
  for (int dots = 0; dots <= 4; ++dots) {
    SCOPED_TRACE(dots);
    for (int i = 0; i < s.w * s.h; ++i) s.px[i] = 0;
    const std::u16string line = words + std::u16string(size_t(dots), u'.');
    RECT r{10, 10, 310, 100};
    DrawTextW(s.dc, line.c_str(), int(line.size()), &r, DT_WORDBREAK | DT_EXPANDTABS);
    // The ink left of the words' end, row by row.
    std::vector<uint32_t> ink;
    for (int y = 0; y < s.h; ++y)
      ink.insert(ink.end(), s.px + y * s.w, s.px + y * s.w + 10 + wordsW);
    if (dots == 0) {
      first = ink;
      EXPECT_NE(std::count(ink.begin(), ink.end(), 0u), long(ink.size())) << "no ink";
      EXPECT_FALSE(AnyPixelOutside(RECT{10, 10, 10 + wordsW, 10 + lineHeight}));
    } else {
      EXPECT_EQ(ink, first) << "the words moved";
      EXPECT_TRUE(AnyPixelOutside(RECT{10, 10, 10 + wordsW, 10 + lineHeight})) << "no dots";
      EXPECT_FALSE(AnyPixelOutside(RECT{10, 10, 10 + Extent(line).cx, 10 + lineHeight}));
    }
  }
}

// The offsets after the first at which ICU's own line break iterator lets a
// line of the text start, and the text's end.
std::vector<size_t> IcuLineBreaks(const std::u16string& text) {
  std::vector<size_t> out;
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_LINE, "", text.data(), int32_t(text.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  if (U_FAILURE(status)) return out;
  for (int32_t at = ubrk_next(it); at != UBRK_DONE; at = ubrk_next(it)) out.push_back(size_t(at));
  ubrk_close(it);
  return out;
}

std::u16string WithoutEndingBlanks(std::u16string text) {
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.pop_back();
  return text;
}

// ICU's breaks with each tab a blank, as DrawTextW takes it.
std::vector<size_t> LineBreaksTabsBlank(std::u16string text) {
  std::replace(text.begin(), text.end(), u'\t', u' ');
  return IcuLineBreaks(text);
}

// DT_WORDBREAK breaks where ICU's line break iterator lets a line break
// (between ideographs and kana, not before closing punctuation or a small
// kana; between Thai words by its dictionary; at blanks in English, as
// before), a tab taken as a blank (after a Hebrew word too): each line
// takes the pieces from one break to the next while it measures within the
// width (its ending blanks left out), so that a line is wider than the
// width only when it is a single piece that cannot break. The lines are
// drawn as each line by itself, and DT_CALCRECT gives their heights and
// the widest.
TEST_F(GdiText, WrapsWhereIcuLetsLinesBreak) {
  const std::u16string chinese =
      u"此程序用于发送崩溃报告。它需要与主应用程序一起工作。没有此程序，崩溃报告将不会被发送。";
  const std::u16string japanese =
      u"このプログラムはクラッシュレポートを送信するために使用されます。ちょっと待ってください。";
  const std::u16string thai = u"ส่งรายงานเรียบร้อยแล้ว ขอบคุณสำหรับการสนับสนุนของคุณ";
  const std::u16string english =
      u"This program is used to send the crash report. It need to work with the Main "
      u"Application.";
  const struct {
    std::u16string text;
    int width;
  } cases[] = {
      {chinese, 200}, {chinese, 120}, {u"报告已成功发送。感谢您的支持，网络当前不可用。", 100},
      {japanese, 150}, {thai, 120}, {thai, 200},
      {u"请访问 Tarvek 网站获取帮助和更多信息。", 90},
      {english, 150}, {english, 250},
      // Narrower than one ideograph: one piece on each line.
      {u"报告已成功发送。", 8},
      // Tabs between Hebrew, Arabic and Latin words.
      {u"ab\tשלום\tab", 60},
      {u"שלום\tעולם ab\tמה\tשלומך\tمرحبا\tabc def\tתודה", 90},
      {u"تم\tإرسال\tהדוח\tנשלח\tsent", 50},
  };
  const int ideograph = Extent(u"报").cx;
  const UINT flags = DT_WORDBREAK | DT_EXPANDTABS;
  // A line's width and height as DrawTextW gives them, tabs expanded.
  auto measure = [&](const std::u16string& line) {
    RECT r{0, 0, 0, 0};
    const int height = DrawTextW(s.dc, line.c_str(), int(line.size()), &r,
                                 DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT);
    return SIZE{r.right, height};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text) + " in " + std::to_string(c.width));
    // The lines ICU's breaks give.
    std::vector<std::u16string> lines;
    std::vector<bool> onePiece;
    size_t start = 0, end = 0;  // the line so far: [start, end)
    for (const size_t next : LineBreaksTabsBlank(c.text)) {
      if (end > start &&
          measure(WithoutEndingBlanks(c.text.substr(start, next - start))).cx > c.width) {
        lines.push_back(WithoutEndingBlanks(c.text.substr(start, end - start)));
        onePiece.push_back(LineBreaksTabsBlank(c.text.substr(start, end - start)).size() == 1);
        start = end;
      }
      end = next;
    }
    lines.push_back(WithoutEndingBlanks(c.text.substr(start)));
    onePiece.push_back(LineBreaksTabsBlank(c.text.substr(start)).size() == 1);
    ASSERT_GE(lines.size(), 2u) << "the text fits on one line";
    int widest = 0, height = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
      const SIZE size = measure(lines[k]);
      widest = std::max(widest, int(size.cx));
      height += size.cy;
      if (size.cx > c.width) {
        EXPECT_TRUE(onePiece[k]) << "line " << k << " is wider than the width";
      }
    }
    if (c.width < ideograph) {
      EXPECT_GT(widest, c.width);
    } else {
      EXPECT_LE(widest, c.width);
    }
    ExpectDrawnAsLines(c.text, flags, c.width, lines);
    RECT r{0, 0, c.width, 0};
    EXPECT_EQ(DrawTextW(s.dc, c.text.c_str(), int(c.text.size()), &r, flags | DT_CALCRECT),
              height);
    EXPECT_EQ(r.right, widest);
  }
}


// A line of each of eleven scripts, in the pinned faces.
const std::u16string kScripts[] = {
    u"The quick brown fox jumps over the lazy dog, 0123456789 times.",
    u"Η αναφορά στάλθηκε με επιτυχία. Ευχαριστούμε για την υποστήριξη.",
    u"Отчёт успешно отправлен. Спасибо за вашу поддержку, друзья.",
    u"تم إرسال التقرير بنجاح. شكرا لدعمكم، الشبكة غير متوفرة الآن.",
    u"הדוח נשלח בהצלחה, תודה על התמיכה שלך בנו.",
    u"रिपोर्ट सफलतापूर्वक भेजी गई। आपके समर्थन के लिए धन्यवाद।",
    u"ส่งรายงานเรียบร้อยแล้ว ขอบคุณสำหรับการสนับสนุนของคุณ",
    u"ສົ່ງລາຍງານສຳເລັດແລ້ວ ຂອບໃຈສຳລັບການສະໜັບສະໜູນ",
    u"အစီရင်ခံစာ ပို့ပြီးပါပြီ။ ကျေးဇူးတင်ပါသည်။",
    u"报告已成功发送。感谢您的支持，网络当前不可用。",
    u"보고서가 성공적으로 전송되었습니다. 감사합니다.",
};

// The pixels of the text drawn wrapped (white, transparent) in the face
// at `px` pixels on a surface of w x h.
std::vector<uint32_t> Drawn(const char16_t* face, int px, const std::u16string& text, int w,
                            int h) {
  ZRTestDibSurface surface(w, h);
  HFONT f = CreateFontW(-px, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
  SelectObject(surface.dc, f);
  SetBkMode(surface.dc, TRANSPARENT);
  SetTextColor(surface.dc, RGB(255, 255, 255));
  RECT r{0, 0, w, h};
  DrawTextW(surface.dc, text.c_str(), int(text.size()), &r, DT_NOPREFIX | DT_WORDBREAK);
  SelectObject(surface.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
  return std::vector<uint32_t>(surface.px, surface.px + w * h);
}

// The height DT_CALCRECT gives the text wrapped at `w` in the face at `px`.
int Measured(const char16_t* face, int px, const std::u16string& text, int w) {
  ZRTestDibSurface surface(8, 8);
  HFONT f = CreateFontW(-px, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
  SelectObject(surface.dc, f);
  RECT r{0, 0, w, 0};
  const int height = DrawTextW(surface.dc, text.c_str(), int(text.size()), &r,
                               DT_NOPREFIX | DT_WORDBREAK | DT_CALCRECT);
  SelectObject(surface.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
  return height;
}

// Glyphs are rendered once and kept: text drawn at one size between
// others, large text (its images kept, rendered no more) and text so large
// that its images are not kept, is drawn as the first time.
TEST_F(GdiText, KeptGlyphsDrawAsTheFirstTime) {
  auto drawn = [&](int height, const std::u16string& text, int w, int h) {
    return Drawn(u"Liberation Sans", height, text, w, h);
  };
  const std::u16string line = u"Hello ไทย شكرا";
  const std::vector<uint32_t> first = drawn(12, line, 200, 40);
  EXPECT_GT(std::count_if(first.begin(), first.end(), [](uint32_t p) { return p != 0; }), 0);
  for (int size = 13; size < 30; ++size) {
    SCOPED_TRACE(size);
    drawn(size, line, 200, 40);
    EXPECT_EQ(drawn(12, line, 200, 40), first);
  }
  const std::u16string letters = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::vector<uint32_t> large = drawn(600, letters, 2400, 2400);
  const size_t rendered = zrtext::GlyphImagesRendered();
  EXPECT_EQ(drawn(600, letters, 2400, 2400), large);
  EXPECT_EQ(zrtext::GlyphImagesRendered(), rendered) << "images of 600 px rendered again";
  const std::vector<uint32_t> huge = drawn(1500, letters, 2400, 2400);
  EXPECT_EQ(drawn(1500, letters, 2400, 2400), huge);
  EXPECT_GT(zrtext::GlyphImagesRendered(), rendered);
}

// What every face renders at every size is kept in one store within one
// bound: eleven scripts measured and drawn at 8-96 px and at 100-310 px in
// two faces leave the store within it after each size, and the heap
// (against what it held once each face was open) within it and 2 MB more
// (FreeType keeps each face's last glyph as rendered, up to 100 KB at 310
// px); text measured and drawn at the start, whose glyphs gave way to the
// others, measures and draws as it did.
TEST_F(GdiText, TheGlyphStoreStaysWithinItsBound) {
  const std::u16string line = u"Hello ไทย شكرا 报告 ໄທ";
  std::vector<int> sizes;
  for (int px = 8; px <= 96; px += 4) sizes.push_back(px);
  for (int px = 100; px <= 310; px += 30) sizes.push_back(px);
  for (const std::u16string& text : kScripts) {
    Drawn(u"Tahoma", 12, text, 200, 40);
    Drawn(u"DejaVu Sans", 12, text, 200, 40);
  }
  const std::vector<uint32_t> first = Drawn(u"Tahoma", 12, line, 200, 40);
  const int height = Measured(u"Tahoma", 12, line, 200);
  const size_t heap = HeapInUse();
  for (int px : sizes) {
    SCOPED_TRACE(std::to_string(px) + " px");
    for (const char16_t* face : {u"Tahoma", u"DejaVu Sans"})
      for (const std::u16string& text : kScripts) {
        Measured(face, px, text, 600);
        Drawn(face, px, text, 600, 100);
      }
    EXPECT_LE(zrtext::GlyphStoreBytes(), zrtext::kGlyphStoreBound);
    const size_t now = HeapInUse();
    EXPECT_LE(now > heap ? now - heap : 0, zrtext::kGlyphStoreBound + (size_t(2) << 20));
  }
  EXPECT_EQ(Measured(u"Tahoma", 12, line, 200), height);
  EXPECT_EQ(Drawn(u"Tahoma", 12, line, 200, 40), first);
}

// Three threads drawing eleven scripts at once, at 20 sizes of 9-47 px and
// at 5 of 160-320 px (glyph images of tens of KB, which the glyph store
// keeps), each in its own order, draw what one thread draws alone: faces
// and the glyph store are shared by every thread. The store, far too small
// for the large glyphs of all sizes, drops glyphs while the threads draw,
// and they render again the images it dropped.
TEST_F(GdiText, ThreadsDrawAsOneThreadDoes) {
  struct Size {
    int px, w, h;
  };
  std::vector<Size> sizes;
  for (int k = 0; k < 20; ++k) sizes.push_back(Size{9 + 2 * k, 300, 60});
  for (int px = 160; px <= 320; px += 40) sizes.push_back(Size{px, 900, 300});
  const int count = int(sizes.size());
  std::vector<std::vector<std::vector<uint32_t>>> alone(sizes.size());
  for (int k = 0; k < count; ++k)
    for (const std::u16string& text : kScripts)
      alone[size_t(k)].push_back(
          Drawn(u"Tahoma", sizes[size_t(k)].px, text, sizes[size_t(k)].w, sizes[size_t(k)].h));
  const size_t rendered = zrtext::GlyphImagesRendered();
  int differ[3] = {0, 0, 0};
  const int step[3] = {1, 3, 7};  // each thread's order of the sizes
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < count; ++i) {
        const int k = (i * step[t] + 7 * t) % count;
        const Size& size = sizes[size_t(k)];
        for (size_t s = 0; s < alone[size_t(k)].size(); ++s)
          differ[t] +=
              Drawn(u"Tahoma", size.px, kScripts[s], size.w, size.h) != alone[size_t(k)][s];
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 3; ++t) EXPECT_EQ(differ[t], 0) << "thread " << t;
  EXPECT_GT(zrtext::GlyphImagesRendered(), rendered) << "the store dropped no glyph";
  EXPECT_LE(zrtext::GlyphStoreBytes(), zrtext::kGlyphStoreBound);
}

// Nothing is rendered where nothing can show. Three lines of text ("AB",
// then letters of their own) in a box wholly below or above a 200 x 100
// surface, or outside the DC's clip with DT_NOCLIP, are laid out
// (DrawTextW gives the height DT_CALCRECT gives) but render no glyph and
// touch no pixel; a box across the surface's bottom, a box or a clip that
// shows the first line only, render its two glyphs and no more; one line
// running past the surface's right edge renders only the glyphs near the
// surface. What shows is drawn as on a surface large enough for all of
// it. Each row at a size of its own (in a face no other test draws), so
// that none of its glyphs was rendered before.
TEST_F(GdiText, NothingIsRenderedWhereNothingShows) {
  const std::u16string lines = u"AB\nCDEFGH\nIJKLMN";
  const std::u16string wide = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  enum Where { kBelow, kAbove, kOutsideClip, kAcrossBottom, kBoxCut, kClipCut, kPastRight };
  const struct {
    const char* what;
    Where where;
    int px;
    size_t rendered;  // glyphs rendered (past the right edge: at most)
  } rows[] = {
      {"below the surface", kBelow, 41, 0},
      {"above the surface", kAbove, 43, 0},
      {"outside the clip", kOutsideClip, 47, 0},
      {"across the surface's bottom", kAcrossBottom, 53, 2},
      {"the box shows one line", kBoxCut, 59, 2},
      {"the clip shows one line", kClipCut, 61, 2},
      {"past the surface's right edge", kPastRight, 67, 12},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    HFONT f = CreateFontW(-row.px, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                          u"DejaVu Serif");
    const std::u16string& text = row.where == kPastRight ? wide : lines;
    // The box, the clip and the flags of the row, on a surface.
    auto draw = [&](ZRTestDibSurface& surface, RECT* calc) {
      SelectObject(surface.dc, f);
      SetBkMode(surface.dc, TRANSPARENT);
      SetTextColor(surface.dc, RGB(255, 255, 255));
      RECT one{0, 0, 200, 0};
      const int line = DrawTextW(surface.dc, u"AB", 2, &one, DT_CALCRECT);
      RECT box{0, 0, 200, 100000};
      UINT flags = DT_NOPREFIX;
      if (row.where == kBelow) box.top = 500;
      if (row.where == kAbove) box.top = -5000;
      if (row.where == kAcrossBottom) box.top = 100 - line / 2;
      if (row.where == kBoxCut) box.bottom = line;
      if (row.where == kOutsideClip || row.where == kClipCut) {
        IntersectClipRect(surface.dc, 0, row.where == kOutsideClip ? 100 : 0, 200,
                          row.where == kOutsideClip ? 100 + 3 * line : line);
        flags |= DT_NOCLIP;
      }
      if (row.where == kPastRight) flags |= DT_SINGLELINE;
      if (calc) {
        *calc = box;
        DrawTextW(surface.dc, text.c_str(), int(text.size()), calc, flags | DT_CALCRECT);
      }
      const int height = DrawTextW(surface.dc, text.c_str(), int(text.size()), &box, flags);
      SelectClipRgn(surface.dc, nullptr);
      SelectObject(surface.dc, GetStockObject(SYSTEM_FONT));
      return height;
    };
    ZRTestDibSurface small(200, 100), large(2000, 6000);
    const size_t before = zrtext::GlyphImagesRendered();
    RECT calc{};
    const int height = draw(small, &calc);
    const size_t rendered = zrtext::GlyphImagesRendered() - before;
    EXPECT_EQ(height, calc.bottom - calc.top);
    if (row.where == kPastRight) {
      EXPECT_GT(rendered, 0u);
      EXPECT_LE(rendered, row.rendered);
    } else {
      EXPECT_EQ(rendered, row.rendered);
    }
    if (row.rendered == 0) {
      EXPECT_EQ(small.CountNot(0), 0) << "pixels drawn";
      DeleteObject(f);
      continue;
    }
    draw(large, nullptr);
    int differ = 0;
    for (int y = 0; y < small.h; ++y)
      for (int x = 0; x < small.w; ++x)
        differ += small.px[y * small.w + x] != large.px[y * large.w + x];
    EXPECT_EQ(differ, 0) << "pixels differ from the large surface's";
    EXPECT_GT(small.CountNot(0), 0);
    DeleteObject(f);
  }
}

// Wrapped lines out of sight are laid out for their height alone, from the
// glyphs wrapping shaped where HarfBuzz shapes a line as it shaped its
// paragraph: the height DrawTextW gives for text below the surface, and
// for text whose first lines show, is the one DT_CALCRECT gives, which lays
// every line out whole. Eleven scripts, with marks stacked on letters,
// mixed directions, tabs and paragraphs, read left to right and right to
// left, in three faces at four sizes, wrapped at three widths.
TEST_F(GdiText, LinesOutOfSightKeepTheirHeights) {
  std::vector<std::u16string> texts(std::begin(kScripts), std::end(kScripts));
  texts.push_back(u"Tiếng Việt: Ấ Ầ Ẩ Ẫ Ậ Ỗ Ự ỹ ญี่ปุ่น ผู้ใช้ กู้คืน ฎีกา ปู่ أإآ كُتُبٌ");
  texts.push_back(u"abc עברית 123 def (שלום) [x] ثلاثة 4.5% \tend\tעוד מילה\nline two فقرة");
  std::u16string all;
  for (const std::u16string& text : kScripts) all += text + u" ";
  texts.push_back(all);
  ZRTestDibSurface surface(300, 40);
  int checked = 0;
  for (const char16_t* face : {u"Tahoma", u"DejaVu Sans", u"Liberation Serif"})
    for (int px : {9, 12, 17, 31}) {
      HFONT f = CreateFontW(-px, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
      SelectObject(surface.dc, f);
      for (const std::u16string& text : texts)
        for (int width : {60, 130, 250})
          for (UINT reading : {0u, UINT(DT_RTLREADING)}) {
            const UINT flags = DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | reading;
            RECT calc{0, 0, width, 0};
            const int height =
                DrawTextW(surface.dc, text.c_str(), int(text.size()), &calc, flags | DT_CALCRECT);
            for (int top : {0, 1000}) {
              RECT box{0, top, width, top + 100000};
              const int drawn = DrawTextW(surface.dc, text.c_str(), int(text.size()), &box, flags);
              if (drawn != height)
                ADD_FAILURE() << Show(text) << " in " << Utf8(face) << " " << px << " px, "
                              << width << " wide" << (reading ? ", right to left" : "")
                              << (top ? ", below" : "") << ": " << drawn << " against "
                              << height;
              ++checked;
            }
          }
      SelectObject(surface.dc, GetStockObject(SYSTEM_FONT));
      DeleteObject(f);
    }
  EXPECT_EQ(checked, 3 * 4 * 14 * 3 * 2 * 2);
}

// Random lines of Hebrew, Arabic and Latin words between blanks and tabs,
// wrapped with tabs expanded: no line is wider than the width whenever
// every word fits it (Hebrew words once joined the word after a tab).
TEST_F(GdiText, WordsBetweenTabsAndBlanksWrapWithinTheWidth) {
  const std::u16string words[] = {u"שלום", u"עולם", u"תודה", u"הדוח", u"נשלח", u"בהצלחה",
                                  u"مرحبا", u"شكرا", u"التقرير", u"تم", u"إرسال",
                                  u"ab", u"report", u"sent", u"Tarvek", u"ok"};
  const std::u16string gaps[] = {u" ", u"\t", u"  ", u" \t", u"\t\t"};
  std::mt19937 random(92);
  auto width = [&](const std::u16string& text) {
    RECT r{0, 0, 0, 0};
    DrawTextW(s.dc, text.c_str(), int(text.size()), &r, DT_SINGLELINE | DT_CALCRECT);
    return int(r.right);
  };
  int wideWord = 0;
  for (const std::u16string& w : words) wideWord = std::max(wideWord, width(w));
  for (int i = 0; i < 2000; ++i) {
    std::u16string text;
    const int count = 2 + int(random() % 9);
    for (int k = 0; k < count; ++k) {
      if (k) text += gaps[random() % 5];
      text += words[random() % 16];
    }
    const int box = wideWord + int(random() % 200);
    RECT r{0, 0, box, 0};
    DrawTextW(s.dc, text.c_str(), int(text.size()), &r, DT_WORDBREAK | DT_EXPANDTABS | DT_CALCRECT);
    EXPECT_LE(r.right, box) << Show(text) << " in " << box;
  }
}

// One line of interface text in the dialog faces at the sizes dialogs use
// (8 and 9 points, and 12 points, at 96 DPI) keeps all its ink above and
// below inside the rectangle DT_CALCRECT gives for it: marks above and
// below Thai letters, hamza on alef, Vietnamese marks stacked on letters,
// the accented capitals of the packs' languages, Greek, Cyrillic, pointed
// Hebrew, Devanagari's marks; CJK, Lao and Myanmar likewise.
TEST_F(GdiText, ALineHoldsTheInkOfEveryFaceOnIt) {
  const std::u16string texts[] = {
      u"ญี่ปุ่น ผู้ใช้ กู้คืน ฎีกา ปู่",             // Thai: tone marks over vowels, vowels below
      u"أإآ تم إرسال التقرير بنجاح",               // Arabic: hamza above and below, madda
      u"Tiếng Việt: Ấ Ầ Ẩ Ẫ Ậ Ỗ Ự ỹ",               // Vietnamese: stacked marks
      u"ÀÉÎÕÜ ÅÇ ŠČŘŽ ŁŚŹŻ ŐŰ İŞĞ ȘȚ gjpqy",        // accented capitals, descenders
      u"Ελληνικά Ώ ΐ Русский ЙЁ Українська Ї",      // Greek, Cyrillic
      u"עברית שָׁלוֹם",                                // Hebrew with points
      u"हिन्दी क्षत्रिय कृपया कुँ",                    // Devanagari: marks above and below
      u"崩溃报告已成功发送",                         // CJK
      u"ພາສາລາວ ເຂົ້າ",                              // Lao
      u"မြန်မာဘာသာ",                                // Myanmar
  };
  SetBkMode(s.dc, TRANSPARENT);
  for (const char16_t* face : {u"Tahoma", u"MS Shell Dlg"}) {
    for (int px : {11, 12, 16}) {
      LOGFONTW lf{};
      lf.lfHeight = -px;
      for (int i = 0; face[i]; ++i) lf.lfFaceName[i] = face[i];
      HFONT f = CreateFontIndirectW(&lf);
      for (const std::u16string& text : texts) {
        SCOPED_TRACE(Show(text) + " in " + Utf8(face) + " " + std::to_string(px));
        ZRTestDibSurface big(600, 120);
        SelectObject(big.dc, f);
        SetBkMode(big.dc, TRANSPARENT);
        SetTextColor(big.dc, RGB(255, 255, 255));
        RECT r{40, 40, 40, 40};
        const int height = DrawTextW(big.dc, text.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX);
        EXPECT_EQ(r.bottom - r.top, height);
        SIZE extent{};
        GetTextExtentPoint32W(big.dc, text.c_str(), int(text.size()), &extent);
        EXPECT_EQ(extent.cy, height);
        DrawTextW(big.dc, text.c_str(), -1, &r, DT_NOCLIP | DT_NOPREFIX);
        int above = 0, below = 0, inside = 0;
        for (int y = 0; y < big.h; ++y)
          for (int x = 0; x < big.w; ++x) {
            if ((big.px[y * big.w + x] & 0xFFFFFF) == 0) continue;
            if (y < r.top) ++above;
            else if (y >= r.bottom) ++below;
            else ++inside;
          }
        EXPECT_GT(inside, 0) << "no ink";
        EXPECT_EQ(above, 0) << "ink above the line";
        EXPECT_EQ(below, 0) << "ink below the line";
        SelectObject(big.dc, GetStockObject(SYSTEM_FONT));
      }
      DeleteObject(f);
    }
  }
}

}  // namespace
