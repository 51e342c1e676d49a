// A file a program writes whole (the tools' outputs, regedit's export):
// whatever stood at its path stays untouched until the new file is complete.
//
// For a regular file, or a path where nothing is yet (a symbolic link: the
// file it points to, the link staying a link), the bytes go to a new file
// in the same folder, named ".NAME.XXXXXX", which replaces the path by a
// rename only once everything was written and the file closed: a reader
// sees the old file or the new one, never a part. A file replaced keeps its
// permission bits (and its owner and group where the program may give
// them); other hard links to it keep the old contents. On any failure only
// the new file goes. The new file is not synced to the disk before the
// rename: outputs are made again by running the tool again.
//
// Where no file can be made beside it (a folder the program may not write
// into, or a folder with the sticky bit whose file belongs to another
// user) and for a device, a FIFO or a pipe, the file is written
// in place: opened (created or truncated) at once. A failure then takes
// back only a regular file the program created or truncated itself that is
// still the file at its path; a device, a FIFO, a symbolic link put there
// meanwhile or whatever else has taken its place is left alone.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

namespace zrfile {

// A reader that has gone away makes the next write fail with "Broken pipe"
// instead of ending the program, so that a program writing into a FIFO or a
// pipe fails with its own status and message. Every program that writes
// files calls it before it opens one.
inline void FailWritesOnBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      Discard();
      path_ = std::move(other.path_);
      target_ = std::move(other.target_);
      temp_ = std::move(other.temp_);
      file_ = std::exchange(other.file_, nullptr);
      state_ = std::exchange(other.state_, kNone);
      made_ = std::exchange(other.made_, false);
      dev_ = other.dev_;
      ino_ = other.ino_;
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file never committed goes (Discard).
  ~OutputFile() { Discard(); }

  // Opens the path for writing (above); false with errno set when it
  // cannot be: the system's reason for the path (a folder given as the path
  // is EISDIR; an existing file the program may not write, EACCES, as
  // opening it would say).
  bool Open(const std::string& path) {
    Discard();
    path_ = path;
    // What the path names, links followed by the system; then the same file
    // found by following them here, to know its name. A path that the
    // system alone can follow (/dev/stdout and the other links of /proc)
    // is written in place.
    struct stat named;
    const bool exists = ::stat(path.c_str(), &named) == 0;
    if (!exists && errno != ENOENT) return OpenInPlace(path);  // the system's reason
    if (exists && S_ISDIR(named.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (exists && !S_ISREG(named.st_mode)) return OpenInPlace(path);
    std::string target;
    struct stat st;
    bool found = false;
    if (!Resolve(path, &target, &st, &found) || found != exists ||
        (exists && (st.st_dev != named.st_dev || st.st_ino != named.st_ino)))
      return OpenInPlace(path);
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0                ? "/"
                                                           : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (exists && !MayReplace(folder, st)) return OpenInPlace(path);
    // Mode 0666 less the umask for a new file; the old file's bits (set
    // below, whatever the umask) for one replaced.
    const int fd = CreateBeside(folder, name, exists ? (st.st_mode & 0777) : 0666, &temp_);
    if (fd < 0) {
      // A folder the program may not write into: in place, as a file there
      // may still be writable.
      if (errno == EACCES || errno == EPERM || errno == EROFS) return OpenInPlace(path);
      return false;
    }
    struct stat made;
    if (::fstat(fd, &made) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp_.c_str());
      errno = error;
      return false;
    }
    dev_ = made.st_dev;
    ino_ = made.st_ino;
    if (exists) {
      // The owner first: a change of owner clears the set-id bits.
      if (made.st_uid != st.st_uid || made.st_gid != st.st_gid)
        (void)!::fchown(fd, st.st_uid, st.st_gid);
      (void)::fchmod(fd, st.st_mode & 07777);
    }
    target_ = target;
    state_ = kBeside;
    return Attach(fd);
  }

  FILE* stream() const { return file_; }

  // Writes out what is still buffered and closes the file, which is not in
  // place yet (Commit): so several files can be finished before any of
  // them replaces its path. False with errno set when that fails, and then
  // what the program made is gone (Discard).
  bool Close() {
    if (file_ == nullptr) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) Discard();
    return ok;
  }

