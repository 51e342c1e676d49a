// Formatted text over the pinned font set: extents against the font's own
// metrics and mono-spacing, DrawTextW's placements by flags (read from the
// line boxes the opaque background mode paints), line and word breaks,
// prefixes, clipping, DT_CALCRECT and the DC's call log.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <string>

#include "zr_dib_surface.h"
#include "zr_pinned_fonts.h"

namespace {

const COLORREF kBack = RGB(0x10, 0x20, 0x30);

class GdiText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(zr_test::PinFonts(), 19); }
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
  // A pair of surrogates is one character; a lone one is one too.
  EXPECT_EQ(Extent(u"\U0001F600").cx, Extent(u"\xD800").cx);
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

}  // namespace
