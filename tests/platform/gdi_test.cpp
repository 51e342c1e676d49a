// The gdi's device contexts and objects: memory DCs, the screen, stock
// objects, bitmaps, fonts and their hook, saved states, handles.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// Each test makes a DC and the objects it needs, drives them through gdi calls and reads the
// outcome back from return values, GetObject or the pixels of a DIB section. This helper describes
// the DIBs: a positive height stores the bottom row first, a negative one the top row. Screen
// settings and font hooks are set by calls that name no DC, and the counters behind the hooks are
// globals, so they outlive the DCs of a test. A selected object is deselected, or its DC deleted,
// before it is deleted itself, except where a test is about that very case.
BITMAPINFO Header(int width, int height, int bpp) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width;
  bmi.bmiHeader.biHeight = height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = (WORD)bpp;
  return bmi;
}

}  // namespace

TEST(Gdi, NewMemoryDCHoldsOneByOneMonochromeBitmap) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetObjectType(dc), (DWORD)OBJ_MEMDC);
  // Selecting a bitmap returns the one it replaces, which is how the test gets hold of the DC's
  // default bitmap.
  HBITMAP probe = CreateBitmap(1, 1, 1, 1, nullptr);
  HGDIOBJ current = SelectObject(dc, probe);
  ASSERT_NE(current, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(current, sizeof bm, &bm), (int)sizeof bm);
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmHeight, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(SelectObject(dc, current), (HGDIOBJ)probe);
  EXPECT_TRUE(DeleteObject(probe));
  EXPECT_TRUE(DeleteDC(dc));
}

TEST(Gdi, CompatibleBitmapTakesTheSelectedFormatAndStartsZeroed) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bmi = Header(5, 3, 24);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  ASSERT_NE(bits, nullptr);
  // Rows are padded to four bytes: 5 pixels of 3 bytes are 15, so 16 a row and 48 in the three
  // rows.
  for (int i = 0; i < 16 * 3; ++i) EXPECT_EQ(static_cast<BYTE*>(bits)[i], 0) << i;
  HGDIOBJ old = SelectObject(dc, dib);
  // Takes its 24 bits from the DIB selected just above; with the DC's own monochrome bitmap still
  // in place it would get 1.
  HBITMAP compat = CreateCompatibleBitmap(dc, 7, 2);
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(compat, sizeof bm, &bm), (int)sizeof bm);
  EXPECT_EQ(bm.bmBitsPixel, 24);
  EXPECT_EQ(bm.bmWidth, 7);
  EXPECT_EQ(bm.bmHeight, 2);
  EXPECT_EQ(bm.bmBits, nullptr);  // not a DIB section
  // A selected bitmap cannot be deleted; once deselected it can.
  EXPECT_FALSE(DeleteObject(dib));
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(dib));
  // A stale handle fails cleanly.
  EXPECT_EQ(GetObjectType(dib), 0u);
  EXPECT_EQ(SelectObject(dc, dib), nullptr);
  DeleteObject(compat);
  DeleteDC(dc);

  // On the screen, compatible bitmaps are 32 bpp and zeroed.
  HDC screen = GetDC(nullptr);
  HBITMAP sb = CreateCompatibleBitmap(screen, 3, 3);
  ASSERT_EQ(GetObjectA(sb, sizeof bm, &bm), (int)sizeof bm);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  HDC mem = CreateCompatibleDC(screen);
  SelectObject(mem, sb);
  EXPECT_EQ(GetPixel(mem, 2, 2), 0u);
  DeleteDC(mem);
  DeleteObject(sb);
  ReleaseDC(nullptr, screen);
}

TEST(Gdi, ScreenSettingsDriveTheCapsOfScreenAndMemoryDCs) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetObjectType(screen), (DWORD)OBJ_DC);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 1024);
  EXPECT_EQ(GetDeviceCaps(screen, VERTRES), 768);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(screen, TECHNOLOGY), DT_RASDISPLAY);
  RECT box;
  EXPECT_EQ(GetClipBox(screen, &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 1024);
  EXPECT_EQ(box.bottom, 768);
  ReleaseDC(nullptr, screen);

  ZRPlatform_SetScreenSettings(800, 600, 16, 120);
  screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  for (HDC dc : {screen, mem}) {
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 800);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 600);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 16);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 120);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  // Puts back the values the first half of this test expects; the checks since the change are
  // EXPECTs, which carry on after a failure, so this line is still reached.
  ZRPlatform_SetScreenSettings(1024, 768, 32, 96);
}

