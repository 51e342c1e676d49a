// Tarvek's language settings: the id read from "langid" only, packs by the
// current id (locale folders, Czech as cz-CZ), right to left only with the
// Arabic pack present, texts and button labels from a pack, and dialogs
// localised without enlargement or DPI scaling, the About box's Chinese
// text wrapped within its static. Packs are written by the test and
// enciphered with PyCryptodome's ARC4 under the 27-character key.
#include <gtest/gtest.h>

#include <string>

#include "apps/tarvek/tarvek_ids.h"
#include "apps/tarvek/tarvek_lang.h"
#include "apps/tarvek/tarvek_message.h"
#include "zr_dib_surface.h"
#include "zr_lang_pack.h"
#include "zr_temp_dir.h"

namespace {

const char16_t kPrefs[] = u"Software\\Ondrel Software\\Velpane 7.0\\Preferences\\Languages";

const char kPack[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Pack>
 <Tarvek_DLL>
  <Strings>
   <Item id="12008" text="Gut"/>
   <Item id="12013" text="Fertig"/>
   <Item id="12019" text="Kein Netz."/>
   <Item id="12024" text="Tarvek DE"/>
   <Item id="12025" text="Abbrechen"/>
  </Strings>
  <Dialogs>
   <Item id="12002" left="0" top="0" width="500" height="400">
    <Item id="12104" text="Verbinden" left="10" top="20" width="30" height="40"/>
    <Item id="12106" text="Erzeugen"/>
   </Item>
  </Dialogs>
 </Tarvek_DLL>
</Pack>
)";

std::string Std(const CZR_WideString& s) { return s.ToUTF8().c_str(); }

struct SeenBox {
  std::u16string caption, text, labels[4];
  UINT style = 0;
  int count = 0;
};
SeenBox g_box;
int SeeBox(const ZRMessageBoxInfo* info, void*) {
  g_box.caption = info->caption;
  g_box.text = info->text;
  g_box.style = info->style;
  g_box.count = info->button_count;
  for (int i = 0; i < info->button_count && i < 4; ++i) g_box.labels[i] = info->labels[i];
  return info->default_id;
}

class TarvekLang : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRPlatform_SetRegistryPath(dir_.Sub("registry.reg").c_str());
    ZRPlatform_SetModuleFileName(dir_.Sub("Tarvek").c_str());
    ZRPlatform_SetUILanguage(1033, 1033);
    Lang_UseSettings(&kTarvekLangSettings);
    Lang_FreePack();
  }
  void TearDown() override {
    Lang_FreePack();
    Lang_UseSettings(nullptr);
    ZRPlatform_SetModuleFileName(nullptr);
    ZRPlatform_SetUILanguage(0, 0);
    ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
    ZRPlatform_SetRegistryPath(nullptr);
  }
  void WritePack(const std::string& locale, const std::string& file,
                 const std::string& pack = kPack) {
    zr_test::WritePack(dir_, locale, file, pack);
  }
  void SetId(const char16_t* text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kPrefs, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr), ERROR_SUCCESS);
    const std::u16string t = text;
    ASSERT_EQ(RegSetValueExW(key, u"langid", 0, REG_SZ, (const BYTE*)t.c_str(),
                             (DWORD)(t.size() + 1) * 2), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  zr_test::TempDir dir_;
};

TEST_F(TarvekLang, TheIdComesFromLangidOnly) {
  // No value: built-in English even on a German system.
  ZRPlatform_SetUILanguage(1031, 1031);
  EXPECT_EQ(Tarvek_ReadLanguageId(), 49001);
  Lang_Initialize();
  EXPECT_EQ(Lang_CurrentId, 49001);
  EXPECT_EQ(Std(TarvekString(12013)), "Done");
  const struct {
    const char16_t* text;
    uint16_t id;
  } cases[] = {{u"49016", 49016}, {u"49016d", 49016}, {u"0", 49001}, {u"", 49001},
               {u"x", 49001},     {u"114538", 49002}};  // 114538 & 0xFFFF
  for (const auto& c : cases) {
    SetId(c.text);
    EXPECT_EQ(Tarvek_ReadLanguageId(), c.id) << Std(c.text);
  }
  // A text past the 260-byte buffer, and a number, read as nothing.
  SetId(std::u16string(200, u'4').c_str());
  EXPECT_EQ(Tarvek_ReadLanguageId(), 49001);
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, kPrefs, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  const DWORD number = 49016;
  RegSetValueExW(key, u"langid", 0, REG_DWORD, (const BYTE*)&number, 4);
  RegCloseKey(key);
  EXPECT_EQ(Tarvek_ReadLanguageId(), 49001);
  // Tarvek never writes the id.
  Lang_Load(48000);
  EXPECT_EQ(Lang_CurrentId, 48000);
}

