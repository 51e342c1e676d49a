// Dialog localisation: texts and positions from a plain pack at 96 and 120
// DPI, statics grown into the free space below them to a pack text too
// tall for them, and to the texts set later, the enlargement
// without a pack, dialog fonts under Japanese, Korean and English user
// interfaces, and right to left for Arabic.
#include <gtest/gtest.h>

#include <afxwin.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/ui/lang_module.h"
#include "desktop/ui/ui_utils.h"
#include "zr_lang_pack.h"
#include "zr_temp_dir.h"

namespace {

const char16_t kPrefs[] = u"Software\\Ondrel Software\\Velpane 7.0\\Preferences\\Languages";
const WCHAR kMeiryo[] = u"\u30e1\u30a4\u30ea\u30aa";

const char kPack[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Pack>
 <Ostrand>
  <Dialogs>
   <Item id="300" text="Titel" left="0" top="0" width="300" height="200">
    <Item id="10" text="Eins" left="10" top="0" width="50" height="20"/>
    <Item id="11" text="Zwei" left="30" top="40"/>
    <Item id="12" text="Drei" left="30" top="40" width="0" height="20"/>
    <Item id="13" text="Vier" left="30" top="40" width="-5" height="20"/>
   </Item>
   <Item id="named_dialog" left="20" top="30" width="100" height="50">
    <Item id="10" text="benannt"/>
   </Item>
  </Dialogs>
 </Ostrand>
</Pack>
)";

std::u16string Text(HWND h) {
  WCHAR buf[512];
  int n = GetWindowTextW(h, buf, 512);
  return std::u16string(buf, (size_t)n);
}

RECT Rect(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

// Position in the parent's client area, and size.
RECT Place(HWND h) {
  RECT r = Rect(h);
  POINT p{r.left, r.top};
  if (HWND parent = GetParent(h)) ScreenToClient(parent, &p);
  return RECT{p.x, p.y, r.right - r.left, r.bottom - r.top};
}

INT_PTR CALLBACK KeepProc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

class LangDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRPlatform_SetRegistryPath(dir_.Sub("registry.reg").c_str());
    ZRPlatform_SetModuleFileName(dir_.Sub("prog").c_str());
    ZRPlatform_SetUILanguage(1033, 1033);
    Lang_UseSettings(nullptr);
    Lang_FreePack();
    Lang_CurrentId = kLangBuiltIn;
    Lang_RightToLeft = 0;
    Lang_BuildCjkMap();
  }
  void TearDown() override {
    Lang_DeleteFonts();
    Lang_FreePack();
    Lang_RightToLeft = 0;
    ZRPlatform_SetModuleFileName(nullptr);
    ZRPlatform_SetUILanguage(0, 0);
    ZRPlatform_SetScreenSettings(1024, 768, 32, 96);
    ZRPlatform_SetIconTitleFont(nullptr, 0);
    ZRPlatform_SetDefaultGuiFont(nullptr, 0);
    ZRPlatform_SetVersion(0, 0, 0);
  }

  void LoadPlainPack() {
    const std::string folder = dir_.Sub("lang/de-DE");
    std::filesystem::create_directories(folder);
    zr_test::Spit(folder + "/mts_lang_de-DE.xml", kPack);
    Lang_Load(49116);
    ASSERT_NE(Lang_PackRoot, nullptr);
  }

  HWND Open(LPCWSTR id) {
    HWND d = CreateDialogParamW(nullptr, id, nullptr, KeepProc, 0);
    EXPECT_NE(d, nullptr);
    return d;
  }

  zr_test::TempDir dir_;
};

