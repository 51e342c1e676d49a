// Ostrand in-process (its application object driven by the test, the dialog
// answered by a dialog handler) and as a program (snapshots of images
// against their decoded pixels, exit statuses, a display that cannot be
// opened).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "apps/ostrand/ostrand_app.h"
#include "apps/ostrand/ostrand_ids.h"
#include "core/codecs/codec_coremanager.h"
#include "core/codecs/codec_host.h"
#include "core/graphics/win/zr_renderdevice.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "desktop/ui/lang_module.h"
#include "desktop/ui/ui_utils.h"
#include "tools/imgconv/imgconv.h"
#include "zr_dib_surface.h"
#include "zr_mirrored.h"
#include "zr_pinned_fonts.h"
#include "zr_lang_pack.h"
#include "zr_temp_dir.h"
#include "zr_test_data.h"
#include "zr_xvfb.h"

namespace {

const std::string kProgram = std::string(ZR_BUILD_DIR) + "/apps/ostrand/Ostrand";
const std::string kPictures = std::string(ZR_BUILD_DIR) + "/apps/ostrand/pictures";
const char16_t kPrefs[] = u"Software\\Ondrel Software\\Velpane 7.0\\Preferences\\Languages";

struct Observed {
  bool ran = false;
  COstrandApp* app = nullptr;
  CCodec_ModuleHost* graphicsHost = nullptr;
  CCodec_ModuleHost* coreHost = nullptr;
  uint16_t language = 0;
  int32_t banner = 0;
  std::u16string next, caption;
};
Observed g_seen;

void Watch(HWND dialog, int, void*) {
  if (g_seen.ran) return;
  g_seen.ran = true;
  g_seen.graphicsHost = CZR_GraphicsModule::Get() ? CZR_GraphicsModule::Get()->GetCodecModuleManager() : nullptr;
  g_seen.coreHost = CPDF_CoreModuleManager::Get() ? CPDF_CoreModuleManager::Get()->GetCodecModule() : nullptr;
  g_seen.language = Lang_CurrentId;
  auto* dlg = static_cast<COstrandDlg*>(CWnd::FromHandlePermanent(dialog));
  g_seen.banner = dlg ? dlg->m_Banner.GetResourceId() : -1;
  WCHAR text[128];
  GetDlgItemTextW(dialog, IDC_NEXT, text, 128);
  g_seen.next = text;
  GetWindowTextW(dialog, text, 128);
  g_seen.caption = text;
  EndDialog(dialog, IDCANCEL);
}

class OstrandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(zr_test::PinFonts(), 19); }
  void SetUp() override {
    ZRPlatform_SetRegistryPath(dir.Sub("registry.reg").c_str());
    ZRPlatform_SetModuleFileName(dir.Sub("Ostrand").c_str());
    ZRPlatform_SetUILanguage(1033, 1033);
    g_seen = Observed();
  }
  void TearDown() override {
    ZRPlatform_SetDialogHandler(nullptr, nullptr);
    ZRPlatform_SetModuleFileName(nullptr);
    ZRPlatform_SetUILanguage(0, 0);
  }
  zr_test::TempDir dir;
};

TEST_F(OstrandTest, StartUpAndExitInOrder) {
  COstrandApp app;
  WCHAR arg0[] = u"Ostrand";
  std::string path = zr_test::DataPath("png/pngsuite/basn2c08.png");
  std::u16string wide(path.begin(), path.end());
  WCHAR* argv[] = {arg0, &wide[0], nullptr};
  std::string error;
  ASSERT_TRUE(app.ParseCommandLine(2, argv, &error)) << error;
  ZRPlatform_SetDialogHandler(Watch, nullptr);
  app.Startup();
  EXPECT_NE(app.GetCodecModuleHost(), nullptr);
  app.LoadImages();
  ASSERT_EQ(app.m_Images.size(), 1u);
  app.RunDialog();
  ASSERT_TRUE(g_seen.ran);
  EXPECT_EQ(g_seen.graphicsHost, app.GetCodecModuleHost());
  EXPECT_EQ(g_seen.coreHost, app.GetCodecModuleHost());
  EXPECT_EQ(g_seen.language, 49001);  // English user interface, nothing chosen
  EXPECT_EQ(g_seen.banner, 1111);
  EXPECT_EQ(g_seen.next, u"Next");
  app.Shutdown();
  EXPECT_EQ(CZR_GraphicsModule::Get(), nullptr);
  EXPECT_EQ(CPDF_CoreModuleManager::Get(), nullptr);
  EXPECT_EQ(app.GetCodecModuleHost(), nullptr);
  EXPECT_EQ(Lang_PackRoot, nullptr);
  EXPECT_EQ(Lang_FontList.GetSize(), 0);
  EXPECT_TRUE(app.m_Images.empty());
}

