// Running a tool whose output cannot be written to the end: into a FIFO
// whose reader goes away once the tool has started writing, under a
// file-size limit, or on a small file system of its own that fills up; what
// stood at an output path before, and what the path is afterwards.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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

// Runs `command` through /bin/sh with files limited to `limit` bytes: a
// write past the limit fails with EFBIG (SIGXFSZ is ignored) rather than
// ending the tool. The exit status.
inline int RunWithFileSizeLimit(const std::string& command, rlim_t limit) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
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
};

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes PATH as `before` says; false when it cannot.
inline bool MakeBefore(const std::string& path, Before before) {
  if (before == Before::kNothing) return true;
  const std::string file = before == Before::kFile ? path : path + ".target";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << OldOutput();
    if (!out.flush()) return false;
  }
  if (chmod(file.c_str(), 0640) != 0) return false;
  if (before == Before::kFile) return link(file.c_str(), (path + ".also").c_str()) == 0;
  return symlink(file.c_str(), path.c_str()) == 0;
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

}  // namespace zr_test
