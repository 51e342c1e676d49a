// The progress dialog in process: the worker fails at once (no valid
// service address), then the test drives the states and the ticks. Thai
// and Arabic packs show every mark of the dialog's, the About box's and
// the failure box's texts (fonts pinned); a German pack's texts, longer
// than their statics, show whole lines in the free space below them, on an
// X display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "apps/tarvek/option_parser.h"
#include "apps/tarvek/program/tarvek_app.h"
#include "apps/tarvek/program/tarvek_dlg.h"
#include "apps/tarvek/report_protocol.h"
#include "apps/tarvek/report_session.h"
#include "apps/tarvek/tarvek_ids.h"
#include "apps/tarvek/tarvek_lang.h"
#include "zr_dib_surface.h"
#include "zr_lang_pack.h"
#include "zr_mirrored.h"
#include "zr_pinned_fonts.h"
#include "zr_temp_dir.h"
#include "zr_xvfb.h"

namespace {

std::vector<std::u16string> g_boxes;
int Answer(const ZRMessageBoxInfo* info, void*) {
  g_boxes.push_back(info->text);
  return info->default_id;
}

std::u16string Dots(const std::u16string& text, const std::u16string& end) {
  std::u16string line = text;
  while (line.size() < 40) line += u'.';
  return line + end;
}

std::string Std(const CZR_WideString& s) { return s.ToUTF8().c_str(); }

std::u16string ControlText(HWND dialog, int id) {
  const HWND control = GetDlgItem(dialog, id);
  std::u16string text((size_t)std::max(0, GetWindowTextLengthW(control)) + 1, u'\0');
  text.resize((size_t)std::max(0, GetWindowTextW(control, &text[0], (int)text.size())));
  return text;
}

// An icon drawn at the top left of a grey 96 x 96 surface: its pixels. Two
// icons of different sizes give different pictures.
constexpr uint32_t kGrey = 0x808080;
std::vector<uint32_t> Drawn(HICON icon) {
  ZRTestDibSurface s(96, 96, kGrey);
  EXPECT_TRUE(DrawIcon(s.dc, 0, 0, icon));
  std::vector<uint32_t> pixels;
  for (int i = 0; i < 96 * 96; ++i) pixels.push_back(s.px[i] & 0xFFFFFF);
  return pixels;
}

// The icon group's image of SIZE pixels, drawn as above.
std::vector<uint32_t> Resource(int id, int size) {
  HICON icon = (HICON)LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id), IMAGE_ICON, size,
                                 size, 0);
  EXPECT_NE(icon, nullptr) << id << " at " << size;
  std::vector<uint32_t> pixels = Drawn(icon);
  DestroyIcon(icon);
  return pixels;
}

// Whether a control shows its whole text: its text drawn unclipped in its
// font with `format`, at its place on a larger surface of the face colour,
// has no ink above or below the control and is, inside it, what the control
// shows. (A letter's tail past the advance of a line's first or last glyph
// may reach a pixel beyond the control's side: it is cut there as the
// desktop cuts it, and not looked at.)
::testing::AssertionResult ShowsItsWholeText(HWND control, UINT format) {
  RECT client{};
  GetClientRect(control, &client);
  const int n = GetWindowTextLengthW(control);
  std::u16string text((size_t)n + 1, u'\0');
  text.resize((size_t)std::max(0, GetWindowTextW(control, &text[0], n + 1)));
  const zr_test::Picture shown = zr_test::Shot(control);
  const COLORREF c = GetSysColor(COLOR_BTNFACE);
  const uint32_t face = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
  constexpr int kMargin = 24;
  ZRTestDibSurface all(client.right + 2 * kMargin, client.bottom + 2 * kMargin, face);
  SelectObject(all.dc, (HGDIOBJ)SendMessageW(control, WM_GETFONT, 0, 0));
  SetBkMode(all.dc, TRANSPARENT);
  SetTextColor(all.dc, GetSysColor(COLOR_WINDOWTEXT));
  RECT at{kMargin, kMargin, kMargin + client.right, kMargin + client.bottom};
  DrawTextW(all.dc, text.c_str(), (int)text.size(), &at, format | DT_NOCLIP);
  long outside = 0, differ = 0, ink = 0;
  for (int y = 0; y < all.h; ++y)
    for (int x = 0; x < all.w; ++x) {
      const uint32_t want = all.px[y * all.w + x] & 0xFFFFFF;
      const int cx = x - kMargin, cy = y - kMargin;
      if (cy < 0 || cy >= client.bottom) {
        outside += want != face;
        continue;
      }
      if (cx < 0 || cx >= client.right) continue;
      ink += want != face;
      differ += shown.At(cx, cy) != want;
    }
  if (ink == 0) return ::testing::AssertionFailure() << "no text";
  if (outside || differ)
    return ::testing::AssertionFailure() << outside << " pixels of ink above or below the "
                                         << client.right << " x " << client.bottom
                                         << " control, " << differ << " unlike its text";
  return ::testing::AssertionSuccess();
}