TEST_F(TarvekLang, PacksByTheCurrentId) {
  WritePack("de-DE", "lang_de-DE.xml");
  WritePack("cz-CZ", "lang_cz-CZ.xml");
  WritePack("en-US", "lang_en-US.xml");
  const struct {
    uint16_t id;
    uint16_t current;
    bool pack;
  } cases[] = {
      {49016, 49016, true}, {49006, 49006, true}, {49011, 49011, true},
      {49040, 49040, false}, {49014, 49001, false}, {49002, 49001, false},
  };
  for (const auto& c : cases) {
    Lang_Load(c.id);
    EXPECT_EQ(Lang_CurrentId, c.current) << c.id;
    EXPECT_EQ(Lang_PackRoot != nullptr, c.pack) << c.id;
  }
  CZR_WideString path;
  Lang_GetPackPath(path, 49006);
  EXPECT_EQ(Std(path), dir_.Sub("lang/cz-CZ/lang_cz-CZ.xml"));
}

TEST_F(TarvekLang, MessagesAndButtonsFromThePackRightToLeftOnlyWithTheArabicPack) {
  ZRPlatform_SetMessageBoxHandler(SeeBox, nullptr);
  WritePack("de-DE", "lang_de-DE.xml");
  SetId(u"49016");
  Lang_Initialize();
  EXPECT_EQ(Std(TarvekString(12013)), "Fertig");
  EXPECT_EQ(Std(TarvekString(12012)), "Contacting server");  // from the string table
  g_box = SeenBox();
  TarvekShowMessage(nullptr, u"body", u"cap", MB_OKCANCEL | MB_ICONWARNING);
  EXPECT_EQ(g_box.labels[0], u"Gut");
  EXPECT_EQ(g_box.labels[1], u"Abbrechen");
  EXPECT_EQ(g_box.style & (MB_RTLREADING | MB_RIGHT), 0u);
  EXPECT_EQ(TarvekWarn(TarvekString(12019)), IDOK);
  EXPECT_EQ(g_box.caption, u"Tarvek DE");
  EXPECT_EQ(g_box.text, u"Kein Netz.");
  EXPECT_EQ(g_box.style, (UINT)MB_ICONWARNING);

  // Arabic without its pack: left to right; with it: right to left.
  Lang_Load(49002);
  TarvekWarn(u"x");
  EXPECT_EQ(g_box.style & (MB_RTLREADING | MB_RIGHT), 0u);
  WritePack("ar-AE", "lang_ar-AE.xml");
  Lang_Load(49002);
  EXPECT_EQ(Lang_CurrentId, 49002);
  TarvekWarn(u"x");
  EXPECT_EQ(g_box.style & (MB_RTLREADING | MB_RIGHT), (UINT)(MB_RTLREADING | MB_RIGHT));
}

