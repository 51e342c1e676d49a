// Another program on the display tests' X server, driven through its
// standard input and output, one line each. It shows a window of its own
// at the place its arguments give (left top width height) and says
// "window XID" once the server shows it. "box" has a worker thread show a
// box without an owner ("box XID" once the server shows it, "answer N" when
// it is answered), as a program's worker tells the outcome of its work.
// "quit", or the end of its input, ends it.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::atomic<HWND> g_box{nullptr};

LRESULT CALLBACK RememberBox(int code, WPARAM wp, LPARAM) {
  if (code == HCBT_ACTIVATE) g_box = (HWND)wp;
  return 0;
}

void Say(const std::string& line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

// The X window of a window once the server shows it, painted; 0 when it
// does not within 30 s.
unsigned long Shown(HWND window) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    ZRDisplayWindow shown{};
    if (ZRPlatform_GetDisplayWindow(window, &shown) && shown.puts > 0 && !shown.pending)
      return shown.xid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s LEFT TOP WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const HWND window = CreateWindowExW(0, u"Static", u"Other program",
                                      WS_POPUP | WS_CAPTION | WS_VISIBLE, atoi(argv[1]),
                                      atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), nullptr,
                                      nullptr, nullptr, nullptr);
  if (!window) return 1;
  SetActiveWindow(window);
  const DWORD ui = GetCurrentThreadId();
  std::thread commands([&] {
    Say("window " + std::to_string(Shown(window)));
    std::thread worker;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
      if (line != "box" || worker.joinable()) continue;
      worker = std::thread([] {
        HHOOK hook = SetWindowsHookExW(WH_CBT, RememberBox, nullptr, GetCurrentThreadId());
        const int answer =
            MessageBoxW(nullptr, u"The network is not available.", u"Other program", MB_OKCANCEL);
        UnhookWindowsHookEx(hook);
        Say("answer " + std::to_string(answer));
      });
      while (!g_box.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Say("box " + std::to_string(Shown(g_box)));
    }
    // A box still open ends with the thread's quit.
    if (worker.joinable()) {
      PostThreadMessageW(GetWindowThreadProcessId(g_box, nullptr), WM_QUIT, 0, 0);
      worker.join();
    }
    PostThreadMessageW(ui, WM_QUIT, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  commands.join();
  DestroyWindow(window);
  return 0;
}
