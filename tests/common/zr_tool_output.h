// Running a tool whose output cannot be written to the end: into a FIFO
// whose reader goes away once the tool has started writing, or under a
// file-size limit; and what an output path is afterwards.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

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

}  // namespace zr_test
