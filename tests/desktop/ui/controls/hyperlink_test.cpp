// The hyperlink static on a host window: URL and text, auto-size against the
// extents the test measures, colours by state, opening through a recording
// opener (a script of the test), the error boxes and their texts, the
// registered browser's fallback, the link cursor and "mailto:".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "controls_test_util.h"
#include "desktop/ui/controls/hyperlink.h"
#include "desktop/ui/lang_module.h"
#include "zr_pinned_fonts.h"
#include "zr_temp_dir.h"

namespace {

using controls_test::HostWindow;

// Text longer than 511 characters comes back cut, since the buffer also holds the terminator.
std::u16string Text(HWND h) {
  WCHAR buffer[512];
  GetWindowTextW(h, buffer, 512);
  return buffer;
}

// Texts of the error boxes in the order they came. The handler is a plain function registered with
// a null context, so it stores them here, and SetUp empties the list for each test.
std::vector<std::u16string> g_boxes;
// Stands in for the modal box: it keeps the text, checks the icon and returns IDOK at once, so a
// failed open doesn't block the test.
int RecordBox(const ZRMessageBoxInfo* info, void*) {
  g_boxes.push_back(info->text);
  EXPECT_EQ(info->style & MB_ICONMASK, (UINT)MB_ICONEXCLAMATION);
  return IDOK;
}

class HyperLinkTest : public ::testing::Test {
 protected:
  // The auto-size test compares pixel extents, so the fonts are fixed before any window is made.
  static void SetUpTestSuite() { ASSERT_EQ(zr_test::PinFonts(), 19); }
  void SetUp() override {
    // The registry lives in the test's own folder, so the class keys one test writes don't reach
    // the next.
    ZRPlatform_SetRegistryPath(dir.Sub("registry.reg").c_str());
    ASSERT_TRUE(host.Make(400, 300));
    g_boxes.clear();
    ZRPlatform_SetMessageBoxHandler(RecordBox, nullptr);
    // Must be set before Opener is called, because the script gets this path written into its
    // text.
    record = dir.Sub("opened.txt");
    setenv("ZR_URL_OPENER", Opener(0).c_str(), 1);
  }
  // Undoes what individual tests leave behind: the Windows folder override of the cursor test and
  // the language pack of the error text test.
  void TearDown() override {
    host.DestroyWindow();
    ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
    unsetenv("ZR_WINDOWS_DIR");
    Lang_FreePack();
  }
  // A script that appends its arguments (one a line) to the record and
  // exits with `status`.
  std::string Opener(int status) {
    // The status is part of the name, so a succeeding and a failing opener can exist side by side.
    const std::string path = dir.Sub("opener" + std::to_string(status));
    // The quoted "$@" keeps an argument with spaces on one line, so the record also shows how the
    // URL was split. The line is written before the exit, so a failing opener records its
    // arguments too.
    zr_test::Spit(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record +
                            "'; done\nexit " + std::to_string(status) + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Recorded() { return zr_test::Slurp(record); }
  // Every link starts at (20, 20) in the host's client area, 300 wide and 60 high. The placement
  // test computes its expected edges from these numbers, for example the right edge 20 + 300 =
  // 320.
  HWND Static(const char16_t* text, DWORD style, int id = 500) {
    return host.Child(u"Static", text, style, 20, 20, 300, 60, id);
  }
  // Sends the parent the notification a static with SS_NOTIFY gives when clicked. The host's
  // object reflects it to the link, so no mouse input or message pump is needed.
  void Click(HWND link) {
    SendMessageW(host.m_hWnd, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(link), STN_CLICKED), (LPARAM)link);
  }

  zr_test::TempDir dir;
  HostWindow host;
  std::string record;
};

TEST_F(HyperLinkTest, UrlFromTextAndTextFromUrl) {
  CZRHyperLink a;
  HWND ha = Static(u"https://example.org/a", 0, 501);
  ASSERT_TRUE(a.SubclassWindow(ha));
  EXPECT_EQ(std::u16string(a.GetURL().GetString()), u"https://example.org/a");
  // The static was made with style 0, so the link itself added SS_NOTIFY; without it a static
  // sends no click notifications.
  EXPECT_TRUE(GetWindowLongW(ha, GWL_STYLE) & SS_NOTIFY);
  CString tip;
  a.ToolTip().GetText(tip, &a, 1);
  EXPECT_EQ(std::u16string(tip.GetString()), u"https://example.org/a");

  CZRHyperLink b;
  // The URL is set while there is no window yet; the empty static then takes it as its text when
  // it is subclassed.
  b.SetURL(CZR_WideString(u"https://example.org/b"), 0);
  HWND hb = Static(u"", 0, 502);
  ASSERT_TRUE(b.SubclassWindow(hb));
  EXPECT_EQ(Text(hb), u"https://example.org/b");
  // A new URL updates the tooltip.
  b.SetURL(CZR_WideString(u"https://example.org/c"), 0);
  b.ToolTip().GetText(tip, &b, 1);
  EXPECT_EQ(std::u16string(tip.GetString()), u"https://example.org/c");
}

TEST_F(HyperLinkTest, AutoSizeAndPlacements) {
  // The extents measured by the test with the link's font.
  auto extent = [](HWND h, const char16_t* s) {
    HDC dc = GetDC(h);
    // A fresh DC holds the system font, so the link's own font is selected or the extents would
    // not match its text.
    HGDIOBJ old = SelectObject(dc, (HGDIOBJ)SendMessageW(h, WM_GETFONT, 0, 0));
    SIZE size;
    GetTextExtentPoint32W(dc, s, (int)std::char_traits<char16_t>::length(s), &size);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return size;
  };
  // GetWindowRect gives screen coordinates; they are moved to the host's client area, where the
  // links were placed.
  auto rectOf = [&](HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    POINT o{0, 0};
    ClientToScreen(host.m_hWnd, &o);
    OffsetRect(&r, -o.x, -o.y);
    return r;
  };
  {
    CZRHyperLink link;
    HWND h = Static(u"ab\nmuch longer second line", 0, 510);
    ASSERT_TRUE(link.SubclassWindow(h));
    // GetTextExtentPoint32 doesn't break lines, so each line is measured alone. The link must be
    // as wide as the longer line and as high as both.
    const SIZE first = extent(h, u"ab"), second = extent(h, u"much longer second line");
    const RECT r = rectOf(h);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right - r.left, second.cx);
    EXPECT_EQ(r.bottom - r.top, 2 * first.cy);
  }
  const struct {
    DWORD style;
    const char* name;
  } styles[] = {{SS_CENTER, "centre"}, {SS_RIGHT, "right"}, {SS_CENTERIMAGE, "centre image"}, {0, "left"}};
  for (const auto& c : styles) {
    SCOPED_TRACE(c.name);
    CZRHyperLink link;
    HWND h = Static(u"Link", c.style, 520);
    ASSERT_TRUE(link.SubclassWindow(h));
    const SIZE e = extent(h, u"Link");
    const RECT r = rectOf(h);
    EXPECT_EQ(r.right - r.left, e.cx);
    // With SS_CENTERIMAGE the same rounded-down margin is taken off above and below, so an odd
    // difference leaves one pixel more. For a text height of 15 the margin is (60 - 15) / 2 = 22
    // and the height 60 - 44 = 16; the top is then 20 + 22 = 42.
    EXPECT_EQ(r.bottom - r.top, c.style == SS_CENTERIMAGE ? 60 - 2 * ((60 - e.cy) / 2) : e.cy);
    // The link shrinks towards the side its text is aligned to. For a text 31 wide, centred gives
    // 20 + 269 / 2 = 154, right gives 320 - 31 = 289 and left stays at 20.
    const int left = c.style == SS_CENTER ? 20 + (300 - e.cx) / 2 : c.style == SS_RIGHT ? 320 - e.cx : 20;
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, c.style == SS_CENTERIMAGE ? 20 + (60 - e.cy) / 2 : 20);
    link.DestroyWindow();
  }
  // Without auto-size the rectangle stays.
  CZRHyperLink fixed;
  // Has to come before SubclassWindow, as attaching is what resizes the links above.
  fixed.SetAutoSize(0);
  HWND h = Static(u"Link", 0, 530);
  ASSERT_TRUE(fixed.SubclassWindow(h));
  const RECT r = rectOf(h);
  EXPECT_EQ(r.right - r.left, 300);
}

