// The custom controls on a host window: the PNG banner against the render
// device drawing the same image, its back buffer's lifetime, the stretched
// bitmap, the colour button's surface, the link button's drawing through the
// DC's log and the phone-number edit's filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "controls_test_util.h"
#include "core/graphics/win/zr_renderdevice.h"
#include "core/graphics/zr_dib.h"
#include "desktop/ui/controls/custom_controls.h"
#include "desktop/ui/lang_module.h"
#include "tests/core/codecs/png_test_util.h"
#include "zr_pinned_fonts.h"

namespace {

using controls_test::HostWindow;
using controls_test::Picture;

class ControlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(zr_test::PinFonts(), 19); }
  void SetUp() override {
    CZR_GraphicsModule::Create();
    app.host = CCodec_ModuleHost::Create();
    ASSERT_NE(app.host, nullptr);
    ASSERT_TRUE(host.Make(320, 240));
  }
  void TearDown() override {
    host.DestroyWindow();
    CCodec_ModuleHost::Destroy(app.host);
    CZR_GraphicsModule::Destroy();
  }
  static void AddPng(int id, const char* suiteFile) {
    const std::vector<uint8_t> bytes = png_test::SuiteFile(suiteFile);
    ASSERT_TRUE(ZRPlatform_AddResource(nullptr, u"PNG", MAKEINTRESOURCEW(id), bytes.data(),
                                       (DWORD)bytes.size()));
  }
  controls_test::HostApp app;
  HostWindow host;
};

// The image drawn by the render device at the given size on a zeroed
// 32-bpp memory DC.
Picture DeviceReference(const CZR_DIBitmap* image, int w, int h) {
  ZRTestDibSurface s(w, h, 0);
  {
    CZR_WindowsDevice device(s.dc, 0, 0);
    device.StretchDIBits(image, 0, 0, w, h, 0, nullptr, 0);
  }
  Picture p;
  p.w = w;
  p.h = h;
  p.px.assign(s.px, s.px + (size_t)w * h);
  return p;
}

int MaxDifference(const Picture& a, const Picture& b) {
  int worst = 0;
  for (size_t i = 0; i < a.px.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8)
      worst = std::max(worst, std::abs((int)((a.px[i] >> shift) & 0xFF) - (int)((b.px[i] >> shift) & 0xFF)));
  return worst;
}

TEST_F(ControlsTest, BitmapStaticPaintsTheImageAsTheRenderDeviceDoes) {
  AddPng(7001, "basn6a08.png");  // 32 x 32 ARGB
  AddPng(7002, "basn2c08.png");  // 32 x 32 RGB
  const int sizes[] = {32, 64, 16};
  for (int id : {7001, 7002}) {
    for (int size : sizes) {
      SCOPED_TRACE(testing::Message() << id << " at " << size);
      CBitmapStatic banner;
      HWND h = host.Child(u"Static", u"", 0, 10, 10, size, size, 100);
      ASSERT_TRUE(banner.SubclassWindow(h));
      EXPECT_EQ(banner.SetPngResource(id, 4), 1);
      ASSERT_NE(banner.GetImage(), nullptr);
      const Picture got = controls_test::Print(h);
      const Picture want = DeviceReference(banner.GetImage(), size, size);
      ASSERT_EQ(got.px.size(), want.px.size());
      EXPECT_LE(MaxDifference(got, want), 1);
      banner.DestroyWindow();
    }
  }
}

TEST_F(ControlsTest, BitmapStaticKeepsOneBackBufferAndPaintsBlackWithoutImage) {
  AddPng(7003, "basn2c08.png");
  auto banner = std::make_unique<CBitmapStatic>();
  HWND h = host.Child(u"Static", u"", 0, 0, 0, 40, 30, 101);
  ASSERT_TRUE(banner->SubclassWindow(h));
  banner->SetPngResource(7003, 4);
  controls_test::Print(h);
  const int bitmaps = ZRPlatform_CountGdiObjects(OBJ_BITMAP);
  for (int i = 0; i < 10; ++i) {
    banner->Invalidate();
    banner->UpdateWindow();
  }
  EXPECT_EQ(ZRPlatform_CountGdiObjects(OBJ_BITMAP), bitmaps);
  // A missing resource: no image, the zeroed back buffer is shown.
  banner->SetPngResource(7999, 4);
  EXPECT_EQ(banner->GetImage(), nullptr);
  banner->Invalidate();
  const Picture black = controls_test::Print(h);
  for (uint32_t p : black.px) ASSERT_EQ(p & 0xFFFFFF, 0u);
  // The control's end frees its back buffer.
  banner.reset();
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(ZRPlatform_CountGdiObjects(OBJ_BITMAP), bitmaps - 1);
}

