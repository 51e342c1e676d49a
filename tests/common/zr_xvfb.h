// An X server of the test's own (Xvfb on a display number it picks itself,
// no TCP, no reset when its last client leaves), the X tools run against it
// (xdotool, ImageMagick's import), and the screen read back as RGB pixels.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zr_temp_dir.h"

extern char** environ;

namespace zr_test {

// A display that no server here answers: the local socket of a display
// number far above those Xvfb takes (the lowest free ones).
constexpr const char* kNoDisplay = "unix:65432";

// The process's environment with the variables of `set` (NAME=VALUE) in
// place of those of the same names, for the programs a test starts.
class Environment {
 public:
  explicit Environment(std::vector<std::string> set) : strings_(std::move(set)) {
    const size_t own = strings_.size();
    for (char** e = environ; *e; ++e) {
      bool replaced = false;
      for (size_t i = 0; i < own && !replaced; ++i)
        replaced = strncmp(*e, strings_[i].c_str(), strings_[i].find('=') + 1) == 0;
      if (!replaced) strings_.push_back(*e);
    }
    for (std::string& e : strings_) pointers_.push_back(&e[0]);
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Ends a server the test started (SIGTERM, then waits for it), if it runs.
inline void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  pid = -1;
}

class Xvfb {
 public:
  ~Xvfb() { Stop(); }

  // Starts the server with a screen of width x height at 24 bits; its
  // display name (":N") once it accepts connections, or empty.
  std::string Start(int width, int height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // dup2 keeps it open
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -noreset: a server that reset whenever its last client left would
    // close a connection still being made (a program starting while the
    // test's own X tools come and go).
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
                          screen.c_str(), nullptr};
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, (char* const*)argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(fds[0]);
      return "";
    }
    // The server writes its display number once it is ready.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      Stop();
      return "";
    }
    name_ = ":" + number;
    return name_;
  }

  void Stop() { StopChild(pid_); }

  // Runs a shell command with DISPLAY set to this server; its exit status.
  int Run(const std::string& command) const {
    const int status = std::system(("DISPLAY=" + name_ + " " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The same, its standard output.
  std::string Output(const std::string& command) const {
    std::string out;
    FILE* pipe = popen(("DISPLAY=" + name_ + " " + command).c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
  }

  // The whole screen as 0x00RRGGBB, read by ImageMagick's import.
  struct Screen {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb[(size_t)y * width + x]; }
  };
  bool Grab(Screen* out) const {
    TempDir dir;
    const std::string path = dir.Sub("root.ppm");
    if (Run("import -silent -window root -depth 8 ppm:'" + path + "'") != 0) return false;
    const std::string ppm = Slurp(path);
    int w = 0, h = 0, max = 0, used = 0;
    if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255) return false;
    ++used;  // the one blank after the header
    if (w <= 0 || h <= 0 || ppm.size() < (size_t)used + (size_t)w * h * 3) return false;
    out->width = w;
    out->height = h;
    out->rgb.resize((size_t)w * h);
    const unsigned char* p = (const unsigned char*)ppm.data() + used;
    for (size_t i = 0; i < out->rgb.size(); ++i, p += 3)
      out->rgb[i] = (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
    return true;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Polls `done` every 50 ms for up to `seconds`; its last answer.
template <typename F>
bool WaitFor(F done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace zr_test
