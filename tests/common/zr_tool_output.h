// Running a tool whose output cannot be written to the end: into a FIFO
// whose reader goes away once the tool has started writing, under a
// file-size limit, on a small file system of its own that fills up, with
// one of its allocations refused, or ended by a signal while it writes
// (the faults of zr_tool_faults, preloaded into it); a FIFO read as cat
// reads it; what stood at an output path before (its rights among it), and
// what the path is afterwards.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zr_test {

// The exit status of a finished child, -1 when it did not exit (a signal
// ended it).
inline int ExitStatus(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// Runs `command` through /bin/sh with files limited to `limit` bytes, and
// SIGXFSZ at its default (which ends a program that writes past the limit
// unless the program catches it). The exit status (the shell's 128 + N for
// a tool ended by signal N).
inline int RunWithFileSizeLimit(const std::string& command, rlim_t limit) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    const struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return ExitStatus(status);
}

// Makes the FIFO `fifo` and runs `command` (through /bin/sh, with the
// tool's own signal dispositions) while the test holds the FIFO open for
// reading, so that the tool's open does not wait. The pipe holds one page
// and nothing is read: a tool that writes more than a page waits once it is
// full. As soon as the first bytes arrive, the reader goes away: the tool's
// next write fails with "Broken pipe" (a tool that writes nothing, or fails
// before, ends on its own). The exit status (the shell's 128 + N for a
// tool ended by signal N), -1 when the FIFO cannot be made or held to a
// page.
inline int RunIntoFifo(const std::string& command, const std::string& fifo) {
  if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return -1;
  const pid_t pid = fcntl(reader, F_SETPIPE_SZ, 4096) < 0 ? -1 : fork();
  if (pid < 0) {
    close(reader);
    return -1;
  }
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  bool ended = false;
  for (;;) {
    struct pollfd p = {reader, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) break;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) {
      ended = true;
      break;
    }
  }
  close(reader);
  if (!ended)
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return -1;
  return ExitStatus(status);
}

#ifdef ZR_TOOL_FAULTS
// The variable settings that put a program under the faults of
// zr_tool_faults (`settings`: its variables, "ZR_REFUSE_ALLOC=3" ...), for
// a command that sets its environment itself (`env`, say). Under the
// address checker, what the libraries below the tool leak when an
// allocation is refused is not looked for: these runs look at the tool's
// outputs and status.
inline std::string FaultSettings(const std::string& settings) {
  return std::string("LD_PRELOAD='") + ZR_TOOL_FAULTS +
         "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:"
         "alloc_dealloc_mismatch=0:detect_leaks=0\" " +
         settings;
}

// The words that put a tool's command, in a shell, under those faults: the
// library preloaded into the tool alone, which the shell becomes (exec).
inline std::string UnderFaults(const std::string& settings) {
  return FaultSettings(settings) + " exec ";
}

// The calls of pread() a run made, as the report of zr_tool_faults
// (ZR_TOOL_FAULTS_REPORT=`report`) gives them; -1 without a report.
inline long ReadsMade(const std::string& report) {
  std::ifstream in(report);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "reads ") == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Whether the run of that report did what ZR_ALTER asks to its input.
inline bool Altered(const std::string& report) {
  std::ifstream in(report);
  std::string line;
  while (std::getline(in, line))
    if (line == "altered") return true;
  return false;
}

// Runs the tool's `command` (through /bin/sh) again and again, refusing
// its first allocation, then its second, and so on until a run makes fewer
// allocations than the count refused; `check` (the run's exit status, the
// count) says what is wrong after each run, "" when nothing. The
// allocations are counted from the tool's first opening of `from` when it
// is not empty. `settings` add to the faults (ZR_SPARE_UNDER=...). With
// `every` above 1, the first allocation is refused, then the 1 + every-th,
// and so on. What is wrong with the first run that went wrong, "" when none
// did; `runs` counts them. `report` is a file for the faults' report.
template <typename Check>
std::string RefuseEachAllocation(const std::string& command, const std::string& report,
                                 Check check, long* runs, const std::string& from = "",
                                 const std::string& settings = "", long every = 1) {
  const std::string counted = from.empty() ? "" : " ZR_COUNT_FROM_OPEN='" + from + "'";
  *runs = 0;
  for (long n = 1;; n += every) {
    std::remove(report.c_str());
    const int wait_status = std::system(
        (UnderFaults("ZR_REFUSE_ALLOC=" + std::to_string(n) + " ZR_TOOL_FAULTS_REPORT='" +
                     report + "'" + counted + " " + settings) +
         command)
            .c_str());
    ++*runs;
    const int status = WIFEXITED(wait_status)    ? WEXITSTATUS(wait_status)
                       : WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status)
                                                  : -1;
    const std::string why = check(status, n);
    if (!why.empty())
      return "allocation " + std::to_string(n) + " refused: " + why;
    std::ifstream in(report);
    std::string said;
    std::getline(in, said);
    if (said.compare(0, 11, "not reached") == 0) return std::string();
    if (said.compare(0, 7, "refused") != 0)
      return "allocation " + std::to_string(n) + " refused: the tool ended without a report";
  }
}