INT_PTR CALLBACK KeepDialog(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

TEST_F(TarvekLang, DialogsTakePackPositionsUnscaled) {
  WritePack("de-DE", "lang_de-DE.xml");
  Lang_Load(49016);
  ZRPlatform_SetScreenSettings(1024, 768, 32, 120);
  HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(12002), nullptr, KeepDialog, 0);
  ASSERT_NE(dialog, nullptr);
  RECT before;
  GetWindowRect(dialog, &before);
  Lang_LocaliseDialog(kTarvekSection, dialog, MAKEINTRESOURCEW(12002));
  // The dialog item has the four numbers but no text: nothing changes.
  RECT after;
  GetWindowRect(dialog, &after);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  // A control's pack position is applied as it stands at 120 DPI.
  HWND line1 = GetDlgItem(dialog, 12104);
  RECT r;
  GetWindowRect(line1, &r);
  POINT origin{0, 0};
  ClientToScreen(dialog, &origin);
  EXPECT_EQ(r.left - origin.x, 10);
  EXPECT_EQ(r.top - origin.y, 20);
  EXPECT_EQ(r.right - r.left, 30);
  EXPECT_EQ(r.bottom - r.top, 40);
  WCHAR text[64];
  GetWindowTextW(line1, text, 64);
  EXPECT_EQ(std::u16string(text), u"Verbinden");
  GetDlgItemTextW(dialog, 12106, text, 64);
  EXPECT_EQ(std::u16string(text), u"Erzeugen");
  // Without a pack nothing is enlarged.
  Lang_FreePack();
  HWND plain = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(12002), nullptr, KeepDialog, 0);
  RECT p0, p1;
  GetWindowRect(plain, &p0);
  Lang_LocaliseDialog(kTarvekSection, plain, MAKEINTRESOURCEW(12002));
  GetWindowRect(plain, &p1);
  EXPECT_EQ(p1.right - p1.left, p0.right - p0.left);
  DestroyWindow(plain);
  DestroyWindow(dialog);
  Lang_DeleteFonts();
  ZRPlatform_SetScreenSettings(1024, 768, 32, 96);
}

// The About box in Chinese: the pack's text wraps between ideographs within
// its static, on as many lines as it needs, all of them shown.
TEST_F(TarvekLang, TheAboutBoxInChineseWraps) {
  const std::string about =
      "此程序用于发送崩溃报告。它需要与主应用程序一起工作。没有此程序，崩溃报告将不会被发送。";
  WritePack("zh-CN", "lang_zh-CN.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Pack><Tarvek_DLL><Dialogs>"
            "<Item id=\"12000\"><Item id=\"12109\" text=\"" + about +
                "\"/></Item></Dialogs></Tarvek_DLL></Pack>");
  Lang_Load(49007);
  HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_ABOUTBOX), nullptr, KeepDialog, 0);
  ASSERT_NE(dialog, nullptr);
  Lang_LocaliseDialog(kTarvekSection, dialog, MAKEINTRESOURCEW(IDD_ABOUTBOX));
  const HWND text = GetDlgItem(dialog, IDC_ABOUT_TEXT);
  WCHAR shown[128];
  GetWindowTextW(text, shown, 128);
  EXPECT_EQ(Std(CZR_WideString(shown)), about);
  RECT client;
  GetClientRect(text, &client);
  HDC dc = GetDC(text);
  SelectObject(dc, (HGDIOBJ)SendMessageW(text, WM_GETFONT, 0, 0));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SIZE one{};
  GetTextExtentPoint32W(dc, shown, int(std::char_traits<char16_t>::length(shown)), &one);
  RECT needs = client;
  const int height = DrawTextW(dc, shown, -1, &needs, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
  ReleaseDC(text, dc);
  ASSERT_GT(one.cx, client.right) << "the text fits on one line";
  EXPECT_GE(height, 2 * tm.tmHeight);
  EXPECT_LE(needs.right, client.right);
  EXPECT_LE(needs.bottom, client.bottom);
  // The static shows ink on every line (its text over the face colour).
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const uint32_t background = (face & 0xFF) << 16 | (face & 0xFF00) | (face >> 16 & 0xFF);
  ZRTestDibSurface picture(client.right, client.bottom, background);
  ASSERT_TRUE(PrintWindow(text, picture.dc, 0));
  for (int line = 0; line < height / tm.tmHeight; ++line) {
    int ink = 0;
    for (int y = line * tm.tmHeight; y < (line + 1) * tm.tmHeight; ++y)
      for (int x = 0; x < picture.w; ++x)
        ink += (picture.px[y * picture.w + x] & 0xFFFFFF) != background;
    EXPECT_GT(ink, 0) << "line " << line;
  }
  DestroyWindow(dialog);
}

}  // namespace