TEST(Gdi, StockObjectsAreSharedAndNeverDeleted) {
  HGDIOBJ white = GetStockObject(WHITE_BRUSH);
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(GetStockObject(WHITE_BRUSH), white);
  EXPECT_EQ(GetObjectType(white), (DWORD)OBJ_BRUSH);
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), (DWORD)OBJ_PEN);
  EXPECT_EQ(GetObjectType(GetStockObject(DEFAULT_GUI_FONT)), (DWORD)OBJ_FONT);
  // Deleting a stock object reports success but leaves it in place: the same handle still yields
  // the white brush below.
  EXPECT_TRUE(DeleteObject(white));
  LOGBRUSH lb{};
  ASSERT_EQ(GetObjectA(white, sizeof lb, &lb), (int)sizeof lb);
  EXPECT_EQ(lb.lbColor, 0xFFFFFFu);
  EXPECT_EQ(GetStockObject(9), nullptr);
}

namespace {
// Never reset, so the exact counts expected below run from zero at process start. The address of
// g_faces doubles as the face handed out, a non-null pointer that ReleaseFace can recognise.
int g_faces = 0, g_released = 0;
LOGFONTW g_seen;
void* CreateFace(const LOGFONTW* lf) {
  g_seen = *lf;
  ++g_faces;
  return &g_faces;
}
void ReleaseFace(void* face) {
  EXPECT_EQ(face, &g_faces);
  ++g_released;
}
}  // namespace

TEST(Gdi, FontsRecordTheirLogFontAndChooseAFaceWhenFirstAsked) {
  // Without hooks a font works with no face (the font layer's own hooks,
  // set when the platform loads, are taken away first).
  ZRGdi_SetFontHooks(nullptr);
  LOGFONTA la{};
  la.lfHeight = -13;
  la.lfWeight = FW_BOLD;
  strcpy(la.lfFaceName, "Tahoma");
  HFONT plain = CreateFontIndirectA(&la);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(ZRGdi_GetFontFace(plain), nullptr);
  DeleteObject(plain);

  ZRGDIFONTHOOKS hooks{CreateFace, ReleaseFace};
  ZRGdi_SetFontHooks(&hooks);
  HFONT a = CreateFontIndirectA(&la);
  EXPECT_EQ(g_faces, 0);  // nothing chosen yet
  EXPECT_EQ(ZRGdi_GetFontFace(a), &g_faces);
  EXPECT_EQ(g_faces, 1);
  EXPECT_EQ(std::u16string(g_seen.lfFaceName), u"Tahoma");
  EXPECT_EQ(ZRGdi_GetFontFace(a), &g_faces);
  EXPECT_EQ(g_faces, 1);  // chosen once
  LOGFONTW lw{};
  ASSERT_EQ(GetObjectW(a, sizeof lw, &lw), (int)sizeof lw);
  EXPECT_EQ(lw.lfHeight, -13);
  EXPECT_EQ(lw.lfWeight, FW_BOLD);
  EXPECT_EQ(std::u16string(lw.lfFaceName), u"Tahoma");

  HFONT w = CreateFontW(20, 0, 0, 0, FW_NORMAL, 1, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                        u"Caf\u00e9 Sans");
  EXPECT_EQ(g_faces, 1);
  LOGFONTA back{};
  ASSERT_EQ(GetObjectA(w, sizeof back, &back), (int)sizeof back);
  EXPECT_EQ(back.lfHeight, 20);
  EXPECT_EQ(back.lfItalic, 1);
  EXPECT_STREQ(back.lfFaceName, "Caf\xc3\xa9 Sans");  // the ANSI code page is UTF-8

  // A new DC with its stock font, and selecting a font, choose no face.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, w);
  EXPECT_EQ(g_faces, 1);
  EXPECT_EQ(ZRGdi_GetFontFace(w), &g_faces);
  EXPECT_EQ(g_faces, 2);
  EXPECT_EQ(std::u16string(g_seen.lfFaceName), u"Caf\u00e9 Sans");
  // A selected font is released only when deselected.
  EXPECT_TRUE(DeleteObject(w));
  EXPECT_EQ(g_released, 0);
  SelectObject(dc, old);
  EXPECT_EQ(g_released, 1);
  DeleteObject(a);
  EXPECT_EQ(g_released, 2);
  DeleteDC(dc);
  ZRGdi_SetFontHooks(nullptr);
}

