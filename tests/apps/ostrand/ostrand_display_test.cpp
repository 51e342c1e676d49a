// Ostrand's dialog on an X display (Xvfb started here), created in-process:
// the screen shows what PrintWindow paints, xdotool's clicks and keys work
// the dialog (Return in the number field shows that image, Escape and
// Alt+F4 close it), the file name redrawn by "Next" leaves nothing of the
// last one, the link's failure box over the dialog takes the mouse and the
// keyboard, and the dialog and the box shown at start are centred on the
// screen whatever its size, under openbox too. The program itself on the
// display: the server
// going away, or closing its connection, ends it with status 1 and one line
// on standard error; its window destroyed by another client ends it as its
// close does; its window names its process and machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apps/ostrand/ostrand_app.h"
#include "apps/ostrand/ostrand_ids.h"
#include "zr_dib_surface.h"
#include "zr_openbox.h"
#include "zr_pinned_fonts.h"
#include "zr_temp_dir.h"
#include "zr_test_data.h"
#include "zr_xvfb.h"

namespace {

const std::string kProgram = std::string(ZR_BUILD_DIR) + "/apps/ostrand/Ostrand";

std::atomic<HWND> g_dialog{nullptr};

void Remember(HWND dialog, int, void*) { g_dialog = dialog; }

std::u16string ItemText(HWND dialog, int id) {
  WCHAR text[512] = {};
  GetDlgItemTextW(dialog, id, text, 512);
  return text;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// ASCII of a text, for messages.
std::string Narrow(const WCHAR* s) {
  std::string out;
  for (; s && *s; ++s) out += *s < 0x80 ? (char)*s : '?';
  return out;
}

// The window's area of the screen against its PrintWindow picture: the
// number of pixels that differ (-1 when something could not be read).
long long Differences(const zr_test::Xvfb& x, HWND window) {
  RECT r;
  if (!GetWindowRect(window, &r)) return -1;
  const int w = r.right - r.left, h = r.bottom - r.top;
  ZRTestDibSurface picture(w, h);
  const BOOL printed = PrintWindow(window, picture.dc, 0);
  const uint32_t* want = picture.px;
  zr_test::Xvfb::Screen screen;
  if (!printed || !x.Grab(&screen) || r.left < 0 || r.top < 0 || r.right > screen.width ||
      r.bottom > screen.height)
    return -1;
  long long differ = 0;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i)
      differ += screen.At(r.left + i, r.top + y) != (want[(size_t)y * w + i] & 0xFFFFFF);
  return differ;
}

// The window is on the screen and painted, with nothing left to put.
bool Settled(HWND window) {
  ZRDisplayWindow shown;
  return ZRPlatform_GetDisplayWindow(window, &shown) && shown.puts > 0 && !shown.pending;
}

// The centre of a control in screen coordinates, as xdotool's arguments.
std::string Centre(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  return std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
}

// A control's rectangle in the dialog's client coordinates.
RECT ItemRect(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  ScreenToClient(dialog, reinterpret_cast<POINT*>(&r));
  ScreenToClient(dialog, reinterpret_cast<POINT*>(&r) + 1);
  return r;
}

// The screen's pixels (0x00RRGGBB, row by row) of `area`, given in the
// window's client coordinates; empty when the screen cannot be read.
std::vector<uint32_t> ScreenPixels(const zr_test::Xvfb& x, HWND window, const RECT& area) {
  POINT origin{0, 0};
  zr_test::Xvfb::Screen screen;
  if (!ClientToScreen(window, &origin) || !x.Grab(&screen)) return {};
  const RECT on{origin.x + area.left, origin.y + area.top, origin.x + area.right,
                origin.y + area.bottom};
  if (on.left < 0 || on.top < 0 || on.right > screen.width || on.bottom > screen.height ||
      on.left >= on.right || on.top >= on.bottom)
    return {};
  std::vector<uint32_t> out;
  for (int y = on.top; y < on.bottom; ++y)
    for (int i = on.left; i < on.right; ++i) out.push_back(screen.At(i, y));
  return out;
}

class OstrandDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(zr_test::PinFonts(), 19); }
  void SetUp() override {
    ZRPlatform_SetRegistryPath(dir.Sub("registry.reg").c_str());
    ZRPlatform_SetModuleFileName(dir.Sub("Ostrand").c_str());
    ZRPlatform_SetUILanguage(1033, 1033);
    const std::string display = x.Start(1024, 768);  // the platform's screen
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("ZR_HEADLESS", "0", 1);
    ZRPlatform_SetDialogHandler(Remember, nullptr);
  }
  void TearDown() override {
    ZRPlatform_SetDialogHandler(nullptr, nullptr);
    ZRPlatform_SetModuleFileName(nullptr);
    ZRPlatform_SetUILanguage(0, 0);
    ZRPlatform_CloseDisplay();
    x.Stop();
  }

  // The application's images: the files, decoded.
  void Open(const std::vector<std::string>& files) {
    std::vector<std::u16string> args{u"Ostrand"};
    for (const std::string& f : files) args.push_back(Wide(f));
    std::vector<WCHAR*> argv;
    for (std::u16string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::string error;
    ASSERT_TRUE(app.ParseCommandLine((int)args.size(), argv.data(), &error)) << error;
    app.LoadImages();
    ASSERT_EQ(app.m_Images.size(), files.size());
  }

  // Runs the main dialog while `steps` work it from a thread of their own,
  // given the dialog once it is on the screen, painted, and shows what
  // PrintWindow paints. Whatever still shows after them is ended, so that a
  // failing step fails at once and never leaves the test waiting for a
  // user: the dialog, and any dialog or box still open over it. A message
  // box is no part of the steps: it fails the test with its text and is
  // answered with its default button.
  void RunDialogWith(const std::function<void(HWND)>& steps) {
    g_dialog = nullptr;
    const DWORD thread = GetCurrentThreadId();
    std::atomic<bool> running{true};
    ZRPlatform_SetMessageBoxHandler(
        [](const ZRMessageBoxInfo* box, void*) {
          ADD_FAILURE() << "a message box: " << Narrow(box->caption) << ": " << Narrow(box->text);
          return box->default_id;
        },
        nullptr);
    std::thread driver([&] {
      if (!zr_test::WaitFor([] { return g_dialog.load() != nullptr; }, 30)) {
        ADD_FAILURE() << "no dialog";
      } else {
        const HWND dlg = g_dialog;
        if (!zr_test::WaitFor([&] { return Settled(dlg); }, 20))
          ADD_FAILURE() << "not shown";
        else if (!zr_test::WaitFor([&] { return Differences(x, dlg) == 0; }))
          ADD_FAILURE() << "screen differs";
        else
          steps(dlg);
        if (IsWindow(dlg) && IsWindowVisible(dlg)) EndDialog(dlg, IDCANCEL);
      }
      // A dialog or box left open over it keeps its thread in that box's
      // loop: a quit ends every modal loop there.
      if (!zr_test::WaitFor([&] { return !running; }, 2)) PostThreadMessageW(thread, WM_QUIT, 0, 0);
    });
    app.RunDialog();
    running = false;
    driver.join();
    MSG quit;  // a quit that came after the dialog had ended
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
  }

  zr_test::TempDir dir;
  zr_test::Xvfb x;
  COstrandApp app;
};

