// The platform on a machine lacking a library it loads on first use (each
// refused in a child process, see zr_refused_libraries.h): without cairo the
// calls that fill an area or clip to one fail with ERROR_MOD_NOT_FOUND and
// draw nothing while strokes still draw, and GDI+ fills report
// GenericError; without fontconfig or FreeType the calls that need a font's
// face fail so, and without HarfBuzz or FriBidi text is neither measured
// nor drawn, nor on a machine without a single font; without ICU lines
// break after blanks only; without Xlib or Xcursor windows stay off the X display, and
// a loader that fails part-way leaves nothing loaded; without libcurl, or
// with one whose global set-up fails, every HTTP request fails with the
// network error before anything is sent. Each missing library is told once
// on standard error.
#include <gtest/gtest.h>
#include <windows.h>
#include <afxinet.h>
#include <dlfcn.h>
#include <unicode/uvernum.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gdiplus_functions.h"
#include "zr_dib_surface.h"
#include "zr_refused_libraries.h"
#include "zr_xvfb.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// A closed square path from (10, 10) to (40, 40) in the DC.
void SquarePath(HDC dc) {
  BeginPath(dc);
  MoveToEx(dc, 10, 10, nullptr);
  LineTo(dc, 40, 10);
  LineTo(dc, 40, 40);
  LineTo(dc, 10, 40);
  CloseFigure(dc);
  EndPath(dc);
}

// The last error a call left, from a clean start.
template <typename F>
DWORD ErrorOf(F call) {
  SetLastError(0);
  call();
  return GetLastError();
}