// What a message box showed of its text and labels, looked at by the
// handler on the thread that shows it.
struct BoxSeen {
  std::u16string text;
  ::testing::AssertionResult whole = ::testing::AssertionFailure() << "no box";
  std::vector<std::string> labelsCut;
};
BoxSeen g_seen;
int LookAtTheBox(const ZRMessageBoxInfo* info, void*) {
  g_seen.text = info->text;
  const bool rtl = (info->style & MB_RTLREADING) != 0;
  const UINT format = DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS |
                      (rtl ? DT_RIGHT | DT_RTLREADING : 0);
  g_seen.whole = ShowsItsWholeText(GetDlgItem(info->box, 0xFFFF), format);
  // A label stands centred in its button, its line within it.
  for (int i = 0; i < info->button_count; ++i) {
    const HWND button = GetDlgItem(info->box, info->button_ids[i]);
    RECT client{};
    GetClientRect(button, &client);
    HDC dc = GetDC(button);
    SelectObject(dc, (HGDIOBJ)SendMessageW(button, WM_GETFONT, 0, 0));
    RECT needs{0, 0, 0, 0};
    const int height = DrawTextW(dc, info->labels[i], -1, &needs, DT_SINGLELINE | DT_CALCRECT);
    ReleaseDC(button, dc);
    if (height > client.bottom || needs.right > client.right)
      g_seen.labelsCut.push_back(std::to_string(info->button_ids[i]));
  }
  return info->default_id;
}

// Writes Tarvek's pack of `locale` with its Strings items and Dialogs
// items (XML).
void WriteTarvekPack(const zr_test::TempDir& dir, const std::string& locale,
                     const std::string& strings, const std::string& dialogs) {
  zr_test::WritePack(dir, locale, "lang_" + locale + ".xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Pack><Tarvek_DLL><Strings>" +
                         strings + "</Strings><Dialogs>" + dialogs +
                         "</Dialogs></Tarvek_DLL></Pack>");
}

class TarvekDialog : public ::testing::Test {
 protected:
  // The common font set and the interface faces of Thai and Arabic.
  static void SetUpTestSuite() {
    ASSERT_EQ(zr_test::PinFonts({{"fonts-noto-ui-core", "/NotoSansThaiUI-Regular.ttf"},
                                 {"fonts-noto-ui-core", "/NotoSansArabicUI-Regular.ttf"}}),
              21)
        << "the pinned fonts and fonts-noto-ui-core must be installed";
  }
  void SetUp() override {
    ZRPlatform_SetRegistryPath(dir_.Sub("registry.reg").c_str());
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kServiceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    const char16_t bad[] = u"not an address";
    RegSetValueExW(key, kServiceValue, 0, REG_SZ, (const BYTE*)bad, sizeof bad);
    RegCloseKey(key);
    Lang_UseSettings(&kTarvekLangSettings);
    g_boxes.clear();
    ZRPlatform_SetMessageBoxHandler(Answer, nullptr);
  }
  void TearDown() override {
    ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
    Lang_UseSettings(nullptr);
    ZRPlatform_SetRegistryPath(nullptr);
  }

  // A dialog whose worker has ended (after its failed first request, whose
  // 12019 box the handler answered), with its first lines and bar restored.
  void Open(CTarvekDlg& dlg) {
    ASSERT_TRUE(dlg.Create(12002, nullptr));
    ASSERT_NE(dlg.m_hWorker, nullptr);
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (WaitForSingleObject(dlg.m_hWorker, 10) == WAIT_OBJECT_0) break;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  void Reset(CTarvekDlg& dlg) {
    dlg.m_strStatus1 = u"Contacting server";
    dlg.m_strStatus2 = u"Generating error report";
    dlg.m_strStatus3 = u"Posting data";
    dlg.UpdateData(FALSE);
    dlg.m_ctlProgress.SendMessage(PBM_SETPOS, 20, 0);
    EnableWindow(GetDlgItem(dlg.m_hWnd, IDCANCEL), FALSE);
  }
  void Tick(CTarvekDlg& dlg, int state, int ticks = 1) {
    dlg.OnWorkerState(state, 0);
    for (int i = 0; i < ticks; ++i) dlg.Animate();
  }
  zr_test::TempDir dir_;
};

TEST_F(TarvekDialog, AFailedFirstRequest) {
  CTarvekDlg dlg;
  Open(dlg);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], u"The network is not available.");
  EXPECT_EQ(dlg.WorkerState(), kStateFailed);
  DWORD code = 1;
  GetExitCodeThread(dlg.m_hWorker, &code);
  EXPECT_EQ(code, 0u);
  dlg.Animate();
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12104), Dots(u"Contacting server", u"Failed"));
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12106), Dots(u"Generating error report", u"Failed"));
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12105), Dots(u"Posting data", u"Failed"));
  EXPECT_EQ(dlg.m_ctlProgress.SendMessage(PBM_GETPOS, 0, 0), 150);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg.m_hWnd, IDCANCEL)));
  // Later ticks change nothing; no other box was shown.
  dlg.Animate();
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12104), Dots(u"Contacting server", u"Failed"));
  EXPECT_EQ(g_boxes.size(), 1u);
  dlg.DestroyWindow();
}