TEST_F(OstrandDisplay, ShowsTheDialogAndTakesClicksAndKeys) {
  const std::string opened = dir.Sub("opened.txt");
  setenv("ZR_OPENER_RECORD", opened.c_str(), 1);
  const std::string first = zr_test::DataPath("png/pngsuite/basn2c08.png");
  const std::string second = zr_test::DataPath("png/pngsuite/basn3p08.png");
  app.Startup();
  ASSERT_NO_FATAL_FAILURE(Open({first, second}));

  RunDialogWith([&](HWND dlg) {
    // "Next" shows the second image, on the screen too.
    x.Run("xdotool mousemove --sync " + Centre(dlg, IDC_NEXT) + " click 1");
    if (!zr_test::WaitFor([&] {
          return ItemText(dlg, IDC_NUMBER) == u"2" && ItemText(dlg, IDC_LINK) == u"basn3p08.png";
        }))
      return ADD_FAILURE() << "Next did not show the second image", void();
    if (!zr_test::WaitFor([&] { return Settled(dlg) && Differences(x, dlg) == 0; }))
      return ADD_FAILURE() << "screen differs after Next", void();

    // Backspace, then "a1" in the number field: the letter is kept out and
    // the first image shows.
    x.Run("xdotool mousemove --sync " + Centre(dlg, IDC_NUMBER) + " click 1");
    x.Run("xdotool key BackSpace");
    if (!zr_test::WaitFor([&] { return ItemText(dlg, IDC_NUMBER).empty(); }))
      return ADD_FAILURE() << "no Backspace", void();
    x.Run("xdotool type a1");
    if (!zr_test::WaitFor([&] {
          return ItemText(dlg, IDC_NUMBER) == u"1" && ItemText(dlg, IDC_LINK) == u"basn2c08.png";
        }))
      return ADD_FAILURE() << "typing did not show the first image", void();

    // The link opens the first file's full path.
    x.Run("xdotool mousemove --sync " + Centre(dlg, IDC_LINK) + " click 1");
    char* real = realpath(first.c_str(), nullptr);
    const std::string path = real ? real : first;
    free(real);
    if (!zr_test::WaitFor([&] { return zr_test::Slurp(opened) == path + "\n"; }))
      return ADD_FAILURE() << "the opener did not get the file", void();

    // "Close" ends the dialog.
    x.Run("xdotool mousemove --sync " + Centre(dlg, IDCANCEL) + " click 1");
    EXPECT_TRUE(zr_test::WaitFor([&] { return !IsWindowVisible(dlg); }))
        << "Close did not end the dialog";
  });
  app.Shutdown();
  EXPECT_TRUE(zr_test::Slurp(opened).find("basn3p08") == std::string::npos);
}