TEST_F(ControlsTest, TransBitmapStaticStretchesItsSource) {
  // A 32 x 32 checker of 4-pixel cells in a 40 x 40 resource: only the top
  // left 32 x 32 is the source.
  controls_test::AddBitmap(7101, controls_test::Bitmap24(40, 40, [](int x, int y) {
    return x >= 32 || y >= 32 ? 0x00FF00u : ((x / 4 + y / 4) % 2 ? 0xFF0000u : 0x0000FFu);
  }));
  CTransBitmapStatic logo;
  HWND h = host.Child(u"Static", u"", 0, 0, 0, 64, 48, 102);
  ASSERT_TRUE(logo.SubclassWindow(h));
  logo.m_BitmapId = 7101;
  const Picture got = controls_test::Print(h);
  // The same StretchBlt of the source done by the test.
  ZRTestDibSurface want(64, 48, 0);
  {
    HDC memory = CreateCompatibleDC(want.dc);
    HBITMAP b = LoadBitmapW(nullptr, MAKEINTRESOURCEW(7101));
    ASSERT_NE(b, nullptr);
    HGDIOBJ old = SelectObject(memory, b);
    StretchBlt(want.dc, 0, 0, 64, 48, memory, 0, 0, 32, 32, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(b);
    DeleteDC(memory);
  }
  for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(got.px[i] & 0xFFFFFF, want.px[i] & 0xFFFFFF) << i;
  EXPECT_EQ(got.At(0, 0), 0x0000FFu);
  EXPECT_EQ(got.At(63, 47), 0x0000FFu);  // no green from outside the source
  // Id 0 and a missing bitmap leave the static's own painting (its face).
  for (int id : {0, 7199}) {
    logo.m_BitmapId = id;
    logo.Invalidate();
    const Picture plain = controls_test::Print(h);
    for (uint32_t p : plain.px) ASSERT_EQ(p & 0xFFFFFF, GetSysColor(COLOR_BTNFACE)) << id;
  }
  logo.DestroyWindow();
}

TEST_F(ControlsTest, ColorButtonPaintsOnItsSurface) {
  HWND h = host.Child(u"Button", u"Close", BS_PUSHBUTTON, 0, 0, 80, 24, IDCANCEL);
  std::unique_ptr<CColorButton> button(
      static_cast<CColorButton*>(CRuntimeClass::CreateObject("CColorButton")));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->AttachToDlgItem(4711, &host));
  ASSERT_TRUE(button->AttachToDlgItem(IDCANCEL, &host));
  // Without bitmap 1363: the default push button alone.
  Picture plain = controls_test::Print(h);
  EXPECT_EQ(plain.At(40, 4), GetSysColor(COLOR_BTNFACE));
  // With a surface larger than the button.
  controls_test::AddBitmap(1363, controls_test::Bitmap24(120, 40, [](int, int) { return 0x202020u; }));
  button->Invalidate();
  button->UpdateWindow();
  RECT client{0, 0, 80, 24};
  HDC dc = GetDC(h);
  SIZE text;
  GetTextExtentPoint32W(dc, u"Close", 5, &text);
  ReleaseDC(h, dc);
  ZRTestDibSurface out(80, 24, 0);
  HDC wdc = GetDC(h);
  BitBlt(out.dc, 0, 0, 80, 24, wdc, 0, 0, SRCCOPY);
  ReleaseDC(h, wdc);
  int fill = 0, other = 0;
  for (int y = 2; y < 22; ++y)
    for (int x = 2; x < 78; ++x) {
      const uint32_t p = out.px[y * 80 + x] & 0xFFFFFF;
      const bool inText = std::abs(x - 40) <= text.cx / 2 + 1 && std::abs(y - 12) <= text.cy / 2 + 1;
      if (inText) continue;
      // 0x00F4DAF4 as a COLORREF is red 244, green 218, blue 244.
      (p == 0xF4DAF4u ? fill : other)++;
    }
  EXPECT_GT(fill, 0);
  EXPECT_EQ(other, 0);
  // The etched edge: the outer ring's top-left is the shadow colour.
  const uint32_t shadow = GetSysColor(COLOR_3DSHADOW);
  EXPECT_EQ(out.px[0] & 0xFFFFFF, ((shadow & 0xFF) << 16) | (shadow & 0xFF00) | ((shadow >> 16) & 0xFF));
  (void)client;
  button->DestroyWindow();
}