TEST_F(HyperLinkTest, ColoursByState) {
  CZRHyperLink link;
  HWND h = Static(u"https://example.org", 0);
  ASSERT_TRUE(link.SubclassWindow(h));
  ZRTestDibSurface s(8, 8);
  auto colour = [&]() {
    // A colour no state uses, so a link that sets nothing can't pass with what an earlier call
    // left in the DC.
    SetTextColor(s.dc, 0x123456);
    // The static's colour request goes to the host, which reflects it to the link. The null brush
    // and the transparent mode let the parent's background show behind the text.
    HBRUSH brush = (HBRUSH)SendMessageW(host.m_hWnd, WM_CTLCOLORSTATIC, (WPARAM)s.dc, (LPARAM)h);
    EXPECT_EQ(brush, GetStockObject(NULL_BRUSH));
    EXPECT_EQ(GetBkMode(s.dc), TRANSPARENT);
    return GetTextColor(s.dc);
  };
  // COLORREF is 0x00BBGGRR, so this is blue 238; the visited colour 0x008B1A55 is red 85, green
  // 26, blue 139.
  EXPECT_EQ(colour(), 0x00EE0000u);
  link.SetVisited(1);
  EXPECT_EQ(colour(), 0x008B1A55u);
  // Over the link: the highlight colour, whatever the visited flag.
  POINT p{30, 30};
  ClientToScreen(host.m_hWnd, &p);
  ZRPlatform_MouseInput(WM_MOUSEMOVE, p.x, p.y);
  controls_test::Pump();
  // The link takes the capture on hover so that it still gets the move that leaves it, and gives
  // it up there.
  EXPECT_EQ(GetCapture(), h);
  EXPECT_EQ(colour(), GetSysColor(COLOR_HIGHLIGHT));
  ZRPlatform_MouseInput(WM_MOUSEMOVE, p.x + 1000, p.y);
  controls_test::Pump();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(colour(), 0x008B1A55u);
  link.SetColours(1, 2, 3);
  link.SetVisited(0);
  EXPECT_EQ(colour(), 1u);
  // Leaving out the third colour brings back the system highlight in place of the 3 set before.
  link.SetColours(1, 2);
  EXPECT_EQ(link.GetHoverColour(), GetSysColor(COLOR_HIGHLIGHT));
}