TEST(Gdi, SaveAndRestoreBringBackObjectsModesAndClip) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(GetDC(nullptr), 20, 20);
  SelectObject(dc, bmp);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  int level = SaveDC(dc);
  EXPECT_EQ(level, 1);
  SelectObject(dc, red);
  SetStretchBltMode(dc, HALFTONE);
  IntersectClipRect(dc, 2, 3, 8, 9);
  RECT box;
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.bottom, 9);
  EXPECT_EQ(SaveDC(dc), 2);
  // Takes the top row off the clip (2, 3)-(8, 9), leaving (2, 4)-(8, 9), still one rectangle and
  // so SIMPLEREGION.
  ExcludeClipRect(dc, 2, 3, 8, 4);
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.top, 4);
  // A negative number counts back from the latest save: -1 undoes the second one alone, and the
  // top returns from 4 to 3.
  EXPECT_TRUE(RestoreDC(dc, -1));
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.top, 3);
  // A positive number names a saved level: 1 goes back to before the red brush, HALFTONE and the
  // clip.
  EXPECT_TRUE(RestoreDC(dc, 1));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
  HRGN rgn = CreateRectRgn(0, 0, 1, 1);
  // 0 means the DC has no clip region, as opposed to an empty one.
  EXPECT_EQ(GetClipRgn(dc, rgn), 0);
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 20);
  EXPECT_FALSE(RestoreDC(dc, -1));
  DeleteObject(rgn);
  DeleteObject(red);
  DeleteDC(dc);
  DeleteObject(bmp);
}

TEST(Gdi, GlyphCoverageIsPaintedInTheTextColourThroughTheClip) {
  HDC dc = CreateCompatibleDC(nullptr);
  // Eight pixels a row, top row first, so px[8 + 2] below is x 2 in row 1.
  BITMAPINFO bmi = Header(8, -4, 32);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(dc, dib);
  // A COLORREF keeps red in its low byte and a 32-bit DIB pixel keeps blue there: RGB(0, 0, 255)
  // is 0xFF0000 here and reads back as 0xFF.
  SetTextColor(dc, RGB(0, 0, 255));
  IntersectClipRect(dc, 0, 0, 8, 2);
  const BYTE mono[3] = {0xA0, 0xFF, 0xFF};  // rows: 1010..., 1111..., 1111...
  ZRGDIGLYPHBITMAP glyph{3, 3, 1, mono, 0};
  // Drawn from x 1, so the top row 101 paints x 1 and 3 and leaves x 2 alone, and x 0 stays black
  // for the blend further down.
  EXPECT_TRUE(ZRGdi_DrawGlyphBitmap(dc, 1, 0, &glyph));
  const uint32_t* px = static_cast<const uint32_t*>(bits);
  EXPECT_EQ(px[0] & 0xFFFFFF, 0u);
  EXPECT_EQ(px[1] & 0xFFFFFF, 0xFFu);
  EXPECT_EQ(px[2] & 0xFFFFFF, 0u);
  EXPECT_EQ(px[3] & 0xFFFFFF, 0xFFu);
  EXPECT_EQ(px[8 + 2] & 0xFFFFFF, 0xFFu);
  EXPECT_EQ(px[16 + 2] & 0xFFFFFF, 0u);  // row 2 lies outside the clip
  // Grey coverage blends over the pixels there.
  const BYTE grey[1] = {128};
  ZRGDIGLYPHBITMAP g2{1, 1, 1, grey, 1};
  SetTextColor(dc, RGB(255, 255, 255));
  EXPECT_TRUE(ZRGdi_DrawGlyphBitmap(dc, 0, 0, &g2));
  // White at 128 of 255 over black gives 128; one step either way is allowed for rounding.
  EXPECT_NEAR((int)(px[0] & 0xFF), 128, 1);
  DeleteDC(dc);
  DeleteObject(dib);
}

TEST(Gdi, DisplayAndMemoryDCsHaveNoEscapes) {
  HDC dc = CreateCompatibleDC(nullptr);
  int which = POSTSCRIPT_DATA;
  // The code asked about goes in as a 4-byte integer, and 0 says it is not supported.
  EXPECT_EQ(ExtEscape(dc, QUERYESCSUPPORT, 4, (LPCSTR)&which, 0, nullptr), 0);
  DeleteDC(dc);
}