TEST_F(ControlsTest, LinkButtonDrawsThroughTheLog) {
  HWND h = host.Child(u"Button", u"Next", BS_PUSHBUTTON, 10, 10, 100, 30, 300);
  CHpperLinkCtr link;
  ASSERT_TRUE(link.SubclassWindow(h));
  EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
  ZRTestDibSurface s(100, 30, 0xFFFFFF);
  ZRPlatform_KeepDCLog(s.dc, TRUE);
  auto draw = [&]() {
    ZRPlatform_ClearDCLog(s.dc);
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = 300;
    dis.hwndItem = h;
    dis.hDC = s.dc;
    dis.rcItem = RECT{0, 0, 100, 30};
    link.DrawItem(&dis);
    char log[4096];
    ZRPlatform_GetDCLog(s.dc, log, sizeof log);
    return std::string(log);
  };
  std::string log = draw();
  EXPECT_NE(log.find("colour=FF0000"), std::string::npos) << log;
  EXPECT_NE(log.find(",1,0,\"Tahoma\""), std::string::npos) << log;  // underlined, Tahoma
  EXPECT_NE(log.find("text=\"Next\""), std::string::npos) << log;
  // A click: the clicked colour, kept.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(500, 500));
  for (int i = 0; i < 2; ++i) {
    log = draw();
    EXPECT_NE(log.find("colour=EE0000"), std::string::npos) << log;
  }
  // Focus: the focus rectangle inverts the item's border dots.
  for (int i = 0; i < 100 * 30; ++i) s.px[i] = 0xFFFFFF;
  link.SetFocus();
  EXPECT_TRUE(link.m_State & CHpperLinkCtr::kFocus);
  draw();
  EXPECT_EQ(s.px[0] & 0xFFFFFF, 0u);
  EXPECT_EQ(s.px[2] & 0xFFFFFF, 0u);
  ::SetFocus(nullptr);
  EXPECT_FALSE(link.m_State & CHpperLinkCtr::kFocus);
  // The alignment flags give the DrawText flags.
  const struct {
    uint32_t align;
    unsigned format;
  } table[] = {
      {0, DT_WORDBREAK},
      {0x10, DT_WORDBREAK | DT_SINGLELINE},
      {0x10 | 8 | 4, DT_WORDBREAK | DT_SINGLELINE | DT_VCENTER | DT_CENTER},
      {0x10 | 1 | 2, DT_WORDBREAK | DT_SINGLELINE | DT_BOTTOM | DT_RIGHT},
      {1 | 8 | 2 | 4, DT_WORDBREAK | DT_BOTTOM | DT_RIGHT},
      {8 | 4, DT_WORDBREAK | DT_VCENTER | DT_CENTER},
  };
  for (const auto& row : table) {
    link.m_Align = row.align;
    log = draw();
    char want[32];
    snprintf(want, sizeof want, "format=0x%X ", row.format);
    EXPECT_NE(log.find(want), std::string::npos) << row.align << " " << log;
  }
  link.DestroyWindow();
}

TEST_F(ControlsTest, LinkButtonHoverCapturesAndReleases) {
  HWND h = host.Child(u"Button", u"Next", BS_PUSHBUTTON, 10, 10, 100, 30, 301);
  CHpperLinkCtr link;
  ASSERT_TRUE(link.SubclassWindow(h));
  ASSERT_TRUE(ZRPlatform_MouseInput(WM_MOUSEMOVE, 20, 20));
  controls_test::Pump();
  EXPECT_EQ(GetCapture(), h);
  EXPECT_TRUE(link.m_State & CHpperLinkCtr::kOver);
  ASSERT_TRUE(ZRPlatform_MouseInput(WM_MOUSEMOVE, 200, 200));
  controls_test::Pump();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_FALSE(link.m_State & CHpperLinkCtr::kOver);
  link.DestroyWindow();
}

TEST_F(ControlsTest, PhoneEditDropsLetters) {
  HWND h = host.Child(u"Edit", u"", WS_BORDER, 0, 0, 120, 24, 400);
  CPhoneEdit edit;
  ASSERT_TRUE(edit.SubclassWindow(h));
  for (const char16_t* p = u"a1B(2)+ -3z"; *p; ++p) SendMessageW(h, WM_CHAR, *p, 1);
  WCHAR text[64];
  GetWindowTextW(h, text, 64);
  EXPECT_EQ(std::u16string(text), u"1(2)+ -3");
  // Backspace still works, through the keyboard path too.
  SetFocus(h);
  ZRPlatform_KeyInput(WM_CHAR, VK_BACK);
  ZRPlatform_KeyInput(WM_CHAR, u'Q');
  ZRPlatform_KeyInput(WM_CHAR, u'9');
  controls_test::Pump();
  GetWindowTextW(h, text, 64);
  EXPECT_EQ(std::u16string(text), u"1(2)+ -9");
  edit.DestroyWindow();
}

}  // namespace