TEST_F(HyperLinkTest, ClickOpensAndFailuresAreReported) {
  CZRHyperLink link;
  HWND h = Static(u"https://example.org/x y", 0);
  ASSERT_TRUE(link.SubclassWindow(h));
  Click(h);
  // The record is read without waiting, so this passes only if the opener has finished when the
  // click returns. The space in the URL must not split it into two lines.
  EXPECT_EQ(Recorded(), "https://example.org/x y\n");
  EXPECT_EQ(link.GetVisited(), 1);
  EXPECT_TRUE(g_boxes.empty());
  // An opener exiting 3: no association (31), one box, visited cleared.
  setenv("ZR_URL_OPENER", Opener(3).c_str(), 1);
  Click(h);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0],
            u"Unable to open hyperlink:\n\nThere is no application associated with the given "
            u"filename extension.");
  EXPECT_EQ(link.GetVisited(), 0);
  // The mail flag opens "mailto:" and the address.
  zr_test::Spit(record, "");
  setenv("ZR_URL_OPENER", Opener(0).c_str(), 1);
  link.SetURL(CZR_WideString(u"someone@example.org"), 1);
  Click(h);
  // The record was emptied first because the scripts append, and the failing opener had added a
  // line as well.
  EXPECT_EQ(Recorded(), "mailto:someone@example.org\n");
}