// Runs the tool's `command` (through /bin/sh) until its `write`th call of
// write(), where it stops itself; `stopped` (called then) says what is
// wrong with what it has done so far, "" when nothing. Then the tool gets
// `signal`, which it finds ignored from its start when `ignored`, and goes
// on. Its exit status, 128 + N when signal N ended it; -1, with `why` set,
// when the run did not go so.
template <typename Stopped>
int SignalInTheMiddle(const std::string& command, int write, int signal, bool ignored,
                      Stopped stopped, std::string* why) {
  const std::string line =
      UnderFaults("ZR_STOP_AT_WRITE=" + std::to_string(write)) + command;
  const pid_t pid = fork();
  if (pid < 0) {
    *why = "cannot fork";
    return -1;
  }
  if (pid == 0) {
    std::signal(signal, ignored ? SIG_IGN : SIG_DFL);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, WUNTRACED) < 0)
    if (errno != EINTR) break;
  if (!WIFSTOPPED(status)) {
    *why = "the tool ended (status " + std::to_string(ExitStatus(status)) +
           ") before its write " + std::to_string(write);
    return -1;
  }
  *why = stopped();
  kill(pid, signal);
  kill(pid, SIGCONT);
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) break;
  if (!why->empty()) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : ExitStatus(status);
}
#endif

// Makes the FIFO `fifo` and runs `command` (through /bin/sh, in a process
// group of its own) while the test reads the FIFO as `cat` would: from the
// first writer until that writer closes it, and no more, so that a writer
// opening it again waits for a reader that never comes (the tool is ended
// by SIGKILL after `seconds`). The bytes read go to `bytes`. The exit
// status (128 + N for a tool ended by signal N), -1 when the FIFO cannot be
// made.
inline int ReadThroughFifo(const std::string& command, const std::string& fifo,
                           std::string* bytes, int seconds = 60) {
  bytes->clear();
  if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(reader);
    return -1;
  }
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto drain = [&] {
    char block[65536];
    ssize_t n;
    while ((n = read(reader, block, sizeof block)) > 0) bytes->append(block, size_t(n));
    return n;
  };
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    struct pollfd p = {reader, POLLIN, 0};
    if (reader < 0 || poll(&p, 1, 20) <= 0) {
      if (reader < 0) poll(nullptr, 0, 20);
    } else if (drain() == 0 || (p.revents & POLLHUP) != 0) {
      close(reader);  // the writer is gone
      reader = -1;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > end) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  if (reader >= 0) {
    drain();
    close(reader);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : ExitStatus(status);
}

// Dates the file's last modification a day back, so that a change made to
// it at once (within the same tick of the file system's clock) shows in
// its time. False when it cannot be done.
inline bool DateBack(const std::string& path) {
  struct timespec times[2];
  if (clock_gettime(CLOCK_REALTIME, &times[0]) != 0) return false;
  times[0].tv_sec -= 86400;
  times[1] = times[0];
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// What a path names, not following a symbolic link: 'l' a link, 'p' a
// FIFO, 'c' a character device, 'f' a regular file, 'd' a folder, '?'
// anything else, 0 nothing.
inline char PathKind(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISLNK(st.st_mode)) return 'l';
  if (S_ISFIFO(st.st_mode)) return 'p';
  if (S_ISCHR(st.st_mode)) return 'c';
  if (S_ISREG(st.st_mode)) return 'f';
  if (S_ISDIR(st.st_mode)) return 'd';
  return '?';
}

