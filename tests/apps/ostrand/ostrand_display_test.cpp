// Ostrand's dialog on an X display (Xvfb started here), created in-process
// on two files: the screen shows what PrintWindow paints, and xdotool's
// clicks and keys work the dialog. The program itself on the display: the
// server going away, or closing its connection, ends it with status 1 and
// one line on standard error; its window destroyed by another client ends
// it as its close does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "apps/ostrand/ostrand_app.h"
#include "apps/ostrand/ostrand_ids.h"
#include "zr_dib_surface.h"
#include "zr_pinned_fonts.h"
#include "zr_temp_dir.h"
#include "zr_test_data.h"
#include "zr_xvfb.h"

extern char** environ;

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

class OstrandDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(zr_test::PinFonts(), 19); }
  void SetUp() override {
    ZRPlatform_SetRegistryPath(dir.Sub("registry.reg").c_str());
    ZRPlatform_SetModuleFileName(dir.Sub("Ostrand").c_str());
    ZRPlatform_SetUILanguage(1033, 1033);
  }
  void TearDown() override {
    ZRPlatform_SetDialogHandler(nullptr, nullptr);
    ZRPlatform_SetModuleFileName(nullptr);
    ZRPlatform_SetUILanguage(0, 0);
    ZRPlatform_CloseDisplay();
    x.Stop();
  }
  zr_test::TempDir dir;
  zr_test::Xvfb x;
};

TEST_F(OstrandDisplay, ShowsTheDialogAndTakesClicksAndKeys) {
  const std::string display = x.Start(1024, 768);  // the platform's screen
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  setenv("DISPLAY", display.c_str(), 1);
  setenv("ZR_HEADLESS", "0", 1);
  const std::string opened = dir.Sub("opened.txt");
  setenv("ZR_OPENER_RECORD", opened.c_str(), 1);

  const std::string first = zr_test::DataPath("png/pngsuite/basn2c08.png");
  const std::string second = zr_test::DataPath("png/pngsuite/basn3p08.png");
  std::u16string a0 = u"Ostrand", a1 = Wide(first), a2 = Wide(second);
  WCHAR* argv[] = {&a0[0], &a1[0], &a2[0], nullptr};
  COstrandApp app;
  std::string error;
  ASSERT_TRUE(app.ParseCommandLine(3, argv, &error)) << error;
  app.Startup();
  app.LoadImages();
  ASSERT_EQ(app.m_Images.size(), 2u);
  ZRPlatform_SetDialogHandler(Remember, nullptr);

  std::thread driver([&] {
    HWND dlg = nullptr;
    // Every step ends the dialog when it fails, so the test never hangs.
    auto check = [&](bool ok, const char* what) {
      EXPECT_TRUE(ok) << what;
      if (!ok && dlg) EndDialog(dlg, IDCANCEL);
      return ok;
    };
    if (!check(zr_test::WaitFor([] { return g_dialog.load() != nullptr; }, 30), "no dialog")) return;
    dlg = g_dialog;
    if (!check(zr_test::WaitFor([&] { return Settled(dlg); }, 20), "not shown")) return;
    // What the display shows is the window's picture.
    if (!check(zr_test::WaitFor([&] { return Differences(x, dlg) == 0; }), "screen differs")) return;

    // "Next" shows the second image, on the screen too.
    x.Run("xdotool mousemove --sync " + Centre(dlg, IDC_NEXT) + " click 1");
    if (!check(zr_test::WaitFor([&] {
                 return ItemText(dlg, IDC_NUMBER) == u"2" && ItemText(dlg, IDC_LINK) == u"basn3p08.png";
               }),
               "Next did not show the second image"))
      return;
    if (!check(zr_test::WaitFor([&] { return Settled(dlg) && Differences(x, dlg) == 0; }),
               "screen differs after Next"))
      return;

    // Backspace, then "a1" in the number field: the letter is kept out and
    // the first image shows.
    x.Run("xdotool mousemove --sync " + Centre(dlg, IDC_NUMBER) + " click 1");
    x.Run("xdotool key BackSpace");
    if (!check(zr_test::WaitFor([&] { return ItemText(dlg, IDC_NUMBER).empty(); }), "no Backspace"))
      return;
    x.Run("xdotool type a1");
    if (!check(zr_test::WaitFor([&] {
                 return ItemText(dlg, IDC_NUMBER) == u"1" && ItemText(dlg, IDC_LINK) == u"basn2c08.png";
               }),
               "typing did not show the first image"))
      return;

    // The link opens the first file's full path.
    x.Run("xdotool mousemove --sync " + Centre(dlg, IDC_LINK) + " click 1");
    char* real = realpath(first.c_str(), nullptr);
    const std::string path = real ? real : first;
    free(real);
    if (!check(zr_test::WaitFor([&] { return zr_test::Slurp(opened) == path + "\n"; }),
               "the opener did not get the file"))
      return;

    // "Close" ends the dialog.
    x.Run("xdotool mousemove --sync " + Centre(dlg, IDCANCEL) + " click 1");
    check(zr_test::WaitFor([&] { return !IsWindowVisible(dlg); }), "Close did not end the dialog");
  });
  app.RunDialog();
  driver.join();
  app.Shutdown();
  EXPECT_TRUE(zr_test::Slurp(opened).find("basn3p08") == std::string::npos);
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
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("ZR_HEADLESS=", 0) != 0 &&
          v.rfind("ZR_REGISTRY=", 0) != 0)
        env.push_back(v);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("ZR_HEADLESS=0");
    env.push_back("ZR_REGISTRY=" + dir.Sub("registry.reg"));
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    std::string file = zr_test::DataPath("png/pngsuite/basn2c08.png");
    std::string program = kProgram;
    char* argv[] = {&program[0], &file[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, dir.Sub("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv, envp.data()), 0);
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