// A worker whose last state never reached the dialog (its post failed,
// memory having run out) has ended all the same: the next tick ends the
// lines by its exit code (0: "Failed") and enables the button, so that the
// dialog does not wait for ever.
TEST_F(TarvekDialog, AWorkerWhoseLastStateWasLost) {
  CTarvekDlg dlg;
  ASSERT_TRUE(dlg.Create(12002, nullptr));
  ASSERT_EQ(WaitForSingleObject(dlg.m_hWorker, INFINITE), WAIT_OBJECT_0);
  // What it posted is taken off the queue unread.
  MSG msg;
  while (PeekMessageW(&msg, dlg.m_hWnd, kWorkerStateMessage, kWorkerStateMessage, PM_REMOVE)) {
  }
  EXPECT_EQ(dlg.WorkerState(), kStateContacting);
  dlg.Animate();
  EXPECT_EQ(dlg.WorkerState(), kStateFailed);
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12104), Dots(u"Contacting server", u"Failed"));
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12105), Dots(u"Posting data", u"Failed"));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg.m_hWnd, IDCANCEL)));
  dlg.DestroyWindow();
}

TEST_F(TarvekDialog, StateSequences) {
  const struct {
    std::vector<int> states;
    const char16_t* ends[3];
  } cases[] = {
      {{1, 2, 3, 4}, {u"Done", u"Done", u"Done"}},
      {{1, 2, 5}, {u"Done", u"Failed", u"Failed"}},
      {{1, 5}, {u"Failed", u"Failed", u"Failed"}},
  };
  for (const auto& c : cases) {
    CTarvekDlg dlg;
    Open(dlg);
    Reset(dlg);
    for (int state : c.states) Tick(dlg, state, 2);
    EXPECT_EQ(ControlText(dlg.m_hWnd, 12104), Dots(u"Contacting server", c.ends[0]));
    EXPECT_EQ(ControlText(dlg.m_hWnd, 12106), Dots(u"Generating error report", c.ends[1]));
    EXPECT_EQ(ControlText(dlg.m_hWnd, 12105), Dots(u"Posting data", c.ends[2]));
    dlg.DestroyWindow();
  }
}

TEST_F(TarvekDialog, LongTextsAndTheBar) {
  CTarvekDlg dlg;
  Open(dlg);
  Reset(dlg);
  const std::u16string long_text(45, u'x');
  SetDlgItemTextW(dlg.m_hWnd, 12104, long_text.c_str());
  Tick(dlg, 1, 300);
  EXPECT_EQ(dlg.m_ctlProgress.SendMessage(PBM_GETPOS, 0, 0), 140);
  Tick(dlg, 2);
  Tick(dlg, 3);
  EXPECT_EQ(dlg.m_ctlProgress.SendMessage(PBM_GETPOS, 0, 0), 140);
  Tick(dlg, 4);
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12104), long_text);
  EXPECT_EQ(ControlText(dlg.m_hWnd, 12106), Dots(u"Generating error report", u"Done"));
  EXPECT_EQ(dlg.m_ctlProgress.SendMessage(PBM_GETPOS, 0, 0), 150);
  dlg.DestroyWindow();
}

TEST_F(TarvekDialog, IconsFollowTheScreenDpi) {
  const struct {
    int dpi, icon, frame;
  } cases[] = {{96, 16, 64}, {120, 20, 80}};
  for (const auto& c : cases) {
    ZRPlatform_SetScreenSettings(0, 0, 0, c.dpi);
    CTarvekDlg dlg;
    Open(dlg);
    EXPECT_EQ(Drawn(dlg.m_hIcon), Resource(IDR_MAINFRAME, c.icon)) << c.dpi;
    EXPECT_NE(Drawn(dlg.m_hIcon), Resource(IDR_MAINFRAME, c.icon == 16 ? 20 : 16)) << c.dpi;
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(Drawn(dlg.m_hFrames[i]), Resource(IDI_FRAME1 + i, c.frame)) << c.dpi << " " << i;
    EXPECT_EQ((HICON)SendMessageW(dlg.m_hWnd, WM_GETICON, ICON_SMALL, 0), dlg.m_hIcon);
    dlg.DestroyWindow();
    ZRPlatform_SetScreenSettings(0, 0, 0, 96);
  }
}