// The bytes an output held before a tool ran, in the tests that check it
// keeps them: 740 bytes, as an earlier output might.
inline std::string OldOutput() {
  std::string old;
  while (old.size() < 740) old += "an earlier output\n";
  old.resize(740);
  return old;
}

// What stands at an output path PATH before a run.
enum class Before {
  kNothing,
  kFile,  // a regular file holding OldOutput(), mode 0640, also named PATH.also (a hard link)
  kLink,  // a symbolic link to PATH.target, a regular file holding OldOutput()
  // A regular file holding OldOutput(), mode 0640, owned by nobody:nogroup
  // when the test runs as root, with the ACL entry user:nobody:rw- (so its
  // mask is rw-) and the extended attribute user.note; what getfacl and
  // getfattr say of it is kept in PATH.rights.
  kRights,
};

// The owner, group and mode of a file with what getfacl (acl) and getfattr
// (attr) say of it: its ACL and all its extended attributes.
inline std::string Rights(const std::string& path) {
  const std::string file = path + ".said";
  const std::string command = "{ stat -c '%U:%G %a' '" + path + "' && getfacl -p '" + path +
                              "' && getfattr -h -d -m - '" + path + "'; } >'" + file +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(file, std::ios::binary);
  std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  return status == 0 ? said : "cannot be told: " + said;
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes PATH as `before` says; "" when done, else why it cannot be.
inline std::string MakeBefore(const std::string& path, Before before) {
  if (before == Before::kNothing) return std::string();
  if (before == Before::kRights) {
    if (std::system("command -v setfacl >/dev/null && command -v getfattr >/dev/null") != 0)
      return "setfacl or getfattr is missing (the Debian packages acl and attr)";
    { std::ofstream(path, std::ios::binary) << OldOutput(); }
    const std::string owner = geteuid() == 0 ? "chown nobody:nogroup '" + path + "' && " : "";
    const std::string command = owner + "chmod 0640 '" + path + "' && setfacl -m u:nobody:rw '" +
                                path + "' && setfattr -n user.note -v kept '" + path +
                                "' 2>&1";
    if (std::system(command.c_str()) != 0)
      return "cannot give " + path +
             " an ACL entry and a user attribute (does its file system keep them?)";
    const std::string rights = Rights(path);
    std::ofstream(path + ".rights", std::ios::binary) << rights;
    return rights.find("user:nobody:rw-") != std::string::npos &&
                   rights.find("user.note=\"kept\"") != std::string::npos
               ? std::string()
               : path + " does not show its ACL entry and attribute: " + rights;
  }
  const std::string file = before == Before::kFile ? path : path + ".target";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << OldOutput();
    if (!out.flush()) return "cannot write " + file;
  }
  const bool made = chmod(file.c_str(), 0640) == 0 &&
                    (before == Before::kFile ? link(file.c_str(), (path + ".also").c_str())
                                             : symlink(file.c_str(), path.c_str())) == 0;
  return made ? std::string() : "cannot make " + path + ": " + std::strerror(errno);
}

// What PATH is after a run that should have left what stood there as it
// was (`written` null) or put the bytes `written` in its place, as
// `before` made it: "" when so, else what differs. A file replaced keeps
// its mode and its other name the old bytes; a link stays a link, and the
// file it points to takes the bytes.
inline std::string CheckAfter(const std::string& path, Before before, const std::string* written) {
  const std::string file = before == Before::kLink ? path + ".target" : path;
  struct stat st;
  if (before == Before::kLink && (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)))
    return path + " is no longer a symbolic link";
  const bool there = stat(file.c_str(), &st) == 0;
  if (!written && before == Before::kNothing)
    return there ? file + " was made" : std::string();
  if (!there) return file + " is gone";
  const std::string bytes = FileBytes(file);
  if (written && bytes != *written)
    return file + " holds " + std::to_string(bytes.size()) + " bytes, not the " +
           std::to_string(written->size()) + " written";
  if (!written && bytes != OldOutput())
    return file + " holds " + std::to_string(bytes.size()) + " bytes, not the old 740";
  if (before == Before::kRights) {
    const std::string now = Rights(file), then = FileBytes(file + ".rights");
    return now == then ? std::string()
                       : file + " had\n" + then + "and has\n" + now;
  }
  if (before != Before::kNothing && (st.st_mode & 07777) != 0640)
    return file + " has mode " + std::to_string(st.st_mode & 07777) + ", not 0640 (416)";
  if (before == Before::kFile && FileBytes(path + ".also") != OldOutput())
    return path + ".also no longer holds the old bytes";
  return std::string();
}