TEST(WithoutCairo, AreaFillsAndClipsFailStrokesDraw) {
  ZR_RUN_REFUSING("libcairo.so.2", {{"libcairo.so.2 could not be loaded", 1}});
  ZRTestDibSurface s(64, 64, kWhite);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HPEN blue = CreatePen(PS_SOLID, 3, RGB(0, 0, 255));
  SelectObject(s.dc, red);
  SelectObject(s.dc, blue);

  struct Call {
    const char* name;
    BOOL (*run)(HDC);
  } fills[] = {
      {"FillPath", [](HDC dc) { SquarePath(dc); return FillPath(dc); }},
      {"StrokeAndFillPath", [](HDC dc) { SquarePath(dc); return StrokeAndFillPath(dc); }},
      {"Rectangle", [](HDC dc) { return Rectangle(dc, 10, 10, 40, 40); }},
      {"Polygon",
       [](HDC dc) {
         const POINT pts[3] = {{5, 5}, {50, 8}, {20, 50}};
         return Polygon(dc, pts, 3);
       }},
  };
  for (const Call& c : fills) {
    BOOL result = TRUE;
    EXPECT_EQ(ErrorOf([&] { result = c.run(s.dc); }), DWORD(ERROR_MOD_NOT_FOUND)) << c.name;
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(s.CountNot(kWhite), 0) << c.name << " drew (not even its outline should)";
  }

  // Filling nothing needs no cairo.
  SelectObject(s.dc, GetStockObject(NULL_BRUSH));
  SquarePath(s.dc);
  EXPECT_TRUE(FillPath(s.dc));
  SelectObject(s.dc, red);

  // A stroke is scan-converted without cairo.
  SquarePath(s.dc);
  EXPECT_TRUE(StrokePath(s.dc));
  EXPECT_GT(s.CountNot(kWhite), 0);
  for (int i = 0; i < s.w * s.h; ++i) s.px[i] = kWhite;

  // The clip to a filled area fails and stays as it was: what is drawn
  // afterwards shows in full.
  SquarePath(s.dc);
  BOOL clipped = TRUE;
  EXPECT_EQ(ErrorOf([&] { clipped = SelectClipPath(s.dc, RGN_COPY); }),
            DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(clipped);
  RECT box;
  EXPECT_EQ(GetClipBox(s.dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.right - box.left, 64);
  const RECT all{0, 0, 64, 64};
  FillRect(s.dc, &all, red);
  EXPECT_EQ(s.CountNot(0xFF0000), 0);
  // A widened path is the pen's area, made without cairo.
  SquarePath(s.dc);
  ASSERT_TRUE(WidenPath(s.dc));
  EXPECT_TRUE(SelectClipPath(s.dc, RGN_COPY));
  EXPECT_EQ(GetClipBox(s.dc, &box), COMPLEXREGION);

  SelectObject(s.dc, GetStockObject(WHITE_BRUSH));
  SelectObject(s.dc, GetStockObject(BLACK_PEN));
  DeleteObject(red);
  DeleteObject(blue);
}

TEST(WithoutCairo, GdiplusPathsReportGenericError) {
  ZR_RUN_REFUSING("libcairo.so.2", {{"libcairo.so.2 could not be loaded", 1}});
  Gp gp;
  gp.Load();
  ULONG_PTR token = 0;
  GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
  ASSERT_EQ(gp.Startup(&token, &input, nullptr), Ok);

  ZRTestDibSurface s(64, 64, kWhite);
  GpGraphics* g = nullptr;
  ASSERT_EQ(gp.CreateFromHDC(s.dc, &g), Ok);
  const GpPointF pts[4] = {{10, 10}, {40, 10}, {40, 40}, {10, 40}};
  const BYTE types[4] = {0, 1, 1, 0x81};
  GpPath* path = nullptr;
  ASSERT_EQ(gp.CreatePath2(pts, types, 4, 0, &path), Ok);
  GpBrush* brush = nullptr;
  ASSERT_EQ(gp.CreateSolidFill(0xFFFF0000, &brush), Ok);
  GpPen* pen = nullptr;
  ASSERT_EQ(gp.CreatePen1(0xFF0000FF, 3, 2, &pen), Ok);
  EXPECT_EQ(gp.FillPath(g, brush, path), GenericError);
  EXPECT_EQ(gp.DrawPath(g, pen, path), GenericError);
  EXPECT_EQ(s.CountNot(kWhite), 0);
  gp.DeletePen(pen);
  gp.DeleteBrush(brush);
  gp.DeletePath(path);
  gp.DeleteGraphics(g);
}

// Either font library missing: the list of installed fonts cannot be made,
// and every call that needs a face fails with ERROR_MOD_NOT_FOUND. Fonts
// are still made (they are requests), and a DC draws nothing with one.
class WithoutFontLibrary : public ::testing::TestWithParam<const char*> {};

int CALLBACK CountFamily(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return 1;
}

// A white surface with a font selected and the opaque background mode.
struct TextSurface {
  ZRTestDibSurface s{200, 60, kWhite};
  HFONT font = CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, u"Arial");
  TextSurface() {
    SelectObject(s.dc, font);
    SetBkMode(s.dc, OPAQUE);
    SetBkColor(s.dc, RGB(0, 255, 0));
  }
  ~TextSurface() {
    SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
  }
};

// Text is neither measured nor drawn (not even DrawTextW's background):
// both calls fail with the error (ERROR_MOD_NOT_FOUND by default).
void ExpectNoText(ZRTestDibSurface& s, DWORD error = ERROR_MOD_NOT_FOUND) {
  BOOL ok = TRUE;
  SIZE extent{};
  EXPECT_EQ(ErrorOf([&] { ok = GetTextExtentPoint32W(s.dc, u"Text", 4, &extent); }), error);
  EXPECT_FALSE(ok);
  RECT r{0, 0, 200, 60};
  int height = -1;
  EXPECT_EQ(ErrorOf([&] { height = DrawTextW(s.dc, u"Text", 4, &r, DT_SINGLELINE); }), error);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(s.CountNot(kWhite), 0);
}

TEST_P(WithoutFontLibrary, CallsNeedingAFaceFail) {
  const std::string library = GetParam();
  ZR_RUN_REFUSING(library, {{library + " could not be loaded", 1}});
  TextSurface t;
  ASSERT_NE(t.font, nullptr);
  ZRTestDibSurface& s = t.s;

  TEXTMETRICA tm;
  BOOL ok = TRUE;
  EXPECT_EQ(ErrorOf([&] { ok = GetTextMetricsA(s.dc, &tm); }), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(ok);
  char face[64];
  int length = -1;
  EXPECT_EQ(ErrorOf([&] { length = GetTextFaceA(s.dc, sizeof face, face); }),
            DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(length, 0);
  DWORD size = 0;
  EXPECT_EQ(ErrorOf([&] { size = GetFontData(s.dc, 0, 0, nullptr, 0); }),
            DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(size, GDI_ERROR);
  LOGFONTA all{};
  all.lfCharSet = DEFAULT_CHARSET;
  int families = 0, enumerated = -1;
  EXPECT_EQ(ErrorOf([&] {
              enumerated = EnumFontFamiliesExA(s.dc, &all, CountFamily, LPARAM(&families), 0);
            }),
            DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(enumerated, 0);
  EXPECT_EQ(families, 0);
  ExpectNoText(s);
  const WCHAR glyphs[2] = {36, 37};
  EXPECT_EQ(ErrorOf([&] { ok = ExtTextOutW(s.dc, 10, 40, ETO_GLYPH_INDEX, nullptr, glyphs, 2,
                                           nullptr); }),
            DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(ok);
  EXPECT_EQ(s.CountNot(kWhite), 0);
}

INSTANTIATE_TEST_SUITE_P(Libraries, WithoutFontLibrary,
                         ::testing::Values("libfontconfig.so.1", "libfreetype.so.6"));

// Either text library missing (HarfBuzz shapes, FriBidi orders): text is
// neither measured nor drawn, failing with ERROR_MOD_NOT_FOUND, while the
// font's own calls and output by glyph index still work.
class WithoutTextLibrary : public ::testing::TestWithParam<const char*> {};

TEST_P(WithoutTextLibrary, TextIsNeitherMeasuredNorDrawn) {
  const std::string library = GetParam();
  ZR_RUN_REFUSING(library, {{library + " could not be loaded", 1}, {"could not be loaded", 1}});
  TextSurface t;
  ASSERT_NE(t.font, nullptr);
  TEXTMETRICA tm;
  EXPECT_TRUE(GetTextMetricsA(t.s.dc, &tm));
  ExpectNoText(t.s);
  const WCHAR glyphs[2] = {36, 37};
  EXPECT_TRUE(ExtTextOutW(t.s.dc, 10, 40, ETO_GLYPH_INDEX, nullptr, glyphs, 2, nullptr));
  EXPECT_GT(t.s.CountNot(kWhite), 0);
}

INSTANTIATE_TEST_SUITE_P(Libraries, WithoutTextLibrary,
                         ::testing::Values("libharfbuzz.so.0", "libfribidi.so.0"));

// The lines and the widest line DrawTextW gives the text wrapped at
// `width`.
SIZE Wrapped(HDC dc, const std::u16string& text, int width) {
  RECT r{0, 0, width, 0};
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  const int height = DrawTextW(dc, text.c_str(), int(text.size()), &r, DT_WORDBREAK | DT_CALCRECT);
  return SIZE{r.right, tm.tmHeight > 0 ? height / tm.tmHeight : -1};
}

// Without ICU (its line breaking) text is measured and drawn, and wrapped
// lines break after blanks only: Latin text as with ICU, ideographs not at
// all. Told once however often text is wrapped.
TEST(WithoutIcu, LinesBreakAfterBlanksOnly) {
  const std::string icu = std::string("libicuuc.so.") + U_ICU_VERSION_SHORT;
  ZR_RUN_REFUSING(icu, {{icu + " could not be loaded", 1},
                        {"lines of text break only at blanks", 1},
                        {"could not be loaded", 1}});
  TextSurface t;
  const int alpha = Wrapped(t.s.dc, u"alpha", 0).cx, ideograph = Wrapped(t.s.dc, u"日", 0).cx;
  ASSERT_GT(alpha, 0);
  for (int i = 0; i < 2; ++i) {
    const SIZE latin = Wrapped(t.s.dc, u"alpha beta-gamma delta", alpha + 1);
    EXPECT_EQ(latin.cy, 3);
    EXPECT_EQ(latin.cx, Wrapped(t.s.dc, u"beta-gamma", 0).cx);
    const SIZE chinese = Wrapped(t.s.dc, u"日本語日本語", 2 * ideograph);
    EXPECT_EQ(chinese.cy, 1);
    EXPECT_EQ(chinese.cx, 6 * ideograph);
  }
  RECT r{0, 0, 200, 60};
  EXPECT_GT(DrawTextW(t.s.dc, u"alpha beta", -1, &r, DT_WORDBREAK), 0);
  EXPECT_GT(t.s.CountNot(kWhite), 0);
}

// No font installed (fontconfig lists none): text is neither measured nor
// drawn, failing with ERROR_FILE_NOT_FOUND, told once.
TEST(WithoutFonts, TextIsNeitherMeasuredNorDrawn) {
  ZR_RUN_REFUSING("", {{"zr-platform: no font is installed; no text is measured or drawn\n", 1},
                       {"zr-platform", 1}});
  zr_test::TempDir dir;
  std::filesystem::create_directories(dir.Sub("fonts"));
  zr_test::Spit(dir.Sub("fonts.conf"),
                "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + dir.Sub("fonts") +
                    "</dir>\n  <cachedir>" + dir.Sub("cache") + "</cachedir>\n</fontconfig>\n");
  setenv("FONTCONFIG_FILE", dir.Sub("fonts.conf").c_str(), 1);
  TextSurface t;
  ASSERT_NE(t.font, nullptr);
  for (int i = 0; i < 2; ++i) ExpectNoText(t.s, ERROR_FILE_NOT_FOUND);
}

// Xlib and Xcursor are loaded together when the X display is opened; a
// window program on a machine without either runs headless although a
// display is there, and the loader leaves neither library loaded.
struct XCase {
  const char* refuse;      // the ZR_REFUSE_DLOPEN list
  const char* told;        // the notice, once
  const char* substitute;  // a library opened in place of libXcursor, or null
};

class WithoutXLibrary : public ::testing::TestWithParam<XCase> {};

bool Loaded(const char* soname) {
  void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST_P(WithoutXLibrary, WindowsStayOffTheDisplay) {
  const XCase c = GetParam();
  ZR_RUN_REFUSING(c.refuse, {{c.told, 1},
                             {"could not be loaded", 1},
                             {"zr-platform (no user present): message box", 1}});
  // A display that opened after all would wait for a click.
  alarm(60);
  zr_test::Xvfb x;
  const std::string display = x.Start(320, 240);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start (Debian package xvfb)";
  setenv("DISPLAY", display.c_str(), 1);
  setenv("ZR_HEADLESS", "0", 1);
  EXPECT_EQ(MessageBoxW(nullptr, u"Saved.", u"Report", MB_OK), IDOK);
  EXPECT_FALSE(Loaded("libX11.so.6"));
  EXPECT_FALSE(Loaded("libXcursor.so.1"));
  if (c.substitute) {
    EXPECT_FALSE(Loaded(c.substitute));
  }
  alarm(0);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, WithoutXLibrary,
    ::testing::Values(XCase{"libX11.so.6", "libX11.so.6 could not be loaded", nullptr},
                      XCase{"libXcursor.so.1", "libXcursor.so.1 could not be loaded", nullptr},
                      // A libXcursor lacking its functions: libX11, opened
                      // first, is closed again with it.
                      XCase{"libXcursor.so.1=libXrender.so.1",
                            "libXcursor.so.1 could not be loaded (it lacks Xcursor", "libXrender.so.1"}));

// An HTTP request as Tarvek's first one, to a local port; the error of the
// internet exception it ends with (0 when it went through) and that
// error's text.
struct RequestOutcome {
  DWORD error = 0;
  std::u16string text;
};

RequestOutcome PostFirstRequest() {
  RequestOutcome outcome;
  CInternetSession session(nullptr, 1, INTERNET_OPEN_TYPE_PRECONFIG);
  CHttpConnection* connection = nullptr;
  CHttpFile* file = nullptr;
  try {
    connection = session.GetHttpConnection(u"127.0.0.1", INTERNET_PORT(9));
    file = connection->OpenRequest(CHttpConnection::HTTP_VERB_POST,
                                   u"/app_crash/app_up.php?do=first");
    const char16_t headers[] = u"Content-Type: application/x-www-form-urlencoded";
    file->SendRequest(headers, DWORD(sizeof headers / 2 - 1), nullptr, 0);
  } catch (CInternetException* e) {
    outcome.error = e->m_dwError;
    WCHAR text[256];
    if (e->GetErrorMessage(text, 256)) outcome.text = text;
    e->Delete();
  }
  delete file;
  delete connection;
  session.Close();
  return outcome;
}

// Two sessions, each with its request: both fail at once with the broken
// connection's error (a libcurl that loaded would have tried the port and
// been refused: ERROR_INTERNET_CANNOT_CONNECT), and the library is told
// once, not once a session.
void ExpectRequestsFailWithTheNetworkError() {
  for (int i = 0; i < 2; ++i) {
    const RequestOutcome outcome = PostFirstRequest();
    EXPECT_EQ(outcome.error, DWORD(ERROR_INTERNET_CONNECTION_ABORTED)) << "request " << i;
    EXPECT_EQ(outcome.text, u"The connection with the server ended abnormally") << "request " << i;
  }
}

TEST(WithoutCurl, RequestsFailWithTheNetworkError) {
  ZR_RUN_REFUSING("libcurl.so.4", {{"zr-platform: libcurl.so.4 could not be loaded (", 1},
                                   {"could not be loaded", 1}});
  ExpectRequestsFailWithTheNetworkError();
}

// A libcurl that opens and has every function, but whose global set-up
// fails: told as a load failure, once, and the requests fail the same way.
TEST(WithoutCurl, AFailedGlobalInitIsToldAsALoadFailure) {
  ZR_RUN_REFUSING(std::string("libcurl.so.4=") + ZR_TEST_FAILING_CURL,
                  {{"zr-platform: libcurl.so.4 could not be loaded (curl_global_init failed: "
                    "Failed initialization); internet requests fail\n",
                    1},
                   {"could not be loaded", 1}});
  ExpectRequestsFailWithTheNetworkError();
  // The failed library was closed again.
  EXPECT_FALSE(Loaded(ZR_TEST_FAILING_CURL));
}

}  // namespace