TEST_F(OstrandTest, GermanPackGivesItsBannerAndTexts) {
  ASSERT_EQ(WriteRegString(HKEY_CURRENT_USER, kPrefs, u"nChooseLan", CZR_WideString(u"1")), 1);
  ASSERT_EQ(WriteRegString(HKEY_CURRENT_USER, kPrefs, u"langid", CZR_WideString(u"49016")), 1);
  zr_test::WritePack(dir, "de-DE", "lang_de-DE.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Pack><Ostrand><Dialogs>"
                     "<Item id=\"1000\" text=\"Ostrand (Deutsch)\"><Item id=\"1006\" "
                     "text=\"Weiter\"/></Item></Dialogs></Ostrand></Pack>");
  COstrandApp app;
  ZRPlatform_SetDialogHandler(Watch, nullptr);
  app.Startup();
  app.RunDialog();
  app.Shutdown();
  ASSERT_TRUE(g_seen.ran);
  EXPECT_EQ(g_seen.language, 49016);
  EXPECT_EQ(g_seen.banner, 1113);
  EXPECT_EQ(g_seen.next, u"Weiter");
  EXPECT_EQ(g_seen.caption, u"Ostrand (Deutsch)");
}

// What the dialog looks like: whether it and each control are laid out right
// to left, its picture and where its controls show.
// A picture file as ImageMagick reads it (flattened, 8 bits a channel).
bool ReadPicture(const std::string& path, zr_test::Picture* out) {
  zr_test::TempDir dir;
  const std::string ppm = dir.Sub("picture.ppm");
  if (std::system(("convert '" + path + "' -depth 8 'ppm:" + ppm + "'").c_str()) != 0)
    return false;
  const std::string data = zr_test::Slurp(ppm);
  int w = 0, h = 0, max = 0, used = 0;
  if (sscanf(data.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255 || w <= 0 ||
      h <= 0 || data.size() < (size_t)used + 1 + (size_t)w * h * 3)
    return false;
  const unsigned char* p = (const unsigned char*)data.data() + used + 1;
  out->w = w;
  out->h = h;
  out->px.resize((size_t)w * h);
  for (uint32_t& c : out->px) {
    c = (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
    p += 3;
  }
  return true;
}

// The ink of a banner's title where a picture shows the banner (`area`):
// the box of the first band of rows, from the top, that hold ink, pixels
// unlike the gradient at the row's left end, those of `skip` left out.
RECT TitleInk(const zr_test::Picture& p, const RECT& area, const RECT& skip) {
  RECT ink{area.right, 0, area.left, 0};
  bool in_band = false;
  for (int y = area.top; y < area.bottom; ++y) {
    const uint32_t ground = p.At(area.left, y);
    bool row_ink = false;
    for (int x = area.left; x < area.right; ++x) {
      const POINT at{x, y};
      if (PtInRect(&skip, at)) continue;
      const uint32_t c = p.At(x, y);
      int most = 0;
      for (int shift = 0; shift < 24; shift += 8)
        most = std::max(most, std::abs((int)(c >> shift & 0xFF) - (int)(ground >> shift & 0xFF)));
      if (most <= 48) continue;
      row_ink = true;
      ink.left = std::min<LONG>(ink.left, x);
      ink.right = std::max<LONG>(ink.right, x + 1);
    }
    if (row_ink && !in_band) ink.top = y;
    if (row_ink) ink.bottom = y + 1;
    if (in_band && !row_ink) break;
    in_band = row_ink;
  }
  return ink.right > ink.left ? ink : RECT{};
}

struct Looks {
  bool ran = false;
  bool rtl = false, controls_rtl = true;
  zr_test::Picture shot;
  std::vector<RECT> shown;
};
Looks g_looks;
const int kControls[] = {IDC_BANNER, IDC_LOGO, IDC_VIEW, IDC_LINK, IDC_NUMBER, IDC_NEXT, IDCANCEL};

void Look(HWND dialog, int, void*) {
  if (g_looks.ran) return;
  g_looks.ran = true;
  g_looks.rtl = (GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  g_looks.shot = zr_test::Shot(dialog);
  for (int id : kControls) {
    const HWND c = GetDlgItem(dialog, id);
    g_looks.controls_rtl =
        g_looks.controls_rtl && (GetWindowLongW(c, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    g_looks.shown.push_back(zr_test::ShownIn(dialog, c));
  }
  EndDialog(dialog, IDCANCEL);
}

// Ostrand run on one file, its dialog seen by `seen` (Look, or a handler
// that ends with it): what Look saw.
Looks LookAt(const std::string& file, ZRDialogHandler seen = Look) {
  std::u16string wide(file.begin(), file.end());
  WCHAR arg0[] = u"Ostrand";
  WCHAR* argv[] = {arg0, &wide[0], nullptr};
  COstrandApp app;
  std::string error;
  EXPECT_TRUE(app.ParseCommandLine(2, argv, &error)) << error;
  g_looks = Looks();
  ZRPlatform_SetDialogHandler(seen, nullptr);
  app.Startup();
  app.LoadImages();
  EXPECT_EQ(app.m_Images.size(), 1u);
  app.RunDialog();
  app.Shutdown();
  return g_looks;
}

// Arabic chosen (even without its pack) lays the window out right to left,
// against the window of the built-in language: every control shows where
// it shows left to right mirrored, the edit and the link mirrored but for
// their text; the logo, the colour button and the image, which are
// pictures, read as they do. The banner is the one drawn for each layout,
// its title clear of the logo.
TEST_F(OstrandTest, ArabicLaysTheWindowOutRightToLeft) {
  const std::string path = zr_test::DataPath("png/pngsuite/basn2c08.png");
  Looks looks[2];
  for (int k = 0; k < 2; ++k) {
    if (k) {
      ASSERT_EQ(WriteRegString(HKEY_CURRENT_USER, kPrefs, u"nChooseLan", CZR_WideString(u"49002")),
                1);
    }
    looks[k] = LookAt(path);
    ASSERT_TRUE(looks[k].ran);
    EXPECT_EQ(looks[k].rtl, k == 1);
    EXPECT_EQ(looks[k].controls_rtl, k == 1);
  }
  Lang_RightToLeft = 0;
  const zr_test::Picture &ltr = looks[0].shot, &rtl = looks[1].shot;
  ASSERT_EQ(rtl.w, ltr.w);
  ASSERT_EQ(rtl.h, ltr.h);
  const int w = ltr.w;
  const uint32_t face = GetSysColor(COLOR_BTNFACE), window = GetSysColor(COLOR_WINDOW);
  auto rgb = [](uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); };
  for (size_t i = 0; i < std::size(kControls); ++i) {
    SCOPED_TRACE(kControls[i]);
    const RECT l = looks[0].shown[i], r = looks[1].shown[i];
    EXPECT_EQ(r.left, w - l.right);
    EXPECT_EQ(r.right, w - l.left);
    EXPECT_EQ(r.top, l.top);
    EXPECT_EQ(r.bottom, l.bottom);
    if (kControls[i] == IDC_NUMBER) {
      EXPECT_TRUE(zr_test::MirroredButItsInk(ltr, l, rtl, r, 3, rgb(window)));
    }
    if (kControls[i] == IDC_LINK || kControls[i] == IDC_NEXT) {
      EXPECT_TRUE(zr_test::MirroredButItsInk(ltr, l, rtl, r, 0, rgb(face)));
    }
  }
  // The pictures: the logo and the colour button where they show mirrored,
  // not mirrored; the image view, as wide as the window, alike.
  for (size_t i : {size_t(1), size_t(6)}) {
    const RECT l = looks[0].shown[i], r = looks[1].shown[i];
    int differ = 0;
    for (int y = l.top; y < l.bottom; ++y)
      for (int x = 0; x < l.right - l.left; ++x)
        differ += ltr.At(l.left + x, y) != rtl.At(r.left + x, y);
    EXPECT_EQ(differ, 0) << kControls[i];
  }
  {
    const RECT b = looks[0].shown[2];
    int differ = 0;
    for (int y = b.top; y < b.bottom; ++y)
      for (int x = b.left; x < b.right; ++x) differ += ltr.At(x, y) != rtl.At(x, y);
    EXPECT_EQ(differ, 0) << "the image view";
  }
  // The banner shows banner 1111 left to right and the one drawn for it
  // right to left (ImageMagick reads them), but for the logo over it; in
  // both the title's ink, as the window shows it, keeps off the logo, a
  // pixel at least.
  const char* banners[] = {"banner_1111.png", "banner_1111_rtl.png"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(banners[k]);
    zr_test::Picture picture;
    ASSERT_TRUE(ReadPicture(kPictures + "/" + banners[k], &picture));
    const zr_test::Picture& shot = looks[k].shot;
    const RECT b = looks[k].shown[0], logo = looks[k].shown[1];
    ASSERT_EQ(b.right - b.left, picture.w);
    ASSERT_EQ(b.bottom - b.top, picture.h);
    int differ = 0;
    for (int y = 0; y < picture.h; ++y)
      for (int x = 0; x < picture.w; ++x) {
        const POINT p{b.left + x, b.top + y};
        if (!PtInRect(&logo, p)) differ += shot.At(p.x, p.y) != picture.At(x, y);
      }
    EXPECT_EQ(differ, 0);
    RECT title = TitleInk(shot, b, logo), near = logo, meet{};
    ASSERT_FALSE(IsRectEmpty(&title));
    InflateRect(&near, 1, 1);
    EXPECT_FALSE(IntersectRect(&meet, &title, &near))
        << "the title's ink " << title.left << "," << title.top << " - " << title.right << ","
        << title.bottom << ", the logo " << logo.left << "," << logo.top << " - " << logo.right
        << "," << logo.bottom;
  }
}

// The link as the dialog holds it: its text, target and tooltip.
struct LinkSeen {
  std::u16string text, url, tip;
};
LinkSeen g_link;

void LookWithLink(HWND dialog, int code, void* data) {
  if (g_looks.ran) return;
  g_link = LinkSeen();
  if (auto* dlg = static_cast<COstrandDlg*>(CWnd::FromHandlePermanent(dialog))) {
    auto wide = [](const CString& s) { return std::u16string(s.GetString(), (size_t)s.GetLength()); };
    CString text, tip;
    dlg->m_Link.GetWindowText(text);
    dlg->m_Link.ToolTip().GetText(tip, &dlg->m_Link, 1);
    g_link = LinkSeen{wide(text), wide(dlg->m_Link.GetURL()), wide(tip)};
  }
  Look(dialog, code, data);
}

// A file name longer than the room left of the number field (60
// characters; the German pack, whose Next link reads "Weiter"): the link
// ends before the field, which, like the Next link and everything else
// but the link, shows as with a short name; the name's end shows at the
// link's end, as the short name "page_1.png" shows whole, its middle cut;
// the link's text, target and tooltip hold the whole name. Laid out right
// to left (Arabic), alike, mirrored.
TEST_F(OstrandTest, ALongFileNameKeepsToTheLinksRoom) {
  const std::string names[] = {"page_1.png",
                               "IMG_20231204_143522_scan_of_the_signed_contract_2_page_1.png"};
  ASSERT_EQ(names[1].size(), 60u);
  for (const std::string& name : names)
    std::filesystem::copy_file(zr_test::DataPath("png/pngsuite/basn2c08.png"), dir.Sub(name));
  zr_test::WritePack(dir, "de-DE", "lang_de-DE.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Pack><Ostrand><Dialogs>"
                     "<Item id=\"1000\" text=\"Ostrand (Deutsch)\"><Item id=\"1006\" "
                     "text=\"Weiter\"/></Item></Dialogs></Ostrand></Pack>");
  const uint32_t face = GetSysColor(COLOR_BTNFACE);
  const uint32_t faceRgb = (face & 0xFF) << 16 | (face & 0xFF00) | (face >> 16 & 0xFF);
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "Arabic" : "German");
    ASSERT_EQ(WriteRegString(HKEY_CURRENT_USER, kPrefs, u"nChooseLan",
                             CZR_WideString(rtl ? u"49002" : u"1")), 1);
    ASSERT_EQ(WriteRegString(HKEY_CURRENT_USER, kPrefs, u"langid", CZR_WideString(u"49016")), 1);
    Looks looks[2];
    LinkSeen links[2];
    for (int k = 0; k < 2; ++k) {
      looks[k] = LookAt(dir.Sub(names[k]), LookWithLink);
      links[k] = g_link;
      ASSERT_TRUE(looks[k].ran);
      EXPECT_EQ(looks[k].rtl, rtl);
    }
    Lang_RightToLeft = 0;
    const zr_test::Picture &shortShot = looks[0].shot, &longShot = looks[1].shot;
    ASSERT_EQ(longShot.w, shortShot.w);
    ASSERT_EQ(longShot.h, shortShot.h);
    const RECT shortLink = looks[0].shown[3], link = looks[1].shown[3], number = looks[1].shown[4];
    if (rtl) EXPECT_GE(link.left, number.right);
    else EXPECT_LE(link.right, number.left);
    EXPECT_GT(link.right - link.left, shortLink.right - shortLink.left);
    // Every pixel but the links' as with the short name.
    int differ = 0;
    for (int y = 0; y < longShot.h; ++y)
      for (int x = 0; x < longShot.w; ++x) {
        const POINT p{x, y};
        if (!PtInRect(&shortLink, p) && !PtInRect(&link, p))
          differ += longShot.At(x, y) != shortShot.At(x, y);
      }
    EXPECT_EQ(differ, 0);
    // The short name's ink (its first two columns left out, which the
    // character before it in the long name may touch) shows in the long
    // name's link on the same rows.
    int first = INT_MAX, last = -1;
    for (int y = shortLink.top; y < shortLink.bottom; ++y)
      for (int x = shortLink.left; x < shortLink.right; ++x)
        if (shortShot.At(x, y) != faceRgb) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
    ASSERT_GE(last, first + 8) << "no ink in the short name's link";
    first += 2;
    bool shown = false;
    for (int at = link.left; at + (last - first) < link.right && !shown; ++at) {
      bool same = true;
      for (int y = 0; y < shortLink.bottom - shortLink.top && same; ++y)
        for (int x = 0; x <= last - first && same; ++x)
          same = longShot.At(at + x, link.top + y) == shortShot.At(first + x, shortLink.top + y);
      shown = same;
    }
    EXPECT_TRUE(shown) << "the end of the long name";
    const std::u16string whole(names[1].begin(), names[1].end());
    EXPECT_EQ(links[1].text, whole);
    const std::string target = std::filesystem::canonical(dir.Sub(names[1])).string();
    EXPECT_EQ(links[1].url, std::u16string(target.begin(), target.end()));
    EXPECT_NE(links[1].tip.find(whole), std::u16string::npos) << "the tooltip";
  }
}

// ---- The program ------------------------------------------------------------------

// The program's exit status; `env` (NAME=VALUE ...) overrides the defaults,
// its standard error goes to `errors`.
int RunOstrand(const std::string& args, const std::string& env = "",
               const std::string& errors = "/dev/null") {
  const std::string command =
      "env ZR_HEADLESS=1 " + env + " '" + kProgram + "' " + args + " >/dev/null 2>'" + errors + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Pixels {
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB
  uint32_t At(int x, int y) const { return rgb[(size_t)y * w + x]; }
};

// Any bitmap of 8, 24 or 32 bits as 0x00RRGGBB, over a background for ARGB.
Pixels Flatten(const CZR_DIBitmap& b, uint32_t background) {
  Pixels p;
  p.w = b.GetWidth();
  p.h = b.GetHeight();
  p.rgb.resize((size_t)p.w * p.h);
  for (int y = 0; y < p.h; ++y) {
    const uint8_t* row = b.GetBuffer() + (size_t)y * b.GetPitch();
    for (int x = 0; x < p.w; ++x) {
      uint32_t c;
      if (b.GetBPP() == 8) {
        c = row[x] * 0x010101u;
      } else {
        const uint8_t* q = row + x * (b.GetBPP() / 8);
        c = (uint32_t)q[2] << 16 | q[1] << 8 | q[0];
        if (b.GetFormat() == ZR_DIB_ARGB) {
          const int a = q[3];
          uint32_t out = 0;
          for (int s = 0; s < 24; s += 8) {
            const int f = (c >> s) & 0xFF, g = (background >> s) & 0xFF;
            out |= (uint32_t)((f * a + g * (255 - a) + 127) / 255) << s;
          }
          c = out;
        }
      }
      p.rgb[(size_t)y * p.w + x] = c;
    }
  }
  return p;
}

int Worst(const Pixels& got, int x0, int y0, const Pixels& want) {
  int worst = 0;
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x)
      for (int s = 0; s < 24; s += 8)
        worst = std::max(worst, std::abs((int)((got.At(x0 + x, y0 + y) >> s) & 0xFF) -
                                         (int)((want.At(x, y) >> s) & 0xFF)));
  return worst;
}

class OstrandProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    CZR_GraphicsModule::Create();
    host = CCodec_ModuleHost::Create();
  }
  void TearDown() override {
    CCodec_ModuleHost::Destroy(host);
    CZR_GraphicsModule::Destroy();
  }
  std::unique_ptr<CZR_DIBitmap> Decode(const std::string& path) {
    std::string error;
    std::unique_ptr<CZR_DIBitmap> b(ImgConv_Decode(host, path, error));
    EXPECT_NE(b, nullptr) << path << ": " << error;
    return b;
  }
  // The snapshot of one file: banner 1111 on top, the image in the view.
  void CheckSnapshot(const std::string& file) {
    SCOPED_TRACE(file);
    const std::string out = dir.Sub("snap.png");
    std::filesystem::remove(out);
    const std::string env = "ZR_REGISTRY='" + dir.Sub("r.reg") + "' ZR_UI_RECORD='" + dir.Sub("ui.jsonl") + "'";
    ASSERT_EQ(RunOstrand("--snapshot '" + out + "' '" + file + "'", env), 0);
    std::unique_ptr<CZR_DIBitmap> snap = Decode(out);
    ASSERT_NE(snap, nullptr);
    const Pixels got = Flatten(*snap, 0);
    ASSERT_EQ(got.w, 600);
    ASSERT_GE(got.h, 112 + 392);
    std::unique_ptr<CZR_DIBitmap> banner = Decode(kPictures + "/banner_1111.png");
    ASSERT_NE(banner, nullptr);
    // The banner, but for the logo in its top right corner (376, 4, 20 x 16
    // dialog units).
    Pixels bannerPixels = Flatten(*banner, 0);
    Pixels left = bannerPixels;
    left.w = 560;
    left.rgb.clear();
    for (int y = 0; y < bannerPixels.h; ++y)
      for (int x = 0; x < 560; ++x) left.rgb.push_back(bannerPixels.At(x, y));
    EXPECT_EQ(Worst(got, 0, 0, left), 0);
    std::unique_ptr<CZR_DIBitmap> image = Decode(file);
    ASSERT_NE(image, nullptr);
    const uint32_t face = GetSysColor(COLOR_BTNFACE);
    const uint32_t faceRgb = (face & 0xFF) << 16 | (face & 0xFF00) | (face >> 16 & 0xFF);
    const int iw = image->GetWidth(), ih = image->GetHeight();
    Pixels want;
    int x0, y0;
    if (iw <= 600 && ih <= 392) {
      want = Flatten(*image, faceRgb);
      x0 = (600 - iw) / 2;
      y0 = 112 + (392 - ih) / 2;
    } else {
      int w, h;
      if ((int64_t)iw * 392 > (int64_t)ih * 600) {
        w = 600;
        h = (int)std::max<int64_t>(1, ((int64_t)ih * 600 + iw / 2) / iw);
      } else {
        h = 392;
        w = (int)std::max<int64_t>(1, ((int64_t)iw * 392 + ih / 2) / ih);
      }
      ZRTestDibSurface s(w, h, faceRgb);
      {
        CZR_WindowsDevice device(s.dc, 0, 0);
        device.StretchDIBits(image.get(), 0, 0, w, h, 0, nullptr, 0);
      }
      want.w = w;
      want.h = h;
      want.rgb.assign(s.px, s.px + (size_t)w * h);
      for (auto& c : want.rgb) c &= 0xFFFFFF;
      x0 = (600 - w) / 2;
      y0 = 112 + (392 - h) / 2;
    }
    EXPECT_LE(Worst(got, x0, y0, want), 1);
    // The face around the image.
    EXPECT_EQ(got.At(0, 112 + 391), faceRgb);
  }
  CCodec_ModuleHost* host = nullptr;
  zr_test::TempDir dir;
};