// The hyperlink's failure box over the main window ("Unable to open
// hyperlink:", the opener exiting 2) closes on a click of its OK, on
// Return, on Space, on Escape and on Alt+F4, each answering IDOK, also
// after a click on the main window beside it (which keeps the keyboard the
// box's); afterwards the main window has the keyboard again (Escape closes
// it).
std::atomic<HWND> g_box{nullptr};
LRESULT CALLBACK RememberBox(int code, WPARAM wp, LPARAM) {
  if (code == HCBT_ACTIVATE && (HWND)wp != g_dialog.load()) g_box = (HWND)wp;
  return 0;
}

TEST_F(OstrandDisplay, TheHyperlinksFailureBoxTakesTheMouseAndTheKeyboard) {
  const std::string opener = dir.Sub("opener2");
  zr_test::Spit(opener, "#!/bin/sh\nexit 2\n");
  chmod(opener.c_str(), 0755);
  const char* was = getenv("ZR_URL_OPENER");
  const std::string kept = was ? was : "";
  setenv("ZR_URL_OPENER", opener.c_str(), 1);
  const std::string record = dir.Sub("ui.jsonl");
  app.Startup();
  ASSERT_NO_FATAL_FAILURE(Open({zr_test::DataPath("png/pngsuite/basn2c08.png")}));
  HHOOK hook = SetWindowsHookExW(WH_CBT, RememberBox, nullptr, 0);

  RunDialogWith([&](HWND dlg) {
    // The box is answered by the user here.
    ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
    ZRPlatform_SetUiRecordFile(record.c_str());
    // null: a click of OK; "main" first: a click on the main window first.
    const char* closes[] = {nullptr, "Return", "space", "Escape", "alt+F4", "main Return"};
    for (size_t i = 0; i < sizeof closes / sizeof closes[0]; ++i) {
      SCOPED_TRACE(closes[i] ? closes[i] : "click");
      g_box = nullptr;
      // From off the window (a move to where the pointer is would wait).
      x.Run("xdotool mousemove --sync 0 0 mousemove --sync " + Centre(dlg, IDC_LINK) + " click 1");
      if (!zr_test::WaitFor([] { return g_box.load() != nullptr; }))
        return ADD_FAILURE() << "no box", void();
      const HWND box = g_box;
      if (!zr_test::WaitFor([&] { return Settled(box); }))
        return ADD_FAILURE() << "the box does not show", void();
      RECT b{}, d{};
      GetWindowRect(box, &b);
      GetWindowRect(dlg, &d);
      EXPECT_TRUE(b.left > d.left && b.right < d.right && b.top > d.top && b.bottom < d.bottom);
      RECT ok{};
      GetWindowRect(GetDlgItem(box, IDOK), &ok);
      const POINT centre{(ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2};
      EXPECT_EQ(WindowFromPoint(centre), GetDlgItem(box, IDOK));
      std::string keys = closes[i] ? closes[i] : "";
      if (keys.compare(0, 5, "main ") == 0) {
        keys.erase(0, 5);
        POINT beside{5, 5};  // the banner, clear of the box
        ClientToScreen(dlg, &beside);
        x.Run("xdotool mousemove --sync " + std::to_string(beside.x) + " " +
              std::to_string(beside.y) + " click 1");
      }
      if (closes[i])
        x.Run("xdotool key " + keys);
      else
        x.Run("xdotool mousemove --sync " + std::to_string(centre.x) + " " +
              std::to_string(centre.y) + " click 1");
      // One more box answered, with IDOK.
      std::vector<std::string> boxes;
      const bool closed = zr_test::WaitFor([&] {
        boxes.clear();
        const std::string all = zr_test::Slurp(record);
        const std::string kind = "{\"kind\":\"messagebox\"";
        for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
          if (all.compare(at, kind.size(), kind) == 0) boxes.push_back(all.substr(at, end - at));
        return boxes.size() == i + 1 && !IsWindow(box);
      });
      if (!closed) return ADD_FAILURE() << "the box stays open", void();
      EXPECT_NE(boxes.back().find("\"text\":\"Unable to open hyperlink:\\u000a\\u000a"
                                  "The specified file was not found.\""),
                std::string::npos)
          << boxes.back();
      EXPECT_NE(boxes.back().find("\"answer\":1}"), std::string::npos) << boxes.back();
    }
    // The keyboard is the main window's again.
    x.Run("xdotool key Escape");
    EXPECT_TRUE(zr_test::WaitFor([&] { return !IsWindowVisible(dlg); }))
        << "Escape did not close the main window";
  });
  UnhookWindowsHookEx(hook);
  ZRPlatform_SetUiRecordFile(nullptr);
  app.Shutdown();
  if (was) setenv("ZR_URL_OPENER", kept.c_str(), 1);
  else unsetenv("ZR_URL_OPENER");
}

// Return in the number field shows the image of the number typed there and
// leaves the main window open: the keys after it still work the window.
TEST_F(OstrandDisplay, ReturnInTheNumberFieldShowsThatImageAndLeavesTheWindowOpen) {
  app.Startup();
  ASSERT_NO_FATAL_FAILURE(Open({zr_test::DataPath("png/pngsuite/basn2c08.png"),
                                zr_test::DataPath("png/pngsuite/basn3p08.png")}));
  RunDialogWith([&](HWND dlg) {
    const auto shows = [&](const char16_t* number, const char16_t* file) {
      return zr_test::WaitFor([&] {
        return ItemText(dlg, IDC_NUMBER) == number && ItemText(dlg, IDC_LINK) == file &&
               IsWindowVisible(dlg);
      });
    };
    x.Run("xdotool mousemove --sync " + Centre(dlg, IDC_NUMBER) + " click 1");
    x.Run("xdotool key BackSpace type 2");
    x.Run("xdotool key Return");
    EXPECT_TRUE(shows(u"2", u"basn3p08.png")) << "Return";
    x.Run("xdotool key BackSpace type 1");
    EXPECT_TRUE(shows(u"1", u"basn2c08.png")) << "a key after Return";
    x.Run("xdotool key Return");
    EXPECT_TRUE(shows(u"1", u"basn2c08.png")) << "Return again";
    EXPECT_TRUE(Settled(dlg) && Differences(x, dlg) == 0);
  });
  app.Shutdown();
}

// Escape and Alt+F4 (without a window manager) close the main window.
TEST_F(OstrandDisplay, EscapeAndAltF4CloseTheMainWindow) {
  app.Startup();
  ASSERT_NO_FATAL_FAILURE(Open({zr_test::DataPath("png/pngsuite/basn2c08.png")}));
  for (const char* keys : {"Escape", "alt+F4"}) {
    SCOPED_TRACE(keys);
    RunDialogWith([&](HWND dlg) {
      x.Run(std::string("xdotool key ") + keys);
      EXPECT_TRUE(zr_test::WaitFor([&] { return !IsWindowVisible(dlg); }))
          << keys << " did not close the main window";
    });
  }
  app.Shutdown();
}

// The tests that also run under a window manager (openbox), which frames
// the windows.
class OstrandManagedOrNot : public OstrandDisplay, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    ZRPlatform_CloseDisplay();
    wm.Stop();
    OstrandDisplay::TearDown();
  }
  zr_test::Openbox wm;
};