// The About box's icon control names the program's icon by its number: it
// holds that icon at the system's icon size (32 at 96 DPI), is that large,
// and shows it on the dialog's face.
TEST_F(TarvekDialog, TheAboutBoxShowsItsIcon) {
  CAboutDlg about;
  ASSERT_TRUE(about.Create(IDD_ABOUTBOX, nullptr));
  const HWND icon = GetDlgItem(about.m_hWnd, 0xFFFF);
  ASSERT_NE(icon, nullptr);
  const HICON held = (HICON)SendMessageW(icon, STM_GETICON, 0, 0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Drawn(held), Resource(IDR_MAINFRAME, 32));
  RECT r{};
  GetWindowRect(icon, &r);
  EXPECT_EQ(r.right - r.left, 32);
  EXPECT_EQ(r.bottom - r.top, 32);
  WCHAR text[8] = {u'x', 0};
  EXPECT_EQ(GetWindowTextW(icon, text, 8), 0);
  // On the screen: the dialog's picture holds the icon drawn on the face.
  RECT client{};
  GetClientRect(about.m_hWnd, &client);
  ZRTestDibSurface shot(client.right, client.bottom, 0x123456);
  ASSERT_TRUE(PrintWindow(about.m_hWnd, shot.dc, 0));
  POINT at{r.left, r.top};
  ScreenToClient(about.m_hWnd, &at);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const uint32_t face_px = (uint32_t)GetRValue(face) << 16 | GetGValue(face) << 8 | GetBValue(face);
  ZRTestDibSurface expected(32, 32, face_px);
  ASSERT_TRUE(DrawIcon(expected.dc, 0, 0, held));
  int differ = 0, inked = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint32_t want = expected.px[y * 32 + x] & 0xFFFFFF;
      inked += want != face_px;
      differ += (shot.px[(size_t)(at.y + y) * client.right + at.x + x] & 0xFFFFFF) != want;
    }
  EXPECT_GT(inked, 32 * 32 / 4);
  EXPECT_EQ(differ, 0);
  about.DestroyWindow();
}

TEST_F(TarvekDialog, MinimisedShowsTheIconCentred) {
  CTarvekDlg dlg;
  Open(dlg);
  ShowWindow(dlg.m_hWnd, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(dlg.m_hWnd));
  RECT rc;
  GetClientRect(dlg.m_hWnd, &rc);
  ASSERT_GT(rc.right, 16);
  ASSERT_GT(rc.bottom, 16);
  InvalidateRect(dlg.m_hWnd, nullptr, TRUE);
  ZRTestDibSurface shot(rc.right, rc.bottom, 0x123456);
  ASSERT_TRUE(PrintWindow(dlg.m_hWnd, shot.dc, 0));
  // The icon, drawn on the surface's own background at the centre.
  const int x0 = (rc.right - 16 + 1) / 2, y0 = (rc.bottom - 16 + 1) / 2;
  const uint32_t background = shot.px[0] & 0xFFFFFF;
  ZRTestDibSurface expected(16, 16, background);
  ASSERT_TRUE(DrawIcon(expected.dc, 0, 0, dlg.m_hIcon));
  int icon_pixels = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint32_t want = expected.px[y * 16 + x] & 0xFFFFFF;
      icon_pixels += want != background;
      EXPECT_EQ(shot.px[(size_t)(y0 + y) * rc.right + x0 + x] & 0xFFFFFF, want) << x << "," << y;
    }
  }
  EXPECT_GT(icon_pixels, 16 * 16 / 2);
  // Only the background around it.
  for (int y = 0; y < rc.bottom; ++y) {
    for (int x = 0; x < rc.right; ++x) {
      if (x >= x0 && x < x0 + 16 && y >= y0 && y < y0 + 16) continue;
      ASSERT_EQ(shot.px[(size_t)y * rc.right + x] & 0xFFFFFF, background) << x << "," << y;
    }
  }
  ShowWindow(dlg.m_hWnd, SW_RESTORE);
  EXPECT_FALSE(IsIconic(dlg.m_hWnd));
  EXPECT_EQ((HICON)SendMessageW(dlg.m_hWnd, WM_QUERYDRAGICON, 0, 0), dlg.m_hIcon);
  dlg.DestroyWindow();
}