// The names in `dir` that start with "." (a tool's unfinished output is
// named so), "." and ".." aside.
inline std::vector<std::string> HiddenFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] == '.' && name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// What is wrong after a run of RefuseEachAllocation that wrote, or should
// have written, PATH, as `before` made it: status 1, with `message` in the
// file `err` (some message when `message` is null), must leave PATH as it
// was and nothing else in its folder; status 0 must put `written` in its
// place, and PATH is then made again for the next run. "" when all is so.
inline std::string AfterRefusal(int status, const std::string& path, Before before,
                                const std::string& written, const std::string& err,
                                const char* message) {
  std::string wrong;
  const std::string said = FileBytes(err);
  if (status == 0) {
    wrong = CheckAfter(path, before, &written);
    for (const char* also : {"", ".also", ".target", ".rights"}) std::remove((path + also).c_str());
    const std::string made = MakeBefore(path, before);
    if (wrong.empty()) wrong = made;
  } else if (status != 1) {
    wrong = "status " + std::to_string(status) + ", " + said;
  } else if (message == nullptr ? said.empty() : said != message) {
    wrong = "said " + said;
  } else {
    wrong = CheckAfter(path, before, nullptr);
  }
  const size_t slash = path.rfind('/');
  const std::vector<std::string> hidden = HiddenFiles(path.substr(0, slash));
  return wrong.empty() && !hidden.empty() ? hidden[0] + " is left" : wrong;
}

// A file system of its own (tmpfs) of `kilobytes`, mounted on the folder
// `dir` (made for it) for a test and unmounted when the holder goes: a file
// written there fails with "No space left on device" once it is full.
// Mounting needs root (CAP_SYS_ADMIN in the test's namespace); `why` then
// says why it could not be mounted.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& dir, int kilobytes) : dir_(dir) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      why_ = "cannot make " + dir + ": " + std::strerror(errno);
      return;
    }
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = "a small file system cannot be mounted on " + dir + " (" + std::strerror(errno) +
             "; mounting a tmpfs needs root): a full file system is not tried";
      return;
    }
    mounted_ = true;
  }
  ~SmallTmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

// A folder that takes no new file and gives up none of its files, as a
// folder the user may not write into does, while it is closed: mode 0555
// for a user other than root; for root, whom modes do not stop, the
// immutable attribute (chattr +i). Its files stay writable. Opened again
// when the holder goes; `why` says why it could not be closed.
class ClosedFolder {
 public:
  explicit ClosedFolder(const std::string& dir) : dir_(dir) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
      why_ = "cannot make " + dir + ": " + std::strerror(errno);
  }
  ~ClosedFolder() { Open(); }
  ClosedFolder(const ClosedFolder&) = delete;
  ClosedFolder& operator=(const ClosedFolder&) = delete;

  bool Close() { return Set(true); }
  bool Open() { return Set(false); }
  const std::string& why() const { return why_; }

 private:
  bool Set(bool closed) {
    if (!why_.empty()) return false;
    if (geteuid() != 0) {
      if (chmod(dir_.c_str(), closed ? 0555 : 0755) == 0) return true;
      why_ = "cannot change the mode of " + dir_ + ": " + std::strerror(errno);
      return false;
    }
    const int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = closed ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!ok && closed)
      why_ = dir_ + " cannot be made immutable (" + std::strerror(errno) +
             "; root needs CAP_LINUX_IMMUTABLE and a file system that keeps the attribute) to "
             "refuse root new files";
    if (fd >= 0) close(fd);
    return ok;
  }

  std::string dir_;
  std::string why_;
};

// What a file written in place (its folder closed) is after a run that
// failed or was ended by a signal once the file was cut: still there (its
// folder refuses the removal), and empty, so that nothing that could pass
// for an output is left. "" when so.
inline std::string CheckEmptied(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return path + " is gone";
  if (!S_ISREG(st.st_mode)) return path + " is no longer a regular file";
  return st.st_size == 0 ? std::string()
                         : path + " holds " + std::to_string(st.st_size) + " bytes, not none";
}

}  // namespace zr_test