INSTANTIATE_TEST_SUITE_P(Display, OstrandManagedOrNot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return zr_test::ManagedRunName(info.param);
                         });

// On a screen of any size, the box Ostrand shows at start for a file it
// cannot open (a long path, one word) and its main window lie on the
// screen, centred on it, frame and all. A window taller than the screen
// (the main window on 640 x 480) keeps its top, with its caption, at the
// top of the screen. Its rectangle is the frame the server shows around
// its client area.
TEST_P(OstrandManagedOrNot, ItsWindowAndItsBoxLieCentredOnTheScreen) {
  const std::string missing =
      dir.Sub("scans-of-the-year-2026-from-the-office-printer-on-the-second-floor-"
              "invoice-000123-page-0001-of-0002-final.png");
  app.Startup();
  for (const SIZE size : {SIZE{640, 480}, SIZE{800, 600}, SIZE{1600, 1200}}) {
    SCOPED_TRACE(std::to_string(size.cx) + "x" + std::to_string(size.cy));
    ZRPlatform_CloseDisplay();
    wm.Stop();
    x.Stop();
    const std::string display = x.Start(size.cx, size.cy);
    ASSERT_FALSE(display.empty());
    setenv("DISPLAY", display.c_str(), 1);
    if (GetParam()) {
      ASSERT_TRUE(wm.Start(display)) << "openbox did not start (Debian package openbox)";
    }
    // Centred on the screen (to a pixel) and inside it; or, taller than
    // the screen, at its top.
    auto on_screen = [&](const RECT& r, bool centred, const char* what) {
      const std::string at = std::string(what) + " at " + std::to_string(r.left) + "," +
                             std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
                             std::to_string(r.bottom);
      EXPECT_TRUE(r.left >= 0 && r.right <= size.cx) << at;
      if (r.bottom - r.top > size.cy) {
        EXPECT_EQ(r.top, 0) << at;
      } else {
        EXPECT_TRUE(r.top >= 0 && r.bottom <= size.cy) << at;
      }
      if (centred) {
        EXPECT_LE(std::abs(r.left + r.right - size.cx), 1) << at;
        if (r.bottom - r.top <= size.cy) {
          EXPECT_LE(std::abs(r.top + r.bottom - size.cy), 1) << at;
        }
      }
    };
    std::vector<RECT> box;  // the box, then its controls
    ZRPlatform_SetMessageBoxHandler(
        [](const ZRMessageBoxInfo* info, void* context) {
          auto* rects = (std::vector<RECT>*)context;
          RECT r{};
          GetWindowRect(info->box, &r);
          rects->push_back(r);
          EnumChildWindows(
              info->box,
              [](HWND child, LPARAM lp) -> BOOL {
                RECT c{};
                GetWindowRect(child, &c);
                ((std::vector<RECT>*)lp)->push_back(c);
                return TRUE;
              },
              (LPARAM)rects);
          return info->default_id;
        },
        &box);
    std::vector<std::u16string> args{u"Ostrand", Wide(missing),
                                     Wide(zr_test::DataPath("png/pngsuite/basn2c08.png"))};
    std::vector<WCHAR*> argv;
    for (std::u16string& a : args) argv.push_back(&a[0]);
    std::string error;
    ASSERT_TRUE(app.ParseCommandLine((int)argv.size(), argv.data(), &error)) << error;
    app.LoadImages();
    ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
    ASSERT_EQ(app.m_Images.size(), 1u);
    ASSERT_GE(box.size(), 3u);  // the box, its text and its button
    on_screen(box[0], true, "the box");
    for (size_t i = 1; i < box.size(); ++i) on_screen(box[i], false, "a control of the box");
    // The main window, once it shows: its frame, its client area and what
    // the server shows (xwininfo, xprop).
    g_dialog = nullptr;
    RECT window{}, client{};
    zr_test::OnServer on{};
    std::thread driver([&] {
      if (!zr_test::WaitFor([] { return g_dialog.load() != nullptr; }, 30)) return;
      const HWND dlg = g_dialog;
      ZRDisplayWindow shown{};
      if (zr_test::WaitFor([&] { return Settled(dlg); }, 20) &&
          ZRPlatform_GetDisplayWindow(dlg, &shown)) {
        GetWindowRect(dlg, &window);
        GetClientRect(dlg, &client);
        ClientToScreen(dlg, reinterpret_cast<POINT*>(&client));
        ClientToScreen(dlg, reinterpret_cast<POINT*>(&client) + 1);
        EXPECT_TRUE(zr_test::ReadOnServer(x, shown.xid, &on));
      }
      EndDialog(dlg, IDCANCEL);
    });
    app.RunDialog();
    driver.join();
    EXPECT_GT(window.right, window.left);
    on_screen(window, true, "the window");
    EXPECT_TRUE(on.frame[0] == window.left && on.frame[1] == window.top &&
                on.frame[2] == window.right && on.frame[3] == window.bottom)
        << "the server's frame at " << on.frame[0] << "," << on.frame[1];
    EXPECT_TRUE(on.client[0] == client.left && on.client[1] == client.top &&
                on.client[2] == client.right && on.client[3] == client.bottom)
        << "the server's window at " << on.client[0] << "," << on.client[1];
    // Its caption on the screen, above the client area.
    if (GetParam()) {
      EXPECT_GT(client.top - window.top, 10);
    }
  }
  app.Shutdown();
}