// With the Arabic pack there the dialog is laid out right to left, against
// the dialog in the built-in language: every control shows where it shows
// left to right mirrored, each mirrored but for its text and the icon.
TEST_F(TarvekDialog, ArabicLaysItOutRightToLeft) {
  ZRPlatform_SetModuleFileName(dir_.Sub("Tarvek").c_str());
  WriteTarvekPack(dir_, "ar-AE", "", "");
  CTarvekDlg dialogs[2];
  zr_test::Picture shots[2];
  for (int k = 0; k < 2; ++k) {
    Lang_Load(k ? 49002 : 49001);
    ASSERT_EQ(Lang_IsRightToLeft(), k == 1);
    CTarvekDlg& dlg = dialogs[k];
    Open(dlg);
    // Still: no tick changes it, a frame and a part of the bar shown.
    KillTimer(dlg.m_hWnd, 100);
    Reset(dlg);
    dlg.m_ctlProgress.SendMessage(PBM_SETPOS, 85, 0);
    SendMessageW(GetDlgItem(dlg.m_hWnd, IDC_ANIMATION), STM_SETICON, (WPARAM)dlg.m_hFrames[1], 0);
    EXPECT_EQ((GetWindowLongW(dlg.m_hWnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0, k == 1);
    shots[k] = zr_test::Shot(dlg.m_hWnd);
  }
  const int w = shots[0].w;
  ASSERT_EQ(shots[1].w, w);
  const uint32_t c = GetSysColor(COLOR_BTNFACE);
  const uint32_t face = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
  // The status lines' texts stand against the right edge, read as they do
  // left to right; the icon reads so too.
  const struct {
    int id;
    int inset;  // 100: no ink, all of it mirrored; -1: a status line
  } controls[] = {{IDC_STATUS1, -1}, {IDC_STATUS2, -1}, {IDC_STATUS3, -1}, {IDC_ANIMATION, 0},
                  {IDC_PROGRESS, 100}, {IDC_SEPARATOR, 100}, {IDCANCEL, 4}};
  for (const auto& control : controls) {
    SCOPED_TRACE(control.id);
    const HWND l = GetDlgItem(dialogs[0].m_hWnd, control.id);
    const HWND r = GetDlgItem(dialogs[1].m_hWnd, control.id);
    EXPECT_TRUE(GetWindowLongW(r, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    const RECT shown_l = zr_test::ShownIn(dialogs[0].m_hWnd, l);
    const RECT shown_r = zr_test::ShownIn(dialogs[1].m_hWnd, r);
    EXPECT_EQ(shown_r.left, w - shown_l.right);
    EXPECT_EQ(shown_r.right, w - shown_l.left);
    EXPECT_EQ(shown_r.top, shown_l.top);
    if (control.inset < 0) {
      const zr_test::Picture line =
          zr_test::TextAtTheRightEdge(r, DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
      EXPECT_EQ(zr_test::Differs(shots[1], shown_r, line), 0);
      EXPECT_NE(std::count(line.px.begin(), line.px.end(), face), (long)line.px.size());
      continue;
    }
    EXPECT_TRUE(zr_test::MirroredButItsInk(shots[0], shown_l, shots[1], shown_r, control.inset,
                                           face, control.inset < 100));
  }
  for (CTarvekDlg& dlg : dialogs) dlg.DestroyWindow();
  Lang_Load(49001);
  ZRPlatform_SetModuleFileName(nullptr);
}

// A Thai and an Arabic pack: the status lines (at their last texts, filled
// with dots and "Failed"), the About box's text, the failure box's text
// and its buttons' labels show every mark above and below their letters,
// the controls at their template sizes or as tall as their text needs.
TEST_F(TarvekDialog, ThaiAndArabicTextsKeepEveryMark) {
  ZRPlatform_SetModuleFileName(dir_.Sub("Tarvek").c_str());
  const struct {
    uint16_t id;
    const char* locale;
    const char* status[3];
    const char* about;
    const char* strings;  // Strings items
  } cases[] = {
      {49034, "th-TH",
       {"กำลังติดต่อเซิร์ฟเวอร์", "กำลังสร้างรายงานข้อผิดพลาด", "กำลังส่งข้อมูล"},
       "โปรแกรมนี้ใช้สำหรับส่งรายงานข้อผิดพลาด ต้องทำงานร่วมกับแอปพลิเคชันหลัก "
       "หากไม่มีโปรแกรมนี้ รายงานข้อผิดพลาดจะไม่ถูกส่ง",
       "<Item id=\"12019\" text=\"ไม่สามารถใช้งานเครือข่ายได้ในขณะนี้ ผู้ใช้โปรดลองอีกครั้ง\"/>"
       "<Item id=\"12020\" text=\"ล้มเหลว\"/><Item id=\"12008\" text=\"ตกลง\"/>"
       "<Item id=\"12024\" text=\"ผู้ส่งรายงาน\"/>"},
      {49002, "ar-AE",
       {"جارٍ الاتصال بالخادم", "جارٍ إنشاء تقرير الأخطاء", "جارٍ إرسال البيانات"},
       "يُستخدم هذا البرنامج لإرسال تقرير الأعطال. يجب أن يعمل مع التطبيق الرئيسي. "
       "بدون هذا البرنامج، لن يتم إرسال تقرير الأعطال.",
       "<Item id=\"12019\" text=\"الشبكة غير متوفرة. أعِد المحاولة لاحقًا.\"/>"
       "<Item id=\"12020\" text=\"فشل\"/><Item id=\"12008\" text=\"موافق\"/>"
       "<Item id=\"12024\" text=\"مُرسِل التقارير\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    WriteTarvekPack(dir_, c.locale, c.strings,
                    std::string("<Item id=\"12002\"><Item id=\"12104\" text=\"") + c.status[0] +
                        "\"/><Item id=\"12106\" text=\"" + c.status[1] +
                        "\"/><Item id=\"12105\" text=\"" + c.status[2] +
                        "\"/></Item><Item id=\"12000\"><Item id=\"12109\" text=\"" + c.about +
                        "\"/></Item>");
    Lang_Load(c.id);
    ASSERT_EQ(Lang_CurrentId, c.id);
    const bool rtl = Lang_IsRightToLeft();
    const UINT format =
        DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | (rtl ? DT_RIGHT | DT_RTLREADING : 0);
    // The failure box of the first request.
    g_seen = BoxSeen();
    ZRPlatform_SetMessageBoxHandler(LookAtTheBox, nullptr);
    CTarvekDlg dlg;
    Open(dlg);
    KillTimer(dlg.m_hWnd, 100);
    EXPECT_EQ(Std(CZR_WideString(g_seen.text.c_str())), Std(TarvekString(12019)));
    EXPECT_TRUE(g_seen.whole);
    EXPECT_TRUE(g_seen.labelsCut.empty()) << "label " << g_seen.labelsCut.front();
    dlg.Animate();
    for (int id : {IDC_STATUS1, IDC_STATUS2, IDC_STATUS3}) {
      SCOPED_TRACE(id);
      const std::u16string line = ControlText(dlg.m_hWnd, id);
      EXPECT_EQ(line.substr(line.size() - TarvekString(12020).GetLength()),
                std::u16string(TarvekString(12020).c_str()));
      EXPECT_TRUE(ShowsItsWholeText(GetDlgItem(dlg.m_hWnd, id), format));
    }
    dlg.DestroyWindow();
    // The About box, left to right in every language.
    CAboutDlg about;
    ASSERT_TRUE(about.Create(IDD_ABOUTBOX, nullptr));
    EXPECT_EQ(Std(CZR_WideString(ControlText(about.m_hWnd, IDC_ABOUT_TEXT).c_str())), c.about);
    EXPECT_TRUE(ShowsItsWholeText(GetDlgItem(about.m_hWnd, IDC_ABOUT_TEXT),
                                  DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS));
    about.DestroyWindow();
  }
  ZRPlatform_SetMessageBoxHandler(Answer, nullptr);
  Lang_Load(49001);
  ZRPlatform_SetModuleFileName(nullptr);
}

// What a static fitted to its text shows: its text broken into lines at
// its blanks, each line as many words as fit the static's width (measured
// whole), and of those the first lines that fit its height whole (the
// first at least), drawn in its font on the face colour.
zr_test::Picture WholeLines(HWND control) {
  RECT client{};
  GetClientRect(control, &client);
  const std::u16string text = ControlText(GetParent(control), GetDlgCtrlID(control));
  ZRTestDibSurface ref(client.right, client.bottom, 0);
  FillRect(ref.dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  SelectObject(ref.dc, (HGDIOBJ)SendMessageW(control, WM_GETFONT, 0, 0));
  SetBkMode(ref.dc, TRANSPARENT);
  SetTextColor(ref.dc, GetSysColor(COLOR_WINDOWTEXT));
  std::vector<std::u16string> lines;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(u' ', at), text.size());
    const std::u16string word = text.substr(at, end - at);
    SIZE size{};
    const std::u16string longer = lines.empty() ? word : lines.back() + u" " + word;
    GetTextExtentPoint32W(ref.dc, longer.c_str(), (int)longer.size(), &size);
    if (!lines.empty() && size.cx <= client.right) lines.back() = longer;
    else lines.push_back(word);
    at = end + 1;
  }
  std::u16string shown;
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::u16string more = shown + (k ? u"\n" : u"") + lines[k];
    RECT r{0, 0, client.right, 0};
    if (k && DrawTextW(ref.dc, more.c_str(), -1, &r, DT_NOPREFIX | DT_CALCRECT) > client.bottom)
      break;
    shown = more;
  }
  DrawTextW(ref.dc, shown.c_str(), -1, &client, DT_NOPREFIX);
  return zr_test::PictureOf(ref);
}

// The dialogs on an X display of the test's own (Xvfb), as the user sees
// them.
class TarvekDialogOnDisplay : public TarvekDialog {
 protected:
  void SetUp() override {
    TarvekDialog::SetUp();
    const std::string display = x_.Start(1024, 768);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    // Headless until now (the earlier tests of the program): the next
    // window shown opens this display.
    ZRPlatform_CloseDisplay();
    setenv("DISPLAY", display.c_str(), 1);
    setenv("ZR_HEADLESS", "0", 1);
  }
  void TearDown() override {
    ZRPlatform_CloseDisplay();
    x_.Stop();
    setenv("ZR_HEADLESS", "1", 1);
    TarvekDialog::TearDown();
  }
  // "" once every window is painted and put on the screen and each control
  // shows there as `want` says; else what differs after 10 s.
  std::string OnTheScreen(const std::vector<HWND>& windows,
                          const std::vector<std::pair<HWND, zr_test::Picture>>& want) {
    std::string differs = "not shown";
    zr_test::WaitFor([&] {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      for (HWND w : windows) {
        ZRDisplayWindow shown{};
        if (!ZRPlatform_GetDisplayWindow(w, &shown) || !shown.puts || shown.pending) return false;
      }
      zr_test::Xvfb::Screen screen;
      if (!x_.Grab(&screen)) return false;
      differs.clear();
      for (const auto& [control, picture] : want) {
        RECT r{};
        GetWindowRect(control, &r);
        const long n = zr_test::Differs(screen, r, picture);
        if (n)
          differs += std::to_string(GetDlgCtrlID(control)) + ": " + std::to_string(n) +
                     " pixels differ; ";
      }
      return differs.empty();
    });
    return differs;
  }
  zr_test::Xvfb x_;
};

// A German pack whose texts run longer than their statics: the About box's
// to eight lines, the first two status lines once the dots and
// "Fehlgeschlagen" are appended, the third from the start. Each static
// grows into the free space below it, up to the next control, and shows
// there the lines of its text that fit whole; no control meets another.
TEST_F(TarvekDialogOnDisplay, GermanTextsGrowIntoFreeSpaceAndShowWholeLines) {
  ZRPlatform_SetModuleFileName(dir_.Sub("Tarvek").c_str());
  WriteTarvekPack(
      dir_, "de-DE",
      "<Item id=\"12019\" text=\"Das Netzwerk ist nicht verf\u00fcgbar.\"/>"
      "<Item id=\"12020\" text=\"Fehlgeschlagen\"/>",
      "<Item id=\"12002\">"
      "<Item id=\"12104\" text=\"Verbindung zum Server wird hergestellt\"/>"
      "<Item id=\"12106\" text=\"Fehlerbericht wird erstellt\"/>"
      "<Item id=\"12105\" text=\"Die Daten werden an den Server \u00fcbertragen; das kann bei "
      "einer langsamen Verbindung einige Minuten dauern\"/></Item>"
      "<Item id=\"12000\"><Item id=\"12109\" text=\"Dieses Programm wird verwendet, um den "
      "Fehlerbericht zu senden. Es muss zusammen mit der Hauptanwendung ausgef\u00fchrt werden. "
      "Ohne dieses Programm wird der Fehlerbericht nicht gesendet. Wenn der Bericht nicht "
      "gesendet werden kann, k\u00f6nnen Sie es sp\u00e4ter erneut versuchen oder sich an den "
      "Kundendienst wenden, der Ihnen gerne weiterhilft.\"/></Item>");
  Lang_Load(49016);
  ASSERT_EQ(Lang_CurrentId, 49016);
  CTarvekDlg dlg;
  Open(dlg);
  KillTimer(dlg.m_hWnd, 100);
  dlg.Animate();
  EXPECT_EQ(Std(CZR_WideString(ControlText(dlg.m_hWnd, IDC_STATUS1).c_str())),
            "Verbindung zum Server wird hergestellt..Fehlgeschlagen");
  CAboutDlg about;
  ASSERT_TRUE(about.Create(IDD_ABOUTBOX, nullptr));
  SetWindowPos(dlg.m_hWnd, nullptr, 20, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(about.m_hWnd, nullptr, 20, 360, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // A static whose text needs more than its free space ends where the
  // control below it begins; the second status line, whose text is one
  // line, keeps its template's height.
  const struct {
    HWND dialog;
    int id, below;
    int units;  // its template height in dialog units
    bool more;  // the text needs more than the free space
  } statics[] = {{dlg.m_hWnd, IDC_STATUS1, IDC_STATUS2, 9, true},
                 {dlg.m_hWnd, IDC_STATUS2, IDC_STATUS3, 9, false},
                 {dlg.m_hWnd, IDC_STATUS3, IDC_PROGRESS, 9, true},
                 {about.m_hWnd, IDC_ABOUT_TEXT, IDOK, 42, true}};
  std::vector<std::pair<HWND, zr_test::Picture>> want;
  for (const auto& s : statics) {
    SCOPED_TRACE(s.id);
    const HWND control = GetDlgItem(s.dialog, s.id);
    RECT r{}, next{}, client{};
    GetWindowRect(control, &r);
    GetWindowRect(GetDlgItem(s.dialog, s.below), &next);
    GetClientRect(control, &client);
    RECT needs{0, 0, client.right, 0};
    HDC dc = GetDC(control);
    SelectObject(dc, (HGDIOBJ)SendMessageW(control, WM_GETFONT, 0, 0));
    const std::u16string text = ControlText(s.dialog, s.id);
    const int height = DrawTextW(dc, text.c_str(), -1, &needs,
                                 DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | DT_CALCRECT);
    ReleaseDC(control, dc);
    RECT least{0, 0, 0, s.units};
    MapDialogRect(s.dialog, &least);
    ASSERT_EQ(r.top + height > next.top, s.more);
    EXPECT_EQ(r.bottom, std::max(r.top + least.bottom, std::min(r.top + height, next.top)));
    want.emplace_back(control, WholeLines(control));
  }
  for (HWND dialog : {dlg.m_hWnd, about.m_hWnd}) {
    std::vector<HWND> controls;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      controls.push_back(c);
    for (size_t i = 0; i < controls.size(); ++i)
      for (size_t j = i + 1; j < controls.size(); ++j) {
        RECT a{}, b{}, both{};
        GetWindowRect(controls[i], &a);
        GetWindowRect(controls[j], &b);
        EXPECT_FALSE(IntersectRect(&both, &a, &b))
            << GetDlgCtrlID(controls[i]) << " meets " << GetDlgCtrlID(controls[j]);
      }
  }
  EXPECT_EQ(OnTheScreen({dlg.m_hWnd, about.m_hWnd}, want), "");
  about.DestroyWindow();
  dlg.DestroyWindow();
  Lang_Load(49001);
  ZRPlatform_SetModuleFileName(nullptr);
}

// SC_CLOSE while the worker waits for the upload's answer (the service reads
// it and stays silent): the warning, then the dialog goes and the worker's
// upload is cancelled. After the last state SC_CLOSE warns of nothing.
TEST_F(TarvekDialog, CloseDuringTheUpload) {
  const std::string service = std::string(ZR_SOURCE_DIR) + "/tests/apps/tarvek/crash_service.py";
  zr_test::Spit(dir_.Sub("script.json"),
                R"([{"status": 200, "body": "ID\nKEY"}, {"do": "silent"}])");
  std::filesystem::create_directories(dir_.Sub("data/Viewer"));
  zr_test::Spit(dir_.Sub("data/Viewer/CRASHLOG.TXT"), "log text\n");
  const std::string cmd = "/usr/bin/python3 '" + service + "' '" + dir_.path() + "' '" +
                          dir_.Sub("script.json") + "'";
  std::thread peer([cmd] { std::system(cmd.c_str()); });
  for (int i = 0; i < 500 && !std::filesystem::exists(dir_.Sub("port")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string url = "http://127.0.0.1:" + zr_test::Slurp(dir_.Sub("port"));
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, kServiceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  const std::u16string value(url.begin(), url.end());
  RegSetValueExW(key, kServiceValue, 0, REG_SZ, (const BYTE*)value.c_str(),
                 (DWORD)((value.size() + 1) * 2));
  RegCloseKey(key);
  setenv("XDG_DATA_HOME", dir_.Sub("data").c_str(), 1);
  setenv("ZR_NETBIOS_ADAPTERS", "02-00-5E-10-00-01", 1);
  const TarvekOptionsRecord saved = TarvekOptions;
  TarvekOptions.product = u"Viewer";
  TarvekOptions.reg = u"\"";  // no registry export
  TarvekOptions.sendcrashfile = 1;

  CTarvekDlg dlg;
  ASSERT_TRUE(dlg.Create(12002, nullptr));
  // Until the upload has gone out whole and the service sits on it.
  for (int i = 0; i < 1000 && !std::filesystem::exists(dir_.Sub("request-2.bin")); ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(dir_.Sub("request-2.bin")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(dlg.WorkerState(), kStatePosting);
  EXPECT_TRUE(g_boxes.empty());
  const auto start = std::chrono::steady_clock::now();
  SendMessageW(dlg.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_GE(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], std::u16string(TarvekString(12018).c_str()));
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_FALSE(IsWindowVisible(dlg.m_hWnd));
  dlg.DestroyWindow();
  EXPECT_EQ(WaitForSingleObject(dlg.m_hWorker, 0), WAIT_OBJECT_0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The cancelled upload failed (12017), but a terminated worker shows
  // nothing more: the warning stays the only box.
  EXPECT_EQ(g_boxes.size(), 1u);
  peer.join();

  TarvekOptions = saved;
  unsetenv("ZR_NETBIOS_ADAPTERS");
  unsetenv("XDG_DATA_HOME");
  // Finished: no warning.
  CTarvekDlg done;
  Open(done);
  g_boxes.clear();
  done.OnWorkerState(kStateFinished, 0);
  SendMessageW(done.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(g_boxes.empty());
  done.DestroyWindow();
}

}  // namespace