TEST_F(HyperLinkTest, ErrorTexts) {
  // Never attached to a window; reporting works without one.
  CZRHyperLink link;
  const struct {
    int code;
    const char16_t* text;
  } table[] = {
      {0, u"The operating system is out of memory or resources."},
      {2, u"The specified file was not found."},
      {3, u"The specified path was not found."},
      {5, u"The operating system denied access to the specified file."},
      {8, u"There was not enough memory to complete the operation."},
      {11, u"The .EXE file is invalid(non-Win32 .EXE or error in .EXE image)."},
      {26, u"A sharing violation occurred. "},
      {27, u"The filename association is incomplete or invalid."},
      {28, u"The DDE transaction could not be completed because the request timed out."},
      {29, u"The DDE transaction failed."},
      {30, u"The DDE transaction could not be completed,\nbecause other DDE transactions were being processed."},
      {31, u"There is no application associated with the given filename extension."},
      {32, u"The specified dynamic-link library was not found."},
      {4, u"Unknown Error (4) occurred."},
      {33, u"Unknown Error (33) occurred."},
      {-7, u"Unknown Error (-7) occurred."},
  };
  // Codes 4, 33 and -7 have no text of their own: one lies in a gap between known codes, one above
  // them and one below zero.
  for (const auto& row : table) {
    g_boxes.clear();
    link.ReportError(row.code);
    ASSERT_EQ(g_boxes.size(), 1u) << row.code;
    EXPECT_EQ(g_boxes[0], std::u16string(u"Unable to open hyperlink:\n\n") + row.text) << row.code;
  }
  // A pack's 1244: only the first "%d" takes the code.
  ZRPlatform_SetModuleFileName(dir.Sub("prog").c_str());
  // The pack is looked for beside the program, whose path was just set to "prog" in this folder.
  std::filesystem::create_directories(dir.Sub("lang/de-DE"));
  zr_test::Spit(dir.Sub("lang/de-DE/mts_lang_de-DE.xml"),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Pack><Ostrand><Strings>"
                "<Item id=\"1244\" text=\"%s %n (%d) %d\"/><Item id=\"1245\" text=\"Fehler: \"/>"
                "</Strings></Ostrand></Pack>");
  Lang_Load(49116);
  ASSERT_NE(Lang_PackRoot, nullptr);
  g_boxes.clear();
  link.ReportError(4);
  ASSERT_EQ(g_boxes.size(), 1u);
  // Item 1245 replaces the heading and 1244 the unknown error text. The "%s", "%n" and second "%d"
  // stay as they are, so a pack's text is never used as a printf format.
  EXPECT_EQ(g_boxes[0], u"Fehler: %s %n (4) %d");
  ZRPlatform_SetModuleFileName(nullptr);
}