TEST_F(LangDialogTest, SplitControlAttributes) {
  struct Case {
    const char16_t* joined;
    const char16_t* text;
    int32_t left, top, width, height;
  } cases[] = {
      {u"", u"keep", 1, 2, 3, 4},
      {u"plain text", u"plain text", 1, 2, 3, 4},
      {u"t|||5|||6|||7|||8|||", u"t", 5, 6, 7, 8},
      {u"|||0|||0|||0|||0|||", u"", 0, 0, 3, 4},          // width and height need above 0
      {u"x|||-1|||-2|||-5|||9|||", u"x", 1, 2, 3, 9},     // left and top need 0 or more
      {u"x||||||||||||||||||", u"x", 1, 2, 3, 4},         // empty pieces keep their place
      {u"x|||5|||", u"x", 5, 2, 3, 4},                    // fewer pieces
      {u"x|||1|||2|||3|||4|||99|||", u"x", 1, 2, 3, 4},   // a sixth is dropped
      {u"x|||12abc|||", u"x", 12, 2, 3, 4},
  };
  for (const Case& c : cases) {
    CZR_WideString text(u"keep");
    int32_t left = 1, top = 2, width = 3, height = 4;
    Lang_SplitControlAttributes(CZR_WideString(c.joined), text, left, top, width, height);
    EXPECT_EQ(std::u16string(text.c_str()), std::u16string(c.text)) << (const char*)CZR_WideString(c.joined).ToUTF8().c_str();
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST_F(LangDialogTest, TextsAndPositionsFromThePack) {
  LoadPlainPack();
  struct Case {
    int dpi;
    RECT dialog_size, one;
  } cases[] = {{96, {0, 0, 300, 200}, {10, 0, 50, 20}}, {120, {0, 0, 375, 250}, {12, 0, 62, 25}}};
  for (const Case& c : cases) {
    ZRPlatform_SetScreenSettings(1024, 768, 32, c.dpi);
    HWND d = Open(MAKEINTRESOURCEW(300));
    ASSERT_NE(d, nullptr);
    RECT before = Rect(d);
    RECT two = Place(GetDlgItem(d, 11)), three = Place(GetDlgItem(d, 12)),
         four = Place(GetDlgItem(d, 13)), ok = Place(GetDlgItem(d, IDOK));
    Lang_LocaliseDialog("Ostrand", d, MAKEINTRESOURCEW(300));
    EXPECT_EQ(Text(d), u"Titel");
    RECT after = Rect(d);
    // left 0, top 0: sized, not moved.
    EXPECT_EQ(after.left, before.left) << c.dpi;
    EXPECT_EQ(after.right - after.left, c.dialog_size.right) << c.dpi;
    EXPECT_EQ(after.bottom - after.top, c.dialog_size.bottom) << c.dpi;
    RECT one = Place(GetDlgItem(d, 10));
    EXPECT_EQ(one.left, c.one.left) << c.dpi;
    EXPECT_EQ(one.top, c.one.top) << c.dpi;
    EXPECT_EQ(one.right, c.one.right) << c.dpi;
    EXPECT_EQ(one.bottom, c.one.bottom) << c.dpi;
    EXPECT_EQ(Text(GetDlgItem(d, 10)), u"Eins");
    // No width, a width of 0 or -5: the text alone.
    const struct {
      int id;
      const char16_t* text;
      RECT place;
    } text_only[] = {{11, u"Zwei", two}, {12, u"Drei", three}, {13, u"Vier", four}};
    for (const auto& t : text_only) {
      EXPECT_EQ(Text(GetDlgItem(d, t.id)), t.text);
      RECT now = Place(GetDlgItem(d, t.id));
      EXPECT_EQ(now.left, t.place.left) << t.id;
      EXPECT_EQ(now.right, t.place.right) << t.id;
    }
    // Not in the pack: untouched.
    EXPECT_EQ(Text(GetDlgItem(d, IDOK)), u"OK");
    EXPECT_EQ(Place(GetDlgItem(d, IDOK)).left, ok.left);
    DestroyWindow(d);
  }

  // A dialog named by its resource name, whose item has no text: moved and
  // sized, caption kept (ids compare ignoring case).
  ZRPlatform_SetScreenSettings(1024, 768, 32, 96);
  HWND n = Open(u"NAMED_DIALOG");
  ASSERT_NE(n, nullptr);
  Lang_LocaliseDialog("Ostrand", n, u"Named_Dialog");
  RECT r = Rect(n);
  EXPECT_EQ(Text(n), u"Named");
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(r.right - r.left, 100);
  EXPECT_EQ(Text(GetDlgItem(n, 10)), u"benannt");
  DestroyWindow(n);
}

// The height a static's text needs at its width (its font, wrapped, tabs
// expanded).
int Needs(HWND h, const std::u16string& text) {
  RECT client{};
  GetClientRect(h, &client);
  HDC dc = GetDC(h);
  SelectObject(dc, (HGDIOBJ)SendMessageW(h, WM_GETFONT, 0, 0));
  RECT needs{0, 0, client.right, 0};
  const int height = DrawTextW(dc, text.c_str(), (int)text.size(), &needs,
                               DT_WORDBREAK | DT_EXPANDTABS | DT_CALCRECT);
  ReleaseDC(h, dc);
  return height;
}

bool Meet(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A text static the pack gives a text too tall for it grows downwards as
// far as its text needs and its free space goes: to the first control
// below whose columns meet its own, to the bottom of a group box around
// it, to the dialog's bottom when nothing is below it (a control only
// touching its columns is not), not at all when a control already reaches
// into it from below, and no further than its text needs; a button given
// a long text keeps its size. No control comes to meet another it did not
// meet before. Texts set later fit again within the same space, back to
// the static's own height for a short one; a static the pack left is not
// fitted.
TEST_F(LangDialogTest, StaticsGrowToTheirPackTextIntoFreeSpaceOnly) {
  const std::u16string kLong =
      u"Eins zwei drei vier f\u00fcnf sechs sieben acht neun zehn elf zw\u00f6lf dreizehn "
      u"vierzehn f\u00fcnfzehn sechzehn siebzehn achtzehn neunzehn zwanzig einundzwanzig "
      u"zweiundzwanzig dreiundzwanzig vierundzwanzig";
  const std::string long8 = CZR_WideString(kLong.c_str()).ToUTF8().c_str();
  std::string items;
  for (const char* id : {"20", "21", "22", "25", "26"})
    items += std::string("<Item id=\"") + id + "\" text=\"" + long8 + "\"/>";
  zr_test::WritePack(dir_, "de-DE", "mts_lang_de-DE.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Pack><Ostrand><Dialogs>"
                     "<Item id=\"301\">" + items + "<Item id=\"28\" text=\"kurz\"/>"
                     "</Item></Dialogs></Ostrand></Pack>");
  Lang_Load(49116);
  ASSERT_NE(Lang_PackRoot, nullptr);
  HWND d = Open(MAKEINTRESOURCEW(301));
  ASSERT_NE(d, nullptr);
  const int ids[] = {20, 21, 22, 23, 24, 25, 26, 27, 28};
  std::vector<RECT> before, was;  // Place() and Rect()
  for (int id : ids) {
    before.push_back(Place(GetDlgItem(d, id)));
    was.push_back(Rect(GetDlgItem(d, id)));
  }
  auto at = [&](int id) {
    return before[size_t(std::find(std::begin(ids), std::end(ids), id) - ids)];
  };
  Lang_LocaliseDialog("Ostrand", d, MAKEINTRESOURCEW(301));
  RECT client{};
  GetClientRect(d, &client);
  // Where each static's free space ends (top and height of Place()).
  const struct {
    int id;
    const char* what;
    int bottom;
  } cases[] = {
      {20, "a button below", at(21).top},
      {22, "the dialog's bottom", client.bottom},
      {25, "its group box's bottom", at(24).top + at(24).bottom},
      {26, "a static reaching into it", at(26).top + at(26).bottom},
      {28, "its text's height", at(28).top + at(28).bottom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND h = GetDlgItem(d, c.id);
    const RECT was = at(c.id), now = Place(h);
    EXPECT_EQ(now.left, was.left);
    EXPECT_EQ(now.top, was.top);
    EXPECT_EQ(now.right, was.right);
    const int needs = Needs(h, Text(h));
    if (c.id == 28) {
      EXPECT_LE(needs, was.bottom);
    } else {
      ASSERT_GT(was.top + needs, c.bottom) << "the text fits";
    }
    EXPECT_EQ(now.top + now.bottom, c.bottom);
  }
  // A button keeps its size whatever its text.
  const RECT button = Place(GetDlgItem(d, 21));
  EXPECT_EQ(button.right, at(21).right);
  EXPECT_EQ(button.bottom, at(21).bottom);
  std::vector<RECT> after;
  for (int id : ids) after.push_back(Rect(GetDlgItem(d, id)));
  for (size_t i = 0; i < after.size(); ++i)
    for (size_t j = i + 1; j < after.size(); ++j)
      EXPECT_FALSE(Meet(after[i], after[j]) && !Meet(was[i], was[j]))
          << ids[i] << " and " << ids[j];

  // Later texts: a short one, a long one again, one that needs less than
  // the free space; a static the pack left keeps its size.
  HWND one = GetDlgItem(d, 20), free = GetDlgItem(d, 22);
  SetWindowTextW(one, u"kurz");
  EXPECT_EQ(Place(one).bottom, at(20).bottom);
  SetWindowTextW(one, kLong.c_str());
  EXPECT_EQ(Place(one).top + Place(one).bottom, at(21).top);
  const std::u16string shorter = u"Eins zwei drei vier f\u00fcnf";
  const int needs = Needs(free, shorter);
  ASSERT_GT(needs, at(22).bottom);
  ASSERT_LT(at(22).top + needs, client.bottom);
  SetWindowTextW(free, shorter.c_str());
  EXPECT_EQ(Place(free).bottom, needs);
  SetWindowTextW(GetDlgItem(d, 28), kLong.c_str());
  EXPECT_EQ(Place(GetDlgItem(d, 28)).top + Place(GetDlgItem(d, 28)).bottom, client.bottom);
  SetWindowTextW(GetDlgItem(d, 27), kLong.c_str());
  EXPECT_EQ(Place(GetDlgItem(d, 27)).bottom, at(27).bottom);
  DestroyWindow(d);
}

TEST_F(LangDialogTest, WithoutAPackTheTreeIsEnlargedOff96Dpi) {
  // A 400 x 300 window at 100, 50 with two children, the second with one of
  // its own; positions worked out by hand from the enlargement by 1.175 and
  // the client-origin correction dx = 17, dy = 8.
  ZRPlatform_SetScreenSettings(1024, 768, 32, 120);
  HWND top = CreateWindowExW(0, u"#32770", u"t", WS_POPUP, 100, 50, 400, 300, nullptr, nullptr,
                             nullptr, nullptr);
  HWND c1 = CreateWindowExW(0, u"Static", u"", WS_CHILD, 10, 10, 100, 20, top, (HMENU)1, nullptr, nullptr);
  HWND c2 = CreateWindowExW(0, u"Static", u"", WS_CHILD, 200, 100, 50, 50, top, (HMENU)2, nullptr, nullptr);
  HWND g = CreateWindowExW(0, u"Static", u"", WS_CHILD, 5, 5, 20, 10, c2, (HMENU)3, nullptr, nullptr);
  ASSERT_TRUE(top && c1 && c2 && g);
  Lang_LocaliseDialog("Ostrand", top, MAKEINTRESOURCEW(999));
  RECT r = Rect(top);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right - r.left, 470);
  EXPECT_EQ(r.bottom - r.top, 352);
  const struct {
    HWND w;
    RECT place;
  } expect[] = {{c1, {12, 12, 117, 23}}, {c2, {235, 118, 58, 58}}, {g, {41, 24, 23, 11}}};
  for (const auto& e : expect) {
    RECT p = Place(e.w);
    EXPECT_EQ(p.left, e.place.left) << GetDlgCtrlID(e.w);
    EXPECT_EQ(p.top, e.place.top) << GetDlgCtrlID(e.w);
    EXPECT_EQ(p.right, e.place.right) << GetDlgCtrlID(e.w);
    EXPECT_EQ(p.bottom, e.place.bottom) << GetDlgCtrlID(e.w);
  }
  DestroyWindow(top);

  // At 96 DPI nothing changes.
  ZRPlatform_SetScreenSettings(1024, 768, 32, 96);
  HWND d = Open(MAKEINTRESOURCEW(300));
  RECT before = Rect(d);
  Lang_LocaliseDialog("Ostrand", d, MAKEINTRESOURCEW(300));
  RECT after = Rect(d);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(Text(d), u"Resource caption");
  DestroyWindow(d);
}

std::u16string FaceOf(HFONT f, BYTE* charset) {
  LOGFONTW lf{};
  GetObjectW(f, sizeof lf, &lf);
  *charset = lf.lfCharSet;
  return lf.lfFaceName;
}

TEST_F(LangDialogTest, DialogFonts) {
  ZRPlatform_SetDefaultGuiFont(u"MS UI Gothic", 128);
  struct Case {
    LANGID ui;
    uint16_t current;
    const WCHAR* icon_face;
    BYTE icon_charset;
    DWORD minor;  // version 6.minor
    const char16_t* face;
    BYTE charset;
    bool cjk;
  } cases[] = {
      {1041, kLangJapanese, kMeiryo, 128, 1, u"Meiryo UI", 1, true},
      {1041, kLangJapanese, kMeiryo, 128, 2, u"MS UI Gothic", 128, true},
      {1041, kLangJapanese, u"MS UI Gothic", 128, 1, u"MS UI Gothic", 128, true},
      {1042, kLangKorean, u"Gulim", 129, 1, u"Gulim", 129, true},
      {1041, 49016, kMeiryo, 128, 1, u"Tahoma", 0, false},  // the UI's language is not the current
      {1033, kLangJapanese, kMeiryo, 128, 1, u"Tahoma", 0, false},
  };
  for (const Case& c : cases) {
    ZRPlatform_SetUILanguage(c.ui, c.ui);
    ZRPlatform_SetIconTitleFont(c.icon_face, c.icon_charset);
    ZRPlatform_SetVersion(6, c.minor, 7601);
    Lang_CurrentId = c.current;
    EXPECT_EQ(Lang_IsCjkUserLanguage(), c.cjk);
    EXPECT_EQ(Lang_IsWindows7(), c.minor == 1);
    LOGFONTW lf{};
    lf.lfHeight = -11;
    Lang_ChooseFontFace(&lf);
    EXPECT_EQ(std::u16string(lf.lfFaceName), std::u16string(c.face)) << c.ui << " " << c.minor;
    EXPECT_EQ(lf.lfCharSet, c.charset) << c.ui;
    EXPECT_EQ(lf.lfHeight, -11);

    // Each localised dialog under a CJK interface adds a font, set on the
    // dialog and all its children.
    int fonts = Lang_FontList.GetSize();
    HWND d = Open(MAKEINTRESOURCEW(300));
    Lang_LocaliseDialog("Ostrand", d, MAKEINTRESOURCEW(300));
    EXPECT_EQ(Lang_FontList.GetSize(), fonts + (c.cjk ? 1 : 0));
    HFONT f = (HFONT)SendMessageW(d, WM_GETFONT, 0, 0);
    BYTE charset = 0;
    if (c.cjk) {
      EXPECT_EQ(FaceOf(f, &charset), std::u16string(c.face));
      EXPECT_EQ((HFONT)SendMessageW(GetDlgItem(d, IDOK), WM_GETFONT, 0, 0), f);
    } else {
      EXPECT_EQ(FaceOf(f, &charset), u"MS Shell Dlg");
    }
    DestroyWindow(d);
  }
  EXPECT_EQ(Lang_FontList.GetSize(), 4);
  HFONT first = (HFONT)*static_cast<CFont*>(Lang_FontList.GetAt(0));
  Lang_DeleteFonts();
  EXPECT_EQ(Lang_FontList.GetSize(), 0);
  EXPECT_EQ(GetObjectType(first), 0u);
}

// A dialog whose map routes WM_NCCREATE to the right-to-left handler.
class RtlDialog : public CDialog {
 public:
  RtlDialog() : CDialog(300) {}
  BOOL OnInitDialog() override {
    layout_rtl = (GetExStyle() & WS_EX_LAYOUTRTL) != 0;
    EndDialog(IDOK);
    return TRUE;
  }
  afx_msg BOOL OnNcCreate(LPCREATESTRUCTW cs) { return Lang_OnNcCreateRtl(this, cs); }
  bool layout_rtl = false;
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(RtlDialog, CDialog)
  ON_WM_NCCREATE()
END_MESSAGE_MAP()

struct BoxSeen {
  UINT style = 0;
  LPCWSTR icon = nullptr;
  HINSTANCE instance = nullptr;
  HWND owner = nullptr;
};

TEST_F(LangDialogTest, RightToLeftForArabic) {
  BoxSeen seen;
  ZRPlatform_SetMessageBoxHandler(
      [](const ZRMessageBoxInfo* info, void* ctx) {
        auto* s = (BoxSeen*)ctx;
        s->style = info->style;
        s->icon = info->icon;
        s->instance = info->icon_instance;
        s->owner = info->owner;
        return IDOK;
      },
      &seen);
  const struct {
    const char16_t* id;
    bool rtl;
  } cases[] = {{u"49002", true}, {u"49016", false}};
  for (const auto& c : cases) {
    Lang_RightToLeft = 0;
    ASSERT_EQ(WriteRegString(HKEY_CURRENT_USER, kPrefs, u"nChooseLan", CZR_WideString(c.id)), 1);
    Lang_Initialize();
    const UINT rtl = c.rtl ? (UINT)(MB_RTLREADING | MB_RIGHT) : 0u;
    EXPECT_EQ(Lang_MessageBox(nullptr, u"text", u"caption", MB_OKCANCEL), IDOK);
    EXPECT_EQ(seen.style, (UINT)MB_OKCANCEL | rtl);
    EXPECT_EQ(Lang_MessageBoxWithIcon(u"text", u"caption", MB_OK, 128), IDOK);
    EXPECT_EQ(seen.style, (UINT)(MB_OK | MB_USERICON) | rtl);
    EXPECT_EQ(seen.icon, MAKEINTRESOURCEW(128));
    EXPECT_EQ(seen.instance, AfxGetInstanceHandle());
    EXPECT_EQ(seen.owner, nullptr);

    RtlDialog dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.layout_rtl, c.rtl) << (const char*)CZR_WideString(c.id).ToUTF8().c_str();
  }
  ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
}

}  // namespace
