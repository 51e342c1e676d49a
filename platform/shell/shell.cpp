// ShellExecuteW/ExW, CreateProcessW and process handles, over posix_spawn
// with argument vectors (never a shell); the user's folders over XDG's; the
// Windows folder.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/kernel/kernel_object.h"
#include "platform/kernel/path.h"
#include "platform/kernel/posix_error.h"

// Spawn hands this to each child, which so inherits the program's own environment.
extern char** environ;

namespace {

// Counts ProcessObject instances, not running children: one made ahead counts before its process
// starts, and one whose child has ended counts until it is destroyed.
std::atomic<int> g_live_processes{0};

// Converts in two passes, the first only to measure. Empty input returns early because a length of
// zero is an error to WideCharToMultiByte; a failed conversion also gives an empty string.
std::string Utf8(const std::u16string& s) {
  std::string out;
  if (s.empty()) return out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), (int)s.size(), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize((size_t)n);
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), (int)s.size(), &out[0], n, nullptr, nullptr);
  return out;
}

std::u16string FromUtf8(const std::string& s) {
  std::u16string out;
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  if (n <= 0) return out;
  out.resize((size_t)n);
  MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &out[0], n);
  return out;
}

// A started process: reaped by GetExitCodeProcess or a wait, else by a
// thread of its own once the last handle is closed.
struct ProcessObject : ZrWaitableObject {
  explicit ProcessObject(pid_t p) : pid(p) { ++g_live_processes; }
  ~ProcessObject() override {
    --g_live_processes;
    std::lock_guard<std::mutex> g(m);
    // A child nobody has waited for would stay a zombie. Waiting here would block whoever drops
    // the last reference until the child ends, so a detached thread does it, with its own copy of
    // the pid because this object is gone by then.
    if (!reaped) {
      pid_t child = pid;
      // Without a thread (memory ran out) the child is reaped at the
      // program's end.
      try {
        std::thread([child] {
          int status;
          while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
          }
        }).detach();
      } catch (const std::exception&) {
      }
    }
  }
  // Made before the process is started (so that nothing is left to
  // allocate once it runs), then given its pid.
  static std::shared_ptr<ProcessObject> Ahead() {
    auto made = std::make_shared<ProcessObject>(-1);
    // Marked as reaped while there is no child: the destructor would otherwise call waitpid with
    // -1, which takes any child of the program, including those of other objects.
    made->reaped = true;
    return made;
  }
  // Sets pid and reaped together under the lock, so that a Poll on another thread sees either no
  // child or the complete one. Until this call Poll reports the process as ended.
  void Started(pid_t p) {
    std::lock_guard<std::mutex> g(m);
    pid = p;
    reaped = false;
  }
  // Reaps without waiting (or waiting up to ms); true when it has ended.
  bool Poll(DWORD ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The lock is held for one check at a time and released for the sleep, so other waiters and
    // GetExitCodeProcess can get in between.
    for (;;) {
      {
        std::lock_guard<std::mutex> g(m);
        if (reaped) return true;
        int status = 0;
        // WNOHANG gives 0 while the child still runs, and the loop goes on. A child can be reaped
        // only once, so the result is stored and reaped stops further calls.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
          reaped = true;
          // An exit with 3 is reported as 3; a child ended by a signal has no exit status and is
          // reported as 1.
          exit_code = WIFEXITED(status) ? (DWORD)WEXITSTATUS(status) : 1;
          return true;
        }
        // Any failure but an interrupted call, such as no such child, counts as ended with code 1;
        // otherwise an INFINITE wait would never return.
        if (r < 0 && errno != EINTR) {
          reaped = true;
          exit_code = 1;
          return true;
        }
      }
      // The deadline is looked at after the check, so Poll(0) still checks exactly once. INFINITE
      // skips the deadline altogether.
      if (ms != INFINITE && std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool WaitSignalled(DWORD ms) override { return Poll(ms); }
  std::mutex m;
  pid_t pid;
  bool reaped = false;
  // What GetExitCodeProcess reports until the child has been reaped.
  DWORD exit_code = STILL_ACTIVE;
};

// The thread handle of a started process: it ends with the process.
struct ProcessThreadObject : ZrKernelObject {
  explicit ProcessThreadObject(std::shared_ptr<ProcessObject> p) : process(std::move(p)) {}
  // Shares ownership, so closing the process handle alone does not destroy the process object
  // while the thread handle is open.
  std::shared_ptr<ProcessObject> process;
};

// Starts argv[0] (searched on PATH when it has no slash), in `folder` when
// one is given; the pid, or -1 with errno set.
pid_t Spawn(const std::vector<std::string>& args, const std::string& folder = std::string()) {
  if (args.empty() || args[0].empty()) return -1;
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which must stay unchanged until the spawn returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The change of folder happens in the child only; the program's own current folder is shared by
  // its threads and stays as it is.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error rather than setting errno. It is stored after the cleanup call,
  // so that nothing can overwrite it before the caller reads it.
  errno = rc;
  return rc == 0 ? pid : -1;
}

std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Ignores ASCII case. FindProgram relies on this test having passed, since it cuts four characters
// off the name.
bool EndsWithExe(const std::u16string& s) {
  if (s.size() < 4) return false;
  std::u16string tail = s.substr(s.size() - 4);
  for (char16_t& c : tail)
    if (c >= u'A' && c <= u'Z') c = (char16_t)(c + 32);
  return tail == u".exe";
}

std::string ProgramFolder() {
  char path[4096];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A count equal to the buffer's size means the path was cut off; it is then dropped, and the
  // folder becomes ".".
  std::string p(path, n < sizeof path ? n : 0);
  const size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

// "NAME.exe": NAME.exe or NAME in the program's folder, else on PATH.
std::string FindProgram(const std::u16string& file) {
  std::string name;
  if (!ZrPath_FromWide(file.c_str(), &name)) return std::string();
  // A name with a slash is tried only where it points, not on PATH: "tools/run.exe" is tried
  // first, then "tools/run".
  if (name.find('/') != std::string::npos) {
    if (access(name.c_str(), X_OK) == 0) return name;
    const std::string bare = name.substr(0, name.size() - 4);
    return access(bare.c_str(), X_OK) == 0 ? bare : std::string();
  }
  const std::string bare = name.substr(0, name.size() - 4);
  // The program's own folder comes before PATH, and in each folder the name with .exe comes before
  // the bare one.
  for (const std::string& candidate : {name, bare}) {
    const std::string here = ProgramFolder() + "/" + candidate;
    if (access(here.c_str(), X_OK) == 0) return here;
  }
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    // The last entry has no colon after it, so the end of the string stands in. "/a::/b" gives
    // "/a", an empty entry and "/b"; an empty entry means the current folder. Start then becomes
    // 7, past the size of 6, and the loop ends.
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    for (const std::string& candidate : {name, bare}) {
      const std::string full = (dir.empty() ? "." : dir) + "/" + candidate;
      if (access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return std::string();
}

}  // namespace

// Splits by the Windows quoting rules. With program_first the first word follows simpler ones: a
// quote ends at the next quote, and backslashes are plain characters, as paths are full of them.
std::vector<std::u16string> ZRPlatform_SplitCommandLine(const std::u16string& line,
                                                        bool program_first) {
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  if (program_first) {
    while (i < n && blank(line[i])) ++i;
    if (i < n) {
      std::u16string program;
      if (line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"') program += line[i++];
        if (i < n) ++i;
      } else {
        while (i < n && !blank(line[i])) program += line[i++];
      }
      args.push_back(program);
    }
  }
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      // Backslashes are special only before a quote. There each pair gives one, and an odd one
      // left over makes the quote literal: three and a quote give one backslash and a quote
      // character. After an even count the quote is left for the next round, where it opens or
      // closes quoting.
      if (line[i] == u'\\') {
        size_t count = 0;
        while (i < n && line[i] == u'\\') ++count, ++i;
        if (i < n && line[i] == u'"') {
          arg.append(count / 2, u'\\');
          if (count % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(count, u'\\');
        }
      } else if (line[i] == u'"') {
        // Inside quotes a doubled quote is one literal quote and quoting goes on: "a""b" gives
        // a"b.
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // Reached for an empty pair of quotes too, so "" is kept as an empty argument.
    args.push_back(arg);
  }
  return args;
}

int ZRPlatform_LiveProcessObjects() { return g_live_processes.load(); }

extern "C" {

}  // extern "C"

namespace {

// ShellExecute's work: 42 or the SE_ERR code. The process started goes
// into `started` when one is given (made ahead by the caller, who holds its
// handle already); `running` tells whether it is one to wait for (the
// program, or the opener still running). Throws std::bad_alloc only before
// anything is started.
int ShellStart(LPCWSTR verb, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
               const std::shared_ptr<ProcessObject>& started, bool* running) {
  *running = false;
  if (verb && *verb && std::u16string(verb) != u"open") return SE_ERR_NOASSOC;
  const std::u16string file = Text(lpFile);
  // Both branches below need a name, so an empty one is refused before anything is looked up or
  // started.
  if (file.empty()) return SE_ERR_FNF;
  std::string folder;
  if (lpDirectory && *lpDirectory && !ZrPath_FromWide(lpDirectory, &folder)) return SE_ERR_PNF;
  if (EndsWithExe(file)) {
    const std::string program = FindProgram(file);
    if (program.empty()) return SE_ERR_FNF;
    std::vector<std::string> args{program};
    // The parameters do not contain the program's name, so the first word is split like the rest.
    for (const std::u16string& a : ZRPlatform_SplitCommandLine(Text(lpParameters), false))
      args.push_back(Utf8(a));
    // Has to come before Spawn: running out of memory here throws while no child exists yet.
    // Without a caller's object this one dies on return and leaves the child to the background
    // reaper.
    const std::shared_ptr<ProcessObject> process = started ? started : ProcessObject::Ahead();
    const pid_t pid = Spawn(args, folder);
    if (pid < 0) return errno == ENOMEM ? SE_ERR_OOM : SE_ERR_FNF;
    process->Started(pid);  // else reaped in the background
    *running = true;
    return 42;
  }
  const char* opener = getenv("ZR_URL_OPENER");
  const std::string tool = opener && *opener ? opener : "xdg-open";
  // The file or address is passed whole as a single argument, so blanks in it do not split it.
  // lpParameters plays no part in this branch.
  const std::vector<std::string> args{tool, Utf8(file)};
  const std::shared_ptr<ProcessObject> process = started ? started : ProcessObject::Ahead();
  const pid_t pid = Spawn(args, folder);
  if (pid < 0) return SE_ERR_NOASSOC;
  process->Started(pid);
  // Gives the opener up to five seconds to fail, so that its exit code can be turned into an
  // error. One still running by then counts as a success.
  if (!process->Poll(5000)) {
    *running = true;
    return 42;
  }
  if (process->exit_code == 0) return 42;
  if (process->exit_code == 2) return SE_ERR_FNF;
  return SE_ERR_NOASSOC;
}

}  // namespace

extern "C" {

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  // Only the low byte names the folder; the mask drops flag bits above it. Both accepted values
  // lead to the same folder.
  if ((csidl & 0xFF) != CSIDL_LOCAL_APPDATA && (csidl & 0xFF) != CSIDL_APPDATA) return E_INVALIDARG;
  return ZrWin_OrOutOfMemory<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
  std::string folder;
  const char* data = getenv("XDG_DATA_HOME");
  // The XDG rules call for an absolute path, so a relative value is ignored and the default under
  // HOME is used.
  if (data && *data == '/') {
    folder = data;
  } else {
    const char* home = getenv("HOME");
    if (!home || !*home) return E_FAIL;
    folder = std::string(home) + "/.local/share";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::u16string wide = FromUtf8(folder);
  // Leaves room for the terminator: at most MAX_PATH - 1 units are written before it.
  if (wide.empty() || wide.size() >= MAX_PATH) return E_FAIL;
  for (size_t k = 0; k < wide.size(); ++k) path[k] = wide[k];
  path[wide.size()] = 0;
  return S_OK;
  });
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT) {
  // The result travels as a fake handle: by the Win32 convention values above 32, such as 42, mean
  // success, and the SE_ERR codes lie below that.
  return (HINSTANCE)(INT_PTR)ZrWin_OrOutOfMemory<int>(SE_ERR_OOM, [&] {
    bool running = false;
    return ShellStart(lpOperation, lpFile, lpParameters, lpDirectory, nullptr, &running);
  });
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared first, so that the caller finds no stale handle on any of the failure paths below.
  info->hProcess = nullptr;
  // The process's handle is had before the process starts: one that runs
  // is always one the caller can wait for.
  std::shared_ptr<ProcessObject> process;
  HANDLE handle = nullptr;
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
    process = ZrWin_OrOutOfMemory<std::shared_ptr<ProcessObject>>(nullptr, ProcessObject::Ahead);
    handle = process ? ZrKernel_Register(process) : nullptr;
    if (!handle) {
      info->hInstApp = (HINSTANCE)(INT_PTR)SE_ERR_OOM;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  bool running = false;
  const int result = ZrWin_OrOutOfMemory<int>(SE_ERR_OOM, [&] {
    return ShellStart(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory, process,
                      &running);
  });
  info->hInstApp = (HINSTANCE)(INT_PTR)result;
  // No handle for an opener that has ended already.
  if (result != 42 || !running) {
    if (handle) CloseHandle(handle);
    handle = nullptr;
  }
  if (result != 42) {
    SetLastError(result == SE_ERR_OOM               ? ERROR_NOT_ENOUGH_MEMORY
                 : result == SE_ERR_FNF             ? ERROR_FILE_NOT_FOUND
                                                    : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  info->hProcess = handle;
  return TRUE;
}

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, struct _SECURITY_ATTRIBUTES*,
                    struct _SECURITY_ATTRIBUTES*, BOOL, DWORD, LPVOID, LPCWSTR,
                    LPSTARTUPINFOW, LPPROCESS_INFORMATION info) {
  // Without an application name the command line's first word is the program and is split by the
  // program rules.
  std::vector<std::u16string> parts =
      ZRPlatform_SplitCommandLine(Text(lpCommandLine), lpApplicationName == nullptr);
  std::vector<std::string> args;
  if (lpApplicationName) {
    std::string program;
    if (!ZrPath_FromWide(lpApplicationName, &program)) return FALSE;
    args.push_back(program);
    // The command line's own first argument names the program again.
    if (!parts.empty()) parts.erase(parts.begin());
  } else {
    if (parts.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    std::string program;
    if (!ZrPath_FromWide(parts[0].c_str(), &program)) return FALSE;
    args.push_back(program);
    parts.erase(parts.begin());
  }
  for (const std::u16string& a : parts) args.push_back(Utf8(a));
  const pid_t pid = Spawn(args);
  if (pid < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto process = std::make_shared<ProcessObject>(pid);
  HANDLE hp = ZrKernel_Register(process);
  HANDLE ht = hp ? ZrKernel_Register(std::make_shared<ProcessThreadObject>(process)) : nullptr;
  if (!hp || !ht) {
    if (hp) ZrKernel_Unregister(hp);
    return FALSE;
  }
  if (info) {
    info->hProcess = hp;
    info->hThread = ht;
    info->dwProcessId = (DWORD)pid;
    // On Linux the first thread of a process has the process's own id.
    info->dwThreadId = (DWORD)pid;
  } else {
    // The caller gets no handles and so could never close them; they are given up here while the
    // child runs on.
    ZrKernel_Unregister(hp);
    ZrKernel_Unregister(ht);
  }
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD code) {
  std::shared_ptr<ProcessObject> process = ZrKernel_LookupAs<ProcessObject>(handle);
  if (!process || !code) return FALSE;
  // Brings exit_code up to date, as nothing else may have waited for the child. It must come
  // before the lock below, because Poll takes the same mutex, which is not recursive.
  process->Poll(0);
  std::lock_guard<std::mutex> g(process->m);
  *code = process->exit_code;
  return TRUE;
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  const char* env = getenv("ZR_WINDOWS_DIR");
  const std::string dir = env ? env : ZR_PLATFORM_WINDOWS_DIR;
  const int n = MultiByteToWideChar(CP_UTF8, 0, dir.c_str(), (int)dir.size(), nullptr, 0);
  if (n < 0) return 0;
  // A missing or short buffer gets the size needed with the terminator, a success the length
  // without it: a path of 10 units returns 11 or 10.
  if (!buffer || (UINT)n + 1 > size) return (UINT)n + 1;
  MultiByteToWideChar(CP_UTF8, 0, dir.c_str(), (int)dir.size(), buffer, n);
  buffer[n] = 0;
  return (UINT)n;
}

}  // extern "C"