// Every one of these files decodes: one that stops decoding fails here.
TEST_F(OstrandProgram, SnapshotsOfImages) {
  for (const char* file : {"png/pngsuite/basn2c08.png", "photos/astronaut.png",
                           "jpeg/astronaut_q90_420.jpg", "gif/coffee_256.gif",
                           "bmp/bmpsuite/g/pal8.bmp", "tiff/coffee_lzw.tif", "jbig2/ubc/042_1.jb2",
                           "jpeg2000/conformance/input/file1.jp2"})
    CheckSnapshot(zr_test::DataPath(file));
}

TEST_F(OstrandProgram, UndecodableFilesAreReportedAndLeftOut) {
  const std::string out = dir.Sub("snap.png"), record = dir.Sub("ui.jsonl");
  const std::string env = "ZR_REGISTRY='" + dir.Sub("r.reg") + "' ZR_UI_RECORD='" + record + "'";
  ASSERT_EQ(RunOstrand("--snapshot '" + out + "' '" + zr_test::DataPath("png/pngsuite/xc1n0g08.png") + "'", env), 0);
  const std::string ui = zr_test::Slurp(record);
  EXPECT_NE(ui.find("\"kind\":\"messagebox\""), std::string::npos) << ui;
  EXPECT_NE(ui.find("Unable to open the image:\\u000a\\u000a"), std::string::npos) << ui;
  EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(OstrandProgram, ExitStatuses) {
  const std::string env = "ZR_REGISTRY='" + dir.Sub("r.reg") + "' ZR_UI_RECORD='" + dir.Sub("ui.jsonl") + "'";
  EXPECT_EQ(RunOstrand("", env), 0);
  EXPECT_EQ(RunOstrand("--snapshot", env), 2);
  EXPECT_EQ(RunOstrand("--bogus", env), 2);
  EXPECT_EQ(RunOstrand("--snapshot '" + dir.Sub("no/such/folder/x.png") + "'", env), 1);
}

// A display named that cannot be opened ends it at once with one line that
// names the display (status 1); asked to run headless it does.
TEST_F(OstrandProgram, ADisplayThatCannotBeOpenedEndsItNamingTheDisplay) {
  const std::string file = zr_test::DataPath("png/pngsuite/basn2c08.png");
  const std::string errors = dir.Sub("stderr.txt");
  const std::string env = "ZR_REGISTRY='" + dir.Sub("r.reg") + "' DISPLAY=" + zr_test::kNoDisplay;
  EXPECT_EQ(RunOstrand("'" + file + "'", env + " ZR_HEADLESS=0", errors), 1);
  EXPECT_EQ(zr_test::Slurp(errors),
            std::string("Ostrand: cannot open the X display \"") + zr_test::kNoDisplay + "\"\n");
  EXPECT_EQ(RunOstrand("--snapshot '" + dir.Sub("snap.png") + "' '" + file + "'", env), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.Sub("snap.png")));
}

}  // namespace