// The link draws its text on what lies under it. After "Next" from a long
// file name to a short one, the screen under the link (where the long name
// was and the short one is) is what a dialog opened on the short one shows.
TEST_F(OstrandDisplay, NextLeavesNothingOfTheLastFileName) {
  const std::string longer = zr_test::DataPath("bmp/bmpsuite/g/rgb16-565pal.bmp");
  const std::string shorter = zr_test::DataPath("bmp/bmpsuite/g/pal1.bmp");
  app.Startup();
  ASSERT_NO_FATAL_FAILURE(Open({longer, shorter}));

  RECT area{}, link{};
  std::vector<uint32_t> afterNext;
  RunDialogWith([&](HWND dlg) {
    area = ItemRect(dlg, IDC_LINK);
    x.Run("xdotool mousemove --sync " + Centre(dlg, IDC_NEXT) + " click 1");
    if (!zr_test::WaitFor([&] { return ItemText(dlg, IDC_LINK) == u"pal1.bmp"; }))
      return ADD_FAILURE() << "Next did not show the second image", void();
    if (!zr_test::WaitFor([&] { return Settled(dlg) && Differences(x, dlg) == 0; }))
      return ADD_FAILURE() << "screen differs after Next", void();
    link = ItemRect(dlg, IDC_LINK);
    // The link sized itself to the shorter name, within the longer one's
    // place: the area is where the longer name was.
    EXPECT_EQ(link.left, area.left);
    EXPECT_LT(link.right, area.right);
    EXPECT_LE(link.bottom - link.top, area.bottom - area.top);
    afterNext = ScreenPixels(x, dlg, area);
  });
  ASSERT_FALSE(afterNext.empty()) << "no picture after Next";

  ASSERT_NO_FATAL_FAILURE(Open({shorter}));
  std::vector<uint32_t> opened;
  RunDialogWith([&](HWND dlg) {
    const RECT same = ItemRect(dlg, IDC_LINK);
    EXPECT_TRUE(same.left == link.left && same.top == link.top && same.right == link.right &&
                same.bottom == link.bottom);
    opened = ScreenPixels(x, dlg, area);
  });
  app.Shutdown();
  ASSERT_EQ(opened.size(), afterNext.size()) << "no picture of the dialog opened on the file";
  long long differ = 0;
  for (size_t i = 0; i < opened.size(); ++i) differ += opened[i] != afterNext[i];
  EXPECT_EQ(differ, 0) << "of " << opened.size() << " pixels under the link";
}