  // Closes the file and puts the new file in the path's place; false with
  // errno set when that fails (or nothing is open: EBADF), and then what
  // the program made is gone (Discard).
  bool Commit() {
    if (state_ == kNone) {
      errno = EBADF;
      return false;
    }
    if (!Close()) return false;
    if (state_ == kBeside && ::rename(temp_.c_str(), target_.c_str()) != 0) {
      Discard();
      return false;
    }
    state_ = kNone;
    made_ = false;
    return true;
  }

  // Closes the file, if open, and takes back what the program made: the
  // new file beside the path, or a regular file written in place that the
  // program created or truncated, still at the path (a symbolic link put
  // there is not followed). errno is kept.
  void Discard() {
    const int error = errno;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    const std::string* made = state_ == kBeside ? &temp_ : made_ ? &path_ : nullptr;
    struct stat st;
    if (made != nullptr && ::lstat(made->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == dev_ && st.st_ino == ino_)
      ::unlink(made->c_str());
    state_ = kNone;
    made_ = false;
    errno = error;
  }

 private:
  enum State { kNone, kBeside, kInPlace };

  // The file the path names once symbolic links are followed (at most 40),
  // with its status when it exists; false when it cannot be told.
  static bool Resolve(const std::string& path, std::string* target, struct stat* st,
                      bool* exists) {
    std::string at = path;
    for (int hops = 0; hops <= 40; ++hops) {
      if (::lstat(at.c_str(), st) != 0) {
        if (errno != ENOENT) return false;
        *exists = false;
        *target = at;
        return !at.empty() && at.back() != '/';
      }
      if (!S_ISLNK(st->st_mode)) {
        *exists = true;
        *target = at;
        return true;
      }
      std::string link(size_t(st->st_size > 0 ? st->st_size : 255) + 1, '\0');
      const ssize_t n = ::readlink(at.c_str(), &link[0], link.size());
      if (n <= 0 || size_t(n) >= link.size()) return false;
      link.resize(size_t(n));
      const size_t slash = at.rfind('/');
      at = link[0] == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
    }
    return false;
  }

  // Whether a file in `folder` may be renamed over: in a folder with the
  // sticky bit only its owner, the folder's owner or root may.
  static bool MayReplace(const std::string& folder, const struct stat& file) {
    struct stat dir;
    if (::stat(folder.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return true;
    const uid_t me = ::geteuid();
    return me == 0 || me == file.st_uid || me == dir.st_uid;
  }

  // Creates ".NAME.XXXXXX" in the folder (NAME cut short so that the name
  // stays within a file name's length); its descriptor, or -1 with errno.
  static int CreateBeside(const std::string& folder, const std::string& name, mode_t mode,
                          std::string* made) {
    size_t keep = name.size() < 200 ? name.size() : 200;
    // Not inside a UTF-8 sequence.
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
      --keep;
    const std::string stem =
        (folder == "/" ? "/" : folder + "/") + "." + name.substr(0, keep) + ".";
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                              (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                              (static_cast<unsigned long long>(::getpid()) << 40);
    static const char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int tries = 0; tries < 100; ++tries) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      std::string candidate = stem;
      unsigned long long bits = seed >> 16;
      for (int i = 0; i < 6; ++i, bits /= 62) candidate += kLetters[bits % 62];
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        *made = candidate;
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    return -1;
  }

  // Opens the path itself, creating the file (mode 0666 less the umask) or
  // truncating it.
  bool OpenInPlace(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st;
    made_ = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      made_ = true;
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
    state_ = kInPlace;
    return Attach(fd);
  }

  bool Attach(int fd) {
    file_ = ::fdopen(fd, "wb");
    if (file_ != nullptr) return true;
    const int error = errno;
    ::close(fd);
    // The file made is taken back by its descriptor's identity.
    Discard();
    errno = error;
    return false;
  }

  std::string path_;    // as given
  std::string target_;  // the file replaced (links followed)
  std::string temp_;    // the new file beside it
  FILE* file_ = nullptr;
  State state_ = kNone;
  bool made_ = false;  // in place: a regular file created or truncated by Open
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace zrfile