TEST_F(HyperLinkTest, RegisteredBrowserFallback) {
  const std::string stub = Opener(0);
  // The placeholder is tried with and without quotes; the URL must reach the program as the same
  // single argument.
  for (const std::string& command : {"\"" + stub + "\" \"%1\"", stub + " %1"}) {
    SCOPED_TRACE(command);
    zr_test::Spit(record, "");
    const std::u16string wide(command.begin(), command.end());
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u".htm", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The size is in bytes with the terminator: 10 characters and a null are 11 * 2 = 22. The
    // default value of ".htm" names the class whose open command is written next.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, (const BYTE*)u"ZrTestPage", 22), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"ZrTestPage\\shell\\open\\command", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, (const BYTE*)wide.c_str(), DWORD(2 * wide.size() + 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const int before = ZRPlatform_LiveProcessObjects();
    // The final 1 forces the registered browser. As with ShellExecute, a result above 32 means
    // success.
    EXPECT_EQ(CZRHyperLink::GoToURL(nullptr, CZR_WideString(u"https://example.org/p"), SW_SHOW, 1), 33);
    // An unchanged count shows that the started process's handles were closed.
    EXPECT_EQ(ZRPlatform_LiveProcessObjects(), before);
    // The browser runs on its own after GoToURL returns, so its record is polled for up to 200 *
    // 10 ms, about two seconds.
    for (int i = 0; i < 200 && Recorded().empty(); ++i) usleep(10000);
    EXPECT_EQ(Recorded(), "https://example.org/p\n");
  }
  // Without the class: the ShellExecute result (0 when forced).
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u".htm", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, nullptr, 0, REG_SZ, (const BYTE*)u"ZrMissing", 20);
  RegCloseKey(key);
  EXPECT_EQ(CZRHyperLink::GoToURL(nullptr, CZR_WideString(u"https://example.org/q"), SW_SHOW, 1), 0);
  setenv("ZR_URL_OPENER", Opener(3).c_str(), 1);
  EXPECT_EQ(CZRHyperLink::GoToURL(nullptr, CZR_WideString(u"https://example.org/q"), SW_SHOW, 0), 31);
  // A value stored without a terminator still ends in the buffer.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"ZrNoEnd", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
  // Six bytes are just the three characters, without a terminator.
  RegSetValueExW(key, nullptr, 0, REG_SZ, (const BYTE*)u"abc", 6);
  RegCloseKey(key);
  char16_t out[MAX_PATH];
  // Filled with a visible character, so a missing terminator would show as extra x's after "abc".
  for (auto& c : out) c = u'x';
  EXPECT_EQ(CZRHyperLink::GetRegKeyDefault(HKEY_CLASSES_ROOT, u"ZrNoEnd", out), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(out), u"abc");
  EXPECT_NE(CZRHyperLink::GetRegKeyDefault(HKEY_CLASSES_ROOT, u"ZrNowhere", out), ERROR_SUCCESS);
}

TEST_F(HyperLinkTest, LinkCursorFromTheWindowsFolder) {
  {
    CZRHyperLink link;
    HWND h = Static(u"https://example.org", 0);
    ASSERT_TRUE(link.SubclassWindow(h));
    ASSERT_NE(link.GetLinkCursor(), nullptr);
    ZRCursorImage image;
    ASSERT_TRUE(ZRPlatform_GetCursorImage(link.GetLinkCursor(), &image));
    EXPECT_EQ(image.width, 32);
    EXPECT_EQ(image.hotspot_x, 9);
    EXPECT_EQ(image.hotspot_y, 1);
    // Cleared so that the check below can only pass if the mouse move set the cursor.
    SetCursor(nullptr);
    POINT p{25, 25};
    ClientToScreen(host.m_hWnd, &p);
    ZRPlatform_MouseInput(WM_MOUSEMOVE, p.x, p.y);
    // Checked before Pump: the cursor changes with the input itself, not when the posted move is
    // handled.
    EXPECT_EQ(GetCursor(), link.GetLinkCursor());
    controls_test::Pump();
    // The pumped move made the link take the capture, which must not carry over to the second
    // link.
    ReleaseCapture();
    link.DestroyWindow();
  }
  // A Windows folder with nothing in it, set before the second link is made: the link then has no
  // cursor of its own and the arrow is shown.
  setenv("ZR_WINDOWS_DIR", dir.Sub("empty").c_str(), 1);
  std::filesystem::create_directories(dir.Sub("empty"));
  CZRHyperLink link;
  HWND h = Static(u"https://example.org", 0, 540);
  ASSERT_TRUE(link.SubclassWindow(h));
  EXPECT_EQ(link.GetLinkCursor(), nullptr);
  POINT p{25, 25};
  ClientToScreen(host.m_hWnd, &p);
  ZRPlatform_MouseInput(WM_MOUSEMOVE, p.x, p.y);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
  controls_test::Pump();
  ReleaseCapture();
}

}  // namespace