// ---- The program on the display ---------------------------------------------------------

// Ostrand run on the test's server with a registry of its own, its standard
// error kept in a file.
class OstrandOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    display = x.Start(1024, 768);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    x.Stop();
  }

  void Start() {
    zr_test::Environment env(
        {"DISPLAY=" + display, "ZR_HEADLESS=0", "ZR_REGISTRY=" + dir.Sub("registry.reg")});
    std::string file = zr_test::DataPath("png/pngsuite/basn2c08.png");
    std::string program = kProgram;
    char* argv[] = {&program[0], &file[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, dir.Sub("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv, env.get()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The X window of Ostrand's dialog once it is on the screen ("" when it
  // does not come).
  std::string DialogWindow() {
    const std::string search =
        "DISPLAY=" + display + " xdotool search --onlyvisible --name '^Ostrand$' 2>/dev/null";
    std::string id;
    zr_test::WaitFor(
        [&] {
          FILE* out = popen(search.c_str(), "r");
          if (!out) return false;
          char line[64] = {};
          if (fgets(line, sizeof line, out)) id = std::to_string(strtoul(line, nullptr, 10));
          pclose(out);
          return !id.empty() && id != "0";
        },
        30);
    return id;
  }

  // The program's wait status once it ends within `seconds`; -1 when it
  // does not (the tear-down kills it).
  int Ended(double seconds = 20) {
    int status = -1;
    const bool ended = zr_test::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) return -1;
    pid = -1;
    return status;
  }

  std::string Stderr() const { return zr_test::Slurp(dir.Sub("stderr.txt")); }

  zr_test::TempDir dir;
  zr_test::Xvfb x;
  std::string display;
  pid_t pid = -1;
};

TEST_F(OstrandOnDisplay, TheServerGoneEndsItWithStatusOneAndOneLine) {
  Start();
  ASSERT_FALSE(DialogWindow().empty()) << Stderr();
  x.Stop();
  const int status = Ended();
  ASSERT_NE(status, -1) << "Ostrand went on without its display";
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << Stderr();
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Nothing else: no abort, no sanitizer report.
  EXPECT_EQ(Stderr(), "Ostrand: lost the connection to the X display \"" + display + "\"\n");
}

TEST_F(OstrandOnDisplay, ItsConnectionClosedByTheServerEndsItTheSameWay) {
  Start();
  const std::string window = DialogWindow();
  ASSERT_FALSE(window.empty()) << Stderr();
  // The server closes the connection of the window's client.
  x.Run("xdotool windowkill " + window);
  const int status = Ended();
  ASSERT_NE(status, -1) << "Ostrand went on without its connection";
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << Stderr();
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Stderr(), "Ostrand: lost the connection to the X display \"" + display + "\"\n");
}

// Its window says whose it is: the program's process (xdotool finds it)
// and the machine it runs on (xprop).
TEST_F(OstrandOnDisplay, ItsWindowNamesItsProcessAndMachine) {
  Start();
  const std::string window = DialogWindow();
  ASSERT_FALSE(window.empty()) << Stderr();
  EXPECT_EQ(x.Output("xdotool getwindowpid " + window + " 2>&1"), std::to_string(pid) + "\n");
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(x.Output("xprop -id " + window + " WM_CLIENT_MACHINE"),
            std::string("WM_CLIENT_MACHINE(STRING) = \"") + host + "\"\n");
}

TEST_F(OstrandOnDisplay, ItsWindowDestroyedByAnotherClientEndsItAsClosing) {
  Start();
  const std::string window = DialogWindow();
  ASSERT_FALSE(window.empty()) << Stderr();
  x.Run("xdotool windowclose " + window);
  const int status = Ended();
  ASSERT_NE(status, -1) << "Ostrand went on without its window";
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << Stderr();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Stderr(), "");
}

}  // namespace
